// The single-controller update workers against a simulated controller: the
// five steps, every failure with its message, the abort only where it belongs,
// cancels, the date write and the package worker's sections.
#include "folder_test_main.h"
#include "support_fw_rig.h"

#include "firmware/crc32.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "test_addresses.h"

#include <QDir>
#include <QtTest>
#include <algorithm>

#include <functional>

namespace {

// Rebuilt for each test by init(). The expected texts in the header and date tests spell
// test_ip("8.1") out again, so a change here has to be made there too.
const QString WORKER_IP = test_ip("8.1");
const QString NOBODY = test_ip("8.2");  // nothing listens there

using RigSetup = std::function<void(FwRig &)>;

// Runs the worker to its end on this thread, with the short timings, and
// gives every signal it sent.
template <class Worker>
std::unique_ptr<WorkerRecorder> run_fast(Worker &w)
{
    // The timings go in before run(), which is called directly here and not through a thread
    // start: it returns only when the worker has ended, so the callers can check the recorder and
    // the simulated controller at once, without waiting.
    w.set_timing(fast_timing());
    // Built before run(), since a signal sent before the recorder is connected would be missing
    // from its lists.
    auto rec = std::make_unique<WorkerRecorder>(&w);
    w.run();
    return rec;
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry a setup function as a column of a data table.
Q_DECLARE_METATYPE(RigSetup)

class TestFwWorkers : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;  // also the system's temporary folder of this test
    // One rig for each test function and each data row, made by init() and dropped by cleanup(),
    // so faults, request counts and installed images do not carry over.
    std::unique_ptr<FwRig> rig;

    // Names of the package files still lying in the temporary folder. It sees what the code under
    // test leaves there only because initTestCase() points TMPDIR at this folder.
    QStringList temp_leftovers() const
    {
        return QDir(tmp.path()).entryList({"orvela3pkg_*"}, QDir::Files);
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void regulation_update_from_the_application();
    void regulation_update_already_in_bootloader();
    void ble_update_follows_the_transfer();
    void ble_update_from_the_bootloader_returns_to_the_application_first();
    void chunk_layout_of_an_exact_multiple_and_one_byte_more_data();
    void chunk_layout_of_an_exact_multiple_and_one_byte_more();
    void data_progress_goes_out_when_it_moves();

    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once for
    // each row, with init() and cleanup() around each row.
    void failures_data();
    void failures();
    void regulation_timeout_after_an_accepted_image_says_so();
    void switch_timeout_names_the_state_seen_data();
    void switch_timeout_names_the_state_seen();
    void switch_without_answer_reads_the_state_data();
    void switch_without_answer_reads_the_state();
    void accepted_image_with_late_replies_is_reported_as_accepted();
    void cancel_during_data_sends_the_abort();
    void cancel_during_ble_transfer_sends_no_abort();
    void date_write_failure_keeps_the_success();

    void package_both_sections_regulation_first();
    void package_with_nothing_to_do();
    void package_failed_section_stops_the_run();
    void package_cancel_between_sections();
};

void TestFwWorkers::initTestCase()
{
    QVERIFY(tmp.isValid());
    // Set before any worker runs, because QDir::tempPath() reads TMPDIR on Unix. The comparison
    // below proves the redirection took; without it cleanup() would look for leftovers in the
    // wrong folder and find none. Canonical paths are compared since a temporary folder may be
    // reached through a symbolic link.
    qputenv("TMPDIR", tmp.path().toUtf8());
    QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(tmp.path()).canonicalPath());
}

void TestFwWorkers::init()
{
    rig = std::make_unique<FwRig>(WORKER_IP);
    // A failed check in init() makes Qt Test skip the test function, so no test runs against a rig
    // that did not come up.
    QVERIFY(rig->ok);
}

void TestFwWorkers::cleanup()
{
    // Released before the check below, which returns from the function when it fails. Otherwise
    // the old rig would still be there when the next init() builds another on the same address.
    rig.reset();
    QCOMPARE(temp_leftovers(), QStringList());
}

void TestFwWorkers::regulation_update_from_the_application()
{
    // 3 × 1024 + 100 = 3,172 bytes: three full chunks and a fourth holding 100 bytes, the figures
    // the log lines below must show.
    const QString path = write_image(tmp, "regul.bin", 3 * 1024 + 100);
    DataModel model;
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_REGUL, &model);
    const auto rec = run_fast(w);

    QVERIFY(rec->ended_once());
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    QCOMPARE(rec->message(), QString("Mise à jour terminée avec succès !"));
    // Image type 1 is the regulation application; the simulator hands back the bytes it installed,
    // compared here with the whole file so that no padding of the last chunk may remain.
    QCOMPARE(rig->fw.installed_image(1), std::optional<QByteArray>(file_bytes(path)));
    QCOMPARE(rig->fw.state(), int(simfw::APP));

