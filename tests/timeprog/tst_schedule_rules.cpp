// The timetable rules on the list alone: conflict, merge, limit and the
// append-or-rewrite decision, copying a day, the week's fill with its wrap
// from Sunday to Monday, and how both pages draw a mode.
#include "folder_test_main.h"
#include "schedule_records.h"
#include "support_sim_link.h"

#include "timeprog/schedule_link.h"
#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_plan.h"

#include <QtTest>

namespace {

// These numbers index the letters in day_row, so reordering them changes which letter each mode
// shows as.
constexpr int HG = 1, ECO = 2, CONF = 3;

using Kind = ScheduleWritePlan::Kind;

// "C" comfort, "E" economy, "H" frost protection: one letter per hour.
QString day_row(const std::array<int, SCHEDULE_WEEK_HOURS> &modes, int day)
{
    QString s;
    // The mask with 3 keeps the index inside the four letters. Mode 0 reads as '?', which none of
    // the expected rows contain, so an hour left unfilled makes the comparison fail.
    for (int h = 0; h < 24; ++h)
        s += QLatin1Char("?HEC"[modes[size_t(day * 24 + h)] & 3]);
    return s;
}

}  // namespace

// QTest::addColumn and QFETCH carry values through QVariant, so the column types must be known to
// the meta-type system. The macro has to stand at global scope, hence its place after the unnamed
// namespace is closed.
Q_DECLARE_METATYPE(ScheduleWritePlan::Kind)
Q_DECLARE_METATYPE(std::optional<ScheduleTransition>)

class TestScheduleRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs each slot once per row of the slot with the same name plus _data. A renamed
    // test must have both names changed together, or QFETCH finds no data.
    void write_plan_data();
    void write_plan();
    void copy_day_data();
    void copy_day();
    void week_fill_data();
    void week_fill();
    void write_error_texts();
    void mode_look_data();
    void mode_look();
};

