/*
 * Exchanges request and reply frames with a controller over a serial port, one exchange at a time.
 * send_and_recv holds `lock` for the whole exchange, while m_port_mutex covers only the moments
 * when the port pointer is copied or swapped, so disconnect can close the port under a running
 * exchange and wake it. Port has a POSIX and a Windows implementation with the same three
 * outcomes, and shared ownership keeps its descriptor valid until the last user lets go. An
 * exchange that did not end cleanly makes the next one wait for late replies, before its request
 * and after its first reply.
 */
#include "link/serial_driver.h"

#include "link/link_support.h"

#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

const char *const CLOSED_TEXT = "port fermé";
const char *const WRITE_TIMEOUT_TEXT = "Write timeout";

using link_support::console_line;
using link_support::remaining_ms;

// Callers pass errno as the argument, so it is read before building the text can change it.
QString system_error_text(int code)
{
    return QString::fromStdString(std::error_code(code, std::system_category()).message());
}

}  // namespace

// One open port. Closing marks it closed and wakes whoever waits on it; the
// descriptor itself goes when the last holder lets the object go.
class SerialDriver::Port
{
public:
    // Timeout leaves `error` untouched and is no fault of the link: exchange_locked returns
    // nothing but keeps the link up. write_all reports its own expired deadline as Error with a
    // text, which does take the link down.
    enum class Io
    {
        Ok,
        Timeout,
        Error
    };

    // Null on failure, with the reason in `error`.
    static std::shared_ptr<Port> open(const QString &name, QString &error);
    ~Port();

    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    bool is_open() const { return !m_closed.load(); }
    // Does not release the descriptor; `report_errors` only decides whether the destructor prints
    // a failed release.
    void close(bool report_errors);

    // Writes everything and waits until it has left the port.
    Io write_all(const QByteArray &data, Deadline deadline, QString &error);
    // Reads until `buffer` holds `size` bytes; Timeout when the deadline comes first.
    Io read_up_to(QByteArray &buffer, int size, Deadline deadline, QString &error);
    // Drops what has been received and not read; bytes still on the wire arrive afterwards, which
    // is why discard_input_until exists.
    bool discard_input(QString &error);
    // Drops what arrives until `until`, then what is left; false on an error.
    bool discard_input_until(Deadline until, QString &error);
    // Waits until input is there: Ok, or Timeout when the deadline comes first.
    Io wait_input(Deadline deadline, QString &error);
    void flush_both();

private:
    Port() = default;

    // Goes from false to true once and never back: connect makes a new Port instead of reopening
    // one.
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_report_close_error{false};
#if defined(Q_OS_WIN)
    Io run_overlapped(bool write, char *buffer, DWORD size, DWORD &done, Deadline deadline, QString &error);
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    HANDLE m_wake = nullptr;  // manual-reset event, set by close()
#else
    enum class Wait
    {
        Ready,
        Closed,
        Expired,
        Failed
    };
    // `revents` is set only for Ready, `err` only for Failed.
    Wait wait_for(short events, Deadline deadline, short &revents, int &err);
    // wait_input, with the poll's events for the read that follows.
    Io wait_readable(Deadline deadline, QString &error, short &revents);
    bool sleep_unless_closed(long long ms);
    int m_fd = -1;
    int m_wake_read = -1;  // becomes readable, and stays so, once close() ran
    int m_wake_write = -1;
#endif
};

#if !defined(Q_OS_WIN)

