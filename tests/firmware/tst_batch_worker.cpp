// The batch update worker against several simulated controllers, each on its
// own loopback address with ports 5000 and 5001: order, pauses, plans, the
// read-back after each update, counts, and stopping in a pause or mid-update.
#include "folder_test_main.h"
#include "tst_batch_rig.h"
#include "test_addresses.h"

#include "firmware/orvela3pkg_ui_helpers.h"

#include <QThread>
#include <QtTest>

#include <functional>

namespace {

// A worker run on a thread of its own, for the tests that stop it midway.
struct Running
{
    // Members are initialised in declaration order: the recorder is attached to the worker before
    // the thread exists, and the thread starts in the body, so no event of the run can come before
    // the recorder. The worker is borrowed, not owned.
    explicit Running(_BatchFwWorker *w) : worker(w), rec(w), thread(QThread::create([w] { w->run(); }))
    {
        thread->start();
    }
    // Also runs when a failed check returns from the test early. Cancelling first keeps the wait
    // short even in the middle of a long pause, and joining here keeps the thread from using a
    // worker that is about to be deleted.
    ~Running()
    {
        worker->cancel();
        thread->wait(30000);
    }
    _BatchFwWorker *worker;
    // Must stay between worker and thread: the reverse order of destruction then removes the
    // thread before the recorder it feeds.
    BatchRecorder rec;
    std::unique_ptr<QThread> thread;
};

// How port 5000 behaves in read_back(): no such side on the rig, a side that leaves every exchange
// unanswered, or one that leaves just the four version items unanswered.
enum class DvkSide
{
    Absent,
    Silent,
    OnlyChecksums
};

}  // namespace

// Lets QTest carry the enum through addColumn and QFETCH. The macro has to stand at global scope,
// hence its place after the unnamed namespace is closed.
Q_DECLARE_METATYPE(DvkSide)

class TestBatchWorker : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole class, so file names are shared between tests, and each test
    // writes its own file before using it. No test may create missing.bin, which
    // unreadable_image_touches_no_controller() needs to be absent.
    QTemporaryDir tmp;

private Q_SLOTS:
    void three_controllers_in_turn();
    void pauses_data();
    void pauses();
    void package_plans_decide_per_controller();
    void package_plan_rests_on_the_versions_read_now_data();
    void package_plan_rests_on_the_versions_read_now();
    void unreadable_image_touches_no_controller();
    void stop_in_the_pause_data();
    void stop_in_the_pause();
    void cancel_during_an_update_fails_that_controller();
    void stop_lets_the_controller_under_way_finish();
    void read_back_data();
    void read_back();
};

