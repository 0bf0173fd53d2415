// Closing a control window and restarting its controller: the question
// about unsaved changes, and a close while a cycle is under way.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

#include <QThread>

using namespace dvk_obj;

// The tests drive a real window against the simulated controller in WindowRig. Unsaved changes are
// faked by raising a tab's banner, and the answers to message boxes are set up before the action
// that raises them, since the checks rely on the boxes having been dealt with once close() or the
// click returns.
class TestControlClose : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void restart_from_info_tab_asks_about_unsaved_changes_first_data()
    {
        QTest::addColumn<bool>("go_on");
        QTest::newRow("cancel") << false;
        QTest::newRow("store, then restart") << true;
    }
    void restart_from_info_tab_asks_about_unsaved_changes_first()
    {
        QFETCH(bool, go_on);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // Raises the unsaved-changes banner without editing a value, which is enough for the
        // window to ask its question.
        tab_as<EditingTab>(consignes_tab(*rig.win))->show_pending(true);
        rig.win->_tabs->setCurrentIndex(tab_index("INFO"));
        // Drops the requests made while loading, so the log searched below starts with the
        // restart.
        rig.sim.clear_requests();
        // The first Yes accepts the restart itself; the second answer goes to the question about
        // unsaved changes, whose text is checked below.
        auto seen = go_on ? answer_boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok})
                          : answer_boxes({QMessageBox::Yes, QMessageBox::Cancel});
        QTest::mouseClick(info_tab(*rig.win)->restart_button(), Qt::LeftButton);
        QVERIFY(seen->seen.size() >= 2 && seen->seen[1]->found);
        QCOMPARE(seen->seen[1]->text, UNSAVED_TEXT + QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?"));
        if (!go_on) {
            // Leaves time for a wrongly sent restart or store to arrive before their absence is
            // checked.
            QTest::qWait(300);
            QCOMPARE(rig.sim.restart_count(1), 0);
            QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
            QVERIFY(!awaiting_login(*rig.win));
            // Cancelling neither stores nor discards: the banner has to survive.
            QVERIFY(tab_as<EditingTab>(consignes_tab(*rig.win))->pending_shown());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig.win), 30000);
        QCOMPARE(rig.sim.restart_count(1), 1);
        int store_at = -1, reset_at = -1;
        const QList<SimRequest> log = rig.sim.requests();
        for (int i = 0; i < log.size(); ++i) {
            if (log[i].object == STORE)
                store_at = i;
            if (log[i].object == 23)
                reset_at = i;
        }
        // The loop keeps the last position of each request, or -1. Without the first test a
        // missing store would pass, as -1 is below any reset position; a missing reset fails by
        // itself.
        QVERIFY(store_at >= 0 && store_at < reset_at);
        QVERIFY(!tab_as<EditingTab>(consignes_tab(*rig.win))->pending_shown());
    }

    // Answering No closes without storing, so the banner stays up; Yes stores and clears it.
    void close_question_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("banner_after");
        QTest::newRow("no") << int(QMessageBox::No) << true;
        QTest::newRow("yes") << int(QMessageBox::Yes) << false;
    }
    void close_question()
    {
        QFETCH(int, answer);
        QFETCH(bool, banner_after);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        tab_as<EditingTab>(calendar_tab(*rig.win))->show_pending(true);
        QSignalSpy closed(rig.win.get(), &ControlWindow::closed_to_home);

        // Cancel comes first, on the same window: close() returns false, and the window, the link
        // and the signal count must be untouched before the real close is tried.
        auto cancel = answer_boxes({QMessageBox::Cancel});
        QVERIFY(!rig.win->close());
        QVERIFY(cancel->seen[0]->found);
        QCOMPARE(cancel->seen[0]->text, UNSAVED_TEXT + QStringLiteral("Voulez-vous les enregistrer avant de fermer ?"));
        QVERIFY(rig.win->isVisible());
        QCOMPARE(closed.count(), 0);
        QVERIFY(rig.core->tcp()->is_connected());

        // Held from before the close, so that the very same link can be asked afterwards whether
        // it was cut.
        const auto tcp = rig.core->tcp();
        // The Ok is a spare for a box after the store. Counting one box found shows that it was
        // not needed.
        auto seen = answer_boxes({QMessageBox::StandardButton(answer), QMessageBox::Ok});
        QVERIFY(rig.win->close());
        QCOMPARE(found_boxes(*seen), 1);  // no box after the store when closing
        QCOMPARE(rig.count(CMD_WRITE, STORE), answer == QMessageBox::Yes ? 1 : 0);
        QCOMPARE(tab_as<EditingTab>(calendar_tab(*rig.win))->pending_shown(), banner_after);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!tcp->is_connected());
        QVERIFY(!rig.win->_poll_thread());
        // A later close (the application quitting) tells nobody again.
        rig.win->close();
        QCOMPARE(closed.count(), 1);
    }

    void close_while_a_cycle_runs()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // Cycles of several seconds: the close cannot wait for this one.
        rig.core->set_ack_timeout(1.0);
        rig.sim.add_fault(SimFault::delay(700, sim_match(CMD_READ, GROUP_VARIABLE)));
        rig.sim.clear_requests();
        // Waits for a read from a new cycle, so that the close falls in the middle of one.
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, GROUP_VARIABLE) >= 1, 30000);
        // QPointer turns null when the thread object is deleted, which lets the test watch its end
        // without owning it.
        QPointer<QThread> thread = rig.win->_poll_thread();
        QSignalSpy closed(rig.win.get(), &ControlWindow::closed_to_home);
        QVERIFY(rig.win->close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!any_box_visible(rig.win.get()));
        // The thread goes once its cycle has ended, even after the window.
        rig.win.reset();
        // Still alive after the window is destroyed, which shows that the close did not wait for
        // the cycle.
        QVERIFY(thread);
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 30000);
    }
};

ORVELA_TEST_MAIN(TestControlClose)
#include "tst_control_close.moc"
