/*
 * Drives a control window against a simulated controller over TCP and tampers with the timing of
 * one reply, once for a parameter write and once for a factory restore. Each test connects the
 * rig, installs an exchange tap, opens the window and lets its load finish, then arms the hold and
 * the answers to the coming boxes before starting the action that needs them. Results are read on
 * both sides: the window's model, undo state and boxes, and the simulator's working values, flash
 * values and received requests.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "exchange_tap.h"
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
    // Returning false turns down a widget that is not a ParamEditDialog or has no spin box.
    return answer_modal([typed](QWidget *w) {
        auto *d = qobject_cast<ParamEditDialog *>(w);
        if (!d || !d->spin())
            return false;
        d->spin()->setFocus();
        // The typed text must replace the value shown, not be inserted into it.
        d->spin()->selectAll();
        QTest::keyClicks(d->spin(), typed);
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        return true;
    });
}

_ClickableRow *p01_row(ControlTab *page, bool setpoints)
{
    // The casts are unchecked, so `setpoints` has to match the tab that `page` really is.
    return setpoints ? static_cast<ConsignesTab *>(page)->row_frame(QStringLiteral("P01"))
                     : static_cast<ParametresTab *>(page)->row_frame(QStringLiteral("P01"));
}

const QString CLOSE_QUESTION = QStringLiteral("Des modifications n'ont pas été enregistrées.\nVoulez-vous les "
                                              "enregistrer avant de fermer ?");

}  // namespace

// "Valider" then the close while the controller still holds the write's
// reply: the close waits for the write, then asks as for any unsaved change.
// A factory restore leaves nothing to undo from before it.
class TestCloseWrite : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void close_during_a_write_data()
    {
        QTest::addColumn<bool>("setpoints");  // the CONSIGNES tab, else PARAMÈTRES
        QTest::addColumn<int>("at");          // ReleaseAt
        QTest::addColumn<int>("answer");      // to the unsaved-changes question
        // No and Yes each meet all three release moments; Cancel is tried with the last one only,
        // which makes seven rows.
        for (const ReleaseAt at : {ReleaseAt::BeforeTimeout, ReleaseAt::BeforeNext, ReleaseAt::AfterNext}) {
            QTest::addRow("parameters, No: %s", release_name(at)) << false << int(at) << int(QMessageBox::No);
            QTest::addRow("setpoints, Yes: %s", release_name(at)) << true << int(at) << int(QMessageBox::Yes);
        }
        QTest::addRow("parameters, Cancel: %s", release_name(ReleaseAt::AfterNext))
            << false << int(ReleaseAt::AfterNext) << int(QMessageBox::Cancel);
    }
    void close_during_a_write()
    {
        QFETCH(bool, setpoints);
        QFETCH(int, at);
        QFETCH(int, answer);
        WindowRig rig;
        QVERIFY(rig.connect(2));
        // Comes after the connect, which sets up the link, and before the window is built on that
        // core.
        auto tap = ExchangeTap::install(*rig.core, rig.core->tcp());
        rig.open();
        QVERIFY(rig.wait_loaded());
        // The rig's 0.3 s time-out stays for the two late cases, which need the write to run out
        // of time; raising it only now leaves the initial load on the short one.
        const ReleaseAt when = ReleaseAt(at);
        // Long enough for the reply released at once to come in time.
        if (when == ReleaseAt::BeforeTimeout)
            rig.core->set_ack_timeout(5.0);
        ControlTab *page = setpoints ? consignes_tab(*rig.win) : params_tab(*rig.win);
        rig.win->_tabs->setCurrentWidget(page);
        _ClickableRow *row = p01_row(page, setpoints);
        QVERIFY(row);
        // Starts with nothing pending, so the question met later can only come from this test's
        // own write.
        QVERIFY(!tab_as<EditingTab>(page)->pending_shown());
        const quint16 flash_before = *rig.sim.flash_parameter(1);
        // Flash must differ from the new value, or the last check could not tell a stored value
        // from an untouched one.
        QVERIFY(flash_before != 120);

        // P01 travels as connector 1 of object 2, in tenths: "12" typed is 120 on the wire and
        // "12.0 °C" in the model.
        const SimMatch write = sim_match(CMD_WRITE, 2, 1);
        hold_reply(*tap, rig.sim, write, when);
        // Drops the requests of the load, so that the counts below cover this write and the close
        // alone.
        rig.sim.clear_requests();
        // A late reply's box first, then the question.
        QList<QMessageBox::StandardButton> buttons;
        if (when != ReleaseAt::BeforeTimeout)
            buttons << QMessageBox::Ok;
        buttons << QMessageBox::StandardButton(answer);
        auto boxes = answer_boxes(buttons);
        // close() returns only once its boxes are answered, so both the answers and the release
        // are set up ahead of it.
        auto release = release_reply_later(tap, rig.sim, write, when);
        QSignalSpy closed(rig.win.get(), &ControlWindow::closed_to_home);
        {
            auto seen = validate_next_edit(QStringLiteral("12"));
            QTest::mouseClick(row, Qt::LeftButton);
            QVERIFY(seen->found && seen->answered);
        }
        const bool accepted = rig.win->close();
        QVERIFY(release->reached);

        // One box when the reply is in time, two when it is late. A box's record is added as the
        // one before is answered, so with all found the last is the question.
        QCOMPARE(found_boxes(*boxes), int(buttons.size()));
        const ModalSeen &question = *boxes->seen.back();
        QCOMPARE(question.title, QStringLiteral("Modifications non sauvegardées"));
        QCOMPARE(question.text, CLOSE_QUESTION);
        if (when != ReleaseAt::BeforeTimeout) {
            QCOMPARE(boxes->seen[0]->title, QStringLiteral("Réponse tardive"));
            QCOMPARE(boxes->seen[0]->informative, QStringLiteral("Valeur relue sur le contrôleur : P01 = 12.0 °C"));
        }
        QCOMPARE(rig.sim.parameter(1), std::optional<quint16>(120));
        // A single write request shows that the late reply did not make the window send the value
        // again.
        QCOMPARE(rig.count(CMD_WRITE, 2, 1), 1);
        // Cancel keeps the window open with the change still pending: 120 in the controller's
        // working value, the old value in flash.
        if (answer == QMessageBox::Cancel) {
            QVERIFY(!accepted);
            QCOMPARE(closed.count(), 0);
            QVERIFY(tab_as<EditingTab>(page)->pending_shown());
            QCOMPARE(rig.win->_model->get(QStringLiteral("P01")), QStringLiteral("12.0 °C"));
            QCOMPARE(rig.sim.flash_parameter(1), std::optional<quint16>(flash_before));
            return;
        }
        QVERIFY(accepted);
        QCOMPARE(closed.count(), 1);
        // Yes sends one store request and flash becomes 120; No sends none and flash keeps its
        // value, although the working value checked above stays 120.
        QCOMPARE(rig.count(CMD_WRITE, STORE), answer == QMessageBox::Yes ? 1 : 0);
        QCOMPARE(rig.sim.flash_parameter(1), std::optional<quint16>(answer == QMessageBox::Yes ? 120 : flash_before));
    }

    void factory_restore_forgets_undo_data()
    {
        QTest::addColumn<int>("at");  // ReleaseAt; -1: the reply in time
        QTest::addColumn<QString>("text");
        QTest::newRow("reply in time") << -1 << "Valeurs d'usine restaurées.";
        for (const ReleaseAt at : {ReleaseAt::BeforeNext, ReleaseAt::AfterNext})
            QTest::addRow("%s", release_name(at))
                << int(at) << "Valeurs d'usine restaurées (réponse du contrôleur hors délai).";
    }
    void factory_restore_forgets_undo()
    {
        QFETCH(int, at);
        QFETCH(QString, text);
        WindowRig rig;
        // Start, edit and factory values all differ (21.5, 22.5, 21.0 °C), so each step shows in
        // the model.
        rig.sim.set_parameter(1, 215);
        QVERIFY(rig.connect(2));
        auto tap = ExchangeTap::install(*rig.core, rig.core->tcp());
        rig.open();
        QVERIFY(rig.wait_loaded());
        auto *params = static_cast<ParametresTab *>(params_tab(*rig.win));
        rig.win->_tabs->setCurrentWidget(params);
        QCOMPARE(rig.win->_model->get(QStringLiteral("P01")), QStringLiteral("21.5 °C"));
        {
            auto seen = validate_next_edit(QStringLiteral("22.5"));
            QTest::mouseClick(params->row_frame(QStringLiteral("P01")), Qt::LeftButton);
            QVERIFY(seen->found && seen->answered);
        }
        // The model takes the new value only after the exchange, so the undo entry is counted
        // after this wait.
        QTRY_COMPARE_WITH_TIMEOUT(rig.win->_model->get(QStringLiteral("P01")), QStringLiteral("22.5 °C"), 10000);
        QCOMPARE(params->undo_stack().size(), size_t(1));

        const SimMatch restore = sim_match(CMD_WRITE, RESTORE_FACTORY);
        // -1 is no ReleaseAt; that row leaves the tap alone and skips the release as well.
        if (at >= 0)
            hold_reply(*tap, rig.sim, restore, ReleaseAt(at));
        auto boxes = answer_boxes({QMessageBox::Yes, QMessageBox::Ok});
        // Emits the tab's own signal in place of a button press; the confirmation is answered Yes
        // by the script armed above.
        Q_EMIT params->factory_requested();
        if (at >= 0)
            QVERIFY(release_reply(*tap, rig.sim, restore, ReleaseAt(at)));
        QTRY_VERIFY_WITH_TIMEOUT(found_boxes(*boxes) == 2, 20000);
        QCOMPARE(boxes->seen[1]->title, QStringLiteral("Valeurs d'usine"));
        QCOMPARE(boxes->seen[1]->text, text);
        // The controller holds its factory value, the tab shows it, and there
        // is nothing left to undo from before the restore.
        QCOMPARE(rig.sim.parameter(1), rig.sim.factory_parameter(1));
        QTRY_COMPARE_WITH_TIMEOUT(rig.win->_model->get(QStringLiteral("P01")), QStringLiteral("21.0 °C"), 10000);
        // Read without a further wait: the row's label has to be up to date as soon as the model
        // is.
        QCOMPARE(params->_rows.value(QStringLiteral("P01"))->text(), QStringLiteral("21.0 °C"));
        QVERIFY(params->undo_stack().empty());
        QVERIFY(!params->_btn_undo->isEnabled());
    }
};

ORVELA_TEST_MAIN(TestCloseWrite)
#include "tst_close_write.moc"