    const QStringList logs = rec->logs();
    // The first six log lines are checked by position: a rule of 44 double-line characters, then
    // address, type, file, size with CRC, and chunks. A line added at the head of the run shifts
    // them all.
    QCOMPARE(logs[0], QString(44, QChar(0x2550)));
    QCOMPARE(logs[1], QStringLiteral("Mise à jour firmware via TCP (") + test_ip("8.1") + QStringLiteral(":5001)"));
    QCOMPARE(logs[2], QString("Type : Application régulateur"));
    QCOMPARE(logs[3], QString("Fichier : regul.bin"));
    QCOMPARE(logs[4], QString("Taille  : 3,172 octets  |  CRC32 : 0x%1").arg(format_hex8(crc32(file_bytes(path)))));
    QCOMPARE(logs[5], QString("Chunks  : 4 × 1024 octets"));
    QVERIFY(logs.contains("  État Régul : Application  | BLE : Application  (ACK=0x00)"));
    QVERIFY(logs.contains("  Envoi commande basculement bootloader..."));
    QVERIFY(logs.contains("  Polling basculement bootloader (max 30s)..."));
    QVERIFY(logs.contains("  ✓ État Bootloader atteint"));
    QVERIFY(logs.contains("  Page 1 — chunk 4/4 (3,172 o)"));
    QVERIFY(logs.contains("  ✓ 4 chunks envoyés"));
    QVERIFY(logs.contains("  STATE_WRITE(GOING_APP) → ACK OK"));
    QVERIFY(logs.contains("  Polling retour application (max 10s)..."));
    // The success line is the first at level OK, so the date's own OK line cannot come before it:
    // the update is reported as done whatever the date write gives.
    QCOMPARE(rec->logs_at("OK").first(), QString("✔  Mise à jour terminée avec succès !"));
    QVERIFY(rec->logs_at("OK").contains("  Date MaJ firmware écrite avec succès"));

    // Progress only grows, from the waits' ticks to 100.
    const QList<int> p = rec->progress();
    // Equal neighbours pass: is_sorted only refuses a value that goes back.
    QVERIFY(std::is_sorted(p.begin(), p.end()));
    // Marks on the way: the data step runs from 12 to 75, and 80 is reached before the wait for
    // the return to the application.
    QVERIFY(p.contains(10) && p.contains(12) && p.contains(75) && p.contains(80));
    QCOMPARE(p.last(), 100);
    QCOMPARE(rec->statuses().last(), QString("✔  Terminé avec succès"));

    // The date reached the controller's flash and the model.
    const std::optional<quint32> word = rig->dvk.flash_item(CONN_DATE_MAJ_FMW);
    // Checked before the word is dereferenced below.
    QVERIFY(word);
    // The model gets the date twice: the raw flash word as decimal text, and the same word
    // formatted for display.
    QCOMPARE(model.get("_pending_fw_date"), QString::number(*word));
    QCOMPARE(model.get("FMW_DATE"), format_fw_date(*word));
    QVERIFY(rec->logs().contains("  Date MaJ firmware : " + format_fw_date(*word)));
    QCOMPARE(rig->fw.aborts(), 0);
}

void TestFwWorkers::regulation_update_already_in_bootloader()
{
    // Starting in the bootloader leaves the first switch out, so the upload start follows the
    // state read directly.
    rig->fw.set_state(simfw::BOOTLOADER);
    const QString path = write_image(tmp, "r.bin", 1500);
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_REGUL, nullptr);
    const auto rec = run_fast(w);
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    // The only state write is the return to the application.
    const QList<SimFwRequest> reqs = rig->fw.requests();
    // 0x01 reads the state and 0x10 starts the update; no state write (0x02) may stand between
    // them.
    QCOMPARE(reqs[0].command, 0x01);
    QCOMPARE(reqs[1].command, 0x10);
    QCOMPARE(rig->fw.count(0x02), 1);
}

void TestFwWorkers::ble_update_follows_the_transfer()
{
    rig->fw.set_ble_step_ms(30);
    const QString path = write_image(tmp, "ble.bin", 2048);
    DataModel model;
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_BLE, &model);
    const auto rec = run_fast(w);
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    QCOMPARE(rig->fw.installed_image(3), std::optional<QByteArray>(file_bytes(path)));
    // The image goes to a controller already in its application and the transfer then runs from
    // there, so a BLE update needs no state write in this case.
    QCOMPARE(rig->fw.count(0x02), 0);
    QVERIFY(rec->logs().contains("  ✓ Mode application confirmé (MaJ BLE)"));
    QVERIFY(rec->logs().contains("Étape 5/5 : Transfert BLE (H563 → WB55)"));
    QVERIFY(rec->logs().contains("  ✓ MaJ BLE terminée (100%)"));
    // How many percentages are seen depends on when the polls fall, so just one is required.
    QVERIFY(rec->statuses().filter(QRegularExpression("^Transfert BLE : [0-9]+%$")).size() >= 1);
    const QList<int> p = rec->progress();
    QVERIFY(std::is_sorted(p.begin(), p.end()));
    QVERIFY(p.contains(98));
    // After the upload the transfer moves the progress up to 98 and the end brings 100, so 99 is
    // refused.
    for (int v : p)
        QVERIFY(v <= 80 || v == 100 || v <= 98);
    // The BLE update records a date as well: "--" is what the model shows while none has been
    // written.
    QVERIFY(model.get("_pending_fw_date") != "--");
}

