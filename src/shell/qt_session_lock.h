#pragma once

// Inter-process lock per controller IP, held while a control window talks to
// that controller over TCP, so two instances never write to it at once.

#include <QLockFile>
#include <QString>

class SessionLock
{
public:
    // Outcome of taking the lock. Unavailable (the lock file cannot be created,
    // e.g. the temporary folder is not writable) is not another instance: the
    // caller may go on without a lock.
    enum class Result
    {
        Acquired,
        HeldElsewhere,
        Unavailable
    };

    static constexpr int STALE_LOCK_TIME_MS = 30000;

    // Works out the folder and file, creates the folder when missing; holds nothing yet.
    explicit SessionLock(const QString &ip);
    ~SessionLock();  // gives the lock back when still held

    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

    // Tries to take the lock, waiting at most timeout_ms (0: no waiting). Never throws.
    Result acquire(int timeout_ms = 0);
    // Removes an existing lock file by force (Qt refuses while a live holder
    // keeps it), then one more acquire without waiting.
    Result force_acquire();
    // Gives the lock back when held; does nothing otherwise.
    void release();

    bool held() const { return m_held; }
    QString lock_path() const { return m_path; }

    // "orvela3_benchkit" in the system's temporary folder.
    static QString lock_dir();
    // "session_" + the IP's ASCII letters and digits (others "_") + ".lock";
    // an empty IP gives "session_unknown.lock".
    static QString lock_file_name(const QString &ip);

private:
    QString m_path;
    QLockFile m_lock;
    bool m_held = false;
};
