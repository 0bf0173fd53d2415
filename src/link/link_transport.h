#pragma once

#include <QByteArray>
#include <mutex>
#include <optional>

// The contract shared by TcpDriver, SerialDriver and BleDriver.
// Every call may be made from any thread; send_and_recv holds `lock` for the
// whole exchange so threads sharing one transport never interleave frames.
// Failures answer false / nothing and never throw. A reply time-out leaves the
// link up; any other exchange error marks it down.
class LinkTransport
{
public:
    virtual ~LinkTransport() = default;

    LinkTransport(const LinkTransport &) = delete;
    LinkTransport &operator=(const LinkTransport &) = delete;

    // Marks the link down and closes it; harmless when nothing is open.
    virtual void disconnect() = 0;

    // One request/reply exchange; `timeout` is the reply time-out in seconds.
    virtual std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) = 0;

    virtual bool is_connected() const = 0;

    // Serial and Bluetooth LE empty what the link may hold; TCP has nothing to do.
    virtual void flush() {}

    // The default reply time-out given at construction.
    double default_timeout() const { return timeout; }

    // Held for the whole of one exchange.
    std::mutex lock;

protected:
    explicit LinkTransport(double timeout_s) : timeout(timeout_s) {}
    double timeout;
};
