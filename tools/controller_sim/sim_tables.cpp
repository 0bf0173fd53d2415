/*
 * Builds the parameter table and answers lookups in it and in the constant tables of output words
 * and event kinds. Small helpers turn each kind of parameter into a row with its limits, and the
 * finished table is built once and then shared read-only. The lookups are linear scans, and an
 * unknown key gives null, an empty optional or false.
 */
#include "sim_tables.h"

#include <algorithm>

namespace {

SimParamRow number(int n, int min, int max, int step, int factory)
{
    return SimParamRow{n, SimParamKind::Number, min, max, step, {}, factory};
}

// `choices` must be ascending and not empty, because its ends become min and max: {1, 2, 3} gives
// 1 and 3.
SimParamRow choice(int n, std::vector<int> choices, int factory)
{
    // Read before the move below empties the vector.
    const int lo = choices.front(), hi = choices.back();
    return SimParamRow{n, SimParamKind::Choice, lo, hi, 1, std::move(choices), factory};
}

// The limit of 65535 also makes value_of() read the word unsigned: 192 * 256 + 168 is 49320, which
// would come out as -16216 if read signed.
SimParamRow ip_half(int n, SimParamKind kind, int factory)
{
    return SimParamRow{n, kind, 0, 65535, 1, {}, factory};
}

// Includes `last` itself: upto(3) gives 0, 1, 2, 3.
std::vector<int> upto(int last)
{
    std::vector<int> v;
    for (int i = 0; i <= last; ++i)
        v.push_back(i);
    return v;
}

// Keep the rows ascending by number. The number also fixes where a word sits in the group reads:
// 34 is word 4 of group 3, and 120 is word 0 of group 12, the last that SIM_PARAM_GROUPS allows.
// Numbers may be skipped, as 8 and 9 are.
std::vector<SimParamRow> build_params()
{
    using K = SimParamKind;
    // Limits and factory values in raw words: tenths for the temperatures,
    // the calibrations and the change-over thresholds.
    return {
        // setpoints
        number(1, 60, 375, 5, 210),
        number(2, 80, 395, 5, 240),
        number(3, 55, 370, 5, 190),
        number(4, 85, 400, 5, 270),
        number(5, 50, 390, 5, 80),
        number(6, 60, 370, 5, 200),
        number(7, 85, 395, 5, 250),
        // room unit
        number(10, 0, 90, 5, 30),
        number(11, 5, 10, 5, 5),
        choice(12, upto(3), 2),
        choice(13, {1, 2, 3}, 2),
        choice(14, {1, 2, 3, 4}, 2),
        // sensors
        choice(20, upto(1), 0),
        number(21, -99, 99, 1, 0),
        number(22, -99, 99, 1, 0),
        number(23, -99, 99, 1, 5),
        number(24, -99, 99, 1, 0),
        choice(25, upto(2), 0),
        choice(26, upto(2), 0),
        choice(27, upto(2), 0),
        choice(28, upto(1), 0),
        // digital inputs
        choice(30, upto(1), 0),
        choice(31, upto(1), 0),
        choice(32, upto(1), 0),
        choice(33, upto(1), 0),
        choice(34, upto(3), 1),
        choice(35, upto(3), 3),
        choice(36, upto(1), 0),
        choice(37, upto(1), 0),
        // fan
        choice(40, upto(1), 0),
        choice(41, upto(7), 3),
        choice(42, upto(1), 0),
        number(43, 0, 121, 1, 30),
        number(44, 0, 121, 1, 60),
        number(45, 0, 121, 1, 90),
        number(46, 0, 121, 1, 20),
        number(47, 0, 121, 1, 50),
        number(48, 0, 121, 1, 80),
        number(49, 0, 100, 1, 30),
        number(50, 0, 100, 1, 60),
        number(51, 0, 100, 1, 100),
        number(52, 0, 100, 1, 20),
        number(53, 0, 100, 1, 40),
        number(54, 0, 100, 1, 100),
        number(55, 0, 100, 1, 20),
        number(56, 0, 100, 1, 60),
        // air damper
        number(60, 0, 100, 1, 0),
        number(61, 0, 100, 1, 100),
        number(62, 0, 100, 1, 40),
        // unit
        choice(70, upto(3), 0),
        choice(71, upto(3), 2),
        choice(72, upto(1), 0),
        number(73, 0, 100, 1, 50),
        choice(74, upto(2), 0),
        choice(75, upto(7), 3),
        // electric heater
        number(80, 0, 300, 5, 60),
        number(81, 0, 100, 1, 50),
        number(82, 0, 100, 1, 75),
        number(83, 0, 100, 1, 100),
        // valves
        choice(90, upto(2), 0),
        number(91, 0, 300, 5, 120),
        number(92, 10, 100, 1, 10),
        number(93, 10, 100, 1, 100),
        number(94, 5, 300, 5, 30),
        // regulation
        choice(100, upto(1), 0),
        choice(101, upto(5), 1),
        number(102, 0, 200, 5, 50),
        number(103, -200, 0, 5, -50),
        choice(104, upto(9), 0),
        number(105, 1, 30, 1, 3),
        number(106, 0, 120, 1, 15),
        choice(107, upto(1), 0),
        number(108, 250, 400, 5, 350),
        number(109, 80, 180, 5, 140),
        // communication: 192.168.1.42 / 255.255.255.0 / 192.168.1.1
        choice(110, upto(1), 0),
        ip_half(111, K::IpLow, 1 * 256 + 42),
        ip_half(112, K::IpHigh, 192 * 256 + 168),
        ip_half(113, K::IpLow, 255 * 256 + 0),
        ip_half(114, K::IpHigh, 255 * 256 + 255),
        ip_half(115, K::IpLow, 1 * 256 + 1),
        ip_half(116, K::IpHigh, 192 * 256 + 168),
        number(117, 0, 65535, 1, 1042),
        number(118, 0, 65535, 1, 1),
        choice(119, upto(1), 1),
        // other
        choice(120, upto(2), 0),
    };
}

}  // namespace

