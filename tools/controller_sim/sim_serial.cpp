/*
 * Serves the simulated controller on a pseudo-terminal, with one background thread doing all the
 * reading and writing on the master side. Bytes read there are gathered into frames, each frame
 * goes to the controller, and its reply, if there is one, is written back before the next frame is
 * handled. A wake pipe is polled next to the master so that a stop can interrupt the waits. The
 * slave side is kept open here for as long as the server runs, so clients may come and go.
 */
#include "sim_serial.h"

#include "sim_frame.h"
#include "sim_wake.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The -1 left behind marks the descriptor as closed, which makes repeated cleanup harmless.
void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

SimSerialServer::SimSerialServer(SimController &controller) : m_controller(controller) {}

SimSerialServer::~SimSerialServer() { stop(); }

bool SimSerialServer::start(const QString &link_path)
{
    // Also refuses after the thread has ended by itself on an error, since only stop() clears the
    // flag and joins it.
    if (m_running.load())
        return false;
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
        || ::ptsname_r(m_master, name, sizeof name) != 0) {
        close_all();
        return false;
    }
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    // Raw before anyone writes: a cooked slave would echo replies back as requests.
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) {
        close_all();
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close_all();
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    m_slave_path = QString::fromLocal8Bit(name);

    if (!link_path.isEmpty()) {
        const QByteArray link = QFile::encodeName(link_path);
        struct stat st
        {};
        // lstat looks at the link itself, so even a dangling link from an earlier run is replaced.
        // Anything else at that path is kept; symlink then fails, and so does the start.
        if (::lstat(link.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(link.constData());
        if (::symlink(name, link.constData()) != 0) {
            close_all();
            return false;
        }
        // Recorded only once the link exists, so that close_all never removes a path this server
        // did not create.
        m_link_path = link_path;
    }
    // Set before the thread starts, because serve() leaves its loop as soon as it reads false.
    m_running = true;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SimSerialServer::stop()
{
    // The exchange lets just one call send the wake byte and join. The descriptors are closed
    // after the join, as the thread would otherwise poll closed or reused numbers.
    if (m_running.exchange(false)) {
        const char b = 1;
        [[maybe_unused]] const auto w = ::write(m_wake[1], &b, 1);
        if (m_thread.joinable())
            m_thread.join();
    }
    close_all();
}

void SimSerialServer::close_all()
{
    if (!m_link_path.isEmpty()) {
        ::unlink(QFile::encodeName(m_link_path).constData());
        m_link_path.clear();
    }
    close_fd(m_slave);
    close_fd(m_master);
    close_fd(m_wake[0]);
    close_fd(m_wake[1]);
}

bool SimSerialServer::wait_stop(int ms) { return sim::wait_for_wake(m_wake[0], ms, m_running); }

// Writes everything or returns false, on an error or a stop. A short write moves on: if 200 of 300
// bytes are taken, the loop continues with the other 100. The master is non-blocking, so a full
// line ends up in poll, where the wake pipe can interrupt it.
bool SimSerialServer::write_all(const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t w = ::write(m_master, data, size_t(size));
        if (w > 0) {
            data += w;
            size -= w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nobody drains the line: wait for room, or for the stop.
            pollfd p[2] = {{m_master, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return false;
            if (p[1].revents)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// The order is gate, delay, then bytes. False means a stop or a failed write, and serve() ends on
// it. No new request is read during these waits.
bool SimSerialServer::send_reply(const SimReply &reply)
{
    if (reply.release && sim::wait_for_gate(*reply.release, [this](int ms) { return wait_stop(ms); }))
        return false;
    if (reply.delay_ms > 0 && wait_stop(reply.delay_ms))
        return false;
    const QByteArray &b = reply.bytes;
    // Only a split strictly inside the reply counts: 3 of 10 bytes gives 3, the gap, then 7, while
    // 0 or 10 sends it in one piece.
    if (reply.split_at > 0 && reply.split_at < b.size()) {
        if (!write_all(b.constData(), reply.split_at))
            return false;
        if (wait_stop(reply.split_gap_ms))
            return false;
        return write_all(b.constData() + reply.split_at, b.size() - reply.split_at);
    }
    // A serial line has no connection to close: `close_after` only ends the reply.
    return write_all(b.constData(), b.size());
}

void SimSerialServer::serve()
{
    sim::FrameReader reader;
    char buf[512];
    while (m_running.load()) {
        pollfd p[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is checked before the data, so a stop wins over requests still waiting on
        // the line.
        if (p[1].revents)
            return;
        if (!p[0].revents)
            continue;
        const ssize_t got = ::read(m_master, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0) {
            // The slave is held open, so this is not a hang-up; do not spin.
            if (wait_stop(10))
                return;
            continue;
        }
        reader.append(QByteArray(buf, qsizetype(got)));
        // One read may end in the middle of a frame or hold several. The reader keeps its state
        // between reads, and this loop takes out whatever is complete.
        while (const std::optional<QByteArray> frame = reader.next()) {
            const std::optional<SimReply> reply = m_controller.process(*frame);
            if (reply && !send_reply(*reply))
                return;
        }
    }
}
