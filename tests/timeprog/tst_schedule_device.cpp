// The schedule tab's device side against the simulated controller: the
// frames, their order and pauses for appends and rewrites, the refusals that
// send nothing, and what the list holds after every kind of failure.
#include "folder_test_main.h"
#include "schedule_records.h"
#include "support_sim_link.h"

#include "shell/qt_utils.h"
#include "timeprog/schedule_editor.h"

#include <QSignalSpy>
#include <QtTest>

#include "sim_fault_metatype.h"
#include "dvk_codes.h"

namespace {

// In the recorded requests this command goes with a connector that holds the slot number, counted
// from 1.
constexpr int CMD_WRITE_SLOT = 101;

// The simulator's program in the form of the editor's list, for direct comparison. Empty slots are
// left out by the same rule the editor's module provides, so gaps vanish and the order of the
// slots remains.
ScheduleTransitions held_by(const SimController &sim)
{
    ScheduleTransitions out;
    for (const SimSlot &s : sim.timetable())
        if (!schedule_slot_empty(s.days, s.mode))
            out.append(ScheduleTransition{s.days, qint64(s.time), s.mode});
    return out;
}

// The six payload bytes of a slot write.
QByteArray slot_payload(const ScheduleTransition &t)
{
    // Day mask, then the time in seconds as four bytes with the lowest first, then the mode. 07:00
    // is 25200 seconds, 0x6270, and is sent as 70 62 00 00.
    QByteArray p;
    p.append(char(t.days_mask));
    for (int i = 0; i < 4; ++i)
        p.append(char((t.time_sec >> (8 * i)) & 0xFF));
    p.append(char(t.mode));
    return p;
}

}  // namespace

class TestScheduleDevice : public QObject
{
    Q_OBJECT

private:
    // Declared before the editor, which is built on link.app and has to be destroyed first.
    SimLink link;
    std::unique_ptr<ScheduleEditor> editor;

    // Puts the program on the controller and reads it into the list.
    void load(const ScheduleTransitions &program)
    {
        // refresh_schedule() has filled the list by the time it returns, so the comparison needs
        // no wait. The request log is cleared after the read to keep the ten slot reads out of
        // what writes() returns.
        link.sim->set_timetable(slots_of(program));
        editor->refresh_schedule();
        QCOMPARE(editor->sched_transitions(), program);
        link.sim->clear_requests();
        QCoreApplication::sendPostedEvents(editor.get());  // the read's redraw, before any spy
    }

    // Filters by object and not by command, so reads of the timetable made after load() are
    // included too. A test in which the program is read again has to remove them.
    QList<SimRequest> writes() const { return link.requests_on({OBJ_TIMETABLE, OBJ_TIMETABLE_ERASE}); }

private Q_SLOTS:
    void init();
    void cleanup();

    void read_skips_empty_slots();
    void read_all_silent_data();
    void read_all_silent();
    void partial_read_is_reported_and_never_appended_over();

    void later_transition_is_appended_alone();
    void earlier_transition_rewrites_every_slot_with_pauses();
    void same_time_same_mode_merges_by_rewrite();
    void refusals_send_nothing_data();
    void refusals_send_nothing();
    void append_failure_data();
    void append_failure();
    void two_quick_adds_take_consecutive_slots();

    void failed_rewrite_shows_what_the_controller_holds_data();
    void failed_rewrite_shows_what_the_controller_holds();
    void deleting_the_last_transition_erases_only();
    void erase_all_data();
    void erase_all();
    void copy_day_rewrites_and_releases_cursor();
    void copy_over_the_limit_changes_nothing();
};

// Runs before every data row as well as every plain test, so faults and programs do not carry over
// from one row to the next.
void TestScheduleDevice::init()
{
    QVERIFY(link.start());
    editor = std::make_unique<ScheduleEditor>(link.app.get());
}

void TestScheduleDevice::cleanup()
{
    editor.reset();
    link.stop();
}

