/*
 * Holds the core that owns the TCP, serial and BLE transports with the client that talks through
 * them, and the worker that polls a controller. Each cycle takes one snapshot of the core, reads
 * the date as a sign of life, reads the active groups, and turns their raw words into texts,
 * numbers and error flags sent out by signal. One mutex guards the core's transport pointers, and
 * slow calls such as a disconnection or a shutdown are made after releasing it. The decoder keeps
 * its texts from one cycle to the next, so unchanged words are not formatted again.
 */
#include "link/qt_workers.h"

#include "link/app_constants.h"
#include "link/number_format.h"
#include "link/qt_logging.h"

#include <system_error>

namespace {

// Guards the factory below, which is shared by every core and so cannot rely on a core's own lock.
std::mutex g_ble_factory_mutex;
BleBackendFactory g_ble_factory;

// Returns a copy, so the lock is already released when a driver makes use of the factory.
BleBackendFactory current_ble_factory()
{
    std::lock_guard<std::mutex> g(g_ble_factory_mutex);
    return g_ble_factory;
}

}  // namespace

// ---------------------------------------------------------------- AppCore

AppCore::AppCore()
{
    build();
}

// The pointer is copied under the lock and the shutdown runs outside it, so a thread calling an
// accessor meanwhile is not held up until the BLE driver has stopped.
AppCore::~AppCore()
{
    std::shared_ptr<BleDriver> ble;
    {
        std::lock_guard<std::mutex> g(m_lock);
        ble = m_ble;
    }
    if (ble)
        ble->shutdown();
}

// Reaches only the drivers built afterwards: a core that already exists keeps its BLE driver until
// reinit() builds another.
void AppCore::set_ble_factory(BleBackendFactory factory)
{
    std::lock_guard<std::mutex> g(g_ble_factory_mutex);
    g_ble_factory = std::move(factory);
}

// Creates the drivers before taking the lock, then swaps them in together with the default
// settings, so a reader under the lock sees either the old set or the new one. The client starts
// on the TCP transport, matching the "tcp" mode set here.
void AppCore::build()
{
    auto tcp = std::make_shared<TcpDriver>(ACK_TIMEOUT);
    auto ser = std::make_shared<SerialDriver>(RS485_ACK_TIMEOUT);
    auto ble = std::make_shared<BleDriver>(BLE_ACK_TIMEOUT, current_ble_factory());
    auto dvk = std::make_shared<DvkDriver>(tcp);
    std::lock_guard<std::mutex> g(m_lock);
    _history.clear();
    _conn_mode = QStringLiteral("tcp");
    _serial_port = QStringLiteral("COM1");
    _ack_timeout = ACK_TIMEOUT;
    _poll_interval_ms = TCP_POLL_INTERVAL_MS;
    target_ip.clear();
    target_port = 5000;
    m_tcp = std::move(tcp);
    m_ser = std::move(ser);
    m_ble = std::move(ble);
    m_dvk = std::move(dvk);
    _session_lock.reset();
    _ble_address.clear();
    // Runs with m_lock held. The mutex is not recursive, so _init_configs() must not call an
    // accessor that locks it.
    _init_configs();
}

// The former BLE driver has to be picked up before build(), which overwrites the only pointer the
// core has to it.
void AppCore::reinit()
{
    const int level = ui_access_level;
    std::shared_ptr<BleDriver> former_ble;
    {
        std::lock_guard<std::mutex> g(m_lock);
        former_ble = m_ble;
    }
    build();
    // A worker that still holds the former transport keeps it alive; its loop
    // thread ends here all the same.
    if (former_ble)
        former_ble->shutdown();
    ui_access_level = level;
}

// Points at the shared tables without copying them; only the set of active groups is computed.
void AppCore::_init_configs()
{
    param_config = &PARAM_CONFIG;
    ai_config = &AI_CONFIG;
    ao_config = &AO_CONFIG;
    do_config = &DO_CONFIG;
    di_config = &DI_CONFIG;
    reg_config = &REG_CONFIG;
    configs = &CONFIGS_LIST;
    active_groups = get_active_groups();
}

std::shared_ptr<TcpDriver> AppCore::tcp() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_tcp;
}

std::shared_ptr<SerialDriver> AppCore::ser() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_ser;
}

std::shared_ptr<BleDriver> AppCore::ble() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_ble;
}

std::shared_ptr<DvkDriver> AppCore::dvk() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_dvk;
}

void AppCore::set_tcp(std::shared_ptr<TcpDriver> t)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_tcp = std::move(t);
}

