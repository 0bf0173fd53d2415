#pragma once

#include "sim_controller.h"
#include "sim_socket_server.h"

#include <QString>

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
    bool start(const QString &host = "127.0.0.1", quint16 port = 0) { return m_socket.start(host, port); }
    quint16 port() const { return m_socket.port(); }
    QString host() const { return m_socket.host(); }
    bool is_running() const { return m_socket.is_running(); }
    void stop() { m_socket.stop(); }  // also called by the destructor; prompt, joins every thread

    static constexpr int MAX_CONNECTIONS = 8;
    void set_max_connections(int n) { m_socket.set_max_connections(n); }

    int connections_accepted() const { return m_socket.connections_accepted(); }
    int connections_refused() const { return m_socket.connections_refused(); }
    int connections_open() const { return m_socket.connections_open(); }
    // Closes every client connection; the server goes on listening.
    void drop_clients() { m_socket.drop_clients(); }

private:
    void serve(int fd);
    bool send_reply(int fd, const SimReply &reply);

    SimController &m_controller;
    SimSocketServer m_socket;
};
