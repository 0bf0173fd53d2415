#pragma once

// The calendar exchanges with the controller. All of them block the calling
// worker thread.

#include "timeprog/calendar_exception.h"

#include <QMetaType>

#include <array>
#include <optional>

class DvkDriver;

struct CalendarReadResult
{
    bool count_answered = false;
    int count = 0;
    CalendarExceptions exceptions;  // in the controller's order, conn 1, expired ones included
    QList<int> unread_positions;    // positions 0..count-1 that gave no valid reply
};

Q_DECLARE_METATYPE(CalendarReadResult)

// The count, then every position back to back; modes outside 0-3 are skipped.
CalendarReadResult read_calendar(const DvkDriver &dvk, double timeout);

// The record from a read's fifteen values (conn 1); nothing for a mode outside 0-3.
std::optional<CalendarExceptionRecord> calendar_record_from_values(const std::array<int, 15> &v);

// One create (conn 0, id 0) or change (conn 1, the record's id); the id the
// controller answered. Throws std::invalid_argument for a byte field that
// cannot be framed, before anything is sent.
std::optional<int> write_calendar_record(const DvkDriver &dvk, double timeout, const CalendarExceptionRecord &r);
