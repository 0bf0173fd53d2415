// The calendar tab's device side against the simulated controller: the read
// with the expiry of past one-off exceptions, creation, change and the three
// kinds of deletion, with the frames they send and what the list holds after.
#include "folder_test_main.h"
#include "support_sim_link.h"

#include "timeprog/calendar_editor.h"

#include <QSignalSpy>
#include <QtTest>
#include "dvk_codes.h"

namespace {

// Read before the exceptions themselves: with this object silenced, refresh_calendar sends no read
// of OBJ_CALENDAR at all.
constexpr int OBJ_COUNT = 21;
// The command that carries an exception's record, for a creation and for a change alike; erases go
// out as CMD_WRITE.
constexpr int CMD_DATA = 101;

// Runs from 08:00 on the first day to 23:59 on the last. The start hour is deliberately not 0, so
// a write that resets it to 0 can be seen. Years are held as an offset from 2000 in one byte: 2030
// becomes 30.
SimCalendarException sim_exc(const QDate &start, const QDate &end, int mode, int repetition, int id)
{
    SimCalendarException e;
    e.start_min = 0;
    e.start_hour = 8;
    e.start_day = quint8(start.day());
    e.start_weekday = quint8(start.dayOfWeek());
    e.start_month = quint8(start.month());
    e.start_year = quint8(start.year() - 2000);
    e.end_min = 59;
    e.end_hour = 23;
    e.end_day = quint8(end.day());
    e.end_weekday = quint8(end.dayOfWeek());
    e.end_month = quint8(end.month());
    e.end_year = quint8(end.year() - 2000);
    e.mode = quint8(mode);
    e.repetition = quint8(repetition);
    e.id = quint16(id);
    return e;
}

// The record the editor should hold after reading `e`: the same values in the same order, with
// conn set to 1 at the end.
CalendarExceptionRecord record_of(const SimCalendarException &e)
{
    return CalendarExceptionRecord{e.start_min, e.start_hour, e.start_day, e.start_weekday, e.start_month,
                                   e.start_year, e.end_min, e.end_hour, e.end_day, e.end_weekday,
                                   e.end_month, e.end_year, e.mode, e.repetition, e.id, 1};
}

// Ids held by the simulated controller, in its order; compared with ids_in, they show where the
// controller and the editor's list differ.
QList<int> ids_on(const SimController &sim)
{
    QList<int> ids;
    for (const SimCalendarException &e : sim.calendar())
        ids.append(e.id);
    return ids;
}

QList<int> ids_in(const CalendarExceptions &list)
{
    QList<int> ids;
    for (const CalendarExceptionRecord &e : list)
        ids.append(e.id);
    return ids;
}

// Low byte first: 0x2C 0x01 gives 44 + 256 = 300. The quint8 casts keep a byte of 0x80 or more
// from turning negative. Both `at` and `at + 1` must lie inside the payload.
int le16(const QByteArray &b, int at)
{
    return quint8(b[at]) | quint8(b[at + 1]) << 8;
}

}  // namespace

class TestCalendarDevice : public QObject
{
    Q_OBJECT

private:
    SimLink link;
    std::unique_ptr<CalendarEditor> editor;
    QDate today;

    // Three future exceptions on the controller, read into the list.
    void load_three()
    {
        QList<SimCalendarException> list;
        list << sim_exc(today.addDays(10), today.addDays(12), 1, 0, 7)
             << sim_exc(today.addDays(20), today.addDays(20), 2, 0, 8)
             << sim_exc(today.addDays(30), today.addDays(31), 3, 1, 9);
        link.sim->set_calendar(list);
        editor->refresh_calendar();
        QCOMPARE(ids_in(editor->cal_exceptions()), (QList<int>{7, 8, 9}));
        // Forgets the requests of this first read, so that later counts hold only what the test
        // itself causes.
        link.sim->clear_requests();
        QCoreApplication::sendPostedEvents(editor.get());  // the read's redraw, before any spy
    }

