/*
 * Works out what the timetable should become, without talking to the controller.
 * plan_transition_write decides whether a change is refused, needs one slot or needs a full
 * rewrite, and plan_copy_day builds the list for a copied day. The two week functions spread a
 * list over 168 hours, both from the points week_points gives, so modes and markers agree. All of
 * them leave the list passed in unchanged.
 */
#include "timeprog/schedule_plan.h"

#include <algorithm>

ScheduleWritePlan plan_transition_write(const ScheduleTransitions &current, const ScheduleTransition &added,
                                        const std::optional<ScheduleTransition> &existing)
{
    ScheduleWritePlan plan;
    ScheduleTransitions base = current;
    bool replaced = false;
    if (existing) {
        // The old record is found by full equality and taken out first, so an edit can neither
        // conflict nor merge with its own former self.
        const qsizetype at = base.indexOf(*existing);
        if (at >= 0) {
            base.removeAt(at);
            replaced = true;
        }
    }

    ScheduleTransition merged = added;
    for (const ScheduleTransition &t : base) {
        // One moment cannot have two modes: 07:00 on Monday (mask 1) against 07:00 on Monday and
        // Tuesday (mask 3) in another mode shares bit 0. On disjoint days the two may stand side
        // by side.
        if (t.time_sec == added.time_sec && t.mode != added.mode && (t.days_mask & added.days_mask)) {
            plan.kind = ScheduleWritePlan::Conflict;
            return plan;
        }
    }
    bool merged_any = false;
    ScheduleTransitions kept;
    for (const ScheduleTransition &t : base) {
        if (t.time_sec == added.time_sec && t.mode == added.mode) {
            // Same time and mode become one entry that uses one slot: mask 1 and mask 2 give 3.
            merged.days_mask |= t.days_mask;
            merged_any = true;
        } else {
            kept.append(t);
        }
    }
    kept.append(merged);
    plan.list = schedule_sorted_by_time(kept);
    plan.written = merged;
    // Counted after merging, so an addition that joins an existing entry still passes when the
    // list is full.
    if (plan.list.size() > SCHEDULE_MAX_TRANSITIONS) {
        plan.kind = ScheduleWritePlan::Limit;
        plan.list.clear();
        return plan;
    }
    const bool later_exists = std::any_of(kept.cbegin(), kept.cend() - 1, [&](const ScheduleTransition &t) {
        return t.time_sec > added.time_sec;
    });
    // An edit whose record is gone from the list is still an edit: never an append.
    const bool adding = !existing && !replaced;
    // A new entry that sorts last needs only the next slot, 4 after a list of 3. This relies on
    // the current list filling slots 1 to n without a gap. Anything else shifts or changes slots
    // already written.
    if (adding && !merged_any && !later_exists) {
        plan.kind = ScheduleWritePlan::Append;
        plan.slot = int(current.size()) + 1;
    } else {
        plan.kind = ScheduleWritePlan::Rewrite;
    }
    return plan;
}

ScheduleTransitions plan_copy_day(const ScheduleTransitions &current, int source_day, const QList<int> &target_days)
{
    int target_mask = 0;
    // The source day and numbers outside 0 to 6 are ignored: source 0 with targets 0, 1 and 7
    // gives mask 2.
    for (int d : target_days)
        if (d >= 0 && d < 7 && d != source_day)
            target_mask |= 1 << d;

    ScheduleTransitions cleaned;
    for (ScheduleTransition t : current) {
        // The target days are cleared on a copy, so their old entries go while the second loop
        // still reads the source day from the untouched list.
        t.days_mask &= ~target_mask;
        if (t.days_mask & 0x7F)
            cleaned.append(t);
    }
    for (const ScheduleTransition &src : current) {
        if (!(src.days_mask & (1 << source_day)))
            continue;
        auto same = std::find_if(cleaned.begin(), cleaned.end(), [&](const ScheduleTransition &t) {
            return t.time_sec == src.time_sec && t.mode == src.mode;
        });
        if (same != cleaned.end())
            same->days_mask |= target_mask;
        else
            cleaned.append(ScheduleTransition{target_mask, src.time_sec, src.mode});
    }
    return schedule_sorted_by_time(cleaned);
}

namespace {

struct WeekPoint
{
    int position;
    int mode;
};

// Places each transition at day * 24 + hour, once per day it covers; Tuesday 06:30 gives 24 + 6 =
// 30. Minutes are dropped.
QList<WeekPoint> week_points(const ScheduleTransitions &list)
{
    QList<WeekPoint> points;
    for (const ScheduleTransition &t : list) {
        const qint64 hour = t.time_sec / 3600;
        // A time of 24 h or more cannot be placed in a day: the controller would refuse it anyway.
        if (t.time_sec < 0 || hour > 23)
            continue;
        for (int day = 0; day < 7; ++day)
            if (t.days_mask & (1 << day))
                points.append({day * 24 + int(hour), t.mode});
    }
    // Points in the same hour keep their list order. In schedule_week_modes the earlier one then
    // spans no hours, so the last one sets the mode.
    std::stable_sort(points.begin(), points.end(),
                     [](const WeekPoint &a, const WeekPoint &b) { return a.position < b.position; });
    return points;
}

}  // namespace

// Each point's mode holds until the next point. A single point at 30 fills 30 to 167, then the
// wrap fills 0 to 29; without points the default mode stays everywhere.
std::array<int, SCHEDULE_WEEK_HOURS> schedule_week_modes(const ScheduleTransitions &list)
{
    std::array<int, SCHEDULE_WEEK_HOURS> modes;
    modes.fill(SCHEDULE_DEFAULT_MODE);
    const QList<WeekPoint> points = week_points(list);
    if (points.isEmpty())
        return modes;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const int end = i + 1 < points.size() ? points[i + 1].position : SCHEDULE_WEEK_HOURS;
        for (int p = points[i].position; p < end; ++p)
            modes[size_t(p)] = points[i].mode;
    }
    // The week wraps: the hours before the first point keep the last point's mode.
    for (int p = 0; p < points.first().position; ++p)
        modes[size_t(p)] = points.last().mode;
    return modes;
}

std::array<bool, SCHEDULE_WEEK_HOURS> schedule_week_markers(const ScheduleTransitions &list)
{
    std::array<bool, SCHEDULE_WEEK_HOURS> marks{};
    for (const WeekPoint &p : week_points(list))
        marks[size_t(p.position)] = true;
    return marks;
}
