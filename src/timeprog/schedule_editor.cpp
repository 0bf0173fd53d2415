/*
 * Keeps the held list of transitions in step with the controller: it reads the slots, plans and
 * sends changes, and reads the program back when a write gets no reply. User edits are posted as
 * jobs, and a job holds the sequence mutex across its whole exchange, so one sequence finishes
 * before another plans or writes. The held list and its unread slots are the shared state: a slot
 * marked unread turns a later append into a full rewrite. Edits that imply a rewrite change the
 * list first and send afterwards, so a failure is settled by showing what the read-back found.
 * Signals raised from jobs pass through post_to_gui.
 */
#include "timeprog/schedule_editor.h"

#include "link/dvk_driver.h"
#include "shell/qt_utils.h"
#include "timeprog/schedule_plan.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {

constexpr int WAIT_BEFORE_WRITE_MS = 60;
constexpr int APPEND_TRIES = 3;
constexpr int APPEND_RETRY_WAIT_MS = 100;

const QString NO_ANSWER_READ = QStringLiteral("Impossible de lire le programme horaire (pas de réponse du contrôleur).");
const QString NO_ANSWER_APPEND = QStringLiteral("Impossible d'enregistrer transition (pas de réponse du contrôleur).");
const QString LATE_APPEND =
    QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais la transition a bien été enregistrée.");
const QString LATE_REWRITE =
    QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais le programme horaire a bien été enregistré.");
const QString UNKNOWN_APPEND = QStringLiteral(
    "Pas de réponse du contrôleur : la transition a peut-être été enregistrée.\n"
    "Le programme horaire n'a pas pu être relu en entier ; la prochaine modification le réécrira.");
const QString UNKNOWN_REWRITE = QStringLiteral(
    "Pas de réponse du contrôleur : le programme horaire a peut-être été enregistré.\n"
    "Il n'a pas pu être relu en entier ; la prochaine modification le réécrira.");
const QString UNKNOWN_ERASE = QStringLiteral(
    "Pas de réponse du contrôleur : l'effacement a peut-être été fait.\n"
    "Le programme horaire n'a pas pu être relu en entier ; la prochaine modification le réécrira.");

// Slots are numbered from 1 to SCHEDULE_SLOTS, not from 0.
QList<int> every_slot()
{
    QList<int> all;
    for (int slot = 1; slot <= SCHEDULE_SLOTS; ++slot)
        all.append(slot);
    return all;
}

}  // namespace

namespace {

// A rewrite that goes wrong everywhere: the erase and every slot tried to the
// end, then the slots read back.
SerialJobQueue::Length longest_rewrite(int read_back_tries)
{
    const ScheduleRewriteTimings t;
    SerialJobQueue::Length l;
    // The pauses between read-back attempts last a reply time-out each.
    l.exchanges = t.erase_tries + SCHEDULE_SLOTS * t.slot_tries + read_back_tries * SCHEDULE_SLOTS + read_back_tries;
    // Every try is charged a full retry wait and every slot the pause that follows it, so the
    // estimate covers the case where nothing succeeds at first.
    l.pause_ms = WAIT_BEFORE_WRITE_MS + t.erase_tries * t.retry_wait_ms + t.after_erase_ms
                 + SCHEDULE_SLOTS * (t.slot_tries * t.retry_wait_ms + t.after_slot_ms);
    return l;
}

}  // namespace

ScheduleEditor::ScheduleEditor(AppCore *app, QObject *parent) : TimeprogEditor(app, parent)
{
    // Uses the same READ_BACK_TRIES as read_back(), so the queue's longest job follows any change
    // to that count.
    jobs().set_longest(longest_rewrite(READ_BACK_TRIES));
}

ScheduleEditor::~ScheduleEditor()
{
    // Jobs capture this and use _held, so they have to end here, before the members are destroyed;
    // the base destructor would run too late.
    stop_jobs();
}

ScheduleTransitions ScheduleEditor::sched_transitions() const
{
    return _held.list();
}

void ScheduleEditor::set_sched_transitions(const ScheduleTransitions &list)
{
    // An explicit empty list states that no slot is unread, which differs from passing no optional
    // at all.
    replace_list(list, QList<int>{});
}

QList<int> ScheduleEditor::unread_slots() const
{
    return _held.gaps();
}