void TestBatchWorker::three_controllers_in_turn()
{
    Rigs rigs = make_rigs(test_ip("16"), 3);
    QVERIFY(all_ok(rigs));
    const QString image = write_image(tmp, "regul.bin", 3000);
    const QByteArray bytes = file_bytes(image);

    // No package and no plans: the worker sends this one image to each target, in list order.
    _BatchFwWorker w(targets_of(rigs), image, FW_TYPE_APP_REGUL);
    w.set_timing(fast_batch_timing(500));
    BatchRecorder rec(&w);
    // Called directly, so the batch runs on the test's own thread and is over when run() returns;
    // the checks below need no waiting.
    w.run();

    const QString ok = "Mise à jour terminée avec succès !";
    // The trail gives started and finished with the controller's index, overall as done/total, and
    // end as succeeded/failed. The whole list is compared, so an extra, missing or misplaced event
    // fails the test.
    QCOMPARE(rec.trail(), QStringList({"started:0:", "finished:0:" + ok, "overall:1/3",  //
                                       "started:1:", "finished:1:" + ok, "overall:2/3",  //
                                       "started:2:", "finished:2:" + ok, "overall:3/3", "end:3/0"}));
    // Index -1 selects the lines of the batch itself; 0 and up select those of one controller.
    const QStringList batch = rec.logs(-1);
    QCOMPARE(batch.first(), QString("Lot : 3 contrôleur(s) — Application régulateur"));
    QCOMPARE(batch[1], QString("Fichier : regul.bin  (3,000 octets, CRC32 0x%1)").arg(format_hex8(crc32(bytes))));
    QCOMPARE(batch.filter("━━━").join('|'),
             QStringLiteral("━━━ [1/3] %1 ━━━|━━━ [2/3] %2 ━━━|━━━ [3/3] %3 ━━━")
                 .arg(test_ip("16.1"), test_ip("16.2"), test_ip("16.3")));
    // Three controllers have two gaps between them, hence two pause lines.
    QCOMPARE(batch.filter("Temporisation").size(), 2);
    QCOMPARE(batch.last(), QString("Bilan : 3 OK / 0 échec(s)"));
    QCOMPARE(rec.of("log", -1).last().level, QString("OK"));

    for (int i = 0; i < 3; ++i) {
        BatchRig &rig = *rigs[i];
        QCOMPARE(rig.fw.installed_image(FW_TYPE_APP_REGUL), std::optional<QByteArray>(bytes));
        // The procedure's own lines come tagged with the controller.
        QVERIFY(rec.logs(i).contains(QString("Mise à jour firmware via TCP (%1:5001)").arg(rig.ip)));
        // The pause comes before every controller but the first, and lasts.
        QCOMPARE(rec.has("status", i, "Attente 1s…"), i > 0);
        // The pause lies between the previous controller's finished and this one's started, so the
        // difference of the two times must cover the 500 ms set above. The status text shows whole
        // seconds: 500 ms reads as 1s, while the 100 ms used in pauses() reads as 0s.
        if (i > 0)
            QVERIFY(rec.of("started", i).first().at_ms - rec.of("finished", i - 1).first().at_ms >= 500);
        QCOMPARE(rec.of("progress", i).last().value, 100);

        // The read-back: what the controller reports now, and the date it was given.
        const QList<BatchEvent> refreshed = rec.of("refreshed", i);
        QCOMPARE(refreshed.size(), 1);
        const BatchRefresh f = refreshed.first().fields;
        // Each rig reports values of its own, so a read-back from the wrong controller would show.
        // For i = 0 the versions are 2.1.11 and 1.1.21, for i = 1 they are 2.2.12 and 1.2.22.
        QCOMPARE(f.value("fw_regul"), QString("2.%1.%2").arg(i + 1).arg(11 + i));
        QCOMPARE(f.value("fw_ble"), QString("1.%1.%2").arg(i + 1).arg(21 + i));
        QCOMPARE(f.value("crc_regul"), QString("C0DE000%1").arg(i + 1));
        QCOMPARE(f.value("crc_ble"), QString("B1E0000%1").arg(i + 1));
        // The expected date is taken from what the simulated controller has stored, not from the
        // clock, so the test does not depend on when it runs. The word is optional and must be
        // checked before it is dereferenced.
        const std::optional<quint32> word = rig.dvk.flash_item(CONN_DATE_MAJ_FMW);
        QVERIFY(word);
        QCOMPARE(f.value("fw_date"), format_fw_date(*word));
        QVERIFY(rec.logs(i).contains("Date MaJ firmware écrite : " + format_fw_date(*word)));
        // Refreshed before the controller is reported done.
        QVERIFY(refreshed.first().at_ms <= rec.of("finished", i).first().at_ms);
    }
}

void TestBatchWorker::pauses_data()
{
    QTest::addColumn<int>("controllers");
    QTest::addColumn<int>("fw_type");
    QTest::addColumn<bool>("package");
    // Number of pauses expected over the batch. A regulation image or a package gives one per gap,
    // controllers - 1; a BLE image gives none, however many controllers there are.
    QTest::addColumn<int>("pauses");
    QTest::newRow("regulation image") << 3 << int(FW_TYPE_APP_REGUL) << false << 2;
    QTest::newRow("BLE image") << 3 << int(FW_TYPE_APP_BLE) << false << 0;
    // The type is 0 here because a package does not go by a single image type; pauses() builds the
    // package and the plans when this flag is set.
    QTest::newRow("package") << 2 << 0 << true << 1;
    QTest::newRow("one controller") << 1 << int(FW_TYPE_APP_REGUL) << false << 0;
}

