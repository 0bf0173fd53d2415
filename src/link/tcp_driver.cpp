#include "link/tcp_driver.h"

#include "link/link_support.h"

#include <exception>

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
    try {
        return exchange(s, data, timeout_s);
    } catch (const std::exception &e) {
        return link_failed(s, link_support::exception_message(e));
    }
}

std::optional<QByteArray> TcpDriver::exchange(const std::shared_ptr<Socket> &s, const QByteArray &data, double timeout_s)
{
    using native_socket::IoStatus;
    const auto wait = link_support::wait_of(timeout_s);
    const auto deadline = native_socket::Clock::now() + wait;

    // After an exchange that did not end cleanly, whatever waits (a reply that
    // came after its exchange gave up, the surplus of a long one) must never
    // pass for this request's reply. A healthy link has nothing there, so the
    // drain is skipped then. A peer that has closed is still written to: the
    // receive then sees the end of the stream, and a later send reports it.
    native_socket::IoResult r;
    if (!s->clean) {
        r = native_socket::discard_pending(s->handle);
        if (r.status == IoStatus::failed)
            return link_failed(s, r.error);
    }
    s->clean = false;

    r = native_socket::send_all(s->handle, data.constData(), data.size(), deadline);
    if (r.status == IoStatus::timed_out)
        return std::nullopt;
    if (r.status == IoStatus::failed)
        return link_failed(s, r.error);

    // TCP keeps no message boundaries: read until the frame length that the
    // third byte gives is complete. Each receive takes all that has arrived, so
    // a reply longer than its own length byte shows here, and fails.
    char buffer[4096];
    QByteArray reply;
    qsizetype expected = FRAME_HEAD;
    bool first = true;
    while (reply.size() < expected) {
        // The first wait is the exchange's own time-out, the same from one
        // exchange to the next, so the socket option is rarely set again.
        const auto left = first ? wait : deadline - native_socket::Clock::now();
        first = false;
        r = receive(*s, buffer, qsizetype(sizeof buffer), left);
        switch (r.status) {
        case IoStatus::done:
            break;
        case IoStatus::timed_out:
        case IoStatus::closed:
            return std::nullopt;
        case IoStatus::failed:
            return link_failed(s, r.error);
        }
        if (reply.isEmpty())
            reply = QByteArray(buffer, r.count);  // the usual case: the whole reply at once
        else
            reply.append(buffer, r.count);
        if (expected == FRAME_HEAD && reply.size() >= FRAME_HEAD) {
            expected = static_cast<quint8>(reply[2]);
            if (expected < FRAME_HEAD)
                return std::nullopt;
        }
    }
    if (reply.size() > expected)
        return std::nullopt;
    s->clean = echoes(reply, data);
    return reply;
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
