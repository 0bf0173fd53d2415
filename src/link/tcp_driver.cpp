#include "link/tcp_driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

constexpr int CONNECT_TIMEOUT_MS = 2000;
constexpr int FRAME_HEAD = 3;  // destination, source, total length
constexpr double MAX_WAIT_S = 86400.0;

void print_line(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

native_socket::Clock::time_point deadline_after(double seconds)
{
    // NaN and negative waits mean "do not wait"; absurd ones are capped.
    const double s = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, MAX_WAIT_S);
    return native_socket::Clock::now()
        + std::chrono::duration_cast<native_socket::Clock::duration>(std::chrono::duration<double>(s));
}

} // namespace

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
            print_line(QStringLiteral("Erreur connexion : ") + error);
            return false;
        }
        auto fresh = std::make_shared<Socket>(h);
        std::shared_ptr<Socket> displaced;  // from a connect that ran at the same time
        {
            std::lock_guard guard(sock_mutex);
            displaced = std::exchange(sock, std::move(fresh));
            connected = true;
        }
        if (displaced) {
            displaced->shut = true;
            native_socket::shutdown_both(displaced->handle);
        }
        return true;
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Erreur connexion : ") + QString::fromLocal8Bit(e.what()));
        return false;
    }
}

void TcpDriver::disconnect()
{
    std::shared_ptr<Socket> s;
    {
        std::lock_guard guard(sock_mutex);
        connected = false;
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
    if (!current_socket())
        return std::nullopt;
    std::lock_guard exchange_guard(lock);
    // Taken again under the exchange lock: the link may have changed while we waited for it.
    const std::shared_ptr<Socket> s = current_socket();
    if (!s)
        return std::nullopt;
    try {
        return exchange(s, data, timeout_s);
    } catch (const std::exception &e) {
        return link_failed(s, QString::fromLocal8Bit(e.what()));
    }
}

std::optional<QByteArray> TcpDriver::exchange(const std::shared_ptr<Socket> &s, const QByteArray &data, double timeout_s)
{
    using native_socket::IoStatus;
    const auto deadline = deadline_after(timeout_s);

    // Whatever already waits (a reply that came after its exchange gave up, the
    // surplus of an earlier one) must never pass for this request's reply.
    // A peer that has closed is still written to: the receive then sees the
    // end of the stream, and a later send reports the failure.
    native_socket::IoResult r = native_socket::discard_pending(s->handle);
    if (r.status == IoStatus::failed)
        return link_failed(s, r.error);

    r = native_socket::send_all(s->handle, data.constData(), data.size(), deadline);
    if (r.status == IoStatus::timed_out)
        return std::nullopt;
    if (r.status == IoStatus::failed)
        return link_failed(s, r.error);

    // TCP keeps no message boundaries: read until the frame length that the
    // third byte gives (at most 255) is complete. One receive takes what has
    // arrived; bytes beyond the frame can only be stale and are dropped.
    char buffer[255];
    QByteArray reply;
    qsizetype expected = FRAME_HEAD;
    while (reply.size() < expected) {
        r = native_socket::recv_some(s->handle, buffer, qsizetype(sizeof buffer) - reply.size(), deadline);
        switch (r.status) {
        case IoStatus::done:
            break;
        case IoStatus::timed_out:
        case IoStatus::closed:
            return std::nullopt;
        case IoStatus::failed:
            return link_failed(s, r.error);
        }
        reply.append(buffer, r.count);
        if (expected == FRAME_HEAD && reply.size() >= FRAME_HEAD) {
            expected = static_cast<quint8>(reply[2]);
            if (expected < FRAME_HEAD)
                return std::nullopt;
        }
    }
    if (reply.size() > expected)
        reply.truncate(expected);
    return reply;
}

std::optional<QByteArray> TcpDriver::link_failed(const std::shared_ptr<Socket> &s, const QString &error)
{
    // A socket that disconnect has shut fails on purpose: nothing to report.
    if (!s || s->shut)
        return std::nullopt;
    print_line(QStringLiteral("Erreur TCP : ") + error);
    std::lock_guard guard(sock_mutex);
    if (sock == s)  // never mark down a link that a newer connect has opened meanwhile
        connected = false;
    return std::nullopt;
}
