// The device commands of a control window: store to flash and clearing the
// event log, answered or met with silence (the factory restore:
// tst_control_factory.cpp).
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

using namespace dvk_obj;

// Requests are counted at the simulator and boxes are answered by a helper armed beforehand, so
// the tests see both what was sent and what the user was told.
class TestControlStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void store_to_flash_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("answered") << true;
        QTest::newRow("silent") << false;
    }
    void store_to_flash()
    {
        QFETCH(bool, answers);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // The fault is added once the window has loaded, so the start-up runs the same in both
        // rows.
        if (!answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, STORE)));
        // Banners on pages that are not on screen count too.
        QCOMPARE(rig.win->_tabs->currentIndex(), int(tab_index("ACCUEIL")));
        // Two tabs that are not current get a banner, so a check limited to the page on screen
        // would miss them.
        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);
        tab_as<EditingTab>(calendar_tab(*rig.win))->show_pending(true);
        QVERIFY(rig.win->_has_any_pending());

        // Armed before the key press, so that the box is answered whenever it opens and the test
        // does not hang on a modal loop.
        auto seen = answer_boxes({QMessageBox::Ok});
        QTest::keyClick(rig.win.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(seen->seen[0]->found);
        // One request in both rows: a store that gets no reply is not sent a second time.
        QCOMPARE(rig.count(CMD_WRITE, STORE), 1);
        if (answers) {
            QCOMPARE(seen->seen[0]->title, QStringLiteral("Sauvegarde"));
            QCOMPARE(seen->seen[0]->text, QStringLiteral("Paramètres sauvegardés."));
            QTRY_VERIFY(!rig.win->_has_any_pending());
        } else {
            // Not answered is not "not done": the store may have been carried out.
            QCOMPARE(seen->seen[0]->title, QStringLiteral("Sauvegarde"));
            QCOMPARE(seen->seen[0]->text, QStringLiteral("Pas de réponse du contrôleur à la sauvegarde en flash : "
                                                         "elle a peut-être été faite."));
            // With the outcome unknown the banners stay, so the user still sees that the changes
            // may not be stored.
            QVERIFY(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown());
            QVERIFY(tab_as<EditingTab>(calendar_tab(*rig.win))->pending_shown());
        }

        // A tab's own save request stores as well.
        auto again = answer_boxes({QMessageBox::Ok});
        // Emitted on the tab itself, this ends in a store as Ctrl+S does and brings the count to 2
        // in both rows.
        Q_EMIT schedule_tab(*rig.win)->save_requested();
        QTRY_VERIFY(again->seen[0]->found);
        QCOMPARE(rig.count(CMD_WRITE, STORE), 2);
    }

    void ctrl_s_needs_a_level_and_a_link()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(0));
        QTest::keyClick(rig.win.get(), Qt::Key_S, Qt::ControlModifier);
        // An absence can only be checked by waiting: the pause lets a store sent late still be
        // counted.
        QTest::qWait(300);
        QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
        QVERIFY(!any_box_visible(rig.win.get()));

        // Raised above 0 so that the missing link, not the level, is what stops the second key
        // press.
        rig.core->ui_access_level = 1;
        QTest::mouseClick(logout_button(rig.win.get()), Qt::LeftButton);
        QVERIFY(awaiting_login(*rig.win));
        QTest::keyClick(rig.win.get(), Qt::Key_S, Qt::ControlModifier);
        QTest::qWait(300);
        QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
        QVERIFY(!any_box_visible(rig.win.get()));
    }

    void clear_events_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("answered") << true;
        QTest::newRow("silent") << false;
    }
    void clear_events()
    {
        QFETCH(bool, answers);
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        QCOMPARE(events_tab(*rig.win)->current_page(), int(EvenementsTab::PAGE_TABLE));
        // The number of records before the attempt; the silent row must end with the same number.
        const int held = int(events_tab(*rig.win)->events().size());
        QVERIFY(held > 0);
        if (!answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_COMMAND, EVENTS, 0)));
        auto seen = answer_boxes({QMessageBox::Ok});
        Q_EMIT events_tab(*rig.win)->clear_requested();
        if (answers) {
            // The reply empties the list and brings back the not-read page, not the empty-log one;
            // no box opens, and the simulator's own log is empty too.
            QTRY_COMPARE(events_tab(*rig.win)->current_page(), int(EvenementsTab::PAGE_NOT_READ));
            QVERIFY(events_tab(*rig.win)->events().empty());
            QVERIFY(!seen->seen[0]->found);
            QVERIFY(rig.sim.events().isEmpty());
        } else {
            QTRY_VERIFY(seen->seen[0]->found);
            QCOMPARE(seen->seen[0]->text, QStringLiteral("Impossible d'effacer les événements (pas de réponse du contrôleur)."));
            QCOMPARE(int(events_tab(*rig.win)->events().size()), held);
        }
        QCOMPARE(rig.count(CMD_COMMAND, EVENTS, 0), 1);
    }
};

ORVELA_TEST_MAIN(TestControlStore)
#include "tst_control_store.moc"
