// Version reading and the update plan: a table of controller versions against
// one package.
#include "folder_test_main.h"
#include "firmware/orvela3pkg_update_logic.h"

#include <QtTest>

namespace {

// Regulation 2.4.0 needing bootloader 1.2; BLE 1.5.0 needing BLE bootloader 1.1
// and regulation 2.4.0.
OrvelaPackage plan_package(bool downgrade = false)
{
    // A fresh package on each call, so a test can overwrite its fields without touching another
    // row's package.
    OrvelaPackage p;
    p.pkg_name = "P";
    p.downgrade_allowed = downgrade;
    // Order of the strings: firmware version, minimum for the section's own bootloader, minimum
    // regulation firmware. The regulation gives no minimum in the last place.
    p.regul = {SECTION_REGUL, "2.4.0", "1.2", "", "ORVELA3", "R"};
    p.ble = {SECTION_BLE, "1.5.0", "1.1", "2.4.0", "ORVELA3", "B"};
    return p;
}

}  // namespace

// Qt Test runs each slot whose name ends in _data once to fill a table, then calls the slot of the
// same name once per row, so the two must keep their column names and types in step.
class TestUpdatePlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_version_data();
    void parse_version();
    void compare_versions_data();
    void compare_versions();
    void plans_data();
    void plans();
    void unreadable_target_versions_data();
    void unreadable_target_versions();
};

void TestUpdatePlan::parse_version_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("triple");  // "" for nothing
    QTest::newRow("three numbers") << "2.3.1"
                                   << "2,3,1";
    // A missing third number counts as 0, so 2.3 and 2.3.0 give the same triple and compare as
    // equal.
    QTest::newRow("two numbers") << "2.3"
                                 << "2,3,0";
    QTest::newRow("trailing point") << "2.3."
                                    << "2,3,0";
    // Reading stops after the numbers, so a controller string that carries a checksum and a
    // bootloader still yields its version.
    QTest::newRow("with checksum") << "2.3.1 (0xDEADBEEF) - boot 1.0"
                                   << "2,3,1";
    QTest::newRow("leading blanks") << "  1.5"
                                    << "1,5,0";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("dashes") << "--"
                            << "";
    // Two numbers are the minimum: 7 alone is not read as 7.0.0.
    QTest::newRow("lone number") << "7"
                                 << "";
    QTest::newRow("letter first") << "v1.2"
                                  << "";
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value. The first number stops
    // there instead of wrapping round to a small version, and the 1 after the point is still read.
    QTest::newRow("huge number saturates") << "99999999999999999999999.1"
                                           << "18446744073709551615,1,0";
}

void TestUpdatePlan::parse_version()
{
    QFETCH(QString, text);
    QFETCH(QString, triple);
    // The leading :: is needed because the slot of the same name hides the free function inside
    // this class.
    const auto v = ::parse_version(text);
    // An empty expected triple means the text must give no version. The early return keeps the
    // empty optional from being dereferenced below.
    if (triple.isEmpty()) {
        QVERIFY(!v);
        return;
    }
    QVERIFY(v);
    QCOMPARE(QStringLiteral("%1,%2,%3").arg((*v)[0]).arg((*v)[1]).arg((*v)[2]), triple);
}

void TestUpdatePlan::compare_versions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");  // 9 for nothing
    QTest::newRow("equal with missing third") << "1.5"
                                              << "1.5.0" << 0;
    QTest::newRow("first number decides") << "2.0.0"
                                          << "1.9.9" << 1;
    // As text "1.10.0" sorts before "1.9.0", because '1' comes before '9'; as numbers 10 is above
    // 9, so the result is 1.
    QTest::newRow("numeric, not text") << "1.10.0"
                                       << "1.9.0" << 1;
    QTest::newRow("below") << "2.3.5"
                           << "2.4.0" << -1;
    // One unreadable side is enough to leave the comparison without a result.
    QTest::newRow("unknown") << "--"
                             << "2.4.0" << 9;
}

void TestUpdatePlan::compare_versions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    const auto r = ::compare_versions(a, b);
    // 9 lies outside the results -1, 0 and 1, so a missing result cannot be mistaken for a real
    // one.
    QCOMPARE(r.value_or(9), result);
}

