#include "link/tcp_driver.h"

#include "link/link_support.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

using link_support::console_line;

constexpr int CONNECT_TIMEOUT_MS = 2000;
constexpr int FRAME_HEAD = 3;  // destination, source, total length

// The reply echoes the request's command, object and connector. One that does
// not (a late reply to an earlier request, say) may have company still on the way.
bool echoes(const QByteArray &reply, const QByteArray &request)
{
    if (reply.size() < 6 || request.size() < 6)
        return false;
    for (int i = 3; i < 6; ++i)
        if (reply[i] != request[i])
            return false;
    return true;
}

}  // namespace

TcpDriver::TcpDriver(double timeout) : LinkTransport(timeout) {}

TcpDriver::~TcpDriver()
{
    disconnect();
}

bool TcpDriver::connect(const QString &ip, int port)
{
    try {
        disconnect();
        QString error;
        const native_socket::Handle h = native_socket::connect_tcp(ip, port, CONNECT_TIMEOUT_MS, error);
        if (h == native_socket::invalid_handle) {
            console_line(QStringLiteral("Erreur connexion : ") + error);
            return false;
        }
        auto fresh = std::make_shared<Socket>(h);
        std::shared_ptr<Socket> displaced;  // from a connect that ran at the same time
        {
            std::lock_guard guard(sock_mutex);
            displaced = std::exchange(sock, std::move(fresh));
            has_socket = true;
            connected = true;
        }
        if (displaced) {
            displaced->shut = true;
            native_socket::shutdown_both(displaced->handle);
        }
        return true;
    } catch (const std::exception &e) {
        console_line(QStringLiteral("Erreur connexion : ") + link_support::exception_message(e));
        return false;
    }
}

void TcpDriver::disconnect()
{
    std::shared_ptr<Socket> s;
    {
        std::lock_guard guard(sock_mutex);
        connected = false;
        has_socket = false;
        s = std::move(sock);
        sock.reset();
    }
    if (s) {
        // Wakes an exchange waiting on it; the descriptor itself closes when
        // that exchange drops its reference (or right here when there is none).
        s->shut = true;
        native_socket::shutdown_both(s->handle);
    }
}

bool TcpDriver::is_connected() const
{
    return connected;
}

std::shared_ptr<TcpDriver::Socket> TcpDriver::current_socket() const
{
    std::lock_guard guard(sock_mutex);
    return sock;
}

std::optional<QByteArray> TcpDriver::send_and_recv(const QByteArray &data, double timeout_s)
{
    if (!has_socket)
        return std::nullopt;
    std::lock_guard exchange_guard(lock);
    // Taken again under the exchange lock: the link may have changed while we waited for it.
    const std::shared_ptr<Socket> s = current_socket();
    if (!s)
        return std::nullopt;
    std::optional<QByteArray> reply;
    try {
        reply = exchange(s, data, timeout_s);
    } catch (const std::exception &e) {
        s->clean = false;
        reply = link_failed(s, link_support::exception_message(e));
    }
    if (!s->clean)
        s->straggler_deadline = native_socket::Clock::now() + s->straggler_wait;
    return reply;
}

