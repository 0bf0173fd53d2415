#pragma once

// Exceptions of the simulated controller's calendar in a line each, and the
// ids a calendar holds.

#include "sim_controller.h"

#include <QList>

// A one-day exception in mode 2.
inline SimCalendarException exception_on(int day, int month, int year, quint16 id)
{
    SimCalendarException e;
    e.start_day = e.end_day = quint8(day);
    e.start_month = e.end_month = quint8(month);
    e.start_year = e.end_year = quint8(year);
    e.mode = 2;
    e.id = id;
    return e;
}

inline QList<int> ids_of(const QList<SimCalendarException> &list)
{
    QList<int> ids;
    for (const SimCalendarException &e : list)
        ids.append(e.id);
    return ids;
}
