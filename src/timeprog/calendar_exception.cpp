#include "timeprog/calendar_exception.h"

#include <optional>

const CalendarMode &calendar_mode(int mode)
{
    for (const CalendarMode &m : CAL_EXCEPTION)
        if (m.mode == mode)
            return m;
    return CAL_EXCEPTION[0];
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
    const QDate d(year < 100 ? 2000 + year : year, month, day);
    return d.isValid() ? d.dayOfWeek() : 1;
}

bool calendar_still_listed(const CalendarExceptionRecord &r, const QDate &today)
{
    if (r.repetition == 1)
        return true;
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
    if (*ey * 10000 + *em * 100 + *ed < *sy * 10000 + *sm * 100 + *sd)
        return QStringLiteral("La fin doit être après le début.");

    CalendarExceptionRecord r;
    r.id = changed ? changed->id : 0;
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
