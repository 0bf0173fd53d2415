#pragma once

// A file system of the test's own, 64 KiB of tmpfs mounted on a folder the
// test made, to fill up or turn read-only. Mounting needs root (as in CI);
// without it `mounted()` is false, the folder is an ordinary one, and fill()
// arms the writer's seam instead, which fails every flush as a full disk
// does. The file system is unmounted when this goes, also after a failure.
//
// The mount is made in a mount namespace of the test process's own, so a
// test that is killed leaves nothing mounted: the namespace, and the mount
// with it, go with the process. The namespace is entered once, by the thread
// that makes the first disk; threads and programs it starts afterwards share
// it, threads started before do not see the mount.

#include "link/safe_file_write.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallDisk
{
public:
    SmallDisk() { m_mounted = m_dir.isValid() && in_private_mounts() && run({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=64k"), QStringLiteral("tmpfs"), m_dir.path()}); }
    ~SmallDisk()
    {
        safe_file_write_test::set_flush_failure(0);
        if (m_mounted && !run({QStringLiteral("umount"), m_dir.path()}))
            run({QStringLiteral("umount"), QStringLiteral("-l"), m_dir.path()});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool valid() const { return m_dir.isValid(); }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Takes every free block with a file of its own, which entries() leaves
    // out, then gives `room` bytes back (whole pages: a small file still fits,
    // a larger one does not).
    bool fill(qint64 room = 0)
    {
        if (!m_mounted) {
            safe_file_write_test::set_flush_failure(ENOSPC);
            return true;
        }
        const int fd = ::open(QFile::encodeName(filePath(QString::fromLatin1(FILLER))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        bool full = false;
        for (int i = 0; i < 4096 && !full; ++i)  // far more than 64 KiB
            full = ::write(fd, block.constData(), size_t(block.size())) < 0 && errno == ENOSPC;
        for (int i = 0; i < 4096 && full; ++i)  // the last bytes of a block
            if (::write(fd, "x", 1) < 0)
                break;
        if (full && room > 0) {
            const off_t size = ::lseek(fd, 0, SEEK_END);
            full = size >= room && ::ftruncate(fd, size - room) == 0;
        }
        ::close(fd);
        return full;
    }

    // Read-only until make_writable(); false when that needs a mount the test cannot make.
    bool make_read_only() { return m_mounted && run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,ro"), m_dir.path()}); }
    bool make_writable() { return m_mounted && run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,rw"), m_dir.path()}); }

    // What a folder holds (the disk's own by default), filler left out, in name order.
    QStringList entries(const QString &folder = QString()) const
    {
        QStringList names = QDir(folder.isEmpty() ? path() : folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        names.removeAll(QString::fromLatin1(FILLER));
        return names;
    }

private:
    static constexpr const char *FILLER = "remplissage.bin";

    // Enters the private namespace once; false when that is not allowed
    // (not root), and then nothing is ever mounted.
    static bool in_private_mounts()
    {
        static const bool entered = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return false;
            // Else mounts made here would still reach the namespace left behind.
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        return entered;
    }

    static bool run(const QStringList &command)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(command.first(), command.mid(1));
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// The two media a save cannot go to, as data rows: "medium", and "reason",
// the words the user is told.
inline void small_disk_media_rows()
{
    QTest::addColumn<QString>("medium");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << QStringLiteral("full") << QStringLiteral("Disque plein");
    QTest::newRow("read-only medium") << QStringLiteral("read-only") << QStringLiteral("Support en lecture seule");
}

// Turns `disk` into the row's medium: fills it up, or makes it read-only;
// a test that has not the right to mount skips the read-only row.
#define SMALL_DISK_MAKE_MEDIUM(disk, medium)                         \
    do {                                                             \
        if ((medium) == QLatin1String("full"))                       \
            QVERIFY((disk).fill());                                  \
        else if (!(disk).make_read_only())                           \
            QSKIP("no read-only medium without the right to mount"); \
    } while (false)
