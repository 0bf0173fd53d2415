#pragma once

#include <functional>

// The timetable exchanges with the controller: reading slots 1 to 10, writing
// one slot with retries, and the full rewrite (erase, then every slot in time
// order). Each caller passes its own timings; all of them block the calling
// worker thread.

#include "timeprog/schedule_transition.h"

#include <QMetaType>
#include <QStringList>

#include <atomic>
#include <optional>

class DvkDriver;

struct ScheduleReadResult
{
    ScheduleTransitions transitions;  // in slot order
    QList<int> unread_slots;          // slots that gave no valid reply

    bool all_failed() const { return unread_slots.size() == SCHEDULE_SLOTS; }
};

Q_DECLARE_METATYPE(ScheduleReadResult)

// Ten reads back to back; empty slots are skipped.
ScheduleReadResult read_schedule_slots(const DvkDriver &dvk, double timeout);

struct SlotWriteResult
{
    bool accepted = false;
    std::optional<int> last_status;  // nothing: the last try got no answer
};

// Up to `tries` writes until status 0, `retry_wait_ms` after each unaccepted try.
SlotWriteResult write_schedule_slot(const DvkDriver &dvk, double timeout, int slot, const ScheduleTransition &t,
                                    int tries, int retry_wait_ms);

struct ScheduleRewriteTimings
{
    int erase_tries = 3;
    int slot_tries = 3;
    int retry_wait_ms = 100;  // after each try without answer or acceptance
    int after_erase_ms = 200;
    int after_slot_ms = 80;  // after every slot, accepted or not
};

struct ScheduleRewriteResult
{
    bool erase_failed = false;  // nothing was written
    QStringList failure_lines;  // "Slot {i} ({hh}:{mm}) : {msg}"
    bool cancelled = false;

    bool ok() const { return !erase_failed && failure_lines.isEmpty() && !cancelled; }
};

// Erase, then slots 1..n for a list already in time order. `cancel`, when
// given and set, ends the sequence between exchanges.
ScheduleRewriteResult write_all_schedule_slots(const DvkDriver &dvk, double timeout, const ScheduleTransitions &list,
                                               const ScheduleRewriteTimings &timings,
                                               const std::function<bool()> &cancel = {});

// "Slot {slot} ({hh}:{mm}) : {msg}"
QString schedule_slot_line(int slot, const ScheduleTransition &t, const QString &msg);
