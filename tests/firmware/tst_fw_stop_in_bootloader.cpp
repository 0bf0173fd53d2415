// What the user is told about a controller an update leaves behind: an image
// accepted and then a silent controller (the failure says the image went
// through, the batch reads the controller back), and an update closed while
// the controller is in its bootloader (the question says what "Oui" leaves,
// one message afterwards names the controller).
#include "folder_test_main.h"
#include "box_sequence.h"
#include "grab_folder.h"
#include "tst_batch_rig.h"

#include "firmware/qt_batch_window.h"
#include "firmware/qt_firmware_tcp.h"
#include "link/qt_workers.h"
#include "test_addresses.h"

#include <QLabel>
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

// Chunks 0 to 7 are answered, then the controller goes silent: chunk 8's five
// tries of a second each outlast the windows' wait on closing.
void silent_mid_upload(SimFwController &fw)
{
    fw.set_state(simfw::BOOTLOADER);
    fw.add_fault(SimFwFault::silence(simfw::UPDATE_DATA).after(8));
}

// Every text a label shows while it lives; the window drawn at the first
// text beginning with `grab_at`, for a developer to look at.
struct LabelTexts
{
    LabelTexts(QLabel *label, QWidget *window, const QString &grab_name)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, label, window, grab_name] {
            if (texts.contains(label->text()))
                return;
            texts << label->text();
            if (!grabbed && label->text().startsWith(QStringLiteral("⏹"))) {
                grabbed = true;
                window->grab().save(grab_path(grab_name));
            }
        });
        timer.start();
    }
    bool grabbed = false;
    bool saw(const QString &start) const { return !texts.filter(QRegularExpression("^" + QRegularExpression::escape(start))).isEmpty(); }
    QTimer timer;
    QStringList texts;
};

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

    // The same controller whose DVK side is silent at first: it is read back
    // once it answers, or the row says its versions could not be read.
    void batch_reads_back_a_silent_controller_data()
    {
        QTest::addColumn<int>("fw_type");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("silent");  // DVK requests met by silence; -1: all of them
        QTest::addColumn<QString>("fw_ble");
        QTest::addColumn<bool>("warned");
        QTest::newRow("BLE silent after the end check, answers later")
            << FW_TYPE_APP_BLE << Setup([](SimFwController &fw) {
                   fw.set_ble_step_ms(60000);
                   fw.add_fault(SimFwFault::silence(simfw::STATE_READ).after(1));
               })
            << 6 << "1.7.0" << false;
        QTest::newRow("regulation never back in its application, silent throughout")
            << FW_TYPE_APP_REGUL << Setup([](SimFwController &fw) {
                   fw.set_state(simfw::BOOTLOADER);
                   fw.set_stuck_in_transition(true);
               })
            << -1 << "non relue" << true;
    }
    void batch_reads_back_a_silent_controller()
    {
        QFETCH(int, fw_type);
        QFETCH(Setup, setup);
        QFETCH(int, silent);
        QFETCH(QString, fw_ble);
        QFETCH(bool, warned);
        Rigs rigs = make_rigs(test_ip("49"), 1);
        QVERIFY(all_ok(rigs));
        setup(rigs[0]->fw);
        rigs[0]->dvk.set_flash_item(CONN_BLE_VERS, 1u | (7u << 16));  // the image now running: 1.7.0
        rigs[0]->dvk.set_flash_item(CONN_BLE_REV, 0);
        rigs[0]->dvk.add_fault(SimFault::silence({}, silent));
        _BatchFwWorker w(targets_of(rigs), write_image(tmp, "img.bin", 2048), fw_type);
        BatchTiming timing = fast_batch_timing(0);
        timing.dvk_timeout = silent < 0 ? 0.1 : 0.3;
        w.set_timing(timing);
        BatchRecorder rec(&w);
        w.run();
        QVERIFY(rec.ended());
        QVERIFY(!rec.of("finished", 0).first().success);
        const QList<BatchEvent> refreshed = rec.of("refreshed", 0);
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(refreshed.first().fields.value("fw_ble"), fw_ble);
        QVERIFY(refreshed.first().at_ms <= rec.of("finished", 0).first().at_ms);
        QCOMPARE(rec.logs(0).contains("⚠  Versions non relues : le contrôleur ne répond pas en DVK"), warned);
        if (warned) {
            QCOMPARE(refreshed.first().fields.value("fw_regul"), QString("non relue"));
            QCOMPARE(refreshed.first().fields.value("crc_regul"), QString("--"));
        }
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

    // Closed while the controller has gone silent mid-upload: the window waits
    // for the run's end, saying so, then names the controller left without
    // its application.
    void single_window_closed_while_the_controller_is_silent()
    {
        FwRig rig(test_ip("9.3"));
        QVERIFY(rig.ok);
        silent_mid_upload(rig.fw);
        auto core = std::make_shared<AppCore>();
        core->ui_access_level = 3;
        core->set_target_ip(rig.ip);
        FirmwareTcpWindow w(core);
        w.set_timing(fast_timing());
        w.show();
        w.choose_file(write_image(tmp, "regul.bin", 163840));
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.log_view()->toPlainText().contains("  Page 1 — chunk 8/160 (8,192 o)"), 20000);

        LabelTexts status(w.status_label(), &w, "fw_close_waits_for_the_run.png");
        auto boxes = answer_boxes({{"Mise à jour en cours", QMessageBox::Yes}});
        QTest::mouseClick(w.cancel_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000);
        // The window closed once the run had given up on the chunk.
        QCOMPARE(rig.fw.count(simfw::UPDATE_DATA), 8 + 5);
        QVERIFY(!w.is_running());
        QTRY_COMPARE_WITH_TIMEOUT(boxes->titles(), (QStringList{"Mise à jour en cours", "Contrôleur en bootloader"}), 10000);
        QVERIFY2(boxes->boxes.at(1).text.contains("  • " + rig.ip + " : sans application, jusqu'à une nouvelle mise à jour."),
                 qPrintable(boxes->boxes.at(1).text));
        QVERIFY2(status.saw("⏹  Annulation : "), qPrintable(status.texts.join(" | ")));
        QCOMPARE(w.left_in_bootloader(rig.ip), std::optional<bool>(true));
        QVERIFY(!rig.fw.installed_image(FW_TYPE_APP_REGUL));
    }

    // The batch closed while its second controller is silent mid-upload: the
    // message names it and the first one, left in its bootloader earlier.
    void batch_window_closed_while_a_controller_is_silent()
    {
        Rigs rigs = make_rigs(test_ip("39"), 2);
        QVERIFY(all_ok(rigs));
        rigs[0]->fw.set_stuck_in_transition(true);
        silent_mid_upload(rigs[1]->fw);
        BatchFirmwareUpdateWindow batch(targets_of(rigs), nullptr, {}, {}, 3);
        batch.setModal(false);
        batch.set_timing(fast_batch_timing(0));
        batch.show();
        batch.choose_file(write_image(tmp, "regul.bin", 163840));
        auto boxes = answer_boxes({{"Confirmation", QMessageBox::Yes}, {"Mise à jour en cours", QMessageBox::Yes}});
        QTest::mouseClick(batch.start_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(batch.log_view()->toPlainText().contains("[2]   Page 1 — chunk 8/160 (8,192 o)"), 30000);

        LabelTexts status(batch.status_label(), &batch, "batch_close_waits_for_the_run.png");
        batch.close();
        QVERIFY(!batch.isVisible());
        QCOMPARE(rigs[1]->fw.count(simfw::UPDATE_DATA), 8 + 5);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->titles(),
                                  (QStringList{"Confirmation", "Mise à jour en cours", "Contrôleur en bootloader"}), 10000);
        const QString note = boxes->boxes.at(2).text;
        QVERIFY2(note.contains("  • " + rigs[0]->ip + " : application valide"), qPrintable(note));
        QVERIFY2(note.contains("  • " + rigs[1]->ip + " : sans application"), qPrintable(note));
        QVERIFY2(status.saw("⏹  Annulation : "), qPrintable(status.texts.join(" | ")));
        const BootloaderLeft expected{{rigs[0]->ip, false}, {rigs[1]->ip, true}};
        QCOMPARE(batch.left_in_bootloader(), expected);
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
