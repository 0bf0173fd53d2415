/*
 * Runs the serial driver against a pseudo-terminal whose far end is played by a scripted thread,
 * and at the end against a simulated controller behind a linked port. A test queues replies first,
 * then starts an exchange; the peer's thread cuts requests out of the byte stream, records them
 * and sends the next scripted reply. The test reads that record, the bytes still unread in the tty
 * and whatever was printed to standard output. Exchanges that must be watched while they wait run
 * on a thread of their own.
 */
#include "folder_test_main.h"
#include "link/dvk_driver.h"
#include "link/serial_driver.h"
#include "sim_controller.h"
#include "sim_serial.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include "hex_bytes.h"

namespace {

// The date read and its answer: Friday 14/03/25 09:30:15.
const QByteArray DATE_REQUEST_FRAME = hex("2AFF08660D003DE1");
// The third byte is the length of the whole frame, itself included: 08 for the 8 bytes of the
// request, 0E for these 14.
const QByteArray DATE_REPLY_FRAME = hex("FF2A0E660D000F1E09AE03195121");

// The far end of a pseudo-terminal: reads whole request frames by their length
// byte and answers each one from a script of chunks (empty script: silence).
class PtyPeer
{
public:
    using Reply = QList<QByteArray>;  // written one after another, a short gap between

    // A step that fails returns before the thread is started, which is what ok() looks at.
    // Descriptors opened until then are still closed by the destructor, since the others stay at
    // -1.
    PtyPeer()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_path = QString::fromLocal8Bit(name);
        // Held open so that the master never sees a hang-up between two opens of
        // the driver; raw at once so that nothing is echoed back.
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        // A byte in this pipe wakes the thread out of a poll that has no time limit.
        int wake[2];
        if (::pipe(wake) != 0)
            return;
        m_stop_read = wake[0];
        m_stop_write = wake[1];
        // Last step: the thread uses the master and the pipe as soon as it starts.
        m_thread = std::thread([this] { run(); });
    }

    ~PtyPeer()
    {
        // Joins the thread first; it polls m_stop_read, which must stay open until then.
        hang_up();
        for (int fd : {m_stop_read, m_stop_write})
            if (fd >= 0)
                ::close(fd);
    }

    // Also false after hang_up(), which joins the thread.
    bool ok() const { return m_thread.joinable(); }
    QString path() const { return m_path; }

