#pragma once

#include "sim_tables.h"
#include "sim_types.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <utility>
#include <vector>

// The plausible state a fresh simulated controller starts from. Parameters
// start at the factory values of their table rows.

// Flash items by CONN_ connector.
std::vector<std::pair<int, quint32>> sim_flash_defaults();
// Live variable groups 0..5.
std::array<std::array<quint16, 10>, 6> sim_variable_defaults();
QByteArray sim_description_default(int connector);
std::array<SimSlot, sim::TIMETABLE_SLOTS> sim_timetable_default();
QList<SimCalendarException> sim_calendar_default();
QList<SimEvent> sim_events_default();

// Slow room-like motion of the live variables, so a supervised controller shows
// life: temperatures and CO₂ drift around their starting values and, while
// regulation runs, the valve, fan and PI outputs follow. A pure function of
// the time since start and a seed, so a run can be repeated.
class SimRoomDrift
{
public:
    explicit SimRoomDrift(quint32 seed = 1);

    // Writes the moving values into vars, t seconds after start. The outputs
    // move only while the regulation word says it runs; every other word
    // (digital outputs, setpoints, states) is left as it is.
    void apply(std::array<std::array<quint16, 10>, 6> &vars, double t) const;

private:
    std::array<double, 8> m_phase{};
};
