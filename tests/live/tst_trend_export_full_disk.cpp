/*
 * Checks that a CSV export which cannot be written raises a warning box with the medium's reason
 * and leaves the earlier export byte for byte as it was.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "message_box_helper.h"
#include "small_disk.h"
#include "support_graph_rig.h"

// The trend export over an older one on a disk that takes nothing.
class TestTrendExportFullDisk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void export_that_cannot_be_written_data()
    {
        small_disk_media_rows();
    }

    void export_that_cannot_be_written()
    {
        QFETCH(QString, medium);
        QFETCH(QString, reason);
        SmallDisk disk;
        QVERIFY(disk.valid());
        const QString path = disk.filePath(QStringLiteral("trend.csv"));
        const QByteArray old("Timestamp;Date/Heure;Tamb\r\n1.000;01/01/2025 00:00:01;20.00\r\n");
        {
            // The inner scope closes the file, so the old bytes are written out before the medium
            // is made to refuse writes.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        SMALL_DISK_MAKE_MEDIUM(disk, medium);

        GraphRig rig;
        rig.view->set_save_file_name_fn([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
        rig.fill(QStringLiteral("Tamb"), {{20, 21}});
        rig.click_var(QStringLiteral("Tamb"));
        // Set up before the click, so that a box opened while the click is still being handled
        // gets its answer.
        auto seen = answer_message_box(QMessageBox::Ok);
        rig.click(QStringLiteral("📁 Exporter CSV"));
        QTRY_VERIFY(seen->found);
        disk.make_writable();
        QCOMPARE(seen->title, QStringLiteral("Erreur export"));
        QCOMPARE(seen->icon, QMessageBox::Warning);
        QVERIFY2(seen->text.startsWith(reason), qPrintable(seen->text));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // The exact list also fails on a partial or temporary file left beside the old export.
        QCOMPARE(disk.entries(), QStringList{QStringLiteral("trend.csv")});
    }
};

ORVELA_TEST_MAIN(TestTrendExportFullDisk)
#include "tst_trend_export_full_disk.moc"
