#include "folder_test_main.h"
#include "link/tcp_driver.h"

#include <QElapsedTimer>
#include <QList>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int PEER_WAIT_MS = 5000;  // bound on every wait of a test peer

QByteArray make_frame(quint8 dst, quint8 src, quint8 conn, const QByteArray &payload)
{
    QByteArray f;
    f.append(char(dst)).append(char(src)).append(char(payload.size() + 8));
    f.append(char(102)).append(char(2)).append(char(conn)).append(payload);
    f.append(char(0xC0)).append(char(0xDE));  // the transport never looks at the CRC
    return f;
}
QByteArray request_frame(quint8 conn) { return make_frame(42, 255, conn, {}); }
QByteArray reply_frame(quint8 conn, const QByteArray &payload) { return make_frame(255, 42, conn, payload); }

QString os_error(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Redirects standard output into a pipe so the transport's console lines can be read.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        std::fflush(stdout);
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        saved = ::dup(STDOUT_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
    }
    ~ConsoleCapture()
    {
        const QByteArray rest = drain();
        if (saved >= 0) {
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        // Whatever the test did not take (a failure message, say) still reaches the log.
        std::fwrite(rest.constData(), 1, size_t(rest.size()), stdout);
        std::fflush(stdout);
    }
    QString take() { return QString::fromUtf8(drain()); }

private:
    QByteArray drain()
    {
        std::fflush(stdout);
        QByteArray all;
        char buf[1024];
        ssize_t n;
        while (fds[0] >= 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0)
            all.append(buf, n);
        return all;
    }
    int fds[2] = {-1, -1};
    int saved = -1;
};

// One-shot event between the test and a peer thread, waited on with a bound.
class Event
{
public:
    void raise()
    {
        if (!raised.exchange(true))
            promise.set_value();
    }
    bool wait() const { return future.wait_for(std::chrono::milliseconds(PEER_WAIT_MS)) == std::future_status::ready; }

private:
    std::atomic<bool> raised{false};
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
};

int listening_socket(int backlog, quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || (backlog >= 0 && ::listen(fd, backlog) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The controller's end of one connection, as seen from a peer script.
class PeerLink
{
public:
    explicit PeerLink(int fd, std::function<void(const QByteArray &)> record) : fd(fd), record(std::move(record)) {}

    // The next request frame (head, then the rest its length byte gives), or nothing.
    std::optional<QByteArray> read_frame()
    {
        QByteArray f = read_exactly(3);
        if (f.size() < 3 || quint8(f[2]) < 3)
            return std::nullopt;
        f += read_exactly(quint8(f[2]) - 3);
        if (f.size() != quint8(f[2]))
            return std::nullopt;
        record(f);
        return f;
    }
    void write(const QByteArray &bytes) { ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }
    // True once the transport's end has closed (bytes still arriving are dropped).
    bool wait_end()
    {
        char c;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, PEER_WAIT_MS) <= 0)
                return false;
            const ssize_t n = ::recv(fd, &c, 1, 0);
            if (n == 0 || (n < 0 && errno != EINTR))
                return true;
        }
    }

private:
    QByteArray read_exactly(int count)
    {
        QByteArray out;
        char buf[256];
        while (out.size() < count) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, PEER_WAIT_MS) <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, size_t(count - out.size()), 0);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    int fd;
    std::function<void(const QByteArray &)> record;
};

// A loopback controller: accepts one connection on 127.0.0.1 and runs its script on it.
class Peer
{
public:
    using Script = std::function<void(PeerLink &)>;

    explicit Peer(Script script) : script(std::move(script))
    {
        listen_fd = listening_socket(4, listen_port);
        worker = std::thread([this] { run(); });
    }
    ~Peer()
    {
        worker.join();
        if (listen_fd >= 0)
            ::close(listen_fd);
    }
    quint16 port() const { return listen_port; }
    QList<QByteArray> requests() const
    {
        std::lock_guard g(m);
        return seen;
    }
    // Bytes the peer has sent that the transport's end has not acknowledged yet.
    int unacknowledged() const
    {
        int n = -1;
        const int fd = conn_fd.load();
        if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &n) != 0)
            return -1;
        return n;
    }
    // True once the peer's end of the connection is closed.
    bool wait_finished() const { return finished.wait(); }

