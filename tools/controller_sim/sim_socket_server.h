#pragma once

#include <QString>

#include <atomic>
#include <climits>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// The listening side both simulated services share: IPv4 loopback only, one
// accepting thread, one thread per client running `serve(fd)`. When serve
// returns the connection is shut down; it is closed once reaped. Usable from
// a thread without an event loop.
class SimSocketServer
{
public:
    using Serve = std::function<void(int fd)>;

    explicit SimSocketServer(Serve serve);
    ~SimSocketServer();
    SimSocketServer(const SimSocketServer &) = delete;
    SimSocketServer &operator=(const SimSocketServer &) = delete;

    // Any 127.x.y.z address; port 0 picks a free port. False when the address
    // is not loopback, cannot be bound, or the server already runs.
    bool start(const QString &host, quint16 port);
    // Prompt: wakes every client thread and joins them all.
    void stop();
    quint16 port() const { return m_port; }
    QString host() const { return m_host; }
    bool is_running() const { return m_running.load(); }

    // Connections beyond this many open ones are closed as soon as accepted.
    void set_max_connections(int n) { m_max_connections = n < 1 ? 1 : n; }
    int connections_accepted() const { return m_accepted.load(); }
    int connections_refused() const { return m_refused.load(); }
    int connections_open() const;
    // Closes every client connection; the server goes on listening.
    void drop_clients();

    // For serve: readable once stop was asked; watch it beside the client's socket.
    int stop_fd() const { return m_wake[0]; }
    // Waits `ms`; true when asked to stop meanwhile.
    bool wait_stop(int ms);

private:
    struct Client
    {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void reap_finished();

    const Serve m_serve;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_refused{0};
    std::atomic<int> m_max_connections{INT_MAX};
    int m_listen_fd = -1;
    int m_wake[2] = {-1, -1};  // written once on stop; every poll watches the read end
    quint16 m_port = 0;
    QString m_host;
    std::thread m_accept_thread;
    mutable std::mutex m_clients_mutex;
    std::list<Client> m_clients;
};
