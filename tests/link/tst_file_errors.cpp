/*
 * Checks that describe_file_error turns a path and the system's error text into a French reason
 * followed by that text in brackets, or leaves the text alone when it has no reason for it. Some
 * tests provoke a real failure in a temporary folder and pass on QFile's own error string; the
 * table-driven one builds the text from an errno code without opening a file. Together they show
 * that the reason comes mainly from the error text, with the path used to tell a missing folder
 * from a missing file.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/file_errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <unistd.h>

class TestFileErrors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missing_folder()
    {
        // Opening for writing creates a file but not its parent folders, so this fails for want of
        // "absent/sous". The same system error in an existing folder gives "Fichier ou dossier
        // introuvable" in the table below, so the path has to be looked at too.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("absent/sous/passwords.json"));
        QFile f(path);
        QVERIFY(!f.open(QIODevice::WriteOnly));
        QCOMPARE(describe_file_error(path, f.errorString()),
                 QStringLiteral("Dossier introuvable (%1)").arg(f.errorString()));
    }

    void file_in_place_of_the_folder()
    {
        QTemporaryDir dir;
        {
            // The inner scope closes the file, leaving a plain file called "logs" where the next
            // path needs a folder.
            QFile blocker(dir.filePath(QStringLiteral("logs")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString path = dir.filePath(QStringLiteral("logs/export.csv"));
        QFile f(path);
        QVERIFY(!f.open(QIODevice::WriteOnly));
        QCOMPARE(describe_file_error(path, f.errorString()),
                 QStringLiteral("Chemin invalide (%1)").arg(f.errorString()));
    }

    void no_access()
    {
        // Root is not held back by permission bits, so the open below would succeed.
        if (::geteuid() == 0)
            QSKIP("root writes everywhere: no refusal to observe");
        QTemporaryDir dir;
        // Read and execute without write: the folder can be entered, but no file can be created in
        // it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        const QString path = dir.filePath(QStringLiteral("passwords.json"));
        QFile f(path);
        QVERIFY(!f.open(QIODevice::WriteOnly));
        QCOMPARE(describe_file_error(path, f.errorString()),
                 QStringLiteral("Accès refusé (%1)").arg(f.errorString()));
        // Gives write access back before QTemporaryDir removes the folder, since deleting entries
        // needs write permission on the folder holding them.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void read_only_file()
    {
        if (::geteuid() == 0)
            QSKIP("root writes everywhere: no refusal to observe");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        // The file is not opened again; the refusal is passed as a literal text for a read-only
        // file in a writable folder.
        QCOMPARE(describe_file_error(path, QStringLiteral("Permission denied")),
                 QStringLiteral("Accès refusé (Permission denied)"));
    }

    // The French reason follows the system error, wherever the file lies:
    // a pseudo file system without free space is not a full disk.
    void reason_follows_the_system_error_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("pseudo");  // under /proc rather than a folder of the test
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk") << ENOSPC << false << "Disque plein";
        QTest::newRow("read-only medium") << EROFS << false << "Support en lecture seule";
        QTest::newRow("read-only, pseudo fs") << EROFS << true << "Support en lecture seule";
        QTest::newRow("no such file") << ENOENT << false << "Fichier ou dossier introuvable";
        QTest::newRow("no such file, pseudo fs") << ENOENT << true << "Fichier ou dossier introuvable";
        // EACCES here and EPERM in the next row are different codes with different system texts,
        // yet both must give the same reason.
        QTest::newRow("permission") << EACCES << false << "Accès refusé";
        QTest::newRow("operation not permitted, pseudo fs") << EPERM << true << "Accès refusé";
        QTest::newRow("not a folder") << ENOTDIR << false << "Chemin invalide";
    }

    void reason_follows_the_system_error()
    {
        QFETCH(int, code);
        QFETCH(bool, pseudo);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = pseudo ? QStringLiteral("/proc/orvela3_config.txt") : dir.filePath(QStringLiteral("f.txt"));
        // Gives the same kind of text as QFile::errorString for that code. In an English locale
        // ENOSPC reads "No space left on device", so the expected result is "Disque plein (No
        // space left on device)".
        const QString system = qt_error_string(code);
        QCOMPARE(describe_file_error(path, system), QStringLiteral("%1 (%2)").arg(reason, system));
    }

    // A real refusal under /proc names its own cause, never a full disk.
    void pseudo_file_system_is_not_full()
    {
        QFile f(QStringLiteral("/proc/orvela3_config.txt"));
        // A successful open leaves no refusal to describe, so the test is skipped.
        if (f.open(QIODevice::WriteOnly))
            QSKIP("this system lets /proc be written");
        const QString text = describe_file_error(f.fileName(), f.errorString());
        // The exact error differs between systems, so only the two fixed points are checked: the
        // reason is not a full disk, and the system's text closes the message in brackets.
        QVERIFY2(!text.startsWith(QStringLiteral("Disque plein")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("(%1)").arg(f.errorString())), qPrintable(text));
    }

    // A cause the folder checks cannot tell keeps the system's text alone.
    void other_causes_keep_the_system_text()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        // The text comes back unchanged, without a reason or brackets, although the folder exists
        // and is writable.
        QCOMPARE(describe_file_error(path, QStringLiteral("Unknown error")), QStringLiteral("Unknown error"));
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestFileErrors)
#include "tst_file_errors.moc"