private:
    void run()
    {
        pollfd p{listen_fd, POLLIN, 0};
        const int fd = listen_fd >= 0 && ::poll(&p, 1, PEER_WAIT_MS) > 0
                           ? ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC)
                           : -1;
        if (fd < 0) {
            finished.raise();
            return;
        }
        conn_fd = fd;
        PeerLink link(fd, [this](const QByteArray &f) {
            std::lock_guard g(m);
            seen.append(f);
        });
        try {
            script(link);
        } catch (...) {
        }
        conn_fd = -1;
        ::close(fd);
        finished.raise();
    }

    Script script;
    int listen_fd = -1;
    quint16 listen_port = 0;
    std::atomic<int> conn_fd{-1};
    mutable std::mutex m;
    QList<QByteArray> seen;
    Event finished;
    std::thread worker;
};

// A peer that answers each request in turn with the given reply, then waits for the close.
Peer::Script answers(QList<QByteArray> replies, std::atomic<bool> *ended = nullptr)
{
    return [replies, ended](PeerLink &link) {
        for (const QByteArray &r : replies) {
            if (!link.read_frame())
                return;
            link.write(r);
        }
        const bool end = link.wait_end();
        if (ended)
            *ended = end;
    };
}

}  // namespace

class TstTcpDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void no_socket_answers_nothing();
    void connect_failures_data();
    void connect_failures();
    void connect_to_silent_address();
    void exchange_data();
    void exchange();
    void late_reply_is_discarded();
    void reply_to_another_request_is_followed_by_a_drain();
    void late_reply_never_taken_for_the_next_data();
    void late_reply_never_taken_for_the_next();
    void peer_closes_connection();
    void disconnect_from_another_thread_ends_wait();
    void reconnect_same_object();
    void exchanges_do_not_interleave();
};

void TstTcpDriver::no_socket_answers_nothing()
{
    ConsoleCapture console;
    TcpDriver drv;
    QCOMPARE(drv.default_timeout(), 0.2);
    QVERIFY(!drv.is_connected());
    QVERIFY(!drv.send_and_recv(request_frame(1), 5.0));
    drv.disconnect();
    drv.disconnect();

    Peer peer(answers({}));
    QVERIFY(drv.connect("127.0.0.1", peer.port()));
    QVERIFY(drv.is_connected());
    drv.disconnect();
    drv.disconnect();
    QVERIFY(!drv.is_connected());
    QVERIFY(!drv.send_and_recv(request_frame(1), 5.0));
    QCOMPARE(console.take(), QString());
}

void TstTcpDriver::connect_failures_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("port");  // -1: a bound port that nothing listens on
    QTest::addColumn<QString>("reason");

    QTest::newRow("refused") << "127.0.0.1" << -1 << os_error(ECONNREFUSED);
    QTest::newRow("not an address") << "127.0.0.300" << 5000 << QString::fromLocal8Bit(::gai_strerror(EAI_NONAME));
    QTest::newRow("port out of range") << "127.0.0.1" << 70000 << os_error(EINVAL);
}

void TstTcpDriver::connect_failures()
{
    QFETCH(QString, ip);
    QFETCH(int, port);
    QFETCH(QString, reason);

    quint16 closed_port = 0;
    const int bound = listening_socket(-1, closed_port);  // bound, not listening: refuses
    QVERIFY(bound >= 0);
    if (port < 0)
        port = closed_port;

    ConsoleCapture console;
    TcpDriver drv;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!drv.connect(ip, port));
    QVERIFY2(clock.elapsed() < 1500, "a refusal must not wait for the connect deadline");
    QVERIFY(!drv.is_connected());
    QCOMPARE(console.take(), "Erreur connexion : " + reason + "\n");
    QVERIFY(!drv.send_and_recv(request_frame(1), 1.0));
    ::close(bound);
}

