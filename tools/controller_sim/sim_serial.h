#pragma once

#include "sim_controller.h"

#include <QString>

#include <atomic>
#include <thread>

// Serves one SimController on the master side of a pseudo-terminal, from a
// thread of its own: frames are cut by their length byte, replies keep the
// controller's delay and split. The slave side stands for the RS-485 adapter;
// its path is what SerialDriver opens.
class SimSerialServer
{
public:
    explicit SimSerialServer(SimController &controller);
    ~SimSerialServer();
    SimSerialServer(const SimSerialServer &) = delete;
    SimSerialServer &operator=(const SimSerialServer &) = delete;

    // Opens the pseudo-terminal and starts serving. With `link_path`, a
    // symbolic link of that name points at the slave (an existing link of that
    // name is replaced; any other file is left and start fails). False when the
    // pseudo-terminal cannot be made or the server already runs.
    bool start(const QString &link_path = QString());
    // The slave's path ("/dev/pts/N"); empty until started.
    QString port_name() const { return m_slave_path; }
    QString link_path() const { return m_link_path; }
    bool is_running() const { return m_running.load(); }
    void stop();  // also called by the destructor; prompt, joins the thread

private:
    void serve();
    bool send_reply(const SimReply &reply);
    bool write_all(const char *data, qsizetype size);
    bool wait_stop(int ms);  // true when asked to stop meanwhile
    void close_all();

    SimController &m_controller;
    std::atomic<bool> m_running{false};
    int m_master = -1;
    int m_slave = -1;  // held open so the master never hangs up between two opens
    int m_wake[2] = {-1, -1};
    QString m_slave_path;
    QString m_link_path;
    std::thread m_thread;
};
