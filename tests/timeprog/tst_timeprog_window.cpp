// The schedule and calendar tabs inside a control window connected to the
// simulated controller: the start-up read, its failure banner, F5 and the
// store that hides the not-saved banners.
#include "folder_test_main.h"
#include "control_window_access.h"
#include "../control/support_window_rig.h"

#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"
#include "grab_folder.h"

#include <QPushButton>
#include <QtTest>

class TestTimeprogWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowRig> rig;

    ScheduleTab *schedule() const { return static_cast<ScheduleTab *>(schedule_tab(*rig->win)); }
    CalendarTab *calendar() const { return static_cast<CalendarTab *>(calendar_tab(*rig->win)); }

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }
    void init() { rig = std::make_unique<WindowRig>(); }
    void cleanup() { rig.reset(); }

    void start_up_read_fills_both_tabs();
    void silent_timetable_gives_the_banner_and_no_box();
    void f5_and_store();
    void queued_sequence_dropped_after_logout_data();
    void queued_sequence_dropped_after_logout();
    void refresh_done_follows_a_refresh();
    void controller_announcing_every_exception();
};

void TestTimeprogWindow::start_up_read_fills_both_tabs()
{
    QVERIFY(rig->open_loaded(1));
    QVERIFY(qobject_cast<ScheduleTab *>(schedule_tab(*rig->win)));
    QVERIFY(qobject_cast<CalendarTab *>(calendar_tab(*rig->win)));
    QTRY_COMPARE(schedule()->sched_transitions().size(), 4);
    QCOMPARE(schedule()->_counter_lbl->text(), QStringLiteral("4 / 10 transitions"));
    QVERIFY(schedule()->cell(0, 7)->has_transition());
    // What the controller holds minus the one-off exceptions already over.
    int listed = 0;
    for (const SimCalendarException &e : rig->sim.calendar())
        listed += (e.repetition || QDate(2000 + e.end_year, e.end_month, e.end_day) >= QDate::currentDate()) ? 1 : 0;
    QTRY_COMPARE(calendar()->cal_exceptions().size(), listed);
    QVERIFY(!rig->has_banner(schedule()));
    QVERIFY(!rig->has_banner(calendar()));
    QCOMPARE(rig->count(dvk_obj::CMD_READ, 11), 10);

    rig->win->_tabs->setCurrentWidget(schedule());
    QTest::qWait(150);
    QVERIFY(rig->win->grab().save(grab_path(QStringLiteral("timeprog_window_schedule.png"))));
    rig->win->_tabs->setCurrentWidget(calendar());
    QTest::qWait(150);
    QVERIFY(rig->win->grab().save(grab_path(QStringLiteral("timeprog_window_calendar.png"))));
}

void TestTimeprogWindow::silent_timetable_gives_the_banner_and_no_box()
{
    rig->sim.add_fault(SimFault::silence(sim_match(dvk_obj::CMD_READ, 11)));
    auto none = answer_message_box(QMessageBox::Ok, 3000);
    QVERIFY(rig->open_loaded(1));
    QTRY_VERIFY(rig->has_banner(schedule()));
    QVERIFY(!rig->has_banner(calendar()));
    QVERIFY(schedule()->sched_transitions().isEmpty());
    QVERIFY(!none->found || none->title != QStringLiteral("Erreur"));
}

void TestTimeprogWindow::f5_and_store()
{
    QVERIFY(rig->open_loaded(1));
    rig->win->_tabs->setCurrentWidget(schedule());
    const int before = rig->count(dvk_obj::CMD_READ, 11);
    QTest::keyClick(rig->win.get(), Qt::Key_F5);
    QVERIFY(schedule()->editor()->wait_idle(10000));
    QTRY_COMPARE(rig->count(dvk_obj::CMD_READ, 11), before + 10);

    // An edit that is not an append shows the banner; the store hides both tabs' banners.
    schedule()->editor()->write_transition(ScheduleTransition{1, 3600, 1}, std::nullopt);
    QVERIFY(schedule()->editor()->wait_idle(10000));
    QTRY_VERIFY(schedule()->pending_shown());
    calendar()->show_pending(true);
    auto saved = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(schedule()->_btn_save, Qt::LeftButton);
    QTRY_VERIFY(saved->found);
    QCOMPARE(saved->text, QStringLiteral("Paramètres sauvegardés."));
    QTRY_VERIFY(!schedule()->pending_shown());
    QVERIFY(!calendar()->pending_shown());
    QCOMPARE(rig->count(dvk_obj::CMD_WRITE, dvk_obj::STORE), 1);
}

ORVELA_TEST_MAIN(TestTimeprogWindow)
#include "tst_timeprog_window.moc"

void TestTimeprogWindow::queued_sequence_dropped_after_logout_data()
{
    QTest::addColumn<bool>("calendar_tab");
    QTest::newRow("schedule") << false;
    QTest::newRow("calendar") << true;
}

