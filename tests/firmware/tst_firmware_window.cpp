// The single-controller firmware window driven through its widgets: file
// choice by access level, package and raw-image refusals, a whole update
// against the simulated controller, the link lent and taken back, closing.
#include "folder_test_main.h"
#include "message_box_helper.h"
#include "support_fw_rig.h"

#include "firmware/qt_firmware_tcp.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_workers.h"
#include "test_addresses.h"
#include "grab_folder.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {

// Shared by the rig that init() builds and by the default core, so a window opened on core_at()
// reaches the simulated controller without typing an address.
const QString IP = test_ip("8.11");

// Level and address are set before a window sees the core: the window fills its IP field from the
// one and picks its file filter from the other.
std::shared_ptr<AppCore> core_at(int level, const QString &ip = IP)
{
    auto core = std::make_shared<AppCore>();
    core->ui_access_level = level;
    core->set_target_ip(ip);
    return core;
}

// The tests lean on these values. The fill letters show which image was installed: 3000 bytes of
// 'R' for the regulation 2.4.0, 1500 of 'B' for the BLE 1.5.0. The BLE's minimum regulation equals
// the packaged one, so a controller at 2.3.5 can take the BLE only together with the regulation.
QString write_package(const QTemporaryDir &dir, const QString &name, const QString &hw_target = "ORVELA3")
{
    PackageSpec spec;
    spec.pkg_name = "PKG_TEST";
    spec.regul_bin = QByteArray(3000, 'R');
    spec.regul_version = "2.4.0";
    spec.regul_min_boot = "1.2";
    spec.ble_bin = QByteArray(1500, 'B');
    spec.ble_version = "1.5.0";
    spec.ble_min_boot = "1.1";
    spec.ble_min_regul = "2.4.0";
    spec.hw_target = hw_target;
    const QString path = dir.filePath(name);
    build_package(path, spec);
    return path;
}

// Clicks "⚡  Lancer" of the section dialog, after `adjust` on its boxes.
std::shared_ptr<ModalSeen> launch_sections(std::function<void(SelectSectionsDialog *)> adjust = {})
{
    // Call it before the click that opens the dialog, since the dialog is modal and the click
    // waits for it. A different widget or a disabled button makes the step return false, which
    // callers detect through the answered flag.
    return answer_modal([adjust](QWidget *w) {
        auto *dlg = qobject_cast<SelectSectionsDialog *>(w);
        if (!dlg)
            return false;
        // Runs before the button is tested, so the button is judged with the boxes as the caller
        // left them.
        if (adjust)
            adjust(dlg);
        if (!dlg->launch_button()->isEnabled())
            return false;
        QTest::mouseClick(dlg->launch_button(), Qt::LeftButton);
        return true;
    });
}

}  // namespace

// Each test opens its own window on a core from core_at() and looks at both ends: what the widgets
// say, and what the simulated controller received or installed. Modal boxes are answered by
// helpers armed before the action that opens them. Updates use shortened timings, set on the
// window before the start click.
class TestFirmwareWindow : public QObject
{
    Q_OBJECT

private:
    // Shared by the whole class, so names such as "img.bin" come back from test to test and each
    // test writes its file again before choosing it.
    QTemporaryDir tmp;
    // Made anew for each test function and each data row, so faults, requests and installed images
    // do not carry over.
    std::unique_ptr<FwRig> rig;

