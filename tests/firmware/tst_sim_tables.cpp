// The simulated controller keeps its own reading of the protocol's tables;
// the tool keeps another. Row by row they must agree, so that a difference
// is a decision taken here rather than an accident on either side.

#include "folder_test_main.h"
#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_protocol.h"
#include "sim_state.h"
#include "sim_tables.h"

#include "firmware/tcp_update_driver.h"
#include "link/app_configs.h"
#include "link/app_constants.h"
#include "link/dvk_driver.h"
#include "link/dvk_frame.h"
#include "link/event_tables.h"
#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

#include <QtTest>

#include <cmath>
#include <set>
#include <tuple>

namespace {

// Adds one row to the table of the data slot that is running; the name becomes the row's tag,
// which QtTest prints on a failure. Both callers must first declare two int columns, sim then
// client. QtTest checks the column types but not the meaning, so swapped arguments would still run
// and only mislabel the two sides. Enumerators, bytes and truth values all arrive here as int.
void pair_row(const char *name, int sim_value, int client_value)
{
    QTest::newRow(name) << sim_value << client_value;
}

// Converts a displayed limit to the raw unit of the link. Rounding matters because the product may
// fall just short of a whole number: with a scale of 100, 0.29 gives 28.999..., which must become
// 29 and not 28.
int raw_of(const ParamRow &row, double display) { return int(std::lround(display * row.scale)); }

// Translates the simulator's kind into the tool's type word, so that parameter_rows can compare
// the two as strings. The four words must stay the same as those used in the tool's table.
QString kind_name(SimParamKind kind)
{
    switch (kind) {
    case SimParamKind::Number: return QStringLiteral("raw");
    case SimParamKind::Choice: return QStringLiteral("map");
    case SimParamKind::IpLow: return QStringLiteral("ip_lsb");
    case SimParamKind::IpHigh: return QStringLiteral("ip_msb");
    }
    // Reached only for a value outside the four cases. The empty string equals none of the type
    // words above.
    return {};
}

// Whether the tool's row takes the value (signed, except the rows reaching 65535).
bool client_admits(const ParamRow &row, int value)
{
    // A choice row has no range: a value is admitted only if the tool has a label for it.
    if (row.type == "map")
        return choice_label(row.map, value).has_value();
    if (row.type == "raw") {
        // A raw row must carry all three limits, as they are dereferenced unchecked, and its step
        // must come to at least one raw unit because it is the divisor in the next line.
        const int lo = raw_of(row, *row.min), hi = raw_of(row, *row.max), step = raw_of(row, *row.step);
        // Steps count from the minimum, not from zero: with lo 5 and step 10, 25 is admitted and
        // 20 is not.
        return value >= lo && value <= hi && (value - lo) % step == 0;
    }
    // What remains are the halves of an address, where any unsigned 16-bit word can occur: 192.168
    // as one word is 49320, which a signed range would refuse.
    return value >= 0 && value <= 65535;
}

// (code, type, detail) keys as one line each, so that a difference reads plainly.
QStringList keys_text(const std::set<std::tuple<int, int, int>> &keys)
{
    // The set iterates in ascending order of code, type and detail, so two equal sets give equal
    // lists whatever order their entries were inserted in.
    QStringList out;
    for (const auto &[code, type, detail] : keys)
        out << QStringLiteral("%1/%2/%3").arg(code).arg(type).arg(detail);
    return out;
}

// Must follow the order of CONFIGS_LIST, since both are read with the same index. variable_words
// chooses its rules by these names, so a wrong order would do more than mislabel rows.
const char *const kPollTableNames[] = {"AI", "AO", "DI", "DO", "REG"};

}  // namespace

// QtTest runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. The row tests start from the tool's tables and
// so cannot notice an extra entry in the simulator; the tests that compare whole tables cover that
// direction.
class TestSimTables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void link_numbers_data();
    void link_numbers();
    void parameter_rows_data();
    void parameter_rows();
    void parameter_tables_hold_the_same_numbers();
    void variable_words_data();
    void variable_words();
    void variable_tables_hold_the_same_words();
    void event_kinds();
    void update_port_codes_data();
    void update_port_codes();
};

// ---------------------------------------------------------------- DVK link