void AppCore::set_dvk(std::shared_ptr<DvkDriver> d)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_dvk = std::move(d);
}

std::shared_ptr<LinkTransport> AppCore::mode_transport() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return mode_transport_locked();
}

// For callers that already hold m_lock, such as poll_snapshot(); going through mode_transport()
// there would lock the same mutex twice. Any mode text other than "rs485" and "ble" falls back to
// TCP, as in link_mode_from_text().
std::shared_ptr<LinkTransport> AppCore::mode_transport_locked() const
{
    if (_conn_mode == QLatin1String("rs485"))
        return m_ser;
    if (_conn_mode == QLatin1String("ble"))
        return m_ble;
    return m_tcp;
}

QString link_mode_text(LinkMode mode)
{
    switch (mode) {
    case LinkMode::Rs485:
        return QStringLiteral("rs485");
    case LinkMode::Ble:
        return QStringLiteral("ble");
    case LinkMode::Tcp:
        break;
    }
    // Sits after the switch so that a value outside the enumeration also gives "tcp".
    return QStringLiteral("tcp");
}

LinkMode link_mode_from_text(const QString &text)
{
    if (text == QLatin1String("rs485"))
        return LinkMode::Rs485;
    if (text == QLatin1String("ble"))
        return LinkMode::Ble;
    return LinkMode::Tcp;
}

LinkMode AppCore::link_mode() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return link_mode_from_text(_conn_mode);
}

// Changes the mode alone. The timings and the client stay as they were, so a switch of link also
// needs set_mode_timings() and a client built on the new transport, given through set_dvk().
void AppCore::set_link_mode(LinkMode mode)
{
    std::lock_guard<std::mutex> g(m_lock);
    _conn_mode = link_mode_text(mode);
}

// Updates the values the core hands out, not the timeout each driver received when built. A
// polling cycle picks up the new timeout at its next snapshot.
void AppCore::set_mode_timings(LinkMode mode)
{
    std::lock_guard<std::mutex> g(m_lock);
    switch (mode) {
    case LinkMode::Tcp:
        _ack_timeout = ACK_TIMEOUT;
        _poll_interval_ms = TCP_POLL_INTERVAL_MS;
        break;
    case LinkMode::Rs485:
        _ack_timeout = RS485_ACK_TIMEOUT;
        _poll_interval_ms = RS485_POLL_INTERVAL_MS;
        break;
    case LinkMode::Ble:
        _ack_timeout = BLE_ACK_TIMEOUT;
        _poll_interval_ms = BLE_POLL_INTERVAL_MS;
        break;
    }
}

// Returns a new transport that is not connected yet; target_port is left alone. The former one is
// disconnected first, outside the lock.
std::shared_ptr<TcpDriver> AppCore::setup_tcp(const QString &ip)
{
    if (const std::shared_ptr<TcpDriver> former = tcp())
        former->disconnect();
    auto fresh = std::make_shared<TcpDriver>(ACK_TIMEOUT);
    std::lock_guard<std::mutex> g(m_lock);
    _conn_mode = link_mode_text(LinkMode::Tcp);
    target_ip = ip;
    // Transport and client change under the same lock, so a snapshot cannot pair the new transport
    // with the old client. The new client also makes the poll worker restart its failure count.
    m_tcp = fresh;
    m_dvk = std::make_shared<DvkDriver>(fresh);
    return fresh;
}

void AppCore::set_target_ip(const QString &ip)
{
    std::lock_guard<std::mutex> g(m_lock);
    target_ip = ip;
}

void AppCore::set_target_port(int port)
{
    std::lock_guard<std::mutex> g(m_lock);
    target_port = port;
}

void AppCore::set_serial_port(const QString &port)
{
    std::lock_guard<std::mutex> g(m_lock);
    _serial_port = port;
}

void AppCore::set_ble_address(const QString &address)
{
    std::lock_guard<std::mutex> g(m_lock);
    _ble_address = address;
}

void AppCore::set_ack_timeout(double seconds)
{
    std::lock_guard<std::mutex> g(m_lock);
    _ack_timeout = seconds;
}

void AppCore::set_poll_interval(int ms)
{
    std::lock_guard<std::mutex> g(m_lock);
    _poll_interval_ms = ms;
}

// Frees the TCP link for another user. Gives false, with nothing disconnected, when the core is in
// another mode; otherwise true, even if there is no transport or its disconnection throws. The
// transport object stays in place for take_back_tcp().
bool AppCore::lend_tcp()
{
    std::shared_ptr<TcpDriver> t;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (link_mode_from_text(_conn_mode) != LinkMode::Tcp)
            return false;
        t = m_tcp;
    }
    try {
        if (t)
            t->disconnect();
    } catch (...) {
        // Lent all the same.
    }
    return true;
}

