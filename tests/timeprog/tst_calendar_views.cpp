// The calendar's view rules: which exception colours a day (also across a
// year end), the cell sizes of the three views, navigation and period texts.
#include "folder_test_main.h"
#include "support_sim_link.h"

#include "timeprog/calendar_views.h"

#include <QtTest>

namespace {

// Arguments run start then end, each as day, month, two-digit year. A rep of 1 makes the exception
// annual and 0 a one-off. Weekdays are not set here; a test that prints them fills them in.
CalendarExceptionRecord exc(int sd, int sm, int sy, int ed, int em, int ey, int mode, int rep = 0, int id = 0)
{
    CalendarExceptionRecord e;
    e.start_day = sd;
    e.start_month = sm;
    e.start_year = sy;
    e.end_day = ed;
    e.end_month = em;
    e.end_year = ey;
    e.mode = mode;
    e.repetition = rep;
    e.id = id;
    return e;
}

}  // namespace

// Needed so that these types can be stored in test data columns and fetched back.
Q_DECLARE_METATYPE(CalendarExceptions)
Q_DECLARE_METATYPE(CalendarView)

class TestCalendarViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void day_mode_data();
    void day_mode();
    void tooltip_of_the_winner();
    void cell_sizes_data();
    void cell_sizes();
    void navigation_data();
    void navigation();
    void panel_dates();
};

void TestCalendarViews::day_mode_data()
{
    QTest::addColumn<CalendarExceptions>("list");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("mode");

    // 1 to 10 March in mode 1, with 5 and 6 March in mode 2 later in the list. List order decides
    // where they overlap: the 5th gives 2, the 7th falls back to 1, and the 11th is outside both
    // and gives 0.
    const CalendarExceptions overlap{exc(1, 3, 26, 10, 3, 26, 1), exc(5, 3, 26, 6, 3, 26, 2)};
    QTest::newRow("nothing: time program") << CalendarExceptions{} << QDate(2026, 3, 5) << 0;
    QTest::newRow("overlap: the later one wins") << overlap << QDate(2026, 3, 5) << 2;
    QTest::newRow("overlap: the earlier outside the later") << overlap << QDate(2026, 3, 7) << 1;
    QTest::newRow("first and last day covered") << overlap << QDate(2026, 3, 10) << 1;
    QTest::newRow("day after") << overlap << QDate(2026, 3, 11) << 0;
    // A one-off is tied to its year, so the same day a year later has no mode; the annual copy in
    // the next row ignores the year and still matches in 2031.
    QTest::newRow("one-off of 2025 in 2026") << CalendarExceptions{exc(24, 12, 25, 26, 12, 25, 3)}
                                             << QDate(2026, 12, 25) << 0;
    QTest::newRow("annual in any year") << CalendarExceptions{exc(24, 12, 25, 26, 12, 25, 3, 1)}
                                        << QDate(2031, 12, 25) << 3;
    QTest::newRow("across months") << CalendarExceptions{exc(28, 2, 26, 3, 3, 26, 2)} << QDate(2026, 3, 1) << 2;
    // The end month is smaller than the start month, so a plain test for start <= day <= end on
    // day and month would match nothing. December must be matched with the start year and January
    // with the end year.
    const CalendarExceptions year_end{exc(20, 12, 25, 5, 1, 26, 1)};
    QTest::newRow("across the year end: december") << year_end << QDate(2025, 12, 31) << 1;
    QTest::newRow("across the year end: january") << year_end << QDate(2026, 1, 3) << 1;
    QTest::newRow("across the year end: not the year after") << year_end << QDate(2026, 12, 25) << 0;
    QTest::newRow("across the year end: not before") << year_end << QDate(2025, 1, 3) << 0;
    // 2 January 2030 belongs to the period that began in December 2029: without a year, a day
    // matches from 20/12 on or up to 05/01, which leaves out the 6th.
    const CalendarExceptions annual_end{exc(20, 12, 25, 5, 1, 26, 2, 1)};
    QTest::newRow("annual across the year end") << annual_end << QDate(2030, 1, 2) << 2;
    QTest::newRow("annual across the year end, outside") << annual_end << QDate(2030, 1, 6) << 0;
}

void TestCalendarViews::day_mode()
{
    QFETCH(CalendarExceptions, list);
    QFETCH(QDate, date);
    QFETCH(int, mode);
    // The date is passed with its four-digit year although the records hold two digits.
    QCOMPARE(_top_mode_for_day(list, date.day(), date.month(), date.year()).mode, mode);
}

void TestCalendarViews::tooltip_of_the_winner()
{
    const CalendarExceptions list{exc(1, 3, 26, 10, 3, 26, 1), exc(5, 3, 26, 6, 3, 26, 3, 1)};
    // Mode name first, then the dates without a year. The 5th is covered by both and shows the
    // later, annual one; the 8th is covered by the first alone; the 20th by none, which gives an
    // empty text.
    QCOMPARE(_top_mode_for_day(list, 5, 3, 2026).tooltip, QStringLiteral("Confort\n05/03 → 06/03 (annuelle)"));
    QCOMPARE(_top_mode_for_day(list, 8, 3, 2026).tooltip, QStringLiteral("Hors-gel\n01/03 → 10/03"));
    QVERIFY(_top_mode_for_day(list, 20, 3, 2026).tooltip.isEmpty());
}

