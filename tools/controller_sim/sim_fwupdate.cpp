/*
 * Simulates the controller's firmware update port: SimFwServer cuts a client's stream into
 * requests, and SimFwController::process() logs them, applies faults and builds the replies. No
 * timer runs; state switches and the BLE update move on when advance_locked() looks at the clock
 * or a report count. An upload goes start, chunks in sequence, end. A FW_APP_REGUL image needs the
 * bootloader and is installed on the switch back to APP; a FW_APP_BLE image is installed when its
 * timed update finishes. Installs are queued under the mutex and delivered by process() after
 * releasing it.
 */
#include "sim_fwupdate.h"

#include "sim_controller.h"
#include "sim_state.h"

#include <QDateTime>
#include <QtEndian>

#include <array>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

using namespace simfw;

namespace {

// IEEE 802.3 CRC-32, a byte a step from a table: the controller's own check,
// kept apart from the tool's. Bit by bit, checking a whole image took longer
// than sending it.
constexpr std::array<quint32, 256> CRC32_TABLE = [] {
    // Each entry is the CRC of one byte value, low bit first; 0 - (crc & 1) is an all-ones mask
    // when the bit shifted out is set. Entry 128 reaches 1 after seven rounds, and the eighth
    // turns it into 0xEDB88320.
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        table[i] = crc;
    }
    return table;
}();

quint32 crc32_of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data)
        crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ quint8(c)) & 0xFFu];
    return ~crc;
}

// Neither reader checks bounds: the request's size must be tested before the call.
quint16 le16(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 le32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }

void put16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

}  // namespace

SimFwController::SimFwController() = default;

// Advances first, so a switch that is due shows even if no request came in. An install completed
// this way stays queued until process() delivers it.
int SimFwController::state() const
{
    std::lock_guard lk(m_mutex);
    const_cast<SimFwController *>(this)->advance_locked();
    return m_state;
}

// Jumps straight to the state and cancels a switch in progress. A pending FW_APP_REGUL image is
// not installed by this, since that happens only when a switch completes.
void SimFwController::set_state(int state)
{
    std::lock_guard lk(m_mutex);
    m_state = m_target = quint8(state);
    m_switching = false;
}

int SimFwController::ble_state() const
{
    std::lock_guard lk(m_mutex);
    const_cast<SimFwController *>(this)->advance_locked();
    return m_ble_state;
}

// The value as the last advance left it; ble_state() or a request brings it up to date.
int SimFwController::ble_progress() const
{
    std::lock_guard lk(m_mutex);
    return m_ble_progress;
}

void SimFwController::set_serial(quint32 sn)
{
    std::lock_guard lk(m_mutex);
    m_serial = sn;
}

// A serial given to set_serial() wins, then the DVK side's SN flash item, then a fixed default.
quint32 SimFwController::serial() const
{
    SimController *dvk = nullptr;
    {
        std::lock_guard lk(m_mutex);
        if (m_serial)
            return *m_serial;
        dvk = m_dvk;
    }
    // Read outside the lock, as every call into the DVK side is.
    std::optional<quint32> own;
    if (dvk)
        own = dvk->flash_item(sim_conn::SN);
    return own.value_or(0x0A1B2C3Du);
}

void SimFwController::set_transition_ms(int ms)
{
    std::lock_guard lk(m_mutex);
    m_transition_ms = ms;
}

// Zero or more makes a switch last that many state reads instead of a time; a negative count goes
// back to set_transition_ms(). Takes effect at the next begin_switch().
void SimFwController::set_transition_reports(int reports)
{
    std::lock_guard lk(m_mutex);
    m_transition_reports = reports;
}

// While set, a switch never completes, whatever its time or count. Once lifted, the next advance
// finishes it if it is due.
void SimFwController::set_stuck_in_transition(bool stuck)
{
    std::lock_guard lk(m_mutex);
    m_stuck = stuck;
}