    // Everything sent to the calendar object except reads, so record writes and erases together.
    // An unexpected extra write therefore shows up in the size the tests compare.
    QList<SimRequest> exc_writes() const
    {
        QList<SimRequest> out;
        for (const SimRequest &r : link.requests_on({OBJ_CALENDAR}))
            if (r.command != CMD_READ)
                out.append(r);
        return out;
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void read_drops_expired_one_offs_only();
    void read_without_count_data();
    void read_without_count();
    void partial_read_is_reported();

    void creation_takes_the_answered_id();
    void change_keeps_its_place_and_id();
    void write_failures_leave_the_list_data();
    void write_failures_leave_the_list();

    void delete_one_erases_its_id_without_banner();
    void delete_by_day_takes_every_year();
    void erase_all_data();
    void erase_all();
    void erase_all_then_create_reach_the_controller_in_order();
};

void TestCalendarDevice::init()
{
    today = QDate::currentDate();
    QVERIFY(link.start());
    // The editor works on the link's application object, so it can only be built once the link has
    // started.
    editor = std::make_unique<CalendarEditor>(link.app.get());
}

void TestCalendarDevice::cleanup()
{
    // The editor goes before the link it was built on, so it never outlives the application object
    // it was given.
    editor.reset();
    link.stop();
}

// An exception is dropped only when it is not annual, its end is a real date and that date is
// before today. The four records each try one side of that rule: id 1 fails it and goes, ids 2, 3
// and 5 stay.
void TestCalendarDevice::read_drops_expired_one_offs_only()
{
    QList<SimCalendarException> list;
    list << sim_exc(today.addDays(-3), today.addDays(-1), 1, 0, 1)    // ended yesterday
         << sim_exc(today.addYears(-1), today.addYears(-1), 2, 1, 2)  // annual, ended last year
         << sim_exc(today.addDays(-2), today, 3, 0, 3);               // ends today
    // Built from a valid day and altered afterwards, because QDate cannot hold 31 February and
    // would give day 0.
    SimCalendarException impossible = sim_exc(QDate(2025, 2, 1), QDate(2025, 2, 1), 2, 0, 5);
    impossible.end_day = 31;  // 31/02/25 does not exist: never expires
    list << impossible;
    link.sim->set_calendar(list);
    QSignalSpy errors(editor.get(), &CalendarEditor::show_error);
    QSignalSpy redraws(editor.get(), &CalendarEditor::list_changed);

    editor->refresh_calendar();

    const CalendarExceptions got = editor->cal_exceptions();
    QCOMPARE(ids_in(got), (QList<int>{2, 3, 5}));
    // With id 1 dropped, the third record on the controller is the second in the list.
    QCOMPARE(got[1], record_of(list[2]));
    QCOMPARE(ids_on(*link.sim), (QList<int>{1, 2, 3, 5}));  // dropped ones stay on the controller
    // The redraw signal arrives through the event loop, and a whole read gives one, not one for
    // each exception.
    QTRY_COMPARE(redraws.count(), 1);
    QCOMPARE(errors.count(), 0);
    // All four are read, the expired one included: its dates are known only after its record has
    // arrived.
    QCOMPARE(link.sim->count_requests({CMD_READ, OBJ_CALENDAR, {}}), 4);
}

void TestCalendarDevice::read_without_count_data()
{
    QTest::addColumn<bool>("suppressed");
    QTest::newRow("errors shown") << false;
    QTest::newRow("errors suppressed") << true;
}

void TestCalendarDevice::read_without_count()
{
    QFETCH(bool, suppressed);
    load_three();
    link.sim->add_fault(SimFault::silence({CMD_READ, OBJ_COUNT, {}}));
    editor->set_suppress_errors(suppressed);
    QSignalSpy errors(editor.get(), &CalendarEditor::show_error);
    QSignalSpy redraws(editor.get(), &CalendarEditor::list_changed);

    // The failure is told in one of two ways: a message when errors are shown, an exception for
    // the caller when they are suppressed. The checks below make sure that it is never both.
    bool raised = false;
    try {
        editor->refresh_calendar();
    } catch (const TimeprogReadError &) {
        raised = true;
    }

    QCOMPARE(raised, suppressed);
    // A read that fails at the count leaves the earlier list in place instead of emptying it.
    QCOMPARE(ids_in(editor->cal_exceptions()), (QList<int>{7, 8, 9}));
    QCOMPARE(link.sim->count_requests({CMD_READ, OBJ_CALENDAR, {}}), 0);
    if (!suppressed) {
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors[0][1].toString(), QStringLiteral("Impossible de lire le calendrier (pas de réponse du contrôleur)."));
    }
    // Gives late signals time to arrive; counting at once would find zero even with one still
    // queued.
    QTest::qWait(20);
    QCOMPARE(redraws.count(), 0);
    QCOMPARE(errors.count(), suppressed ? 0 : 1);
}

