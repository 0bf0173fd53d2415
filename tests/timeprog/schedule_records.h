#pragma once

// Transitions in a line each, the simulated controller's timetable holding a
// list of them, and the list a timetable holds.

#include "sim_controller.h"
#include "timeprog/schedule_transition.h"

#include <array>

inline ScheduleTransition tx(int days, int hour, int mode, int minutes = 0)
{
    return ScheduleTransition{days, qint64(hour) * 3600 + minutes * 60, mode};
}

// Slots 1.. hold the list in order; the rest stay empty.
inline std::array<SimSlot, SimController::TIMETABLE_SLOTS> slots_of(const ScheduleTransitions &list)
{
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> s{};
    for (qsizetype i = 0; i < list.size(); ++i)
        s[size_t(i)] = SimSlot{quint8(list[i].days_mask), quint32(list[i].time_sec), quint8(list[i].mode)};
    return s;
}

// The transitions a timetable holds, in slot order; empty slots left out.
inline ScheduleTransitions program_of(const std::array<SimSlot, SimController::TIMETABLE_SLOTS> &table)
{
    ScheduleTransitions out;
    for (const SimSlot &s : table)
        if (s.days != 0 && s.mode >= 1 && s.mode <= 3)
            out.append(ScheduleTransition{s.days, qint64(s.time), s.mode});
    return out;
}