// Each early return drops the only reference, and the destructor then closes whichever descriptors
// were already opened; those still at -1 are skipped.
std::shared_ptr<SerialDriver::Port> SerialDriver::Port::open(const QString &name, QString &error)
{
    std::shared_ptr<Port> port(new Port);
    const QByteArray path = QFile::encodeName(name);
    if (path.isEmpty()) {
        error = system_error_text(ENOENT);
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier and makes reads and writes return at
    // once, so all waiting for input happens in poll(), where a close can interrupt it. O_NOCTTY
    // keeps the port from becoming the program's controlling terminal.
    port->m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->m_fd < 0) {
        error = system_error_text(errno);
        return nullptr;
    }
    // A second opener of the same adapter would mix its frames with ours.
    if (::flock(port->m_fd, LOCK_EX | LOCK_NB) != 0) {
        // flock() reports a lock held elsewhere as EWOULDBLOCK; EBUSY gives the user a text that
        // says the port is in use.
        error = system_error_text(errno == EWOULDBLOCK ? EBUSY : errno);
        return nullptr;
    }
    termios tio{};
    if (::tcgetattr(port->m_fd, &tio) != 0) {
        error = system_error_text(errno);
        return nullptr;
    }
    ::cfmakeraw(&tio);
    // CSIZE is a field of several bits, so it has to be cleared before CS8 is set below. The
    // result is eight data bits, no parity and one stop bit, with modem control lines ignored
    // (CLOCAL).
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 a read returns immediately with whatever is there, even nothing; deadlines
    // are kept by wait_for.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0
        || ::tcsetattr(port->m_fd, TCSANOW, &tio) != 0) {
        error = system_error_text(errno);
        return nullptr;
    }
    // close() writes one byte into this pipe and nobody reads it back, so every waiter is woken,
    // and so is each later wait, not just the first.
    int wake[2];
    if (::pipe(wake) != 0) {
        error = system_error_text(errno);
        return nullptr;
    }
    port->m_wake_read = wake[0];
    port->m_wake_write = wake[1];
    for (int fd : wake) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::tcflush(port->m_fd, TCIOFLUSH);
    return port;
}

// Runs in whichever thread drops the last reference, possibly that of an exchange still finishing
// after disconnect. Releasing the descriptor no earlier keeps its number from being reused by
// another open while someone still polls or reads it.
SerialDriver::Port::~Port()
{
    if (m_fd >= 0 && ::close(m_fd) != 0 && m_report_close_error.load())
        console_line(QStringLiteral("Erreur fermeture port serie : ") + system_error_text(errno));
    if (m_wake_read >= 0)
        ::close(m_wake_read);
    if (m_wake_write >= 0)
        ::close(m_wake_write);
}

void SerialDriver::Port::close(bool report_errors)
{
    m_report_close_error = report_errors;
    // Only the first close writes the wake byte; a repeated call changes nothing but the reporting
    // flag.
    if (m_closed.exchange(true))
        return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(m_wake_write, &byte, 1);
}

// Waits for `events` on the port or for a close, whichever comes first. A close wins when both are
// ready, so no new input or output is begun on a closed port.
SerialDriver::Port::Wait SerialDriver::Port::wait_for(short events, Deadline deadline, short &revents, int &err)
{
    for (;;) {
        if (m_closed)
            return Wait::Closed;
        // Worked out anew each round, so a signal that interrupts poll() does not lengthen the
        // wait.
        const long long ms = remaining_ms(deadline);
        pollfd fds[2] = {{m_fd, events, 0}, {m_wake_read, POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(ms));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return Wait::Failed;
        }
        if (fds[1].revents != 0)
            return Wait::Closed;
        if (r == 0) {
            // Only a poll made with no time left counts as expired. With 100 ms to go, the first
            // poll sleeps them out, the next round polls with 0 ms as a last look, and only then
            // is Expired returned. A deadline already past therefore still finds input that is
            // waiting.
            if (ms == 0)
                return Wait::Expired;
            continue;
        }
        // Ready can also mean POLLERR, POLLHUP or POLLNVAL without the event asked for, so callers
        // must look at `revents`.
        revents = fds[0].revents;
        return Wait::Ready;
    }
}

// False once the port is closed. An interrupted sleep starts over with the full time; write_all
// checks its deadline again after each sleep.
bool SerialDriver::Port::sleep_unless_closed(long long ms)
{
    pollfd fd{m_wake_read, POLLIN, 0};
    while (::poll(&fd, 1, static_cast<int>(ms)) < 0 && errno == EINTR) {
    }
    return !m_closed;
}