void TestCalendarDevice::partial_read_is_reported()
{
    load_three();
    // Silences only the exception at position 1. Positions count from 0, so this is the second
    // one, id 8.
    link.sim->add_fault(SimFault::silence({CMD_READ, OBJ_CALENDAR, 1}));
    QSignalSpy unread(editor.get(), &CalendarEditor::unread_changed);

    editor->refresh_calendar();

    // The others are still read and listed; the gap is reported by its position, not by an id,
    // which was never received.
    QCOMPARE(ids_in(editor->cal_exceptions()), (QList<int>{7, 9}));
    QCOMPARE(editor->unread_positions(), QList<int>{1});
    QTRY_COMPARE(unread.count(), 1);

    link.sim->clear_faults();
    editor->refresh_calendar();
    QVERIFY(editor->unread_positions().isEmpty());
    // A complete read clears the gap and signals again, so whoever shows the gap can take it away.
    QTRY_COMPARE(unread.count(), 2);
}

void TestCalendarDevice::creation_takes_the_answered_id()
{
    load_three();
    QSignalSpy pending(editor.get(), &CalendarEditor::pending_requested);
    // From 00:00 on 24/12/30 to 23:59 on 26/12/30, mode 3, annual. Id and conn stay 0, since the
    // controller has not given them yet.
    CalendarExceptionRecord added{0, 0, 24, 3, 12, 30, 59, 23, 26, 5, 12, 30, 3, 1, 0, 0};

    editor->write_exception(added, std::nullopt);
    // The write is done after write_exception has returned, so neither the requests nor the list
    // can be checked before the editor is idle.
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = exc_writes();
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].command, CMD_DATA);
    // Connector 0 and id 0 mark a creation. The id lies in bytes 11 and 12 of the payload, low
    // byte first.
    QCOMPARE(w[0].connector, 0);
    QCOMPARE(le16(w[0].payload, 11), 0);
    const QList<int> held = ids_on(*link.sim);
    QCOMPARE(held.size(), 4);
    const CalendarExceptions got = editor->cal_exceptions();
    QCOMPARE(got.size(), 4);
    // The controller picks the id and the editor takes it from the answer; without it, a later
    // change or deletion could not name this exception.
    QCOMPARE(got.last().id, held.last());
    QCOMPARE(got.last().conn, 1);
    QTRY_COMPARE(pending.count(), 1);
    QCOMPARE(pending[0][0].toBool(), true);
}