void TestSimTables::link_numbers_data()
{
    // link_numbers fetches these columns by name and type, so both must change together with its
    // QFETCH lines.
    QTest::addColumn<int>("sim");
    QTest::addColumn<int>("client");

    pair_row("id tool", sim::ID_TOOL, dvk::ID_BENCHKIT);
    pair_row("id controller", sim::ID_CONTROLLER, dvk::ID_ORVELA3);
    pair_row("frame min", sim::FRAME_MIN, dvk::FRAME_MIN_LEN);
    pair_row("frame max", sim::FRAME_MAX, dvk::FRAME_MAX_LEN);
    pair_row("command", sim::CMD_COMMAND, dvk::CMD_COMMAND);
    pair_row("read", sim::CMD_READ, dvk::CMD_READ);
    pair_row("write", sim::CMD_WRITE, dvk::CMD_WRITE);

    pair_row("obj parameter", sim::OBJ_PARAMETER, dvk::OBJ_PARAMETER);
    pair_row("obj peripheral", sim::OBJ_PERIPHERAL, dvk::OBJ_PERIPHERAL);
    pair_row("obj flash", sim::OBJ_FLASH, dvk::OBJ_FLASH);
    pair_row("obj group parameter", sim::OBJ_GROUP_PARAMETER, dvk::OBJ_GROUP_PARAMETER);
    pair_row("obj store", sim::OBJ_STORE, dvk::OBJ_STORE);
    pair_row("obj restore factory", sim::OBJ_RESTORE_FACTORY, dvk::OBJ_RESTORE_FACTORY);
    pair_row("obj room unit", sim::OBJ_ROOM_UNIT, dvk::OBJ_ROOM_UNIT);
    pair_row("obj variable", sim::OBJ_VARIABLE, dvk::OBJ_VARIABLE);
    pair_row("obj group variable", sim::OBJ_GROUP_VARIABLE, dvk::OBJ_GROUP_VARIABLE);
    pair_row("obj timetable", sim::OBJ_TIMETABLE, dvk::OBJ_TIMETABLE);
    pair_row("obj timetable erase", sim::OBJ_TIMETABLE_ERASE, dvk::OBJ_TIMETABLE_ERASE);
    pair_row("obj date time", sim::OBJ_DATE_TIME, dvk::OBJ_DATE_TIME);
    pair_row("obj factory value", sim::OBJ_FACTORY_VALUE, dvk::OBJ_FACTORY_VALUE);
    pair_row("obj authenticate", sim::OBJ_AUTHENTICATE, dvk::OBJ_AUTHENTICATE);
    pair_row("obj events", sim::OBJ_EVENTS, dvk::OBJ_EVENTS);
    pair_row("obj calendar count", sim::OBJ_CALENDAR_COUNT, dvk::OBJ_CALENDAR_COUNT);
    pair_row("obj calendar", sim::OBJ_CALENDAR, dvk::OBJ_CALENDAR);
    pair_row("obj reset", sim::OBJ_RESET, dvk::OBJ_RESET);
    pair_row("obj description", sim::OBJ_DESCRIPTION, dvk::OBJ_DESCRIPTION);

    pair_row("description length", sim::DESC_LEN, DvkDriver::DEVICE_DESC_LEN_MAX);
    pair_row("timetable slots", sim::TIMETABLE_SLOTS, SCHEDULE_SLOTS);
    // Only the tool's limit is known (it offers a new exception below 50); the
    // simulated controller holds as many, so that the limit can be reached.
    pair_row("calendar capacity", SimController::CALENDAR_MAX, CAL_MAX_EXCEPTIONS);

    // The refusal codes of a slot write, matched by what they mean.
    const auto refusal = [](const char *text) {
        // The tool's table is searched by its text, byte for byte including the accents, so a code
        // is matched by its meaning and not by its position. The first entry with the text wins.
        for (const ScheduleWriteError &e : SCHEDULE_WRITE_ERR)
            if (QByteArray(e.text) == text)
                return e.code;
        // Marks a text that the tool's table does not hold. Compared with a simulator code other
        // than -1, it makes the row fail under its own label.
        return -1;
    };
    namespace ts = sim::timetable_status;
    pair_row("slot refused: order", ts::OUT_OF_ORDER, refusal("Ordre chronologique non respecté"));
    pair_row("slot refused: too many", ts::TOO_MANY, refusal("Trop de programmes (max 10)"));
    pair_row("slot refused: time", ts::BAD_TIME, refusal("Heure invalide"));
    pair_row("slot refused: days", ts::BAD_DAYS, refusal("Jours invalides"));
    pair_row("slot refused: mode", ts::BAD_MODE, refusal("Mode invalide"));
    // Five is the number of refusal rows above. A code added to the tool's table fails here until
    // it gets a row of its own.
    pair_row("slot refusal codes", 5, int(std::size(SCHEDULE_WRITE_ERR)));

    pair_row("flash regul version", sim_conn::REGUL_VERS, CONN_REGUL_VERS);
    pair_row("flash regul revision", sim_conn::REGUL_REV, CONN_REGUL_REV);
    pair_row("flash regul checksum", sim_conn::REGUL_CHECKSUM, CONN_REGUL_CHECKSUM);
    pair_row("flash BLE version", sim_conn::BLE_VERS, CONN_BLE_VERS);
    pair_row("flash BLE revision", sim_conn::BLE_REV, CONN_BLE_REV);
    pair_row("flash BLE checksum", sim_conn::BLE_CHECKSUM, CONN_BLE_CHECKSUM);
    pair_row("flash regul boot", sim_conn::REGUL_BOOT_VERS, CONN_REGUL_BOOT_VERS);
    pair_row("flash BLE boot", sim_conn::BLE_BOOT_VERS, CONN_BLE_BOOT_VERS);
    pair_row("flash IP", sim_conn::IP_ADDR, CONN_IP_ADDR);
    pair_row("flash BLE MAC low", sim_conn::BLE_MAC_ADDR_L, CONN_BLE_MAC_ADDR_L);
    pair_row("flash BLE MAC high", sim_conn::BLE_MAC_ADDR_H, CONN_BLE_MAC_ADDR_H);
    pair_row("flash netmask", sim_conn::NETMASK_IP, CONN_NETMASK_IP);
    pair_row("flash gateway", sim_conn::GATEWAY_IP, CONN_GATEWAY_IP);
    pair_row("flash serial", sim_conn::SN, CONN_SN);
    pair_row("flash update date", sim_conn::DATE_MAJ_FMW, CONN_DATE_MAJ_FMW);
    pair_row("flash MAC low", sim_conn::MAC_ADDR_L, CONN_MAC_ADDR_L);
    pair_row("flash MAC high", sim_conn::MAC_ADDR_H, CONN_MAC_ADDR_H);
    // Every flash item the simulator holds is one the tool can name.
    const std::set<int> named = {CONN_REGUL_VERS, CONN_REGUL_REV, CONN_REGUL_CHECKSUM, CONN_BLE_VERS,
                                 CONN_BLE_REV, CONN_BLE_CHECKSUM, CONN_REGUL_BOOT_VERS, CONN_BLE_BOOT_VERS,
                                 CONN_IP_ADDR, CONN_BLE_MAC_ADDR_L, CONN_BLE_MAC_ADDR_H, CONN_NETMASK_IP,
                                 CONN_GATEWAY_IP, CONN_SN, CONN_DATE_MAJ_FMW, CONN_MAC_ADDR_L, CONN_MAC_ADDR_H};
    // Only the item numbers are collected, since the values are the simulator's own choice. A
    // number listed twice counts once.
    std::set<int> held;
    for (const auto &[conn, value] : sim_flash_defaults())
        held.insert(conn);
    // The size is compared first because it shows how many items differ. Equal sizes can still
    // hide one item exchanged for another, which the set comparison in the next row finds.
    pair_row("flash items held", int(held.size()), int(named.size()));
    pair_row("flash items held are named", held == named, true);
}

