// The control window's firmware entry: the checks before the firmware window
// opens, and the window opened and closed untouched. The updates run through
// it are in tst_control_firmware_update.cpp and _retake.cpp.
#include "folder_test_main.h"
#include <QtTest>

#include "support_firmware_rig.h"

using namespace dvk_obj;

class TestControlFirmware : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase() { keep_test_files_in(tmp); }

    // The `setup` word picks the branch taken in the test body. A new row needs its own branch
    // there, otherwise it runs as a plain loaded TCP window that has nothing to refuse.
    void refusals_open_nothing_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("not over TCP") << "rs485"
                                      << "Mode non supporté"
                                      << "La mise à jour firmware Ethernet nécessite une connexion TCP.\n"
                                         "Reconnectez-vous en mode TCP.";
        QTest::newRow("no address") << "no ip"
                                    << "Erreur"
                                    << "Adresse IP non définie.";
        QTest::newRow("dynamic addressing")
            << "dhcp"
            << "Adressage IP dynamique"
            << "Le paramètre P110 (Adressage IP) est réglé sur « Dynamique ».\n\n"
               "La mise à jour firmware nécessite une adresse IP fixe car le\n"
               "contrôleur redémarre pendant le processus.\n\n"
               "Passez P110 en « Statique » avant de lancer la mise à jour.";
    }

    // Each row breaks one condition on a window that is otherwise loaded and connected, then
    // checks that the entry shows its message box, creates no firmware window and leaves link and
    // polling as they were.
    void refusals_open_nothing()
    {
        QFETCH(QString, setup);
        QFETCH(QString, title);
        QFETCH(QString, text);
        FwWindowRig rig;
        SimSerialServer serial{rig.device.dvk};
        QVERIFY(setup == "rs485" ? rig.open_serial_loaded(serial) : rig.open_loaded());
        // The address is cleared and P110 changed only after loading, so the connection already
        // stands and the refusal comes from the entry's own checks.
        if (setup == "no ip")
            rig.core->target_ip.clear();
        else if (setup == "dhcp")
            QVERIFY(rig.device.dvk.set_parameter(110, 1));
        // Loading may already have read P110, so the test compares a difference and not a total:
        // with 1 read before and 2 after, the "dhcp" row gets the 1 it expects.
        const int p110_reads = rig.device.dvk.count_requests(sim_match(CMD_READ, FW_OBJ_PARAMETER, 110));

        // The answerer is armed before the trigger because the box is modal and would otherwise
        // hold `trigger()` with nobody to click OK.
        auto seen = answer_modal([](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box)
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return box != nullptr;
        });
        rig.firmware_action()->trigger();
        QVERIFY(seen->found);
        QCOMPARE(seen->class_name, QStringLiteral("QMessageBox"));
        QCOMPARE(seen->title, title);
        QCOMPARE(seen->text, text);
        QVERIFY(!rig.win->findChild<FirmwareTcpWindow *>());
        // Only the last check asks the controller.
        QCOMPARE(rig.device.dvk.count_requests(sim_match(CMD_READ, FW_OBJ_PARAMETER, 110)) - p110_reads,
                 setup == "dhcp" ? 1 : 0);
        QVERIFY(rig.win->_poll_active());
        // The serial and TCP drivers are different types, so both sides are converted to the
        // common transport pointer for the conditional to compile.
        const std::shared_ptr<LinkTransport> link = setup == "rs485" ? std::shared_ptr<LinkTransport>(rig.core->ser())
                                                                     : std::shared_ptr<LinkTransport>(rig.core->tcp());
        QVERIFY(link->is_connected());
    }

    // An unanswered P110 read is not a refusal: the firmware window opens all the same. Cancelling
    // it before any update must leave the same transport connected, polling running and no date
    // written.
    void silent_addressing_read_opens_and_closing_untouched_changes_nothing()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        rig.device.dvk.add_fault(SimFault::silence(sim_match(CMD_READ, FW_OBJ_PARAMETER, 110)));
        const std::shared_ptr<TcpDriver> tcp = rig.core->tcp();
        QString field;
        bool polled_meanwhile = false;
        // QVERIFY expands to a bare `return;`, which does not compile in a lambda returning bool.
        // The values are therefore copied out and checked after the trigger.
        auto seen = answer_modal([&](QWidget *w) {
            auto *fw = qobject_cast<FirmwareTcpWindow *>(w);
            if (!fw)
                return false;
            field = fw->ip_edit()->text();
            // Polling goes on while no update runs.
            const int dates = rig.date_reads();
            // Waits up to 3 s (300 turns of 10 ms) for two more date reads. From 5, the loop ends
            // at 7: a single read already under way when the count was taken is not enough.
            for (int i = 0; i < 300 && rig.date_reads() <= dates + 1; ++i)
                QTest::qWait(10);
            polled_meanwhile = rig.date_reads() > dates + 1;
            QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);
            // Nothing has been started, so the click alone must hide the window, with no
            // confirmation to answer first.
            return !fw->isVisible();
        });
        rig.firmware_action()->trigger();
        QVERIFY(seen->answered);
        QCOMPARE(seen->title, QStringLiteral("ORVELA3 — Mise à jour firmware (Ethernet)"));
        QCOMPARE(field, fw_ip());
        QVERIFY(polled_meanwhile);
        QVERIFY(rig.win->_poll_active());
        QVERIFY(!rig.win->_closing());
        // Compares the pointers: the link must be the very same object, not a new one connected to
        // the same address.
        QCOMPARE(rig.core->tcp(), tcp);
        QVERIFY(tcp->is_connected());
        QCOMPARE(rig.date_writes(), 0);
    }
};

ORVELA_TEST_MAIN(TestControlFirmware)
#include "tst_control_firmware.moc"
