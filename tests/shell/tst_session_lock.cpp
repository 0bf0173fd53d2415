/*
 * Runs SessionLock, which keeps one lock file per address, against a second SessionLock, a plain
 * QLockFile, leftover files written by hand and a folder it cannot use. init() gives each test and
 * data row a fresh temporary folder, under which the lock folder orvela3_benchkit is expected, so
 * no lock carries over to the next. The outcome is read from the Result, from held() and, in
 * several tests, from whether the file exists on disk.
 */
#include "folder_test_main.h"
#include <QtTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

#include "temp_folder.h"
#include "lock_contents.h"
#include "shell/qt_session_lock.h"

using Result = SessionLock::Result;
// left_behind_data() has a column of this type, and QTest::addColumn() and QFETCH need it known to
// the meta-type system.
Q_DECLARE_METATYPE(SessionLock::Result)

namespace {

const QString IP = QStringLiteral("10.0.0.15");

// The pid of a process that has ended (and been reaped).
qint64 ended_pid()
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    if (!p.waitForStarted())
        return 0;
    // Read before the wait below: once QProcess has seen the process end, processId() returns 0.
    const qint64 pid = p.processId();
    // Until this wait reaps the child, its pid still names an existing process, and a lock file
    // carrying it would look owned.
    p.waitForFinished();
    return pid;
}

}  // namespace

