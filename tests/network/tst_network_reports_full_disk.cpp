/*
 * Clicks the CSV or PDF report button of a NetworkWindow when the chosen path already holds an
 * older report and the disk is full or read-only. Each data row gives the report kind, the medium
 * and the start of the message expected. The order matters: the old report is written, the medium
 * is spoiled, one device is added, then the button is clicked. The error box must appear, and the
 * old report must survive byte for byte.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "message_box_helper.h"
#include "network/qt_network.h"
#include "small_disk.h"
#include "test_addresses.h"

#include <QPushButton>

// The explorer's reports over older ones on a disk that takes nothing.
class TestNetworkReportsFullDisk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void report_that_cannot_be_written_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QString>("text");
        QTest::newRow("CSV, full disk") << "csv"
                                        << "full"
                                        << "Impossible d'écrire le rapport :\nDisque plein";
        QTest::newRow("CSV, read-only medium")
            << "csv"
            << "read-only"
            << "Impossible d'écrire le rapport :\nSupport en lecture seule";
        QTest::newRow("PDF, full disk") << "pdf"
                                        << "full"
                                        << "Impossible d'exporter le PDF :\nDisque plein";
        QTest::newRow("PDF, read-only medium")
            << "pdf"
            << "read-only"
            << "Impossible d'exporter le PDF :\nSupport en lecture seule";
    }

    void report_that_cannot_be_written()
    {
        QFETCH(QString, report);
        QFETCH(QString, medium);
        QFETCH(QString, text);
        SmallDisk disk;
        QVERIFY(disk.valid());
        const QString name = QStringLiteral("orvela3_report.") + report;
        const QString path = disk.filePath(name);
        const QByteArray old = report == QLatin1String("csv") ? QByteArray("IP;S/N\r\n10.0.0.1;00000001\r\n")
                                                              : QByteArray("%PDF-1.4\n% un ancien rapport\n%%EOF\n");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        // The block above has closed the file, so the old report is complete before the medium
        // stops taking writes.
        SMALL_DISK_MAKE_MEDIUM(disk, medium);

        NetworkWindow w(nullptr, 2);
        w._ask_save_name = [&](const QString &, const QString &, const QString &) { return path; };
        ScannedDevice d;
        d.ip = test_ip("62.1");
        d.sn = QStringLiteral("00A1B2C3");
        w._on_device_found(d);
        // Set up before the click, because the box comes up while the click is being handled.
        auto box = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(report == QLatin1String("csv") ? w._btn_report : w._btn_pdf, Qt::LeftButton);
        disk.make_writable();
        QVERIFY(box->found);
        QCOMPARE(box->title, QStringLiteral("Erreur export"));
        // Only the start is compared, so the message may go on after the cause.
        QVERIFY2(box->text.startsWith(text), qPrintable(box->text));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // A partial or temporary file left beside the old report would add an entry here.
        QCOMPARE(disk.entries(), QStringList{name});
    }
};

ORVELA_TEST_MAIN(TestNetworkReportsFullDisk)
#include "tst_network_reports_full_disk.moc"
