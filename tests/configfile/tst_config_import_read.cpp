/*
 * Feeds literal configuration text and controller data to the import reader and compares what
 * comes out with literal answers. Qt Test runs each slot ending in _data first to fill a table,
 * then calls its partner once per row, so a column's name and type must agree with the QFETCH that
 * reads it. Text passes from bytes to lines, from lines to section lists, and from those to
 * build_import_comparison; some tests fill the section lists directly to skip the earlier stages.
 * The slots share no state. The last one reads parameters from a simulated controller over a
 * loopback TCP connection.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "configfile/config_import.h"
#include "configfile/config_texts.h"
#include "link/dvk_driver.h"
#include "link/tcp_driver.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QTemporaryDir>

// Reading a configuration file back and comparing it with what a controller
// holds: the file's lines, its sections, its entries, the whole-table
// parameter read and the comparison rows.
class TestConfigImportRead : public QObject
{
    Q_OBJECT

    static QStringList lines(const char *text) { return *config_lines_from_bytes(QByteArray(text)); }

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("LF") << QByteArray("a\nb") << true << QStringList{"a", "b"};
        // CR LF counts as one break, not two, and a break at the very end leaves an empty last
        // line.
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << true << QStringList{"a", "b", ""};
        QTest::newRow("lone CR") << QByteArray("a\rb") << true << QStringList{"a", "b"};
        // Blanks are stripped at both ends of a line, while those around the bar inside it stay
        // for the later field split.
        QTest::newRow("trimmed") << QByteArray("  P01 | 2 \t\n") << true << QStringList{"P01 | 2", ""};
        QTest::newRow("french text") << QByteArray("# Aucune exception – é") << true
                                     << QStringList{QStringLiteral("# Aucune exception – é")};
        // 0xE9 announces a three-byte UTF-8 sequence, but the text ends there, so the whole input
        // is refused rather than decoded with a replacement character.
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9") << false << QStringList{};
        // 0xC3 needs one more byte. The readable first line does not save the input: one bad
        // sequence gives no lines at all.
        QTest::newRow("truncated sequence at the end") << QByteArray("ok\n\xc3") << false << QStringList{};
        // C0 AF would spell "/" (0x2F) in two bytes; UTF-8 forbids a longer form than needed.
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << false << QStringList{};
    }

    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        // This local hides the static helper of the same name, so the function under test is
        // called directly below.
        QFETCH(QStringList, lines);
        const auto got = config_lines_from_bytes(bytes);
        QCOMPARE(got.has_value(), valid);
        // The optional may be dereferenced only when it holds a value, so refused rows end with
        // the check above.
        if (valid)
            QCOMPARE(*got, lines);
    }

    void file_reading_refuses_what_it_cannot_read()
    {
        QTemporaryDir dir;
        // Returns the full path. The QFile is closed when the lambda returns, so the bytes are on
        // disk before the reader opens the file.
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return f.fileName();
        };
        // read_config_lines returns either lines or an error text; a successful read is turned
        // into an empty string here, so a non-empty result means refusal.
        const auto error_of = [](const QString &path) {
            const auto r = read_config_lines(path);
            return std::holds_alternative<QString>(r) ? std::get<QString>(r) : QString();
        };
        QVERIFY(!error_of(dir.filePath(QStringLiteral("absent.txt"))).isEmpty());
        // The message is matched on one word, so its wording may change as long as it still names
        // the encoding.
        QVERIFY(error_of(write(QStringLiteral("bad.txt"), "caf\xe9")).contains(QStringLiteral("UTF-8")));
        // Exactly at the limit still reads; one byte more does not.
        const QString at_limit = write(QStringLiteral("limit.txt"), QByteArray(CONFIG_FILE_MAX_BYTES, 'a'));
        QVERIFY(std::holds_alternative<QStringList>(read_config_lines(at_limit)));
        const QString over = write(QStringLiteral("big.txt"), QByteArray(CONFIG_FILE_MAX_BYTES + 1, 'a'));
        // The content is plain ASCII, so size alone can cause this refusal.
        QVERIFY(error_of(over).contains(QStringLiteral("volumineux")));
    }

    void format_version_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("version");  // -1: none
        QTest::newRow("export header") << "# CONFIG_FORMAT_VERSION : 1" << 1;
        QTest::newRow("newer") << "# CONFIG_FORMAT_VERSION : 2" << 2;
        QTest::newRow("zero") << "# CONFIG_FORMAT_VERSION : 0" << 0;
        // The value must be a bare number: "v2" is not read as 2.
        QTest::newRow("unreadable") << "# CONFIG_FORMAT_VERSION : v2" << -1;
        // The text after the last colon is " 3", so "a" plays no part.
        QTest::newRow("after the last colon") << "# CONFIG_FORMAT_VERSION : a: 3" << 3;
        // An unreadable later line is skipped and does not erase the 2 already found.
        QTest::newRow("last readable wins") << "# CONFIG_FORMAT_VERSION : 2\n# CONFIG_FORMAT_VERSION : x" << 2;
        // Position decides, not size: the later 1 replaces the higher 2.
        QTest::newRow("later line wins") << "# CONFIG_FORMAT_VERSION : 2\n# CONFIG_FORMAT_VERSION : 1" << 1;
        QTest::newRow("indented") << "   # CONFIG_FORMAT_VERSION : 5" << 5;
        QTest::newRow("none") << "# BENCHKIT_VERSION      : 1.2.5" << -1;
    }

    void format_version()
    {
        QFETCH(QString, text);
        QFETCH(int, version);
        const auto v = config_format_version(lines(text.toUtf8().constData()));
        // A missing version is mapped to -1 to fit the int column; zero stays distinct from it, as
        // the "zero" row needs.
        QCOMPARE(v.value_or(-1), version);
    }

    void sections_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QStringList>("schedule");
        QTest::addColumn<QStringList>("calendar");
        // The header before the first marker goes to no list, and the empty line before the next
        // marker is kept as a parameter line.
        QTest::newRow("three sections") << "# head\n[SECTION:PARAMETRES]\nP01 | 1\n\n[SECTION:PROGRAMME_HORAIRE]\nTR x\n"
                                           "[SECTION:CALENDRIER]\nEX y"
                                        << QStringList{"P01 | 1", ""} << QStringList{"TR x"} << QStringList{"EX y"};
        // P02 follows a marker that is not one of the three, so it is dropped instead of being
        // added to the parameters.
        QTest::newRow("unknown marker closes") << "[SECTION:PARAMETRES]\nP01 | 1\n[SECTION:AUTRE]\nP02 | 2"
                                               << QStringList{"P01 | 1"} << QStringList{} << QStringList{};
        // The second block is appended to the first, so neither P01 nor P02 is lost.
        QTest::newRow("section marked twice") << "[SECTION:PARAMETRES]\nP01 | 1\n[SECTION:CALENDRIER]\nEX\n"
                                                 "[SECTION:PARAMETRES]\nP02 | 2"
                                              << QStringList{"P01 | 1", "P02 | 2"} << QStringList{} << QStringList{"EX"};
        // Without markers the whole text becomes parameter lines, the TR line included; sorting
        // out what is no parameter is left to the later row building.
        QTest::newRow("no marker: all parameters") << "P01 | 1\nTR | days_mask=1" << QStringList{"P01 | 1", "TR | days_mask=1"}
                                                   << QStringList{} << QStringList{};
        // The marker is known but nothing follows it, so all three lists would be empty. The whole
        // text is then taken as parameters, with the marker itself among the lines.
        QTest::newRow("markers without lines") << "P01 | 1\n[SECTION:PARAMETRES]"
                                               << QStringList{"P01 | 1", "[SECTION:PARAMETRES]"} << QStringList{}
                                               << QStringList{};
        QTest::newRow("only another marker") << "[SECTION:AUTRE]\nP01 | 1" << QStringList{"[SECTION:AUTRE]", "P01 | 1"}
                                             << QStringList{} << QStringList{};
        // Markers are matched with their exact letter case, so this one counts as ordinary text
        // and the whole-file rule applies.
        QTest::newRow("marker letter case") << "[section:parametres]\nP01 | 1"
                                            << QStringList{"[section:parametres]", "P01 | 1"} << QStringList{}
                                            << QStringList{};
    }

    void sections()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, params);
        QFETCH(QStringList, schedule);
        QFETCH(QStringList, calendar);
        const ConfigSectionLists got = split_config_sections(lines(text.toUtf8().constData()));
        QCOMPARE(got.params_lines, params);
        QCOMPARE(got.schedule_lines, schedule);
        QCOMPARE(got.calendar_lines, calendar);
    }

    // Each parameter line of a file and the row it gives (or none).
    void parameter_rows_data()
    {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QStringList>("rows");  // "code=file text"
        QTest::newRow("number as written") << QStringList{"P10      | 4.5 °C"} << QStringList{"P10=4.5 °C"};
        QTest::newRow("choice code to label") << QStringList{"P12 | 2"} << QStringList{"P12=CONFORT->ECO"};
        // The number before the colon picks the label; the text "autre" after it is ignored, even
        // though it disagrees.
        QTest::newRow("choice code and text") << QStringList{"P12 | 2: autre"} << QStringList{"P12=CONFORT->ECO"};
        QTest::newRow("choice label as written") << QStringList{"P12 | CONFORT->ECO"} << QStringList{"P12=CONFORT->ECO"};
        // A code with no label still gives a row, with its text unchanged, so the user sees it in
        // the comparison.
        QTest::newRow("choice unknown code") << QStringList{"P12 | 9"} << QStringList{"P12=9"};
        // The text does not begin with the number, so it is not taken for code 2 and stays as
        // written.
        QTest::newRow("choice Val text") << QStringList{"P12 | Val:2"} << QStringList{"P12=Val:2"};
        QTest::newRow("address half") << QStringList{"P111 | 1.2"} << QStringList{"P111=1.2"};
        QTest::newRow("no value") << QStringList{"P10 | --", "P11 |"} << QStringList{};
        QTest::newRow("unknown code") << QStringList{"P99 | 1", "TR | days_mask=1"} << QStringList{};
        // The last entry, a bare "P10", has no bar and therefore no value field.
        QTest::newRow("comments and markers") << QStringList{"# P10 | 1", "[GROUPE 1]", "", "P10"} << QStringList{};
        QTest::newRow("last field is the value") << QStringList{"P10 | x | 5.0 °C"} << QStringList{"P10=5.0 °C"};
        // P12 is first read as 1, then overwritten by 3, yet stays ahead of P10 because the row
        // keeps the place of its first mention.
        QTest::newRow("last value wins, first place kept")
            << QStringList{"P12 | 1", "P10 | 4.0 °C", "P12 | 3"} << QStringList{"P12=CONFORT->PRE-CONFORT", "P10=4.0 °C"};
    }

    void parameter_rows()
    {
        QFETCH(QStringList, file);
        QFETCH(QStringList, rows);
        ConfigSectionLists lists;
        lists.params_lines = file;
        ImportDeviceData device;
        device.params.insert(QStringLiteral("P10"), QStringLiteral("4.5 °C"));
        // The three flags choose parameters, schedule and calendar in that order; here the
        // parameters alone are compared.
        const ImportComparison r = build_import_comparison(lists, {true, false, false}, device, {}, PARAM_CONFIG);
        QStringList got;
        for (const ParamDiffRow &row : r.param_diffs) {
            got << row.code + QLatin1Char('=') + row.file;
            // Only P10 is known to the controller, so rows such as P12 must show "?" on its side.
            QCOMPARE(row.device, device.params.value(row.code, QStringLiteral("?")));
            // Equality is plain text equality: "4.5 °C" matches the controller's P10, "5.0 °C"
            // does not.
            QCOMPARE(row.equal, row.device == row.file);
        }
        QCOMPARE(got, rows);
    }

    // Which rows start unticked: the factory reset always, the network
    // identity when the file comes from another controller, with the reason.
    void held_rows_data()
    {
        QTest::addColumn<QString>("file_sn");    // the header line's value
        QTest::addColumn<QString>("device_sn");  // the window's "SN"
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<bool>("note");
        const QStringList identity{"P110", "P111", "P117", "P118"};
        QTest::newRow("same controller") << "00C0FFEE"
                                         << "00C0FFEE" << QStringList{"P74"} << false;
        // Serials are compared without regard to letter case; otherwise the identity rows would be
        // held for the controller's own file.
        QTest::newRow("same, other letter case") << "00c0ffee"
                                                 << "00C0FFEE" << QStringList{"P74"} << false;
        QTest::newRow("another controller") << "1234ABCD"
                                            << "00C0FFEE" << (QStringList{"P74"} + identity) << true;
        // "--" stands for no serial. A difference can be claimed only when both sides are known,
        // so the identity rows stay ticked here and in the next two cases.
        QTest::newRow("file without serial") << "--"
                                             << "00C0FFEE" << QStringList{"P74"} << false;
        QTest::newRow("file with an empty serial") << ""
                                                   << "00C0FFEE" << QStringList{"P74"} << false;
        QTest::newRow("controller serial unknown") << "1234ABCD"
                                                   << "" << QStringList{"P74"} << false;
    }

    void held_rows()
    {
        QFETCH(QString, file_sn);
        QFETCH(QString, device_sn);
        QFETCH(QStringList, held);
        QFETCH(bool, note);
        // The serial sits in the header, ahead of the first marker, and reaches the comparison
        // through the section lists. P109 and P119 lie just outside the identity range and must
        // not be held.
        const QByteArray text = "# ORVELA3 – Export configuration – 01/01/2026 10:00:00\n# S/N : " + file_sn.toUtf8()
                                + "\n\n\n[SECTION:PARAMETRES]\nP01 | 22.0 °C\nP74 | 2\nP109 | 3\nP110 | 1\n"
                                  "P111 | 1.20\nP117 | 4000\nP118 | 9\nP119 | 1\n";
        const ConfigSectionLists lists = split_config_sections(lines(text.constData()));
        ImportDeviceData device;
        device.serial = device_sn;
        const ImportComparison r = build_import_comparison(lists, {true, false, false}, device, {}, PARAM_CONFIG);
        // Held rows are still listed: all eight parameters of the file appear, whatever their
        // tick.
        QCOMPARE(r.param_diffs.size(), 8);
        QStringList got;
        for (const ParamDiffRow &row : r.param_diffs) {
            // The controller data has no parameters, so every row differs and a held row cannot be
            // explained by equal values.
            QVERIFY(!row.equal);
            if (row.held)
                got << row.code;
        }
        // The order counts too: held codes come in file order, P74 before P110.
        QCOMPARE(got, held);
        QCOMPARE(!r.params_note.isEmpty(), note);
        if (note) {
            QVERIFY(!r.params_note.contains(QLatin1Char('\n')));
            QVERIFY(r.params_note.contains(file_sn) && r.params_note.contains(device_sn));
            QVERIFY(r.params_note.contains(QStringLiteral("P110 à P118")));
        }
    }

    void transition_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");  // empty: left out
        // The mask is read as decimal despite its leading zero: 31 = 1+2+4+8+16 sets Monday to
        // Friday. Read as octal it would be 25, which is Monday, Thursday and Friday. 25200 s /
        // 3600 gives 07:00.
        QTest::newRow("export line") << "TR | days_mask=031 | time=07:00 | time_sec=25200 | mode=3"
                                     << "LuMaMeJeVe  07:00  Confort";
        // The hour comes from time_sec alone: 3600 s is 01:00, and the impossible 99:99 does not
        // reject the line.
        QTest::newRow("time field ignored") << "TR | days_mask=1 | time=99:99 | time_sec=3600 | mode=2"
                                            << "Lu  01:00  Eco";
        // 96 = 32+64, the bits for Saturday and Sunday.
        QTest::newRow("fields in any order") << "TR | mode=1 | time_sec=0 | days_mask=096"
                                             << "SaDi  00:00  Hors-gel";
        // Mode 0 has no label among transitions, so its number is shown; an exception with mode 0
        // reads "Prog.horaire" instead.
        QTest::newRow("mode zero listed") << "TR | days_mask=1 | time_sec=0 | mode=0"
                                          << "Lu  00:00  0";
        // An empty mask leaves the day names blank, so the text starts with the two separating
        // spaces. The line is kept, not dropped.
        QTest::newRow("no day listed") << "TR | days_mask=000 | time_sec=0 | mode=1"
                                       << "  00:00  Hors-gel";
        // The value ends at the second equals sign, so the mask reads 1 and "x" is lost.
        QTest::newRow("value up to a second =") << "TR | days_mask=1=x | time_sec=0 | mode=1"
                                                << "Lu  00:00  Hors-gel";
        QTest::newRow("unknown keys ignored") << "TR | days_mask=1 | time_sec=0 | mode=1 | note=a"
                                              << "Lu  00:00  Hors-gel";
        // One malformed field discards the whole line, although the four required values are all
        // readable; an unknown key that has a value does not.
        QTest::newRow("field without =") << "TR | days_mask=1 | time_sec=0 | mode=1 | x"
                                         << "";
        QTest::newRow("missing mode") << "TR | days_mask=1 | time_sec=0"
                                      << "";
        // Only decimal digits are accepted: 0x10 is neither read as 16 nor cut to 0.
        QTest::newRow("not a number") << "TR | days_mask=1 | time_sec=0x10 | mode=1"
                                      << "";
        QTest::newRow("not a TR line") << "# Aucune transition"
                                       << "";
    }

    void transition_lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        ConfigSectionLists lists;
        lists.schedule_lines = {line};
        const ImportComparison r = build_import_comparison(lists, {false, true, false}, {}, {}, PARAM_CONFIG);
        // A refused line must leave the list empty, not add an empty row.
        QCOMPARE(r.file_transitions, text.isEmpty() ? QStringList{} : QStringList{text});
    }

    void exception_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");  // empty: left out
        QTest::addColumn<bool>("times");
        // The weekdays come from the line here: 3 is Wednesday and 5 is Friday, counting from
        // Monday as 1.
        QTest::newRow("export line")
            << "EX | start=24/12/25 18:00 | start_wd=3 | end=02/01/26 06:00 | end_wd=5 | mode=1 | rep=0"
            << "mer 24/12/2025 → ven 02/01/2026  [Hors-gel]" << true;
        QTest::newRow("weekday from the date") << "EX | start=24/12/25 18:00 | end=24/12/25 19:00 | mode=3"
                                               << "mer 24/12/2025 → mer 24/12/2025  [Confort]" << true;
        // The date is shown as written, and its weekday is found by counting on past the month's
        // end: 31 February 2025 falls on 3 March, a Monday.
        QTest::newRow("date that does not exist") << "EX | start=31/02/25 00:00 | end=31/02/25 01:00 | mode=2"
                                                  << "lun 31/02/2025 → lun 31/02/2025  [Eco]" << true;
        QTest::newRow("annual") << "EX | start=01/05/26 00:00 | end=01/05/26 23:59 | mode=0 | rep=1"
                                << "ven 01/05/2026 → ven 01/05/2026  [Prog.horaire]  🔁" << true;
        // The row shows dates only, so it can still be listed; times_read is what records that the
        // start hour is unusable.
        QTest::newRow("time that does not read") << "EX | start=01/05/26 xx | end=01/05/26 23:59 | mode=0"
                                                 << "ven 01/05/2026 → ven 01/05/2026  [Prog.horaire]" << false;
        // A missing time drops the line, unlike a time that is present but unreadable. The last
        // column is not checked for dropped lines.
        QTest::newRow("time missing") << "EX | start=01/05/26 | end=01/05/26 23:59 | mode=0"
                                      << "" << false;
        QTest::newRow("bad date") << "EX | start=01-05-26 00:00 | end=01/05/26 23:59 | mode=0"
                                  << "" << false;
        // An absent weekday is computed from the date, but one that is present and unreadable
        // rejects the line.
        QTest::newRow("bad weekday") << "EX | start=01/05/26 00:00 | start_wd=x | end=01/05/26 23:59 | mode=0"
                                     << ""
                                     << false;
        QTest::newRow("bad rep") << "EX | start=01/05/26 00:00 | end=01/05/26 23:59 | mode=0 | rep=oui"
                                 << "" << false;
        QTest::newRow("no mode") << "EX | start=01/05/26 00:00 | end=01/05/26 23:59"
                                 << "" << false;
    }

    void exception_lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QFETCH(bool, times);
        ConfigSectionLists lists;
        // The comment line is added to every case to check that it never yields an exception of
        // its own.
        lists.calendar_lines = {line, QStringLiteral("# Aucune exception")};
        const ImportComparison r = build_import_comparison(lists, {false, false, true}, {}, {}, PARAM_CONFIG);
        QCOMPARE(r.file_exceptions, text.isEmpty() ? QStringList{} : QStringList{text});
        // The displayed text does not carry the state of the times, so the same lines are parsed
        // again to reach times_read.
        const auto parsed = config_file_exceptions(lists.calendar_lines);
        if (!text.isEmpty())
            QCOMPARE(parsed.value(0).times_read, times);
    }

    // Controller lists are sorted (time; month and day), file lists keep file order.
    void comparison_orders_and_parts()
    {
        ImportDeviceData device;
        // Each entry is days, seconds, mode, given out of order on purpose: 64800, 21600 and 43200
        // s must come out as 06:00, 12:00 and 18:00.
        device.transitions = {{1, 64800, 1}, {1, 21600, 3}, {1, 43200, 2}};
        CalendarExceptionRecord late, early;
        late.start_day = 1, late.start_month = 12, late.end_day = 2, late.end_month = 12;
        early.start_day = 5, early.start_month = 3, early.end_day = 6, early.end_month = 3;
        device.exceptions = {late, early};
        // All three parts are requested but the calendar is named as a failed read, which must
        // switch its section off and leave the other two on.
        const ImportComparison r =
            build_import_comparison({}, {true, true, true}, device, {QStringLiteral("calendrier")}, PARAM_CONFIG);
        QCOMPARE(r.device_transitions,
                 (QStringList{"Lu  06:00  Confort", "Lu  12:00  Eco", "Lu  18:00  Hors-gel"}));
        // March comes first although December was given first. No year was set, and the row shows
        // that as 2000.
        QVERIFY(r.device_exceptions.value(0).contains(QStringLiteral("05/03/2000")));
        QVERIFY(r.sections.params && r.sections.schedule && !r.sections.calendar);
        QCOMPARE(r.read_failed, QStringList{QStringLiteral("calendrier")});
    }

    // The whole-table read: IP halves as two bytes, BACnet ids unsigned, two
    // silent groups in a row give nothing at all.
    void read_all_params()
    {
        // Declared before the server that answers from it, so it is destroyed after it.
        SimController sim;
        SimTcpServer server(sim);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the client
        // then asks the server which one it got.
        QVERIFY(server.start(QStringLiteral("127.0.0.1"), 0));
        auto tcp = std::make_shared<TcpDriver>();
        QVERIFY(tcp->connect(QStringLiteral("127.0.0.1"), server.port()));
        DvkDriver dvk(tcp);
        // 0xC0 is 192 and 0xA8 is 168, so one 16-bit register gives the text "192.168".
        QVERIFY(sim.set_parameter(111, 0xC0A8));
        // 50000 is above 32767: read as a signed 16-bit value it would come out as -15536.
        QVERIFY(sim.set_parameter(117, 50000));
        // The register holds tenths of a degree, so 45 reads as 4.5 °C.
        QVERIFY(sim.set_parameter(10, 45));

        auto all = _read_all_params(dvk, PARAM_CONFIG, 0.3);
        QVERIFY(all);
        // A full read gives one value for each entry of the table.
        QCOMPARE(all->size(), PARAM_CONFIG.size());
        QCOMPARE(all->value(QStringLiteral("P111")), QStringLiteral("192.168"));
        QCOMPARE(all->value(QStringLiteral("P117")), QStringLiteral("50000"));
        QCOMPARE(all->value(QStringLiteral("P10")), QStringLiteral("4.5 °C"));

        // One silent group: its parameters only are missing.
        const int group = PARAM_CONFIG.find(QStringLiteral("P10"))->group;
        // The group is looked up from the table, so the test still holds if P10 moves. P111 must
        // be in another group, as it is expected to survive.
        sim.add_fault(SimFault::silence({102, 5, group}));
        all = _read_all_params(dvk, PARAM_CONFIG, 0.15);
        QVERIFY(all);
        QVERIFY(!all->contains(QStringLiteral("P10")));
        QVERIFY(all->contains(QStringLiteral("P111")));

        // Two in a row: nothing, and the read stops there.
        sim.clear_faults();
        // The earlier fault is cleared first, so groups 0 and 1 are the only silent ones and the
        // failures are sure to be consecutive.
        sim.add_fault(SimFault::silence({102, 5, 0}));
        sim.add_fault(SimFault::silence({102, 5, 1}));
        // The two reads above have already logged requests; without this the count below would
        // include them.
        sim.clear_requests();
        QVERIFY(!_read_all_params(dvk, PARAM_CONFIG, 0.15));
        // Exactly two requests shows both that the read gave up after the second silent group and
        // that neither group was asked again.
        QCOMPARE(sim.count_requests({102, 5, std::nullopt}), 2);
        // The client closes its side while the server is still alive; the locals are torn down
        // only afterwards.
        tcp->disconnect();
    }
};

ORVELA_TEST_MAIN_NO_APP(TestConfigImportRead)
#include "tst_config_import_read.moc"
