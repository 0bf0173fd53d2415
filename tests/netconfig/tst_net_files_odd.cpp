/*
 * Exercises two awkward file cases. A report is exported over an existing CSV on a medium that
 * refuses the write: the box must give the reason, and the old file must stay byte for byte with
 * nothing left beside it. Then a FIFO is handed to ConfigFile, which must throw instead of
 * blocking until some writer appears.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "fifo_guard.h"
#include "message_box_helper.h"
#include "netconfig/net_config_matrix.h"
#include "netconfig/net_config_reference.h"
#include "small_disk.h"
#include "test_addresses.h"

#include <QPushButton>
#include <QTemporaryDir>

// The configuration tool's files: its report on a disk that takes nothing,
// and a reference that is no plain file.
class TestNetFilesOdd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void report_that_cannot_be_written_data()
    {
        small_disk_media_rows();
    }

    void report_that_cannot_be_written()
    {
        QFETCH(QString, medium);
        QFETCH(QString, reason);
        SmallDisk disk;
        QVERIFY(disk.valid());
        const QString path = disk.filePath(QStringLiteral("orvela3_diff.csv"));
        const QByteArray old("\xEF\xBB\xBFSection;\xC3\x89l\xC3\xA9ment;Fichier\r\n");
        {
            // The block's end closes the file, so the old bytes are written out before the medium
            // changes.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        SMALL_DISK_MAKE_MEDIUM(disk, medium);

        ToolDeviceEntry e;
        e.ip = test_ip("61.1");
        e.sn = QStringLiteral("0A");
        e.all_params = {{"P01", "1", "2", false}};
        e.has_ref = true;
        DeviceDiffMatrixDialog m({e}, nullptr, true);
        m._ask_save_name = [&](const QString &, const QString &, const QString &) { return path; };
        // Set up before the click, because the export and its box run inside the click itself.
        auto box = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(m.report_button(), Qt::LeftButton);
        // Writing is restored before the first check, since a failing check leaves the function at
        // once.
        disk.make_writable();
        QVERIFY(box->found);
        QCOMPARE(box->title, QStringLiteral("Export impossible"));
        QVERIFY2(box->text.startsWith(reason), qPrintable(box->text));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // A leftover partial or temporary file would show up here as a second entry.
        QCOMPARE(disk.entries(), QStringList{QStringLiteral("orvela3_diff.csv")});
    }

    // A FIFO chosen as the reference is refused at once with the reader's text.
    void reference_never_waits_on_a_fifo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("reference.txt"));
        QVERIFY(make_fifo(path));
        // This start value survives if the constructor returns without throwing, so the last check
        // then fails and prints "(read)".
        QString error = QStringLiteral("(read)");
        QVERIFY2(ends_without_a_writer(path,
                                       [&] {
                                           try {
                                               ConfigFile reference(path);
                                           } catch (const ConfigFileError &e) {
                                               error = QString::fromUtf8(e.what());
                                           }
                                       }),
                 "the reference reader waited on a FIFO");
        QVERIFY2(error.startsWith(QStringLiteral("Pas un fichier ordinaire")), qPrintable(error));
    }
};

ORVELA_TEST_MAIN(TestNetFilesOdd)
#include "tst_net_files_odd.moc"
