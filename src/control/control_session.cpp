#include "control/control_session.h"
#include "control/control_log.h"

#include "control/qt_tab_table.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/number_format.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "params/param_write_check.h"
#include "timeprog/serial_jobs.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace {

using tab_read::no_response;
using tab_read::take_failure;

// How long a room-unit answer's keys keep older poll values out.
constexpr double kFreezeSeconds = 0.5;

// How often a wait for the writes under way looks at them.
constexpr int kWritesCheckMs = 20;

// Runs f at a slot boundary: nothing thrown goes further.
void guarded(const std::function<void()> &f)
{
    try {
        f();
    } catch (...) {
        log_uncaught_exception(std::current_exception());
    }
}

double now_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// The 16-bit word a "StartTime" half stands for, from the number its poll
// reading carries (the cycle prints words as signed numbers: "-1 s").
qint64 uptime_half(const QString &key, const PollUpdate &updates)
{
    const std::optional<double> number = updates.reading(key).number;
    if (!number)
        throw std::invalid_argument("demi-mot sans nombre : " + key.toStdString());
    // Only a 16-bit word, signed or not, is a half; anything wider would overflow the total.
    const double whole = std::trunc(*number);
    if (!(whole >= -32768.0 && whole <= 65535.0))
        throw std::invalid_argument("demi-mot illisible : " + key.toStdString());
    qint64 v = qint64(whole);
    if (v < 0)
        v += 65536;
    return v;
}

QString uptime_text(qint64 total)
{
    const qint64 days = total / 86400;
    const qint64 hours = (total % 86400) / 3600;
    const qint64 minutes = (total % 3600) / 60;
    if (days > 0)
        return QStringLiteral("%1j %2h %3min").arg(days).arg(hours).arg(minutes);
    if (hours > 0)
        return QStringLiteral("%1h %2min").arg(hours).arg(minutes);
    return QStringLiteral("%1min").arg(minutes);
}

}  // namespace

// ---------------------------------------------------------------- SessionChannel

template <class Emit>
void SessionChannel::emit_from_session(Emit &&send)
{
    // Under the lock: the session cannot go while a signal is being sent.
    std::lock_guard<std::mutex> g(m_lock);
    if (m_session)
        send(*m_session);
}

void SessionChannel::attach(ControlSession *session)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_session = session;
}

void SessionChannel::apply(int gen, const QString &key, const QVariantMap &data)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.apply_reported(gen, key, data); });
}

void SessionChannel::info(int gen, const QString &title, const QString &text)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.info_reported(gen, title, text); });
}

void SessionChannel::warning(int gen, const QString &title, const QString &text)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.warning_reported(gen, title, text); });
}

void SessionChannel::status(int gen, const QString &text)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.status_reported(gen, text); });
}

void SessionChannel::deliver(int gen, QPointer<QObject> context, std::function<void()> done)
{
    DeviceDone d{context, !context.isNull(), std::move(done)};
    emit_from_session([&](ControlSession &s) { Q_EMIT s.done_reported(gen, d); });
}

void SessionChannel::store(int gen, bool answered)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.store_reported(gen, answered); });
}

void SessionChannel::factory(int gen, bool answered)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.factory_reported(gen, answered); });
}

void SessionChannel::init(int gen, const QString &serial, const QString &description)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.init_reported(gen, serial, description); });
}

void SessionChannel::load_errors(int gen, const QStringList &labels)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.load_errors_reported(gen, labels); });
}

void SessionChannel::progress(int gen, int pct, const QString &text)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.progress_reported(gen, pct, text); });
}

void SessionChannel::loading_done(int gen)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.loading_done_reported(gen); });
}

void SessionChannel::poll_result(int gen, const std::optional<QString> &dt, const PollUpdate &updates)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.poll_result_reported(gen, dt, updates); });
}

void SessionChannel::poll_error(int gen, int epoch, bool network)
{
    emit_from_session([&](ControlSession &s) { Q_EMIT s.poll_error_reported(gen, epoch, network); });
}

