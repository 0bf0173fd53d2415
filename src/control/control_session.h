#pragma once

// What one connection of a control window is, apart from its widgets: where
// it is in its life, its generation and lend epoch, the poll thread with its
// worker and timer, the channel to the GUI thread and the device runner, the
// connection's half of a poll result, the start-up load, the room-unit
// command queue, the wait for writes under way and the order a connection is
// let go in. The session drops the reports of a former connection; the window
// shows the others (on_report) and asks the session to act.

#include "link/dvk_driver.h"
#include "link/qt_workers.h"
#include "shell/qt_device_runner.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ControlSession;
class SerialJobQueue;
class QThread;
class QTimer;

// A device job's result for its done callback (DeviceRunner::run): run on the
// GUI thread while its context exists.
struct DeviceDone
{
    QPointer<QObject> context;
    bool needs_context = false;
    std::function<void()> fn;
};
Q_DECLARE_METATYPE(DeviceDone)

// A poll result as the window shows it: the controller's date and time (empty
// when the cycle read none) and each value's text and reading, in decoding
// order. The "__" flags and the keys a room-unit answer froze are left out;
// "UPTIME" comes from the two running-time halves.
struct PollShown
{
    struct Value
    {
        QString key;
        QString text;
        PollReading reading;
    };
    QString datetime;
    QList<Value> values;
};
Q_DECLARE_METATYPE(PollShown)

// The session's channel from worker threads (device jobs, the poll thread) to
// the GUI thread: each report is one of the session's signals, stamped with
// the connection generation it belongs to; the session drops it when that
// connection is gone (ControlSession::on_report). Workers hold it by
// shared_ptr, so it outlives the session; reports once the session is
// detached go nowhere.
class SessionChannel : public WindowChannel
{
public:
    std::atomic<bool> closing{false};
    std::atomic<int> generation{0};

    bool stale(int gen) const override { return closing.load() || generation.load() != gen; }

    void apply(int gen, const QString &key, const QVariantMap &data = {}) override;
    void info(int gen, const QString &title, const QString &text) override;
    void warning(int gen, const QString &title, const QString &text) override;
    void status(int gen, const QString &text) override;
    void deliver(int gen, QPointer<QObject> context, std::function<void()> done) override;

    void store(int gen, bool answered);
    void factory(int gen, bool answered);
    void init(int gen, const QString &serial, const QString &description);
    void load_errors(int gen, const QStringList &labels);
    void progress(int gen, int pct, const QString &text);
    void loading_done(int gen);
    // A poll cycle's outcome; epoch is the lend epoch the cycle was queued in.
    void poll_result(int gen, const std::optional<QString> &dt, const PollUpdate &updates);
    void poll_error(int gen, int epoch, bool network);

    // The session the reports go out from; null lets them go nowhere. Waits
    // for a report being sent.
    void attach(ControlSession *session);

private:
    // Emits one of the session's signals while it is attached.
    template <class Emit>
    void emit_from_session(Emit &&send);

    std::mutex m_lock;
    ControlSession *m_session = nullptr;
};

class ControlSession : public QObject
{
    Q_OBJECT
public:
    // Where a connection is in its life.
    enum class State
    {
        AwaitingLogin,  // no link: from construction without a direct connection, and after
                        // a logout, until a login reports a connection
        Connected,      // a link of its own: loading, polling or paused for a device job
        Lent,           // the TCP link is lent to another window
        Closing,        // a connection being let go: a poll failure's box, a restart, a logout,
                        // the close; poll failures and room-unit presses are ignored
        Closed,
    };

    // The poll thread runs from here on; the core stays alive as long as the
    // session or its poll thread needs it.
    explicit ControlSession(std::shared_ptr<AppCore> core, QObject *parent = nullptr);
    ~ControlSession() override;

    AppCore &core() const { return *m_core; }
    const std::shared_ptr<SessionChannel> &channel() const { return m_channel; }
    DeviceRunner *runner() const { return m_runner.get(); }