void TstTcpDriver::connect_to_silent_address()
{
    // A listener whose accept queue is full drops further SYNs: the connect hangs
    // like one to an address that does not answer.
    quint16 port = 0;
    const int listener = listening_socket(0, port);
    QVERIFY(listener >= 0);
    auto accept_queue = [listener] {  // (length, limit) of the listener's accept queue
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
            return std::pair<int, int>(0, 1 << 30);
        return std::pair<int, int>(int(info.tcpi_unacked), int(info.tcpi_sacked));
    };
    auto queue_full = [&] { return accept_queue().first > accept_queue().second; };
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::vector<int> fillers;
    for (int i = 0; i < 4 && !queue_full(); ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, PEER_WAIT_MS) <= 0)
            break;
        QTRY_COMPARE_WITH_TIMEOUT(accept_queue().first, i + 1, PEER_WAIT_MS);
    }
    if (!queue_full()) {
        for (int fd : fillers)
            ::close(fd);
        ::close(listener);
        QSKIP("cannot make a loopback listener ignore connection attempts here");
    }

    ConsoleCapture console;
    TcpDriver drv;
    QElapsedTimer clock;
    clock.start();
    const bool connected = drv.connect("127.0.0.1", port);
    const qint64 waited = clock.elapsed();
    const QString line = console.take();
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);

    QVERIFY(!connected);
    QVERIFY(!drv.is_connected());
    QCOMPARE(line, "Erreur connexion : " + os_error(ETIMEDOUT) + "\n");
    QVERIFY2(waited >= 1500 && waited < 10000, qPrintable(QString::number(waited)));
}

void TstTcpDriver::exchange_data()
{
    QTest::addColumn<QList<QByteArray>>("segments");  // what the peer sends after the request
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("answered");

    const QByteArray r = reply_frame(1, QByteArray::fromHex("0102030405060708"));
    QTest::newRow("whole reply") << QList<QByteArray>{r} << r << true;
    QTest::newRow("split in the head") << QList<QByteArray>{r.left(2), r.mid(2)} << r << true;
    QTest::newRow("split in the payload") << QList<QByteArray>{r.left(9), r.mid(9)} << r << true;
    // A reply longer than its length byte fails, and what it left does not reach the next exchange.
    QTest::newRow("one extra byte") << QList<QByteArray>{r + QByteArray::fromHex("00")} << QByteArray() << false;
    QTest::newRow("several extra bytes") << QList<QByteArray>{r + QByteArray::fromHex("FF2A08")} << QByteArray() << false;
    QTest::newRow("extra byte with the second part") << QList<QByteArray>{r.left(9), r.mid(9) + QByteArray::fromHex("01")} << QByteArray() << false;
    QTest::newRow("a second whole frame behind it") << QList<QByteArray>{r + r} << QByteArray() << false;
    QTest::newRow("length byte below 3") << QList<QByteArray>{QByteArray::fromHex("FF2A02660201")} << QByteArray() << false;
    QTest::newRow("partial frame") << QList<QByteArray>{r.left(9)} << QByteArray() << false;
    QTest::newRow("silence") << QList<QByteArray>{} << QByteArray() << false;
}

void TstTcpDriver::exchange()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(QByteArray, expected);
    QFETCH(bool, answered);

    // After the case under test, a second request whose clean reply must come
    // through untouched by anything the first one left behind.
    const QByteArray follow_up = reply_frame(2, QByteArray::fromHex("AABB"));
    Peer peer([&](PeerLink &link) {
        if (!link.read_frame())
            return;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(50ms);  // the controller's gap between two arrivals
            link.write(segments[i]);
        }
        if (!link.read_frame())
            return;
        link.write(follow_up);
        link.wait_end();
    });

    ConsoleCapture console;
    TcpDriver drv;
    QVERIFY(drv.connect("127.0.0.1", peer.port()));
    const std::optional<QByteArray> got = drv.send_and_recv(request_frame(1), 0.5);
    QCOMPARE(got.has_value(), answered);
    if (answered)
        QCOMPARE(*got, expected);
    QVERIFY(drv.is_connected());

    const std::optional<QByteArray> next = drv.send_and_recv(request_frame(2), 2.0);
    QVERIFY(next.has_value());
    QCOMPARE(*next, follow_up);
    QVERIFY(drv.is_connected());
    drv.disconnect();
    QCOMPARE(console.take(), QString());
    QCOMPARE(peer.requests(), (QList<QByteArray>{request_frame(1), request_frame(2)}));
}

