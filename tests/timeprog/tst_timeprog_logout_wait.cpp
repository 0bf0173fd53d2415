// "✕ Déconnexion" or the close pressed while a time-program change of several
// exchanges is under way, one of its replies held back, before the change
// has shown its not-saved banner: the link stays open until the change has
// ended, so the controller's working memory never keeps half of it, and the
// question about unsaved changes comes after it, as the banner then stands.
#include "folder_test_main.h"
#include "control_window_access.h"
#include "../control/support_window_boxes.h"
#include "grab_folder.h"
#include "held_window.h"

#include <QPushButton>
#include <QtTest>

// Named, not anonymous: the folder's test files share one translation unit.
namespace logout_wait {

inline constexpr int TIMETABLE_WRITE = 101, TIMETABLE = 11, CAL_COUNT = 21, CALENDAR = 22;
const QString QUESTION_TITLE = QStringLiteral("Modifications non sauvegardées");

enum class End
{
    Logout,
    Close,
};

}  // namespace logout_wait

Q_DECLARE_METATYPE(logout_wait::End)

namespace logout_wait {

// Every message box met, in order, with what the window showed when it came;
// the question is answered with `answer`, any other box with OK, each after
// it has been read for `read_ticks` checks, as a user would. A box that
// comes over another one is met too.
struct BoxLog
{
    struct Seen
    {
        QString title;
        QString text;
        bool sequences_over = false;  // no time-program write queued or running
        bool banner = false;          // the schedule's not-saved banner
        int last_slot_writes = 0;     // requests for the rewrite's last slot
        int boxes_up = 0;             // the window's boxes shown
        bool connected = false;       // the window neither let go nor closing
        bool answered = false;        // by the user, not closed under them
    };
    QList<Seen> seen;
};

std::shared_ptr<BoxLog> log_boxes(QMessageBox::StandardButton answer, std::function<BoxLog::Seen()> state,
                                  const QString &picture, int read_ticks = 0)
{
    auto log = std::make_shared<BoxLog>();
    std::weak_ptr<BoxLog> weak = log;
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    auto ticks = std::make_shared<int>(60000 / 20);
    auto met = std::make_shared<QList<QPointer<QMessageBox>>>();
    auto reading = std::make_shared<int>(0);  // checks the box on top has been read for
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        const std::shared_ptr<BoxLog> l = weak.lock();
        if (!l || --*ticks < 0) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(modal_helper_detail::find_modal(true));
        if (!box)
            return;
        qsizetype at = met->indexOf(box);
        if (at < 0) {
            BoxLog::Seen s = state();
            s.title = box->windowTitle();
            s.text = box->text();
            l->seen.append(s);
            met->append(box);
            at = met->size() - 1;
            *reading = 0;
            if (s.title == QUESTION_TITLE)
                box->grab().save(grab_path(picture));
        }
        if ((*reading)++ < read_ticks)
            return;
        *reading = 0;
        BoxLog::Seen &s = l->seen[at];
        s.answered = true;
        s.connected = state().connected;
        QAbstractButton *b = box->button(s.title == QUESTION_TITLE ? answer : QMessageBox::Ok);
        if (b)
            QTest::mouseClick(b, Qt::LeftButton);
        else
            box->close();
    });
    timer->start();
    return log;
}

class TestTimeprogLogoutWait : public QObject, private HeldWindow
{
    Q_OBJECT

private:
    BoxLog::Seen state() const
    {
        BoxLog::Seen s;
        s.sequences_over = schedule()->editor()->sequence_queue().writes_pending() == 0
                           && calendar()->editor()->sequence_queue().writes_pending() == 0;
        s.banner = schedule()->pending_shown();
        s.last_slot_writes = last_slot >= 1 ? rig->count(TIMETABLE_WRITE, TIMETABLE, last_slot) : 0;
        for (QMessageBox *box : rig->win->findChildren<QMessageBox *>())
            s.boxes_up += box->isVisible() ? 1 : 0;
        s.connected = !awaiting_login(*rig->win) && !rig->win->_closing();
        return s;
    }
    int last_slot = 0;

