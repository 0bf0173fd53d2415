#include "sim_state.h"

#include "link/app_configs.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

// Chosen working values (raw words, signed where the parameter is); rows not
// listed start at their lowest admissible value.
const std::map<int, int> &chosen_params()
{
    static const std::map<int, int> values = {
        {1, 210},   {2, 240},   {3, 190},   {4, 270},   {5, 80},    {6, 200},  {7, 250},
        {10, 30},   {11, 5},    {12, 2},    {13, 2},    {14, 2},    {20, 0},   {21, 0},
        {22, 0},    {23, 5},    {24, 0},    {25, 0},    {26, 0},    {27, 0},   {28, 0},
        {34, 1},    {35, 3},    {40, 0},    {41, 3},    {42, 0},    {43, 30},  {44, 60},
        {45, 90},   {46, 20},   {47, 50},   {48, 80},   {49, 30},   {50, 60},  {51, 100},
        {52, 20},   {53, 40},   {54, 100},  {55, 20},   {56, 60},   {60, 0},   {61, 100},
        {62, 40},   {70, 0},    {71, 2},    {72, 0},    {73, 50},   {74, 0},   {75, 3},
        {80, 60},   {81, 50},   {82, 75},   {83, 100},  {90, 0},    {91, 120}, {92, 10},
        {93, 100},  {94, 30},   {100, 0},   {101, 1},   {102, 50},  {103, -50}, {104, 0},
        {105, 3},   {106, 15},  {107, 0},   {108, 350}, {109, 140}, {110, 0},
        // 192.168.1.42 / 255.255.255.0 / 192.168.1.1, high half = first two octets
        {111, 1 * 256 + 42}, {112, 192 * 256 + 168}, {113, 255 * 256 + 0}, {114, 255 * 256 + 255},
        {115, 1 * 256 + 1},  {116, 192 * 256 + 168}, {117, 1042}, {118, 1}, {119, 1}, {120, 0},
    };
    return values;
}

int clamp_to_row(const ParamRow &row, int raw)
{
    if (row.type == "map") {
        for (const ChoiceEntry &c : row.map)
            if (c.raw == raw)
                return raw;
        return row.map.empty() ? 0 : row.map.front().raw;
    }
    if (row.type == "raw" && row.min && row.max) {
        const int lo = int(std::lround(*row.min * row.scale));
        const int hi = int(std::lround(*row.max * row.scale));
        return std::clamp(raw, lo, hi);
    }
    return std::clamp(raw, 0, 65535);
}

}  // namespace

std::vector<SimParamDefault> sim_param_defaults()
{
    std::vector<SimParamDefault> out;
    const auto &chosen = chosen_params();
    for (const ParamRow &row : param_config_table()) {
        const auto it = chosen.find(row.conn);
        const int raw = clamp_to_row(row, it == chosen.end() ? std::numeric_limits<int>::min() / 2 : it->second);
        out.push_back({row.conn, quint16(raw & 0xFFFF)});
    }
    return out;
}

std::vector<std::pair<int, quint32>> sim_flash_defaults()
{
    using namespace sim_conn;
    const auto version = [](quint32 major, quint32 minor) { return major | (minor << 16); };
    const auto ipv4 = [](quint32 a, quint32 b, quint32 c, quint32 d) { return (a << 24) | (b << 16) | (c << 8) | d; };
    const quint32 fw_date = (25u << 20) | (3u << 16) | (15u << 11) | (9u << 6) | 30u;  // 15/03/25 09:30
    return {
        {REGUL_VERS, version(2, 4)},
        {REGUL_REV, 17},
        {REGUL_CHECKSUM, 0x5A3C91E7u},
        {BLE_VERS, version(1, 3)},
        {BLE_REV, 8},
        {BLE_CHECKSUM, 0x1B2C3D4Eu},
        {REGUL_BOOT_VERS, version(1, 2)},
        {BLE_BOOT_VERS, version(1, 0)},
        {IP_ADDR, ipv4(192, 168, 1, 42)},
        {BLE_MAC_ADDR_L, 0x7E123456u},  // D4:3D:7E:12:34:56
        {BLE_MAC_ADDR_H, 0x0000D43Du},
        {NETMASK_IP, ipv4(255, 255, 255, 0)},
        {GATEWAY_IP, ipv4(192, 168, 1, 1)},
        {SN, 0x23040117u},
        {DATE_MAJ_FMW, fw_date},
        {MAC_ADDR_L, 0xC04A2B91u},  // 00:1E:C0:4A:2B:91
        {MAC_ADDR_H, 0x0000001Eu},
    };
}

std::array<std::array<quint16, 10>, 6> sim_variable_defaults()
{
    return {{
        // AI1 supply 18.50 °C, AI1 CO2 450 ppm, AI2 return 21.50 °C, AI3 change-over 45.00 °C,
        // then DO1, DO4, DO3, DO2, DO5, DO6: medium speed and valve 1 on
        {1850, 450, 2150, 4500, 0, 0, 1, 0, 1, 0},
        // AO1..AO4 in mV, DI1..DI4
        {6500, 0, 5000, 0, 0, 0, 0, 0, 0, 0},
        // Tn, Tamb, Tre, Tco, Tso, Tco2, Tsys, CO2 level
        {2150, 2150, 2150, 4500, 1850, 450, 3500, 0, 0, 0},
        // Tcons, offset, regime comfort, occupied, hot water, heating, auth hot/cold, PI, fan on, auto
        {2100, 0, 3, 1, 0, 0, 3, 42, 1, 0},
        // regulation on, status word, alarm bits, BLE on, no BLE client, BACnet slave,
        // programmed comfort, BACnet server disconnected, uptime halves (set when read)
        {1, 0, 0, 1, 0, 0, 3, 0, 0, 0},
        // medium speed, analogue fan 50 %, valve commands, electric heater, damper
        {2, 50, 0, 40, 65, 0, 0, 0, 0, 0},
    }};
}

