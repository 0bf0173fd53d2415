// Opens the program's windows and dialogs, each at its default and its
// minimum size, and every box they show, and lists what a user would see
// wrong: cut texts, controls outside or over their neighbours, disabled
// controls that look enabled, check boxes whose states look alike.

#include "control_window_access.h"
#include "quick_scan_backend.h"
#include "font_set.h"
#include "support_connected_window.h"
#include "message_box_helper.h"
#include "control/qt_control.h"
#include "control/qt_events.h"
#include "sim_ble.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "support_screen_check.h"
#include "temp_folder.h"
#include "test_share.h"

#include "link/qt_workers.h"
#include "shell/qt_home.h"
#include "shell/qt_login.h"
#include "shell/qt_notifications.h"
#include "shell/qt_password_dialogs.h"
#include "shell/qt_help.h"
#include "configfile/qt_config_io.h"
#include "configfile/qt_import_dialogs.h"
#include "firmware/qt_batch_window.h"
#include "firmware/qt_builder.h"
#include "firmware/qt_builder_dialogs.h"
#include "firmware/fw_file_choice.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "firmware/qt_firmware_tcp.h"
#include "link/app_configs.h"
#include "netconfig/net_config_matrix.h"
#include "netconfig/net_config_reference.h"
#include "netconfig/net_config_select.h"
#include "netconfig/qt_network_config_tool.h"
#include "network/qt_diagnostic_window.h"
#include "network/qt_diagnostic.h"
#include "firmware/tcp_update_driver.h"
#include "network/qt_network.h"
#include "network/qt_network_topology.h"
#include "params/qt_param_dialogs.h"
#include "params/qt_consignes_tab.h"
#include "params/qt_params_tab.h"
#include "live/qt_graph.h"
#include <qcustomplot.h>
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_calendar_dialog.h"
#include "timeprog/qt_schedule.h"
#include "timeprog/timeprog_widgets.h"
#include "timeprog/qt_schedule_dialogs.h"
#include "shell/qt_session_lock.h"
#include "shell/qt_styles.h"
#include "shell/qt_translations.h"

#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QVBoxLayout>
#include <QRadioButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QMetaMethod>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <cstdio>
#include <memory>

