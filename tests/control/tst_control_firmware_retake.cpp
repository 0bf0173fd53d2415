// The control window taking its link back from an update closed before its
// end: the controller left in its bootloader, the worker still running.
#include "folder_test_main.h"
#include <QtTest>

#include "support_firmware_rig.h"

#include "box_sequence.h"

#include <QPlainTextEdit>

using namespace dvk_obj;

class TestControlFirmwareRetake : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase() { keep_test_files_in(tmp); }

    // An update closed while the controller is in its bootloader: the link
    // comes back, but the window says where the controller stands and polls
    // nothing that would only report a network failure.
    void retake_after_an_update_stopped_in_the_bootloader_data()
    {
        // `upload` chooses the moment of closing and `told` the part of the final message that
        // depends on it: during the upload the controller has no application left, before it the
        // application is still valid.
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("told");
        QTest::newRow("closed during the upload") << true << "est resté en bootloader, sans application, jusqu'à une "
                                                             "nouvelle mise à jour.";
        QTest::newRow("closed while waiting for the bootloader")
            << false << "est resté en bootloader (son application reste valide).\nLe retour en application du "
                        "diagnostic réseau l'en fait sortir";
    }
    void retake_after_an_update_stopped_in_the_bootloader()
    {
        QFETCH(bool, upload);
        QFETCH(QString, told);
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        // Starting in the bootloader lets the update go on to the upload, where 800 ms per data
        // request leaves time to cancel. The other row holds the controller in transition, so the
        // update stays waiting for the bootloader.
        if (upload) {
            rig.device.fw.set_state(simfw::BOOTLOADER);
            rig.device.fw.add_fault(SimFwFault::delay(simfw::UPDATE_DATA, 800));
        } else {
            rig.device.fw.set_stuck_in_transition(true);
        }
        PackageSpec spec;
        spec.pkg_name = "PKG_BOOT";
        // 64 * 1024 gives 65536 bytes, against 1500 for the BLE image: with the delayed replies,
        // the upload is still far from its end when the window is cancelled.
        spec.regul_bin = QByteArray(64 * 1024, 'R');
        spec.regul_version = "9.1.3";
        spec.regul_min_boot = "1.0";
        spec.ble_bin = QByteArray(1500, 'B');
        spec.ble_version = "1.3.8";
        spec.ble_min_boot = "1.0";
        spec.ble_min_regul = "2.0.0";
        const QString package = tmp.filePath("boot.orvela3pkg");
        build_package(package, spec);
        // The log line that shows the wanted phase has been reached. It is searched as it stands,
        // leading spaces included, so a change of wording in the log makes the wait run to its 30
        // s limit.
        const QString reached = upload ? QStringLiteral("Étape 3/5 : Envoi des données")
                                       : QStringLiteral("  Polling basculement bootloader (max 30s)...");
        // Declared outside the lambda because the sequence must outlive the firmware window: boxes
        // are still expected once it has closed.
        std::shared_ptr<BoxSequence> boxes;
        auto driven = answer_modal([&](QWidget *w) {
            auto *fw = qobject_cast<FirmwareTcpWindow *>(w);
            if (!fw)
                return false;
            FwTiming timing;
            timing.pause_ms = upload ? 10 : 300;
            timing.connect_timeout = 2.0;
            fw->set_timing(timing);
            fw->choose_file(package);
            // Prepared before the start click, and kept in a local so that it lives until the
            // callback ends.
            auto sections = launch_regulation_only();
            QTest::mouseClick(fw->start_button(), Qt::LeftButton);
            (void)QTest::qWaitFor([&] { return fw->log_view()->toPlainText().contains(reached); }, 30000);
            // Armed only now, so the list starts with the confirmation asked by the cancel click.
            // Only that title is given an answer; the bootloader boxes that follow are recorded as
            // well.
            boxes = answer_boxes({{QStringLiteral("Mise à jour en cours"), QMessageBox::Yes}});
            QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);
            return !fw->isVisible();
        });
        rig.firmware_action()->trigger();
        QVERIFY(driven->answered);
        QVERIFY(boxes);
        // The trigger can return before the last box is shown, so the count is given up to 10 s to
        // reach three.
        QTRY_COMPARE_WITH_TIMEOUT(boxes->titles().size(), 3, 10000);
        QCOMPARE(boxes->titles(), (QStringList{"Mise à jour en cours", "Contrôleur en bootloader", "Contrôleur en bootloader"}));
        const QString said = boxes->boxes.at(2).text;
        // The first word of `told` is "est", so the message must begin with "Le contrôleur", the
        // address and "est". The next check looks for the rest of the sentence anywhere in the
        // text.
        QVERIFY2(said.startsWith("Le contrôleur " + fw_ip() + " " + told.section(' ', 0, 0)), qPrintable(said));
        QVERIFY2(said.contains(told), qPrintable(said));
        // An abort is sent to the controller only if the upload had begun; while waiting for the
        // bootloader there is no transfer to abort.
        QCOMPARE(rig.device.fw.aborts(), upload ? 1 : 0);
        // The link is back, polling stays off, the window stays connected.
        QVERIFY(rig.core->tcp()->is_connected());
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!awaiting_login(*rig.win));
        // Three polling periods pass with no fourth box, which a poll failing against the
        // bootloader could have raised.
        QTest::qWait(3 * WindowRig::POLL_MS);
        QCOMPARE(boxes->titles().size(), 3);
    }

    // Closing the window does not end the worker at once. Until it has finished, the link must
    // stay lent and polling off, otherwise two users would share one controller. Only then does
    // the control window reconnect and poll again.
    void link_comes_back_only_once_the_worker_has_ended()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        // The end check answers late, past the window's wait on closing.
        rig.device.fw.add_fault(SimFwFault::delay(simfw::UPDATE_END, 4500, 1));
        const QString package = write_package(tmp);
        bool lent_after_close = false;
        auto driven = answer_modal([&](QWidget *w) {
            auto *fw = qobject_cast<FirmwareTcpWindow *>(w);
            if (!fw)
                return false;
            FwTiming timing;
            timing.pause_ms = 10;
            fw->set_timing(timing);
            fw->choose_file(package);
            auto sections = launch_regulation_only();
            QTest::mouseClick(fw->start_button(), Qt::LeftButton);
            (void)QTest::qWaitFor([&] { return rig.device.fw.count(simfw::UPDATE_END) > 0; }, 30000);
            // The cancel click asks for a confirmation while the update runs, so the answer has to
            // be ready before the click.
            auto yes = answer_message_box(QMessageBox::Yes);
            QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);
            // Read inside the callback, right after the click: the window is hidden, yet the link
            // is not back. Later the worker may have ended and the state would prove nothing.
            lent_after_close = yes->found && !fw->isVisible() && !rig.core->tcp()->is_connected()
                               && !rig.win->_poll_active();
            // True even when the state above is wrong, so the failure shows in the
            // `lent_after_close` check and not as an unanswered window.
            return true;
        });
        rig.firmware_action()->trigger();
        QVERIFY(driven->answered);
        QVERIFY(lent_after_close);
        // Covers the rest of the 4.5 s delayed reply, the worker's end and the reconnection, hence
        // a limit well above the delay.
        QTRY_VERIFY_WITH_TIMEOUT(rig.core->tcp()->is_connected(), 20000);
        QTRY_VERIFY(rig.win->_poll_active());
        const int dates = rig.date_reads();
        // An active poll flag is not enough: a new date read must reach the controller over the
        // restored link.
        QTRY_VERIFY_WITH_TIMEOUT(rig.date_reads() > dates, 10000);
    }
};

ORVELA_TEST_MAIN(TestControlFirmwareRetake)
#include "tst_control_firmware_retake.moc"