void TestUpdatePlan::plans_data()
{
    QTest::addColumn<bool>("downgrade");
    // This order pairs each firmware with its bootloader and is not the argument order of
    // compute_plan; plans() rearranges it.
    QTest::addColumn<QStringList>("current");  // regul, regul boot, ble, ble boot
    QTest::addColumn<QString>("regul_action");
    QTest::addColumn<QString>("regul_reason");
    QTest::addColumn<QString>("ble_action");
    QTest::addColumn<QString>("ble_reason");
    QTest::addColumn<bool>("has_update");
    QTest::addColumn<bool>("has_blocker");

    // Bootloader 1.2 against a minimum of 1.2 passes: a minimum is met by an equal version.
    QTest::newRow("regulation upgrade, BLE up to date")
        << false << QStringList{"2.3.5", "1.2", "1.5.0", "1.1"} << "UPDATE"
        << "Mise à jour Régul 2.3.5 -> 2.4.0"
        << "SKIP"
        << "BLE déjà en version 1.5.0" << true << false;
    // The regulation stays at 2.3.5, below the 2.4.0 that the BLE section asks for, yet the BLE is
    // skipped and not blocked: a section already at its target is not held to its minimum.
    QTest::newRow("regulation bootloader too old")
        << false << QStringList{"2.3.5", "1.1", "1.5.0", "1.1"} << "BLOCKED"
        << "Bootloader régul actuel 1.1 < minimum requis 1.2"
        << "SKIP"
        << "BLE déjà en version 1.5.0" << false << true;
    // Regulation 2.4.0 will not be flashed, so the BLE minimum is checked against the 2.3.5 that
    // remains.
    QTest::newRow("BLE blocked by the regulation the controller keeps")
        << false << QStringList{"2.3.5", "1.1", "1.4.0", "1.1"} << "BLOCKED"
        << "Bootloader régul actuel 1.1 < minimum requis 1.2"
        << "BLOCKED"
        << "Appli régul actuel 2.3.5 < minimum requis 2.4.0" << false << true;
    // The same BLE 1.4.0 passes here because the regulation goes to 2.4.0 in this plan, and that
    // target, not the current 2.3.5, is what the minimum is checked against.
    QTest::newRow("BLE unblocked by the package's own regulation")
        << false << QStringList{"2.3.5", "1.2", "1.4.0", "1.1"} << "UPDATE"
        << "Mise à jour Régul 2.3.5 -> 2.4.0"
        << "UPDATE"
        << "Mise à jour BLE 1.4.0 -> 1.5.0" << true << false;
    QTest::newRow("downgrade refused")
        << false << QStringList{"2.5.0", "1.2", "1.5.0", "1.1"} << "BLOCKED"
        << "Downgrade Régul 2.5.0 -> 2.4.0 interdit"
        << "SKIP"
        << "BLE déjà en version 1.5.0" << false << true;
    QTest::newRow("downgrade allowed")
        << true << QStringList{"2.5.0", "1.2", "1.5.0", "1.1"} << "UPDATE"
        << "Downgrade Régul 2.5.0 -> 2.4.0 (autorisé)"
        << "SKIP"
        << "BLE déjà en version 1.5.0" << true << false;
    // The permission lifts only the refusal of a lower version; bootloader 1.0 is still below 1.2,
    // and that is the reason reported.
    QTest::newRow("allowed downgrade still needs the bootloader")
        << true << QStringList{"2.5.0", "1.0", "1.5.0", "1.1"} << "BLOCKED"
        << "Bootloader régul actuel 1.0 < minimum requis 1.2"
        << "SKIP"
        << "BLE déjà en version 1.5.0" << false << true;
    // Both "--" and an empty string count as unknown. An unknown firmware version leads to a
    // flash, and an unknown bootloader version does not block it.
    QTest::newRow("unknown versions")
        << false << QStringList{"--", "--", "", ""} << "UPDATE"
        << "Version Régul actuelle inconnue — flash forcé"
        << "UPDATE"
        << "Version BLE actuelle inconnue — flash forcé" << true << false;
    // The reason quotes the package's spelling, 1.5.0, not the 1.5 that the controller reported.
    QTest::newRow("BLE 1.5 equals 1.5.0")
        << false << QStringList{"2.4.0", "1.2", "1.5", "1.1"} << "SKIP"
        << "Régul déjà en version 2.4.0"
        << "SKIP"
        << "BLE déjà en version 1.5.0" << false << false;
    // The two flags are independent: the regulation sets has_update while the BLE, with bootloader
    // 1.0 below 1.1, sets has_blocker.
    QTest::newRow("update and blocker together")
        << false << QStringList{"2.3.5", "1.2", "1.4.0", "1.0"} << "UPDATE"
        << "Mise à jour Régul 2.3.5 -> 2.4.0"
        << "BLOCKED"
        << "Bootloader BLE actuel 1.0 < minimum requis 1.1" << true << true;
    QTest::newRow("both BLE minima fail: the bootloader's reason")
        << false << QStringList{"2.5.0", "1.2", "1.4.0", "1.0"} << "BLOCKED"
        << "Downgrade Régul 2.5.0 -> 2.4.0 interdit"
        << "BLOCKED"
        << "Bootloader BLE actuel 1.0 < minimum requis 1.1" << false << true;
}

