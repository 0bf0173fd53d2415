/*
 * Runs four writers against a disk that refuses them and judges what each leaves behind. The data
 * function crosses the writers with two media; the test function puts an older file on a
 * SmallDisk, makes the medium refuse, calls the writer and keeps the text of the PackageFileError
 * it throws. The order counts: the older file has to be there before the medium changes, and the
 * medium is made writable again before the checks.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "firmware/fw_merge.h"
#include "firmware/orvela3pkg_format.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "small_disk.h"

// The firmware files on a disk that takes nothing: the package, a unified
// image (also the package's extracted images) and the update's temporary
// section file. The reason is the system's, the older file stays whole and
// nothing is left behind.

namespace {

// Both sections are filled in, and the regulation 2.3.0 meets the BLE's minimum of 2.0.0, so the
// spec does not contradict itself.
PackageSpec small_spec()
{
    PackageSpec s;
    s.pkg_name = QStringLiteral("ORVELA3_R2.3.0_B2.0.0");
    s.regul_bin = QByteArray(200, '\x11');
    s.regul_version = QStringLiteral("2.3.0");
    s.regul_min_boot = QStringLiteral("1.0");
    s.ble_bin = QByteArray(100, '\x22');
    s.ble_version = QStringLiteral("2.0.0");
    s.ble_min_boot = QStringLiteral("1.0");
    s.ble_min_regul = QStringLiteral("2.0.0");
    return s;
}

}  // namespace

class TestFirmwareFilesFullDisk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void file_that_cannot_be_written_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QString>("reason");
        for (const char *writer : {"package", "unified image", "large unified image", "section file"}) {
            QTest::addRow("%s, full disk", writer) << writer << "full"
                                                   << "Disque plein";
            QTest::addRow("%s, read-only medium", writer) << writer << "read-only"
                                                          << "Support en lecture seule";
        }
    }

    void file_that_cannot_be_written()
    {
        QFETCH(QString, writer);
        QFETCH(QString, medium);
        QFETCH(QString, reason);
        SmallDisk disk;
        QVERIFY(disk.valid());
        // The section writer picks its own file name, so this row has no older file to preserve.
        const bool section = writer == QLatin1String("section file");
        const QString name = section ? QString() : QStringLiteral("ancien.bin");
        const QByteArray old("ancien fichier, à garder");
        if (!section) {
            QFile f(disk.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        SMALL_DISK_MAKE_MEDIUM(disk, medium);

        // write_section_tempfile() takes no path; TMPDIR is what leads it to the small disk.
        const QByteArray saved_tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(disk.path()));
        // Stays as it is when a writer returns without throwing, so the check on the reason fails
        // and prints it.
        QString error = QStringLiteral("(written)");
        try {
            if (writer == QLatin1String("package")) {
                build_package(disk.filePath(name), small_spec());
            } else if (writer == QLatin1String("unified image")) {
                write_file_atomically(disk.filePath(name), QByteArray(1000, '\x33'));
            } else if (writer == QLatin1String("large unified image")) {
                write_file_atomically(disk.filePath(name), QByteArray(200000, '\x33'));
            } else {
                Section s;
                s.bin_data = QByteArray(1000, '\x44');
                // Reached only if the write succeeded; a writer that throws has to remove its own
                // partial file.
                cleanup_tempfile(write_section_tempfile(s));
            }
        } catch (const PackageFileError &e) {
            error = QString::fromUtf8(e.what());
        }
        qputenv("TMPDIR", saved_tmpdir);
        disk.make_writable();
        QVERIFY2(error.startsWith(reason), qPrintable(error));
        if (section) {
            QCOMPARE(disk.entries(), QStringList());
            return;
        }
        QFile f(disk.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // The whole listing is compared, so a leftover temporary file fails the row too.
        QCOMPARE(disk.entries(), QStringList{name});
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestFirmwareFilesFullDisk)
#include "tst_firmware_files_full_disk.moc"
