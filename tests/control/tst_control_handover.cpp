// The link lent to another window and taken back, and the one state the
// window keeps through a connection's life (the refusals and failures:
// tst_control_handover_failures.cpp).
#include "folder_test_main.h"
#include <QtTest>

#include "box_sequence.h"
#include "control_window_access.h"
#include "support_window_rig.h"

#include <QThread>

#include <atomic>
#include <memory>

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

    // A job that paused polling before the link was lent to an update ends
    // after the link came back from a controller left in its bootloader: its
    // resume starts nothing, the next take-back polls again.
    void a_job_ending_after_a_take_back_in_the_bootloader_starts_no_polling()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        auto released = std::make_shared<std::atomic_bool>(false);
        auto started = std::make_shared<std::atomic_bool>(false);
        RunOptions paused;
        paused.pause_poll = true;
        rig.win->runner()->run(
            [released, started](DeviceJob &) {
                started->store(true);
                for (int i = 0; i < 4000 && !released->load(); ++i)
                    QThread::msleep(5);
            },
            paused);
        QTRY_VERIFY(started->load());
        QVERIFY(!rig.win->_poll_active());

        QVERIFY(rig.win->release_tcp_for_external());
        auto boxes = answer_boxes(QMap<QString, QMessageBox::StandardButton>{});
        QVERIFY(rig.win->take_back_link_in_bootloader(true));
        QCOMPARE(boxes->titles(), QStringList{"Contrôleur en bootloader"});
        QVERIFY(!rig.win->_poll_active());

        released->store(true);
        QTRY_COMPARE(rig.win->runner()->active(), 0);
        QCoreApplication::sendPostedEvents();
        QVERIFY(!rig.win->_poll_active());
        const int dates = rig.count(CMD_READ, DATE_TIME);
        QTest::qWait(3 * WindowRig::POLL_MS);
        QCOMPARE(rig.count(CMD_READ, DATE_TIME), dates);

        QVERIFY(rig.win->release_tcp_for_external());
        QVERIFY(rig.win->reacquire_tcp_after_external());
        QVERIFY(rig.win->_poll_active());
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) > dates, 3000);
    }

    void reacquire_without_release_leaves_the_link()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QVERIFY(!rig.win->reacquire_tcp_after_external());
        QVERIFY(rig.core->tcp()->is_connected());
        QVERIFY(rig.win->_poll_active());
    }
};

ORVELA_TEST_MAIN(TestControlHandover)
#include "tst_control_handover.moc"
