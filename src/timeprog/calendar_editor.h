#pragma once

// The device side of the calendar tab: the exception list as last read or
// written, and every sequence that reads or changes the controller's
// calendar. Sequences run one at a time on a worker; what they report
// reaches the GUI thread through this object's signals.

#include "timeprog/calendar_exception.h"
#include "timeprog/calendar_link.h"
#include "timeprog/serial_jobs.h"
#include "timeprog/timeprog_errors.h"

#include <QDate>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AppCore;
class DvkDriver;
class DeviceRunner;

class CalendarEditor : public QObject
{
    Q_OBJECT
public:
    explicit CalendarEditor(AppCore *app, QObject *parent = nullptr);
    ~CalendarEditor() override;

    CalendarExceptions cal_exceptions() const;
    void set_cal_exceptions(const CalendarExceptions &list);
    // Positions of the last read that gave no answer: the list may lack entries.
    QList<int> unread_positions() const;
    // Those and the exceptions announced beyond the controller's table.
    CalendarReadGaps read_gaps() const;

    void set_suppress_errors(bool on) { _suppress_errors = on; }
    bool suppress_errors() const { return _suppress_errors; }

    // Blocking, on the caller's worker thread. Raises TimeprogReadError when
    // the count read gets no answer while errors are suppressed.
    void refresh_calendar();

    // GUI thread: each starts its sequence on the worker queue.
    void start_refresh();  // wait cursor held until the read ends
    void write_exception(const CalendarExceptionRecord &record, const std::optional<CalendarExceptionRecord> &existing);
    void _delete_exception(const CalendarExceptionRecord &record);
    void _on_day_right_click(int day, int month);
    void erase_all();

    // Worker side of write_exception.
    void _write_one_confirmed(const CalendarExceptionRecord &record,
                              const std::optional<CalendarExceptionRecord> &existing);

    void set_executor(SerialJobQueue::Executor executor) { _jobs.set_executor(std::move(executor)); }
    // Runs the sequences as jobs of the window's runner (still one at a time, in order).
    void set_runner(DeviceRunner *runner);
    // A read made by the window (GUI thread): the list as such a read leaves it.
    void take_read(const CalendarReadResult &read);
    bool wait_idle(int timeout_ms) { return _jobs.wait_idle(timeout_ms); }

Q_SIGNALS:
    void show_error(const QString &title, const QString &text);
    void list_changed();  // recolour the views and rebuild the panel
    void refresh_done();  // a read of the calendar has ended and is shown
    void pending_requested(bool show);
    void unread_changed(const CalendarReadGaps &gaps);

private:
    using Link = SequenceLink;
    Link link() const { return sequence_link(_app); }

    void replace_list(const CalendarExceptions &list, std::optional<CalendarReadGaps> gaps = std::nullopt);
    void erase_ids(const QList<int> &ids, int gap_ms);
    void post_to_gui(std::function<void()> fn);
    void report(const QString &title, const QString &text);

    AppCore *_app;
    mutable std::mutex _list_lock;
    CalendarExceptions _exceptions;
    CalendarReadGaps _gaps;
    std::atomic<bool> _suppress_errors{false};
    SerialJobQueue _jobs;
};