void TestSimTables::link_numbers()
{
    QFETCH(int, sim);
    QFETCH(int, client);
    QCOMPARE(sim, client);
}

// ---------------------------------------------------------------- parameters

void TestSimTables::parameter_rows_data()
{
    // Only the code travels through the table, and the test looks the row up again. The column can
    // thus be a plain QString, which QtTest already knows how to store and print.
    QTest::addColumn<QString>("code");
    for (const ParamRow &row : param_config_table())
        QTest::newRow(qPrintable(row.code)) << row.code;
}

void TestSimTables::parameter_rows()
{
    QFETCH(QString, code);
    // The code was taken from this same table by the data slot, so the lookup finds its row and
    // can be dereferenced.
    const ParamRow &row = *param_config_table().find(code);
    // The two tables are joined by the connection number; the textual code belongs to the tool.
    const SimParamRow *sim = sim_param_row(row.conn);
    // Must come before the comparisons: a failed check leaves the test here, and everything below
    // dereferences the row.
    QVERIFY2(sim, "the simulator has no such parameter");

    QCOMPARE(sim->number, row.conn);
    QCOMPARE(sim->group(), row.group);
    QCOMPARE(sim->index(), row.gp_idx);
    // Settles that both sides agree on the kind before the branches below, which choose by the
    // tool's type but read the simulator's fields.
    QCOMPARE(kind_name(sim->kind), row.type);

    if (row.type == "raw") {
        // The simulator holds its limits in raw units already, so only the tool's displayed limits
        // are converted.
        QCOMPARE(sim->min, raw_of(row, *row.min));
        QCOMPARE(sim->max, raw_of(row, *row.max));
        QCOMPARE(sim->step, raw_of(row, *row.step));
    } else if (row.type == "map") {
        // Kept as a vector in table order, so the comparison covers the order of the choices as
        // well as their raw values.
        std::vector<int> raws;
        for (const ChoiceEntry &c : row.map)
            raws.push_back(c.raw);
        QCOMPARE(sim->choices, raws);
    } else {
        // The other half of an address is the next number up from the low half.
        const int peer = sim->kind == SimParamKind::IpLow ? sim->number + 1 : sim->number - 1;
        // The peer is checked from both halves: if a low half has number 40, its row must name the
        // code of 41, and the row of 41 must name the code of 40.
        QCOMPARE(param_code(peer), row.ip_peer);
    }

    // Factory values are the controller's own choice: the tool has none, so
    // both sides need only take them. The limits themselves are kept by the
    // tool's editors; the simulated controller takes any written word, as the
    // link knows no refusal.
    QVERIFY(sim->admits(sim->factory));
    // Applies the tool's own limits to the signed factory value, where the line above applied the
    // simulator's.
    QVERIFY(client_admits(row, sim->factory));
    SimController c;
    // The link carries 16-bit words, so a negative value is masked to its two's complement: -5
    // becomes 65531. Comparing with an optional makes an unknown parameter fail here instead of
    // being dereferenced.
    QCOMPARE(c.factory_parameter(row.conn), std::optional<quint16>(quint16(sim->factory & 0xFFFF)));
    // A fresh controller must start from the factory value, and value_of must undo the masking for
    // signed rows, so that the word 65531 reads as -5 again.
    QCOMPARE(sim->value_of(*c.parameter(row.conn)), sim->factory);
}