void TestScheduleDevice::read_skips_empty_slots()
{
    // Slots not assigned below keep their default content, which counts as empty.
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> s{};
    s[0] = {WEEKDAYS, 7 * 3600, 3};
    s[1] = {0, 8 * 3600, 2};  // no day
    s[2] = {WEEKEND, 9 * 3600, 255};
    s[3] = {MON, 10 * 3600, 7};  // unknown mode
    s[4] = {SUN, 86399, 1};      // 23:59:59
    s[5] = {SAT, 86400 * 2, 2};  // beyond a day: still a transition
    link.sim->set_timetable(s);
    QSignalSpy errors(editor.get(), &ScheduleEditor::show_error);
    QSignalSpy redraws(editor.get(), &ScheduleEditor::list_changed);

    editor->refresh_schedule();

    // Slots 2, 3 and 4 are dropped for having no day, mode 255 and an unknown mode. An odd time
    // alone is no reason to drop a slot: 172800 seconds, two full days, is kept as it is.
    QCOMPARE(editor->sched_transitions(),
             (ScheduleTransitions{tx(WEEKDAYS, 7, 3), ScheduleTransition{SUN, 86399, 1},
                                  ScheduleTransition{SAT, 86400 * 2, 2}}));
    // An empty slot has been answered, so it does not count as unread.
    QVERIFY(editor->unread_slots().isEmpty());
    // The redraw signal arrives through the event loop after the call has returned, hence the
    // retrying comparison.
    QTRY_COMPARE(redraws.count(), 1);
    QCOMPARE(errors.count(), 0);
    // One read per slot for all ten, the empty ones included.
    QCOMPARE(link.sim->count_requests({CMD_READ, OBJ_TIMETABLE, {}}), 10);
}

void TestScheduleDevice::read_all_silent_data()
{
    QTest::addColumn<bool>("suppressed");
    QTest::newRow("errors shown") << false;
    QTest::newRow("errors suppressed") << true;
}

void TestScheduleDevice::read_all_silent()
{
    QFETCH(bool, suppressed);
    load({tx(WEEKDAYS, 7, 3)});
    // With no connector given, the fault applies to every slot, so not a single read is answered.
    link.sim->add_fault(SimFault::silence({CMD_READ, OBJ_TIMETABLE, {}}));
    editor->set_suppress_errors(suppressed);
    QSignalSpy errors(editor.get(), &ScheduleEditor::show_error);
    QSignalSpy redraws(editor.get(), &ScheduleEditor::list_changed);

    bool raised = false;
    // The two settings report the same failure in different ways: with errors suppressed the
    // caller gets an exception and no signal, otherwise a message is signalled and nothing is
    // thrown.
    try {
        editor->refresh_schedule();
    } catch (const TimeprogReadError &) {
        raised = true;
    }

    QCOMPARE(raised, suppressed);
    // The transition loaded before is gone: after a read without any answer the list does not keep
    // the old program.
    QVERIFY(editor->sched_transitions().isEmpty());
    if (suppressed) {
        // A queued signal would arrive during this wait; without it a count of zero would prove
        // nothing.
        QTest::qWait(50);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(redraws.count(), 0);
    } else {
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors[0][0].toString(), QStringLiteral("Erreur"));
        QCOMPARE(errors[0][1].toString(),
                 QStringLiteral("Impossible de lire le programme horaire (pas de réponse du contrôleur)."));
        QTRY_COMPARE(redraws.count(), 1);
    }
}

void TestScheduleDevice::partial_read_is_reported_and_never_appended_over()
{
    const ScheduleTransitions program{tx(WEEKDAYS, 7, 3), tx(WEEKEND, 9, 3), tx(WEEKDAYS, 19, 2), tx(WEEKEND, 22, 2)};
    link.sim->set_timetable(slots_of(program));
    // Slot 3 alone stays silent. The other three transitions are listed, and the slot is reported
    // by its number counted from 1.
    link.sim->add_fault(SimFault::silence({CMD_READ, OBJ_TIMETABLE, 3}));
    QSignalSpy unread(editor.get(), &ScheduleEditor::unread_changed);
    QSignalSpy errors(editor.get(), &ScheduleEditor::show_error);

    editor->refresh_schedule();

    QCOMPARE(editor->sched_transitions().size(), 3);
    QCOMPARE(editor->unread_slots(), QList<int>{3});
    QTRY_COMPARE(unread.count(), 1);
    QCOMPARE(unread[0][0].value<QList<int>>(), QList<int>{3});

    // A later transition would be an append into slot 4, over the real slot 4:
    // it becomes a rewrite of what the list shows.
    link.sim->clear_faults();
    link.sim->clear_requests();
    editor->write_transition(tx(MON, 23, 1), std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));
    const QList<SimRequest> w = writes();
    QVERIFY(!w.isEmpty());
    QCOMPARE(w.first().object, OBJ_TIMETABLE_ERASE);
    // One erase and four slot writes: the three transitions that were read plus the new one. The
    // 19:00 transition of the unread slot is not among them, and afterwards no slot is left
    // unread.
    QCOMPARE(w.size(), 1 + 4);
    QCOMPARE(held_by(*link.sim), editor->sched_transitions());
    QVERIFY(editor->unread_slots().isEmpty());
    QTRY_COMPARE(unread.count(), 2);
    QCOMPARE(errors.count(), 0);
}

