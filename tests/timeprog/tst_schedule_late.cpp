// The schedule tab's append and rewrite when the reply to a slot write comes
// late or not at all: the tab reads the time program again until it is
// whole, shows the program the controller holds, and says whether the write
// was found done.
#include "folder_test_main.h"
#include "dvk_codes.h"
#include "grabbed_box.h"
#include "message_box_helper.h"
#include "schedule_records.h"
#include "support_sim_link.h"
#include "watched_transport.h"

#include "shell/qt_styles.h"
#include "timeprog/qt_schedule.h"
#include "timeprog/qt_schedule_dialogs.h"
#include "grab_folder.h"

#include <QtTest>

// Named, not anonymous: the folder's test files share one translation unit.
namespace schedule_late {

constexpr int CMD_SLOT_WRITE = 101;
constexpr int SLOT_TRIES = 3;

const QString NO_ANSWER_APPEND = QStringLiteral("Impossible d'enregistrer transition (pas de réponse du contrôleur).");
const QString LATE_APPEND =
    QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais la transition a bien été enregistrée.");
const QString LATE_REWRITE =
    QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais le programme horaire a bien été enregistré.");
const QString UNKNOWN_APPEND =
    QStringLiteral("Pas de réponse du contrôleur : la transition a peut-être été enregistrée.\n"
                   "Le programme horaire n'a pas pu être relu en entier ; la prochaine modification le réécrira.");
const QString UNKNOWN_REWRITE =
    QStringLiteral("Pas de réponse du contrôleur : le programme horaire a peut-être été enregistré.\n"
                   "Il n'a pas pu être relu en entier ; la prochaine modification le réécrira.");
const QString NO_ANSWER_ERASE =
    QStringLiteral("Impossible d'effacer programme horaire (pas de réponse du contrôleur).");
const QString UNKNOWN_ERASE =
    QStringLiteral("Pas de réponse du contrôleur : l'effacement a peut-être été fait.\n"
                   "Le programme horaire n'a pas pu être relu en entier ; la prochaine modification le réécrira.");
const QString SLOT_3_SILENT = QStringLiteral("Slot 3 (19:00) : pas de réponse");

ScheduleTransitions held_program(const SimController &sim)
{
    ScheduleTransitions out;
    for (const SimSlot &s : sim.timetable())
        if (!schedule_slot_empty(s.days, s.mode))
            out.append(ScheduleTransition{s.days, qint64(s.time), s.mode});
    return out;
}

class TestScheduleLate : public QObject
{
    Q_OBJECT

private:
    SimLink link;
    std::shared_ptr<WatchedTransport> watched;
    std::unique_ptr<ScheduleTab> tab;
    const ScheduleTransitions before{tx(WEEKDAYS, 7, 3), tx(WEEKDAYS, 19, 2)};

private Q_SLOTS:
    void initTestCase() { qApp->setStyleSheet(QSS()); }
    void init();
    void cleanup();

    void slot_write_data();
    void slot_write();
    void erase_all_data();
    void erase_all();
};

void TestScheduleLate::init()
{
    QVERIFY(link.start());
    watched = std::make_shared<WatchedTransport>(link.app->tcp());
    link.app->set_dvk(std::make_shared<DvkDriver>(watched));
    tab = std::make_unique<ScheduleTab>(link.app.get());
    tab->resize(1200, 720);
    link.sim->set_timetable(slots_of(before));
    tab->refresh_schedule();
    QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("2 / 10 transitions"));
    link.sim->clear_requests();
}

void TestScheduleLate::cleanup()
{
    tab.reset();
    link.sim->release_held();
    watched->wait_done();
    link.app->set_dvk(nullptr);
    watched.reset();
    link.stop();
}

void TestScheduleLate::slot_write_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<Release>("when");
    const std::pair<const char *, Release> rows[] = {
        {"reply in time", Release::InTime},
        {"reply after the time-out, before the next request", Release::BeforeNext},
        {"reply after the next request went out", Release::AfterNext},
        {"reply after the read again missed it", Release::DuringRead},
        {"no reply", Release::Never},
        {"reply after the read again gave up", Release::AfterCheck},
    };
    for (bool append : {true, false})
        for (const auto &[name, when] : rows)
            QTest::addRow("%s, %s", append ? "append" : "rewrite", name) << append << when;
}

