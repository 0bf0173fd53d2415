// The tool's reference reader, its line texts and the three device readers
// against a simulated controller.

#include "folder_test_main.h"
#include "configfile/config_texts.h"
#include "link/qt_dvk_pool.h"
#include "netconfig/net_config_reference.h"
#include "timeprog/calendar_link.h"

#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include "dvk_codes.h"

namespace {

// Joins the pairs as name=value with semicolons, in the order items() gives them, so one string
// comparison checks names, values and order together.
QString params_text(const ConfigFile &f)
{
    QStringList out;
    for (const auto &[name, value] : f.params.items())
        out << name + QLatin1Char('=') + value;
    return out.join(QLatin1Char(';'));
}

// Going through _fmt_transition means the tests compare what a user would read: the seconds of a
// time do not show in it, nor do mask bits beyond Sunday.
QStringList transition_texts(const ScheduleTransitions &list)
{
    QStringList out;
    for (const auto &t : list)
        out << _fmt_transition(t);
    return out;
}

// The text holds dates, weekdays, mode and the repeat sign, but neither hours nor id, so a test
// that cares about those has to look at the fields themselves.
QStringList exception_texts(const CalendarExceptions &list)
{
    QStringList out;
    for (const auto &e : list)
        out << _fmt_exception(e);
    return out;
}

// One controller served on a free loopback port, read through one session.
struct SimPeer
{
    // Declared before the server because the server's initializer takes a reference to it. Members
    // are destroyed in reverse order, so the server goes first and never outlives the controller
    // it serves.
    SimController controller;
    SimTcpServer server{controller};
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // chosen number is known through server.port() once this has succeeded, hence start() has to
    // come before with_client().
    bool start() { return server.start(QStringLiteral("127.0.0.1"), 0); }
    // Callers name R explicitly: a lambda does not match std::function during template deduction,
    // while with R given it simply converts.
    template <typename R>
    R with_client(const std::function<R(DvkDriver &)> &f)
    {
        return dvk_session_result<R>(QStringLiteral("127.0.0.1"), f, server.port(), netcfg::_NET_DVK_TIMEOUT);
    }
};

// A holiday exception, Monday 22/12/2025 to Friday 02/01/2026, frost protection, repeated.
SimCalendarException holiday_exception()
{
    // Years are held with two digits, and 25 is shown as 2025. Weekdays count from 1 for Monday,
    // so Friday is 5. The id is left to the tests that need one.
    SimCalendarException e;
    e.start_day = 22, e.start_month = 12, e.start_year = 25, e.start_weekday = 1;
    e.end_day = 2, e.end_month = 1, e.end_year = 26, e.end_weekday = 5;
    e.mode = 1, e.repetition = 1;
    return e;
}

}  // namespace

class TestNetReference : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot with the _data suffix first and then runs the slot without it once
    // per row. A test has to be declared among these private slots to be run at all.
    void reader_rules_data();
    void reader_rules();
    void version_lines_data();
    void version_lines();
    void unreadable_files();
    void size_limit_data();
    void size_limit();
    void line_texts_data();
    void line_texts();
    void equal_texts_for_times_only();

    void params_read_data();
    void params_read();
    void params_read_texts();
    void schedule_read();
    void calendar_read();
    void checked_reads_report_gaps();
    void calendar_count_beyond_the_table();
    void calendar_read_waits_after_each_kept_exception();
};

