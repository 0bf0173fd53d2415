/*
 * Small stateless helpers that label, check and sort transitions for the code that reads, plans
 * and writes the timetable.
 */
#include "timeprog/schedule_transition.h"

#include <algorithm>

const ScheduleRegime &schedule_regime(int mode)
{
    return timeprog_mode(SCHEDULE_REGIME, mode, 2);
}

QString schedule_write_error_text(int ret)
{
    for (const ScheduleWriteError &e : SCHEDULE_WRITE_ERR)
        if (e.code == ret)
            return QString::fromUtf8(e.text);
    return QStringLiteral("code %1").arg(ret);
}

QString schedule_hhmm(qint64 time_sec)
{
    // Seconds are cut off, not rounded: 86399 gives 23:59.
    return QStringLiteral("%1:%2").arg(time_sec / 3600, 2, 10, QLatin1Char('0')).arg(time_sec % 3600 / 60, 2, 10, QLatin1Char('0'));
}

int schedule_transition_refusal(const ScheduleTransition &t)
{
    // The checks run in the order time, days, mode, so an entry with several faults reports the
    // first one only. 86399 passes, 86400 gives 3.
    if (t.time_sec < 0 || t.time_sec >= 24 * 3600)
        return 3;
    if (t.days_mask <= 0 || t.days_mask > 0x7F)
        return 4;
    if (t.mode < 1 || t.mode > 3)
        return 5;
    return 0;
}

bool schedule_slot_empty(int days_mask, int mode)
{
    // The time plays no part here, so midnight does not make a slot empty.
    return days_mask == 0 || mode < 1 || mode > 3;
}

ScheduleTransitions schedule_sorted_by_time(ScheduleTransitions list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const ScheduleTransition &a, const ScheduleTransition &b) { return a.time_sec < b.time_sec; });
    return list;
}
