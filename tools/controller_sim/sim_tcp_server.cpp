#include "sim_tcp_server.h"

#include "sim_frame.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

bool is_loopback_v4(const QString &host, quint32 *out)
{
    QHostAddress addr;
    if (!addr.setAddress(host) || addr.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const quint32 v = addr.toIPv4Address();
    if ((v >> 24) != 127)
        return false;
    *out = v;
    return true;
}

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

SimTcpServer::SimTcpServer(SimController &controller) : m_controller(controller) {}

SimTcpServer::~SimTcpServer() { stop(); }

bool SimTcpServer::start(const QString &host, quint16 port)
{
    if (m_running.load())
        return false;
    quint32 addr = 0;
    if (!is_loopback_v4(host, &addr))
        return false;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        close_fd(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close_fd(fd);
        return false;
    }
    m_listen_fd = fd;
    m_port = ntohs(sa.sin_port);
    m_host = host;
    m_running = true;
    m_accept_thread = std::thread([this] { accept_loop(); });
    return true;
}

quint16 SimTcpServer::port() const { return m_port; }

QString SimTcpServer::host() const { return m_host; }

void SimTcpServer::stop()
{
    if (!m_running.exchange(false))
        return;
    const char b = 1;
    [[maybe_unused]] const auto w = ::write(m_wake[1], &b, 1);
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    std::list<Client> clients;
    {
        std::lock_guard lk(m_clients_mutex);
        clients.splice(clients.end(), m_clients);
    }
    for (Client &c : clients) {
        if (c.thread.joinable())
            c.thread.join();
        close_fd(c.fd);
    }
    close_fd(m_listen_fd);
    close_fd(m_wake[0]);
    close_fd(m_wake[1]);
}

int SimTcpServer::connections_open() const
{
    std::lock_guard lk(m_clients_mutex);
    int n = 0;
    for (const Client &c : m_clients)
        n += c.done.load() ? 0 : 1;
    return n;
}

void SimTcpServer::drop_clients()
{
    std::lock_guard lk(m_clients_mutex);
    // Shutting down wakes the client thread, which then ends and closes.
    for (Client &c : m_clients)
        if (!c.done.load() && c.fd >= 0)
            ::shutdown(c.fd, SHUT_RDWR);
}

bool SimTcpServer::wait_stop(int ms)
{
    pollfd p{m_wake[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return !m_running.load();
        const int r = ::poll(&p, 1, int(left));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return !m_running.load();
    }
}

void SimTcpServer::reap_finished()
{
    std::lock_guard lk(m_clients_mutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->done.load()) {
            if (it->thread.joinable())
                it->thread.join();
            close_fd(it->fd);
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void SimTcpServer::accept_loop()
{
    while (m_running.load()) {
        pollfd p[2] = {{m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = ::poll(p, 2, 500);
        reap_finished();
        if (r < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (r <= 0 || !(p[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lk(m_clients_mutex);
        const auto open = std::count_if(m_clients.cbegin(), m_clients.cend(), [](const Client &c) { return !c.done.load(); });
        if (open >= m_max_connections.load()) {
            ++m_refused;
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++m_accepted;
        Client &c = m_clients.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, cp = &c] { serve(cp); });
    }
}

bool SimTcpServer::send_reply(int fd, const SimReply &reply)
{
    if (reply.delay_ms > 0 && wait_stop(reply.delay_ms))
        return false;
    const auto send_all = [fd](const char *data, qsizetype n) {
        while (n > 0) {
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
    if (reply.split_at > 0 && reply.split_at < b.size()) {
        if (!send_all(b.constData(), reply.split_at))
            return false;
        if (wait_stop(reply.split_gap_ms))
            return false;
        return send_all(b.constData() + reply.split_at, b.size() - reply.split_at);
    }
    return send_all(b.constData(), b.size());
}

void SimTcpServer::serve(Client *client)
{
    sim::FrameReader reader;
    char buf[4096];
    const int fd = client->fd;
    bool open = true;
    while (open && m_running.load()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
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
        reader.append(QByteArray(buf, qsizetype(got)));
        while (open) {
            const std::optional<QByteArray> frame = reader.next();
            if (!frame)
                break;
            const std::optional<SimReply> reply = m_controller.process(*frame);
            if (!reply)
                continue;
            if (!send_reply(fd, *reply) || reply->close_after)
                open = false;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    client->done = true;
}