void SimFwController::set_ble_step_ms(int ms)
{
    std::lock_guard lk(m_mutex);
    m_ble_step_ms = ms;
}

// Any value but BLE_FINISHED makes the update end in that state after its data phase, with nothing
// installed.
void SimFwController::set_ble_outcome(int final_state)
{
    std::lock_guard lk(m_mutex);
    m_ble_outcome = final_state;
}

void SimFwController::set_restart_closes_link(bool on)
{
    std::lock_guard lk(m_mutex);
    m_restart_closes = on;
}

void SimFwController::set_max_image_size(quint32 bytes)
{
    std::lock_guard lk(m_mutex);
    m_max_size = bytes;
}

void SimFwController::add_fault(const SimFwFault &fault)
{
    std::lock_guard lk(m_mutex);
    m_faults.push_back(fault);
}

void SimFwController::clear_faults()
{
    std::lock_guard lk(m_mutex);
    m_faults.clear();
}

QList<SimFwRequest> SimFwController::requests() const
{
    std::lock_guard lk(m_mutex);
    return m_log;
}

int SimFwController::count(int command) const
{
    std::lock_guard lk(m_mutex);
    int n = 0;
    for (const SimFwRequest &r : m_log)
        n += r.command == command ? 1 : 0;
    return n;
}

void SimFwController::clear_requests()
{
    std::lock_guard lk(m_mutex);
    m_log.clear();
}

std::optional<QByteArray> SimFwController::installed_image(int fw_type) const
{
    std::lock_guard lk(m_mutex);
    // The type indexes the array directly, so it is checked against the array's bounds first.
    if (fw_type < 0 || fw_type >= int(m_installed.size()))
        return std::nullopt;
    return m_installed[size_t(fw_type)];
}

int SimFwController::installed_count() const
{
    std::lock_guard lk(m_mutex);
    return m_installed_count;
}

bool SimFwController::upload_open() const
{
    std::lock_guard lk(m_mutex);
    return m_upload;
}

int SimFwController::aborts() const
{
    std::lock_guard lk(m_mutex);
    return m_aborts;
}

void SimFwController::set_on_installed(std::function<void(int, const QByteArray &)> callback)
{
    std::lock_guard lk(m_mutex);
    m_on_installed = std::move(callback);
}

// The pointer is not owned, and process() uses it after releasing the mutex, so the object must
// outlive any call still running.
void SimFwController::set_dvk_side(SimController *dvk)
{
    std::lock_guard lk(m_mutex);
    m_dvk = dvk;
}

// Applies to the next install of this type only; a second call before that install replaces the
// first.
void SimFwController::set_next_versions(int fw_type, quint32 version_word, quint32 revision_word)
{
    std::lock_guard lk(m_mutex);
    m_next_versions[fw_type] = {version_word, revision_word};
}

// Called with the mutex held. The transition state is what clients read until advance_locked()
// moves on to the target; the time limit and the report count are both set here, and a count of
// zero or more takes precedence.
void SimFwController::begin_switch(quint8 transition, quint8 target)
{
    m_state = transition;
    m_target = target;
    m_switching = true;
    m_switch_until = Clock::now() + std::chrono::milliseconds(m_transition_ms);
    m_switch_reports_left = m_transition_reports;
}

// Only queues the notice and the DVK writes, because the mutex is held here and both must run
// without it. With no DVK side the prepared versions are kept for a later install.
void SimFwController::finish_install_locked(int type)
{
    const QByteArray image = type == FW_APP_REGUL ? m_regul_pending : m_ble_pending;
    const quint32 checksum = type == FW_APP_REGUL ? m_regul_pending_crc : m_ble_pending_crc;
    ++m_installed_count;
    m_installed[size_t(type)] = image;
    m_notify.emplace_back(type, image);
    if (!m_dvk)
        return;
    const bool regul = type == FW_APP_REGUL;
    m_dvk_writes.emplace_back(regul ? sim_conn::REGUL_CHECKSUM : sim_conn::BLE_CHECKSUM, checksum);
    const auto next = m_next_versions.find(type);
    if (next != m_next_versions.end()) {
        m_dvk_writes.emplace_back(regul ? sim_conn::REGUL_VERS : sim_conn::BLE_VERS, next->second.first);
        m_dvk_writes.emplace_back(regul ? sim_conn::REGUL_REV : sim_conn::BLE_REV, next->second.second);
        m_next_versions.erase(next);
    }
}