namespace {

// Qt Test cuts long failure messages: the findings go to the log in full.
#define VERIFY_WALK(walk)                                                                              \
    do {                                                                                               \
        if (!(walk).clean())                                                                           \
            qInfo().noquote() << QStringLiteral("What a user would see wrong:\n") + (walk).findings(); \
        QVERIFY2((walk).clean(), "findings listed above");                                             \
    } while (false)

// The walk's screen: 1920 × 1080 unless ORVELA_TEST_SCREEN names another.
QSize walk_screen()
{
    // An unset variable reads as an empty string, which sscanf does not match, so the default is
    // returned.
    int w = 0, h = 0;
    const QByteArray wanted = qgetenv("ORVELA_TEST_SCREEN");
    // Both numbers must be read and be positive: "1366x768" is taken, while "1366" or "0x768"
    // falls back to 1920 × 1080. main() builds the screen from this result and initTestCase()
    // compares against it, so both must go through here.
    if (std::sscanf(wanted.constData(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
        return QSize(w, h);
    return QSize(1920, 1080);
}

// Writes a file of exactly the asked size with the same content on every run, and returns its path
// for the window under test to open.
QString write_image(const QTemporaryDir &dir, const QString &name, qsizetype size)
{
    QByteArray data(size, '\0');
    // A repeating pattern rather than blank data: the bytes start 7, 38, 69, reach 255 at index 8
    // and wrap to 30 at index 9. As 31 is odd, all 256 values appear before the pattern repeats.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 31 + 7) & 0xFF);
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    return path;
}

// A folder as a user keeps one: a subfolder and the program's own kinds of
// files, of small to large sizes, last changed in September.
bool fill_sample_folder(const QString &path)
{
    // mkpath() also succeeds when the folder is already there.
    if (!QDir(path).mkpath(QStringLiteral("Archives")))
        return false;
    // A fixed time keeps the dates in the file dialogs the same from run to run, and so the width
    // of their column.
    const QDateTime when(QDate(2025, 9, 28), QTime(23, 58));
    const QList<std::pair<QString, qint64>> files{
        {QStringLiteral("orvela3_config_bureau.txt"), 12345},
        {QStringLiteral("orvela3_diff_20250928_2358.csv"), 3000000},
        {QStringLiteral("firmware_regul_unified.bin"), 262144},
        {QStringLiteral("ORVELA3_v2.4.orvela3pkg"), 1048576},
        {QStringLiteral("evenements_20250928_235800.csv"), 812}};
    for (const auto &[name, size] : files) {
        QFile f(QDir(path).filePath(name));
        // resize() gives the file its length without writing content. The time is set last, since
        // changing the size would stamp the file with the present, and while the file is open, as
        // setFileTime() requires.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size) || !f.setFileTime(when, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

// The working folder for a while: the program's file dialogs open there.
class CurrentFolder
{
public:
    // Remembers the folder in force before changing it; the initialiser runs ahead of the body, so
    // the old path is the one kept.
    explicit CurrentFolder(const QString &path) : _was(QDir::currentPath()) { QDir::setCurrent(path); }
    // Declare this object after the temporary folder it points to: it is then destroyed first, and
    // the process has left the folder before that is deleted.
    ~CurrentFolder() { QDir::setCurrent(_was); }
    // A copy would put the old folder back as soon as it went out of scope, while the original
    // still counts on the new one.
    CurrentFolder(const CurrentFolder &) = delete;
    CurrentFolder &operator=(const CurrentFolder &) = delete;

private:
    QString _was;
};

// Four rows that differ in address, serial number and description and share their versions. The
// addresses are loopback ones; the test that makes a real run replaces them.
QList<BatchTarget> batch_targets()
{
    QList<BatchTarget> list;
    for (int i = 1; i <= 4; ++i) {
        BatchTarget t;
        t.ip = QStringLiteral("127.0.44.%1").arg(i);
        t.sn = QStringLiteral("00A1B2C%1").arg(i);
        t.desc = QStringLiteral("Salle de réunion %1").arg(i);
        t.fw_regul = QStringLiteral("2.3.0");
        t.crc_regul = QStringLiteral("CAFE0001");
        t.fw_ble = QStringLiteral("1.4.2");
        t.crc_ble = QStringLiteral("0xBEEF0002");
        t.fw_date = QStringLiteral("05/03/25 14:07");
        list.append(t);
    }
    return list;
}

// Fills in just the address, serial number and description; the other fields keep their defaults.
// This is the input of the configuration tool's windows.
QList<ScannedDevice> scanned_devices()
{
    QList<ScannedDevice> list;
    for (int i = 1; i <= 4; ++i) {
        ScannedDevice d;
        d.ip = QStringLiteral("127.0.45.%1").arg(i);
        d.sn = QStringLiteral("0012345%1").arg(i);
        d.desc = QStringLiteral("Bureau %1").arg(i);
        list.append(d);
    }
    return list;
}

// A master, two of its slaves and one whose master was not found.
QList<ScannedDevice> explorer_devices()
{
    QList<ScannedDevice> list;
    for (int i = 1; i <= 4; ++i) {
        ScannedDevice d;
        d.ip = QStringLiteral("127.0.46.%1").arg(i);
        d.sn = QStringLiteral("0098765%1").arg(i);
        d.desc = QStringLiteral("Salle de formation %1").arg(i);
        d.mac_eth = QStringLiteral("00:1B:2C:3D:4E:5%1").arg(i);
        d.mac_ble = QStringLiteral("00:1B:2C:3D:4F:5%1").arg(i);
        d.fw_regul = QStringLiteral("2.3.0");
        d.fw_ble = QStringLiteral("1.4.2");
        d.fw_date = QStringLiteral("05/03/25 14:07");
        // The numbers build the topology: devices 1 to 4 get ids 101 to 104. The first three name
        // 101 as master, so device 1 is its own master with 2 and 3 under it. The fourth names
        // 250, which no device here has, and so ends up with a missing master.
        d.bn_slave = quint16(100 + i);
        d.bn_master = quint16(i == 4 ? 250 : 101);
        list.append(d);
    }
    return list;
}

// A package's plan on a controller: both sections to flash, or both already there.
UpdatePlan sample_plan(bool up_to_date)
{
    // Both sections always get the same verdict, so the dialogs see two updates or two skips,
    // never a mix. The current version follows the flag: 2.4.0 equals the target when up to date,
    // 2.3.0 lies below it otherwise.
    UpdatePlan plan;
    plan.regul.section_type = SECTION_REGUL;
    plan.regul.action = QString::fromLatin1(up_to_date ? ACTION_SKIP : ACTION_UPDATE);
    plan.regul.reason = up_to_date ? QStringLiteral("Déjà à jour") : QStringLiteral("Mise à jour disponible");
    plan.regul.current_version = up_to_date ? QStringLiteral("2.4.0") : QStringLiteral("2.3.0");
    plan.regul.target_version = QStringLiteral("2.4.0");
    plan.ble.section_type = SECTION_BLE;
    plan.ble.action = QString::fromLatin1(up_to_date ? ACTION_SKIP : ACTION_UPDATE);
    plan.ble.reason = up_to_date ? QStringLiteral("Déjà à jour") : QStringLiteral("Mise à jour disponible");
    plan.ble.current_version = up_to_date ? QStringLiteral("1.5.0") : QStringLiteral("1.4.2");
    plan.ble.target_version = QStringLiteral("1.5.0");
    return plan;
}

}  // namespace

// Each test builds windows or dialogs and hands them to a ScreenWalk, which gathers findings
// instead of stopping at the first; VERIFY_WALK at the end then fails once with the full list.
// Windows already built go to check_window or check_now, while boxes that an action opens go to
// check_modal or check_modals together with that action. Plain QVERIFY checks guard the
// preconditions, so a walk does not pass on the wrong view. Tests share no window, and main() may
// spread them over several processes.
class TestScreensWalk : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedTempFolder> m_tmp;

private Q_SLOTS:
    // When a check in here fails, Qt Test runs none of the other tests, so no view is judged with
    // the wrong fonts or on the wrong screen.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The fonts the run chose: the program's own style names Arial.
        REQUIRE_FONT_SET();
        // Fusion is drawn by Qt itself, so sizes do not follow the desktop's native style. The
        // sheet then goes on top of it, as in the program.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
        // As the program starts: French locale in Qt's own widgets, then its texts.
        setup_french_ui(qApp);
        // Proves that the screen described in main() took effect. Should its file not have been
        // written or read, the run stops here instead of walking on another size.
        QCOMPARE(QGuiApplication::primaryScreen()->size(), walk_screen());
        // Held by the test object and not by this function, so the folder stays in place for all
        // the tests.
        m_tmp = std::make_unique<ScopedTempFolder>();
        QVERIFY(m_tmp->isValid());
    }

    void home_and_login()
    {
        ScreenWalk walk;
        // Empty factories: the home window is only looked at here and opens none of the other
        // windows.
        HomeWindow home{HomeFactories{}};
        walk.check_window(&home, QStringLiteral("home"));

        AppCore core;
        // The dialog keeps a pointer to the core, which is therefore declared first and destroyed
        // last.
        LoginDialog login(&core);
        walk.check_window(&login, QStringLiteral("login TCP"));
        // One dialog is walked twice, the second time after a real click has switched it to the
        // other mode.
        if (auto *rs485 = login.findChild<QRadioButton *>(QStringLiteral("login_mode_rs485"))) {
            QTest::mouseClick(rs485, Qt::LeftButton);
            walk.check_window(&login, QStringLiteral("login RS-485"));
        }
        VERIFY_WALK(walk);
    }

    // After a login at each level that asks a password: the actions panel,
    // the level line and the menus the level shows.
    void home_after_login_data()
    {
        QTest::addColumn<int>("index");
        // Starts at 1 because the first entry asks for no password. Rows come from the table
        // itself, so a level added there is walked without a change here.
        for (int i = 1; i < UI_ACCESS_LEVELS.entries().size(); ++i)
            QTest::newRow(qPrintable(UI_ACCESS_LEVELS.entries().at(i).label)) << i;
    }
    void home_after_login()
    {
        QFETCH(int, index);
        ScreenWalk walk;
        HomeWindow home{HomeFactories{}};
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        // The level goes first, then the password, as a user does it; the typed text belongs to
        // the level just chosen.
        home._level_combo->setCurrentIndex(index);
        QTest::keyClicks(home._pw_edit, UI_ACCESS_LEVELS.password(UI_ACCESS_LEVELS.entries().at(index).key));
        QTest::mouseClick(home._btn_auth, Qt::LeftButton);
        // Compares with the level of the chosen entry, so a login that lands on another level does
        // not pass for this row.
        QCOMPARE(home._access_level, UI_ACCESS_LEVELS.entries().at(index).level);
        QVERIFY(home._actions_panel->isVisible());
        walk.check_window(&home, QStringLiteral("home, level %1").arg(index));
        VERIFY_WALK(walk);
    }

    // Return in the password field logs in at the chosen level.
    void home_password_return()
    {
        // The counterpart of the button click above: same window and same outcome, but through the
        // Return key. Nothing is walked here, as the resulting view is covered by the other test.
        HomeWindow home{HomeFactories{}};
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home._level_combo->setCurrentIndex(1);
        QVERIFY(home._pw_edit->isVisible());
        // Puts the keyboard where a user's would be, so Return is handled from the password field.
        home._pw_edit->setFocus();
        QTest::keyClicks(home._pw_edit, UI_ACCESS_LEVELS.password(UI_ACCESS_LEVELS.entries().at(1).key));
        QTest::keyClick(home._pw_edit, Qt::Key_Return);
        QCOMPARE(home._access_level, UI_ACCESS_LEVELS.entries().at(1).level);
        QVERIFY(home._actions_panel->isVisible());
    }

    // A control window with no connection yet: the login overlay over a
    // disabled menu bar.
    void control_window_awaiting_login()
    {
        ScreenWalk walk;
        // The core is shared with the window, which is given it in place of a login.
        auto core = std::make_shared<AppCore>();
        core->ui_access_level = 2;
        ControlWindow win(core, QStringLiteral("tcp"), false);
        win.resize(1200, 700);
        // Without this check, a window that skipped the overlay would be walked and found in
        // order, though the overlay had never been seen.
        QVERIFY(ControlWindowTestAccess::awaiting_login(win));
        walk.check_window(&win, QStringLiteral("control window, login overlay"));
        VERIFY_WALK(walk);
    }

    // Logged in to a controller: every tab at the window's default and
    // minimum sizes.
    void connected_control_window_tabs()
    {
        // Takes its own address, as the other connected tests do, so that parts running side by
        // side do not meet on one simulated controller.
        ConnectedWindow rig;
        QVERIFY(rig.open(test_ip("32.1")));
        ScreenWalk walk;
        ControlWindow &win = *rig.win;
        for (int i = 0; i < win._tabs->count(); ++i) {
            // A hidden tab is one the user cannot reach, so its page is not judged.
            if (!win._tabs->isTabVisible(i))
                continue;
            win._tabs->setCurrentIndex(i);
            // The label is trimmed because tab titles may carry spaces as padding; findings then
            // read with the bare title.
            walk.check_window(&win, QStringLiteral("control window, tab %1").arg(win._tabs->tabText(i).trimmed()));
        }
        VERIFY_WALK(walk);
    }

    // The dialogs the tabs open, on the controller's own values.
    void connected_control_window_dialogs()
    {
        ConnectedWindow rig;
        QVERIFY(rig.open(test_ip("32.2")));
        ScreenWalk walk;
        ControlWindow &win = *rig.win;
        // Clicks are sent to widgets of the page, which must be visible and laid out first;
        // settling after the switch sees to that.
        auto show_tab = [&win](ControlTab *tab) {
            win._tabs->setCurrentWidget(tab);
            screen_check::settle(&win);
        };

        auto *consignes = static_cast<ConsignesTab *>(consignes_tab(win));
        show_tab(consignes);
        for (const QString &code : {QStringLiteral("P01"), QStringLiteral("P05")}) {
            // Checked before the click, which would otherwise be sent to a null widget if the row
            // were absent.
            QVERIFY(consignes->row_frame(code));
            walk.check_modal(QStringLiteral("setpoint %1").arg(code),
                             [&] { QTest::mouseClick(consignes->row_frame(code), Qt::LeftButton); });
        }

        auto *params = static_cast<ParametresTab *>(params_tab(win));
        show_tab(params);
        // Three fixed codes plus at most one of type "ip_lsb": the size test stops the loop from
        // adding once there are four. If the table has no such row, three dialogs are walked.
        QStringList codes{QStringLiteral("P07"), QStringLiteral("P10"), QStringLiteral("P13")};
        for (const ParamRow &r : PARAM_CONFIG.rows())
            if (r.type == QLatin1String("ip_lsb") && codes.size() < 4)
                codes << r.code;
        for (const QString &code : codes) {
            _ClickableRow *row = params->row_frame(code);
            QVERIFY2(row, qPrintable(code));
            walk.check_modal(QStringLiteral("parameter %1").arg(code),
                             [&] { QTest::mouseClick(row, Qt::LeftButton); });
        }

        auto *schedule = static_cast<ScheduleTab *>(schedule_tab(win));
        show_tab(schedule);
        // Calls the tab's own click handler with a cell, which spares the test from working out
        // where that cell is painted.
        walk.check_modal(QStringLiteral("new transition"), [&] { schedule->_on_cell_click(2, 10); });
        QPushButton *edit = nullptr;
        // Keeps the first visible pencil button. When the controller's program shows no transition
        // there is none, and the edit dialog is passed over without failing the test.
        for (QPushButton *b : schedule->findChildren<QPushButton *>())
            if (!edit && b->text() == QStringLiteral("✏️") && b->isVisible())
                edit = b;
        if (edit)
            walk.check_modal(QStringLiteral("transition edit"), [&] { QTest::mouseClick(edit, Qt::LeftButton); });
        // The first copy button a user could press is enough; the loop stops there because further
        // ones would open a dialog of the same kind.
        for (QPushButton *b : schedule->findChildren<QPushButton *>())
            if (b->text().contains(QStringLiteral("Copier")) && b->isVisible() && b->isEnabled()) {
                walk.check_modal(QStringLiteral("copy day"), [&] { QTest::mouseClick(b, Qt::LeftButton); });
                break;
            }

        auto *calendar = static_cast<CalendarTab *>(calendar_tab(win));
        show_tab(calendar);
        // Three days ahead is never in the past, whatever the day of the run, and addDays()
        // crosses month ends by itself: 30 January gives 2 February.
        const QDate day = QDate::currentDate().addDays(3);
        walk.check_modal(QStringLiteral("new exception"),
                         [&] { calendar->_on_day_click(day.day(), day.month(), day.year()); });

        auto *graph = win.find_tab<GraphTab>();
        QVERIFY(graph);
        show_tab(graph);
        // Three variables chosen: their curves, and the fit list that names them.
        int ticked = 0;
        for (QCheckBox *box : graph->findChildren<QCheckBox *>())
            if (ticked < 3 && box->objectName().startsWith(QStringLiteral("var_"))) {
                // Clicks on the tick square at the left: in a box 20 px high, at 10, 10. A check
                // box stretched by its layout may have its centre beyond its text, where a click
                // does nothing.
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
                ++ticked;
            }
        // Fewer than three boxes would make the wait below run out with a far less clear message.
        QCOMPARE(ticked, 3);
        QCustomPlot *curves = graph->view()->plot();
        // Curves appear as values arrive from the controller. At least three graphs are asked for,
        // as the plot may hold others, and the first must have points before the window is worth
        // looking at.
        QTRY_VERIFY_WITH_TIMEOUT(curves->graphCount() >= 3 && curves->graph(0)->dataCount() > 0, 10000);
        walk.check_window(&win, QStringLiteral("control window, graph with three curves"));
        {
            // The block bounds the stay in the sample folder: at its end the working folder is put
            // back first, then the files are deleted.
            QTemporaryDir files;
            QVERIFY(files.isValid() && fill_sample_folder(files.path()));
            const CurrentFolder here(files.path());
            QPushButton *csv = nullptr;
            for (QPushButton *b : graph->findChildren<QPushButton *>())
                if (b->text().contains(QStringLiteral("Exporter CSV")))
                    csv = b;
            QVERIFY(csv);
            walk.check_modal(QStringLiteral("graph CSV file"), [&] { QTest::mouseClick(csv, Qt::LeftButton); });
        }
        QWidget *plot = graph->view()->plot();
        // The plot asks for the note once the double click has been handled.
        walk.check_modals([&] { QTest::mouseDClick(plot, Qt::LeftButton, {}, plot->rect().center()); },
                          {{QStringLiteral("graph annotation"), {}}});

        // Returns to the information tab before the description action, so the dialog opens over
        // the page it belongs to.
        show_tab(info_tab(win));
        walk.check_modal(QStringLiteral("description"), [&] { win._act_desc->trigger(); });
        VERIFY_WALK(walk);
    }

    // Export to a file, then import it back with values changed on the
    // controller meanwhile: the comparison lists real rows.
    void connected_control_window_files()
    {
        // The walk covers a whole round trip. The export is answered step by step up to a real
        // file, that file feeds the reference selection, then the controller's values are changed
        // and the same file is imported, so the comparison has differences to list.
        ConnectedWindow rig;
        QVERIFY(rig.open(test_ip("32.3")));
        ScreenWalk walk;
        ControlWindow &win = *rig.win;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Fills the folder before either file dialog opens, so their lists are seen with names,
        // sizes and dates in them.
        QVERIFY(fill_sample_folder(dir.path()));
        const CurrentFolder here(dir.path());
        const QString path = dir.filePath(QStringLiteral("orvela3_config.txt"));
        const auto accept = [](QWidget *w) { static_cast<QDialog *>(w)->accept(); };
        const auto choose = [path](QWidget *w) {
            // If the box on screen is not Qt's file dialog, it is left unanswered instead of being
            // cast to the wrong type.
            auto *fd = qobject_cast<QFileDialog *>(w);
            if (!fd)
                return;
            // "fileNameEdit" is the name Qt's own file dialog gives its input field. Writing the
            // full path there makes the choice independent of the folder being shown.
            if (auto *name = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            fd->selectFile(path);
            // QFileDialog declares accept() as protected, while QDialog has it public. The cast
            // reaches it, and as the function is virtual the file dialog's own version still runs.
            static_cast<QDialog *>(fd)->accept();
        };
        // The boxes are listed in the order they must appear, each with what to do once it is on
        // screen; an empty action leaves the box without a special answer.
        walk.check_modals([&] { win._act_export->trigger(); },
                          {{QStringLiteral("export sections"), accept},
                           {QStringLiteral("export file"), choose},
                           {QStringLiteral("export done"), {}}});
        // The reference selection and the import below both read this file, so there is no point
        // in going on without it.
        QVERIFY(QFileInfo::exists(path));
        // The exported file as the configuration tool's reference: every
        // parameter, the time program and the calendar of a real controller.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            _ImportSelectDialog select(ConfigFile::from_text(path, QString::fromUtf8(f.readAll())));
            walk.check_window(&select, QStringLiteral("reference selection, exported file"));
        }

        // Shifts the parameters numbered 1 to 13 that the simulator holds; absent ones come back
        // empty and are skipped. A raw 205 becomes 206, and 65535 wraps to 0 in 16 bits, so each
        // value touched differs from the one exported.
        for (int number = 1; number <= 13; ++number)
            if (auto raw = rig.sim.parameter(number))
                rig.sim.set_parameter(number, quint16(*raw + 1));
        walk.check_modals([&] { win._act_import->trigger(); },
                          {{QStringLiteral("import sections"), accept},
                           {QStringLiteral("import file"), choose},
                           {QStringLiteral("import comparison"), {}}});
        VERIFY_WALK(walk);
    }

    // Plays the other session itself. The lock file for the address is taken before the login, so
    // the dialog finds the controller in use and asks what to do.
    void session_question()
    {
        const QString ip_text = test_ip("32.60");
        SimController ctrl;
        // The server works on the controller by reference, which is why the controller is declared
        // first and outlives it.
        SimTcpServer server(ctrl);
        // Port 0 lets the system pick a free one; the login is told which through server.port().
        QVERIFY(server.start(ip_text, 0));
        // QLockFile does not create missing folders, so the lock's folder must exist first.
        QVERIFY(QDir().mkpath(SessionLock::lock_dir()));
        QLockFile other(QDir(SessionLock::lock_dir()).filePath(SessionLock::lock_file_name(ip_text)));
        // A zero timeout does not wait: if something else already holds the lock, the test fails
        // at once.
        QVERIFY(other.tryLock(0));

        ScreenWalk walk;
        AppCore core;
        core.set_target_port(server.port());
        LoginDialog login(&core);
        login.show();
        auto *ip = login.findChild<QComboBox *>(QStringLiteral("login_ip"));
        QVERIFY(ip);
        // The text must equal the address the lock was named after, or the two sessions would not
        // collide.
        ip->setEditText(ip_text);
        auto *connect = login.findChild<QPushButton *>(QStringLiteral("login_connect"));
        QVERIFY(connect);
        walk.check_modal(QStringLiteral("session question"), [&] { QTest::mouseClick(connect, Qt::LeftButton); });
        VERIFY_WALK(walk);
    }

    void password_dialogs()
    {
        // The two password dialogs and the help are built directly, with no login or home window
        // behind them.
        ScreenWalk walk;
        _PasswordChangeDialog change(QStringLiteral("Technicien"));
        walk.check_window(&change, QStringLiteral("password change"));
        _PasswordManageDialog manage;
        walk.check_window(&manage, QStringLiteral("password management"));
        HelpDialog help(QStringLiteral("home"));
        walk.check_window(&help, QStringLiteral("help"));
        VERIFY_WALK(walk);
    }

    // The connection form in Bluetooth mode, before a scan and after a scan
    // that failed with Qt's two-line text of a missing adapter.
    void login_bluetooth()
    {
        SimBleRadio radio;
        // A copy of the simulated radio's factory, captured below so that each backend it makes is
        // wrapped for quick scans.
        const BleBackendFactory inner = radio.factory();
        // The factory is static and shared by all cores in the process, so it must be in place
        // before the dialog asks for a backend.
        AppCore::set_ble_factory([inner] { return std::make_unique<QuickScanBackend>(inner()); });
        // QVERIFY leaves the function when it fails; the guard clears the factory on that way out
        // too. Declared after the radio, it runs before the radio is destroyed, so no factory
        // outlives the radio it draws on.
        const auto restore = qScopeGuard([] { AppCore::set_ble_factory({}); });
        // Set before the click, so the very first scan fails with it.
        radio.set_scan_error(QStringLiteral("Aucun adaptateur Bluetooth utilisable (Cannot find valid Bluetooth adapter.)"));

        ScreenWalk walk;
        AppCore core;
        LoginDialog login(&core);
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        auto *ble = login.findChild<QRadioButton *>(QStringLiteral("login_mode_ble"));
        QVERIFY(ble);
        QTest::mouseClick(ble, Qt::LeftButton);
        // Confirms that the click switched the mode; otherwise the walk would look at the previous
        // form again.
        QVERIFY(ble->isChecked());
        walk.check_window(&login, QStringLiteral("login Bluetooth"));
        auto *scan = login.findChild<QPushButton *>(QStringLiteral("login_scan"));
        auto *error = login.findChild<QLabel *>(QStringLiteral("login_error"));
        QVERIFY(scan && error);
        QTest::mouseClick(scan, Qt::LeftButton);
        // Both conditions together mark the end of the scan: the message is up and the button can
        // be used again. Walking earlier would catch the form halfway.
        QTRY_VERIFY(error->isVisible() && scan->isEnabled());
        // Makes sure that the long part of the message is really on screen, since that part is
        // what strains the layout.
        QVERIFY(error->text().contains(QStringLiteral("Cannot find valid Bluetooth adapter.")));
        walk.check_window(&login, QStringLiteral("login Bluetooth, scan error"));
        VERIFY_WALK(walk);
    }

    // Goes through the same functions that open help from the windows, so each page is seen in the
    // box it is really given.
    void help_pages()
    {
        ScreenWalk walk;
        walk.check_modal(QStringLiteral("help, home"), [] { show_help_home(); });
        walk.check_modal(QStringLiteral("help, control window"), [] { show_help_control(); });
        walk.check_modal(QStringLiteral("help, network configuration"), [] { show_help_network_config(); });
        walk.check_modal(QStringLiteral("help, firmware update"), [] { show_help_firmware_tcp(); });
        walk.check_modal(QStringLiteral("help, diagnostic"), [] { show_help_diagnostic(); });
        VERIFY_WALK(walk);
    }

    // What the home window refuses a user without the level.
    void home_access_refused()
    {
        ScreenWalk walk;
        HomeWindow home{HomeFactories{}};
        // Nobody logs in, so the window keeps its starting level and both actions below are turned
        // down with a box.
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        walk.check_modal(QStringLiteral("home, builder refused"), [&] { home._open_pkg_builder(); });
        walk.check_modal(QStringLiteral("home, passwords refused"), [&] { home._manage_passwords_admin(); });
        VERIFY_WALK(walk);
    }

    // A logged-in window's questions: the restarts, the unsaved changes at
    // close, and at last the connection lost.
    void connected_control_window_boxes()
    {
        ConnectedWindow rig;
        QVERIFY(rig.open(test_ip("32.4")));
        ScreenWalk walk;
        ControlWindow &win = *rig.win;
        using Entry = ControlWindow::RestartEntry;
        // The same question is asked for two targets and from two places. All three are walked,
        // because the texts may differ with the target and the entry used.
        walk.check_modal(QStringLiteral("restart controller question"), [&] { win._reset_controller(1, Entry::TabButton); });
        walk.check_modal(QStringLiteral("restart BLE question"), [&] { win._reset_controller(2, Entry::TabButton); });
        walk.check_modal(QStringLiteral("restart question, menu"), [&] { win._reset_controller(1, Entry::Menu); });
        auto *pending = tab_as<EditingTab>(consignes_tab(win));
        QVERIFY(pending);
        // Marks the tab as having unsaved changes without editing a value, which is what makes
        // close() ask.
        pending->show_pending(true);
        walk.check_modal(QStringLiteral("unsaved changes at close"), [&] { win.close(); });
        // The box must have kept the window open; the remaining steps need it on screen.
        QVERIFY(win.isVisible());
        // Takes the mark back, so that no question about unsaved changes comes up in the steps
        // that follow.
        pending->show_pending(false);
        walk.check_modal(QStringLiteral("connection lost"), [&] { win._on_poll_error_network(); });
        VERIFY_WALK(walk);
    }

    // All the dialogs here run on a made-up plan or on fixed sizes; no controller or package file
    // is involved.
    void firmware_dialogs()
    {
        ScreenWalk walk;
        SelectSectionsDialog sections(nullptr, QStringLiteral("ORVELA3_v2.4"), sample_plan(false));
        walk.check_window(&sections, QStringLiteral("firmware section choice"));
        // The wording depends on whether one controller or several are concerned, so both forms
        // are built.
        for (bool several : {false, true}) {
            AlreadyUpToDateDialog up_to_date(nullptr, sample_plan(true), several);
            walk.check_window(&up_to_date, QStringLiteral("firmware already up to date%1")
                                               .arg(several ? QStringLiteral(", several") : QString()));
        }
        BuilderWindow builder;
        auto *package = builder.findChild<_PackageTab *>();
        QVERIFY(package);
        package->name_edit()->setText(QStringLiteral("ORVELA3_v2.4"));
        // The table comes from the package tab's own function, so the dialog is judged with the
        // rows the program really produces. The window is its parent and was declared earlier, so
        // the dialog is destroyed first and is not deleted twice.
        _RecapDialog recap(QStringLiteral("Vérification avant génération"),
                           package->_build_recap(QStringLiteral("ORVELA3_v2.4"), 262144, 180224), &builder);
        walk.check_window(&recap, QStringLiteral("builder check before generating"));
        VERIFY_WALK(walk);
    }

    // The explorer's edits: a description, with its error, and a master typed in.
    void explorer_edit_dialogs()
    {
        NetworkWindow explorer(nullptr, 3, []() -> QMainWindow * { return nullptr; });
        // A modal window would block input to the others; the explorer stays an ordinary window
        // under the dialogs it opens.
        explorer.setModal(false);
        const QList<ScannedDevice> devices = explorer_devices();
        // Feeds the devices through the handler that takes scan results, then reports the scan as
        // finished, so the window fills up without a network.
        for (const ScannedDevice &d : devices)
            explorer._on_device_found(d);
        explorer._on_scan_finished(int(devices.size()));
        // The master drop-down used below lives in the list's table, so the list view is chosen
        // before the window is shown.
        explorer._btn_view_list->click();
        explorer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&explorer));
        ScreenWalk walk;
        // Emptied and confirmed: the error box, then the dialog again.
        walk.check_modals([&] { explorer._edit_description_dialog(1); },
                          {{QStringLiteral("explorer description"),
                            [](QWidget *w) {
                                // Empties the field by its object name, then confirms: an empty
                                // description is refused with a box and the edit dialog comes
                                // back, which makes three boxes in a row.
                                if (auto *edit = w->findChild<QLineEdit *>(QStringLiteral("desc_edit")))
                                    edit->clear();
                                if (auto *d = qobject_cast<QDialog *>(w))
                                    d->accept();
                            }},
                           {QStringLiteral("explorer description, empty"), {}},
                           {QStringLiteral("explorer description, again"), {}}});
        auto *master = qobject_cast<QComboBox *>(explorer._table->cellWidget(1, NetworkWindow::COL_BN_M));
        QVERIFY(master);
        // The entry for typing a number is found by the value stored with it, not by its label or
        // place, so a reworded or reordered list still works.
        const int custom = master->findData(NetworkWindow::_BN_CUSTOM_SENTINEL);
        QVERIFY(custom >= 0);
        // Choosing that entry is what opens the dialog, so the index change itself is the action
        // handed to the walk.
        walk.check_modal(QStringLiteral("explorer master typed in"), [&] { master->setCurrentIndex(custom); });
        VERIFY_WALK(walk);
    }

    void builder_and_its_boxes()
    {
        ScreenWalk walk;
        BuilderWindow builder;
        walk.check_window(&builder, QStringLiteral("builder"));
        auto *tabs = builder.findChild<QTabWidget *>();
        QVERIFY(tabs);
        // Tab 0 was walked with the window just above, so the loop begins at 1. It also leaves the
        // last tab current, and that page is the parent of the first box below.
        for (int i = 1; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            walk.check_window(&builder, QStringLiteral("builder tab %1").arg(i));
        }
        // The boxes take the window's sheet: as many lines as they carry.
        QWidget *page = tabs->currentWidget();
        walk.check_modal(QStringLiteral("builder merge box"), [&] {
            builder_box(page, QMessageBox::Information, QStringLiteral("Fusion réussie"),
                        QStringLiteral("Fichier : /tmp/firmware_regul_unified.bin\nType : Régulateur\n"
                                       "Taille : 262144 octets\nCRC32 appli : 0x1A2B3C4D"));
        });
        // The longest text of the two, with an empty line in it, opened from the first tab so that
        // it takes its sheet from there.
        walk.check_modal(QStringLiteral("builder package box"), [&] {
            builder_box(tabs->widget(0), QMessageBox::Information, QStringLiteral("Package chargé"),
                        QStringLiteral("Package : ORVELA3_v2.4\nRégul : v2.4.0 (min boot 1.0)\n"
                                       "BLE : v1.5.0 (min boot 1.0, min régul 2.0)\nDowngrade : Non\n\n"
                                       ".bin extraits dans : /tmp/ORVELA3_v2.4_extrait"));
        });
        VERIFY_WALK(walk);
    }

    void batch_window()
    {
        ScreenWalk walk;
        QTemporaryDir dir;
        // The window gets its rows straight from the list, so nothing is scanned or contacted
        // before the start button.
        BatchFirmwareUpdateWindow w(batch_targets(), nullptr, {}, {}, 3);
        w.setModal(false);
        walk.check_window(&w, QStringLiteral("batch"));
        // Some rows ticked: the select-all box shows it partly ticked.
        w.select_all_box()->setChecked(false);
        QApplication::processEvents();
        // Null when the first cell holds no widget or no check box; the click and the check on the
        // partial state are then skipped.
        auto *first = w.table()->cellWidget(0, 0) ? w.table()->cellWidget(0, 0)->findChild<QCheckBox *>() : nullptr;
        if (first)
            QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() / 2, first->height() / 2));
        // Lets queued updates run, so the select-all box has caught up with the row before it is
        // looked at.
        QApplication::processEvents();
        walk.check_now(&w, QStringLiteral("batch, one row ticked"));
        // The general checks cannot know which state is right here, so the rule is tested by hand:
        // one row of four ticked must show as partly ticked. It is noted as a finding and not
        // asserted, so the walk goes on.
        if (first && w.select_all_box()->checkState() != Qt::PartiallyChecked)
            walk.note(QStringLiteral("batch: one row of four ticked, \"Tout sélectionner\" is not partly ticked"));
        // Ticks all the rows again, so the start button has controllers to work on.
        w.select_all_box()->setChecked(true);
        // A plain .bin and not a package: it is the raw image that brings up the confirmation
        // walked next.
        w.choose_file(write_image(dir, QStringLiteral("regul.bin"), 163840));
        walk.check_modal(QStringLiteral("batch raw image confirmation"),
                         [&] { QTest::mouseClick(w.start_button(), Qt::LeftButton); });
        VERIFY_WALK(walk);
    }

    // After a run on controllers that do not answer: the failure statuses
    // at the window's default and minimum widths.
    void batch_window_after_a_run()
    {
        ScreenWalk walk;
        QTemporaryDir dir;
        QList<BatchTarget> targets = batch_targets();
        // Gives addresses 32.40 to 32.43 in the test range, one for each target.
        for (int i = 0; i < targets.size(); ++i)
            targets[i].ip = test_ip(QStringLiteral("32.%1").arg(40 + i));  // nobody there
        BatchFirmwareUpdateWindow w(targets, nullptr, {}, {}, 3);
        w.setModal(false);
        // Short timeouts and no delay between controllers keep four failures in a row quick. They
        // must be set before the run starts.
        BatchTiming timing;
        timing.inter_delay_ms = 0;
        timing.fw.connect_timeout = 0.3;
        timing.fw.reconnect_timeout = 0.3;
        timing.fw.pause_ms = 20;
        w.set_timing(timing);
        w.show();
        w.choose_file(write_image(dir, QStringLiteral("regul.bin"), 163840));
        // Listening starts before the click, so the signal cannot slip by however fast the run
        // fails.
        QSignalSpy ended(&w, &BatchFirmwareUpdateWindow::run_ended);
        // Also prepared before the click: the confirmation may hold up the click until it is
        // answered.
        auto yes = answer_message_box(QMessageBox::Yes);
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(yes->found, 10000);
        // wait() only sees signals that arrive while it is waiting. If the run ended earlier it
        // returns false, and the recorded count of one makes up for that.
        QVERIFY(ended.wait(60000) || ended.size() == 1);
        walk.check_window(&w, QStringLiteral("batch after a run"));
        VERIFY_WALK(walk);
    }

    // The window is given a core without a connection, so this is the view before any file or
    // controller is chosen.
    void firmware_single()
    {
        ScreenWalk walk;
        auto core = std::make_shared<AppCore>();
        FirmwareTcpWindow w(core);
        w.setModal(false);
        walk.check_window(&w, QStringLiteral("firmware single"));
        VERIFY_WALK(walk);
    }

    void explorer_and_diagnostic()
    {
        ScreenWalk walk;
        // One window is taken through its states in order: empty, filled in the architecture view,
        // then the list view with each row selected in turn. Later steps rely on the devices added
        // earlier.
        NetworkWindow explorer(nullptr, 3, []() -> QMainWindow * { return nullptr; });
        explorer.setModal(false);
        walk.check_window(&explorer, QStringLiteral("explorer, empty"));
        for (const ScannedDevice &d : explorer_devices())
            explorer._on_device_found(d);
        // The count must match the four entries of explorer_devices() fed in just above.
        explorer._on_scan_finished(4);
        walk.check_window(&explorer, QStringLiteral("explorer, architecture"));
        // The widest mask a user types.
        for (QLineEdit *e : explorer.findChildren<QLineEdit *>())
            if (e->placeholderText() == QStringLiteral("255.255.255.0"))
                e->setText(QStringLiteral("255.255.255.248"));
        // Finds the button by its label and clicks it like a user, where other tests reach for the
        // member directly.
        for (QPushButton *b : explorer.findChildren<QPushButton *>())
            if (b->text().contains(QStringLiteral("Liste")))
                QTest::mouseClick(b, Qt::LeftButton);
        walk.check_window(&explorer, QStringLiteral("explorer, list"));
        auto *table = explorer.findChild<QTableWidget *>();
        QVERIFY(table);
        // Selecting a row changes what the window shows about a controller, and texts differ from
        // one to the next, so the layout is judged again for each.
        for (int row = 0; row < table->rowCount(); ++row) {
            table->selectRow(row);
            walk.check_window(&explorer, QStringLiteral("explorer, row %1").arg(row));
            // Two fixed widths with the height unchanged, walked on top of the sizes check_window
            // goes through.
            for (int width : {1200, 1280}) {
                explorer.resize(width, explorer.height());
                walk.check_now(&explorer, QStringLiteral("explorer, row %1 at %2").arg(row).arg(width));
            }
        }
        DiagnosticWindow diag(nullptr, test_ip("32.61"));
        diag.setModal(false);
        walk.check_window(&diag, QStringLiteral("diagnostic"));
        VERIFY_WALK(walk);
    }

    // The explorer's painted boxes: texts the walk cannot see as widgets.
    // Each must fit the room its box gives it, in the font it is painted in.
    void explorer_painted_texts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("master not found") << "ghost";
        QTest::newRow("relay") << "relay";
        QTest::newRow("root master") << "root";
        QTest::newRow("no topology") << "alone";
        QTest::newRow("slave") << "slave";
    }

    // Needs no window: a node is filled in by hand for each kind, and the same static functions
    // the widget paints with give the text, the font and the room. The test then measures one
    // against the other.
    void explorer_painted_texts()
    {
        QFETCH(QString, kind);
        using Topology = _NetworkTopologyWidget;
        ScannedDevice d;
        d.ip = QStringLiteral("192.168.100.200");
        d.sn = QStringLiteral("0098765A");
        // The largest 16-bit id, five digits long, so the badge is measured with its longest
        // number.
        d.bn_slave = 65535;
        d.bn_master = 65535;
        Topology::Node n;
        n.rect = QRect(0, 0, Topology::_BOX_W, Topology::_BOX_H);
        n.group_id = 65535;
        // At most one of the three flags is set. "slave" sets none, and "alone" sets none either
        // but drops the master's number just below.
        n.ghost = kind == QLatin1String("ghost");
        n.is_relay = kind == QLatin1String("relay");
        n.is_root = kind == QLatin1String("root");
        if (kind == QLatin1String("alone"))
            d.bn_master.reset();
        // A missing master is known by its number alone, so its node carries no device.
        if (!n.ghost)
            n.device = d;
        const QString badge = Topology::_badge_text(n);
        const QFont badge_font = Topology::_badge_font(badge);
        // On one line, or wrapped onto two where one cannot hold it.
        const QRect room = Topology::_badge_rect(n.rect);
        // Measured in fractions of a pixel, so a text that overruns by less than one is still
        // noticed.
        const qreal one_line = QFontMetricsF(badge_font).horizontalAdvance(badge);
        const QRect wrapped = QFontMetrics(badge_font).boundingRect(room, Qt::TextWordWrap, badge);
        // Height alone is not enough for the wrapped form: a single long word cannot be broken and
        // would stick out sideways. In a room of 100 × 24, a 130 px text passes if it wraps to 95
        // × 22, and fails at 95 × 33.
        QVERIFY2(one_line <= room.width() || (wrapped.width() <= room.width() && wrapped.height() <= room.height()),
                 qPrintable(QStringLiteral("\"%1\" needs %2 px or %3, has %4")
                                .arg(badge)
                                .arg(one_line)
                                .arg(screen_check::size_text(wrapped.size()), screen_check::size_text(room.size()))));
        // The font is picked from the text, so a fit could be had by shrinking it without end;
        // this sets the floor.
        QVERIFY(badge_font.pointSizeF() >= 5.5);
        // Without a device there is no address to measure.
        if (n.ghost)
            return;
        const QString address = Topology::_address_text(d);
        const qreal address_w = QFontMetricsF(Topology::_address_font(address)).horizontalAdvance(address);
        QVERIFY2(address_w <= Topology::_address_room(n.rect),
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3")
                                .arg(address)
                                .arg(address_w)
                                .arg(Topology::_address_room(n.rect))));
    }

    // A BACnet id changed on a controller: the not-saved and restart notices
    // beside the actions, at the explorer's minimum and opening widths.
    void explorer_restart_notice()
    {
        // Only the first of the four devices is real: it takes the simulated server's address, so
        // a change made in its row can be written. The others just fill the table.
        SimController ctrl;
        SimTcpServer server(ctrl);
        const QString ip = test_ip("32.30");
        QVERIFY(server.start(ip, 0));
        NetworkWindow explorer(nullptr, 3, []() -> QMainWindow * { return nullptr; });
        explorer.setModal(false);
        // The server's port was picked by the system, so the window must learn it before the edit
        // below sends anything.
        explorer._port = server.port();
        QList<ScannedDevice> devices = explorer_devices();
        devices[0].ip = ip;
        for (const ScannedDevice &d : devices)
            explorer._on_device_found(d);
        explorer._on_scan_finished(int(devices.size()));
        explorer._btn_view_list->click();
        explorer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&explorer));
        auto *spin = qobject_cast<QSpinBox *>(explorer._table->cellWidget(0, NetworkWindow::COL_BN_S));
        QVERIFY(spin);
        // Goes one up from the present value because a spin box signals nothing when set to what
        // it already shows.
        spin->setValue(spin->value() + 1);
        // The notice follows a write over the network, so it is waited for; walking at once could
        // miss it.
        QTRY_VERIFY_WITH_TIMEOUT(explorer._lbl_reboot->isVisible(), 10000);
        ScreenWalk walk;
        // The two fixed widths come first, with the notice up; check_window then takes the window
        // through its own sizes.
        for (int width : {1200, 1280}) {
            explorer.resize(width, explorer.height());
            walk.check_now(&explorer, QStringLiteral("explorer, restart notice at %1").arg(width));
        }
        walk.check_window(&explorer, QStringLiteral("explorer, restart notice"));
        VERIFY_WALK(walk);
    }

    // Many controllers with the widest serial numbers and states, at the
    // window's default and minimum sizes.
    void diagnostic_with_controllers()
    {
        ScreenWalk walk;
        DiagnosticWindow diag(nullptr, test_ip("32.9"));
        diag.setModal(false);
        diag.show();
        // Rows come in once the window's own first scan has ended.
        QTRY_VERIFY_WITH_TIMEOUT(diag._scan_lbl->text().contains(QStringLiteral("détecté")), 30000);
        const int states[] = {STATE_APP, STATE_GOING_BOOT, STATE_BOOTLOADER, STATE_GOING_APP};
        // Twelve rows over four states, so i % 4 shows each state three times.
        for (int i = 0; i < 12; ++i) {
            DetectedController c;
            c.ip = QStringLiteral("192.168.100.%1").arg(200 + i);
            // Padded to two digits, 00 to 11, so all the addresses have the same length. Each also
            // differs, as do the IP addresses 200 to 211.
            c.mac = QStringLiteral("AA:BB:CC:DD:EE:%1").arg(i, 2, 10, QLatin1Char('0'));
            // Runs from DDDDDDD0 to DDDDDDDB: eight hexadecimal digits, nearly all of them a wide
            // letter.
            c.sn = 0xDDDDDDD0u + quint32(i);
            c.state = states[i % 4];
            // Calls the slot by name. Window and test live in the same thread, so it runs before
            // invokeMethod() returns, and the row count can be compared straight after the loop.
            QMetaObject::invokeMethod(&diag, "_on_device_found", Q_ARG(DetectedController, c));
        }
        QCOMPARE(diag._table->rowCount(), 12);
        walk.check_window(&diag, QStringLiteral("diagnostic, 12 controllers"));
        VERIFY_WALK(walk);
    }

    void configuration_tool()
    {
        ScreenWalk walk;
        NetworkConfigToolWindow tool(scanned_devices(), nullptr, 3);
        tool.setModal(false);
        walk.check_window(&tool, QStringLiteral("configuration tool"));

        // One section of each kind in the file's own text format, so the selection dialog has
        // parameters, a time program and a calendar to offer without a file on disk.
        const ConfigFile file = ConfigFile::from_text(
            QStringLiteral("ref.txt"),
            QStringLiteral("[SECTION:PARAMETRES]\nP100 | 5\nP10 | 2\nP94 | 1\nP07 | 21.0 °C\nP111 | 192.168\n"
                           "[SECTION:PROGRAMME_HORAIRE]\nTR | days_mask=031 | time_sec=23400 | mode=3\n"
                           "[SECTION:CALENDRIER]\n"
                           "EX | start=22/12/25 08:00 | start_wd=1 | end=02/01/26 18:00 | end_wd=5 | mode=1 | rep=1\n"));
        _ImportSelectDialog select(file);
        walk.check_window(&select, QStringLiteral("reference selection"));
        VERIFY_WALK(walk);
    }

    // The matrix as the tool shows it: on the tool's comparison page.
    void comparison_matrix()
    {
        ScreenWalk walk;
        // The address row is looked up by type and not by code, so the test does not depend on
        // which parameter the table puts first.
        const ParamRow *lsb = nullptr;
        for (const ParamRow &r : PARAM_CONFIG.rows())
            if (!lsb && r.type == QLatin1String("ip_lsb"))
                lsb = &r;
        QVERIFY(lsb);
        // An address spread over two parameters is listed under both codes joined by a dash. The
        // same key fills the entries and finds the row again further down.
        const QString pair = lsb->code + QLatin1Char('-') + lsb->ip_peer;
        QList<ToolDeviceEntry> entries;
        for (int i = 1; i <= 2; ++i) {
            ToolDeviceEntry e;
            e.ip = QStringLiteral("127.0.47.%1").arg(i);
            e.sn = QStringLiteral("0000000%1").arg(i);
            e.desc = QStringLiteral("Bureau %1").arg(i);
            e.all_params = {{pair, QStringLiteral("192.168.1.1%1").arg(i), QStringLiteral("192.168.1.10"), i == 1}};
            e.has_ref = true;
            entries.append(e);
        }
        NetworkConfigToolWindow tool(scanned_devices(), nullptr, 3);
        tool.setModal(false);
        auto *tabs = tool.findChild<QTabWidget *>();
        // The matrix is put on the second page through that page's layout, so both must exist.
        QVERIFY(tabs && tabs->count() > 1 && tabs->widget(1)->layout());
        // The page is its parent and deletes it together with the tool; it must not be deleted
        // here.
        auto *matrix = new DeviceDiffMatrixDialog(entries, tabs->widget(1), true);
        tabs->widget(1)->layout()->addWidget(matrix);
        matrix->show();
        tabs->setCurrentIndex(1);
        walk.check_window(&tool, QStringLiteral("configuration tool, comparison"));
        // A negative row would mean that the pair is not listed, and the double click below would
        // land nowhere.
        const int row = matrix->row_of(DeviceDiffMatrixDialog::RowKind::Param, pair);
        QVERIFY(row >= 0);
        // Two boxes deep: while the edit dialog is open, its reaction enters an address and starts
        // a second walk on the box that the OK button brings up.
        walk.check_modal(
            QStringLiteral("matrix IP dialog"), [&] { matrix->_on_cell_double_clicked(row, 1); },
            [&walk](QWidget *w) {
                auto *d = qobject_cast<_IpEditDialog *>(w);
                if (!d)
                    return;
                // Three groups of digits instead of four, so OK answers with the error box.
                d->field()->setText(QStringLiteral("192.168.1"));
                walk.check_modal(QStringLiteral("matrix IP dialog error"),
                                 [d] { QTest::mouseClick(d->ok_button(), Qt::LeftButton); });
            });
        VERIFY_WALK(walk);
    }

    void import_and_export_dialogs()
    {
        ScreenWalk walk;
        SectionSelectDialog sections(QStringLiteral("Exporter la configuration"), QStringLiteral("Exporter"));
        walk.check_window(&sections, QStringLiteral("section selection"));
        QList<ParamDiffRow> diffs;
        // Three parameters with different values on the two sides, 20.5 on the device and 21.0 in
        // the file, so each gives a row to compare.
        for (const QString &code : {QStringLiteral("P01"), QStringLiteral("P07"), QStringLiteral("P10")}) {
            ParamDiffRow r;
            r.code = code;
            r.device = QStringLiteral("20.5");
            r.file = QStringLiteral("21.0");
            diffs.append(r);
        }
        // One time-program line on each side and two empty calendar lists, so filled and empty
        // parts of the comparison are seen in one dialog.
        ImportDiffDialog diff(diffs, {QStringLiteral("Lundi 06:30 Confort")}, {QStringLiteral("Lundi 07:00 Confort")},
                              {}, {}, ConfigSections{});
        walk.check_window(&diff, QStringLiteral("import comparison"));
        ImportProgressDialog progress;
        walk.check_window(&progress, QStringLiteral("import progress"));
        VERIFY_WALK(walk);
    }

    void time_program_dialogs()
    {
        ScreenWalk walk;
        // nullopt means there is no existing entry to edit, so this and the exception dialog below
        // open in their form for a new one.
        TransitionDialog transition(0, 6, std::nullopt);
        walk.check_window(&transition, QStringLiteral("transition"));
        _CopyDayDialog copy;
        walk.check_window(&copy, QStringLiteral("copy day"));
        ExceptionDialog exception(24, 12, 2025, std::nullopt);
        walk.check_window(&exception, QStringLiteral("calendar exception"));
        VERIFY_WALK(walk);
    }

    // The tabs as wide as in a 1200-px control window, with their unsaved banner.
    void time_program_tabs()
    {
        ScreenWalk walk;
        AppCore core;
        // No parent yet: the layout of the host built in the loop takes each tab over and deletes
        // it at the end of its turn. The core was declared first and outlives them both.
        auto *schedule = new ScheduleTab(&core);
        auto *calendar = new CalendarTab(&core);
        for (ControlTab *tab : std::initializer_list<ControlTab *>{schedule, calendar}) {
            QWidget host;
            // Fixed, so the walk cannot give the tab more room. With margins of 8 px the tab gets
            // 1184 × 684.
            host.setFixedSize(1200, 700);
            auto *lay = new QVBoxLayout(&host);
            lay->setContentsMargins(8, 8, 8, 8);
            lay->addWidget(tab);
            const QString name = QString::fromLatin1(tab->metaObject()->className());
            walk.check_window(&host, name + QStringLiteral(" in 1200 × 700"));
            // The banner takes height from the tab, so the same host is looked at a second time
            // with it.
            tab_as<EditingTab>(tab)->show_pending(true);
            walk.check_now(&host, name + QStringLiteral(" in 1200 × 700, unsaved"));
        }
        VERIFY_WALK(walk);
    }

    // A transition's and an exception's row in their white side panel.
    void time_program_rows()
    {
        ScreenWalk walk;
        QWidget panel;
        panel.setObjectName(QStringLiteral("tr_panel_host"));
        // The rule names the panel by its id; a bare background rule would also be inherited by
        // the row and its buttons and change how they look.
        panel.setStyleSheet(QStringLiteral("QWidget#tr_panel_host { background: white; }"));
        panel.resize(260, 60);
        auto *lay = new QVBoxLayout(&panel);
        const TimeprogRow row = timeprog_row(QStringLiteral("tr_row"), 4, C_SUCCESS, QMargins(6, 4, 6, 4));
        // A stretch of 1 gives the label the spare width, so the buttons added next keep their own
        // size beside it.
        row.layout->addWidget(new QLabel(QStringLiteral("Lu  06:30  Confort"), row.frame), 1);
        timeprog_row_buttons(row);
        lay->addWidget(row.frame);
        walk.check_window(&panel, QStringLiteral("time-program row"));
        VERIFY_WALK(walk);
    }

    // After "La fin doit être après le début." the keyboard is on the end date.
    void exception_error_focus()
    {
        ExceptionDialog d(24, 12, 2025, std::nullopt);
        d.setModal(false);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // focusWidget() gives a widget only while one of the application's windows is active, so
        // the last comparison needs this.
        QApplication::setActiveWindow(&d);
        // Makes the end 20 December against a start on the 24th. The year is copied from the start
        // field, so the day alone puts the dates in the wrong order.
        d._end[0]->setText(QStringLiteral("20"));
        d._end[1]->setText(QStringLiteral("12"));
        d._end[2]->setText(d._start[2]->text());
        QPushButton *ok = nullptr;
        for (QPushButton *b : d.findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("✅ Valider"))
                ok = b;
        QVERIFY(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
        // Still open, so the dates were refused; a dialog that had accepted them would be gone.
        QVERIFY(d.isVisible());
        QCOMPARE(QApplication::focusWidget(), d._end[0]);
    }

    // The file dialogs of the windows that have no controller behind them,
    // each opened by the window's own choice of dialog on a folder of files.
    void file_dialogs()
    {
        // The folder comes before the object that makes it current and before the windows, so it
        // is the last to go.
        QTemporaryDir dir;
        QVERIFY(dir.isValid() && fill_sample_folder(dir.path()));
        const CurrentFolder here(dir.path());
        ScreenWalk walk;
        const QString folder = dir.path();
        const QString filter = QStringLiteral("Fichiers texte (*.txt);;Tous les fichiers (*.*)");

        NetworkConfigToolWindow tool(scanned_devices(), nullptr, 3);
        tool.setModal(false);
        tool.show();
        walk.check_modal(QStringLiteral("configuration tool, load file"), [&] { tool._on_load_clicked(); });
        // No entries at all: the report's file dialog is what is wanted here, not the matrix.
        DeviceDiffMatrixDialog matrix({}, nullptr);
        matrix.setModal(false);
        matrix.show();
        walk.check_modal(QStringLiteral("matrix report file"), [&] { matrix._on_report_clicked(); });
        NetworkWindow explorer(nullptr, 3, []() -> QMainWindow * { return nullptr; });
        explorer.setModal(false);
        explorer.show();
        walk.check_modal(QStringLiteral("explorer save file"), [&] {
            explorer._ask_save_name(QStringLiteral("Exporter"), QDir(folder).filePath(QStringLiteral("rapport.csv")),
                                    QStringLiteral("CSV (*.csv)"));
        });
        // Takes the set of dialogs the builder uses in the program, so what is walked is its real
        // choice of file dialog.
        const BuilderFileDialogs builder = BuilderFileDialogs::system();
        walk.check_modal(QStringLiteral("builder open file"),
                         [&] { builder.open_file(&explorer, QStringLiteral("Ouvrir"), filter); });
        walk.check_modal(QStringLiteral("builder save file"), [&] {
            builder.save_file(&explorer, QStringLiteral("Enregistrer"), QDir(folder).filePath(QStringLiteral("paquet.orvela3pkg")),
                              filter);
        });
        EvenementsTab events;
        // Gives the tab an event to export before its button is clicked.
        events.append_event(QStringLiteral("28/09/25 23:58:00"), QStringLiteral("Warning"), QStringLiteral("Sonde absente"),
                            QStringLiteral("WARNING"));
        events.show();
        walk.check_modal(QStringLiteral("events CSV file"), [&] { QTest::mouseClick(events.export_button(), Qt::LeftButton); });
        walk.check_modal(QStringLiteral("firmware file"),
                         [&] { ask_firmware_file(&explorer, firmware_file_filter(3, QStringLiteral("Packages ORVELA3"))); });
        VERIFY_WALK(walk);
    }

    void parameter_dialogs()
    {
        ScreenWalk walk;
        for (const QString &code : {QStringLiteral("P01"), QStringLiteral("P10"), QStringLiteral("P13")}) {
            const ParamRow *row = PARAM_CONFIG.find(code);
            QVERIFY(row);
            // The function stands in for a controller and answers 205 whatever number it is asked
            // for, so the dialog can read a present value without a connection.
            ParamEditDialog d(code, *row, QStringLiteral("--"), [](int) -> std::optional<quint32> { return 205; });
            walk.check_window(&d, QStringLiteral("parameter %1").arg(code));
        }
        VERIFY_WALK(walk);
    }
};

