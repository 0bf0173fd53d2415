// The schedule tab's "💾 Enregistrer" in a control window when the store's
// reply comes late or not at all: the flash cannot be read back, so the
// window says the store may have been done, never that it failed; the tab
// reads the time program again and keeps its not-saved banner until a store
// is answered.
#include "folder_test_main.h"
#include "control_window_access.h"
#include "grabbed_box.h"
#include "held_window.h"

#include <QPushButton>
#include <QtTest>

// Named, not anonymous: the folder's test files share one translation unit.
namespace store_late {

const QString SAVED = QStringLiteral("Paramètres sauvegardés.");
const QString UNANSWERED = QStringLiteral("Pas de réponse du contrôleur à la sauvegarde en flash : elle a peut-être été faite.");
const QString KEPT = QStringLiteral("Les modifications restent signalées non sauvegardées ; « 💾 Enregistrer » peut être "
                                    "relancé sans risque.");

// The transitions the controller's slots hold, in slot order.
ScheduleTransitions held_program(const SimController &sim)
{
    ScheduleTransitions out;
    for (const SimSlot &s : sim.timetable())
        if (s.days != 0 && s.mode >= 1 && s.mode <= 3)
            out.append(ScheduleTransition{s.days, qint64(s.time), s.mode});
    return out;
}

class TestTimeprogStoreLate : public QObject, private HeldWindow
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }
    void init() { start(); }
    void cleanup() { stop(); }

    void save_data()
    {
        QTest::addColumn<Release>("when");
        QTest::newRow("reply in time") << Release::InTime;
        QTest::newRow("reply after the time-out, before the next request") << Release::BeforeNext;
        QTest::newRow("reply after the next request went out") << Release::AfterNext;
        QTest::newRow("no reply") << Release::Never;
    }
    void save()
    {
        QFETCH(Release, when);
        QVERIFY(open_watched(*rig, watched));
        rig->win->_tabs->setCurrentWidget(schedule());

        // A change to keep: earlier than every transition, so written by a rewrite, with the banner.
        schedule()->editor()->write_transition(tx(MON, 1, 1), std::nullopt);
        QVERIFY(schedule()->editor()->wait_idle(10000));
        QTRY_VERIFY(schedule()->pending_shown());
        QCOMPARE(schedule()->sched_transitions(), held_program(rig->sim));
        // Meanwhile the working memory moved on (another tool, say): a parameter and the program.
        QVERIFY(rig->sim.set_parameter(1, 123));
        const std::optional<quint16> flash_before = rig->sim.flash_parameter(1);
        QVERIFY(flash_before != std::optional<quint16>(123));
        ScheduleTransitions moved = held_program(rig->sim);
        moved.removeLast();
        rig->sim.set_timetable(slots_of(moved));
        const ScheduleTransitions shown_before = schedule()->sched_transitions();

        const SimMatch store{dvk_obj::CMD_WRITE, dvk_obj::STORE, 0};
        SimController *sim = &rig->sim;
        if (when == Release::Never) {
            rig->sim.add_fault(SimFault::silence(store, 1));
        } else {
            rig->sim.add_fault(SimFault::hold(store, 1));
            if (when == Release::InTime)
                rig->core->set_ack_timeout(30.0);  // released below once the controller has it
            else if (when == Release::BeforeNext)
                watched->before_next_after(store, [sim] {
                    sim->release_held();
                    QThread::msleep(50);  // lets it land before the next request; it may land later
                });
            else
                watched->after_next_after(store, [sim] { sim->release_held(); });
        }

        auto box = answer_box_grabbed(grab_name("timeprog_store", "save", QTest::currentDataTag()), 20000);
        QTest::mouseClick(schedule()->_btn_save, Qt::LeftButton);
        if (when == Release::InTime) {
            QTRY_COMPARE_WITH_TIMEOUT(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 1, 10000);
            rig->sim.release_held();
        }
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 20000);
        QVERIFY(schedule()->editor()->wait_idle(20000));
        QTest::qWait(100);  // the read's redraw, if any

        QCOMPARE(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 1);
        QCOMPARE(rig->sim.flash_parameter(1), when == Release::Never ? flash_before : std::optional<quint16>(123));
        QCOMPARE(box->title, QStringLiteral("Sauvegarde"));
        if (when == Release::InTime) {
            QCOMPARE(box->icon, QMessageBox::Information);
            QCOMPARE(box->text, SAVED);
            QVERIFY(!schedule()->pending_shown());
            QCOMPARE(schedule()->sched_transitions(), shown_before);
        } else {
            // Done or not, nobody can tell: the banner stays, the program shown is the one held.
            QCOMPARE(box->icon, QMessageBox::Warning);
            QCOMPARE(box->text, UNANSWERED);
            QCOMPARE(box->informative, KEPT);
            QVERIFY(schedule()->pending_shown());
            QCOMPARE(schedule()->sched_transitions(), moved);
            QCOMPARE(schedule()->_counter_lbl->text(), QStringLiteral("%1 / 10 transitions").arg(moved.size()));
            QVERIFY(schedule()->_unread_lbl->isHidden());
        }
        QVERIFY(!calendar()->pending_shown());
        QVERIFY(rig->win->_poll_active());
    }
};

}  // namespace store_late

ORVELA_TEST_MAIN(store_late::TestTimeprogStoreLate)
#include "tst_timeprog_store_late.moc"
