#pragma once

#include "sim_controller.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <utility>
#include <vector>

// The plausible state a fresh simulated controller starts from.
struct SimParamDefault {
    int number = 0;
    quint16 raw = 0;  // 16-bit word as on the wire
};

// One entry per row of the parameter table, each within the row's range.
std::vector<SimParamDefault> sim_param_defaults();
// Flash items by CONN_ connector.
std::vector<std::pair<int, quint32>> sim_flash_defaults();
// Live variable groups 0..5.
std::array<std::array<quint16, 10>, 6> sim_variable_defaults();
QByteArray sim_description_default(int connector);
std::array<SimSlot, SimController::TIMETABLE_SLOTS> sim_timetable_default();
QList<SimCalendarException> sim_calendar_default();
QList<SimEvent> sim_events_default();

// Flash-item connectors of the controller.
namespace sim_conn {
inline constexpr int REGUL_VERS = 3;
inline constexpr int REGUL_REV = 4;
inline constexpr int REGUL_CHECKSUM = 5;
inline constexpr int BLE_VERS = 8;
inline constexpr int BLE_REV = 9;
inline constexpr int BLE_CHECKSUM = 10;
inline constexpr int REGUL_BOOT_VERS = 11;
inline constexpr int BLE_BOOT_VERS = 12;
inline constexpr int IP_ADDR = 13;
inline constexpr int BLE_MAC_ADDR_L = 14;
inline constexpr int BLE_MAC_ADDR_H = 15;
inline constexpr int NETMASK_IP = 16;
inline constexpr int GATEWAY_IP = 17;
inline constexpr int SN = 33;
inline constexpr int DATE_MAJ_FMW = 34;
inline constexpr int MAC_ADDR_L = 36;
inline constexpr int MAC_ADDR_H = 37;
}  // namespace sim_conn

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