    // Queues the reply to one request; replies are used up in the order they were queued. An empty
    // one is used up too and leaves that request in silence, as does a script that has run out.
    void answer(const Reply &reply)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_script.push_back(reply);
    }

    // Bytes put on the line now, outside any exchange.
    void send_now(const QByteArray &bytes) { write_all(bytes); }

    // What lies unread in the input of the tty side (shared by every opener).
    int pending_input() const
    {
        // Stays -1 if the call fails, which no expected byte count equals.
        int n = -1;
        ::ioctl(m_slave, FIONREAD, &n);
        return n;
    }

    // Gives a copy taken under the lock, because run() appends to the list on its own thread.
    QList<QByteArray> requests() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }

    // The controller is gone: no more line at all.
    void hang_up()
    {
        // The thread must have ended before the descriptors it polls, reads and writes are closed.
        stop();
        if (m_slave >= 0) {
            ::close(m_slave);
            // Set to -1 so that a second call, such as the destructor's after a test has hung up,
            // closes nothing twice.
            m_slave = -1;
        }
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    // Wakes the thread and waits for its end. Nobody reads the byte back out of the pipe, so every
    // later wait_readable() fails as well, even if the thread was in the middle of a reply.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(m_stop_write, &byte, 1);
        m_thread.join();
    }

    void write_all(const QByteArray &bytes)
    {
        // A write may take only part of the bytes; the loop goes on from where it stopped and
        // gives up on an error.
        qsizetype off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + off, size_t(bytes.size() - off));
            if (n <= 0)
                return;
            off += n;
        }
    }

    // False once stopped.
    bool wait_readable(int timeout_ms)
    {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop_read, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout_ms);
        // True means "not stopped", not "data waiting": a time-out gives r = 0 and is true as
        // well, which lets wait_readable(0) serve as a plain check for the stop. A failed poll
        // counts as stopped.
        return r >= 0 && fds[1].revents == 0;
    }

    void run()
    {
        QByteArray buffer;
        for (;;) {
            if (!wait_readable(-1))
                return;
            char chunk[256];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            buffer.append(chunk, n);
            // One read may bring part of a request or several. If the 8-byte date request comes as
            // 5 and 3 bytes, 5 is below its length byte and the loop waits; at 8 the frame is cut
            // out. The cast matters where char is signed: a length above 127 would turn negative
            // and pass at once.
            while (buffer.size() >= 3 && buffer.size() >= static_cast<quint8>(buffer[2])) {
                // A length byte of 0 would remove nothing and loop for ever, so at least the three
                // bytes of the head go.
                const int len = std::max(3, int(static_cast<quint8>(buffer[2])));
                const QByteArray request = buffer.left(len);
                buffer.remove(0, len);
                Reply reply;
                {
                    // Held only to record the request and take its reply, not during the pauses
                    // and writes below, so the test's calls to answer() and requests() do not wait
                    // for them. The request is recorded before its reply goes out: a test that has
                    // the answer finds the request in the list.
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_requests << request;
                    if (!m_script.empty()) {
                        reply = m_script.front();
                        m_script.pop_front();
                    }
                }
                for (qsizetype i = 0; i < reply.size(); ++i) {
                    // A gap in the middle of a reply, as a slow controller leaves it.
                    if (i > 0 && !wait_readable(0))
                        return;
                    // Long enough for the driver to meet the first piece by itself instead of
                    // finding the whole reply in one read.
                    if (i > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    write_all(reply[i]);
                }
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    int m_stop_read = -1;
    int m_stop_write = -1;
    QString m_path;
    std::thread m_thread;
    // Guards m_script and m_requests, which the test and the peer's thread share; mutable so that
    // requests() can be const.
    mutable std::mutex m_mutex;
    std::deque<Reply> m_script;
    QList<QByteArray> m_requests;
};

// Everything written to standard output while it lives.
class StdoutRecorder
{
public:
    // Works on the descriptor, so it catches text however it is printed. The flush comes first
    // because text still buffered from before would otherwise land in the recording.
    StdoutRecorder()
    {
        std::fflush(stdout);
        m_file.open();
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutRecorder() { finish(); }

    // Restores standard output and returns the recorded text. Later calls, the destructor's among
    // them, find m_saved at -1 and return the same text again.
    QString finish()
    {
        if (m_saved >= 0) {
            // Buffered text belongs to the recording, so it is pushed out before the descriptor is
            // switched back.
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
            // The duplicated descriptor shares its file position with m_file, which therefore
            // stands behind the recorded text.
            m_file.seek(0);
            m_text = QString::fromUtf8(m_file.readAll());
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};

// An exchange run on a thread of its own, as the poll thread runs it.
class AsyncExchange
{
public:
    // Starts the exchange at once. The driver is held by reference and must outlive this object;
    // the tests declare it first.
    AsyncExchange(SerialDriver &driver, const QByteArray &data, double timeout)
        : m_thread([this, &driver, data, timeout] {
              m_reply = driver.send_and_recv(data, timeout);
              // Set after the reply is stored, so done() never turns true ahead of it.
              m_done = true;
          })
    {
    }
    ~AsyncExchange() { join(); }
    bool done() const { return m_done; }
    // Waits for the exchange to end; after the join m_reply can be read without a lock.
    std::optional<QByteArray> reply()
    {
        join();
        return m_reply;
    }

private:
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::optional<QByteArray> m_reply;
    std::atomic<bool> m_done{false};
    // Declared last because members are built in this order: the thread writes m_reply and m_done,
    // which must exist before it starts.
    std::thread m_thread;
};

// Longer than any test runs: an exchange that ends did not reach its time-out.
constexpr double NEVER = 60.0;

}  // namespace

class TestSerialDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exchange_data();
    void exchange();
    void stale_input_is_discarded();
    void late_reply_never_taken_for_the_next_data();
    void late_reply_never_taken_for_the_next();
    void disconnect_ends_a_waiting_exchange();
    void peer_gone_takes_the_link_down();
    void connect_fails_data();
    void connect_fails();
    void flush_empties_the_input_data();
    void flush_empties_the_input();
    void reconnect();
    void unconnected_calls_are_harmless();
    void simulator_data();
    void simulator();
};

// Rows that can only end by running out of time use 0.3 s. The others use NEVER, so that ending at
// all shows the driver did not wait for the time-out.
void TestSerialDriver::exchange_data()
{
    QTest::addColumn<PtyPeer::Reply>("reply");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray r = DATE_REPLY_FRAME;
    QTest::newRow("whole") << PtyPeer::Reply{r} << NEVER << true << r;
    QTest::newRow("head then rest") << PtyPeer::Reply{r.left(3), r.mid(3)} << NEVER << true << r;
    QTest::newRow("in three pieces") << PtyPeer::Reply{r.left(2), r.mid(2, 5), r.mid(7)} << NEVER << true << r;
    // The length byte says 14, so the 2 bytes after the frame are not part of the answer.
    QTest::newRow("trailing bytes left out") << PtyPeer::Reply{r + hex("AABB")} << NEVER << true << r;
    QTest::newRow("length byte 3: the head alone") << PtyPeer::Reply{hex("FF2A03")} << NEVER << true
                                                   << hex("FF2A03");
    // Must end at once: the time-out is never reached.
    QTest::newRow("length byte 2") << PtyPeer::Reply{hex("FF2A02AABBCC")} << NEVER << false << QByteArray();
    QTest::newRow("length byte 0") << PtyPeer::Reply{hex("FF2A00")} << NEVER << false << QByteArray();
    // The length byte promises 14 bytes and 13 come: the driver waits for the last one until the
    // time-out.
    QTest::newRow("one byte missing") << PtyPeer::Reply{r.left(13)} << 0.3 << false << QByteArray();
    QTest::newRow("head incomplete") << PtyPeer::Reply{r.left(2)} << 0.3 << false << QByteArray();
    QTest::newRow("silence") << PtyPeer::Reply{} << 0.3 << false << QByteArray();
}

void TestSerialDriver::exchange()
{
    QFETCH(PtyPeer::Reply, reply);
    QFETCH(double, timeout);
    QFETCH(bool, answered);
    QFETCH(QByteArray, expected);

    PtyPeer peer;
    QVERIFY(peer.ok());
    SerialDriver driver;
    QVERIFY(driver.connect(peer.path()));
    QVERIFY(driver.is_connected());

    // Queued before the request goes out, or the peer would find an empty script and stay silent.
    peer.answer(reply);
    StdoutRecorder out;
    AsyncExchange call(driver, DATE_REQUEST_FRAME, timeout);
    // QTRY_VERIFY gives up after 5 s by default, well short of NEVER, so a driver that waits for
    // its time-out fails here.
    QTRY_VERIFY(call.done());
    const auto got = call.reply();
    QCOMPARE(got.has_value(), answered);
    if (answered)
        QCOMPARE(*got, expected);
    // Exactly one request: a missing or bad reply does not make the driver ask again.
    QCOMPARE(peer.requests(), QList<QByteArray>{DATE_REQUEST_FRAME});
    // Neither a short, a bad nor a missing reply takes the link down.
    QVERIFY(driver.is_connected());
    QCOMPARE(out.finish(), QString());

    // Whatever this reply left behind, the next exchange gets its own.
    peer.answer({DATE_REPLY_FRAME});
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::optional<QByteArray>(DATE_REPLY_FRAME));
}

void TestSerialDriver::stale_input_is_discarded()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    SerialDriver driver(0.3);
    QVERIFY(driver.connect(peer.path()));

    // A late reply to an earlier request, well-formed, already waiting.
    const QByteArray late = hex("FF2A0E660D0001020304050607AABB");
    peer.send_now(late);
    // The bytes must already lie in the input when the exchange starts; arriving later, they would
    // pass for its answer.
    QTRY_COMPARE(peer.pending_input(), int(late.size()));

    peer.answer({DATE_REPLY_FRAME});
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::optional<QByteArray>(DATE_REPLY_FRAME));

    // The same with nothing coming after the request: still not taken.
    peer.send_now(late);
    QTRY_COMPARE(peer.pending_input(), int(late.size()));
    // The script is empty by now, so the late frame is all there is to read, and getting nothing
    // shows it was dropped.
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, 0.2), std::nullopt);
    QVERIFY(driver.is_connected());
}