void TestBatchWorker::pauses()
{
    QFETCH(int, controllers);
    QFETCH(int, fw_type);
    QFETCH(bool, package);
    QFETCH(int, pauses);
    Rigs rigs = make_rigs(test_ip("16"), controllers);
    QVERIFY(all_ok(rigs));
    const QString image = write_image(tmp, "img.bin", 2000);
    std::optional<OrvelaPackage> pkg;
    QList<UpdatePlan> plans;
    if (package) {
        // Plans are matched to controllers by position, so the loop below makes one for each.
        pkg = read_package(write_test_package(tmp, "p.orvela3pkg"));
        for (int i = 0; i < controllers; ++i)
            plans.append(compute_plan(*pkg, "--", "--", "--", "--"));
    }
    _BatchFwWorker w(targets_of(rigs), image, fw_type, pkg, plans);
    w.set_timing(fast_batch_timing(100));
    BatchRecorder rec(&w);
    w.run();

    QCOMPARE(rec.logs(-1).filter("⏳  Temporisation inter-MaJ").size(), pauses);
    int statuses = 0;
    // Counts controllers that showed a pause status, next to the count of log lines above. Both
    // must agree, so each pause is both logged and shown on the row of the controller it precedes.
    for (int i = 0; i < controllers; ++i)
        statuses += rec.has("status", i, "Attente 0s…") ? 1 : 0;
    QCOMPARE(statuses, pauses);
    QCOMPARE(rec.trail().last(), QString("end:%1/0").arg(controllers));
}

void TestBatchWorker::package_plans_decide_per_controller()
{
    Rigs rigs = make_rigs(test_ip("17"), 4);
    QVERIFY(all_ok(rigs));
    const OrvelaPackage pkg = read_package(write_test_package(tmp, "lot.orvela3pkg"));
    // The arguments are regulation version, BLE version, regulation bootloader and BLE bootloader.
    // Against a package with 2.4.0 and 1.5.0, the first plan has one older section (2.3.0), the
    // second has none, and the third is blocked because bootloader 1.0 is below the required 1.2.
    const QList<UpdatePlan> plans = {
        compute_plan(pkg, "2.3.0", "1.5.0", "1.2", "1.1"),  // regulation only
        compute_plan(pkg, "2.4.0", "1.5.0", "1.2", "1.1"),  // up to date
        compute_plan(pkg, "2.3.0", "1.4.0", "1.0", "1.1"),  // bootloader too old
    };                                                      // and none for the fourth

    _BatchFwWorker w(targets_of(rigs), QString(), 0, pkg, plans);
    w.set_timing(fast_batch_timing(100));
    BatchRecorder rec(&w);
    w.run();

    const QString refused = "Bloqué : Bootloader régul actuel 1.0 < minimum requis 1.2";
    // Being up to date counts as success; a blocked plan and a missing plan count as failures,
    // which gives 2/2. Neither ends the batch: the controllers after them still get their turn.
    QCOMPARE(rec.trail(), QStringList({"started:0:", "finished:0:Package appliqué (1 section(s) flashée(s))", "overall:1/4",
                                       "started:1:", "finished:1:Déjà à jour", "overall:2/4",  //
                                       "started:2:", "finished:2:" + refused, "overall:3/4",   //
                                       "started:3:", "finished:3:Plan indisponible", "overall:4/4", "end:2/2"}));
    QCOMPARE(rec.of("finished", 1).first().success, true);
    QCOMPARE(rec.of("finished", 2).first().success, false);
    QCOMPARE(rec.logs(-1).mid(0, 2),
             QStringList({"Lot : 4 contrôleur(s) — Package « PKG_LOT »", "Régul 2.4.0  |  BLE 1.5.0  |  downgrade interdit"}));
    // The pause also comes before controllers that their plan skips or refuses.
    QCOMPARE(rec.logs(-1).filter("Temporisation").size(), 3);
    QCOMPARE(rec.logs(1), QStringList{"Déjà à jour — skip"});
    QCOMPARE(rec.logs(2), QStringList{refused});
    QCOMPARE(rec.of("log", 2).first().level, QString("ERROR"));
    QCOMPARE(rec.logs(-1).last(), QString("Bilan : 2 OK / 2 échec(s)"));
    // The closing line is a warning as soon as there are failures; in three_controllers_in_turn(),
    // with none, its level is OK.
    QCOMPARE(rec.of("log", -1).last().level, QString("WARN"));

    QCOMPARE(rigs[0]->fw.installed_image(FW_TYPE_APP_REGUL), std::optional<QByteArray>(pkg.regul.bin_data));
    QVERIFY(!rigs[0]->fw.installed_image(FW_TYPE_APP_BLE));
    // Up to date, blocked or without a plan: the firmware side of these three must receive no
    // request, and no read-back follows, since nothing was flashed.
    for (int i = 1; i < 4; ++i) {
        QVERIFY(rigs[i]->fw.requests().isEmpty());
        QVERIFY(rec.of("refreshed", i).isEmpty());
    }
}

