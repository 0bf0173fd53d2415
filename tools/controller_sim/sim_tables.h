#pragma once

#include <QtGlobal>

#include <optional>
#include <string_view>
#include <vector>

// The controller's own tables: its parameters, flash items, live variable
// words and the events it logs. The simulator keeps them apart from the
// tool's tables; a unit test compares the two row by row.

// ---------------------------------------------------------------- parameters

enum class SimParamKind
{
    Number,  // a value between min and max, on the step from min
    Choice,  // one of `choices`
    IpLow,   // C*256+D of an address A.B.C.D; the high half is the next number
    IpHigh,  // A*256+B; the low half is the number before
};

// One configuration parameter; values are raw words as the controller holds
// them (tenths where the parameter has them), read signed except P117/P118.
struct SimParamRow
{
    int number = 0;  // P01..P120: the connector of objects 2 and 14
    SimParamKind kind = SimParamKind::Number;
    int min = 0;
    int max = 0;
    int step = 1;
    std::vector<int> choices;  // Choice rows, ascending
    int factory = 0;           // the value a factory restore brings back

    int group() const { return number / 10; }  // connector of the group read
    int index() const { return number % 10; }  // word position in that read
    // The value the word stands for: signed, except the rows that reach 65535.
    int value_of(quint16 raw) const { return max > 32767 ? int(raw) : int(qint16(raw)); }
    bool admits(int value) const;
};

inline constexpr int SIM_PARAM_GROUPS = 13;  // group reads 0..12

// Ascending by number.
const std::vector<SimParamRow> &sim_param_table();
const SimParamRow *sim_param_row(int number);

// Parameters the controller's own logic reads.
namespace sim_param {
inline constexpr int SETPOINT_SPAN = 10;   // offset range of the room unit, tenths of a degree
inline constexpr int SETPOINT_STEP = 11;   // step of one plus or minus press, tenths
inline constexpr int OFFSET_DISPLAY = 14;  // 1 and 2: the room unit acts on the offset
}  // namespace sim_param

// ---------------------------------------------------------------- flash items

// Connectors of the 32-bit flash items (object 4).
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

// ---------------------------------------------------------------- live variables

inline constexpr int SIM_VAR_GROUPS = 6;        // groups 0..5, ten words each
inline constexpr int SIM_PERIPH_BLE_TEST = 24;  // peripheral connector of the radio test

// One value of the live variable groups; variable connector = 10 * group + index.
struct SimVarWord
{
    const char *name;
    int group;
    int index;
    int output = 0;  // peripheral connector of an output (1..6 digital, 7..10 analogue), else 0
    int bit = -1;    // a flag held in one bit of a shared word, else -1
};

inline constexpr SimVarWord SIM_VAR_WORDS[] = {
    {"AI1_soufflage", 0, 0},
    {"AI1_CO2", 0, 1},
    {"AI2_reprise", 0, 2},
    {"AI3_changeover", 0, 3},
    // The digital outputs do not follow their numbers in group 0.
    {"DO1_batElec", 0, 4, 1},
    {"DO4_ventilGV", 0, 5, 4},
    {"DO3_ventilMV", 0, 6, 3},
    {"DO2_ventilPV", 0, 7, 2},
    {"DO5_vanne1", 0, 8, 5},
    {"DO6_vanne2", 0, 9, 6},
    {"AO1_vanne1", 1, 0, 7},
    {"AO2_vanne2", 1, 1, 8},
    {"AO3_ventil", 1, 2, 9},
    {"AO4_volet", 1, 3, 10},
    {"DI1_porte", 1, 4},
    {"DI2_fenetre", 1, 5},
    {"DI3_pompe", 1, 6},
    {"DI4_defauts", 1, 7},
    {"Tn", 2, 0},
    {"Tamb", 2, 1},
    {"Tre", 2, 2},
    {"Tco", 2, 3},
    {"Tso", 2, 4},
    {"Tco2", 2, 5},
    {"Tsys", 2, 6},
    {"NiveauCO2", 2, 7},
    {"Tcons", 3, 0},
    {"OffsetCons", 3, 1},
    {"RegimeActuel", 3, 2},
    {"Presence", 3, 3},
    {"Changeover", 3, 4},
    {"Sequence", 3, 5},
    {"Auth", 3, 6},
    {"PI", 3, 7},
    {"Ventilation", 3, 8},
    {"ModeVentil", 3, 9},
    {"EtatRegul", 4, 0},
    {"StatusWord", 4, 1},
    {"OuverPorte", 4, 2, 0, 0},
    {"OuverFenetre", 4, 2, 0, 1},
    {"DefautMoteur", 4, 2, 0, 2},
    {"SyntheseDefaut", 4, 2, 0, 3},
    {"EtatBLE", 4, 3},
    {"BLEclient", 4, 4},
    {"BACNETmode", 4, 5},
    {"RegimeProg", 4, 6},
    {"BACNETserveur", 4, 7},
    {"StartTimeLSB", 4, 8},
    {"StartTimeMSB", 4, 9},
    {"VitesseVentil", 5, 0},
    {"VitesseVentAna", 5, 1},
    {"ConsTORVanneH", 5, 2},
    {"ConsPWMVanneH", 5, 3},
    {"Cons0-10VVanneH", 5, 4},
    {"ConsTORVanneC", 5, 5},
    {"ConsPWMVanneC", 5, 6},
    {"Cons0-10VVanneC", 5, 7},
    {"ConsBatElec", 5, 8},
    {"ConsAirDamper", 5, 9},
};