void TestSerialDriver::late_reply_never_taken_for_the_next_data()
{
    QTest::addColumn<int>("lands");  // when the controller sends its reply to the first request
    QTest::addColumn<QByteArray>("late");
    QTest::addColumn<QList<QByteArray>>("expected");  // each exchange's answer; empty: nothing

    // Repeated in the test function, in the same order: the rows carry these values as plain ints.
    enum
    {
        in_time,
        before_next,
        after_next,
        never
    };
    // Three date reads: alike but for their seconds, as creations in a row are.
    const QByteArray r1 = hex("FF2A0E660D00011E09AE03195121");
    // The replies differ only in their seventh byte, 01, 02 and 03, so their form does not tell a
    // late r1 from the r2 that is due.
    const QByteArray r2 = hex("FF2A0E660D00021E09AE03195121");
    const QByteArray r3 = hex("FF2A0E660D00031E09AE03195121");
    QTest::newRow("before the time-out") << int(in_time) << r1 << QList<QByteArray>{r1, r2, r3};
    QTest::newRow("after the time-out, before the next request")
        << int(before_next) << r1 << QList<QByteArray>{{}, r2, r3};
    QTest::newRow("after the next request went out") << int(after_next) << r1 << QList<QByteArray>{{}, r2, r3};
    // The counterpart of the row above: a driver that simply dropped the first frame after every
    // time-out would pass that one and lose r2 here.
    QTest::newRow("never") << int(never) << r1 << QList<QByteArray>{{}, r2, r3};
    // A late reply of another length would make the client refuse the next one's reply.
    QTest::newRow("another request's, after the next went out")
        << int(after_next) << hex("FF2A0A66020101001234") << QList<QByteArray>{{}, r2, r3};
}

