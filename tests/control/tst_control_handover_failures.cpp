// Lending the link where it cannot be, or taking it back when the controller
// is away: the window stays quiet and polls nothing it should not.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "support_window_rig.h"

using namespace dvk_obj;

class TestControlHandoverFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void failed_reacquire_stays_quiet()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QVERIFY(rig.win->release_tcp_for_external());
        rig.server.stop();
        auto seen = answer_message_box(QMessageBox::Ok, 800);
        QVERIFY(!rig.win->reacquire_tcp_after_external());
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!awaiting_login(*rig.win));
        // No message of its own.
        QTest::qWait(300);
        QVERIFY(!seen->found);
    }

    void no_release_outside_tcp()
    {
        WindowRig rig;
        SimSerialServer serial{rig.sim};
        QVERIFY(rig.open_serial_loaded(serial));
        QVERIFY(!rig.win->release_tcp_for_external());
        QVERIFY(!rig.win->_tcp_released());
        QVERIFY(rig.win->_poll_active());
        QVERIFY(rig.core->ser()->is_connected());
        // Still polled over its own link.
        const int dates = rig.count(CMD_READ, DATE_TIME);
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) > dates, 5000);
    }

    void awaiting_login_lends_nothing()
    {
        WindowRig rig;
        rig.core->ui_access_level = 2;
        rig.open(false);
        QVERIFY(awaiting_login(*rig.win));
        QVERIFY(rig.core->target_ip.isEmpty());
        QVERIFY(!rig.win->release_tcp_for_external());
    }

    // A cycle under way when the link is lent fails against the closed
    // socket; neither then nor after the link is back does it log out.
    void failure_of_a_cycle_in_flight_does_not_log_out()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        rig.core->set_ack_timeout(1.0);
        rig.open();
        QVERIFY(rig.wait_loaded());
        rig.sim.add_fault(SimFault::delay(400, sim_match(CMD_READ, DATE_TIME), 1));
        const int dates = rig.count(CMD_READ, DATE_TIME);
        QElapsedTimer t;
        t.start();
        while (rig.count(CMD_READ, DATE_TIME) == dates && t.elapsed() < 20000)
            QTest::qWait(2);
        QVERIFY(rig.count(CMD_READ, DATE_TIME) > dates);

        // The cycle's end, counted on the GUI thread (the worker emits on the poll thread).
        int cycles_ended = 0;
        QObject counter;
        PollWorker *worker = rig.win->_poll_worker();
        const auto count_one = [&cycles_ended] { ++cycles_ended; };
        connect(worker, &PollWorker::error_network, &counter, count_one, Qt::QueuedConnection);
        connect(worker, &PollWorker::error_comm, &counter, count_one, Qt::QueuedConnection);
        connect(worker, &PollWorker::result_ready, &counter, count_one, Qt::QueuedConnection);
        auto seen = answer_message_box(QMessageBox::Ok, 3000);
        QVERIFY(rig.win->release_tcp_for_external());
        QTRY_VERIFY_WITH_TIMEOUT(cycles_ended > 0, 3000);
        QTest::qWait(100);
        QVERIFY(!awaiting_login(*rig.win));
        QVERIFY(!rig.win->_closing());

        // The same failure handled after the link came back is still ignored.
        QVERIFY(rig.win->reacquire_tcp_after_external());
        Q_EMIT rig.win->_poll_worker()->error_network();
        Q_EMIT rig.win->_poll_worker()->error_comm();
        QTest::qWait(100);
        QVERIFY(!seen->found);
        QVERIFY(!awaiting_login(*rig.win));
        QVERIFY(rig.win->_poll_active());
    }
};

ORVELA_TEST_MAIN(TestControlHandoverFailures)
#include "tst_control_handover_failures.moc"