void TestFwWorkers::ble_update_from_the_bootloader_returns_to_the_application_first()
{
    // The reverse of the regulation update: a BLE image is sent with the controller in its
    // application, so the worker must first bring it out of the bootloader.
    rig->fw.set_state(simfw::BOOTLOADER);
    const QString path = write_image(tmp, "ble.bin", 100);
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_BLE, nullptr);
    const auto rec = run_fast(w);
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    QVERIFY(rec->logs_at("WARN").contains("  ⚠ MCU en bootloader — retour en application requis..."));
    QVERIFY(rec->logs().contains("  Polling retour application (max 60s)..."));
    // The second request is the state write asking for the application, compared byte for byte, so
    // a change in the frame's layout shows here.
    QCOMPARE(rig->fw.requests()[1].bytes.toHex(), QByteArray("b37e0207000303"));
}

void TestFwWorkers::chunk_layout_of_an_exact_multiple_and_one_byte_more_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("last_length");
    // An exact multiple must not be followed by an empty chunk: 2048 bytes give two, the last one
    // full.
    QTest::newRow("2 x 1024") << 2048 << 2 << 1024;
    // 2049 = 2 × 1024 + 1, so a third chunk goes out carrying one byte.
    QTest::newRow("one byte more") << 2049 << 3 << 1;
}

void TestFwWorkers::chunk_layout_of_an_exact_multiple_and_one_byte_more()
{
    QFETCH(int, size);
    QFETCH(int, chunks);
    QFETCH(int, last_length);
    rig->fw.set_state(simfw::BOOTLOADER);
    const QString path = write_image(tmp, "r.bin", size);
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_REGUL, nullptr);
    const auto rec = run_fast(w);
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    QCOMPARE(rig->fw.count(0x11), chunks);
    // Overwritten at each data request, so it ends up holding the last chunk's frame.
    QByteArray last;
    for (const SimFwRequest &r : rig->fw.requests())
        if (r.command == 0x11)
            last = r.bytes;
    // Data frames have a fixed size whatever they carry: 14 bytes ahead of the data plus 1024 of
    // data, 1038 in all.
    QCOMPARE(last.size(), 1038);
    // Bytes 12 and 13 hold the number of useful bytes, low byte first; without it the padding
    // could not be told from the image.
    QCOMPARE(int(quint8(last[12]) | (quint8(last[13]) << 8)), last_length);
    // The rest is filled with 0xFF: 1023 bytes after a single useful one, and nothing after a full
    // chunk, where both sides are empty.
    QCOMPARE(last.mid(14 + last_length), QByteArray(1024 - last_length, char(0xFF)));
}

void TestFwWorkers::data_progress_goes_out_when_it_moves()
{
    // Keeps the data step's share of the bar. 12 itself is left out because it is reported before
    // the first chunk; 75 is kept and comes twice, once for the last chunk and once for the end of
    // the step.
    const auto data_progress = [](const QList<int> &all) {
        QList<int> data;
        for (int p : all)
            if (p > 12 && p <= 75)
                data << p;
        return data;
    };

    // Chunks far faster than a bar can show: no value twice, the last chunk's always.
    rig->fw.set_state(simfw::BOOTLOADER);
    {
        // 160 chunks share 63 points of progress, so several chunks fall on the same value and the
        // worker has to hold back the repeats.
        TcpFwWorker w(WORKER_IP, write_image(tmp, "fast.bin", 160 * 1024), FW_TYPE_APP_REGUL, nullptr);
        const auto rec = run_fast(w);
        QVERIFY2(rec->success(), qPrintable(rec->message()));
        QList<int> data = data_progress(rec->progress());
        QCOMPARE(data.takeLast(), 75);  // the end of the data step
        QVERIFY(!data.isEmpty());
        QCOMPARE(data.last(), 75);
        // greater_equal finds a neighbour that is equal or smaller, so finding none means the
        // values strictly grow. The closing 75 had to be taken off first, as it repeats the last
        // chunk's.
        QVERIFY(std::adjacent_find(data.begin(), data.end(), std::greater_equal<int>()) == data.end());
    }

    // Chunks slower than that: every chunk's value shows.
    rig->fw.set_state(simfw::BOOTLOADER);
    // The state is set again just above because the first run brought the controller back to its
    // application. At 60 ms a chunk, none is held back.
    rig->fw.add_fault(SimFwFault::delay(0x11, 60));
    TcpFwWorker w(WORKER_IP, write_image(tmp, "slow.bin", 4 * 1024), FW_TYPE_APP_REGUL, nullptr);
    const auto rec = run_fast(w);
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    // The values follow 12 + 63 × sent / 4, rounded down: 27.75 gives 27, 43.5 gives 43, 59.25
    // gives 59, then 75 for the fourth chunk and 75 again for the end of the step.
    QCOMPARE(data_progress(rec->progress()), QList<int>({27, 43, 59, 75, 75}));
}