// The word of that name, found while compiling: a name without a word does not compile.
consteval SimVarWord sim_var(std::string_view name)
{
    for (const SimVarWord &w : SIM_VAR_WORDS)
        if (name == w.name)
            return w;
    throw "no such variable word";
}

// The word an output connector drives, if any.
std::optional<SimVarWord> sim_output_word(int connector);

// ---------------------------------------------------------------- event log

namespace sim_event {
inline constexpr int TYPE_INFO = 1;
inline constexpr int TYPE_WARNING = 2;
inline constexpr int TYPE_ERROR = 3;

inline constexpr int CODE_PARAMETERS = 1;
inline constexpr int CODE_TIME_PROGRAM = 2;
inline constexpr int CODE_CALENDAR = 3;
inline constexpr int CODE_RETURN_SENSOR = 4;
inline constexpr int CODE_SUPPLY_SENSOR = 5;
inline constexpr int CODE_CO2_SENSOR = 6;
inline constexpr int CODE_CHANGEOVER_SENSOR = 7;
inline constexpr int CODE_ROOM_SENSOR = 8;
inline constexpr int CODE_TEMPERATURE = 9;
inline constexpr int CODE_ROOM_UNIT = 10;
inline constexpr int CODE_BLE = 11;
inline constexpr int CODE_NETWORK = 12;
inline constexpr int CODE_PUMP = 13;
inline constexpr int CODE_FAULT_SUMMARY = 14;
inline constexpr int CODE_FAN_TEST = 15;
inline constexpr int CODE_BACNET_MASTER = 16;
inline constexpr int CODE_ANALOG_OUTPUT = 17;
}  // namespace sim_event

// One kind of event the controller logs. A fault and its end share code and
// detail and differ in type.
struct SimEventKind
{
    int code;
    int type;
    int detail;
};

inline constexpr SimEventKind SIM_EVENT_KINDS[] = {
    {1, 1, 0}, {1, 1, 1}, {1, 1, 2},  // parameters changed, stored, reset
    {2, 1, 0},
    {2, 1, 1},
    {2, 2, 0},  // time program: read fault end, erased, read fault
    {3, 1, 0},
    {3, 1, 1},  // calendar changed, erased
    {4, 1, 0},
    {4, 2, 0},
    {5, 1, 0},
    {5, 2, 0},  // sensor faults and their ends
    {6, 1, 0},
    {6, 2, 0},
    {7, 1, 0},
    {7, 2, 0},
    {8, 1, 0},
    {8, 2, 0},
    {9, 1, 0},
    {9, 2, 0},
    {10, 1, 0},
    {10, 2, 0},  // room unit link
    {11, 1, 0},
    {11, 3, 0},
    {12, 1, 0},
    {12, 3, 0},  // BLE and network links: errors
    {13, 1, 0},
    {13, 2, 0},
    {14, 1, 0},
    {14, 2, 0},
    {15, 1, 0},  // fan test mode
    {16, 1, 0},
    {16, 2, 0},  // BACnet master connected, lost
    {17, 1, 0},
    {17, 3, 0},  // analogue output
};

bool sim_event_known(int code, int type, int detail);