// False when there is no transport, the address is empty, or the connection fails or throws. A
// port of zero or below is replaced by 5000.
bool AppCore::take_back_tcp()
{
    const QString ip = target_ip;
    const int port = target_port > 0 ? target_port : 5000;
    const std::shared_ptr<TcpDriver> t = tcp();
    try {
        // The same transport object: the core's client sends through it.
        return t && !ip.isEmpty() && t->connect(ip, port);
    } catch (...) {
        return false;
    }
}

// Gathers everything a cycle needs under one lock, so the timeout, transport and client belong
// together. The shared pointers keep both objects alive if the core replaces them during the
// cycle. A timeout of zero or less becomes ACK_TIMEOUT.
AppCore::PollSnapshot AppCore::poll_snapshot() const
{
    std::lock_guard<std::mutex> g(m_lock);
    PollSnapshot snap;
    snap.timeout = _ack_timeout > 0 ? _ack_timeout : ACK_TIMEOUT;
    snap.watched = mode_transport_locked();
    snap.dvk = m_dvk;
    snap.groups = active_groups;
    snap.configs = configs;
    return snap;
}

// ---------------------------------------------------------------- PollUpdate

namespace {

// The measurement a flag key is about ("__ai_err_T1__" gives "T1"), or "".
QString flagged_key(const QString &key)
{
    static const QLatin1String prefixes[] = {QLatin1String("__ai_err_"), QLatin1String("__temp_err_")};
    if (!key.endsWith(QLatin1String("__")))
        return QString();
    for (const QLatin1String &p : prefixes)
        if (key.startsWith(p) && key.size() > p.size() + 2)
            return key.mid(p.size(), key.size() - p.size() - 2);
    return QString();
}

}  // namespace

// A key starting with "__" is a flag: it gets no number, and if it names a measurement, that
// measurement's sensor_error follows it. Other keys get the number read back from their text,
// while their sensor_error is left untouched.
void PollUpdate::set(const QString &key, const QVariant &value)
{
    const bool flag = key.startsWith(QLatin1String("__"));
    if (flag) {
        const QString measured = flagged_key(key);
        if (!measured.isEmpty())
            m_index[measured].reading.sensor_error = value.toBool();
    }
    // Looked up after the measured key's entry, because inserting into the hash may move its slots
    // and leave an earlier reference dangling.
    Slot &slot = m_index[key];
    if (!flag)
        slot.reading.number = poll_text_number(DataModel::value_text(value));
    put(slot, key, value);
}

void PollUpdate::set_text(const QString &key, const QString &text, std::optional<double> number)
{
    Slot &slot = m_index[key];
    slot.reading.number = number;
    put(slot, key, text);
}

void PollUpdate::set_flag(QLatin1String prefix, const QString &measured, bool value)
{
    QString key;
    key.reserve(prefix.size() + measured.size() + 2);
    key.append(prefix).append(measured).append(QLatin1String("__"));
    set_flag_key(key, measured, value);
}

void PollUpdate::set_flag_key(const QString &key, const QString &measured, bool value)
{
    // May create a slot for a measurement that has no value yet. Its item stays negative, so
    // reading() reports the error while contains() and value() treat the key as absent.
    if (!measured.isEmpty())
        m_index[measured].reading.sensor_error = value;
    put(m_index[key], key, value);
}

// A key set twice keeps its first position and takes the last value, which is how an error text
// replaces a measurement already decoded.
void PollUpdate::put(Slot &slot, const QString &key, const QVariant &value)
{
    if (slot.item >= 0) {
        m_items[slot.item].second = value;
        return;
    }
    slot.item = m_items.size();
    m_items.append({key, value});
}

QVariant PollUpdate::value(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() || it->item < 0 ? QVariant() : m_items[it->item].second;
}

PollReading PollUpdate::reading(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? PollReading() : it->reading;
}

bool PollUpdate::contains(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it != m_index.constEnd() && it->item >= 0;
}

void PollUpdate::reserve(qsizetype n)
{
    m_items.reserve(n);
    m_index.reserve(n);
}

// ---------------------------------------------------------------- decoding