void TestSimTables::parameter_tables_hold_the_same_numbers()
{
    QStringList sim_codes;
    // Starting from 0 with a strict comparison demands positive numbers and refuses a duplicate as
    // well as a step backwards.
    int previous = 0;
    for (const SimParamRow &r : sim_param_table()) {
        QVERIFY2(r.number > previous, "the simulator's rows go up by number");
        previous = r.number;
        sim_codes << param_code(r.number);
    }
    // Both lists keep their table's order, so this fails on a missing code, an extra one, or the
    // same codes arranged differently.
    QCOMPARE(sim_codes, param_config_table().keys());
    QCOMPARE(SIM_PARAM_GROUPS, int(param_group_titles_table().size()));
}

// ---------------------------------------------------------------- live variables

void TestSimTables::variable_words_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<QString>("key");
    // Five tables, as many as kPollTableNames has entries. The table's name goes into the tag
    // because the word's name alone would not tell which table the row came from.
    for (int t = 0; t < 5; ++t)
        for (const PollRow &row : *CONFIGS_LIST[size_t(t)])
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kPollTableNames[t], row.name))) << t << row.name;
}

void TestSimTables::variable_words()
{
    QFETCH(int, table);
    QFETCH(QString, key);
    const PollRow &row = *CONFIGS_LIST[size_t(table)]->find(key);
    const SimVarWord *word = nullptr;
    // The scan runs to the end, so the last match would win. variable_tables_hold_the_same_words
    // refuses repeated names, which makes the match unique.
    for (const SimVarWord &w : SIM_VAR_WORDS)
        if (key == QLatin1String(w.name))
            word = &w;
    QVERIFY2(word, "the simulator has no such word");

    QCOMPARE(word->group, row.group);
    QCOMPARE(word->index, row.gp_idx);
    // The simulator writes -1 where a variable has no bit of its own, while the tool leaves the
    // optional empty.
    QCOMPARE(word->bit, row.bit.value_or(-1));
    const QString name = kPollTableNames[table];
    // Only the two output tables need a connection number, by which the output is addressed.
    if (name == "AO" || name == "DO") {
        QVERIFY(row.conn);
        QCOMPARE(word->output, *row.conn);
        // Looks the word up again from its output number. If two words shared one number, the
        // lookup could give only one of them and the other's row would fail here.
        QCOMPARE(sim_output_word(*row.conn)->name, word->name);
    } else {
        // 0 is the simulator's mark for a word that is no output.
        QCOMPARE(word->output, 0);
        // A register's number is derived from its place: group 3, index 4 must have the number 34.
        // The inputs have no number at all.
        if (name == "REG")
            QCOMPARE(row.conn, std::optional<int>(10 * word->group + word->index));
        else
            QVERIFY(!row.conn);
    }
    // Groups count from zero, so the highest one allowed is SIM_VAR_GROUPS - 1.
    QVERIFY(word->group < SIM_VAR_GROUPS);
}

