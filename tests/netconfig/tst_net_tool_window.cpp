// The network configuration tool window: ticks and buttons, loading a
// reference with its refusals, compare and apply runs over simulated
// controllers with their Diff cells and the rebuilt matrix, the apply's
// confirmation, and the hand-over of an open control window's link.

#include "folder_test_main.h"
#include "control/qt_control.h"
#include "link/number_format.h"
#include "link/qt_workers.h"
#include "link/tcp_driver.h"
#include "netconfig/net_config_select.h"
#include "netconfig/qt_network_config_tool.h"

#include "message_box_helper.h"
#include "support_sim_fleet.h"
#include "test_addresses.h"
#include "grab_folder.h"

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Makes one scan result per address. The first has no description, to show how the table fills
// that cell. The serial is a fixed prefix plus the counter, so it grows from 00000001 to 000000010
// at the tenth device, which the confirmation test relies on.
QList<ScannedDevice> devices(const QStringList &ips)
{
    QList<ScannedDevice> out;
    int n = 0;
    for (const QString &ip : ips) {
        ScannedDevice d;
        d.ip = ip;
        d.sn = QStringLiteral("0000000%1").arg(++n);
        d.desc = n == 1 ? QString() : QStringLiteral("Salle %1").arg(n);
        out << d;
    }
    return out;
}

QString diff(const NetworkConfigToolWindow &w, int row)
{
    return w._table->item(row, netcfg::_COL_DIFF)->text();
}

// Writes a reference file and makes the window load it, accepting the
// selection dialog as it comes (or acting on it).
struct Loader
{
    // The directory is removed with the Loader, so a Loader has to live as long as the window may
    // still read from it.
    QTemporaryDir dir;
    int n = 0;
    // The counter makes the names ref1.txt, ref2.txt and so on, which the label checks depend on.
    // The file is closed when f goes out of scope, so its content is on disk before the path is
    // used.
    QString write(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("ref%1.txt").arg(++n));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Replaces the window's file question with a function that returns this path, so no native
    // file dialog opens. It stays in force until the next call, and the path is captured by value
    // because the caller's string may be gone by then.
    void point(NetworkConfigToolWindow &w, const QString &path)
    {
        w._ask_open_name = [path](const QString &, const QString &, const QString &) { return path; };
    }
};

// Has to be called before the click that opens the dialog, since that click does not return while
// the dialog is open. The returned object tells the test afterwards whether an answer was given.
std::shared_ptr<ModalSeen> accept_selection(std::function<void(_ImportSelectDialog *)> change = {})
{
    return answer_modal([change](QWidget *w) {
        auto *d = qobject_cast<_ImportSelectDialog *>(w);
        // Another window may be the modal one, a message box for instance. Returning false leaves
        // it untouched and reports that the selection dialog was not answered.
        if (!d)
            return false;
        // The changes are made before OK is pressed, because the window takes the selection as it
        // stands when the dialog closes.
        if (change)
            change(d);
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        return true;
    });
}

// Keeps processing events while it waits, which a run needs to hand its results to the window. The
// 30 seconds leave room for an address that never answers.
void wait_idle(NetworkConfigToolWindow &w)
{
    QTRY_VERIFY_WITH_TIMEOUT(!w.compare_running() && !w.apply_running(), 30000);
}

// One scaled parameter and one transition, Monday to Friday at 06:30 in mode 3. The value is
// written with one decimal, matching the tenths in which the controller holds it. There is no
// calendar section, so that part is not compared or applied.
QByteArray reference_text(const ParamRow &scaled, double shown)
{
    return QStringLiteral("# CONFIG_FORMAT_VERSION : 1\n[SECTION:PARAMETRES]\n%1 | %2 °C\n"
                          "[SECTION:PROGRAMME_HORAIRE]\nTR | days_mask=031 | time_sec=23400 | mode=3\n")
        .arg(scaled.code, format_fixed(shown, 1))
        .toUtf8();
}

}  // namespace

class TestNetToolWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ticks_and_buttons();
    void loading_refusals();
    void loading_and_unloading();
    void compare_runs_and_matrix();
    void compare_without_reference();
    void apply_run();
    void apply_confirmation_text();
    void link_hand_over();
    void look();
};