    // Starts a run and waits for its end, answering the outcome box.
    bool run_to_end(FirmwareTcpWindow &w, bool expect_success, QString *message = nullptr)
    {
        // Call this as soon as the run has started, before the event loop turns again: the spy
        // records only what is emitted after it is built.
        QSignalSpy ended(&w, &FirmwareTcpWindow::run_ended);
        auto outcome = answer_message_box(QMessageBox::Ok, 30000);
        if (!ended.wait(30000))
            return false;
        // The signal can come before the outcome box has been answered. This keeps the event loop
        // going for up to 500 × 10 ms, about 5 s more, so the box can appear and be closed.
        for (int i = 0; i < 500 && !outcome->found; ++i)
            QTest::qWait(10);
        if (!outcome->found)
            return false;
        if (message)
            *message = ended.first().at(1).toString();
        // The signal's flag and the title of the box have to agree with the expectation; a success
        // announced in one and not in the other returns false.
        return ended.first().at(0).toBool() == expect_success
               && outcome->title == (expect_success ? "MaJ terminée" : "MaJ échouée");
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void opens_ready_with_the_core_address();
    void file_filter_by_level_data();
    void file_filter_by_level();
    void raw_image_refused_below_level_three();
    void damaged_package_clears_the_choice();
    void raw_image_limits_data();
    void raw_image_limits();
    void empty_ip_is_refused();

    void package_update_lends_the_link_once();
    void another_ip_uses_no_model_and_restores_the_core_address();
    void plan_lines_follow_the_ip_field_data();
    void plan_lines_follow_the_ip_field();
    void blocked_package_cannot_start();
    void unticked_regulation_blocks_a_ble_that_needs_it();
    void foreign_hardware_target_asks_first();
    void close_during_a_run_asks_first();
    void late_switch_answer_is_recorded_by_the_state_data();
    void late_switch_answer_is_recorded_by_the_state();
    void worker_outliving_the_window_data();
    void worker_outliving_the_window();
};

// Sends the temporary files of the updates into the class's own folder, which QTemporaryDir
// removes at the end.
void TestFirmwareWindow::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", tmp.path().toUtf8());
}

// QtTest skips the test function when init() fails, so no test goes on against a rig that did not
// start.
void TestFirmwareWindow::init()
{
    rig = std::make_unique<FwRig>(IP);
    QVERIFY(rig->ok);
}

// The old rig has to go here. If it were left to the assignment in init(), the new one would be
// constructed first and two rigs would claim the same address.
void TestFirmwareWindow::cleanup() { rig.reset(); }

void TestFirmwareWindow::opens_ready_with_the_core_address()
{
    FirmwareTcpWindow w(core_at(2));
    QCOMPARE(w.windowTitle(), QString("ORVELA3 — Mise à jour firmware (Ethernet)"));
    QCOMPARE(w.ip_edit()->text(), IP);
    QCOMPARE(w.file_label()->text(), QString("Aucun fichier sélectionné"));
    QCOMPARE(w.status_label()->text(), QString("Prêt"));
    QVERIFY(!w.start_button()->isEnabled());
    QCOMPARE(w.progress_bar()->value(), 0);

    // A core without an address makes the field fall back on a built-in default.
    FirmwareTcpWindow forced(core_at(2, QString()));
    QCOMPARE(forced.ip_edit()->text(), QString("192.168.1.10"));

    // isVisible() is false for any child of a hidden window, so the log's checks mean something
    // only once the window is shown.
    w.show();
    QVERIFY(!w.log_view()->isVisible());
    QTest::mouseClick(w.log_toggle(), Qt::LeftButton);
    QVERIFY(w.log_view()->isVisible());
    QCOMPARE(w.log_toggle()->text(), QString("▼  Masquer le journal"));
    w.choose_file(write_package(tmp, "shown.orvela3pkg"));
    // Lets the pending layout requests run, so that the picture and the positions measured below
    // match the new content.
    QApplication::processEvents();
    w.grab().save(grab_path("firmware_window.png"));
    // The shown log pushes the footer down instead of sliding under it.
    const int log_bottom = w.log_view()->mapTo(&w, QPoint(0, w.log_view()->height())).y();
    // Both edges are mapped to the window's own coordinates, since the two widgets may have
    // different parents.
    QVERIFY(w.start_button()->mapTo(&w, QPoint(0, 0)).y() >= log_bottom);
    // This window has no model, so the installed regulation is unknown, shown as "--", and the
    // section is marked for update.
    QVERIFY(w.info_label()->text().startsWith("Package : PKG_TEST\n⚡  Régul -- → 2.4.0"));
}

