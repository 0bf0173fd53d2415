#pragma once

// The device side of the calendar tab: the exception list as last read or
// written, and every sequence that reads or changes the controller's
// calendar. Sequences run one at a time on a worker; what they report
// reaches the GUI thread through this object's signals.

#include "timeprog/calendar_exception.h"
#include "timeprog/calendar_link.h"
#include "timeprog/timeprog_editor.h"
#include "timeprog/timeprog_errors.h"

#include <mutex>
#include <optional>

class AppCore;

class CalendarEditor : public TimeprogEditor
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
    // The ended one-offs the last read found: left out of the list, still
    // held by the controller.
    CalendarExceptions ended_exceptions() const;

    // Blocking, on the caller's worker thread. Raises TimeprogReadError when
    // the count read gets no answer while errors are suppressed.
    void refresh_calendar();

    // GUI thread: each starts its sequence on the worker queue.
    void write_exception(const CalendarExceptionRecord &record, const std::optional<CalendarExceptionRecord> &existing);
    void _delete_exception(const CalendarExceptionRecord &record);
    void _on_day_right_click(int day, int month);
    void erase_all() override;

    // Worker side of write_exception.
    void _write_one_confirmed(const CalendarExceptionRecord &record,
                              const std::optional<CalendarExceptionRecord> &existing);

    // A read made by the window (GUI thread): the list as such a read leaves it.
    void take_read(const CalendarReadResult &read);

Q_SIGNALS:
    void unread_changed(const CalendarReadGaps &gaps);
    void show_info(const QString &title, const QString &text);

private:
    void read_blocking() override { refresh_calendar(); }
    void read_back_blocking() override;
    void replace_list(const CalendarExceptions &list, std::optional<CalendarReadGaps> gaps = std::nullopt);
    void erase_ids(const QList<int> &ids, int gap_ms);
    void take_exceptions(const CalendarReadResult &read);
    // The ids of the controller's exceptions this editor knows of: listed or ended.
    QList<int> known_ids() const;
    // Worker, inside a sequence: the calendar read again after an exchange
    // that got no answer in time.
    CalendarReadResult read_back(const Link &l);
    // Worker, before a creation: false when the earlier creation whose outcome
    // is unknown was done and is the same exception (nothing is to be sent),
    // or when the calendar could not be read to tell.
    bool settle_unknown_before_create(const Link &l, const CalendarExceptionRecord &record);
    void write_unanswered(const Link &l, const CalendarExceptionRecord &record,
                          const std::optional<CalendarExceptionRecord> &existing);
    // Worker, inside a sequence: an erase that got no answer in time, told by
    // the calendar read back. `kept` gives the error for the exceptions the
    // read still finds, empty when none; nothing read, or a read with gaps,
    // leaves the erase unknown.
    void erase_unanswered(const Link &l, const std::function<QString(const CalendarReadResult &)> &kept);

    GuardedList<CalendarExceptions, CalendarReadGaps> _held;  // the exceptions and what the last read left out
    mutable std::mutex _ended_lock;                           // guards _ended, _erasing and _unknown
    CalendarExceptions _ended;
    QList<int> _erasing;  // ids gone from the list whose erase has not run yet

    // A write got no answer and the calendar could not be read to tell whether
    // it was done; a whole read of the calendar settles it.
    struct UnknownWrite
    {
        bool pending = false;
        std::optional<CalendarExceptionRecord> creation;  // the last such write that was a creation
        QList<int> ids_before;                            // the ids known before it
    };
    UnknownWrite unknown_write() const;
    void mark_unknown(const std::optional<CalendarExceptionRecord> &creation = std::nullopt,
                      const QList<int> &ids_before = {});
    UnknownWrite _unknown;  // under _ended_lock
};