    // --- state
    State state() const { return m_state; }
    // The current connection; bumped when a connection is let go, so late
    // results of the former one are dropped.
    int generation() const { return m_generation; }
    bool awaiting_login() const { return m_state == State::AwaitingLogin; }
    bool lent() const { return m_state == State::Lent; }
    bool closing() const { return m_state == State::Closing || m_state == State::Closed; }
    bool closed() const { return m_state == State::Closed; }
    // Every logout moves the generation on: a later login is a re-login.
    bool relogin() const { return m_generation > 0; }
    // Enters Closing, or leaves it for Connected; Closed stays.
    void set_closing(bool on);
    // No link until a login reports one: polling stops.
    void await_login();
    // A login reported its connection.
    void logged_in();

    // --- polling: one cycle at a time, the next armed once a result is handled
    // Wanted polling (paused by device jobs, off outside Connected).
    bool poll_active() const { return m_poll_active; }
    QThread *poll_thread() const { return m_poll_thread; }
    PollWorker *poll_worker() const { return m_poll_worker; }
    QTimer *poll_timer() const { return m_poll_timer; }
    // Only a session with a link of its own polls, and not while held.
    void start_polling();
    void stop_polling();
    // The link came back from a controller left in its bootloader: nothing
    // polls it, whatever a job still running asks, until the next take-back
    // or connection.
    void hold_polling();
    bool polling_held() const { return m_poll_held; }
    // Queues one cycle on the poll thread when polling is wanted; true when queued.
    bool trigger_poll();
    // A result was handled: the next cycle after the interval, while wanted.
    void rearm();
    // A result of the current connection (GUI thread): its values are
    // reported through poll_shown(), then go into the history; the serial or
    // Bluetooth LE transport is flushed and the next cycle armed.
    void take_poll_result(const std::optional<QString> &dt, const PollUpdate &updates);
    // Waits at most limit for the cycle queued or under way on the poll
    // thread to end; true when none is left.
    bool wait_cycle_end(std::chrono::milliseconds limit);
    // Waits at most limit, in all, for that cycle and for the runner's jobs
    // under way to end; true when none is left.
    bool wait_work_end(std::chrono::milliseconds limit);
    // Whether a failure of a cycle queued in epoch is the connection's own,
    // not the doing of a lend since.
    bool own_failure(int epoch) const { return epoch == m_lend_epoch; }

    // --- the channel's reports (GUI thread)
    // Runs handler(args…) on context's thread for each report of the current
    // connection, queued in the order the reports were sent; a report of a
    // former one is dropped. Nothing thrown goes further, and report_handled()
    // follows. The session handles its own poll cycles and job results so.
    template <class... Args, class Handler>
    QMetaObject::Connection on_report(void (ControlSession::*report)(int, Args...), const QObject *context,
                                      Handler handler);

    // --- the writes under way (jobs run with RunOptions::writes, and the
    // write sequences of the time-program tabs' queues; GUI thread)
    // The queues of the window's time-program tabs, asked at each wait; none
    // once the window is gone.
    void set_sequences(std::function<QList<SerialJobQueue *>()> queues);
    // Whether the window shows a box its user has not answered yet (what a
    // write ended with): what waits for the writes waits for that answer
    // too, so it never comes over the box nor closes it. None once the
    // window is gone.
    void set_box_shown(std::function<bool()> shown);
    // Calls then() once they have ended, or once they have run as long as a
    // write and the read that checks a silent one take, and what the queues
    // hold as long as it may take, behind the results they reported and what
    // those report in turn. False when none runs: then() is not called.
    bool after_writes(std::function<void()> then);
    // A logout asked while writes run waits for them (after_writes); asked
    // again meanwhile, it is the same logout. go_on runs only if the
    // connection is still the same, neither awaiting a login nor closed.
    // False when no write runs: the logout goes on at once.
    bool log_out_after_writes(std::function<void()> go_on);

    // --- lending the TCP link to another window (GUI thread)
    // Nothing to lend without a TCP connection of this session.
    bool lend();
    bool take_back();

