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

}  // namespace

ScheduleEditor::ScheduleEditor(AppCore *app, QObject *parent) : TimeprogEditor(app, parent) {}

ScheduleEditor::~ScheduleEditor()
{
    stop_jobs();
}

ScheduleTransitions ScheduleEditor::sched_transitions() const
{
    return _held.list();
}

void ScheduleEditor::set_sched_transitions(const ScheduleTransitions &list)
{
    replace_list(list, QList<int>{});
}

QList<int> ScheduleEditor::unread_slots() const
{
    return _held.gaps();
}

void ScheduleEditor::replace_list(const ScheduleTransitions &list, std::optional<QList<int>> unread)
{
    QList<int> now_unread;
    if (_held.replace(list, unread, now_unread))
        post_to_gui([this, now_unread] { Q_EMIT unread_changed(now_unread); });
}

void ScheduleEditor::refresh_schedule()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    refresh_locked(false);
}

void ScheduleEditor::refresh_locked(bool after_failed_write)
{
    const Link l = link();
    ScheduleReadResult r;
    if (l.dvk) {
        r = read_schedule_slots(*l.dvk, l.timeout);
    } else {
        for (int slot = 1; slot <= SCHEDULE_SLOTS; ++slot)
            r.unread_slots.append(slot);
    }
    if (r.all_failed() && after_failed_write) {
        // Nothing known of what the controller holds: keep the list and say it may be wrong.
        replace_list(sched_transitions(), r.unread_slots);
        post_to_gui([this] { Q_EMIT list_changed(); });
        return;
    }
    replace_list(r.transitions, r.unread_slots);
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

void ScheduleEditor::read_back_blocking()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    const Link l = link();
    if (!l.dvk)
        return;
    // A late reply spoils the read it lands in: a read with silent slots is
    // made again once it has had time to land.
    ScheduleReadResult best;
    for (int slot = 1; slot <= SCHEDULE_SLOTS; ++slot)
        best.unread_slots.append(slot);
    QElapsedTimer since;
    since.start();
    const qint64 limit_ms = read_back_limit_ms(l.timeout);
    for (int attempt = 0; attempt < READ_BACK_TRIES && !cancelled(); ++attempt) {
        if (attempt > 0)
            QThread::msleep(ulong(l.timeout * 1000.0));
        const ScheduleReadResult r = read_schedule_slots(*l.dvk, l.timeout);
        if (r.unread_slots.size() <= best.unread_slots.size())
            best = r;
        if (best.unread_slots.isEmpty() || since.elapsed() >= limit_ms)
            break;
    }
    if (cancelled() || best.all_failed())
        return;  // list and views as they were
    replace_list(best.transitions, best.unread_slots);
    post_to_gui([this] { Q_EMIT list_changed(); });
}

void ScheduleEditor::write_transition(const ScheduleTransition &added, const std::optional<ScheduleTransition> &existing)
{
    jobs().post([this, added, existing] { _write_transition_smart(added, existing); });
}

void ScheduleEditor::_write_transition_smart(const ScheduleTransition &added,
                                             const std::optional<ScheduleTransition> &existing)
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    // Planned here, against the list as it is now: two quick adds never both append to one slot.
    const ScheduleTransitions current = sched_transitions();
    ScheduleWritePlan plan = plan_transition_write(current, added, existing);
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
    if (cancelled())
        return;
    if (plan.kind == ScheduleWritePlan::Append) {
        const Link l = link();
        SlotWriteResult w;
        if (l.dvk)
            w = write_schedule_slot(*l.dvk, l.timeout, plan.slot, plan.written, APPEND_TRIES, APPEND_RETRY_WAIT_MS);
        if (w.accepted) {
            replace_list(plan.list);
            post_to_gui([this] { Q_EMIT list_changed(); });
        } else if (!w.last_status) {
            report(QStringLiteral("Erreur"),
                   QStringLiteral("Impossible d'enregistrer transition (pas de réponse du contrôleur)."));
        } else {
            report(QStringLiteral("Transition refusée"),
                   schedule_slot_line(plan.slot, plan.written, schedule_write_error_text(*w.last_status)));
        }
        return;
    }
    replace_list(plan.list);
    rewrite_locked(plan.list);
}

void ScheduleEditor::_write_all_and_refresh()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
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
    if (l.dvk)
        r = write_all_schedule_slots(*l.dvk, l.timeout, list, ScheduleRewriteTimings{}, [this] { return jobs().stopping(); });
    else
        r.erase_failed = true;
    if (r.cancelled)
        return;
    if (r.erase_failed) {
        report(QStringLiteral("Erreur"),
               QStringLiteral("Impossible d'effacer le programme horaire (pas de réponse du contrôleur)."));
    } else if (!r.failure_lines.isEmpty()) {
        report(QStringLiteral("Erreur"), r.failure_lines.join(QLatin1Char('\n')));
    } else {
        // The controller now holds exactly the list.
        replace_list(list, QList<int>{});
        post_to_gui([this] {
            Q_EMIT pending_requested(true);
            Q_EMIT list_changed();
        });
        return;
    }
    // Show what the controller holds after the failure, not what was meant.
    refresh_locked(true);
}

void ScheduleEditor::_delete_transition(const ScheduleTransition &record)
{
    ScheduleTransitions list = sched_transitions();
    // By equality: a refresh may have replaced the list since the row was drawn.
    const qsizetype at = list.indexOf(record);
    if (at >= 0)
        list.removeAt(at);
    replace_list(list);
    Q_EMIT list_changed();
    jobs().post([this] { _write_all_and_refresh(); });
}

void ScheduleEditor::erase_all()
{
    replace_list({});
    Q_EMIT list_changed();
    jobs().post([this] {
        std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
        const Link l = link();
        const bool answered = l.dvk && l.dvk->erase_timetable(l.timeout).has_value();
        if (answered) {
            replace_list({}, QList<int>{});
        } else {
            report(QStringLiteral("Erreur"),
                   QStringLiteral("Impossible d'effacer programme horaire (pas de réponse du contrôleur)."));
        }
    });
}

bool ScheduleEditor::_apply_copy_day(int source_day, const QList<int> &target_days)
{
    const ScheduleTransitions result = plan_copy_day(sched_transitions(), source_day, target_days);
    if (result.size() > SCHEDULE_MAX_TRANSITIONS) {
        Q_EMIT show_warning(QStringLiteral("Limite atteinte"),
                            QStringLiteral("La copie générerait %1 transitions, la limite est %2.")
                                .arg(result.size())
                                .arg(SCHEDULE_MAX_TRANSITIONS));
        return false;
    }
    replace_list(result);
    Q_EMIT list_changed();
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
    Q_EMIT list_changed();
}