void TestSimTables::variable_tables_hold_the_same_words()
{
    std::set<QString> client, sim;
    for (const PollTable *t : CONFIGS_LIST)
        for (const PollRow &row : *t)
            client.insert(row.name);
    // A name repeated among the tool's tables simply merges in the set, but a repeat in the
    // simulator's list is an error, because insert then reports false.
    for (const SimVarWord &w : SIM_VAR_WORDS)
        QVERIFY2(sim.insert(QLatin1String(w.name)).second, w.name);
    // Both sets are sorted, so the lists line up and a failure points at the first name that
    // differs.
    QCOMPARE(QStringList(sim.begin(), sim.end()), QStringList(client.begin(), client.end()));
    QCOMPARE(SIM_VAR_GROUPS, int(get_active_groups().size()));
}

// ---------------------------------------------------------------- event log

void TestSimTables::event_kinds()
{
    using Key = std::tuple<int, int, int>;
    std::set<Key> client, sim;
    for (const EventDescriptionEntry &e : EVENT_DESCRIPTIONS)
        client.insert({e.code, e.type, e.detail});
    // Each key may appear only once in the simulator's list, while repeats among the tool's
    // descriptions would merge unnoticed.
    for (const SimEventKind &k : SIM_EVENT_KINDS)
        QVERIFY(sim.insert({k.code, k.type, k.detail}).second);
    QCOMPARE(keys_text(sim), keys_text(client));

    QCOMPARE(sim_event::TYPE_INFO, TYP_INFO);
    QCOMPARE(sim_event::TYPE_WARNING, TYP_WARNING);
    QCOMPARE(sim_event::TYPE_ERROR, TYP_ERROR);
    // The keys above compare bare numbers; these pairs check that the named constants on each side
    // stand for the same code.
    const std::pair<int, int> codes[] = {
        {sim_event::CODE_PARAMETERS, COD_PRM},
        {sim_event::CODE_TIME_PROGRAM, COD_SCH},
        {sim_event::CODE_CALENDAR, COD_CAL},
        {sim_event::CODE_RETURN_SENSOR, COD_TRE},
        {sim_event::CODE_SUPPLY_SENSOR, COD_TSO},
        {sim_event::CODE_CO2_SENSOR, COD_TCO2},
        {sim_event::CODE_CHANGEOVER_SENSOR, COD_TCO},
        {sim_event::CODE_ROOM_SENSOR, COD_TAMB},
        {sim_event::CODE_TEMPERATURE, COD_TEMP},
        {sim_event::CODE_ROOM_UNIT, COD_TERM},
        {sim_event::CODE_BLE, COD_BLE},
        {sim_event::CODE_NETWORK, COD_TCP},
        {sim_event::CODE_PUMP, COD_PMP},
        {sim_event::CODE_FAULT_SUMMARY, COD_SUM},
        {sim_event::CODE_FAN_TEST, COD_FAN},
        {sim_event::CODE_BACNET_MASTER, COD_BACNET},
        {sim_event::CODE_ANALOG_OUTPUT, COD_AO},
    };
    // One comparison serves all the pairs, so a failure shows the two numbers but not the names
    // they came from.
    for (const auto &[s, c] : codes)
        QCOMPARE(s, c);

    // A fresh controller logs only events the tool can describe.
    for (const SimEvent &e : sim_events_default()) {
        // Asks the simulator's list first, then the tool's lookup. The text in the next line has
        // to match, letter for letter, what the tool returns for a key it does not know.
        QVERIFY(sim_event_known(e.code, e.type, e.detail));
        QVERIFY(event_description(e.code, e.type, e.detail) != QStringLiteral("Événement inconnu"));
    }
}

// ---------------------------------------------------------------- update port

