// A factory restore asked from the parameters tab: the question, the write,
// what is read again and what stays pending after.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

using namespace dvk_obj;

class TestControlFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    // A row gives the user's answer and whether the controller replies. The "refused" row leaves
    // `answers` true only to fill the column: the test returns before any reply matters.
    void factory_restore_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("answers");
        QTest::newRow("refused") << false << true;
        QTest::newRow("restored") << true << true;
        QTest::newRow("silent") << true << false;
    }

    // The signal is emitted directly on the parameters tab, so this covers what the window does
    // with the request and not the button that sends it.
    void factory_restore()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, answers);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // The silence is added once the window is loaded, so the opening itself gets its replies
        // and only the restore write goes unanswered.
        if (!answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, RESTORE_FACTORY)));
        // The pending banner is raised by hand, since the last check needs it already shown to
        // prove that a restore does not take it down.
        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);
        // Emptied so that the counts below cover only what the restore causes, not the reads made
        // while loading.
        rig.sim.clear_requests();
        // Armed before the signal: the question is checked as soon as the emit returns, so it must
        // be answered within it.
        auto seen = answer_boxes({confirm ? QMessageBox::Yes : QMessageBox::No, QMessageBox::Ok});
        Q_EMIT params_tab(*rig.win)->factory_requested();
        QVERIFY(seen->seen[0]->found);
        QCOMPARE(seen->seen[0]->title, QStringLiteral("Valeurs d'usine"));
        QCOMPARE(seen->seen[0]->text, QStringLiteral("Restaurer les valeurs d'usine ?\nToutes les modifications seront écrasées."));
        if (!confirm) {
            // A write sent by mistake could arrive a little later, so the zero is checked only
            // after 300 ms.
            QTest::qWait(300);
            QCOMPARE(rig.count(CMD_WRITE, RESTORE_FACTORY), 0);
            return;
        }
        // The result box comes after the exchange with the controller, hence the retry. The size
        // is tested first so that index 1 is not read too early.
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
        // Holds for both outcomes, answered or silent: STORE is not sent, so the changes remain
        // pending.
        QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
        QVERIFY(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown());
    }
};

ORVELA_TEST_MAIN(TestControlFactory)
#include "tst_control_factory.moc"