void TestFirmwareWindow::file_filter_by_level_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("filter");
    QTest::newRow("installer") << 2 << "Package ORVELA (*.orvela3pkg)";
    // Qt separates filters with ";;": level 3 is offered three entries where level 2 has one.
    QTest::newRow("administrator") << 3 << "Package ORVELA (*.orvela3pkg);;Fichiers binaires (*.bin);;Tous (*.*)";
}

void TestFirmwareWindow::file_filter_by_level()
{
    QFETCH(int, level);
    QFETCH(QString, filter);
    FirmwareTcpWindow w(core_at(level));
    QCOMPARE(w.file_filter(), filter);
}

void TestFirmwareWindow::raw_image_refused_below_level_three()
{
    FirmwareTcpWindow w(core_at(2));
    // The suffix in capitals shows that the extension is recognised whatever its case.
    const QString pkg = write_package(tmp, "ok.ORVELA3PKG");
    w.choose_file(pkg);
    QVERIFY(w.start_button()->isEnabled());
    // Armed before choose_file(), which opens the box itself and returns once it is closed. The
    // same order holds for the other boxes in these tests.
    auto seen = answer_message_box(QMessageBox::Ok);
    w.choose_file(write_image(tmp, "raw.bin", 200000));
    QVERIFY(seen->found);
    QCOMPARE(seen->title, QString("Fichier non autorisé"));
    QCOMPARE(seen->text, QString("Seuls les packages .orvela3pkg sont autorisés pour ce niveau d'accès."));
    // A file refused for the access level leaves the earlier choice and its plan in place, whereas
    // a damaged package clears them.
    QCOMPARE(w.file_path(), pkg);
    QVERIFY(w.plan());
}

void TestFirmwareWindow::damaged_package_clears_the_choice()
{
    FirmwareTcpWindow w(core_at(3));
    // A valid choice comes first, so the empty path and the disabled button below result from the
    // bad package and not from the initial state.
    w.choose_file(write_image(tmp, "raw.bin", 200000));
    QVERIFY(w.start_button()->isEnabled());
    QFile::copy(write_package(tmp, "good.orvela3pkg"), tmp.filePath("bad.orvela3pkg"));
    {
        // The inner scope closes the file, and so flushes the added byte, before the window reads
        // it.
        QFile f(tmp.filePath("bad.orvela3pkg"));
        QVERIFY(f.open(QIODevice::Append));
        // One byte too many is enough for the checksum over the whole file to fail.
        f.write("x");
    }
    auto seen = answer_message_box(QMessageBox::Ok);
    w.choose_file(tmp.filePath("bad.orvela3pkg"));
    QVERIFY(seen->found);
    QCOMPARE(seen->title, QString("Package invalide"));
    QCOMPARE(seen->text, QString("Lecture du package impossible :\nSHA256 global invalide (fichier corrompu)"));
    QCOMPARE(w.file_path(), QString());
    QCOMPARE(w.file_label()->text(), QString("Aucun fichier sélectionné"));
    QCOMPARE(w.info_label()->text(), QString());
    QVERIFY(!w.start_button()->isEnabled());
}