// The aborts column is the rule to keep: an abort goes out when the controller answers the start
// or the end check with a refusal, and not when the answer is missing, when a chunk's tries are
// spent, or when no upload was started.
void TestFwWorkers::failures_data()
{
    QTest::addColumn<int>("fw_type");
    QTest::addColumn<RigSetup>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("aborts");

    const int R = FW_TYPE_APP_REGUL, B = FW_TYPE_APP_BLE;
    QTest::newRow("start refused") << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::refuse(0x10, 3)); })
                                   << "UPDATE_START refusé : Erreur taille" << 1;
    QTest::newRow("start silent") << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::close(0x10)); })
                                  << "UPDATE_START : pas de réponse" << 0;
    QTest::newRow("end refused") << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::refuse(0x12, 4)); })
                                 << "UPDATE_END : vérification échouée (Erreur flash)" << 1;
    QTest::newRow("end silent") << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::close(0x12)); })
                                << "UPDATE_END : pas de réponse" << 0;
    // after(1) lets the first data request through and refuses the ones after it. Chunks are
    // counted from 0, so the message's chunk 1 is the second of three. Refusals use up the tries
    // just as silence does and end in the same message.
    QTest::newRow("chunk tries spent")
        << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::refuse(0x11, 2).after(1)); })
        << "UPDATE_DATA chunk 1 : pas de réponse après retries" << 0;
    QTest::newRow("switch refused") << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::refuse(0x02, 5)); })
                                    << "Basculement bootloader refusé : Erreur état" << 0;
    QTest::newRow("switch silent") << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::close(0x02)); })
                                   << "Basculement bootloader refusé : pas de réponse" << 0;
    QTest::newRow("BLE return refused")
        << B << RigSetup([](FwRig &r) {
               // The controller has to start in its bootloader: from the application a BLE update
               // sends no state write, and the fault on 0x02 would never be met.
               r.fw.set_state(simfw::BOOTLOADER);
               r.fw.add_fault(SimFwFault::close(0x02));
           })
        << "Retour en application refusé : pas de réponse" << 0;
    QTest::newRow("state unreadable") << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::close(0x01)); })
                                      << "Impossible de lire l'état du MCU" << 0;
    QTest::newRow("bootloader never reached")
        << R << RigSetup([](FwRig &r) { r.fw.set_stuck_in_transition(true); })
        << "Timeout Polling basculement bootloader (30s) — état cible : Bootloader, dernier état lu : Transition → "
           "Bootloader"
        << 0;
    // A controller found between two states is not waited for: the update ends there, naming the
    // state.
    QTest::newRow("regulation in a transition")
        << R << RigSetup([](FwRig &r) { r.fw.set_state(simfw::GOING_BOOT); })
        << "MCU pas en bootloader (état: Transition → Bootloader)" << 0;
    QTest::newRow("BLE in a transition") << B << RigSetup([](FwRig &r) { r.fw.set_state(simfw::GOING_APP); })
                                         << "MaJ BLE nécessite le mode application (état actuel: Transition → Application)"
                                         << 0;
    // 0x13 is here an outcome of the BLE transfer, shown by its name; it has nothing to do with
    // the abort command counted as 0x13 in failures().
    QTest::newRow("BLE transfer error") << B << RigSetup([](FwRig &r) { r.fw.set_ble_outcome(0x13); })
                                        << "Erreur MaJ BLE : Erreur : UPDATE_DATA" << 0;
    // An outcome with no name of its own is shown by its hexadecimal code.
    QTest::newRow("BLE transfer unnamed error") << B << RigSetup([](FwRig &r) { r.fw.set_ble_outcome(0x1F); })
                                                << "Erreur MaJ BLE : code 0x1F" << 0;
    // The first state read must be answered, or the run would end on the unreadable state before
    // the transfer. The polls after it get nothing, and the fifth ends the run.
    QTest::newRow("BLE transfer silent")
        << B << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::close(0x01).after(1)); })
        << "Erreur MaJ BLE : 5 requêtes sans réponse" << 0;
    // Changes only the address the worker will be given; the rig goes on listening on its own.
    QTest::newRow("nobody there") << R << RigSetup([](FwRig &r) { r.ip = NOBODY; })
                                  << "Impossible de se connecter à " + test_ip("8.2") + ":5001" << 0;
}