// A change queued behind a slow read must not reach the controller once the
// window has logged out, even over a connection made again since.
void TestTimeprogWindow::queued_sequence_dropped_after_logout()
{
    QFETCH(bool, calendar_tab);
    constexpr int TIMETABLE = 11, CALENDAR_COUNT = 21, CALENDAR = 22;
    QVERIFY(rig->open_loaded(1));
    // The read in front of the change holds the queue for a while.
    rig->core->set_ack_timeout(1.0);
    const int read_object = calendar_tab ? CALENDAR_COUNT : TIMETABLE;
    const int write_object = calendar_tab ? CALENDAR : TIMETABLE;
    rig->sim.add_fault(SimFault::delay(700, sim_match(dvk_obj::CMD_READ, read_object), 1));
    const int reads = rig->count(dvk_obj::CMD_READ, read_object);
    const int writes = rig->count(dvk_obj::CMD_WRITE, write_object);

    if (calendar_tab) {
        calendar()->editor()->start_refresh();
        CalendarExceptionRecord r;
        r.start_day = r.end_day = 24;
        r.start_month = r.end_month = 12;
        r.start_year = r.end_year = QDate::currentDate().year() - 2000 + 1;
        r.mode = 3;
        calendar()->editor()->write_exception(r, std::nullopt);
    } else {
        schedule()->editor()->start_refresh();
        schedule()->editor()->write_transition(ScheduleTransition{1, 3600, 1}, std::nullopt);
    }
    QTRY_VERIFY(rig->count(dvk_obj::CMD_READ, read_object) > reads);

    rig->win->_logout(true);
    QVERIFY(awaiting_login(*rig->win));
    // A new link on the core while the read still waits for its answer.
    QVERIFY(rig->core->tcp()->connect(QStringLiteral("127.0.0.1"), rig->server.port()));
    QVERIFY(calendar_tab ? calendar()->editor()->wait_idle(10000) : schedule()->editor()->wait_idle(10000));
    QTest::qWait(100);  // reports queued to the GUI, if any
    QCOMPARE(rig->count(dvk_obj::CMD_WRITE, write_object), writes);
    QVERIFY(!(calendar_tab ? calendar()->pending_shown() : schedule()->pending_shown()));
    // The wait cursor of the read came off.
    QVERIFY(!QApplication::overrideCursor());
    rig->core->tcp()->disconnect();
}

void TestTimeprogWindow::refresh_done_follows_a_refresh()
{
    QVERIFY(rig->open_loaded(1));
    QSignalSpy schedule_done(schedule(), &ScheduleTab::refresh_done);
    QSignalSpy calendar_done(calendar(), &CalendarTab::refresh_done);
    QPushButton *refresh = nullptr;
    for (QPushButton *b : schedule()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("🔄 Actualiser"))
            refresh = b;
    QVERIFY(refresh);
    QTest::mouseClick(refresh, Qt::LeftButton);
    schedule()->editor()->start_refresh();
    QTRY_COMPARE(schedule_done.size(), 2);
    calendar()->editor()->start_refresh();
    QTRY_COMPARE(calendar_done.size(), 1);
    QCOMPARE(schedule_done.size(), 2);

    // A refresh that reads nothing with errors suppressed ends without it.
    calendar()->editor()->set_suppress_errors(true);
    rig->sim.add_fault(SimFault::silence(sim_match(dvk_obj::CMD_READ, 21)));
    calendar()->editor()->start_refresh();
    QVERIFY(calendar()->editor()->wait_idle(10000));
    QTest::qWait(100);
    QCOMPARE(calendar_done.size(), 1);
}

// A count of 65,535 in the reply: the start-up read asks only for what the
// table holds and says in one short line what it left out.
void TestTimeprogWindow::controller_announcing_every_exception()
{
    const QDate day = QDate::currentDate().addDays(3);
    SimCalendarException e;
    e.start_day = e.end_day = quint8(day.day());
    e.start_month = e.end_month = quint8(day.month());
    e.start_year = e.end_year = quint8(day.year() - 2000);
    e.mode = 1;
    QList<SimCalendarException> announced(65535, e);
    for (qsizetype i = 0; i < announced.size(); ++i)
        announced[i].id = quint16(i + 1);
    rig->sim.set_calendar(announced);

    QVERIFY(rig->open_loaded(1));
    QTRY_COMPARE(calendar()->cal_exceptions().size(), CAL_TABLE_SIZE);
    QCOMPARE(rig->count(dvk_obj::CMD_READ, 22), CAL_TABLE_SIZE);
    QTRY_VERIFY(!calendar()->_unread_lbl->isHidden());
    const QString text = calendar()->_unread_lbl->text();
    QVERIFY2(text.size() < 200, qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("65485 exception(s) annoncée(s) au-delà des 50")));
    QVERIFY(rig->win->_poll_active());

    rig->win->_tabs->setCurrentWidget(calendar());
    QTest::qWait(150);
    QVERIFY(rig->win->grab().save(grab_path(QStringLiteral("timeprog_window_announced.png"))));
}