void TestFirmwareWindow::raw_image_limits_data()
{
    QTest::addColumn<bool>("ble");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("refusal");  // "" when accepted
    // 120 Ko is 120 × 1024 = 122880 bytes, and the limit itself is accepted.
    QTest::newRow("BLE at the limit") << true << 122880 << "";
    QTest::newRow("BLE one byte over") << true << 122881
                                       << "La taille du firmware BLE (122,881 octets) dépasse la limite de 120 Ko.\n"
                                          "Vérifiez que vous avez sélectionné le bon fichier.";
    // For the regulation 160 Ko is a minimum: 160 × 1024 = 163840 is accepted, so the refused
    // neighbour is one byte less, not one more.
    QTest::newRow("regulation at the limit") << false << 163840 << "";
    QTest::newRow("regulation one byte short") << false << 163839
                                               << "La taille du firmware Régulateur (163,839 octets) est inférieure à 160 Ko.\n"
                                                  "Vérifiez que vous avez sélectionné le bon fichier.";
    QTest::newRow("empty") << true << 0 << "Le fichier firmware est vide.\nVérifiez que vous avez sélectionné le bon fichier.";
    // 64 × 1024 × 1024 + 1 = 67108865, one byte over the protocol's limit; the message groups the
    // digits with commas.
    QTest::newRow("regulation over 64 MiB") << false << 64 * 1024 * 1024 + 1
                                            << "La taille du firmware (67,108,865 octets) dépasse la limite de 64 Mio "
                                               "du protocole de mise à jour.\n"
                                               "Vérifiez que vous avez sélectionné le bon fichier.";
    // size -1: a unified factory image of that type, within its size limit.
    const QString factory = "Ce fichier est une image usine unifiée (bootloader et application) : elle ne s'envoie pas "
                            "par mise à jour.\nVérifiez que vous avez sélectionné le bon fichier.";
    QTest::newRow("BLE factory image") << true << -1 << factory;
    QTest::newRow("regulation factory image") << false << -1 << factory;
}

void TestFirmwareWindow::raw_image_limits()
{
    QFETCH(bool, ble);
    QFETCH(int, size);
    QFETCH(QString, refusal);
    FirmwareTcpWindow w(core_at(3));
    w.set_timing(fast_timing());
    w.show();
    w.choose_file(size < 0 ? write_factory_image(tmp, "img.bin", ble) : write_image(tmp, "img.bin", size));
    QVERIFY(w.type_row()->isVisible());
    // The type is picked after the file, because its row concerns raw images and is checked as
    // visible just above. The pick decides which limits apply: 122881 bytes are too many as BLE,
    // while 163839 are too few as regulation.
    QTest::mouseClick(ble ? w.ble_choice() : w.regul_choice(), Qt::LeftButton);
    // An accepted row has to go through a complete update, not merely start: one image installed,
    // the bar at 100 and the button turned into "Fermer".
    if (refusal.isEmpty()) {
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
        QVERIFY(w.is_running());
        QVERIFY(run_to_end(w, true));
        QCOMPARE(rig->fw.installed_count(), 1);
        QCOMPARE(w.cancel_button()->text(), QString("Fermer"));
        QCOMPARE(w.progress_bar()->value(), 100);
        return;
    }
    auto seen = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    QVERIFY(seen->found);
    QCOMPARE(seen->title, QString("Fichier invalide"));
    QCOMPARE(seen->text, refusal);
    QVERIFY(!w.is_running());
    // The refusal comes before any exchange, so the controller must have seen no request at all.
    QCOMPARE(rig->fw.requests().size(), 0);
}

void TestFirmwareWindow::empty_ip_is_refused()
{
    FirmwareTcpWindow w(core_at(3));
    w.show();
    // This size meets the regulation's minimum, which leaves the address as the thing to refuse.
    w.choose_file(write_image(tmp, "img.bin", 163840));
    w.ip_edit()->clear();
    // Blanks rather than an empty field: the text has to be trimmed before it is tested.
    QTest::keyClicks(w.ip_edit(), "   ");
    auto seen = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    QVERIFY(seen->found);
    QCOMPARE(seen->title, QString("Erreur"));
    QCOMPARE(seen->text, QString("Veuillez renseigner l'adresse IP."));
}

