#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "support_window_rig.h"

#include <QGraphicsBlurEffect>
#include <QPushButton>
#include <QThread>

using namespace dvk_obj;

namespace {

struct CountingLock : SessionLockHandle
{
    std::shared_ptr<int> released = std::make_shared<int>(0);
    void release() override { ++*released; }
};

QPushButton *logout_button(ControlWindow *w)
{
    return w->findChild<QPushButton *>(QStringLiteral("btn_logout"));
}

bool any_box_visible(ControlWindow *w)
{
    for (QMessageBox *b : w->findChildren<QMessageBox *>())
        if (b->isVisible())
            return true;
    return false;
}

const QString UNSAVED_TEXT = QStringLiteral("Des modifications n'ont pas été enregistrées.\n");

}  // namespace

class TestControlSession : public QObject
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
        if (!answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, STORE)));
        // Banners on pages that are not on screen count too.
        QCOMPARE(rig.win->_tabs->currentIndex(), int(tab_index("ACCUEIL")));
        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);
        tab_as<EditingTab>(calendar_tab(*rig.win))->show_pending(true);
        QVERIFY(rig.win->_has_any_pending());

        auto seen = answer_boxes({QMessageBox::Ok});
        QTest::keyClick(rig.win.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(seen->seen[0]->found);
        QCOMPARE(rig.count(CMD_WRITE, STORE), 1);
        if (answers) {
            QCOMPARE(seen->seen[0]->title, QStringLiteral("Sauvegarde"));
            QCOMPARE(seen->seen[0]->text, QStringLiteral("Paramètres sauvegardés."));
            QTRY_VERIFY(!rig.win->_has_any_pending());
        } else {
            QCOMPARE(seen->seen[0]->title, QStringLiteral("Erreur"));
            QCOMPARE(seen->seen[0]->text, QStringLiteral("Sauvegarde échouée (pas de réponse)."));
            QVERIFY(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown());
            QVERIFY(tab_as<EditingTab>(calendar_tab(*rig.win))->pending_shown());
        }

        // A tab's own save request stores as well.
        auto again = answer_boxes({QMessageBox::Ok});
        Q_EMIT schedule_tab(*rig.win)->save_requested();
        QTRY_VERIFY(again->seen[0]->found);
        QCOMPARE(rig.count(CMD_WRITE, STORE), 2);
    }

    void ctrl_s_needs_a_level_and_a_link()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(0));
        QTest::keyClick(rig.win.get(), Qt::Key_S, Qt::ControlModifier);
        QTest::qWait(300);
        QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
        QVERIFY(!any_box_visible(rig.win.get()));

        rig.core->ui_access_level = 1;
        QTest::mouseClick(logout_button(rig.win.get()), Qt::LeftButton);
        QVERIFY(awaiting_login(*rig.win));
        QTest::keyClick(rig.win.get(), Qt::Key_S, Qt::ControlModifier);
        QTest::qWait(300);
        QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
        QVERIFY(!any_box_visible(rig.win.get()));
    }

    void logout_question_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("store_answers");
        QTest::addColumn<bool>("logged_out");
        QTest::addColumn<QString>("second_box");  // text of the box after the store, if any
        QTest::addColumn<bool>("banner_after");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << true << false << QString() << true;
        QTest::newRow("no") << int(QMessageBox::No) << true << true << QString() << true;
        QTest::newRow("yes") << int(QMessageBox::Yes) << true << true << QStringLiteral("Paramètres sauvegardés.") << false;
        QTest::newRow("yes, silent store") << int(QMessageBox::Yes) << false << true
                                           << QStringLiteral("Sauvegarde échouée (pas de réponse).") << true;
    }
    void logout_question()
    {
        QFETCH(int, answer);
        QFETCH(bool, store_answers);
        QFETCH(bool, logged_out);
        QFETCH(QString, second_box);
        QFETCH(bool, banner_after);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        if (!store_answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, STORE)));
        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);
        const auto former_tcp = rig.core->tcp();

        QList<QMessageBox::StandardButton> buttons{QMessageBox::StandardButton(answer)};
        if (!second_box.isEmpty())
            buttons << QMessageBox::Ok;
        auto seen = answer_boxes(buttons);
        QTest::mouseClick(logout_button(rig.win.get()), Qt::LeftButton);
        QVERIFY(seen->seen[0]->found);
        QCOMPARE(seen->seen[0]->title, QStringLiteral("Modifications non sauvegardées"));
        QCOMPARE(seen->seen[0]->text, UNSAVED_TEXT + QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?"));
        QCOMPARE(found_boxes(*seen), second_box.isEmpty() ? 1 : 2);
        if (!second_box.isEmpty())
            QCOMPARE(seen->seen[1]->text, second_box);
        QCOMPARE(rig.count(CMD_WRITE, STORE), answer == QMessageBox::Yes ? 1 : 0);
        QCOMPARE(awaiting_login(*rig.win), logged_out);
        QCOMPARE(former_tcp->is_connected(), !logged_out);
        QCOMPARE(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown(), banner_after);
        if (!logged_out) {
            const int dates = rig.count(CMD_READ, DATE_TIME);
            QTRY_VERIFY(rig.count(CMD_READ, DATE_TIME) > dates);
        }
    }

    void logout_lets_the_connection_go()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        CountingLock lock;
        auto released = lock.released;
        rig.core->_session_lock = std::make_shared<CountingLock>(lock);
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
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, FLASH, CONN_MAC_ADDR_L) >= 1, 3000);
        QTest::mouseClick(logout_button(rig.win.get()), Qt::LeftButton);
        QCOMPARE(rig.count(CMD_READ, FLASH, CONN_BLE_MAC_ADDR_H), 1);  // the read ended before the link went
        QVERIFY(awaiting_login(*rig.win));
        QTest::qWait(500);
        QCOMPARE(rig.win->_model->get("IP_current"), QStringLiteral("--"));
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!any_box_visible(rig.win.get()));

        // The same holds for any message posted for the former connection.
        const int former = rig.win->generation() - 1;
        rig.win->link()->apply(former, QStringLiteral("__model_set__"), {{"SN", "DEAD0001"}});
        rig.win->link()->apply(former, QStringLiteral("__resume__"));
        QTest::qWait(50);
        QCOMPARE(rig.win->_model->get("SN"), QStringLiteral("--"));
        QVERIFY(!rig.win->_poll_active());
        rig.win->link()->apply(rig.win->generation(), QStringLiteral("__model_set__"), {{"SN", "BEEF0002"}, {"DEV_DESC", ""}});
        QTRY_COMPARE(rig.win->_model->get("SN"), QStringLiteral("BEEF0002"));
        QCOMPARE(rig.win->_hdr_sn->text(), QStringLiteral("SN: BEEF0002"));
        QCOMPARE(rig.win->_hdr_desc->text(), QStringLiteral("--"));
    }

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
        tab_as<EditingTab>(consignes_tab(*rig.win))->show_pending(true);
        rig.win->_tabs->setCurrentIndex(tab_index("INFO"));
        rig.sim.clear_requests();
        auto seen = go_on ? answer_boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok})
                          : answer_boxes({QMessageBox::Yes, QMessageBox::Cancel});
        QTest::mouseClick(info_tab(*rig.win)->restart_button(), Qt::LeftButton);
        QVERIFY(seen->seen.size() >= 2 && seen->seen[1]->found);
        QCOMPARE(seen->seen[1]->text, UNSAVED_TEXT + QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?"));
        if (!go_on) {
            QTest::qWait(300);
            QCOMPARE(rig.sim.restart_count(1), 0);
            QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
            QVERIFY(!awaiting_login(*rig.win));
            QVERIFY(tab_as<EditingTab>(consignes_tab(*rig.win))->pending_shown());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig.win), 8000);
        QCOMPARE(rig.sim.restart_count(1), 1);
        int store_at = -1, reset_at = -1;
        const QList<SimRequest> log = rig.sim.requests();
        for (int i = 0; i < log.size(); ++i) {
            if (log[i].object == STORE)
                store_at = i;
            if (log[i].object == 23)
                reset_at = i;
        }
        QVERIFY(store_at >= 0 && store_at < reset_at);
        QVERIFY(!tab_as<EditingTab>(consignes_tab(*rig.win))->pending_shown());
    }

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

        auto cancel = answer_boxes({QMessageBox::Cancel});
        QVERIFY(!rig.win->close());
        QVERIFY(cancel->seen[0]->found);
        QCOMPARE(cancel->seen[0]->text, UNSAVED_TEXT + QStringLiteral("Voulez-vous les enregistrer avant de fermer ?"));
        QVERIFY(rig.win->isVisible());
        QCOMPARE(closed.count(), 0);
        QVERIFY(rig.core->tcp()->is_connected());

        const auto tcp = rig.core->tcp();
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
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, GROUP_VARIABLE) >= 1, 3000);
        QPointer<QThread> thread = rig.win->_poll_thread();
        QSignalSpy closed(rig.win.get(), &ControlWindow::closed_to_home);
        QVERIFY(rig.win->close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!any_box_visible(rig.win.get()));
        // The thread goes once its cycle has ended, even after the window.
        rig.win.reset();
        QVERIFY(thread);
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 10000);
    }

    void factory_restore_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("answers");
        QTest::newRow("refused") << false << true;
        QTest::newRow("restored") << true << true;
        QTest::newRow("silent") << true << false;
    }
    void factory_restore()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, answers);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        if (!answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, RESTORE_FACTORY)));
        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);
        rig.sim.clear_requests();
        auto seen = answer_boxes({confirm ? QMessageBox::Yes : QMessageBox::No, QMessageBox::Ok});
        Q_EMIT params_tab(*rig.win)->factory_requested();
        QVERIFY(seen->seen[0]->found);
        QCOMPARE(seen->seen[0]->title, QStringLiteral("Valeurs d'usine"));
        QCOMPARE(seen->seen[0]->text, QStringLiteral("Restaurer les valeurs d'usine ?\nToutes les modifications seront écrasées."));
        if (!confirm) {
            QTest::qWait(300);
            QCOMPARE(rig.count(CMD_WRITE, RESTORE_FACTORY), 0);
            return;
        }
        QTRY_VERIFY(seen->seen.size() == 2 && seen->seen[1]->found);
        QCOMPARE(rig.count(CMD_WRITE, RESTORE_FACTORY), 1);
        if (answers) {
            QCOMPARE(seen->seen[1]->text, QStringLiteral("Valeurs d'usine restaurées."));
            // The parameters are read again; nothing is stored, the banner stays.
            QTRY_VERIFY(rig.count(CMD_READ, GROUP_PARAMETER, 12) >= 1);
        } else {
            QCOMPARE(seen->seen[1]->title, QStringLiteral("Erreur"));
            QCOMPARE(seen->seen[1]->text, QStringLiteral("Restauration échouée (pas de réponse)."));
            // Read again: a late reply would not have meant a restore undone.
            QVERIFY(rig.count(CMD_READ, GROUP_PARAMETER, 12) >= 1);
        }
        QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
        QVERIFY(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown());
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
        const int held = int(events_tab(*rig.win)->events().size());
        QVERIFY(held > 0);
        if (!answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_COMMAND, EVENTS, 0)));
        auto seen = answer_boxes({QMessageBox::Ok});
        Q_EMIT events_tab(*rig.win)->clear_requested();
        if (answers) {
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

QTEST_MAIN(TestControlSession)
#include "tst_control_session.moc"