// Each row streams its values in the order of the columns. For Conflict and Limit the result is a
// filler, and for all but Append the slot is too; write_plan() doesn't compare them.
void TestScheduleRules::write_plan_data()
{
    QTest::addColumn<ScheduleTransitions>("current");
    QTest::addColumn<ScheduleTransition>("added");
    QTest::addColumn<std::optional<ScheduleTransition>>("existing");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<ScheduleTransitions>("result");
    QTest::addColumn<int>("slot");

    const ScheduleTransitions week{tx(WEEKDAYS, 8, CONF)};
    // The days don't overlap, so the same hour may hold another mode. An equal time still counts
    // as coming after the last entry, so this is an append, and slots count from 1: one entry
    // held, the new one goes to slot 2.
    QTest::newRow("weekend same time other mode: allowed")
        << week << tx(WEEKEND, 8, ECO) << std::optional<ScheduleTransition>() << ScheduleWritePlan::Append
        << ScheduleTransitions{tx(WEEKDAYS, 8, CONF), tx(WEEKEND, 8, ECO)} << 2;
    // Friday is already among WEEKDAYS at 08:00 with comfort, so economy there would give one day
    // two modes at the same moment.
    QTest::newRow("friday same time other mode: conflict")
        << week << tx(FRI, 8, ECO) << std::optional<ScheduleTransition>() << ScheduleWritePlan::Conflict
        << ScheduleTransitions{} << 0;
    // Same time and same mode fold into one entry with both sets of days. An entry already held
    // changes, so the plan is a rewrite even though nothing comes earlier.
    QTest::newRow("saturday same time same mode: merged")
        << week << tx(SAT, 8, CONF) << std::optional<ScheduleTransition>() << ScheduleWritePlan::Rewrite
        << ScheduleTransitions{tx(WEEKDAYS | SAT, 8, CONF)} << 0;
    QTest::newRow("later than all: append")
        << ScheduleTransitions{tx(MON, 7, CONF), tx(MON, 19, ECO)} << tx(TUE, 22, HG)
        << std::optional<ScheduleTransition>() << ScheduleWritePlan::Append
        << ScheduleTransitions{tx(MON, 7, CONF), tx(MON, 19, ECO), tx(TUE, 22, HG)} << 3;
    // Order goes by time of day alone, not by weekday: Tuesday 06:00 goes before Monday 07:00.
    QTest::newRow("earlier: rewrite in time order")
        << ScheduleTransitions{tx(MON, 7, CONF), tx(MON, 19, ECO)} << tx(TUE, 6, HG)
        << std::optional<ScheduleTransition>() << ScheduleWritePlan::Rewrite
        << ScheduleTransitions{tx(TUE, 6, HG), tx(MON, 7, CONF), tx(MON, 19, ECO)} << 0;
    // 21:00 is later than all that remains, yet replacing an entry already held can't be done by
    // an append. The 19:00 one leaves the list and the plan is a rewrite.
    QTest::newRow("edit of the last one: rewrite")
        << ScheduleTransitions{tx(MON, 7, CONF), tx(MON, 19, ECO)} << tx(MON, 21, ECO)
        << std::optional<ScheduleTransition>(tx(MON, 19, ECO)) << ScheduleWritePlan::Rewrite
        << ScheduleTransitions{tx(MON, 7, CONF), tx(MON, 21, ECO)} << 0;
    QTest::newRow("edit keeps minutes out: whole hour")
        << ScheduleTransitions{tx(MON, 8, CONF, 30)} << tx(MON, 8, CONF)
        << std::optional<ScheduleTransition>(tx(MON, 8, CONF, 30)) << ScheduleWritePlan::Rewrite
        << ScheduleTransitions{tx(MON, 8, CONF)} << 0;
    // The edited Tuesday 09:00 is taken out first, then the new Wednesday 08:00 joins Monday's
    // 08:00 comfort. Two entries become one and Tuesday keeps nothing.
    QTest::newRow("edit may take the days of another to merge")
        << ScheduleTransitions{tx(MON, 8, CONF), tx(TUE, 9, CONF)} << tx(WED, 8, CONF)
        << std::optional<ScheduleTransition>(tx(TUE, 9, CONF)) << ScheduleWritePlan::Rewrite
        << ScheduleTransitions{tx(MON | WED, 8, CONF)} << 0;
    // The comparison is sensitive to order. Monday's entry doesn't grow in place: the merged one
    // lands behind Sunday's 08:00, though Monday stood first before.
    QTest::newRow("merged goes after the others of its time")
        << ScheduleTransitions{tx(MON, 8, CONF), tx(SUN, 8, ECO)} << tx(TUE, 8, CONF)
        << std::optional<ScheduleTransition>() << ScheduleWritePlan::Rewrite
        << ScheduleTransitions{tx(SUN, 8, ECO), tx(MON | TUE, 8, CONF)} << 0;

    // Fills the program to its limit with distinct hours, 00:00 to 09:00, all on Monday. Tuesday
    // 23:00 is later than all of them and would be a plain append if there were room.
    ScheduleTransitions ten;
    for (int h = 0; h < 10; ++h)
        ten.append(tx(MON, h, CONF));
    QTest::newRow("eleventh: limit") << ten << tx(TUE, 23, ECO) << std::optional<ScheduleTransition>()
                                     << ScheduleWritePlan::Limit << ScheduleTransitions{} << 0;
    ScheduleTransitions merged_ten = ten;
    merged_ten[3].days_mask |= TUE;
    // The limit applies to the list after merging: Tuesday 03:00 comfort joins Monday's 03:00, so
    // the count stays at ten.
    QTest::newRow("tenth folded into one: no limit")
        << ten << tx(TUE, 3, CONF) << std::optional<ScheduleTransition>() << ScheduleWritePlan::Rewrite
        << schedule_sorted_by_time([&] {
               // The merged entry is appended at the end and the sort brings it back between 02:00
               // and 04:00; the hours are all distinct, so its place is certain.
               ScheduleTransitions l = ten;
               l.removeAt(3);
               l.append(tx(MON | TUE, 3, CONF));
               return l;
           }())
        << 0;
}

void TestScheduleRules::write_plan()
{
    QFETCH(ScheduleTransitions, current);
    QFETCH(ScheduleTransition, added);
    QFETCH(std::optional<ScheduleTransition>, existing);
    QFETCH(Kind, kind);
    QFETCH(ScheduleTransitions, result);
    QFETCH(int, slot);

    const ScheduleWritePlan plan = plan_transition_write(current, added, existing);

    QCOMPARE(plan.kind, kind);
    // A refused plan is judged by its kind only; the list and slot mean something here only when
    // there is something to write.
    if (kind == ScheduleWritePlan::Append || kind == ScheduleWritePlan::Rewrite)
        QCOMPARE(plan.list, result);
    if (kind == ScheduleWritePlan::Append)
        QCOMPARE(plan.slot, slot);
}