void TestFirmwareWindow::package_update_lends_the_link_once()
{
    DataModel model;
    // The regulation is older than the packaged 2.4.0 and the BLE is equal to the packaged 1.5.0,
    // so only the regulation is due. The boot versions 1.2 and 1.1 just meet the package's
    // minimums.
    model.set("FMW_REGUL", "2.3.5 (0x00000001) - boot 1.2");
    model.set("FMW_BLE", "1.5.0 (0x00000002) - boot 1.1");
    int releases = 0, reacquires = 0;
    auto core = core_at(2);
    {
        // The two callbacks lend the link and take it back. Returning true grants it, and the
        // counters show how often each was called.
        FirmwareTcpWindow w(
            core, &model, nullptr, [&] { ++releases; return true; }, [&] { ++reacquires; });
        w.set_timing(fast_timing());
        w.show();
        w.choose_file(write_package(tmp, "p.orvela3pkg"));
        QVERIFY(w.info_label()->text().contains("⚡  Régul 2.3.5 → 2.4.0"));
        QVERIFY(w.info_label()->text().contains("✓  BLE   1.5.0 → 1.5.0"));

        auto sections = launch_sections();
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
        QVERIFY(sections->answered);
        QVERIFY(run_to_end(w, true));
        QCOMPARE(rig->fw.installed_image(1), std::optional<QByteArray>(QByteArray(3000, 'R')));
        // The BLE was already at the packaged version, so its box was left unticked and nothing
        // was sent for it.
        QVERIFY(!rig->fw.installed_image(3));
        // A key that was not set reads "--", so anything else means the run recorded its date in
        // the model.
        QVERIFY(model.get("_pending_fw_date") != "--");
        QCOMPARE(releases, 1);
        QVERIFY(!w.log_view()->toPlainText().isEmpty());

        // A second run reuses the plan as the last choice left it; the link stays lent.
        auto again = launch_sections([](SelectSectionsDialog *d) {
            QVERIFY(d->regul_box()->isChecked());
            QVERIFY(!d->ble_box()->isChecked());
        });
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
        QVERIFY(again->answered);
        QVERIFY(run_to_end(w, true));
        QCOMPARE(releases, 1);
        // The end of a run does not give the link back; closing the window does, as checked after
        // "Fermer".
        QCOMPARE(reacquires, 0);

        QTest::mouseClick(w.cancel_button(), Qt::LeftButton);  // "Fermer"
        QVERIFY(!w.isVisible());
        QCOMPARE(reacquires, 1);
    }
    // The window has now been destroyed as well, and this must not hand the link back a second
    // time.
    QCOMPARE(reacquires, 1);
}

void TestFirmwareWindow::another_ip_uses_no_model_and_restores_the_core_address()
{
    // A second simulated controller beside the one from init(), so the test can tell which of the
    // two received the update.
    FwRig other(test_ip("8.12"));
    QVERIFY(other.ok);
    DataModel model;
    model.set("FMW_REGUL", "2.4.0 (0x00000001) - boot 1.2");
    model.set("FMW_BLE", "1.5.0 (0x00000002) - boot 1.1");
    auto core = core_at(2);
    bool released = false;
    // Records the core's address at the moment the link is taken back, not after the window has
    // finished closing.
    QString ip_at_reacquire;
    FirmwareTcpWindow w(
        core, &model, nullptr, [&] { return released = true; }, [&] { ip_at_reacquire = core->target_ip; });
    w.set_timing(fast_timing());
    w.show();
    w.choose_file(write_package(tmp, "p.orvela3pkg"));
    w.ip_edit()->setText(test_ip("8.12"));
    // Up to date on the supervised controller, unknown on the other one: both ticked.
    auto sections = launch_sections([](SelectSectionsDialog *d) {
        QVERIFY(d->regul_box()->isChecked());
        QVERIFY(d->ble_box()->isChecked());
    });
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    QVERIFY(sections->answered);
    // The typed address becomes the core's target for the duration of the run.
    QCOMPARE(core->target_ip, test_ip("8.12"));
    QVERIFY(run_to_end(w, true));
    QVERIFY(other.fw.installed_image(1));
    // The model describes the supervised controller, so a date written to the other one must not
    // appear in it.
    QCOMPARE(model.get("_pending_fw_date"), QString("--"));
    QVERIFY(released);
    w.reject();
    // The address has to be restored before the callback runs; otherwise the link would be
    // reopened towards the controller that was just updated.
    QCOMPARE(ip_at_reacquire, IP);
    QCOMPARE(core->target_ip, IP);
}