// ---------------------------------------------------------------- construction

ControlSession::ControlSession(std::shared_ptr<AppCore> core, QObject *parent)
    : QObject(parent), m_core(std::move(core)), m_channel(std::make_shared<SessionChannel>()),
      m_room_unit(std::make_shared<RoomUnitQueue>()), m_poll_stamp(std::make_shared<PollStamp>())
{
    Q_ASSERT(m_core);
    qRegisterMetaType<DeviceDone>();
    m_channel->attach(this);
    m_runner = std::make_unique<DeviceRunner>(m_channel, [this] { return device_context(*m_core, m_generation); });

    m_poll_thread = new QThread(this);
    m_poll_thread->setObjectName(QStringLiteral("ControlPoll"));
    m_poll_worker = new PollWorker(m_core.get());
    m_poll_worker->moveToThread(m_poll_thread);
    connect(m_poll_thread, &QThread::finished, m_poll_worker, &QObject::deleteLater);
    m_poll_timer = new QTimer(this);
    m_poll_timer->setSingleShot(true);
    connect(m_poll_timer, &QTimer::timeout, this, &ControlSession::trigger_poll);
    {
        // Relayed on the poll thread with the connection and lend epoch the
        // cycle was queued for.
        const auto channel = m_channel;
        const auto stamp = m_poll_stamp;
        connect(
            m_poll_worker, &PollWorker::result_ready, m_poll_worker,
            [channel, stamp](const std::optional<QString> &dt, const PollUpdate &updates) {
                channel->poll_result(stamp->generation.load(), dt, updates);
            },
            Qt::DirectConnection);
        connect(
            m_poll_worker, &PollWorker::error_network, m_poll_worker,
            [channel, stamp] { channel->poll_error(stamp->generation.load(), stamp->lend_epoch.load(), true); },
            Qt::DirectConnection);
        connect(
            m_poll_worker, &PollWorker::error_comm, m_poll_worker,
            [channel, stamp] { channel->poll_error(stamp->generation.load(), stamp->lend_epoch.load(), false); },
            Qt::DirectConnection);
    }
    m_poll_thread->start();

    m_resume_timer = new QTimer(this);
    m_resume_timer->setSingleShot(true);
    connect(m_resume_timer, &QTimer::timeout, this, &ControlSession::start_polling);

    m_writes_timer = new QTimer(this);
    m_writes_timer->setInterval(kWritesCheckMs);
    connect(m_writes_timer, &QTimer::timeout, this, &ControlSession::check_writes);

    // What the session handles of its own reports: its jobs' results, its
    // poll cycles.
    on_report(&ControlSession::done_reported, this, [](const DeviceDone &done) {
        if ((done.needs_context && !done.context) || !done.fn)
            return;
        done.fn();
    });
    on_report(&ControlSession::poll_result_reported, this,
              [this](const std::optional<QString> &dt, const PollUpdate &updates) { take_poll_result(dt, updates); });
    on_report(&ControlSession::poll_error_reported, this, [this](int epoch, bool network) {
        // A failure of a cycle queued before the link was lent is the
        // lending's own doing, even when it is handled after the link came back.
        if (own_failure(epoch))
            Q_EMIT link_failed(network);
    });
}

ControlSession::~ControlSession()
{
    // Nothing reaches a window from here on; jobs still running see their
    // connection stale and end on their own.
    m_channel->attach(nullptr);
    m_channel->closing.store(true);
    end_poll_thread();
}

// ---------------------------------------------------------------- reports

void ControlSession::handle_report(const std::function<void()> &handler)
{
    // A handler's box runs a nested loop, in which the window may go.
    const QPointer<ControlSession> alive(this);
    guarded(handler);
    if (alive)
        Q_EMIT report_handled();
}

// ---------------------------------------------------------------- state

void ControlSession::set_closing(bool on)
{
    if (on && m_state != State::Closed)
        m_state = State::Closing;
    else if (!on && m_state == State::Closing)
        m_state = State::Connected;
    m_channel->closing.store(closing());
}

