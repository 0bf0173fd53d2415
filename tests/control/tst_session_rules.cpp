// A control session on its own, without a window or any widget: when it
// polls, what it makes of a poll result, which reports it lets through, when
// its link may be lent and taken back, how it waits for writes, and the order
// a connection is let go in.

#include "folder_test_main.h"
#include "control/control_session.h"
#include "link/app_constants.h"
#include "link/tcp_driver.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "support_session_access.h"
#include "timeprog/serial_jobs.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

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

// A session that waits for one time-program queue's write sequences too.
struct SessionWithSequences
{
    ControlSession session{fast_core()};
    SerialJobQueue queue;

    SessionWithSequences()
    {
        queue.set_runner(session.runner());
        queue.set_longest({1, 0});
        session.set_sequences([this] { return QList<SerialJobQueue *>{&queue}; });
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
        ControlSessionTestAccess::set_closed(s);
        break;
    }
    QCOMPARE(s.state(), state);
}

using Access = ControlSessionTestAccess;

// Runs the event loop until a timer of `ms` started now has fired: every
// timer of the thread due before it has fired by then.
void run_timers_due_before(QObject *context, int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, context, [&loop] { loop.quit(); });
    loop.exec();
}

// A poll result from "key=value" texts; "true" and "false" are flags.
PollUpdate poll_update(const QStringList &pairs)
{
    PollUpdate u;
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(eq), value = pair.mid(eq + 1);
        if (value == QLatin1String("true") || value == QLatin1String("false"))
            u.set(key, value == QLatin1String("true"));
        else
            u.set(key, value);
    }
    return u;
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

    // What a result shows, in decoding order, and what the history keeps:
    // one point per shown value that has a number, none for anything else.
    void a_poll_result_is_shown_then_kept_data()
    {
        QTest::addColumn<QString>("dt");
        QTest::addColumn<QStringList>("in");
        QTest::addColumn<QString>("frozen");
        QTest::addColumn<QStringList>("shown");  // key=text
        QTest::addColumn<QStringList>("sensor_errors");
        QTest::newRow("date, flags left out, texts trimmed")
            << "Mercredi 29/04/26 15:10:05"
            << QStringList{"AI1_CO2=Erreur mesure", "__ai_err_AI1_CO2__=true", "K=21,5 °C", "L= ON "} << ""
            << QStringList{"AI1_CO2=Erreur mesure", "K=21,5 °C", "L=ON"} << QStringList{"AI1_CO2"};
        QTest::newRow("running time from both halves")
            << "" << QStringList{"StartTimeLSB=-1 s", "StartTimeMSB=0 s"} << ""
            << QStringList{"StartTimeLSB=-1 s", "StartTimeMSB=0 s", "UPTIME=18h 12min"} << QStringList{};
        QTest::newRow("days of running time")
            << "" << QStringList{"StartTimeLSB=0 s", "StartTimeMSB=2 s"} << ""
            << QStringList{"StartTimeLSB=0 s", "StartTimeMSB=2 s", "UPTIME=1j 12h 24min"} << QStringList{};
        QTest::newRow("one half alone") << "" << QStringList{"StartTimeLSB=5 s"} << ""
                                        << QStringList{"StartTimeLSB=5 s"} << QStringList{};
        QTest::newRow("a half wider than a word")
            << "" << QStringList{"StartTimeLSB=1 s", "StartTimeMSB=99999999999999 s"} << ""
            << QStringList{"StartTimeLSB=1 s", "StartTimeMSB=99999999999999 s"} << QStringList{};
        QTest::newRow("a frozen key held back")
            << "" << QStringList{"Tcons=19.0 °C", "RegimeActuel=HORS-GEL", "Tamb=20.5 °C"} << "Tcons"
            << QStringList{"RegimeActuel=HORS-GEL", "Tamb=20.5 °C"} << QStringList{};
    }

    void a_poll_result_is_shown_then_kept()
    {
        QFETCH(QString, dt);
        QFETCH(QStringList, in);
        QFETCH(QString, frozen);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, sensor_errors);
        const std::shared_ptr<AppCore> core = fast_core();
        ControlSession s(core);
        if (!frozen.isEmpty())
            Access::freeze(s, frozen, 1e12);
        // A cycle was queued and nobody handled its result yet.
        QSignalSpy queued(&s, &ControlSession::cycle_queued);
        s.start_polling();
        QVERIFY(queued.wait(2000));
        QVERIFY(!s.poll_timer()->isActive());

        QList<PollShown> seen;
        int points_before = 0;
        auto points = [&core] {
            int n = 0;
            for (const HistoryBuffer &h : std::as_const(core->_history))
                n += h.size();
            return n;
        };
        connect(&s, &ControlSession::poll_shown, this, [&](const PollShown &p) {
            seen << p;
            // Shown first: nothing in the history yet, no next cycle armed.
            QCOMPARE(points(), points_before);
            QVERIFY(!s.poll_timer()->isActive());
        });
        s.take_poll_result(dt.isEmpty() ? std::nullopt : std::optional<QString>(dt), poll_update(in));

        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].datetime, dt);
        QStringList texts, errors, keys;
        for (const PollShown::Value &v : seen[0].values) {
            keys << v.key;
            texts << v.key + QLatin1Char('=') + v.text;
            if (v.reading.sensor_error)
                errors << v.key;
            QCOMPARE(core->_history.value(v.key).size(), v.reading.number ? 1 : 0);
            if (v.reading.number)
                QCOMPARE(core->_history.value(v.key).at(0)->second, *v.reading.number);
        }
        QCOMPARE(texts, shown);
        QCOMPARE(errors, sensor_errors);
        for (const QString &pair : in) {
            const QString key = pair.section(QLatin1Char('='), 0, 0);
            if (!keys.contains(key))
                QVERIFY2(!core->_history.contains(key), qPrintable(key));
        }
        // The next cycle follows the handled result, while polling is wanted.
        QVERIFY(s.poll_timer()->isActive());
        s.stop_polling();
        points_before = points();
        s.take_poll_result(std::nullopt, poll_update(in));
        QCOMPARE(seen.size(), 2);
        QVERIFY(!s.poll_timer()->isActive());
    }

    // A report reaches its handler only for the connection it was sent for,
    // in the order sent; report_handled() follows each, even one whose
    // handler threw, and a job's result goes only to a context still there.
    void reports_of_a_former_connection_are_dropped()
    {
        ControlSession s(fast_core());
        const int former = s.generation();
        s.log_out({});
        const int current = s.generation();
        QVERIFY(current != former);

        QStringList seen;
        QList<int> handled_before;  // report_handled() count when each was seen
        QSignalSpy handled(&s, &ControlSession::report_handled);
        s.on_report(&ControlSession::apply_reported, this, [&](const QString &key, const QVariantMap &) {
            seen << key;
            handled_before << int(handled.count());
        });
        s.on_report(&ControlSession::status_reported, this,
                    [](const QString &) { throw std::runtime_error("un gestionnaire qui échoue"); });
        const auto channel = s.channel();
        channel->apply(former, QStringLiteral("old"));
        channel->apply(current, QStringLiteral("first"));
        channel->status(current, QStringLiteral("throws"));
        channel->deliver(former, {}, [&] { seen << QStringLiteral("old done"); });
        channel->deliver(current, {}, [&] { seen << QStringLiteral("done"); });
        auto *context = new QObject;
        channel->deliver(current, context, [&] { seen << QStringLiteral("done for a context gone"); });
        delete context;
        channel->apply(current, QStringLiteral("second"));
        QCoreApplication::sendPostedEvents();

        QCOMPARE(seen, (QStringList{QStringLiteral("first"), QStringLiteral("done"), QStringLiteral("second")}));
        QCOMPARE(handled_before, (QList<int>{0, 4}));
        QCOMPARE(handled.count(), 5);
    }

    // The session takes its own poll cycles' outcomes: a result is shown, a
    // failure of its own link is told once as link_failed; those of a former
    // connection, and a failure of a cycle queued before a lend, are no news.
    void takes_its_own_poll_outcomes_data()
    {
        QTest::addColumn<QString>("outcome");  // result, network, comm
        QTest::addColumn<bool>("former");      // sent for the former connection
        QTest::addColumn<bool>("lent_since");  // the link was lent after the cycle was queued
        QTest::addColumn<int>("shown");
        QTest::addColumn<QList<bool>>("failed");
        QTest::newRow("a result") << "result" << false << false << 1 << QList<bool>{};
        QTest::newRow("a result of the former connection") << "result" << true << false << 0 << QList<bool>{};
        QTest::newRow("the link down") << "network" << false << false << 0 << QList<bool>{true};
        QTest::newRow("a fault within the cycle") << "comm" << false << false << 0 << QList<bool>{false};
        QTest::newRow("a failure of the former connection") << "network" << true << false << 0 << QList<bool>{};
        QTest::newRow("a failure of a cycle queued before a lend") << "comm" << false << true << 0 << QList<bool>{};
    }

    void takes_its_own_poll_outcomes()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, former);
        QFETCH(bool, lent_since);
        QFETCH(int, shown);
        QFETCH(QList<bool>, failed);
        ControlSession s(fast_core());
        int gen = s.generation();
        if (former)
            s.log_out({});
        else
            gen = s.generation();
        const int epoch = 0;
        if (lent_since)
            QVERIFY(s.lend());
        QList<PollShown> seen;
        connect(&s, &ControlSession::poll_shown, this, [&](const PollShown &p) { seen << p; });
        QList<bool> told;
        connect(&s, &ControlSession::link_failed, this, [&](bool network) { told << network; });
        QSignalSpy handled(&s, &ControlSession::report_handled);

        if (outcome == QLatin1String("result"))
            s.channel()->poll_result(gen, QStringLiteral("Mercredi 29/04/26 15:10:05"),
                                     poll_update({QStringLiteral("Tamb=20.5 °C")}));
        else
            s.channel()->poll_error(gen, epoch, outcome == QLatin1String("network"));
        QCoreApplication::sendPostedEvents();

        QCOMPARE(seen.size(), shown);
        if (shown)
            QCOMPARE(seen[0].datetime, QStringLiteral("Mercredi 29/04/26 15:10:05"));
        QCOMPARE(told, failed);
        QCOMPARE(handled.count(), former ? 0 : 1);
    }

    // A logout or a close asked while a write runs goes on once the write
    // has ended and what its result queued has run, or once the write has
    // run as long as it may; asked twice, the logout goes on once, and not
    // at all when that connection was let go meanwhile.
    void waits_for_the_writes_under_way_data()
    {
        QTest::addColumn<bool>("ends_first");  // the write ends before the wait gives up
        QTest::addColumn<bool>("let_go");      // the connection is let go during the wait
        QTest::addColumn<QStringList>("order");
        QTest::newRow("the write ends first")
            << true << false << QStringList{"write done", "queued by its result", "then", "log out"};
        QTest::newRow("the write outlives the wait")
            << false << false << QStringList{"then", "log out", "write done", "queued by its result"};
        QTest::newRow("the connection let go meanwhile") << true << true << QStringList{"then"};
    }

    void waits_for_the_writes_under_way()
    {
        QFETCH(bool, ends_first);
        QFETCH(bool, let_go);
        QFETCH(QStringList, order);
        ControlSession s(fast_core());
        QStringList seen;
        QVERIFY(!s.after_writes([&] { seen << QStringLiteral("no write"); }));
        QVERIFY(!s.log_out_after_writes([&] { seen << QStringLiteral("no write"); }));

        // A write that ends when the test lets it.
        const auto release = std::make_shared<std::atomic<bool>>(false);
        struct Release
        {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Release() { flag->store(true); }
        } release_at_end{release};
        RunOptions writes;
        writes.writes = true;
        s.runner()->run<int>(
            [release](DeviceJob &) {
                for (QDeadlineTimer bound(60000); !release->load() && !bound.hasExpired();)
                    QThread::msleep(2);
                return 1;
            },
            this,
            [&](int) {
                seen << QStringLiteral("write done");
                QMetaObject::invokeMethod(
                    this, [&] { seen << QStringLiteral("queued by its result"); }, Qt::QueuedConnection);
            },
            writes);
        QCOMPARE(s.runner()->writes_active(), 1);

        QVERIFY(s.after_writes([&] { seen << QStringLiteral("then"); }));
        QVERIFY(s.log_out_after_writes([&] { seen << QStringLiteral("log out"); }));
        QVERIFY(s.log_out_after_writes([&] { seen << QStringLiteral("log out again"); }));
        if (let_go)
            s.log_out({});
        if (ends_first)
            release->store(true);
        else
            QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("log out")), 60000);
        release->store(true);
        QVERIFY(s.runner()->wait_idle(60000));
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= order.size(), 60000);
        // Whatever the last of them still queues.
        for (int hop = 0; hop < 3; ++hop)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, order);
    }

    // The time-program tabs' write sequences, queued or running, are waited
    // for as the runner's writes are; their reads are not, and a write
    // dropped with its connection is not waited for either.
    void waits_for_the_time_program_sequences_data()
    {
        QTest::addColumn<bool>("read_first");  // a read sequence runs before the write
        QTest::addColumn<bool>("ends_first");  // the write ends before the wait gives up
        QTest::addColumn<QStringList>("order");
        QTest::newRow("a queued write behind a read")
            << true << true << QStringList{"read done", "write done", "queued by its result", "then"};
        QTest::newRow("a running write") << false << true << QStringList{"write done", "queued by its result", "then"};
        QTest::newRow("a write that outlives the wait")
            << false << false << QStringList{"then", "write done", "queued by its result"};
    }

    void waits_for_the_time_program_sequences()
    {
        QFETCH(bool, read_first);
        QFETCH(bool, ends_first);
        QFETCH(QStringList, order);
        SessionWithSequences fixture;
        ControlSession &s = fixture.session;
        SerialJobQueue &queue = fixture.queue;
        QStringList seen;

        const auto release = std::make_shared<std::atomic<bool>>(false);
        struct Release
        {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Release() { flag->store(true); }
        } release_at_end{release};
        const auto hold = [release] {
            for (QDeadlineTimer bound(60000); !release->load() && !bound.hasExpired();)
                QThread::msleep(2);
        };
        // Its outcome goes through the channel, and queues more in turn.
        const auto done = [this, &seen](const QString &what) {
            post_for_sequence(this, [this, &seen, what] {
                seen << what;
                if (what == QLatin1String("write done"))
                    QMetaObject::invokeMethod(
                        this, [&seen] { seen << QStringLiteral("queued by its result"); }, Qt::QueuedConnection);
            });
        };
        if (read_first) {
            queue.post(
                [hold, done] {
                    hold();
                    done(QStringLiteral("read done"));
                },
                {}, SerialJobQueue::Kind::Read);
            QCOMPARE(queue.writes_pending(), 0);
            QVERIFY(!s.after_writes([&] { seen << QStringLiteral("no write"); }));
        }
        queue.post([hold, done] {
            hold();
            done(QStringLiteral("write done"));
        });
        QCOMPARE(queue.writes_pending(), 1);
        QCOMPARE(s.runner()->writes_active(), 0);

        QVERIFY(s.after_writes([&] { seen << QStringLiteral("then"); }));
        if (ends_first)
            release->store(true);
        else
            QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("then")), 60000);
        release->store(true);
        QVERIFY(queue.wait_idle(60000));
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= order.size(), 60000);
        for (int hop = 0; hop < 3; ++hop)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, order);
        QCOMPARE(queue.writes_pending(), 0);
        QVERIFY(!s.after_writes([&] { seen << QStringLiteral("no write"); }));
    }

    // A write's result asks its user (a modal box runs a loop of its own):
    // what waited for the write goes on after the answer, never over the box.
    void waits_for_the_answer_to_a_writes_box()
    {
        SessionWithSequences fixture;
        ControlSession &s = fixture.session;
        SerialJobQueue &queue = fixture.queue;
        bool box_up = false;
        s.set_box_shown([&box_up] { return box_up; });
        QStringList seen;
        queue.post([this, &seen, &box_up] {
            post_for_sequence(this, [&seen, &box_up] {
                seen << QStringLiteral("box shown");
                box_up = true;
                QEventLoop box;
                // The user reads it for a moment.
                QTimer::singleShot(200, &box, [&seen, &box] {
                    seen << QStringLiteral("box answered");
                    box.quit();
                });
                box.exec();
                box_up = false;
            });
        });
        QVERIFY(s.after_writes([&] { seen << (box_up ? QStringLiteral("then, over the box") : QStringLiteral("then")); }));
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 3, 20000);
        for (int hop = 0; hop < 3; ++hop)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, (QStringList{"box shown", "box answered", "then"}));
        QVERIFY(queue.wait_idle(20000));
    }

    // A write that has ended on its thread is waited for until its result
    // has run on this one: a box it opens comes before what waited.
    void waits_for_a_result_on_its_way_data()
    {
        QTest::addColumn<bool>("sequence");  // a time-program sequence, else a runner's write
        QTest::newRow("a runner's write") << false;
        QTest::newRow("a time-program sequence") << true;
    }

    void waits_for_a_result_on_its_way()
    {
        QFETCH(bool, sequence);
        SessionWithSequences fixture;
        ControlSession &s = fixture.session;
        SerialJobQueue &queue = fixture.queue;
        QStringList seen;
        if (sequence) {
            queue.post([this, &seen] { post_for_sequence(this, [&seen] { seen << QStringLiteral("write done"); }); });
        } else {
            RunOptions writes;
            writes.writes = true;
            s.runner()->run<int>([](DeviceJob &) { return 1; }, this,
                                 [&seen](int) { seen << QStringLiteral("write done"); }, writes);
        }
        // Ended on its thread; this one has handled nothing since.
        QVERIFY(sequence ? queue.wait_idle(20000) : s.runner()->wait_idle(20000));
        QVERIFY(s.after_writes([&] { seen << QStringLiteral("then"); }));
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 2, 20000);
        for (int hop = 0; hop < 3; ++hop)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, (QStringList{"write done", "then"}));
        QCOMPARE(queue.writes_pending(), 0);
        QCOMPARE(s.runner()->writes_active(), 0);
    }

    void a_write_sequence_dropped_with_its_connection_is_not_waited_for()
    {
        ControlSession s(fast_core());
        SerialJobQueue queue;
        queue.set_runner(s.runner());
        s.set_sequences([&queue] { return QList<SerialJobQueue *>{&queue}; });
        const auto release = std::make_shared<std::atomic<bool>>(false);
        struct Release
        {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Release() { flag->store(true); }
        } release_at_end{release};
        std::atomic<int> ran{0}, dropped{0};
        queue.post([release, &ran] {
            ++ran;
            for (QDeadlineTimer bound(60000); !release->load() && !bound.hasExpired();)
                QThread::msleep(2);
        });
        queue.post([&ran] { ++ran; }, [&dropped] { ++dropped; });
        QCOMPARE(queue.writes_pending(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(ran.load(), 1, 20000);
        s.log_out({});
        release->store(true);
        QVERIFY(queue.wait_idle(60000));
        QCOMPARE(ran.load(), 1);
        QCOMPARE(dropped.load(), 1);
        // Counted down on this thread, behind what the two posted.
        QTRY_COMPARE_WITH_TIMEOUT(queue.writes_pending(), 0, 20000);
        QVERIFY(!s.after_writes([] {}));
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
        QVERIFY(s.channel()->closing.load());
        s.set_closing(false);
        QCOMPARE(s.state(), State::Connected);
        QVERIFY(!s.channel()->closing.load());

        // Closed stays closed, whatever asks.
        s.close({});
        s.set_closing(false);
        s.logged_in();
        QCOMPARE(s.state(), State::Closed);
        QVERIFY(s.channel()->stale(s.generation()));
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

    // A controller left in its bootloader is polled by nothing that a job
    // still running asks for (a resume, the room unit's restart) until the
    // link is taken back again or the connection ends.
    void a_held_session_polls_again_only_after_a_take_back_or_a_new_connection_data()
    {
        QTest::addColumn<QString>("release");
        QTest::newRow("lent and taken back") << "take back";
        QTest::newRow("logged out") << "log out";
    }
    void a_held_session_polls_again_only_after_a_take_back_or_a_new_connection()
    {
        QFETCH(QString, release);
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        QVERIFY(s.lend());
        QVERIFY(s.take_back());
        QVERIFY(s.poll_active());
        s.resume_after_room_unit();
        s.hold_polling();
        QVERIFY(s.polling_held());
        QVERIFY(!s.poll_active());
        QVERIFY(!s.resume_timer()->isActive());

        s.start_polling();
        QVERIFY(!s.poll_active());
        QCOMPARE(s.trigger_poll(), false);
        s.resume_after_room_unit();
        QSignalSpy queued(&s, &ControlSession::cycle_queued);
        QTRY_VERIFY(!s.resume_timer()->isActive());
        QVERIFY(!s.poll_active());
        QCOMPARE(queued.count(), 0);

        if (release == QLatin1String("take back")) {
            QVERIFY(s.lend());
            QVERIFY(s.take_back());
        } else {
            s.log_out({});
            s.start_polling();
        }
        QVERIFY(!s.polling_held());
        QVERIFY(s.poll_active());
        QVERIFY(queued.wait(2000));
    }

    // The steps of a logout and a close, each seen at its place: what is
    // already done and what is not yet.
    void a_connection_ends_in_order_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("logout") << false;
        QTest::newRow("close") << true;
    }

    void a_connection_ends_in_order()
    {
        QFETCH(bool, close);
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        int releases = 0;
        sc.core->_session_lock = std::make_shared<CountingLock>(releases);
        const int gen = s.generation();
        s.start_polling();
        Access::queue_press(s, 3);
        Access::freeze(s, QStringLiteral("Tcons"), 1e12);
        s.resume_after_room_unit();
        const QPointer<QThread> thread = s.poll_thread();

        QStringList order;
        ControlSession::EndSteps steps;
        steps.let_go = [&] {
            order << QStringLiteral("let go");
            QVERIFY(s.closing());
            QCOMPARE(s.generation(), gen + 1);
            QVERIFY(s.channel()->stale(gen));
            QVERIFY(!s.poll_active());
            QVERIFY(!s.poll_timer()->isActive());
            QVERIFY(!s.resume_timer()->isActive());
            QVERIFY(Access::room_unit_cleared(s));
            // Nothing is closed yet: the window's own steps come first.
            QVERIFY(thread && thread->isRunning());
            QVERIFY(sc.core->tcp()->is_connected());
            QCOMPARE(releases, 0);
        };
        steps.link_closed = [&] {
            order << QStringLiteral("link closed");
            QVERIFY(!sc.core->tcp()->is_connected());
            QCOMPARE(releases, 0);
            // A close ends the poll thread before the link; a logout keeps it
            // for the next login.
            QCOMPARE(thread.isNull(), close);
            QVERIFY(s.closing());
        };
        steps.lock_released = [&] {
            order << QStringLiteral("lock released");
            QCOMPARE(releases, 1);
            QVERIFY(!sc.core->_session_lock);
            // Still being let go: reports of either connection are dropped.
            QVERIFY(s.closing() && !s.closed());
            QVERIFY(s.channel()->stale(s.generation()));
        };
        if (close)
            s.close(steps);
        else
            s.log_out(steps);

        QCOMPARE(order, (QStringList{QStringLiteral("let go"), QStringLiteral("link closed"),
                                     QStringLiteral("lock released")}));
        QCOMPARE(releases, 1);
        QVERIFY(s.relogin());
        if (close) {
            QCOMPARE(s.state(), State::Closed);
            QVERIFY(s.channel()->stale(s.generation()));
            QVERIFY(!s.poll_thread());
            // Closed stays closed: nothing polls again.
            s.set_closing(false);
            s.start_polling();
            QCOMPARE(s.trigger_poll(), false);
        } else {
            // Ready for the next login, on the same poll thread.
            QCOMPARE(s.state(), State::Connected);
            QVERIFY(!s.channel()->stale(s.generation()));
            QVERIFY(thread && thread->isRunning() && s.poll_thread() == thread);
        }
    }

    // Every step of an end is optional, and ending twice releases once.
    void ends_without_window_steps()
    {
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        int releases = 0;
        sc.core->_session_lock = std::make_shared<CountingLock>(releases);
        s.log_out({});
        s.close({});
        s.close({});
        QCOMPARE(releases, 1);
        QCOMPARE(s.state(), State::Closed);
    }

    // The controller goes away once per connection: what counts, what is
    // done before the window tells the user, and when the logout follows.
    void the_controller_goes_once_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("ends");
        const int failed = int(ControlSession::Gone::LinkFailed);
        const int restart = int(ControlSession::Gone::Restarting);
        QTest::newRow("link failed, connected") << failed << int(State::Connected) << true;
        QTest::newRow("link failed, lent") << failed << int(State::Lent) << false;
        QTest::newRow("link failed, being let go") << failed << int(State::Closing) << false;
        QTest::newRow("link failed, awaiting a login") << failed << int(State::AwaitingLogin) << false;
        QTest::newRow("link failed, closed") << failed << int(State::Closed) << false;
        QTest::newRow("restart, connected") << restart << int(State::Connected) << true;
        QTest::newRow("restart, being let go") << restart << int(State::Closing) << false;
        QTest::newRow("restart, closed") << restart << int(State::Closed) << false;
    }

    void the_controller_goes_once()
    {
        QFETCH(int, how);
        QFETCH(int, state);
        QFETCH(bool, ends);
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        enter(s, State(state));
        s.start_polling();
        const auto gone = ControlSession::Gone(how);

        QStringList order;
        ControlSession::GoneSteps steps;
        steps.tell = [&] {
            order << QStringLiteral("tell");
            QVERIFY(s.closing());
            QVERIFY(!s.poll_active());
            // A restart takes the link away at once; a failed link waits for the logout.
            QCOMPARE(sc.core->tcp()->is_connected(), gone == ControlSession::Gone::LinkFailed);
        };
        steps.log_out = [&] {
            order << QStringLiteral("log out");
            QVERIFY(s.closing());
        };
        QCOMPARE(s.controller_gone(gone, steps), ends);
        if (!ends) {
            QVERIFY(order.isEmpty());
            QCOMPARE(s.state(), State(state));
            return;
        }
        if (gone == ControlSession::Gone::LinkFailed) {
            QCOMPARE(order, (QStringList{QStringLiteral("tell"), QStringLiteral("log out")}));
        } else {
            // The logout comes shortly, once.
            QCOMPARE(order, QStringList{QStringLiteral("tell")});
            QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
            QCOMPARE(order.last(), QStringLiteral("log out"));
            run_timers_due_before(&s, 2000);
            QCOMPARE(order.size(), 2);
        }
        // A second going of the same connection is no news.
        QVERIFY(!s.controller_gone(ControlSession::Gone::LinkFailed, steps));
        QCOMPARE(order.size(), 2);
    }

    // A window closed while it tells the user, or before the restart's
    // logout is due, logs nothing out.
    void no_logout_once_closed_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("closed while the failure is told") << int(ControlSession::Gone::LinkFailed);
        QTest::newRow("closed before the restart's logout") << int(ControlSession::Gone::Restarting);
    }

    void no_logout_once_closed()
    {
        QFETCH(int, how);
        SimCore sc;
        QVERIFY(sc.connect());
        ControlSession s(sc.core);
        const auto gone = ControlSession::Gone(how);
        int logouts = 0;
        ControlSession::GoneSteps steps;
        if (gone == ControlSession::Gone::LinkFailed)
            steps.tell = [&s] { s.close({}); };
        steps.log_out = [&logouts] { ++logouts; };
        QVERIFY(s.controller_gone(gone, steps));
        if (gone == ControlSession::Gone::Restarting)
            s.close({});
        run_timers_due_before(&s, 2000);
        QCOMPARE(logouts, 0);
        QCOMPARE(s.state(), State::Closed);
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
        QVERIFY(Access::room_unit_idle(s));
        s.set_closing(false);
        s.start_polling();
        s.press_room_unit(2, [] { return false; });
        // Polling pauses for the burst until the queue is drained.
        QVERIFY(!s.poll_active());
        QVERIFY(s.runner()->wait_idle(3000));
        QVERIFY(Access::room_unit_idle(s));
    }

    void frozen_keys_keep_their_answer_a_moment()
    {
        ControlSession s(fast_core());
        Access::freeze(s, QStringLiteral("Tcons"), 100.5);
        Access::freeze(s, QStringLiteral("ModeVentil"), 99.0);
        const DataUpdates values{{QStringLiteral("Tcons"), 21.0},
                                 {QStringLiteral("ModeVentil"), QStringLiteral("AUTO")},
                                 {QStringLiteral("Tamb"), 20.0}};
        const DataUpdates kept = s.drop_frozen(values, 100.0);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].first, QStringLiteral("ModeVentil"));
        QCOMPARE(kept[1].first, QStringLiteral("Tamb"));
        QVERIFY(!Access::frozen(s, QStringLiteral("ModeVentil")));
        // Once expired, nothing is held back.
        QVERIFY(s.drop_frozen(values, 101.0) == values);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestSessionRules)
#include "tst_session_rules.moc"