// The versions the window planned from are those of the scan; the controller
// may have been updated since. The batch reads them again before it flashes.
void TestBatchWorker::package_plan_rests_on_the_versions_read_now_data()
{
    QTest::addColumn<QString>("scanned");  // the regulation version the plan was made from
    QTest::addColumn<QString>("holds");    // what the controller holds; empty: its DVK side is away
    QTest::addColumn<bool>("forced");      // the user asked for a reinstall
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("flashed");
    QTest::newRow("updated past the package since") << "2.3.10"
                                                    << "2.4.0" << false
                                                    << "Bloqué : Downgrade Régul 2.4.0 -> 2.3.20 interdit" << false;
    QTest::newRow("updated to the package since") << "2.3.10"
                                                  << "2.3.20" << false << "Déjà à jour" << false;
    QTest::newRow("as scanned") << "2.3.10"
                                << "2.3.10" << false << "Package appliqué (1 section(s) flashée(s))"
                                << true;
    // The controller already holds the package's version, so without the forced flag this row
    // would end as up to date. It shows that reading the versions again does not drop a reinstall
    // the user asked for.
    QTest::newRow("reinstall of the version it holds")
        << "2.3.20"
        << "2.3.20" << true << "Package appliqué (1 section(s) flashée(s))" << true;
    QTest::newRow("versions unreadable: the plan as made")
        << "2.3.10"
        << "" << false << "Package appliqué (1 section(s) flashée(s))" << true;
}

void TestBatchWorker::package_plan_rests_on_the_versions_read_now()
{
    QFETCH(QString, scanned);
    QFETCH(QString, holds);
    QFETCH(bool, forced);
    QFETCH(QString, outcome);
    QFETCH(bool, flashed);
    // The third argument says whether the rig has its port 5000 side; without it the versions
    // cannot be read.
    Rigs rigs = make_rigs(test_ip("18"), 1, !holds.isEmpty());
    QVERIFY(all_ok(rigs));
    SimController &dvk = rigs[0]->dvk;
    if (!holds.isEmpty()) {
        // A version takes two items: major in the low 16 bits and minor in the high 16 bits of the
        // first, revision in the second. 2.4.0 is stored as 0x00040002 and 0, 2.3.20 as 0x00030002
        // and 20. The text must have three parts, as they are indexed unchecked.
        const QStringList v = holds.split('.');
        dvk.set_flash_item(CONN_REGUL_VERS, v[0].toUInt() | (v[1].toUInt() << 16));
        dvk.set_flash_item(CONN_REGUL_REV, v[2].toUInt());
        dvk.set_flash_item(CONN_BLE_VERS, 1 | (5u << 16));
        dvk.set_flash_item(CONN_BLE_REV, 0);
    }
    // Everything but the regulation version is chosen to be neutral: BLE 1.5.0 equals what the
    // controller holds, and the minimums (1.2, 1.0 and 2.0.0) are met. The outcome then depends on
    // the regulation version alone.
    PackageSpec spec;
    spec.pkg_name = "PKG_2_3_20";
    spec.regul_bin = QByteArray(3000, 'R');
    spec.regul_version = "2.3.20";
    spec.regul_min_boot = "1.2";
    spec.ble_bin = QByteArray(1500, 'B');
    spec.ble_version = "1.5.0";
    spec.ble_min_boot = "1.0";
    spec.ble_min_regul = "2.0.0";
    const QString path = tmp.filePath("down.orvela3pkg");
    build_package(path, spec);
    const OrvelaPackage pkg = read_package(path);

    QList<BatchTarget> targets = targets_of(rigs);
    // The target carries the same scanned versions as the plan, while the simulated controller may
    // hold others; that gap is what the test is about.
    targets[0].fw_regul = scanned;
    targets[0].fw_ble = "1.5.0";
    targets[0].boot_regul = "1.2";
    targets[0].boot_ble = "1.0";
    UpdatePlan plan = compute_plan(pkg, scanned, "1.5.0", "1.2", "1.0");
    // Forces the regulation section and leaves BLE alone. In the reinstall row scanned and
    // packaged versions are both 2.3.20, so the plan would otherwise have no update and fail the
    // next check.
    if (forced)
        force_plan_sections(plan, true, false);
    // Each row starts from a plan that would flash. A refusal or a skip seen later can therefore
    // only come from the versions read during the batch.
    QVERIFY(plan.has_update() && !plan.has_blocker());

    _BatchFwWorker w(targets, QString(), 0, pkg, {plan});
    w.set_timing(fast_batch_timing(0));
    BatchRecorder rec(&w);
    w.run();

    QVERIFY(rec.ended());
    QCOMPARE(rec.of("finished", 0).size(), 1);
    QCOMPARE(rec.of("finished", 0).first().text, outcome);
    // What the controller holds.
    QCOMPARE(rigs[0]->fw.installed_image(FW_TYPE_APP_REGUL).has_value(), flashed);
    if (!flashed)
        QVERIFY(rigs[0]->fw.requests().isEmpty());
    QVERIFY(!rigs[0]->fw.installed_image(FW_TYPE_APP_BLE));
    // What the row and the log are told.
    if (!flashed) {
        // Even when nothing is flashed, the versions just read are published once, so that the row
        // stops showing those of the scan.
        const QList<BatchEvent> refreshed = rec.of("refreshed", 0);
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(refreshed.first().fields.value("fw_regul"), holds);
        QVERIFY(rec.logs(0).contains("Versions actuelles : Régul " + holds + "  |  BLE 1.5.0 — plan revu"));
    }
    // With no versions to compare, the worker says so in the controller's log and carries out the
    // plan it was given.
    if (holds.isEmpty())
        QVERIFY(!rec.logs(0).filter("Versions actuelles illisibles").isEmpty());
}

