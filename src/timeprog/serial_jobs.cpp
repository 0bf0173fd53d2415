/*
 * Queues device sequences and runs them one after another. post() stamps a job with the runner's
 * connection, if there is one, and starts drain() unless it is already running; drain() takes jobs
 * until none is left and drops those whose stamp is stale. While a job runs, its stamp is the
 * thread's ticket, which sequence_link, post_for_sequence and stopping() consult. m_mutex guards
 * the queue's state and is not held while jobs or drop callbacks run. The separate sequence mutex
 * keeps whole sequences apart across queues and threads.
 */
#include "timeprog/serial_jobs.h"

#include "link/qt_logging.h"
#include "link/qt_workers.h"

#include <QMetaObject>
#include <QPointer>

#include <QRunnable>

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

namespace {

thread_local const DeviceJob *t_ticket = nullptr;

// Makes a sequence's stamp the calling thread's for the sequence's length.
struct TicketScope
{
    // The earlier stamp is put back rather than cleared, also when the job throws, so a nested
    // scope leaves the outer one intact.
    explicit TicketScope(const DeviceJob *ticket) : previous(t_ticket) { t_ticket = ticket; }
    ~TicketScope() { t_ticket = previous; }
    const DeviceJob *previous;
};

}  // namespace

SerialJobQueue::SerialJobQueue()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("timeprog-jobs"));
}

SerialJobQueue::~SerialJobQueue()
{
    stop();
}

void SerialJobQueue::stop()
{
    // Set before anything else so that a running job polling stopping() can end early.
    m_cancel = true;
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Taken out under the lock but dropped after it, so an on_drop callback may call back into
        // the queue.
        dropped.swap(m_jobs);
    }
    for (const Queued &q : dropped) {
        if (q.on_drop)
            q.on_drop();
        write_ended(q.kind);
    }
    std::unique_lock<std::mutex> lk(m_mutex);
    // A drain on an outside executor is not covered by the pool's own wait, hence this one. Called
    // from one of the queue's own jobs, it would wait for itself.
    m_idle.wait(lk, [this] { return !m_draining; });
    lk.unlock();
    m_pool.waitForDone();
}

void SerialJobQueue::set_executor(Executor executor)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_executor = std::move(executor);
}

void SerialJobQueue::set_runner(DeviceRunner *runner)
{
    if (!runner)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_runner = runner;
    m_executor = [runner](Job job) { runner->run([job](DeviceJob &) { job(); }); };
}

const DeviceJob *SerialJobQueue::current_ticket()
{
    return t_ticket;
}

bool SerialJobQueue::stopping() const
{
    return m_cancel.load() || (t_ticket && t_ticket->stale());
}

void SerialJobQueue::post(Job job, Job on_drop, Kind kind)
{
    Executor executor;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::optional<DeviceJob> ticket;
        if (m_runner)
            ticket = m_runner->ticket();
        m_jobs.push_back({std::move(job), std::move(on_drop), std::move(ticket), kind});
        if (kind == Kind::Write)
            ++*m_writes;
        // The running drain has yet to find the queue empty under this same mutex, so it will pick
        // the job up.
        if (m_draining)
            return;
        m_draining = true;
        executor = m_executor;
    }
    // Started outside the lock because drain() takes m_mutex itself, which would block an executor
    // that runs its task at once.
    if (executor)
        executor([this] { drain(); });
    else
        m_pool.start([this] { drain(); });
}

void SerialJobQueue::drain()
{
    for (;;) {
        Queued next;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_running = false;
            // The empty check and the clearing of m_draining share one lock, so a job posted
            // meanwhile is either seen here or starts a new drain.
            if (m_jobs.empty()) {
                m_draining = false;
                m_idle.notify_all();
                return;
            }
            next = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_running = true;
        }
        // A write is pending until its job has ended, or was dropped.
        struct Ended
        {
            SerialJobQueue *queue;
            Kind kind;
            // As a destructor this covers the stale job's early exit as well as a job that ran or
            // threw.
            ~Ended() { queue->write_ended(kind); }
        } ended{this, next.kind};
        // Asked on a connection that is gone: it must not reach the new one.
        if (next.ticket && next.ticket->stale()) {
            if (next.on_drop)
                next.on_drop();
            continue;
        }
        // An exception must not leave the loop: m_draining would stay set and later posts would
        // start nothing.
        try {
            const TicketScope scope(next.ticket ? &*next.ticket : nullptr);
            next.job();
        } catch (const std::exception &e) {
            get_logger(QStringLiteral("timeprog")).exception(QStringLiteral("Échec d’une opération sur le contrôleur"), e);
        } catch (...) {
            get_logger(QStringLiteral("timeprog")).exception(QStringLiteral("Échec d’une opération sur le contrôleur"));
        }
    }
}

