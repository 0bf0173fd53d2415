// What the status bar names as the link, the loading veil over a window
// that connects, and nothing sent by a window that was given no link.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "support_window_rig.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

using namespace dvk_obj;

// Each test opens its own window, so the veil, the blur and the polling state never carry over
// from one test to the next.
class TestControlStatus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    // The mode chooses the prefix and what follows it. In ble mode the Bluetooth address wins over
    // the IP, the IP stands in when that address is empty, and a question mark shows when both
    // are.
    void link_label_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("ble");
        QTest::addColumn<QString>("text");
        QTest::newRow("tcp") << "tcp"
                             << "192.168.1.10"
                             << ""
                             << "TCP/IP  192.168.1.10";
        // Both addresses are empty here, so COM1 has to come from elsewhere than the row.
        QTest::newRow("rs485") << "rs485"
                               << ""
                               << ""
                               << "RS485  COM1";
        QTest::newRow("ble address") << "ble"
                                     << "10.0.0.1"
                                     << "AA:BB:CC:DD:EE:FF"
                                     << "Bluetooth  AA:BB:CC:DD:EE:FF";
        QTest::newRow("ble without address") << "ble"
                                             << "10.0.0.1"
                                             << ""
                                             << "Bluetooth  10.0.0.1";
        QTest::newRow("ble without anything") << "ble"
                                              << ""
                                              << ""
                                              << "Bluetooth  ?";
    }

    void link_label()
    {
        QFETCH(QString, mode);
        QFETCH(QString, ip);
        QFETCH(QString, ble);
        QFETCH(QString, text);
        auto core = std::make_shared<AppCore>();
        core->set_target_ip(ip);
        core->set_ble_address(ble);
        // The addresses are set on the core before the window is built, and the label is read
        // right after, with no wait, so the constructor itself must have written it.
        ControlWindow w(core, mode, false);
        QCOMPARE(w._sb_conn->text(), text);
    }

    void without_direct_connection_nothing_is_sent()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        ControlWindow *w = rig.open(false);
        QVERIFY(awaiting_login(*w));
        QVERIFY(!w->_loading_overlay);
        QVERIFY(w->_blur_fx);
        // Polling is asked for by hand as well: even then no request may leave, and half a second
        // gives a late one time to show up.
        w->_start_polling();
        QTest::qWait(500);
        QCOMPARE(rig.sim.request_count(), 0);
        QVERIFY(!w->_poll_active());
    }

    void loading_overlay()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        ControlWindow *w = rig.open(true);
        // Shown at once; the start-up read comes a moment later.
        QVERIFY(w->_loading_overlay);
        QVERIFY(w->_loading_overlay->isVisible());
        QVERIFY(w->_blur_fx);
        QVERIFY(!awaiting_login(*w));
        QVERIFY(!w->_login_overlay);
        QVERIFY(w->menuBar()->isEnabled());
        QCOMPARE(w->_loading_overlay->parentWidget(), w->centralWidget());
        // The checks above do not wait; this one runs the event loop until the start-up read has
        // reached the simulator, once.
        QTRY_VERIFY(rig.count(CMD_READ, FLASH, 33) == 1);

        // The veil follows the window's size.
        w->resize(w->width() + 150, w->height() + 90);
        QTRY_COMPARE(w->_loading_overlay->geometry(), w->centralWidget()->rect());

        QVERIFY(rig.wait_loaded());
        QVERIFY(!w->_loading_overlay);
        QVERIFY(!w->_tabs->graphicsEffect());

        // Progress limits and the kept step line.
        w->_show_loading_overlay();
        // QPointer turns null when the veil is destroyed, which is how the last line sees it go. A
        // second show in the meantime must reuse the same veil instead of stacking another.
        QPointer<_LoadingOverlay> ov = w->_loading_overlay;
        w->_show_loading_overlay();
        QCOMPARE(w->_loading_overlay, ov);
        w->_on_progress(40, QStringLiteral("Lecture des paramètres…"));
        // 150 is cut to 100 and the empty text leaves the earlier step line in place; below, -5 is
        // raised to 0 and a text that is not empty replaces the line.
        w->_on_progress(150, QString());
        QCOMPARE(ov->progress_bar()->value(), 100);
        QCOMPARE(ov->step_label()->text(), QStringLiteral("Lecture des paramètres…"));
        w->_on_progress(-5, QStringLiteral("Terminé"));
        QCOMPARE(ov->progress_bar()->value(), 0);
        QCOMPARE(ov->step_label()->text(), QStringLiteral("Terminé"));
        w->_on_loading_done();
        QTRY_VERIFY(!ov);
    }
};

ORVELA_TEST_MAIN(TestControlStatus)
#include "tst_control_status.moc"
