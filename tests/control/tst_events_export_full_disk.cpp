/*
 * Writes an older CSV to a small disk, makes the disk refuse data, then exports one event over
 * that file through the tab's own button. The export must report the failure in a critical box and
 * leave the older file byte for byte as it was, with nothing else beside it.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "control/qt_events.h"
#include "message_box_helper.h"
#include "small_disk.h"

#include <QPushButton>

// The event-log export over an older one on a disk that takes nothing.
class TestEventsExportFullDisk : public QObject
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
        const QString path = disk.filePath(QStringLiteral("evenements.csv"));
        // The literal is split after the byte order mark because the hex escape would otherwise
        // take in the first letters of Date as further digits.
        const QByteArray old("\xEF\xBB\xBF"
                             "Date / Heure;Type;Description;Niveau\r\n01/03/25 08:00:00;Information;x;INFO\r\n");
        {
            // Written and closed by the end of the block, before the disk is made to refuse data.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        SMALL_DISK_MAKE_MEDIUM(disk, medium);

        EvenementsTab tab;
        tab.show();
        tab.append_event(QStringLiteral("02/03/25 09:00:00"), QStringLiteral("Warning"), QStringLiteral("Sonde absente"),
                         QStringLiteral("WARNING"));
        tab.set_save_file_name_fn([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
        auto box = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(tab.export_button(), Qt::LeftButton);
        disk.make_writable();
        QVERIFY(box->found);
        QCOMPARE(box->title, QStringLiteral("Export CSV"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QVERIFY2(box->text.startsWith(QStringLiteral("Impossible d'écrire le fichier :\n") + reason),
                 qPrintable(box->text));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // A leftover temporary file would show up in this list.
        QCOMPARE(disk.entries(), QStringList{QStringLiteral("evenements.csv")});
    }
};

ORVELA_TEST_MAIN(TestEventsExportFullDisk)
#include "tst_events_export_full_disk.moc"