void TstTcpDriver::late_reply_is_discarded()
{
    // Two identical requests: the late answer to the first must not pass for the second's.
    const QByteArray stale = reply_frame(5, QByteArray::fromHex("0100"));
    const QByteArray fresh = reply_frame(5, QByteArray::fromHex("0200"));
    Event first_over, late_sent;
    Peer peer([&](PeerLink &link) {
        if (!link.read_frame() || !first_over.wait())
            return;
        link.write(stale);
        late_sent.raise();
        if (!link.read_frame())
            return;
        link.write(fresh);
        link.wait_end();
    });

    ConsoleCapture console;
    TcpDriver drv;
    QVERIFY(drv.connect("127.0.0.1", peer.port()));
    QVERIFY(!drv.send_and_recv(request_frame(5), 0.1));
    QVERIFY(drv.is_connected());
    first_over.raise();
    QVERIFY(late_sent.wait());
    QTRY_COMPARE(peer.unacknowledged(), 0);  // the stale reply now lies at the transport's end

    const std::optional<QByteArray> got = drv.send_and_recv(request_frame(5), 2.0);
    QVERIFY(got.has_value());
    QCOMPARE(*got, fresh);
    QVERIFY(drv.is_connected());
    drv.disconnect();
    QCOMPARE(console.take(), QString());
}

void TstTcpDriver::reply_to_another_request_is_followed_by_a_drain()
{
    // The peer answers request 2 with a stale reply to request 1 and only then
    // with the real one, which arrives after that exchange has ended: the next
    // exchange must not take it for its own.
    const QByteArray stale = reply_frame(1, QByteArray::fromHex("0100"));
    const QByteArray real = reply_frame(2, QByteArray::fromHex("0200"));
    const QByteArray third = reply_frame(3, QByteArray::fromHex("0300"));
    Event first_over, real_sent;
    Peer peer([&](PeerLink &link) {
        if (!link.read_frame())
            return;
        link.write(stale);
        if (!first_over.wait())
            return;
        link.write(real);
        real_sent.raise();
        if (!link.read_frame())
            return;
        link.write(third);
        link.wait_end();
    });

    ConsoleCapture console;
    TcpDriver drv;
    QVERIFY(drv.connect("127.0.0.1", peer.port()));
    const std::optional<QByteArray> got = drv.send_and_recv(request_frame(2), 2.0);
    QCOMPARE(got, std::optional<QByteArray>(stale));  // the transport hands it over; the client's checks refuse it
    first_over.raise();
    QVERIFY(real_sent.wait());
    QTRY_COMPARE(peer.unacknowledged(), 0);

    QCOMPARE(drv.send_and_recv(request_frame(3), 2.0), std::optional<QByteArray>(third));
    QVERIFY(drv.is_connected());
    drv.disconnect();
    QCOMPARE(console.take(), QString());
}

void TstTcpDriver::late_reply_never_taken_for_the_next_data()
{
    QTest::addColumn<int>("lands");  // when the controller sends its reply to the first request
    QTest::addColumn<quint8>("first_conn");
    QTest::addColumn<QList<QByteArray>>("expected");  // each exchange's answer; empty: nothing

    enum
    {
        in_time,
        before_next,
        after_next,
        never
    };
    const QByteArray r1 = reply_frame(5, QByteArray::fromHex("0100"));
    const QByteArray r2 = reply_frame(5, QByteArray::fromHex("0200"));
    const QByteArray r3 = reply_frame(5, QByteArray::fromHex("0300"));
    // Three requests alike, as creations in a row are: only the order tells their replies apart.
    QTest::newRow("before the time-out") << int(in_time) << quint8(5) << QList<QByteArray>{r1, r2, r3};
    QTest::newRow("after the time-out, before the next request")
        << int(before_next) << quint8(5) << QList<QByteArray>{{}, r2, r3};
    QTest::newRow("after the next request went out") << int(after_next) << quint8(5) << QList<QByteArray>{{}, r2, r3};
    QTest::newRow("never") << int(never) << quint8(5) << QList<QByteArray>{{}, r2, r3};
    // A late reply of another shape would make the client refuse the next one's reply.
    QTest::newRow("another request's, after the next went out")
        << int(after_next) << quint8(4) << QList<QByteArray>{{}, r2, r3};
}