void TestNetReference::reader_rules_data()
{
    // Each row gives a reference text and the four results expected from it: the three sections as
    // texts and the summary line. A section that yields nothing is an empty string or an empty
    // list.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QStringList>("transitions");
    QTest::addColumn<QStringList>("exceptions");
    QTest::addColumn<QString>("summary");

    // These lines would be good parameters under a marker. Without one they belong to no section,
    // and the summary is then "vide".
    QTest::newRow("no section marker: nothing")
        << "P01 | 21.0 °C\nP02 | 3\n"
        << "" << QStringList() << QStringList() << "vide";
    // P05 is read as 1 and later as 2: it keeps its first position and takes the last value. For
    // "P10 | mid | 12 sec" the name is the first field and the value the last one. "lonely" has no
    // separator and is dropped, and [GROUPE 0] does not end the section. P05, P01, P999 and P10
    // make the four counted.
    QTest::newRow("params: first place, last value, -- and empty skipped, unknown names kept")
        << "junk | before\n[SECTION:PARAMETRES]\n# comment\n[GROUPE 0]\nP05   | 1\nP01 | 21.0 °C\nP02 | --\n"
           "P03 |\nP05 | 2\nP999 | 7\nlonely\nP10 | mid | 12 sec\n"
        << "P05=2;P01=21.0 °C;P999=7;P10=12 sec" << QStringList() << QStringList() << "4 paramètres";
    // P02 is lost because the unknown marker ended the section, and P03 because the lower-case
    // marker does not reopen it. P04 is then added after P01 rather than replacing what the first
    // block gave.
    QTest::newRow("an unknown section closes; markers match exactly; a section marked twice collects both")
        << "[SECTION:PARAMETRES]\nP01 | 1\n[SECTION:AUTRE]\nP02 | 2\n[section:parametres]\nP03 | 3\n"
           "[SECTION:PARAMETRES]\nP04 | 4\n"
        << "P01=1;P04=4" << QStringList() << QStringList() << "2 paramètres";
    // Mask 031 is decimal 31 = 1+2+4+8+16, Monday to Friday, and 23400 s is 6 h 30. 90000 s gives
    // 25:00, kept as it stands. The line without a mode, the one with mask x and the one with a
    // field lacking "=" are dropped whole, while "3600=9" is read as 3600, hence 01:00. Three of
    // the six lines remain.
    QTest::newRow("transitions: fields by name, leading zeros, bad lines skipped, nothing range-checked")
        << "[SECTION:PROGRAMME_HORAIRE]\n# Aucune transition\n"
           "TR | days_mask=031 | time=06:30 | time_sec=23400 | mode=3\n"
           "TR | mode=1 | time_sec=90000 | days_mask=000\n"
           "TR | days_mask=1 | time_sec=60\n"
           "TR | days_mask=x | time_sec=60 | mode=2\n"
           "TR | days_mask=1 | time_sec=60 | mode=2 | junk\n"
           "TR | days_mask=127 | time_sec=3600=9 | mode=7\n"
        << "" << QStringList{"LuMaMeJeVe  06:30  Confort", "  25:00  Hors-gel", "LuMaMeJeVeSaDi  01:00  7"}
        << QStringList() << "3 transitions";
    // The second line has no weekdays, so both ends show "lun" whatever their dates, and its mode
    // 5 has no name and shows as a number. The other three fail in turn on a start without time, a
    // missing mode and a third word in the start. Two exceptions are left.
    QTest::newRow("exceptions: weekdays default to 1, rep to 0, a start without time is invalid")
        << "[SECTION:CALENDRIER]\n"
           "EX | start=22/12/25 08:00 | start_wd=1 | end=02/01/26 18:00 | end_wd=5 | mode=1 | rep=1\n"
           "EX | start=03/03/25 00:00 | end=04/03/25 23:59 | mode=5\n"
           "EX | start=03/03/25 | end=04/03/25 23:59 | mode=2\n"
           "EX | start=03/03/25 00:00 | end=04/03/25 23:59\n"
           "EX | start=3/3/25 0:0 x | end=04/03/25 23:59 | mode=2\n"
        << "" << QStringList()
        << QStringList{"lun 22/12/2025 → ven 02/01/2026  [Hors-gel]  🔁", "lun 03/03/2025 → lun 04/03/2025  [5]"}
        << "2 exceptions";
    // The text mixes CR LF, CR and LF, and its last line has no end at all; each still counts as
    // one line. Mode 0 reads "Prog.horaire" for an exception, whereas a transition has no name for
    // it.
    QTest::newRow("CR LF and lone CR end lines; all three sections")
        << "[SECTION:PARAMETRES]\r\nP01 | 1\rP02 | 2\r\n[SECTION:PROGRAMME_HORAIRE]\rTR | days_mask=1 | time_sec=0 | "
           "mode=2\n[SECTION:CALENDRIER]\nEX | start=01/01/25 00:00 | end=01/01/25 23:59 | mode=0"
        << "P01=1;P02=2" << QStringList{"Lu  00:00  Eco"}
        << QStringList{"lun 01/01/2025 → lun 01/01/2025  [Prog.horaire]"}
        << "2 paramètres · 1 transitions · 1 exceptions";
}