// Works in two phases: hands all the bytes to the driver, then waits until its output queue is
// empty. Returning only then makes the reply time-out in exchange_locked count from the end of the
// request and not from its queuing.
SerialDriver::Port::Io SerialDriver::Port::write_all(const QByteArray &data, Deadline deadline, QString &error)
{
    qsizetype offset = 0;
    while (offset < data.size()) {
        short revents = 0;
        int err = 0;
        switch (wait_for(POLLOUT, deadline, revents, err)) {
        case Wait::Closed:
            error = QString::fromUtf8(CLOSED_TEXT);
            return Io::Error;
        case Wait::Expired:
            error = QString::fromUtf8(WRITE_TIMEOUT_TEXT);
            return Io::Error;
        case Wait::Failed:
            error = system_error_text(err);
            return Io::Error;
        case Wait::Ready:
            break;
        }
        // poll() reports a bad descriptor through this flag and not through errno, so the error
        // number is supplied here.
        if (revents & POLLNVAL) {
            error = system_error_text(EBADF);
            return Io::Error;
        }
        const ssize_t n = ::write(m_fd, data.constData() + offset, static_cast<size_t>(data.size() - offset));
        if (n > 0) {
            // A short write just moves the offset. Progress is looked at before the error flags,
            // so a hang-up is reported only when the write moved nothing; EAGAIN or EINTR without
            // such a flag goes round to wait again.
            offset += n;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error = system_error_text(errno);
            return Io::Error;
        } else if (revents & (POLLERR | POLLHUP)) {
            error = system_error_text(EIO);
            return Io::Error;
        }
    }
    // Wait until the bytes have left; polled rather than tcdrain() so that a
    // close can still wake us and the write deadline holds.
    for (;;) {
        // Where TIOCOUTQ exists the block below runs only if the ioctl fails; where it does not,
        // the block stands alone and always runs. Either way tcdrain() is the fallback, and it
        // does block.
        int queued = 0;
#ifdef TIOCOUTQ
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
#endif
        {
            if (::tcdrain(m_fd) != 0) {
                error = system_error_text(errno);
                return Io::Error;
            }
            queued = 0;
        }
        if (queued <= 0) {
            // An empty queue on a closed port is no success: the close may be what ended the
            // exchange.
            if (!m_closed)
                return Io::Ok;
            error = QString::fromUtf8(CLOSED_TEXT);
            return Io::Error;
        }
        const long long left = remaining_ms(deadline);
        if (left == 0) {
            error = QString::fromUtf8(WRITE_TIMEOUT_TEXT);
            return Io::Error;
        }
        // Ten bits a byte on the wire.
        const long long drain_ms = std::max(1LL, queued * 10LL * 1000 / BAUDRATE);
        // At 115200 bauds, 100 queued bytes give 100 * 10 * 1000 / 115200 = 8 ms, and 5 bytes give
        // 0, raised to 1 so that the loop cannot spin. The queue is read again after each sleep,
        // so rounding down costs only another round.
        if (!sleep_unless_closed(std::min(left, drain_ms))) {
            error = QString::fromUtf8(CLOSED_TEXT);
            return Io::Error;
        }
    }
}

