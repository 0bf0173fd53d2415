// Plan presentation: the firmware texts of the control window, the plan
// summary, temporary section files, forcing, and the two section dialogs.
#include "folder_test_main.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "link/data_model.h"
#include "grab_folder.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The sections are filled by position: type, version, minimum bootloader, second minimum, hardware
// target, payload. A reordered Section struct could still compile here with the strings in the
// wrong fields. The tests below get their plans by changing the installed versions against this
// one package.
OrvelaPackage sample_package()
{
    OrvelaPackage p;
    p.pkg_name = "PKG";
    p.regul = {SECTION_REGUL, "2.4.0", "1.2", "", "ORVELA3", "R"};
    p.ble = {SECTION_BLE, "1.5.0", "1.1", "2.4.0", "ORVELA3", "B"};
    return p;
}

// On the indicator: a box stretched by its layout takes no click far right of its text.
void click_box(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

}  // namespace

// Tests the helpers and drives the dialogs with simulated clicks. The dialogs are opened with
// show() and not exec(), so no nested event loop holds up the test.
class TestPkgUiHelpers : public QObject
{
    Q_OBJECT

private:
    // Receives the temporary files of the code under test and is deleted together with the test
    // object.
    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase();
    void parse_fmw_string_data();
    void parse_fmw_string();
    void versions_from_the_model();
    void plan_summary();
    void temp_section_file();
    void force_plan_sections_rewrites_every_reason();
    void select_sections_dialog();
    void select_sections_dialog_with_nothing_to_do();
    void already_up_to_date_dialog();
};

void TestPkgUiHelpers::initTestCase()
{
    // Qt Test calls initTestCase before the other slots, so the variable is set before a temporary
    // file is created. On Unix, QDir::tempPath() takes its folder from TMPDIR.
    qputenv("TMPDIR", tmp.path().toUtf8());
}

// The application needs three numbers and the bootloader keeps two: "2.1.5" gives "2.1", while
// "1.2" alone gives nothing. Text that does not match yields empty strings, not an error.
void TestPkgUiHelpers::parse_fmw_string_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("boot");
    // The control window's own form.
    QTest::newRow("control window form") << "1.2.3 (0x0000ABCD) - boot 1.0"
                                         << "1.2.3"
                                         << "1.0";
    QTest::newRow("checksum word form") << "1.2.3 (checksum 0xAB) - boot 2.1"
                                        << "1.2.3"
                                        << "2.1";
    QTest::newRow("no checksum") << "1.2.3 - boot 2.1"
                                 << "1.2.3"
                                 << "2.1";
    QTest::newRow("application only") << "1.2.3"
                                      << "1.2.3"
                                      << "";
    QTest::newRow("three-number bootloader") << "1.2.3 - boot 2.1.5"
                                             << "1.2.3"
                                             << "2.1";
    QTest::newRow("blanks around") << "  10.0.7 (0xDEADBEEF) - boot 3.4  "
                                   << "10.0.7"
                                   << "3.4";
    QTest::newRow("two numbers") << "1.2"
                                 << ""
                                 << "";
    QTest::newRow("dashes") << "--"
                            << ""
                            << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestPkgUiHelpers::parse_fmw_string()
{
    QFETCH(QString, text);
    QFETCH(QString, app);
    QFETCH(QString, boot);
    // The :: reaches the free function, which the slot of the same name would otherwise hide.
    const FmwVersions v = ::parse_fmw_string(text);
    QCOMPARE(v.app, app);
    QCOMPARE(v.boot, boot);
}

// A null model is allowed and gives four empty versions. With a model, the text stored under
// FMW_REGUL is split into application and bootloader.
void TestPkgUiHelpers::versions_from_the_model()
{
    const CurrentVersions none = extract_versions_from_model(nullptr);
    QVERIFY(none.regul.isEmpty() && none.regul_boot.isEmpty() && none.ble.isEmpty() && none.ble_boot.isEmpty());

    DataModel model;
    model.set("FMW_REGUL", "2.3.5 (0x12345678) - boot 1.2");
    const CurrentVersions v = extract_versions_from_model(&model);
    QCOMPARE(v.regul, QString("2.3.5"));
    QCOMPARE(v.regul_boot, QString("1.2"));
    QCOMPARE(v.ble, QString());  // "--" until read
}

// The arguments after the package are the installed regulation and BLE versions, then their
// bootloaders. Regulation goes from 2.3.5 to 2.4.0, while BLE is already at 1.5.0, so one summary
// shows both a section to flash and one to skip.
void TestPkgUiHelpers::plan_summary()
{
    const UpdatePlan plan = compute_plan(sample_package(), "2.3.5", "1.5.0", "1.2", "1.1");
    QCOMPARE(format_plan_summary(plan), QString("Régul  : ⚡ À flasher  [2.3.5 → 2.4.0]\n"
                                                "         Mise à jour Régul 2.3.5 -> 2.4.0\n"
                                                "BLE    : ✓ Déjà à jour  [1.5.0 → 1.5.0]\n"
                                                "         BLE déjà en version 1.5.0"));
    // An unknown action is shown as its own text.
    QCOMPARE(action_label("OTHER"), QString("OTHER"));
}