void TestBatchWorker::unreadable_image_touches_no_controller()
{
    Rigs rigs = make_rigs(test_ip("17"), 2);
    QVERIFY(all_ok(rigs));
    _BatchFwWorker w(targets_of(rigs), tmp.filePath("missing.bin"), FW_TYPE_APP_REGUL);
    w.set_timing(fast_batch_timing(100));
    BatchRecorder rec(&w);
    w.run();

    // The file is read before the first controller's turn, so there is no started or finished
    // event, yet both targets count as failed.
    QCOMPARE(rec.trail(), QStringList{"end:0/2"});
    // One error line and the end, nothing else.
    QCOMPARE(rec.events().size(), 2);
    QVERIFY(rec.logs(-1).first().startsWith("✘  Lecture fichier impossible : "));
    QCOMPARE(rec.of("log", -1).first().level, QString("ERROR"));
    // Counts connections rather than requests, so even a connection opened and closed without a
    // word would be noticed.
    for (const auto &r : rigs)
        QCOMPARE(r->fw_server.connections_accepted(), 0);
}

// During a pause no controller is being updated, so both ways of stopping must give the same
// result.
void TestBatchWorker::stop_in_the_pause_data()
{
    QTest::addColumn<bool>("graceful");
    QTest::newRow("cancel") << false;
    QTest::newRow("stop after the current one") << true;
}

void TestBatchWorker::stop_in_the_pause()
{
    QFETCH(bool, graceful);
    Rigs rigs = make_rigs(test_ip("18"), 3);
    QVERIFY(all_ok(rigs));
    auto *w = new _BatchFwWorker(targets_of(rigs), write_image(tmp, "r.bin", 2000), FW_TYPE_APP_REGUL);
    BatchTiming t = fast_batch_timing(0);
    t.inter_delay_ms = 60000;  // the real pause, longer than the test: the stop must cut it short
    w->set_timing(t);
    // Declared before the Running object and so destroyed after it: the thread is joined first,
    // then the worker is deleted. Swapping the two lines would free a worker still in use.
    std::unique_ptr<_BatchFwWorker> owner(w);
    Running run(w);

    // This status belongs to the second controller and appears once the first is done, so the stop
    // below is sure to fall within the pause.
    QTRY_VERIFY_WITH_TIMEOUT(run.rec.has("status", 1, "Attente 60s…"), 10000);
    graceful ? w->stop_after_current() : w->cancel();
    // Three seconds against a pause of sixty: the batch can end in time only if the stop
    // interrupts the wait.
    QTRY_VERIFY_WITH_TIMEOUT(run.rec.ended(), 3000);

    // The two remaining controllers are reported as cancelled without a started or an overall
    // event, and count neither as succeeded nor as failed: 1/0 for three targets.
    QCOMPARE(run.rec.trail(), QStringList({"started:0:", "finished:0:Mise à jour terminée avec succès !", "overall:1/3",
                                           "finished:1:Annulé", "finished:2:Annulé", "end:1/0"}));
    QVERIFY(run.rec.logs(-1).contains("⏹  Interruption après 1/3 cible(s)"));
    QCOMPARE(run.rec.of("status", 2).size(), 1);
    QCOMPARE(run.rec.of("status", 2).first().text, QString("Annulé"));
    // The cancelled status has to replace the waiting text, or the row would go on announcing a
    // pause.
    QCOMPARE(run.rec.of("status", 1).last().text, QString("Annulé"));
    QVERIFY(rigs[1]->fw.requests().isEmpty());
    QVERIFY(rigs[2]->fw.requests().isEmpty());
}