void SimFwController::advance_locked()
{
    const auto now = Clock::now();
    if (m_switching && !m_stuck) {
        // With a report count of 2, two state reads still show the transition state, and the next
        // call that advances finds 0 left and completes the switch.
        const bool done = m_switch_reports_left >= 0 ? m_switch_reports_left == 0 : now >= m_switch_until;
        if (done) {
            m_switching = false;
            m_state = m_target;
            // The image takes effect only on arrival in APP, and clearing it keeps a later switch
            // from installing it twice.
            if (m_state == APP && !m_regul_pending.isNull()) {
                finish_install_locked(FW_APP_REGUL);
                m_regul_pending = QByteArray();
            }
        }
    }
    if (m_ble_running) {
        const qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_ble_started).count();
        // The phase follows from the time elapsed, so a long gap between calls can skip phases.
        // With 100 ms steps, 350 ms gives 3.5 steps: BLE_DATA at int(1.5 * 25) = 37 percent. A
        // step of zero or less counts as finished at the first advance.
        const double steps = m_ble_step_ms > 0 ? double(elapsed) / m_ble_step_ms : 1e9;
        const bool fails = m_ble_outcome != BLE_FINISHED;
        if (steps < 1) {
            m_ble_state = BLE_WAIT_BOOT;
        } else if (steps < 2) {
            m_ble_state = BLE_START;
        } else if (steps < 6) {
            m_ble_state = BLE_DATA;
            m_ble_progress = qBound(0, int((steps - 2) * 25), 100);
        } else if (fails) {
            m_ble_state = quint8(m_ble_outcome);
            m_ble_running = false;
        } else if (steps < 7) {
            m_ble_progress = 100;
            m_ble_state = BLE_END;
        } else if (steps < 8) {
            m_ble_state = BLE_WAIT_APP;
        } else {
            m_ble_state = BLE_FINISHED;
            // Stopping the run here makes sure the image is installed once, not on each later
            // advance.
            m_ble_running = false;
            finish_install_locked(FW_APP_BLE);
        }
    }
}

QByteArray SimFwController::reply(quint8 code, quint8 type, const QByteArray &payload, quint8 ack,
                                  std::optional<quint16> seq) const
{
    QByteArray b;
    b.append(char(MAGIC0));
    b.append(char(MAGIC1));
    b.append(char(code));
    // The length counts the whole frame: 5 header bytes, type, optional sequence number, payload
    // and acknowledgement. A state reply with 3 payload bytes gives 10, a data acknowledgement
    // with its sequence number gives 9.
    put16(b, quint16(5 + 1 + (seq ? 2 : 0) + payload.size() + 1));
    b.append(char(type));
    if (seq)
        put16(b, *seq);
    b.append(payload);
    b.append(char(ack));
    return b;
}

// Asking for the state already reached is acknowledged without a new switch. During a switch
// m_state holds the transition value, so both requests get ACK_ERR_STATE.
quint8 SimFwController::on_state_write(quint8 type, quint8 wanted)
{
    // Any state write drops an open upload, even one that is then refused.
    m_upload = false;
    if (wanted == GOING_BOOT) {
        if (m_state == APP && !m_switching) {
            begin_switch(GOING_BOOT, BOOTLOADER);
            return ACK_OK;
        }
        return m_state == BOOTLOADER ? ACK_OK : ACK_ERR_STATE;
    }
    if (wanted == GOING_APP) {
        if (m_state == BOOTLOADER && !m_switching) {
            begin_switch(GOING_APP, APP);
            return ACK_OK;
        }
        return m_state == APP ? ACK_OK : ACK_ERR_STATE;
    }
    return ACK_ERR_STATE;
}

