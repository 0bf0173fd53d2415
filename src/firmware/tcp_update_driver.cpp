/*
 * Talks to the controller over one TCP socket, one request at a time: a frame is built, sent
 * whole, and answered by a frame read in two steps, head then rest. Simple commands go through
 * command(), which drops late replies to earlier requests; update_data() has its own loop because
 * it also matches the sequence number and retries. connect() must succeed first. A failed send
 * closes the link, as does silence on some commands, and calls then give nothing until connect()
 * succeeds again.
 */
#include "firmware/tcp_update_driver.h"

#include <QtEndian>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using native_socket::Clock;
using native_socket::IoStatus;

// The six bytes that open every request: magic, command, whole length, firmware type.
void write_head(char *b, quint8 cmd, int fw_type, qsizetype frame_size)
{
    b[0] = char(MAGIC_0);
    b[1] = char(MAGIC_1);
    b[2] = char(cmd);
    // The length counts the whole frame, head included, low byte first. A data request is 14 +
    // 1024 = 1038 bytes, 0x040E, so b[3] is 0x0E and b[4] is 0x04.
    qToLittleEndian<quint16>(quint16(frame_size), b + 3);
    b[5] = char(quint8(fw_type));
}

QByteArray request_frame(quint8 cmd, int fw_type, const QByteArray &payload)
{
    QByteArray b(6 + payload.size(), Qt::Uninitialized);
    write_head(b.data(), cmd, fw_type, b.size());
    if (!payload.isEmpty())
        std::memcpy(b.data() + 6, payload.constData(), size_t(payload.size()));
    return b;
}

Clock::time_point deadline_after(double seconds)
{
    return Clock::now() + std::chrono::microseconds(qint64(seconds * 1e6));
}

}  // namespace

std::optional<QString> code_text(std::span<const CodeText> table, int code)
{
    for (const CodeText &row : table)
        if (row.code == code)
            return QString::fromUtf8(row.text);
    return std::nullopt;
}

QString code_text_or_number(std::span<const CodeText> table, int code)
{
    return code_text(table, code).value_or(QString::number(code));
}

// Error codes start at BLE_UPD_ERR_TIMEOUT (0x10, that is 16), above the normal steps that end at
// BLE_UPD_FINISHED (6). A code from 16 up without a name counts as an error too.
bool is_ble_upd_error(int ble_state) { return ble_state >= 16; }

bool is_ble_fw(int fw_type) { return fw_type == FW_TYPE_APP_BLE || fw_type == FW_TYPE_BOOT_BLE; }

void tcp_update_console(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fputs(bytes.constData(), stdout);
    std::fflush(stdout);
}

TcpUpdateDriver::~TcpUpdateDriver() { disconnect(); }

bool TcpUpdateDriver::connect(const QString &ip, int port, double timeout)
{
    disconnect();
    m_socket_timeout = timeout;
    QString error;
    const native_socket::Handle h = native_socket::connect_tcp(ip, port, int(timeout * 1000), error);
    if (h == native_socket::invalid_handle) {
        tcp_update_console(QStringLiteral("[TcpUpdate] Connect error: %1").arg(error));
        return false;
    }
    m_sock = h;
    // The new socket has had no time-out set by this class; a value kept from the old one could
    // make read_exact() skip setting it.
    m_receive_timeout.reset();
    m_connected = true;
    return true;
}

void TcpUpdateDriver::disconnect()
{
    // Cleared before the early return, so the flag is down in either case. The handle is reset
    // after closing, because closing the same number twice could hit one the system has since
    // given out again.
    m_connected = false;
    if (m_sock == native_socket::invalid_handle)
        return;
    native_socket::shutdown_both(m_sock);
    native_socket::close_handle(m_sock);
    m_sock = native_socket::invalid_handle;
}

