/*
 * Checks what a failed safe write leaves behind, and that reading refuses a FIFO or a folder. A
 * failure test puts an old file on a small disk, makes the medium or the folder refuse writing,
 * then compares the returned reason, the old bytes and the folder's entries. A full disk is
 * produced either by really filling a mounted one or by a flush failure set in the writer, and one
 * test holds the two outcomes against each other. Errors travel as an optional text, where no
 * value means success.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "fifo_guard.h"
#include "link/regular_file.h"
#include "link/safe_file_write.h"
#include "small_disk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

const QByteArray OLD_CONTENT("ancien contenu, à garder\n");

// A file that cannot be opened gives a marker instead of empty bytes, so a comparison tells a lost
// file from an emptied one.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(absent)");
}

bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs f with the file-system rights of an ordinary user when asked and the
// test runs as root, who would otherwise write everywhere. Only this thread
// changes: its file-system user is its own.
template <typename F>
auto as_ordinary_user(bool asked, F &&f)
{
    // Without root there are no rights to give up: both switches are skipped and f runs as it is.
    const bool root = asked && ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);
    // Kept in a variable so that root's file rights are back before the caller goes on; f must
    // therefore return a value.
    auto result = f();
    if (root)
        ::setfsuid(0);
    return result;
}

}  // namespace

class TestSafeFileWrite : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Whatever step fails, the reason is the system's own, the old file is
    // whole and no temporary file stays behind.
    void failure_keeps_the_old_file_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk, small file") << "full" << 100 << "Disque plein";
        QTest::newRow("full disk, large file") << "full" << 300000 << "Disque plein";
        QTest::newRow("read-only medium") << "read-only" << 100 << "Support en lecture seule";
        QTest::newRow("missing folder") << "missing" << 100 << "Dossier introuvable";
        QTest::newRow("permission refused") << "refused" << 100 << "Accès refusé";
    }

    void failure_keeps_the_old_file()
    {
        QFETCH(QString, place);
        QFETCH(int, size);
        QFETCH(QString, reason);
        SmallDisk disk;
        QVERIFY(disk.valid());
        QString folder = disk.path();
        // This folder is never created, so there is no old file to seed and the write has nowhere
        // to go.
        if (place == QLatin1String("missing"))
            folder = disk.filePath(QStringLiteral("absent"));
        if (place == QLatin1String("refused")) {
            folder = disk.filePath(QStringLiteral("fermé"));
            QVERIFY(QDir().mkdir(folder));
        }
        const QString path = QDir(folder).filePath(QStringLiteral("rapport.csv"));
        if (place != QLatin1String("missing"))
            QVERIFY(put(path, OLD_CONTENT));
        // Only now, with the old file in place: seeding it needs a disk that still accepts writes.
        if (place == QLatin1String("full") || place == QLatin1String("read-only"))
            SMALL_DISK_MAKE_MEDIUM(disk, place);
        // No write bit for anyone, so nothing can be created in the folder, while its owner can
        // still list it and read the old file for the checks below.
        if (place == QLatin1String("refused"))
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

        const std::optional<QString> error =
            as_ordinary_user(place == QLatin1String("refused"), [&] { return write_file_safely(path, QByteArray(size, 'n')); });
        // Comes before the checks because a failing one returns at once and would skip it.
        disk.make_writable();
        QVERIFY2(error, "a failed write was reported as done");
        QVERIFY2(error->startsWith(reason), qPrintable(*error));
        // Qt's text for a device that recorded no error: finding it would mean the system's reason
        // was lost on the way.
        QVERIFY2(!error->contains(QStringLiteral("Unknown error")), qPrintable(*error));
        // The writer must not create the missing folder by itself, and there is no old file to
        // compare.
        if (place == QLatin1String("missing")) {
            QVERIFY(!QFileInfo::exists(folder));
            return;
        }
        QCOMPARE(read_all(path), OLD_CONTENT);
        // The whole list is compared, so a temporary file left behind shows up as a second entry.
        QCOMPARE(disk.entries(folder), QStringList{QStringLiteral("rapport.csv")});
    }

    // Where the test can fill a real disk, the seam gives the same outcome.
    void seam_fails_as_a_full_disk()
    {
        // Returns the error, the file's content and the disk's entries in one list, so a single
        // comparison covers the whole outcome. A run that could not be set up returns a lone
        // marker instead.
        const auto attempt = [](bool real) {
            SmallDisk disk;
            const QString path = disk.filePath(QStringLiteral("passwords.json"));
            if (!disk.valid() || !put(path, OLD_CONTENT))
                return QStringList{QStringLiteral("(no disk)")};
            // Filled after the old file was written, which needs the room.
            if (real && !disk.fill())
                return QStringList{QStringLiteral("(not filled)")};
            if (!real)
                safe_file_write_test::set_flush_failure(ENOSPC);
            const std::optional<QString> error = write_file_safely(path, QByteArrayLiteral("{}"));
            // Cleared before returning, so that a later write does not meet the failure set for
            // this one.
            safe_file_write_test::set_flush_failure(0);
            return QStringList{error.value_or(QStringLiteral("(done)")), QString::fromUtf8(read_all(path))}
                   + disk.entries();
        };
        if (!SmallDisk().mounted())
            QSKIP("no real disk to fill without the right to mount");
        const QStringList real = attempt(true);
        // Checked before the comparison: two runs that both stopped at "(no disk)" would be equal
        // too.
        QVERIFY2(real.first().startsWith(QStringLiteral("Disque plein")), qPrintable(real.join(" | ")));
        QCOMPARE(attempt(false), real);
    }

    void unique_file_on_a_full_disk()
    {
        SmallDisk disk;
        QVERIFY(disk.valid());
        QVERIFY(disk.fill());
        const UniqueFileWrite written =
            write_unique_file(disk.filePath(QStringLiteral("orvela3pkg_XXXXXX.bin")), QByteArray(100, 's'));
        QVERIFY2(written.error, "a failed write was reported as done");
        QVERIFY2(written.error->startsWith(QStringLiteral("Disque plein")), qPrintable(*written.error));
        // No path comes with an error, so a caller cannot pick up a half-written file.
        QVERIFY(written.path.isEmpty());
        QCOMPARE(disk.entries(), QStringList());
    }

    // A FIFO is refused at once; a regular file opens as before.
    void only_regular_files_are_read_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opens");
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("regular file") << "file" << true;
    }

    void only_regular_files_are_read()
    {
        QFETCH(QString, kind);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("reference.txt"));
        if (kind == QLatin1String("fifo"))
            QVERIFY(make_fifo(path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(put(path, OLD_CONTENT));
        // Declared outside the lambda, which returns nothing, so that the reason and the bytes can
        // be checked after it has run.
        std::optional<QString> error;
        QByteArray read;
        // Opening a FIFO for reading normally blocks until someone opens it for writing; a plain
        // open would hang here.
        QVERIFY2(ends_without_a_writer(path, [&] {
                     QFile f;
                     error = open_regular_file(f, path);
                     if (!error)
                         read = f.readAll();
                 }),
                 "the reader waited for a writer");
        QCOMPARE(!error, opens);
        if (opens)
            QCOMPARE(read, OLD_CONTENT);
        else
            QVERIFY2(error->startsWith(QStringLiteral("Pas un fichier ordinaire")), qPrintable(*error));
    }

    // The test's disk is mounted for this process alone: whoever started it
    // never sees the mount, so a test that is killed leaves nothing mounted.
    void disk_is_mounted_for_this_process_alone()
    {
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("no real disk without the right to mount");
        const auto mounted_in = [&](const QString &process) {
            QFile table(QStringLiteral("/proc/%1/mountinfo").arg(process));
            if (!table.open(QIODevice::ReadOnly))
                return QStringLiteral("(unreadable)");
            // The spaces around the path match a whole field of the table: without them "/tmp/a"
            // would also be found in "/tmp/ab".
            const QString at = QLatin1Char(' ') + disk.path() + QLatin1Char(' ');
            return QString::fromUtf8(table.readAll()).contains(at) ? QStringLiteral("mounted") : QStringLiteral("not mounted");
        };
        // Shows that the search does find the mount; without this, "not mounted" for the parent
        // would prove nothing.
        QCOMPARE(mounted_in(QStringLiteral("self")), QStringLiteral("mounted"));
        QCOMPARE(mounted_in(QString::number(::getppid())), QStringLiteral("not mounted"));
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestSafeFileWrite)
#include "tst_safe_file_write.moc"