// Days are indexes from 0 for Monday to 6 for Sunday, unlike the day masks inside the transitions.
void TestScheduleRules::copy_day_data()
{
    QTest::addColumn<ScheduleTransitions>("current");
    QTest::addColumn<int>("source");
    QTest::addColumn<QList<int>>("targets");
    QTest::addColumn<ScheduleTransitions>("result");

    // Tuesday already shares Monday's entry, so the copy must give back the same list, with no
    // second 08:00 and the weekend untouched.
    QTest::newRow("monday onto tuesday keeps both 08:00 transitions")
        << ScheduleTransitions{tx(WEEKDAYS, 8, CONF), tx(WEEKEND, 8, ECO)} << 0 << QList<int>{1}
        << ScheduleTransitions{tx(WEEKDAYS, 8, CONF), tx(WEEKEND, 8, ECO)};
    // Tuesday is taken out of its own entries first: 06:00 had no other day and vanishes, 20:00
    // stays for Wednesday. Then Monday's 07:00 gains Tuesday.
    QTest::newRow("target's own transitions go")
        << ScheduleTransitions{tx(MON, 7, CONF), tx(TUE, 6, HG), tx(TUE | WED, 20, ECO)} << 0 << QList<int>{1}
        << ScheduleTransitions{tx(MON | TUE, 7, CONF), tx(WED, 20, ECO)};
    QTest::newRow("saturday onto the week, different modes stay apart")
        << ScheduleTransitions{tx(MON, 8, CONF), tx(SAT, 8, ECO), tx(SAT, 22, HG)} << 5 << QList<int>{0, 1, 2, 3, 4}
        << ScheduleTransitions{tx(WEEKDAYS | SAT, 8, ECO), tx(WEEKDAYS | SAT, 22, HG)};
    // Monday is both source and target; its 08:00 must survive and be copied to Wednesday.
    QTest::newRow("source among the targets is ignored")
        << ScheduleTransitions{tx(MON, 8, CONF)} << 0 << QList<int>{0, 2}
        << ScheduleTransitions{tx(MON | WED, 8, CONF)};
}

void TestScheduleRules::copy_day()
{
    QFETCH(ScheduleTransitions, current);
    QFETCH(int, source);
    QFETCH(QList<int>, targets);
    QFETCH(ScheduleTransitions, result);

    QCOMPARE(plan_copy_day(current, source, targets), result);
}

void TestScheduleRules::week_fill_data()
{
    QTest::addColumn<ScheduleTransitions>("list");
    QTest::addColumn<QStringList>("rows");   // Monday .. Sunday
    QTest::addColumn<QList<int>>("marked");  // day * 24 + hour

    const QString conf(24, QLatin1Char('C'));
    const QString eco(24, QLatin1Char('E'));
    QTest::newRow("empty: all comfort") << ScheduleTransitions{}
                                        << QStringList{conf, conf, conf, conf, conf, conf, conf} << QList<int>{};
    // Nothing precedes Monday 08:00 in the week, so hours 0 to 7 take the mode still running from
    // the end of Sunday, set by this same transition.
    QTest::newRow("monday 08 economy wraps over the whole week")
        << ScheduleTransitions{tx(MON, 8, ECO)} << QStringList{eco, eco, eco, eco, eco, eco, eco} << QList<int>{8};

    const QString workday = QString(8, QLatin1Char('E')) + QString(10, QLatin1Char('C')) + QString(6, QLatin1Char('E'));
    // Tuesday's marks are 24 + 8 = 32 and 24 + 18 = 42, Friday's 96 + 8 = 104 and 96 + 18 = 114.
    // Friday evening's economy runs through the weekend to Monday 08:00.
    QTest::newRow("weekdays 08 comfort, 18 economy")
        << ScheduleTransitions{tx(WEEKDAYS, 8, CONF), tx(WEEKDAYS, 18, ECO)}
        << QStringList{workday, workday, workday, workday, workday, eco, eco}
        << QList<int>{8, 18, 32, 42, 56, 66, 80, 90, 104, 114};
    // Minutes are dropped for the grid: frost protection fills cells 6 and 7 only, and comfort
    // takes the whole of cell 8.
    QTest::newRow("08:30 starts in the 08h cell")
        << ScheduleTransitions{tx(MON, 6, HG), tx(MON, 8, CONF, 30)}
        << QStringList{QString(6, QLatin1Char('C')) + QStringLiteral("HH") + QString(16, QLatin1Char('C')), conf, conf,
                       conf, conf, conf, conf}
        << QList<int>{6, 8};
    // Both fall in cell 24 + 10 = 34, which is marked once; frost protection never shows.
    QTest::newRow("same hour: the later in the list wins")
        << ScheduleTransitions{tx(TUE, 10, HG), tx(TUE, 10, ECO)}
        << QStringList{eco, eco, eco, eco, eco, eco, eco} << QList<int>{34};
    // Sunday 20:00 is cell 6 * 24 + 20 = 164. Its mode fills the last four hours of Sunday, then
    // Monday 0 to 8 until comfort starts.
    QTest::newRow("sunday evening carries into monday morning")
        << ScheduleTransitions{tx(MON, 9, CONF), tx(SUN, 20, HG)}
        << QStringList{QString(9, QLatin1Char('H')) + QString(15, QLatin1Char('C')), conf, conf, conf, conf, conf,
                       QString(20, QLatin1Char('C')) + QString(4, QLatin1Char('H'))}
        << QList<int>{9, 164};
    // Added to Monday's start, 25 would land on Tuesday 01:00. The entry is dropped instead, and
    // the week looks as if the list were empty.
    QTest::newRow("24 h or more is not placed")
        << ScheduleTransitions{tx(MON, 25, HG)} << QStringList{conf, conf, conf, conf, conf, conf, conf}
        << QList<int>{};
}