    // --- the start-up read and load, through the runner
    // The read of a tab key on the calling worker thread; an unknown key gives
    // an empty map.
    static QVariantMap fetch_tab_data(const QString &key, const DeviceJob &job);
    // The key's text in "Actualisation …" and in the read warning.
    static QString tab_label(const QString &key);
    // The serial number and description, reported through init().
    void start_init();
    // Foreground reads under the loading overlay, then the background ones
    // while the dashboard is live; a serial link pauses polling for the first.
    void initial_load(bool serial_link);

    // --- room-unit command queue
    // Queues a press and pauses polling; the first press of a burst starts
    // the drain worker, which reads the setpoint mode through on_offset.
    void press_room_unit(int bit, std::function<bool()> on_offset);
    // The burst ended: polling again 800 ms after the last answer.
    void resume_after_room_unit();
    // The keys a room-unit answer froze, pruned of the expired ones at now.
    DataUpdates drop_frozen(const DataUpdates &values, double now);
    // Queue and freeze map emptied, pending restart dropped (logout, close).
    void clear_room_unit_queue();
    QTimer *resume_timer() const { return m_resume_timer; }
    // The model keys and texts of a room-unit answer.
    static QVariantMap room_unit_texts(const DvkDriver::RoomUnitState &state, bool on_offset);

    // --- the end of a connection
    // The window's own steps in a logout or a close, each run at its place in
    // the session's order; an empty step is skipped.
    struct EndSteps
    {
        // The connection is let go: Closing, a new generation, polling and
        // the room-unit queue stopped; the link is still open.
        std::function<void()> let_go;
        // The link is closed; the session lock is still held.
        std::function<void()> link_closed;
        // The session lock is released.
        std::function<void()> lock_released;
    };
    // A logout: a cycle or a job under way may end on the open link for a
    // moment, then the link is closed and the lock released. The session is
    // Connected again, with a new generation; a login overlay may follow.
    void log_out(const EndSteps &steps);
    // The window closes: the poll thread ends before the link is closed, and
    // the session ends Closed, dropping every report.
    void close(const EndSteps &steps);
    // The window goes without a close: nothing reaches it any more and the
    // poll thread ends; the link and the lock stay with the core.
    void window_gone();

    // How the controller went away.
    enum class Gone
    {
        LinkFailed,  // a poll cycle failed: told, then logged out at once
        Restarting,  // it was told to restart: the link closed now, logged out shortly
    };
    // The window's steps when the controller goes away: telling the user
    // (a nested loop may close the window meanwhile) and its own logout.
    struct GoneSteps
    {
        std::function<void()> tell;
        std::function<void()> log_out;
    };
    // Ends the connection on the controller's going, once: a link failure
    // counts only while Connected, a restart only while not being let go
    // already. False when this connection was not there to end.
    bool controller_gone(Gone how, const GoneSteps &steps);

Q_SIGNALS:
    // A cycle was queued on the poll thread (GUI thread).
    void cycle_queued();
    // A poll cycle of the connection's own link failed (GUI thread): network
    // when the link is down or the controller stayed silent, else a fault
    // within the cycle. A cycle queued before a lend of the link is no news.
    void link_failed(bool network);
    // A report of the current connection was handled (GUI thread), by the
    // session itself or by a handler given to on_report.
    void report_handled();
    // A poll result's values, ready to show (GUI thread, from
    // take_poll_result(), before they go into the history).
    void poll_shown(const PollShown &shown);

    // The reports of the channel, emitted on the worker thread that sent
    // them; each carries the connection generation it belongs to. Watch them
    // through on_report, which drops those of a former connection.
    void info_reported(int gen, const QString &title, const QString &text);
    void warning_reported(int gen, const QString &title, const QString &text);
    void apply_reported(int gen, const QString &key, const QVariantMap &data);
    void status_reported(int gen, const QString &text);
    void done_reported(int gen, const DeviceDone &done);
    void store_reported(int gen, bool answered);
    void factory_reported(int gen, bool answered);
    void init_reported(int gen, const QString &serial, const QString &description);
    void load_errors_reported(int gen, const QStringList &labels);
    void progress_reported(int gen, int pct, const QString &text);
    void loading_done_reported(int gen);
    // epoch: the lend epoch the cycle was queued in.
    void poll_result_reported(int gen, const std::optional<QString> &dt, const PollUpdate &updates);
    void poll_error_reported(int gen, int epoch, bool network);

private:
    // Tests reach what the session keeps to itself through this one friend
    // (tests/control/support_session_access.h).
    friend struct ControlSessionTestAccess;