void ControlSession::await_login()
{
    m_state = State::AwaitingLogin;
    stop_polling();
}

void ControlSession::logged_in()
{
    if (m_state == State::AwaitingLogin)
        m_state = State::Connected;
}

void ControlSession::bump_generation()
{
    ++m_generation;
    m_channel->generation.store(m_generation);
}

// ---------------------------------------------------------------- polling

int ControlSession::poll_interval() const
{
    return m_core->_poll_interval_ms > 0 ? m_core->_poll_interval_ms : TCP_POLL_INTERVAL_MS;
}

void ControlSession::start_polling()
{
    if (m_state != State::Connected || m_poll_held)
        return;
    m_poll_active = true;
    m_poll_timer->start(poll_interval());
}

void ControlSession::stop_polling()
{
    m_poll_active = false;
    m_poll_timer->stop();
}

void ControlSession::hold_polling()
{
    m_poll_held = true;
    stop_polling();
    m_resume_timer->stop();
}

bool ControlSession::trigger_poll()
{
    if (!m_poll_active || !m_poll_worker)
        return false;
    const int gen = m_generation;
    const int epoch = m_lend_epoch;
    const auto stamp = m_poll_stamp;
    PollWorker *worker = m_poll_worker;
    {
        std::lock_guard<std::mutex> g(stamp->lock);
        ++stamp->in_flight;
    }
    // Runs after any cycle already queued on the poll thread.
    QMetaObject::invokeMethod(
        worker,
        [worker, stamp, gen, epoch] {
            // Counted as ended however the cycle ends.
            struct Ended
            {
                PollStamp &s;
                ~Ended()
                {
                    {
                        std::lock_guard<std::mutex> g(s.lock);
                        --s.in_flight;
                    }
                    s.ended.notify_all();
                }
            } ended{*stamp};
            stamp->generation.store(gen);
            stamp->lend_epoch.store(epoch);
            worker->run_one_cycle();
        },
        Qt::QueuedConnection);
    // Once queued: what the window then shows does not hold the cycle back.
    Q_EMIT cycle_queued();
    return true;
}

bool ControlSession::wait_cycle_end(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lk(m_poll_stamp->lock);
    return m_poll_stamp->ended.wait_for(lk, limit, [this] { return m_poll_stamp->in_flight == 0; });
}

