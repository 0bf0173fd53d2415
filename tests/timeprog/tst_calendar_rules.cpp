// The calendar's record rules: weekdays, expiry and the exception dialog's
// checks, in their order.
#include "folder_test_main.h"
#include "support_sim_link.h"

#include <QtTest>

// Checks the calendar's record rules as plain functions, with no controller or dialog involved:
// the weekday of a date, whether an exception is still listed on a given day, and how the dialog's
// text fields become a record or an error message. Each data method supplies rows for the test of
// the same name. The last test builds one record twice from the same fields, as a change and as a
// creation, to show what is carried over from the record read.
class TestCalendarRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void weekday_data();
    void weekday();
    void expiry_data();
    void expiry();
    void dialog_checks_data();
    void dialog_checks();
    void dialog_record_of_a_change();
};

void TestCalendarRules::weekday_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("weekday");
    // A two-digit year counts from 2000: 29/12/2025 is a Monday, so 1, and the full year in the
    // next row is taken as it is.
    QTest::newRow("two digits") << 29 << 12 << 25 << 1;
    QTest::newRow("full year") << 4 << 1 << 2026 << 7;
    QTest::newRow("leap day") << 29 << 2 << 24 << 4;
    // A date that does not exist gives 1 instead of an error. The start weekday in
    // dialog_record_of_a_change() rests on this.
    QTest::newRow("31 February") << 31 << 2 << 25 << 1;
    QTest::newRow("month 13") << 1 << 13 << 25 << 1;
}

void TestCalendarRules::weekday()
{
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(int, weekday);
    QCOMPARE(_weekday(day, month, year), weekday);
}

void TestCalendarRules::expiry_data()
{
    QTest::addColumn<int>("end_day");
    QTest::addColumn<int>("end_month");
    QTest::addColumn<int>("end_year");
    QTest::addColumn<int>("repetition");
    QTest::addColumn<bool>("listed");
    // Today is 15/06/2026 in these rows.
    QTest::newRow("ended yesterday") << 14 << 6 << 26 << 0 << false;
    QTest::newRow("ends today") << 15 << 6 << 26 << 0 << true;
    // A repeating exception stays listed although its end has passed, because it applies again
    // each year.
    QTest::newRow("annual, ended last year") << 1 << 1 << 25 << 1 << true;
    // Without a valid end date there is no day to compare, and the exception is kept.
    QTest::newRow("end that does not exist") << 31 << 2 << 25 << 0 << true;
    QTest::newRow("next year") << 1 << 1 << 27 << 0 << true;
}

void TestCalendarRules::expiry()
{
    QFETCH(int, end_day);
    QFETCH(int, end_month);
    QFETCH(int, end_year);
    QFETCH(int, repetition);
    QFETCH(bool, listed);
    // Only the end date and the repetition are filled in, as the rows vary nothing else.
    CalendarExceptionRecord r;
    r.end_day = end_day;
    r.end_month = end_month;
    r.end_year = end_year;
    r.repetition = repetition;
    // The day is passed in, so the result does not depend on the clock of the machine.
    QCOMPARE(calendar_still_listed(r, QDate(2026, 6, 15)), listed);
}

void TestCalendarRules::dialog_checks_data()
{
    QTest::addColumn<QStringList>("fields");  // start d, m, y; end d, m, y
    QTest::addColumn<QString>("error");       // empty: accepted

    QTest::newRow("not a number") << QStringList{"1", "5", "25", "x", "5", "25"} << "Valeur numérique invalide.";
    QTest::newRow("empty field") << QStringList{"", "5", "25", "1", "5", "25"} << "Valeur numérique invalide.";
    // Day 40 is out of range and 2.5 is not a whole number; the number error wins although its
    // field comes last.
    QTest::newRow("number check comes first")
        << QStringList{"40", "5", "25", "1", "5", "2.5"} << "Valeur numérique invalide.";
    QTest::newRow("start day 0") << QStringList{"0", "5", "25", "1", "5", "25"} << "Date de début invalide.";
    QTest::newRow("start month 13") << QStringList{"1", "13", "25", "1", "5", "25"} << "Date de début invalide.";
    QTest::newRow("end day 32") << QStringList{"1", "5", "25", "32", "5", "25"} << "Date de fin invalide.";
    // Years are entered with two digits here, so 125 is refused as part of the start date.
    QTest::newRow("year of three digits") << QStringList{"1", "5", "125", "1", "5", "25"} << "Date de début invalide.";
    QTest::newRow("negative end year") << QStringList{"1", "5", "25", "1", "5", "-1"} << "Date de fin invalide.";
    QTest::newRow("end before start") << QStringList{"13", "05", "25", "12", "05", "25"}
                                      << "La fin doit être après le début.";
    // Equal dates pass: an end is refused only when it lies before the start.
    QTest::newRow("single day") << QStringList{"13", "05", "25", "13", "05", "25"} << "";
    // The year has to weigh more than month and day, or 01/01 would seem to come before 31/12.
    QTest::newRow("across the year end") << QStringList{"31", "12", "25", "01", "01", "26"} << "";
    // Day and month are checked for their range, not against the length of the month, so this date
    // passes.
    QTest::newRow("31 February accepted") << QStringList{"31", "02", "25", "31", "02", "25"} << "";
    QTest::newRow("blanks around") << QStringList{" 1", "5 ", "25", "2", "5", "25"} << "";
}

void TestCalendarRules::dialog_checks()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, error);
    // A null record means a creation. The six texts are the start and then the end, each as day,
    // month, year, followed by the mode and the annual choice.
    const ExceptionDialogFields f{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 3, false};

    const auto result = build_exception_record(f, nullptr);

    // The result holds either a record or a message, so which alternative is present tells whether
    // the fields were accepted.
    if (error.isEmpty()) {
        QVERIFY(std::holds_alternative<CalendarExceptionRecord>(result));
    } else {
        QVERIFY(std::holds_alternative<QString>(result));
        QCOMPARE(std::get<QString>(result), error);
    }
}

void TestCalendarRules::dialog_record_of_a_change()
{
    // The record as read, with hours of its own: 30, 8 at the start and 0, 17 at the end. The
    // dialog has no field for them.
    CalendarExceptionRecord read{30, 8, 3, 3, 6, 26, 0, 17, 5, 5, 6, 26, 1, 0, 77, 1};
    const ExceptionDialogFields f{"31", "02", "25", "05", "06", "26", 2, true};

    const auto result = build_exception_record(f, &read);

    QVERIFY(std::holds_alternative<CalendarExceptionRecord>(result));
    const CalendarExceptionRecord r = std::get<CalendarExceptionRecord>(result);
    // The hours widen to whole days, 0, 0 to 59, 23. The start weekday is 1 because 31 February
    // does not exist, mode and repetition come from the fields, and the closing 77 and 1 are kept
    // from the record read.
    const CalendarExceptionRecord expected{0, 0, 31, 1, 2, 25, 59, 23, 5, 5, 6, 26, 2, 1, 77, 1};
    QCOMPARE(r, expected);

    // The same fields without a record to start from: nothing is carried over, so conn and id are
    // 0.
    const auto created = build_exception_record(f, nullptr);
    QCOMPARE(std::get<CalendarExceptionRecord>(created).conn, 0);
    QCOMPARE(std::get<CalendarExceptionRecord>(created).id, 0);
}

ORVELA_TEST_MAIN(TestCalendarRules)
#include "tst_calendar_rules.moc"