void TestSerialDriver::late_reply_never_taken_for_the_next()
{
    QFETCH(int, lands);
    QFETCH(QByteArray, late);
    QFETCH(QList<QByteArray>, expected);
    enum
    {
        in_time,
        before_next,
        after_next,
        never
    };

    PtyPeer peer;
    QVERIFY(peer.ok());
    SerialDriver driver(0.3);
    QVERIFY(driver.connect(peer.path()));
    const QByteArray r2 = expected.at(1);
    const QByteArray r3 = expected.at(2);
    // The first request is answered in time or uses up an empty reply; in that case the late frame
    // is sent by hand below or ahead of the second reply.
    peer.answer(lands == in_time ? PtyPeer::Reply{late} : PtyPeer::Reply{});
    // The controller answers in order: the late reply, then at once the next one's.
    peer.answer({lands == after_next ? late + r2 : r2});
    peer.answer({r3});

    StdoutRecorder out;
    QList<QByteArray> got;
    // No answer becomes an empty array, which is how the rows write it.
    got << driver.send_and_recv(DATE_REQUEST_FRAME, lands == in_time ? NEVER : 0.3).value_or(QByteArray());
    // Waits until the late frame has landed before the next request goes out; otherwise this would
    // be the after_next case.
    if (lands == before_next) {
        peer.send_now(late);
        QTRY_COMPARE(peer.pending_input(), int(late.size()));
    }
    // In the after_next rows the late frame and r2 come in one write, 28 bytes when the late one
    // is r1, and the first 14 must not be returned.
    got << driver.send_and_recv(DATE_REQUEST_FRAME, 5.0).value_or(QByteArray());
    // Shows that the driver is back in step: one late reply must not shift all the answers after
    // it.
    got << driver.send_and_recv(DATE_REQUEST_FRAME, 5.0).value_or(QByteArray());
    QCOMPARE(got, expected);
    QVERIFY(driver.is_connected());
    QCOMPARE(out.finish(), QString());
    // Nothing but the three requests went out.
    QCOMPARE(peer.requests(), (QList<QByteArray>{DATE_REQUEST_FRAME, DATE_REQUEST_FRAME, DATE_REQUEST_FRAME}));
}

void TestSerialDriver::disconnect_ends_a_waiting_exchange()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    SerialDriver driver;
    QVERIFY(driver.connect(peer.path()));

    StdoutRecorder out;
    AsyncExchange call(driver, DATE_REQUEST_FRAME, NEVER);
    // Once the peer has recorded the request, the exchange is waiting for a reply that never
    // comes, so the disconnect really interrupts it.
    QTRY_COMPARE(peer.requests().size(), 1);
    driver.disconnect();
    QVERIFY(!driver.is_connected());
    QTRY_VERIFY(call.done());
    QCOMPARE(call.reply(), std::nullopt);
    // Read after reply() has joined the thread, so the message is complete.
    QVERIFY(out.finish().startsWith(QStringLiteral("Erreur E/S Serie : ")));

    // The port was given back: it opens again at once.
    QVERIFY(driver.connect(peer.path()));
    peer.answer({DATE_REPLY_FRAME});
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::optional<QByteArray>(DATE_REPLY_FRAME));
}

