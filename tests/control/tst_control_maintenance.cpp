// The controller's clock set from the PC and the restarts asked from the
// maintenance entries (the description: tst_control_description.cpp).
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_description_dialog.h"
#include "support_window_rig.h"
#include "link/app_constants.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

using namespace dvk_obj;

namespace {

// The last request of a kind the simulator received.
std::optional<SimRequest> last_request(const SimController &sim, int command, int object)
{
    // Each match replaces the one before, so the latest stays. Invalid requests are passed over,
    // and with no match the result is empty and must be tested before use.
    std::optional<SimRequest> found;
    for (const SimRequest &r : sim.requests())
        if (r.valid && r.command == command && r.object == object)
            found = r;
    return found;
}

}  // namespace

class TestControlMaintenance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    // Sunday 5 January 2025, 09:08:07 sends weekday 7 and the year as 25.
    void clock_sync_sends_the_pc_time()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        // A fixed clock makes the bytes sent predictable.
        ControlWindowTestAccess::set_pc_clock(*rig.win, [] { return QDateTime(QDate(2025, 1, 5), QTime(9, 8, 7)); });
        // Armed before the trigger, since the box may hold up the code that opens it until it is
        // answered.
        auto info = answer_message_box(QMessageBox::Ok, 5000);
        rig.win->_act_sync->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(info->found, 5000);
        QCOMPARE(info->title, QStringLiteral("Synchronisation"));
        QCOMPARE(info->text, QStringLiteral("Date/heure synchronisée :\n05/01/2025  09:08:07"));
        const auto req = last_request(rig.sim, CMD_WRITE, DATE_TIME);
        QVERIFY(req);
        // Seconds 7, minutes 8 and hours 9 come first. Weekday and day share a byte, the weekday
        // in the top three bits: 7 * 32 + 5 = 229, or e5. Then come month 1 and year 25, which is
        // 19 in hex.
        const QByteArray expected = QByteArray::fromHex("070809"
                                                        "e5"
                                                        "01"
                                                        "19");
        // Only these six bytes are compared; whatever follows them in the payload is left open.
        QCOMPARE(req->payload.left(6), expected);
    }

    void clock_sync_without_answer_warns()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        // Only writes of the clock go unanswered; the reads of the same object still get their
        // replies.
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, DATE_TIME)));
        auto box = answer_message_box(QMessageBox::Ok, 5000);
        rig.win->_act_sync->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 5000);
        QCOMPARE(box->text, QStringLiteral("Échec synchronisation (pas de réponse)."));
    }

    // With unsaved changes the question comes after the confirmation and
    // before the command; Cancel sends nothing.
    void restart_asks_about_unsaved_changes_first_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("sent");
        // Both rows first confirm the restart with Yes and differ only in the answer about the
        // unsaved changes.
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
        QTest::newRow("no") << int(QMessageBox::No) << true;
    }

    void restart_asks_about_unsaved_changes_first()
    {
        QFETCH(int, answer);
        QFETCH(bool, sent);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // Marks the tab as having unsaved changes without editing a parameter.
        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);
        // The third answer is used only when the command is sent; after Cancel it stays unused.
        auto script = answer_boxes({QMessageBox::Yes, QMessageBox::StandardButton(answer), QMessageBox::Ok});
        rig.win->_act_rst->trigger();
        // At least two, because the box that reports the command may already have been answered as
        // well.
        QTRY_VERIFY(found_boxes(*script) >= 2);
        QCOMPARE(script->seen[0]->title, QStringLiteral("Confirmation"));
        QCOMPARE(script->seen[0]->text, QStringLiteral("Redémarrer le contrôleur ?"));
        QCOMPARE(script->seen[1]->title, QStringLiteral("Modifications non sauvegardées"));
        if (sent) {
            // The size is tested first so that the third entry is not read before it exists.
            QTRY_VERIFY_WITH_TIMEOUT(script->seen.size() == 3 && script->seen[2]->found, 5000);
            QCOMPARE(script->seen[2]->text, QStringLiteral("Commande de redémarrage contrôleur envoyée."));
            // The delayed logout asks nothing more: one logout, awaiting a login.
            QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig.win), 5000);
        } else {
            // Leaves time for a logout that should not come; polling must also still be running.
            QTest::qWait(300);
            QVERIFY(!awaiting_login(*rig.win));
            QVERIFY(rig.win->_poll_active());
        }
    }

    void ble_restart_stays_connected()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        auto script = answer_boxes({QMessageBox::Yes, QMessageBox::Ok});
        rig.win->_act_ble->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(found_boxes(*script) == 2, 5000);
        QCOMPARE(script->seen[1]->text, QStringLiteral("Commande de redémarrage BLE envoyée."));
        // A controller restart logs out after a delay, so the test waits before checking that a
        // BLE restart does not.
        QTest::qWait(700);
        QVERIFY(!awaiting_login(*rig.win));
        // The window could still look logged in over a dead link, so the TCP connection is checked
        // too.
        QVERIFY(rig.core->tcp()->is_connected());
    }
};

ORVELA_TEST_MAIN(TestControlMaintenance)
#include "tst_control_maintenance.moc"