void TestScheduleDevice::later_transition_is_appended_alone()
{
    const ScheduleTransitions program{tx(WEEKDAYS, 7, 3), tx(WEEKEND, 9, 3), tx(WEEKDAYS, 19, 2), tx(WEEKEND, 22, 2)};
    load(program);
    QSignalSpy pending(editor.get(), &ScheduleEditor::pending_requested);
    QSignalSpy redraws(editor.get(), &ScheduleEditor::list_changed);

    // 23:00 comes after the last transition at 22:00, so the order holds without touching the four
    // slots in place and slot 5 is enough.
    editor->write_transition(tx(MON, 23, 1), std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = writes();
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].command, CMD_WRITE_SLOT);
    QCOMPARE(w[0].connector, 5);
    QCOMPARE(w[0].payload, slot_payload(tx(MON, 23, 1)));
    QCOMPARE(editor->sched_transitions(), program + ScheduleTransitions{tx(MON, 23, 1)});
    QCOMPARE(held_by(*link.sim), editor->sched_transitions());
    QTRY_COMPARE(redraws.count(), 1);
    // An append does not ask for the pending banner, while the rewrite in the next test does.
    QCOMPARE(pending.count(), 0);
}

void TestScheduleDevice::earlier_transition_rewrites_every_slot_with_pauses()
{
    load({tx(WEEKDAYS, 7, 3), tx(WEEKDAYS, 19, 2)});
    QSignalSpy pending(editor.get(), &ScheduleEditor::pending_requested);

    // Slots must be in time order, and 06:00 belongs in front of 07:00. No free slot can hold it,
    // so the program is erased and written again from slot 1.
    editor->write_transition(tx(SAT, 6, 1), std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    const ScheduleTransitions expected{tx(SAT, 6, 1), tx(WEEKDAYS, 7, 3), tx(WEEKDAYS, 19, 2)};
    const QList<SimRequest> w = writes();
    QCOMPARE(w.size(), 4);
    QCOMPARE(w[0].object, OBJ_TIMETABLE_ERASE);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(w[i + 1].command, CMD_WRITE_SLOT);
        QCOMPARE(w[i + 1].connector, i + 1);
        QCOMPARE(w[i + 1].payload, slot_payload(expected[i]));
    }
    // Lower bounds only: the controller needs the pauses, a loaded machine may lengthen them.
    QVERIFY(w[1].at_ms - w[0].at_ms >= 200);
    QVERIFY(w[2].at_ms - w[1].at_ms >= 80);
    QVERIFY(w[3].at_ms - w[2].at_ms >= 80);
    QCOMPARE(editor->sched_transitions(), expected);
    QCOMPARE(held_by(*link.sim), expected);
    QTRY_COMPARE(pending.count(), 1);
    QCOMPARE(pending[0][0].toBool(), true);
}