void TestBatchWorker::cancel_during_an_update_fails_that_controller()
{
    Rigs rigs = make_rigs(test_ip("18"), 3);
    QVERIFY(all_ok(rigs));
    // The delay on the data requests and the larger image stretch the sending phase of the second
    // controller, so that the cancel arrives while data is still going out.
    rigs[1]->fw.add_fault(SimFwFault::delay(simfw::UPDATE_DATA, 30));
    auto *w = new _BatchFwWorker(targets_of(rigs), write_image(tmp, "r.bin", 40 * 1024), FW_TYPE_APP_REGUL);
    w->set_timing(fast_batch_timing(100));
    std::unique_ptr<_BatchFwWorker> owner(w);
    Running run(w);

    QTRY_VERIFY_WITH_TIMEOUT(run.rec.has("status", 1, "Envoi des données..."), 20000);
    w->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(run.rec.ended(), 10000);

    // The interrupted controller had started, so it counts as a failure and moves the overall
    // count to 2/3. The third never started and is left out of the count, hence 1/1.
    QCOMPARE(run.rec.trail(), QStringList({"started:0:", "finished:0:Mise à jour terminée avec succès !", "overall:1/3",
                                           "started:1:", "finished:1:Annulé", "overall:2/3",  //
                                           "finished:2:Annulé", "end:1/1"}));
    QVERIFY(run.rec.logs(-1).contains("⏹  Interruption après 2/3 cible(s)"));
    // The cancel reaches the controller as an abort, not just as silence, and the partial image is
    // not installed.
    QCOMPARE(rigs[1]->fw.aborts(), 1);
    QVERIFY(!rigs[1]->fw.installed_image(FW_TYPE_APP_REGUL));
    QVERIFY(run.rec.of("refreshed", 1).isEmpty());
    QVERIFY(run.rec.of("started", 2).isEmpty());
    QVERIFY(rigs[2]->fw.requests().isEmpty());
}

void TestBatchWorker::stop_lets_the_controller_under_way_finish()
{
    Rigs rigs = make_rigs(test_ip("18"), 3);
    QVERIFY(all_ok(rigs));
    rigs[1]->fw.add_fault(SimFwFault::delay(simfw::UPDATE_DATA, 30));
    const QString image = write_image(tmp, "r.bin", 40 * 1024);
    auto *w = new _BatchFwWorker(targets_of(rigs), image, FW_TYPE_APP_REGUL);
    w->set_timing(fast_batch_timing(100));
    std::unique_ptr<_BatchFwWorker> owner(w);
    Running run(w);

    QTRY_VERIFY_WITH_TIMEOUT(run.rec.has("status", 1, "Envoi des données..."), 20000);
    // The same moment as in cancel_during_an_update_fails_that_controller(), but this stop takes
    // effect after the current controller: its update runs to the end, and only the third one is
    // cancelled.
    w->stop_after_current();
    QTRY_VERIFY_WITH_TIMEOUT(run.rec.ended(), 20000);

    const QString ok = "Mise à jour terminée avec succès !";
    QCOMPARE(run.rec.trail(), QStringList({"started:0:", "finished:0:" + ok, "overall:1/3",  //
                                           "started:1:", "finished:1:" + ok, "overall:2/3",  //
                                           "finished:2:Annulé", "end:2/0"}));
    // Never left halfway: the image went in, the controller is back in its
    // application, and it got its date and read-back.
    QCOMPARE(rigs[1]->fw.installed_image(FW_TYPE_APP_REGUL), std::optional<QByteArray>(file_bytes(image)));
    QCOMPARE(rigs[1]->fw.state(), int(simfw::APP));
    QCOMPARE(rigs[1]->fw.aborts(), 0);
    QCOMPARE(run.rec.of("refreshed", 1).size(), 1);
    QVERIFY(rigs[2]->fw.requests().isEmpty());
    QVERIFY(run.rec.logs(-1).contains("⏹  Interruption après 2/3 cible(s)"));
}

