/*
 * Checks how a test class is split into shares that run as separate processes. Sample supplies the
 * slots to list; functions() turns its meta-object into names, pick() takes share k of n from
 * them, and parse() reads the "k/n" text. The slots here use no shared state.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "test_share.h"

namespace {

// A class shaped like a test class: set-up slots, a data function, a public slot.
class Sample : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void not_a_test() {}
private Q_SLOTS:
    void initTestCase() {}
    void init() {}
    void first() {}
    void second_data() {}
    void second() {}
    void third() {}
    void fourth() {}
    void fifth() {}
    void cleanup() {}
    void cleanupTestCase() {}
};

}  // namespace

// A long test class runs as n processes: together they run each of its
// functions once, whatever n.
class TestTestShares : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void functions_are_the_test_functions_in_order()
    {
        Sample s;
        // The set-up and clean-up slots, second_data and the public slot are left out; declaration
        // order is kept.
        const QByteArrayList all{"first", "second", "third", "fourth", "fifth"};
        QCOMPARE(test_share::functions(s.metaObject()), all);
        // The second argument names functions to leave out.
        QCOMPARE(test_share::functions(s.metaObject(), {"second", "fifth"}), (QByteArrayList{"first", "third", "fourth"}));
    }

    void shares_cover_each_function_once()
    {
        Sample s;
        const QByteArrayList all = test_share::functions(s.metaObject());
        // Going up to 7 with five functions also covers empty shares: at n = 7 two of them get
        // nothing.
        for (int n = 1; n <= 7; ++n) {
            QByteArrayList seen;
            for (int k = 1; k <= n; ++k) {
                const QByteArrayList share = test_share::pick(all, k, n);
                // The bound is the size divided by n, rounded up: for five functions and n = 2, (5
                // + 2 - 1) / 2 = 3.
                QVERIFY2(share.size() <= (all.size() + n - 1) / n, qPrintable(QStringLiteral("%1/%2").arg(k).arg(n)));
                seen += share;
            }
            std::sort(seen.begin(), seen.end());
            QByteArrayList sorted = all;
            std::sort(sorted.begin(), sorted.end());
            // Sorted lists are compared, not sets, so a function run twice shows as well as one
            // left out.
            QCOMPARE(seen, sorted);
        }
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("n");
        QTest::newRow("first of two") << QByteArray("1/2") << 1 << 2;
        QTest::newRow("last of three") << QByteArray("3/3") << 3 << 3;
        QTest::newRow("one") << QByteArray("1/1") << 1 << 1;
        QTest::newRow("past the last") << QByteArray("3/2") << 0 << 0;
        QTest::newRow("zeroth") << QByteArray("0/2") << 0 << 0;
        QTest::newRow("no shares") << QByteArray("1/0") << 0 << 0;
        QTest::newRow("no slash") << QByteArray("2") << 0 << 0;
        QTest::newRow("words") << QByteArray("a/b") << 0 << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0;
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, k);
        QFETCH(int, n);
        const auto kn = test_share::parse(text);
        // Shares count from 1, so a row's k of 0 can stand for text that must be rejected.
        QCOMPARE(kn.has_value(), k > 0);
        if (kn)
            QCOMPARE(*kn, std::make_pair(k, n));
    }
};

ORVELA_TEST_MAIN_NO_APP(TestTestShares)
#include "tst_test_shares.moc"
