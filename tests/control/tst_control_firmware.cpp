// The control window's firmware entry: the checks before the firmware window
// opens, the link lent when an update starts and taken back when the window
// closes (with the pending update date written over it), against a simulated
// controller serving its DVK side on port 5000 and its update side on 5001.
#include <QtTest>

#include "box_sequence.h"
#include "control_window_access.h"
#include "support_window_rig.h"

#include "firmware/qt_firmware_tcp.h"
#include "sim_fwupdate.h"
#include "test_addresses.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace dvk_obj;

namespace {

constexpr int OBJ_PARAMETER = 2;
const QString IP = test_ip("13.21");
const QString OTHER_IP = test_ip("13.22");

// A controller with both sides on the fixed ports of one loopback address;
// the DVK side shows what the update side installed.
struct FwController
{
    explicit FwController(const QString &ip)
    {
        fw.set_transition_ms(0);
        fw.set_ble_step_ms(0);
        fw.set_dvk_side(&dvk);
        ok = dvk_server.start(ip, 5000) && fw_server.start(ip, 5001);
    }
    SimController dvk;
    SimTcpServer dvk_server{dvk};
    SimFwController fw;
    SimFwServer fw_server{fw};
    bool ok = false;
};

struct FwWindowRig
{
    FwController device{IP};
    std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
    std::unique_ptr<ControlWindow> win;

    bool open_loaded(int level = 2)
    {
        if (!device.ok)
            return false;
        core->ui_access_level = level;
        core->set_ack_timeout(WindowRig::TOUT);
        core->set_poll_interval(WindowRig::POLL_MS);
        core->set_target_ip(IP);
        core->set_target_port(5000);
        if (!core->tcp()->connect(IP, 5000))
            return false;
        win = std::make_unique<ControlWindow>(core, QStringLiteral("tcp"), true);
        win->show();
        return wait_window_settled(*win);
    }

    QAction *firmware_action() const
    {
        for (QAction *a : win->findChildren<QAction *>())
            if (a->text() == QStringLiteral("🌐 Mise à jour du logiciel"))
                return a;
        return nullptr;
    }

    // The same window over RS-485, its DVK side served through `serial`.
    bool open_serial_loaded(SimSerialServer &serial, int level = 2)
    {
        return open_serial_window(core, serial, level, WindowRig::POLL_MS, win);
    }

    int date_reads() const { return device.dvk.count_requests(sim_match(CMD_READ, DATE_TIME)); }
    int date_writes() const { return device.dvk.count_requests(sim_match(CMD_WRITE, FLASH, 34)); }
};

QString write_package(const QTemporaryDir &dir)
{
    PackageSpec spec;
    spec.pkg_name = "PKG_CTRL";
    spec.regul_bin = QByteArray(4000, 'R');
    spec.regul_version = "9.1.3";
    spec.regul_min_boot = "1.0";
    spec.ble_bin = QByteArray(1500, 'B');
    spec.ble_version = "1.3.8";  // what the controller runs: nothing to do
    spec.ble_min_boot = "1.0";
    spec.ble_min_regul = "2.0.0";
    spec.hw_target = "ORVELA3";
    const QString path = dir.filePath("ctrl.orvela3pkg");
    build_package(path, spec);
    return path;
}

// Ticks the regulation section only and launches.
std::shared_ptr<ModalSeen> launch_regulation_only()
{
    return answer_modal([](QWidget *w) {
        auto *dlg = qobject_cast<SelectSectionsDialog *>(w);
        if (!dlg)
            return false;
        dlg->regul_box()->setChecked(true);
        dlg->ble_box()->setChecked(false);
        QTest::mouseClick(dlg->launch_button(), Qt::LeftButton);
        return true;
    });
}

// What happened while the firmware window was open.
struct RunSeen
{
    bool opened = false;
    bool ended = false;
    bool success = false;
    bool polling_while_lent = true;
    bool linked_while_lent = true;
    bool lent_state_while_running = false;
};

}  // namespace

