#pragma once

// The writes of a configuration import, on a background thread: the chosen
// parameters, the time program, the calendar and the store to flash, each
// step reported as a log line.

#include "configfile/config_import.h"

#include <functional>
#include <memory>

class DataModel;
class DvkDriver;
class SerialJobQueue;

// What the apply reaches, all callable from its thread. A missing list
// function means that tab is absent: its part is not written.
struct ImportApplyHooks
{
    std::function<std::shared_ptr<DvkDriver>()> dvk;  // fetched at each exchange
    double tout = 0.1;
    const ParamTable *param_config = nullptr;
    DataModel *model = nullptr;
    std::function<void(const ScheduleTransitions &)> set_schedule;
    std::function<CalendarExceptions()> get_calendar;
    std::function<void(const CalendarExceptions &)> set_calendar;
    // The tabs' sequences: held off for the whole rewrite of their table, so
    // that neither they nor the window's store to flash come between its
    // exchanges, and for the store, which comes between none of theirs.
    SerialJobQueue *schedule_sequences = nullptr;
    SerialJobQueue *calendar_sequences = nullptr;
    std::function<void(const QString &key)> send;  // "schedule_refresh_ui", "calendar_refresh_ui"
    std::function<void(const QString &text, const QString &status)> log;
    std::function<void(bool success, const QString &summary)> finished;
};

// Blocking; paced by the controller's waits. Ends with one finished call.
void _apply_import(const ImportApplyPlan &plan, const ImportApplyHooks &hooks);