// The plan lines are those of the controller in the IP field: the
// supervised one's versions, or unknown versions for any other address.
void TestFirmwareWindow::plan_lines_follow_the_ip_field_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("regul");
    QTest::addColumn<QString>("ble");
    QTest::newRow("another controller") << test_ip("8.12") << "⚡  Régul -- → 2.4.0"
                                        << "⚡  BLE   -- → 1.5.0";
    QTest::newRow("its own again") << IP << "✓  Régul 2.4.0 → 2.4.0"
                                   << "✓  BLE   1.5.0 → 1.5.0";
    // Blanks around the address are ignored: this still counts as the supervised controller, and
    // its versions come back.
    QTest::newRow("its own, with blanks") << "  " + IP + " "
                                          << "✓  Régul 2.4.0 → 2.4.0"
                                          << "✓  BLE   1.5.0 → 1.5.0";
}

void TestFirmwareWindow::plan_lines_follow_the_ip_field()
{
    QFETCH(QString, typed);
    QFETCH(QString, regul);
    QFETCH(QString, ble);
    DataModel model;
    model.set("FMW_REGUL", "2.4.0 (0x00000001) - boot 1.2");
    model.set("FMW_BLE", "1.5.0 (0x00000002) - boot 1.1");
    FirmwareTcpWindow w(core_at(2), &model);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.choose_file(write_package(tmp, "p.orvela3pkg"));
    // Starting point: the field holds the core's address, so the versions come from the model.
    QVERIFY(w.info_label()->text().contains("✓  Régul 2.4.0 → 2.4.0"));
    // First away from the supervised controller, then to the row's address.
    for (const QString &text : {test_ip("8.13"), typed}) {
        // Selecting everything makes the typed text replace the old one. The keys arrive one by
        // one, so the field passes through incomplete addresses, and the lines must be right after
        // the last key.
        w.ip_edit()->setFocus();
        w.ip_edit()->selectAll();
        QTest::keyClicks(w.ip_edit(), text);
    }
    const QStringList lines = w.info_label()->text().split('\n');
    // Comparing the full list also catches a line left over from the previous address or added
    // twice.
    QCOMPARE(lines, (QStringList{"Package : PKG_TEST", regul, ble}));
}

void TestFirmwareWindow::blocked_package_cannot_start()
{
    DataModel model;
    model.set("FMW_REGUL", "2.5.0 (0x00000001) - boot 1.2");  // newer: downgrade refused
    FirmwareTcpWindow w(core_at(2), &model);
    w.show();
    w.choose_file(write_package(tmp, "p.orvela3pkg"));
    auto seen = answer_message_box(QMessageBox::Ok);
    // The package can still be chosen; it is the start click that refuses it, with the constraints
    // listed in a box and no section dialog to answer first.
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    QVERIFY(seen->found);
    QCOMPARE(seen->title, QString("Package incompatible"));
    QVERIFY(seen->text.startsWith("Des contraintes bloquent l'application de ce package :\n\nRégul  : ✘ Bloqué"));
    QVERIFY(!w.is_running());
}

void TestFirmwareWindow::unticked_regulation_blocks_a_ble_that_needs_it()
{
    DataModel model;
    model.set("FMW_REGUL", "2.3.5 (0x00000001) - boot 1.2");
    model.set("FMW_BLE", "1.4.0 (0x00000002) - boot 1.1");
    FirmwareTcpWindow w(core_at(2), &model);
    w.show();
    w.choose_file(write_package(tmp, "p.orvela3pkg"));
    QVERIFY(!w.plan()->has_blocker());  // the package's regulation 2.4.0 satisfies the BLE
    // Without its regulation the package would put the BLE on a controller at 2.3.5, below the
    // 2.4.0 it needs. The plan had no blocker when the file was chosen, so the constraints have to
    // be checked again on the ticked sections.
    auto sections = launch_sections([](SelectSectionsDialog *d) { d->regul_box()->setChecked(false); });
    // Armed together with the section dialog's answer, because the refusal follows that dialog; it
    // has 10 s to appear.
    auto blocked = answer_message_box(QMessageBox::Ok, 10000);
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    QVERIFY(sections->answered);
    QTRY_VERIFY(blocked->found);
    QCOMPARE(blocked->title, QString("Package incompatible"));
    QVERIFY(blocked->text.contains("Appli régul actuel 2.3.5 < minimum requis 2.4.0"));
    QVERIFY(!w.is_running());
    QCOMPARE(rig->fw.requests().size(), 0);
}