void TestSerialDriver::peer_gone_takes_the_link_down()
{
    auto peer = std::make_unique<PtyPeer>();
    QVERIFY(peer->ok());
    SerialDriver driver;
    QVERIFY(driver.connect(peer->path()));
    // Closes the master while the driver still has the port open, as when the controller vanishes
    // between two exchanges.
    peer->hang_up();

    StdoutRecorder out;
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::nullopt);
    QVERIFY(!driver.is_connected());
    // Must be finished before the second recorder is built, which would otherwise save the
    // redirected descriptor as the real output.
    const QString text = out.finish();
    QVERIFY2(text.startsWith(QStringLiteral("Erreur E/S Serie : ")), qPrintable(text));
    QCOMPARE(text.count(QLatin1Char('\n')), 1);

    // Down now: the next exchange does not even try.
    StdoutRecorder quiet;
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::nullopt);
    QCOMPARE(quiet.finish(), QString());
    // Disconnecting after the link went down by itself must be accepted too.
    driver.disconnect();
}

void TestSerialDriver::connect_fails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing port") << "missing";
    QTest::newRow("not a serial port") << "file";
    QTest::newRow("busy") << "busy";
}

void TestSerialDriver::connect_fails()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPeer peer;
    QVERIFY(peer.ok());
    SerialDriver holder;

    QString port;
    if (kind == QLatin1String("missing")) {
        port = dir.filePath(QStringLiteral("ttyNONE"));
    } else if (kind == QLatin1String("file")) {
        // This path can be opened, so the refusal has to come from its not being a terminal.
        port = dir.filePath(QStringLiteral("plain"));
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // Busy means held by another driver. The peer keeps the tty open as well, yet that does
        // not stop the holder from connecting.
        port = peer.path();
        QVERIFY(holder.connect(port));
    }

    SerialDriver driver;
    StdoutRecorder out;
    QVERIFY(!driver.connect(port));
    const QString text = out.finish();
    QVERIFY(!driver.is_connected());
    QVERIFY2(text.startsWith(QStringLiteral("Erreur connexion Serie")), qPrintable(text));
    QVERIFY2(text.contains(port) && text.contains(QStringLiteral("115200")), qPrintable(text));
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::nullopt);

    // A failed attempt leaves a working link elsewhere alone.
    if (kind == QLatin1String("busy")) {
        peer.answer({DATE_REPLY_FRAME});
        QCOMPARE(holder.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::optional<QByteArray>(DATE_REPLY_FRAME));
    }
}

void TestSerialDriver::flush_empties_the_input_data()
{
    QTest::addColumn<bool>("exchange_under_way");
    QTest::newRow("idle") << false;
    // The bytes may be that exchange's reply: flushing would destroy it.
    QTest::newRow("exchange under way: left alone") << true;
}

void TestSerialDriver::flush_empties_the_input()
{
    QFETCH(bool, exchange_under_way);
    PtyPeer peer;
    QVERIFY(peer.ok());
    SerialDriver driver;
    QVERIFY(driver.connect(peer.path()));

    // Another thread holds the exchange lock, as an action thread mid-exchange does.
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    std::thread holder;
    if (exchange_under_way) {
        holder = std::thread([&] {
            // Taken before held is set, so the test goes on only once the exchange lock is really
            // in this thread's hands. Waiting on cv lets go of m alone; driver.lock stays taken
            // until the thread ends.
            std::lock_guard<std::mutex> exchange(driver.lock);
            std::unique_lock<std::mutex> lk(m);
            held = true;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
        });
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return held; });
    }

    peer.send_now(DATE_REPLY_FRAME);
    // Without this wait, a count of 0 after the flush could just mean that the bytes had not
    // arrived yet.
    QTRY_COMPARE(peer.pending_input(), int(DATE_REPLY_FRAME.size()));
    // Must not wait for the exchange lock: the holder lets go only after this call returns, so
    // waiting would block the test for good.
    driver.flush();
    // Counted while the lock is still held, so nothing done after its release can change the
    // result.
    const int left = peer.pending_input();

    if (holder.joinable()) {
        {
            // Changed under m so that the holder cannot test the flag, miss the notification and
            // then sleep on.
            std::lock_guard<std::mutex> lk(m);
            release = true;
        }
        cv.notify_all();
        // Joined ahead of the comparison, which returns on failure: destroying a thread that is
        // still joinable ends the program.
        holder.join();
    }
    QCOMPARE(left, exchange_under_way ? int(DATE_REPLY_FRAME.size()) : 0);
    QVERIFY(driver.is_connected());
}

