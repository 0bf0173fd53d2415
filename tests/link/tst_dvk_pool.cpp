/*
 * Runs submit_dvk_action and dvk_session against loopback ports: one whose listener has just
 * closed, so connecting fails, or a live QTcpServer that the actions never talk to. Submitted
 * actions run on pool threads and their callbacks arrive on the GUI thread, so a test must keep
 * its event loop turning, through the QTRY macros or qWait, until a callback has filled its
 * locals. Those locals are captured by reference and have to outlive the actions, which is why
 * blocked actions wait on a Gate declared after them. The pool is shared between tests;
 * shutdown_pool ends it and the next submission makes a new one.
 */
#include "folder_test_main.h"
#include <QtTest>
#include <QTcpServer>
#include <QTcpSocket>

#include "link/qt_dvk_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
// A type of its own, so that error_texts has a distinctive name to look for in the reported error.
struct SilentRuntimeError : std::runtime_error
{
    SilentRuntimeError() : std::runtime_error("") {}
};

// A gate the test opens to let blocked actions finish.
struct Gate
{
    // Opened on destruction too, so a failing test never leaves actions blocked on its stack.
    ~Gate()
    {
        // Opening comes first, then the event loop runs for 200 ms so that freed actions can
        // return and their callbacks be delivered while the test's other locals still exist. This
        // works because each test declares its Gate last, and locals are destroyed in reverse
        // order.
        release();
        QTest::qWait(200);
    }
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait()
    {
        std::unique_lock<std::mutex> lk(m);
        // The predicate covers spurious wake-ups and a gate opened before the wait began. After
        // ten seconds the action goes on even if nobody opened the gate.
        cv.wait_for(lk, std::chrono::seconds(10), [this] { return open; });
    }
    void release()
    {
        // The flag changes under the mutex so that a waiter between its check and its sleep cannot
        // miss the notification. Up to four actions may be waiting, hence notify_all; the gate
        // stays open afterwards.
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

// Port 0 lets the system pick a free port. The number must be read before close(), because a
// server that no longer listens reports port 0.
quint16 closed_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}
}  // namespace

