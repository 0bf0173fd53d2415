#pragma once

#include "sim_protocol.h"

#include <QtGlobal>

// Records of the controller's time program, calendar and event log, shared by
// the protocol engine and the state a fresh controller starts from.

struct SimSlot
{
    quint8 days = 0;    // bit 0 Monday .. bit 6 Sunday
    quint32 time = 0;   // seconds after midnight
    quint8 mode = 255;  // 1 frost protection, 2 economy, 3 comfort; 255 empty
};

struct SimCalendarException
{
    quint8 start_min = 0, start_hour = 0, start_day = 1, start_weekday = 1, start_month = 1, start_year = 25;
    quint8 end_min = 59, end_hour = 23, end_day = 1, end_weekday = 1, end_month = 1, end_year = 25;
    quint8 mode = 0;        // 0 time program, 1 frost protection, 2 economy, 3 comfort
    quint8 repetition = 0;  // 1 every year
    quint16 id = 0;
};

struct SimEvent
{
    quint8 seconds = 0, minutes = 0, hours = 0, day = 1, month = 1, year = 25;
    quint8 code = 0, type = 0, detail = 0;
    bool unread = true;
};
