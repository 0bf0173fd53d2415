#include <QtTest>

#include "link/file_errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

class TestFileErrors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missing_folder()
    {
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
        if (::geteuid() == 0)
            QSKIP("root writes everywhere: no refusal to observe");
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        const QString path = dir.filePath(QStringLiteral("passwords.json"));
        QFile f(path);
        QVERIFY(!f.open(QIODevice::WriteOnly));
        QCOMPARE(describe_file_error(path, f.errorString()),
                 QStringLiteral("Accès refusé (%1)").arg(f.errorString()));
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
        QCOMPARE(describe_file_error(path, QStringLiteral("Permission denied")),
                 QStringLiteral("Accès refusé (Permission denied)"));
    }

    // A cause the folder checks cannot tell keeps the system's text alone.
    void other_causes_keep_the_system_text()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        QCOMPARE(describe_file_error(path, QStringLiteral("Unknown error")), QStringLiteral("Unknown error"));
    }
};

QTEST_MAIN(TestFileErrors)
#include "tst_file_errors.moc"