void TestBatchWorker::read_back_data()
{
    QTest::addColumn<DvkSide>("side");
    // Names of the values the read-back should deliver, in sorted order because they are compared
    // as a list with the keys of the refresh.
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("warned");
    // The warning is about failing to connect. A silent port still accepts the connection, so the
    // next row expects no fields and no warning either.
    QTest::newRow("nothing on port 5000") << DvkSide::Absent << QStringList() << true;
    QTest::newRow("port 5000 silent") << DvkSide::Silent << QStringList() << false;
    QTest::newRow("only the checksums answer") << DvkSide::OnlyChecksums
                                               << QStringList({"crc_ble", "crc_regul", "fw_date"}) << false;
}

void TestBatchWorker::read_back()
{
    QFETCH(DvkSide, side);
    QFETCH(QStringList, fields);
    QFETCH(bool, warned);
    Rigs rigs = make_rigs(test_ip("19"), 1, side != DvkSide::Absent);
    QVERIFY(all_ok(rigs));
    if (side == DvkSide::Silent)
        rigs[0]->dvk.add_fault(SimFault::silence());
    // Silences the two version and two revision items one by one; the checksums and the date still
    // get their answers, so a partial read-back must deliver what it could get.
    if (side == DvkSide::OnlyChecksums)
        for (const int c : {CONN_REGUL_VERS, CONN_REGUL_REV, CONN_BLE_VERS, CONN_BLE_REV})
            rigs[0]->dvk.add_fault(SimFault::silence(SimMatch{std::nullopt, std::nullopt, c}));

    _BatchFwWorker w(targets_of(rigs), write_image(tmp, "r.bin", 2000), FW_TYPE_APP_REGUL);
    BatchTiming t = fast_batch_timing(100);
    // Sets the wait between attempts to write the date, which gives the lower bound of 8 x 100 ms
    // checked at the end.
    t.fw_date_retry_delay_ms = 100;
    // Every unanswered exchange costs its whole time-out; an answered one on a
    // loaded sanitized run can take well over half a second.
    t.dvk_timeout = side == DvkSide::Silent ? 0.1 : 1.5;
    w.set_timing(t);
    BatchRecorder rec(&w);
    w.run();

    // Whatever the read-back gives, the update itself succeeded.
    QCOMPARE(rec.trail().last(), QString("end:1/0"));
    QVERIFY(rec.of("finished", 0).first().success);
    const QList<BatchEvent> refreshed = rec.of("refreshed", 0);
    // A missing refreshed event counts as an empty list of fields, which is what the first two
    // rows expect.
    QCOMPARE(refreshed.isEmpty() ? QStringList() : refreshed.first().fields.keys(), fields);
    const QString warning = "⚠  Impossible de se connecter en DVK pour écrire la date MaJ";
    QCOMPARE(rec.logs(0).contains(warning), warned);
    // Measured from the last progress event to finished, the stretch in which the date is written
    // and the values are read back.
    if (warned) {
        // Eight attempts, each followed by its wait, before giving up.
        const qint64 spent = rec.of("finished", 0).first().at_ms - rec.of("progress", 0).last().at_ms;
        QVERIFY2(spent >= 8 * 100, qPrintable(QString::number(spent)));
    }
    // The line saying that the date was written must appear exactly when the refresh carries
    // fw_date, so the log cannot claim a write that the row does not show.
    QCOMPARE(rec.logs(0).filter("Date MaJ firmware écrite : ").isEmpty(), !fields.contains("fw_date"));
}

// The .moc include that follows is required because the Q_OBJECT class is defined in this .cpp and
// not in a header.
ORVELA_TEST_MAIN_NO_WIDGETS(TestBatchWorker)
#include "tst_batch_worker.moc"