void TestCalendarDevice::change_keeps_its_place_and_id()
{
    load_three();
    const CalendarExceptionRecord first = editor->cal_exceptions().first();
    QCOMPARE(first.start_hour, 8);
    // The same dates as the record read, with mode 2 instead of 1. The fields hold no hours, which
    // is why the start hour falls from 8 to 0 in the built record.
    ExceptionDialogFields f{QString::number(first.start_day), QString::number(first.start_month),
                            QString::number(first.start_year), QString::number(first.end_day),
                            QString::number(first.end_month), QString::number(first.end_year), 2, false};
    const auto built = build_exception_record(f, &first);
    QVERIFY(std::holds_alternative<CalendarExceptionRecord>(built));
    const CalendarExceptionRecord changed = std::get<CalendarExceptionRecord>(built);

    // Passing the record as it was makes this a change; creations pass nullopt.
    editor->write_exception(changed, first);
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = exc_writes();
    QCOMPARE(w.size(), 1);
    // Connector 1 and the existing id 7 mark a change, where a creation sends 0 for both.
    QCOMPARE(w[0].connector, 1);
    QCOMPARE(le16(w[0].payload, 11), 7);
    QCOMPARE(quint8(w[0].payload[1]), quint8(0));  // start hour written back as 00
    const CalendarExceptions got = editor->cal_exceptions();
    // The changed record replaces the old one where it stood, rather than being removed and added
    // at the end.
    QCOMPARE(ids_in(got), (QList<int>{7, 8, 9}));
    QCOMPARE(got[0].mode, 2);
    QCOMPARE(got[0].start_hour, 0);
    QCOMPARE(link.sim->calendar().first().mode, quint8(2));
}

void TestCalendarDevice::write_failures_leave_the_list_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sent");
    QTest::newRow("no answer") << true << 30 << QStringLiteral("Impossible d'enregistrer l'exception du calendrier (pas de réponse du contrôleur).") << 1;
    // 300 does not fit the single byte a year has in the record, so the write is refused before
    // anything is sent: 0 requests, against 1 for the silent controller.
    QTest::newRow("year beyond a byte") << false << 300 << QStringLiteral("Impossible d'enregistrer l'exception du calendrier (valeur hors limites).") << 0;
}

void TestCalendarDevice::write_failures_leave_the_list()
{
    QFETCH(bool, silent);
    QFETCH(int, year);
    QFETCH(QString, text);
    QFETCH(int, sent);
    load_three();
    if (silent)
        link.sim->add_fault(SimFault::silence({CMD_DATA, OBJ_CALENDAR, {}}));
    QSignalSpy errors(editor.get(), &CalendarEditor::show_error);
    QSignalSpy pending(editor.get(), &CalendarEditor::pending_requested);
    const CalendarExceptions before = editor->cal_exceptions();

    editor->write_exception(CalendarExceptionRecord{0, 0, 1, 1, 6, year, 59, 23, 2, 2, 6, year, 1, 0, 0, 0},
                            std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("Erreur"));
    QCOMPARE(errors[0][1].toString(), text);
    QCOMPARE(exc_writes().size(), sent);  // no retry
    // A new exception enters the list only once the controller has accepted it, so a failure has
    // nothing to undo.
    QCOMPARE(editor->cal_exceptions(), before);
    QCOMPARE(pending.count(), 0);
}

void TestCalendarDevice::delete_one_erases_its_id_without_banner()
{
    load_three();
    QSignalSpy redraws(editor.get(), &CalendarEditor::list_changed);
    QSignalSpy pending(editor.get(), &CalendarEditor::pending_requested);

    editor->_delete_exception(editor->cal_exceptions()[1]);
    // Checked without turning the event loop: the list shrinks and the redraw is signalled inside
    // the call, before the controller has answered.
    QCOMPARE(redraws.count(), 1);
    QCOMPARE(ids_in(editor->cal_exceptions()), (QList<int>{7, 9}));
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = exc_writes();
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].command, CMD_WRITE);
    // Connector 0 erases a single exception, named by its id in the first two payload bytes.
    QCOMPARE(w[0].connector, 0);
    QCOMPARE(le16(w[0].payload, 0), 8);
    QCOMPARE(ids_on(*link.sim), (QList<int>{7, 9}));
    QTest::qWait(20);
    // Unlike a creation, a deletion must not ask for the pending banner; the wait above lets a
    // late request show itself.
    QCOMPARE(pending.count(), 0);
}

