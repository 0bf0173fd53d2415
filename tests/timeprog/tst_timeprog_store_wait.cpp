// "💾 Enregistrer" pressed while a change of several exchanges is under way
// (the schedule's erase then slot writes, the calendar's deletions by day),
// one of its replies held back: the store waits for the change to end, so
// the flash never holds a program or calendar half rewritten.
#include "folder_test_main.h"
#include "control_window_access.h"
#include "grabbed_box.h"
#include "held_window.h"

#include <QPushButton>
#include <QtTest>

#include <thread>

// Named, not anonymous: the folder's test files share one translation unit.
namespace store_wait {

const QString SAVED = QStringLiteral("Paramètres sauvegardés.");
inline constexpr int TIMETABLE_WRITE = 101, TIMETABLE = 11, TIMETABLE_ERASE = 12, CALENDAR = 22;

// Where in the request log the last request matching m is; -1 without one.
int last_index(const SimController &sim, const SimMatch &m)
{
    const QList<SimRequest> log = sim.requests();
    for (int i = int(log.size()) - 1; i >= 0; --i)
        if (log[i].valid && m.matches(log[i].command, log[i].object, log[i].connector))
            return i;
    return -1;
}

class TestTimeprogStoreWait : public QObject, private HeldWindow
{
    Q_OBJECT

private:
    // Presses the tab's save button once the held request has reached the
    // controller; the store's box is answered and described.
    std::shared_ptr<ModalSeen> press_save_during(QPushButton *save, const SimMatch &held, Release when,
                                                 const char *family)
    {
        auto box = answer_box_grabbed(grab_name("timeprog_store_wait", family, QTest::currentDataTag()), 30000);
        if (!QTest::qWaitFor([&] { return rig->sim.count_requests(held) >= 1; }, 20000))
            return nullptr;
        QTest::mouseClick(save, Qt::LeftButton);
        if (when == Release::InTime) {
            // A store that does not wait is by now queued on the link behind the held exchange.
            QTest::qWait(300);
            rig->sim.release_held();
        }
        return box;
    }

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }
    void init() { start(); }
    void cleanup() { stop(); }

    void schedule_rewrite_data()
    {
        // The held request: command, object, connector.
        QTest::addColumn<QList<int>>("request");
        QTest::addColumn<Release>("when");
        const QList<int> erase{dvk_obj::CMD_WRITE, TIMETABLE_ERASE, 0};
        const QList<int> slot2{TIMETABLE_WRITE, TIMETABLE, 2};
        QTest::newRow("erase, reply in time") << erase << Release::InTime;
        QTest::newRow("erase, reply after the time-out") << erase << Release::BeforeNext;
        QTest::newRow("erase, reply after the next request") << erase << Release::AfterNext;
        QTest::newRow("slot 2, reply in time") << slot2 << Release::InTime;
        QTest::newRow("slot 2, reply after the time-out") << slot2 << Release::BeforeNext;
        QTest::newRow("slot 2, reply after the next request") << slot2 << Release::AfterNext;
    }
    void schedule_rewrite()
    {
        QFETCH(QList<int>, request);
        const SimMatch held{request[0], request[1], request[2]};
        QFETCH(Release, when);
        QVERIFY(open(held, when));
        const ScheduleTransitions meant = add_saturday_five();
        QVERIFY(meant.size() >= 3);
        auto box = press_save_during(schedule()->_btn_save, held, when, "schedule");
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
        QVERIFY(schedule()->editor()->wait_idle(20000));

        // Stored once, after the last slot, and flash holds the whole program.
        QCOMPARE(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 1);
        QCOMPARE(program_of(rig->sim.flash_timetable()), meant);
        QCOMPARE(program_of(rig->sim.timetable()), meant);
        QVERIFY(last_index(rig->sim, {dvk_obj::CMD_WRITE, dvk_obj::STORE, 0})
                > last_index(rig->sim, {TIMETABLE_WRITE, TIMETABLE, int(meant.size())}));
        QCOMPARE(box->title, QStringLiteral("Sauvegarde"));
        QCOMPARE(box->icon, QMessageBox::Information);
        QCOMPARE(box->text, SAVED);
        QTRY_VERIFY(!schedule()->pending_shown());
        QCOMPARE(schedule()->sched_transitions(), meant);
        QCOMPARE(schedule()->_counter_lbl->text(), QStringLiteral("%1 / 10 transitions").arg(meant.size()));
        QVERIFY(rig->win->_poll_active());
    }