void TestSerialDriver::reconnect()
{
    PtyPeer first;
    PtyPeer second;
    QVERIFY(first.ok() && second.ok());
    SerialDriver driver;

    QVERIFY(driver.connect(first.path()));
    first.answer({DATE_REPLY_FRAME});
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::optional<QByteArray>(DATE_REPLY_FRAME));

    // Connecting again closes the first port and talks on the second only.
    QVERIFY(driver.connect(second.path()));
    second.answer({DATE_REPLY_FRAME});
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::optional<QByteArray>(DATE_REPLY_FRAME));
    // Still the one request from before the switch: the second exchange did not reach the first
    // port.
    QCOMPARE(first.requests().size(), 1);

    StdoutRecorder out;
    driver.disconnect();
    // A second disconnect in a row must change nothing and print nothing.
    driver.disconnect();
    QVERIFY(!driver.is_connected());
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::nullopt);
    QCOMPARE(out.finish(), QString());
    QCOMPARE(second.requests().size(), 1);

    // The first port was released when the driver moved to the second, so it can be opened again.
    QVERIFY(driver.connect(first.path()));
    QVERIFY(driver.is_connected());
    first.answer({DATE_REPLY_FRAME});
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::optional<QByteArray>(DATE_REPLY_FRAME));
}

void TestSerialDriver::unconnected_calls_are_harmless()
{
    SerialDriver driver;
    // The value used when the constructor is given no time-out.
    QCOMPARE(driver.default_timeout(), 0.5);
    QVERIFY(!driver.is_connected());
    StdoutRecorder out;
    // Must return without waiting: a driver that sat out this time-out would hold the test for 60
    // s.
    QCOMPARE(driver.send_and_recv(DATE_REQUEST_FRAME, NEVER), std::nullopt);
    driver.flush();
    driver.disconnect();
    QCOMPARE(out.finish(), QString());
}

// The expected answer also selects the time-out in the test: NEVER where a reply is due, 0.3 s
// where none can be accepted.
void TestSerialDriver::simulator_data()
{
    QTest::addColumn<std::optional<SimFault>>("fault");
    QTest::addColumn<bool>("answered");

    QTest::newRow("plain") << std::optional<SimFault>() << true;
    QTest::newRow("split after the head") << std::optional(SimFault::split(3, 50)) << true;
    QTest::newRow("split inside the head") << std::optional(SimFault::split(1, 50)) << true;
    QTest::newRow("delayed within the time-out") << std::optional(SimFault::delay(100)) << true;
    QTest::newRow("silence") << std::optional(SimFault::silence()) << false;
    QTest::newRow("bad CRC") << std::optional(SimFault::bad_crc()) << false;
}

// Goes through the whole chain: the date read passes from DvkDriver through SerialDriver and the
// linked port to the simulated controller, and comes back as text.
void TestSerialDriver::simulator()
{
    QFETCH(std::optional<SimFault>, fault);
    QFETCH(bool, answered);

    SimController controller;
    controller.set_clock(QDateTime(QDate(2025, 3, 14), QTime(9, 30, 15), Qt::UTC), false);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyORVELA"));
    SimSerialServer server(controller);
    QVERIFY(server.start(link));
    // The path given to start() is only a link; the port behind it is a real device name.
    QVERIFY(server.port_name().startsWith(QStringLiteral("/dev/")));
    auto serial = std::make_shared<SerialDriver>(0.3);
    QVERIFY(serial->connect(link));
    DvkDriver dvk(serial);

    if (fault)
        controller.add_fault(*fault);
    const auto text = dvk.read_date_time(answered ? NEVER : 0.3);
    QCOMPARE(text.has_value(), answered);
    if (answered)
        QCOMPARE(*text, QStringLiteral("Vendredi 14/03/25 09:30:15"));
    QVERIFY(serial->is_connected());
    // The failed read was not repeated behind the caller's back.
    QCOMPARE(controller.request_count(), 1);

    // With the fault gone, the same two drivers must read the date again without a new connect().
    controller.clear_faults();
    QCOMPARE(dvk.read_date_time(NEVER), std::optional<QString>(QStringLiteral("Vendredi 14/03/25 09:30:15")));

    serial->disconnect();
    server.stop();
    // isSymLink() looks at the link itself. exists() follows it and would also be false for a link
    // left behind with its target gone.
    QVERIFY(!QFileInfo(link).isSymLink());
}

ORVELA_TEST_MAIN_NO_WIDGETS(TestSerialDriver)
#include "tst_serial_driver.moc"
