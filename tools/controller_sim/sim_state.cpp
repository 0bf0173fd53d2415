#include "sim_state.h"

#include <QDate>
#include <cmath>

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
    b.append(sim::DESC_LEN - b.size(), '\0');
    return b;
}

std::array<SimSlot, sim::TIMETABLE_SLOTS> sim_timetable_default()
{
    std::array<SimSlot, sim::TIMETABLE_SLOTS> s{};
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
    using namespace sim_event;
    const auto at = [](quint8 s, quint8 m, quint8 h, quint8 day, int code, int type, int detail, bool unread) {
        return SimEvent{s, m, h, day, 3, 25, quint8(code), quint8(type), quint8(detail), unread};
    };
    QList<SimEvent> list;
    list << at(12, 4, 8, 10, CODE_ROOM_SENSOR, TYPE_WARNING, 0, false)  // room sensor fault
         << at(40, 6, 8, 10, CODE_ROOM_SENSOR, TYPE_INFO, 0, false)     // ... and its end
         << at(5, 30, 9, 14, CODE_PARAMETERS, TYPE_INFO, 1, true)       // parameters stored
         << at(59, 59, 23, 14, CODE_NETWORK, TYPE_ERROR, 0, true);      // network fault
    return list;
}

// ---------------------------------------------------------------- room drift

namespace {

constexpr double kTwoPi = 6.283185307179586;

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
    const auto set = [&vars](SimVarWord w, double v) { vars[size_t(w.group)][size_t(w.index)] = word_of(v); };

    // Room air 21.5 °C ± 0.8, return air a little behind it, supply 18.5 ± 1.5, CO₂ 450 to 750 ppm.
    const double room = 2150 + 80 * wave(t, 600, m_phase[0]);
    const double ret = 2150 + 60 * wave(t - 40, 600, m_phase[0]);
    const double supply = 1850 + 150 * wave(t, 420, m_phase[1]);
    const double co2 = 600 + 150 * wave(t, 900, m_phase[2]);
    set(sim_var("AI1_soufflage"), supply);
    set(sim_var("AI1_CO2"), co2);
    set(sim_var("AI2_reprise"), ret);
    set(sim_var("Tn"), room);
    set(sim_var("Tamb"), room);
    set(sim_var("Tre"), ret);
    set(sim_var("Tso"), supply);
    set(sim_var("Tco2"), co2);
    set(sim_var("Tsys"), 3500 + 150 * wave(t, 1200, m_phase[3]));

    constexpr SimVarWord regul = sim_var("EtatRegul");
    if (vars[size_t(regul.group)][size_t(regul.index)] == 0)
        return;
    const double demand = 0.5 + 0.4 * wave(t, 300, m_phase[4]);  // 0.1 .. 0.9
    set(sim_var("AO1_vanne1"), 10000 * demand);                  // valve, mV
    set(sim_var("AO3_ventil"), 3000 + 4000 * demand);            // fan, mV
    set(sim_var("PI"), 100 * demand);                            // %
    set(sim_var("VitesseVentAna"), 30 + 40 * demand);            // analogue fan, %
    set(sim_var("Cons0-10VVanneH"), 100 * demand);               // heating valve command, %
}
