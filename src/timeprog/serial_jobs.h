#pragma once

// Runs a tab's device sequences one at a time, in the order they were posted,
// on a worker thread. By default the queue owns one pool thread; a window may
// hand it an executor of its own instead. The queue is drained by a single
// task at a time, so order holds whatever the executor's thread count.

#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class SerialJobQueue
{
public:
    using Job = std::function<void()>;
    using Executor = std::function<void(Job)>;

    SerialJobQueue();
    // Drops what is still queued, asks the running job to stop and waits for it.
    ~SerialJobQueue();
    SerialJobQueue(const SerialJobQueue &) = delete;
    SerialJobQueue &operator=(const SerialJobQueue &) = delete;

    void set_executor(Executor executor);
    void post(Job job);

    // Set while the owner goes away: long sequences check it between exchanges.
    const std::atomic<bool> &cancel_flag() const { return m_cancel; }

    // Held by a device sequence for its whole length, so that a blocking read
    // run by another thread never interleaves with a queued sequence.
    std::mutex &sequence_mutex() { return m_sequence; }

    // Waits until nothing is queued or running (tests, shut-down).
    bool wait_idle(int timeout_ms);

private:
    void drain();

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_draining = false;
    std::atomic<bool> m_cancel{false};
    std::mutex m_sequence;
    Executor m_executor;
    QThreadPool m_pool;
};
