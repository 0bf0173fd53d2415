/*
 * Opens IPv4 TCP sockets and moves bytes over them, reporting system errors as values. A handle
 * starts in begin_connect; connect_tcp waits for that attempt and returns the socket to blocking
 * mode, while wait_connects watches many attempts and leaves their handles non-blocking. send_all
 * and recv_some sleep in poll() up to a deadline, whereas recv_once relies on the limit put on the
 * socket by set_receive_timeout. Whoever receives a handle owns it and ends it with close_handle.
 */
#include "link/native_socket.h"

#include "link/link_support.h"

#include <QtGlobal>

#if !defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

namespace native_socket {
namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] QString strerror_result(int, const char *buffer) { return QString::fromLocal8Bit(buffer); }
[[maybe_unused]] QString strerror_result(const char *text, const char *) { return QString::fromLocal8Bit(text); }

QString error_text(int err)
{
    char buffer[256] = {};
    // The return type of strerror_r picks the overload: an int means the text is in buffer, a
    // pointer may lead to text stored elsewhere.
    return strerror_result(strerror_r(err, buffer, sizeof buffer), buffer);
}

int fd_of(Handle h) { return static_cast<int>(h); }

using link_support::remaining_ms;

// Waits for `events` until the deadline: 1 ready, 0 timed out, -1 error (errno set).
int wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again on each pass, so interruptions by signals don't
        // lengthen the wait. A positive result also covers POLLERR and POLLHUP: it means the next
        // call will not block, not that it will succeed.
        const int rc = ::poll(&p, 1, remaining_ms(deadline));
        if (rc > 0)
            return 1;
        if (rc == 0) {
            // remaining_ms is capped at INT_MAX, so poll() can run out before a very distant
            // deadline; then the wait goes on.
            if (Clock::now() >= deadline)
                return 0;
            continue;
        }
        if (errno != EINTR)
            return -1;
    }
}

IoResult failure(int err) { return {IoStatus::failed, 0, error_text(err)}; }

QString error_name(int err)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (const char *name = ::strerrorname_np(err))
        return QString::fromLatin1(name);
#endif
    return QStringLiteral("errno %1").arg(err);
}

void describe(ConnectError *why, int err)
{
    if (!why)
        return;
    why->kind = err == ETIMEDOUT      ? ConnectFailure::timed_out
                : err == ECONNREFUSED ? ConnectFailure::refused
                                      : ConnectFailure::other;
    why->name = error_name(err);
}

}  // namespace