void TestFirmwareWindow::foreign_hardware_target_asks_first()
{
    FirmwareTcpWindow w(core_at(2));
    w.show();
    // Everything but the hardware target is as in the other packages, so the question can only be
    // about "OTHER".
    w.choose_file(write_package(tmp, "p.orvela3pkg", "OTHER"));
    auto seen = answer_message_box(QMessageBox::No);
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    QVERIFY(seen->found);
    QCOMPARE(seen->title, QString("Cible matérielle"));
    QVERIFY(!w.is_running());
    // Answering No must leave the controller without a single request.
    QCOMPARE(rig->fw.requests().size(), 0);
}

void TestFirmwareWindow::close_during_a_run_asks_first()
{
    rig->fw.set_ble_step_ms(60000);  // the BLE transfer lasts until cancelled
    FirmwareTcpWindow w(core_at(3));
    w.set_timing(fast_timing());
    w.show();
    // 4096 bytes are well under the BLE limit, so the run gets as far as the transfer.
    w.choose_file(write_image(tmp, "ble.bin", 4096));
    QTest::mouseClick(w.ble_choice(), Qt::LeftButton);
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    // Waits until the transfer is under way, so that closing interrupts real work and not the
    // preparation.
    QTRY_VERIFY_WITH_TIMEOUT(w.status_label()->text() == "Transfert BLE en cours...", 10000);

    auto no = answer_message_box(QMessageBox::No);
    // Two ways of leaving are tried: Escape here, answered No, and close() below, answered Yes.
    // After No both the window and the run have to go on.
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(no->found);
    QCOMPARE(no->title, QString("Mise à jour en cours"));
    QVERIFY(w.isVisible());
    QVERIFY(w.is_running());

    auto yes = answer_message_box(QMessageBox::Yes);
    w.close();
    QVERIFY(yes->found);
    QVERIFY(!w.isVisible());
    // By the time close() returns, the run must no longer count as running.
    QVERIFY(!w.is_running());
    QCOMPARE(rig->fw.count(0x13), 0);
}

void TestFirmwareWindow::late_switch_answer_is_recorded_by_the_state_data()
{
    QTest::addColumn<bool>("stuck");
    QTest::addColumn<QString>("message");
    // What the control window is told on taking its link back: -1 nothing,
    // 0 in its bootloader with a valid application.
    QTest::addColumn<int>("left");
    QTest::newRow("switch done: the update goes on") << false << "Mise à jour terminée avec succès !" << -1;
    QTest::newRow("switch never ends: left in the bootloader")
        << true
        << "Timeout Polling basculement bootloader (2s) — état cible : Bootloader, dernier état lu : Transition → "
           "Bootloader"
        << 0;
}

