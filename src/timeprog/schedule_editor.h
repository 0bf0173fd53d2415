#pragma once

// The device side of the schedule tab: the transition list as last read or
// written, and every sequence that reads or changes the controller's
// timetable. Sequences run one at a time on a worker; what they report
// reaches the GUI thread through this object's signals.

#include "timeprog/schedule_link.h"
#include "timeprog/schedule_transition.h"
#include "timeprog/timeprog_editor.h"
#include "timeprog/timeprog_errors.h"

#include <optional>

class AppCore;

class ScheduleEditor : public TimeprogEditor
{
    Q_OBJECT
public:
    explicit ScheduleEditor(AppCore *app, QObject *parent = nullptr);
    ~ScheduleEditor() override;

    // The list, copied or replaced whole under its lock (any thread).
    ScheduleTransitions sched_transitions() const;
    void set_sched_transitions(const ScheduleTransitions &list);
    // Slots of the last read that gave no answer: the list may lack entries.
    QList<int> unread_slots() const;

    // Blocking, on the caller's worker thread. Raises TimeprogReadError when
    // no slot answered while errors are suppressed.
    void refresh_schedule();

    // GUI thread: each starts its sequence on the worker queue.
    void write_transition(const ScheduleTransition &added, const std::optional<ScheduleTransition> &existing);
    void _delete_transition(const ScheduleTransition &record);
    void erase_all() override;
    // False when the copy would exceed the limit (a warning was emitted).
    bool _apply_copy_day(int source_day, const QList<int> &target_days);

    // Worker side of the operations above (public for callers that already run on a worker).
    void _write_transition_smart(const ScheduleTransition &added, const std::optional<ScheduleTransition> &existing);
    void _write_all_and_refresh();
    void _write_all_transitions_inner(const ScheduleTransitions &list);

    // A read made by the window (GUI thread): the list as such a read leaves it.
    void take_read(const ScheduleReadResult &read);

Q_SIGNALS:
    void show_warning(const QString &title, const QString &text);
    void show_info(const QString &title, const QString &text);
    void unread_changed(const QList<int> &unread);

private:
    void read_blocking() override { refresh_schedule(); }
    void read_back_blocking() override;
    void refresh_locked();
    // Worker, inside a sequence: the slots read again after an exchange that
    // got no answer in time, until whole or within a bound.
    ScheduleReadResult read_back(const Link &l);
    // Puts a read-back on the list (the list kept, every slot unread, when
    // nothing answered); true when it was whole.
    bool show_read_back(const ScheduleReadResult &back);
    void append_unanswered(const Link &l, const ScheduleTransitions &meant);
    void rewrite_locked(const ScheduleTransitions &list);
    void replace_list(const ScheduleTransitions &list, std::optional<QList<int>> unread = std::nullopt);
    bool cancelled() { return jobs().stopping(); }

    GuardedList<ScheduleTransitions, QList<int>> _held;  // the transitions and the unread slots
};
