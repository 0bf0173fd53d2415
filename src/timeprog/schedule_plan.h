#pragma once

// The timetable rules as pure functions of the list: what adding or changing
// one transition means, what copying a day gives, and how the week is filled.

#include "timeprog/schedule_transition.h"

#include <array>
#include <optional>

struct ScheduleWritePlan
{
    enum Kind
    {
        Conflict,
        Limit,
        Append,
        Rewrite
    };
    Kind kind = Rewrite;
    ScheduleTransitions list;    // the new program in time order (Append and Rewrite)
    ScheduleTransition written;  // the merged transition
    int slot = 0;                // Append: slot to write
};

// Adding (existing none) or changing one record of `current`.
ScheduleWritePlan plan_transition_write(const ScheduleTransitions &current, const ScheduleTransition &added,
                                        const std::optional<ScheduleTransition> &existing);

// The program after copying the source day (0 Monday .. 6 Sunday) onto the
// target days, in time order; the caller checks the limit on its size.
ScheduleTransitions plan_copy_day(const ScheduleTransitions &current, int source_day, const QList<int> &target_days);

inline constexpr int SCHEDULE_WEEK_HOURS = 7 * 24;

// Mode of every hour of the week (day * 24 + hour), wrapping from Sunday to Monday.
std::array<int, SCHEDULE_WEEK_HOURS> schedule_week_modes(const ScheduleTransitions &list);
// Hours of the week in which a transition starts.
std::array<bool, SCHEDULE_WEEK_HOURS> schedule_week_markers(const ScheduleTransitions &list);