// The checks run before anything changes, so a refused start leaves an open upload as it was. An
// accepted one discards the chunks received so far and expects sequence 0 again.
quint8 SimFwController::on_start(quint8 type, quint32 size, quint32 crc)
{
    if (type != FW_APP_REGUL && type != FW_APP_BLE)
        return ACK_ERR_TYPE;
    const bool ready = type == FW_APP_REGUL ? m_state == BOOTLOADER : (m_state == APP && !m_ble_running);
    if (!ready || m_switching)
        return ACK_ERR_STATE;
    if (size > m_max_size)
        return ACK_ERR_SIZE;
    m_upload = true;
    m_upload_type = type;
    m_size = size;
    m_crc = crc;
    m_received.clear();
    m_next_seq = 0;
    return ACK_OK;
}

// Chunks must come in order, each at offset seq * CHUNK; a refused chunk changes nothing, so the
// client can send the right one next.
quint8 SimFwController::on_data(quint8 type, quint16 seq, quint32 offset, quint16 length, const QByteArray &data)
{
    if (!m_upload)
        return ACK_ERR_STATE;
    if (type != m_upload_type)
        return ACK_ERR_TYPE;
    // A repeated chunk (its acknowledgement went astray) is acknowledged again.
    if (m_next_seq > 0 && seq == m_next_seq - 1 && offset == quint32(seq) * CHUNK)
        return ACK_OK;
    if (seq != m_next_seq || offset != quint32(seq) * CHUNK)
        return ACK_ERR_SEQ;
    // The sum is taken in 64 bits so that a large offset cannot wrap around and pass the size
    // check.
    if (length == 0 || length > CHUNK || quint64(offset) + length > m_size)
        return ACK_ERR_SIZE;
    m_received.append(data.left(length));
    ++m_next_seq;
    return ACK_OK;
}

quint8 SimFwController::on_end(quint8 type)
{
    if (!m_upload)
        return ACK_ERR_STATE;
    if (type != m_upload_type)
        return ACK_ERR_TYPE;
    // The upload closes before the checks, so after a size or CRC error the client has to begin
    // again with a start request.
    m_upload = false;
    if (m_size == 0 || quint32(m_received.size()) != m_size)
        return ACK_ERR_SIZE;
    if (crc32_of(m_received) != m_crc)
        return ACK_ERR_FLASH;
    // The image's checksum is the CRC just checked: nothing to compute again at install.
    if (type == FW_APP_REGUL) {
        m_regul_pending = m_received;
        m_regul_pending_crc = m_crc;
    } else {
        m_ble_pending = m_received;
        m_ble_pending_crc = m_crc;
        m_ble_running = true;
        m_ble_started = Clock::now();
        m_ble_state = BLE_WAIT_BOOT;
        m_ble_progress = 0;
    }
    return ACK_OK;
}