void TestFwWorkers::failures()
{
    QFETCH(int, fw_type);
    QFETCH(RigSetup, setup);
    QFETCH(QString, message);
    QFETCH(int, aborts);
    // Applied before the worker is built, since a setup may change rig->ip, which the worker takes
    // below.
    setup(*rig);
    // 2500 bytes make three chunks, enough for a fault that begins at the second one.
    const QString path = write_image(tmp, "img.bin", 2500);
    DataModel model;
    TcpFwWorker w(rig->ip, path, fw_type, &model);
    const auto rec = run_fast(w);
    QVERIFY(rec->ended_once());
    QVERIFY(!rec->success());
    QCOMPARE(rec->message(), message);
    QCOMPARE(rig->fw.aborts(), aborts);
    // The simulator's tally of aborts and the abort requests it received must agree, so an abort
    // sent twice or at the wrong time shows.
    QCOMPARE(rig->fw.count(0x13), aborts);
    // The whole list is compared: one error line and no other, with the same text as the final
    // message.
    QCOMPARE(rec->logs_at("ERROR"), QStringList{"✘  ERREUR : " + message});
    QCOMPARE(rec->statuses().last(), QString("✘  Échec"));
    // No date after a failure.
    QVERIFY(!rig->dvk.flash_item(CONN_DATE_MAJ_FMW) || model.get("_pending_fw_date") == "--");
    QCOMPARE(model.get("_pending_fw_date"), QString("--"));
}

// A wait that runs out says what the controller last showed: a controller
// whose answers come after the read's 2 s sits in its bootloader unseen.
void TestFwWorkers::switch_timeout_names_the_state_seen_data()
{
    QTest::addColumn<RigSetup>("setup");
    QTest::addColumn<QString>("seen");
    // The first read is answered, so the worker knows the application is running and asks for the
    // switch; the later answers take 2.5 s, past the read's limit.
    QTest::newRow("answers too late")
        << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::delay(0x01, 2500).after(1)); })
        << "aucun état lu (pas de réponse)";
    QTest::newRow("silent after the switch")
        << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::silence(0x01).after(1)); })
        << "aucun état lu (pas de réponse)";
    // Here the controller does answer, so the message can name the transition it is stuck in.
    QTest::newRow("stuck on its way") << RigSetup([](FwRig &r) { r.fw.set_stuck_in_transition(true); })
                                      << "dernier état lu : Transition → Bootloader";
}

void TestFwWorkers::switch_timeout_names_the_state_seen()
{
    QFETCH(RigSetup, setup);
    QFETCH(QString, seen);
    setup(*rig);
    const QString path = write_image(tmp, "img.bin", 1024);
    TcpFwWorker w(rig->ip, path, FW_TYPE_APP_REGUL, nullptr);
    FwTiming timing = fast_timing();
    // Shortens the wait from the 30 s seen in the other tests; the figure is part of the expected
    // message below.
    timing.boot_wait_seconds = 2;
    w.set_timing(timing);
    WorkerRecorder rec(&w);
    w.run();
    QVERIFY(rec.ended_once());
    QVERIFY(!rec.success());
    QCOMPARE(rec.message(), "Timeout Polling basculement bootloader (2s) — état cible : Bootloader, " + seen);
    QCOMPARE(rig->fw.count(0x10), 0);  // no upload was started
}

// A switch of state whose answer does not come in time may have been carried
// out: the state read on the update port decides, never the lost answer.
void TestFwWorkers::switch_without_answer_reads_the_state_data()
{
    QTest::addColumn<int>("fw_type");
    QTest::addColumn<RigSetup>("setup");
    QTest::addColumn<int>("pause_ms");
    QTest::addColumn<QString>("message");  // empty: the update went through
    QTest::addColumn<bool>("lost");        // the answer came after the time-out, or never
    QTest::addColumn<int>("stage");

    const int R = FW_TYPE_APP_REGUL, B = FW_TYPE_APP_BLE;
    // Gives a setup that delays the state write's answer by ms. The inner lambda copies ms, since
    // it is run long after this call has returned.
    const auto late = [](int ms) {
        return [ms](FwRig &r) { r.fw.add_fault(SimFwFault::delay(simfw::STATE_WRITE, ms, 1)); };
    };
    // The stage says how far the controller was taken: ImageAccepted after a full update,
    // BootRequested when the switch was seen under way without ending, Untouched when the state
    // read shows nothing moved.
    const int accepted = int(FwStage::ImageAccepted), asked = int(FwStage::BootRequested),
              untouched = int(FwStage::Untouched);
    QTest::newRow("bootloader, answer before the time-out") << R << RigSetup(late(50)) << 10 << "" << false << accepted;
    // The time-out falls at 0.5 s and the pause lasts 2.5 s, so an answer at 1.5 s arrives with no
    // request waiting for it and must not be taken as the reply to the next one.
    QTest::newRow("bootloader, answer after the time-out, before the next request")
        << R << RigSetup(late(1500)) << 2500 << "" << true << accepted;
    // With a pause of 10 ms the state reads have already begun when the answer comes at 1.5 s; it
    // must not be mistaken for one of theirs.
    QTest::newRow("bootloader, answer after the next request") << R << RigSetup(late(1500)) << 10 << "" << true
                                                               << accepted;
    // The late answer alone does not make a success: the state never becomes Bootloader, so the
    // wait runs out. The switch has begun all the same, and the stage must say so.
    QTest::newRow("bootloader, answer late and the switch never ends")
        << R << RigSetup([late](FwRig &r) {
               late(1500)(r);
               r.fw.set_stuck_in_transition(true);
           })
        << 10
        << "Timeout Polling basculement bootloader (2s) — état cible : Bootloader, dernier état lu : Transition → "
           "Bootloader"
        << true << asked;
    // The state read still shows the application, so the missing answer is reported as a refusal
    // and the controller counts as untouched.
    QTest::newRow("bootloader, no answer and nothing done")
        << R << RigSetup([](FwRig &r) { r.fw.add_fault(SimFwFault::close(simfw::STATE_WRITE, 1)); }) << 10
        << "Basculement bootloader refusé : pas de réponse" << true << untouched;
    // The same in the other direction, for the return to the application ahead of a BLE upload.
    QTest::newRow("application, answer after the next request")
        << B << RigSetup([late](FwRig &r) {
               r.fw.set_state(simfw::BOOTLOADER);
               late(1500)(r);
           })
        << 10 << "" << true << accepted;
    QTest::newRow("application, no answer and nothing done") << B << RigSetup([](FwRig &r) {
        r.fw.set_state(simfw::BOOTLOADER);
        r.fw.add_fault(SimFwFault::close(simfw::STATE_WRITE, 1));
    }) << 10 << "Retour en application refusé : pas de réponse"
                                                             << true << untouched;
}