namespace {

QString number_text(const PollRow &row, quint16 raw)
{
    // Reads the word as a signed 16-bit number: 65286 becomes 65286 - 65536 = -250, and with a
    // scale of 10 the value shown is -25.0. A scale of 0 counts as 1, which avoids a division by
    // zero and gives a plain integer.
    const int value = raw > 32767 ? int(raw) - 65536 : int(raw);
    const int scale = row.scale == 0 ? 1 : row.scale;
    const QString number = scale != 1 ? format_fixed(double(value) / double(scale), 1) : QString::number(value);
    if (row.unit.isEmpty())
        return number;
    QString text;
    text.reserve(number.size() + 1 + row.unit.size());
    text.append(number).append(QLatin1Char(' ')).append(row.unit);
    return text;
}

// The display text of a row's word ("status_word" rows have none).
QString row_text(const PollRow &row, quint16 raw)
{
    // A row without a bit number tests bit 0. With bit 2, a word of 4 gives "ALERTE" and a word of
    // 3 gives "RAS".
    if (row.type == QLatin1String("bit"))
        return ((raw >> row.bit.value_or(0)) & 1) ? QStringLiteral("ALERTE") : QStringLiteral("RAS");
    if (row.type == QLatin1String("map")) {
        const auto label = choice_label(row.map, raw);
        // A word missing from the map still shows, as "Val:7" for 7.
        return label ? *label : QStringLiteral("Val:%1").arg(raw);
    }
    return number_text(row, raw);
}

}  // namespace

// Uses a decoder made for this one call, so nothing is kept; repeated decoding of the same tables
// is cheaper through a lasting PollDecoder.
PollUpdate decode_poll_groups(const std::array<const PollTable *, 5> &configs,
                              const QHash<int, DvkDriver::GroupValues> &groups)
{
    return PollDecoder().decode(configs, groups);
}

// Gives the text and number of a row, formatting them again only when its word changed. The
// returned reference holds until a later call enlarges m_rows, so it is to be used at once.
const PollDecoder::Kept &PollDecoder::text_of(qsizetype index, const PollRow &row, quint16 raw)
{
    if (qsizetype(m_rows.size()) <= index)
        m_rows.resize(size_t(index) + 1);
    Kept &kept = m_rows[size_t(index)];
    // The index alone does not identify a row: other tables may put a different one at the same
    // place. The row's address is compared too, and a mismatch discards the kept text.
    if (kept.row != &row) {
        kept = Kept{};
        kept.row = &row;
        kept.flag_named = row.name.startsWith(QLatin1String("__"));
    }
    if (kept.raw == raw)
        return kept;
    kept.raw = raw;
    kept.text = row_text(row, raw);
    kept.number = poll_text_number(kept.text);
    ++m_texts_made;
    return kept;
}

// Builds the flag names once per status row. They are stored in the order decode() walks them, AI
// errors first and then temperature errors; changing one loop without the other would attach flags
// to the wrong names.
void PollDecoder::keep_flag_keys(const PollRow &status_row)
{
    if (m_flag_row == &status_row)
        return;
    m_flag_keys.clear();
    const auto key = [](QLatin1String prefix, const QString &measured) {
        QString k;
        k.reserve(prefix.size() + measured.size() + 2);
        return k.append(prefix).append(measured).append(QLatin1String("__"));
    };
    for (const StatusAiError &err : status_row.ai_errors)
        for (const QString &name : err.keys)
            m_flag_keys.push_back(key(QLatin1String("__ai_err_"), name));
    for (const StatusTempError &err : status_row.temp_errors)
        m_flag_keys.push_back(key(QLatin1String("__temp_err_"), err.key));
    m_flag_row = &status_row;
}