void TestScheduleDevice::same_time_same_mode_merges_by_rewrite()
{
    load({tx(WEEKDAYS, 8, 3)});

    // Same time and same mode, so the day masks are joined into one transition instead of filling
    // a second slot. That changes slot 1, hence an erase and one write.
    editor->write_transition(tx(SAT, 8, 3), std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = writes();
    QCOMPARE(w.size(), 2);
    QCOMPARE(w[0].object, OBJ_TIMETABLE_ERASE);
    QCOMPARE(w[1].payload, slot_payload(tx(WEEKDAYS | SAT, 8, 3)));
    QCOMPARE(editor->sched_transitions(), ScheduleTransitions{tx(WEEKDAYS | SAT, 8, 3)});
}

void TestScheduleDevice::refusals_send_nothing_data()
{
    QTest::addColumn<ScheduleTransitions>("program");
    QTest::addColumn<ScheduleTransition>("added");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // WEEKDAYS already contains Friday, so Friday would have two modes at 08:00. With equal modes
    // it would be a merge, and with separate days two valid transitions.
    QTest::newRow("same day and time, other mode")
        << ScheduleTransitions{tx(WEEKDAYS, 8, 3)} << tx(FRI, 8, 2) << QStringLiteral("Conflit de transition")
        << QStringLiteral("Un même jour ne peut pas avoir deux modes différents à la même heure.\n\n"
                          "Modifiez la transition existante ou supprimez-la avant d'en ajouter une nouvelle.");
    // Ten transitions on Monday, from 00:00 to 09:00, fill the program. The added one has a time
    // none of them has, so it cannot be merged into an existing slot.
    ScheduleTransitions ten;
    for (int h = 0; h < 10; ++h)
        ten.append(tx(MON, h, 1 + h % 3));
    QTest::newRow("eleventh transition") << ten << tx(TUE, 23, 2) << QStringLiteral("Limite atteinte")
                                         << QStringLiteral("Maximum 10 transitions.");
}

void TestScheduleDevice::refusals_send_nothing()
{
    QFETCH(ScheduleTransitions, program);
    QFETCH(ScheduleTransition, added);
    QFETCH(QString, title);
    QFETCH(QString, text);
    load(program);
    QSignalSpy errors(editor.get(), &ScheduleEditor::show_error);

    editor->write_transition(added, std::nullopt);
    // Waiting before the checks gives a write that was queued by mistake the time to show up in
    // the log.
    QVERIFY(editor->wait_idle(IDLE_MS));

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(), title);
    QCOMPARE(errors[0][1].toString(), text);
    QVERIFY(writes().isEmpty());
    QCOMPARE(editor->sched_transitions(), program);
}

void TestScheduleDevice::append_failure_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no answer") << true << QStringLiteral("Erreur")
                               << QStringLiteral("Impossible d'enregistrer transition (pas de réponse du contrôleur).");
    // 25:00 is later than every transition, and the controller refuses it.
    QTest::newRow("refused") << false << QStringLiteral("Transition refusée")
                             << QStringLiteral("Slot 2 (25:00) : Heure invalide");
}

void TestScheduleDevice::append_failure()
{
    QFETCH(bool, silent);
    QFETCH(QString, title);
    QFETCH(QString, text);
    load({tx(WEEKDAYS, 7, 3)});
    if (silent)
        link.sim->add_fault(SimFault::silence({CMD_WRITE_SLOT, OBJ_TIMETABLE, {}}));
    QSignalSpy errors(editor.get(), &ScheduleEditor::show_error);

    // 25:00 is 90000 seconds, later than 07:00, so it takes the append path like 23:00 does and
    // the refusal comes from the controller rather than from the editor.
    editor->write_transition(silent ? tx(MON, 23, 2) : tx(MON, 25, 2), std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(), title);
    QCOMPARE(errors[0][1].toString(), text);
    QList<SimRequest> w = writes();
    w.removeIf([](const SimRequest &r) { return r.command == CMD_READ; });  // the program read again after a silence
    QCOMPARE(w.size(), 3);                                                  // three tries, no erase
    // The retries stay on slot 2: neither a silence nor a refusal moves the transition to the next
    // slot.
    for (const SimRequest &r : w)
        QCOMPARE(r.connector, 2);
    QVERIFY(w[1].at_ms - w[0].at_ms >= 100);
    // After the last failed try the list is back to the program the controller holds.
    QCOMPARE(editor->sched_transitions(), ScheduleTransitions{tx(WEEKDAYS, 7, 3)});
}

