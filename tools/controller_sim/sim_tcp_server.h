#pragma once

#include "sim_controller.h"

#include <QString>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

// Serves one SimController over TCP (IPv4 loopback) from its own threads:
// one accepting thread, one thread per client. Like a controller it serves
// only a few clients at once: a connection beyond the limit is closed as soon
// as it is accepted. Usable from a thread without an event loop.
class SimTcpServer
{
public:
    explicit SimTcpServer(SimController &controller);
    ~SimTcpServer();
    SimTcpServer(const SimTcpServer &) = delete;
    SimTcpServer &operator=(const SimTcpServer &) = delete;

    // Any 127.x.y.z address; port 0 picks a free port. False when the address
    // is not loopback, cannot be bound, or the server already runs.
    bool start(const QString &host = "127.0.0.1", quint16 port = 0);
    quint16 port() const;
    QString host() const;
    bool is_running() const { return m_running.load(); }
    void stop();  // also called by the destructor; prompt, joins every thread

    static constexpr int MAX_CONNECTIONS = 8;
    void set_max_connections(int n) { m_max_connections = n < 1 ? 1 : n; }

    int connections_accepted() const { return m_accepted.load(); }
    int connections_refused() const { return m_refused.load(); }
    int connections_open() const;
    // Closes every client connection; the server goes on listening.
    void drop_clients();

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void serve(Client *client);
    bool send_reply(int fd, const SimReply &reply);
    bool wait_stop(int ms);  // true when asked to stop meanwhile
    void reap_finished();

    SimController &m_controller;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_refused{0};
    std::atomic<int> m_max_connections{MAX_CONNECTIONS};
    int m_listen_fd = -1;
    int m_wake[2] = {-1, -1};  // written once on stop; every poll watches the read end
    quint16 m_port = 0;
    QString m_host;
    std::thread m_accept_thread;
    mutable std::mutex m_clients_mutex;
    std::list<Client> m_clients;
};
