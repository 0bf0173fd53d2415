/*
 * Drives a whole control window against a simulated controller to pin down what a logout does when
 * an edited value has not been acknowledged yet. Each data row picks the tab to edit and the
 * answer to the unsaved-changes question, then states whether the window ends up logged out and
 * how many store commands were sent. The helpers answer the dialogs, and they have to be armed
 * before the click that brings the dialog up.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "support_window_rig.h"

#include "params/qt_consignes_tab.h"
#include "params/qt_param_dialogs.h"
#include "params/qt_params_tab.h"

#include <QDoubleSpinBox>
#include <QPushButton>

using namespace dvk_obj;

namespace {

// Types the value into the next edit dialog and validates it.
[[nodiscard]] std::shared_ptr<ModalSeen> validate_next_edit(const QString &typed)
{
    return answer_modal([typed](QWidget *w) {
        auto *d = qobject_cast<ParamEditDialog *>(w);
        // Any widget other than the edit dialog, or one without a spin box, is declined with false
        // and left untouched.
        if (!d || !d->spin())
            return false;
        d->spin()->setFocus();
        // Selecting the old value first makes the typed text replace it instead of being inserted
        // into it.
        d->spin()->selectAll();
        QTest::keyClicks(d->spin(), typed);
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        return true;
    });
}

QPushButton *logout_button(ControlWindow &w)
{
    // The button is found by its exact visible text, so a changed caption gives a null result,
    // which the caller checks before clicking.
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("✕ Déconnexion"))
            return b;
    return nullptr;
}

}  // namespace

// "Valider" then "Déconnexion" while the write is still on its way: the
// logout waits for it, then asks as for any unsaved change.
class TestLogoutWrite : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void logout_during_a_write_data()
    {
        QTest::addColumn<bool>("setpoints");  // the CONSIGNES tab, else PARAMÈTRES
        QTest::addColumn<int>("answer");      // to the unsaved-changes question
        QTest::addColumn<bool>("logged_out");
        QTest::addColumn<int>("stores");
        QTest::newRow("parameters, No") << false << int(QMessageBox::No) << true << 0;
        QTest::newRow("parameters, Yes") << false << int(QMessageBox::Yes) << true << 1;
        QTest::newRow("setpoints, Cancel") << true << int(QMessageBox::Cancel) << false << 0;
    }
    void logout_during_a_write()
    {
        QFETCH(bool, setpoints);
        QFETCH(int, answer);
        QFETCH(bool, logged_out);
        QFETCH(int, stores);
        WindowRig rig;
        QVERIFY(rig.connect(2));
        // The write's reply comes well within its time-out, but after the click.
        rig.core->set_ack_timeout(1.5);
        rig.open();
        QVERIFY(rig.wait_loaded());
        ControlTab *page = setpoints ? consignes_tab(*rig.win) : params_tab(*rig.win);
        rig.win->_tabs->setCurrentWidget(page);
        // The cast is unchecked and relies on the same flag having chosen the page just above.
        _ClickableRow *row = setpoints ? static_cast<ConsignesTab *>(page)->row_frame(QStringLiteral("P01"))
                                       : static_cast<ParametresTab *>(page)->row_frame(QStringLiteral("P01"));
        QVERIFY(row);
        // Starting with no pending mark shows that the one seen after Cancel comes from this edit.
        QVERIFY(!tab_as<EditingTab>(page)->pending_shown());
        rig.sim.add_fault(SimFault::delay(400, sim_match(CMD_WRITE, 2, 1), 1));
        // Cleared after loading, so the store count at the end covers only the edit and the
        // logout.
        rig.sim.clear_requests();

        QList<QMessageBox::StandardButton> buttons{QMessageBox::StandardButton(answer)};
        if (answer == QMessageBox::Yes)
            buttons << QMessageBox::Ok;  // "Paramètres sauvegardés."
        auto boxes = answer_boxes(buttons);
        {
            auto seen = validate_next_edit(QStringLiteral("12"));
            QTest::mouseClick(row, Qt::LeftButton);
            QVERIFY(seen->found && seen->answered);
        }
        QPushButton *logout = logout_button(*rig.win);
        QVERIFY(logout);
        QTest::mouseClick(logout, Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(boxes->seen[0]->found, 10000);
        QCOMPARE(boxes->seen[0]->title, QStringLiteral("Modifications non sauvegardées"));
        QCOMPARE(boxes->seen[0]->text, QStringLiteral("Des modifications n'ont pas été enregistrées.\nVoulez-vous les "
                                                      "enregistrer avant de vous déconnecter ?"));
        // The write came first: the controller holds it, the banner told of it.
        QCOMPARE(rig.sim.parameter(1), std::optional<quint16>(120));
        QTRY_COMPARE_WITH_TIMEOUT(awaiting_login(*rig.win), logged_out, 10000);
        QCOMPARE(rig.count(CMD_WRITE, STORE), stores);
        // Only the Cancel row gets here: the edit stays in the model and is still marked as
        // unsaved.
        if (!logged_out) {
            QVERIFY(tab_as<EditingTab>(page)->pending_shown());
            QCOMPARE(rig.win->_model->get(QStringLiteral("P01")), QStringLiteral("12.0 °C"));
        }
    }
};

ORVELA_TEST_MAIN(TestLogoutWrite)
#include "tst_logout_write.moc"