void TestSimTables::update_port_codes_data()
{
    // The same two columns as in link_numbers_data, because pair_row fills both tables.
    QTest::addColumn<int>("sim");
    QTest::addColumn<int>("client");

    pair_row("magic first", simfw::MAGIC0, MAGIC_0);
    pair_row("magic second", simfw::MAGIC1, MAGIC_1);
    pair_row("chunk", simfw::CHUNK, CHUNK_SIZE);

    // Requests and replies are listed one by one because no single rule links their codes: a state
    // read 0x01 is answered by 0x81, but an identification 0xA0 by 0xA1.
    pair_row("state read", simfw::STATE_READ, CMD_STATE_READ);
    pair_row("state response", simfw::STATE_RESP, CMD_STATE_RESP);
    pair_row("state write", simfw::STATE_WRITE, CMD_STATE_WRITE);
    pair_row("state write ack", simfw::STATE_WRITE_ACK, CMD_STATE_WRITE_ACK);
    pair_row("update start", simfw::UPDATE_START, CMD_UPDATE_START);
    pair_row("update start ack", simfw::UPDATE_START_ACK, CMD_UPDATE_START_ACK);
    pair_row("update data", simfw::UPDATE_DATA, CMD_UPDATE_DATA);
    pair_row("update data ack", simfw::UPDATE_DATA_ACK, CMD_UPDATE_DATA_ACK);
    pair_row("update end", simfw::UPDATE_END, CMD_UPDATE_END);
    pair_row("update end ack", simfw::UPDATE_END_ACK, CMD_UPDATE_END_ACK);
    pair_row("update abort", simfw::UPDATE_ABORT, CMD_UPDATE_ABORT);
    pair_row("update abort ack", simfw::UPDATE_ABORT_ACK, CMD_UPDATE_ABORT_ACK);
    pair_row("identification", simfw::IDENTIFICATION, CMD_IDENTIFICATION);
    pair_row("identification ack", simfw::IDENTIFICATION_ACK, CMD_IDENTIFICATION_ACK);

    pair_row("state application", simfw::APP, STATE_APP);
    pair_row("state going boot", simfw::GOING_BOOT, STATE_GOING_BOOT);
    pair_row("state bootloader", simfw::BOOTLOADER, STATE_BOOTLOADER);
    pair_row("state going application", simfw::GOING_APP, STATE_GOING_APP);

    pair_row("BLE idle", simfw::BLE_IDLE, BLE_UPD_IDLE);
    pair_row("BLE wait boot", simfw::BLE_WAIT_BOOT, BLE_UPD_WAIT_BOOT);
    pair_row("BLE wait application", simfw::BLE_WAIT_APP, BLE_UPD_WAIT_APP);
    pair_row("BLE start", simfw::BLE_START, BLE_UPD_START);
    pair_row("BLE data", simfw::BLE_DATA, BLE_UPD_DATA);
    pair_row("BLE end", simfw::BLE_END, BLE_UPD_END);
    pair_row("BLE finished", simfw::BLE_FINISHED, BLE_UPD_FINISHED);
    // The simulated BLE transfer fails only by time-out or verification; the
    // other error states are named by the tool and never reached here.
    pair_row("BLE error time-out", simfw::BLE_ERR_TIMEOUT, BLE_UPD_ERR_TIMEOUT);
    pair_row("BLE error verify", simfw::BLE_ERR_VERIFY, BLE_UPD_ERR_VERIFY);

    pair_row("ack ok", simfw::ACK_OK, ACK_OK);
    pair_row("ack sequence", simfw::ACK_ERR_SEQ, ACK_ERR_SEQ);
    pair_row("ack size", simfw::ACK_ERR_SIZE, ACK_ERR_SIZE);
    pair_row("ack flash", simfw::ACK_ERR_FLASH, ACK_ERR_FLASH);
    pair_row("ack state", simfw::ACK_ERR_STATE, ACK_ERR_STATE);
    pair_row("ack type", simfw::ACK_ERR_TYPE, ACK_ERR_TYPE);
    // ACK_ERR_UNKNOWN (255) has no cause in the simulator and is never sent.

    // The controller takes the two application images; the bootloader types
    // are named by the tool, never sent, and refused as unknown types here.
    pair_row("type regulation application", simfw::FW_APP_REGUL, FW_TYPE_APP_REGUL);
    pair_row("type BLE application", simfw::FW_APP_BLE, FW_TYPE_APP_BLE);
}

void TestSimTables::update_port_codes()
{
    QFETCH(int, sim);
    QFETCH(int, client);
    QCOMPARE(sim, client);
}

// The class is defined in a source file, so the moc output has to be included after it, in the
// line below.
ORVELA_TEST_MAIN_NO_WIDGETS(TestSimTables)
#include "tst_sim_tables.moc"