void TestNetToolWindow::ticks_and_buttons()
{
    NetworkConfigToolWindow w(devices({test_ip("50.1"), test_ip("50.2"), test_ip("50.3")}));
    QCOMPARE(w.windowTitle(), QStringLiteral("ORVELA3 — Outil de configuration réseau"));
    QCOMPARE(w._lbl_count->text(), QStringLiteral("3 / 3 sélectionné(s)"));
    QCOMPARE(w._chk_all->checkState(), Qt::Checked);
    // The first device has no description, and the cell shows a dash instead of staying blank.
    QCOMPARE(w._table->item(0, netcfg::_COL_DESC)->text(), QStringLiteral("—"));
    // The question mark stands for "not compared yet".
    QCOMPARE(diff(w, 0), QStringLiteral("?"));
    // Without a reference the controllers are compared with each other, which takes at least two.
    // Applying needs a reference whatever the number ticked.
    QVERIFY(w._btn_compare->isEnabled());  // two or more ticked, no reference
    QVERIFY(!w._btn_apply->isEnabled());

    // Unticking two of three gives the middle state of the header box and drops the count below
    // what a comparison without reference needs.
    w.row_box(1)->click();
    w.row_box(2)->click();
    QCOMPARE(w._lbl_count->text(), QStringLiteral("1 / 3 sélectionné(s)"));
    QCOMPARE(w._chk_all->checkState(), Qt::PartiallyChecked);
    QVERIFY(!w._btn_compare->isEnabled());  // one ticked, no reference

    // Partly ticked: a click ticks all; all ticked: a click unticks all.
    w._chk_all->click();
    QCOMPARE(w._chk_all->checkState(), Qt::Checked);
    QCOMPARE(w.ticked_targets().size(), 3);
    w._chk_all->click();
    QCOMPARE(w._chk_all->checkState(), Qt::Unchecked);
    QVERIFY(w.ticked_targets().isEmpty());
    QVERIFY(!w._btn_compare->isEnabled());
    w._chk_all->click();
    QCOMPARE(w.ticked_targets().size(), 3);
}

void TestNetToolWindow::loading_refusals()
{
    NetworkConfigToolWindow w(devices({test_ip("51.1")}));
    Loader files;

    files.point(w, files.dir.filePath("absent.txt"));
    // The answer is prepared before the click: the box is modal, so the click returns only after
    // it has been closed.
    auto error = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(error->found);
    QCOMPARE(error->title, QStringLiteral("Erreur"));
    QVERIFY(error->text.startsWith(QStringLiteral("Impossible de lire le fichier :\n")));
    QCOMPARE(error->icon, QMessageBox::Critical);

    // Version 2 is above the supported 1. The content would be readable, but the file is refused
    // before the selection dialog opens, so no answer for that dialog is prepared.
    files.point(w, files.write("# CONFIG_FORMAT_VERSION : 2\n[SECTION:PARAMETRES]\nP01 | 1\n"));
    auto version = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(version->found);
    QCOMPARE(version->title, QStringLiteral("Version incompatible"));
    QCOMPARE(version->text, QStringLiteral("Format v2 (outil supporte v1)."));

    files.point(w, files.write("P01 | 1\nP02 | 2\n"));  // no section: nothing importable
    auto empty = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(empty->found);
    QCOMPARE(empty->title, QStringLiteral("Fichier vide"));

    files.point(w, files.write("[SECTION:PARAMETRES]\nP01 | 1\n"));
    // Two windows follow each other here, the selection and then the warning, and both open within
    // the one click. Both answers therefore have to be waiting beforehand.
    auto nothing = answer_message_box(QMessageBox::Ok);
    // P01 is the sole content, so unticking it leaves an empty selection, which the dialog accepts
    // and the window refuses.
    auto unticked = accept_selection([](_ImportSelectDialog *d) {
        QTest::mouseClick(d->uncheck_all_params_button(), Qt::LeftButton);
    });
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(unticked->answered);
    QTRY_VERIFY(nothing->found);
    QCOMPARE(nothing->title, QStringLiteral("Rien à importer"));
    // Checked after the four refusals: none of them may leave a reference behind, and the label
    // must still say that no file is loaded.
    QVERIFY(!w._reference);
    QCOMPARE(w._lbl_ref->text(), QStringLiteral("Aucun fichier chargé"));
    // isHidden() tells whether the button itself was hidden. isVisible() would be false in any
    // case, as the window is never shown in this test.
    QVERIFY(w._btn_unload->isHidden());
}

