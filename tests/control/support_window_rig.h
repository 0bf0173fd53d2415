#pragma once

// A control window on a fresh connection core, connected over TCP to a
// simulated controller on loopback, with a short poll interval.

#include "control_window_access.h"
#include "control/qt_control.h"
#include "control/qt_events.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "link/serial_driver.h"
#include "link/qt_workers.h"
#include "link/tcp_driver.h"
#include "message_box_helper.h"
#include "sim_controller.h"
#include "sim_serial.h"
#include "sim_tcp_server.h"

#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace dvk_obj {
inline constexpr int CMD_COMMAND = 101, CMD_READ = 102, CMD_WRITE = 103;
inline constexpr int FLASH = 4, GROUP_PARAMETER = 5, STORE = 6, RESTORE_FACTORY = 7, GROUP_VARIABLE = 10,
                     DATE_TIME = 13, EVENTS = 20, DESCRIPTION = 24;
}  // namespace dvk_obj

inline SimMatch sim_match(int command, int object, std::optional<int> connector = std::nullopt)
{
    return SimMatch{command, object, connector};
}

// Connects the core over RS-485 to the simulator that `serial` serves, as the
// connection dialog would; the window is then opened in mode "rs485".
inline bool connect_serial(AppCore &core, SimSerialServer &serial, int poll_ms)
{
    if (!serial.is_running() && !serial.start())
        return false;
    core.set_link_mode(LinkMode::Rs485);
    core.set_serial_port(serial.port_name());
    core.set_ack_timeout(0.3);
    core.set_poll_interval(poll_ms);
    if (!core.ser()->connect(core._serial_port))
        return false;
    core.set_dvk(std::make_shared<DvkDriver>(core.ser()));
    return true;
}

// A control window in mode "rs485" on a core connected through `serial`,
// shown and through its initial load; false when any step failed.
inline bool open_serial_window(const std::shared_ptr<AppCore> &core, SimSerialServer &serial, int level,
                               int poll_ms, std::unique_ptr<ControlWindow> &win)
{
    core->ui_access_level = level;
    if (!connect_serial(*core, serial, poll_ms))
        return false;
    win = std::make_unique<ControlWindow>(core, QStringLiteral("rs485"), true);
    win->show();
    return wait_window_settled(*win, 20000);
}

struct WindowRig
{
    // A reply time-out a loaded machine meets: a late reply counts as a silent
    // one, and three silent date reads end the connection.
    static constexpr double TOUT = 0.3;
    static constexpr int POLL_MS = 150;

    SimController sim;
    SimTcpServer server{sim};
    std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
    std::unique_ptr<ControlWindow> win;

    // Serves the simulator and connects the core to it, as the connection dialog would.
    bool connect(int level = 2)
    {
        if (!server.is_running() && !server.start())
            return false;
        core->ui_access_level = level;
        core->set_ack_timeout(TOUT);
        core->set_poll_interval(POLL_MS);
        core->set_target_ip(QStringLiteral("127.0.0.1"));
        core->set_target_port(server.port());
        return core->tcp()->connect(QStringLiteral("127.0.0.1"), server.port());
    }

    ControlWindow *open(bool auto_connect = true)
    {
        win = std::make_unique<ControlWindow>(core, QStringLiteral("tcp"), auto_connect);
        win->show();
        // Window shortcuts need the active window.
        QApplication::setActiveWindow(win.get());
        (void)QTest::qWaitForWindowActive(win.get());
        return win.get();
    }

    // Connected, opened, and through the whole initial load (the event read
    // is its last step).
    bool open_loaded(int level = 2)
    {
        if (!connect(level))
            return false;
        open();
        return wait_loaded();
    }

    // The same over RS-485 through `serial`, which serves this rig's simulator.
    bool open_serial_loaded(SimSerialServer &serial, int level = 2)
    {
        return open_serial_window(core, serial, level, POLL_MS, win);
    }

    // The bound of wait_window_settled: under a loaded sanitized build the
    // load's reads alone take more than ten seconds.
    bool wait_loaded(int timeout_ms = 30000)
    {
        QStringList missing;
        if (wait_window_settled(*win, timeout_ms, &missing))
            return true;
        qWarning("window not settled after %d ms: %s; load error box %d", timeout_ms,
                 qPrintable(missing.join(QStringLiteral(", "))), load_error_box() != nullptr);
        return false;
    }

    // Requests of the given kind received so far.
    int count(int command, int object, std::optional<int> connector = std::nullopt) const
    {
        return sim.count_requests(sim_match(command, object, connector));
    }

    QMessageBox *load_error_box() const { return win->findChild<QMessageBox *>(QStringLiteral("_load_error_box")); }
    bool has_banner(ControlTab *tab) const { return tab->findChild<QLabel *>(QStringLiteral("_load_failed_banner")); }
};

// A window of the level awaiting its login, the form hidden so that its
// tabs and menus are usable.
inline std::unique_ptr<ControlWindow> open_unveiled_window(WindowRig &rig, int level)
{
    rig.core->ui_access_level = level;
    rig.open(false);
    rig.win->_hide_login_overlay();
    return std::move(rig.win);
}

// Whether the poll indicator is drawn in the colour: some pixel of its dot has
// it exactly, whatever font draws the dot.
inline bool indicator_drawn_in(QLabel *indicator, const char *color)
{
    const QImage img = indicator->grab().toImage();
    const QRgb want = QColor(QLatin1String(color)).rgb() & 0xFFFFFFu;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFFu) == want)
                return true;
    return false;
}

// Answers the next message boxes in turn, one button each; the records come
// in the order the boxes were met.
struct BoxScript
{
    QList<std::shared_ptr<ModalSeen>> seen;
};

inline void _arm_box_script(const std::shared_ptr<BoxScript> &script, QList<QMessageBox::StandardButton> buttons)
{
    if (buttons.isEmpty())
        return;
    const QMessageBox::StandardButton button = buttons.takeFirst();
    std::weak_ptr<BoxScript> weak = script;
    script->seen.append(watch_modal(
        [weak, button, buttons](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            QAbstractButton *b = box->button(button);
            if (!b)
                return false;
            // The next box comes once this one is gone.
            if (auto s = weak.lock())
                _arm_box_script(s, buttons);
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        },
        true, 8000));
}

[[nodiscard]] inline std::shared_ptr<BoxScript> answer_boxes(QList<QMessageBox::StandardButton> buttons)
{
    auto script = std::make_shared<BoxScript>();
    _arm_box_script(script, std::move(buttons));
    return script;
}

inline int found_boxes(const BoxScript &s)
{
    int n = 0;
    for (const auto &r : s.seen)
        n += r->found ? 1 : 0;
    return n;
}

// A session lock that counts its releases; the count outlives the lock.
struct CountedSessionLock : SessionLockHandle
{
    std::shared_ptr<int> released = std::make_shared<int>(0);
    void release() override { ++*released; }
};

// Settings (window geometry) go to a throw-away place.
inline void use_test_settings()
{
    QStandardPaths::setTestModeEnabled(true);
}