QByteArray sim_description_default(int connector)
{
    QByteArray b = connector == 1 ? QByteArrayLiteral("ORVELA3 Salle 101") : QByteArrayLiteral("ORVELA3-BAC-101");
    b.append(SimController::DESC_LEN - b.size(), '\0');
    return b;
}

std::array<SimSlot, SimController::TIMETABLE_SLOTS> sim_timetable_default()
{
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> s{};
    s[0] = {0x1F, 7 * 3600, 3};   // Monday-Friday 07:00 comfort
    s[1] = {0x60, 9 * 3600, 3};   // weekend 09:00 comfort
    s[2] = {0x1F, 19 * 3600, 2};  // Monday-Friday 19:00 economy
    s[3] = {0x60, 22 * 3600, 2};  // weekend 22:00 economy
    return s;
}

QList<SimCalendarException> sim_calendar_default()
{
    const auto wd = [](int d, int m, int y) { return quint8(QDate(2000 + y, m, d).dayOfWeek()); };
    QList<SimCalendarException> list;
    SimCalendarException winter{0, 0, 21, wd(21, 12, 26), 12, 26, 59, 23, 3, wd(3, 1, 27), 1, 27, 1, 0, 1};
    SimCalendarException may_day{0, 0, 1, wd(1, 5, 25), 5, 25, 59, 23, 1, wd(1, 5, 25), 5, 25, 1, 1, 2};
    SimCalendarException summer{0, 0, 14, wd(14, 7, 27), 7, 27, 59, 23, 14, wd(14, 7, 27), 7, 27, 2, 0, 3};
    list << winter << may_day << summer;
    return list;
}

QList<SimEvent> sim_events_default()
{
    QList<SimEvent> list;
    list << SimEvent{12, 4, 8, 10, 3, 25, 8, 2, 0, false}     // room sensor fault
         << SimEvent{40, 6, 8, 10, 3, 25, 8, 1, 0, false}     // ... and its end
         << SimEvent{5, 30, 9, 14, 3, 25, 1, 1, 1, true}      // parameters stored
         << SimEvent{59, 59, 23, 14, 3, 25, 12, 3, 0, true};  // network fault
    return list;
}

// ---------------------------------------------------------------- room drift

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Word positions (group, index) of the moving values.
struct DriftWord {
    int group;
    int index;
};

// One slow wave plus a faster, smaller one: never the same, always in range.
double wave(double t, double period_s, double phase)
{
    return std::sin(kTwoPi * t / period_s + phase) * 0.8 + std::sin(kTwoPi * t / (period_s * 0.23) + 2 * phase) * 0.2;
}

quint16 word_of(double v) { return quint16(qint16(std::lround(v))); }

}  // namespace

SimRoomDrift::SimRoomDrift(quint32 seed)
{
    // A small linear congruential sequence: the phases depend on the seed only.
    quint32 s = seed ? seed : 1;
    for (double &p : m_phase) {
        s = s * 1664525u + 1013904223u;
        p = kTwoPi * double(s >> 8) / double(1u << 24);
    }
}

void SimRoomDrift::apply(std::array<std::array<quint16, 10>, 6> &vars, double t) const
{
    const auto set = [&vars](DriftWord w, double v) { vars[size_t(w.group)][size_t(w.index)] = word_of(v); };

    // Room air 21.5 °C ± 0.8, return air a little behind it, supply 18.5 ± 1.5, CO₂ 450 to 750 ppm.
    const double room = 2150 + 80 * wave(t, 600, m_phase[0]);
    const double ret = 2150 + 60 * wave(t - 40, 600, m_phase[0]);
    const double supply = 1850 + 150 * wave(t, 420, m_phase[1]);
    const double co2 = 600 + 150 * wave(t, 900, m_phase[2]);
    set({0, 0}, supply);    // AI1 supply
    set({0, 1}, co2);       // AI1 CO₂
    set({0, 2}, ret);       // AI2 return
    set({2, 0}, room);      // Tn
    set({2, 1}, room);      // Tamb
    set({2, 2}, ret);       // Tre
    set({2, 4}, supply);    // Tso
    set({2, 5}, co2);       // Tco2
    set({2, 6}, 3500 + 150 * wave(t, 1200, m_phase[3]));  // Tsys

    const bool regulating = vars[4][0] != 0;
    if (!regulating)
        return;
    const double demand = 0.5 + 0.4 * wave(t, 300, m_phase[4]);  // 0.1 .. 0.9
    set({1, 0}, 10000 * demand);                                 // AO1 valve, mV
    set({1, 2}, 3000 + 4000 * demand);                           // AO3 fan, mV
    set({3, 7}, 100 * demand);                                   // PI, %
    set({5, 1}, 30 + 40 * demand);                               // analogue fan, %
    set({5, 4}, 100 * demand);                                   // heating valve command, %
}