void TestNetToolWindow::loading_and_unloading()
{
    NetworkConfigToolWindow w(devices({test_ip("52.1"), test_ip("52.2")}));
    Loader files;
    const QString path = files.write("[SECTION:PARAMETRES]\nP01 | 1\nP02 | 2\nP111 | 1.10\n"
                                     "[SECTION:PROGRAMME_HORAIRE]\n"
                                     "TR | days_mask=031 | time_sec=23400 | mode=3\n"
                                     "TR | days_mask=096 | time_sec=30000 | mode=2\n"
                                     "[SECTION:CALENDRIER]\n"
                                     "EX | start=22/12/25 08:00 | end=02/01/26 18:00 | mode=1 | rep=1\n");
    files.point(w, path);
    // One parameter and the first transition are taken out, and the time program alone is set to
    // merge, so the checks can tell the selection from the full file.
    auto seen = accept_selection([](_ImportSelectDialog *d) {
        d->param_box("P02")->click();
        d->sched_boxes()[0]->click();
        d->sched_merge_button()->click();
    });
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(seen->answered);
    QVERIFY(w._reference);
    QCOMPARE(w._reference->params.names(), QStringList{"P01"});  // P111 unticked by default, P02 by hand
    QCOMPARE(w._reference->transitions.size(), 1);
    // 30000 is the second transition: the one unticked was removed, not just the list shortened
    // from its end.
    QCOMPARE(w._reference->transitions.front().time_sec, qint64(30000));
    QCOMPARE(w._sched_mode, QStringLiteral("merge"));
    // Still the default, as the dialog's other mode was left alone.
    QCOMPARE(w._cal_mode, QStringLiteral("replace"));
    // The label counts what was chosen, not what the file holds: 1 of 3 parameters and 1 of 2
    // transitions.
    QCOMPARE(w._lbl_ref->text(), QStringLiteral("📄 ref1.txt  —  1 paramètres · 1 transitions · 1 exceptions"));
    QVERIFY(!w._btn_unload->isHidden());
    QVERIFY(w._btn_apply->isEnabled());

    // Cancelling the next selection keeps everything.
    files.point(w, files.write("[SECTION:PARAMETRES]\nP05 | 1\n"));
    auto cancel = answer_modal([](QWidget *d) {
        auto *s = qobject_cast<_ImportSelectDialog *>(d);
        if (!s)
            return false;
        QTest::mouseClick(s->cancel_button(), Qt::LeftButton);
        return true;
    });
    // Taken before the click, so the comparison below shows that a cancelled selection neither
    // replaces nor clears the loaded reference.
    const auto before = w._reference;
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(cancel->answered);
    QCOMPARE(w._reference, before);
    QVERIFY(w._lbl_ref->text().startsWith(QStringLiteral("📄 ref1.txt")));

    // Unloading takes the window back to its first state, and applying is blocked again.
    QTest::mouseClick(w._btn_unload, Qt::LeftButton);
    QVERIFY(!w._reference);
    QCOMPARE(w._lbl_ref->text(), QStringLiteral("Aucun fichier chargé"));
    QVERIFY(w._btn_unload->isHidden());
    QVERIFY(!w._btn_apply->isEnabled());
}