// `size` is the total length wanted in `buffer`, not the number of bytes to add: with 3 bytes held
// and a size of 9, six more are read. Bytes received before a Timeout stay in `buffer`.
SerialDriver::Port::Io SerialDriver::Port::read_up_to(QByteArray &buffer, int size, Deadline deadline,
                                                      QString &error)
{
    char chunk[_MAX_RESP];
    while (buffer.size() < size) {
        short revents = 0;
        if (const Io io = wait_readable(deadline, error, revents); io != Io::Ok)
            return io;
        // Never asks for more than is missing, so the start of a following frame stays in the
        // driver's input.
        const size_t want = std::min<size_t>(sizeof chunk, static_cast<size_t>(size - buffer.size()));
        const ssize_t n = ::read(m_fd, chunk, want);
        if (n > 0) {
            buffer.append(chunk, n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error = system_error_text(errno);
            return Io::Error;
        } else if (revents & (POLLERR | POLLHUP)) {
            // Hung up with nothing left to read: the adapter or its peer is gone.
            error = system_error_text(EIO);
            return Io::Error;
        }
    }
    return Io::Ok;
}

bool SerialDriver::Port::discard_input(QString &error)
{
    if (m_closed) {
        error = QString::fromUtf8(CLOSED_TEXT);
        return false;
    }
    if (::tcflush(m_fd, TCIFLUSH) != 0) {
        error = system_error_text(errno);
        return false;
    }
    return true;
}

SerialDriver::Port::Io SerialDriver::Port::wait_input(Deadline deadline, QString &error)
{
    short revents = 0;
    return wait_readable(deadline, error, revents);
}

// Ok may come with POLLHUP or POLLERR in `revents`. read_up_to reads first and judges them
// afterwards, so bytes received before a hang-up are not lost.
SerialDriver::Port::Io SerialDriver::Port::wait_readable(Deadline deadline, QString &error, short &revents)
{
    int err = 0;
    switch (wait_for(POLLIN, deadline, revents, err)) {
    case Wait::Closed:
        error = QString::fromUtf8(CLOSED_TEXT);
        return Io::Error;
    case Wait::Expired:
        return Io::Timeout;
    case Wait::Failed:
        error = system_error_text(err);
        return Io::Error;
    case Wait::Ready:
        break;
    }
    if (revents & POLLNVAL) {
        error = system_error_text(EBADF);
        return Io::Error;
    }
    return Io::Ok;
}

void SerialDriver::Port::flush_both()
{
    if (!m_closed)
        ::tcflush(m_fd, TCIOFLUSH);
}

#else  // Q_OS_WIN

namespace {
// The system allocates the text, hence LocalFree, and ends it with a line break, hence trimmed().
// A code without a text gives "erreur" and its number.
QString win_error_text(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD len = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                           | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString result = len ? QString::fromWCharArray(text, static_cast<int>(len)).trimmed()
                         : QStringLiteral("erreur %1").arg(code);
    if (text)
        ::LocalFree(text);
    return result;
}
}  // namespace

std::shared_ptr<SerialDriver::Port> SerialDriver::Port::open(const QString &name, QString &error)
{
    std::shared_ptr<Port> port(new Port);
    // Without the device prefix Windows opens only COM1 to COM9 by their plain names; "COM12" has
    // to become "\\.\COM12". A name that already has the prefix is kept.
    const QString path = name.startsWith(QLatin1String("\\\\.\\")) ? name : QStringLiteral("\\\\.\\") + name;
    // A share mode of 0 refuses a second opener, as flock() does on the POSIX side. The overlapped
    // flag lets run_overlapped wait for the I/O and for a close together.
    port->m_handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port->m_handle == INVALID_HANDLE_VALUE) {
        error = win_error_text(::GetLastError());
        return nullptr;
    }
    DCB dcb{};
    // Windows requires the length before the call. GetCommState then fills the structure, and the
    // fields not set below keep the driver's values.
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port->m_handle, &dcb)) {
        error = win_error_text(::GetLastError());
        return nullptr;
    }
    dcb.BaudRate = BAUDRATE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // A read returns as soon as a byte is there, or empty after 20 ms; the
    // exchange's own deadline is kept by the overlapped wait.
    COMMTIMEOUTS timeouts{};
    // The write time-outs stay at zero, which means none: a stalled write is ended by
    // run_overlapped's deadline.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 20;
    if (!::SetCommState(port->m_handle, &dcb) || !::SetCommTimeouts(port->m_handle, &timeouts)) {
        error = win_error_text(::GetLastError());
        return nullptr;
    }
    // Manual reset keeps the event signalled after the close, so later waits return at once too.
    port->m_wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!port->m_wake) {
        error = win_error_text(::GetLastError());
        return nullptr;
    }
    ::PurgeComm(port->m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    return port;
}

SerialDriver::Port::~Port()
{
    if (m_handle != INVALID_HANDLE_VALUE && !::CloseHandle(m_handle) && m_report_close_error.load())
        console_line(QStringLiteral("Erreur fermeture port serie : ") + win_error_text(::GetLastError()));
    if (m_wake)
        ::CloseHandle(m_wake);
}

void SerialDriver::Port::close(bool report_errors)
{
    m_report_close_error = report_errors;
    // Only the first close signals m_wake and cancels I/O; the null pointer given to CancelIoEx
    // covers every pending request on the handle, whichever thread began it.
    if (m_closed.exchange(true))
        return;
    ::SetEvent(m_wake);
    ::CancelIoEx(m_handle, nullptr);
}

