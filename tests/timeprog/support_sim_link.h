#pragma once

// The shared simulated-controller rig, and readable failures of the schedule
// and calendar records, for the device tests of the schedule and calendar.

#include "sim_link_rig.h"

#include <QtTest>

#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

Q_DECLARE_METATYPE(ScheduleTransition)
Q_DECLARE_METATYPE(CalendarExceptionRecord)

// Readable failures of QCOMPARE on records and lists of records.
inline char *toString(const ScheduleTransition &t)
{
    return QTest::toString(QStringLiteral("{days 0x%1, %2 s, mode %3}")
                               .arg(t.days_mask, 2, 16, QLatin1Char('0'))
                               .arg(t.time_sec)
                               .arg(t.mode));
}

inline char *toString(const CalendarExceptionRecord &e)
{
    return QTest::toString(QStringLiteral("{%1/%2/%3 %4:%5 -> %6/%7/%8 %9:%10, mode %11 rep %12, id %13 conn %14}")
                               .arg(e.start_day)
                               .arg(e.start_month)
                               .arg(e.start_year)
                               .arg(e.start_hour)
                               .arg(e.start_min)
                               .arg(e.end_day)
                               .arg(e.end_month)
                               .arg(e.end_year)
                               .arg(e.end_hour)
                               .arg(e.end_min)
                               .arg(e.mode)
                               .arg(e.repetition)
                               .arg(e.id)
                               .arg(e.conn));
}