Handle begin_connect(const QString &ip, int port, QString &error, ConnectError *why)
{
    // Cleared first, so a struct used again does not keep the kind and name of an earlier failure.
    if (why)
        *why = ConnectError{};
    if (port < 0 || port > 65535) {
        error = error_text(EINVAL);
        describe(why, EINVAL);
        return invalid_handle;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // an address, never a name lookup
    addrinfo *found = nullptr;
    const int gai = ::getaddrinfo(ip.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (gai != 0 || !found) {
        // EAI_SYSTEM means the real reason is in errno; the other codes have their own texts.
        error = gai == EAI_SYSTEM ? error_text(errno) : QString::fromLocal8Bit(::gai_strerror(gai));
        if (why)
            *why = ConnectError{ConnectFailure::other, QStringLiteral("getaddrinfo")};
        if (found)
            ::freeaddrinfo(found);
        return invalid_handle;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof address));
    ::freeaddrinfo(found);

    // The test suites set this so that no test can ever reach a real network.
    static const bool loopback_only = qEnvironmentVariableIsSet("ORVELA_LOOPBACK_ONLY");
    if (loopback_only && (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        error = error_text(ENETUNREACH);
        describe(why, ENETUNREACH);
        return invalid_handle;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        const int err = errno;
        error = error_text(err);
        describe(why, err);
        return invalid_handle;
    }
    // err arrives by value, so the errno read by the caller survives the calls made here. The
    // socket is closed on each failure after its creation, and no handle leaks.
    auto give_up = [&](int err) {
        error = error_text(err);
        describe(why, err);
        ::close(fd);
        return invalid_handle;
    };

    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        return give_up(errno);

    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
        // carries on in the background, so both cases return the handle and leave the outcome to a
        // later check.
        if (errno != EINPROGRESS && errno != EINTR)
            return give_up(errno);
    }
    return fd;
}

Handle connect_tcp(const QString &ip, int port, int timeout_ms, QString &error, ConnectError *why)
{
    const Handle h = begin_connect(ip, port, error, why);
    if (h == invalid_handle)
        return invalid_handle;
    const int fd = fd_of(h);
    auto give_up = [&](int err) {
        error = error_text(err);
        describe(why, err);
        ::close(fd);
        return invalid_handle;
    };
    // A negative time-out counts as zero: the state is polled once, without waiting.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    const int ready = wait_for(fd, POLLOUT, deadline);
    if (ready == 0)
        return give_up(ETIMEDOUT);
    if (ready < 0)
        return give_up(errno);
    // A writable socket only shows that the attempt has ended. SO_ERROR tells how: a refused
    // connect also wakes poll(), and gives ECONNREFUSED here.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
        return give_up(errno);
    if (so_error != 0)
        return give_up(so_error);

    // Back to a plain blocking socket; every later call still waits through poll().
    const int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is removed and the other flags stay. If it remained set, recv_once would
    // report timed_out at once instead of blocking.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return give_up(errno);
    return fd;
}

bool wait_connects(PendingConnect *connects, qsizetype count, Clock::time_point deadline)
{
    std::vector<pollfd> polls;
    // Maps each place in polls back to the caller's array: if only connects 0 and 2 are pending,
    // index[1] is 2.
    std::vector<qsizetype> index;
    polls.reserve(size_t(count));
    index.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        if (!connects[i].ended) {
            polls.push_back({fd_of(connects[i].handle), POLLOUT, 0});
            index.push_back(i);
        }
    }
    // With nothing pending this returns true at once, so callers must look at `ended` to know when
    // to stop looping.
    if (polls.empty())
        return true;
    int rc = 0;
    do {
        rc = ::poll(polls.data(), nfds_t(polls.size()), remaining_ms(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return false;
    for (size_t k = 0; k < polls.size(); ++k) {
        // When the deadline passes, all revents are 0: nothing is marked and the result is still
        // true.
        if (polls[k].revents == 0)
            continue;
        PendingConnect &c = connects[index[k]];
        int so_error = 0;
        socklen_t len = sizeof so_error;
        // Any event ends the attempt, errors included; `connected` then separates success from
        // failure. The handle stays open in both cases and is the caller's to close.
        c.ended = true;
        c.connected = ::getsockopt(polls[k].fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
    }
    return true;
}

IoResult discard_pending(Handle h)
{
    char sink[4096];
    IoResult result;
    // Bounded, so a peer that never stops sending cannot hold the exchange here.
    for (int round = 0; round < 64;) {
        const ssize_t n = ::recv(fd_of(h), sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            result.count += n;
            // Only reads that brought data count, so at most 64 x 4096 = 262144 bytes are dropped
            // per call; the rest stays in the buffer with status done.
            ++round;
            continue;
        }
        if (n == 0) {
            result.status = IoStatus::closed;
            return result;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return result;
        return failure(errno);
    }
    return result;
}

IoResult send_all(Handle h, const char *data, qsizetype size, Clock::time_point deadline)
{
    IoResult result;
    while (result.count < size) {
        // MSG_NOSIGNAL turns a write to a closed stream into EPIPE instead of a SIGPIPE that could
        // end the process. MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
        const ssize_t n = ::send(fd_of(h), data + result.count, static_cast<size_t>(size - result.count),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            result.count += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return failure(errno);
        // Reached only when the send buffer is full, so data that fits goes out even if the
        // deadline has passed. On a time-out, count tells how many bytes were already taken; a
        // failure reports 0.
        const int ready = wait_for(fd_of(h), POLLOUT, deadline);
        if (ready == 0) {
            result.status = IoStatus::timed_out;
            return result;
        }
        if (ready < 0)
            return failure(errno);
    }
    return result;
}

IoResult recv_some(Handle h, char *buffer, qsizetype capacity, Clock::time_point deadline)
{
    IoResult result;
    for (;;) {
        const int ready = wait_for(fd_of(h), POLLIN, deadline);
        if (ready == 0) {
            result.status = IoStatus::timed_out;
            return result;
        }
        if (ready < 0)
            return failure(errno);
        // Readiness can prove false by the time of the read, so this must not block; EAGAIN leads
        // back to the wait. capacity must be above zero, since an empty read returns 0 and would
        // pass for a closed stream.
        const ssize_t n = ::recv(fd_of(h), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
        if (n > 0) {
            result.count = n;
            return result;
        }
        if (n == 0) {
            result.status = IoStatus::closed;
            return result;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return failure(errno);
    }
}

IoResult set_receive_timeout(Handle h, Clock::duration wait)
{
    using namespace std::chrono;
    // Zero would mean "block for ever".
    const auto us = std::max<microseconds::rep>(ceil<microseconds>(wait).count(), 1);
    timeval tv{};
    // 2.5 s is 2500000 us, split into tv_sec 2 and tv_usec 500000.
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    if (::setsockopt(fd_of(h), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return failure(errno);
    return {};
}

IoResult recv_once(Handle h, char *buffer, qsizetype capacity, bool dont_wait)
{
    // A plain blocking receive bounded by SO_RCVTIMEO: one system call per
    // arrival, where waiting in poll() first would cost two.
    for (;;) {
        const ssize_t n = ::recv(fd_of(h), buffer, static_cast<size_t>(capacity), dont_wait ? MSG_DONTWAIT : 0);
        if (n > 0)
            return {IoStatus::done, qsizetype(n), {}};
        if (n == 0)
            return {IoStatus::closed, 0, {}};
        if (errno == EINTR)
            continue;  // the time-out starts again; callers bound the exchange by its deadline
        // Covers both modes: the receive time-out passed, or dont_wait found nothing there.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {IoStatus::timed_out, 0, {}};
        return failure(errno);
    }
}

void shutdown_both(Handle h)
{
    // The descriptor stays open, so its number cannot be reused while another thread still waits
    // on it; close_handle has to follow.
    if (h != invalid_handle)
        ::shutdown(fd_of(h), SHUT_RDWR);
}

void close_handle(Handle h)
{
    if (h != invalid_handle)
        ::close(fd_of(h));
}

}  // namespace native_socket

#endif
