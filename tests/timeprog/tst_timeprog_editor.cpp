// What the schedule and calendar editors share, on either of them: an editor
// that goes while its read is running on the worker waits for it, and the
// wait cursor of the read is released.
#include "folder_test_main.h"
#include "schedule_records.h"
#include "support_sim_link.h"

#include "shell/qt_utils.h"
#include "timeprog/calendar_editor.h"
#include "timeprog/schedule_editor.h"

#include <QtTest>
#include "dvk_codes.h"

namespace {

// An annual exception a week from today: every read keeps it.
SimCalendarException annual_exception(int id)
{
    const QDate d = QDate::currentDate().addDays(7);
    SimCalendarException e;
    e.start_day = e.end_day = quint8(d.day());
    e.start_weekday = e.end_weekday = quint8(d.dayOfWeek());
    e.start_month = e.end_month = quint8(d.month());
    e.start_year = e.end_year = quint8(d.year() - 2000);
    e.mode = 2;
    e.repetition = 1;
    e.id = quint16(id);
    return e;
}

}  // namespace

class TestTimeprogEditor : public QObject
{
    Q_OBJECT

    SimLink link;

private Q_SLOTS:
    void init() { QVERIFY(link.start()); }
    void cleanup() { link.stop(); }

    void editor_goes_during_its_read_data();
    void editor_goes_during_its_read();
};

void TestTimeprogEditor::editor_goes_during_its_read_data()
{
    QTest::addColumn<bool>("calendar");
    QTest::newRow("schedule") << false;
    QTest::newRow("calendar") << true;
}

void TestTimeprogEditor::editor_goes_during_its_read()
{
    QFETCH(bool, calendar);
    std::unique_ptr<TimeprogEditor> editor;
    int read_object = 0;
    // A list read first, so that the editor holds one when it goes.
    if (calendar) {
        QList<SimCalendarException> list;
        for (int id = 1; id <= 8; ++id)
            list.append(annual_exception(id));
        link.sim->set_calendar(list);
        auto *c = new CalendarEditor(link.app.get());
        editor.reset(c);
        c->refresh_calendar();
        QCOMPARE(c->cal_exceptions().size(), 8);
        read_object = OBJ_CALENDAR;
    } else {
        link.sim->set_timetable(slots_of({tx(0x1F, 7, 3), tx(0x60, 9, 2)}));
        auto *s = new ScheduleEditor(link.app.get());
        editor.reset(s);
        s->refresh_schedule();
        QCOMPARE(s->sched_transitions().size(), 2);
        read_object = OBJ_TIMETABLE;
    }
    QCoreApplication::sendPostedEvents(editor.get());
    link.sim->clear_requests();
    // Silent entries keep the next read on the worker for a while.
    link.sim->add_fault(SimFault::silence({CMD_READ, read_object, {}}));

    editor->start_refresh();
    QCOMPARE(busy_cursor_depth(), 1);
    QTRY_VERIFY(link.sim->count_requests({CMD_READ, read_object, {}}) >= 1);
    editor.reset();
    QTRY_COMPARE(busy_cursor_depth(), 0);
}

ORVELA_TEST_MAIN(TestTimeprogEditor)
#include "tst_timeprog_editor.moc"