class TestDvkPool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void connection_refused_reaches_callback()
    {
        const quint16 port = closed_port();
        // Starts as a valid variant, so the isValid check below proves that the callback delivered
        // an invalid result.
        QVariant got = QStringLiteral("unset");
        std::optional<QString> error;
        bool called = false;
        submit_dvk_action(
            QStringLiteral("127.0.0.1"), [](DvkDriver &) { return QVariant(1); },
            [&](const QVariant &r, const std::optional<QString> &e) {
                called = true;
                got = r;
                error = e;
            },
            port);
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
        QVERIFY(!got.isValid());
        // value_or turns a missing error into an empty string, so the comparison fails with a
        // readable message instead of reading an empty optional.
        QCOMPARE(error.value_or(QString()), QStringLiteral("Connexion TCP impossible sur 127.0.0.1:%1").arg(port));
    }

    // Unlike submit_dvk_action, dvk_session works in the caller's thread: the failure comes back
    // as an exception, and the action must not have run because the connection is made first.
    void session_raises_connection_error()
    {
        const quint16 port = closed_port();
        bool ran = false;
        try {
            dvk_session(
                QStringLiteral("127.0.0.1"), [&](DvkDriver &) { ran = true; }, port);
            QFAIL("no exception");
        } catch (const DvkConnectionError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Connexion TCP impossible sur 127.0.0.1:%1").arg(port));
        }
        QVERIFY(!ran);
    }

    void error_texts_data()
    {
        QTest::addColumn<bool>("empty_message");
        QTest::newRow("message") << false;
        QTest::newRow("empty message gives the kind name") << true;
    }
    void error_texts()
    {
        QFETCH(bool, empty_message);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        std::optional<QString> error;
        // Any valid value will do here: the callback has to replace it with an invalid one.
        QVariant result = 5;
        bool called = false;
        submit_dvk_action(
            QStringLiteral("127.0.0.1"),
            [empty_message](DvkDriver &) -> QVariant {
                if (empty_message)
                    throw SilentRuntimeError();
                // The accented text checks that the message survives the way from what() to
                // QString as UTF-8.
                throw std::runtime_error("Écriture refusée");
            },
            [&](const QVariant &r, const std::optional<QString> &e) {
                called = true;
                result = r;
                error = e;
            },
            server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
        QVERIFY(!result.isValid());
        QVERIFY(error.has_value());
        // The type sits in an unnamed namespace, so its full name carries more than the class
        // name; hence contains rather than equality.
        if (empty_message)
            QVERIFY2(error->contains(QStringLiteral("SilentRuntimeError")), qPrintable(*error));
        else
            QCOMPARE(*error, QStringLiteral("Écriture refusée"));
    }

    void success_gives_result_without_error()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QVariant result;
        // Starts with a value so that the final check proves the callback was given an empty
        // optional.
        std::optional<QString> error = QStringLiteral("unset");
        bool called = false;
        submit_dvk_action(
            QStringLiteral("127.0.0.1"), [](DvkDriver &) { return QVariant(42); },
            [&](const QVariant &r, const std::optional<QString> &e) {
                called = true;
                result = r;
                error = e;
            },
            server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
        QCOMPARE(result.toInt(), 42);
        QVERIFY(!error.has_value());
    }

    void at_most_four_at_once_and_callbacks_on_gui_thread()
    {
        QTcpServer server;
        // No code here takes the connections off the server, so they stay pending; the limit is
        // kept well above the six submissions.
        server.setMaxPendingConnections(64);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Actions update these from several threads, so they are atomic. The list and flag below
        // are plain because only the callbacks write them, on the GUI thread.
        std::atomic<int> running{0}, peak{0}, started{0}, unnamed{0};
        QList<int> order;
        bool all_on_gui = true;
        Gate gate;
        for (int i = 0; i < 6; ++i) {
            submit_dvk_action(
                QStringLiteral("127.0.0.1"),
                [&, i](DvkDriver &) {
                    if (!QThread::currentThread()->objectName().startsWith(QLatin1String("dvk-pool")))
                        ++unnamed;
                    const int now = ++running;
                    int p = peak.load();
                    // Raises peak to now unless another thread has already gone higher. A failed
                    // exchange reloads p: with now 3 and p 2, if another thread stored 4
                    // meanwhile, p becomes 4 and the loop ends.
                    while (now > p && !peak.compare_exchange_weak(p, now)) {
                    }
                    ++started;
                    // Only the first four block. This relies on actions starting in the order of
                    // submission; a fifth started early would not block and would push started
                    // past 4.
                    if (i < 4)
                        gate.wait();
                    --running;
                    return QVariant(i);
                },
                [&](const QVariant &r, const std::optional<QString> &) {
                    all_on_gui = all_on_gui && QThread::currentThread() == qApp->thread();
                    order.append(r.toInt());
                },
                server.serverPort());
        }
        QTRY_COMPARE_WITH_TIMEOUT(started.load(), 4, 5000);
        // The fifth and sixth wait while four sessions run.
        QTest::qWait(100);
        // The QTRY macro returns the moment the count reaches 4, so this second look is what
        // catches a fifth action starting late.
        QCOMPARE(started.load(), 4);
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 6, 5000);
        QVERIFY(peak.load() <= 4);
        QVERIFY(all_on_gui);
        QCOMPARE(unnamed.load(), 0);  // every action ran on a pool thread
    }

    void shutdown_drops_queued_actions()
    {
        QTcpServer server;
        server.setMaxPendingConnections(64);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        std::atomic<int> started{0};
        std::atomic<int> ran_late{0};
        int callbacks = 0;
        Gate gate;
        for (int i = 0; i < 6; ++i) {
            submit_dvk_action(
                QStringLiteral("127.0.0.1"),
                [&, i](DvkDriver &) {
                    // With four running at once, actions 4 and 5 are the queued ones that the
                    // shutdown has to drop.
                    if (i >= 4)
                        ++ran_late;
                    ++started;
                    gate.wait();
                    return QVariant(i);
                },
                [&](const QVariant &, const std::optional<QString> &) { ++callbacks; },
                server.serverPort());
        }
        QTRY_COMPARE_WITH_TIMEOUT(started.load(), 4, 5000);
        // The gate is still closed, so shutdown_pool must return without waiting for the four
        // running actions; otherwise it would sit here until their ten-second limit.
        shutdown_pool();
        gate.release();
        // Running actions still deliver their callbacks after the shutdown. The further 100 ms
        // below gives a stray callback of a dropped action time to show up.
        QTRY_COMPARE_WITH_TIMEOUT(callbacks, 4, 5000);
        QTest::qWait(100);
        QCOMPARE(callbacks, 4);
        QCOMPARE(ran_late.load(), 0);

        // A later submission makes a new pool.
        bool called = false;
        submit_dvk_action(
            QStringLiteral("127.0.0.1"), [](DvkDriver &) { return QVariant(1); },
            [&](const QVariant &, const std::optional<QString> &) { called = true; }, server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
    }

    void session_closes_its_connection_after_an_error()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        bool threw = false;
        try {
            dvk_session(
                QStringLiteral("127.0.0.1"), [](DvkDriver &) { throw std::runtime_error("boom"); },
                server.serverPort());
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QVERIFY(threw);
        // The system completes the TCP handshake for a listening socket by itself, so the session
        // could connect and fail before the server object picks up the connection here.
        QVERIFY(server.waitForNewConnection(2000));
        QTcpSocket *peer = server.nextPendingConnection();
        QVERIFY(peer);
        // The peer may already have noticed the close, and waitForDisconnected is meaningful only
        // while a connection is still there. The socket belongs to the server, so it is not
        // deleted.
        if (peer->state() == QAbstractSocket::ConnectedState)
            QVERIFY(peer->waitForDisconnected(2000));
        QCOMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    }

    // Runs once after the last test, ending whichever pool the tests left behind.
    void cleanupTestCase() { shutdown_pool(); }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestDvkPool)
#include "tst_dvk_pool.moc"
