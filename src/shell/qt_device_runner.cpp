/*
 * Runs device jobs on a small thread pool and brings their results back to the GUI thread. Each
 * run takes a snapshot of the connection, counts the job, then frames it with the polling pause,
 * status text and cursor its options ask for. The pool and the counters sit in a state shared by
 * the runner and its tasks, so a task never needs the runner itself.
 */
#include "shell/qt_device_runner.h"

#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "shell/qt_utils.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const Logger &runner_log() { return get_logger(QStringLiteral("device_runner")); }

// Jobs of one window at once: a tab refresh, a load phase and a maintenance
// action may overlap; more than that only queues.
constexpr int MAX_THREADS = 4;

}  // namespace

DeviceContext device_context(const AppCore &core, int generation)
{
    DeviceContext ctx;
    ctx.dvk = core.dvk();
    ctx.tout = core._ack_timeout > 0 ? core._ack_timeout : ACK_TIMEOUT;
    ctx.param_config = core.param_config ? core.param_config : &PARAM_CONFIG;
    ctx.generation = generation;
    return ctx;
}

void after_posted_results(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    // Queued even when called on the GUI thread, so fn keeps its place behind earlier posted
    // events.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

namespace {

class LocalChannel : public WindowChannel
{
public:
    bool stale(int) const override { return false; }
    void apply(int, const QString &, const QVariantMap &) override {}
    void info(int, const QString &, const QString &) override {}
    void warning(int, const QString &, const QString &) override {}
    void status(int, const QString &) override {}
    void deliver(int, QPointer<QObject> context, std::function<void()> done) override
    {
        QObject *target = context.data();
        if (!target)
            return;
        // Queued to the context: dropped by Qt if it is deleted first.
        QMetaObject::invokeMethod(
            target,
            [done = std::move(done)] {
                // Qt does not support exceptions passing through its event loop, so they end here
                // in the log.
                try {
                    done();
                } catch (...) {
                    log_uncaught_exception(std::current_exception());
                }
            },
            Qt::QueuedConnection);
    }
};

}  // namespace

std::shared_ptr<WindowChannel> make_local_channel()
{
    return std::make_shared<LocalChannel>();
}

std::unique_ptr<DeviceRunner> make_core_runner(AppCore *core)
{
    // The core is read again at each run, through a plain pointer that must stay valid for as long
    // as jobs are started. A null core gives a context without a client.
    return std::make_unique<DeviceRunner>(make_local_channel(), [core] {
        return core ? device_context(*core) : DeviceContext{};
    });
}

bool DeviceJob::wait(double seconds) const
{
    using namespace std::chrono;
    const auto end = steady_clock::now() + microseconds(qint64(seconds * 1e6));
    while (!stale()) {
        const auto now = steady_clock::now();
        if (now >= end)
            return true;
        // Sleeps last 20 ms at most, so a stale connection is noticed about that fast; the last
        // one is cut to the time left.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(20)));
    }
    return false;
}

// Keeps a reference to the job, which must outlive this object. The default 2.0 s becomes 2000 ms,
// counted from construction.
PausedReadSlices::PausedReadSlices(const DeviceJob &job, double slice_s)
    : m_job(job), m_slice_ms(qint64(slice_s * 1000))
{
    m_slice.start();
}

bool PausedReadSlices::next()
{
    if (m_job.stale())
        return false;
    if (m_slice.elapsed() < m_slice_ms)
        return true;
    // One cycle, ended before the next exchange, as after the pause that framed the read.
    m_job.apply(QStringLiteral("__resume__"));
    m_job.apply(QStringLiteral("__poll_now__"));
    m_job.apply(QStringLiteral("__pause_poll__"));
    // With a time-out of 0.2 s this waits 0.2 s, with 1 s only 0.3 s.
    if (!m_job.wait(std::min(m_job.tout(), 0.3)))
        return false;
    // Restarted after the wait, so the poll cycle does not use up part of the new slice.
    m_slice.restart();
    return true;
}

// Shared by the runner and its jobs, so the pool outlives a runner whose
// jobs are still running; the last job then hands the pool to the GUI thread
// to be deleted there, once it has returned.
struct DeviceRunner::State
{
    QThreadPool *pool = nullptr;
    // Guards active, writes and orphaned.
    mutable std::mutex lock;
    mutable std::condition_variable idle;
    int active = 0;
    int writes = 0;
    bool orphaned = false;

    void job_ended()
    {
        bool delete_pool = false;
        {
            std::lock_guard<std::mutex> g(lock);
            --active;
            // Tested under the same lock as in the runner's destructor, so just one of the two
            // sides deletes the pool.
            delete_pool = orphaned && active == 0;
        }
        idle.notify_all();
        if (delete_pool) {
            // A pool's destructor waits for its threads; run on one of them, it would wait for
            // itself.
            QThreadPool *p = pool;
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [p] { delete p; }, Qt::QueuedConnection);
        }
    }
};