// QTEST compares a value with the named column of the current row, so the expected results need no
// fetching of their own.
void TestNetReference::reader_rules()
{
    QFETCH(QString, text);
    const ConfigFile f = ConfigFile::from_text(QStringLiteral("ref.txt"), text);
    QTEST(params_text(f), "params");
    QTEST(transition_texts(f.transitions), "transitions");
    QTEST(exception_texts(f.exceptions), "exceptions");
    QTEST(f.summary(), "summary");
}

void TestNetReference::version_lines_data()
{
    QTest::addColumn<QString>("text");
    // An optional keeps "no version line" apart from a version that was read.
    QTest::addColumn<std::optional<int>>("version");
    QTest::newRow("none") << "[SECTION:PARAMETRES]\nP01 | 1\n"
                          << std::optional<int>();
    QTest::newRow("export header") << "# CONFIG_FORMAT_VERSION : 1\n"
                                   << std::optional<int>(1);
    // The second line is indented, has no blank before its colon and ends with one, and is still
    // read as 2, which replaces the 1.
    QTest::newRow("later line wins") << "# CONFIG_FORMAT_VERSION : 1\n  # CONFIG_FORMAT_VERSION: 2 \n"
                                     << std::optional<int>(2);
    // 1 is stored first. "v2" does not convert, so the second line changes nothing and the result
    // is 1, not empty.
    QTest::newRow("not a number leaves it as it was") << "# CONFIG_FORMAT_VERSION : 1\n# CONFIG_FORMAT_VERSION : v2\n"
                                                      << std::optional<int>(1);
    QTest::newRow("not a number alone") << "# CONFIG_FORMAT_VERSION : deux\n"
                                        << std::optional<int>();
    // Text after the key may hold colons of its own: from "a:b: 3" what follows the last one is
    // taken, which gives 3.
    QTest::newRow("after the last colon") << "# CONFIG_FORMAT_VERSION : a:b: 3\n"
                                          << std::optional<int>(3);
    // 99999999999 does not fit an int, whose largest value is 2147483647. It is held at that
    // maximum rather than wrapped or dropped, so a comparison with the supported version still
    // finds it newer.
    QTest::newRow("too large stays above ours") << "# CONFIG_FORMAT_VERSION : 99999999999\n"
                                                << std::optional<int>(INT_MAX);
}

void TestNetReference::version_lines()
{
    QFETCH(QString, text);
    QTEST(ConfigFile::from_text(QStringLiteral("ref.txt"), text).format_ver, "version");
}

void TestNetReference::unreadable_files()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A path that cannot be opened raises ConfigFileError from the constructor, so no half-built
    // reference reaches the caller.
    QVERIFY_THROWS_EXCEPTION(ConfigFileError, ConfigFile(dir.filePath(QStringLiteral("absent.txt"))));

    const QString bad = dir.filePath(QStringLiteral("latin1.txt"));
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Byte E9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, and the line feed after it
    // cannot continue one, so decoding has to fail.
    f.write("[SECTION:PARAMETRES]\nP01 | caf\xe9\n");
    // Closing flushes the buffered bytes. Without it the reader could find the file still empty.
    f.close();
    try {
        ConfigFile c(bad);
        // Reached when the constructor did not throw; QFAIL records the failure and leaves the
        // test.
        QFAIL("a file that is not UTF-8 must be refused");
    } catch (const ConfigFileError &e) {
        QVERIFY(!e.text().isEmpty());
    }

    const QString good = dir.filePath(QStringLiteral("ok.txt"));
    QFile g(good);
    QVERIFY(g.open(QIODevice::WriteOnly));
    g.write("# CONFIG_FORMAT_VERSION : 1\n[SECTION:PARAMETRES]\nP01 | café\n");
    g.close();
    const ConfigFile c(good);
    QCOMPARE(c.filepath, good);
    QCOMPARE(c.params.value(QStringLiteral("P01")), std::optional<QString>(QStringLiteral("café")));
    // params_lines holds the line as written, separator included, beside the split pair in params.
    QCOMPARE(c.params_lines, (QStringList{"P01 | café"}));
}