void ScheduleEditor::replace_list(const ScheduleTransitions &list, std::optional<QList<int>> unread)
{
    QList<int> now_unread;
    // The list changes at once on the calling thread and only the notice is posted. The unread
    // slots are captured by value because the posted call can run after this function has
    // returned.
    if (_held.replace(list, unread, now_unread))
        post_to_gui([this, now_unread] { Q_EMIT unread_changed(now_unread); });
}

void ScheduleEditor::refresh_schedule()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    refresh_locked();
}

// The caller must already hold the sequence mutex, which is not recursive; the same goes for
// rewrite_locked().
void ScheduleEditor::refresh_locked()
{
    const Link l = link();
    ScheduleReadResult r;
    if (l.dvk) {
        r = read_schedule_slots(*l.dvk, l.timeout);
    } else {
        // Without a driver all slots count as unread, so the code below treats it like a silent
        // controller.
        for (int slot = 1; slot <= SCHEDULE_SLOTS; ++slot)
            r.unread_slots.append(slot);
    }
    replace_list(r.transitions, r.unread_slots);
    // The list has already been replaced at this point. With errors suppressed, the throw also
    // skips both signals below; otherwise the error is reported and they still go out.
    if (r.all_failed()) {
        if (suppress_errors())
            throw TimeprogReadError("programme horaire : aucun slot lu");
        report(QStringLiteral("Erreur"), NO_ANSWER_READ);
    }
    post_to_gui([this] {
        Q_EMIT list_changed();
        Q_EMIT refresh_done();
    });
}

ScheduleReadResult ScheduleEditor::read_back(const Link &l)
{
    // A late reply spoils the read it lands in: a read with silent slots is
    // made again once it has had time to land.
    ScheduleReadResult best;
    // Starting from the worst result means that a cancelled call or one without a driver reports
    // every slot unread, and that the first actual read replaces it.
    best.unread_slots = every_slot();
    if (!l.dvk)
        return best;
    QElapsedTimer since;
    since.start();
    const qint64 limit_ms = read_back_limit_ms(l.timeout);
    for (int attempt = 0; attempt < READ_BACK_TRIES && !cancelled(); ++attempt) {
        // The timeout is in seconds and msleep() takes milliseconds: 0.5 gives a pause of 500.
        if (attempt > 0)
            QThread::msleep(ulong(l.timeout * 1000.0));
        const ScheduleReadResult r = read_schedule_slots(*l.dvk, l.timeout);
        // On a tie the later read wins, being the more recent picture of the controller.
        if (r.unread_slots.size() <= best.unread_slots.size())
            best = r;
        // The time limit is tested after a read, so it can cut the retries short but cannot
        // prevent the first attempt.
        if (best.unread_slots.isEmpty() || since.elapsed() >= limit_ms)
            break;
    }
    return best;
}

void ScheduleEditor::read_back_blocking()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    const Link l = link();
    if (!l.dvk)
        return;
    const ScheduleReadResult best = read_back(l);
    // Unlike refresh_locked(), a read with no answer at all leaves the held list alone.
    if (cancelled() || best.all_failed())
        return;  // list and views as they were
    replace_list(best.transitions, best.unread_slots);
    post_to_gui([this] { Q_EMIT list_changed(); });
}

// Returns true when every slot answered. Callers need that before they compare the result with
// what they meant to write, since a partial read can neither confirm nor disprove it. Marking all
// slots unread after a silent read also makes the next addition rewrite the whole program.
bool ScheduleEditor::show_read_back(const ScheduleReadResult &back)
{
    if (back.all_failed()) {
        // Nothing known of what the controller holds: keep the list and say it may be wrong.
        replace_list(sched_transitions(), every_slot());
    } else {
        replace_list(back.transitions, back.unread_slots);
    }
    post_to_gui([this] { Q_EMIT list_changed(); });
    return back.unread_slots.isEmpty();
}

void ScheduleEditor::append_unanswered(const Link &l, const ScheduleTransitions &meant)
{
    const ScheduleReadResult back = read_back(l);
    if (cancelled())
        return;
    // Three outcomes follow: a whole read equal to the intended list means the write went through,
    // a whole read that differs means it did not, and a partial one leaves the question open.
    const bool whole = show_read_back(back);
    if (whole && back.transitions == meant)
        post_to_gui([this] { Q_EMIT show_info(QStringLiteral("Réponse tardive"), LATE_APPEND); });
    else
        report(QStringLiteral("Erreur"), whole ? NO_ANSWER_APPEND : UNKNOWN_APPEND);
}

