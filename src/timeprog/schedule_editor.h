#pragma once

// The device side of the schedule tab: the transition list as last read or
// written, and every sequence that reads or changes the controller's
// timetable. Sequences run one at a time on a worker; what they report
// reaches the GUI thread through this object's signals.

#include "timeprog/schedule_link.h"
#include "timeprog/schedule_transition.h"
#include "timeprog/serial_jobs.h"
#include "timeprog/timeprog_errors.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AppCore;
class DvkDriver;
class DeviceRunner;

class ScheduleEditor : public QObject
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

    void set_suppress_errors(bool on) { _suppress_errors = on; }
    bool suppress_errors() const { return _suppress_errors; }

    // Blocking, on the caller's worker thread. Raises TimeprogReadError when
    // no slot answered while errors are suppressed.
    void refresh_schedule();

    // GUI thread: each starts its sequence on the worker queue.
    void start_refresh();  // wait cursor held until the read ends
    void write_transition(const ScheduleTransition &added, const std::optional<ScheduleTransition> &existing);
    void _delete_transition(const ScheduleTransition &record);
    void erase_all();
    // False when the copy would exceed the limit (a warning was emitted).
    bool _apply_copy_day(int source_day, const QList<int> &target_days);

    // Worker side of the operations above (public for callers that already run on a worker).
    void _write_transition_smart(const ScheduleTransition &added, const std::optional<ScheduleTransition> &existing);
    void _write_all_and_refresh();
    void _write_all_transitions_inner(const ScheduleTransitions &list);

    // Lets a window run the sequences on its own threads.
    void set_executor(SerialJobQueue::Executor executor) { _jobs.set_executor(std::move(executor)); }
    // Runs the sequences as jobs of the window's runner (still one at a time, in order).
    void set_runner(DeviceRunner *runner);
    // A read made by the window (GUI thread): the list as such a read leaves it.
    void take_read(const ScheduleReadResult &read);
    bool wait_idle(int timeout_ms) { return _jobs.wait_idle(timeout_ms); }

Q_SIGNALS:
    void show_error(const QString &title, const QString &text);
    void show_warning(const QString &title, const QString &text);
    void list_changed();            // redraw the grid and the panel from the list
    void refresh_done();            // a read of the timetable has ended and is shown
    void pending_requested(bool show);
    void unread_changed(const QList<int> &unread);

private:
    using Link = SequenceLink;
    Link link() const { return sequence_link(_app); }

    void refresh_locked(bool after_failed_write);
    void rewrite_locked(const ScheduleTransitions &list);
    void replace_list(const ScheduleTransitions &list, std::optional<QList<int>> unread = std::nullopt);
    void post_to_gui(std::function<void()> fn);
    void report(const QString &title, const QString &text);
    bool cancelled() const { return _jobs.stopping(); }

    AppCore *_app;
    mutable std::mutex _list_lock;
    ScheduleTransitions _transitions;
    QList<int> _unread;
    std::atomic<bool> _suppress_errors{false};
    SerialJobQueue _jobs;
};