class TestSessionLock : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScopedTempFolder> m_tmp;

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<ScopedTempFolder>();
        QVERIFY(m_tmp->isValid());
        // SessionLock is given no folder, so the system temporary path itself must lead here.
        // Canonical paths keep a symlink in either one from failing the comparison.
        QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(m_tmp->path()).canonicalPath());
    }

    void cleanup()
    {
        // Ends the old folder before init() makes the next. Assigning over a live pointer would
        // construct the new one first and destroy the old one afterwards.
        m_tmp.reset();
    }

    void file_name_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("name");
        QTest::newRow("dotted") << IP << "session_10_0_0_15.lock";
        QTest::newRow("dashes, same file") << "10-0-0-15"
                                           << "session_10_0_0_15.lock";
        // Only an empty address becomes "unknown"; a single blank is a character like others and
        // turns into one underscore.
        QTest::newRow("empty") << QString() << "session_unknown.lock";
        QTest::newRow("blank is not empty") << " "
                                            << "session__.lock";
        QTest::newRow("letters and digits kept") << "Ctrl42b"
                                                 << "session_Ctrl42b.lock";
        // Each character outside ASCII letters and digits gives its own underscore: "::" becomes
        // two, "%" one.
        QTest::newRow("IPv6 with zone") << "fe80::1%eth0"
                                        << "session_fe80__1_eth0.lock";
        QTest::newRow("non-ASCII letters replaced") << "ÉtéÜ1"
                                                    << "session__t__1.lock";
        // The emoji is two UTF-16 units in a QString but must give one underscore; replacing unit
        // by unit would yield "session_a__b.lock".
        QTest::newRow("one character outside the BMP") << "a🔒b"
                                                       << "session_a_b.lock";
    }

    void file_name()
    {
        QFETCH(QString, ip);
        QFETCH(QString, name);
        QCOMPARE(SessionLock::lock_file_name(ip), name);
        const SessionLock lock(ip);
        QCOMPARE(lock.lock_path(), QDir(m_tmp->path()).filePath(QStringLiteral("orvela3_benchkit/") + name));
    }

    void folder_made_by_constructor()
    {
        const QString folder = QDir(m_tmp->path()).filePath(QStringLiteral("orvela3_benchkit"));
        // The folder must be missing here, or the isDir() check below would prove nothing about
        // the constructor.
        QVERIFY(!QFileInfo::exists(folder));
        const SessionLock lock(IP);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(SessionLock::lock_dir(), folder);
        QVERIFY(!lock.held());
        // Constructing makes only the folder; the lock file first appears with acquire().
        QVERIFY(!QFileInfo::exists(lock.lock_path()));
    }

    void take_and_release()
    {
        SessionLock lock(IP);
        lock.release();  // never taken: nothing happens
        QVERIFY(!lock.held());
        QCOMPARE(lock.acquire(), Result::Acquired);
        QVERIFY(lock.held());
        QVERIFY(QFileInfo::exists(lock.lock_path()));
        QCOMPARE(lock.acquire(), Result::Acquired);  // already ours
        lock.release();
        QVERIFY(!lock.held());
        QVERIFY(!QFileInfo::exists(lock.lock_path()));
        lock.release();
        QVERIFY(!lock.held());
        QCOMPARE(lock.acquire(), Result::Acquired);
    }

    void destruction_gives_lock_back()
    {
        QString path;
        {
            SessionLock lock(IP);
            QCOMPARE(lock.acquire(), Result::Acquired);
            // Kept outside the scope because the lock ends there while still held, leaving the
            // destructor to remove the file.
            path = lock.lock_path();
        }
        QVERIFY(!QFileInfo::exists(path));
        SessionLock again(IP);
        QCOMPARE(again.acquire(), Result::Acquired);
    }

    void second_holder_same_ip()
    {
        SessionLock first(IP);
        QCOMPARE(first.acquire(), Result::Acquired);

        // Written with dashes, the address maps to the same session_10_0_0_15.lock, so the two
        // objects compete.
        SessionLock second(QStringLiteral("10-0-0-15"));
        QCOMPARE(second.acquire(), Result::HeldElsewhere);
        QCOMPARE(second.acquire(50), Result::HeldElsewhere);
        // Taking over is refused while the holder is alive.
        QCOMPARE(second.force_acquire(), Result::HeldElsewhere);
        QVERIFY(!second.held());
        QVERIFY(first.held());

        first.release();
        QCOMPARE(second.acquire(), Result::Acquired);
        // The roles have swapped: the former holder is now refused like anyone else.
        QCOMPARE(first.acquire(), Result::HeldElsewhere);
    }

    void held_by_plain_lock_file()
    {
        SessionLock lock(IP);
        // Created after the SessionLock, whose constructor makes the folder; QLockFile does not
        // create missing folders, and tryLock(0) would fail.
        QLockFile other(lock.lock_path());
        QVERIFY(other.tryLock(0));
        QCOMPARE(lock.acquire(), Result::HeldElsewhere);
        QVERIFY(!lock.held());
        other.unlock();
        QCOMPARE(lock.acquire(), Result::Acquired);
    }

    void left_behind_data()
    {
        QTest::addColumn<bool>("owner_alive");
        QTest::addColumn<int>("age_ms");
        QTest::addColumn<Result>("acquired");

        QTest::newRow("live owner, fresh") << true << 0 << Result::HeldElsewhere;
        // This row and the next bracket the stale time: at 25 s a live owner still counts, at 35 s
        // it no longer does.
        QTest::newRow("live owner, younger than the stale time") << true << 25000 << Result::HeldElsewhere;
        QTest::newRow("live owner, older than the stale time") << true << 35000 << Result::Acquired;
        // A dead owner frees the file at once, whatever its age.
        QTest::newRow("ended owner, fresh") << false << 0 << Result::Acquired;
    }

    // A lock file that no QLockFile holds any more, as a crashed or stuck
    // instance leaves it behind.
    void left_behind()
    {
        QFETCH(bool, owner_alive);
        QFETCH(int, age_ms);
        QFETCH(Result, acquired);

        SessionLock lock(IP);
        QByteArray contents = own_lock_contents(lock.lock_path());
        QVERIFY(!contents.isEmpty());
        if (!owner_alive) {
            const qint64 pid = ended_pid();
            QVERIFY(pid > 0);
            // The first line holds the pid. Only that is swapped: "4711\nrest" becomes
            // "5120\nrest", since mid() starts at the newline and keeps it.
            contents = QByteArray::number(pid) + contents.mid(contents.indexOf('\n'));
        }
        QFile f(lock.lock_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(contents), contents.size());
        QVERIFY(f.flush());  // before the time is set, or the flush would refresh it
        // Age 0 keeps the time of the write. Otherwise the time is moved back while the file is
        // open, as setFileTime() requires.
        if (age_ms > 0)
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addMSecs(-age_ms), QFileDevice::FileModificationTime));
        f.close();

        QCOMPARE(lock.acquire(), acquired);
        QCOMPARE(lock.held(), acquired == Result::Acquired);
        // Unlike in second_holder_same_ip(), no lock object holds this file, so force_acquire()
        // succeeds although the pid in it is alive.
        if (!lock.held()) {
            // The user insists: the file is taken over.
            QCOMPARE(lock.force_acquire(), Result::Acquired);
            QVERIFY(lock.held());
        }
        lock.release();
        QVERIFY(!QFileInfo::exists(lock.lock_path()));
    }

    void unavailable_is_not_held_data()
    {
        QTest::addColumn<bool>("read_only_folder");
        QTest::newRow("a file where the folder belongs") << false;
        QTest::newRow("read-only folder") << true;
    }

    void unavailable_is_not_held()
    {
        QFETCH(bool, read_only_folder);
        const QString folder = QDir(m_tmp->path()).filePath(QStringLiteral("orvela3_benchkit"));
        if (read_only_folder) {
            if (::geteuid() == 0)
                QSKIP("file permissions do not bind root");
            QVERIFY(QDir().mkpath(folder));
            // Read and execute still let the folder be entered and listed, but no lock file can be
            // created in it.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else {
            // An empty regular file takes the folder's path, so the constructor cannot make the
            // folder.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        SessionLock lock(IP);
        QCOMPARE(lock.acquire(), Result::Unavailable);
        QVERIFY(!lock.held());
        // Forcing overrides a leftover file, not a folder that cannot be written.
        QCOMPARE(lock.force_acquire(), Result::Unavailable);
        QVERIFY(!lock.held());
        lock.release();

        // Gives write permission back before cleanup() drops the temporary folder, as entries in a
        // read-only folder cannot be deleted.
        if (read_only_folder)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestSessionLock)
#include "tst_session_lock.moc"
