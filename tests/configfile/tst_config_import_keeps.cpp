#include "folder_test_main.h"
#include <QtTest>

#include "configfile/config_texts.h"
#include "support_import_station.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

// An import leaves on the controller what the file says, and only that: the
// entries it holds unchanged stay, a second import changes nothing, and what
// the export writes the import takes back.

namespace {

CalendarExceptionRecord record_of(const SimCalendarException &s)
{
    CalendarExceptionRecord e;
    e.start_min = s.start_min, e.start_hour = s.start_hour, e.start_day = s.start_day;
    e.start_weekday = s.start_weekday, e.start_month = s.start_month, e.start_year = s.start_year;
    e.end_min = s.end_min, e.end_hour = s.end_hour, e.end_day = s.end_day;
    e.end_weekday = s.end_weekday, e.end_month = s.end_month, e.end_year = s.end_year;
    e.mode = s.mode, e.repetition = s.repetition;
    return e;
}

SimCalendarException sim_exception(int day, int month, int year, int end_day, int end_month, int end_year, int mode,
                                   quint16 id, int rep = 0)
{
    SimCalendarException s;
    s.start_day = quint8(day), s.start_month = quint8(month), s.start_year = quint8(year);
    s.start_weekday = quint8(_weekday(day, month, year));
    s.end_day = quint8(end_day), s.end_month = quint8(end_month), s.end_year = quint8(end_year);
    s.end_weekday = quint8(_weekday(end_day, end_month, end_year));
    s.mode = quint8(mode), s.repetition = quint8(rep), s.id = id;
    return s;
}

// The exceptions as a file line carries them, without ids, in one order.
QStringList as_lines(const CalendarExceptions &list)
{
    QStringList out;
    for (const CalendarExceptionRecord &e : list)
        out << config_exception_line(e);
    std::sort(out.begin(), out.end());
    return out;
}

// What the calendar tab lists of the controller's exceptions.
CalendarExceptions listed(const QList<SimCalendarException> &held)
{
    CalendarExceptions out;
    for (const SimCalendarException &s : held)
        if (calendar_still_listed(record_of(s), QDate::currentDate()))
            out << record_of(s);
    return out;
}

QStringList slots_of(const SimController &sim)
{
    QStringList out;
    for (const SimSlot &s : sim.timetable())
        out << QStringLiteral("%1/%2/%3").arg(s.days).arg(s.time).arg(s.mode);
    return out;
}

QStringList read_lines(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// One import of the file into the station, answered by the scripts above;
// the progress log once the import has ended.
QStringList import_once(Station &b, const QString &path, std::shared_ptr<Seen> seen,
                        std::function<void(ImportDiffDialog *)> before_apply = {})
{
    QWidget host;
    auto done = script_import(path, seen, std::move(before_apply));
    do_import(*b.link.app, b.model, b.schedule.get(), b.calendar.get(), &host);
    if (!QTest::qWaitFor([&] { return finished_progress(host) != nullptr; }, 60000))
        return {QStringLiteral("(import not finished)")};
    const QStringList lines = finished_progress(host)->lines();
    const QString title = finished_progress(host)->windowTitle();
    finished_progress(host)->close();
    if (!QTest::qWaitFor([&] { return host.findChildren<ConfigImportRun *>().isEmpty(); }, 20000))
        return {QStringLiteral("(import not ended)")};
    if (!*done)
        return {QStringLiteral("(dialogs not answered)")};
    return QStringList{title} + lines;
}

void tick_all(ImportDiffDialog *d)
{
    for (QPushButton *b : d->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("☑ Tout"))
            QTest::mouseClick(b, Qt::LeftButton);
}

QString label_text(ImportDiffDialog *d, const char *name)
{
    auto *l = d->findChild<QLabel *>(QString::fromLatin1(name));
    return l && !l->isHidden() ? l->text() : QString();
}

}  // namespace

Q_DECLARE_METATYPE(SimCalendarException)

class TestConfigImportKeeps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A file that changes one transition and one exception, applied with the
    // comparison's defaults, leaves the controller holding the whole file.
    void replace_with_defaults_keeps_unchanged_entries()
    {
        Station a, b;
        QVERIFY(a.start());
        QVERIFY(b.start());
        auto table = a.link.sim->timetable();
        table[2].mode = 1;  // Monday-Friday 19:00 now frost protection
        a.link.sim->set_timetable(table);
        auto cal = a.link.sim->calendar();
        cal[2].mode = 3;  // the summer exception now comfort
        a.link.sim->set_calendar(cal);
        a.load();
        QTemporaryDir dir;
        const QString path = a.export_to(dir.filePath(QStringLiteral("a.txt")));

        auto seen = std::make_shared<Seen>();
        QString schedule_note, calendar_note;
        const QStringList log = import_once(b, path, seen, [&](ImportDiffDialog *d) {
            schedule_note = label_text(d, "diff_schedule_removal");
            calendar_note = label_text(d, "diff_calendar_removal");
        });
        QCOMPARE(log.value(0), QStringLiteral("Import terminé"));
        QCOMPARE(seen->tr_ticks, 4);
        QCOMPARE(seen->ex_ticks, 3);
        QCOMPARE(schedule_note, QStringLiteral("Remplacer supprimera 1 transition(s) du contrôleur."));
        QCOMPARE(calendar_note, QStringLiteral("Remplacer supprimera 1 exception(s) du contrôleur."));

        QCOMPARE(slots_of(*b.link.sim), slots_of(*a.link.sim));
        QCOMPARE(as_lines(listed(b.link.sim->calendar())), as_lines(listed(a.link.sim->calendar())));
        QCOMPARE(b.schedule->sched_transitions(), a.schedule->sched_transitions());
        QCOMPARE(as_lines(b.calendar->cal_exceptions()), as_lines(a.calendar->cal_exceptions()));
    }

