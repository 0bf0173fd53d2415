// The room-unit command queue against the simulated controller: presses sent
// in order by one worker, polling paused for the burst and resumed after it,
// the answer in the model and frozen against older polls, silence reported.

#include "folder_test_main.h"
#include "control_window_access.h"
#include "live/qt_dashboard.h"
#include "exchange_tap.h"
#include "grab_folder.h"
#include "support_window_rig.h"

#include <QPushButton>
#include <QSignalSpy>

namespace {

// Clicks the dashboard's real buttons in a window connected to a simulated controller and checks
// both ends: the requests the simulator logged and the values the window's model shows. The
// helpers filter that log, so a test that counts requests clears it before pressing. A press
// pauses polling and hands its command to a worker, whose answer returns through the event loop;
// checks on later states therefore wait, while plain checks right after a press concern what the
// click itself must have done.
constexpr int ROOM_UNIT = 8;
// Compared in full with the message box text, so a change of the dialog's wording has to be made
// here too.
const QString READ_BACK_TEXT = QStringLiteral("Pas de réponse du contrôleur.\nLa commande a peut-être été exécutée : "
                                              "l'état affiché a été relu sur le contrôleur.");

// Keeps the simulator's own order, so the position in the result is the order in which the presses
// arrived.
QList<SimRequest> room_unit_requests(const SimController &sim)
{
    QList<SimRequest> out;
    for (const SimRequest &r : sim.requests())
        if (r.valid && r.command == dvk_obj::CMD_COMMAND && r.object == ROOM_UNIT)
            out << r;
    return out;
}

// Poll traffic: date reads and variable-group reads.
QList<SimRequest> poll_requests(const SimController &sim)
{
    QList<SimRequest> out;
    // Reads of other objects are left out, so they are not taken for a restarted poll.
    for (const SimRequest &r : sim.requests())
        if (r.valid && r.command == dvk_obj::CMD_READ && (r.object == dvk_obj::DATE_TIME || r.object == dvk_obj::GROUP_VARIABLE))
            out << r;
    return out;
}

// Looks the button up by object name in the dashboard tab shown now. A missing button marks the
// test as failed, but QVERIFY returns only from this helper, so the caller's next lines still run.
void press(ControlWindow *w, const char *button)
{
    auto *b = dashboard_tab(*w)->findChild<QPushButton *>(QLatin1String(button));
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace

class TestRoomUnitQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    // Setpoints are raw 16-bit words in hundredths of a degree. The same word is shown under
    // OffsetCons with an explicit sign or under Tcons without a plus, depending on the mode.
    void answer_texts_data()
    {
        QTest::addColumn<int>("setpoint");
        QTest::addColumn<bool>("on_offset");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // Above 32767 the word is negative: 65386 - 65536 = -150, shown as -1.5.
        QTest::newRow("negative, offset") << 65386 << true << "OffsetCons"
                                          << "-1.5 °C";
        QTest::newRow("negative, setpoint") << 65386 << false << "Tcons"
                                            << "-1.5 °C";
        QTest::newRow("positive, offset") << 2150 << true << "OffsetCons"
                                          << "+21.5 °C";
        QTest::newRow("positive, setpoint") << 2150 << false << "Tcons"
                                            << "21.5 °C";
        QTest::newRow("zero offset keeps its sign") << 0 << true << "OffsetCons"
                                                    << "+0.0 °C";
        // 21.25 is exact in binary, so this is a true tie: the even digit gives 21.2, where
        // rounding half up would give 21.3.
        QTest::newRow("tie rounds to even") << 2125 << false << "Tcons"
                                            << "21.2 °C";
    }
    void answer_texts()
    {
        QFETCH(int, setpoint);
        QFETCH(bool, on_offset);
        QFETCH(QString, key);
        QFETCH(QString, text);
        // The five values after the setpoint all differ from those in the second list below, so
        // each state text is checked both ways.
        const QVariantMap m = ControlWindowTestAccess::room_unit_texts({0, setpoint, 1, 2, 1, 0, 1}, on_offset);
        // One temperature and five state texts: with the checks below, a size of 6 proves that the
        // other temperature key is absent and cannot overwrite its value in the model.
        QCOMPARE(m.size(), 6);
        QCOMPARE(m.value(key).toString(), text);
        QCOMPARE(m.value(QStringLiteral("ModeVentil")).toString(), QStringLiteral("MANUEL"));
        QCOMPARE(m.value(QStringLiteral("VitesseVentil")).toString(), QStringLiteral("MV"));
        QCOMPARE(m.value(QStringLiteral("Ventilation")).toString(), QStringLiteral("ON"));
        QCOMPARE(m.value(QStringLiteral("Sequence")).toString(), QStringLiteral("CHAUD"));
        QCOMPARE(m.value(QStringLiteral("Presence")).toString(), QStringLiteral("OCCUPÉ"));
        const QVariantMap other = ControlWindowTestAccess::room_unit_texts({0, setpoint, 0, 0, 0, 1, 0}, on_offset);
        QCOMPARE(other.value(QStringLiteral("ModeVentil")).toString(), QStringLiteral("AUTO"));
        QCOMPARE(other.value(QStringLiteral("VitesseVentil")).toString(), QStringLiteral("OFF"));
        QCOMPARE(other.value(QStringLiteral("Ventilation")).toString(), QStringLiteral("OFF"));
        QCOMPARE(other.value(QStringLiteral("Sequence")).toString(), QStringLiteral("FROID"));
        QCOMPARE(other.value(QStringLiteral("Presence")).toString(), QStringLiteral("INOCCUPÉ"));
    }

    void presses_go_in_order_with_polling_paused_then_resumed()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        ControlWindow *w = rig.win.get();
        QVERIFY(qobject_cast<AccueilTab *>(dashboard_tab(*w)));
        rig.sim.clear_requests();

        press(w, "_btn_cons_plus");
        press(w, "_btn_cons_plus");
        press(w, "_btn_cons_minus");
        // Checked without waiting: polling has to be paused by the click, not once the worker gets
        // to send.
        QVERIFY(!w->_poll_active());
        QTRY_COMPARE_WITH_TIMEOUT(room_unit_requests(rig.sim).size(), 3, 5000);
        const auto sent = room_unit_requests(rig.sim);
        QList<int> masks;
        // The first payload byte tells which button was pressed: 1 for plus, 2 for minus, and 4
        // for presence in the next test.
        for (const SimRequest &r : sent)
            masks << quint8(r.payload.at(0));
        // Two plus presses give two requests; repeated presses are not merged into one.
        QCOMPARE(masks, (QList<int>{1, 1, 2}));

        // The answer reached the model (setpoint mode at start).
        QTRY_VERIFY_WITH_TIMEOUT(w->_model->get(QStringLiteral("Tcons")).endsWith(QStringLiteral(" °C")), 3000);

        // Polling restarts on its own, not before 800 ms after the last answer.
        QTRY_VERIFY_WITH_TIMEOUT(w->_poll_active(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!poll_requests(rig.sim).isEmpty(), 5000);
        // This is when the last press reached the simulator, slightly before its answer, so the
        // real gap should be 800 ms or more; the limit of 700 leaves 100 ms of tolerance.
        const qint64 last_press = sent.last().at_ms;
        // A poll logged before the first press is legitimate and skipped. One that slipped in
        // between the presses gives a negative gap and fails.
        for (const SimRequest &r : poll_requests(rig.sim))
            if (r.at_ms >= sent.first().at_ms)
                QVERIFY2(r.at_ms - last_press >= 700, qPrintable(QString::number(r.at_ms - last_press)));
    }

    // The first answer starts the restart timer; the second press must stop it at once, or polling
    // could resume while the new command is still under way.
    void a_new_press_cancels_the_pending_restart()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        ControlWindow *w = rig.win.get();
        press(w, "_presence_btn");
        QTRY_VERIFY_WITH_TIMEOUT(ControlWindowTestAccess::resume_timer(*w)->isActive(), 5000);
        QVERIFY(!w->_poll_active());
        rig.sim.clear_requests();
        press(w, "_presence_btn");
        QVERIFY(!ControlWindowTestAccess::resume_timer(*w)->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(room_unit_requests(rig.sim).size(), 1, 5000);
        QCOMPARE(quint8(room_unit_requests(rig.sim).first().payload.at(0)), 4);
        QTRY_VERIFY_WITH_TIMEOUT(w->_poll_active(), 5000);
    }

    void answered_keys_are_frozen_against_older_polls()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        ControlWindow *w = rig.win.get();
        // An older poll result fed as soon as the window has applied the
        // answer: its keys are frozen half a second from the answer, which a
        // loaded machine's wait for a later state could already have used up.
        QString presence, stale, kept, regime;
        // Lives outside the handler because the same update is fed twice: once while the key is
        // frozen and again after the freeze has run out.
        PollUpdate old;
        bool fed = false;
        // Context of the connection below. Declared after the locals the handler captures, it is
        // destroyed before them, which disconnects the handler while they still exist.
        QObject probe;
        QObject::connect(
            &ControlWindowTestAccess::session(*w), &ControlSession::apply_reported, &probe,
            [&](int, const QString &key, const QVariantMap &data) {
                if (fed || key != QLatin1String("__model_set__") || !data.contains(QStringLiteral("Presence")))
                    return;
                fed = true;
                presence = w->_model->get(QStringLiteral("Presence"));
                // The opposite of the answer, so that an overwrite by the old poll cannot go
                // unnoticed.
                stale = presence == QStringLiteral("OCCUPÉ") ? QStringLiteral("INOCCUPÉ") : QStringLiteral("OCCUPÉ");
                old.set(QStringLiteral("Presence"), stale);
                // A key that is not frozen: its arrival shows that the update was applied and only
                // Presence was held back, not the whole result dropped.
                old.set(QStringLiteral("RegimeActuel"), QStringLiteral("Confort"));
                w->_on_poll_result(std::nullopt, old);
                kept = w->_model->get(QStringLiteral("Presence"));
                regime = w->_model->get(QStringLiteral("RegimeActuel"));
            },
            Qt::QueuedConnection);  // after the window's own handler
        press(w, "_presence_btn");
        QTRY_VERIFY_WITH_TIMEOUT(fed, 10000);
        QVERIFY(presence == QStringLiteral("OCCUPÉ") || presence == QStringLiteral("INOCCUPÉ"));
        QCOMPARE(kept, presence);  // frozen
        QCOMPARE(regime, QStringLiteral("Confort"));
        QTRY_VERIFY_WITH_TIMEOUT(ControlWindowTestAccess::resume_timer(*w)->isActive(), 5000);

        // Longer than the half-second freeze, so the very same update now has to get through.
        QTest::qWait(600);
        w->_on_poll_result(std::nullopt, old);
        QCOMPARE(w->_model->get(QStringLiteral("Presence")), stale);
    }

