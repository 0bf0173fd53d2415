// The first number of a display text, as the live views read it.

#include "folder_test_main.h"
#include "live/qt_live_text.h"

#include <QTest>

// Runs each text row through first_number_match and first_number, checking that both agree on
// whether a number is there and that the match reports its value and the index where it begins,
// sign included.
class TestLiveText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void first_number_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("start");
        QTest::newRow("temperature") << "21.5 °C" << true << 21.5 << 0;
        QTest::newRow("comma") << "21,5 °C" << true << 21.5 << 0;
        QTest::newRow("signed") << "+1.5 °C" << true << 1.5 << 0;
        QTest::newRow("negative") << " -12.0 °C" << true << -12.0 << 1;
        QTest::newRow("inside a text") << "Val:7" << true << 7.0 << 4;
        QTest::newRow("volts") << "7.5 V" << true << 7.5 << 0;
        QTest::newRow("point without digits") << "5. V" << true << 5.0 << 0;
        QTest::newRow("dashes") << "--" << false << 0.0 << 0;
        QTest::newRow("no number") << "Erreur mesure" << false << 0.0 << 0;
        QTest::newRow("empty") << "" << false << 0.0 << 0;
        // The start counts UTF-16 units: the foreign digit, a space, "then" and a space make 1 + 1
        // + 4 + 1 = 7.
        QTest::newRow("non-ASCII digits ignored") << "٣ then 4" << true << 4.0 << 7;
    }
    void first_number()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(double, value);
        QFETCH(int, start);
        const auto m = first_number_match(text);
        QCOMPARE(m.has_value(), found);
        // The :: is needed because the slot of the same name hides the free function here.
        QCOMPARE(::first_number(text).has_value(), found);
        // Without a match there is no m to dereference, so those rows' value and start go unused.
        if (found) {
            QCOMPARE(m->value, value);
            QCOMPARE(m->start, start);
        }
    }
};

ORVELA_TEST_MAIN(TestLiveText)
#include "tst_live_text.moc"
