/*
 * Opens real control windows from the home window against simulated controllers served over TCP,
 * and follows them from connection to deletion. One test goes through the login form and types the
 * address; the other gives two addresses directly, then closes the home window, which must close
 * both control windows and ask to quit once. Both tests replace the quit request before showing
 * the home window, and hold the control windows through QPointer so that their deletion can be
 * observed.
 */
#include "folder_test_main.h"
#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "temp_folder.h"
#include "control_window_access.h"
#include "shell/qt_home.h"
#include "shell/qt_login.h"
#include "support_login_form.h"
#include "support_window_rig.h"
#include "test_addresses.h"

// The home window with the real control window: two direct connections to two
// simulated controllers, then the end of the program through the home window.
class TestHomeControl : public QObject
{
    Q_OBJECT

    static HomeFactories real_control_window()
    {
        HomeFactories f;
        f.control = [](std::shared_ptr<AppCore> core, const QString &mode, bool auto_connect) -> QMainWindow * {
            // The rigs' reply time-out: the product's 0.1 s is missed on a loaded machine.
            core->set_ack_timeout(WindowRig::TOUT);
            // The time-out is set before this line because the move leaves core null.
            return new ControlWindow(std::move(core), mode, auto_connect);
        };
        return f;
    }

    // A deleted window turns its QPointer null, which counts as not loaded; otherwise the loading
    // overlay must be gone, polling active and no login awaited.
    static bool loaded(ControlWindow *w)
    {
        return w && !w->_loading_overlay && w->_poll_active() && !awaiting_login(*w);
    }

    // Filled by initTestCase and released in cleanupTestCase, so it outlives both tests.
    std::unique_ptr<ScopedTempFolder> m_tmp;

private Q_SLOTS:
    void initTestCase() { use_test_settings_and_lock_folder(m_tmp); }
    void cleanupTestCase() { m_tmp.reset(); }

    void connect_path_starts_through_the_login_form()
    {
        SimController sim;
        SimTcpServer server(sim);
        QVERIFY(server.start(test_ip("0.33"), 5000));
        HomeWindow home(real_control_window());
        home._request_quit = [] {};
        home.show();
        QTest::mouseClick(home._btn_auth, Qt::LeftButton);
        home._open_connect();
        QCOMPARE(home._control_wins.size(), 1);
        QPointer<ControlWindow> w = qobject_cast<ControlWindow *>(home._control_wins[0].data());
        QVERIFY(w);
        // Not connected yet: the window waits for its login, and nothing was sent.
        QVERIFY(w->_login_overlay && w->_login_overlay->isVisible());
        QVERIFY(!w->_loading_overlay);
        QVERIFY(awaiting_login(*w));
        // Gives the event loop 300 ms in which a request sent too early would reach the simulator
        // and be counted.
        QTest::qWait(300);
        QCOMPARE(sim.request_count(), 0);

        QLineEdit *ip = w->_login_overlay->dialog()->findChild<QComboBox *>(QStringLiteral("login_ip"))->lineEdit();
        // keyClicks adds to the text already there, so any proposed address has to go first.
        ip->clear();
        QTest::keyClicks(ip, test_ip("0.33"));
        QTest::mouseClick(w->_login_overlay->dialog()->findChild<QPushButton *>(QStringLiteral("login_connect")),
                          Qt::LeftButton);
        QVERIFY(!w->_login_overlay);
        QCOMPARE(w->_app->target_ip, test_ip("0.33"));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(w), 15000);
        QTRY_COMPARE(w->_hdr_sn->text(), QStringLiteral("SN: 23040117"));

        QSignalSpy closed(w.data(), &ControlWindow::closed_to_home);
        QVERIFY(w->close());
        QCOMPARE(closed.count(), 1);
        // The signal has come by the time close() returns, but the window object may go later, so
        // its deletion is waited for.
        QTRY_VERIFY(w.isNull());
        QVERIFY(home._control_wins.isEmpty());
    }

    void two_controllers_then_close_home()
    {
        SimController sim_a;
        SimController sim_b;
        SimTcpServer server_a(sim_a);
        SimTcpServer server_b(sim_b);
        // Both servers use port 5000, so the addresses are what keeps the two controllers apart.
        QVERIFY(server_a.start(test_ip("0.31"), 5000));
        QVERIFY(server_b.start(test_ip("0.32"), 5000));

        HomeWindow home(real_control_window());
        int quits = 0;
        // Counts instead of quitting, so the test can go on after the home window closes.
        home._request_quit = [&quits] { ++quits; };
        home.show();
        QTest::mouseClick(home._btn_auth, Qt::LeftButton);  // level 0 needs no password
        QVERIFY(home._actions_panel->isVisible());

        home._open_connect_ip(test_ip("0.31"));
        home._open_connect_ip(test_ip("0.32"));
        QCOMPARE(home._control_wins.size(), 2);
        QPointer<ControlWindow> first = qobject_cast<ControlWindow *>(home._control_wins[0].data());
        QPointer<ControlWindow> second = qobject_cast<ControlWindow *>(home._control_wins[1].data());
        QVERIFY(first && second);
        // The window opened last becomes the main one.
        QCOMPARE(home._main_win.data(), static_cast<QMainWindow *>(second.data()));
        QCOMPARE(first->_app->target_ip, test_ip("0.31"));
        QCOMPARE(second->_app->target_ip, test_ip("0.32"));

        // Each window reads its own controller.
        QTRY_VERIFY_WITH_TIMEOUT(loaded(first) && loaded(second), 20000);
        QVERIFY(sim_a.count_requests(SimMatch{}) > 0);
        QVERIFY(sim_b.count_requests(SimMatch{}) > 0);

        QSignalSpy first_closed(first.data(), &ControlWindow::closed_to_home);
        QSignalSpy second_closed(second.data(), &ControlWindow::closed_to_home);
        QVERIFY(home.close());
        // Checked without waiting: both windows must have closed within home.close().
        QCOMPARE(first_closed.count(), 1);
        QCOMPARE(second_closed.count(), 1);
        QCOMPARE(quits, 1);
        QVERIFY(home._control_wins.isEmpty());
        QTRY_VERIFY(first.isNull() && second.isNull());
    }
};

ORVELA_TEST_MAIN(TestHomeControl)
#include "tst_home_control.moc"
