/*
 * Parses, checks and filters calendar exceptions without any exchange with the controller. Text
 * typed in the dialog goes through build_exception_record, which turns it into numbers, refuses
 * bad dates and fills in a whole-day record ready to be written; calendar_exception_fault tests a
 * finished record field by field. Both compare dates as a single number made of year, month and
 * day, which orders correctly because the range checks come first. The functions share no state.
 */
#include "timeprog/calendar_exception.h"

#include <optional>

const CalendarMode &calendar_mode(int mode)
{
    return timeprog_mode(CAL_EXCEPTION, mode, 0);
}

QString _JOURS(int weekday)
{
    static constexpr const char *names[7] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
    if (weekday < 1 || weekday > 7)
        return {};
    return QString::fromUtf8(names[weekday - 1]);
}

int _weekday(int day, int month, int year)
{
    // 26 is taken as 2026, while 2026 passes unchanged. QDate is invalid for a date such as 30/02,
    // and the 1 then returned keeps the weekday inside the 1 to 7 that calendar_exception_fault
    // demands.
    const QDate d(year < 100 ? 2000 + year : year, month, day);
    return d.isValid() ? d.dayOfWeek() : 1;
}

std::optional<QString> calendar_exception_fault(const CalendarExceptionRecord &e)
{
    struct Check
    {
        int value, low, high;
        const char *what;
    };
    const Check checks[] = {
        {e.start_day, 1, 31, "jour de début"},
        {e.start_month, 1, 12, "mois de début"},
        {e.start_year, 0, 99, "année de début"},
        {e.start_hour, 0, 23, "heure de début"},
        {e.start_min, 0, 59, "minute de début"},
        {e.start_weekday, 1, 7, "jour de semaine de début"},
        {e.end_day, 1, 31, "jour de fin"},
        {e.end_month, 1, 12, "mois de fin"},
        {e.end_year, 0, 99, "année de fin"},
        {e.end_hour, 0, 23, "heure de fin"},
        {e.end_min, 0, 59, "minute de fin"},
        {e.end_weekday, 1, 7, "jour de semaine de fin"},
        {e.mode, 0, 3, "mode"},
        {e.repetition, 0, 1, "répétition"},
    };
    for (const Check &c : checks)
        if (c.value < c.low || c.value > c.high)
            return QStringLiteral("%1 hors limites (%2 à %3) : %4")
                .arg(QString::fromUtf8(c.what))
                .arg(c.low)
                .arg(c.high)
                .arg(c.value);
    // The same order rule as the exception dialog's, for a one-off: an
    // annual exception may run over the turn of the year.
    if (e.repetition == 1)
        return std::nullopt;
    // 20/12/25 becomes 251220 and 05/01/26 becomes 260105, so a one-off over the turn of the year
    // passes. Equal numbers pass too: that is an exception of one day.
    const int start = e.start_year * 10000 + e.start_month * 100 + e.start_day;
    const int end = e.end_year * 10000 + e.end_month * 100 + e.end_day;
    if (end < start)
        return QStringLiteral("la fin est avant le début");
    return std::nullopt;
}

bool calendar_still_listed(const CalendarExceptionRecord &r, const QDate &today)
{
    if (r.repetition == 1)
        return true;
    // The end day itself still counts: a one-off ending on 14/07/25 is listed on 14 July 2025 and
    // left out from the 15th.
    const QDate end(2000 + r.end_year, r.end_month, r.end_day);
    return !end.isValid() || end >= today;
}

namespace {

std::optional<int> whole_number(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(v) : std::nullopt;
}

bool date_fields_valid(int day, int month, int year)
{
    // Two-digit years only: the link carries one byte and the views count from 2000.
    return day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 0 && year <= 99;
}

}  // namespace

std::variant<QString, CalendarExceptionRecord> build_exception_record(const ExceptionDialogFields &f,
                                                                      const CalendarExceptionRecord *changed)
{
    const std::optional<int> sd = whole_number(f.start_day), sm = whole_number(f.start_month),
                             sy = whole_number(f.start_year), ed = whole_number(f.end_day),
                             em = whole_number(f.end_month), ey = whole_number(f.end_year);
    if (!sd || !sm || !sy || !ed || !em || !ey)
        return QStringLiteral("Valeur numérique invalide.");
    if (!date_fields_valid(*sd, *sm, *sy))
        return QStringLiteral("Date de début invalide.");
    if (!date_fields_valid(*ed, *em, *ey))
        return QStringLiteral("Date de fin invalide.");
    // Unlike calendar_exception_fault, this applies to annual exceptions too. One that crosses the
    // year end needs a later end year, such as 20/12/25 to 05/01/26, which is also the form
    // covers() in calendar_views.cpp takes as crossing it.
    if (*ey * 10000 + *em * 100 + *ed < *sy * 10000 + *sm * 100 + *sd)
        return QStringLiteral("La fin doit être après le début.");

    CalendarExceptionRecord r;
    r.id = changed ? changed->id : 0;
    // conn selects the kind of write in write_calendar_record: 1 changes the exception with this
    // id, 0 creates one.
    r.conn = changed ? 1 : 0;
    r.mode = f.mode;
    r.start_min = 0;
    r.start_hour = 0;
    r.end_min = 59;
    r.end_hour = 23;
    r.start_day = *sd;
    r.start_month = *sm;
    r.start_year = *sy;
    r.end_day = *ed;
    r.end_month = *em;
    r.end_year = *ey;
    r.start_weekday = _weekday(*sd, *sm, *sy);
    r.end_weekday = _weekday(*ed, *em, *ey);
    r.repetition = f.repetition ? 1 : 0;
    return r;
}