void TstTcpDriver::late_reply_never_taken_for_the_next()
{
    QFETCH(int, lands);
    QFETCH(quint8, first_conn);
    QFETCH(QList<QByteArray>, expected);
    enum
    {
        in_time,
        before_next,
        after_next,
        never
    };

    const QByteArray late = reply_frame(first_conn, QByteArray::fromHex("0100"));
    Event first_over, late_sent;
    Peer peer([&](PeerLink &link) {
        if (!link.read_frame())
            return;
        if (lands == in_time)
            link.write(late);
        if (lands == before_next) {
            if (!first_over.wait())
                return;
            link.write(late);
            late_sent.raise();
        }
        for (int i = 2; i <= 3; ++i) {
            if (!link.read_frame())
                return;
            const QByteArray mine = reply_frame(5, QByteArray::fromHex(i == 2 ? "0200" : "0300"));
            // The controller answers in order: the late reply, then at once this one.
            link.write(lands == after_next && i == 2 ? late + mine : mine);
        }
        link.wait_end();
    });

    ConsoleCapture console;
    TcpDriver drv;
    QVERIFY(drv.connect("127.0.0.1", peer.port()));
    QList<QByteArray> got;
    got << drv.send_and_recv(request_frame(first_conn), lands == in_time ? 5.0 : 0.3).value_or(QByteArray());
    if (lands == before_next) {
        first_over.raise();
        QVERIFY(late_sent.wait());
    }
    got << drv.send_and_recv(request_frame(5), 5.0).value_or(QByteArray());
    got << drv.send_and_recv(request_frame(5), 5.0).value_or(QByteArray());
    QCOMPARE(got, expected);
    QVERIFY(drv.is_connected());
    drv.disconnect();
    QCOMPARE(console.take(), QString());
    // Nothing but the three requests went out.
    QCOMPARE(peer.requests(), (QList<QByteArray>{request_frame(first_conn), request_frame(5), request_frame(5)}));
}

void TstTcpDriver::peer_closes_connection()
{
    Peer peer([](PeerLink &) {});  // closes the connection as soon as it is accepted

    ConsoleCapture console;
    TcpDriver drv;
    QVERIFY(drv.connect("127.0.0.1", peer.port()));
    QVERIFY(peer.wait_finished());

    // End of stream: nothing, and the link still counts as up.
    QVERIFY(!drv.send_and_recv(request_frame(1), 2.0));
    QVERIFY(drv.is_connected());
    QCOMPARE(console.take(), QString());

    // Writing to the closed connection then fails, which marks the link down.
    for (int i = 0; i < 3 && drv.is_connected(); ++i)
        QVERIFY(!drv.send_and_recv(request_frame(1), 2.0));
    QVERIFY(!drv.is_connected());
    const QString line = console.take();
    QVERIFY2(line.startsWith("Erreur TCP : ") && line.endsWith("\n") && line.count('\n') == 1, qPrintable(line));
    QVERIFY(line.size() > QString("Erreur TCP : \n").size());

    // Later exchanges still try the socket until it is disconnected.
    QVERIFY(!drv.send_and_recv(request_frame(1), 0.5));
    QVERIFY(console.take().startsWith("Erreur TCP : "));
    drv.disconnect();
    QVERIFY(!drv.is_connected());
}