void TestScheduleRules::week_fill()
{
    QFETCH(ScheduleTransitions, list);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, marked);

    const auto modes = schedule_week_modes(list);
    for (int d = 0; d < 7; ++d)
        QCOMPARE(day_row(modes, d), rows[d]);
    const auto marks = schedule_week_markers(list);
    // Positions are gathered in rising order, so the expected marks must be listed that way too.
    QList<int> got;
    for (int p = 0; p < SCHEDULE_WEEK_HOURS; ++p)
        if (marks[size_t(p)])
            got.append(p);
    QCOMPARE(got, marked);
}

void TestScheduleRules::write_error_texts()
{
    QCOMPARE(schedule_write_error_text(1), QStringLiteral("Ordre chronologique non respecté"));
    QCOMPARE(schedule_write_error_text(2), QStringLiteral("Trop de programmes (max 10)"));
    QCOMPARE(schedule_write_error_text(5), QStringLiteral("Mode invalide"));
    // A code without a text of its own still gives its number.
    QCOMPARE(schedule_write_error_text(9), QStringLiteral("code 9"));
    // The minute is padded to two digits, 5 becoming "05"; the days and the mode aren't part of
    // the line.
    QCOMPARE(schedule_slot_line(3, tx(FRI, 7, CONF, 5), QStringLiteral("pas de réponse")),
             QStringLiteral("Slot 3 (07:05) : pas de réponse"));
}

// Both pages' mode tables: a mode they lack is drawn as comfort on the
// schedule and as the time program on the calendar.
void TestScheduleRules::mode_look_data()
{
    QTest::addColumn<bool>("calendar");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("background");
    QTest::newRow("schedule, frost") << false << 1 << "Hors-gel" << C_HG_BLUE;
    QTest::newRow("schedule, economy") << false << 2 << "Eco" << C_ECO_LIGHT;
    QTest::newRow("schedule, comfort") << false << 3 << "Confort" << C_CON_YELL;
    // 0 and 4 lie just outside the schedule's modes, one on each side.
    QTest::newRow("schedule, 0") << false << 0 << "Confort" << C_CON_YELL;
    QTest::newRow("schedule, 4") << false << 4 << "Confort" << C_CON_YELL;
    QTest::newRow("calendar, program") << true << 0 << "Prog. horaire" << C_SUCCESS;
    QTest::newRow("calendar, frost") << true << 1 << "Hors-gel" << C_HG_BLUE;
    QTest::newRow("calendar, comfort") << true << 3 << "Confort" << C_CON_YELL;
    // 4 and -1 must look the same as the calendar's real mode 0.
    QTest::newRow("calendar, 4") << true << 4 << "Prog. horaire" << C_SUCCESS;
    QTest::newRow("calendar, -1") << true << -1 << "Prog. horaire" << C_SUCCESS;
}

void TestScheduleRules::mode_look()
{
    QFETCH(bool, calendar);
    QFETCH(int, mode);
    QFETCH(QString, label);
    QFETCH(QString, background);
    // The same number can mean different things per page: 0 gives "Confort" from the schedule and
    // "Prog. horaire" from the calendar.
    const TimeprogMode &m = calendar ? calendar_mode(mode) : schedule_regime(mode);
    QCOMPARE(QString::fromUtf8(m.label), label);
    QCOMPARE(QLatin1String(m.background), background);
}

ORVELA_TEST_MAIN(TestScheduleRules)
#include "tst_schedule_rules.moc"
