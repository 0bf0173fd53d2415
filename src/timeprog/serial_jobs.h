#pragma once

// Runs a tab's device sequences one at a time, in the order they were posted,
// on a worker thread. By default the queue owns one pool thread; a window may
// hand it an executor of its own instead. The queue is drained by a single
// task at a time, so order holds whatever the executor's thread count.

#include "shell/qt_device_runner.h"

#include <QList>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

class AppCore;
class DvkDriver;

// The connection a device sequence talks to: the one it was queued on, else
// the core's current one.
struct SequenceLink
{
    std::shared_ptr<DvkDriver> dvk;
    double timeout = 0.1;
};
SequenceLink sequence_link(const AppCore *app);

// Hands fn to owner's thread. Inside a queued sequence it goes through the
// window's channel, so nothing of a connection that is gone reaches the tab.
void post_for_sequence(QObject *owner, std::function<void()> fn);

class SerialJobQueue
{
public:
    using Job = std::function<void()>;
    using Executor = std::function<void(Job)>;

    SerialJobQueue();
    // Drops what is still queued, asks the running job to stop and waits for it.
    ~SerialJobQueue();
    // The same, earlier: for an owner whose running job still uses what it
    // destroys before the queue.
    void stop();
    SerialJobQueue(const SerialJobQueue &) = delete;
    SerialJobQueue &operator=(const SerialJobQueue &) = delete;

    void set_executor(Executor executor);
    // Sequences run as jobs of a window's runner. Each is stamped when posted
    // with the connection it was asked on, and dropped unstarted once that
    // connection is gone (logout, a new connection, the window closed).
    void set_runner(DeviceRunner *runner);
    // Whether a sequence changes the controller's working memory.
    enum class Kind
    {
        Write,
        Read,
    };
    // on_drop runs instead of a job that is dropped (what the job would have undone).
    void post(Job job, Job on_drop = {}, Kind kind = Kind::Write);

    // The longest one sequence of the owner's may take: its exchanges, each
    // of which may wait out a reply time-out and then a late reply, and its
    // pauses.
    struct Length
    {
        int exchanges = 0;
        int pause_ms = 0;
    };
    void set_longest(Length longest);
    // Write sequences queued or running, or ended with their results not yet
    // handled on the GUI thread (a logout or a close waits for them).
    int writes_pending() const;
    // At most how long what is queued or running now may take, at that reply time-out.
    qint64 backlog_ms(double timeout) const;

    // The stamp of the sequence running on the calling thread; null outside
    // one, or without a runner.
    static const DeviceJob *current_ticket();

    // The owner goes away, or the running sequence's connection is gone.
    bool stopping() const;

    // Held by a device sequence for its whole length, so that a blocking read
    // run by another thread never interleaves with a queued sequence.
    std::mutex &sequence_mutex() { return *m_sequence; }

    // Waits until nothing is queued or running (tests, shut-down).
    bool wait_idle(int timeout_ms);

    // Runs fn on a worker once each queue (at least one) has run what was
    // posted to it before, holding every queue's sequence mutex: no sequence
    // of theirs, nor another writer holding one, comes between fn's
    // exchanges. Not run when a queue drops its turn (the connection it was
    // asked on is gone).
    static void run_after_all(const QList<SerialJobQueue *> &queues, Job fn);
    // Blocking: waits for the sequences running on these queues and holds
    // them off while the locks live (the store of a question that needs its
    // answer at once).
    using Held = std::vector<std::unique_lock<std::mutex>>;
    static Held hold_all(const QList<SerialJobQueue *> &queues);

private:
    void drain();

    // A queued or running write ended, or was dropped: it stops counting
    // once what it posted to the GUI thread has run there.
    void write_ended(Kind kind);

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    struct Queued
    {
        Job job;
        Job on_drop;
        std::optional<DeviceJob> ticket;
        Kind kind = Kind::Write;
    };
    std::deque<Queued> m_jobs;
    bool m_running = false;
    // Shared with the GUI thread's count-down, which may outlive the queue.
    std::shared_ptr<std::atomic<int>> m_writes = std::make_shared<std::atomic<int>>(0);
    Length m_longest;
    DeviceRunner *m_runner = nullptr;
    bool m_draining = false;
    std::atomic<bool> m_cancel{false};
    // Shared with a run_after_all that holds it, should the queue go first.
    std::shared_ptr<std::mutex> m_sequence = std::make_shared<std::mutex>();
    Executor m_executor;
    QThreadPool m_pool;
};