void TestUpdatePlan::plans()
{
    QFETCH(bool, downgrade);
    QFETCH(QStringList, current);
    QFETCH(QString, regul_action);
    QFETCH(QString, regul_reason);
    QFETCH(QString, ble_action);
    QFETCH(QString, ble_reason);
    QFETCH(bool, has_update);
    QFETCH(bool, has_blocker);

    // compute_plan takes both firmware versions first and then both bootloaders, hence the indexes
    // 0, 2, 1, 3.
    const UpdatePlan plan = compute_plan(plan_package(downgrade), current[0], current[2], current[1], current[3]);
    QCOMPARE(plan.regul.action, regul_action);
    QCOMPARE(plan.regul.reason, regul_reason);
    QCOMPARE(plan.ble.action, ble_action);
    QCOMPARE(plan.ble.reason, ble_reason);
    QCOMPARE(plan.has_update(), has_update);
    QCOMPARE(plan.has_blocker(), has_blocker);
    QCOMPARE(plan.regul.section_type, SECTION_REGUL);
    QCOMPARE(plan.ble.section_type, SECTION_BLE);
    // The plan turns an empty current version into "--", so a reader of the plan meets one form of
    // unknown; other text passes unchanged.
    QCOMPARE(plan.regul.current_version, current[0].isEmpty() ? QString("--") : current[0]);
    QCOMPARE(plan.ble.current_version, current[2].isEmpty() ? QString("--") : current[2]);
    // The target is filled in whatever the action, also for a skipped or blocked section.
    QCOMPARE(plan.regul.target_version, QString("2.4.0"));
    QCOMPARE(plan.ble.target_version, QString("1.5.0"));
}

void TestUpdatePlan::unreadable_target_versions_data()
{
    QTest::addColumn<QString>("regul_target");
    QTest::addColumn<QString>("ble_target");
    QTest::addColumn<QStringList>("current");  // regul, regul boot, ble, ble boot
    QTest::addColumn<QString>("regul_action");
    QTest::addColumn<QString>("regul_reason");
    QTest::addColumn<QString>("ble_action");
    QTest::addColumn<QString>("ble_reason");

    const QString regul_unreadable = "Version cible illisible dans le package : 'v2.4'";
    const QString ble_unreadable = "Version cible illisible dans le package : 'x.y.z'";
    // An unknown controller version would force a flash, but an unreadable target is decided first
    // and blocks.
    QTest::newRow("both unreadable, controller unknown")
        << "v2.4"
        << "x.y.z" << QStringList{"--", "--", "--", "--"} << "BLOCKED" << regul_unreadable << "BLOCKED"
        << ble_unreadable;
    QTest::newRow("both unreadable, controller known")
        << "v2.4"
        << "x.y.z" << QStringList{"2.3.5", "1.2", "1.4.0", "1.1"} << "BLOCKED" << regul_unreadable
        << "BLOCKED" << ble_unreadable;
    // With its own target unreadable the regulation keeps 2.3.5, so the BLE misses its 2.4.0
    // minimum although its own target is fine.
    QTest::newRow("regulation unreadable: the BLE is checked against the regulation kept")
        << "v2.4"
        << "1.5.0" << QStringList{"2.3.5", "1.2", "1.4.0", "1.1"} << "BLOCKED" << regul_unreadable
        << "BLOCKED"
        << "Appli régul actuel 2.3.5 < minimum requis 2.4.0";
    QTest::newRow("BLE unreadable, regulation flashed")
        << "2.4.0"
        << "x.y.z" << QStringList{"2.3.5", "1.2", "1.4.0", "1.1"} << "UPDATE"
        << "Mise à jour Régul 2.3.5 -> 2.4.0"
        << "BLOCKED" << ble_unreadable;
    // The empty target appears as two bare quotes in the reason. The BLE already runs 1.5.0 and is
    // skipped, even with the regulation unknown and blocked.
    QTest::newRow("empty target") << ""
                                  << "1.5.0" << QStringList{"--", "--", "1.5.0", "1.1"} << "BLOCKED"
                                  << "Version cible illisible dans le package : ''"
                                  << "SKIP"
                                  << "BLE déjà en version 1.5.0";
}

// A target that is no version blocks its section with a reason that names the
// package, whatever the controller runs.
void TestUpdatePlan::unreadable_target_versions()
{
    QFETCH(QString, regul_target);
    QFETCH(QString, ble_target);
    QFETCH(QStringList, current);
    QFETCH(QString, regul_action);
    QFETCH(QString, regul_reason);
    QFETCH(QString, ble_action);
    QFETCH(QString, ble_reason);

    // Starting from the valid package and replacing just the two versions leaves the minima in
    // force, which the BLE rows depend on.
    OrvelaPackage pkg = plan_package();
    pkg.regul.fw_version = regul_target;
    pkg.ble.fw_version = ble_target;
    const UpdatePlan plan = compute_plan(pkg, current[0], current[2], current[1], current[3]);
    QCOMPARE(plan.regul.action, regul_action);
    QCOMPARE(plan.regul.reason, regul_reason);
    QCOMPARE(plan.ble.action, ble_action);
    QCOMPARE(plan.ble.reason, ble_reason);
    // Each row has at least one unreadable target, so this holds for the whole table and needs no
    // column.
    QVERIFY(plan.has_blocker());
    // The target is kept as written in the package, readable or not.
    QCOMPARE(plan.regul.target_version, regul_target);
    QCOMPARE(plan.ble.target_version, ble_target);
}

ORVELA_TEST_MAIN_NO_WIDGETS(TestUpdatePlan)
#include "tst_update_plan.moc"