    void silence_is_reported_per_press_and_the_drain_goes_on()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        ControlWindow *w = rig.win.get();
        // Only one matching request goes unanswered, so the first press meets silence and the
        // second is answered normally.
        rig.sim.add_fault(SimFault::silence(sim_match(dvk_obj::CMD_COMMAND, ROOM_UNIT), 1));
        rig.sim.clear_requests();
        // Two answers are prepared although one box is expected, so a wrong second box shows up in
        // the count.
        auto boxes = answer_boxes({QMessageBox::Ok, QMessageBox::Ok});
        press(w, "_power_btn");
        press(w, "_power_btn");
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.count_requests(sim_match(dvk_obj::CMD_COMMAND, ROOM_UNIT)), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(found_boxes(*boxes), 1, 8000);
        QCOMPARE(boxes->seen.first()->title, QStringLiteral("Commande"));
        QCOMPARE(boxes->seen.first()->text, READ_BACK_TEXT);
        QTRY_VERIFY_WITH_TIMEOUT(w->_poll_active(), 8000);
        // Counted again once polling is back, when the second press has been dealt with as well.
        QCOMPARE(found_boxes(*boxes), 1);
    }

    // The controller carries out the press and holds its answer until the
    // row lets it go: the dashboard ends on what the controller holds, and a
    // press without an answer in time is not called a failure.
    void held_answer_shows_what_the_controller_holds_data()
    {
        QTest::addColumn<int>("at");  // ReleaseAt
        for (const ReleaseAt at : {ReleaseAt::BeforeTimeout, ReleaseAt::BeforeNext, ReleaseAt::AfterNext})
            QTest::addRow("%s", release_name(at)) << int(at);
    }
    // The tap holds the reply and the row decides when it is let go. The checks then go from the
    // simulator's variable to the model's reading, and last to whether a box was shown.
    void held_answer_shows_what_the_controller_holds()
    {
        QFETCH(int, at);
        const ReleaseAt when = ReleaseAt(at);
        WindowRig rig;
        QVERIFY(rig.connect(2));
        // Installed before the window opens, so the window's exchanges already pass through it.
        auto tap = ExchangeTap::install(*rig.core, rig.core->tcp());
        rig.open();
        QVERIFY(rig.wait_loaded());
        ControlWindow *w = rig.win.get();
        // A longer timeout keeps the held answer within its time in this row; the other rows run
        // into the rig's own timeout and expect the box.
        if (when == ReleaseAt::BeforeTimeout)
            rig.core->set_ack_timeout(5.0);
        constexpr int OFFSET_VAR = 31;
        const quint16 before = *rig.sim.variable(OFFSET_VAR);
        const SimMatch match = sim_match(dvk_obj::CMD_COMMAND, ROOM_UNIT);
        // Set before the press, since a reply not yet held could slip through.
        hold_reply(*tap, rig.sim, match, when);
        // Also armed before the press: a modal box runs its own event loop and needs something to
        // close it.
        auto box = watch_modal(
            [](QWidget *b) {
                b->grab().save(grab_path(QStringLiteral("room_unit_no_answer.png")));
                QTest::mouseClick(static_cast<QMessageBox *>(b)->button(QMessageBox::Ok), Qt::LeftButton);
                return true;
            },
            true, 20000);
        press(w, "_btn_cons_plus");
        const bool reached = release_reply(*tap, rig.sim, match, when);

        // One plus press adds 50 hundredths, or 0.5 °C. The cast keeps the wrap at 16 bits: 65516
        // (-0.20) becomes 30 (0.30).
        const quint16 after = quint16(before + 50);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.variable(OFFSET_VAR), std::optional<quint16>(after), 10000);
        const double shown = double(qint16(after)) / 100.0;
        QTRY_VERIFY_WITH_TIMEOUT(w->_model->reading(QStringLiteral("OffsetCons")).number
                                     && qAbs(*w->_model->reading(QStringLiteral("OffsetCons")).number - shown) < 1e-6,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w->_poll_active(), 10000);
        if (when == ReleaseAt::BeforeTimeout) {
            QVERIFY(!box->found);
        } else {
            QVERIFY(box->found);
            QCOMPARE(box->title, QStringLiteral("Commande"));
            QCOMPARE(box->text, READ_BACK_TEXT);
        }
        // A press without an answer must not be sent again: a repeat would move the offset by
        // another 0.5 °C.
        QCOMPARE(rig.sim.count_requests(match), 1);
        QVERIFY(reached);
    }

    void presses_while_closing_send_nothing()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        ControlWindow *w = rig.win.get();
        rig.sim.clear_requests();
        ControlWindowTestAccess::set_closing(*w, true);
        press(w, "_btn_cons_plus");
        // Leaves time for a wrongly queued command to reach the simulator before the count.
        QTest::qWait(300);
        // Reset before the checks, because a failing check leaves the test at once and would
        // otherwise leave the flag set.
        ControlWindowTestAccess::set_closing(*w, false);
        QCOMPARE(room_unit_requests(rig.sim).size(), 0);
        // The refused press must not have paused polling either, as no answer would come to
        // restart it.
        QVERIFY(w->_poll_active());
    }
};

ORVELA_TEST_MAIN(TestRoomUnitQueue)
#include "tst_room_unit_queue.moc"
