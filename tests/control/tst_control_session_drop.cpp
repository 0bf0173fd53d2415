// A logout that lets the connection go, and the results of the former
// connection dropped after it.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

#include <QGraphicsBlurEffect>

using namespace dvk_obj;

class TestControlSessionDrop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void logout_lets_the_connection_go()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        CountedSessionLock lock;
        auto released = lock.released;
        rig.core->_session_lock = std::make_shared<CountedSessionLock>(lock);
        QVERIFY(!rig.core->_history.isEmpty());
        const auto former_tcp = rig.core->tcp();
        const DataModel *former_model = rig.win->_model;
        QTest::keyClick(rig.win.get(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(awaiting_login(*rig.win));
        QVERIFY(!any_box_visible(rig.win.get()));
        QVERIFY(!former_tcp->is_connected());
        QCOMPARE(*released, 1);
        QVERIFY(!rig.core->_session_lock);
        QCOMPARE(rig.core->ui_access_level, 2);
        QVERIFY(rig.core->_history.isEmpty());
        QVERIFY(rig.core->target_ip.isEmpty());
        QVERIFY(rig.win->_model != former_model);
        QCOMPARE(rig.win->_model->get("SN"), QStringLiteral("--"));
        QVERIFY(rig.win->_blur_fx);
        QVERIFY(!rig.win->_closing());
        // The poll thread stays, idle, across the logout.
        QVERIFY(rig.win->_poll_thread() && rig.win->_poll_thread()->isRunning());
        // Awaiting a login a second logout does nothing.
        QTest::keyClick(rig.win.get(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(*released, 1);

        // Closing now asks nothing and tells the home window once.
        QSignalSpy closed(rig.win.get(), &ControlWindow::closed_to_home);
        QVERIFY(rig.win->close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!any_box_visible(rig.win.get()));
    }

    void results_of_a_former_connection_are_dropped()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // A communication read under way when the user logs out.
        // Its slow exchange answers while the logout waits before closing the link.
        rig.core->set_ack_timeout(1.0);
        rig.sim.add_fault(SimFault::delay(40, sim_match(CMD_READ, FLASH, CONN_MAC_ADDR_L)));
        rig.sim.clear_requests();
        rig.win->_tabs->setCurrentIndex(tab_index("COMMUNICATION"));
        QTest::keyClick(rig.win.get(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, FLASH, CONN_MAC_ADDR_L) >= 1, 30000);
        QTest::mouseClick(logout_button(rig.win.get()), Qt::LeftButton);
        QCOMPARE(rig.count(CMD_READ, FLASH, CONN_BLE_MAC_ADDR_H), 1);  // the read ended before the link went
        QVERIFY(awaiting_login(*rig.win));
        QTest::qWait(500);
        QCOMPARE(rig.win->_model->get("IP_current"), QStringLiteral("--"));
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!any_box_visible(rig.win.get()));

        // The same holds for any message posted for the former connection.
        const int former = rig.win->generation() - 1;
        rig.win->channel()->apply(former, QStringLiteral("__model_set__"), {{"SN", "DEAD0001"}});
        rig.win->channel()->apply(former, QStringLiteral("__resume__"));
        QTest::qWait(50);
        QCOMPARE(rig.win->_model->get("SN"), QStringLiteral("--"));
        QVERIFY(!rig.win->_poll_active());
        rig.win->channel()->apply(rig.win->generation(), QStringLiteral("__model_set__"), {{"SN", "BEEF0002"}, {"DEV_DESC", ""}});
        QTRY_COMPARE(rig.win->_model->get("SN"), QStringLiteral("BEEF0002"));
        QCOMPARE(rig.win->_hdr_sn->text(), QStringLiteral("SN: BEEF0002"));
        QCOMPARE(rig.win->_hdr_desc->text(), QStringLiteral("--"));
    }
};

ORVELA_TEST_MAIN(TestControlSessionDrop)
#include "tst_control_session_drop.moc"
