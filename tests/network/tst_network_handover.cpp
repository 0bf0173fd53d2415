// The explorer lends the first control window's TCP link around a batch
// update only when that window supervises one of the targets, and takes it
// back once, whatever became of the window meanwhile.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_control.h"
#include "control/qt_events.h"
#include "link/tcp_driver.h"
#include "network/qt_network.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QStandardPaths>

#include <memory>

namespace {

constexpr int CMD_READ = 102, DATE_TIME = 13;

// A control window connected over TCP to a simulated controller on loopback.
struct ControlRig
{
    SimController sim;
    SimTcpServer server{sim};
    std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
    std::unique_ptr<ControlWindow> win;

    bool open()
    {
        if (!server.start(QStringLiteral("127.0.0.1"), 0))
            return false;
        core->ui_access_level = 2;
        // A reply time-out a loaded machine meets: three late date replies
        // in a row would end the connection.
        core->set_ack_timeout(0.3);
        core->set_poll_interval(150);
        core->set_target_ip(QStringLiteral("127.0.0.1"));
        core->set_target_port(server.port());
        if (!core->tcp()->connect(QStringLiteral("127.0.0.1"), server.port()))
            return false;
        win = std::make_unique<ControlWindow>(core, QStringLiteral("tcp"), true);
        win->show();
        return wait_window_settled(*win);
    }

    int date_reads() const { return sim.count_requests(SimMatch{CMD_READ, DATE_TIME, std::nullopt}); }
};

}  // namespace

class TestNetworkHandover : public QObject
{
    Q_OBJECT

    static QStringList with_it() { return {QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.1")}; }

    // Lends to the explorer when `lent`, then takes the link back; polling goes on.
    void lend_and_take_back()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, targets);
        QFETCH(bool, lent);
        ControlRig rig;
        QVERIFY(rig.open());
        if (setup == "no ip")
            rig.core->target_ip.clear();
        else if (setup == "rs485") {
            // No cycle may run over this mode: it would look for a serial link.
            QVERIFY(ControlWindowTestAccess::pause_polling(*rig.win));
            rig.core->set_link_mode(LinkMode::Rs485);
        }
        const std::shared_ptr<TcpDriver> tcp = rig.core->tcp();
        ControlWindow *provided = setup == "none" ? nullptr : rig.win.get();
        NetworkWindow explorer(nullptr, 2, [provided]() -> QMainWindow * { return provided; });

        QCOMPARE(explorer._release(targets), lent);
        if (setup == "rs485") {
            rig.core->set_link_mode(LinkMode::Tcp);
            ControlWindowTestAccess::resume_polling(*rig.win);
        }
        QCOMPARE(rig.win->_tcp_released(), lent);
        QCOMPARE(rig.win->_poll_active(), !lent);
        QCOMPARE(tcp->is_connected(), !lent);

        explorer._reacquire_main_if_released();
        QVERIFY(!rig.win->_tcp_released());
        QVERIFY(tcp->is_connected());
        QCOMPARE(rig.core->tcp(), tcp);
        QVERIFY(rig.win->_poll_active());
        const int dates = rig.date_reads();
        QTRY_VERIFY_WITH_TIMEOUT(rig.date_reads() > dates, 3000);
        QVERIFY(!awaiting_login(*rig.win));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The explorer's choice: a control window there, and one of the targets.
    void lends_only_a_supervised_target_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<bool>("lent");
        QTest::newRow("among the targets") << "" << with_it() << true;
        QTest::newRow("not a target") << "" << QStringList{QStringLiteral("127.0.0.9")} << false;
        QTest::newRow("no control window") << "none" << with_it() << false;
    }
    void lends_only_a_supervised_target() { lend_and_take_back(); }

    // The window's state: it supervises nothing over TCP.
    void lends_only_a_window_supervising_over_tcp_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<bool>("lent");
        QTest::newRow("awaiting a login") << "no ip" << with_it() << false;
        QTest::newRow("over RS-485") << "rs485" << with_it() << false;
    }
    void lends_only_a_window_supervising_over_tcp() { lend_and_take_back(); }

    void takes_back_once()
    {
        ControlRig rig;
        QVERIFY(rig.open());
        ControlWindow *win = rig.win.get();
        NetworkWindow explorer(nullptr, 2, [win]() -> QMainWindow * { return win; });
        QVERIFY(explorer._release({QStringLiteral("127.0.0.1")}));
        explorer._reacquire_main_if_released();
        QVERIFY(rig.core->tcp()->is_connected());

        // Lent again by another caller: the explorer has nothing left to take back.
        QVERIFY(win->release_tcp_for_external());
        explorer._reacquire_main_if_released();
        QVERIFY(win->_tcp_released());
        QVERIFY(!rig.core->tcp()->is_connected());
        QVERIFY(win->reacquire_tcp_after_external());
    }

    void window_gone_before_the_take_back()
    {
        ControlRig rig;
        QVERIFY(rig.open());
        ControlWindow *win = rig.win.get();
        NetworkWindow explorer(nullptr, 2, [win]() -> QMainWindow * { return win; });
        QVERIFY(explorer._release({QStringLiteral("127.0.0.1")}));
        const int accepted = rig.server.connections_accepted();
        rig.win.reset();
        explorer._reacquire_main_if_released();
        // Nothing reconnected on behalf of a window that is gone.
        QTest::qWait(100);
        QCOMPARE(rig.server.connections_accepted(), accepted);
    }
};

ORVELA_TEST_MAIN(TestNetworkHandover)
#include "tst_network_handover.moc"
