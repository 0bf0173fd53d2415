/*
 * Checks both directions between doubles and text: format_fixed rounds a value to a given count of
 * decimals, and parse_number with its strict form parse_number_exact reads one back. Each _data
 * slot fills a table that QtTest runs row by row through the slot of the same name. Formatting
 * must not follow the locale, and parsing reports text without a number as an empty optional.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/number_format.h"

class TestNumberFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void format_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tie to even down") << 0.25 << 1 << "0.2";
        QTest::newRow("tie to even 21.25") << 21.25 << 1 << "21.2";
        // 2.55 has no exact binary form and is stored slightly low, so it goes down without being
        // a tie; 0.25 and 21.25 are exact ties and go to the even digit.
        QTest::newRow("2.55 is below the tie") << 2.55 << 1 << "2.5";
        QTest::newRow("tie to even up") << 0.75 << 1 << "0.8";
        QTest::newRow("negative tenth") << -0.1 << 1 << "-0.1";
        QTest::newRow("negative zero keeps sign") << -0.0 << 1 << "-0.0";
        QTest::newRow("integer") << 5000.0 << 0 << "5000";
        QTest::newRow("two decimals") << 3.14159 << 2 << "3.14";
    }
    void format()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        QCOMPARE(format_fixed(value, decimals), expected);
    }

    void format_ignores_locale()
    {
        // French writes a decimal comma, so either locale leaking into the result would give 21,5.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        std::setlocale(LC_ALL, "fr_FR.UTF-8");
        QCOMPARE(format_fixed(21.5, 1), QStringLiteral("21.5"));
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("with unit") << "21.5 °C" << true << 21.5;
        QTest::newRow("negative") << "-3.2 %" << true << -3.2;
        QTest::newRow("leading blank") << "  7" << true << 7.0;
        QTest::newRow("no number") << "ON" << false << 0.0;
        QTest::newRow("placeholder") << "--" << false << 0.0;
        QTest::newRow("comma is not a decimal point") << "1,5" << true << 1.0;
        QTest::newRow("arabic-indic digits refused") << QString::fromUtf8("\u0663") << false << 0.0;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        auto v = parse_number(text);
        QCOMPARE(v.has_value(), ok);
        if (ok)
            QCOMPARE(*v, value);
    }

    void parse_exact()
    {
        // An empty result becomes -1 here, so a refusal fails the comparison instead of
        // dereferencing an empty optional.
        QCOMPARE(parse_number_exact(" 12.5 ").value_or(-1), 12.5);
        QVERIFY(!parse_number_exact("12.5 °C").has_value());
        QVERIFY(!parse_number_exact("").has_value());
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestNumberFormat)
#include "tst_number_format.moc"