// The switch's answer comes after the time-out while the controller obeys it.
void TestFirmwareWindow::late_switch_answer_is_recorded_by_the_state()
{
    QFETCH(bool, stuck);
    QFETCH(QString, message);
    QFETCH(int, left);
    // The answer is held for 1500 ms while the window waits 0.5 s for it, so the time-out strikes
    // about a second before the answer arrives.
    rig->fw.add_fault(SimFwFault::delay(simfw::STATE_WRITE, 1500, 1));
    // When stuck, the controller stays in the transition, and waiting longer for the bootloader
    // cannot succeed.
    rig->fw.set_stuck_in_transition(stuck);
    FwTiming timing = fast_timing();
    timing.state_write_timeout = 0.5;
    // This is the "2s" quoted in the expected time-out message; change both together.
    timing.boot_wait_seconds = 2;
    FirmwareTcpWindow w(core_at(3));
    w.set_timing(timing);
    w.show();
    const QString path = write_image(tmp, "regul.bin", 163840);
    w.choose_file(path);
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    QString said;
    QVERIFY(run_to_end(w, !stuck, &said));
    QCOMPARE(said, message);
    // Three cases in one int: -1 becomes an empty optional, nothing to report, while 0 becomes an
    // optional holding false, which is not the same as empty.
    QCOMPARE(w.left_in_bootloader(IP), left < 0 ? std::optional<bool>() : std::optional<bool>(left != 0));
    QCOMPARE(rig->fw.installed_image(FW_TYPE_APP_REGUL).has_value(), !stuck);
    // The controller's own state confirms the verdict: back in the application after the update,
    // or still on its way to the bootloader.
    QCOMPARE(rig->fw.state(), int(stuck ? simfw::GOING_BOOT : simfw::APP));
    // Both rows take this path: a missing answer is not treated as a failure until the
    // controller's state has been read.
    QVERIFY(w.log_view()->toPlainText().contains("  ⚠ Basculement bootloader sans réponse : lecture de l'état du contrôleur..."));
}

void TestFirmwareWindow::worker_outliving_the_window_data()
{
    QTest::addColumn<bool>("control_window_closes");
    QTest::newRow("control window still open: the date reaches its model") << false;
    QTest::newRow("control window closed meanwhile: the date is dropped") << true;
}

// Closed during the date write, which no cancel stops, the window lets the
// worker finish on its own; the control window may be gone by then.
void TestFirmwareWindow::worker_outliving_the_window()
{
    QFETCH(bool, control_window_closes);
    // The controller takes longer over the date than the window waits on closing.
    rig->dvk.add_fault(SimFault::delay(FirmwareTcpWindow::CLOSE_WAIT_MS + 2000, SimMatch{103, {}, CONN_DATE_MAJ_FMW}));
    FwTiming timing = fast_timing();
    // Has to outlast the delay set above, or the worker would give up on the date before the
    // answer comes.
    timing.date_reply_timeout = 10.0;
    // Held by pointer so that the test can destroy it while the worker is still running.
    auto model = std::make_unique<DataModel>();
    // Declared outside the block to survive the window; it turns null by itself when the worker is
    // deleted.
    QPointer<FwWorker> worker;
    {
        FirmwareTcpWindow w(core_at(3), model.get());
        w.set_timing(timing);
        w.show();
        w.choose_file(write_image(tmp, "regul.bin", 163840));
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
        worker = w.worker();
        QVERIFY(worker);
        // This log line marks the date write. Closing any earlier would meet a stage that can
        // still be cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(w.log_view()->toPlainText().contains("  Date MaJ firmware : "), 20000);

        auto yes = answer_message_box(QMessageBox::Yes);
        w.close();
        QVERIFY(yes->found);
        QVERIFY(!w.isVisible());
        QVERIFY(!w.is_running());
        QVERIFY(worker);  // still writing the date
    }
    // The model goes while the worker still waits for its answer, so the late date must find out
    // that its destination no longer exists.
    if (control_window_closes)
        model.reset();
    // The worker and its thread go once the run has ended.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    // The controller has stored the date in both rows, whether or not a model was left to receive
    // it.
    const std::optional<quint32> word = rig->dvk.flash_item(CONN_DATE_MAJ_FMW);
    QVERIFY(word);
    if (!control_window_closes) {
        // The model gets the same word twice: as a plain decimal number for the pending date, and
        // formatted for display.
        QCOMPARE(model->get("_pending_fw_date"), QString::number(*word));
        QCOMPARE(model->get("FMW_DATE"), format_fw_date(*word));
    }
}

ORVELA_TEST_MAIN(TestFirmwareWindow)
#include "tst_firmware_window.moc"