// Boxes size themselves from the screen: walk on a desktop's full-HD screen,
// or the one ORVELA_TEST_SCREEN names ("1366x768"), not the offscreen
// platform's default 800 × 600.
int main(int argc, char **argv)
{
    // All of this comes before QApplication, which reads the platform variable once, as it is
    // constructed.
    const QSize screen = walk_screen();
    // Lives until the end of main(), so the screen file is there when the platform plugin opens
    // it.
    QTemporaryDir dir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // A platform chosen on purpose, such as a real desktop's, is left alone; the screen is
    // described only for the offscreen one or when none is named.
    if (dir.isValid() && (platform.isEmpty() || platform == "offscreen")) {
        const QString path = dir.filePath(QStringLiteral("screen.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                   R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                        .arg(screen.width())
                        .arg(screen.height())
                        .toUtf8());
            // Closing writes out what is still buffered, so the plugin finds the whole text.
            f.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
        }
    }
    QApplication app(argc, argv);
    TestScreensWalk t;
    QTEST_SET_MAIN_SOURCE_PATH
    // CTest runs the walk in parts side by side (ORVELA_TEST_WALK_PART of
    // ORVELA_TEST_WALK_PARTS): the connected window's two heaviest pairs of
    // views, then all the rest in the parts left, so a view added later is
    // walked without naming it here.
    const QByteArray part = qgetenv("ORVELA_TEST_WALK_PART");
    // Arguments given by hand win over the split, so a single test can still be run by name in an
    // environment that sets a part.
    if (part.isEmpty() || argc > 1)
        return QTest::qExec(&t, argc, argv);
    const QList<QByteArrayList> heavy{
        {"connected_control_window_tabs", "connected_control_window_dialogs"},
        {"connected_control_window_files", "connected_control_window_boxes"},
    };
    bool number_ok = false;
    const int parts = qEnvironmentVariableIntValue("ORVELA_TEST_WALK_PARTS", &number_ok);
    // There must be at least one part beyond the heavy pairs, so three is the least with two
    // pairs; otherwise the remaining tests would belong to nobody.
    if (!number_ok || parts <= int(heavy.size())) {
        std::fprintf(stderr, "ORVELA_TEST_WALK_PARTS: more than %d\n", int(heavy.size()));
        return 2;
    }
    // With five parts, two go to the heavy pairs and three share the rest.
    const int rest_shares = parts - int(heavy.size());
    const int which = part.toInt(&number_ok);
    // Parts count from 1. A number that cannot be read, or one out of range, ends with code 2 and
    // a message instead of a run without tests.
    if (!number_ok || which < 1 || which > parts) {
        std::fprintf(stderr, "ORVELA_TEST_WALK_PART: 1 to %d\n", parts);
        return 2;
    }
    QByteArrayList functions;
    // Parts 1 and 2 take the heavy pairs, at index 0 and 1.
    if (which <= int(heavy.size())) {
        functions = heavy[which - 1];
    } else {
        // The names already given out, left out of the list that the other parts share so that no
        // test runs twice.
        QByteArrayList named;
        for (const QByteArrayList &pair : heavy)
            named += pair;
        // Renumbers the part among the rest: part 3 of 5 asks for share 1 of 3. All the processes
        // must be given the same number of parts for the shares to fit together.
        functions = test_share::pick(test_share::functions(t.metaObject(), named), which - int(heavy.size()),
                                     rest_shares);
    }
    // Qt Test takes the first argument for the program's name, so the test names start at the
    // second.
    QByteArrayList args{QByteArray(argv[0])};
    args += functions;
    std::vector<char *> pointers;
    // The pointers lead into the byte arrays themselves, hence the loop by reference. The list
    // must stay unchanged until qExec() returns.
    for (QByteArray &a : args)
        pointers.push_back(a.data());
    return QTest::qExec(&t, int(pointers.size()), pointers.data());
}
#include "tst_screens_walk.moc"