// Returns the reply, or nothing when the request is to go unanswered. A return before the end of
// the locked block leaves queued installs for a later call.
std::optional<SimFwReply> SimFwController::process(const QByteArray &request)
{
    // One controller, one serial number on both ports.
    const quint32 serial_now = serial();
    std::optional<SimFwReply> out;
    std::vector<std::pair<int, QByteArray>> notify;
    std::function<void(int, const QByteArray &)> callback;
    std::vector<std::pair<int, quint32>> dvk_writes;
    SimController *dvk = nullptr;
    {
        std::lock_guard lk(m_mutex);
        advance_locked();

        // Logged ahead of the faults, so silenced and refused requests are counted too.
        SimFwRequest logged;
        logged.at_ms = QDateTime::currentMSecsSinceEpoch();
        logged.bytes = request;
        if (request.size() >= 5)
            logged.command = quint8(request[2]);
        if (request.size() >= 6 && logged.command != IDENTIFICATION)
            logged.fw_type = quint8(request[5]);
        if (logged.command == UPDATE_DATA && request.size() >= 8)
            logged.seq = le16(request, 6);
        m_log.append(logged);

        const int cmd = logged.command;
        std::optional<SimFwFault> fault;
        // The first matching fault that has no skips left applies. With skip 2 and times 1, the
        // third matching request is hit and the fault is then removed; times of zero or less keeps
        // it. While one fault is skipping, a later one in the list can still apply.
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
            if (it->command && *it->command != cmd)
                continue;
            if (it->skip > 0) {
                --it->skip;
                continue;
            }
            fault = *it;
            if (it->times > 0 && --it->times == 0)
                m_faults.erase(it);
            break;
        }

        SimFwReply r;
        if (fault && fault->kind == SimFwFaultKind::Silence)
            return std::nullopt;
        if (fault && fault->kind == SimFwFaultKind::Close) {
            r.close_after = true;
            return r;
        }
        if (fault && fault->kind == SimFwFaultKind::Raw) {
            r.bytes = fault->bytes;
            return r;
        }
        // An Ack fault answers with its own code and bypasses the handler, so the upload and the
        // state stay as they were.
        const bool refused = fault && fault->kind == SimFwFaultKind::Ack;
        const auto ack_of = [&](quint8 normal) { return refused ? quint8(fault->ack) : normal; };
        const quint8 type = quint8(logged.fw_type < 0 ? 0 : logged.fw_type);

        switch (cmd) {
        case IDENTIFICATION: {
            QByteArray b;
            b.append(char(MAGIC0));
            b.append(char(MAGIC1));
            b.append(char(IDENTIFICATION_ACK));
            // This reply has no type byte: 5 header bytes, 4 of serial number and the
            // acknowledgement make 10.
            put16(b, 10);
            QByteArray sn(4, '\0');
            qToLittleEndian<quint32>(serial_now, sn.data());
            b.append(sn);
            b.append(char(ack_of(ACK_OK)));
            r.bytes = b;
            break;
        }
        case STATE_READ: {
            // Counted after advance_locked() has run, so the read that uses up the last report
            // still shows the transition state.
            if (m_switching && m_switch_reports_left > 0)
                --m_switch_reports_left;
            QByteArray payload;
            payload.append(char(m_state));
            payload.append(char(m_ble_state));
            payload.append(char(m_ble_progress));
            r.bytes = reply(STATE_RESP, type, payload, ack_of(ACK_OK));
            break;
        }
        case STATE_WRITE: {
            if (request.size() < 7)
                return std::nullopt;
            const quint8 ack = refused ? quint8(fault->ack) : on_state_write(type, quint8(request[6]));
            r.bytes = reply(STATE_WRITE_ACK, type, {}, ack);
            // Closes only if a switch is under way; a request for the state already reached keeps
            // the link.
            r.close_after = !refused && ack == ACK_OK && m_switching && m_restart_closes;
            break;
        }
        case UPDATE_START:
            if (request.size() < 14)
                return std::nullopt;
            r.bytes = reply(UPDATE_START_ACK, type, {}, refused ? quint8(fault->ack) : on_start(type, le32(request, 6), le32(request, 10)));
            break;
        case UPDATE_DATA: {
            // The data starts at byte 14, after header (5), type (1), sequence (2), offset (4) and
            // length (2).
            if (request.size() < 14)
                return std::nullopt;
            const quint16 seq = le16(request, 6);
            const quint8 ack = refused ? quint8(fault->ack)
                                       : on_data(type, seq, le32(request, 8), le16(request, 12), request.mid(14));
            r.bytes = reply(UPDATE_DATA_ACK, type, {}, ack, seq);
            break;
        }
        case UPDATE_END:
            r.bytes = reply(UPDATE_END_ACK, type, {}, refused ? quint8(fault->ack) : on_end(type));
            break;
        case UPDATE_ABORT:
            if (!refused) {
                m_upload = false;
                ++m_aborts;
            }
            r.bytes = reply(UPDATE_ABORT_ACK, type, {}, ack_of(ACK_OK));
            break;
        default:
            return std::nullopt;
        }

        // These faults only alter the finished reply: the request has already had its full effect.
        if (fault && fault->kind == SimFwFaultKind::Delay)
            r.delay_ms = fault->delay_ms;
        if (fault && fault->kind == SimFwFaultKind::WrongCode && r.bytes.size() > 2)
            r.bytes[2] = char(quint8(r.bytes[2]) + 1);
        if (fault && fault->kind == SimFwFaultKind::ShortFrame && r.bytes.size() > 4) {
            // The length field claims 6 bytes while the frame keeps all of its own.
            r.bytes[3] = 6;
            r.bytes[4] = 0;
        }
        out = r;
        // Swapping empties the queues under the lock, so each install is delivered once even with
        // several client threads.
        notify.swap(m_notify);
        callback = m_on_installed;
        dvk_writes.swap(m_dvk_writes);
        dvk = m_dvk;
    }
    // Flash items are written before the callback runs, so the callback finds the new checksum and
    // versions on the DVK side. With the mutex released, it may also call back into this object.
    if (dvk)
        for (const auto &[connector, value] : dvk_writes)
            dvk->set_flash_item(connector, value);
    if (callback)
        for (const auto &[type, image] : notify)
            callback(type, image);
    return out;
}