    // A file with an ended one-off exception, imported three times: the
    // controller is after each import as after the first, the ended one is
    // never written and says so.
    void same_file_imported_again_data()
    {
        QTest::addColumn<bool>("every_line");
        QTest::newRow("defaults") << false;
        QTest::newRow("every line ticked") << true;
    }

    void same_file_imported_again()
    {
        QFETCH(bool, every_line);
        Station b;
        QVERIFY(b.start());
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("c.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# CONFIG_FORMAT_VERSION : 1\n\n\n[SECTION:PROGRAMME_HORAIRE]\n"
                "TR | days_mask=031 | time=06:00 | time_sec=21600 | mode=3\n"
                "TR | days_mask=031 | time=20:00 | time_sec=72000 | mode=2\n\n"
                "[SECTION:CALENDRIER]\n"
                "EX | start=01/03/20 00:00 | start_wd=7 | end=02/03/20 23:59 | end_wd=1 | mode=1 | rep=0\n"
                "EX | start=10/06/99 00:00 | start_wd=3 | end=12/06/99 23:59 | end_wd=5 | mode=2 | rep=0");
        f.close();
        const auto before_apply = [every_line](ImportDiffDialog *d) {
            if (every_line)
                tick_all(d);
        };

        const QStringList first = import_once(b, f.fileName(), std::make_shared<Seen>(), before_apply);
        QCOMPARE(first.value(0), QStringLiteral("Import terminé"));
        QVERIFY2(first.contains(QStringLiteral("→   Exception 01/03/20 terminée : non écrite")), qPrintable(first.join('\n')));
        const QStringList slots_once = slots_of(*b.link.sim);
        const QList<SimCalendarException> held_once = b.link.sim->calendar();
        QCOMPARE(held_once.size(), 1);
        QCOMPARE(int(held_once[0].start_year), 99);
        for (int again = 2; again <= 3; ++again) {
            const QStringList log = import_once(b, f.fileName(), std::make_shared<Seen>(), before_apply);
            QVERIFY2(!log.value(0).startsWith(QLatin1Char('(')), qPrintable(log.value(0)));
            QCOMPARE(slots_of(*b.link.sim), slots_once);
            CalendarExceptions now, once;
            for (const SimCalendarException &s : b.link.sim->calendar())
                now << record_of(s);
            for (const SimCalendarException &s : held_once)
                once << record_of(s);
            QCOMPARE(as_lines(now), as_lines(once));
        }
    }