// The import's limit: a file over 1 MiB is refused with the import's words,
// one at the limit is read.
void TestNetReference::size_limit_data()
{
    // The first two rows differ by a single byte, 1048576 against 1048577, which pins the
    // comparison to "more than", not "at least".
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("at the limit") << qint64(1024 * 1024) << false;
    QTest::newRow("one byte over") << qint64(1024 * 1024 + 1) << true;
    QTest::newRow("8 MiB") << qint64(8 * 1024 * 1024) << true;
}

void TestNetReference::size_limit()
{
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grand.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The degree sign takes two bytes in UTF-8. size() counts bytes, not characters, so the
    // padding below brings the file to the exact length wanted.
    QByteArray head("[SECTION:PARAMETRES]\nP01 | 21.0 °C\n");
    f.write(head);
    // The filler is one long line beginning with "#", which the reader skips as a comment, so P01
    // stays the sole parameter at any size.
    f.write(QByteArray(size - head.size(), '#'));
    f.close();
    // Checks the fixture first: a short write would otherwise make a file over the limit look
    // acceptable.
    QCOMPARE(QFileInfo(path).size(), size);
    try {
        const ConfigFile c(path);
        // Getting here means the file was read, which is right for the first row alone. A refused
        // file goes to the handler, where the opposite is checked.
        QVERIFY(!refused);
        QCOMPARE(c.params.value(QStringLiteral("P01")), std::optional<QString>(QStringLiteral("21.0 °C")));
    } catch (const ConfigFileError &e) {
        QVERIFY(refused);
        QCOMPARE(e.text(), QStringLiteral("Fichier trop volumineux (plus de 1 Mio) : ") + path);
    }
}

void TestNetReference::line_texts_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::newRow("weekdays") << 31 << qint64(23400) << 3 << "LuMaMeJeVe  06:30  Confort";
    // 0x80, 0x40 and 0x20 are an unused bit, Sunday and Saturday, so "SaDi" is left. 3599 s is 59
    // min 59 s and gives 00:59: the time is cut to the minute, not rounded to 01:00.
    QTest::newRow("seconds dropped, high bits ignored") << (0x80 | 0x40 | 0x20) << qint64(3599) << 2
                                                        << "SaDi  00:59  Eco";
    // An empty mask leaves the day part empty but keeps the two blanks after it, so the text
    // starts with blanks.
    QTest::newRow("no day, hours beyond the day") << 0 << qint64(90000) << 1 << "  25:00  Hors-gel";
    QTest::newRow("unknown mode by number") << 1 << qint64(0) << 0 << "Lu  00:00  0";
}

void TestNetReference::line_texts()
{
    QFETCH(int, days);
    QFETCH(qint64, time);
    QFETCH(int, mode);
    QTEST(_fmt_transition(ScheduleTransition{days, time, mode}), "text");
}

void TestNetReference::equal_texts_for_times_only()
{
    CalendarExceptionRecord a;
    a.start_weekday = 1, a.start_day = 22, a.start_month = 12, a.start_year = 25;
    a.end_weekday = 5, a.end_day = 2, a.end_month = 1, a.end_year = 26;
    a.mode = 1, a.repetition = 1;
    // This full text is the base for what follows: weekday, date with a four-digit year, mode in
    // brackets and the sign for a repeated exception.
    QCOMPARE(_fmt_exception(a), QStringLiteral("lun 22/12/2025 → ven 02/01/2026  [Hors-gel]  🔁"));
    CalendarExceptionRecord b = a;
    // Start hour, end minute and id now differ from a, and the text must not. Comparing two
    // exceptions by text therefore treats these as the same one.
    b.start_hour = 9, b.end_min = 3, b.id = 17;
    QCOMPARE(_fmt_exception(b), _fmt_exception(a));
    // Weekday 9 has no name, so nothing stands before the blank and the text begins with it.
    // Clearing the repetition removes the sign along with its blanks.
    b.start_weekday = 9;
    b.repetition = 0;
    b.mode = 0;
    QCOMPARE(_fmt_exception(b), QStringLiteral(" 22/12/2025 → ven 02/01/2026  [Prog.horaire]"));
}