bool TcpUpdateDriver::send(const QByteArray &frame, const char *error_prefix)
{
    // One deadline covers the whole frame. It uses the time-out of the previous command, or of
    // connect() for the first, since exchange() stores the new one after its send: after a 3 s
    // read_state(), an update_end() with 10 s still has 3 s to go out.
    const auto r = native_socket::send_all(m_sock, frame.constData(), frame.size(), deadline_after(m_socket_timeout));
    if (r.status == IoStatus::done)
        return true;
    const QString reason = r.status == IoStatus::timed_out ? QStringLiteral("timed out")
                           : r.status == IoStatus::closed  ? QStringLiteral("connection closed")
                                                           : r.error;
    tcp_update_console(QString::fromUtf8(error_prefix).arg(reason));
    // Part of the frame may already be out, and the controller could take the next request for its
    // remainder, so the link is not reused.
    disconnect();
    return false;
}

bool TcpUpdateDriver::read_exact(char *out, int n, double timeout)
{
    // The time-out bounds each receive, not the whole frame: it is the
    // socket's own receive time-out, set again only when it changes.
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    // No time left: only what has already arrived.
    const bool dont_wait = wait <= Clock::duration::zero();
    if (!dont_wait && m_receive_timeout != wait) {
        // Forgotten before the call, so that after a failed setting the next read tries again.
        m_receive_timeout.reset();
        if (native_socket::set_receive_timeout(m_sock, wait).status != IoStatus::done)
            return false;
        m_receive_timeout = wait;
    }
    int got = 0;
    // TCP may deliver a frame in pieces, so partial counts are added up until n bytes are in.
    while (got < n) {
        const auto r = native_socket::recv_once(m_sock, out + got, n - got, dont_wait);
        if (r.status != IoStatus::done || r.count <= 0)
            return false;
        got += int(r.count);
    }
    return true;
}

std::optional<TcpUpdateDriver::Frame> TcpUpdateDriver::read_frame(double timeout, bool with_seq)
{
    char head[5];
    if (!read_exact(head, 5, timeout) || quint8(head[0]) != MAGIC_0 || quint8(head[1]) != MAGIC_1)
        return std::nullopt;
    const int length = qFromLittleEndian<quint16>(head + 3);
    // Seven bytes is the smallest reply: five of head, the firmware type and the acknowledgement.
    // A state reply with three payload bytes is 10 long, which leaves 5 for m_rest.
    if (length - 5 < 2)
        return std::nullopt;
    // One buffer, kept from reply to reply.
    m_rest.resize(length - 5);
    if (!read_exact(m_rest.data(), int(m_rest.size()), timeout))
        return std::nullopt;
    const char *rest = m_rest.constData();
    Frame f;
    f.code = quint8(head[2]);
    f.fw_type = quint8(rest[0]);
    f.ack = quint8(rest[m_rest.size() - 1]);
    const char *between = rest + 1;
    qsizetype between_size = m_rest.size() - 2;
    // Only the data acknowledgement carries a sequence number, read where a chunk waits for it.
    if (with_seq && f.code == CMD_UPDATE_DATA_ACK) {
        if (between_size < 2)
            return std::nullopt;
        f.seq = qFromLittleEndian<quint16>(between);
        between += 2;
        between_size -= 2;
    }
    if (between_size > 0)
        f.payload = QByteArray(between, between_size);
    return f;
}

std::optional<TcpUpdateDriver::Frame> TcpUpdateDriver::exchange(const QByteArray &frame, double timeout, bool with_seq)
{
    if (m_sock == native_socket::invalid_handle || !m_connected)
        return std::nullopt;
    if (!send(frame, "[TcpUpdate] Send error: %1 → fermeture socket"))
        return std::nullopt;
    m_socket_timeout = timeout;
    return read_frame(timeout, with_seq);
}

std::optional<TcpUpdateDriver::Frame> TcpUpdateDriver::read_next_before(Clock::time_point deadline, bool with_seq)
{
    // Spends only what is left of the deadline; once it has passed, nothing is read, not even a
    // frame already waiting.
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    return left > 0 ? read_frame(left, with_seq) : std::nullopt;
}

