/*
 * Checks HistoryBuffer, a fixed-capacity ring of pairs of numbers in which a new point pushes out
 * the oldest once it is full. The tests append counted values so that each point tells its own
 * position, then read them back with at(), where index 0 is the oldest point kept and an index
 * outside the stored range gives nothing. They also cover clearing, copying and capacities of zero
 * or less.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/history_buffer.h"

class TestHistoryBuffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keeps_the_newest_points_oldest_first_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("appended");
        QTest::newRow("not full") << 5 << 3;
        QTest::newRow("exactly full") << 5 << 5;
        QTest::newRow("wrapped once") << 5 << 8;
        // Ten points in five slots bring the write position back to the first slot, a boundary
        // that eight and 23 do not reach.
        QTest::newRow("wrapped to the start") << 5 << 10;
        QTest::newRow("wrapped many times") << 5 << 23;
        QTest::newRow("one slot") << 1 << 4;
        QTest::newRow("default capacity, one over") << HistoryBuffer::CAPACITY << HistoryBuffer::CAPACITY + 1;
    }
    void keeps_the_newest_points_oldest_first()
    {
        QFETCH(int, capacity);
        QFETCH(int, appended);
        HistoryBuffer h(capacity);
        for (int i = 0; i < appended; ++i)
            h.append(i, i * 10.0);
        const int kept = std::min(capacity, appended);
        QCOMPARE(h.size(), kept);
        QCOMPARE(h.capacity(), capacity);
        // Number of the oldest point kept. With capacity 5 and 8 appended, kept is 5 and first is
        // 3, so at(0) must be (3, 30) and at(4) must be (7, 70).
        const int first = appended - kept;
        for (int i = 0; i < kept; ++i) {
            const auto p = h.at(i);
            QVERIFY(p);
            // Exact comparison of doubles is fine here: small whole numbers and ten times them
            // have exact representations.
            if (p->first != first + i || p->second != (first + i) * 10.0)
                QFAIL(qPrintable(QStringLiteral("point %1 is (%2, %3)").arg(i).arg(p->first).arg(p->second)));
        }
        QVERIFY(!h.at(kept));
    }

    void at_out_of_range_gives_nothing_data()
    {
        QTest::addColumn<int>("appended");
        QTest::addColumn<int>("index");
        QTest::newRow("empty, 0") << 0 << 0;
        QTest::newRow("empty, negative") << 0 << -1;
        QTest::newRow("partly filled, size") << 2 << 2;
        QTest::newRow("negative") << 3 << -1;
        // Seven points in four slots: the size is 4, so index 4 is the first one out of range and
        // must not wrap round to a stored point.
        QTest::newRow("full, capacity") << 7 << 4;
        QTest::newRow("far beyond") << 7 << 1000000;
    }
    void at_out_of_range_gives_nothing()
    {
        QFETCH(int, appended);
        QFETCH(int, index);
        HistoryBuffer h(4);
        for (int i = 0; i < appended; ++i)
            h.append(i, i);
        QVERIFY(!h.at(index));
    }

    void zero_capacity_keeps_nothing()
    {
        HistoryBuffer h(0);
        h.append(1, 2);
        QVERIFY(h.empty());
        QVERIFY(!h.at(0));
        // A negative capacity counts as zero, and append must then do nothing.
        HistoryBuffer negative(-3);
        negative.append(1, 2);
        QCOMPARE(negative.capacity(), 0);
        QVERIFY(negative.empty());
    }

    void clear_starts_again_from_the_oldest()
    {
        HistoryBuffer h(3);
        // Five points in three slots leave the ring wrapped. If clear kept the old start, the
        // points appended afterwards would not be read back from index 0.
        for (int i = 0; i < 5; ++i)
            h.append(i, i);
        h.clear();
        QVERIFY(h.empty());
        QVERIFY(!h.at(0));
        h.append(100, 1);
        h.append(101, 2);
        QCOMPARE(h.size(), 2);
        QCOMPARE(h.at(0)->first, 100.0);
        QCOMPARE(h.at(1)->first, 101.0);
    }

    // Copies (a QHash detaching) hold their own ring and go on wrapping the same way.
    void a_copy_is_independent()
    {
        HistoryBuffer a(3);
        // Leaves 1, 2, 3 in a ring that has already wrapped, so the copy must take over the start
        // position as well as the points. One more append then gives 2, 3, 10 in one and 2, 3, 20
        // in the other.
        for (int i = 0; i < 4; ++i)
            a.append(i, i);
        HistoryBuffer b(a);
        a.append(10, 10);
        b.append(20, 20);
        QCOMPARE(a.at(0)->first, 2.0);
        QCOMPARE(a.at(2)->first, 10.0);
        QCOMPARE(b.at(0)->first, 2.0);
        QCOMPARE(b.at(2)->first, 20.0);

        // Assignment takes over the source's capacity too: the one-slot buffer becomes a
        // three-slot one.
        HistoryBuffer c(1);
        c = b;
        QCOMPARE(c.capacity(), 3);
        QCOMPARE(c.at(2)->first, 20.0);
        const HistoryBuffer &same = c;
        // Self-assignment must leave the stored points in place.
        c = same;
        QCOMPARE(c.size(), 3);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestHistoryBuffer)
#include "tst_history_buffer.moc"