// Starts one read or write and waits for its end, a close or the deadline. `done` can be above
// zero even when the result is Timeout or Error, so callers count those bytes before they look at
// the result.
SerialDriver::Port::Io SerialDriver::Port::run_overlapped(bool write, char *buffer, DWORD size, DWORD &done,
                                                          Deadline deadline, QString &error)
{
    done = 0;
    if (m_closed) {
        error = QString::fromUtf8(CLOSED_TEXT);
        return Io::Error;
    }
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
        error = win_error_text(::GetLastError());
        return Io::Error;
    }
    const BOOL started = write ? ::WriteFile(m_handle, buffer, size, nullptr, &ov)
                               : ::ReadFile(m_handle, buffer, size, nullptr, &ov);
    // ERROR_IO_PENDING is the usual course. A request that completes at once signals its event as
    // well and takes the same path.
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
        error = win_error_text(::GetLastError());
        ::CloseHandle(ov.hEvent);
        return Io::Error;
    }
    // The I/O event stands first because the wait reports the lowest signalled index: a request
    // that has finished counts even if a close came at the same moment.
    HANDLE handles[2] = {ov.hEvent, m_wake};
    const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(remaining_ms(deadline)));
    Io result = Io::Ok;
    if (woke == WAIT_OBJECT_0 + 1) {
        ::CancelIoEx(m_handle, &ov);
        error = QString::fromUtf8(CLOSED_TEXT);
        result = Io::Error;
    } else if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(m_handle, &ov);
        result = Io::Timeout;
    }
    // TRUE waits until the request has really ended, also after a cancel. Until then the system
    // may still write to `ov` and the buffer, which must not go out of scope.
    if (!::GetOverlappedResult(m_handle, &ov, &done, TRUE)) {
        const DWORD code = ::GetLastError();
        // An abort while `result` is still Ok can come from close() cancelling the I/O. It is
        // passed on as Ok with the bytes moved, and the next call finds m_closed set and reports
        // the closed port.
        if (code != ERROR_OPERATION_ABORTED && result == Io::Ok) {
            error = win_error_text(code);
            result = Io::Error;
        }
    }
    ::CloseHandle(ov.hEvent);
    return result;
}

SerialDriver::Port::Io SerialDriver::Port::write_all(const QByteArray &data, Deadline deadline, QString &error)
{
    // run_overlapped takes one writable pointer for both directions, so the caller's constant
    // bytes are copied.
    QByteArray pending = data;
    qsizetype offset = 0;
    while (offset < pending.size()) {
        DWORD done = 0;
        const Io io = run_overlapped(true, pending.data() + offset, static_cast<DWORD>(pending.size() - offset),
                                     done, deadline, error);
        offset += done;
        if (io == Io::Error)
            return Io::Error;
        if (io == Io::Timeout || (done == 0 && remaining_ms(deadline) == 0)) {
            error = QString::fromUtf8(WRITE_TIMEOUT_TEXT);
            return Io::Error;
        }
    }
    for (;;) {
        // ClearCommError is called for the queue count in `status`; the line errors it returns are
        // not used.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_handle, &errors, &status)) {
            error = win_error_text(::GetLastError());
            return Io::Error;
        }
        if (status.cbOutQue == 0)
            return Io::Ok;
        const long long left = remaining_ms(deadline);
        if (left == 0) {
            error = QString::fromUtf8(WRITE_TIMEOUT_TEXT);
            return Io::Error;
        }
        const long long drain_ms = std::max(1LL, static_cast<long long>(status.cbOutQue) * 10 * 1000 / BAUDRATE);
        // Sleeping on m_wake instead of a plain sleep lets a close end the wait for the queue to
        // empty.
        if (::WaitForSingleObject(m_wake, static_cast<DWORD>(std::min(left, drain_ms))) == WAIT_OBJECT_0) {
            error = QString::fromUtf8(CLOSED_TEXT);
            return Io::Error;
        }
    }
}

