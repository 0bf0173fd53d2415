/*
 * Computes what the calendar tab shows, from plain values and without widgets: the mode and
 * tooltip of a day, cell sizes for the space at hand, the next or previous period, and the texts
 * for periods and exceptions. Each function works from its arguments alone, so the tab keeps the
 * current period itself and stores back what calendar_change_period returns.
 */
#include "timeprog/calendar_views.h"

#include <algorithm>
#include <cmath>

namespace {

QString two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

bool covers(const CalendarExceptionRecord &e, int day, int month, int year)
{
    const int md = month * 100 + day;
    const int start_md = e.start_month * 100 + e.start_day;
    const int end_md = e.end_month * 100 + e.end_day;
    const int yy = year % 100;
    if (e.repetition != 0) {
        // An annual 20/12/25 to 05/01/26 has start_md 1220 and end_md 105. 3 January (103) matches
        // the second test, 25 December (1225) the first, 10 January (110) neither, whatever the
        // year shown.
        if (end_md < start_md && e.end_year > e.start_year)  // across the year end, every year
            return md >= start_md || md <= end_md;
        return start_md <= md && md <= end_md;
    }
    if (e.end_year > e.start_year) {
        // For a one-off 20/12/25 to 05/01/26, 3 January 2026 gives 260103, between 251220 and
        // 260105. Month and day alone could not order dates over two years.
        const int key = yy * 10000 + md;
        return e.start_year * 10000 + start_md <= key && key <= e.end_year * 10000 + end_md;
    }
    return e.start_year == yy && start_md <= md && md <= end_md;
}

}  // namespace

CalendarDayMode _top_mode_for_day(const CalendarExceptions &list, int day, int month, int year)
{
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        const CalendarExceptionRecord &e = *it;
        if (!covers(e, day, month, year))
            continue;
        // The search ends at this hit even for mode 0, so a later time-program exception hides
        // earlier ones; the tooltip then tells the day from one without an exception.
        CalendarDayMode m;
        m.mode = e.mode;
        m.tooltip = QString::fromUtf8(calendar_mode(e.mode).label) + QLatin1Char('\n')
                    + QStringLiteral("%1/%2 → %3/%4").arg(two(e.start_day), two(e.start_month), two(e.end_day), two(e.end_month));
        if (e.repetition != 0)
            m.tooltip += QStringLiteral(" (annuelle)");
        return m;
    }
    return {};
}

CalendarCellSize _compute_cell_size(CalendarView view, int vw, int vh, int tab_w, int tab_h)
{
    // One small side replaces both: a 1200 x 800 tab gives 920 x 640.
    if (vw < 200 || vh < 200) {
        vw = std::max(640, tab_w - 280);
        vh = std::max(360, tab_h - 160);
    }
    CalendarCellSize s;
    switch (view) {
    case CalendarView::Year:
        // Three month blocks side by side, each split in eight for seven columns plus gaps. A
        // viewport 1000 wide gives 39, so cells of 39 x 34 and a title size of 14, enough for
        // calendar_month_title to add the year.
        s.cell_w = std::clamp(int(((vw - 8 - 16) / 3.0 - 8) / 8), 28, 60);
        s.cell_h = int(s.cell_w * 0.88);
        s.font_pt = std::max(8, int(s.cell_w * 0.3));
        s.header_size = std::max(14, int(s.cell_w * 0.55));
        s.title_pt = std::max(10, int(s.cell_w * 0.36));
        break;
    case CalendarView::Month:
        // The tighter of width and height decides, up to 110: a 1000 x 700 viewport allows 123 and
        // 130, so the cap gives cells of 110 x 79.
        s.cell_w = std::max(50, std::min({int((vw - 16) / 8.0), int((vh - 30) / 5.15), 110}));
        s.cell_h = int(s.cell_w * 0.72);
        s.font_pt = std::max(11, int(s.cell_w * 0.16));
        s.header_size = std::max(18, int(s.cell_w * 0.22));
        s.title_pt = std::max(13, int(s.cell_w * 0.16));
        break;
    case CalendarView::Week:
        // Dividing by 0.72 turns the free height into a cell width, the reverse of the cell_h line
        // below.
        s.cell_w = std::max(80, std::min({int((vw - 16) / 8.0), int(std::max(80, vh - 80) / 0.72), 180}));
        s.cell_h = int(s.cell_w * 0.72);
        s.font_pt = std::max(14, int(s.cell_w * 0.18));
        break;
    }
    return s;
}

QString calendar_month_title(int month, int year, int title_pt)
{
    const QString name = QString::fromUtf8(CAL_MONTHS[month - 1]);
    return title_pt >= 13 ? name + QLatin1Char(' ') + QString::number(year) : name;
}

QDate calendar_monday_of(const QDate &d)
{
    // A Thursday has dayOfWeek 4 and moves back 3 days; a Monday stays.
    return d.addDays(1 - d.dayOfWeek());
}

CalendarPeriod calendar_change_period(CalendarView view, CalendarPeriod p, int delta)
{
    switch (view) {
    case CalendarView::Year:
        p.year += delta;
        break;
    case CalendarView::Month:
        p.month += delta;
        if (p.month < 1) {
            p.month = 12;
            --p.year;
        } else if (p.month > 12) {
            p.month = 1;
            ++p.year;
        }
        break;
    case CalendarView::Week:
        p.week_anchor = p.week_anchor.addDays(7 * delta);
        // The year follows the Monday: the week of 29/12/2025 belongs to 2025 though it ends in
        // 2026. The month is left as it was.
        p.year = p.week_anchor.year();
        break;
    }
    return p;
}

QString calendar_period_label(CalendarView view, const CalendarPeriod &p)
{
    switch (view) {
    case CalendarView::Year:
        return QString::number(p.year);
    case CalendarView::Month:
        return QString::fromUtf8(CAL_MONTHS[p.month - 1]) + QLatin1Char(' ') + QString::number(p.year);
    case CalendarView::Week:
        // weekNumber is the ISO week, so the week from 29/12/2025 to 04/01/2026 reads as week 1.
        return QStringLiteral("Sem. %1 · %2 → %3")
            .arg(p.week_anchor.weekNumber())
            .arg(p.week_anchor.toString(QStringLiteral("dd/MM")), p.week_anchor.addDays(6).toString(QStringLiteral("dd/MM/yyyy")));
    }
    return {};
}

QString calendar_week_title(const QDate &anchor)
{
    return QStringLiteral("Semaine %1 — %2 → %3")
        .arg(anchor.weekNumber())
        .arg(anchor.toString(QStringLiteral("dd/MM")), anchor.addDays(6).toString(QStringLiteral("dd/MM/yyyy")));
}

QString calendar_exception_dates(const CalendarExceptionRecord &e)
{
    const auto one = [](int weekday, int d, int m, int y) {
        QString s;
        const QString name = _JOURS(weekday);
        if (!name.isEmpty())
            s = name + QLatin1Char(' ');
        return s + QStringLiteral("%1/%2/%3").arg(two(d), two(m)).arg(2000 + y);
    };
    const QString start = one(e.start_weekday, e.start_day, e.start_month, e.start_year);
    if (e.start_day == e.end_day && e.start_month == e.end_month && e.start_year == e.end_year)
        return start;
    return start + QStringLiteral(" → ") + one(e.end_weekday, e.end_day, e.end_month, e.end_year);
}
