/*
 * Runs jobs through DeviceRunner and checks on which thread they and their results run, what is
 * sent before and after them, and what is dropped once the connection or the receiving object has
 * gone. Most cases use a recording channel in place of a window: jobs write events into it from
 * their own threads, and a case ends the connection by changing the channel's generation. Jobs
 * that must outlive such a change spin on an atomic flag that the test sets afterwards. Two
 * further cases check the tab table's rows and key lookups, and the last one logs a real window
 * out while its job is still running.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_tab_table.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_utils.h"
#include "support_window_rig.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Records what jobs report, in order; results go to the GUI thread.
class RecordingChannel : public WindowChannel
{
public:
    // Generation of the connection now open. The test changes it on the GUI thread while jobs
    // compare against it from theirs, hence the atomic.
    std::atomic<int> current{0};

    bool stale(int gen) const override { return gen != current.load(); }
    void apply(int gen, const QString &key, const QVariantMap &) override { add(gen, QStringLiteral("apply ") + key); }
    void info(int gen, const QString &title, const QString &) override { add(gen, QStringLiteral("info ") + title); }
    void warning(int gen, const QString &title, const QString &) override { add(gen, QStringLiteral("warning ") + title); }
    void status(int gen, const QString &text) override { add(gen, QStringLiteral("status ") + text); }
    // Posts the call to qApp's event loop, so done() runs on the GUI thread and not before that
    // loop turns.
    void deliver(int gen, QPointer<QObject> context, std::function<void()> done) override
    {
        QMetaObject::invokeMethod(
            qApp,
            [this, gen, context, done] {
                // Both conditions are tested when the queued call runs, not when it is posted, so
                // a connection or context lost in between still drops the result. The QPointer
                // reads null once its object is destroyed.
                if (gen == current.load() && context)
                    done();
            },
            Qt::QueuedConnection);
    }

    QStringList events() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }

private:
    void add(int gen, const QString &e)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // An entry is the generation, a space and the text: add(0, "apply info") gives "0 apply
        // info". An empty status leaves a trailing space, "0 status ", which the pause case
        // expects.
        m_events << QStringLiteral("%1 %2").arg(gen).arg(e);
    }
    // Guards m_events, which job threads append to while the test reads it; mutable so that the
    // const events() can lock it.
    mutable std::mutex m_lock;
    QStringList m_events;
};

// The channel is declared before the runner because the runner's initializer uses it; members are
// destroyed in reverse order, so the runner goes first. The context lambda captures this, so a Rig
// has to stay where it was built.
struct Rig
{
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::unique_ptr<DeviceRunner> runner = std::make_unique<DeviceRunner>(channel, [this] {
        DeviceContext ctx;
        ctx.tout = 0.05;
        ctx.generation = channel->current.load();
        return ctx;
    });
};

}  // namespace

class TestControlRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void a_job_runs_off_the_gui_thread_and_its_result_comes_back_on_it()
    {
        Rig rig;
        QObject context;
        QThread *job_thread = nullptr;
        QThread *done_thread = nullptr;
        int result = 0;
        rig.runner->run<int>(
            [&job_thread](DeviceJob &) {
                job_thread = QThread::currentThread();
                return 42;
            },
            &context,
            [&](int r) {
                done_thread = QThread::currentThread();
                result = r;
            });
        // Waiting here has to turn the event loop, since the result arrives as a queued call. Once
        // 42 is seen, both thread pointers have been written.
        QTRY_COMPARE(result, 42);
        QVERIFY(job_thread && job_thread != QThread::currentThread());
        QCOMPARE(done_thread, QThread::currentThread());
        QVERIFY(rig.runner->wait_idle(2000));
    }

    void a_result_for_a_former_connection_or_a_gone_context_is_dropped()
    {
        Rig rig;
        std::atomic<bool> release{false};
        std::atomic<bool> saw_stale{false};
        bool called = false;
        auto context = std::make_unique<QObject>();
        rig.runner->run<bool>(
            [&](DeviceJob &job) {
                while (!release.load())
                    QThread::msleep(5);
                saw_stale = job.stale();
                return true;
            },
            context.get(), [&](bool) { called = true; });
        // Changed before the release, so the job, begun under generation 0, asks job.stale() with
        // the counter already at 1.
        rig.channel->current = 1;  // the connection goes
        release = true;
        QVERIFY(rig.runner->wait_idle(2000));
        // An idle runner does not mean an empty event queue: a result posted by the job would run
        // in this wait and set called.
        QTest::qWait(50);
        QVERIFY(saw_stale.load());
        QVERIFY(!called);

        // Same connection, but the object the result was for is gone.
        rig.runner->run<bool>([](DeviceJob &) { return true; }, context.get(), [&](bool) { called = true; });
        // The event loop has not turned since run(), so even if the job has already finished, its
        // queued result still finds the context gone.
        context.reset();
        QVERIFY(rig.runner->wait_idle(2000));
        QTest::qWait(50);
        QVERIFY(!called);
    }

    void a_throwing_job_gives_the_default_result()
    {
        Rig rig;
        QObject context;
        // Stays empty until the callback runs, which tells a delivered false from no delivery at
        // all.
        std::optional<bool> got;
        rig.runner->run<bool>([](DeviceJob &) -> bool { throw std::runtime_error("lien coupé"); }, &context,
                              [&](bool r) { got = r; });
        QTRY_VERIFY(got.has_value());
        QCOMPARE(*got, false);
    }

    void a_paused_job_is_framed_by_the_pause_and_the_resume()
    {
        Rig rig;
        // The depth is compared with this starting value rather than with zero, so cursors pushed
        // elsewhere do not matter.
        const int depth = busy_cursor_depth();
        RunOptions options;
        options.pause_poll = true;
        options.busy_cursor = true;
        options.status_text = QStringLiteral("Actualisation infos device…");
        rig.runner->run([](DeviceJob &job) { job.apply(QStringLiteral("info")); }, options);
        // Checked straight after run(), with no event loop turn between, so the busy cursor has to
        // be pushed by run() itself.
        QCOMPARE(busy_cursor_depth(), depth + 1);
        QVERIFY(rig.runner->wait_idle(2000));
        QCOMPARE(rig.channel->events(), (QStringList{"0 apply __pause_poll__", "0 status Actualisation infos device…",
                                                     "0 apply info", "0 apply __resume__", "0 status "}));
        // Popped from the job's thread, on the GUI thread later.
        QTRY_COMPARE(busy_cursor_depth(), depth);

        // A throwing job still resumes polling.
        rig.runner->run([](DeviceJob &) { throw std::runtime_error("x"); }, options);
        QVERIFY(rig.runner->wait_idle(2000));
        QVERIFY(rig.channel->events().contains(QStringLiteral("0 apply __resume__")));
        // The events of both jobs pile up in the same channel: one resume from the first job, one
        // from the job that threw.
        QCOMPARE(rig.channel->events().count(QStringLiteral("0 apply __resume__")), 2);
        QTRY_COMPARE(busy_cursor_depth(), depth);
    }

    void a_wait_ends_early_when_the_connection_goes()
    {
        Rig rig;
        // Starts at the failing value, so the check passes only if wait() really returned false.
        std::atomic<bool> waited_out{true};
        std::atomic<qint64> took{0};
        rig.runner->run([&](DeviceJob &job) {
            QElapsedTimer t;
            t.start();
            waited_out = job.wait(20.0);
            took = t.elapsed();
        });
        // Gives the job time to enter its wait before the generation changes. The full wait of 20
        // s would overrun both 5 s limits below.
        QTest::qWait(50);
        rig.channel->current = 1;
        QVERIFY(rig.runner->wait_idle(5000));
        QVERIFY(!waited_out.load());
        QVERIFY(took.load() < 5000);
    }

    void dropping_the_runner_never_waits_for_its_jobs()
    {
        Rig rig;
        std::atomic<bool> release{false};
        std::atomic<bool> ended{false};
        rig.runner->run([&](DeviceJob &) {
            while (!release.load())
                QThread::msleep(5);
            ended = true;
        });
        // Lets the job go on its own after a while, so a drop that waited for
        // it comes back (with the job ended) rather than hanging.
        std::mutex lock;
        std::condition_variable wake;
        bool dropped = false;
        std::thread releaser([&] {
            std::unique_lock<std::mutex> lk(lock);
            // The predicate is tested before sleeping too, so a drop that happens before this
            // thread gets here is not missed.
            wake.wait_for(lk, std::chrono::seconds(30), [&] { return dropped; });
            release = true;
        });
        rig.runner.reset();
        // Read before dropped is set. Until then the job is released only by the 30 s timeout, so
        // false here means reset() returned while the job was still looping.
        const bool ended_at_drop = ended.load();
        {
            std::lock_guard<std::mutex> g(lock);
            dropped = true;
        }
        wake.notify_all();
        // The thread uses lock, wake and dropped by reference, so it must end before they go out
        // of scope.
        releaser.join();
        QVERIFY(!ended_at_drop);
        // The job also writes to a local by reference and has to finish before the test returns.
        // If the check above fails, the job has already ended.
        QTRY_VERIFY(ended.load());
        // The threads go on the GUI thread once the last job has returned.
        QTest::qWait(50);
    }

    // ------------------------------------------------------------ the tab table

    void the_table_has_one_row_per_tab_in_tab_bar_order()
    {
        const auto rows = tab_table();
        QCOMPARE(int(rows.size()), 10);
        QSet<QString> keys;
        for (int i = 0; i < int(rows.size()); ++i) {
            const TabDescriptor &row = rows[size_t(i)];
            QCOMPARE(tab_index(row), i);
            const QString label = QString::fromUtf8(row.label);
            QVERIFY2(label.startsWith(QLatin1String("  ")) && label.endsWith(QLatin1String("  ")), row.label);
            QVERIFY(row.make);
            // A read needs a key, a label and somewhere to go.
            if (row.fetch) {
                QVERIFY(*row.key && *row.read_label && row.apply);
                // F5 reads again, through the window or the tab's own refresh (time program, calendar).
                QVERIFY(row.f5 == TabF5::Read || row.f5 == TabF5::OwnRefresh);
            }
            // Keys and alternative keys share one lookup, so a value may appear once across both
            // columns of the whole table; an empty one means the row has none and is skipped.
            for (const char *k : {row.key, row.alt_key}) {
                if (!*k)
                    continue;
                QVERIFY2(!keys.contains(QString::fromUtf8(k)), k);
                keys.insert(QString::fromUtf8(k));
                // Compared by address: the lookup has to return this very row, not an equal copy.
                QCOMPARE(tab_row_for_key(QString::fromUtf8(k)), &row);
            }
        }
        QCOMPARE(tab_row_for_key(QStringLiteral("nothing")), nullptr);
        QCOMPARE(tab_row_for_key(QString()), nullptr);
    }

    void f5_on_the_event_log_reads_only_new_events()
    {
        const TabDescriptor *row = tab_row_for_key(QStringLiteral("events"));
        QVERIFY(row);
        // F5 uses a key other than the row's own, so tab_label() must know that one as well.
        QCOMPARE(QString::fromUtf8(row->f5_key), QStringLiteral("events_new"));
        QCOMPARE(ControlWindowTestAccess::tab_label(QStringLiteral("events_new")), QStringLiteral("événements"));
        QCOMPARE(ControlWindowTestAccess::tab_label(QStringLiteral("info")), QStringLiteral("infos device"));
    }

    // ------------------------------------------------------------ the window's channel

    void a_window_drops_what_its_former_connection_reports()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        ControlWindow *w = rig.win.get();
        const int former = w->generation();
        std::atomic<bool> release{false};
        bool called = false;
        w->runner()->run<bool>(
            [&](DeviceJob &) {
                while (!release.load())
                    QThread::msleep(5);
                return true;
            },
            w, [&](bool) { called = true; });
        // Set up before the logout to catch a box that should not appear; the count at the end
        // must be 0.
        auto script = answer_boxes({QMessageBox::Ok});
        w->_logout(true);
        QCOMPARE(w->generation(), former + 1);
        // Reports under the old generation after the logout has raised it by one, as a late job
        // would.
        w->channel()->info(former, QStringLiteral("Ancien"), QStringLiteral("de l'ancienne connexion"));
        release = true;
        QVERIFY(w->runner()->wait_idle(3000));
        // Turns the event loop so that a result or box wrongly queued for the old connection would
        // show up before the checks.
        QTest::qWait(100);
        QVERIFY(!called);
        QCOMPARE(found_boxes(*script), 0);
    }
};

ORVELA_TEST_MAIN(TestControlRunner)
#include "tst_control_runner.moc"
