#pragma once

#include "link/link_transport.h"
#include "link/native_socket.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// DVK frames over Ethernet (the controller listens on port 5000).
// Thread-agnostic: connect and disconnect may run on the GUI thread while
// another thread is inside send_and_recv.
class TcpDriver : public LinkTransport
{
public:
    explicit TcpDriver(double timeout = 0.2);
    ~TcpDriver() override;

    // Closes any earlier link, then connects within 2.0 s; false on any failure.
    bool connect(const QString &ip, int port);

    void disconnect() override;
    std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) override;
    bool is_connected() const override;

private:
    // One open socket. Exchanges hold it by shared_ptr, so its descriptor is
    // closed only when the last of them lets go: a later connect can never
    // give a still-waiting exchange a descriptor number that is now someone else's.
    struct Socket
    {
        explicit Socket(native_socket::Handle h) : handle(h) {}
        ~Socket() { native_socket::close_handle(handle); }
        Socket(const Socket &) = delete;
        Socket &operator=(const Socket &) = delete;

        const native_socket::Handle handle;
        std::atomic<bool> shut{false};  // set by disconnect: later errors on it are expected
        // Touched by exchanges only, under `lock`.
        bool clean = true;  // the last exchange took exactly its reply and nothing else
        // When it did not: how long its reply may still be on the way, and from when.
        native_socket::Clock::duration straggler_wait{};
        native_socket::Clock::time_point straggler_deadline{};
        std::optional<native_socket::Clock::duration> receive_timeout;  // as last set on the socket
    };

    std::shared_ptr<Socket> current_socket() const;
    std::optional<QByteArray> exchange(const std::shared_ptr<Socket> &s, const QByteArray &data, double timeout_s);
    native_socket::IoResult let_straggler_land(Socket &s);
    native_socket::IoResult receive(Socket &s, char *buffer, qsizetype capacity, native_socket::Clock::duration wait);
    std::optional<QByteArray> link_failed(const std::shared_ptr<Socket> &s, const QString &error);

    mutable std::mutex sock_mutex;  // guards `sock` and flag changes; never held while waiting
    std::shared_ptr<Socket> sock;
    std::atomic<bool> has_socket{false};  // `sock` is set; read without the mutex before an exchange
    std::atomic<bool> connected{false};
};