// ---------------------------------------------------------------- server

SimFwServer::SimFwServer(SimFwController &controller)
    : m_controller(controller), m_socket([this](int fd) { serve(fd); })
{
}

// Client threads call back into this object: they end before it goes.
SimFwServer::~SimFwServer() { stop(); }

// Waits without a timeout, but polls the stop descriptor too, so stopping the server wakes a
// thread blocked on a silent client. Stopping wins over data that is ready; false also covers a
// closed or failed connection.
bool SimFwServer::read_exact(int fd, char *buf, int n)
{
    while (n > 0) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_socket.stop_fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (p[1].revents)
            return false;
        const ssize_t got = ::recv(fd, buf, size_t(n), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buf += got;
        n -= int(got);
    }
    return true;
}

// Handles one request at a time on a link: the next is not read until the reply has been sent or
// withheld. Returning ends the service of this client.
void SimFwServer::serve(int fd)
{
    const auto send_all = [fd](const QByteArray &b) {
        const char *data = b.constData();
        qsizetype n = b.size();
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process. The loop is needed because send() may take only part of
            // the data.
            const ssize_t w = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            data += w;
            n -= w;
        }
        return true;
    };
    while (m_socket.is_running()) {
        char head[5];
        if (!read_exact(fd, head, 5))
            break;
        if (quint8(head[0]) != MAGIC0 || quint8(head[1]) != MAGIC1)
            break;  // lost the frame boundaries: a real controller drops the link too
        const int length = quint8(head[3]) | (quint8(head[4]) << 8);
        QByteArray frame(head, 5);
        // An identification request is the bare 5-byte header; any other needs at least a type
        // byte, hence the minimum of 6 below.
        const bool ident = quint8(head[2]) == IDENTIFICATION && length == 5;
        if (!ident) {
            if (length < 6 || length > 4096)
                break;
            // The length includes the 5 bytes already read: a length of 14 leaves 9 to fetch.
            QByteArray rest(length - 5, '\0');
            if (!read_exact(fd, rest.data(), int(rest.size())))
                break;
            frame.append(rest);
        }
        const std::optional<SimFwReply> reply = m_controller.process(frame);
        if (!reply)
            continue;
        // The delay ends early when the server stops, and the reply is then dropped.
        if (reply->delay_ms > 0 && m_socket.wait_stop(reply->delay_ms))
            break;
        // An empty reply sends nothing and succeeds, so a Close fault gets through to the
        // close_after test.
        if (!send_all(reply->bytes) || reply->close_after)
            break;
    }
}
