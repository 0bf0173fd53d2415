/*
 * Checks the small helpers of link_support: wait_of turns seconds into a bounded duration,
 * remaining_ms turns a deadline into an int count of milliseconds, and exception_message and
 * type_name give readable text for an exception. The cases sit mostly at the edges, such as NaN,
 * infinities, deadlines already past and values too large for an int.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/link_support.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
struct SilentError : std::exception
{
    const char *what() const noexcept override { return ""; }
};
}  // namespace

class TestLinkSupport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wait_of_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("expected_us");
        QTest::newRow("NaN waits not at all") << std::nan("") << qint64(0);
        QTest::newRow("negative waits not at all") << -1.0 << qint64(0);
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << qint64(0);
        QTest::newRow("zero") << 0.0 << qint64(0);
        QTest::newRow("reply time-out") << 0.1 << qint64(100000);
        QTest::newRow("fraction of a millisecond") << 0.0005 << qint64(500);
        // The cap is 86400 s, or 86,400,000,000 µs. That is beyond 32 bits, so the product starts
        // from a qint64.
        QTest::newRow("a year is a day") << 365 * 86400.0 << qint64(86400) * 1000000;
        QTest::newRow("infinity is a day") << std::numeric_limits<double>::infinity() << qint64(86400) * 1000000;
    }
    void wait_of()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, expected_us);
        // Rounded rather than truncated, because 0.1 has no exact binary form and could otherwise
        // come out one microsecond short.
        const auto us = std::chrono::round<std::chrono::microseconds>(link_support::wait_of(seconds)).count();
        QCOMPARE(qint64(us), expected_us);
    }

    void remaining_ms_rounds_up_and_never_goes_negative()
    {
        using namespace std::chrono;
        const auto now = link_support::Clock::now();
        QCOMPARE(link_support::remaining_ms(now - seconds(5)), 0);
        // The clock moves on between the two calls, so the result is 1 when rounded up or 0 once
        // the deadline has passed; only upper bounds can be checked for future deadlines.
        QVERIFY(link_support::remaining_ms(now + microseconds(1)) <= 1);
        const int half = link_support::remaining_ms(now + milliseconds(500));
        QVERIFY(half > 0 && half <= 500);
        // A hundred years is about 3.15e12 ms, far above the int maximum of 2147483647, so the
        // result must be held at that maximum instead of wrapping.
        QCOMPARE(link_support::remaining_ms(now + hours(24 * 365 * 100)), std::numeric_limits<int>::max());
    }

    void exception_message_gives_the_text_or_the_kind()
    {
        QCOMPARE(link_support::exception_message(std::runtime_error("Connexion TCP impossible")),
                 QStringLiteral("Connexion TCP impossible"));
        QCOMPARE(link_support::exception_message(std::runtime_error("é")), QStringLiteral("é"));
        const QString kind = link_support::exception_message(SilentError());
        // The type lies in an unnamed namespace, so the readable name holds more than the class
        // name.
        QVERIFY2(kind.contains(QLatin1String("SilentError")), qPrintable(kind));
        // Expects the name as written in C++, not the encoded one that typeid gives with GCC or
        // Clang.
        QCOMPARE(link_support::type_name(typeid(std::invalid_argument)), QStringLiteral("std::invalid_argument"));
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestLinkSupport)
#include "tst_link_support.moc"
