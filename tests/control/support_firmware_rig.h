#pragma once

// A control window supervising a simulated controller that serves its DVK
// side on port 5000 and its update side on 5001 of one loopback address, and
// one package update run through the firmware window opened from its menu.

#include "control_window_access.h"
#include "support_window_rig.h"

#include "firmware/qt_firmware_tcp.h"
#include "sim_fwupdate.h"
#include "test_addresses.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

inline constexpr int FW_OBJ_PARAMETER = 2;
// The supervised controller, and another one an update may be sent to.
inline QString fw_ip() { return test_ip("13.21"); }
inline QString fw_other_ip() { return test_ip("13.22"); }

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
    FwController device{fw_ip()};
    std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
    std::unique_ptr<ControlWindow> win;

    bool open_loaded(int level = 2)
    {
        if (!device.ok)
            return false;
        core->ui_access_level = level;
        core->set_ack_timeout(WindowRig::TOUT);
        core->set_poll_interval(WindowRig::POLL_MS);
        core->set_target_ip(fw_ip());
        core->set_target_port(5000);
        if (!core->tcp()->connect(fw_ip(), 5000))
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

    int date_reads() const { return device.dvk.count_requests(sim_match(dvk_obj::CMD_READ, dvk_obj::DATE_TIME)); }
    int date_writes() const { return device.dvk.count_requests(sim_match(dvk_obj::CMD_WRITE, dvk_obj::FLASH, 34)); }
};

// Settings go to a throw-away place and temporary files (the session locks
// among them) to `tmp`, a folder of the test's own.
inline void keep_test_files_in(const QTemporaryDir &tmp)
{
    use_test_settings();
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", tmp.path().toUtf8());
}

inline QString write_package(const QTemporaryDir &dir)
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
inline std::shared_ptr<ModalSeen> launch_regulation_only()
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

// Opens the firmware window from the menu and, inside it, runs one package
// update to `ip`; `before_close` runs once the outcome box is answered.
inline RunSeen update_through_the_window(FwWindowRig &rig, const QTemporaryDir &tmp, const QString &ip,
                                         std::function<void()> before_close = {})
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
        (void)QTest::qWaitFor([&] { return outcome->answered; }, 5000);
        if (before_close)
            before_close();
        QTest::mouseClick(fw->cancel_button(), Qt::LeftButton);  // "Fermer"
        return !fw->isVisible();
    });
    rig.firmware_action()->trigger();
    seen.opened = seen.opened && driven->answered;
    return seen;
}