    // A logout asked, with an earlier change unsaved, while a rewrite waits on
    // its held reply: the question, and the store its "Oui" asks for on the
    // GUI thread, come after the rewrite.
    void logout_store_waits_for_the_rewrite()
    {
        const SimMatch slot2{TIMETABLE_WRITE, TIMETABLE, 2};
        QVERIFY(open(slot2, Release::InTime));
        schedule()->show_pending(true);  // an earlier change, not saved
        const ScheduleTransition added = tx(WEEKEND, 5, 1);
        ScheduleTransitions meant = schedule()->sched_transitions();
        meant.append(added);
        meant = schedule_sorted_by_time(meant);
        schedule()->editor()->write_transition(added, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(rig->count(TIMETABLE_WRITE, TIMETABLE, 2) >= 1, 20000);

        std::shared_ptr<ModalSeen> saved;
        int last_slot_written = -1;
        auto question = watch_modal(
            [&](QWidget *w) {
                last_slot_written = rig->count(TIMETABLE_WRITE, TIMETABLE, int(meant.size()));
                saved = answer_box_grabbed(grab_name("timeprog_store_wait", "logout", "saved"), 30000);
                QTest::mouseClick(static_cast<QMessageBox *>(w)->button(QMessageBox::Yes), Qt::LeftButton);
                return true;
            },
            true, 30000);
        // A logout or a store that does not wait has by then let the link go,
        // or is queued on it behind the held slot (the store blocks the GUI thread).
        SimController *sim = &rig->sim;
        std::jthread release([sim] {
            QThread::msleep(300);
            sim->release_held();
        });
        ControlWindowTestAccess::logout_action(*rig->win)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(question->found, 30000);
        release.join();
        QCOMPARE(question->title, QStringLiteral("Modifications non sauvegardées"));
        QCOMPARE(last_slot_written, 1);
        QVERIFY(saved);
        QTRY_VERIFY_WITH_TIMEOUT(saved->found, 30000);
        QCOMPARE(saved->text, SAVED);

        QCOMPARE(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 1);
        QCOMPARE(program_of(rig->sim.timetable()), meant);
        QCOMPARE(program_of(rig->sim.flash_timetable()), meant);
        QVERIFY(last_index(rig->sim, {dvk_obj::CMD_WRITE, dvk_obj::STORE, 0})
                > last_index(rig->sim, {TIMETABLE_WRITE, TIMETABLE, int(meant.size())}));
        QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig->win), 10000);
    }

    void calendar_day_delete_data()
    {
        // The first erase's reply is held.
        QTest::addColumn<Release>("when");
        QTest::newRow("reply in time") << Release::InTime;
        QTest::newRow("reply after the time-out") << Release::BeforeNext;
        QTest::newRow("reply after the next request") << Release::AfterNext;
    }
    void calendar_day_delete()
    {
        QFETCH(Release, when);
        const SimMatch held{dvk_obj::CMD_WRITE, CALENDAR, 0};
        const std::optional<QDate> d = open_on_a_crowded_day(held, when);
        QVERIFY(d);
        QVERIFY(delete_day(*d));
        auto box = press_save_during(calendar()->_btn_save, held, when, "calendar");
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
        QVERIFY(calendar()->editor()->wait_idle(20000));

        QCOMPARE(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 1);
        QCOMPARE(ids_of(rig->sim.calendar()), QList<int>{12});
        QCOMPARE(ids_of(rig->sim.flash_calendar()), QList<int>{12});
        QCOMPARE(box->title, QStringLiteral("Sauvegarde"));
        QCOMPARE(box->text, SAVED);
        QCOMPARE(calendar()->cal_exceptions().size(), 1);
        QCOMPARE(calendar()->cal_exceptions().first().id, 12);
        QCOMPARE(calendar()->_counter_lbl->text(), QStringLiteral("1 / 50 exceptions"));
        QVERIFY(rig->win->_poll_active());
    }
};

}  // namespace store_wait

ORVELA_TEST_MAIN(store_wait::TestTimeprogStoreWait)
#include "tst_timeprog_store_wait.moc"