void TestCalendarDevice::delete_by_day_takes_every_year()
{
    QList<SimCalendarException> list;
    // Next year's date, so that ids 11, 13 and 14 lie in the future whatever day the test runs.
    const QDate may_first(today.year() + 1, 5, 1);
    list << sim_exc(may_first, may_first.addDays(2), 1, 0, 11)
         << sim_exc(QDate(2024, 5, 1), QDate(2024, 5, 1), 2, 1, 12)
         << sim_exc(may_first.addDays(1), may_first.addDays(1), 3, 0, 13)
         << sim_exc(may_first.addYears(1), may_first.addYears(1), 3, 0, 14);
    link.sim->set_calendar(list);
    editor->refresh_calendar();
    link.sim->clear_requests();
    QSignalSpy pending(editor.get(), &CalendarEditor::pending_requested);

    // Day first, then month. An exception matches when it starts on 1 May of whatever year. Id 13
    // starts on 2 May and stays, although that day also lies within the span of id 11.
    editor->_on_day_right_click(1, 5);
    QCOMPARE(ids_in(editor->cal_exceptions()), QList<int>{13});
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = exc_writes();
    // One erase for each exception, in list order, with at least 20 ms between the first two.
    QCOMPARE(w.size(), 3);
    QCOMPARE(le16(w[0].payload, 0), 11);
    QCOMPARE(le16(w[1].payload, 0), 12);
    QCOMPARE(le16(w[2].payload, 0), 14);
    QVERIFY(w[1].at_ms - w[0].at_ms >= 20);
    QCOMPARE(ids_on(*link.sim), QList<int>{13});
    QTest::qWait(20);
    QCOMPARE(pending.count(), 0);
}

void TestCalendarDevice::erase_all_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("answered") << false;
    QTest::newRow("not answered") << true;
}

void TestCalendarDevice::erase_all()
{
    QFETCH(bool, silent);
    load_three();
    if (silent)
        link.sim->add_fault(SimFault::silence({CMD_WRITE, OBJ_CALENDAR, {}}));
    QSignalSpy errors(editor.get(), &CalendarEditor::show_error);

    editor->erase_all();
    // The list is emptied at once, before the controller has answered, so a failed erase has to be
    // made good later.
    QVERIFY(editor->cal_exceptions().isEmpty());
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = exc_writes();
    QCOMPARE(w.size(), 1);
    // Connector 1 with id 0 erases the whole calendar in a single request, where deleting one
    // exception sends connector 0 and its id.
    QCOMPARE(w[0].connector, 1);
    QCOMPARE(le16(w[0].payload, 0), 0);
    QCOMPARE(ids_on(*link.sim).isEmpty(), !silent);
    if (silent) {
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors[0][1].toString(), QStringLiteral("Impossible d'effacer calendrier (pas de réponse du contrôleur)."));
    }
    // Not erased: read again, the list holds what the controller kept.
    QTRY_COMPARE(ids_in(editor->cal_exceptions()), ids_on(*link.sim));
}

void TestCalendarDevice::erase_all_then_create_reach_the_controller_in_order()
{
    load_three();

    editor->erase_all();
    // Called while the erase may still be waiting. Sent the other way round, the erase would wipe
    // the new exception too and leave the controller empty.
    editor->write_exception(CalendarExceptionRecord{0, 0, 2, 1, 6, 30, 59, 23, 3, 2, 6, 30, 1, 0, 0, 0}, std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = exc_writes();
    QCOMPARE(w.size(), 2);
    QCOMPARE(w[0].command, CMD_WRITE);
    QCOMPARE(w[1].command, CMD_DATA);
    QCOMPARE(ids_on(*link.sim).size(), 1);
    // The one exception left carries the id the controller gave it, so the list was neither
    // cleared late by the erase nor left with id 0.
    QCOMPARE(ids_in(editor->cal_exceptions()), ids_on(*link.sim));
}

ORVELA_TEST_MAIN(TestCalendarDevice)
#include "tst_calendar_device.moc"