void ScheduleEditor::write_transition(const ScheduleTransition &added, const std::optional<ScheduleTransition> &existing)
{
    // Both records are captured by value because the job may run after the caller's arguments are
    // gone.
    jobs().post([this, added, existing] { _write_transition_smart(added, existing); });
}

void ScheduleEditor::_write_transition_smart(const ScheduleTransition &added,
                                             const std::optional<ScheduleTransition> &existing)
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    // Planned here, against the list as it is now: two quick adds never both append to one slot.
    const ScheduleTransitions current = sched_transitions();
    ScheduleWritePlan plan = plan_transition_write(current, added, existing);
    // Both refusals return before anything is sent or the held list is touched.
    if (plan.kind == ScheduleWritePlan::Conflict) {
        report(QStringLiteral("Conflit de transition"),
               QStringLiteral("Un même jour ne peut pas avoir deux modes différents à la même heure.\n\n"
                              "Modifiez la transition existante ou supprimez-la avant d'en ajouter une nouvelle."));
        return;
    }
    if (plan.kind == ScheduleWritePlan::Limit) {
        report(QStringLiteral("Limite atteinte"),
               QStringLiteral("Maximum %1 transitions.").arg(SCHEDULE_MAX_TRANSITIONS));
        return;
    }
    // A slot that was not read may hold a transition: never append over it.
    if (plan.kind == ScheduleWritePlan::Append && !unread_slots().isEmpty())
        plan.kind = ScheduleWritePlan::Rewrite;

    QThread::msleep(WAIT_BEFORE_WRITE_MS);
    // A stop may have been requested during the pause, so it is checked before the first exchange.
    if (cancelled())
        return;
    // An append sends one slot and updates the held list only on acceptance, so a refusal leaves
    // the list as it was.
    if (plan.kind == ScheduleWritePlan::Append) {
        const Link l = link();
        SlotWriteResult w;
        if (l.dvk)
            w = write_schedule_slot(*l.dvk, l.timeout, plan.slot, plan.written, APPEND_TRIES, APPEND_RETRY_WAIT_MS);
        if (w.accepted) {
            replace_list(plan.list);
            post_to_gui([this] { Q_EMIT list_changed(); });
        } else if (!w.last_status) {
            // Perhaps done with its reply late: the program the controller holds tells.
            if (l.dvk)
                append_unanswered(l, plan.list);
            else
                report(QStringLiteral("Erreur"), NO_ANSWER_APPEND);
        } else {
            // A status did come back, so the refusal is certain and no read-back is needed.
            report(QStringLiteral("Transition refusée"),
                   schedule_slot_line(plan.slot, plan.written, schedule_write_error_text(*w.last_status)));
        }
        return;
    }
    // The planned list is held before the write here; if the rewrite fails, rewrite_locked()
    // replaces it with what was read back.
    replace_list(plan.list);
    rewrite_locked(plan.list);
}

void ScheduleEditor::_write_all_and_refresh()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    // The list is taken when the job runs, under the mutex, not when it was posted. After two
    // quick deletions the first job may already write both, and the second then sends the same
    // program again.
    const ScheduleTransitions list = schedule_sorted_by_time(sched_transitions());
    QThread::msleep(WAIT_BEFORE_WRITE_MS);
    if (cancelled())
        return;
    rewrite_locked(list);
}

void ScheduleEditor::_write_all_transitions_inner(const ScheduleTransitions &list)
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    rewrite_locked(list);
}

