#pragma once

// One entry of the controller's weekly time program and the constants that go
// with it. Shared by the schedule tab, the configuration files and the
// network configuration tool.

#include "link/app_constants.h"
#include "timeprog/timeprog_mode.h"

#include <QList>
#include <QString>
#include <QtGlobal>

struct ScheduleTransition
{
    int days_mask = 0;    // bit 0 Monday .. bit 6 Sunday
    qint64 time_sec = 0;  // seconds after midnight
    int mode = 3;         // 1 frost protection, 2 economy, 3 comfort

    friend bool operator==(const ScheduleTransition &, const ScheduleTransition &) = default;
};

using ScheduleTransitions = QList<ScheduleTransition>;

// Index = bit number of days_mask.
inline constexpr const char *SCHEDULE_DAYS[7] = {"Lundi", "Mardi", "Mercredi", "Jeudi",
                                                 "Vendredi", "Samedi", "Dimanche"};
inline QString schedule_day_name(int d)
{
    return QString::fromUtf8(SCHEDULE_DAYS[d]);
}
inline constexpr int SCHEDULE_DEFAULT_MODE = 3;
inline constexpr int SCHEDULE_MAX_TRANSITIONS = 10;
inline constexpr int SCHEDULE_SLOTS = 10;  // timetable slots 1..10 on the controller

using ScheduleRegime = TimeprogMode;

inline constexpr ScheduleRegime SCHEDULE_REGIME[] = {
    {1, "Hors-gel", C_HG_BLUE, "#ffffff"},
    {2, "Eco", C_ECO_LIGHT, "#1a3a5c"},
    {3, "Confort", C_CON_YELL, "#2c3e50"},
};

// A mode outside 1-3 is drawn as comfort.
const ScheduleRegime &schedule_regime(int mode);

struct ScheduleWriteError
{
    int code;
    const char *text;
};

// The controller's refusal codes of a slot write.
inline constexpr ScheduleWriteError SCHEDULE_WRITE_ERR[] = {
    {1, "Ordre chronologique non respecté"},
    {2, "Trop de programmes (max 10)"},
    {3, "Heure invalide"},
    {4, "Jours invalides"},
    {5, "Mode invalide"},
};

// Text of a refusal code; "code {ret}" for a code the table lacks.
QString schedule_write_error_text(int ret);

// "HH:MM" of a time of day (hours as time_sec // 3600, so 24 h or more shows as such).
QString schedule_hhmm(qint64 time_sec);

// The controller's refusal code for a slot write of this transition (3 time
// of 24 h or more, 4 no day or a day bit beyond Sunday, 5 mode outside 1-3),
// or 0 when it takes it. Writers check it before they erase anything.
int schedule_transition_refusal(const ScheduleTransition &t);

// A slot counts as empty when its days mask is 0 or its mode is outside 1-3.
bool schedule_slot_empty(int days_mask, int mode);

// Stable sort by time; equal times keep their order.
ScheduleTransitions schedule_sorted_by_time(ScheduleTransitions list);
