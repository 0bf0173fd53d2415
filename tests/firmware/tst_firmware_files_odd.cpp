/*
 * Hands a FIFO to three readers and to the check made before a raw image is sent, each under a
 * guard that tells whether the call ended without a writer. The readers' results and exceptions
 * are reduced to one text, outcome, which the end of the test compares. The check reports through
 * a modal box instead, so its answer is armed before the call.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "fifo_guard.h"
#include "firmware/fw_file_choice.h"
#include "firmware/orvela3pkg_format.h"
#include "message_box_helper.h"

#include <QTemporaryDir>

// The firmware windows' readers given a FIFO for a package or an image: each
// refuses it at once instead of waiting for a writer that never comes.
class TestFirmwareFilesOdd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reader_never_waits_on_a_fifo_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::newRow("package (also the image an update sends)") << "package";
        QTest::newRow("image details") << "details";
        QTest::newRow("factory image check") << "factory";
    }

    void reader_never_waits_on_a_fifo()
    {
        QFETCH(QString, reader);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("firmware.orvela3pkg"));
        QVERIFY(make_fifo(path));
        // Remains if read_package() returns without throwing, which then fails the package row.
        QString outcome = QStringLiteral("(not read)");
        QVERIFY2(ends_without_a_writer(path,
                                       [&] {
                                           // Exceptions become text inside the callable, so
                                           // neither type passes through the guard.
                                           try {
                                               if (reader == QLatin1String("package"))
                                                   read_package(path);
                                               else if (reader == QLatin1String("details"))
                                                   outcome = raw_image_info(path).value_or(QStringLiteral("(none)"));
                                               else
                                                   outcome = is_factory_image(path) ? QStringLiteral("(factory)")
                                                                                    : QStringLiteral("(none)");
                                           } catch (const PackageFileError &e) {
                                               outcome = e.message();
                                           } catch (const OrvelaPackageError &e) {
                                               outcome = e.message();
                                           }
                                       }),
                 "the reader waited on a FIFO");
        // The package reader explains its refusal in an exception. The two image readers give no
        // reason: an empty optional and a false both become "(none)", which still differs from
        // "(not read)".
        if (reader == QLatin1String("package"))
            QVERIFY2(outcome.startsWith(QStringLiteral("Pas un fichier ordinaire")), qPrintable(outcome));
        else
            QCOMPARE(outcome, QStringLiteral("(none)"));
    }

    // The check before a raw image is sent shows the reader's reason in its box.
    void raw_image_check_refuses_a_fifo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("regul.bin"));
        QVERIFY(make_fifo(path));
        // Starts as true so that the refusal has to come from the check itself.
        bool accepted = true;
        // Armed first because the box is modal: the check cannot return until something closes it.
        auto box = answer_message_box(QMessageBox::Ok);
        QVERIFY2(ends_here_without_a_writer(path, [&] { accepted = raw_image_acceptable(nullptr, path, 0, {}); }),
                 "the check waited on a FIFO");
        QVERIFY(!accepted);
        QVERIFY(box->found);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QVERIFY2(box->text.startsWith(QStringLiteral("Impossible de lire le fichier :\nPas un fichier ordinaire")),
                 qPrintable(box->text));
    }
};

// The box needs widgets, unlike the full-disk tests, hence the other main macro.
ORVELA_TEST_MAIN(TestFirmwareFilesOdd)
#include "tst_firmware_files_odd.moc"
