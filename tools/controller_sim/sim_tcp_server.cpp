/*
 * Carries controller frames over TCP: each client thread cuts the received bytes into frames,
 * passes them to the shared controller and sends back the replies. A client's frames are answered
 * strictly in turn, so a delayed reply holds up those behind it. Waits and polls also watch for a
 * stop, which ends the thread.
 */
#include "sim_tcp_server.h"

#include "sim_frame.h"
#include "sim_wake.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

SimTcpServer::SimTcpServer(SimController &controller)
    : m_controller(controller), m_socket([this](int fd) { serve(fd); })
{
    m_socket.set_max_connections(MAX_CONNECTIONS);
}

// Client threads call back into this object: they end before it goes.
SimTcpServer::~SimTcpServer() { stop(); }

// False tells serve() to end the connection, after a stop or a failed send. The gate is waited for
// first, then the delay starts.
bool SimTcpServer::send_reply(int fd, const SimReply &reply)
{
    if (reply.release && sim::wait_for_gate(*reply.release, [this](int ms) { return m_socket.wait_stop(ms); }))
        return false;
    if (reply.delay_ms > 0 && m_socket.wait_stop(reply.delay_ms))
        return false;
    const auto send_all = [fd](const char *data, qsizetype n) {
        while (n > 0) {
            // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end
            // the process.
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
    const QByteArray &b = reply.bytes;
    // Splits only strictly inside the reply: 12 bytes with split_at 5 go out as 5, a gap, then 7.
    if (reply.split_at > 0 && reply.split_at < b.size()) {
        if (!send_all(b.constData(), reply.split_at))
            return false;
        if (m_socket.wait_stop(reply.split_gap_ms))
            return false;
        return send_all(b.constData() + reply.split_at, b.size() - reply.split_at);
    }
    return send_all(b.constData(), b.size());
}

void SimTcpServer::serve(int fd)
{
    sim::FrameReader reader;
    char buf[4096];
    bool open = true;
    while (open && m_socket.is_running()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_socket.stop_fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents)
            break;
        if (!p[0].revents)
            continue;
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The reader outlives each read, since a frame may arrive in pieces or several at once;
        // the loop below drains the complete ones.
        reader.append(QByteArray(buf, qsizetype(got)));
        while (open) {
            const std::optional<QByteArray> frame = reader.next();
            if (!frame)
                break;
            const std::optional<SimReply> reply = m_controller.process(*frame);
            if (!reply)
                continue;
            // close_after takes effect once the whole reply is sent; SimSocketServer then shuts
            // the connection down.
            if (!send_reply(fd, *reply) || reply->close_after)
                open = false;
        }
    }
}