class TestControlFirmware : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

    // Opens the firmware window from the menu and, inside it, runs one package
    // update to `ip`; `before_close` runs once the outcome box is answered.
    RunSeen update_through_the_window(FwWindowRig &rig, const QString &ip, std::function<void()> before_close = {})
    {
        RunSeen seen;
        const QString package = write_package(tmp);
        auto driven = answer_modal([&](QWidget *w) {
            auto *fw = qobject_cast<FirmwareTcpWindow *>(w);
            if (!fw)
                return false;
            seen.opened = true;
            FwTiming timing;
            timing.pause_ms = 10;
            timing.connect_timeout = 2.0;
            fw->set_timing(timing);
            fw->ip_edit()->setText(ip);
            fw->choose_file(package);
            QSignalSpy ended(fw, &FirmwareTcpWindow::run_ended);
            auto sections = launch_regulation_only();
            auto outcome = answer_message_box(QMessageBox::Ok, 30000);
            QTest::mouseClick(fw->start_button(), Qt::LeftButton);
            seen.polling_while_lent = rig.win->_poll_active();
            seen.linked_while_lent = rig.core->tcp()->is_connected();
            seen.lent_state_while_running = rig.win->_tcp_released();
            seen.ended = ended.wait(30000) || !ended.isEmpty();
            if (seen.ended)
                seen.success = ended.first().at(0).toBool();
            for (int i = 0; i < 500 && !outcome->answered; ++i)
                QTest::qWait(10);
            if (before_close)
                before_close();
            QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);  // "Fermer"
            return !fw->isVisible();
        });
        rig.firmware_action()->trigger();
        seen.opened = seen.opened && driven->answered;
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        use_test_settings();
        QVERIFY(tmp.isValid());
        qputenv("TMPDIR", tmp.path().toUtf8());
    }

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

    void refusals_open_nothing()
    {
        QFETCH(QString, setup);
        QFETCH(QString, title);
        QFETCH(QString, text);
        FwWindowRig rig;
        SimSerialServer serial{rig.device.dvk};
        QVERIFY(setup == "rs485" ? rig.open_serial_loaded(serial) : rig.open_loaded());
        if (setup == "no ip")
            rig.core->target_ip.clear();
        else if (setup == "dhcp")
            QVERIFY(rig.device.dvk.set_parameter(110, 1));
        const int p110_reads = rig.device.dvk.count_requests(sim_match(CMD_READ, OBJ_PARAMETER, 110));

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
        QCOMPARE(rig.device.dvk.count_requests(sim_match(CMD_READ, OBJ_PARAMETER, 110)) - p110_reads,
                 setup == "dhcp" ? 1 : 0);
        QVERIFY(rig.win->_poll_active());
        const std::shared_ptr<LinkTransport> link = setup == "rs485" ? std::shared_ptr<LinkTransport>(rig.core->ser())
                                                                     : std::shared_ptr<LinkTransport>(rig.core->tcp());
        QVERIFY(link->is_connected());
    }

    void silent_addressing_read_opens_and_closing_untouched_changes_nothing()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        rig.device.dvk.add_fault(SimFault::silence(sim_match(CMD_READ, OBJ_PARAMETER, 110)));
        const std::shared_ptr<TcpDriver> tcp = rig.core->tcp();
        QString field;
        bool polled_meanwhile = false;
        auto seen = answer_modal([&](QWidget *w) {
            auto *fw = qobject_cast<FirmwareTcpWindow *>(w);
            if (!fw)
                return false;
            field = fw->ip_edit()->text();
            // Polling goes on while no update runs.
            const int dates = rig.date_reads();
            for (int i = 0; i < 300 && rig.date_reads() <= dates + 1; ++i)
                QTest::qWait(10);
            polled_meanwhile = rig.date_reads() > dates + 1;
            QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);
            return !fw->isVisible();
        });
        rig.firmware_action()->trigger();
        QVERIFY(seen->answered);
        QCOMPARE(seen->title, QStringLiteral("ORVELA3 — Mise à jour firmware (Ethernet)"));
        QCOMPARE(field, IP);
        QVERIFY(polled_meanwhile);
        QVERIFY(rig.win->_poll_active());
        QVERIFY(!rig.win->_closing());
        QCOMPARE(rig.core->tcp(), tcp);
        QVERIFY(tcp->is_connected());
        QCOMPARE(rig.date_writes(), 0);
    }

    void update_borrows_the_link_as_other_windows_do()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        rig.device.fw.set_next_versions(1, 9 | (1u << 16), 3);
        const RunSeen run = update_through_the_window(rig, IP);
        QVERIFY(run.opened);
        QVERIFY(run.ended);
        // Lent as to the explorer or the configuration tool, not a connection being let go.
        QVERIFY(run.lent_state_while_running);
        QVERIFY(!rig.win->_tcp_released());
        QVERIFY(!rig.win->_closing());
    }

    void update_lends_the_link_and_takes_it_back()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        const std::shared_ptr<TcpDriver> tcp = rig.core->tcp();
        rig.device.fw.set_next_versions(1, 9 | (1u << 16), 3);
        const std::optional<quint32> former_date = rig.device.dvk.flash_item(34);

        const RunSeen run = update_through_the_window(rig, IP);
        QVERIFY(run.opened);
        QVERIFY(run.ended);
        QVERIFY(run.success);
        QVERIFY(!run.polling_while_lent);
        QVERIFY(!run.linked_while_lent);
        QCOMPARE(rig.device.fw.installed_image(1), std::optional<QByteArray>(QByteArray(4000, 'R')));

        // Back on the same transport: the pending date written once more over
        // it, the key emptied, and polling running over the reconnected link.
        QCOMPARE(rig.core->tcp(), tcp);
        QVERIFY(tcp->is_connected());
        QCOMPARE(rig.date_writes(), 2);
        QCOMPARE(rig.win->_model->get(QStringLiteral("_pending_fw_date")), QString());
        QVERIFY(rig.device.dvk.flash_item(34) != former_date);
        QVERIFY(rig.win->_poll_active());
        QVERIFY(!rig.win->_closing());
        const int dates = rig.date_reads();
        QTRY_VERIFY_WITH_TIMEOUT(rig.date_reads() > dates + 1, 3000);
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
        FwController other(OTHER_IP);
        QVERIFY(other.ok);
        QVERIFY(rig.open_loaded());
        const RunSeen run = update_through_the_window(rig, OTHER_IP);
        QVERIFY(run.success);
        QVERIFY(other.fw.installed_image(1));
        QVERIFY(!rig.device.fw.installed_image(1));
        // The other controller got its date; the supervised one nothing.
        QCOMPARE(other.dvk.count_requests(sim_match(CMD_WRITE, FLASH, 34)), 1);
        QCOMPARE(rig.date_writes(), 0);
        QCOMPARE(rig.core->target_ip, IP);
        QVERIFY(rig.core->tcp()->is_connected());
        QVERIFY(rig.win->_poll_active());
        const int dates = rig.date_reads();
        QTRY_VERIFY_WITH_TIMEOUT(rig.date_reads() > dates, 3000);
    }

    void controller_still_away_warns_and_keeps_polling_off()
    {
        FwWindowRig rig;
        QVERIFY(rig.open_loaded());
        std::shared_ptr<ModalSeen> warning;
        const RunSeen run = update_through_the_window(rig, IP, [&] {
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

    // An update closed while the controller is in its bootloader: the link
    // comes back, but the window says where the controller stands and polls
    // nothing that would only report a network failure.
    void retake_after_an_update_stopped_in_the_bootloader_data()
    {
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
        if (upload) {
            rig.device.fw.set_state(simfw::BOOTLOADER);
            rig.device.fw.add_fault(SimFwFault::delay(simfw::UPDATE_DATA, 800));
        } else {
            rig.device.fw.set_stuck_in_transition(true);
        }
        PackageSpec spec;
        spec.pkg_name = "PKG_BOOT";
        spec.regul_bin = QByteArray(64 * 1024, 'R');
        spec.regul_version = "9.1.3";
        spec.regul_min_boot = "1.0";
        spec.ble_bin = QByteArray(1500, 'B');
        spec.ble_version = "1.3.8";
        spec.ble_min_boot = "1.0";
        spec.ble_min_regul = "2.0.0";
        const QString package = tmp.filePath("boot.orvela3pkg");
        build_package(package, spec);
        const QString reached = upload ? QStringLiteral("Étape 3/5 : Envoi des données")
                                       : QStringLiteral("  Polling basculement bootloader (max 30s)...");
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
            auto sections = launch_regulation_only();
            QTest::mouseClick(fw->start_button(), Qt::LeftButton);
            for (int i = 0; i < 2000 && !fw->log_view()->toPlainText().contains(reached); ++i)
                QTest::qWait(10);
            boxes = answer_boxes({{QStringLiteral("Mise à jour en cours"), QMessageBox::Yes}});
            QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);
            return !fw->isVisible();
        });
        rig.firmware_action()->trigger();
        QVERIFY(driven->answered);
        QVERIFY(boxes);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->titles().size(), 3, 10000);
        QCOMPARE(boxes->titles(), (QStringList{"Mise à jour en cours", "Contrôleur en bootloader", "Contrôleur en bootloader"}));
        const QString said = boxes->boxes.at(2).text;
        QVERIFY2(said.startsWith("Le contrôleur " + IP + " " + told.section(' ', 0, 0)), qPrintable(said));
        QVERIFY2(said.contains(told), qPrintable(said));
        QCOMPARE(rig.device.fw.aborts(), upload ? 1 : 0);
        // The link is back, polling stays off, the window stays connected.
        QVERIFY(rig.core->tcp()->is_connected());
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!awaiting_login(*rig.win));
        QTest::qWait(3 * WindowRig::POLL_MS);
        QCOMPARE(boxes->titles().size(), 3);
    }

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
            for (int i = 0; i < 1000 && rig.device.fw.count(simfw::UPDATE_END) == 0; ++i)
                QTest::qWait(10);
            auto yes = answer_message_box(QMessageBox::Yes);
            QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);
            lent_after_close = yes->found && !fw->isVisible() && !rig.core->tcp()->is_connected()
                               && !rig.win->_poll_active();
            return true;
        });
        rig.firmware_action()->trigger();
        QVERIFY(driven->answered);
        QVERIFY(lent_after_close);
        QTRY_VERIFY_WITH_TIMEOUT(rig.core->tcp()->is_connected(), 8000);
        QTRY_VERIFY(rig.win->_poll_active());
        const int dates = rig.date_reads();
        QTRY_VERIFY_WITH_TIMEOUT(rig.date_reads() > dates, 3000);
    }
};

QTEST_MAIN(TestControlFirmware)
#include "tst_control_firmware.moc"
