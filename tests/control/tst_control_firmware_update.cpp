// An update run from the control window's firmware entry: the link lent when
// it starts and taken back when the firmware window closes, with the pending
// update date written over it.
#include "folder_test_main.h"
#include <QtTest>

#include "support_firmware_rig.h"

using namespace dvk_obj;

class TestControlFirmwareUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase() { keep_test_files_in(tmp); }

    void update_lends_the_link_and_takes_it_back()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        const std::shared_ptr<TcpDriver> tcp = rig.core->tcp();
        rig.device.fw.set_next_versions(1, 9 | (1u << 16), 3);
        const std::optional<quint32> former_date = rig.device.dvk.flash_item(34);

        const RunSeen run = update_through_the_window(rig, tmp, fw_ip());
        QVERIFY(run.opened);
        QVERIFY(run.ended);
        QVERIFY(run.success);
        QVERIFY(!run.polling_while_lent);
        QVERIFY(!run.linked_while_lent);
        // Lent as to the explorer or the configuration tool, not a connection being let go.
        QVERIFY(run.lent_state_while_running);
        QCOMPARE(rig.device.fw.installed_image(1), std::optional<QByteArray>(QByteArray(4000, 'R')));

        // Back on the same transport: the pending date written once more over
        // it, the key emptied, and polling running over the reconnected link.
        QCOMPARE(rig.core->tcp(), tcp);
        QVERIFY(tcp->is_connected());
        QCOMPARE(rig.date_writes(), 2);
        QCOMPARE(rig.win->_model->get(QStringLiteral("_pending_fw_date")), QString());
        QVERIFY(rig.device.dvk.flash_item(34) != former_date);
        QVERIFY(!rig.win->_tcp_released());
        QVERIFY(rig.win->_poll_active());
        QVERIFY(!rig.win->_closing());
        const int dates = rig.date_reads();
        QTRY_VERIFY_WITH_TIMEOUT(rig.date_reads() > dates + 1, 10000);
        QVERIFY(!awaiting_login(*rig.win));

        // The controller now reports the firmware it was given.
        QCOMPARE(rig.device.dvk.flash_item(3), std::optional<quint32>(9 | (1u << 16)));
        QCOMPARE(rig.device.dvk.flash_item(4), std::optional<quint32>(3));
        rig.win->_refresh_tab(QStringLiteral("info"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.win->_model->get(QStringLiteral("FMW_REGUL_VER")), QStringLiteral("9.1.3"), 5000);
    }

    void another_address_leaves_no_date_and_reconnects_the_supervised_one()
    {
        FwWindowRig rig;
        FwController other(fw_other_ip());
        QVERIFY(other.ok);
        QVERIFY(rig.open_loaded());
        const RunSeen run = update_through_the_window(rig, tmp, fw_other_ip());
        QVERIFY(run.success);
        QVERIFY(other.fw.installed_image(1));
        QVERIFY(!rig.device.fw.installed_image(1));
        // The other controller got its date; the supervised one nothing.
        QCOMPARE(other.dvk.count_requests(sim_match(CMD_WRITE, FLASH, 34)), 1);
        QCOMPARE(rig.date_writes(), 0);
        QCOMPARE(rig.core->target_ip, fw_ip());
        QVERIFY(rig.core->tcp()->is_connected());
        QVERIFY(rig.win->_poll_active());
        const int dates = rig.date_reads();
        QTRY_VERIFY_WITH_TIMEOUT(rig.date_reads() > dates, 10000);
    }

    void controller_still_away_warns_and_keeps_polling_off()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        std::shared_ptr<ModalSeen> warning;
        const RunSeen run = update_through_the_window(rig, tmp, fw_ip(), [&] {
            rig.device.dvk_server.stop();
            warning = answer_message_box(QMessageBox::Ok, 8000);
        });
        QVERIFY(run.success);
        QVERIFY(warning && warning->found);
        QCOMPARE(warning->title, QStringLiteral("Reconnexion"));
        QCOMPARE(warning->text, QStringLiteral("Impossible de se reconnecter après la MaJ.\nVeuillez vous reconnecter manuellement."));
        QVERIFY(!rig.core->tcp()->is_connected());
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!awaiting_login(*rig.win));
        // Nothing could be written: the date waits for the next link.
        QVERIFY(rig.win->_model->get(QStringLiteral("_pending_fw_date")) != QString());
    }
};

ORVELA_TEST_MAIN(TestControlFirmwareUpdate)
#include "tst_control_firmware_update.moc"
