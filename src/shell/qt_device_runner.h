#pragma once

// Background device work of one window: a job runs on a thread the window's
// runner owns, with the DVK client and the reply time-out of the connection it
// was started on, and reports back through the window's channel, which drops
// whatever belongs to a former connection or a closed window.

#include "link/app_constants.h"
#include "link/app_configs.h"
#include "link/dvk_driver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class AppCore;
class QThreadPool;

// What a job needs of its connection, taken on the GUI thread when it starts.
struct DeviceContext
{
    std::shared_ptr<DvkDriver> dvk;  // null when not connected
    double tout = ACK_TIMEOUT;
    const ParamTable *param_config = nullptr;
    int generation = 0;
};

// Runs fn on the GUI thread behind whatever was posted to it before (a job's
// results, the boxes they show); at once without an application. Thread-safe.
void after_posted_results(std::function<void()> fn);

// The core's connection as a job sees it: its client, its reply time-out
// (ACK_TIMEOUT when it has none) and its parameter table.
DeviceContext device_context(const AppCore &core, int generation = 0);

// The way from worker threads to a window's GUI thread. Every report carries
// the connection generation it belongs to; the window drops stale ones.
// Thread-safe.
class WindowChannel
{
public:
    virtual ~WindowChannel() = default;

    // The window closed or let connection gen go.
    virtual bool stale(int gen) const = 0;
    // A read result or a control message ("__pause_poll__", "__model_set__", …).
    virtual void apply(int gen, const QString &key, const QVariantMap &data = {}) = 0;
    virtual void info(int gen, const QString &title, const QString &text) = 0;
    virtual void warning(int gen, const QString &title, const QString &text) = 0;
    // The status-bar text; empty clears it.
    virtual void status(int gen, const QString &text) = 0;
    // Runs done on the GUI thread while gen is current and context (when one
    // is given) still exists.
    virtual void deliver(int gen, QPointer<QObject> context, std::function<void()> done) = 0;
};

// What a job sees on its worker thread.
class DeviceJob
{
public:
    DeviceJob(DeviceContext context, std::shared_ptr<WindowChannel> channel)
        : m_ctx(std::move(context)), m_channel(std::move(channel))
    {
    }

    const DeviceContext &context() const { return m_ctx; }
    // Null when the window was not connected.
    DvkDriver *dvk() const { return m_ctx.dvk.get(); }
    double tout() const { return m_ctx.tout; }
    int generation() const { return m_ctx.generation; }

    // Without a channel (a read on its own) nothing goes stale and nothing is reported.
    bool stale() const { return m_channel && m_channel->stale(m_ctx.generation); }
    // Waits, cut short when the connection goes stale; false then.
    bool wait(double seconds) const;

    void apply(const QString &key, const QVariantMap &data = {}) const
    {
        if (m_channel)
            m_channel->apply(m_ctx.generation, key, data);
    }
    void info(const QString &title, const QString &text) const
    {
        if (m_channel)
            m_channel->info(m_ctx.generation, title, text);
    }
    void warning(const QString &title, const QString &text) const
    {
        if (m_channel)
            m_channel->warning(m_ctx.generation, title, text);
    }
    void status(const QString &text) const
    {
        if (m_channel)
            m_channel->status(m_ctx.generation, text);
    }
    // Hands done to the GUI thread (see WindowChannel::deliver).
    void deliver(QPointer<QObject> context, std::function<void()> done) const
    {
        if (m_channel)
            m_channel->deliver(m_ctx.generation, std::move(context), std::move(done));
    }

private:
    DeviceContext m_ctx;
    std::shared_ptr<WindowChannel> m_channel;
};

// A long read inside a job that paused polling goes in slices: between two
// slices one poll cycle runs, so the live values and the loss of the link stay
// watched. next() comes before each exchange; false once the job's connection
// is gone (close, logout, a new connection).
class PausedReadSlices
{
public:
    static constexpr double SLICE_S = 2.0;  // longest stretch without a poll cycle

    explicit PausedReadSlices(const DeviceJob &job, double slice_s = SLICE_S);
    bool next();

private:
    const DeviceJob &m_job;
    qint64 m_slice_ms;
    QElapsedTimer m_slice;
};

struct RunOptions
{
    // Framed by "__pause_poll__" and "__resume__", waiting min(tout, 0.3) s
    // after the pause so a cycle under way ends first.
    bool pause_poll = false;
    // The wait cursor, pushed now and popped from the job's thread at its end.
    bool busy_cursor = false;
    // Status-bar text while the job runs (after the pause); cleared at its end.
    QString status_text;
    // Logged when the job throws.
    QString failure_log;
    // The job changes the controller's working memory: a logout waits for it
    // (writes_active) so that its change is known before the question.
    bool writes = false;
};

class DeviceRunner
{
public:
    // Called on the GUI thread at each run: the connection the job is for.
    using ContextFn = std::function<DeviceContext()>;

    DeviceRunner(std::shared_ptr<WindowChannel> channel, ContextFn context);
    // Never waits: jobs still running end on their own (they see their
    // connection stale) and the threads go after the last one.
    ~DeviceRunner();
    DeviceRunner(const DeviceRunner &) = delete;
    DeviceRunner &operator=(const DeviceRunner &) = delete;

    // A job that reports through the channel itself.
    void run(std::function<void(DeviceJob &)> job, const RunOptions &options = {});

    // A job with a result: done(result) runs on the GUI thread while the
    // connection is current and context exists. A job that throws gives R{}.
    template <class R>
    void run(std::function<R(DeviceJob &)> job, QObject *context, std::function<void(R)> done,
             const RunOptions &options = {})
    {
        QPointer<QObject> guard(context);
        run(
            [job = std::move(job), guard, done = std::move(done), log = options.failure_log](DeviceJob &j) {
                R result{};
                try {
                    result = job(j);
                } catch (...) {
                    log_failure(log);
                }
                j.deliver(guard, [done, result] { done(result); });
            },
            options);
    }

    // GUI thread: a job of the current connection for work the caller queues
    // and runs itself; it goes stale with that connection.
    DeviceJob ticket() const;

    // Jobs started and not yet ended; those of them that write, until their
    // results have reached the GUI thread.
    int active() const;
    int writes_active() const;
    // Tests: waits up to ms for every job to end.
    bool wait_idle(int ms) const;

private:
    static void log_failure(const QString &what);
    struct State;
    std::shared_ptr<WindowChannel> m_channel;
    ContextFn m_context;
    std::shared_ptr<State> m_state;
};

// A channel for a page used without a window (a tab on its own): results go
// to their context object on its thread; nothing is ever stale and reports
// meant for a window are dropped.
std::shared_ptr<WindowChannel> make_local_channel();

// A runner on the core's current connection, for a page without a window.
std::unique_ptr<DeviceRunner> make_core_runner(AppCore *core);