void TestCalendarViews::cell_sizes_data()
{
    QTest::addColumn<CalendarView>("view");
    QTest::addColumn<int>("vw");
    QTest::addColumn<int>("vh");
    QTest::addColumn<int>("cell_w");
    QTest::addColumn<int>("cell_h");
    QTest::addColumn<int>("title_pt");

    // The year view keeps cell widths between 28 and 60, however small or large the viewport. At
    // 37 and above the month titles have room for the year.
    QTest::newRow("year, narrow: never below 28") << CalendarView::Year << 500 << 400 << 28 << 24 << 10;
    QTest::newRow("year, wide: at most 60") << CalendarView::Year << 2400 << 900 << 60 << 52 << 21;
    QTest::newRow("year, 37 px: titles with the year") << CalendarView::Year << 940 << 700 << 37 << 32 << 13;
    // 1200 would allow wider cells, but a height of 400 brings them down to 71 by 51.
    QTest::newRow("month, by height") << CalendarView::Month << 1200 << 400 << 71 << 51 << 13;
    QTest::newRow("month, at most 110") << CalendarView::Month << 2000 << 1200 << 110 << 79 << 17;
    // A viewport of 100 by 100 counts as not laid out yet, so the size comes from the 600 by 400
    // of the tab that the test passes as fallback.
    QTest::newRow("not laid out: from the tab") << CalendarView::Month << 100 << 100 << 64 << 46 << 13;
    // The title size is 0 for the week view.
    QTest::newRow("week") << CalendarView::Week << 1000 << 500 << 123 << 88 << 0;
}

void TestCalendarViews::cell_sizes()
{
    QFETCH(CalendarView, view);
    QFETCH(int, vw);
    QFETCH(int, vh);
    QFETCH(int, cell_w);
    QFETCH(int, cell_h);
    QFETCH(int, title_pt);
    const CalendarCellSize s = _compute_cell_size(view, vw, vh, 600, 400);
    QCOMPARE(s.cell_w, cell_w);
    QCOMPARE(s.cell_h, cell_h);
    QCOMPARE(s.title_pt, title_pt);
    // The title's text depends on the point size, which itself derives from the cell width: 28
    // gives no year, 37 and 60 give one.
    if (view == CalendarView::Year)
        QCOMPARE(calendar_month_title(5, 2026, s.title_pt).contains(QStringLiteral("2026")), s.cell_w >= 37);
}

void TestCalendarViews::navigation_data()
{
    QTest::addColumn<CalendarView>("view");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<QDate>("anchor");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("year_after");

    // The anchor is the week's Monday, and the year afterwards is the Monday's: 29/12/2025 plus
    // seven days is 05/01/2026. In the opposite direction the label says week 1 and ends in 2026,
    // yet the period's year is 2025.
    QTest::newRow("week 1 of 2026 to week 2") << CalendarView::Week << 2025 << 12 << QDate(2025, 12, 29) << 1
                                              << QStringLiteral("Sem. 2 · 05/01 → 11/01/2026") << 2026;
    QTest::newRow("back into 2025's last week") << CalendarView::Week << 2026 << 1 << QDate(2026, 1, 5) << -1
                                                << QStringLiteral("Sem. 1 · 29/12 → 04/01/2026") << 2025;
    QTest::newRow("month past december") << CalendarView::Month << 2025 << 12 << QDate(2025, 12, 1) << 1
                                         << QStringLiteral("Janvier 2026") << 2026;
    // The anchor already lies in December. The step must start from the year and month fields:
    // counted from the anchor it would end in November.
    QTest::newRow("month before january") << CalendarView::Month << 2026 << 1 << QDate(2025, 12, 29) << -1
                                          << QStringLiteral("Décembre 2025") << 2025;
    QTest::newRow("year") << CalendarView::Year << 2026 << 4 << QDate(2026, 4, 6) << 1 << QStringLiteral("2027")
                          << 2027;
}

void TestCalendarViews::navigation()
{
    QFETCH(CalendarView, view);
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(QDate, anchor);
    QFETCH(int, delta);
    QFETCH(QString, label);
    QFETCH(int, year_after);
    // The label is built from the returned period, so one row checks both the move and the text
    // that follows from it.
    const CalendarPeriod p = calendar_change_period(view, {year, month, anchor}, delta);
    QCOMPARE(calendar_period_label(view, p), label);
    QCOMPARE(p.year, year_after);
}

void TestCalendarViews::panel_dates()
{
    CalendarExceptionRecord one = exc(14, 7, 26, 14, 7, 26, 1);
    // 14 July 2026 is a Tuesday, 2 with Monday as 1. Equal start and end dates print as a single
    // date without an arrow.
    one.start_weekday = one.end_weekday = 2;
    QCOMPARE(calendar_exception_dates(one), QStringLiteral("mardi 14/07/2026"));
    CalendarExceptionRecord range = exc(31, 12, 25, 1, 1, 26, 1);
    range.start_weekday = 3;
    range.end_weekday = 0;  // no weekday: the name is left out
    QCOMPARE(calendar_exception_dates(range), QStringLiteral("mercredi 31/12/2025 → 01/01/2026"));
    // The week number follows the ISO rule, under which the week of 29/12/2025 is already week 1
    // of 2026. The year is written on the last date alone.
    QCOMPARE(calendar_week_title(QDate(2025, 12, 29)), QStringLiteral("Semaine 1 — 29/12 → 04/01/2026"));
}

ORVELA_TEST_MAIN(TestCalendarViews)
#include "tst_calendar_views.moc"
