/*
 * Listens on a loopback address and hands each accepted descriptor to the serve function on a
 * thread of its own. start() has the socket and the wake pipe ready before the accept thread
 * exists; that thread takes new clients and also reaps finished ones. The client list is guarded
 * by m_clients_mutex, while a stop travels through m_running and one byte in the wake pipe.
 */
#include "sim_socket_server.h"

#include "sim_wake.h"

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

void close_socket_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

SimSocketServer::SimSocketServer(Serve serve) : m_serve(std::move(serve)) {}

SimSocketServer::~SimSocketServer() { stop(); }

bool SimSocketServer::start(const QString &host, quint16 port)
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
        close_socket_fd(fd);
        return false;
    }
    // With port 0 the kernel picks the port at bind, so the real one is read back for port().
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close_socket_fd(fd);
        return false;
    }
    m_listen_fd = fd;
    m_port = ntohs(sa.sin_port);
    m_host = host;
    // Set before the thread starts: accept_loop() leaves at once when it reads false.
    m_running = true;
    m_accept_thread = std::thread([this] { accept_loop(); });
    return true;
}

void SimSocketServer::stop()
{
    // The exchange lets one caller through; a repeated stop, or the destructor after one, returns
    // here.
    if (!m_running.exchange(false))
        return;
    const char b = 1;
    [[maybe_unused]] const auto w = ::write(m_wake[1], &b, 1);
    // Joined before the clients are taken, so that nothing can add or reap a client afterwards.
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    std::list<Client> clients;
    {
        std::lock_guard lk(m_clients_mutex);
        // Splicing relinks the nodes without moving the Client objects, whose addresses their
        // threads hold. The joins below then run without the mutex.
        clients.splice(clients.end(), m_clients);
    }
    for (Client &c : clients) {
        if (c.thread.joinable())
            c.thread.join();
        close_socket_fd(c.fd);
    }
    close_socket_fd(m_listen_fd);
    close_socket_fd(m_wake[0]);
    close_socket_fd(m_wake[1]);
}

int SimSocketServer::connections_open() const
{
    std::lock_guard lk(m_clients_mutex);
    int n = 0;
    for (const Client &c : m_clients)
        n += c.done.load() ? 0 : 1;
    return n;
}

void SimSocketServer::drop_clients()
{
    std::lock_guard lk(m_clients_mutex);
    // Shutting down wakes the client thread, which then ends and closes.
    for (Client &c : m_clients)
        if (!c.done.load() && c.fd >= 0)
            ::shutdown(c.fd, SHUT_RDWR);
}

bool SimSocketServer::wait_stop(int ms) { return sim::wait_for_wake(m_wake[0], ms, m_running); }

void SimSocketServer::reap_finished()
{
    std::lock_guard lk(m_clients_mutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->done.load()) {
            if (it->thread.joinable())
                it->thread.join();
            close_socket_fd(it->fd);
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void SimSocketServer::accept_loop()
{
    while (m_running.load()) {
        pollfd p[2] = {{m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The 500 ms limit gets finished clients reaped even when nobody connects.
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
        // Clients that have finished but are not yet reaped do not count towards the limit.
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
        c.thread = std::thread([this, cp = &c] {
            m_serve(cp->fd);
            ::shutdown(cp->fd, SHUT_RDWR);
            // Set last: once it is true, reap_finished() may join this thread and close the
            // descriptor that the shutdown above still uses.
            cp->done = true;
        });
    }
}
