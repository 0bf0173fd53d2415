// A control session on its own, without a window or any widget: when it
// polls, when its link may be lent and taken back, and the order a
// connection is let go in.

#include "control/control_session.h"
#include "link/app_constants.h"
#include "link/tcp_driver.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using State = ControlSession::State;

constexpr int POLL_MS = 60;

// A core with fast timings, not connected.
std::shared_ptr<AppCore> fast_core()
{
    auto core = std::make_shared<AppCore>();
    core->set_ack_timeout(0.05);
    core->set_poll_interval(POLL_MS);
    return core;
}

// A core connected over TCP to a simulated controller on loopback.
struct SimCore
{
    SimController sim;
    SimTcpServer server{sim};
    std::shared_ptr<AppCore> core = fast_core();

    bool connect()
    {
        if (!server.start())
            return false;
        core->set_target_ip(QStringLiteral("127.0.0.1"));
        core->set_target_port(server.port());
        return core->tcp()->connect(QStringLiteral("127.0.0.1"), server.port());
    }
};

// Moves a fresh session into the state.
void enter(ControlSession &s, State state)
{
    switch (state) {
    case State::AwaitingLogin:
        s.await_login();
        break;
    case State::Connected:
        break;
    case State::Lent:
        QVERIFY(s.lend());
        break;
    case State::Closing:
        s.set_closing(true);
        break;
    case State::Closed:
        s.set_closed();
        break;
    }
    QCOMPARE(s.state(), state);
}

class CountingLock : public SessionLockHandle
{
public:
    explicit CountingLock(int &releases) : m_releases(releases) {}
    void release() override { ++m_releases; }

private:
    int &m_releases;
};

}  // namespace

class TestSessionRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void polls_only_while_connected_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("polls");
        QTest::newRow("connected") << int(State::Connected) << true;
        QTest::newRow("awaiting a login") << int(State::AwaitingLogin) << false;
        QTest::newRow("lent") << int(State::Lent) << false;
        QTest::newRow("closing") << int(State::Closing) << false;
        QTest::newRow("closed") << int(State::Closed) << false;
    }

    void polls_only_while_connected()
    {
        QFETCH(int, state);
        QFETCH(bool, polls);
        ControlSession s(fast_core());
        enter(s, State(state));
        s.start_polling();
        QCOMPARE(s.poll_active(), polls);
        QCOMPARE(s.poll_timer()->isActive(), polls);
        QSignalSpy queued(&s, &ControlSession::cycle_queued);
        QCOMPARE(s.trigger_poll(), polls);
        QCOMPARE(queued.count(), polls ? 1 : 0);
    }

    void one_cycle_until_its_result_is_handled()
    {
        ControlSession s(fast_core());
        QSignalSpy queued(&s, &ControlSession::cycle_queued);
        s.start_polling();
        QVERIFY(queued.wait(2000));
        // Nobody handled the result: no cycle follows on its own.
        QTest::qWait(4 * POLL_MS);
        QCOMPARE(queued.count(), 1);
        QVERIFY(!s.poll_timer()->isActive());

        s.rearm();
        QVERIFY(queued.wait(2000));
        QCOMPARE(queued.count(), 2);

        // Paused: a handled result arms nothing.
        s.stop_polling();
        s.rearm();
        QVERIFY(!s.poll_timer()->isActive());
        QCOMPARE(s.trigger_poll(), false);
    }

    void states_of_a_connection()
    {
        ControlSession s(fast_core());
        QCOMPARE(s.state(), State::Connected);
        QVERIFY(!s.relogin());
        s.await_login();
        QVERIFY(s.awaiting_login());
        s.logged_in();
        QCOMPARE(s.state(), State::Connected);

        s.set_closing(true);
        QVERIFY(s.closing());
        QVERIFY(s.link()->closing.load());
        s.set_closing(false);
        QCOMPARE(s.state(), State::Connected);
        QVERIFY(!s.link()->closing.load());

        // Closed stays closed, whatever asks.
        s.set_closed();
        s.set_closing(false);
        s.logged_in();
        QCOMPARE(s.state(), State::Closed);
        QVERIFY(s.link()->stale(s.generation()));
    }

    void lends_only_a_tcp_link_of_its_own_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("lends");
        QTest::addColumn<int>("after");
        QTest::newRow("tcp, connected") << int(LinkMode::Tcp) << int(State::Connected) << true << int(State::Lent);
        QTest::newRow("tcp, lent again") << int(LinkMode::Tcp) << int(State::Lent) << true << int(State::Lent);
        QTest::newRow("tcp, being let go") << int(LinkMode::Tcp) << int(State::Closing) << true << int(State::Closing);
        QTest::newRow("tcp, awaiting a login")
            << int(LinkMode::Tcp) << int(State::AwaitingLogin) << false << int(State::AwaitingLogin);
        QTest::newRow("tcp, closed") << int(LinkMode::Tcp) << int(State::Closed) << false << int(State::Closed);
        QTest::newRow("rs485") << int(LinkMode::Rs485) << int(State::Connected) << false << int(State::Connected);
        QTest::newRow("ble") << int(LinkMode::Ble) << int(State::Connected) << false << int(State::Connected);
    }

    void lends_only_a_tcp_link_of_its_own()
    {
        QFETCH(int, mode);
        QFETCH(int, state);
        QFETCH(bool, lends);
        QFETCH(int, after);
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        enter(s, State(state));
        sc.core->set_link_mode(LinkMode(mode));
        s.start_polling();
        const bool polled = s.poll_active();

        QCOMPARE(s.lend(), lends);
        QCOMPARE(s.state(), State(after));
        // A lend stops polling and closes the socket; cycles queued before it
        // fail as the lend's doing.
        QCOMPARE(s.poll_active(), lends ? false : polled);
        QCOMPARE(sc.core->tcp()->is_connected(), !lends);
        QCOMPARE(s.own_failure(0), !lends);
    }

    void takes_back_once_per_lend()
    {
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        const std::shared_ptr<TcpDriver> tcp = sc.core->tcp();
        QVERIFY(!s.take_back());  // nothing lent

        QVERIFY(s.lend());
        QVERIFY(s.take_back());
        QCOMPARE(s.state(), State::Connected);
        QCOMPARE(sc.core->tcp(), tcp);
        QVERIFY(tcp->is_connected());
        QVERIFY(s.poll_active());
        QVERIFY(!s.take_back());
    }

    void a_link_that_does_not_come_back_leaves_polling_off()
    {
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        QVERIFY(s.lend());
        sc.server.stop();
        QVERIFY(!s.take_back());
        QCOMPARE(s.state(), State::Connected);
        QVERIFY(!s.poll_active());
    }

    void letting_go_drops_the_connection()
    {
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        int releases = 0;
        sc.core->_session_lock = std::make_shared<CountingLock>(releases);
        const int gen = s.generation();
        s.start_polling();
        {
            std::lock_guard<std::mutex> g(s.link()->freeze_lock);
            s.link()->room_unit_queue.push_back(3);
            s.link()->freeze_until.insert(QStringLiteral("Tcons"), 1e12);
        }
        s.resume_after_room_unit();

        s.let_go();
        QVERIFY(s.closing());
        QCOMPARE(s.generation(), gen + 1);
        QVERIFY(s.relogin());
        QVERIFY(s.link()->stale(gen));
        QVERIFY(!s.poll_active());
        QVERIFY(!s.poll_timer()->isActive());
        QVERIFY(!s.resume_timer()->isActive());
        {
            std::lock_guard<std::mutex> g(s.link()->freeze_lock);
            QVERIFY(s.link()->room_unit_queue.empty());
            QVERIFY(s.link()->freeze_until.isEmpty());
        }

        s.close_link();
        QVERIFY(!sc.core->tcp()->is_connected());
        s.release_session_lock();
        s.release_session_lock();
        QCOMPARE(releases, 1);
        QVERIFY(!sc.core->_session_lock);

        QPointer<QThread> thread = s.poll_thread();
        QVERIFY(thread && thread->isRunning());
        s.end_poll_thread();
        QVERIFY(thread.isNull());
        QVERIFY(!s.poll_thread());
        QVERIFY(!s.poll_worker());
        s.end_poll_thread();  // once is enough
        // No worker: nothing is queued any more.
        s.set_closing(false);
        s.start_polling();
        QCOMPARE(s.trigger_poll(), false);
    }

    // Letting a connection go waits for the cycle on the poll thread, never
    // for nothing and never longer than asked.
    void waits_for_the_cycle_under_way_only_data()
    {
        QTest::addColumn<int>("reply_delay_ms");  // -1: no cycle queued
        QTest::addColumn<int>("limit_ms");
        QTest::addColumn<bool>("ended_in_time");
        QTest::newRow("nothing queued") << -1 << 20000 << true;
        QTest::newRow("a cycle that ends in time") << 300 << 20000 << true;
        QTest::newRow("a cycle still waiting for its reply") << 1500 << 50 << false;
    }

    void waits_for_the_cycle_under_way_only()
    {
        QFETCH(int, reply_delay_ms);
        QFETCH(int, limit_ms);
        QFETCH(bool, ended_in_time);
        SimCore sc;
        QVERIFY(sc.connect());
        sc.core->set_ack_timeout(10.0);
        if (reply_delay_ms >= 0)
            sc.sim.add_fault(SimFault::delay(reply_delay_ms, {}, 1));
        ControlSession s(sc.core);
        std::atomic<int> ends{0};
        auto count = [&ends] { ++ends; };
        PollWorker *worker = s.poll_worker();
        connect(worker, &PollWorker::result_ready, worker, count, Qt::DirectConnection);
        connect(worker, &PollWorker::error_network, worker, count, Qt::DirectConnection);
        connect(worker, &PollWorker::error_comm, worker, count, Qt::DirectConnection);
        if (reply_delay_ms >= 0) {
            QSignalSpy queued(&s, &ControlSession::cycle_queued);
            s.start_polling();
            QVERIFY(queued.wait(5000));
        }

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(s.wait_cycle_end(std::chrono::milliseconds(limit_ms)), ended_in_time);
        // Idle, it does not wait at all.
        if (reply_delay_ms < 0)
            QVERIFY(clock.elapsed() < limit_ms / 2);
        QCOMPARE(ends.load(), ended_in_time && reply_delay_ms >= 0 ? 1 : 0);
        // A cycle that outlived the wait is still waited for by the next one.
        QVERIFY(s.wait_cycle_end(std::chrono::milliseconds(20000)));
        QCOMPARE(ends.load(), reply_delay_ms >= 0 ? 1 : 0);
    }

    void room_unit_presses_wait_for_their_connection()
    {
        ControlSession s(fast_core());
        s.set_closing(true);
        s.press_room_unit(2, [] { return false; });
        {
            std::lock_guard<std::mutex> g(s.link()->freeze_lock);
            QVERIFY(s.link()->room_unit_queue.empty());
            QVERIFY(!s.link()->room_unit_worker);
        }
        s.set_closing(false);
        s.start_polling();
        s.press_room_unit(2, [] { return false; });
        // Polling pauses for the burst until the queue is drained.
        QVERIFY(!s.poll_active());
        QVERIFY(s.runner()->wait_idle(3000));
        std::lock_guard<std::mutex> g(s.link()->freeze_lock);
        QVERIFY(s.link()->room_unit_queue.empty());
        QVERIFY(!s.link()->room_unit_worker);
    }

    void frozen_keys_keep_their_answer_a_moment()
    {
        ControlSession s(fast_core());
        {
            std::lock_guard<std::mutex> g(s.link()->freeze_lock);
            s.link()->freeze_until.insert(QStringLiteral("Tcons"), 100.5);
            s.link()->freeze_until.insert(QStringLiteral("ModeVentil"), 99.0);
        }
        const DataUpdates values{{QStringLiteral("Tcons"), 21.0},
                                 {QStringLiteral("ModeVentil"), QStringLiteral("AUTO")},
                                 {QStringLiteral("Tamb"), 20.0}};
        const DataUpdates kept = s.drop_frozen(values, 100.0);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].first, QStringLiteral("ModeVentil"));
        QCOMPARE(kept[1].first, QStringLiteral("Tamb"));
        {
            std::lock_guard<std::mutex> g(s.link()->freeze_lock);
            QVERIFY(!s.link()->freeze_until.contains(QStringLiteral("ModeVentil")));
        }
        // Once expired, nothing is held back.
        QVERIFY(s.drop_frozen(values, 101.0) == values);
    }
};

QTEST_GUILESS_MAIN(TestSessionRules)
#include "tst_session_rules.moc"
