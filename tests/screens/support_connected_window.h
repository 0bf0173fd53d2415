#pragma once

// A control window logged in to a simulated controller on an address of the
// test's own block, through its whole initial load, as a user has it after
// "Se connecter".

#include "control_window_access.h"
#include "control/qt_control.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "test_addresses.h"

#include <QApplication>
#include <QtTest>

#include <memory>

struct ConnectedWindow
{
    SimController sim;
    SimTcpServer server{sim};
    std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
    std::unique_ptr<ControlWindow> win;

    // Connected and through the initial load at the given access level.
    bool open(const QString &ip, int level = 3)
    {
        if (!server.start(ip, 0))
            return false;
        core->ui_access_level = level;
        // A reply time-out a loaded machine meets: three late date replies
        // in a row would end the connection.
        core->set_ack_timeout(0.3);
        core->_poll_interval_ms = 150;
        core->set_target_ip(ip);
        core->target_port = server.port();
        if (!core->tcp()->connect(ip, server.port()))
            return false;
        win = std::make_unique<ControlWindow>(core, QStringLiteral("tcp"), true);
        win->show();
        QApplication::setActiveWindow(win.get());
        (void)QTest::qWaitForWindowActive(win.get());
        return wait_window_settled(*win, 30000);
    }
};