void TestNetToolWindow::compare_runs_and_matrix()
{
    const ParamRow &scaled = scaled_row();
    SimFleet fleet;
    SimController &a = fleet.add(test_ip("53.1"), 1);
    SimController &b = fleet.add(test_ip("53.2"), 2);
    QVERIFY(fleet.ok());
    // One above the row's minimum, so the value is inside its range. The row must have a minimum,
    // as the optional is read unchecked.
    const double shown = *scaled.min + 1;
    // The controller holds tenths: a shown value of 6.0 is stored as 60. Rounding avoids a decimal
    // fraction just below the whole number being cut to one less.
    a.set_parameter(scaled.conn, quint16(std::nearbyint(shown * 10)));
    // Three tenths more than the reference, so this controller has exactly one difference.
    b.set_parameter(scaled.conn, quint16(std::nearbyint(shown * 10) + 3));
    // The same transition as in the reference text, on both controllers, so the time program adds
    // no difference.
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> table{};
    table[0] = SimSlot{31, 23400, 3};
    a.set_timetable(table);
    b.set_timetable(table);
    a.set_calendar({});
    b.set_calendar({});

    // The third address has no simulated controller behind it and stands for a device that cannot
    // be reached.
    NetworkConfigToolWindow w(devices({test_ip("53.1"), test_ip("53.2"), test_ip("53.3")}));
    Loader files;
    files.point(w, files.write(reference_text(scaled, shown)));
    auto seen = accept_selection();
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(seen->answered);

    QTest::mouseClick(w._btn_compare, Qt::LeftButton);
    // The click only starts the run and returns, so the running state can be seen here: the
    // compare button has become the stop button and applying is blocked.
    QVERIFY(w.compare_running());
    QCOMPARE(w._btn_compare->text(), QStringLiteral("⏹  Arrêter"));
    QVERIFY(!w._btn_apply->isEnabled());
    // The bar is the child of a window that was not shown, and such a child is never visible. The
    // second half allows for that.
    QVERIFY(w._progress->isVisible() || !w.isVisible());
    wait_idle(w);
    // OK means read, not equal: the controller with a difference counts among the 2, and the
    // silent address is the error.
    QCOMPARE(w._status->text(), QStringLiteral("Comparaison terminée — 2 OK, 1 erreur(s)."));
    QCOMPARE(diff(w, 0), QStringLiteral("✓"));
    QCOMPARE(diff(w, 1), QStringLiteral("⚠ 1"));
    QCOMPARE(diff(w, 2), QStringLiteral("✗"));
    QCOMPARE(w._btn_compare->text(), QStringLiteral("🔍  Comparer"));
    QVERIFY(w.matrix());
    QCOMPARE(w._tabs->currentIndex(), 1);
    QCOMPARE(w.matrix()->right_table()->columnCount(), 2);  // the unreadable one is left out

    // A later run over the first alone: the second keeps its former result.
    b.set_parameter(scaled.conn, quint16(std::nearbyint(shown * 10)));
    // Rows 1 and 2 are unticked, which leaves the first controller as the only target.
    w.row_box(1)->click();
    w.row_box(2)->click();
    a.set_parameter(scaled.conn, quint16(std::nearbyint(shown * 10) + 7));
    QTest::mouseClick(w._btn_compare, Qt::LeftButton);
    wait_idle(w);
    QCOMPARE(diff(w, 0), QStringLiteral("⚠ 1"));
    // The second controller now matches the reference, yet its cell still shows one difference: it
    // was not read again, and results from an earlier run are kept.
    QCOMPARE(diff(w, 1), QStringLiteral("⚠ 1"));
    QCOMPARE(w.matrix()->right_table()->columnCount(), 2);
    const int p = w.matrix()->row_of(DeviceDiffMatrixDialog::RowKind::Param, scaled.code);
    // The first column has the new reading, 0.7 above the reference. The second still has 0.3 from
    // the first run, although that controller now holds the reference value. The matrix is thus
    // built from the latest result of each device, not from the last run alone.
    QCOMPARE(w.matrix()->right_table()->item(p, 0)->text(), format_fixed(shown + 0.7, 1) + " °C");
    QCOMPARE(w.matrix()->right_table()->item(p, 1)->text(), format_fixed(shown + 0.3, 1) + " °C");

    // Loading again: every cell "?", the matrix stays until the next run.
    DeviceDiffMatrixDialog *former = w.matrix();
    auto again = accept_selection();
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(again->answered);
    QCOMPARE(diff(w, 0), QStringLiteral("?"));
    QCOMPARE(diff(w, 1), QStringLiteral("?"));
    // Same pointer as before: loading resets the Diff cells but neither rebuilds nor removes the
    // matrix.
    QCOMPARE(w.matrix(), former);
}

void TestNetToolWindow::compare_without_reference()
{
    SimFleet fleet;
    fleet.add(test_ip("54.1"), 1);
    fleet.add(test_ip("54.2"), 2);
    QVERIFY(fleet.ok());
    NetworkConfigToolWindow w(devices({test_ip("54.1"), test_ip("54.2")}));
    QTest::mouseClick(w._btn_compare, Qt::LeftButton);
    wait_idle(w);
    // With no reference there is nothing to match or differ from, so a controller that was read
    // gets a dot instead of a tick or a count.
    QCOMPARE(diff(w, 0), QStringLiteral("●"));
    QCOMPARE(diff(w, 1), QStringLiteral("●"));
    QVERIFY(w.matrix());
    QVERIFY(!w.matrix()->reference_mode());
}