DeviceRunner::DeviceRunner(std::shared_ptr<WindowChannel> channel, ContextFn context)
    : m_channel(std::move(channel)), m_context(std::move(context)), m_state(std::make_shared<State>())
{
    m_state->pool = new QThreadPool();
    m_state->pool->setMaxThreadCount(MAX_THREADS);
    m_state->pool->setObjectName(QStringLiteral("DeviceRunner"));
}

DeviceRunner::~DeviceRunner()
{
    bool delete_now = false;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->orphaned = true;
        delete_now = m_state->active == 0;
    }
    if (delete_now)
        delete m_state->pool;
}

void DeviceRunner::log_failure(const QString &what)
{
    runner_log().exception(what.isEmpty() ? QStringLiteral("Action sur le contrôleur échouée") : what);
}

void DeviceRunner::run(std::function<void(DeviceJob &)> job, const RunOptions &options)
{
    // The context is taken here, on the calling thread, so a later reconnection does not change
    // what this job uses.
    auto dj = std::make_shared<DeviceJob>(m_context ? m_context() : DeviceContext{}, m_channel);
    if (options.busy_cursor)
        busy_cursor();
    {
        // Counted before the start, so a job still queued behind four others is already active.
        std::lock_guard<std::mutex> g(m_state->lock);
        ++m_state->active;
        if (options.writes)
            ++m_state->writes;
    }
    // The task captures this copy and not the runner, which may be destroyed first.
    const std::shared_ptr<State> state = m_state;
    m_state->pool->start([state, dj, job = std::move(job), options] {
        const DeviceJob &j = *dj;
        try {
            if (options.pause_poll) {
                j.apply(QStringLiteral("__pause_poll__"));
                j.wait(std::min(j.tout(), 0.3));
            }
            if (!options.status_text.isEmpty())
                j.status(options.status_text);
            job(*dj);
        } catch (...) {
            log_failure(options.failure_log);
        }
        // Separate from the job's own try block: polling resumes and the status and cursor are
        // restored even after the job threw.
        try {
            if (options.pause_poll)
                j.apply(QStringLiteral("__resume__"));
            if (!options.status_text.isEmpty())
                j.status(QString());
            if (options.busy_cursor)
                idle_cursor_from_thread();
        } catch (...) {
            log_uncaught_exception(std::current_exception());
        }
        // Counted until its results have run: a logout asked before then
        // waits for them and for the box they may open.
        if (options.writes)
            after_posted_results([state] {
                std::lock_guard<std::mutex> g(state->lock);
                --state->writes;
            });
        // Comes last, since it may release the pool.
        state->job_ended();
    });
}

DeviceJob DeviceRunner::ticket() const
{
    return DeviceJob(m_context ? m_context() : DeviceContext{}, m_channel);
}

int DeviceRunner::active() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->active;
}

int DeviceRunner::writes_active() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->writes;
}

bool DeviceRunner::wait_idle(int ms) const
{
    std::unique_lock<std::mutex> g(m_state->lock);
    // The predicate is tested under the lock, so a job that ended before the call is not missed;
    // false means jobs were still active after ms.
    return m_state->idle.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_state->active == 0; });
}