std::optional<TcpUpdateDriver::Frame> TcpUpdateDriver::command(quint8 cmd, quint8 reply_code, int fw_type,
                                                               const QByteArray &payload, double timeout,
                                                               const char *name, bool closes)
{
    if (m_sock == native_socket::invalid_handle || !m_connected)
        return std::nullopt;
    const auto deadline = deadline_after(timeout);
    std::optional<Frame> f = exchange(request_frame(cmd, fw_type, payload), timeout);
    // A late reply to an earlier request (the second acknowledgement of a
    // retried chunk, an abort that timed out) is not this one's: drop it and
    // keep listening within this command's time-out.
    bool foreign = false;
    while (f && f->code != reply_code) {
        foreign = true;
        f = read_next_before(deadline, false);
    }
    if (!f) {
        if (!m_connected)
            return std::nullopt;  // the send failed and said so
        if (foreign)
            return std::nullopt;  // the controller did answer: the link stays open
        if (closes) {
            tcp_update_console(QStringLiteral("[TcpUpdate] %1: pas de réponse → fermeture").arg(QString::fromUtf8(name)));
            disconnect();
        } else {
            tcp_update_console(QStringLiteral("[TcpUpdate] %1: pas de réponse").arg(QString::fromUtf8(name)));
        }
        return std::nullopt;
    }
    return f;
}

std::optional<UpdateState> TcpUpdateDriver::read_state(int fw_type, double timeout)
{
    const auto f = command(CMD_STATE_READ, CMD_STATE_RESP, fw_type, {}, timeout, "read_state", true);
    // The payload is regulator state, BLE state and progress, one byte each; bytes beyond the
    // third are ignored.
    if (!f || f->payload.size() < 3)
        return std::nullopt;
    return UpdateState{f->fw_type, quint8(f->payload[0]), quint8(f->payload[1]), quint8(f->payload[2]), f->ack};
}

std::optional<int> TcpUpdateDriver::write_state(int fw_type, int state, double timeout)
{
    const auto f = command(CMD_STATE_WRITE, CMD_STATE_WRITE_ACK, fw_type, QByteArray(1, char(quint8(state))), timeout,
                           "write_state", true);
    // The acknowledgement comes back as received, so a refusal such as ACK_ERR_STATE is a value
    // here, while nothing means that no matching reply came. The start, end and abort commands
    // follow the same rule.
    return f ? std::optional<int>(f->ack) : std::nullopt;
}

std::optional<int> TcpUpdateDriver::update_start(int fw_type, quint32 size, quint32 crc, double timeout)
{
    char payload[8];
    qToLittleEndian<quint32>(size, payload);
    qToLittleEndian<quint32>(crc, payload + 4);
    const auto f = command(CMD_UPDATE_START, CMD_UPDATE_START_ACK, fw_type, QByteArray(payload, 8), timeout,
                           "update_start", true);
    return f ? std::optional<int>(f->ack) : std::nullopt;
}

std::optional<int> TcpUpdateDriver::update_end(int fw_type, double timeout)
{
    const auto f = command(CMD_UPDATE_END, CMD_UPDATE_END_ACK, fw_type, {}, timeout, "update_end", true);
    return f ? std::optional<int>(f->ack) : std::nullopt;
}

std::optional<int> TcpUpdateDriver::update_abort(int fw_type, double timeout)
{
    // The last argument is false: an abort without an answer leaves the link open, unlike the
    // other users of command().
    const auto f = command(CMD_UPDATE_ABORT, CMD_UPDATE_ABORT_ACK, fw_type, {}, timeout, "update_abort", false);
    return f ? std::optional<int>(f->ack) : std::nullopt;
}