// Decodes the ordinary rows first and the status word last, so that its error texts overwrite the
// measurements they concern. A row whose group was not read, or whose position is outside 0 to 9,
// is left out of the result.
PollUpdate PollDecoder::decode(const std::array<const PollTable *, 5> &configs,
                               const QHash<int, DvkDriver::GroupValues> &groups)
{
    PollUpdate out;
    qsizetype rows = 0;
    for (const PollTable *table : configs)
        rows += table ? qsizetype(table->size()) : 0;
    out.reserve(rows * 2);  // the rows, and the flags of the status word
    std::optional<quint16> status_word;
    const PollRow *status_row = nullptr;

    qsizetype index = -1;
    for (const PollTable *table : configs) {
        if (!table)
            continue;
        for (const PollRow &row : *table) {
            // Counts skipped rows as well, so a row keeps its place in the decoder's store
            // whichever groups answered in this cycle.
            ++index;
            const auto git = groups.constFind(row.group);
            if (git == groups.constEnd() || row.gp_idx < 0 || row.gp_idx >= 10)
                continue;
            const quint16 raw = (*git)[size_t(row.gp_idx)];
            if (row.type == QLatin1String("status_word")) {
                // Put aside until all tables are done, since the measurements it marks may come
                // later. If several status rows are read, the last one counts.
                status_word = raw;
                status_row = &row;
                continue;
            }
            const Kept &kept = text_of(index, row, raw);
            if (kept.flag_named)
                out.set(row.name, kept.text);
            else
                out.set_text(row.name, kept.text, kept.number);
        }
    }

    if (status_word && status_row) {
        keep_flag_keys(*status_row);
        const quint16 sw = *status_word;
        size_t k = 0;
        for (const StatusAiError &err : status_row->ai_errors) {
            const bool set = (sw >> err.bit) & 1;
            for (const QString &name : err.keys) {
                // Replaces the text only when the bit is set, whereas the flag below is written
                // either way, so a cleared error comes out as an explicit false.
                if (set)
                    out.set(name, QStringLiteral("Erreur mesure"));
                out.set_flag_key(m_flag_keys[k++], name, set);
            }
        }
        for (const StatusTempError &err : status_row->temp_errors) {
            const bool set = (sw >> err.bit) & 1;
            if (set)
                out.set(err.key, QStringLiteral("Aucune mesure"));
            out.set_flag_key(m_flag_keys[k++], err.key, set);
        }
    }
    return out;
}

// ---------------------------------------------------------------- PollWorker

PollWorker::PollWorker(AppCore *app, QObject *parent) : QObject(parent), _app(app)
{
    // Registered so that the signals can carry these types through queued connections between
    // threads.
    qRegisterMetaType<PollUpdate>();
    qRegisterMetaType<std::optional<QString>>();
}

// Runs one polling cycle and reports its outcome by signal; exceptions caught here become signals
// too. The core is used through a plain pointer and has to outlive the worker.
void PollWorker::run_one_cycle()
{
    try {
        // Taken once: the core may replace its objects while the cycle runs.
        const AppCore::PollSnapshot snap = _app->poll_snapshot();
        const double timeout = snap.timeout;
        const std::shared_ptr<LinkTransport> &watched = snap.watched;
        const std::shared_ptr<DvkDriver> &dvk = snap.dvk;
        const std::set<int> &groups_to_read = snap.groups;
        const auto *configs = snap.configs;

        // Compared by owner, so a new client at a former one's address still counts as new.
        if (_counted_dvk.owner_before(dvk) || dvk.owner_before(_counted_dvk)) {
            // Failures counted against a former client say nothing about the new one, so it gets
            // its full three attempts.
            _consec_failures = 0;
            _counted_dvk = dvk;
        }

        // Read before the connection is checked, so a link that drops during this exchange is
        // reported at once as a network error and not counted as a missing answer.
        const std::optional<QString> date = dvk ? dvk->read_date_time(timeout) : std::nullopt;
        if (!watched || !watched->is_connected()) {
            _consec_failures = 0;
            Q_EMIT error_network();
            return;
        }
        if (!date) {
            ++_consec_failures;
            // With the link still up, the first two missing dates in a row send an empty result
            // and the third sends a network error. The count then starts again from zero, so the
            // next error takes three more misses.
            if (_consec_failures >= 3) {
                _consec_failures = 0;
                Q_EMIT error_network();
            } else {
                Q_EMIT result_ready(std::nullopt, PollUpdate());
            }
            return;
        }
        _consec_failures = 0;

        QHash<int, DvkDriver::GroupValues> groups;
        for (int group : groups_to_read) {
            const auto values = dvk->read_group_variable(group, timeout);
            // Checked after each group, so a lost link ends the cycle without sending the groups
            // already read. A group that merely fails to answer is skipped, and the rest still
            // goes out.
            if (!watched->is_connected()) {
                Q_EMIT error_network();
                return;
            }
            if (values)
                groups.insert(group, *values);
        }
        Q_EMIT result_ready(date, configs ? _decoder.decode(*configs, groups) : PollUpdate());
    } catch (const std::system_error &) {
        Q_EMIT error_network();
    } catch (const std::exception &e) {
        get_logger(QStringLiteral("qt_workers")).exception(QStringLiteral("PollWorker.run_one_cycle a levé une exception"), e);
        Q_EMIT error_comm();
    } catch (...) {
        get_logger(QStringLiteral("qt_workers")).exception(QStringLiteral("PollWorker.run_one_cycle a levé une exception"));
        Q_EMIT error_comm();
    }
}
