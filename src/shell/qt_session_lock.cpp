/*
 * Wraps one QLockFile per controller IP: the constructor derives the path and prepares the folder,
 * acquire() and force_acquire() take the file, and release(), also run by the destructor, gives it
 * back. m_held records ownership, so taking a held lock again just reports success.
 */
#include "shell/qt_session_lock.h"

#include <QDir>

SessionLock::SessionLock(const QString &ip)
    : m_path(QDir(lock_dir()).filePath(lock_file_name(ip))), m_lock(m_path)
{
    // A folder that cannot be made shows up as Unavailable when taking the lock.
    QDir().mkpath(lock_dir());
    m_lock.setStaleLockTime(STALE_LOCK_TIME_MS);
}

SessionLock::~SessionLock()
{
    release();
}

QString SessionLock::lock_dir()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("orvela3_benchkit"));
}

QString SessionLock::lock_file_name(const QString &ip)
{
    QString safe;
    // By code point, so a character outside the BMP becomes one "_".
    for (const char32_t c : ip.toUcs4()) {
        const bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
        // Each rejected code point becomes one underscore, so "A-1.b" gives "session_A_1_b.lock".
        safe.append(keep ? QChar(char16_t(c)) : QChar(u'_'));
    }
    if (safe.isEmpty())
        safe = QStringLiteral("unknown");
    return QStringLiteral("session_") + safe + QStringLiteral(".lock");
}

SessionLock::Result SessionLock::acquire(int timeout_ms)
{
    if (m_held)
        return Result::Acquired;
    // QLockFile takes a negative timeout as "wait forever", hence the cut to 0.
    m_held = m_lock.tryLock(timeout_ms < 0 ? 0 : timeout_ms);
    if (m_held)
        return Result::Acquired;
    return m_lock.error() == QLockFile::LockFailedError ? Result::HeldElsewhere : Result::Unavailable;
}

SessionLock::Result SessionLock::force_acquire()
{
    if (m_held)
        return Result::Acquired;
    m_lock.removeStaleLockFile();
    return acquire(0);
}

void SessionLock::release()
{
    if (!m_held)
        return;
    m_lock.unlock();
    m_held = false;
}
