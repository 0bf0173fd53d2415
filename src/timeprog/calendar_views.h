#pragma once

// The calendar tab's view rules without widgets: which exception colours a
// day, the cell sizes of each view, navigation and the period texts.

#include "timeprog/calendar_exception.h"

#include <QDate>
#include <QString>

struct CalendarDayMode
{
    int mode = 0;     // 0: the time program
    QString tooltip;  // empty when no exception covers the day
};

// The last exception of the list that covers the day gives its mode. A range
// whose end lies in a later year than its start (20/12/25 to 05/01/26, or an
// annual 20/12 to 05/01) covers the days across the year end.
CalendarDayMode _top_mode_for_day(const CalendarExceptions &list, int day, int month, int year);

enum class CalendarView
{
    Week,
    Month,
    Year
};

struct CalendarCellSize
{
    int cell_w = 0;
    int cell_h = 0;
    int font_pt = 0;
    int header_size = 0;  // year and month views
    int title_pt = 0;     // year and month views
};

// From the calendar viewport's size; a viewport below 200 in either
// direction (not laid out yet) is replaced by one derived from the tab's size.
CalendarCellSize _compute_cell_size(CalendarView view, int vw, int vh, int tab_w, int tab_h);

// Month block title: the month's name, and the year from 13 px titles up.
QString calendar_month_title(int month, int year, int title_pt);

struct CalendarPeriod
{
    int year = 2000;
    int month = 1;
    QDate week_anchor;  // a Monday
};

// One period back (-1) or forward (+1) in the given view.
CalendarPeriod calendar_change_period(CalendarView view, CalendarPeriod p, int delta);
QString calendar_period_label(CalendarView view, const CalendarPeriod &p);
QString calendar_week_title(const QDate &anchor);
QDate calendar_monday_of(const QDate &d);

// The panel's date text of an exception.
QString calendar_exception_dates(const CalendarExceptionRecord &e);
