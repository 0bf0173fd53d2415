#pragma once

// The calendar exchanges with the controller. All of them block the calling
// worker thread.

#include "timeprog/calendar_exception.h"

#include <QMetaType>

#include <array>
#include <functional>
#include <optional>

class DvkDriver;

// The exceptions the controller's table holds: a larger count in a reply is
// read only this far.
inline constexpr int CAL_TABLE_SIZE = CAL_MAX_EXCEPTIONS;
// Silent positions in a row before a read gives up: the count is trusted only
// as long as the controller keeps answering.
inline constexpr int CAL_SILENT_MAX = 5;

// What a read left out: positions without a valid reply, and the exceptions
// announced beyond what the table holds.
struct CalendarReadGaps
{
    QList<int> unread;  // positions 0..readable-1
    int announced = 0;
    int readable = 0;

    bool empty() const { return unread.isEmpty() && announced <= readable; }
    friend bool operator==(const CalendarReadGaps &, const CalendarReadGaps &) = default;
};

Q_DECLARE_METATYPE(CalendarReadGaps)

struct CalendarReadResult
{
    bool count_answered = false;
    int announced = 0;              // the count the controller gave
    int count = 0;                  // positions read for: the announced count, at most CAL_TABLE_SIZE
    CalendarExceptions exceptions;  // in the controller's order, conn 1, expired ones included
    QList<int> unread_positions;    // positions 0..count-1 that gave no valid reply or were not reached

    // None when nothing was missed.
    CalendarReadGaps gaps() const
    {
        const CalendarReadGaps g{unread_positions, announced, count};
        return g.empty() ? CalendarReadGaps{} : g;
    }
};

Q_DECLARE_METATYPE(CalendarReadResult)

// Asked before each position is read; false stops the read there.
using CalendarReadGate = std::function<bool()>;

// Called after each exception kept in the list (a reader that paces its requests).
using CalendarKeptHook = std::function<void()>;

// The count, then the positions back to back; modes outside 0-3 are skipped.
CalendarReadResult read_calendar(const DvkDriver &dvk, double timeout, const CalendarReadGate &before_read = {},
                                 const CalendarKeptHook &after_kept = {});

// The record from a read's fifteen values (conn 1); nothing for a mode outside 0-3.
std::optional<CalendarExceptionRecord> calendar_record_from_values(const std::array<int, 15> &v);

// One create (conn 0, id 0) or change (conn 1, the record's id); the id the
// controller answered. Throws std::invalid_argument for a byte field that
// cannot be framed, before anything is sent.
std::optional<int> write_calendar_record(const DvkDriver &dvk, double timeout, const CalendarExceptionRecord &r);