// Saturday 21:00 comes after every transition and is appended in slot 3;
// Saturday 06:00 comes first, so the program is rewritten and 19:00 goes to
// slot 3. The reply held is that of slot 3's write, on each of its tries.
void TestScheduleLate::slot_write()
{
    QFETCH(bool, append);
    QFETCH(Release, when);
    const SimMatch write{CMD_SLOT_WRITE, OBJ_TIMETABLE, 3};
    const ScheduleTransition added = append ? tx(SAT, 21, 3) : tx(SAT, 6, 3);
    const ScheduleTransitions meant = append ? before + ScheduleTransitions{added}
                                             : ScheduleTransitions{added, before[0], before[1]};
    const bool done = when != Release::Never;

    SimController *sim = link.sim.get();
    if (when == Release::Never) {
        link.sim->add_fault(SimFault::silence(write, SLOT_TRIES));
    } else {
        link.sim->add_fault(SimFault::hold(write, 1));
        if (when == Release::InTime) {
            link.app->set_ack_timeout(30.0);  // released below once the controller has it
        } else if (when == Release::BeforeNext) {
            // After the last try gave up: the next request is the program read again.
            watched->before_next_after(
                write, [sim] {
                    sim->release_held();
                    QThread::msleep(50);  // lets it land before the next request; it may land later
                },
                SLOT_TRIES);
        } else if (when == Release::AfterNext) {
            watched->after_next_after(
                write, [sim] { sim->release_held(); }, SLOT_TRIES);
        } else if (when == Release::DuringRead) {
            // Slot 1's read got nothing in time: the read has a hole until it is made again.
            watched->after_next_after({CMD_READ, OBJ_TIMETABLE, 1}, [sim] { sim->release_held(); });
        }
    }

    auto box = answer_box_grabbed(grab_name("schedule_late", "slot_write", QTest::currentDataTag()),
                                  when == Release::InTime ? 2000 : 30000);
    auto dialog = answer_modal([](QWidget *w) {
        if (!qobject_cast<TransitionDialog *>(w))
            return false;
        QTest::mouseClick(button(w, QStringLiteral("✅ Valider")), Qt::LeftButton);
        return !w->isVisible();
    });
    QTest::mouseClick(tab->cell(5, added.time_sec / 3600), Qt::LeftButton);
    QVERIFY(dialog->answered);
    if (when == Release::InTime) {
        QTRY_COMPARE_WITH_TIMEOUT(link.sim->count_requests(write), 1, 10000);
        link.sim->release_held();
    }
    if (when != Release::InTime)
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QTest::qWait(100);  // what the sequence reported reaches the screen

    // What the controller holds, and what the tab shows of it.
    const ScheduleTransitions held = held_program(*link.sim);
    const ScheduleTransitions first_two{meant[0], meant[1]};
    QCOMPARE(held, done ? meant : first_two);
    const ScheduleTransitions shown = when != Release::AfterCheck ? held : (append ? before : meant);
    QCOMPARE(tab->sched_transitions(), shown);
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("%1 / 10 transitions").arg(shown.size()));
    QCOMPARE(tab->cell(5, added.time_sec / 3600)->mode(), shown.contains(added) ? 3 : 2);
    // Nothing could be read: the list is marked as perhaps not what the controller holds.
    QCOMPARE(!tab->_unread_lbl->isHidden(), when == Release::AfterCheck);
    // An append never shows the banner; a rewrite that may have been done does.
    QCOMPARE(tab->pending_shown(), !append && done);

    // What it said.
    if (when == Release::InTime) {
        QVERIFY(!box->found);
    } else {
        const bool late = when == Release::BeforeNext || when == Release::AfterNext || when == Release::DuringRead;
        QCOMPARE(box->title, late ? QStringLiteral("Réponse tardive") : QStringLiteral("Erreur"));
        QCOMPARE(box->icon, late ? QMessageBox::Information : QMessageBox::Critical);
        if (late)
            QCOMPARE(box->text, append ? LATE_APPEND : LATE_REWRITE);
        else if (when == Release::Never)
            QCOMPARE(box->text, append ? NO_ANSWER_APPEND : SLOT_3_SILENT);
        else
            QCOMPARE(box->text, append ? UNKNOWN_APPEND : SLOT_3_SILENT + QStringLiteral("\n\n") + UNKNOWN_REWRITE);
    }

    if (when == Release::AfterCheck)
        link.sim->release_held();
    QTRY_COMPARE_WITH_TIMEOUT(link.sim->count_requests(write), when == Release::InTime ? 1 : SLOT_TRIES, 10000);
    QCOMPARE(link.sim->count_requests({{}, OBJ_TIMETABLE_ERASE, {}}), append ? 0 : 1);  // the rewrite's erase, once
}

