// What the user is told about a controller an update leaves behind: an image
// accepted and then a silent controller (the failure says the image went
// through, the batch reads the controller back), and an update closed while
// the controller is in its bootloader (the question says what "Oui" leaves,
// one message afterwards names the controller).
#include "folder_test_main.h"
#include "box_sequence.h"
#include "tst_batch_rig.h"

#include "firmware/qt_batch_window.h"
#include "firmware/qt_firmware_tcp.h"
#include "link/qt_workers.h"
#include "test_addresses.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <functional>

namespace {

using Setup = std::function<void(SimFwController &)>;

const QString ERASED_TEXT = "Le contrôleur restera en bootloader, sans application, jusqu'à une nouvelle mise à jour.";

// Every chunk after the first three answers just within its try: an upload
// that is still going when the test closes the window.
void slow_upload(SimFwController &fw)
{
    fw.set_state(simfw::BOOTLOADER);
    fw.add_fault(SimFwFault::delay(simfw::UPDATE_DATA, 800).after(3));
}

}  // namespace

Q_DECLARE_METATYPE(Setup)

class TestFwStopInBootloader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        qputenv("TMPDIR", tmp.path().toUtf8());
    }

    // A failure after the controller accepted the image says so, once, just
    // before the error; a refusal by the controller does not.
    void failure_after_an_accepted_image_data()
    {
        QTest::addColumn<int>("fw_type");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("accepted_line");
        QTest::addColumn<bool>("accepted");
        const int R = FW_TYPE_APP_REGUL, B = FW_TYPE_APP_BLE;
        QTest::newRow("BLE silent after the end check")
            << B << Setup([](SimFwController &fw) {
                   fw.set_ble_step_ms(60000);
                   fw.add_fault(SimFwFault::silence(simfw::STATE_READ).after(1));
               })
            << "Erreur MaJ BLE : 5 requêtes sans réponse" << true << true;
        QTest::newRow("regulation never back in its application")
            << R << Setup([](SimFwController &fw) {
                   fw.set_state(simfw::BOOTLOADER);
                   fw.set_stuck_in_transition(true);
               })
            << "Timeout Polling retour application (10s) — état cible : Application, dernier état lu : Transition → Application"
            << true << true;
        QTest::newRow("BLE transfer reported failed")
            << B << Setup([](SimFwController &fw) { fw.set_ble_outcome(0x15); })
            << "Erreur MaJ BLE : Erreur : vérification" << false << true;
        QTest::newRow("end check refused") << R << Setup([](SimFwController &fw) {
            fw.set_state(simfw::BOOTLOADER);
            fw.add_fault(SimFwFault::refuse(simfw::UPDATE_END, 4));
        }) << "UPDATE_END : vérification échouée (Erreur flash)"
                                           << false << false;
    }
    void failure_after_an_accepted_image()
    {
        QFETCH(int, fw_type);
        QFETCH(Setup, setup);
        QFETCH(QString, message);
        QFETCH(bool, accepted_line);
        QFETCH(bool, accepted);
        FwRig rig(test_ip("9.1"));
        QVERIFY(rig.ok);
        setup(rig.fw);
        TcpFwWorker w(rig.ip, write_image(tmp, "img.bin", 2048), fw_type, nullptr);
        w.set_timing(fast_timing());
        WorkerRecorder rec(&w);
        w.run();
        QVERIFY(rec.ended_once());
        QVERIFY(!rec.success());
        QCOMPARE(rec.message(), message);
        QCOMPARE(w.image_accepted(), accepted);
        QStringList acceptance;
        for (const QString &l : rec.logs_at("WARN"))
            if (l.contains("acceptée"))
                acceptance << l;
        QCOMPARE(acceptance.size(), accepted_line ? 1 : 0);
        if (accepted_line) {
            const QStringList logs = rec.logs();
            QCOMPARE(logs.at(logs.size() - 2), acceptance.first());
            QCOMPARE(logs.last(), "✘  ERREUR : " + rec.message());
        }
    }

    // The batch reads back a controller whose image was accepted, whatever
    // the failure after it, and writes no update date for it.
    void batch_reads_back_an_accepted_image_data()
    {
        QTest::addColumn<int>("fw_type");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("read_back");
        QTest::newRow("BLE silent after the end check")
            << FW_TYPE_APP_BLE << Setup([](SimFwController &fw) {
                   fw.set_ble_step_ms(60000);
                   fw.add_fault(SimFwFault::silence(simfw::STATE_READ).after(1));
               })
            << true;
        QTest::newRow("regulation never back in its application")
            << FW_TYPE_APP_REGUL << Setup([](SimFwController &fw) {
                   fw.set_state(simfw::BOOTLOADER);
                   fw.set_stuck_in_transition(true);
               })
            << true;
        QTest::newRow("start refused: nothing changed") << FW_TYPE_APP_REGUL << Setup([](SimFwController &fw) {
            fw.set_state(simfw::BOOTLOADER);
            fw.add_fault(SimFwFault::refuse(simfw::UPDATE_START, 3));
        }) << false;
    }
    void batch_reads_back_an_accepted_image()
    {
        QFETCH(int, fw_type);
        QFETCH(Setup, setup);
        QFETCH(bool, read_back);
        Rigs rigs = make_rigs(test_ip("19"), 1);
        QVERIFY(all_ok(rigs));
        setup(rigs[0]->fw);
        const QString image = write_image(tmp, "img.bin", 2048);
        _BatchFwWorker w(targets_of(rigs), image, fw_type);
        w.set_timing(fast_batch_timing(0));
        BatchRecorder rec(&w);
        w.run();
        QVERIFY(rec.ended());
        QCOMPARE(rec.trail().last(), QString("end:0/1"));
        const QList<BatchEvent> refreshed = rec.of("refreshed", 0);
        QCOMPARE(refreshed.size(), read_back ? 1 : 0);
        if (read_back) {
            QCOMPARE(refreshed.first().fields.value("fw_regul"), QString("2.1.11"));
            QCOMPARE(refreshed.first().fields.value("crc_ble"), QString("B1E00001"));
            QVERIFY(!refreshed.first().fields.contains("fw_date"));
            // Read back before the row is reported.
            QVERIFY(refreshed.first().at_ms <= rec.of("finished", 0).first().at_ms);
        }
        // No update date after a failure.
        QCOMPARE(rigs[0]->dvk.count_requests(SimMatch{103, 4, CONN_DATE_MAJ_FMW}), 0);
    }

    // Closing the single-controller window while the controller is in its
    // bootloader: the question says what yes leaves and defaults to no; after
    // yes, one message names the controller. Every way of closing does this.
    void single_window_closed_in_the_bootloader_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("pause_ms");
        QTest::addColumn<QString>("reached");  // the log line after which the window is closed
        QTest::addColumn<QString>("how");      // "escape", "close box", "cancel button"
        QTest::addColumn<QString>("consequence");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("aborts");
        const QString wait_text = "Le contrôleur peut rester en bootloader (son application reste valide) : le retour en "
                                  "application du diagnostic réseau (« Relancer l'application ») l'en fait sortir.";
        for (const QString how : {"escape", "close box", "cancel button"})
            QTest::newRow(qPrintable("upload, " + how))
                << Setup(slow_upload) << 10 << "Étape 3/5 : Envoi des données (160 chunks)" << how << ERASED_TEXT
                << "sans application, jusqu'à une nouvelle mise à jour." << 1;
        QTest::newRow("wait for the bootloader, cancel button")
            << Setup([](SimFwController &fw) { fw.set_stuck_in_transition(true); }) << 300
            << "  Polling basculement bootloader (max 30s)..."
            << "cancel button" << wait_text << "application valide ; le retour en application du diagnostic réseau" << 0;
    }
    void single_window_closed_in_the_bootloader()
    {
        QFETCH(Setup, setup);
        QFETCH(int, pause_ms);
        QFETCH(QString, reached);
        QFETCH(QString, how);
        QFETCH(QString, consequence);
        QFETCH(QString, note);
        QFETCH(int, aborts);
        FwRig rig(test_ip("9.2"));
        QVERIFY(rig.ok);
        setup(rig.fw);
        auto core = std::make_shared<AppCore>();
        core->ui_access_level = 3;
        core->set_target_ip(rig.ip);
        FirmwareTcpWindow w(core);
        FwTiming timing = fast_timing();
        timing.pause_ms = pause_ms;
        w.set_timing(timing);
        w.show();
        w.choose_file(write_image(tmp, "regul.bin", 163840));
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.log_view()->toPlainText().contains(reached), 20000);

        auto boxes = answer_boxes({{"Mise à jour en cours", QMessageBox::Yes}});
        if (how == "escape")
            QTest::keyClick(&w, Qt::Key_Escape);
        else if (how == "close box")
            w.close();
        else
            QTest::mouseClick(w.cancel_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->titles(), (QStringList{"Mise à jour en cours", "Contrôleur en bootloader"}), 10000);
        const BoxSeen question = boxes->boxes.at(0);
        QCOMPARE(question.text, "Une mise à jour est en cours.\nVoulez-vous vraiment annuler et fermer ?\n\n" + consequence);
        QCOMPARE(question.default_button, QMessageBox::No);
        const BoxSeen after = boxes->boxes.at(1);
        QVERIFY2(after.text.contains("  • " + rig.ip + " : " + note), qPrintable(after.text));
        QVERIFY(!w.is_running());
        QCOMPARE(rig.fw.aborts(), aborts);
        QVERIFY(!rig.fw.installed_image(FW_TYPE_APP_REGUL));
        QCOMPARE(w.left_in_bootloader(rig.ip), std::optional<bool>(aborts == 1));
    }

    // The same in the batch window: the question names what yes leaves, and
    // one message names the controller left in its bootloader.
    void batch_window_closed_during_an_upload()
    {
        Rigs rigs = make_rigs(test_ip("29"), 2);
        QVERIFY(all_ok(rigs));
        slow_upload(rigs[0]->fw);
        BatchFirmwareUpdateWindow batch(targets_of(rigs), nullptr, {}, {}, 3);
        batch.setModal(false);
        batch.set_timing(fast_batch_timing(0));
        batch.show();
        batch.choose_file(write_image(tmp, "regul.bin", 163840));
        auto boxes = answer_boxes({{"Confirmation", QMessageBox::Yes}, {"Mise à jour en cours", QMessageBox::Yes}});
        QTest::mouseClick(batch.start_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(batch.log_view()->toPlainText().contains("[1] Étape 3/5 : Envoi des données"), 20000);
        batch.close();
        QVERIFY(!batch.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(boxes->titles(),
                                  (QStringList{"Confirmation", "Mise à jour en cours", "Contrôleur en bootloader"}), 10000);
        QCOMPARE(boxes->boxes.at(1).text, "Fermer la fenêtre annulera la MaJ. Confirmer ?\n\n" + ERASED_TEXT);
        QCOMPARE(boxes->boxes.at(1).default_button, QMessageBox::No);
        const QString note = boxes->boxes.at(2).text;
        QVERIFY2(note.contains("  • " + rigs[0]->ip + " : sans application"), qPrintable(note));
        QVERIFY(!note.contains(rigs[1]->ip));
        QCOMPARE(rigs[0]->fw.aborts(), 1);
        QVERIFY(rigs[1]->fw.requests().isEmpty());
    }
};

ORVELA_TEST_MAIN(TestFwStopInBootloader)
#include "tst_fw_stop_in_bootloader.moc"