void TestScheduleDevice::two_quick_adds_take_consecutive_slots()
{
    load({tx(WEEKDAYS, 7, 3)});

    editor->write_transition(tx(MON, 20, 2), std::nullopt);
    // Called before the first write has been waited for. The slot number must count the transition
    // still under way, otherwise both would be sent to slot 2 and the second would replace the
    // first.
    editor->write_transition(tx(MON, 21, 1), std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    const QList<SimRequest> w = writes();
    QCOMPARE(w.size(), 2);
    QCOMPARE(w[0].connector, 2);
    QCOMPARE(w[1].connector, 3);
    const ScheduleTransitions expected{tx(WEEKDAYS, 7, 3), tx(MON, 20, 2), tx(MON, 21, 1)};
    QCOMPARE(editor->sched_transitions(), expected);
    QCOMPARE(held_by(*link.sim), expected);
}

void TestScheduleDevice::failed_rewrite_shows_what_the_controller_holds_data()
{
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("erase_tries");
    QTest::addColumn<ScheduleTransitions>("held_after");

    const ScheduleTransitions before{tx(WEEKDAYS, 7, 3), tx(WEEKDAYS, 19, 2)};
    // Three erase attempts go unanswered and no slot is written after them, so the old program is
    // still there in full.
    QTest::newRow("erase not answered")
        << SimFault::silence({{}, OBJ_TIMETABLE_ERASE, {}})
        << QStringLiteral("Impossible d'effacer le programme horaire (pas de réponse du contrôleur).") << 3 << before;
    // Slot 2 silent: slot 3 then breaks the controller's order.
    QTest::newRow("slot 2 not answered")
        << SimFault::silence({CMD_WRITE_SLOT, OBJ_TIMETABLE, 2})
        << QStringLiteral("Slot 2 (07:00) : pas de réponse\nSlot 3 (19:00) : Ordre chronologique non respecté") << 1
        << ScheduleTransitions{tx(SAT, 6, 1)};
}

void TestScheduleDevice::failed_rewrite_shows_what_the_controller_holds()
{
    QFETCH(SimFault, fault);
    QFETCH(QString, text);
    QFETCH(int, erase_tries);
    QFETCH(ScheduleTransitions, held_after);
    load({tx(WEEKDAYS, 7, 3), tx(WEEKDAYS, 19, 2)});
    link.sim->add_fault(fault);
    QSignalSpy errors(editor.get(), &ScheduleEditor::show_error);
    QSignalSpy pending(editor.get(), &ScheduleEditor::pending_requested);

    editor->write_transition(tx(SAT, 6, 1), std::nullopt);
    QVERIFY(editor->wait_idle(IDLE_MS));

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("Erreur"));
    QCOMPARE(errors[0][1].toString(), text);
    QCOMPARE(link.sim->count_requests({{}, OBJ_TIMETABLE_ERASE, {}}), erase_tries);
    QCOMPARE(held_by(*link.sim), held_after);
    // After a failure the list shows neither the old program nor the wanted one, but what is
    // really on the controller. No pending banner is asked for.
    QCOMPARE(editor->sched_transitions(), held_after);
    QCOMPARE(pending.count(), 0);
}

void TestScheduleDevice::deleting_the_last_transition_erases_only()
{
    load({tx(WEEKDAYS, 7, 3)});
    QSignalSpy redraws(editor.get(), &ScheduleEditor::list_changed);
    QSignalSpy pending(editor.get(), &ScheduleEditor::pending_requested);

    editor->_delete_transition(tx(WEEKDAYS, 7, 3));
    QCOMPARE(redraws.count(), 1);  // at once, before any exchange
    QVERIFY(editor->sched_transitions().isEmpty());
    QVERIFY(editor->wait_idle(IDLE_MS));

    // A program without transitions needs no slot writes: the erase alone finishes the job.
    const QList<SimRequest> w = writes();
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].object, OBJ_TIMETABLE_ERASE);
    QVERIFY(held_by(*link.sim).isEmpty());
    QTRY_COMPARE(pending.count(), 1);
}

void TestScheduleDevice::erase_all_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("answered") << false;
    QTest::newRow("not answered") << true;
}