// Expects the value as value_of() gives it, not the raw word: for P103 the word 65486 has to
// arrive as -50 to fall within -200..0.
bool SimParamRow::admits(int value) const
{
    if (kind == SimParamKind::Choice)
        return std::find(choices.begin(), choices.end(), value) != choices.end();
    // Steps count from min, not from zero. For P01 (60 to 375, step 5), 210 passes since 150
    // divides by 5, while 212 leaves 2 and is refused. The address halves come through here too,
    // with step 1.
    return value >= min && value <= max && (value - min) % step == 0;
}

const std::vector<SimParamRow> &sim_param_table()
{
    // Built on the first call; the language makes that initialisation safe between threads. The
    // rows never change afterwards, so pointers from sim_param_row() stay valid until the program
    // exits.
    static const std::vector<SimParamRow> rows = build_params();
    return rows;
}

// Null for a number without a row, such as 8 or 121.
const SimParamRow *sim_param_row(int number)
{
    const auto &rows = sim_param_table();
    const auto it = std::find_if(rows.begin(), rows.end(), [number](const SimParamRow &r) { return r.number == number; });
    return it == rows.end() ? nullptr : &*it;
}

std::optional<SimVarWord> sim_output_word(int connector)
{
    // Words that are not outputs hold 0 in `output`, so without this test connector 0 would match
    // the first of them, AI1_soufflage. Connector 2 finds DO2_ventilPV, at index 7 of group 0.
    if (connector <= 0)
        return std::nullopt;
    for (const SimVarWord &w : SIM_VAR_WORDS)
        if (w.output == connector)
            return w;
    return std::nullopt;
}

// All three numbers must match one row: 8, 2, 0 is known, but 8, 3, 0 is not.
bool sim_event_known(int code, int type, int detail)
{
    return std::any_of(std::begin(SIM_EVENT_KINDS), std::end(SIM_EVENT_KINDS), [&](const SimEventKind &k) {
        return k.code == code && k.type == type && k.detail == detail;
    });
}