const QByteArray &TcpUpdateDriver::data_frame(int fw_type, quint16 seq, quint32 offset, QByteArrayView data)
{
    // Built in place in one buffer, kept from chunk to chunk.
    const qsizetype used = qMin<qsizetype>(data.size(), CHUNK_SIZE);
    m_data_frame.resize(DATA_FRAME_SIZE);
    char *b = m_data_frame.data();
    write_head(b, CMD_UPDATE_DATA, fw_type, DATA_FRAME_SIZE);
    // After the head come sequence (6), offset (8), length (12) and data from 14. The length tells
    // real bytes from padding: a last chunk of 100 bytes has 100 at b + 12 and 924 bytes of 0xFF
    // behind its data, and the frame is still 1038 long.
    qToLittleEndian<quint16>(seq, b + 6);
    qToLittleEndian<quint32>(offset, b + 8);
    qToLittleEndian<quint16>(quint16(data.size()), b + 12);
    std::memcpy(b + 14, data.data(), size_t(used));
    std::memset(b + 14 + used, 0xFF, size_t(CHUNK_SIZE - used));
    return m_data_frame;
}

std::optional<int> TcpUpdateDriver::update_data(int fw_type, quint16 seq, quint32 offset, QByteArrayView data,
                                                double timeout, int retries)
{
    if (m_sock == native_socket::invalid_handle || !m_connected)
        return std::nullopt;
    // Refers to m_data_frame, which nothing in the loop rewrites, so each retry sends the same
    // bytes.
    const QByteArray &frame = data_frame(fw_type, seq, offset, data);

    for (int k = 1; k <= retries; ++k) {
        if (!m_connected)
            return std::nullopt;
        const auto try_deadline = deadline_after(timeout);
        std::optional<Frame> f = exchange(frame, timeout, true);
        // A late reply to an earlier request (an earlier chunk's acknowledgement,
        // another command's) is not this chunk's: drop it and keep listening
        // within this try, so that later replies do not shift by one.
        bool foreign = false;
        while (f && (f->code != CMD_UPDATE_DATA_ACK || f->seq != seq)) {
            // An earlier chunk's acknowledgement is dropped without setting the flag, so a try
            // that then times out is still reported; another command's reply suppresses that line.
            foreign = foreign || f->code != CMD_UPDATE_DATA_ACK;
            f = read_next_before(try_deadline, true);
        }
        if (!m_connected)
            return std::nullopt;
        if (!f) {
            if (!foreign)
                tcp_update_console(
                    QStringLiteral("[TcpUpdate] Chunk %1: pas de réponse, retry %2/%3").arg(seq).arg(k).arg(retries));
            continue;
        }
        if (f->ack == ACK_OK)
            return ACK_OK;
        tcp_update_console(QStringLiteral("[TcpUpdate] Chunk %1: %2, retry %3/%4")
                               .arg(seq)
                               .arg(code_text_or_number(ACK_NAMES, f->ack))
                               .arg(k)
                               .arg(retries));
    }
    tcp_update_console(QStringLiteral("[TcpUpdate] Chunk %1: %2 retries épuisés → fermeture").arg(seq).arg(retries));
    disconnect();
    return std::nullopt;
}

std::optional<Identification> TcpUpdateDriver::read_identification(double timeout)
{
    if (m_sock == native_socket::invalid_handle || !m_connected)
        return std::nullopt;
    // This request has five bytes and no firmware type, so write_head() does not fit it. Its
    // length field is 5, low byte first.
    QByteArray frame;
    frame.append(char(MAGIC_0));
    frame.append(char(MAGIC_1));
    frame.append(char(CMD_IDENTIFICATION));
    frame.append(char(5));
    frame.append(char(0));
    if (!send(frame, "[TcpUpdate] Send error (IDENT): %1"))
        return std::nullopt;
    m_socket_timeout = timeout;
    char head[5];
    // The reply must be exactly 10 bytes: five of head, a four-byte serial number and the
    // acknowledgement. A single frame is read, without the search past late replies that command()
    // does.
    if (!read_exact(head, 5, timeout) || quint8(head[0]) != MAGIC_0 || quint8(head[1]) != MAGIC_1
        || quint8(head[2]) != CMD_IDENTIFICATION_ACK || qFromLittleEndian<quint16>(head + 3) != 10)
        return std::nullopt;
    char rest[5];
    if (!read_exact(rest, 5, timeout))
        return std::nullopt;
    return Identification{qFromLittleEndian<quint32>(rest), quint8(rest[4])};
}
