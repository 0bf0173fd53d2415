#pragma once

// The restart of the controller and of its Bluetooth LE module, reached from
// the Device menu and from the INFO and COMMUNICATION tabs' buttons: one path,
// the same frames, each entry with its own wording.

#include "control_window_access.h"
#include "control/qt_comm.h"
#include "control/qt_info.h"
#include "support_window_rig.h"

#include <QAction>
#include <QPushButton>

inline constexpr int RESTART_OBJECT = 23;

enum RestartEntry
{
    RESTART_FROM_MENU,
    RESTART_FROM_TAB,
};

// Asks for the restart of `code` from an entry of the window.
inline void ask_restart(ControlWindow &win, RestartEntry entry, int code)
{
    if (entry == RESTART_FROM_MENU) {
        (code == 1 ? win._act_rst : win._act_ble)->trigger();
        return;
    }
    const int index = code == 1 ? tab_index("INFO") : tab_index("COMMUNICATION");
    win._tabs->setCurrentIndex(index);
    QPushButton *button = code == 1 ? qobject_cast<InfoTab *>(win.tab(index))->restart_button()
                                    : qobject_cast<CommunicationTab *>(win.tab(index))->restart_button();
    QTest::mouseClick(button, Qt::LeftButton);
}

// The restart frames the simulator received, without their sequence bytes.
inline QList<QByteArray> restart_frames(const SimController &sim)
{
    QList<QByteArray> frames;
    for (const SimRequest &r : sim.requests())
        if (r.valid && r.object == RESTART_OBJECT)
            frames.append(QByteArray::number(r.command) + ':' + QByteArray::number(r.connector) + ':' + r.payload.toHex());
    return frames;
}

inline const QString TAB_QUESTION_CONTROLLER =
    QStringLiteral("Redémarrer le contrôleur ORVELA3 ?\n\nL'application sera déconnectée.");

// The rows of one entry: its question, its outcome box, and whether the
// window logs out.
inline void restart_rows(RestartEntry only)
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("logs_out");
    const int info = QMessageBox::Information, warn = QMessageBox::Warning;
    if (only == RESTART_FROM_MENU) {
        QTest::newRow("menu controller") << int(only) << 1 << false << "Redémarrer le contrôleur ?" << info << "Succès"
                                         << "Commande de redémarrage contrôleur envoyée." << true;
        QTest::newRow("menu controller, no reply")
            << int(only) << 1 << true << "Redémarrer le contrôleur ?" << warn << "Erreur"
            << "Redémarrage contrôleur : pas de réponse du device." << false;
        QTest::newRow("menu BLE") << int(only) << 2 << false << "Redémarrer le BLE ?" << info << "Succès"
                                  << "Commande de redémarrage BLE envoyée." << false;
        QTest::newRow("menu BLE, no reply") << int(only) << 2 << true << "Redémarrer le BLE ?" << warn << "Erreur"
                                            << "Redémarrage BLE : pas de réponse du device." << false;
        return;
    }
    // The tabs' buttons report both outcomes in a warning box.
    QTest::newRow("INFO button") << int(only) << 1 << false << TAB_QUESTION_CONTROLLER << warn << "Succès"
                                 << "Commande de redémarrage contrôleur envoyée.\nDéconnexion…" << true;
    QTest::newRow("INFO button, no reply") << int(only) << 1 << true << TAB_QUESTION_CONTROLLER << warn << "Erreur"
                                           << "Redémarrage contrôleur : pas de réponse." << false;
    QTest::newRow("COMMUNICATION button") << int(only) << 2 << false << "Redémarrer le module BLE ?" << warn << "Succès"
                                          << "Commande de redémarrage BLE envoyée." << false;
    QTest::newRow("COMMUNICATION button, no reply")
        << int(only) << 2 << true << "Redémarrer le module BLE ?" << warn << "Erreur"
        << "Redémarrage BLE : pas de réponse du device." << false;
}

// Asks for a restart as the current row says, answers yes, and checks the
// boxes, the frame sent, and the window after.
inline void restart_row()
{
    QFETCH(int, entry);
    QFETCH(int, code);
    QFETCH(bool, silent);
    QFETCH(int, icon);
    QFETCH(bool, logs_out);
    WindowRig rig;
    QVERIFY(rig.open_loaded(2));
    if (silent)
        rig.sim.add_fault(SimFault::silence(sim_match(dvk_obj::CMD_WRITE, RESTART_OBJECT)));
    const auto tcp = rig.core->tcp();
    auto script = answer_boxes({QMessageBox::Yes, QMessageBox::Ok});
    ask_restart(*rig.win, RestartEntry(entry), code);
    QTRY_VERIFY_WITH_TIMEOUT(found_boxes(*script) == 2, 10000);
    QCOMPARE(script->seen[0]->title, QStringLiteral("Confirmation"));
    QTEST(script->seen[0]->text, "question");
    QCOMPARE(int(script->seen[1]->icon), icon);
    QTEST(script->seen[1]->title, "title");
    QTEST(script->seen[1]->text, "text");
    QCOMPARE(rig.sim.restart_count(code), silent ? 0 : 1);
    // Both entries of a target put the same frame on the wire.
    QCOMPARE(restart_frames(rig.sim),
             QList<QByteArray>{QByteArray::number(dvk_obj::CMD_WRITE) + ':' + QByteArray::number(code) + ':'});
    QCOMPARE(rig.sim.restart_count(3 - code), 0);
    if (logs_out) {
        // The link goes at once, the logout follows on its own.
        QVERIFY(!tcp->is_connected());
        QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig.win), 10000);
        QCOMPARE(found_boxes(*script), 2);  // no "Connexion perdue" on top
        return;
    }
    QTest::qWait(700);
    QVERIFY(!awaiting_login(*rig.win));
    QVERIFY(tcp->is_connected());
    QVERIFY(rig.win->_poll_active());
}
