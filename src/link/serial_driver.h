#pragma once

#include "link/link_transport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// DVK over an RS-485 adapter seen as a serial port, 115200 8N1.
//
// Thread-agnostic: every public call may come from any thread. The port is
// native (termios / Win32) rather than a QSerialPort, whose thread affinity
// would forbid a disconnect on the GUI thread ending a read blocked on the
// poll thread. Closing only wakes the exchange in progress; the descriptor is
// released once no exchange holds the port any more, so a reconnect can never
// hand a blocked thread a descriptor that now belongs to another port.
class SerialDriver : public LinkTransport
{
public:
    static constexpr int BAUDRATE = 115200;
    static constexpr int _MAX_RESP = 256;

    explicit SerialDriver(double timeout = 0.5);
    ~SerialDriver() override;

    // Opens `port` (its system name); closes an earlier port first. Never throws.
    bool connect(const QString &port);
    void disconnect() override;
    std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) override;
    bool is_connected() const override;
    // Empties both buffers; skipped while an exchange is under way.
    void flush() override;

private:
    class Port;

    std::optional<QByteArray> exchange_locked(const QByteArray &data, double timeout);
    std::shared_ptr<Port> take_port();
    std::shared_ptr<Port> current_port() const;
    void mark_down_if_current(const std::shared_ptr<Port> &port);
    void wait_for_exchange_end();

    mutable std::mutex m_port_mutex;  // guards `ser` and writes of the flag
    std::shared_ptr<Port> ser;
    std::atomic<bool> m_connected{false};

    // Touched by exchanges only, under `lock`: whether the last one took
    // exactly its reply, and when not, how long its reply may still be on the way.
    bool m_clean = true;
    std::chrono::steady_clock::duration m_straggler_wait{};
    std::chrono::steady_clock::time_point m_straggler_deadline{};

    std::mutex m_release_mutex;  // lets disconnect sleep until an exchange lets go of `lock`
    std::condition_variable m_released;
};

// The system names of the PC's serial ports, in the order the system lists
// them (device paths on Unix, COMn on Windows). Empty when there are none.
QStringList list_serial_ports();
