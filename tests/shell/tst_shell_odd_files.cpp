/*
 * Puts the shell's password store and user settings on a full or read-only disk, or in front of a
 * FIFO or an oversized file, then checks what is reported and which bytes remain. The save tests
 * write a good file first, spoil the disk, act, and make the disk writable again before comparing.
 * The password levels and the settings folder are shared by the whole process, so they are put
 * back after a test.
 */
#include "folder_test_main.h"
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include "fifo_guard.h"
#include "link/app_constants.h"
#include "message_box_helper.h"
#include "shell/qt_password_dialogs.h"
#include "shell/qt_passwords.h"
#include "shell/qt_settings.h"
#include "small_disk.h"
#include "stderr_capture.h"
#include "support_password_defaults.h"

// The shell's own files when the disk is full or read-only, and when they are
// not plain files at all.

namespace {

// A file that cannot be opened gives "(absent)" and not an empty array, so a comparison tells a
// lost file from an emptied one.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(absent)");
}

// The folder must exist, since QFile creates none. An existing file is truncated, and a short
// write counts as a failure.
bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Reads the environment at each call, so the path follows settings_that_cannot_be_saved when it
// moves XDG_CONFIG_HOME to the small disk.
QString settings_file()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/FELDRY/ORVELA3 BenchKit.conf");
}

}  // namespace

class TestShellOddFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each data row, failed ones included, so a changed password or a
    // leftover FIFO does not reach the next row.
    void cleanup()
    {
        qt_passwords_test::set_exe_dir(QString());
        qt_passwords_test::reset();
        QFile::remove(settings_file());
    }

    // A password change on a disk that takes nothing: no success box, the
    // file of the last good save stays, its passwords open the levels at the
    // next start, and the change holds for this run.
    void password_change_that_cannot_be_saved_data()
    {
        small_disk_media_rows();
    }

    void password_change_that_cannot_be_saved()
    {
        QFETCH(QString, medium);
        QFETCH(QString, reason);
        SmallDisk disk;
        QVERIFY(disk.valid());
        QVERIFY(put(disk.filePath(QString::fromLatin1(INSTALLED_DEFAULTS_FILE_NAME)),
                    defaults_json("clé des tests de fichiers")));
        qt_passwords_test::set_exe_dir(disk.path());
        _load_passwords();
        // This save goes through while the disk still takes data; its bytes and the folder listing
        // are what the failed save is measured against.
        QVERIFY(_save_passwords().ok);
        const QString passwords = disk.filePath(QString::fromLatin1(PASSWORDS_FILE_NAME));
        const QByteArray saved = read_all(passwords);
        const QStringList before = disk.entries();
        SMALL_DISK_MAKE_MEDIUM(disk, medium);

        // Both helpers are armed first, because the dialog and the box are answered while
        // run_change_password is still running; their flags are read once it has returned.
        auto dlg = fill_change(PW_TECH, QStringLiteral("Nouveau-7"), QStringLiteral("Nouveau-7"));
        auto box = answer_message_box(QMessageBox::Ok);
        QVERIFY(run_change_password(nullptr, QStringLiteral("tech")));
        disk.make_writable();
        QVERIFY(dlg->answered);
        QVERIFY(box->found);
        QVERIFY2(box->title != QStringLiteral("Succès"), qPrintable(box->text));
        QCOMPARE(box->icon, QMessageBox::Warning);
        QVERIFY2(box->text.contains(reason), qPrintable(box->text));
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), QStringLiteral("Nouveau-7"));

        QCOMPARE(read_all(passwords), saved);
        QCOMPARE(disk.entries(), before);
        // Loading again stands for the next start: the old password comes back from the untouched
        // file.
        _load_passwords();
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), PW_TECH);
    }

    // A FIFO in place of a file the store reads at start: refused at once,
    // the levels keep their installed defaults.
    void password_store_never_waits_on_a_fifo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("passwords file") << QString::fromLatin1(PASSWORDS_FILE_NAME);
        QTest::newRow("former plain file") << QString::fromLatin1(FORMER_PASSWORDS_FILE_NAME);
    }

    void password_store_never_waits_on_a_fifo()
    {
        QFETCH(QString, name);
        QTemporaryDir exe;
        QVERIFY(put(exe.filePath(QString::fromLatin1(INSTALLED_DEFAULTS_FILE_NAME)),
                    defaults_json("clé des tests de fichiers")));
        QVERIFY(make_fifo(exe.filePath(name)));
        qt_passwords_test::set_exe_dir(exe.path());
        // Opening a FIFO for reading normally blocks until a writer appears, so a plain open in
        // _load_passwords would hang here.
        QVERIFY2(ends_without_a_writer(exe.filePath(name), [] { _load_passwords(); }),
                 "the start-up waited on a FIFO");
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), PW_TECH);
        QCOMPARE(UI_ACCESS_LEVELS.password("admin"), PW_ADMIN);
    }

    // The settings file is read whole at each opening: a FIFO or an
    // oversized file is left alone, and the program goes on without it.
    void settings_file_that_cannot_be_read_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("larger than any settings") << "huge";
    }

    void settings_file_that_cannot_be_read()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(QFileInfo(settings_file()).absolutePath()));
        QByteArray huge;
        if (kind == QLatin1String("fifo")) {
            QVERIFY(make_fifo(settings_file()));
        } else {
            // 3 << 20 is 3,145,728 bytes of padding after a well-formed history entry. If the file
            // were read after all, that entry would turn up in history and the comparison with an
            // empty list would fail.
            huge = QByteArrayLiteral("[login]\nip_history=10.0.0.1\n[bruit]\nvaleur=") + QByteArray(3 << 20, 'a')
                   + '\n';
            QVERIFY(put(settings_file(), huge));
        }
        // Starts with a marker, so an empty list at the end proves that ip_history ran and
        // returned nothing.
        QStringList history{QStringLiteral("(not read)")};
        bool restored = true;
        QWidget window;
        QVERIFY2(ends_without_a_writer(settings_file(),
                                       [&] {
                                           history = ip_history();
                                           push_ip_history(QStringLiteral("10.0.0.2"));
                                       }),
                 "the settings waited on a FIFO");
        restored = restore_geometry(&window, QStringLiteral("HomeWindow"));
        save_geometry(&window, QStringLiteral("HomeWindow"));
        QCOMPARE(history, QStringList());
        QVERIFY(!restored);
        // The push and the geometry save above also had a chance to write: the big file must keep
        // its bytes, and no regular file may have taken the FIFO's place.
        if (kind == QLatin1String("huge"))
            QVERIFY2(read_all(settings_file()) == huge, "the oversized settings file was rewritten");
        else
            QVERIFY(!QFileInfo(settings_file()).isFile());
    }

    // A setting that cannot be saved is logged and the file stays as it
    // was, also where the store's own commit would leave it empty.
    void settings_that_cannot_be_saved_data()
    {
        QTest::addColumn<QString>("medium");
        QTest::newRow("read-only medium") << "read-only";
        QTest::newRow("full disk") << "full";
        QTest::newRow("less room than the file takes") << "short";
    }

    void settings_that_cannot_be_saved()
    {
        QFETCH(QString, medium);
        SmallDisk disk;
        QVERIFY(disk.valid());
        if (!disk.mounted())
            QSKIP("the settings store has no seam: no full disk without the right to mount");
        const QByteArray config_home = qgetenv("XDG_CONFIG_HOME");
        // Changing the variable is not enough, as QSettings keeps the paths it has worked out;
        // setPath moves them for both formats.
        const auto set_config_home = [](const QString &folder) {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
            for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
                QSettings::setPath(format, QSettings::UserScope, folder);
        };
        // Runs on a failed check too, and before disk is destroyed, since locals go in reverse
        // order of declaration.
        const auto back_home = qScopeGuard([&] { set_config_home(QFile::decodeName(config_home)); });
        set_config_home(disk.path());

        push_ip_history(QStringLiteral("10.0.0.1"));
        const QByteArray saved = read_all(settings_file());
        QVERIFY(saved.contains("10.0.0.1"));
        if (medium == QLatin1String("read-only"))
            QVERIFY(disk.make_read_only());
        else
            QVERIFY(disk.fill(medium == QLatin1String("short") ? 4096 : 0));
        QString log;
        {
            StderrCapture capture;
            QVERIFY(capture.capturing());
            push_ip_history(QStringLiteral("10.0.0.2"));
            QWidget window;
            save_geometry(&window, QStringLiteral("HomeWindow"));
            log = capture.stop();
        }
        disk.make_writable();
        // One message comes from push_ip_history and one from save_geometry, hence two.
        QCOMPARE(log.count(QStringLiteral("Sauvegarde des réglages utilisateur échouée : ") + settings_file()), 2);
        QCOMPARE(read_all(settings_file()), saved);
        const QString folder = QFileInfo(settings_file()).absolutePath();
        // The folder holds the settings file alone, with no lock or temporary file beside it.
        QCOMPARE(disk.entries(folder), QStringList{QFileInfo(settings_file()).fileName()});
    }
};

ORVELA_TEST_MAIN(TestShellOddFiles)
#include "tst_shell_odd_files.moc"