void ScheduleEditor::rewrite_locked(const ScheduleTransitions &list)
{
    const Link l = link();
    ScheduleRewriteResult r;
    // The callback lets a long rewrite give up when the queue is stopping.
    if (l.dvk)
        r = write_all_schedule_slots(*l.dvk, l.timeout, list, ScheduleRewriteTimings{}, [this] { return jobs().stopping(); });
    else
        r.erase_failed = true;
    // A cancelled rewrite ends without a read-back, a message or a change to the held list.
    if (r.cancelled)
        return;
    if (r.ok()) {
        // The controller now holds exactly the list.
        replace_list(list, QList<int>{});
        post_to_gui([this] {
            Q_EMIT pending_requested(true);
            Q_EMIT list_changed();
        });
        return;
    }
    // A failed erase has one message of its own; otherwise the lines gathered during the rewrite
    // are joined.
    const QString failure =
        r.erase_failed ? QStringLiteral("Impossible d'effacer le programme horaire (pas de réponse du contrôleur).")
                       : r.failure_lines.join(QLatin1Char('\n'));
    // Show what the controller holds after the failure, not what was meant:
    // a late reply may have let every write through.
    const ScheduleReadResult back = read_back(l);
    if (cancelled())
        return;
    const bool whole = show_read_back(back);
    // The comparison includes order, so the same transitions held in another sequence do not count
    // as a late success.
    if (whole && back.transitions == list) {
        post_to_gui([this] {
            Q_EMIT pending_requested(true);
            Q_EMIT show_info(QStringLiteral("Réponse tardive"), LATE_REWRITE);
        });
    } else if (whole || !l.dvk) {
        // With no driver nothing was sent, so the plain failure is certain even though the
        // read-back is not whole.
        report(QStringLiteral("Erreur"), failure);
    } else {
        // Perhaps done, not saved: the banner says so until a store.
        post_to_gui([this] { Q_EMIT pending_requested(true); });
        report(QStringLiteral("Erreur"), failure + QStringLiteral("\n\n") + UNKNOWN_REWRITE);
    }
}

void ScheduleEditor::_delete_transition(const ScheduleTransition &record)
{
    ScheduleTransitions list = sched_transitions();
    // By equality: a refresh may have replaced the list since the row was drawn.
    const qsizetype at = list.indexOf(record);
    // If the record is gone the list stays as it is, but the rewrite is still posted.
    if (at >= 0)
        list.removeAt(at);
    replace_list(list);
    // Emitted directly, so the row disappears before the controller has been contacted; the posted
    // job does the writing.
    Q_EMIT list_changed();
    jobs().post([this] { _write_all_and_refresh(); });
}

void ScheduleEditor::erase_all()
{
    // The view empties at once and the erase follows in the job. If the controller turns out to
    // have kept transitions, show_read_back() brings them back.
    replace_list({});
    Q_EMIT list_changed();
    jobs().post([this] {
        std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
        const Link l = link();
        const bool answered = l.dvk && l.dvk->erase_timetable(l.timeout).has_value();
        if (answered) {
            // A reply confirms the erase, so the empty list is held with no slot unread.
            replace_list({}, QList<int>{});
            return;
        }
        const QString failure = QStringLiteral("Impossible d'effacer programme horaire (pas de réponse du contrôleur).");
        if (!l.dvk) {
            report(QStringLiteral("Erreur"), failure);
            return;
        }
        // A late reply is not a refusal: the list shows what the controller kept.
        const ScheduleReadResult back = read_back(l);
        if (cancelled())
            return;
        const bool whole = show_read_back(back);
        // One transition found is enough to prove the erase incomplete, even if other slots stayed
        // silent. An empty but partial read proves nothing, and an empty whole read means the
        // erase worked, so no message is shown.
        if (!back.transitions.isEmpty())
            report(QStringLiteral("Erreur"), failure);
        else if (!whole)
            report(QStringLiteral("Erreur"), UNKNOWN_ERASE);
    });
}

bool ScheduleEditor::_apply_copy_day(int source_day, const QList<int> &target_days)
{
    const ScheduleTransitions result = plan_copy_day(sched_transitions(), source_day, target_days);
    // The size is checked on the planned result before anything is replaced, so returning false
    // leaves both list and controller untouched.
    if (result.size() > SCHEDULE_MAX_TRANSITIONS) {
        Q_EMIT show_warning(QStringLiteral("Limite atteinte"),
                            QStringLiteral("La copie générerait %1 transitions, la limite est %2.")
                                .arg(result.size())
                                .arg(SCHEDULE_MAX_TRANSITIONS));
        return false;
    }
    replace_list(result);
    Q_EMIT list_changed();
    // Requested before the job has run, so the pending state does not wait for the rewrite to
    // succeed.
    Q_EMIT pending_requested(true);
    post_busy([this] { _write_all_and_refresh(); });
    return true;
}

void ScheduleEditor::take_read(const ScheduleReadResult &read)
{
    if (read.all_failed()) {
        // As a read with errors suppressed: empty, not redrawn; the window shows its banner.
        replace_list({}, read.unread_slots);
        return;
    }
    replace_list(read.transitions, read.unread_slots);
    // This signal and those of the edit functions above are emitted directly rather than posted,
    // so the call belongs on the GUI thread, unlike the reads made inside jobs.
    Q_EMIT list_changed();
}