void TestScheduleLate::erase_all_data()
{
    QTest::addColumn<Release>("when");
    QTest::newRow("reply in time") << Release::InTime;
    QTest::newRow("reply after the time-out, before the next request") << Release::BeforeNext;
    QTest::newRow("reply after the next request went out") << Release::AfterNext;
    QTest::newRow("reply after the read again missed it") << Release::DuringRead;
    QTest::newRow("no reply") << Release::Never;
    QTest::newRow("reply after the read again gave up") << Release::AfterCheck;
}

// "Effacer tout" empties the list at once; without an answer the program is
// read again and the list shows what the controller kept.
void TestScheduleLate::erase_all()
{
    QFETCH(Release, when);
    const SimMatch erase{{}, OBJ_TIMETABLE_ERASE, {}};
    const bool done = when != Release::Never;
    SimController *sim = link.sim.get();
    if (when == Release::Never) {
        link.sim->add_fault(SimFault::silence(erase, 1));
    } else {
        link.sim->add_fault(SimFault::hold(erase, 1));
        if (when == Release::InTime)
            link.app->set_ack_timeout(30.0);
        else if (when == Release::BeforeNext)
            watched->before_next_after(erase, [sim] {
                sim->release_held();
                QThread::msleep(50);
            });
        else if (when == Release::AfterNext)
            watched->after_next_after(erase, [sim] { sim->release_held(); });
        else if (when == Release::DuringRead)
            watched->after_next_after({CMD_READ, OBJ_TIMETABLE, 1}, [sim] { sim->release_held(); });
    }

    auto confirm = answer_message_box(QMessageBox::Yes);
    QTest::mouseClick(tab->_btn_erase, Qt::LeftButton);
    QVERIFY(confirm->found);
    QCOMPARE(confirm->text, QStringLiteral("Effacer toutes les transitions horaires ?"));
    QVERIFY(tab->sched_transitions().isEmpty());
    const bool said = when == Release::Never || when == Release::AfterCheck;
    auto box = answer_box_grabbed(grab_name("schedule_late", "erase_all", QTest::currentDataTag()), said ? 30000 : 2000);
    if (when == Release::InTime) {
        QTRY_COMPARE_WITH_TIMEOUT(link.sim->count_requests(erase), 1, 10000);
        link.sim->release_held();
    }
    if (said) {
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->text, when == Release::Never ? NO_ANSWER_ERASE : UNKNOWN_ERASE);
    }
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QTest::qWait(100);  // what the sequence reported reaches the screen
    if (!said)
        QVERIFY(!box->found);

    const ScheduleTransitions held = held_program(*link.sim);
    QCOMPARE(held, done ? ScheduleTransitions{} : before);
    // Nothing could be read: the list stays empty, as asked, and marked as not read.
    QCOMPARE(tab->sched_transitions(), when == Release::AfterCheck ? ScheduleTransitions{} : held);
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("%1 / 10 transitions").arg(tab->sched_transitions().size()));
    QCOMPARE(tab->cell(0, 20)->mode(), tab->sched_transitions().isEmpty() ? 3 : 2);
    QCOMPARE(!tab->_unread_lbl->isHidden(), when == Release::AfterCheck);
    QVERIFY(!tab->pending_shown());
    if (when == Release::AfterCheck)
        link.sim->release_held();
    QTRY_COMPARE_WITH_TIMEOUT(link.sim->count_requests(erase), 1, 10000);
}

}  // namespace schedule_late

ORVELA_TEST_MAIN(schedule_late::TestScheduleLate)
#include "tst_schedule_late.moc"