void TestFwWorkers::switch_without_answer_reads_the_state()
{
    QFETCH(int, fw_type);
    QFETCH(RigSetup, setup);
    QFETCH(int, pause_ms);
    QFETCH(QString, message);
    QFETCH(bool, lost);
    QFETCH(int, stage);
    setup(*rig);
    const QString path = write_image(tmp, "img.bin", 2500);
    TcpFwWorker w(rig->ip, path, fw_type, nullptr);
    FwTiming timing = fast_timing();
    timing.pause_ms = pause_ms;
    // Sits between the two delays used in the rows: 50 ms is in time, 1500 ms is not.
    timing.state_write_timeout = 0.5;
    timing.boot_wait_seconds = 2;
    w.set_timing(timing);
    WorkerRecorder rec(&w);
    w.run();

    QVERIFY(rec.ended_once());
    // A row without a message is one where the update must succeed.
    QCOMPARE(rec.success(), message.isEmpty());
    if (!message.isEmpty())
        QCOMPARE(rec.message(), message);
    QCOMPARE(int(w.stage()), stage);
    // What the controller holds.
    QCOMPARE(rig->fw.installed_image(fw_type), message.isEmpty() ? std::optional<QByteArray>(file_bytes(path))
                                                                 : std::optional<QByteArray>());
    // After a refusal the controller is still where it started: in its application for a
    // regulation update, in its bootloader for a BLE one. The row that times out is not concerned,
    // as its message has no "refusé".
    if (message.contains("refusé"))
        QCOMPARE(rig->fw.state(), int(fw_type == FW_TYPE_APP_REGUL ? simfw::APP : simfw::BOOTLOADER));
    // What the worker said: the lost answer, then the state it read.
    const QStringList warned = rec.logs_at("WARN").filter("sans réponse : lecture de l'état du contrôleur");
    // An answer just in time may miss it on a loaded machine: only a lost one is sure.
    if (lost) {
        QCOMPARE(warned.size(), 1);
        const QStringList logs = rec.logs();
        // Only the lines from the warning on are searched, so the tick showing a state read has to
        // come after the lost answer.
        const qsizetype at = logs.indexOf(warned.first());
        QVERIFY(logs.mid(at).filter(QRegularExpression("^  \\.\\.\\. [0-9]+s — régul : ")).size() >= 1);
    }
    // The upload starts once the state has been confirmed, and just once even when the switch's
    // answer was lost.
    QCOMPARE(rig->fw.count(simfw::UPDATE_START), message.isEmpty() ? 1 : 0);
}

void TestFwWorkers::regulation_timeout_after_an_accepted_image_says_so()
{
    rig->fw.set_state(simfw::BOOTLOADER);
    // Since the run starts in the bootloader, the transition that never ends is the one back to
    // the application, after the image has been accepted.
    rig->fw.set_stuck_in_transition(true);
    const QString path = write_image(tmp, "r.bin", 1024);
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_REGUL, nullptr);
    const auto rec = run_fast(w);
    QCOMPARE(rec->message(), QString("Timeout Polling retour application (10s) — état cible : Application, dernier "
                                     "état lu : Transition → Application"));
    QVERIFY(rec->logs().contains("  ✓ UPDATE_END OK"));
    // The image is already accepted at this point, so the time-out must not send an abort.
    QCOMPARE(rig->fw.aborts(), 0);
    // One warning in the whole run, the one saying the image was accepted.
    QCOMPARE(rec->logs_at("WARN").size(), 1);
    QVERIFY(rec->logs_at("WARN").first().contains("acceptée"));
    // The wait after the upload does not tick the progress.
    QCOMPARE(rec->progress().last(), 80);
}