void TestScheduleDevice::erase_all()
{
    QFETCH(bool, silent);
    load({tx(WEEKDAYS, 7, 3), tx(WEEKDAYS, 19, 2)});
    if (silent)
        link.sim->add_fault(SimFault::silence({{}, OBJ_TIMETABLE_ERASE, {}}));
    QSignalSpy errors(editor.get(), &ScheduleEditor::show_error);
    QSignalSpy pending(editor.get(), &ScheduleEditor::pending_requested);

    editor->erase_all();
    // The list is emptied at once, before the answer. In the silent case it is filled again by the
    // read that follows the failure, which the last comparison confirms.
    QVERIFY(editor->sched_transitions().isEmpty());
    QVERIFY(editor->wait_idle(IDLE_MS));

    // One attempt here, against three when an erase is the first step of a rewrite.
    QCOMPARE(link.sim->count_requests({{}, OBJ_TIMETABLE_ERASE, {}}), 1);  // no retry
    QCOMPARE(held_by(*link.sim).isEmpty(), !silent);
    if (silent) {
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors[0][1].toString(),
                 QStringLiteral("Impossible d'effacer programme horaire (pas de réponse du contrôleur)."));
    }
    // Leaves time for a queued signal before the count of zero is taken. Unlike the deletion of
    // the last transition, this erase does not ask for the banner.
    QTest::qWait(20);
    QCOMPARE(pending.count(), 0);
    // Not erased: read again, the list holds what the controller kept.
    QCOMPARE(editor->sched_transitions(), held_by(*link.sim));
}

void TestScheduleDevice::copy_day_rewrites_and_releases_cursor()
{
    load({tx(WEEKDAYS, 8, 3), tx(WEEKEND, 8, 2), tx(TUE, 12, 1)});
    QSignalSpy pending(editor.get(), &ScheduleEditor::pending_requested);
    // Measured first, so that the checks hold relative to it whatever the depth was before.
    const int depth = busy_cursor_depth();

    // Days count from Monday = 0, so this copies Monday to Tuesday. Tuesday loses its own
    // transitions and takes Monday's 08:00; as its bit goes back into the same mask, the result is
    // WEEKDAYS again.
    QVERIFY(editor->_apply_copy_day(0, {1}));
    QCOMPARE(pending.count(), 1);  // at once
    QCOMPARE(busy_cursor_depth(), depth + 1);
    // Tuesday's own noon transition is gone, Monday's day carried over.
    const ScheduleTransitions expected{tx(WEEKDAYS, 8, 3), tx(WEEKEND, 8, 2)};
    QCOMPARE(editor->sched_transitions(), expected);
    QVERIFY(editor->wait_idle(IDLE_MS));

    QCOMPARE(held_by(*link.sim), expected);
    QCOMPARE(writes().first().object, OBJ_TIMETABLE_ERASE);
    // The busy cursor covers the whole rewrite, and its release may come slightly after the editor
    // reports idle.
    QTRY_COMPARE(busy_cursor_depth(), depth);
}

void TestScheduleDevice::copy_over_the_limit_changes_nothing()
{
    // A copy never adds transitions of its own; only a list that an import
    // left over the limit can give one above it.
    ScheduleTransitions program;
    for (int h = 0; h < 11; ++h)
        program.append(tx(MON, h, 1 + h % 3));
    // Put straight into the editor, because the controller has ten slots and could not hold eleven
    // transitions.
    editor->set_sched_transitions(program);
    QSignalSpy warnings(editor.get(), &ScheduleEditor::show_warning);
    QSignalSpy pending(editor.get(), &ScheduleEditor::pending_requested);

    // Wednesday has nothing of its own and joins Monday's masks, so the result is still 11 and
    // above the limit of 10. The refusal is returned as false and signalled as a warning, with the
    // list left as it was.
    QVERIFY(!editor->_apply_copy_day(0, {2}));

    QCOMPARE(warnings.count(), 1);
    QCOMPARE(warnings[0][0].toString(), QStringLiteral("Limite atteinte"));
    QCOMPARE(warnings[0][1].toString(), QStringLiteral("La copie générerait 11 transitions, la limite est 10."));
    QVERIFY(editor->wait_idle(IDLE_MS));
    QVERIFY(writes().isEmpty());
    QCOMPARE(pending.count(), 0);
    QCOMPARE(editor->sched_transitions(), program);
}

ORVELA_TEST_MAIN(TestScheduleDevice)
#include "tst_schedule_device.moc"
