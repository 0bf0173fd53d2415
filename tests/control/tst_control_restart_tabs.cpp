// A restart asked from the INFO and COMMUNICATION tabs' buttons
// (support_restart.h), over TCP and over RS-485.
#include "folder_test_main.h"
#include <QtTest>

#include "sim_serial.h"
#include "support_restart.h"

using namespace dvk_obj;

class TestControlRestartTabs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void restart_data() { restart_rows(RESTART_FROM_TAB); }
    void restart() { restart_row(); }

    // Over RS-485 too the serial port is closed as soon as the controller
    // answers, and the window returns to the login overlay.
    void controller_restart_over_rs485_closes_the_port()
    {
        WindowRig rig;
        SimSerialServer serial{rig.sim};
        QVERIFY(rig.open_serial_loaded(serial));
        const auto port = rig.core->ser();
        auto script = answer_boxes({QMessageBox::Yes, QMessageBox::Ok});
        ask_restart(*rig.win, RESTART_FROM_TAB, 1);
        QTRY_VERIFY_WITH_TIMEOUT(found_boxes(*script) == 2, 10000);
        QCOMPARE(rig.sim.restart_count(1), 1);
        QVERIFY(!port->is_connected());
        QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig.win), 10000);
    }
};

ORVELA_TEST_MAIN(TestControlRestartTabs)
#include "tst_control_restart_tabs.moc"
