/*
 * Checks the rule that turns a displayed text into a number, and that PollUpdate applies this same
 * rule to the values it holds. A table of texts goes first through poll_text_number and then
 * through PollUpdate::set and reading, which must agree. Further tests cover replacing a value,
 * the error flags that mark another key's reading, and a full decode of six groups checked entry
 * by entry against the rule.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_constants.h"
#include "link/qt_workers.h"

#include <cmath>

// The numbers a poll result carries beside its texts are what the history
// records: the two must never drift apart.
class TestPollReading : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // State words give 1 or 0, matched whole, with blanks trimmed and case ignored. Other texts
    // give their first run of ASCII digits, with a sign only if it touches the digits and at most
    // one point or comma that has a digit after it.
    void text_gives_its_point_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("has_point");
        QTest::addColumn<double>("point");
        QTest::newRow("open") << QStringLiteral("OUVERT") << true << 1.0;
        QTest::newRow("closed") << QStringLiteral("FERMÉ") << true << 0.0;
        QTest::newRow("on, any case and blanks") << QStringLiteral("  on ") << true << 1.0;
        QTest::newRow("off") << QStringLiteral("OFF") << true << 0.0;
        QTest::newRow("active") << QStringLiteral("ACTIF") << true << 1.0;
        QTest::newRow("inactive") << QStringLiteral("INACTIF") << true << 0.0;
        QTest::newRow("running") << QStringLiteral("MARCHE") << true << 1.0;
        QTest::newRow("stopped") << QStringLiteral("ARRET") << true << 0.0;
        QTest::newRow("occupied, lower case") << QStringLiteral("occupé") << true << 1.0;
        QTest::newRow("unoccupied") << QStringLiteral("INOCCUPÉ") << true << 0.0;
        QTest::newRow("closed, mixed case") << QStringLiteral("Fermé") << true << 0.0;
        QTest::newRow("running, lower case") << QStringLiteral("marche") << true << 1.0;
        // Dotless i upper-cases to a plain I, so the word matches INACTIF once upper-cased,
        // whereas lower-casing INACTIF would not give this spelling.
        QTest::newRow("inactive with dotless i") << QStringLiteral("\u0131nact\u0131f") << true << 0.0;
        // ON must not match as a prefix: the word is passed over and the 3 is read.
        QTest::newRow("a word's start only") << QStringLiteral("ONDE 3") << true << 3.0;
        // Here a comma is a decimal separator, unlike in parse_number, which reads "1,5" as 1.
        QTest::newRow("decimal comma") << QStringLiteral("21,5 °C") << true << 21.5;
        QTest::newRow("decimal point") << QStringLiteral("21.5 °C") << true << 21.5;
        QTest::newRow("negative") << QStringLiteral("-3.5 %") << true << -3.5;
        QTest::newRow("signed plus") << QStringLiteral("+12 Pa") << true << 12.0;
        QTest::newRow("map value") << QStringLiteral("Val:7") << true << 7.0;
        QTest::newRow("first number only") << QStringLiteral("1j 12h 24min") << true << 1.0;
        QTest::newRow("sign apart from its digits") << QStringLiteral("- 5 s") << true << 5.0;
        // Only the sign next to the digits counts, so the two do not cancel out.
        QTest::newRow("double sign") << QStringLiteral("--5") << true << -5.0;
        QTest::newRow("separator with no digit after") << QStringLiteral("7. h") << true << 7.0;
        QTest::newRow("second separator ends it") << QStringLiteral("1,2,3") << true << 1.2;
        // A separator before the first digit is not part of the number: this reads as 5, not 0.5.
        QTest::newRow("separator first") << QStringLiteral(",5") << true << 5.0;
        QTest::newRow("sign right before the digits") << QStringLiteral("+-3") << true << -3.0;
        QTest::newRow("letters and signs before it") << QStringLiteral("a-b-7,25x") << true << -7.25;
        QTest::newRow("negative with comma and blanks") << QStringLiteral("  -0,5  ") << true << -0.5;
        QTest::newRow("separator at the end") << QStringLiteral("x 12,") << true << 12.0;
        QTest::newRow("many digits") << QStringLiteral("000000000000000000000000000000000000000042.5") << true << 42.5;
        QTest::newRow("digits of another script are no number") << QStringLiteral("\u0663 h") << false << 0.0;
        QTest::newRow("lone sign") << QStringLiteral("-") << false << 0.0;
        QTest::newRow("word with no number") << QStringLiteral("HORS-GEL") << false << 0.0;
        QTest::newRow("bit text") << QStringLiteral("RAS") << false << 0.0;
        QTest::newRow("measurement error") << QStringLiteral("Erreur mesure") << false << 0.0;
        QTest::newRow("empty") << QString() << false << 0.0;
    }
    void text_gives_its_point()
    {
        QFETCH(QString, text);
        QFETCH(bool, has_point);
        QFETCH(double, point);
        const std::optional<double> n = poll_text_number(text);
        // The presence check comes first because the value is dereferenced only when a number is
        // expected.
        QCOMPARE(n.has_value(), has_point);
        if (has_point)
            QCOMPARE(*n, point);

        // The reading a poll result hands over is the same rule.
        PollUpdate u;
        u.set(QStringLiteral("K"), text);
        // Comparing the optionals themselves also covers the rows where both must be empty.
        QCOMPARE(u.reading(QStringLiteral("K")).number, n);
    }

    void a_later_value_replaces_the_reading()
    {
        PollUpdate u;
        u.set(QStringLiteral("Tamb"), QStringLiteral("21,5 °C"));
        // The second text has no number, so the 21.5 of the first must go with it; the key is
        // overwritten in place, which keeps the size at 1.
        u.set(QStringLiteral("Tamb"), QStringLiteral("Aucune mesure"));
        QVERIFY(!u.reading(QStringLiteral("Tamb")).number);
        QCOMPARE(u.size(), 1);
        // Asking for a key that was never set is allowed and gives an empty reading with no error.
        QVERIFY(!u.reading(QStringLiteral("absent")).number);
        QVERIFY(!u.reading(QStringLiteral("absent")).sensor_error);
    }

    void error_flags_mark_their_measurement_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("measured");
        QTest::addColumn<bool>("set");
        QTest::newRow("input in error") << QStringLiteral("__ai_err_AI1_CO2__") << QStringLiteral("AI1_CO2") << true;
        QTest::newRow("input clear") << QStringLiteral("__ai_err_AI2_reprise__") << QStringLiteral("AI2_reprise") << false;
        QTest::newRow("no sensor") << QStringLiteral("__temp_err_Tamb__") << QStringLiteral("Tamb") << true;
    }
    void error_flags_mark_their_measurement()
    {
        QFETCH(QString, flag);
        QFETCH(QString, measured);
        QFETCH(bool, set);
        PollUpdate u;
        u.set(measured, set ? QStringLiteral("Erreur mesure") : QStringLiteral("400 ppm"));
        // The flag names its measurement between the prefix and the closing underscores:
        // __ai_err_AI1_CO2__ acts on the reading of AI1_CO2, while its own value stays readable as
        // a bool.
        u.set(flag, set);
        QCOMPARE(u.reading(measured).sensor_error, set);
        // The flag key itself is no measurement.
        QVERIFY(!u.reading(flag).number);
        QCOMPARE(u.value(flag).toBool(), set);
    }

    // A whole decoded cycle: every value's reading is the text rule of its text.
    void decoded_cycle_carries_its_numbers()
    {
        QHash<int, DvkDriver::GroupValues> groups;
        for (int g = 0; g < 6; ++g) {
            DvkDriver::GroupValues v{};
            // Word i of group g is g * 10 + i + 1, so word 3 of group 2 holds 24 and no word is
            // zero.
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = quint16(g * 10 + int(i) + 1);
            groups.insert(g, v);
        }
        const PollUpdate u = decode_poll_groups(CONFIGS_LIST, groups);
        // Guards the loop below, which would pass without checking a thing on an empty update.
        QVERIFY(u.size() > 10);
        int numbers = 0;
        for (const auto &entry : u.items()) {
            // Keys with this prefix are flags, not measurements, so the text rule does not apply
            // to them.
            if (entry.first.startsWith(QLatin1String("__")))
                continue;
            const std::optional<double> expected = poll_text_number(entry.second.toString());
            QCOMPARE(u.reading(entry.first).number, expected);
            numbers += expected ? 1 : 0;
        }
        // Without a single number, the comparisons above would only have matched empty with empty.
        QVERIFY(numbers > 0);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestPollReading)
#include "tst_poll_reading.moc"