    void bump_generation();
    // The steps of an end.
    // Closing, a new generation, polling stopped, the room-unit queue emptied.
    void let_go();
    // The transport of the current mode closed, whatever its close says.
    void close_link();
    void release_session_lock();
    // The poll thread ends (at most 3 s wait; a thread still running goes
    // when its last cycle ends, keeping the core).
    void end_poll_thread();
    // Closed for good: the channel drops everything.
    void set_closed();
    // A report's handler, guarded, then report_handled().
    void handle_report(const std::function<void()> &handler);
    // The waits for writes whose time is up, or all once no write runs,
    // while no box awaits its answer.
    void check_writes();
    bool writes_under_way() const;
    bool box_shown() const { return m_box_shown && m_box_shown(); }

    // The room-unit presses not yet sent, the drain worker's flag and the
    // keys an answer froze: poll values of a key are ignored until its
    // wall-clock time (seconds). Shared with the drain worker; one lock.
    struct RoomUnitQueue
    {
        std::mutex lock;
        std::deque<int> presses;
        bool draining = false;
        QHash<QString, double> freeze_until;
    };
    static void drain_room_unit_queue(const DeviceJob &job, const std::shared_ptr<RoomUnitQueue> &queue,
                                      std::function<bool()> is_cmd_on_offset,
                                      const std::array<const PollTable *, 5> *configs);
    // After a press without an answer: the keys a press answers, as the
    // controller holds them (read from their poll groups); empty when none answered.
    static QVariantMap read_room_unit_state(const DeviceJob &job, const std::array<const PollTable *, 5> &configs);
    int poll_interval() const;

    std::shared_ptr<AppCore> m_core;
    std::shared_ptr<SessionChannel> m_channel;
    std::shared_ptr<RoomUnitQueue> m_room_unit;
    std::unique_ptr<DeviceRunner> m_runner;
    State m_state = State::Connected;
    int m_generation = 0;
    // Bumped at each release of the TCP link: failures of cycles queued
    // before it are the release's own doing. Not a new generation: reads
    // under way still report their no-reply warnings.
    int m_lend_epoch = 0;
    QThread *m_poll_thread = nullptr;
    PollWorker *m_poll_worker = nullptr;
    QTimer *m_poll_timer = nullptr;
    QTimer *m_resume_timer = nullptr;
    bool m_poll_active = false;
    bool m_poll_held = false;
    struct WritesWaiter
    {
        QDeadlineTimer until;
        std::function<void()> then;
    };
    std::vector<WritesWaiter> m_writes_waiters;
    // A wait whose writes are over, behind what their results queued: it goes
    // on, unless a box of theirs came up meanwhile.
    void writes_waited(const WritesWaiter &waiter);
    std::function<QList<SerialJobQueue *>()> m_sequences;
    std::function<bool()> m_box_shown;
    QTimer *m_writes_timer = nullptr;
    bool m_logout_waits = false;
    // What the cycle running on the poll thread was queued for, and how many
    // cycles are queued or running.
    struct PollStamp
    {
        std::atomic<int> generation{0};
        std::atomic<int> lend_epoch{0};
        std::mutex lock;
        std::condition_variable ended;
        int in_flight = 0;
    };
    std::shared_ptr<PollStamp> m_poll_stamp;
};

template <class... Args, class Handler>
QMetaObject::Connection ControlSession::on_report(void (ControlSession::*report)(int, Args...),
                                                  const QObject *context, Handler handler)
{
    return connect(
        this, report, context,
        [this, handler = std::move(handler)](int gen, Args... args) {
            if (gen == m_generation)
                handle_report([&] { handler(args...); });
        },
        Qt::QueuedConnection);
}
