#include "folder_test_main.h"
#include <QtTest>

#include "support_import_station.h"
#include "support_release_gate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

// The comparison read loses one slot or one exception to a late or missing
// reply; merge and replace start from the controller's list as read, so the
// part it belongs to must be left as the controller holds it.
class TestConfigImportPartialRead : public QObject
{
    Q_OBJECT

private:
    static CalendarExceptionRecord file_exception(int day, int month, int mode)
    {
        CalendarExceptionRecord e;
        e.start_day = day, e.start_month = month, e.start_year = 27;
        e.end_day = day, e.end_month = month, e.end_year = 27;
        e.start_hour = 0, e.start_min = 0, e.end_hour = 23, e.end_min = 59;
        e.start_weekday = _weekday(day, month, 27), e.end_weekday = e.start_weekday;
        e.mode = mode;
        return e;
    }

private Q_SLOTS:
    void part_read_in_part_is_not_written_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<Release>("when");
        QTest::addColumn<bool>("complete");
        // The controller holds 4 transitions and 3 exceptions; slot 2 and the
        // second exception are the ones whose reply is late or lost.
        QTest::newRow("slot: reply in time") << "schedule" << true << Release::InTime << true;
        QTest::newRow("slot: reply after the time-out, before the next read")
            << "schedule" << true << Release::BeforeNext << false;
        QTest::newRow("slot: reply after the next read went out")
            << "schedule" << true << Release::AfterNext << false;
        QTest::newRow("slot: no reply") << "schedule" << false << Release::BeforeNext << false;
        QTest::newRow("exception: reply in time") << "calendar" << true << Release::InTime << true;
        QTest::newRow("exception: reply after the time-out, before the next read")
            << "calendar" << true << Release::BeforeNext << false;
        QTest::newRow("exception: reply after the next read went out")
            << "calendar" << true << Release::AfterNext << false;
        QTest::newRow("exception: no reply") << "calendar" << false << Release::BeforeNext << false;
    }

    void part_read_in_part_is_not_written()
    {
        QFETCH(QString, part);
        QFETCH(bool, hold);
        QFETCH(Release, when);
        QFETCH(bool, complete);
        const bool schedule = part == QLatin1String("schedule");

        Station b;
        QVERIFY(b.start());
        if (when == Release::InTime)
            b.link.app->set_ack_timeout(5.0);  // the reply comes long before the client gives up
        const SimMatch late = schedule ? SimMatch{102, 11, 2} : SimMatch{102, 22, 1};
        b.link.sim->add_fault(hold ? SimFault::hold(late, 1) : SimFault::silence(late, 1));
        auto gate = std::make_shared<ReleaseGate>(b.link.app->tcp(), *b.link.sim, late, when);
        b.link.app->set_dvk(std::make_shared<DvkDriver>(gate));
        const auto table_before = b.link.sim->timetable();
        const QList<SimCalendarException> calendar_before = b.link.sim->calendar();
        QCOMPARE(calendar_before.size(), 3);

        // The file: one transition the controller lacks, four exceptions of its own.
        QStringList lines{QStringLiteral("[SECTION:PROGRAMME_HORAIRE]"),
                          config_transition_line({0x1F, 8 * 3600, 2})};
        lines << QStringLiteral("[SECTION:CALENDRIER]");
        const CalendarExceptions file_list{file_exception(10, 4, 1), file_exception(20, 5, 2),
                                           file_exception(2, 6, 3), file_exception(8, 9, 1)};
        for (const CalendarExceptionRecord &e : file_list)
            lines << config_exception_line(e);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("c.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lines.join(QLatin1Char('\n')).toUtf8());
        f.close();

        QWidget host;
        auto seen = std::make_shared<Seen>();
        QString warning;
        bool boxes_enabled = true, mode_enabled = true;
        int ticked_after_clicks = -1;
        auto done = script_import(f.fileName(), seen, [&](ImportDiffDialog *d) {
            if (auto *l = d->findChild<QLabel *>(QStringLiteral("diff_read_incomplete")))
                warning = l->text();
            const QList<QCheckBox *> &boxes = schedule ? d->transition_boxes() : d->exception_boxes();
            QButtonGroup *mode = schedule ? d->schedule_mode_group() : d->calendar_mode_group();
            // A merge of the time program; the calendar stays on replace. The
            // user then ticks every line of the part.
            if (schedule)
                QTest::mouseClick(mode->button(1), Qt::LeftButton);
            for (QCheckBox *box : boxes) {
                boxes_enabled = boxes_enabled && box->isEnabled();
                if (!box->isChecked())
                    QTest::mouseClick(box, Qt::LeftButton);
            }
            mode_enabled = mode->button(0)->isEnabled() && mode->button(1)->isEnabled();
            ticked_after_clicks = 0;
            for (QCheckBox *box : boxes)
                ticked_after_clicks += box->isChecked() ? 1 : 0;
        });
        do_import(*b.link.app, b.model, b.schedule.get(), b.calendar.get(), &host);
        QTRY_VERIFY_WITH_TIMEOUT(finished_progress(host), 60000);
        QVERIFY(*done);
        ImportProgressDialog *progress = finished_progress(host);
        const QStringList log = progress->lines();
        const QString word = schedule ? QStringLiteral("programme horaire") : QStringLiteral("calendrier");
        const QString missed = schedule ? QStringLiteral("(slot(s) 2") : QStringLiteral("(exception(s) n° 2");

        if (complete) {
            QVERIFY2(warning.isEmpty(), qPrintable(warning));
            QVERIFY(boxes_enabled);
            QCOMPARE(progress->windowTitle(), QStringLiteral("Import terminé"));
            if (schedule) {
                // Merged: the four transitions read and the file's one.
                const auto table = b.link.sim->timetable();
                QCOMPARE(b.schedule->sched_transitions().size(), 5);
                QCOMPARE(int(table[1].time), 8 * 3600);
                QCOMPARE(int(table[4].time), 22 * 3600);
            } else {
                // Replaced: the file's four only.
                const QList<SimCalendarException> held = b.link.sim->calendar();
                QCOMPARE(held.size(), 4);
                QCOMPARE(b.calendar->cal_exceptions().size(), 4);
            }
            return;
        }

        // The controller holds what it held.
        const QList<SimCalendarException> held = b.link.sim->calendar();
        if (schedule) {
            const auto table = b.link.sim->timetable();
            for (size_t i = 0; i < table.size(); ++i) {
                QCOMPARE(table[i].time, table_before[i].time);
                QCOMPARE(table[i].mode, table_before[i].mode);
                QCOMPARE(table[i].days, table_before[i].days);
            }
            QCOMPARE(b.link.sim->count_requests({103, 12, std::nullopt}), 0);  // never erased
        } else {
            QCOMPARE(b.link.sim->count_requests({103, 22, std::nullopt}), 0);  // nothing deleted
            QCOMPARE(held.size(), calendar_before.size());
            for (qsizetype i = 0; i < held.size(); ++i)
                QCOMPARE(held[i].id, calendar_before[i].id);
        }
        // The comparison says which part was read in part and what it missed.
        QVERIFY2(warning.startsWith(QStringLiteral("⚠ Lecture incomplète : ") + word + QLatin1Char(' ') + missed),
                 qPrintable(warning));
        QVERIFY(warning.contains(QStringLiteral("Cette partie ne peut pas être importée")));
        // Nothing of it can be ticked or switched to merge.
        QVERIFY(!boxes_enabled);
        QVERIFY(!mode_enabled);
        QCOMPARE(ticked_after_clicks, 0);
        // The end does not say success.
        QCOMPARE(progress->windowTitle(), QStringLiteral("Import partiel"));
        const QString noun = schedule ? QStringLiteral("Programme horaire") : QStringLiteral("Calendrier");
        bool named = false;
        for (const QString &line : log)
            named = named || line.startsWith(QStringLiteral("✗   ") + noun + QStringLiteral(" non importé : lecture incomplète ") + missed);
        QVERIFY2(named, qPrintable(log.join(QLatin1Char('|'))));
        QVERIFY(!log.contains(QStringLiteral("✓ \nImportation terminée avec succès.")));
        // The other part was read in full and imported.
        if (schedule)
            QCOMPARE(held.size(), 4);
        else
            QCOMPARE(b.schedule->sched_transitions().size(), 1);
    }
};

ORVELA_TEST_MAIN(TestConfigImportPartialRead)
#include "tst_config_import_partial_read.moc"
