/*
 * Checks the text that the configuration export builds and the file it leaves on disk. The text
 * tests fill a ConfigExportSource through source_with, turn it into lines with config_file_lines
 * and cut one section out with section, so each can compare whole lines. One of them feeds the
 * written lines back to the import's readers. The tests of the full export call do_export, which
 * blocks in its own dialogs; the script that answers those dialogs must therefore be in place
 * before the call.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "configfile/config_import.h"
#include "configfile/config_texts.h"
#include "configfile/qt_config_io.h"
#include "link/app_configs.h"
#include "link/data_model.h"
#include "link/qt_workers.h"
#include "message_box_helper.h"
#include "support_modals.h"
#include "timeprog_metatypes.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Hands out a reference to the entry in PARAM_CONFIG, not a copy. The code must exist in that
// table; an unknown one stops the test at the assertion.
const ParamRow &row(const char *code)
{
    const ParamRow *r = PARAM_CONFIG.find(QString::fromLatin1(code));
    Q_ASSERT(r);
    return *r;
}

// Builds a source with a fixed date, address and serial, so the header can be compared character
// for character. Schedule and calendar stay as the struct starts them, and a test that needs one
// sets it afterwards.
ConfigExportSource source_with(QHash<QString, QString> params)
{
    ConfigExportSource s;
    s.when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    s.target_ip = QStringLiteral("192.168.1.50");
    s.serial = QStringLiteral("00A1B2C3");
    // The map is captured by value because the lambda outlives this function's parameter. A code
    // missing from the map returns nullopt, which stands for "never read" and is written as "--".
    s.param_text = [params](const QString &code) -> std::optional<QString> {
        const auto it = params.constFind(code);
        if (it == params.constEnd())
            return std::nullopt;
        return *it;
    };
    return s;
}

// Returns the lines between a section's marker and the next "[SECTION:" line, or the end. A marker
// that is absent gives an empty list, just as a section without lines does, so tests that care
// about the difference look for the marker itself.
QStringList section(const QStringList &lines, const char *marker)
{
    const int at = lines.indexOf(QString::fromLatin1(marker));
    if (at < 0)
        return {};
    QStringList out;
    for (int i = at + 1; i < lines.size() && !lines[i].startsWith(QLatin1String("[SECTION:")); ++i)
        out << lines[i];
    // The blank line before the next marker separates sections and is trimmed here. Blank lines
    // inside the section stay, since the parameter section has one before its group markers.
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

}  // namespace

class TestConfigExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // With no section chosen the header must stand alone; with some chosen, its last line names
    // them in file order.
    void header_lines()
    {
        ConfigExportSource s = source_with({});
        const QStringList lines = config_file_lines(s, {false, false, false});
        // 4 March 2026 is written day first, 04/03/2026. The empty last entry is what gives the
        // sixth line its line end once the lines are joined.
        const QStringList expected{
            QStringLiteral("# ORVELA3 – Export configuration – 04/03/2026 05:06:07"),
            QStringLiteral("# BENCHKIT_VERSION      : 1.2.5"),
            QStringLiteral("# CONFIG_FORMAT_VERSION : 1"),
            QStringLiteral("# IP  : 192.168.1.50"),
            QStringLiteral("# S/N : 00A1B2C3"),
            QStringLiteral("# Sections : "),
            QString()};
        QCOMPARE(lines, expected);
        // The two names are padded so their colons line up: "# BENCHKIT_VERSION" has 18 characters
        // plus 6 spaces, "# CONFIG_FORMAT_VERSION" has 23 plus 1, so both colons sit at index 24.
        QCOMPARE(lines[1].indexOf(QLatin1Char(':')), 24);
        QCOMPARE(lines[2].indexOf(QLatin1Char(':')), 24);
        // Six header lines, each ended, and nothing more.
        QVERIFY(config_file_text(lines).endsWith(QStringLiteral("# Sections : \n")));

        // The two missing values are written differently: an empty address leaves nothing after
        // the colon, an absent serial gives "--".
        s.target_ip.clear();  // RS-485 or Bluetooth LE
        s.serial.reset();
        // The three flags choose parameters, schedule and calendar, in that order, so this leaves
        // out the schedule.
        const QStringList bare = config_file_lines(s, {true, false, true});
        QCOMPARE(bare[3], QStringLiteral("# IP  : "));
        QCOMPARE(bare[4], QStringLiteral("# S/N : --"));
        QCOMPARE(bare[5], QStringLiteral("# Sections : PARAMETRES, CALENDRIER"));
    }

    // The rows cover three ways of writing a value: a choice (P12) becomes its code, a number
    // (P01) keeps its text, and half of an IP address (P111, P112) becomes two bytes joined by a
    // point.
    void parameter_values_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("model");  // null: never read
        QTest::addColumn<QString>("written");
        QTest::newRow("choice label") << "P12"
                                      << "CONFORT->ECO"
                                      << "2";
        // A value without a known label has no code to write, so its text goes out unchanged. The
        // import refuses such a "Val:" text, as the value_conversion rows of the import tests
        // show.
        QTest::newRow("choice without label") << "P12"
                                              << "Val:9"
                                              << "Val:9";
        // Spaces around a bare code are dropped.
        QTest::newRow("choice as bare number") << "P12"
                                               << " 3 "
                                               << "3";
        // The code is what stands before the colon, minus sign included.
        QTest::newRow("choice as code and label") << "P12"
                                                  << "-1: X"
                                                  << "-1";
        // QString() is null, not just empty; the test turns null alone into "never read".
        QTest::newRow("choice never read") << "P12" << QString() << "--";
        QTest::newRow("number keeps its text") << "P01"
                                               << "21.5 °C"
                                               << "21.5 °C";
        QTest::newRow("number never read") << "P01" << QString() << "--";
        // The same 16 bits read as signed: 65536 - 16128 = 49408 = 0xC100, so the bytes are 193
        // and 0.
        QTest::newRow("ip half signed") << "P111"
                                        << "-16128"
                                        << "193.0";
        QTest::newRow("ip half unsigned") << "P111"
                                          << "49408"
                                          << "193.0";
        // Text already in byte form passes through unchanged.
        QTest::newRow("ip half as bytes") << "P111"
                                          << "193.0"
                                          << "193.0";
        // -1 is 0xFFFF in 16 bits, hence 255 twice.
        QTest::newRow("ip half minus one") << "P112"
                                           << "-1"
                                           << "255.255";
        // -256 is 0xFF00: high byte 255, low byte 0.
        QTest::newRow("ip half minus 256") << "P112"
                                           << "-256"
                                           << "255.0";
        // 258 = 1 * 256 + 2; the high byte is written first.
        QTest::newRow("ip half 258") << "P112"
                                     << "258"
                                     << "1.2";
        // Text that is neither a number nor two bytes is kept, not replaced by "--".
        QTest::newRow("ip half other text") << "P112"
                                            << "abc"
                                            << "abc";
        QTest::newRow("ip half never read") << "P112" << QString() << "--";
    }
    void parameter_values()
    {
        QFETCH(QString, code);
        QFETCH(QString, model);
        QFETCH(QString, written);
        // Null becomes nullopt here, while an empty but non-null string would still be passed as
        // text. The data rows depend on this difference.
        const std::optional<QString> text = model.isNull() ? std::nullopt : std::optional<QString>(model);
        QCOMPARE(config_param_value(row(code.toLatin1().constData()), text), written);
    }

    // Never read: all 85 lines say "--", every group marker still there, in
    // the order of the code's number (P100 after P99, not after P10).
    void parameters_section_never_read()
    {
        // An empty map makes each lookup return nullopt, so what remains is the fixed frame of the
        // section.
        const QStringList lines = section(config_file_lines(source_with({}), {true, false, false}),
                                          CONFIG_SECTION_PARAMS);
        QStringList params, groups;
        QList<int> numbers;
        for (const QString &l : lines) {
            if (l.startsWith(QLatin1String("[GROUPE ")))
                groups << l;
            else if (!l.isEmpty()) {
                params << l;
                // Takes the digits between the "P" and the first space: in "P120     | --" the
                // space is at index 4, so mid(1, 3) gives 120.
                numbers << l.mid(1, l.indexOf(QLatin1Char(' ')) - 1).toInt();
            }
        }
        // Compared first with the table and then with a fixed count, so that a parameter added to
        // or dropped from the table makes the test fail until the count is changed on purpose.
        QCOMPARE(params.size(), PARAM_CONFIG.size());
        QCOMPARE(params.size(), 85);
        for (const QString &p : params)
            QVERIFY2(p.endsWith(QLatin1String(" | --")), qPrintable(p));
        // Compared as numbers, because as text "P100" would sort before "P99".
        QVERIFY(std::is_sorted(numbers.begin(), numbers.end()));
        QCOMPARE(groups.first(), QStringLiteral("[GROUPE 0]"));
        QCOMPARE(groups.last(), QStringLiteral("[GROUPE 12]"));
        // The code is padded to nine characters before the bar, so P01 gets six spaces and P120
        // gets five.
        QVERIFY(params.contains(QStringLiteral("P01      | --")));
        QVERIFY(params.contains(QStringLiteral("P120     | --")));
        // Each group marker follows an empty line.
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(QLatin1String("[GROUPE ")))
                QVERIFY(i > 0 ? lines[i - 1].isEmpty() : true);
    }

    // Covers the form of a transition line and the text that stands in for a section without
    // entries.
    void schedule_section()
    {
        ConfigExportSource s = source_with({});
        // Handed over as 18:00, 06:00, 12:30 and expected as 06:00, 12:30, 18:00. The mask is
        // padded to three digits, and time_sec repeats the time in seconds: 12 * 3600 + 30 * 60 =
        // 45000.
        s.schedule = ScheduleTransitions{{127, 18 * 3600, 1}, {1, 6 * 3600, 3}, {96, 12 * 3600 + 30 * 60, 2}};
        QCOMPARE(section(config_file_lines(s, {false, true, false}), CONFIG_SECTION_SCHEDULE),
                 (QStringList{QStringLiteral("TR | days_mask=001 | time=06:00 | time_sec=21600 | mode=3"),
                              QStringLiteral("TR | days_mask=096 | time=12:30 | time_sec=45000 | mode=2"),
                              QStringLiteral("TR | days_mask=127 | time=18:00 | time_sec=64800 | mode=1")}));
        // An empty schedule and no schedule at all must give the same comment line, so the section
        // is never just a bare marker.
        s.schedule = ScheduleTransitions{};
        QCOMPARE(section(config_file_lines(s, {false, true, false}), CONFIG_SECTION_SCHEDULE),
                 QStringList{QStringLiteral("# Aucune transition")});
        s.schedule.reset();  // no schedule tab
        QCOMPARE(section(config_file_lines(s, {false, true, false}), CONFIG_SECTION_SCHEDULE),
                 QStringList{QStringLiteral("# Aucune transition")});
    }

    // Exceptions are written in the order given, unlike transitions: the one dated February stays
    // after the one dated December.
    void calendar_section_keeps_the_tab_order()
    {
        ConfigExportSource s = source_with({});
        CalendarExceptionRecord christmas;
        christmas.start_day = 24, christmas.start_month = 12, christmas.start_year = 25;
        christmas.start_hour = 18, christmas.start_min = 0, christmas.start_weekday = 3;
        christmas.end_day = 2, christmas.end_month = 1, christmas.end_year = 26;
        christmas.end_hour = 6, christmas.end_min = 0, christmas.end_weekday = 5;
        // The id and conn fields have no place in the file line, so they do not show in the
        // expected text.
        christmas.mode = 1, christmas.id = 7, christmas.conn = 1;
        CalendarExceptionRecord earlier = christmas;
        // Runs from 24/02/25 to 02/02/25, which is backwards for a one-off. The annual flag is
        // what keeps it from being left out as a comment line.
        earlier.start_month = earlier.end_month = 2, earlier.end_year = 25, earlier.repetition = 1, earlier.mode = 0;
        s.calendar = CalendarExceptions{christmas, earlier};
        const QStringList lines = config_file_lines(s, {false, false, true});
        QCOMPARE(section(lines, CONFIG_SECTION_CALENDAR),
                 (QStringList{QStringLiteral("EX | start=24/12/25 18:00 | start_wd=3 | end=02/01/26 06:00 | end_wd=5 | mode=1 | rep=0"),
                              QStringLiteral("EX | start=24/02/25 18:00 | start_wd=3 | end=02/02/25 06:00 | end_wd=5 | mode=0 | rep=1")}));
        // The file ends with the last section's last line, no line end after it.
        QVERIFY(config_file_text(lines).endsWith(QStringLiteral("rep=1")));
        // An empty calendar in last place also ends the file without a line end.
        s.calendar = CalendarExceptions{};
        QVERIFY(config_file_text(config_file_lines(s, {true, true, true})).endsWith(QStringLiteral("\n# Aucune exception")));
    }

    // Every line the export writes, the import reads back and can write; an
    // entry it could not is left out with a comment line that says why.
    void every_line_reads_back_data()
    {
        QTest::addColumn<CalendarExceptions>("calendar");
        QTest::addColumn<ScheduleTransitions>("schedule");
        QTest::addColumn<QStringList>("lines");
        CalendarExceptionRecord e;
        // 13 and 20 May 2025 are both Tuesdays, weekday 2, so the rows that leave this record
        // alone carry matching weekdays.
        e.start_day = 13, e.start_month = 5, e.start_year = 25, e.start_hour = 0, e.start_min = 0;
        e.end_day = 20, e.end_month = 5, e.end_year = 25, e.end_hour = 23, e.end_min = 59;
        e.start_weekday = 2, e.end_weekday = 2, e.mode = 3, e.id = 4, e.conn = 1;
        CalendarExceptionRecord no_weekday = e;
        // Weekday 0 is written as 1. It is not worked out from the date, which would give 2 here.
        no_weekday.start_weekday = 0, no_weekday.end_weekday = 0;
        CalendarExceptionRecord backwards = e;
        // Ends on 12 May, the day before it starts.
        backwards.end_day = 12, backwards.end_weekday = 1;
        CalendarExceptionRecord yearly = backwards;
        // With the annual flag the same dates run from 13 May to 12 May of the next year, so this
        // one can be written as it is.
        yearly.repetition = 1;
        QTest::newRow("weekday 0") << CalendarExceptions{no_weekday} << ScheduleTransitions{}
                                   << QStringList{"EX | start=13/05/25 00:00 | start_wd=1 | end=20/05/25 23:59 | "
                                                  "end_wd=1 | mode=3 | rep=0"};
        // The entry that cannot be written comes first, to show that the one after it is still
        // exported. The comment keeps the whole refused line, so the user can see what was left
        // out.
        QTest::newRow("one-off ending before its start")
            << CalendarExceptions{backwards, e} << ScheduleTransitions{}
            << QStringList{"# Non exportée (la fin est avant le début) : EX | start=13/05/25 00:00 | start_wd=2 | "
                           "end=12/05/25 23:59 | end_wd=1 | mode=3 | rep=0",
                           "EX | start=13/05/25 00:00 | start_wd=2 | end=20/05/25 23:59 | end_wd=2 | mode=3 | rep=0"};
        QTest::newRow("annual over the turn of the year")
            << CalendarExceptions{yearly} << ScheduleTransitions{}
            << QStringList{"EX | start=13/05/25 00:00 | start_wd=2 | end=12/05/25 23:59 | end_wd=1 | mode=3 | rep=1"};
        // 90000 seconds is 25:00. The valid 01:00 entry, given second, is written first.
        QTest::newRow("time beyond the day") << CalendarExceptions{}
                                             << ScheduleTransitions{{31, 90000, 3}, {1, 3600, 2}}
                                             << QStringList{"TR | days_mask=001 | time=01:00 | time_sec=3600 | mode=2",
                                                            "# Non exportée (Heure invalide) : TR | days_mask=031 | "
                                                            "time=25:00 | time_sec=90000 | mode=3"};
    }

    // Runs each row twice over: once against the exact lines, then through the import's readers.
    void every_line_reads_back()
    {
        QFETCH(CalendarExceptions, calendar);
        QFETCH(ScheduleTransitions, schedule);
        QFETCH(QStringList, lines);
        ConfigExportSource s = source_with({});
        s.calendar = calendar;
        s.schedule = schedule;
        // A row fills one of the two lists; the one that is not empty decides which section is
        // exported and compared.
        const bool of_calendar = !calendar.isEmpty();
        const QStringList file = config_file_lines(s, {false, !of_calendar, of_calendar});
        const QStringList got = section(file, of_calendar ? CONFIG_SECTION_CALENDAR : CONFIG_SECTION_SCHEDULE);
        QCOMPARE(got, lines);
        // A "# Non exportée" line must not come back as an entry here: its 25:00 or its early end
        // would be reported as a fault below.
        const ConfigSectionLists read = split_config_sections(file);
        for (const ConfigFileException &x : config_file_exceptions(read.calendar_lines))
            QVERIFY2(x.times_read && !calendar_exception_fault(x.record), qPrintable(_fmt_exception(x.record)));
        for (const ScheduleTransition &t : config_file_transitions(read.schedule_lines))
            QCOMPARE(schedule_transition_refusal(t), 0);
    }

    // Fixes the order of the sections and the blank lines around them, both with everything chosen
    // and with one section alone.
    void sections_in_fixed_order_with_blank_lines()
    {
        ConfigExportSource s = source_with({});
        // Empty lists still give their section a marker and one comment line.
        s.schedule = ScheduleTransitions{};
        s.calendar = CalendarExceptions{};
        const QStringList lines = config_file_lines(s, {true, true, true});
        const int p = lines.indexOf(QLatin1String(CONFIG_SECTION_PARAMS));
        const int t = lines.indexOf(QLatin1String(CONFIG_SECTION_SCHEDULE));
        const int c = lines.indexOf(QLatin1String(CONFIG_SECTION_CALENDAR));
        QCOMPARE(p, 8);  // header, empty line, empty line, marker
        QVERIFY(lines[6].isEmpty() && lines[7].isEmpty());
        QVERIFY(p < t && t < c);
        QVERIFY(lines[t - 1].isEmpty() && lines[c - 1].isEmpty());
        // Not chosen: no trace beyond the header's list.
        const QStringList only = config_file_lines(s, {false, false, true});
        QCOMPARE(only.indexOf(QLatin1String(CONFIG_SECTION_PARAMS)), -1);
        QCOMPARE(only.indexOf(QLatin1String(CONFIG_SECTION_SCHEDULE)), -1);
        // Six header lines, two empty ones, the calendar marker and "# Aucune exception" make 10.
        QCOMPARE(only.size(), 10);
    }

    void section_dialog()
    {
        SectionSelectDialog d(QStringLiteral("Exporter la configuration"), QStringLiteral("Exporter"));
        QCOMPARE(d.size(), QSize(320, 220));
        QCOMPARE(d.windowTitle(), QStringLiteral("Exporter la configuration"));
        // The three sections start out ticked, so accepting the dialog at once exports everything.
        QVERIFY(d.do_params() && d.do_schedule() && d.do_calendar());
        d.show();
        // The geometry checks and mouse clicks below need a window that has been laid out and
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const auto boxes = d.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 3);
        // Geometry is relative to the parent widget, so the heights are compared only for boxes
        // that share the button's parent.
        for (QCheckBox *b : boxes)
            QVERIFY2(b->geometry().bottom() < d.findChild<QPushButton *>(QStringLiteral("section_action"))->geometry().top()
                         || b->parentWidget() != d.findChild<QPushButton *>(QStringLiteral("section_action"))->parentWidget(),
                     "check boxes overlap the buttons");
        QCheckBox *schedule = nullptr;
        // Found by its text, so the test does not depend on the order of the boxes.
        for (QCheckBox *b : boxes)
            if (b->text() == QStringLiteral("Programme horaire"))
                schedule = b;
        QVERIFY(schedule);
        // A check box reacts to clicks on its mark and text, not on the empty width to the right.
        // Eight pixels from the left edge hits the mark, where the centre might miss.
        QTest::mouseClick(schedule, Qt::LeftButton, {}, QPoint(8, schedule->height() / 2));
        QVERIFY(d.do_params() && !d.do_schedule() && d.do_calendar());
        // The choice can also be read as a Qt property, and both ways must agree.
        QCOMPARE(d.property("do_schedule").toBool(), false);
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("section_action")), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // The whole export: sections chosen, file chosen, bytes on disk, the box.
    void export_writes_the_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.txt"));
        AppCore core;
        core.ui_access_level = 2;
        core.set_target_ip(QStringLiteral("127.0.0.9"));
        DataModel model;
        model.set(QStringLiteral("SN"), QStringLiteral("12AB34CD"));
        model.set(QStringLiteral("P12"), QStringLiteral("CONFORT->ECO"));

        // Shared with the lambda, which runs while do_export is blocking; the test reads the list
        // once the call is over.
        auto script = std::make_shared<QStringList>();
        // The script sees one dialog at a time. It returns false to go on to the next and true at
        // the message box, which ends it.
        auto seen = script_modals([script, path](QWidget *w) {
            if (auto *d = qobject_cast<SectionSelectDialog *>(w)) {
                d->findChildren<QCheckBox *>()[2]->setChecked(false);  // no calendar
                d->findChild<QPushButton *>(QStringLiteral("section_action"))->click();
                *script << QStringLiteral("sections");
                return false;  // the file dialog comes next
            }
            if (auto *f = qobject_cast<QFileDialog *>(w)) {
                *script << f->windowTitle();
                // Typed in the name field: selectFile leaves that field alone
                // once it has the focus, and the proposed name would be saved.
                choose_file(f, path);
                return false;
            }
            // Title and text are stored before the box is accepted, because it may be gone
            // afterwards.
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                *script << box->windowTitle() << box->text();
                box->accept();
                return true;
            }
            return false;
        });
        // The call returns once the last box is closed. The single transition, at 00:00, becomes
        // the last line of the file.
        do_export(core, model, ScheduleTransitions{{31, 0, 1}}, std::nullopt, nullptr);
        // True only if the script got as far as the message box.
        QVERIFY(*seen);
        // value() gives an empty string for a missing entry, so a script that stopped early fails
        // the comparison instead of reading past the list.
        QCOMPARE(script->value(0), QStringLiteral("sections"));
        QCOMPARE(script->value(1), QStringLiteral("Enregistrer sous"));
        QCOMPARE(script->value(2), QStringLiteral("Export réussi"));
        QCOMPARE(script->value(3), QStringLiteral("Sections exportées : Paramètres, Programme horaire\n\n") + path);

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(!text.startsWith(QChar(0xFEFF)));
        QVERIFY(text.contains(QStringLiteral("\n# IP  : 127.0.0.9\n# S/N : 12AB34CD\n")));
        // The model holds the label, while the file must hold the code 2.
        QVERIFY(text.contains(QStringLiteral("\nP12      | 2\n")));
        QVERIFY(text.endsWith(QStringLiteral("TR | days_mask=031 | time=00:00 | time_sec=0 | mode=1")));
        QVERIFY(!text.contains(QLatin1String(CONFIG_SECTION_CALENDAR)));
    }

    void export_into_a_missing_folder_fails_plainly()
    {
        QTemporaryDir dir;
        // The folder "absent" is not created, so opening the file for writing cannot succeed.
        const QString path = dir.filePath(QStringLiteral("absent/config.txt"));
        AppCore core;
        core.ui_access_level = 2;
        DataModel model;
        auto script = std::make_shared<QStringList>();
        auto seen = script_modals([script, path](QWidget *w) {
            if (auto *d = qobject_cast<SectionSelectDialog *>(w)) {
                d->accept();
                return false;
            }
            if (auto *f = qobject_cast<QFileDialog *>(w)) {
                // Typed by hand: the dialog does not check the folder.
                f->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
                f->selectFile(path);
                static_cast<QDialog *>(f)->accept();  // the dialog's own accept, checks included
                return false;
            }
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                *script << box->windowTitle() << box->text();
                box->accept();
                return true;
            }
            return false;
        });
        // Without a schedule or calendar list the parameters still give the export something to
        // write.
        do_export(core, model, std::nullopt, std::nullopt, nullptr);
        QVERIFY(*seen);
        // The script records message boxes and nothing else, so the first entry being the error
        // title also shows that no success box came before it.
        QCOMPARE(script->value(0), QStringLiteral("Erreur export"));
        QVERIFY2(script->value(1).startsWith(QStringLiteral("Impossible d'exporter :\nDossier introuvable")),
                 qPrintable(script->value(1)));
        // A failed export must not leave an empty or partial file behind.
        QVERIFY(!QFile::exists(path));
    }

    // Cancelling the choice of sections must end the export there, with no file dialog after it.
    void cancelled_choice_writes_nothing()
    {
        AppCore core;
        core.ui_access_level = 2;
        DataModel model;
        auto seen = answer_modal([](QWidget *w) {
            if (auto *d = qobject_cast<SectionSelectDialog *>(w)) {
                d->findChild<QPushButton *>(QStringLiteral("section_cancel"))->click();
                return true;
            }
            return false;
        });
        do_export(core, model, std::nullopt, std::nullopt, nullptr);
        // Tells a dialog that was shown and cancelled from one that was never opened.
        QVERIFY(seen->found);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

// The dialogs need a full widget application. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
ORVELA_TEST_MAIN(TestConfigExport)
#include "tst_config_export.moc"