    // Controller states exported, then imported into the same controller: as
    // it stands nothing differs and nothing is written; after the controller
    // has been changed, the import with the defaults brings back what the
    // tabs listed when the file was written. An entry no line can carry is
    // left out of the file with a comment line, and is the one thing the
    // file cannot bring back.
    void round_trip_restores_the_controller_data()
    {
        QTest::addColumn<QList<SimCalendarException>>("held");
        QTest::addColumn<int>("left_out");
        const SimCalendarException future = sim_exception(10, 6, 99, 12, 6, 99, 2, 5);
        SimCalendarException weekday_0 = sim_exception(24, 12, 98, 31, 12, 98, 1, 6);
        weekday_0.start_weekday = weekday_0.end_weekday = 0;
        const SimCalendarException ended = sim_exception(1, 3, 20, 2, 3, 20, 1, 7);
        const SimCalendarException backwards = sim_exception(20, 6, 98, 10, 6, 98, 3, 8);
        SimCalendarException twin = future;
        twin.id = 9;
        QTest::newRow("weekday 0") << QList<SimCalendarException>{weekday_0, future} << 0;
        QTest::newRow("ended one-off") << QList<SimCalendarException>{ended, future} << 0;
        QTest::newRow("future exception") << QList<SimCalendarException>{future} << 0;
        QTest::newRow("end before start") << QList<SimCalendarException>{backwards, future} << 1;
        QTest::newRow("duplicates") << QList<SimCalendarException>{future, twin} << 0;
    }

    void round_trip_restores_the_controller()
    {
        QFETCH(QList<SimCalendarException>, held);
        QFETCH(int, left_out);
        Station b;
        QVERIFY(b.start());
        b.link.sim->set_calendar(held);
        b.load();
        QTemporaryDir dir;
        const QString path = b.export_to(dir.filePath(QStringLiteral("b.txt")));
        const QStringList file = read_lines(path);
        QCOMPARE(file.filter(QStringLiteral("start_wd=0")).size() + file.filter(QStringLiteral("end_wd=0")).size(), 0);
        QCOMPARE(file.filter(QRegularExpression(QStringLiteral("^# Non exportée \\(.*\\) : EX \\|"))).size(), left_out);
        // Every exported line reads back and could be written.
        const QStringList calendar_lines = split_config_sections(file).calendar_lines;
        for (const ConfigFileException &e : config_file_exceptions(calendar_lines))
            QVERIFY2(e.times_read && !calendar_exception_fault(e.record), qPrintable(_fmt_exception(e.record)));

        const QStringList slots_before = slots_of(*b.link.sim);
        CalendarExceptions carried;
        for (const CalendarExceptionRecord &e : listed(held))
            if (!config_exception_unwritable(e))
                carried << e;

        // As it stands: nothing differs, nothing is written.
        b.link.sim->clear_requests();
        auto seen = std::make_shared<Seen>();
        QCOMPARE(import_once(b, path, seen).value(0), QStringLiteral("Import terminé"));
        QCOMPARE(seen->tr_ticks + seen->ex_ticks, 0);
        QCOMPARE(b.writes(), 0);
        QCOMPARE(b.link.sim->calendar().size(), held.size());

        // Changed meanwhile: the file's state comes back.
        auto table = b.link.sim->timetable();
        table[4] = {0x7F, 23 * 3600, 1};
        b.link.sim->set_timetable(table);
        auto cal = b.link.sim->calendar();
        cal << sim_exception(5, 5, 99, 5, 5, 99, 3, 40);
        b.link.sim->set_calendar(cal);
        const QStringList log = import_once(b, path, std::make_shared<Seen>());
        QCOMPARE(log.value(0), QStringLiteral("Import terminé"));
        QCOMPARE(slots_of(*b.link.sim), slots_before);
        QCOMPARE(as_lines(listed(b.link.sim->calendar())), as_lines(carried));
    }
};

ORVELA_TEST_MAIN(TestConfigImportKeeps)
#include "tst_config_import_keeps.moc"