void TestNetToolWindow::apply_run()
{
    const ParamRow &scaled = scaled_row();
    SimFleet fleet;
    SimController &a = fleet.add(test_ip("55.1"), 1);
    SimController &b = fleet.add(test_ip("55.2"), 2);
    QVERIFY(fleet.ok());
    // The empty connector matches any, so no store request to this controller is answered, while
    // its other requests go through.
    b.add_fault(SimFault::silence(SimMatch{103, 6, std::nullopt}));  // its store never answers
    NetworkConfigToolWindow w(devices({test_ip("55.1"), test_ip("55.2")}));
    Loader files;
    const double shown = *scaled.min + 2;
    files.point(w, files.write(reference_text(scaled, shown)));
    auto seen = accept_selection();
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(seen->answered);

    // Refusal comes first, on the same window: no run may start, and the empty request list shows
    // that nothing was sent before the question was answered.
    auto no = answer_message_box(QMessageBox::No);
    QTest::mouseClick(w._btn_apply, Qt::LeftButton);
    QVERIFY(no->found);
    QCOMPARE(no->title, QStringLiteral("Confirmation"));
    QVERIFY(!w.apply_running());
    QVERIFY(a.requests().isEmpty());

    auto yes = answer_message_box(QMessageBox::Yes);
    QTest::mouseClick(w._btn_apply, Qt::LeftButton);
    QVERIFY(yes->found);
    QVERIFY(w.apply_running());
    QCOMPARE(w._btn_apply->text(), QStringLiteral("⏹  Arrêter"));
    QVERIFY(!w._btn_compare->isEnabled());
    // Prepared after the confirmation box is gone, so it cannot answer that one by mistake. It
    // waits up to 30 seconds because this box appears when the run ends.
    auto done = answer_message_box(QMessageBox::Ok, 30000);
    wait_idle(w);
    QTRY_VERIFY(done->found);
    QCOMPARE(done->title, QStringLiteral("Application terminée"));
    // A device whose store fails counts as an error, though the run goes on to its end and reports
    // both results together.
    QCOMPARE(done->text, QStringLiteral("1 appareil(s) configuré(s) avec succès.\n1 erreur(s)."));
    QCOMPARE(w._status->text(), QStringLiteral("Application terminée — 1 OK, 1 erreur(s)."));
    QCOMPARE(diff(w, 0), QStringLiteral("✓"));
    QCOMPARE(diff(w, 1), QStringLiteral("✗"));
    // Looks at the stored value, not the working one: setting the parameter without storing it
    // would leave this unchanged.
    QCOMPARE(a.flash_parameter(scaled.conn), std::optional<quint16>(quint16(std::nearbyint(shown * 10))));
    QVERIFY(!w.matrix());  // an apply does not build the matrix
}

void TestNetToolWindow::apply_confirmation_text()
{
    QStringList ips;
    // Sixteen is one more than the list in the question shows, the smallest number that brings up
    // the "others" line. No controller is contacted, as the text alone is built.
    for (int i = 1; i <= 16; ++i)
        ips << QStringLiteral("10.0.0.%1").arg(i);
    NetworkConfigToolWindow w(devices(ips));
    Loader files;
    files.point(w, files.write("[SECTION:PARAMETRES]\nP01 | 1\nP117 | 12\n[SECTION:CALENDRIER]\n"
                               "EX | start=22/12/25 08:00 | end=02/01/26 18:00 | mode=1\n"));
    auto seen = accept_selection([](_ImportSelectDialog *d) {
        // P117 starts unticked like the other network parameters, so it has to be ticked here for
        // its warning to appear.
        QTest::mouseClick(d->check_all_params_button(), Qt::LeftButton);
        d->cal_merge_button()->click();
    });
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(seen->answered);
    const QString text = w._apply_confirmation(w.ticked_targets());
    // The file has no transitions, and the summary leaves them out instead of showing a zero. The
    // calendar's merge mode is named beside its count.
    QVERIFY(text.startsWith(QStringLiteral("Vous allez appliquer :\n   2 paramètre(s) · 1 exception(s) [fusionner]\n\n"
                                           "sur 16 appareil(s) :\n\n  • 10.0.0.1  [SN 00000001]\n")));
    // Fifteen devices are listed, then the remaining one is counted: 16 - 15 = 1.
    QVERIFY(text.contains(QStringLiteral("  • 10.0.0.15  [SN 000000015]\n  … et 1 autre(s)")));
    QVERIFY(!text.contains(QStringLiteral("10.0.0.16")));
    QVERIFY(text.contains(QStringLiteral("⚠ P117")));  // one BACnet id for sixteen controllers
    QVERIFY(text.endsWith(QStringLiteral("Cette opération écrit en flash et ne peut pas être annulée.\nContinuer ?")));

    // One target: no such warning.
    for (int row = 1; row < 16; ++row)
        w.row_box(row)->click();
    QVERIFY(!w._apply_confirmation(w.ticked_targets()).contains(QStringLiteral("⚠")));
}