void SerialJobQueue::write_ended(Kind kind)
{
    if (kind != Kind::Write)
        return;
    // The lambda holds the counter itself, not the queue.
    after_posted_results([writes = m_writes] { --*writes; });
}

void SerialJobQueue::set_longest(Length longest)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_longest = longest;
}

int SerialJobQueue::writes_pending() const
{
    return m_writes->load();
}

qint64 SerialJobQueue::backlog_ms(double timeout) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    const qint64 sequences = qint64(m_jobs.size()) + (m_running ? 1 : 0);
    // An exchange without a reply waits out its time-out; the next one first
    // gives the late reply as long again to arrive.
    const qint64 exchange_ms = qint64(2.0 * timeout * 1000.0);
    // A running sequence counts in full, however far it has got. With a 0.5 s time-out, 10
    // exchanges and 500 ms of pauses, one takes 10 * 1000 + 500 = 10500 ms, and three take 31500
    // ms.
    return sequences * (m_longest.exchanges * exchange_ms + m_longest.pause_ms);
}

bool SerialJobQueue::wait_idle(int timeout_ms)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_idle.wait_for(lk, std::chrono::milliseconds(timeout_ms), [this] { return !m_draining; });
}

namespace {

using Sequences = std::vector<std::shared_ptr<std::mutex>>;

// One order for every caller; no sequence ever holds two of them.
SerialJobQueue::Held lock_in_order(Sequences sequences)
{
    // Sorting by address makes callers that share queues lock them in the same order, so they
    // cannot block each other. Each queue may be listed only once, as its mutex cannot be locked
    // twice by one thread.
    std::sort(sequences.begin(), sequences.end());
    SerialJobQueue::Held held;
    held.reserve(sequences.size());
    for (const std::shared_ptr<std::mutex> &m : sequences)
        held.emplace_back(*m);
    return held;
}

}  // namespace

// The returned locks do not own the mutexes, so the queues must outlive them.
SerialJobQueue::Held SerialJobQueue::hold_all(const QList<SerialJobQueue *> &queues)
{
    Sequences sequences;
    for (SerialJobQueue *q : queues)
        sequences.push_back(q->m_sequence);
    return lock_in_order(std::move(sequences));
}

void SerialJobQueue::run_after_all(const QList<SerialJobQueue *> &queues, Job fn)
{
    struct Turns
    {
        std::atomic<qsizetype> left{0};
        std::atomic<bool> dropped{false};
        Sequences sequences;  // shared: a queue may go before fn has run
        Job fn;
    };
    auto turns = std::make_shared<Turns>();
    // Set before the first post, since a turn may run at once. With two queues the first turn
    // brings it to 1 and returns, the second reaches 0 and runs fn.
    turns->left = queues.size();
    for (SerialJobQueue *q : queues)
        turns->sequences.push_back(q->m_sequence);
    turns->fn = std::move(fn);
    // The last queue to get there runs fn, so it waits for fn; the others'
    // next sequences wait for their mutex.
    for (SerialJobQueue *q : queues)
        q->post(
            [turns] {
                if (--turns->left != 0 || turns->dropped)
                    return;
                const Held held = lock_in_order(turns->sequences);
                turns->fn();
            },
            [turns] {
                // Flagged before the count goes down, so a turn that reaches 0 also sees the drop.
                turns->dropped = true;
                --turns->left;
            });
}

// Inside a stamped sequence the ticket wins over the core's current connection. With neither
// ticket nor core, dvk stays null.
SequenceLink sequence_link(const AppCore *app)
{
    SequenceLink l;
    if (const DeviceJob *ticket = SerialJobQueue::current_ticket()) {
        l.dvk = ticket->context().dvk;
        l.timeout = ticket->tout();
        return l;
    }
    if (app) {
        l.dvk = app->dvk();
        l.timeout = app->_ack_timeout;
    }
    return l;
}

void post_for_sequence(QObject *owner, std::function<void()> fn)
{
    if (const DeviceJob *ticket = SerialJobQueue::current_ticket()) {
        ticket->deliver(QPointer<QObject>(owner), std::move(fn));
        return;
    }
    // Queued even when the caller is already on the owner's thread, so fn runs after this returns.
    QMetaObject::invokeMethod(owner, std::move(fn), Qt::QueuedConnection);
}