SerialDriver::Port::Io SerialDriver::Port::read_up_to(QByteArray &buffer, int size, Deadline deadline,
                                                      QString &error)
{
    char chunk[_MAX_RESP];
    while (buffer.size() < size) {
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(std::min<qsizetype>(sizeof chunk, size - buffer.size()));
        const Io io = run_overlapped(false, chunk, want, done, deadline, error);
        // Appended before the result is checked, so a partial read is kept on Timeout, as on the
        // POSIX side.
        buffer.append(chunk, done);
        if (io != Io::Ok)
            return io;
        // A read ended by the driver's own 20 ms comes back as Ok with nothing read, so the
        // caller's deadline has to be checked here as well.
        if (done == 0 && remaining_ms(deadline) == 0)
            return buffer.size() < size ? Io::Timeout : Io::Ok;
    }
    return Io::Ok;
}

bool SerialDriver::Port::discard_input(QString &error)
{
    if (m_closed) {
        error = QString::fromUtf8(CLOSED_TEXT);
        return false;
    }
    if (!::PurgeComm(m_handle, PURGE_RXCLEAR)) {
        error = win_error_text(::GetLastError());
        return false;
    }
    return true;
}

// Looks at the input queue, sleeping at most 5 ms on m_wake between looks so that a close ends the
// wait. Nothing is read: the bytes stay for read_up_to.
SerialDriver::Port::Io SerialDriver::Port::wait_input(Deadline deadline, QString &error)
{
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_handle, &errors, &status)) {
            error = win_error_text(::GetLastError());
            return Io::Error;
        }
        if (status.cbInQue > 0)
            return Io::Ok;
        const long long left = remaining_ms(deadline);
        if (left == 0)
            return Io::Timeout;
        if (::WaitForSingleObject(m_wake, static_cast<DWORD>(std::min(left, 5LL))) == WAIT_OBJECT_0) {
            error = QString::fromUtf8(CLOSED_TEXT);
            return Io::Error;
        }
    }
}