void TstTcpDriver::disconnect_from_another_thread_ends_wait()
{
    Event got_request;
    std::atomic<bool> first_ended{false};
    Peer silent([&](PeerLink &link) {
        if (!link.read_frame())
            return;
        got_request.raise();
        first_ended = link.wait_end();
    });
    const QByteArray answer = reply_frame(7, QByteArray::fromHex("07"));
    std::atomic<bool> second_ended{false};
    Peer next(answers({answer}, &second_ended));

    ConsoleCapture console;
    TcpDriver drv;
    QVERIFY(drv.connect("127.0.0.1", silent.port()));
    auto waiting = std::async(std::launch::async, [&drv] { return drv.send_and_recv(request_frame(3), 60.0); });
    QVERIFY(got_request.wait());

    drv.disconnect();
    // A new link at once must not be handed to the exchange still winding down.
    QVERIFY(drv.connect("127.0.0.1", next.port()));
    QCOMPARE(waiting.wait_for(5s), std::future_status::ready);
    QVERIFY(!waiting.get());
    QVERIFY(drv.is_connected());

    const std::optional<QByteArray> got = drv.send_and_recv(request_frame(7), 2.0);
    QVERIFY(got.has_value());
    QCOMPARE(*got, answer);
    drv.disconnect();
    QCOMPARE(console.take(), QString());
    QCOMPARE(silent.requests(), QList<QByteArray>{request_frame(3)});
    QCOMPARE(next.requests(), QList<QByteArray>{request_frame(7)});
    QTRY_VERIFY(first_ended);
    QTRY_VERIFY(second_ended);
}

void TstTcpDriver::reconnect_same_object()
{
    const QList<QByteArray> answers_of{reply_frame(1, "A"), reply_frame(2, "B"), reply_frame(3, "C")};
    std::atomic<bool> ended[3] = {false, false, false};
    Peer p0(answers({answers_of[0]}, &ended[0]));
    Peer p1(answers({answers_of[1]}, &ended[1]));
    Peer p2(answers({answers_of[2]}, &ended[2]));
    const quint16 ports[3] = {p0.port(), p1.port(), p2.port()};

    TcpDriver drv;
    for (int i = 0; i < 3; ++i) {
        if (i == 2) {
            drv.disconnect();
            QVERIFY(!drv.is_connected());
        }
        // connect itself closes the link before (the second round shows it).
        QVERIFY(drv.connect("127.0.0.1", ports[i]));
        QVERIFY(drv.is_connected());
        if (i > 0)
            QTRY_VERIFY(ended[i - 1]);
        const std::optional<QByteArray> got = drv.send_and_recv(request_frame(quint8(i + 1)), 2.0);
        QVERIFY(got.has_value());
        QCOMPARE(*got, answers_of[i]);
    }
    drv.disconnect();
    QTRY_VERIFY(ended[2]);
}

void TstTcpDriver::exchanges_do_not_interleave()
{
    // The peer echoes each request's connector and answers in two pieces, so an
    // exchange that did not hold the lock would pick up its neighbour's reply.
    Peer peer([](PeerLink &link) {
        while (const std::optional<QByteArray> req = link.read_frame()) {
            const QByteArray r = reply_frame(quint8((*req)[5]), QByteArray(4, (*req)[5]));
            link.write(r.left(4));
            link.write(r.mid(4));
        }
    });
    TcpDriver drv;
    QVERIFY(drv.connect("127.0.0.1", peer.port()));

    constexpr int rounds = 25;
    auto worker = [&drv](int base) {
        int good = 0;
        for (int i = 0; i < rounds; ++i) {
            const quint8 conn = quint8(base + i);
            const std::optional<QByteArray> got = drv.send_and_recv(request_frame(conn), 2.0);
            good += got && *got == reply_frame(conn, QByteArray(4, char(conn)));
        }
        return good;
    };
    auto a = std::async(std::launch::async, worker, 0);
    auto b = std::async(std::launch::async, worker, 100);
    QCOMPARE(a.get(), rounds);
    QCOMPARE(b.get(), rounds);
    QVERIFY(drv.is_connected());
    drv.disconnect();
    QCOMPARE(peer.requests().size(), 2 * rounds);
}

ORVELA_TEST_MAIN_NO_WIDGETS(TstTcpDriver)
#include "tst_tcp_driver.moc"