void TestNetReference::params_read_data()
{
    QTest::addColumn<QList<int>>("silent_groups");
    QTest::addColumn<bool>("gives_none");
    QTest::newRow("all answer") << QList<int>() << false;
    // What makes the read give nothing is two silent groups one after the other, not two in total:
    // 2 and 5 apart still give a result.
    QTest::newRow("groups 0 and 1 silent") << QList<int>{0, 1} << true;
    QTest::newRow("group 3 alone silent") << QList<int>{3} << false;
    QTest::newRow("two apart") << QList<int>{2, 5} << false;
    // The rule holds at the very end too: eleven groups have answered by then, yet the whole
    // result is withheld.
    QTest::newRow("the last two silent") << QList<int>{11, 12} << true;
}

void TestNetReference::params_read()
{
    QFETCH(QList<int>, silent_groups);
    QFETCH(bool, gives_none);
    SimPeer peer;
    QVERIFY(peer.start());
    // The connector in a group request is the group number, so each fault silences exactly one
    // group. They are set before the session opens, so the first request already meets them.
    for (int g : silent_groups)
        peer.controller.add_fault(SimFault::silence(SimMatch{CMD_READ, OBJ_GROUP_PARAMETER, g}));
    const auto result = peer.with_client<std::optional<OrderedTexts>>(
        [](DvkDriver &d) { return _read_params_standalone(d, PARAM_CONFIG, netcfg::_NET_DVK_TIMEOUT); });
    QCOMPARE(!result.has_value(), gives_none);
    // Without a result there is nothing to dereference below, so these rows end here.
    if (gives_none)
        return;
    // A silent group removes its own rows and no others; its codes are absent rather than present
    // with an empty value.
    for (const ParamRow &row : PARAM_CONFIG)
        QCOMPARE(result->contains(row.code), !silent_groups.contains(row.group));
    // Table order, not name order.
    QStringList expected;
    for (const ParamRow &row : PARAM_CONFIG)
        if (!silent_groups.contains(row.group))
            expected << row.code;
    QCOMPARE(result->names(), expected);
    // Groups asked in ascending order, and no more than the table names.
    QList<int> asked;
    for (const SimRequest &r : peer.controller.requests())
        if (r.command == CMD_READ && r.object == OBJ_GROUP_PARAMETER)
            asked << r.connector;
    QList<int> sorted = asked;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(asked, sorted);
    // Thirteen also holds in the rows with a silent group, so a group that does not answer is
    // asked once and not again.
    QCOMPARE(asked.size(), 13);
}

void TestNetReference::params_read_texts()
{
    // One row of each kind, found in the table rather than assumed.
    const ParamRow *scaled = nullptr, *choice = nullptr, *lsb = nullptr;
    // Takes the first row that fits each kind, so the test goes on working when codes or
    // connectors in the table change. If a kind is missing altogether, the check after the loop
    // stops the test before a null pointer is used.
    for (const ParamRow &row : PARAM_CONFIG) {
        if (!scaled && row.type == QLatin1String("raw") && row.scale == 10 && row.unit == QStringLiteral("°C"))
            scaled = &row;
        if (!choice && row.type == QLatin1String("map") && !row.map.empty())
            choice = &row;
        if (!lsb && row.type == QLatin1String("ip_lsb"))
            lsb = &row;
    }
    QVERIFY(scaled && choice && lsb);
    SimPeer peer;
    QVERIFY(peer.start());
    // Meant to be a value the map does not list, so that the number itself is shown. It relies on
    // no entry of the map having a raw value 7 above the last one.
    const int unknown_raw = choice->map.back().raw + 7;
    // 65535 is taken as a signed 16-bit number, -1, and the scale of 10 turns it into -0.1 °C.
    QVERIFY(peer.controller.set_parameter(scaled->conn, 65535));
    QVERIFY(peer.controller.set_parameter(choice->conn, quint16(unknown_raw)));
    // 1 * 256 + 10 = 266: the high byte comes first and the low byte second, giving "1.10".
    QVERIFY(peer.controller.set_parameter(lsb->conn, quint16(1 * 256 + 10)));
    const auto result = peer.with_client<std::optional<OrderedTexts>>(
        [](DvkDriver &d) { return _read_params_standalone(d, PARAM_CONFIG, netcfg::_NET_DVK_TIMEOUT); });
    QVERIFY(result);
    QCOMPARE(result->value(scaled->code), std::optional<QString>(QStringLiteral("-0.1 °C")));
    QCOMPARE(result->value(choice->code), std::optional<QString>(QStringLiteral("Val:%1").arg(unknown_raw)));
    QCOMPARE(result->value(lsb->code), std::optional<QString>(QStringLiteral("1.10")));
    // Same row, now with a raw value the map does list: the label replaces the "Val:" form.
    QVERIFY(peer.controller.set_parameter(choice->conn, quint16(choice->map.front().raw)));
    const auto again = peer.with_client<std::optional<OrderedTexts>>(
        [](DvkDriver &d) { return _read_params_standalone(d, PARAM_CONFIG, netcfg::_NET_DVK_TIMEOUT); });
    QCOMPARE(again->value(choice->code), std::optional<QString>(choice->map.front().label));
    // A row without unit has no trailing blank.
    for (const ParamRow &row : PARAM_CONFIG)
        if (row.type == QLatin1String("raw") && row.unit.isEmpty())
            QVERIFY2(!again->value(row.code)->endsWith(QLatin1Char(' ')), qPrintable(row.code));
}

