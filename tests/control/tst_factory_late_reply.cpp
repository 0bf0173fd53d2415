/*
 * Drives one factory restore per data row against a simulated controller that answers too late or
 * not at all, and checks what the window makes of it. A row names the fault; the test loads the
 * window, plants the fault, raises the tab's restore request and answers the two boxes that
 * follow. It then compares the second box, the model and the tab's row with the expected texts.
 * Faults go in after the load, which needs its own reads answered.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "support_window_rig.h"

#include "params/qt_params_tab.h"

using namespace dvk_obj;

// A factory restore whose reply comes after its time-out, or never: the
// parameters are read again and the box says what the controller did.
class TestFactoryLateReply : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void restore_without_reply_in_time_data()
    {
        QTest::addColumn<QString>("fault");  // "late", "silent", "silent, reads silent"
        QTest::addColumn<QString>("shown");  // P01 in the model and on the tab afterwards
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::newRow("reply after the time-out")
            << "late"
            << "21.0 °C"
            << "Valeurs d'usine"
            << "Valeurs d'usine restaurées (réponse du contrôleur hors délai)."
            << "Paramètres relus sur le contrôleur.";
        QTest::newRow("no reply, nothing restored")
            << "silent"
            << "37.5 °C"
            << "Erreur"
            << "Restauration échouée (pas de réponse)."
            << "Paramètres relus : aucune valeur n'a changé sur le contrôleur.";
        QTest::newRow("no reply, nothing read")
            << "silent, reads silent"
            << "37.5 °C"
            << "Erreur"
            << "Pas de réponse du contrôleur à la restauration."
            << "La relecture des paramètres n'a pas répondu non plus : les valeurs affichées peuvent différer de "
               "celles du contrôleur.";
    }
    void restore_without_reply_in_time()
    {
        QFETCH(QString, fault);
        QFETCH(QString, shown);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        WindowRig rig;
        // The raw value is in tenths: 375 shows as 37.5 °C, apart from the 21.0 °C a restore
        // leaves, so P01 tells whether it took effect.
        rig.sim.set_parameter(1, 375);
        QVERIFY(rig.open_loaded(2));
        ControlTab *params = params_tab(*rig.win);
        QCOMPARE(rig.win->_model->get(QStringLiteral("P01")), QStringLiteral("37.5 °C"));
        // Raised here so that the last check can tell whether the restore cleared it.
        tab_as<EditingTab>(params)->show_pending(true);

        // The delay is the reply time-out in milliseconds plus 150, so the answer comes but misses
        // its deadline; both silent rows take the other branch.
        if (fault == QLatin1String("late"))
            rig.sim.add_fault(
                SimFault::delay(int(WindowRig::TOUT * 1000) + 150, sim_match(CMD_WRITE, RESTORE_FACTORY), 1));
        else
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, RESTORE_FACTORY), 1));
        if (fault == QLatin1String("silent, reads silent"))
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, GROUP_PARAMETER)));
        // Drops the requests of the load, whose parameter reads would otherwise satisfy the check
        // for a new read.
        rig.sim.clear_requests();

        // Set up before the signal, as the boxes open in answer to it: Yes confirms the restore,
        // Ok closes the report, seen[1].
        auto seen = answer_boxes({QMessageBox::Yes, QMessageBox::Ok});
        Q_EMIT params->factory_requested();
        QTRY_VERIFY_WITH_TIMEOUT(seen->seen.size() == 2 && seen->seen[1]->found, 15000);
        // A missed reply must not make the window send the restore again.
        QCOMPARE(rig.count(CMD_WRITE, RESTORE_FACTORY), 1);
        QVERIFY(rig.count(CMD_READ, GROUP_PARAMETER) >= 1);
        QCOMPARE(seen->seen[1]->title, title);
        QCOMPARE(seen->seen[1]->text, text);
        QCOMPARE(seen->seen[1]->informative, informative);
        QCOMPARE(rig.win->_model->get(QStringLiteral("P01")), shown);
        QCOMPARE(static_cast<ParametresTab *>(params)->_rows.value(QStringLiteral("P01"))->text(), shown);
        // Nothing is stored, the banners are left as they were.
        QCOMPARE(rig.count(CMD_WRITE, STORE), 0);
        QVERIFY(tab_as<EditingTab>(params)->pending_shown());
    }
};

ORVELA_TEST_MAIN(TestFactoryLateReply)
#include "tst_factory_late_reply.moc"