    // Ends the connection as `end` says once the held request has reached the
    // controller; a reply released in time comes from inside the close's
    // wait. False when the close was refused.
    bool end_during(End end, const SimMatch &held, Release when)
    {
        if (!QTest::qWaitFor([&] { return rig->sim.count_requests(held) >= 1; }, 20000))
            return false;
        // A logout or close that does not wait has let the link go by then.
        if (when == Release::InTime)
            QTimer::singleShot(300, rig->win.get(), [this] { rig->sim.release_held(); });
        if (end == End::Close)
            return rig->win->close();
        QTest::mouseClick(logout_button(rig->win.get()), Qt::LeftButton);
        return true;
    }

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }
    void init() { start(); }
    void cleanup()
    {
        stop();
        last_slot = 0;
    }

    void schedule_rewrite_data()
    {
        QTest::addColumn<End>("end");
        QTest::addColumn<Release>("when");  // of slot 2's reply
        QTest::addColumn<int>("answer");    // to the question
        const struct
        {
            End end;
            const char *name;
        } ends[] = {{End::Logout, "logout"}, {End::Close, "close"}};
        for (const auto &e : ends) {
            QTest::addRow("%s, reply in time", e.name) << e.end << Release::InTime << int(QMessageBox::No);
            QTest::addRow("%s, reply after the time-out", e.name) << e.end << Release::BeforeNext << int(QMessageBox::No);
            QTest::addRow("%s, reply after the next request", e.name)
                << e.end << Release::AfterNext << int(QMessageBox::No);
        }
        QTest::addRow("logout, reply after the next request, stored")
            << End::Logout << Release::AfterNext << int(QMessageBox::Yes);
        QTest::addRow("close, reply in time, cancelled") << End::Close << Release::InTime << int(QMessageBox::Cancel);
    }
    void schedule_rewrite()
    {
        QFETCH(End, end);
        QFETCH(Release, when);
        QFETCH(int, answer);
        const SimMatch held{TIMETABLE_WRITE, TIMETABLE, 2};
        QVERIFY(open(held, when));
        QVERIFY(!schedule()->pending_shown());
        const ScheduleTransitions flash_before = program_of(rig->sim.flash_timetable());
        const ScheduleTransitions meant = add_saturday_five();
        QVERIFY(meant.size() >= 3);
        last_slot = int(meant.size());

        auto boxes = log_boxes(
            QMessageBox::StandardButton(answer), [this] { return state(); },
            grab_name_for("schedule"));
        QSignalSpy closed(rig->win.get(), &ControlWindow::closed_to_home);
        // No banner yet: the rewrite shows it at its end.
        QVERIFY(!schedule()->pending_shown());
        const bool accepted = end_during(end, held, when);
        const bool goes_on = answer != QMessageBox::Cancel;
        if (end == End::Logout)
            QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig->win), 30000);
        QVERIFY(schedule()->editor()->wait_idle(IDLE_MS));

        // The whole program reached the controller's working memory.
        QCOMPARE(program_of(rig->sim.timetable()), meant);
        QCOMPARE(schedule()->sched_transitions(), meant);

        // Asked once, after the rewrite had ended and shown its banner.
        QVERIFY(!boxes->seen.isEmpty());
        const BoxLog::Seen question = boxes->seen.first();
        QCOMPARE(question.title, QUESTION_TITLE);
        QCOMPARE(question.text, UNSAVED_TEXT
                                    + (end == End::Logout
                                           ? QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?")
                                           : QStringLiteral("Voulez-vous les enregistrer avant de fermer ?")));
        QVERIFY(question.sequences_over);
        QVERIFY(question.banner);
        QCOMPARE(question.last_slot_writes, 1);
        if (answer == QMessageBox::Yes) {
            // The logout's store says so; the flash holds the whole program.
            QTRY_COMPARE_WITH_TIMEOUT(boxes->seen.size(), 2, 10000);
            QCOMPARE(boxes->seen[1].title, QStringLiteral("Sauvegarde"));
            QCOMPARE(boxes->seen[1].text, QStringLiteral("Paramètres sauvegardés."));
            QCOMPARE(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 1);
            QCOMPARE(program_of(rig->sim.flash_timetable()), meant);
        } else {
            QCOMPARE(boxes->seen.size(), 1);
            QCOMPARE(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 0);
            QCOMPARE(program_of(rig->sim.flash_timetable()), flash_before);
        }
        if (end == End::Close) {
            QCOMPARE(accepted, goes_on);
            QCOMPARE(closed.count(), goes_on ? 1 : 0);
        }
        if (!goes_on) {
            // Refused: everything as it was, the change still shown unsaved.
            QVERIFY(schedule()->pending_shown());
            QVERIFY(!awaiting_login(*rig->win));
            QVERIFY(rig->win->_poll_active());
            QVERIFY(rig->core->tcp()->is_connected());
        }
    }

    void calendar_day_delete_data()
    {
        QTest::addColumn<End>("end");
        QTest::addColumn<Release>("when");  // of the first erase's reply
        const struct
        {
            End end;
            const char *name;
        } ends[] = {{End::Logout, "logout"}, {End::Close, "close"}};
        for (const auto &e : ends) {
            QTest::addRow("%s, reply in time", e.name) << e.end << Release::InTime;
            QTest::addRow("%s, reply after the time-out", e.name) << e.end << Release::BeforeNext;
            QTest::addRow("%s, reply after the next request", e.name) << e.end << Release::AfterNext;
        }
    }
    void calendar_day_delete()
    {
        QFETCH(End, end);
        QFETCH(Release, when);
        const SimMatch held{dvk_obj::CMD_WRITE, CALENDAR, 0};
        const std::optional<QDate> d = open_on_a_crowded_day(held, when);
        QVERIFY(d);

        auto boxes = log_boxes(
            QMessageBox::No, [this] { return state(); }, grab_name_for("calendar"));
        QSignalSpy closed(rig->win.get(), &ControlWindow::closed_to_home);
        QVERIFY(delete_day(*d));
        const bool accepted = end_during(end, held, when);
        if (end == End::Logout)
            QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig->win), 30000);
        QVERIFY(calendar()->editor()->wait_idle(IDLE_MS));

        // Every erase of the day reached the controller; a deletion shows no
        // banner, so nothing was asked.
        QCOMPARE(ids_of(rig->sim.calendar()), QList<int>{12});
        QCOMPARE(calendar()->cal_exceptions().size(), 1);
        QCOMPARE(calendar()->cal_exceptions().first().id, 12);
        QCOMPARE(boxes->seen.size(), 0);
        if (end == End::Close) {
            QVERIFY(accepted);
            QCOMPARE(closed.count(), 1);
        }
    }

    // A new exception whose reply comes after its time-out, created while the
    // logout or the close waits for it: the box the creation ends with is
    // answered first, alone, then the question about what it left unsaved;
    // the logout or the close goes on only after both.
    void change_box_before_the_question_data()
    {
        QTest::addColumn<End>("end");
        QTest::addColumn<bool>("readable");  // the calendar read that checks the write answers
        // The change ends while this thread handles nothing, before the logout
        // or the close is asked: its result and its box are still on their way.
        QTest::addColumn<bool>("ended_unseen");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString late =
            QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais l'exception a bien été enregistrée.");
        const QString unknown =
            QStringLiteral("Pas de réponse du contrôleur : l'exception a peut-être été enregistrée.\n"
                           "Le calendrier n'a pas pu être relu ; il le sera avant tout nouvel ajout.");
        QTest::newRow("logout, late reply found")
            << End::Logout << true << false << QStringLiteral("Réponse tardive") << late;
        QTest::newRow("logout, check unanswered")
            << End::Logout << false << false << QStringLiteral("Erreur") << unknown;
        QTest::newRow("close, check unanswered") << End::Close << false << false << QStringLiteral("Erreur") << unknown;
        QTest::newRow("logout, late reply found, ended unseen")
            << End::Logout << true << true << QStringLiteral("Réponse tardive") << late;
        QTest::newRow("close, check unanswered, ended unseen")
            << End::Close << false << true << QStringLiteral("Erreur") << unknown;
    }
    void change_box_before_the_question()
    {
        QFETCH(End, end);
        QFETCH(bool, readable);
        QFETCH(bool, ended_unseen);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const SimMatch create{dvk_obj::CMD_COMMAND, CALENDAR, 0};
        const QDate today = QDate::currentDate();
        const QDate day = today.addDays(3);
        rig->sim.set_calendar({});
        QVERIFY(open_watched(*rig, watched));
        rig->win->_tabs->setCurrentWidget(calendar());
        if (day.month() != today.month())
            calendar()->_change_period(1);
        QTRY_VERIFY(day_cell(day));
        QVERIFY(!calendar()->pending_shown());

        // The reply lands after its time-out, once the logout or the close is asked.
        rig->sim.add_fault(SimFault::hold(create, 1));
        if (!readable)
            rig->sim.add_fault(SimFault::silence(sim_match(dvk_obj::CMD_READ, CAL_COUNT, 0)));
        auto asked = std::make_shared<std::atomic<bool>>(ended_unseen);
        SimController *sim = &rig->sim;
        watched->before_next_after(create, [sim, asked] {
            for (int i = 0; i < 1000 && !*asked; ++i)
                QThread::msleep(10);
            sim->release_held();
            QThread::msleep(50);  // lets it land before the next request; it may land later
        });

        auto dialog = answer_modal([](QWidget *w) {
            QPushButton *ok = button(w, QStringLiteral("✅ Valider"));
            if (ok)
                QTest::mouseClick(ok, Qt::LeftButton);
            return ok != nullptr;
        });
        // The cell acts on the press; the grid may be drawn again before a release would come.
        QTest::mousePress(day_cell(day), Qt::LeftButton);
        QVERIFY(dialog->found && dialog->answered);
        SerialJobQueue &queue = calendar()->editor()->sequence_queue();
        if (ended_unseen) {
            QCOMPARE(queue.writes_pending(), 1);
            QVERIFY(queue.wait_idle(30000));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig->sim.count_requests(create) == 1, 10000);
        }

        auto boxes = log_boxes(
            QMessageBox::No, [this] { return state(); }, grab_name_for("creation"), 8);
        QSignalSpy closed(rig->win.get(), &ControlWindow::closed_to_home);
        if (end == End::Close) {
            if (!ended_unseen)
                QTimer::singleShot(0, rig->win.get(), [asked] { *asked = true; });
            QVERIFY(rig->win->close());
        } else {
            QTest::mouseClick(logout_button(rig->win.get()), Qt::LeftButton);
            *asked = true;
            QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig->win), 30000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxes->seen.size(), 2, 10000);

        const BoxLog::Seen change = boxes->seen[0];
        QCOMPARE(change.title, title);
        QCOMPARE(change.text, text);
        QCOMPARE(change.boxes_up, 1);
        QVERIFY(change.answered);
        QVERIFY(change.connected);
        const BoxLog::Seen question = boxes->seen[1];
        QCOMPARE(question.title, QUESTION_TITLE);
        QCOMPARE(question.text, UNSAVED_TEXT
                                    + (end == End::Logout
                                           ? QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?")
                                           : QStringLiteral("Voulez-vous les enregistrer avant de fermer ?")));
        QCOMPARE(question.boxes_up, 1);
        QVERIFY(question.answered);
        QVERIFY(question.connected);
        QTest::qWait(100);
        QCOMPARE(boxes->seen.size(), 2);
        QCOMPARE(closed.count(), end == End::Close ? 1 : 0);
        QCOMPARE(rig->sim.count_requests(create), 1);
        QCOMPARE(rig->sim.calendar().size(), 1);
    }

private:
    static QString grab_name_for(const char *family)
    {
        QString name = QStringLiteral("timeprog_logout_wait_%1_%2.png")
                           .arg(QLatin1String(family), QLatin1String(QTest::currentDataTag()));
        name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
        return name;
    }
};

}  // namespace logout_wait

ORVELA_TEST_MAIN(logout_wait::TestTimeprogLogoutWait)
#include "tst_timeprog_logout_wait.moc"
