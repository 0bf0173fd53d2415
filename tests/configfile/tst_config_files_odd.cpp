#include "folder_test_main.h"
#include <QtTest>

#include "configfile/config_import.h"
#include "configfile/qt_config_io.h"
#include "fifo_guard.h"
#include "link/data_model.h"
#include "link/qt_workers.h"
#include "small_disk.h"
#include "support_modals.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>

#include <variant>

// The configuration file when the disk takes nothing, and when the chosen
// file is no plain file.

namespace {

const QByteArray OLD_EXPORT("# ORVELA3 – Export configuration – 01/02/2025 10:00:00\n[SECTION:PARAMETRES]\nP01 | 5");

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

}  // namespace

class TestConfigFilesOdd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An export over an older one on a disk that takes nothing: the failure
    // box with the system's reason, never the success box, and the older
    // export whole.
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
        const QString path = disk.filePath(QStringLiteral("orvela3_config.txt"));
        QVERIFY(put(path, OLD_EXPORT));
        SMALL_DISK_MAKE_MEDIUM(disk, medium);

        AppCore core;
        core.ui_access_level = 2;
        DataModel model;
        model.set(QStringLiteral("SN"), QStringLiteral("12AB34CD"));
        auto boxes = std::make_shared<QStringList>();
        auto done = script_modals([boxes, path](QWidget *w) {
            if (auto *d = qobject_cast<SectionSelectDialog *>(w)) {
                d->accept();
                return false;
            }
            if (auto *f = qobject_cast<QFileDialog *>(w)) {
                // Accepted from a timer of its own: the dialog asks whether
                // to replace the older export, and that box must find this
                // script's timer free to answer it.
                QPointer<QFileDialog> guard(f);
                QTimer::singleShot(0, f, [guard, path] {
                    if (guard)
                        choose_file(guard, path);
                });
                return false;
            }
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
                    yes->click();  // the file dialog's "replace it?"
                    return false;
                }
                *boxes << box->windowTitle() << box->text();
                box->accept();
                return true;
            }
            return false;
        });
        do_export(core, model, ScheduleTransitions{{31, 0, 1}}, std::nullopt, nullptr);
        disk.make_writable();
        QVERIFY(*done);
        QCOMPARE(boxes->size(), 2);
        QCOMPARE(boxes->value(0), QStringLiteral("Erreur export"));
        QVERIFY2(boxes->value(1).startsWith(QStringLiteral("Impossible d'exporter :\n") + reason),
                 qPrintable(boxes->value(1)));
        QCOMPARE(read_all(path), OLD_EXPORT);
        QCOMPARE(disk.entries(), QStringList{QStringLiteral("orvela3_config.txt")});
    }

    // A FIFO chosen as the file to import is refused at once with the
    // reader's own text.
    void import_never_waits_on_a_fifo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvela3_config.txt"));
        QVERIFY(make_fifo(path));
        std::variant<QStringList, QString> read;
        QVERIFY2(ends_without_a_writer(path, [&] { read = read_config_lines(path); }), "the import waited on a FIFO");
        QVERIFY(std::holds_alternative<QString>(read));
        QVERIFY2(std::get<QString>(read).startsWith(QStringLiteral("Pas un fichier ordinaire")),
                 qPrintable(std::get<QString>(read)));
    }
};

ORVELA_TEST_MAIN(TestConfigFilesOdd)
#include "tst_config_files_odd.moc"
