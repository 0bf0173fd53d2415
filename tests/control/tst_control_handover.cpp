#include <QtTest>

#include "control_window_access.h"
#include "support_window_rig.h"

using namespace dvk_obj;

class TestControlHandover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void release_release_reacquire()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        const std::shared_ptr<TcpDriver> tcp = rig.core->tcp();

        QVERIFY(rig.win->release_tcp_for_external());
        QVERIFY(rig.win->_tcp_released());
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!tcp->is_connected());
        // A second release while lent answers true as well.
        QVERIFY(rig.win->release_tcp_for_external());
        QVERIFY(!tcp->is_connected());

        const int dates = rig.count(CMD_READ, DATE_TIME);
        QVERIFY(rig.win->reacquire_tcp_after_external());
        // The same transport object is connected again, and polling is back.
        QCOMPARE(rig.core->tcp(), tcp);
        QVERIFY(tcp->is_connected());
        QVERIFY(!rig.win->_tcp_released());
        QVERIFY(rig.win->_poll_active());
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) > dates, 3000);

        // Only one re-acquisition per release.
        QVERIFY(!rig.win->reacquire_tcp_after_external());
        QVERIFY(tcp->is_connected());
        QVERIFY(!awaiting_login(*rig.win));
    }

    // The one state the window keeps, read the way callers and workers read it.
    void one_state_through_a_connections_life()
    {
        using State = ControlWindow::State;
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        ControlWindow *w = rig.win.get();
        QCOMPARE(w->state(), State::Connected);
        const int gen = w->generation();

        QVERIFY(w->release_tcp_for_external());
        QCOMPARE(w->state(), State::Lent);
        QVERIFY(!w->_closing());
        QVERIFY(w->reacquire_tcp_after_external());
        QCOMPARE(w->state(), State::Connected);
        QCOMPARE(w->generation(), gen);

        w->_logout(true);
        QCOMPARE(w->state(), State::AwaitingLogin);
        QVERIFY(!w->_closing());
        QVERIFY(!w->_tcp_released());
        QCOMPARE(w->generation(), gen + 1);
        QVERIFY(w->channel()->stale(gen));
        QVERIFY(!w->channel()->stale(gen + 1));

        w->close();
        QCOMPARE(w->state(), State::Closed);
        QVERIFY(w->_closing());
        // Workers see a closed window as stale whatever they were started for.
        QVERIFY(w->channel()->stale(w->generation()));
        // A closed window neither lends nor logs out again.
        QVERIFY(!w->release_tcp_for_external());
        w->_logout(true);
        QCOMPARE(w->state(), State::Closed);
    }

    void reacquire_without_release_leaves_the_link()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QVERIFY(!rig.win->reacquire_tcp_after_external());
        QVERIFY(rig.core->tcp()->is_connected());
        QVERIFY(rig.win->_poll_active());
    }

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
        while (rig.count(CMD_READ, DATE_TIME) == dates && t.elapsed() < 5000)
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

QTEST_MAIN(TestControlHandover)
#include "tst_control_handover.moc"
