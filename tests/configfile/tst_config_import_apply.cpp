/*
 * Checks how the lines ticked in a configuration file become a plan, and how that plan is carried
 * out on a controller. resolve_import works on data alone: it takes the file's lines and the
 * controller's lists and returns what to write, what to delete and which lines are refused.
 * _apply_import then sends that plan to a simulated controller through the hooks of ApplyRig, and
 * the tests compare the simulator's memory, its requests, the tab lists and the log. Faults, and
 * the ReleaseGate that times a late reply, must be set up before run is called.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "configfile/config_apply.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "sim_link_rig.h"
#include "support_release_gate.h"
#include "timeprog_metatypes.h"

#include <mutex>

namespace {

// The apply's hooks over a simulated controller, with the two tab lists and
// the log kept here.
struct ApplyRig
{
    SimLink link;
    DataModel model;
    // Guards the two tab lists inside the hooks. The tests touch them without it, before run
    // starts or after it has returned.
    std::mutex lock;
    ScheduleTransitions schedule;
    CalendarExceptions calendar;
    QList<std::pair<QString, QString>> log;  // (status, text)
    // Keys passed to the send hook, in order; an empty list shows that no tab was told to refresh.
    QStringList sent;
    // Stays unset until the finished hook is called, so comparing it with true or false also
    // proves that the import reported its end.
    std::optional<bool> success;
    QString summary;

    // Must succeed before hooks or run is used, since link.app is created by the link's own start.
    bool start()
    {
        if (!link.start())
            return false;
        link.app->ui_access_level = 2;
        return true;
    }

    // Builds hooks that capture this rig, which must therefore outlive them. The reply time-out is
    // copied here, so a test that changes it has to do so before run.
    ImportApplyHooks hooks()
    {
        ImportApplyHooks h;
        // Asks the application at each call instead of keeping a driver, so the one that
        // late_reply puts in place is the one used.
        h.dvk = [this] { return link.app->dvk(); };
        h.tout = link.app->_ack_timeout;
        h.param_config = &PARAM_CONFIG;
        h.model = &model;
        h.set_schedule = [this](const ScheduleTransitions &l) {
            std::lock_guard<std::mutex> g(lock);
            schedule = l;
        };
        // Returns a copy made under the lock, so the caller can work on it while the tab list
        // changes.
        h.get_calendar = [this] {
            std::lock_guard<std::mutex> g(lock);
            return calendar;
        };
        h.set_calendar = [this](const CalendarExceptions &l) {
            std::lock_guard<std::mutex> g(lock);
            calendar = l;
        };
        h.send = [this](const QString &key) { sent << key; };
        // The hook receives the text first and the status second; the pair is stored the other way
        // round.
        h.log = [this](const QString &text, const QString &status) { log.append({status, text}); };
        h.finished = [this](bool ok, const QString &s) {
            success = ok;
            summary = s;
        };
        return h;
    }

    // Returns after the import has ended, so the log, the lists and the result can be read
    // straight afterwards.
    void run(const ImportApplyPlan &plan) { _apply_import(plan, hooks()); }

    // An empty status returns the whole log in order; otherwise just the texts logged as "ok",
    // "err" or "info".
    QStringList lines(const QString &status = {}) const
    {
        QStringList out;
        for (const auto &[s, t] : log)
            if (status.isEmpty() || s == status)
                out << t;
        return out;
    }
    // True if the last request the controller received was command 103 on object 6, the store to
    // flash. Anything written after the store would not be part of it, so this also checks the
    // order. It is false when there was no request.
    bool stored_last() const
    {
        const QList<SimRequest> all = link.sim->requests();
        return !all.isEmpty() && all.last().command == 103 && all.last().object == 6;
    }
    // Counts the valid store requests, to show that a store was not repeated.
    int stores() const { return int(link.requests(103, 6).size()); }
};

// Makes an exception that covers one whole day of 2026, from 00:00 to 23:59. A nonzero id marks it
// as one the controller holds and sets conn to 1. The weekday is worked out for 2026, so the
// late-reply tests, which move the year to 27, compute it again.
CalendarExceptionRecord exception(int day, int month, int mode, int rep = 0, int id = 0)
{
    CalendarExceptionRecord e;
    e.start_day = day, e.start_month = month, e.start_year = 26;
    e.end_day = day, e.end_month = month, e.end_year = 26;
    e.start_hour = 0, e.start_min = 0, e.end_hour = 23, e.end_min = 59;
    e.start_weekday = _weekday(day, month, 26), e.end_weekday = e.start_weekday;
    e.mode = mode, e.repetition = rep, e.id = id, e.conn = id ? 1 : 0;
    return e;
}

// Passes records to resolve_import as text, so they go through the file reader too. The id is lost
// on the way, because the line has no field for it.
QString ex_line(const CalendarExceptionRecord &e)
{
    return config_exception_line(e);
}

// The reply to the first request that matches is held, or lost, and the
// apply's link lets it go at the row's point.
std::shared_ptr<ReleaseGate> late_reply(ApplyRig &rig, const SimMatch &match, bool hold, Release when)
{
    // Has to happen before run, which copies the time-out into the hooks.
    if (hold && when == Release::InTime)
        rig.link.app->set_ack_timeout(5.0);  // the reply comes long before the client gives up
    // The count of 1 limits the fault to the first matching request, so later ones are answered
    // normally. With hold, the controller carries the request out and keeps back just the reply;
    // with silence, the request has no effect at all.
    rig.link.sim->add_fault(hold ? SimFault::hold(match, 1) : SimFault::silence(match, 1));
    // The gate wraps the existing TCP link and a new driver is built on top of it, so each
    // exchange of the import passes through the gate and can be counted.
    auto gate = std::make_shared<ReleaseGate>(rig.link.app->tcp(), *rig.link.sim, match, when);
    rig.link.app->set_dvk(std::make_shared<DvkDriver>(gate));
    return gate;
}

// Shared rows for the writes that are settled by reading the controller again. In the last row no
// reply is held, so the release point has no effect there.
void late_reply_rows()
{
    QTest::addColumn<bool>("hold");
    QTest::addColumn<Release>("when");
    QTest::newRow("reply in time") << true << Release::InTime;
    QTest::newRow("reply after the time-out, before the next request") << true << Release::BeforeNext;
    QTest::newRow("reply after the next request went out") << true << Release::AfterNext;
    QTest::newRow("no reply") << false << Release::BeforeNext;
}

// Sorted, so that the controller's ids can be compared with the tab's whatever order each list
// has.
QList<int> sim_ids(const SimController &sim)
{
    QList<int> out;
    for (const SimCalendarException &e : sim.calendar())
        out.append(e.id);
    std::sort(out.begin(), out.end());
    return out;
}

// The tab's counterpart of sim_ids, sorted for the same comparison.
QList<int> ids_of(const CalendarExceptions &list)
{
    QList<int> out;
    for (const CalendarExceptionRecord &e : list)
        out.append(e.id);
    std::sort(out.begin(), out.end());
    return out;
}

// Converts a record into the simulator's form. The fields shrink to 8 bits, so the values must
// fit: a year of 300 would arrive as 44.
SimCalendarException sim_exception_of(const CalendarExceptionRecord &e)
{
    SimCalendarException s;
    s.start_min = quint8(e.start_min), s.start_hour = quint8(e.start_hour), s.start_day = quint8(e.start_day);
    s.start_weekday = quint8(e.start_weekday), s.start_month = quint8(e.start_month), s.start_year = quint8(e.start_year);
    s.end_min = quint8(e.end_min), s.end_hour = quint8(e.end_hour), s.end_day = quint8(e.end_day);
    s.end_weekday = quint8(e.end_weekday), s.end_month = quint8(e.end_month), s.end_year = quint8(e.end_year);
    s.mode = quint8(e.mode), s.repetition = quint8(e.repetition), s.id = quint16(e.id);
    return s;
}

}  // namespace

// Slots whose names end in _data supply the rows for the slot of the same name without that
// ending.
class TestConfigImportApply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A file value and the word written for it, or the error logged instead.
    void value_conversion_data()
    {
        // P12 is a choice, P10 and P21 are numbers in tenths, P117 is a whole word, and P111 and
        // P112 are halves of an address.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("raw");        // -1: refused
        QTest::addColumn<QString>("error");  // start of the error text
        QTest::newRow("choice bare code") << "P12"
                                          << "2" << 2 << "";
        // What follows the colon is ignored; the code alone decides.
        QTest::newRow("choice code and text") << "P12"
                                              << "2: peu importe" << 2 << "";
        // The label is looked up and gives the same word as the bare code.
        QTest::newRow("choice label") << "P12"
                                      << "CONFORT->ECO" << 2 << "";
        // Refused even though 2 is a known code: the "Val:" form is not taken apart.
        QTest::newRow("choice Val text") << "P12"
                                         << "Val:2" << -1 << "map inconnue: Val:2";
        QTest::newRow("choice unknown code") << "P12"
                                             << "9" << -1 << "map inconnue: 9";
        // The word counts tenths and the unit is ignored, so 4.5 becomes 45.
        QTest::newRow("number with unit") << "P10"
                                          << "4.5 °C" << 45 << "";
        // 0.25 is 2.5 tenths. Rounding half to even gives 2, where rounding half up would give 3.
        QTest::newRow("number half to even") << "P21"
                                             << "0.25" << 2 << "";
        // A decimal comma works like a point, and the result keeps its sign at this stage.
        QTest::newRow("negative with comma") << "P21"
                                             << "-0,5" << -5 << "";
        // Text before the number is skipped, and the search stops at the first number: 3 becomes
        // 30.
        QTest::newRow("first number only") << "P10"
                                           << "x 3 puis 4" << 30 << "";
        QTest::newRow("no number") << "P10"
                                   << "abc" << -1 << "non numérique: 'abc'";
        // The limit is checked on the value in its unit, and the message names both ends of the
        // range.
        QTest::newRow("above the range") << "P10"
                                         << "9.5 °C" << -1 << "valeur hors limites (0.0 à 9.0)";
        QTest::newRow("below the range") << "P21"
                                         << "-10" << -1 << "valeur hors limites (-9.9 à 9.9)";
        // Not scaled, and the full unsigned 16-bit range is allowed; the next row is one step
        // beyond it.
        QTest::newRow("bacnet id whole word") << "P117"
                                              << "65535" << 65535 << "";
        QTest::newRow("bacnet id beyond") << "P117"
                                          << "65536" << -1 << "valeur hors limites (0 à 65535)";
        // The first byte is the high one: 1 * 256 + 2 = 258.
        QTest::newRow("address half") << "P111"
                                      << "1.2" << 258 << "";
        QTest::newRow("address half high") << "P112"
                                           << "255.255" << 65535 << "";
        QTest::newRow("address octet beyond") << "P111"
                                              << "1.256" << -1 << "octet hors limites";
        // Two bytes with a point are required here, although the export side does accept a bare
        // 258 from the model.
        QTest::newRow("address bare number") << "P111"
                                             << "258" << -1 << "adresse invalide";
        QTest::newRow("address two points") << "P111"
                                            << "1.2.3" << -1 << "adresse invalide";
    }

    void value_conversion()
    {
        QFETCH(QString, code);
        QFETCH(QString, value);
        QFETCH(int, raw);
        QFETCH(QString, error);
        // The result holds either the word to write or the error text, never both.
        const auto got = config_value_to_raw(*PARAM_CONFIG.find(code), value);
        // A row counts as refused only when raw is -1 and an error text is given, so a real value
        // of -1 could still be tested with an empty text.
        if (raw == -1 && !error.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(got));
            QVERIFY2(std::get<QString>(got).startsWith(error), qPrintable(std::get<QString>(got)));
        } else {
            QVERIFY(std::holds_alternative<int>(got));
            QCOMPARE(std::get<int>(got), raw);
        }
    }

    // Ticked file transitions against the controller's, replace or merge.
    void schedule_resolution_data()
    {
        // Most of the cases turn on days and time together: two transitions clash when they share
        // a day at the same second.
        QTest::addColumn<ScheduleTransitions>("device");
        QTest::addColumn<ScheduleTransitions>("file");
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("imported");
        QTest::addColumn<ScheduleTransitions>("final");
        QTest::addColumn<int>("rejected");
        // The controller's program for these rows: mode 3 at 07:00 (25200 s) and mode 2 at 18:00
        // (64800 s), both for day mask 31.
        const ScheduleTransitions device{{31, 25200, 3}, {31, 64800, 2}};
        // Index 1 is ticked, so the file's second line becomes the whole program.
        QTest::newRow("replace takes the ticked") << device << ScheduleTransitions{{1, 3600, 1}, {2, 7200, 2}}
                                                  << QList<int>{1} << "replace" << true
                                                  << ScheduleTransitions{{2, 7200, 2}} << 0;
        // No list at all, as opposed to an empty one. An empty program would mean erasing what the
        // controller has.
        QTest::newRow("nothing ticked") << device << ScheduleTransitions{{1, 3600, 1}} << QList<int>{} << "replace"
                                        << false << ScheduleTransitions{} << 0;
        // One line has no day and the other has mode 4. With both refused there is no list to
        // write, so nothing gets erased.
        QTest::newRow("replace with nothing valid keeps the program")
            << device << ScheduleTransitions{{0, 3600, 1}, {1, 7200, 4}} << QList<int>{0, 1} << "replace" << false
            << ScheduleTransitions{} << 2;
        // Same mask and time, so the entry changes its mode in place and the program does not
        // grow.
        QTest::newRow("merge same days and time, other mode") << device << ScheduleTransitions{{31, 25200, 1}}
                                                              << QList<int>{0} << "merge" << true
                                                              << ScheduleTransitions{{31, 25200, 1}, {31, 64800, 2}}
                                                              << 0;
        // Counts as imported although the result equals the controller's own program.
        QTest::newRow("merge same mode adds nothing") << device << ScheduleTransitions{{31, 64800, 2}} << QList<int>{0}
                                                      << "merge" << true << device << 0;
        QTest::newRow("merge appends") << device << ScheduleTransitions{{96, 0, 1}} << QList<int>{0} << "merge" << true
                                       << ScheduleTransitions{{31, 25200, 3}, {31, 64800, 2}, {96, 0, 1}} << 0;
        // Day 1 moves to the file's mode: the old entry keeps 31 without bit 0, which is 30, and
        // the file's entry is added at the end.
        QTest::newRow("merge: a shared day and time keeps one mode")
            << device << ScheduleTransitions{{1, 25200, 1}} << QList<int>{0} << "merge" << true
            << ScheduleTransitions{{30, 25200, 3}, {31, 64800, 2}, {1, 25200, 1}} << 0;
        // 127 contains all the days of 31, so the old 18:00 entry has none left and gives way to
        // the file's.
        QTest::newRow("merge: the file's days cover the controller's")
            << device << ScheduleTransitions{{127, 64800, 1}} << QList<int>{0} << "merge" << true
            << ScheduleTransitions{{31, 25200, 3}, {127, 64800, 1}} << 0;
        // 300 needs more than the seven day bits, and -5 lies before the start of the day.
        QTest::newRow("days a slot cannot carry") << device << ScheduleTransitions{{300, 3600, 1}, {1, -5, 1}}
                                                  << QList<int>{0, 1} << "merge" << false << ScheduleTransitions{}
                                                  << 2;
        // 96 and 31 have no bit in common, so both 07:00 entries can stand side by side.
        QTest::newRow("merge: other days at that time stay") << device << ScheduleTransitions{{96, 25200, 1}}
                                                             << QList<int>{0} << "merge" << true
                                                             << ScheduleTransitions{{31, 25200, 3}, {31, 64800, 2}, {96, 25200, 1}}
                                                             << 0;
    }

    void schedule_resolution()
    {
        QFETCH(ScheduleTransitions, device);
        QFETCH(ScheduleTransitions, file);
        QFETCH(QList<int>, ticked);
        QFETCH(QString, mode);
        QFETCH(bool, imported);
        QFETCH(ScheduleTransitions, final);
        QFETCH(int, rejected);
        ImportComparison r;
        r.sections = {false, true, false};
        r.device_data.transitions = device;
        // Each transition is turned into its file line first, so the reader of that line is tested
        // as well.
        for (const ScheduleTransition &t : file)
            r.lists.schedule_lines << config_transition_line(t);
        ImportSelection sel;
        // The selection holds indices into schedule_lines, not the transitions themselves.
        sel.transitions = ticked;
        sel.schedule_mode = mode;
        const ImportApplyPlan plan = resolve_import(r, {false, true, false}, sel);
        // Whether there is a list is checked before its content, because "no list" and "empty
        // list" lead to different actions on the controller.
        QCOMPARE(plan.final_sched_transitions.has_value(), imported);
        if (imported)
            QCOMPARE(*plan.final_sched_transitions, final);
        QCOMPARE(plan.schedule_rejected.size(), rejected);
    }

    // "Remplacer" writes the program the schedule tab would make of the
    // ticked lines, one at a time: a line already taken is written once, a
    // same time and mode gathers the days, a second mode on a day at one
    // time is refused before anything is erased.
    void schedule_replace_follows_the_program_rules_data()
    {
        QTest::addColumn<ScheduleTransitions>("file");
        QTest::addColumn<ScheduleTransitions>("program");
        QTest::addColumn<QStringList>("rejected");
        // Bits 0x01 and 0x02 are two different days. The names ending in _frost have mode 1 at the
        // same time as their mode 3 counterparts.
        const ScheduleTransition mon7{0x01, 7 * 3600, 3}, tue7{0x02, 7 * 3600, 3}, mon7_frost{0x01, 7 * 3600, 1},
            tue7_frost{0x02, 7 * 3600, 1}, mon8{0x01, 8 * 3600, 2};
        const QString conflict = QStringLiteral("  Transition 07:00 ignorée : Conflit de transition (un même jour ne "
                                                "peut pas avoir deux modes différents à la même heure)");
        // The third line equals the first and is dropped without being reported as refused.
        QTest::newRow("the same line twice") << ScheduleTransitions{mon7, mon8, mon7} << ScheduleTransitions{mon7, mon8}
                                             << QStringList{};
        // 0x01 and 0x02 combine into 0x03, and the merged entry keeps the place of the first line,
        // ahead of the 08:00 one.
        QTest::newRow("same time and mode, other days")
            << ScheduleTransitions{mon7, mon8, tue7} << ScheduleTransitions{{0x03, 7 * 3600, 3}, mon8} << QStringList{};
        // The line that comes first in the file wins, and the later one is reported.
        QTest::newRow("two modes on one day") << ScheduleTransitions{mon7, mon7_frost, mon8}
                                              << ScheduleTransitions{mon7, mon8} << QStringList{conflict};
        // The modes differ but so do the days, so there is no conflict.
        QTest::newRow("two modes on other days") << ScheduleTransitions{mon7, tue7_frost}
                                                 << ScheduleTransitions{mon7, tue7_frost} << QStringList{};
        // The first two lines have become mask 0x03. The third has 0x06 and shares bit 0x02 with
        // it in another mode, so it is refused whole, its free day 0x04 included.
        QTest::newRow("a gathered day set meets another mode")
            << ScheduleTransitions{mon7, tue7, {0x06, 7 * 3600, 1}} << ScheduleTransitions{{0x03, 7 * 3600, 3}}
            << QStringList{conflict};
    }

    void schedule_replace_follows_the_program_rules()
    {
        QFETCH(ScheduleTransitions, file);
        QFETCH(ScheduleTransitions, program);
        QFETCH(QStringList, rejected);
        ImportComparison r;
        r.sections = {false, true, false};
        // A transition the file does not contain. It must not show up in the result, since a
        // replace ignores what the controller holds.
        r.device_data.transitions = {{0x7F, 0, 1}};
        ImportSelection sel;
        for (const ScheduleTransition &t : file) {
            // The number of lines before the append is the index the new line will get, so each
            // line is ticked.
            sel.transitions << int(r.lists.schedule_lines.size());
            r.lists.schedule_lines << config_transition_line(t);
        }
        const ImportApplyPlan plan = resolve_import(r, {false, true, false}, sel);
        QCOMPARE(plan.final_sched_transitions, std::optional<ScheduleTransitions>(program));
        QCOMPARE(plan.schedule_rejected, rejected);
    }

    // Written to the controller: the refusal comes before the erase, and the
    // controller holds the program once.
    void schedule_replace_refuses_before_erasing()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        ImportComparison r;
        r.sections = {false, true, false};
        // The same line twice, then another mode on one of its days: the first is kept, the second
        // dropped, the third refused.
        r.lists.schedule_lines = {config_transition_line({0x1F, 7 * 3600, 3}), config_transition_line({0x1F, 7 * 3600, 3}),
                                  config_transition_line({0x01, 7 * 3600, 1})};
        ImportSelection sel;
        sel.transitions = {0, 1, 2};
        rig.run(resolve_import(r, {false, true, false}, sel));
        const QStringList all = rig.lines();
        // indexOf with a regular expression needs the whole string to match, hence the ".*" for
        // the rest of the message.
        const qsizetype refused = all.indexOf(QRegularExpression(QStringLiteral("  Transition 07:00 ignorée : Conflit.*")));
        QVERIFY(refused >= 0);
        // The log shows the order of events: the user is told about the refused line before the
        // old program is erased.
        QVERIFY(refused < all.indexOf(QStringLiteral("  Effacement programme horaire...")));
        const auto table = rig.link.sim->timetable();
        QCOMPARE(int(table[0].days), 0x1F);
        QCOMPARE(int(table[0].mode), 3);
        // Mode 255 marks an empty slot, so the repeated line did not take a second one.
        QCOMPARE(int(table[1].mode), 255);  // written once
        // The schedule tab receives what was written, not the three lines that were ticked.
        QCOMPARE(rig.schedule, (ScheduleTransitions{{0x1F, 7 * 3600, 3}}));
    }

    // File exceptions that have ended are never written, in either mode, each
    // with its own info line; a replace removes the ended ones the controller
    // still holds too.
    void ended_file_exceptions_are_left_out_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<int>>("deleted");
        // Id 7 is still to come on the controller and id 9 has ended; a replace removes both, and
        // a merge leaves them because no file line matches them.
        QTest::newRow("replace") << "replace" << QList<int>{7, 9};
        QTest::newRow("merge") << "merge" << QList<int>{};
    }

    void ended_file_exceptions_are_left_out()
    {
        QFETCH(QString, mode);
        QFETCH(QList<int>, deleted);
        // Seen from 10 May: the first ended the day before, the annual one has passed this year
        // but comes round again, and last_day runs until 23:59 today. Only the first counts as
        // ended.
        CalendarExceptionRecord ended = exception(9, 5, 1), annual = exception(1, 5, 2, 1), last_day = exception(10, 5, 3),
                                future = exception(1, 6, 2);
        ImportComparison r;
        r.sections = {false, false, true};
        // The controller's exceptions arrive in two lists, current and ended. The date used for
        // the file's lines is the one stored with them.
        r.device_data.exceptions = {exception(20, 5, 3, 0, 7)};
        r.device_data.ended_exceptions = {exception(2, 5, 1, 0, 9)};
        r.device_data.today = QDate(2026, 5, 10);
        r.lists.calendar_lines = {ex_line(ended), ex_line(annual), ex_line(last_day), ex_line(future)};
        ImportSelection sel;
        sel.exceptions = {0, 1, 2, 3};
        sel.calendar_mode = mode;
        const ImportApplyPlan plan = resolve_import(r, {false, false, true}, sel);
        // Kept apart from the refused lines because an ended exception is not an error.
        QCOMPARE(plan.calendar_skipped, QStringList{QStringLiteral("  Exception 09/05/26 terminée : non écrite")});
        QVERIFY(plan.calendar_rejected.isEmpty());
        QCOMPARE(plan.final_cal_exceptions, std::optional<CalendarExceptions>({annual, last_day, future}));
        QCOMPARE(plan.cal_ids_to_delete, deleted);

        // Logged as info: the import still ends as a success.
        ApplyRig rig;
        QVERIFY(rig.start());
        rig.run(plan);
        QVERIFY(rig.lines(QStringLiteral("info")).contains(plan.calendar_skipped[0]));
        // If the skipped line were counted as an error, this would be false.
        QCOMPARE(rig.success, std::optional<bool>(true));
    }

    // Every entry the controller would refuse is left out with its own line;
    // the valid ones are still written, and none valid leaves the program alone.
    void schedule_refusals_data()
    {
        // The rows probe the edges of what a slot accepts: times below 24:00, day bits 0 to 6 with
        // at least one set, and modes 1 to 3.
        QTest::addColumn<ScheduleTransition>("entry");
        QTest::addColumn<QString>("line");
        QTest::newRow("25:00") << ScheduleTransition{31, 90000, 3}
                               << QStringLiteral("  Transition 25:00 ignorée : Heure invalide");
        // 86400 is the first second outside the day; the valid entry of this test, at 23:59, lies
        // just inside.
        QTest::newRow("24:00 exactly") << ScheduleTransition{31, 86400, 1}
                                       << QStringLiteral("  Transition 24:00 ignorée : Heure invalide");
        QTest::newRow("no day") << ScheduleTransition{0, 3600, 1}
                                << QStringLiteral("  Transition 01:00 ignorée : Jours invalides");
        // 0x81 sets bit 0, a proper day, and bit 7, which is none. The whole entry is refused
        // instead of having the extra bit removed.
        QTest::newRow("bit 7") << ScheduleTransition{0x81, 3600, 1}
                               << QStringLiteral("  Transition 01:00 ignorée : Jours invalides");
        QTest::newRow("mode 0") << ScheduleTransition{1, 7200, 0}
                                << QStringLiteral("  Transition 02:00 ignorée : Mode invalide");
        QTest::newRow("mode 4") << ScheduleTransition{1, 7200, 4}
                                << QStringLiteral("  Transition 02:00 ignorée : Mode invalide");
    }

    void schedule_refusals()
    {
        QFETCH(ScheduleTransition, entry);
        QFETCH(QString, line);
        // 23:59 is 86340 seconds, the last full minute of a day.
        const ScheduleTransition good{96, 23 * 3600 + 59 * 60, 2};
        // Both modes run through the same checks, so a refused entry must not slip in by way of a
        // merge.
        for (const char *mode : {"replace", "merge"}) {
            ImportComparison r;
            r.sections = {false, true, false};
            r.device_data.transitions = {{31, 25200, 3}};
            r.lists.schedule_lines << config_transition_line(entry) << config_transition_line(good);
            ImportSelection sel;
            sel.transitions = {0, 1};
            sel.schedule_mode = QString::fromLatin1(mode);
            ImportApplyPlan plan = resolve_import(r, {false, true, false}, sel);
            QCOMPARE(plan.schedule_rejected, QStringList{line});
            // One bad line does not hold back the good one.
            QVERIFY(plan.final_sched_transitions);
            QVERIFY(!plan.final_sched_transitions->contains(entry));
            QVERIFY(plan.final_sched_transitions->contains(good));

            // With just the bad line ticked there must be no list, even though the controller has
            // a program that a merge could have returned.
            sel.transitions = {0};
            plan = resolve_import(r, {false, true, false}, sel);
            QCOMPARE(plan.schedule_rejected, QStringList{line});
            // The mode is the failure message, to tell which pass of the loop went wrong.
            QVERIFY2(!plan.final_sched_transitions, mode);
        }
    }

    // The file's line from the field: "Remplacer" with it alone sends nothing to the controller.
    void schedule_refused_line_erases_nothing()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        ImportComparison r;
        r.sections = {false, true, false};
        // Written as raw text and not through config_transition_line, to match a line as it stands
        // in a file.
        r.lists.schedule_lines = {QStringLiteral("TR | days_mask=031 | time=25:00 | time_sec=90000 | mode=3")};
        ImportSelection sel;
        sel.transitions = {0};
        rig.run(resolve_import(r, {false, true, false}, sel));
        // No request of any kind: no erase, no slot and no store to flash either.
        QCOMPARE(rig.link.sim->request_count(), 0);
        QCOMPARE(rig.lines(QStringLiteral("err")).value(0), QStringLiteral("  Transition 25:00 ignorée : Heure invalide"));
        QVERIFY(rig.sent.isEmpty());
        QCOMPARE(rig.success, std::optional<bool>(false));
    }

    // Exception fields the controller cannot take, each refused on its own line.
    void calendar_refusals_data()
    {
        // The field column is an index into the array of pointers in the test below.
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("day 0") << 0 << 0 << "jour de début";
        QTest::newRow("day 32") << 0 << 32 << "jour de début";
        QTest::newRow("month 13") << 1 << 13 << "mois de début";
        QTest::newRow("end month 0") << 2 << 0 << "mois de fin";
        QTest::newRow("end minute 60") << 3 << 60 << "minute de fin";
        QTest::newRow("mode 4") << 4 << 4 << "mode";
        // Field 5 is the end month once more, this time with a value that is valid in itself:
        // 10/05 to 10/04 fails only when the two dates are compared.
        QTest::newRow("end before start") << 5 << 4 << "la fin est avant le début";
    }

    void calendar_refusals()
    {
        QFETCH(int, field);
        QFETCH(int, value);
        QFETCH(QString, reason);
        // Starts as a valid exception, so the one field that is overwritten is the sole reason for
        // a refusal.
        CalendarExceptionRecord bad = exception(10, 5, 1);
        int *fields[] = {&bad.start_day, &bad.start_month, &bad.end_month, &bad.end_min, &bad.mode, &bad.end_month};
        *fields[field] = value;
        ImportComparison r;
        r.sections = {false, false, true};
        r.device_data.exceptions = {exception(1, 5, 1, 0, 7)};
        // The second line is valid and must survive beside the refused one.
        r.lists.calendar_lines = {ex_line(bad), ex_line(exception(9, 9, 2))};
        ImportSelection sel;
        sel.exceptions = {0, 1};
        ImportApplyPlan plan = resolve_import(r, {false, false, true}, sel);
        QCOMPARE(plan.calendar_rejected.size(), 1);
        // The reason must name the field, so that the user can find it in the file.
        QVERIFY2(plan.calendar_rejected[0].contains(reason), qPrintable(plan.calendar_rejected[0]));
        QCOMPARE(plan.final_cal_exceptions, std::optional<CalendarExceptions>(CalendarExceptions{exception(9, 9, 2)}));
        // With the valid line unticked, replacing would leave the calendar empty. Id 7 must
        // therefore stay: nothing to write means nothing to delete.
        sel.exceptions = {0};
        plan = resolve_import(r, {false, false, true}, sel);
        QVERIFY(!plan.final_cal_exceptions);
        QVERIFY(plan.cal_ids_to_delete.isEmpty());
    }

    // Follows one file through a merge and a replace. Two exceptions match when their start and
    // end are the same, year included; a different mode or annual flag then makes the file's one a
    // replacement.
    void calendar_resolution()
    {
        ImportComparison r;
        r.sections = {false, false, true};
        const CalendarExceptionRecord a = exception(1, 5, 1, 0, 7), b = exception(14, 7, 3, 0, 8);
        r.device_data.exceptions = {a, b};
        CalendarExceptionRecord bad = exception(3, 3, 1);
        bad.start_hour = 24;
        CalendarExceptionRecord other_year = exception(1, 5, 2);
        // Same day and month as a, but in 2027, so it does not replace a.
        other_year.start_year = other_year.end_year = 27;
        r.lists.calendar_lines = {
            ex_line(exception(1, 5, 2)),      // 0: same span as a, other mode
            ex_line(exception(14, 7, 3, 1)),  // 1: same span as b, annual flag alone
            ex_line(exception(14, 7, 3)),     // 2: same as b (not ticked below)
            ex_line(exception(9, 9, 1)),      // 3: new
            ex_line(bad),                     // 4: hour 24
            ex_line(other_year),              // 5: new (another year)
            ex_line(exception(9, 9, 2)),      // 6: same span as 3, after it
        };
        ImportSelection sel;
        sel.exceptions = {6, 0, 1, 3, 4, 5};  // handed in any order
        sel.calendar_mode = QStringLiteral("merge");
        ImportApplyPlan plan = resolve_import(r, {false, false, true}, sel);
        QVERIFY(plan.final_cal_exceptions);
        // Both spans return with a change, so the old entries are deleted by id before the new
        // ones are created.
        QCOMPARE(plan.cal_ids_to_delete, (QList<int>{7, 8}));
        QCOMPARE(plan.calendar_rejected.size(), 1);
        QVERIFY(plan.calendar_rejected[0].contains(QStringLiteral("heure de début")));
        // a and b replaced, 3 then its later twin in its place, the other year added.
        CalendarExceptions expected{exception(1, 5, 2), exception(14, 7, 3, 1), exception(9, 9, 2), other_year};
        QCOMPARE(*plan.final_cal_exceptions, expected);

        sel.calendar_mode = QStringLiteral("replace");
        plan = resolve_import(r, {false, false, true}, sel);
        QCOMPARE(plan.cal_ids_to_delete, (QList<int>{7, 8}));
        QCOMPARE(plan.final_cal_exceptions->size(), 5);

        // A file exception the controller holds as it is: nothing to write or delete.
        sel.exceptions = {2};
        sel.calendar_mode = QStringLiteral("merge");
        plan = resolve_import(r, {false, false, true}, sel);
        // An empty list, not a missing one: the import was valid and simply found nothing to
        // change.
        QCOMPARE(plan.final_cal_exceptions, std::optional<CalendarExceptions>(CalendarExceptions{}));
        QVERIFY(plan.cal_ids_to_delete.isEmpty());
        sel.calendar_mode = QStringLiteral("replace");

        // Nothing valid ticked: nothing is erased.
        sel.exceptions = {4};
        // A replace in which the sole ticked line is refused must not remove ids 7 and 8.
        plan = resolve_import(r, {false, false, true}, sel);
        QVERIFY(!plan.final_cal_exceptions);
        QVERIFY(plan.cal_ids_to_delete.isEmpty());
    }

    // Parameters: converted, checked, written, the model in step; store at the end.
    void parameters_written()
    {
        // Takes one plan with good, refused and skipped values through the whole way from file
        // text to controller and data model.
        ApplyRig rig;
        QVERIFY(rig.start());
        ImportApplyPlan plan;
        plan.do_params = true;
        // The lines vary on purpose: a group marker to pass over, a padded and an unpadded code, a
        // unit, a decimal comma and a value of "--".
        plan.params_lines = {"[GROUPE 1]", "P10      | 4.5 °C", "P12 | 2", "P111 | 1.2", "P21 | -0,5",
                             "P13 | Val:7", "P11 | 99", "P20 | --", "P99 | 1", "P117 | 50000"};
        plan.selected_params = {"P10", "P12", "P111", "P21", "P13", "P11", "P20", "P99", "P117"};
        rig.run(plan);

        QCOMPARE(rig.link.sim->parameter(10), std::optional<quint16>(45));
        QCOMPARE(rig.link.sim->parameter(12), std::optional<quint16>(2));
        QCOMPARE(rig.link.sim->parameter(111), std::optional<quint16>(258));
        // -0.5 is -5 tenths, sent as an unsigned word: 65536 - 5 = 65531.
        QCOMPARE(rig.link.sim->parameter(21), std::optional<quint16>(65531));
        QCOMPARE(rig.link.sim->parameter(117), std::optional<quint16>(50000));
        QCOMPARE(rig.model.get(QStringLiteral("P10")), QStringLiteral("4.5 °C"));
        // The model gets the label even though the file held the code.
        QCOMPARE(rig.model.get(QStringLiteral("P12")), QStringLiteral("CONFORT->ECO"));
        // The model keeps an address half as a plain number; the export turns it into 1.2 when it
        // writes a file.
        QCOMPARE(rig.model.get(QStringLiteral("P111")), QStringLiteral("258"));
        QCOMPARE(rig.model.get(QStringLiteral("P21")), QStringLiteral("-0.5"));
        // Above 32767, and still shown as a positive number.
        QCOMPARE(rig.model.get(QStringLiteral("P117")), QStringLiteral("50000"));
        QCOMPARE(rig.model.get(QStringLiteral("P13")), QStringLiteral("--"));  // not written

        // Two refused values, each one error line; no write for them.
        QCOMPARE(rig.lines(QStringLiteral("err")),
                 (QStringList{"  P13 : map inconnue: Val:7", "  P11 : valeur hors limites (0.5 à 1.0) : '99'",
                              "Import paramètres... 2 erreur(s)", "\nImportation terminée avec 2 erreur(s)."}));
        // Nine codes are ticked and five are written: P13 and P11 are refused, P20 and P99 passed
        // over.
        QCOMPARE(rig.link.requests(103, 2).size(), 5);
        // The total of 7 is the five writes plus the two refused values; P20 and P99 are not
        // counted.
        QCOMPARE(rig.lines().value(1), QStringLiteral("  Écriture P10 = 4.5 °C  (1/7)"));
        QVERIFY(rig.stored_last());
        // A refused value makes the import as a whole unsuccessful, although the other writes were
        // done and stored.
        QCOMPARE(rig.success, std::optional<bool>(false));
        QCOMPARE(rig.summary, QStringLiteral("2 erreur(s)"));
    }

    void parameter_without_answer_keeps_the_model()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        rig.model.set(QStringLiteral("P10"), QStringLiteral("3.0 °C"));
        // No count is given, unlike in late_reply, so the silence is not limited to the first
        // write of P10.
        rig.link.sim->add_fault(SimFault::silence({103, 2, 10}));
        ImportApplyPlan plan;
        plan.do_params = true;
        plan.params_lines = {"P10 | 4.5 °C"};
        plan.selected_params = {"P10"};
        rig.run(plan);
        // The model must go on showing what the controller has, not what the file wanted.
        QCOMPARE(rig.model.get(QStringLiteral("P10")), QStringLiteral("3.0 °C"));
        QVERIFY(rig.lines(QStringLiteral("err")).contains(QStringLiteral("  P10 : NACK")));
        // A failed write does not cancel the store.
        QVERIFY(rig.stored_last());
    }

    void nothing_chosen_stores_nothing()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        ImportApplyPlan plan;
        plan.do_params = true;  // ticked section, no ticked code
        plan.params_lines = {"P10 | 4.5 °C"};
        rig.run(plan);
        // The store belongs to a change; with nothing written it is not sent either.
        QCOMPARE(rig.link.sim->request_count(), 0);
        QCOMPARE(rig.lines(), QStringList{QStringLiteral("\nImportation terminée avec succès.")});
        QCOMPARE(rig.success, std::optional<bool>(true));
        QCOMPARE(rig.summary, QStringLiteral("OK"));
    }

    // Erase, slots from 1 in time order; a refused slot is logged and not kept.
    void schedule_rewritten_in_time_order()
    {
        // Uses one transition more than the controller takes, to show the sorting and the refused
        // slot in the same run.
        ApplyRig rig;
        QVERIFY(rig.start());
        ImportApplyPlan plan;
        ScheduleTransitions list;
        // Gives the times 11:00 down to 01:00, with modes that cycle through 1, 2 and 3.
        for (int i = 0; i < 11; ++i)
            list.append({1, qint64(3600 * (11 - i)), 1 + i % 3});  // descending times, 11 of them
        plan.final_sched_transitions = list;
        rig.run(plan);

        const QList<SimRequest> erase = rig.link.requests(103, 12);
        const QList<SimRequest> writes = rig.link.requests(101, 11);
        QCOMPARE(erase.size(), 1);
        // Ten slots are accepted at the first try. The eleventh is refused and tried three times,
        // which makes 13 writes.
        QCOMPARE(writes.size(), 10 + 3);  // slot 11 tried three times
        // The erase has to reach the controller first, or it would remove slots just written.
        QVERIFY(erase[0].at_ms <= writes[0].at_ms);
        const auto table = rig.link.sim->timetable();
        // After sorting, slot index 0 holds 01:00 and index 9 holds 10:00.
        for (int slot = 0; slot < 10; ++slot)
            QCOMPARE(int(table[size_t(slot)].time), 3600 * (slot + 1));
        // The tab gets just the ten transitions that the controller accepted.
        QCOMPARE(rig.schedule.size(), 10);
        QCOMPARE(rig.schedule.first().time_sec, qint64(3600));
        // 11:00 was first in the plan but is last in time order, so it is the one that finds no
        // slot.
        QCOMPARE(rig.lines(QStringLiteral("err")).value(0), QStringLiteral("  Transition 11:00 échouée"));
        QCOMPARE(rig.sent, QStringList{QStringLiteral("schedule_refresh_ui")});
        QVERIFY(rig.stored_last());
    }

    void schedule_erase_without_answer_writes_nothing()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        rig.schedule = {{31, 25200, 3}};
        // The silence has no count, so each of the three tries goes unanswered.
        rig.link.sim->add_fault(SimFault::silence({103, 12, std::nullopt}));
        ImportApplyPlan plan;
        plan.final_sched_transitions = ScheduleTransitions{{1, 0, 1}};
        rig.run(plan);
        QCOMPARE(rig.link.requests(103, 12).size(), 3);
        // Slots written over a program that may still be there would mix the old with the new, so
        // none are sent.
        QCOMPARE(rig.link.requests(101, 11).size(), 0);
        // The tab keeps the old program and gets no refresh, since nothing is known to have
        // changed.
        QCOMPARE(rig.schedule, (ScheduleTransitions{{31, 25200, 3}}));
        QVERIFY(rig.sent.isEmpty());
        QCOMPARE(rig.lines(QStringLiteral("err")).value(0), QStringLiteral("  Effacement échoué"));
        QVERIFY(rig.stored_last());  // the store still follows
    }

    void schedule_with_nothing_valid_is_left_alone()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        ImportApplyPlan plan;
        // A refusal without a list is what resolve_import returns when no ticked line is valid.
        plan.schedule_rejected = {QStringLiteral("  Transition 01:00 ignorée : jours, heure ou mode invalides")};
        rig.run(plan);
        QCOMPARE(rig.link.sim->request_count(), 0);  // no erase, and nothing to store
        QCOMPARE(rig.lines(QStringLiteral("err")).value(0), plan.schedule_rejected[0]);
        // Nothing was sent, yet the refused line alone makes the import unsuccessful.
        QCOMPARE(rig.success, std::optional<bool>(false));
    }

    // Deletes by id, then creations; an unanswered delete is an error and stays listed.
    void calendar_deletes_then_writes()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        const CalendarExceptionRecord a = exception(1, 5, 1, 0, 7), b = exception(14, 7, 3, 0, 8);
        // The simulator and the tab start with the same two exceptions, so any later difference
        // comes from the import.
        rig.link.sim->set_calendar({sim_exception_of(a), sim_exception_of(b)});
        rig.calendar = {a, b};
        // Limited to one request, which is the deletion of id 7; the one for id 8 is answered.
        rig.link.sim->add_fault(SimFault::silence({103, 22, 0}, 1));  // the first delete goes unanswered

        ImportApplyPlan plan;
        plan.cal_ids_to_delete = {7, 8};
        CalendarExceptionRecord far = exception(9, 9, 2);
        // A year of 300 does not fit in a byte, so this creation has to fail without stopping the
        // one before it.
        far.start_year = far.end_year = 300;  // no frame carries it
        plan.final_cal_exceptions = CalendarExceptions{exception(25, 12, 1, 1), far};
        rig.run(plan);

        const QList<SimCalendarException> held = rig.link.sim->calendar();
        QCOMPARE(held.size(), 2);  // a still there (its delete was lost), b gone, one created
        QCOMPARE(held[0].id, quint16(7));
        QCOMPARE(held[1].start_day, quint8(25));
        QCOMPARE(held[1].repetition, quint8(1));
        // Id 7 stays in the tab since its deletion was not confirmed; id 8 is gone and the new
        // exception is added.
        QCOMPARE(rig.calendar.size(), 2);
        QCOMPARE(rig.calendar[0].id, 7);
        // The id of a created exception is taken from the controller. Without it the tab could not
        // name that exception in a later deletion.
        QCOMPARE(rig.calendar[1].id, int(held[1].id));
        QCOMPARE(rig.calendar[1].conn, 1);
        // Two errors, one from the deletion and one from the creation, each with its own line
        // before the totals.
        QCOMPARE(rig.lines(QStringLiteral("err")),
                 (QStringList{"  Suppression exception (id=7) sans réponse", "  Exception 09/09 échouée",
                              "Import calendrier... 2 erreur(s)", "\nImportation terminée avec 2 erreur(s)."}));
        QCOMPARE(rig.sent, QStringList{QStringLiteral("calendar_refresh_ui")});
        QVERIFY(rig.stored_last());
    }

    void store_without_answer_may_have_been_done()
    {
        ApplyRig rig;
        QVERIFY(rig.start());
        // The parameter write is answered, and just the store stays silent.
        rig.link.sim->add_fault(SimFault::silence({103, 6, std::nullopt}));
        ImportApplyPlan plan;
        plan.do_params = true;
        plan.params_lines = {"P12 | 1"};
        plan.selected_params = {"P12"};
        rig.run(plan);
        // A store without a reply is counted apart from errors: the closing line speaks of
        // commands that may have been carried out, not of failures.
        QCOMPARE(rig.lines(QStringLiteral("err")),
                 (QStringList{"Sauvegarde flash : pas de réponse",
                              "\nImportation terminée : 1 commande(s) sans réponse, peut-être exécutée(s)."}));
        // The parameter part still ends as a success of its own.
        QCOMPARE(rig.lines(QStringLiteral("ok")), QStringList{QStringLiteral("Import paramètres (1)... OK")});
        QCOMPARE(rig.success, std::optional<bool>(false));
        // The short summary makes the same distinction and does not mention an error.
        QCOMPARE(rig.summary, QStringLiteral("1 sans réponse"));
    }

    // A parameter write whose reply is late or lost: the controller is read
    // again, and the log and the data model say what it holds.
    void parameter_write_reply_late_data() { late_reply_rows(); }

    void parameter_write_reply_late()
    {
        QFETCH(bool, hold);
        QFETCH(Release, when);
        ApplyRig rig;
        QVERIFY(rig.start());
        // The controller and the model start at 3.0, that is 30 tenths, so the value read
        // afterwards tells whether 4.5 was written.
        QVERIFY(rig.link.sim->set_parameter(10, 30));
        rig.model.set(QStringLiteral("P10"), QStringLiteral("3.0 °C"));
        // Matches the write of P10 and not that of P12, so the second write meets an ordinary
        // reply.
        const auto gate = late_reply(rig, {103, 2, 10}, hold, when);
        ImportApplyPlan plan;
        plan.do_params = true;
        // The second parameter shows whether a late reply to the first is mistaken for the answer
        // to the next request.
        plan.params_lines = {"P10 | 4.5 °C", "P12 | 2"};
        plan.selected_params = {"P10", "P12"};
        rig.run(plan);

        const bool done = hold;  // a held reply is late, the write itself was carried out
        // Just the two rows with a held reply that misses the time-out need a second reading to
        // learn the result.
        const bool late = hold && when != Release::InTime;
        QCOMPARE(rig.link.sim->parameter(10), std::optional<quint16>(done ? 45 : 30));
        // The store comes after the second reading, so flash holds the same value as the working
        // memory.
        QCOMPARE(rig.link.sim->flash_parameter(10), std::optional<quint16>(done ? 45 : 30));
        QCOMPARE(rig.link.sim->parameter(12), std::optional<quint16>(2));  // the next write is its own
        QCOMPARE(rig.model.get(QStringLiteral("P10")), done ? QStringLiteral("4.5 °C") : QStringLiteral("3.0 °C"));
        QCOMPARE(rig.model.get(QStringLiteral("P12")), QStringLiteral("CONFORT->ECO"));
        const QStringList said = rig.lines(QStringLiteral("info"));
        // The line must be absent as well when the reply came in time or the write was lost, so
        // contains is compared with late and not just checked for true.
        QCOMPARE(said.contains(QStringLiteral("  P10 : réponse en retard, relu sur le contrôleur : 4.5 °C (écrit)")),
                 late);
        // A late reply ends as a plain success with no error line, because reading the value again
        // has settled the doubt.
        if (done) {
            QCOMPARE(rig.lines(QStringLiteral("err")), QStringList{});
            QVERIFY(rig.lines(QStringLiteral("ok")).contains(QStringLiteral("Import paramètres (2)... OK")));
        } else {
            // The lost write is an error, and the info line adds the value that the controller
            // still holds.
            QVERIFY(rig.lines(QStringLiteral("err")).contains(QStringLiteral("  P10 : NACK")));
            QVERIFY(said.contains(QStringLiteral("  P10 relu sur le contrôleur : 3.0 °C (non écrit)")));
        }
        QVERIFY(rig.stored_last());
        QCOMPARE(rig.success, std::optional<bool>(done));
        // Lets go of a reply that may still be held, before the rig is taken down.
        rig.link.sim->release_held();
    }

    // An exception creation whose reply is late or lost: the list read again
    // tells whether it was created; it is never sent twice, and the tab lists
    // what the controller holds.
    void exception_creation_reply_late_data() { late_reply_rows(); }

    void exception_creation_reply_late()
    {
        QFETCH(bool, hold);
        QFETCH(Release, when);
        ApplyRig rig;
        QVERIFY(rig.start());
        // Already on the controller before the import. It must be neither removed nor mistaken for
        // the exception that is being created.
        CalendarExceptionRecord kept = exception(3, 3, 2, 0, 5);
        kept.start_year = kept.end_year = 27;
        kept.start_weekday = kept.end_weekday = _weekday(3, 3, 27);
        rig.link.sim->set_calendar({sim_exception_of(kept)});
        rig.calendar = {kept};
        // Command 101 on object 22 creates an exception; the fault hits the first creation, that
        // of 10 April.
        const auto gate = late_reply(rig, {101, 22, 0}, hold, when);
        // Two creations, so that the second shows whether the late reply to the first disturbs it.
        CalendarExceptionRecord first = exception(10, 4, 1), second = exception(20, 5, 3);
        for (CalendarExceptionRecord *e : {&first, &second}) {
            e->start_year = e->end_year = 27;
            e->start_weekday = e->end_weekday = _weekday(e->start_day, e->start_month, 27);
        }
        ImportApplyPlan plan;
        plan.final_cal_exceptions = CalendarExceptions{first, second};
        // Id 5 is listed as being on the controller already, apart from the two new entries.
        plan.cal_device_ids = {5};
        rig.run(plan);

        const bool done = hold;
        const bool late = hold && when != Release::InTime;
        const QList<SimCalendarException> held = rig.link.sim->calendar();
        // Counts matching entries instead of looking for one, so an exception created twice would
        // show as 2.
        const auto copies = [&held](const CalendarExceptionRecord &e) {
            return std::count_if(held.cbegin(), held.cend(), [&e](const SimCalendarException &h) {
                return h.start_day == e.start_day && h.start_month == e.start_month && h.mode == e.mode;
            });
        };
        QCOMPARE(copies(first), done ? 1 : 0);
        QCOMPARE(copies(second), 1);
        // The kept exception and the second one are there in each row; the first makes it 3 if its
        // request was carried out.
        QCOMPARE(held.size(), done ? 3 : 2);
        // Sending a creation again could add a second copy, so doubt is settled by reading and not
        // by another try.
        QCOMPARE(rig.link.sim->count_requests({101, 22, 0}), 2);  // each creation sent once
        // Whatever happened to the reply, the tab must end up with the same ids as the controller.
        QCOMPARE(ids_of(rig.calendar), sim_ids(*rig.link.sim));
        QCOMPARE(rig.lines(QStringLiteral("info"))
                     .contains(QStringLiteral("  Exception 10/04 : réponse en retard, relue sur le contrôleur : créée")),
                 late);
        // The error appears only if the exception is truly missing, not merely because the reply
        // was late.
        QCOMPARE(rig.lines(QStringLiteral("err")).contains(QStringLiteral("  Exception 10/04 échouée")), !done);
        QCOMPARE(rig.sent, QStringList{QStringLiteral("calendar_refresh_ui")});
        QCOMPARE(rig.success, std::optional<bool>(done));
        rig.link.sim->release_held();
    }

    // An exception deletion whose reply is late or lost: the list read again
    // tells whether it went; the tab lists what the controller holds.
    void exception_deletion_reply_late_data() { late_reply_rows(); }

    void exception_deletion_reply_late()
    {
        QFETCH(bool, hold);
        QFETCH(Release, when);
        ApplyRig rig;
        QVERIFY(rig.start());
        // Ids 7 and 8 are to be deleted, and c, which has no id yet, is to be created afterwards.
        CalendarExceptionRecord a = exception(1, 5, 1, 0, 7), b = exception(14, 7, 3, 0, 8), c = exception(2, 6, 2);
        for (CalendarExceptionRecord *e : {&a, &b, &c}) {
            e->start_year = e->end_year = 27;
            e->start_weekday = e->end_weekday = _weekday(e->start_day, e->start_month, 27);
        }
        rig.link.sim->set_calendar({sim_exception_of(a), sim_exception_of(b)});
        rig.calendar = {a, b};
        // Command 103 on object 22 deletes an exception; the first such request is the one for id
        // 7.
        const auto gate = late_reply(rig, {103, 22, 0}, hold, when);
        ImportApplyPlan plan;
        plan.cal_ids_to_delete = {7, 8};
        plan.cal_device_ids = {7, 8};
        plan.final_cal_exceptions = CalendarExceptions{c};
        rig.run(plan);

        const bool done = hold;
        const bool late = hold && when != Release::InTime;
        const QList<int> held = sim_ids(*rig.link.sim);
        // Id 7 remains just in the row where the request itself was lost; id 8 goes in each row.
        QCOMPARE(held.contains(7), !done);
        QVERIFY(!held.contains(8));
        // One entry if both deletions worked, namely c; two if id 7 is still there.
        QCOMPARE(held.size(), done ? 1 : 2);  // and the file's one, created once
        // The creation after the doubtful deletion is sent once and is not affected by it.
        QCOMPARE(rig.link.sim->count_requests({101, 22, 0}), 1);
        // The tab follows the controller, so an exception that was not deleted stays visible
        // there.
        QCOMPARE(ids_of(rig.calendar), held);
        QCOMPARE(rig.lines(QStringLiteral("info"))
                     .contains(QStringLiteral(
                         "  Suppression exception (id=7) : réponse en retard, relu sur le contrôleur : supprimée")),
                 late);
        QCOMPARE(rig.lines(QStringLiteral("err")).contains(QStringLiteral("  Suppression exception (id=7) sans réponse")),
                 !done);
        QCOMPARE(rig.success, std::optional<bool>(done));
        rig.link.sim->release_held();
    }

    // The time program's erase and slot writes are tried three times; when
    // the last try got no answer, the controller's slots tell what was done.
    void schedule_reply_late_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<int>("release");  // before this exchange after the held one; 0: in time
        // Each pair holds the value the test compares and the name shown in the row title.
        const QList<std::pair<QString, QString>> steps{{"erase", "erase"}, {"slot", "slot 1"}};
        // Four rows for each step; the formatted titles keep the eight names distinct.
        for (const auto &[step, name] : steps) {
            QTest::addRow("%s: reply in time", qPrintable(name)) << step << true << 0;
            // The first try is the held one. The second exchange after it is the third try, so the
            // reply is let go just before that try is sent.
            QTest::addRow("%s: reply after the next try went out", qPrintable(name)) << step << true << 2;
            // The third exchange after the held one comes when the three tries have given up,
            // which leaves it to a reading of the slots to tell the result.
            QTest::addRow("%s: replies after the last try gave up", qPrintable(name)) << step << true << 3;
            QTest::addRow("%s: no reply to any try", qPrintable(name)) << step << false << 0;
        }
    }

    void schedule_reply_late()
    {
        QFETCH(QString, step);
        QFETCH(bool, hold);
        QFETCH(int, release);
        ApplyRig rig;
        QVERIFY(rig.start());
        const bool erase = step == QLatin1String("erase");
        // The erase matches whatever its third field is, while the write matches slot 1 alone, so
        // the other slots are not counted or held.
        const SimMatch match = erase ? SimMatch{103, 12, std::nullopt} : SimMatch{101, 11, 1};
        std::shared_ptr<ReleaseGate> gate;
        if (hold && release == 0) {
            gate = late_reply(rig, match, true, Release::InTime);
        } else {
            // Three silences cover the three tries; a single one would let the second try succeed.
            rig.link.sim->add_fault(hold ? SimFault::hold(match, 1) : SimFault::silence(match, 3));
            // This constructor counts exchanges. A release of 0, used with silence, never fires,
            // because the gate's counter is already 1 when it is first compared.
            gate = std::make_shared<ReleaseGate>(rig.link.app->tcp(), *rig.link.sim, match, release);
            rig.link.app->set_dvk(std::make_shared<DvkDriver>(gate));
        }
        // Taken before the import, to prove later that a lost erase left the slots as they were.
        const auto before = rig.link.sim->timetable();
        // The old program as the tab knows it. It has other times than the file, so a leftover
        // entry would be recognised.
        const ScheduleTransitions old{{0x1F, 7 * 3600, 3}, {0x60, 9 * 3600, 3}, {0x1F, 19 * 3600, 2}, {0x60, 22 * 3600, 2}};
        rig.schedule = old;
        const ScheduleTransitions file{{0x1F, 6 * 3600, 3}, {0x1F, 8 * 3600, 2}};
        ImportApplyPlan plan;
        plan.final_sched_transitions = file;
        rig.run(plan);
        rig.link.sim->release_held();

        const bool done = hold;
        // Only here do the three tries end without an answer although the controller did the work,
        // so the info line about reading again is required.
        const bool settled_by_reading = hold && release == 3;
        const auto table = rig.link.sim->timetable();
        if (done) {
            // Slots are filled from the first one in time order, 06:00 and then 08:00.
            QCOMPARE(int(table[0].time), 6 * 3600);
            QCOMPARE(int(table[1].time), 8 * 3600);
            // The third slot is empty, so the old program of four entries did not survive behind
            // the new one of two.
            QCOMPARE(int(table[2].mode), 255);  // nothing of the old program
            QCOMPARE(rig.schedule, file);
            QCOMPARE(rig.lines(QStringLiteral("err")), QStringList{});
            QCOMPARE(rig.sent, QStringList{QStringLiteral("schedule_refresh_ui")});
        } else if (erase) {
            // The erase never took effect, so no slot may have been written over the old program.
            for (size_t i = 0; i < table.size(); ++i)
                QCOMPARE(table[i].time, before[i].time);
            QCOMPARE(rig.schedule, old);
            QVERIFY(rig.sent.isEmpty());
            QCOMPARE(rig.lines(QStringLiteral("err")).value(0), QStringLiteral("  Effacement échoué"));
        } else {
            // Here the erase did work and the first slot's write was lost, so that slot is empty.
            QCOMPARE(int(table[0].mode), 255);
            // The tab must not list a transition the controller did not take.
            QVERIFY(!rig.schedule.contains(file[0]));
            QCOMPARE(rig.lines(QStringLiteral("err")).value(0), QStringLiteral("  Transition 06:00 échouée"));
        }
        const QString late = erase
                                 ? QStringLiteral("  Effacement : réponse en retard, relu sur le contrôleur : programme effacé")
                                 : QStringLiteral("  Transition 06:00 : réponse en retard, relue sur le contrôleur : écrite");
        // The third try may meet the late replies too; the slots then tell the same.
        if (release != 2)
            QCOMPARE(rig.lines(QStringLiteral("info")).contains(late), settled_by_reading);
        // A reply in time needs one try. In the other rows the first reply is missing, and three
        // tries are counted.
        QCOMPARE(rig.link.sim->count_requests(match), hold && release == 0 ? 1 : 3);
        QCOMPARE(rig.success, std::optional<bool>(done));
    }

    // The store to flash whose reply is late or lost: nothing can be read
    // back, so the log says the store may have been done, never that it failed.
    void store_reply_late_data()
    {
        // Has fewer rows than the other late-reply tests, because no request comes after the store
        // to serve as a release point.
        QTest::addColumn<bool>("hold");
        QTest::addColumn<Release>("when");
        QTest::newRow("reply in time") << true << Release::InTime;
        // Nothing follows the store: its reply comes once the import has ended.
        QTest::newRow("reply after the time-out") << true << Release::BeforeNext;
        QTest::newRow("no reply") << false << Release::BeforeNext;
    }

    void store_reply_late()
    {
        QFETCH(bool, hold);
        QFETCH(Release, when);
        ApplyRig rig;
        QVERIFY(rig.start());
        // Command 103 on object 6 is the store itself; the write of P12 before it is answered
        // normally.
        const auto gate = late_reply(rig, {103, 6, 0}, hold, when);
        const auto before = rig.link.sim->flash_parameter(12);
        // The value in flash must differ from the 1 that is about to be stored, or the test could
        // not tell whether the store took place.
        QVERIFY(before != std::optional<quint16>(1));
        ImportApplyPlan plan;
        plan.do_params = true;
        plan.params_lines = {"P12 | 1"};
        plan.selected_params = {"P12"};
        rig.run(plan);
        // The gate releases on a later request and none comes, so the held reply is let go by hand
        // once the import has ended.
        rig.link.sim->release_held();

        // Without an answer the import cannot know which case it is in, so a late reply and a lost
        // one must give the same log.
        const bool answered = hold && when == Release::InTime;
        // With a held reply the store was carried out, so flash has the new value even though the
        // client gave up waiting.
        QCOMPARE(rig.link.sim->flash_parameter(12), hold ? std::optional<quint16>(1) : before);
        QVERIFY(rig.stored_last());
        // The store is sent once and not tried again; the log leaves it to the user to repeat it.
        QCOMPARE(rig.stores(), 1);
        if (answered) {
            QVERIFY(rig.lines(QStringLiteral("ok")).contains(QStringLiteral("Sauvegarde flash... OK")));
            QCOMPARE(rig.lines().last(), QStringLiteral("\nImportation terminée avec succès."));
        } else {
            // The same two lines as for a lost store, with no count of errors.
            QCOMPARE(rig.lines(QStringLiteral("err")),
                     (QStringList{"Sauvegarde flash : pas de réponse",
                                  "\nImportation terminée : 1 commande(s) sans réponse, peut-être exécutée(s)."}));
            QVERIFY(rig.lines(QStringLiteral("info"))
                        .contains(QStringLiteral(
                            "  La sauvegarde a peut-être été exécutée ; « 💾 Enregistrer » la refait pour en être sûr.")));
        }
        // Goes through the whole log: no line may claim a failure, since the store may have been
        // done.
        for (const QString &line : rig.lines())
            QVERIFY2(!line.contains(QStringLiteral("échou")) && !line.contains(QStringLiteral("erreur")), qPrintable(line));
        // An unanswered store is not a success either, although nothing is reported as an error.
        QCOMPARE(rig.success, std::optional<bool>(answered));
    }
};

// These tests open no dialog, so they run without the widget application that the export tests
// need.
ORVELA_TEST_MAIN_NO_WIDGETS(TestConfigImportApply)
#include "tst_config_import_apply.moc"