void TestPkgUiHelpers::temp_section_file()
{
    Section s;
    s.bin_data = QByteArray("image bytes");
    const QString path = write_section_tempfile(s);
    QVERIFY(QFileInfo(path).fileName().startsWith("orvela3pkg_"));
    QVERIFY(path.endsWith(".bin"));
    // Both sides are made canonical, because the temporary folder may be reached through a
    // symbolic link and the plain paths would then differ.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).canonicalPath(), QDir(tmp.path()).canonicalPath());
    // The masked result must be empty: neither the group nor other users may read the image.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), s.bin_data);
    f.close();
    cleanup_tempfile(path);
    QVERIFY(!QFile::exists(path));
    cleanup_tempfile(path);  // a missing file is no error
    // Covers a caller that has no file to remove.
    cleanup_tempfile(std::nullopt);
}

// The flags stand for regulation and BLE, in that order. The plan is changed in place, and the
// reason is replaced even where the action stays the same: regulation was already an update, BLE
// already a skip.
void TestPkgUiHelpers::force_plan_sections_rewrites_every_reason()
{
    UpdatePlan plan = compute_plan(sample_package(), "2.3.5", "1.5.0", "1.2", "1.1");
    force_plan_sections(plan, true, false);
    QCOMPARE(plan.regul.action, QString(ACTION_UPDATE));
    QCOMPARE(plan.regul.reason, QString("Réinstallation forcée en 2.4.0"));
    QCOMPARE(plan.ble.action, QString(ACTION_SKIP));
    QCOMPARE(plan.ble.reason, QString("Non sélectionné pour réinstallation"));
    // Works on the plan left by the first call, so the forced update must be withdrawn again.
    force_plan_sections(plan, false, false);
    QVERIFY(!plan.has_update());
    QVERIFY(!plan.has_blocker());
}

void TestPkgUiHelpers::select_sections_dialog()
{
    // Regulation to flash, BLE blocked.
    const UpdatePlan plan = compute_plan(sample_package(), "2.3.5", "1.4.0", "1.2", "1.0");
    SelectSectionsDialog dlg(nullptr, "PKG", plan);
    QCOMPARE(dlg.windowTitle(), QString("Sélection des sections"));
    QCOMPARE(dlg.regul_box()->text(), QString("Régulateur  ⚡  2.3.5 → 2.4.0"));
    QCOMPARE(dlg.ble_box()->text(), QString("BLE  ✘  1.4.0 → 1.5.0"));
    QVERIFY(dlg.regul_box()->isChecked());
    QVERIFY(!dlg.ble_box()->isEnabled());
    QVERIFY(dlg.launch_button()->isEnabled());
    dlg.show();
    // Clearing the one usable box must disable the launch button; the second click checks it again
    // so that the dialog can be accepted.
    click_box(dlg.regul_box());
    QVERIFY(!dlg.launch_button()->isEnabled());
    click_box(dlg.regul_box());
    QTest::mouseClick(dlg.launch_button(), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(dlg.flash_regul);
    QVERIFY(!dlg.flash_ble);
    // The picture is a by-product for viewing; the result of save() is not tested.
    dlg.grab().save(grab_path("firmware_select_sections.png"));
}

// Sections already up to date start unchecked but can still be chosen, which enables the launch
// button.
void TestPkgUiHelpers::select_sections_dialog_with_nothing_to_do()
{
    const UpdatePlan plan = compute_plan(sample_package(), "2.4.0", "1.5.0", "1.2", "1.1");
    SelectSectionsDialog dlg(nullptr, "PKG", plan);
    QVERIFY(!dlg.regul_box()->isChecked() && !dlg.ble_box()->isChecked());
    QVERIFY(!dlg.launch_button()->isEnabled());
    dlg.show();
    click_box(dlg.ble_box());
    QVERIFY(dlg.launch_button()->isEnabled());
    // The BLE box is checked at this point, so a false flag shows that cancelling does not pass
    // the choice on.
    dlg.reject();
    QVERIFY(!dlg.flash_ble);
}

// The boxes start unchecked and the force button disabled, so a reinstallation takes a deliberate
// choice. Checking BLE alone must set force_ble and leave force_regul false.
void TestPkgUiHelpers::already_up_to_date_dialog()
{
    const UpdatePlan plan = compute_plan(sample_package(), "2.4.0", "1.5.0", "1.2", "1.1");
    AlreadyUpToDateDialog dlg(nullptr, plan, true);
    QCOMPARE(dlg.regul_box()->text(), QString("Réinstaller Régul  (2.4.0)"));
    QCOMPARE(dlg.ble_box()->text(), QString("Réinstaller BLE  (1.5.0)"));
    QVERIFY(!dlg.force_button()->isEnabled());
    dlg.show();
    click_box(dlg.ble_box());
    QVERIFY(dlg.force_button()->isEnabled());
    QTest::mouseClick(dlg.force_button(), Qt::LeftButton);
    QVERIFY(!dlg.force_regul);
    QVERIFY(dlg.force_ble);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    dlg.grab().save(grab_path("firmware_up_to_date.png"));
}

ORVELA_TEST_MAIN(TestPkgUiHelpers)
#include "tst_pkg_ui_helpers.moc"
