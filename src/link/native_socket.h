#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstdint>

// The few stream-socket calls the TCP transport needs, kept apart so that a
// Winsock form of the same functions can sit beside the POSIX one. Every wait
// goes through poll() against a deadline; no call raises a signal or throws.
namespace native_socket {

// Wide enough for a POSIX descriptor and for a Winsock SOCKET alike.
using Handle = std::intptr_t;
inline constexpr Handle invalid_handle = -1;

using Clock = std::chrono::steady_clock;

enum class IoStatus
{
    done,       // bytes moved (or, for discard_pending, nothing left to drop)
    timed_out,  // the deadline passed first
    closed,     // the peer ended the stream
    failed      // any other error; `error` holds the system's text
};

struct IoResult
{
    IoStatus status = IoStatus::done;
    qsizetype count = 0;
    QString error;
};

// Why a connect failed, for callers that tell a silent host from a refusal.
enum class ConnectFailure
{
    none,
    timed_out,
    refused,
    other
};
struct ConnectError
{
    ConnectFailure kind = ConnectFailure::none;
    QString name;  // the system's short name of the error ("EHOSTUNREACH"), empty when none
};

// Opens an IPv4 TCP socket with TCP_NODELAY and connects it to `ip`:`port`,
// giving the attempt `timeout_ms`. Gives the connected handle, or
// invalid_handle with the system's reason in `error` (and its kind in `why`).
Handle connect_tcp(const QString &ip, int port, int timeout_ms, QString &error, ConnectError *why = nullptr);

// A connect that no thread waits on: many of them are watched together by
// wait_connects. Gives the non-blocking handle with its connect started (or
// already ended), or invalid_handle with the reason when it failed at once.
Handle begin_connect(const QString &ip, int port, QString &error, ConnectError *why = nullptr);

// One connect begun by begin_connect; `ended` and `connected` are set once it ends.
struct PendingConnect
{
    Handle handle = invalid_handle;
    bool ended = false;
    bool connected = false;
};

// Waits until `deadline` for the first of the connects not yet ended to end,
// and marks every one that has. Gives false when the wait itself failed.
bool wait_connects(PendingConnect *connects, qsizetype count, Clock::time_point deadline);

// Drops, without waiting, whatever already lies in the receive buffer.
IoResult discard_pending(Handle h);

// Sends all of `data`, waiting at most until `deadline` for room to send.
IoResult send_all(Handle h, const char *data, qsizetype size, Clock::time_point deadline);

// Receives up to `capacity` bytes, waiting at most until `deadline` for them.
IoResult recv_some(Handle h, char *buffer, qsizetype capacity, Clock::time_point deadline);

// Sets how long one receive may block (at least a microsecond).
IoResult set_receive_timeout(Handle h, Clock::duration wait);

// One receive of up to `capacity` bytes: blocks until something arrives or the
// receive time-out passes, or, with `dont_wait`, takes only what already lies there.
IoResult recv_once(Handle h, char *buffer, qsizetype capacity, bool dont_wait);

// Ends both directions; a thread waiting on the handle wakes at once. Errors ignored.
void shutdown_both(Handle h);

// Errors ignored.
void close_handle(Handle h);

}  // namespace native_socket
