#include "folder_test_main.h"
#include <QtTest>

#include "message_box_helper.h"
#include "support_import_station.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

class TestConfigImportFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Exported from one controller, imported into another in the same state:
    // nothing differs, nothing is ticked, nothing is written or stored.
    void round_trip_gives_no_difference()
    {
        Station a, b;
        QVERIFY(a.start());
        QVERIFY(b.start());
        a.load();
        QTemporaryDir dir;
        const QString path = a.export_to(dir.filePath(QStringLiteral("a.txt")));
        b.link.sim->clear_requests();

        QWidget host;
        auto seen = std::make_shared<Seen>();
        auto done = script_import(path, seen);
        do_import(*b.link.app, b.model, b.schedule.get(), b.calendar.get(), &host);
        QTRY_VERIFY_WITH_TIMEOUT(finished_progress(host), 20000);
        QVERIFY(*done);
        QVERIFY(seen->diff_shown);
        QCOMPARE(seen->param_ticks, 0);
        QCOMPARE(seen->tr_ticks, 0);
        QCOMPARE(seen->ex_ticks, 0);
        QCOMPARE(b.writes(), 0);
        QCOMPARE(finished_progress(host)->lines(), QStringList{QStringLiteral("✓ \nImportation terminée avec succès.")});
        QCOMPARE(finished_progress(host)->windowTitle(), QStringLiteral("Import terminé"));
        // The comparison read left the tabs showing the controller.
        QCOMPARE(b.schedule->sched_transitions(), a.schedule->sched_transitions());
        QTRY_VERIFY(host.findChildren<ConfigImportRun *>().isEmpty());
    }

    // Changed file against the controller: merge of the time program, replace
    // of the calendar, one parameter; every write checked in the controller.
    void merge_and_replace_write_the_controller()
    {
        Station a, b;
        QVERIFY(a.start());
        QVERIFY(b.start());
        QVERIFY(a.link.sim->set_parameter(10, 55));
        auto table_a = a.link.sim->timetable();
        table_a[0].mode = 1;                // Monday-Friday 07:00 now frost protection
        table_a[4] = {0x7F, 23 * 3600, 1};  // and a new 23:00 every day
        a.link.sim->set_timetable(table_a);
        SimCalendarException extra;
        extra.start_day = 2, extra.start_month = 2, extra.start_year = 99, extra.start_weekday = 1;
        extra.end_day = 3, extra.end_month = 2, extra.end_year = 99, extra.end_weekday = 2;
        extra.mode = 3, extra.id = 40;
        a.link.sim->set_calendar({extra});
        a.load();
        QTemporaryDir dir;
        const QString path = a.export_to(dir.filePath(QStringLiteral("a.txt")));
        b.link.sim->clear_requests();

        QWidget host;
        auto seen = std::make_shared<Seen>();
        auto done = script_import(path, seen, [](ImportDiffDialog *d) {
            QTest::mouseClick(d->schedule_mode_group()->button(1), Qt::LeftButton);
        });
        do_import(*b.link.app, b.model, b.schedule.get(), b.calendar.get(), &host);
        QTRY_VERIFY_WITH_TIMEOUT(finished_progress(host), 30000);
        QVERIFY(*done);
        QCOMPARE(seen->param_ticks, 1);
        // The dialog opens on replace, every line of a differing part ticked;
        // the click on merge then ticks the two lines the controller lacks.
        QCOMPARE(seen->tr_ticks, 5);
        QCOMPARE(seen->ex_ticks, 1);

        QCOMPARE(b.link.sim->parameter(10), std::optional<quint16>(55));
        QCOMPARE(b.model.get(QStringLiteral("P10")), QStringLiteral("5.5 °C"));
        // Merged: 07:00 Monday-Friday takes the file's mode, 23:00 added, in time order.
        const auto table = b.link.sim->timetable();
        QCOMPARE(int(table[0].time), 7 * 3600);
        QCOMPARE(int(table[0].mode), 1);
        QCOMPARE(int(table[4].time), 23 * 3600);
        QCOMPARE(int(table[5].mode), 255);  // empty
        QCOMPARE(b.schedule->sched_transitions().size(), 5);
        // Replaced: the controller's exceptions deleted by id, the file's written.
        const auto held = b.link.sim->calendar();
        QCOMPARE(held.size(), 1);
        QCOMPARE(int(held[0].start_year), 99);
        QCOMPARE(b.calendar->cal_exceptions().size(), 1);
        QCOMPARE(b.calendar->cal_exceptions()[0].id, int(held[0].id));
        // The store comes last, once.
        const QList<SimRequest> all = b.link.sim->requests();
        QCOMPARE(all.last().command, 103);
        QCOMPARE(all.last().object, 6);
        QCOMPARE(b.link.requests(103, 6).size(), 1);
        QCOMPARE(finished_progress(host)->windowTitle(), QStringLiteral("Import terminé"));
        QVERIFY(b.link.sim->flash_parameter(10) == std::optional<quint16>(55));
    }

    // A file saved from another controller: its BACnet id and its factory
    // reset do not start ticked, the other differences do, and the dialog
    // says why; with this controller's own serial number the id is ticked.
    void file_of_another_controller_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<bool>("note");
        QTest::newRow("another controller") << "1234ABCD" << 1 << true;
        QTest::newRow("this controller") << "00C0FFEE" << 2 << false;
    }

    void file_of_another_controller()
    {
        QFETCH(QString, serial);
        QFETCH(int, ticks);
        QFETCH(bool, note);
        Station b;
        QVERIFY(b.start());
        b.load();  // the window's "SN" is 00C0FFEE
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("c.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# ORVELA3 \xe2\x80\x93 Export configuration \xe2\x80\x93 01/01/2026 10:00:00\n# S/N : "
                + serial.toUtf8() + "\n\n\n[SECTION:PARAMETRES]\nP10 | 5.5 \xc2\xb0"
                                    "C\nP74 | 2\nP117 | 4321\n");
        f.close();
        QWidget host;
        auto seen = std::make_shared<Seen>();
        QString why;
        auto done = script_import(f.fileName(), seen, [&why](ImportDiffDialog *d) {
            if (auto *l = d->findChild<QLabel *>(QStringLiteral("diff_params_note")))
                why = l->text();
            for (const auto &[code, box] : d->param_boxes())
                box->setChecked(false);  // nothing written
        });
        do_import(*b.link.app, b.model, b.schedule.get(), b.calendar.get(), &host);
        QTRY_VERIFY_WITH_TIMEOUT(finished_progress(host), 20000);
        QVERIFY(*done);
        QCOMPARE(seen->param_ticks, ticks);
        QCOMPARE(!why.isEmpty(), note);
        if (note)
            QVERIFY(why.contains(serial) && why.contains(QStringLiteral("00C0FFEE")));
    }

    // Refusals that come before any read of the controller.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("newer format") << QByteArray("# CONFIG_FORMAT_VERSION : 2\n[SECTION:PARAMETRES]\nP10 | 1") << 2
                                      << "Version incompatible"
                                      << "Format v2 (outil supporte jusqu'à v1).\nMettez l'outil à jour.";
        QTest::newRow("not UTF-8") << QByteArray("P10 | caf\xe9") << 2 << "Erreur"
                                   << "Impossible de lire le fichier :\n";
        QTest::newRow("too large") << QByteArray(CONFIG_FILE_MAX_BYTES + 10, '#') << 3 << "Erreur"
                                   << "Impossible de lire le fichier :\nFichier trop volumineux";
        QTest::newRow("access level") << QByteArray("P10 | 1") << 1 << "Accès restreint"
                                      << "L'import de configuration est réservé";
    }

    void refusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, level);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Station b;
        QVERIFY(b.start());
        b.link.app->ui_access_level = level;
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("c.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QWidget host;
        auto seen = std::make_shared<Seen>();
        auto done = script_import(f.fileName(), seen);
        do_import(*b.link.app, b.model, b.schedule.get(), b.calendar.get(), &host);
        QVERIFY(*done);
        QCOMPARE(seen->boxes.value(0), title);
        QVERIFY2(seen->boxes.value(1).startsWith(text), qPrintable(seen->boxes.value(1)));
        QCOMPARE(b.link.sim->request_count(), 0);
        QVERIFY(host.findChildren<ConfigImportRun *>().isEmpty());
    }

    // A silent controller: every read fails, the comparison says so, and
    // only the parameters can still be applied.
    void failed_reads_are_named()
    {
        Station b;
        QVERIFY(b.start());
        b.link.sim->add_fault(SimFault::silence());
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("c.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[SECTION:PARAMETRES]\nP10 | 4.5 °C\n[SECTION:PROGRAMME_HORAIRE]\n"
                "TR | days_mask=1 | time_sec=0 | mode=1");
        f.close();
        QWidget host;
        auto seen = std::make_shared<Seen>();
        QStringList banner;
        auto done = script_import(f.fileName(), seen, [&banner](ImportDiffDialog *d) {
            for (QLabel *l : d->findChildren<QLabel *>())
                banner << l->text();
            QVERIFY(d->transition_boxes().isEmpty());
        });
        do_import(*b.link.app, b.model, b.schedule.get(), b.calendar.get(), &host);
        QTRY_VERIFY_WITH_TIMEOUT(finished_progress(host), 30000);
        QVERIFY(*done);
        QVERIFY(banner.contains(QStringLiteral("⚠ Lecture échouée : paramètres, programme horaire, calendrier\n"
                                               "Comparaison partielle. L'import peut quand même être appliqué.")));
        QCOMPARE(seen->param_ticks, 1);  // "?" against the file's value
        QCOMPARE(finished_progress(host)->windowTitle(), QStringLiteral("Import partiel"));
        // The suppress flags are cleared again.
        QVERIFY(!b.schedule->editor()->suppress_errors());
        QVERIFY(!b.calendar->editor()->suppress_errors());
    }
};

ORVELA_TEST_MAIN(TestConfigImportFlow)
#include "tst_config_import_flow.moc"