bool ControlSession::wait_work_end(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    if (!wait_cycle_end(limit))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return m_runner->wait_idle(int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
}

void ControlSession::rearm()
{
    if (m_poll_active)
        m_poll_timer->start(poll_interval());
}

void ControlSession::take_poll_result(const std::optional<QString> &dt, const PollUpdate &updates)
{
    QElapsedTimer clock;
    clock.start();
    PollShown shown;
    if (dt)
        shown.datetime = *dt;

    // Worked out beside the cycle's values, which are only read: a copy to
    // add it to would copy them all.
    const QString uptime_key = QStringLiteral("UPTIME");
    std::optional<QString> uptime;
    const QString lsb_key = QStringLiteral("StartTimeLSB"), msb_key = QStringLiteral("StartTimeMSB");
    if (updates.contains(lsb_key) && updates.contains(msb_key)) {
        try {
            const qint64 lsb = uptime_half(lsb_key, updates);
            const qint64 msb = uptime_half(msb_key, updates);
            uptime = uptime_text(lsb + 65536 * msb);
        } catch (const std::exception &e) {
            control_log().exception(QStringLiteral("Calcul UPTIME formaté échoué"), e);
        }
    }

    DataUpdates visible;
    visible.reserve(updates.size() + 1);
    bool uptime_placed = false;
    for (const auto &entry : updates.items()) {
        if (entry.first.startsWith(QLatin1String("__")))
            continue;
        if (uptime && entry.first == uptime_key) {
            visible.append({uptime_key, *uptime});
            uptime_placed = true;
        } else {
            visible.append(entry);
        }
    }
    // After the cycle's values, as a value of its own.
    if (uptime && !uptime_placed)
        visible.append({uptime_key, *uptime});
    const double now = now_seconds();
    // Keys a room-unit answer froze keep that answer's value a moment.
    visible = drop_frozen(visible, now);

    // Each value goes with its reading, so the tabs take numbers and sensor
    // flags from the model instead of parsing its texts.
    shown.values.reserve(visible.size());
    for (const auto &entry : visible) {
        const QString text = DataModel::value_text(entry.second).trimmed();
        PollReading reading = updates.reading(entry.first);
        if (uptime && entry.first == uptime_key)
            reading.number = poll_text_number(*uptime);
        shown.values.append({entry.first, text, reading});
    }
    Q_EMIT poll_shown(shown);

    // The numbers came with the values: no text is parsed here.
    for (const PollShown::Value &v : std::as_const(shown.values))
        if (v.reading.number)
            m_core->_history[v.key].append(now, *v.reading.number);

    // What a serial or Bluetooth LE link still holds of this cycle is dropped;
    // a TCP link has nothing to flush.
    try {
        if (const auto t = m_core->mode_transport())
            t->flush();
    } catch (...) {
        // A failing flush changes nothing for the next cycle.
    }

    rearm();

    const qint64 ms = clock.elapsed();
    if (ms > 50)
        control_log().warning(QStringLiteral("Polling UI lent : %1 ms (%2 updates)")
                                  .arg(format_fixed(double(ms), 0))
                                  .arg(updates.size() + (uptime && !uptime_placed ? 1 : 0)));
}

void ControlSession::end_poll_thread()
{
    if (!m_poll_thread)
        return;
    QThread *thread = m_poll_thread;
    m_poll_thread = nullptr;
    m_poll_worker = nullptr;  // deleted on the thread's finish
    thread->quit();
    if (!thread->wait(3000)) {
        // Never destroy a running thread: it goes when its last cycle ends,
        // keeping the core that cycle works on.
        control_log().warning(QStringLiteral("Thread de polling toujours actif après 3000 ms"));
        thread->setParent(nullptr);
        const std::shared_ptr<AppCore> core = m_core;
        QObject::connect(thread, &QThread::finished, thread, [thread, core] { thread->deleteLater(); });
        return;
    }
    delete thread;
}

// ---------------------------------------------------------------- lending

bool ControlSession::lend()
{
    if (m_core->link_mode() != LinkMode::Tcp || awaiting_login() || closed())
        return false;
    stop_polling();
    // A cycle under way fails against the closed socket; its failure is the
    // release's doing.
    ++m_lend_epoch;
    m_core->lend_tcp();
    // A connection being let go stays so: its own teardown ends the link.
    if (m_state == State::Connected)
        m_state = State::Lent;
    return true;
}

bool ControlSession::take_back()
{
    if (!lent())
        return false;
    m_state = State::Connected;
    m_poll_held = false;
    const bool ok = m_core->take_back_tcp();
    if (ok)
        start_polling();
    return ok;
}

// ---------------------------------------------------------------- start-up read and load

QString ControlSession::tab_label(const QString &key)
{
    const TabDescriptor *row = tab_row_for_key(key);
    return row && *row->read_label ? QString::fromUtf8(row->read_label) : key;
}

QVariantMap ControlSession::fetch_tab_data(const QString &key, const DeviceJob &job)
{
    const TabDescriptor *row = tab_row_for_key(key);
    if (!row || !row->fetch)
        return {};
    if (!job.dvk())
        return no_response();
    return row->fetch(key, job);
}

void ControlSession::start_init()
{
    const auto channel = m_channel;
    m_runner->run([channel](DeviceJob &job) {
        QString serial, description;
        try {
            if (DvkDriver *dvk = job.dvk()) {
                if (const auto sn = dvk->read_flash_parameter(CONN_SN, job.tout()))
                    serial = format_hex8(*sn);
                if (const auto desc = dvk->read_device_description(1, job.tout()))
                    description = desc->trimmed();
            }
        } catch (...) {
            control_log().exception(QStringLiteral("Lecture SN/description device au démarrage échouée"));
            serial.clear();
            description.clear();
        }
        channel->init(job.generation(), serial, description);
    });
}

void ControlSession::initial_load(bool serial_link)
{
    const auto channel = m_channel;
    RunOptions options;
    options.failure_log = QStringLiteral("Chargement initial interrompu");
    m_runner->run(
        [channel, serial_link](DeviceJob &job) {
            const int gen = job.generation();
            const double tout = job.tout();
            auto read = [&job](const QString &key) {
                QVariantMap data;
                try {
                    data = fetch_tab_data(key, job);
                } catch (...) {
                    control_log().exception(QStringLiteral("Lecture %1 au démarrage échouée").arg(key));
                    data = no_response();
                }
                return data;
            };

            // Foreground phase, under the loading overlay.
            if (serial_link) {
                job.apply(QStringLiteral("__pause_poll__"));
                job.wait(2 * tout + 0.1);
            }
            QStringList failed_labels, failed_keys;
            const std::vector<const TabDescriptor *> foreground = tab_startup_rows(TabPhase::Foreground);
            const int n = int(foreground.size());
            for (int i = 0; i < n; ++i) {
                if (job.stale())
                    break;
                const TabDescriptor &row = *foreground[size_t(i)];
                const QString key = QString::fromLatin1(row.key);
                channel->progress(gen, int(10 + 80 * i / n), QString::fromUtf8(row.startup.progress));
                QVariantMap data = read(key);
                if (take_failure(data)) {
                    failed_labels << QString::fromUtf8(row.startup.failed);
                    failed_keys << key;
                }
                job.apply(key, data);
                job.wait(0.05);
            }
            if (serial_link)
                job.apply(QStringLiteral("__resume__"));
            channel->progress(gen, 100, QStringLiteral("Terminé"));
            channel->loading_done(gen);
            if (!failed_labels.isEmpty())
                channel->load_errors(gen, failed_labels);
            for (const QString &k : failed_keys)
                job.apply(QStringLiteral("__load_failed__"), {{QStringLiteral("key"), k}});
            job.apply(QStringLiteral("__poll_now__"));
            if (!job.wait(std::max(0.5, 2 * tout + 0.3)) || !job.wait(0.2))
                return;

            // Background phase, while the dashboard is already live.
            for (const TabDescriptor *row : tab_startup_rows(TabPhase::Background)) {
                const QString key = QString::fromLatin1(row->key);
                if (job.stale())
                    break;
                job.apply(QStringLiteral("__pause_poll__"));
                job.status(QStringLiteral("Actualisation ") + tab_label(key) + QStringLiteral("…"));
                if (!job.wait(std::min(tout, 0.3)))
                    break;
                bool failed = false;
                if (row->fetch) {
                    QVariantMap data = read(key);
                    failed = take_failure(data);
                    job.apply(key, data);
                }
                if (job.stale())
                    break;
                job.apply(QStringLiteral("__resume__"));
                if (failed)
                    job.apply(QStringLiteral("__load_failed__"), {{QStringLiteral("key"), key}});
                job.wait(0.1);
            }
            if (!job.stale())
                job.status(QString());
        },
        options);
}

// ---------------------------------------------------------------- room-unit command queue

QVariantMap ControlSession::room_unit_texts(const DvkDriver::RoomUnitState &state, bool on_offset)
{
    // Hundredths of a degree, a 16-bit two's-complement word.
    const double setpoint = double(qint16(quint16(state[1]))) / 100.0;
    QVariantMap out;
    if (on_offset)
        out.insert(QStringLiteral("OffsetCons"),
                   (std::signbit(setpoint) ? QString() : QStringLiteral("+")) + format_fixed(setpoint, 1)
                       + QStringLiteral(" °C"));
    else
        out.insert(QStringLiteral("Tcons"), format_fixed(setpoint, 1) + QStringLiteral(" °C"));
    out.insert(QStringLiteral("ModeVentil"), state[2] ? QStringLiteral("MANUEL") : QStringLiteral("AUTO"));
    static const QString speeds[] = {QStringLiteral("OFF"), QStringLiteral("PV"), QStringLiteral("MV"),
                                     QStringLiteral("GV")};
    out.insert(QStringLiteral("VitesseVentil"), speeds[state[3] & 0x03]);
    out.insert(QStringLiteral("Ventilation"), state[4] ? QStringLiteral("ON") : QStringLiteral("OFF"));
    out.insert(QStringLiteral("Sequence"), state[5] ? QStringLiteral("FROID") : QStringLiteral("CHAUD"));
    out.insert(QStringLiteral("Presence"), state[6] ? QStringLiteral("OCCUPÉ") : QStringLiteral("INOCCUPÉ"));
    return out;
}

void ControlSession::press_room_unit(int bit, std::function<bool()> on_offset)
{
    if (closing())
        return;
    bool start_worker = false;
    {
        std::lock_guard<std::mutex> g(m_room_unit->lock);
        m_room_unit->presses.push_back(bit);
        if (!m_room_unit->draining) {
            m_room_unit->draining = true;
            start_worker = true;
        }
    }
    // A cycle already under way ends; its result re-arms nothing.
    stop_polling();
    m_resume_timer->stop();
    if (!start_worker)
        return;
    const std::shared_ptr<RoomUnitQueue> queue = m_room_unit;
    const std::array<const PollTable *, 5> *configs = m_core->configs ? m_core->configs : &CONFIGS_LIST;
    m_runner->run(
        [queue, on_offset, configs](DeviceJob &job) { drain_room_unit_queue(job, queue, on_offset, configs); });
}

QVariantMap ControlSession::read_room_unit_state(const DeviceJob &job, const std::array<const PollTable *, 5> &configs)
{
    static const QStringList keys{QStringLiteral("Tcons"), QStringLiteral("OffsetCons"),
                                  QStringLiteral("ModeVentil"), QStringLiteral("VitesseVentil"),
                                  QStringLiteral("Ventilation"), QStringLiteral("Sequence"),
                                  QStringLiteral("Presence")};
    std::set<int> groups;
    for (const PollTable *table : configs)
        if (table)
            for (const PollRow &row : *table)
                if (keys.contains(row.name))
                    groups.insert(row.group);
    DvkDriver *dvk = job.dvk();
    QHash<int, DvkDriver::GroupValues> read;
    const qint64 limit_ms = qint64(std::max(0.5, 5.0 * job.tout()) * 1000.0);
    QElapsedTimer since;
    since.start();
    for (int group : groups) {
        // A late answer may land first and take the place of this read's:
        // that read fails at once, and the next, after a pause, is answered.
        for (int attempt = 0; dvk && attempt < 3; ++attempt) {
            const qint64 left_ms = limit_ms - since.elapsed();
            if (left_ms <= 0)
                break;
            if (const auto words = dvk->read_group_variable(group, double(left_ms) / 1000.0)) {
                read.insert(group, *words);
                break;
            }
            const qint64 pause_ms = std::min<qint64>(qint64(job.tout() * 1000.0), limit_ms - since.elapsed());
            if (pause_ms <= 0 || !job.wait(double(pause_ms) / 1000.0))
                break;
        }
    }
    QVariantMap out;
    if (read.isEmpty())
        return out;
    const PollUpdate decoded = decode_poll_groups(configs, read);
    for (const QString &key : keys)
        if (decoded.contains(key))
            out.insert(key, decoded.value(key));
    return out;
}

void ControlSession::drain_room_unit_queue(const DeviceJob &job, const std::shared_ptr<RoomUnitQueue> &queue,
                                           std::function<bool()> is_cmd_on_offset,
                                           const std::array<const PollTable *, 5> *configs)
{
    for (;;) {
        int bit = 0;
        {
            std::lock_guard<std::mutex> g(queue->lock);
            if (queue->presses.empty() || job.stale()) {
                queue->draining = false;
                break;
            }
            bit = queue->presses.front();
            queue->presses.pop_front();
        }
        std::optional<DvkDriver::RoomUnitState> state;
        if (DvkDriver *dvk = job.dvk())
            state = dvk->write_main_parameters(1 << bit, job.tout());
        QVariantMap texts;
        if (!state) {
            // The press may still have been carried out (a late or lost
            // answer): show the state the controller holds.
            texts = configs && !job.stale() ? read_room_unit_state(job, *configs) : QVariantMap();
            job.warning(QStringLiteral("Commande"),
                        QStringLiteral("Pas de réponse du contrôleur.\n")
                            + (texts.isEmpty() ? QStringLiteral("La commande a peut-être été exécutée.")
                                               : QStringLiteral("La commande a peut-être été exécutée : l'état "
                                                                "affiché a été relu sur le contrôleur.")));
            if (texts.isEmpty())
                continue;
        }
        if (job.stale())
            continue;  // the window let this connection go; its answer is dropped
        if (state)
            texts = room_unit_texts(*state, is_cmd_on_offset());
        {
            std::lock_guard<std::mutex> g(queue->lock);
            const double until = now_seconds() + kFreezeSeconds;
            for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
                queue->freeze_until.insert(it.key(), until);
        }
        job.apply(QStringLiteral("__model_set__"), texts);
    }
    job.apply(QStringLiteral("__dashboard_resume__"));
}

void ControlSession::resume_after_room_unit()
{
    m_resume_timer->start(800);
}

DataUpdates ControlSession::drop_frozen(const DataUpdates &values, double now)
{
    std::lock_guard<std::mutex> g(m_room_unit->lock);
    auto &freeze = m_room_unit->freeze_until;
    if (freeze.isEmpty())
        return values;
    for (auto it = freeze.begin(); it != freeze.end();) {
        if (it.value() <= now)
            it = freeze.erase(it);
        else
            ++it;
    }
    if (freeze.isEmpty())
        return values;
    DataUpdates kept;
    for (const auto &entry : values)
        if (!freeze.contains(entry.first))
            kept.append(entry);
    return kept;
}

void ControlSession::clear_room_unit_queue()
{
    {
        std::lock_guard<std::mutex> g(m_room_unit->lock);
        m_room_unit->presses.clear();
        m_room_unit->freeze_until.clear();
    }
    m_resume_timer->stop();
}

// ---------------------------------------------------------------- the writes under way

void ControlSession::set_sequences(std::function<QList<SerialJobQueue *>()> queues)
{
    m_sequences = std::move(queues);
}

void ControlSession::set_box_shown(std::function<bool()> shown)
{
    m_box_shown = std::move(shown);
}

bool ControlSession::writes_under_way() const
{
    if (m_runner->writes_active() > 0)
        return true;
    if (m_sequences)
        for (const SerialJobQueue *q : m_sequences())
            if (q->writes_pending() > 0)
                return true;
    return false;
}

bool ControlSession::after_writes(std::function<void()> then)
{
    if (!writes_under_way())
        return false;
    // A write ends within its reply time-out and the read that checks a
    // silent one; a time-program change is many exchanges, queued one after
    // another.
    const double tout = device_context(*m_core).tout;
    qint64 limit_ms = qint64((tout + readback_timeout(tout)) * 1000.0) + 1000;
    if (m_sequences)
        for (const SerialJobQueue *q : m_sequences())
            limit_ms += q->backlog_ms(tout);
    m_writes_waiters.push_back({QDeadlineTimer(limit_ms), std::move(then)});
    if (!m_writes_timer->isActive())
        m_writes_timer->start();
    return true;
}

void ControlSession::check_writes()
{
    const bool none = !writes_under_way();
    // The user answers a write's box before anything that waited goes on.
    const bool answering = box_shown();
    for (auto it = m_writes_waiters.begin(); it != m_writes_waiters.end();) {
        if (answering || (!none && !it->until.hasExpired())) {
            ++it;
            continue;
        }
        // Behind the writes' own results, and behind what those queue in
        // turn (the box of a late reply), so whatever waited comes last.
        QMetaObject::invokeMethod(
            this,
            [this, waiter = *it] {
                QMetaObject::invokeMethod(
                    this, [this, waiter] { writes_waited(waiter); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        it = m_writes_waiters.erase(it);
    }
    if (m_writes_waiters.empty())
        m_writes_timer->stop();
}

void ControlSession::writes_waited(const WritesWaiter &waiter)
{
    // A result's box runs its own loop, in which this comes: after its answer.
    if (box_shown()) {
        m_writes_waiters.push_back(waiter);
        if (!m_writes_timer->isActive())
            m_writes_timer->start();
        return;
    }
    guarded(waiter.then);
}

bool ControlSession::log_out_after_writes(std::function<void()> go_on)
{
    if (m_logout_waits)
        return true;
    const int gen = m_generation;
    const bool waits = after_writes([this, gen, go_on = std::move(go_on)] {
        m_logout_waits = false;
        if (gen == m_generation && !awaiting_login() && !closed())
            go_on();
    });
    m_logout_waits = waits;
    return waits;
}

// ---------------------------------------------------------------- letting a connection go

void ControlSession::let_go()
{
    set_closing(true);
    bump_generation();
    stop_polling();
    m_poll_held = false;
    clear_room_unit_queue();
}

void ControlSession::close_link()
{
    try {
        if (const auto t = m_core->mode_transport())
            t->disconnect();
    } catch (...) {
        // The link is let go whatever its close says.
    }
}

void ControlSession::release_session_lock()
{
    if (m_core->_session_lock) {
        try {
            m_core->_session_lock->release();
        } catch (...) {
            control_log().exception(QStringLiteral("Libération du verrou de session échouée"));
        }
        m_core->_session_lock.reset();
    }
}

void ControlSession::set_closed()
{
    m_state = State::Closed;
    m_channel->closing.store(true);
}

namespace {

void run_step(const std::function<void()> &step)
{
    if (step)
        step();
}

}  // namespace

void ControlSession::log_out(const EndSteps &steps)
{
    let_go();
    run_step(steps.let_go);
    // A cycle or a read already under way may end on the open link, for a moment.
    wait_work_end(std::chrono::milliseconds(200));
    close_link();
    run_step(steps.link_closed);
    release_session_lock();
    run_step(steps.lock_released);
    set_closing(false);
}

void ControlSession::close(const EndSteps &steps)
{
    let_go();
    run_step(steps.let_go);
    // The last cycle's failure against the closing link is no news.
    if (m_poll_worker) {
        QObject::disconnect(m_poll_worker, &PollWorker::error_network, nullptr, nullptr);
        QObject::disconnect(m_poll_worker, &PollWorker::error_comm, nullptr, nullptr);
    }
    end_poll_thread();
    close_link();
    run_step(steps.link_closed);
    release_session_lock();
    run_step(steps.lock_released);
    set_closed();
}

void ControlSession::window_gone()
{
    // The queues and the boxes go with the window's tabs.
    m_sequences = nullptr;
    m_box_shown = nullptr;
    set_closing(true);
    bump_generation();
    m_channel->attach(nullptr);
    end_poll_thread();
}

bool ControlSession::controller_gone(Gone how, const GoneSteps &steps)
{
    switch (how) {
    case Gone::LinkFailed:
        // Only a failure of the session's own link ends its connection.
        if (m_state != State::Connected)
            return false;
        set_closing(true);
        stop_polling();
        run_step(steps.tell);
        // Telling ran a nested loop: the window may have been closed meanwhile.
        if (closed())
            return true;
        run_step(steps.log_out);
        return true;
    case Gone::Restarting: {
        if (closing())
            return false;
        // Poll failures from here on are the restart's doing: the two end in
        // one logout.
        set_closing(true);
        stop_polling();
        close_link();
        run_step(steps.tell);
        const int gen = m_generation;
        const std::function<void()> log_out = steps.log_out;
        QTimer::singleShot(500, this, [this, gen, log_out] {
            if (gen == m_generation && !closed())
                run_step(log_out);
        });
        return true;
    }
    }
    return false;
}