void TestFwWorkers::cancel_during_data_sends_the_abort()
{
    rig->fw.set_state(simfw::BOOTLOADER);
    // 40 chunks make five pages of eight, so plenty is left to send when the cancel comes.
    const QString path = write_image(tmp, "r.bin", 40 * 1024);
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_REGUL, nullptr);
    // Cancelled once the first page of eight chunks is through.
    connect(
        &w, &FwWorker::log_msg, &w, [&w](const QString &t) { if (t.startsWith("  Page 1 ")) w.cancel(); },
        Qt::DirectConnection);
    // The direct connection runs cancel() inside the log signal, before the worker goes on to the
    // ninth chunk; that is what makes the count of eight below exact.
    const auto rec = run_fast(w);
    QVERIFY(rec->ended_once());
    QCOMPARE(rec->message(), QString("Annulé"));
    QCOMPARE(rig->fw.aborts(), 1);
    QCOMPARE(rig->fw.count(0x11), 8);
    // The abort has closed the upload on the controller's side as well.
    QVERIFY(!rig->fw.upload_open());
    QVERIFY(rec->logs().contains("  ABORT → ACK OK"));
}

void TestFwWorkers::cancel_during_ble_transfer_sends_no_abort()
{
    // Slow steps keep the transfer going when its first progress line is logged, so the cancel
    // falls in the middle of it.
    rig->fw.set_ble_step_ms(1000);
    const QString path = write_image(tmp, "b.bin", 1024);
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_BLE, nullptr);
    connect(
        &w, &FwWorker::log_msg, &w, [&w](const QString &t) { if (t.startsWith("  ... BLE")) w.cancel(); },
        Qt::DirectConnection);
    const auto rec = run_fast(w);
    QCOMPARE(rec->message(), QString("Annulé"));
    // The upload has ended by the time the transfer runs, so a cancel there stops the worker and
    // sends no abort.
    QCOMPARE(rig->fw.count(0x13), 0);
}

void TestFwWorkers::accepted_image_with_late_replies_is_reported_as_accepted()
{
    // Every reply comes later than a chunk's one-second try: the chunk is sent
    // twice and its second acknowledgement arrives while the end check waits.
    rig->fw.set_state(simfw::BOOTLOADER);
    // The first chunk goes out at 0 s, is sent again at 1 s, and its first acknowledgement comes
    // at 1.1 s. The second, due near 2.1 s, meets the wait for UPDATE_END's reply, which must pass
    // over it.
    rig->fw.add_fault(SimFwFault::delay(std::nullopt, 1100));
    const QString path = write_image(tmp, "r.bin", 1000);
    DataModel model;
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_REGUL, &model);
    const auto rec = run_fast(w);
    QVERIFY(rec->ended_once());
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    // 1000 bytes fit in one chunk, so two data requests mean one repeat.
    QCOMPARE(rig->fw.count(0x11), 2);
    QVERIFY(rec->logs().contains("  ✓ UPDATE_END OK"));
    // The repeated chunk must not be added twice to the image.
    QCOMPARE(rig->fw.installed_image(1), std::optional<QByteArray>(file_bytes(path)));
    QCOMPARE(rig->fw.aborts(), 0);
    QVERIFY(rig->dvk.flash_item(CONN_DATE_MAJ_FMW));
    QVERIFY(model.get("FMW_DATE") != QLatin1String("--"));
}

void TestFwWorkers::date_write_failure_keeps_the_success()
{
    // make_unique builds the new rig before the assignment destroys the old one; without this
    // reset two rigs would be on the same address at once.
    rig.reset();
    rig = std::make_unique<FwRig>(WORKER_IP, false);  // nothing on port 5000
    QVERIFY(rig->ok);
    rig->fw.set_state(simfw::BOOTLOADER);
    const QString path = write_image(tmp, "r.bin", 10);
    DataModel model;
    TcpFwWorker w(WORKER_IP, path, FW_TYPE_APP_REGUL, &model);
    const auto rec = run_fast(w);
    QVERIFY(rec->success());
    // A date that cannot be written costs one warning and leaves the result a success, since the
    // firmware itself is installed.
    QCOMPARE(rec->logs_at("WARN"), QStringList{"  Erreur date MaJ : Connexion TCP impossible sur " + test_ip("8.1") + ":5000"});
    // The model keeps its empty mark, so it shows no date the controller does not hold.
    QCOMPARE(model.get("FMW_DATE"), QString("--"));
    QCOMPARE(model.get("_pending_fw_date"), QString("--"));
}

