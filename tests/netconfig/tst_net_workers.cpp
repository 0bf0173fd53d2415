// Compare and apply runs against several simulated controllers, and the
// rules under them (pair merging, choice numbers, conversions, merges).

#include "folder_test_main.h"
#include "configfile/config_texts.h"
#include "link/number_format.h"
#include "netconfig/net_config_workers.h"

#include "support_sim_fleet.h"
#include "test_addresses.h"

#include <QPointer>
#include <QtTest>
#include "dvk_codes.h"

namespace {

// Parses the given text directly, so a test can state its whole reference inline. The shared const
// result can go to compare_device() through get() and to a worker as it is, and none of them can
// change it through that pointer.
std::shared_ptr<const ConfigFile> reference(const QString &text)
{
    return std::make_shared<const ConfigFile>(ConfigFile::from_text(QStringLiteral("ref.txt"), text));
}

OrderedTexts ordered(const QList<std::pair<QString, QString>> &items)
{
    OrderedTexts t;
    for (const auto &[k, v] : items)
        t.set(k, v);
    return t;
}

// Flattens the rows so that one string comparison checks names, values, order and count together.
// The device value comes before the reference value: "P999|?|5|≠" means the device has nothing for
// P999 and the reference has 5. No rows give an empty string.
QString rows_text(const QList<ParamCompareRow> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << QStringLiteral("%1|%2|%3|%4").arg(r.name, r.device, r.reference, r.same ? "=" : "≠");
    return out.join(QLatin1Char(';'));
}

// The requests that change the controller, in order, as short tags.
QStringList writes(const SimController &c)
{
    // Reads and other commands match no branch and leave no tag, so an empty list means that
    // nothing was changed. The request log covers the controller's whole life: a test that runs
    // two workers on one controller sees the tags of both runs here.
    QStringList out;
    for (const SimRequest &r : c.requests()) {
        if (r.command == CMD_WRITE && r.object == OBJ_PARAMETER)
            out << QStringLiteral("P%1").arg(r.connector);
        else if (r.command == CMD_WRITE && r.object == OBJ_TIMETABLE_ERASE)
            out << QStringLiteral("erase-tt");
        else if (r.command == CMD_COMMAND && r.object == OBJ_TIMETABLE)
            out << QStringLiteral("slot%1").arg(r.connector);
        else if (r.command == CMD_WRITE && r.object == OBJ_CALENDAR)
            out << QStringLiteral("erase-cal%1").arg(r.connector);
        else if (r.command == CMD_COMMAND && r.object == OBJ_CALENDAR)
            out << QStringLiteral("cal%1").arg(r.connector);
        else if (r.command == CMD_WRITE && r.object == OBJ_STORE)
            out << QStringLiteral("store");
    }
    return out;
}

// Fills the slots from the first one on and leaves the others zeroed. A zeroed slot has no day
// set, which timetable_texts() takes as free. The list must not hold more than TIMETABLE_SLOTS
// entries, because the index is not checked.
std::array<SimSlot, SimController::TIMETABLE_SLOTS> slots_of(const QList<SimSlot> &list)
{
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> t{};
    for (int i = 0; i < list.size(); ++i)
        t[size_t(i)] = list[i];
    return t;
}

// Looks at the simulated controller's own state instead of sending it a request, so a fault on
// timetable reads does not hide a slot from the test. Free slots and modes outside 1 to 3 are left
// out; the rest keep their slot order. A slot with days 31, time 20000 and mode 2 reads
// "LuMaMeJeVe  05:33  Eco", the 20 seconds being dropped.
QStringList timetable_texts(const SimController &c)
{
    QStringList out;
    for (const SimSlot &s : c.timetable())
        if (s.days != 0 && s.mode >= 1 && s.mode <= 3)
            out << _fmt_transition(ScheduleTransition{s.days, qint64(s.time), s.mode});
    return out;
}

// Starts and ends on the same day of year 25. Fields not set here, such as the end hour, keep the
// defaults of SimCalendarException. Dates, mode and repetition follow the same argument order as
// ex_line(), so that a test can build matching device and file entries.
SimCalendarException sim_exception(int day, int month, int mode, int rep = 0, int hour = 0)
{
    SimCalendarException e;
    e.start_day = quint8(day), e.start_month = quint8(month), e.start_year = 25, e.start_hour = quint8(hour);
    e.end_day = quint8(day), e.end_month = quint8(month), e.end_year = 25;
    e.mode = quint8(mode), e.repetition = quint8(rep);
    return e;
}

// Writes the file form of a one-day exception. ex_line(8, 5, 3, 1) gives start=08/05/25 00:00,
// end=08/05/25 23:59, mode=3 and rep=1. Both weekday fields are fixed at 1 whatever the date, so
// no test may count on them.
QString ex_line(int day, int month, int mode, int rep = 0, int hour = 0)
{
    return QStringLiteral("EX | start=%1/%2/25 %3:00 | start_wd=1 | end=%1/%2/25 23:59 | end_wd=1 | mode=%4 | rep=%5\n")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(mode)
        .arg(rep);
}

QList<int> all_positions(int n)
{
    QList<int> out;
    for (int i = 0; i < n; ++i)
        out << i;
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The first tests call the comparison, conversion and merge functions directly. The
// others start a worker against simulated controllers, let run_worker() fill a RunRecord, then
// check both that record and the state or request log of the controllers. Each of these tests uses
// addresses of its own, so none meets a controller set up by another.
class TestNetWorkers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compare_rows_data();
    void compare_rows();
    void compare_lines();
    void conversions_data();
    void conversions();
    void merges();

    void compare_run_over_several();
    void compare_run_without_reference();
    void compare_run_stops();
    void apply_run_order_and_state();
    void apply_merge_keeps_and_replaces();
    void apply_merge_with_silent_slot();
    void apply_eleventh_transition_refused();
    void apply_unframable_exception();
    void apply_refused_transitions_data();
    void apply_refused_transitions();
    void apply_connection_fails();
};

void TestNetWorkers::compare_rows_data()
{
    const ParamRow &choice = choice_row();
    const ParamRow &lsb = lsb_row();
    // The two halves of an address are separate parameters: the LSB row names the code of its MSB
    // partner in ip_peer. The expected rows below are built from this link, with the LSB code
    // first in the merged name.
    const QString msb = lsb.ip_peer;
    const QString first_label = choice.map.front().label;

    QTest::addColumn<QString>("ref");
    QTest::addColumn<OrderedTexts>("device");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("diffs");

    // The file holds the raw number and the device text holds the label. Both must come out as the
    // label, so the expected row shows it on both sides.
    QTest::newRow("a choice number matches its label")
        << QStringLiteral("%1 | %2\n").arg(choice.code).arg(choice.map.front().raw)
        << ordered({{choice.code, first_label}})
        << QStringLiteral("%1|%2|%2|=").arg(choice.code, first_label) << 0;
    QTest::newRow("Val:7 on both sides")
        << QStringLiteral("%1 | Val:77\n").arg(choice.code) << ordered({{choice.code, "Val:77"}})
        << QStringLiteral("%1|Val:77|Val:77|=").arg(choice.code) << 0;
    QTest::newRow("unknown code: device ?")
        << "P999 | 5\n"
        << ordered({}) << "P999|?|5|≠" << 1;
    // Blanks are ignored for the verdict only: the row still shows the device text with the blanks
    // it came with.
    QTest::newRow("blanks around do not differ")
        << "P01 | 21.0 °C\n"
        << ordered({{"P01", " 21.0 °C "}}) << "P01| 21.0 °C |21.0 °C|=" << 0;
    // A merged row is made from the LSB half, so a reference that names only the MSB half yields
    // neither a row nor a difference, even though the device has the value.
    QTest::newRow("an MSB half alone gives no row")
        << QStringLiteral("%1 | 192.168\n").arg(msb) << ordered({{msb, "192.168"}}) << "" << 0;
    QTest::newRow("an LSB half alone: ref ends with / ?")
        << QStringLiteral("%1 | 1.10\n").arg(lsb.code) << ordered({{lsb.code, "1.10"}, {msb, "192.168"}})
        << QStringLiteral("%1-%2|192.168.1.10|1.10 / ?|≠").arg(lsb.code, msb) << 1;
    QTest::newRow("a whole pair, MSB first in the file")
        << QStringLiteral("%1 | 192.168\n%2 | 1.10\n").arg(msb, lsb.code)
        << ordered({{lsb.code, "1.10"}, {msb, "192.168"}})
        << QStringLiteral("%1-%2|192.168.1.10|192.168.1.10|=").arg(lsb.code, msb) << 0;
}

void TestNetWorkers::compare_rows()
{
    QFETCH(QString, ref);
    QFETCH(OrderedTexts, device);
    const auto file = reference("[SECTION:PARAMETRES]\n" + ref);
    const DeviceCompareResult r = compare_device(device, {}, {}, file.get(), PARAM_CONFIG);
    QTEST(rows_text(r.all_params), "rows");
    QTEST(*r.diff_count, "diffs");
    // The status has to follow from the count: "ok" for zero differences, "diff" for one or more.
    // Every data row passes a reference, so has_ref must be true even where no row comes out.
    QCOMPARE(r.status, *r.diff_count ? QStringLiteral("diff") : QStringLiteral("ok"));
    QCOMPARE(r.has_ref, std::optional<bool>(true));
}

void TestNetWorkers::compare_lines()
{
    // Two identical transitions count as one text; a silent controller shows every reference line.
    const auto file = reference("[SECTION:PROGRAMME_HORAIRE]\n"
                                "TR | days_mask=031 | time_sec=23400 | mode=3\n"
                                "TR | days_mask=031 | time_sec=23400 | mode=3\n"
                                "TR | days_mask=096 | time_sec=30000 | mode=2\n"
                                "[SECTION:CALENDRIER]\n"
                                + ex_line(1, 5, 1) + ex_line(8, 5, 1));
    const DeviceCompareResult silent = compare_device(ordered({{"P01", "x"}}), {}, {}, file.get(), PARAM_CONFIG);
    // The list keeps all three lines for display, but differences are counted on distinct texts,
    // so the repeated 031 line counts once: 2 transitions. The two exceptions bring the total to
    // 4. P01 adds nothing, because the reference has no parameters.
    QCOMPARE(silent.sched_diffs->file.size(), 3);
    QCOMPARE(silent.sched_diffs->difference_count(), 2);
    QCOMPARE(*silent.diff_count, 4);

    // Same dates, mode and repetition as the first reference exception, but another start hour, id
    // and connector. It must still match, which leaves only the one of 8 May as a difference.
    CalendarExceptionRecord same_text = file->exceptions[0];
    same_text.start_hour = 7;  // times are not part of the identity
    same_text.id = 3;
    same_text.conn = 1;
    const DeviceCompareResult r = compare_device(
        ordered({}), {ScheduleTransition{31, 23400, 3}, ScheduleTransition{1, 60, 1}}, {same_text}, file.get(),
        PARAM_CONFIG);
    QCOMPARE(r.sched_diffs->difference_count(), 2);  // 096 missing, Lu 00:01 extra
    QCOMPARE(r.cal_diffs->difference_count(), 1);
    QCOMPARE(*r.diff_count, 3);
    // The raw lists must carry the full records: the device's id survives here although the
    // comparison ignores it.
    QCOMPARE(r.cal_diffs->device_raw.front().id, 3);
    QCOMPARE(r.cal_diffs->file_raw.size(), 2);
    QVERIFY(std::is_sorted(r.sched_diffs->file.begin(), r.sched_diffs->file.end()));

    // Without a reference nothing is judged: the status is "read", the count stays unset instead
    // of being 0, and the rows carry "=" beside an empty reference. The lone LSB half shows that
    // the "/ ?" mark is also used on the device side.
    const DeviceCompareResult plain = compare_device(ordered({{"P01", "1"}, {lsb_row().code, "1.10"}}), {}, {}, nullptr,
                                                     PARAM_CONFIG);
    QCOMPARE(plain.status, QStringLiteral("read"));
    QVERIFY(!plain.diff_count);
    QCOMPARE(plain.has_ref, std::optional<bool>(false));
    QCOMPARE(rows_text(plain.all_params),
             QStringLiteral("P01|1||=;%1-%2|1.10 / ?||=").arg(lsb_row().code, lsb_row().ip_peer));
    QVERIFY(plain.sched_diffs->file.isEmpty());
}

void TestNetWorkers::conversions_data()
{
    const ParamRow &scaled = scaled_row();
    const ParamRow &choice = choice_row();
    const ParamRow &lsb = lsb_row();
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("value");

    // The texts are built from the row's own limits, so they stay in range if the table changes.
    // Raw values are tenths: with a minimum of 5, the text is 6.5 and the expected number is 65.
    const QString mid = format_fixed(*scaled.min + 1.5, 1);
    const int mid_raw = int(std::nearbyint((*scaled.min + 1.5) * 10));
    QTest::newRow("comma decimal") << scaled.code << QString(mid).replace('.', ',') + " °C" << std::optional<int>(mid_raw);
    QTest::newRow("first number counts") << scaled.code << "env. " + mid + " puis 3" << std::optional<int>(mid_raw);
    // With a minimum of 5 the text is 5.25, which is 52.5 in tenths. Halfway goes to the even
    // neighbour, so 52 is expected, where rounding up would give 53.
    QTest::newRow("halfway to even") << scaled.code << format_fixed(*scaled.min, 0) + ".25" << std::optional<int>(int(*scaled.min * 10) + 2);
    QTest::newRow("above the row's max") << scaled.code << format_fixed(*scaled.max + 1, 1) << std::optional<int>();
    QTest::newRow("no number") << scaled.code << "abc" << std::optional<int>();
    // The number before the colon is enough to choose the entry; the next case finds an entry by
    // its label alone.
    QTest::newRow("choice number") << choice.code << QStringLiteral("%1:Confort").arg(choice.map[1].raw)
                                   << std::optional<int>(choice.map[1].raw);
    QTest::newRow("choice label") << choice.code << choice.map[2].label << std::optional<int>(choice.map[2].raw);
    QTest::newRow("unknown choice") << choice.code << "n'existe pas" << std::optional<int>();
    // The first byte is the high one: 192 * 256 + 168 = 49320.
    QTest::newRow("address half") << lsb.code << "192.168" << std::optional<int>(49320);
    QTest::newRow("half with a byte above 255") << lsb.code << "1.256" << std::optional<int>();
    QTest::newRow("half without a dot") << lsb.code << "300" << std::optional<int>();
}

void TestNetWorkers::conversions()
{
    QFETCH(QString, code);
    QFETCH(QString, text);
    const ConvertedValue v = convert_reference_value(text, row_of(code));
    QTEST(v.value, "value");
    // Exactly one of the two may be set: a value comes with an empty error, and a refused text
    // must say why.
    QCOMPARE(v.error.isEmpty(), v.value.has_value());
}

void TestNetWorkers::merges()
{
    const ScheduleTransitions current{{31, 3600, 2}, {96, 7200, 1}};
    // Days and time together identify a transition. The incoming 31 at 3600 therefore changes the
    // mode from 2 to 3 at its old position, the identical one is not doubled, and the unknown one
    // goes to the end.
    const ScheduleTransitions merged = merge_transitions(current, {{31, 3600, 3}, {96, 7200, 1}, {1, 100, 2}});
    QCOMPARE(merged, (ScheduleTransitions{{31, 3600, 3}, {96, 7200, 1}, {1, 100, 2}}));

    CalendarExceptionRecord on_device;
    on_device.start_day = 5, on_device.end_day = 6, on_device.mode = 2, on_device.repetition = 0, on_device.id = 9;
    CalendarExceptionRecord other_rep = on_device;
    other_rep.repetition = 1, other_rep.id = 0;
    CalendarExceptionRecord other_mode = on_device;
    other_mode.mode = 3, other_mode.id = 0;
    // Repetition alone does not make an exception different: the controller's own record stays. A
    // different mode does, and the incoming record then takes its place.
    QCOMPARE(merge_exceptions({on_device}, {other_rep}), CalendarExceptions{on_device});
    QCOMPARE(merge_exceptions({on_device}, {other_mode}), CalendarExceptions{other_mode});
    // Merging is stricter than comparing here: compare_lines() matches exceptions whose hours
    // differ, whereas a merge treats another end hour as a separate exception and keeps both.
    CalendarExceptionRecord other_time = on_device;
    other_time.end_hour = 12;
    QCOMPARE(merge_exceptions({on_device}, {other_time}).size(), 2);
}

void TestNetWorkers::compare_run_over_several()
{
    const ParamRow &scaled = scaled_row();
    SimFleet fleet;
    SimController &same = fleet.add(test_ip("1.1"), 1);
    SimController &differs = fleet.add(test_ip("1.2"), 2);
    QVERIFY(fleet.ok());
    const quint16 raw = quint16(std::nearbyint((*scaled.min + 1) * 10));
    same.set_parameter(scaled.conn, raw);
    // Five raw steps are half a degree, enough to show in the one-decimal text. Together with the
    // empty timetable this gives the second controller its two differences, one parameter and one
    // missing transition.
    differs.set_parameter(scaled.conn, quint16(raw + 5));
    same.set_timetable(slots_of({SimSlot{31, 23400, 3}}));
    differs.set_timetable(slots_of({}));
    same.set_calendar({});
    differs.set_calendar({});
    const QString text = format_fixed(double(raw) / 10, 1) + " °C";
    const auto file = reference("[SECTION:PARAMETRES]\n" + scaled.code + " | " + text
                                + "\n[SECTION:PROGRAMME_HORAIRE]\nTR | days_mask=031 | time_sec=23400 | mode=3\n");
    RunRecord rec;
    // test_ip("1.3") has no controller: refused at once.
    run_worker(new _CompareWorker({{test_ip("1.1"), "1"}, {test_ip("1.2"), "2"}, {test_ip("1.3"), "3"}}, file,
                                  PARAM_CONFIG),
               rec);
    // The controllers may answer in any order, so results are looked up by address and only the
    // progress numbers are checked as a sequence. A target that fails still advances the progress.
    QCOMPARE(rec.finished_count, 1);
    QVERIFY(!rec.progress_after_finish);
    QCOMPARE(rec.progress, (QList<int>{1, 2, 3}));
    QCOMPARE(rec.ok, 2);
    QCOMPARE(rec.errors, 1);
    QCOMPARE(rec.compared[test_ip("1.1")].status, QStringLiteral("ok"));
    QCOMPARE(rec.compared[test_ip("1.2")].status, QStringLiteral("diff"));
    QCOMPARE(rec.compared[test_ip("1.2")].diff_count, std::optional<int>(2));
    QCOMPARE(rec.compared[test_ip("1.2")].all_params.front().device, format_fixed(double(raw + 5) / 10, 1) + " °C");
    const DeviceCompareResult &err = rec.compared[test_ip("1.3")];
    QCOMPARE(err.status, QStringLiteral("err"));
    // A failed target carries no partial result: the optional parts stay unset, so a reader must
    // test them before use.
    QVERIFY(err.all_params.isEmpty() && !err.has_ref && !err.sched_diffs && !err.diff_count);
    // The compare only reads.
    QVERIFY(writes(same).isEmpty());
    QVERIFY(writes(differs).isEmpty());
}

void TestNetWorkers::compare_run_without_reference()
{
    SimFleet fleet;
    fleet.add(test_ip("2.1"), 1);
    SimController &mute = fleet.add(test_ip("2.2"), 2);
    // Groups 0 and 1 both stay silent, which is what makes the run give up on this controller. The
    // open connector in the match further down counts reads of any timetable slot, so 0 proves
    // that the run did not go on to the time program.
    mute.add_fault(SimFault::silence(SimMatch{CMD_READ, OBJ_GROUP_PARAMETER, 0}));
    mute.add_fault(SimFault::silence(SimMatch{CMD_READ, OBJ_GROUP_PARAMETER, 1}));
    QVERIFY(fleet.ok());
    RunRecord rec;
    run_worker(new _CompareWorker({{test_ip("2.1"), "1"}, {test_ip("2.2"), "2"}}, nullptr, PARAM_CONFIG), rec);
    QCOMPARE(rec.compared[test_ip("2.1")].status, QStringLiteral("read"));
    QVERIFY(!rec.compared[test_ip("2.1")].all_params.isEmpty());
    QCOMPARE(rec.compared[test_ip("2.2")].status, QStringLiteral("err"));
    // Two silent groups in a row: nothing more is read from that controller.
    QCOMPARE(mute.count_requests(SimMatch{CMD_READ, OBJ_TIMETABLE, std::nullopt}), 0);
    QCOMPARE(rec.ok, 1);
    QCOMPARE(rec.errors, 1);
}

void TestNetWorkers::compare_run_stops()
{
    // Twelve silent controllers: each costs many time-outs, so a stop right
    // after the start ends the run long before they could all be read.
    SimFleet fleet;
    QList<ToolTarget> targets;
    for (int i = 1; i <= 12; ++i) {
        const QString ip = test_ip("3.%1").arg(i);
        fleet.add(ip, quint32(i)).add_fault(SimFault::delay(100));
        targets << ToolTarget{ip, QString::number(i)};
    }
    QVERIFY(fleet.ok());
    auto *worker = new _CompareWorker(targets, nullptr, PARAM_CONFIG);
    RunRecord rec;
    // The worker may be gone by the time the timer fires; the QPointer is then null and stop() is
    // not called on a dead object. The timer is set before run_worker(), which comes back only
    // once the run is over.
    const QPointer<_CompareWorker> guard(worker);
    QTimer::singleShot(100, &rec, [guard] {
        if (guard)
            guard->stop();
    });
    run_worker(worker, rec);
    QCOMPARE(rec.finished_count, 1);
    // Progress and results part ways after a stop: a target that was never begun still raises the
    // progress to 12 in the end, but leaves no result and counts neither as ok nor as an error.
    QCOMPARE(rec.progress.size(), 12);  // every target counted, begun or not
    QVERIFY(rec.compared.size() <= 8);  // at most the pool's first batch
    QCOMPARE(rec.ok + rec.errors, int(rec.compared.size()));
}

void TestNetWorkers::apply_run_order_and_state()
{
    const ParamRow &scaled = scaled_row();
    const ParamRow &choice = choice_row();
    SimFleet fleet;
    SimController &a = fleet.add(test_ip("4.1"), 1);
    SimController &b = fleet.add(test_ip("4.2"), 2);
    QVERIFY(fleet.ok());
    // Both lists start with an entry that the file does not have. Its absence at the end shows
    // that the default mode replaces the content.
    for (SimController *c : {&a, &b}) {
        c->set_timetable(slots_of({SimSlot{1, 100, 1}}));
        c->set_calendar({sim_exception(9, 9, 2)});
    }
    const double shown = *scaled.min + 2;
    // The scaled code stands twice with different values, P999 is in no table, and the first
    // transition is later in the day than the second. Each of these tests one ordering or skipping
    // rule checked below.
    const QString text = "# CONFIG_FORMAT_VERSION : 1\n[SECTION:PARAMETRES]\n[GROUPE 0]\n"
                         + choice.code + " | " + QString::number(choice.map[1].raw) + "\n"
                         + scaled.code + " | " + format_fixed(shown, 1) + " °C\n"
                         + "P999 | 1\n"
                         + scaled.code + " | " + format_fixed(shown + 1, 1) + " °C\n"
                         + "[SECTION:PROGRAMME_HORAIRE]\n"
                           "TR | days_mask=031 | time_sec=30000 | mode=3\n"
                           "TR | days_mask=031 | time_sec=20000 | mode=2\n"
                           "TR | days_mask=096 | time_sec=10000 | mode=1\n"
                           "[SECTION:CALENDRIER]\n"
                         + ex_line(1, 5, 1) + ex_line(8, 5, 3, 1);
    const auto file = reference(text);
    RunRecord rec;
    // Parameters are chosen by code, transitions and exceptions by their zero-based position in
    // the file. Transitions 0 and 1 are taken and the weekend one is not; of the exceptions only
    // the second, 8 May, is taken.
    run_worker(new _ApplyWorker({{test_ip("4.1"), "1"}, {test_ip("4.2"), "2"}}, file, PARAM_CONFIG,
                                {choice.code, scaled.code, "P999"}, {0, 1}, {1}),
               rec);
    QCOMPARE(rec.ok, 2);
    QCOMPARE(rec.errors, 0);
    for (SimController *c : {&a, &b}) {
        // File order, a code written once per line, unknown codes skipped; the
        // lists after their erase, slots in time order; the store last.
        QCOMPARE(writes(*c), (QStringList{QStringLiteral("P%1").arg(choice.conn), QStringLiteral("P%1").arg(scaled.conn),
                                          QStringLiteral("P%1").arg(scaled.conn), "erase-tt", "slot1", "slot2",
                                          "erase-cal1", "cal0", "store"}));
        QCOMPARE(c->parameter(choice.conn), std::optional<quint16>(quint16(choice.map[1].raw)));
        QCOMPARE(c->parameter(scaled.conn), std::optional<quint16>(quint16(std::nearbyint((shown + 1) * 10))));
        // The stored copy can match the live value only because the store comes after the last
        // parameter write. A store sent earlier would keep an older value.
        QCOMPARE(c->flash_parameter(scaled.conn), c->parameter(scaled.conn));
        QCOMPARE(timetable_texts(*c), (QStringList{"LuMaMeJeVe  05:33  Eco", "LuMaMeJeVe  08:20  Confort"}));
        QCOMPARE(c->calendar().size(), 1);
        QCOMPARE(int(c->calendar().front().start_day), 8);
        QCOMPARE(int(c->calendar().front().repetition), 1);
    }
}

void TestNetWorkers::apply_merge_keeps_and_replaces()
{
    SimFleet fleet;
    SimController &c = fleet.add(test_ip("5.1"), 1);
    QVERIFY(fleet.ok());
    // Against the file, the first slot is identical, the second has the same days and time but
    // another mode, and the file's Sunday line is new. The merge must keep, replace and add, in
    // that order.
    c.set_timetable(slots_of({SimSlot{31, 20000, 2}, SimSlot{31, 30000, 1}}));
    c.set_calendar({sim_exception(1, 5, 1, 0), sim_exception(8, 5, 2, 0)});
    const auto file = reference("[SECTION:PROGRAMME_HORAIRE]\n"
                                "TR | days_mask=031 | time_sec=20000 | mode=2\n"
                                "TR | days_mask=031 | time_sec=30000 | mode=3\n"
                                "TR | days_mask=064 | time_sec=5000 | mode=1\n"
                                "[SECTION:CALENDRIER]\n"
                                + ex_line(1, 5, 1, 1) + ex_line(8, 5, 3));
    RunRecord rec;
    run_worker(new _ApplyWorker({{test_ip("5.1"), "1"}}, file, PARAM_CONFIG, {}, {0, 1, 2}, {0, 1},
                                "merge", "merge"),
               rec);
    QCOMPARE(rec.done[test_ip("5.1")].status, QStringLiteral("ok"));
    // The slots are sorted again after the merge: 5000 seconds, or 01:23, comes first although the
    // Sunday line was added last.
    QCOMPARE(timetable_texts(c), (QStringList{"Di  01:23  Hors-gel", "LuMaMeJeVe  05:33  Eco",
                                              "LuMaMeJeVe  08:20  Confort"}));
    const auto cal = c.calendar();
    QCOMPARE(cal.size(), 2);
    QCOMPARE(int(cal[0].repetition), 0);  // same dates and mode: the controller's own stays
    QCOMPARE(int(cal[1].mode), 3);        // other mode: replaced in place
}

void TestNetWorkers::apply_merge_with_silent_slot()
{
    SimFleet fleet;
    SimController &c = fleet.add(test_ip("6.1"), 1);
    QVERIFY(fleet.ok());
    c.set_timetable(slots_of({SimSlot{31, 20000, 2}, SimSlot{31, 30000, 1}, SimSlot{31, 40000, 3}}));
    c.set_calendar({sim_exception(1, 5, 1)});
    // A merge first reads what the controller holds and then erases and rewrites it. Writing back
    // a list without the slot that could not be read would delete that slot, so the whole
    // timetable step has to be given up.
    c.add_fault(SimFault::silence(SimMatch{CMD_READ, OBJ_TIMETABLE, 2}));
    const auto file = reference("[SECTION:PROGRAMME_HORAIRE]\nTR | days_mask=064 | time_sec=5000 | mode=1\n"
                                "[SECTION:CALENDRIER]\n"
                                + ex_line(8, 5, 3));
    RunRecord rec;
    run_worker(new _ApplyWorker({{test_ip("6.1"), "1"}}, file, PARAM_CONFIG, {}, {0}, {0}, "merge", "merge"), rec);
    const DeviceApplyResult r = rec.done[test_ip("6.1")];
    QCOMPARE(r.status, QStringLiteral("err"));
    QCOMPARE(r.errors, 1);
    // The slot it could not read is still there: nothing of the time program was erased.
    QCOMPARE(timetable_texts(c).size(), 3);
    QVERIFY(!writes(c).contains("erase-tt"));
    // The calendar step still ran, and the store.
    QCOMPARE(c.calendar().size(), 2);
    QCOMPARE(writes(c).last(), QStringLiteral("store"));
}

void TestNetWorkers::apply_eleventh_transition_refused()
{
    SimFleet fleet;
    SimController &c = fleet.add(test_ip("7.1"), 1);
    QVERIFY(fleet.ok());
    QList<SimSlot> ten;
    // The ten times run from 1000 to 10000 seconds. The new transition at 50000 sorts after them
    // and so falls on slot 11, the one that is refused. An earlier time would push one of the held
    // transitions there instead.
    for (int i = 0; i < 10; ++i)
        ten << SimSlot{1, quint32(1000 * (i + 1)), 2};
    c.set_timetable(slots_of(ten));
    const auto file = reference("[SECTION:PROGRAMME_HORAIRE]\nTR | days_mask=002 | time_sec=50000 | mode=3\n");
    RunRecord rec;
    run_worker(new _ApplyWorker({{test_ip("7.1"), "1"}}, file, PARAM_CONFIG, {}, {0}, {}, "merge"), rec);
    QCOMPARE(rec.done[test_ip("7.1")].status, QStringLiteral("err"));
    QCOMPARE(rec.done[test_ip("7.1")].errors, 1);
    QCOMPARE(c.count_requests(SimMatch{CMD_COMMAND, OBJ_TIMETABLE, 11}), 3);  // three attempts
    QCOMPARE(timetable_texts(c).size(), 10);
}

void TestNetWorkers::apply_unframable_exception()
{
    SimFleet fleet;
    SimController &c = fleet.add(test_ip("8.1"), 1);
    QVERIFY(fleet.ok());
    c.set_calendar({sim_exception(1, 5, 1)});
    // Each line breaks another rule: days 40 and 41 do not exist, mode 7 is out of range, and the
    // last one ends a week before it starts. Each counts as one error.
    const QString bad = QStringLiteral("EX | start=40/05/25 00:00 | end=41/05/25 23:59 | mode=2\n"
                                       "EX | start=01/06/25 00:00 | end=01/06/25 23:59 | mode=7\n"
                                       "EX | start=09/06/25 00:00 | end=02/06/25 23:59 | mode=1\n");
    RunRecord rec;
    run_worker(new _ApplyWorker({{test_ip("8.1"), "1"}}, reference("[SECTION:CALENDRIER]\n" + bad), PARAM_CONFIG, {},
                                {}, {0, 1, 2}),
               rec);
    QCOMPARE(rec.done[test_ip("8.1")].status, QStringLiteral("err"));
    QCOMPARE(rec.done[test_ip("8.1")].errors, 3);
    // Nothing valid: checked before anything was erased, the controller keeps its calendar.
    QCOMPARE(c.calendar().size(), 1);
    // The calendar is left alone, yet the run still ends with a store.
    QCOMPARE(writes(c), QStringList{"store"});

    // With a valid one beside them, only that one is written.
    RunRecord rec2;
    run_worker(new _ApplyWorker({{test_ip("8.1"), "1"}}, reference("[SECTION:CALENDRIER]\n" + ex_line(8, 5, 3) + bad),
                                PARAM_CONFIG, {}, {}, {0, 1, 2, 3}),
               rec2);
    QCOMPARE(rec2.done[test_ip("8.1")].errors, 3);
    const auto cal = c.calendar();
    QCOMPARE(cal.size(), 1);
    QCOMPARE(int(cal[0].start_day), 8);
    // The log still begins with the store of the first run, so mid(1) skips it and leaves the tags
    // of the second.
    QCOMPARE(writes(c).mid(1), (QStringList{"erase-cal1", "cal0", "store"}));
}

// A transition the controller would refuse is never sent and never costs the
// controller its program; the valid ones beside it are written.
void TestNetWorkers::apply_refused_transitions_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("mode");
    // 25 * 3600 = 90000, so both time fields say the same. The next row is the exact limit: a day
    // ends at 86399 seconds, and 86400 is already too much.
    QTest::newRow("25:00") << "TR | days_mask=031 | time=25:00 | time_sec=90000 | mode=3"
                           << "replace";
    QTest::newRow("24:00") << "TR | days_mask=031 | time_sec=86400 | mode=3"
                           << "replace";
    QTest::newRow("no day") << "TR | days_mask=000 | time_sec=3600 | mode=3"
                            << "replace";
    // 129 is 128 + 1: Monday is valid, but bit 7 lies beyond the seven days, and one bad bit is
    // enough to refuse the whole line.
    QTest::newRow("bit 7") << "TR | days_mask=129 | time_sec=3600 | mode=3"
                           << "replace";
    QTest::newRow("mode 4") << "TR | days_mask=031 | time_sec=3600 | mode=4"
                            << "replace";
    QTest::newRow("merge, 25:00") << "TR | days_mask=031 | time_sec=90000 | mode=3"
                                  << "merge";
    // Same days and time as the slot the test puts on the controller, so a merge that did not
    // check first would replace that transition with mode 0.
    QTest::newRow("merge, mode 0 over a held one") << "TR | days_mask=031 | time_sec=20000 | mode=0"
                                                   << "merge";
}