void SerialDriver::Port::flush_both()
{
    if (!m_closed)
        ::PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

#endif

// Each arrival starts another round of dropping and waiting, and a quiet line ends the loop when
// `until` comes. If `until` is already past and nothing is there, this costs two discards and no
// waiting.
bool SerialDriver::Port::discard_input_until(Deadline until, QString &error)
{
    // Bounded, so a line that never goes quiet cannot hold the exchange here.
    for (int round = 0; round < 64; ++round) {
        if (!discard_input(error))
            return false;
        const Io io = wait_input(until, error);
        if (io == Io::Error)
            return false;
        if (io == Io::Timeout)
            break;
    }
    // Catches what came after the last wait, or what is left when the rounds ran out.
    return discard_input(error);
}

SerialDriver::SerialDriver(double timeout) : LinkTransport(timeout)
{}

SerialDriver::~SerialDriver()
{
    // Nobody can be in an exchange on a transport being destroyed.
    if (auto port = take_port())
        port->close(false);
}

// Detaches the port in one step, so only one caller gets it and has to close it; another gets
// null.
std::shared_ptr<SerialDriver::Port> SerialDriver::take_port()
{
    std::lock_guard<std::mutex> guard(m_port_mutex);
    m_connected = false;
    return std::exchange(ser, nullptr);
}

// The copy keeps the descriptor alive for the exchange even if take_port detaches the port
// meanwhile.
std::shared_ptr<SerialDriver::Port> SerialDriver::current_port() const
{
    std::lock_guard<std::mutex> guard(m_port_mutex);
    return ser;
}

void SerialDriver::mark_down_if_current(const std::shared_ptr<Port> &port)
{
    // A port that a connect has replaced meanwhile must not take the new link down.
    std::lock_guard<std::mutex> guard(m_port_mutex);
    if (ser == port)
        m_connected = false;
}

// Waits at most a second until no exchange holds `lock`. The port must have been closed before,
// since that is what makes a waiting exchange end early, and the calling thread must not hold
// `lock` itself.
void SerialDriver::wait_for_exchange_end()
{
    const Deadline deadline = Clock::now() + std::chrono::seconds(1);
    // Held from the try_lock to the wait. send_and_recv passes through the same mutex before it
    // notifies, so its notification cannot fall between the two and be missed.
    std::unique_lock<std::mutex> guard(m_release_mutex);
    for (;;) {
        // Only a probe: the lock is given back at once and another exchange may take it.
        if (lock.try_lock()) {
            lock.unlock();
            return;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return;
        // Woken when an exchange lets go; the short step covers other holders.
        m_released.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
}

// The old port goes first because a port still held refuses a second open, even from this program.
// If the new open fails, the driver is left without a port and disconnected.
bool SerialDriver::connect(const QString &port)
{
    try {
        if (auto old = take_port()) {
            old->close(false);
            // Let a woken exchange give the old descriptor back before reopening.
            wait_for_exchange_end();
        }
        QString error;
        auto opened = Port::open(port, error);
        if (!opened) {
            console_line(QStringLiteral("Erreur connexion Serie (%1, %2 bauds) : %3")
                             .arg(port, QString::number(BAUDRATE), error));
            return false;
        }
        // Pointer and flag change under one lock, so is_connected cannot see one without the
        // other.
        std::lock_guard<std::mutex> guard(m_port_mutex);
        ser = std::move(opened);
        m_connected = true;
        return true;
    } catch (const std::exception &e) {
        console_line(QStringLiteral("Erreur connexion Serie (%1, %2 bauds) : %3")
                         .arg(port, QString::number(BAUDRATE), link_support::exception_message(e)));
        return false;
    }
}

// A second call finds no port and returns. Unlike a reconnect or the destructor, it asks for a
// failed release to be printed.
void SerialDriver::disconnect()
{
    auto port = take_port();
    if (!port)
        return;
    port->close(true);
    wait_for_exchange_end();
    // The descriptor is released here, or by the exchange still holding it.
    port.reset();
}

bool SerialDriver::is_connected() const
{
    std::lock_guard<std::mutex> guard(m_port_mutex);
    return m_connected && ser && ser->is_open();
}

void SerialDriver::flush()
{
    // An exchange under way discards stale input itself, and its reply may be
    // what lies in the buffer now: leave the port alone then.
    std::unique_lock<std::mutex> exchange(lock, std::try_to_lock);
    if (!exchange.owns_lock())
        return;
    if (auto port = current_port())
        port->flush_both();
}

// Returns nothing when the link is down, fails or stays silent. A whole frame is returned even if
// it does not match the request; the mismatch only makes the next exchange suspect.
std::optional<QByteArray> SerialDriver::send_and_recv(const QByteArray &data, double timeout)
{
    // Checked before `lock` is taken, so a call on a dead link does not queue behind another
    // exchange; exchange_locked checks again once it has the lock.
    if (!is_connected())
        return std::nullopt;
    std::optional<QByteArray> reply;
    {
        std::lock_guard<std::mutex> guard(lock);
        reply = exchange_locked(data, timeout);
        // Counted from the end of the exchange, so time that passes before the next request
        // shortens the wait there.
        if (!m_clean)
            m_straggler_deadline = Clock::now() + m_straggler_wait;
    }
    {
        // Deliberately empty: whoever found `lock` taken in wait_for_exchange_end is already
        // waiting once this mutex can be had, so the notification reaches it.
        std::lock_guard<std::mutex> guard(m_release_mutex);
    }
    m_released.notify_all();
    return reply;
}

// The caller holds `lock`, which also guards m_clean and the straggler times.
std::optional<QByteArray> SerialDriver::exchange_locked(const QByteArray &data, double timeout)
{
    const auto port = current_port();
    if (!m_connected || !port || !port->is_open())
        return std::nullopt;
    QString error;
    // For errors of the port only: it marks the link down. A missing or cut-off reply returns
    // nothing without coming here, so a silent controller leaves the link up.
    const auto fail = [&]() -> std::optional<QByteArray> {
        mark_down_if_current(port);
        console_line(QStringLiteral("Erreur E/S Serie : ") + error);
        return std::nullopt;
    };
    try {
        const auto wait = link_support::wait_of(timeout);
        // After an exchange that did not end cleanly, its reply may still be on
        // the way, and when its request had the same command, object and
        // connector as this one nothing could tell the two replies apart. So it
        // is given its time to land and dropped before this request goes out;
        // and a reply right behind the first one this request gets shows that
        // one was late too (the controller answers in order: the last is this
        // request's). A healthy link skips both waits.
        const bool suspect = !m_clean;
        // Has to come before m_straggler_wait is replaced below: the replies that may be late
        // belong to the former exchange, and so does their window.
        const auto settle = std::min(m_straggler_wait, wait);
        // Set false in advance, so every early return leaves the next exchange suspect; only the
        // comparison at the end can set it true.
        m_clean = false;
        m_straggler_wait = link_support::straggler_window(wait);
        // Stray bytes, the tail of an earlier reply or a late reply are never this one.
        if (!(suspect ? port->discard_input_until(m_straggler_deadline, error) : port->discard_input(error)))
            return fail();
        // Sending, the frame's head and its remainder each get a full `wait`, so one exchange may
        // last longer than `timeout`.
        if (port->write_all(data, Clock::now() + wait, error) != Port::Io::Ok)
            return fail();

        QByteArray got;
        got.reserve(_MAX_RESP);
        // Reads the frame that begins at `start`, head then exactly the rest:
        // Ok when whole, Timeout when it is not (or its length byte is below 3).
        const auto read_frame = [&](int start, Deadline deadline) -> Port::Io {
            // For a frame at 0 with length byte 9, this reads up to 3 bytes held, then up to 9. A
            // second frame begins at 9: its head ends at 12 and its length is byte 11.
            const Port::Io head = port->read_up_to(got, start + 3, deadline, error);
            if (head != Port::Io::Ok)
                return head;
            // The cast matters where char is signed: a length of 200 would otherwise read as -56.
            const int length = static_cast<quint8>(got[start + 2]);
            if (length < 3 || length > _MAX_RESP)
                return Port::Io::Timeout;
            return port->read_up_to(got, start + length, Clock::now() + wait, error);
        };

        int start = 0;
        switch (read_frame(0, Clock::now() + wait)) {
        case Port::Io::Timeout:
            return std::nullopt;
        case Port::Io::Error:
            return fail();
        case Port::Io::Ok:
            break;
        }
        if (suspect) {
            constexpr int MAX_FRAMES = 4;  // a line this far behind gets nothing
            for (int frames = 1;; ++frames) {
                const Deadline until = Clock::now() + settle;
                switch (port->wait_input(until, error)) {
                case Port::Io::Timeout:
                    break;
                case Port::Io::Error:
                    return fail();
                case Port::Io::Ok:
                    // Four frames have been read and a fifth is arriving: no frame can be taken as
                    // this request's reply any more.
                    if (frames == MAX_FRAMES)
                        return std::nullopt;
                    // The newest frame becomes the candidate; the earlier ones stay in front of it
                    // in `got` and are cut off at the end.
                    start = int(got.size());
                    switch (read_frame(start, until)) {
                    case Port::Io::Timeout:
                        // A later frame that stays incomplete voids the earlier ones too, since
                        // the reply would have been the last.
                        return std::nullopt;
                    case Port::Io::Error:
                        return fail();
                    case Port::Io::Ok:
                        continue;
                    }
                }
                // Reached only when the line stayed quiet for `settle`, which makes the last frame
                // read the reply; the break inside the switch leaves only the switch.
                break;
            }
        }
        // Bytes beyond the frame stay in the input until the next exchange discards them.
        QByteArray reply = start == 0 ? got : got.mid(start);
        // Bytes 3 to 5 must repeat the request's. A reply of five bytes, or one with other values
        // there, is still returned but leaves m_clean false.
        m_clean = reply.size() >= 6 && reply.mid(3, 3) == data.mid(3, 3);
        return reply;
    } catch (const std::exception &e) {
        error = link_support::exception_message(e);
        return fail();
    }
}

// Gives names in the form Port::open expects: "COM3" on Windows, a device path such as
// "/dev/ttyUSB0" elsewhere.
QStringList list_serial_ports()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
#if defined(Q_OS_WIN)
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    }
    return names;
}