std::optional<QByteArray> TcpDriver::exchange(const std::shared_ptr<Socket> &s, const QByteArray &data, double timeout_s)
{
    using native_socket::IoStatus;
    const auto wait = link_support::wait_of(timeout_s);

    // After an exchange that did not end cleanly, its reply may still be on
    // the way, and when its request had the same command, object and connector
    // as this one nothing could tell the two replies apart. So it is given its
    // time to land and dropped, with whatever else waits there (the surplus of
    // a long reply), before this request goes out; and a reply right behind
    // the first one this request gets shows that one was late too (the
    // controller answers in order: the last is this request's). A healthy link
    // skips both. A peer that has closed is still written to: the receive then
    // sees the end of the stream, and a later send reports it.
    const bool suspect = !s->clean;
    const auto settle = std::min(s->straggler_wait, wait);
    native_socket::IoResult r;
    if (suspect) {
        r = let_straggler_land(*s);
        if (r.status == IoStatus::failed)
            return link_failed(s, r.error);
        if (s->shut)
            return std::nullopt;
    }
    s->clean = false;
    s->straggler_wait = link_support::straggler_window(wait);

    const auto deadline = native_socket::Clock::now() + wait;
    r = native_socket::send_all(s->handle, data.constData(), data.size(), deadline);
    if (r.status == IoStatus::timed_out)
        return std::nullopt;
    if (r.status == IoStatus::failed)
        return link_failed(s, r.error);

    // TCP keeps no message boundaries: read until the frame length that the
    // third byte gives is complete. Each receive takes all that has arrived, so
    // a reply longer than its own length byte shows here, and fails.
    char buffer[4096];
    QByteArray got;
    bool first = true;
    std::optional<QString> error;
    // Receives until the frame that begins at `start` is whole: its end, or 0.
    const auto whole_frame = [&](qsizetype start, native_socket::Clock::time_point until) -> qsizetype {
        qsizetype end = 0;
        for (;;) {
            if (end == 0 && got.size() >= start + FRAME_HEAD) {
                const qsizetype length = static_cast<quint8>(got[start + 2]);
                if (length < FRAME_HEAD)
                    return 0;
                end = start + length;
            }
            if (end != 0 && got.size() >= end)
                return end;
            // The first wait is the exchange's own time-out, the same from one
            // exchange to the next, so the socket option is rarely set again.
            const auto left = first ? wait : until - native_socket::Clock::now();
            first = false;
            r = receive(*s, buffer, qsizetype(sizeof buffer), left);
            if (r.status == IoStatus::failed)
                error = r.error;
            if (r.status != IoStatus::done)
                return 0;
            if (got.isEmpty())
                got = QByteArray(buffer, r.count);  // the usual case: the whole reply at once
            else
                got.append(buffer, r.count);
        }
    };

    qsizetype start = 0;
    qsizetype end = whole_frame(0, deadline);
    if (end == 0)
        return error ? link_failed(s, *error) : std::nullopt;
    if (suspect) {
        constexpr int MAX_FRAMES = 4;  // a link this far behind gets nothing
        for (int frames = 1;; ++frames) {
            const auto until = native_socket::Clock::now() + settle;
            if (got.size() == end) {
                r = receive(*s, buffer, qsizetype(sizeof buffer), settle);
                if (r.status == IoStatus::failed)
                    return link_failed(s, r.error);
                if (r.status != IoStatus::done)
                    break;  // quiet: nothing behind it
                got.append(buffer, r.count);
            }
            if (frames == MAX_FRAMES)
                return std::nullopt;
            const qsizetype next = whole_frame(end, until);
            if (next == 0)
                return error ? link_failed(s, *error) : std::nullopt;
            start = std::exchange(end, next);
        }
    }
    if (got.size() > end)
        return std::nullopt;
    QByteArray reply = start == 0 ? got : got.mid(start);
    s->clean = echoes(reply, data);
    return reply;
}

native_socket::IoResult TcpDriver::let_straggler_land(Socket &s)
{
    using native_socket::IoStatus;
    char sink[4096];
    native_socket::IoResult r;
    // Bounded, so a peer that never stops sending cannot hold the exchange here.
    for (int round = 0; round < 64; ++round) {
        r = native_socket::recv_some(s.handle, sink, qsizetype(sizeof sink), s.straggler_deadline);
        if (r.status != IoStatus::done)
            break;
    }
    if (r.status == IoStatus::timed_out || r.status == IoStatus::done)
        return native_socket::discard_pending(s.handle);
    return r;
}

native_socket::IoResult TcpDriver::receive(Socket &s, char *buffer, qsizetype capacity,
                                           native_socket::Clock::duration wait)
{
    if (wait <= native_socket::Clock::duration::zero())
        return native_socket::recv_once(s.handle, buffer, capacity, true);
    if (s.receive_timeout != wait) {
        s.receive_timeout.reset();
        native_socket::IoResult set = native_socket::set_receive_timeout(s.handle, wait);
        if (set.status != native_socket::IoStatus::done)
            return set;
        s.receive_timeout = wait;
    }
    return native_socket::recv_once(s.handle, buffer, capacity, false);
}

std::optional<QByteArray> TcpDriver::link_failed(const std::shared_ptr<Socket> &s, const QString &error)
{
    // A socket that disconnect has shut fails on purpose: nothing to report.
    if (!s || s->shut)
        return std::nullopt;
    console_line(QStringLiteral("Erreur TCP : ") + error);
    std::lock_guard guard(sock_mutex);
    if (sock == s)  // never mark down a link that a newer connect has opened meanwhile
        connected = false;
    return std::nullopt;
}