void TestNetWorkers::apply_refused_transitions()
{
    QFETCH(QString, line);
    QFETCH(QString, mode);
    SimFleet fleet;
    SimController &c = fleet.add(test_ip("8.2"), 1);
    QVERIFY(fleet.ok());
    c.set_timetable(slots_of({SimSlot{31, 20000, 2}}));
    RunRecord rec;
    run_worker(new _ApplyWorker({{test_ip("8.2"), "1"}}, reference("[SECTION:PROGRAMME_HORAIRE]\n" + line + "\n"),
                                PARAM_CONFIG, {}, {0}, {}, mode),
               rec);
    // The refused line is the only one chosen. Even in replace mode the held transition must
    // survive: with nothing valid to write, the erase must not happen either.
    QCOMPARE(rec.done[test_ip("8.2")].errors, 1);
    QCOMPARE(timetable_texts(c), QStringList{"LuMaMeJeVe  05:33  Eco"});
    QVERIFY(!writes(c).contains("erase-tt"));
    QVERIFY(!writes(c).contains("slot1"));

    const QString good = QStringLiteral("TR | days_mask=096 | time_sec=30000 | mode=1\n");
    RunRecord rec2;
    run_worker(new _ApplyWorker({{test_ip("8.2"), "1"}}, reference("[SECTION:PROGRAMME_HORAIRE]\n" + line + "\n" + good),
                                PARAM_CONFIG, {}, all_positions(2), {}, mode),
               rec2);
    QCOMPARE(rec2.done[test_ip("8.2")].errors, 1);
    // The bad line costs one error again but no longer blocks the step. Replace leaves only the
    // weekend transition; merge keeps the held one as well, first because 20000 comes before
    // 30000.
    const QStringList expected = mode == QLatin1String("merge")
                                     ? QStringList{"LuMaMeJeVe  05:33  Eco", "SaDi  08:20  Hors-gel"}
                                     : QStringList{"SaDi  08:20  Hors-gel"};
    QCOMPARE(timetable_texts(c), expected);
}

void TestNetWorkers::apply_connection_fails()
{
    const auto file = reference("[SECTION:PARAMETRES]\nP01 | 1\n");
    RunRecord rec;
    // No controller is set up at this address. The failure counts as one error for the device and
    // one for the run, and the progress still reaches its end.
    run_worker(new _ApplyWorker({{test_ip("9.1"), "1"}}, file, PARAM_CONFIG, {"P01"}, {}, {}), rec);
    QCOMPARE(rec.done[test_ip("9.1")].status, QStringLiteral("err"));
    QCOMPARE(rec.done[test_ip("9.1")].errors, 1);
    QCOMPARE(rec.errors, 1);
    QCOMPARE(rec.progress, QList<int>{1});
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
ORVELA_TEST_MAIN(TestNetWorkers)
#include "tst_net_workers.moc"
