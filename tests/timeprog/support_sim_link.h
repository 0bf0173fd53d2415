#pragma once

// The shared simulated-controller rig, and readable failures of the schedule
// and calendar records, for the device tests of the schedule and calendar.

#include "sim_link_rig.h"

#include <QPushButton>
#include <QtTest>

#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"
#include "timeprog_metatypes.h"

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

// How long a test waits for an editor's device work to end.
inline constexpr int IDLE_MS = 20000;

// Bits of a days mask.
inline constexpr int MON = 1, TUE = 2, WED = 4, THU = 8, FRI = 16, SAT = 32, SUN = 64;
inline constexpr int WEEKDAYS = 0x1F, WEEKEND = 0x60;

// The first button under `w` showing `text`; null when there is none.
inline QPushButton *button(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}