void TestNetToolWindow::link_hand_over()
{
    SimFleet fleet;
    SimController &a = fleet.add(test_ip("56.1"), 1);
    fleet.add(test_ip("56.2"), 2);
    QVERIFY(fleet.ok());
    Q_UNUSED(a);
    auto core = std::make_shared<AppCore>();
    core->ui_access_level = 2;
    // A reply time-out a loaded machine meets: three late date replies
    // in a row would end the connection.
    core->set_ack_timeout(0.3);
    core->set_poll_interval(150);
    core->set_target_ip(test_ip("56.1"));
    core->set_target_port(5000);
    // The link must be up before the control window is made and before the run, otherwise there
    // would be nothing to release and later restore.
    QVERIFY(core->tcp()->connect(test_ip("56.1"), 5000));
    ControlWindow control(core, QStringLiteral("tcp"), true);
    control.show();

    // These two and the control window are declared before w, whose callback refers to asked and
    // control, so they outlive it.
    int asked = 0;
    bool released_during_run = false;
    // The tool asks for the open control window through this function instead of holding one. The
    // counter shows how often it does so.
    NetworkConfigToolWindow w(devices({test_ip("56.1"), test_ip("56.2")}), nullptr, 2, [&]() -> QMainWindow * {
        ++asked;
        return &control;
    });
    // The supervised controller is a target: its link is closed for the run, then back.
    QTest::mouseClick(w._btn_compare, Qt::LeftButton);
    // Sampled right after the click and before waiting, because the link is back once the run has
    // ended. Both parts matter: the window's flag and the connection itself.
    released_during_run = control._tcp_released() && !core->tcp()->is_connected();
    wait_idle(w);
    QCOMPARE(asked, 1);
    QVERIFY(released_during_run);
    // After the run the control window has its connection again without any action by the user.
    QVERIFY(!control._tcp_released());
    QVERIFY(core->tcp()->is_connected());

    // Not a target: left alone.
    w.row_box(0)->click();
    // With row 0 unticked one target is left, and comparing a single one needs a reference, hence
    // the load.
    auto seen = accept_selection();
    Loader files;
    files.point(w, files.write("[SECTION:PARAMETRES]\nP01 | 1\n"));
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(seen->answered);
    QTest::mouseClick(w._btn_compare, Qt::LeftButton);
    // Checked while the run is still going: the supervised controller is not a target this time,
    // so its link must not be touched.
    QVERIFY(!control._tcp_released());
    wait_idle(w);
    QVERIFY(core->tcp()->is_connected());
    control.close();
}

void TestNetToolWindow::look()
{
    SimFleet fleet;
    fleet.add(test_ip("57.1"), 1);
    fleet.add(test_ip("57.2"), 2);
    QVERIFY(fleet.ok());
    // The third address answers nothing, so the picture also shows a device in error.
    NetworkConfigToolWindow w(devices({test_ip("57.1"), test_ip("57.2"), test_ip("57.3")}));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.width() >= 1000 && w.height() >= 640);
    Loader files;
    // The reference value lies inside the row's range but need not match the simulated
    // controllers, as this test checks no Diff cell.
    files.point(w, files.write(reference_text(scaled_row(), *scaled_row().min + 1)));
    auto seen = accept_selection();
    QTest::mouseClick(w._btn_load, Qt::LeftButton);
    QVERIFY(seen->answered);
    QTest::mouseClick(w._btn_compare, Qt::LeftButton);
    wait_idle(w);
    if (qEnvironmentVariableIsSet("NETCONFIG_GRAB")) {
        // A tab has to be current to appear in the grab, so the table and the matrix are saved one
        // after the other.
        w._tabs->setCurrentIndex(0);
        w.grab().save(grab_path(QStringLiteral("netconfig_tool.png")));
        w._tabs->setCurrentIndex(1);
        w.grab().save(grab_path(QStringLiteral("netconfig_tool_matrix.png")));
    }
}

ORVELA_TEST_MAIN(TestNetToolWindow)
#include "tst_net_tool_window.moc"