namespace {

// A package with both sections. The images differ in size and in fill byte, so one installed in
// the other's place would fail the comparisons.
OrvelaPackage make_package()
{
    OrvelaPackage p;
    p.pkg_name = "PKG";
    p.regul = {SECTION_REGUL, "2.4.0", "1.2", "", "ORVELA3", QByteArray(1500, 'R')};
    p.ble = {SECTION_BLE, "1.5.0", "1.1", "2.4.0", "ORVELA3", QByteArray(700, 'B')};
    return p;
}

}  // namespace

void TestFwWorkers::package_both_sections_regulation_first()
{
    const OrvelaPackage pkg = make_package();
    // The plan made here selects both sections, as the count in the final message confirms.
    const UpdatePlan plan = compute_plan(pkg, "", "", "", "");
    DataModel model;
    TcpPackageWorker w(WORKER_IP, pkg, plan, &model);
    const auto rec = run_fast(w);
    QVERIFY(rec->ended_once());
    QVERIFY2(rec->success(), qPrintable(rec->message()));
    QCOMPARE(rec->message(), QString("Package appliqué (2 section(s) flashée(s))"));
    QCOMPARE(rig->fw.installed_image(1), std::optional<QByteArray>(pkg.regul.bin_data));
    QCOMPARE(rig->fw.installed_image(3), std::optional<QByteArray>(pkg.ble.bin_data));
    const QList<SimFwRequest> reqs = rig->fw.requests();
    // Takes the image type of the first update start; -1 stands for none seen. Type 1 must come
    // before type 3, the BLE image.
    int first_start = -1;
    for (const SimFwRequest &r : reqs)
        if (r.command == 0x10 && first_start < 0)
            first_start = r.fw_type;
    QCOMPARE(first_start, 1);
    QVERIFY(rec->logs().contains("━━━ [1/2] Section Régul → v2.4.0 ━━━"));
    QVERIFY(rec->logs().contains("━━━ [2/2] Section BLE → v1.5.0 ━━━"));
    QVERIFY(rec->statuses().contains("[1/2] Régul…"));
    // What the worker of a section reports is passed on with the section's rank in front.
    QVERIFY(rec->statuses().contains("[2/2] Connexion au device..."));
    const QList<int> p = rec->progress();
    QVERIFY(std::is_sorted(p.begin(), p.end()));
    // Two sections share the bar equally, so the first ends at 50 and the progress never goes back
    // when the second begins.
    QVERIFY(p.contains(50));
    QCOMPARE(p.last(), 100);
    QVERIFY(model.get("_pending_fw_date") != "--");
}

void TestFwWorkers::package_with_nothing_to_do()
{
    const OrvelaPackage pkg = make_package();
    // The installed versions given are the package's own for both sections, so the plan leaves
    // nothing to flash.
    const UpdatePlan plan = compute_plan(pkg, "2.4.0", "1.5.0", "1.2", "1.1");
    TcpPackageWorker w(WORKER_IP, pkg, plan, nullptr);
    const auto rec = run_fast(w);
    QVERIFY(rec->ended_once());
    QVERIFY(rec->success());
    QCOMPARE(rec->message(), QString("Rien à faire : firmwares déjà à jour."));
    QCOMPARE(rec->logs_at("OK"), QStringList{"Aucune section à flasher (tout est à jour)."});
    // Not even a state read is sent: the worker ends before it contacts the update port.
    QCOMPARE(rig->fw.requests().size(), 0);
}

void TestFwWorkers::package_failed_section_stops_the_run()
{
    rig->fw.add_fault(SimFwFault::refuse(0x10, 3));
    const OrvelaPackage pkg = make_package();
    TcpPackageWorker w(WORKER_IP, pkg, compute_plan(pkg, "", "", "", ""), nullptr);
    const auto rec = run_fast(w);
    QVERIFY(rec->ended_once());
    // The section's own failure text is kept whole behind the name of the section.
    QCOMPARE(rec->message(), QString("Échec section Régul : UPDATE_START refusé : Erreur taille"));
    // A single start request: after the regulation failure the BLE section is not tried.
    QCOMPARE(rig->fw.count(0x10), 1);
}

void TestFwWorkers::package_cancel_between_sections()
{
    const OrvelaPackage pkg = make_package();
    TcpPackageWorker w(WORKER_IP, pkg, compute_plan(pkg, "", "", "", ""), nullptr);
    // The date line is the last step of the regulation section, so cancelling on it falls after
    // the first image is installed and before the second is begun.
    connect(
        &w, &FwWorker::log_msg, &w,
        [&w](const QString &t) { if (t == "  Date MaJ firmware écrite avec succès") w.cancel(); },
        Qt::DirectConnection);
    const auto rec = run_fast(w);
    QVERIFY(rec->ended_once());
    QCOMPARE(rec->message(), QString("Annulé"));
    // A cancel between sections undoes nothing: the regulation image stays installed, and the BLE
    // one was never sent.
    QVERIFY(rig->fw.installed_image(1));
    QVERIFY(!rig->fw.installed_image(3));
}

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp; leaving it
// out breaks the link.
ORVELA_TEST_MAIN(TestFwWorkers)
#include "tst_fw_workers.moc"
