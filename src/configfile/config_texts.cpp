/*
 * Turns transitions, exceptions and raw parameter words into display text. The name tables give a
 * null pointer for a code outside their range, and the formatters then show the number, or no
 * weekday, so an odd record still gets a text. Nothing here keeps state between calls.
 */
#include "configfile/config_texts.h"

#include "link/number_format.h"

QString config_two_digits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

namespace {

QString name_or_number(const char *name, int value)
{
    return name ? QString::fromUtf8(name) : QString::number(value);
}

// The year counts from 2000, so 25 gives 2025. A weekday outside 1..7 leaves the text starting
// with the blank.
QString exception_end(int weekday, int day, int month, int year)
{
    const char *wd = config_jour_l(weekday);
    return (wd ? QString::fromUtf8(wd) : QString()) + QLatin1Char(' ') + config_two_digits(day) + QLatin1Char('/')
           + config_two_digits(month)
           + QLatin1Char('/') + QString::number(2000 + year);
}

}  // namespace

const char *config_mode_s(int mode)
{
    static const char *const names[] = {"Hors-gel", "Eco", "Confort"};
    return mode >= 1 && mode <= 3 ? names[mode - 1] : nullptr;
}

const char *config_mode_c(int mode)
{
    static const char *const names[] = {"Prog.horaire", "Hors-gel", "Eco", "Confort"};
    return mode >= 0 && mode <= 3 ? names[mode] : nullptr;
}

const char *config_jour_s(int bit)
{
    static const char *const names[] = {"Lu", "Ma", "Me", "Je", "Ve", "Sa", "Di"};
    return bit >= 0 && bit <= 6 ? names[bit] : nullptr;
}

const char *config_jour_l(int weekday)
{
    static const char *const names[] = {"lun", "mar", "mer", "jeu", "ven", "sam", "dim"};
    return weekday >= 1 && weekday <= 7 ? names[weekday - 1] : nullptr;
}

QString _fmt_transition(const ScheduleTransition &t)
{
    // A negative day set, and any time, are shown as the line holds them.
    QString days;
    if (t.days_mask < 0) {
        days = QString::number(t.days_mask);
    } else {
        // Mask 31 has bits 0 to 4 set and gives "LuMaMeJeVe"; bits above 6 add nothing.
        for (int bit = 0; bit < 7; ++bit)
            if (t.days_mask & (1 << bit))
                days += QLatin1String(config_jour_s(bit));
    }
    return days + QStringLiteral("  ") + schedule_hhmm(t.time_sec) + QStringLiteral("  ")
           + name_or_number(config_mode_s(t.mode), t.mode);
}

QString _fmt_exception(const CalendarExceptionRecord &e)
{
    QString text = exception_end(e.start_weekday, e.start_day, e.start_month, e.start_year) + QStringLiteral(" → ")
                   + exception_end(e.end_weekday, e.end_day, e.end_month, e.end_year) + QStringLiteral("  [")
                   + name_or_number(config_mode_c(e.mode), e.mode) + QLatin1Char(']');
    if (e.repetition)
        text += QStringLiteral("  🔁");
    return text;
}

// Address halves are split high byte first: 2561 is 10 * 256 + 1 and shows as "10.1".
QString config_param_display(quint16 raw, const ParamRow &row)
{
    if (row.type == QLatin1String("map")) {
        if (const auto label = choice_label(row.map, raw))
            return *label;
        return QStringLiteral("Val:%1").arg(raw);
    }
    if (row.type == QLatin1String("ip_lsb") || row.type == QLatin1String("ip_msb"))
        return QStringLiteral("%1.%2").arg(raw >> 8).arg(raw & 0xFF);
    // A row whose maximum exceeds 32767 can't be signed 16-bit, so its word stays unsigned. For
    // other rows 65535 becomes 65535 - 65536 = -1. A row without a maximum counts as signed.
    const bool whole_word = row.max && *row.max > 32767;
    const int value = whole_word || raw <= 32767 ? int(raw) : int(raw) - 65536;
    // The scale applies after the sign: raw 215 with scale 10 gives 21.5.
    const QString number =
        row.scale > 1 ? format_fixed(double(value) / double(row.scale), 1) : QString::number(value);
    return row.unit.isEmpty() ? number : number + QLatin1Char(' ') + row.unit;
}