void TestNetReference::schedule_read()
{
    SimPeer peer;
    QVERIFY(peer.start());
    // The braces zero the table, so slots not set below have no days and count as empty.
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> table{};
    table[0] = SimSlot{0, 3600, 2};  // empty: no days
    table[1] = SimSlot{31, 23400, 3};
    // Index 2 is connector 3, silenced below. It holds a good transition, and its absence from the
    // list shows the effect of the silence, not of an empty slot.
    table[2] = SimSlot{96, 70000, 1};
    table[3] = SimSlot{1, 80000, 255};  // empty: no mode
    table[9] = SimSlot{64, 86000, 2};
    peer.controller.set_timetable(table);
    // Connectors count from 1 while the table counts from 0, so 3 here means table[2].
    peer.controller.add_fault(SimFault::silence(SimMatch{CMD_READ, OBJ_TIMETABLE, 3}));
    const auto list = peer.with_client<ScheduleTransitions>(
        [](DvkDriver &d) { return _read_schedule_standalone(d, netcfg::_NET_DVK_TIMEOUT); });
    // table[1] and table[9] remain. For the latter, mask 64 is Sunday and 86000 s is 23 h 53 min
    // 20 s, shown as 23:53.
    QCOMPARE(transition_texts(list), (QStringList{"LuMaMeJeVe  06:30  Confort", "Di  23:53  Eco"}));
    QList<int> asked_slots;
    for (const SimRequest &r : peer.controller.requests())
        if (r.command == CMD_READ && r.object == OBJ_TIMETABLE)
            asked_slots << r.connector;
    // The ten slots are asked once each and in order. Neither an empty slot nor the silent one
    // ends the read early, otherwise the transition in the tenth would be missed.
    QCOMPARE(asked_slots, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

void TestNetReference::calendar_read()
{
    SimPeer peer;
    QVERIFY(peer.start());
    SimCalendarException a = holiday_exception();
    a.id = 5;
    SimCalendarException b = a;
    b.start_day = 23, b.id = 6;
    SimCalendarException c = a;
    c.start_day = 24, c.mode = 3, c.id = 7;
    peer.controller.set_calendar({a, b, c});
    // Calendar positions count from 0, unlike the timetable's connectors, so this hides b, the
    // second exception.
    peer.controller.add_fault(SimFault::silence(SimMatch{CMD_READ, OBJ_CALENDAR, 1}));
    const auto list = peer.with_client<CalendarExceptions>(
        [](DvkDriver &d) { return _read_calendar_standalone(d, netcfg::_NET_DVK_TIMEOUT); });
    // c comes after the silent position and is still read, so a gap in the middle does not cut the
    // list there.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].start_day, 22);
    QCOMPARE(list[1].start_day, 24);
    QCOMPARE(list[1].mode, 3);
    QCOMPARE(list[0].id, 5);
    QCOMPARE(list[1].id, 7);
    // conn is 1 for both although they stood at different positions, so it cannot be used to tell
    // where an exception was read; the id is what differs.
    for (const auto &e : list)
        QCOMPARE(e.conn, 1);
}

void TestNetReference::checked_reads_report_gaps()
{
    SimPeer peer;
    QVERIFY(peer.start());
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> table{};
    table[0] = SimSlot{1, 3600, 2};
    peer.controller.set_timetable(table);
    const auto full = peer.with_client<ScheduleRead>(
        [](DvkDriver &d) { return read_schedule_checked(d, netcfg::_NET_DVK_TIMEOUT); });
    QVERIFY(full.complete);
    // Slot 7 is empty in the table, but a reader without its answer cannot know that. The read is
    // therefore marked incomplete while the list still holds the one transition it found.
    peer.controller.add_fault(SimFault::silence(SimMatch{CMD_READ, OBJ_TIMETABLE, 7}, 1));
    const auto gap = peer.with_client<ScheduleRead>(
        [](DvkDriver &d) { return read_schedule_checked(d, netcfg::_NET_DVK_TIMEOUT); });
    QVERIFY(!gap.complete);
    QCOMPARE(gap.list.size(), 1);

    const auto cal = peer.with_client<CalendarRead>(
        [](DvkDriver &d) { return read_calendar_checked(d, netcfg::_NET_DVK_TIMEOUT); });
    QVERIFY(cal.complete);
    // This is the request for the number of exceptions. Without an answer no position can be
    // asked, so the list is empty and complete is false; a caller must look at complete before
    // taking an empty list for an empty calendar.
    peer.controller.add_fault(SimFault::silence(SimMatch{CMD_READ, 21, 0}, 1));
    const auto no_count = peer.with_client<CalendarRead>(
        [](DvkDriver &d) { return read_calendar_checked(d, netcfg::_NET_DVK_TIMEOUT); });
    QVERIFY(!no_count.complete);
    QVERIFY(no_count.list.isEmpty());
}

// A count of 65,535 in the reply: read only as far as the controller's table
// goes, and not complete, so a merge erases nothing it did not read.
void TestNetReference::calendar_count_beyond_the_table()
{
    SimPeer peer;
    QVERIFY(peer.start());
    SimCalendarException e;
    e.mode = 2, e.repetition = 1;
    // 65535 is the largest number a 16-bit count can carry.
    QList<SimCalendarException> announced(65535, e);
    // i + 1 runs from 1 to 65535, which just fits quint16, so the ids stay distinct and none is 0.
    for (qsizetype i = 0; i < announced.size(); ++i)
        announced[i].id = quint16(i + 1);
    peer.controller.set_calendar(announced);
    const auto cal = peer.with_client<CalendarRead>(
        [](DvkDriver &d) { return read_calendar_checked(d, netcfg::_NET_DVK_TIMEOUT); });
    QVERIFY(!cal.complete);
    QCOMPARE(cal.list.size(), CAL_TABLE_SIZE);
    // The empty connector matches any position. The equality shows that reading stops at the
    // table's size rather than asking on and discarding the rest.
    QCOMPARE(peer.controller.count_requests(SimMatch{CMD_READ, OBJ_CALENDAR, {}}), CAL_TABLE_SIZE);
}

// The tool waits 10 ms after each exception it keeps before asking the next position.
void TestNetReference::calendar_read_waits_after_each_kept_exception()
{
    SimPeer peer;
    QVERIFY(peer.start());
    QList<SimCalendarException> cal(4, holiday_exception());
    for (qsizetype i = 0; i < cal.size(); ++i)
        cal[i].id = quint16(i + 1);
    peer.controller.set_calendar(cal);
    // Drops anything recorded earlier, so the times gathered below belong to this read alone.
    peer.controller.clear_requests();
    const auto read = peer.with_client<CalendarRead>(
        [](DvkDriver &d) { return read_calendar_checked(d, netcfg::_NET_DVK_TIMEOUT); });
    QVERIFY(read.complete);
    QCOMPARE(read.list.size(), 4);
    QList<qint64> at;
    for (const SimRequest &r : peer.controller.requests())
        if (r.command == CMD_READ && r.object == OBJ_CALENDAR)
            at << r.at_ms;
    QCOMPARE(at.size(), 4);
    // Four positions give three gaps, so the loop starts at 1. Only a lower bound is checked,
    // which a slow machine cannot break.
    for (qsizetype i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= 10, qPrintable(QStringLiteral("position %1 asked %2 ms after the one before")
                                                         .arg(i)
                                                         .arg(at[i] - at[i - 1])));
}

ORVELA_TEST_MAIN(TestNetReference)
#include "tst_net_reference.moc"
