#pragma once

// What the schedule and calendar editors share: the list under its lock, the
// worker queue their sequences run on one at a time, the error flag, and the
// signals that bring a sequence's outcome back to the GUI thread.

#include "timeprog/serial_jobs.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

class AppCore;
class DeviceRunner;

// A list and what its last read left out, copied or replaced whole under one
// lock (any thread).
template <class List, class Gaps>
class GuardedList
{
public:
    List list() const
    {
        std::lock_guard<std::mutex> g(_lock);
        return _list;
    }
    Gaps gaps() const
    {
        std::lock_guard<std::mutex> g(_lock);
        return _gaps;
    }
    // The list, and the gaps when given; true when the gaps changed. `now`
    // gets the gaps as they stand after the change.
    bool replace(const List &list, const std::optional<Gaps> &gaps, Gaps &now)
    {
        std::lock_guard<std::mutex> g(_lock);
        _list = list;
        bool moved = false;
        if (gaps) {
            moved = *gaps != _gaps;
            _gaps = *gaps;
        }
        now = _gaps;
        return moved;
    }

private:
    mutable std::mutex _lock;
    List _list;
    Gaps _gaps;
};

class TimeprogEditor : public QObject
{
    Q_OBJECT
public:
    explicit TimeprogEditor(AppCore *app, QObject *parent = nullptr);
    ~TimeprogEditor() override;

    void set_suppress_errors(bool on) { _suppress_errors = on; }
    bool suppress_errors() const { return _suppress_errors; }

    // GUI thread: the read on the worker queue, the wait cursor held until it ends.
    void start_refresh();
    // GUI thread: the same after an exchange that got no answer in time, whose
    // late reply may spoil a read: read again until whole, within a bound.
    void start_read_back();
    // GUI thread: empties the list at once, then the controller's table.
    virtual void erase_all() = 0;

    // Lets a window run the sequences on its own threads.
    void set_executor(SerialJobQueue::Executor executor) { _jobs.set_executor(std::move(executor)); }
    // Runs the sequences as jobs of the window's runner (still one at a time, in order).
    void set_runner(DeviceRunner *runner) { _jobs.set_runner(runner); }
    bool wait_idle(int timeout_ms) { return _jobs.wait_idle(timeout_ms); }
    // For what must never come between a sequence's exchanges: the window's
    // store to flash runs after the queue's sequences, and another writer of
    // the same table (the import) holds its sequence mutex for its whole change.
    SerialJobQueue &sequence_queue() { return _jobs; }

Q_SIGNALS:
    void show_error(const QString &title, const QString &text);
    void list_changed();  // the page redraws from the list
    void refresh_done();  // a read has ended and is shown
    void pending_requested(bool show);

protected:
    // A read after an exchange that got no answer in time: its tries, and how
    // long they may go on (the controller may still be busy with the exchange).
    static constexpr int READ_BACK_TRIES = 3;
    static qint64 read_back_limit_ms(double timeout) { return qint64(std::max(0.5, 5.0 * timeout) * 1000.0); }

    using Link = SequenceLink;
    Link link() const { return sequence_link(_app); }
    SerialJobQueue &jobs() { return _jobs; }
    void post_to_gui(std::function<void()> fn);
    void report(const QString &title, const QString &text);
    // Posts the job with the wait cursor held until it ends or is dropped.
    void post_busy(std::function<void()> job, SerialJobQueue::Kind kind = SerialJobQueue::Kind::Write);
    // First in every subclass's destructor: a running sequence ends before
    // the subclass's list goes.
    void stop_jobs() { _jobs.stop(); }

private:
    // The read of start_refresh, blocking on the worker; may raise TimeprogReadError.
    virtual void read_blocking() = 0;
    // The read of start_read_back, blocking on the worker; never raises.
    virtual void read_back_blocking() = 0;

    AppCore *_app;
    std::atomic<bool> _suppress_errors{false};
    SerialJobQueue _jobs;
};
