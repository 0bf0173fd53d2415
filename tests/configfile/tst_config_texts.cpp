/*
 * Pins the exact wording that transitions, exceptions and parameter values are turned into,
 * including for values outside the normal ranges. Each data function fills a table of named rows,
 * and the slot of the same name without the suffix runs once per row, builds a record from the
 * fetched columns and compares one formatted string. The strings are written out in full, so a
 * change in spacing, padding or a label fails here. No controller, window or file takes part.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "configfile/config_texts.h"

// The shared texts of transitions, exceptions and parameter words: the
// comparison of the import and the configuration tool match entries by them.
class TestConfigTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The day number is a bit set with Lu in bit 0 and Di in bit 6: 31 is 1+2+4+8+16, Monday to
    // Friday, and 96 is 32+64, the weekend. Two spaces separate the days, the time and the mode.
    void transition_text_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<qint64>("time_sec");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("weekdays comfort") << 31 << qint64(25200) << 3 << "LuMaMeJeVe  07:00  Confort";
        // 23459 s is 6 h 30 min 59 s; the text stops at the minute and does not round up to 06:31.
        QTest::newRow("seconds dropped") << 31 << qint64(23400 + 59) << 3 << "LuMaMeJeVe  06:30  Confort";
        QTest::newRow("weekend eco") << 96 << qint64(0) << 2 << "SaDi  00:00  Eco";
        QTest::newRow("every day frost") << 127 << qint64(3600 * 23 + 60 * 59) << 1
                                         << "LuMaMeJeVeSaDi  23:59  Hors-gel";
        // With no day bit set the name part is empty but its two separating spaces stay.
        QTest::newRow("no day") << 0 << qint64(3600) << 1 << "  01:00  Hors-gel";
        // 129 has bit 7 and bit 0 set; bit 7 names no day, so the text is that of day set 1.
        QTest::newRow("higher bits ignored") << (128 | 1) << qint64(0) << 3 << "Lu  00:00  Confort";
        QTest::newRow("mode without name") << 1 << qint64(0) << 0 << "Lu  00:00  0";
        // 90000 / 3600 gives 25, which stays visible instead of turning into 01:00 of the next
        // day.
        QTest::newRow("hours not wrapped") << 2 << qint64(90000) << 7 << "Ma  25:00  7";
    }

    void transition_text()
    {
        QFETCH(int, days);
        QFETCH(qint64, time_sec);
        QFETCH(int, mode);
        QFETCH(QString, text);
        QCOMPARE(_fmt_transition(ScheduleTransition{days, time_sec, mode}), text);
    }

    // A line the import refuses is shown with the values it holds, as its
    // refusal line names them.
    void refused_transition_text_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<qint64>("time_sec");
        QTest::addColumn<QString>("text");
        // In two's complement -1 has every day bit set, so masking it would print all seven names;
        // the number itself is expected.
        QTest::newRow("day set -1") << -1 << qint64(3600) << "-1  01:00  Confort";
        // -28800 s is -8 h, and the sign takes the place of the padding zero.
        QTest::newRow("negative time") << 1 << qint64(-8 * 3600) << "Lu  -8:00  Confort";
    }

    void refused_transition_text()
    {
        QFETCH(int, days);
        QFETCH(qint64, time_sec);
        QFETCH(QString, text);
        const ScheduleTransition t{days, time_sec, 3};
        QCOMPARE(_fmt_transition(t), text);
        // Ties the formatted line to schedule_hhmm, so both give the same time for one value.
        QVERIFY(text.contains(schedule_hhmm(t.time_sec)));
    }

    void exception_text_data()
    {
        QTest::addColumn<QList<int>>("start");  // day, month, year, weekday, hour, minute
        QTest::addColumn<QList<int>>("end");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("rep");
        QTest::addColumn<QString>("text");
        // Weekdays count from 1, so 3 is mer and 5 is ven, and the two-digit year 25 is written
        // 2025. The hours 18 and 6 do not show up in the text.
        QTest::newRow("holidays") << QList<int>{24, 12, 25, 3, 18, 0} << QList<int>{2, 1, 26, 5, 6, 0} << 1 << 0
                                  << "mer 24/12/2025 → ven 02/01/2026  [Hors-gel]";
        QTest::newRow("annual") << QList<int>{22, 12, 25, 1, 0, 0} << QList<int>{2, 1, 26, 5, 23, 59} << 1 << 1
                                << "lun 22/12/2025 → ven 02/01/2026  [Hors-gel]  🔁";
        // Mode 0 has a name for an exception, while a transition with mode 0 prints the bare
        // number.
        QTest::newRow("time program mode") << QList<int>{1, 5, 26, 5, 0, 0} << QList<int>{1, 5, 26, 5, 23, 59} << 0
                                           << 0 << "ven 01/05/2026 → ven 01/05/2026  [Prog.horaire]";
        // 0 and 8 lie on either side of the weekday range 1 to 7; the name is left out but the
        // space before the date remains.
        QTest::newRow("weekday without name") << QList<int>{1, 5, 26, 0, 0, 0} << QList<int>{1, 5, 26, 8, 0, 0} << 3
                                              << 0 << " 01/05/2026 →  01/05/2026  [Confort]";
        QTest::newRow("mode without name") << QList<int>{1, 5, 26, 5, 0, 0} << QList<int>{1, 5, 26, 5, 0, 0} << 9 << 0
                                           << "ven 01/05/2026 → ven 01/05/2026  [9]";
    }

    void exception_text()
    {
        QFETCH(QList<int>, start);
        QFETCH(QList<int>, end);
        QFETCH(int, mode);
        QFETCH(int, rep);
        QFETCH(QString, text);
        CalendarExceptionRecord e;
        e.start_day = start[0], e.start_month = start[1], e.start_year = start[2], e.start_weekday = start[3];
        e.start_hour = start[4], e.start_min = start[5];
        e.end_day = end[0], e.end_month = end[1], e.end_year = end[2], e.end_weekday = end[3];
        e.end_hour = end[4], e.end_min = end[5];
        e.mode = mode;
        e.repetition = rep;
        QCOMPARE(_fmt_exception(e), text);
    }

    // Times of day and ids are not part of an exception's identity.
    void exception_text_ignores_times_and_id()
    {
        CalendarExceptionRecord a;
        a.start_day = 24, a.start_month = 12, a.start_year = 25, a.start_weekday = 3;
        CalendarExceptionRecord b = a;
        // Only fields that must not affect the text are changed, one or more of each kind, so the
        // dates copied from the first record stay equal.
        b.start_hour = 18, b.end_min = 0, b.id = 42, b.conn = 1;
        QCOMPARE(_fmt_exception(a), _fmt_exception(b));
    }

    void param_display_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("text");
        QTest::newRow("scaled with unit") << "P10" << 45 << "4.5 °C";
        // The raw word is read as signed 16 bits before scaling: 65535 is -1, and a tenth of it is
        // -0.1.
        QTest::newRow("negative scaled") << "P10" << 65535 << "-0.1 °C";
        QTest::newRow("tie to even") << "P10" << 25 << "2.5 °C";
        // 65526 - 65536 is -10, so the scaled text is -1.0, with no trailing space where the unit
        // is missing.
        QTest::newRow("scaled without unit") << "P21" << 65526 << "-1.0";
        QTest::newRow("choice label") << "P120" << 2 << "MAITRE";
        QTest::newRow("choice without label") << "P120" << 9 << "Val:9";
        // One word carries two address bytes, high byte first: 0xC0 is 192 and 0xA8 is 168.
        QTest::newRow("address half") << "P111" << 0xC0A8 << "192.168";
        QTest::newRow("address half high bit") << "P112" << 0xFFFF << "255.255";
        // 40000 is above 32767, so reading this word as signed would show -25536.
        QTest::newRow("bacnet id unsigned") << "P117" << 40000 << "40000";
        QTest::newRow("bacnet master unsigned") << "P118" << 65535 << "65535";
    }

    void param_display()
    {
        QFETCH(QString, code);
        QFETCH(int, raw);
        QFETCH(QString, text);
        const ParamRow *row = PARAM_CONFIG.find(code);
        QVERIFY(row);
        QCOMPARE(config_param_display(quint16(raw), *row), text);
    }
};

ORVELA_TEST_MAIN_NO_APP(TestConfigTexts)
#include "tst_config_texts.moc"
