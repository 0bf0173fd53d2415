// The points a trend curve draws: the span's cut, at most four points per
// pixel column with the column's extremes, and the line simplified within a
// quarter pixel; each checked against the full set of points.

#include "live/qt_graph_points.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

namespace {

using Points = QVector<QPointF>;

QVector<QCPGraphData> graph_data(const Points &points)
{
    QVector<QCPGraphData> out;
    for (const QPointF &p : points)
        out.append(QCPGraphData(p.x(), p.y()));
    return out;
}

Points plain(const QVector<QCPGraphData> &data)
{
    Points out;
    for (const QCPGraphData &d : data)
        out.append(QPointF(d.key, d.value));
    return out;
}

// Distance from p to the segment a-b.
double segment_distance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF q = a + t * ab;
    return std::hypot(p.x() - q.x(), p.y() - q.y());
}

} // namespace

class TestGraphPoints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cut_by_time_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("cut");
        QTest::newRow("empty") << QList<double>{} << 5.0 << 0;
        QTest::newRow("before all") << QList<double>{1, 2, 3} << 0.0 << 0;
        QTest::newRow("exact time is in") << QList<double>{1, 2, 3} << 2.0 << 1;
        QTest::newRow("between") << QList<double>{1, 2, 3} << 2.5 << 2;
        QTest::newRow("after all") << QList<double>{1, 2, 3} << 9.0 << 3;
    }
    void cut_by_time()
    {
        QFETCH(QList<double>, times);
        QFETCH(double, t);
        QFETCH(int, cut);
        HistoryBuffer b(8);
        for (double time : times)
            b.append(time, 0);
        QCOMPARE(first_point_at_or_after(b, t), cut);
    }

    void cut_in_a_full_ring()
    {
        HistoryBuffer b(5);
        for (int i = 0; i < 12; ++i)
            b.append(i, i * 10);
        // Holds 7..11: the oldest dropped out, the index counts from 7.
        QCOMPARE(first_point_at_or_after(b, 9.0), 2);
        double seen = -1;
        b.for_each_from(3, [&](double t, double) { seen = seen < 0 ? t : seen; });
        QCOMPARE(seen, 10.0);
    }

    void column_thinning_data()
    {
        QTest::addColumn<Points>("in");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("width");
        QTest::addColumn<Points>("out");
        QTest::newRow("first, lowest, highest, last")
            << Points{{0.1, 5}, {0.2, 1}, {0.3, 9}, {0.4, 4}, {0.5, 6}} << 0.0 << 1.0
            << Points{{0.1, 5}, {0.2, 1}, {0.3, 9}, {0.5, 6}};
        QTest::newRow("highest before lowest keeps the order")
            << Points{{0.1, 5}, {0.2, 9}, {0.3, 1}, {0.4, 5}} << 0.0 << 1.0
            << Points{{0.1, 5}, {0.2, 9}, {0.3, 1}, {0.4, 5}};
        QTest::newRow("a rising column keeps its ends")
            << Points{{0.1, 1}, {0.2, 2}, {0.3, 3}} << 0.0 << 1.0 << Points{{0.1, 1}, {0.3, 3}};
        QTest::newRow("flat column") << Points{{0.1, 2}, {0.5, 2}, {0.9, 2}} << 0.0 << 1.0 << Points{{0.1, 2}, {0.9, 2}};
        QTest::newRow("columns from the lower edge")
            << Points{{-10, 1}, {-9.5, 3}, {-9.2, 2}, {-8, 2}} << -10.0 << 2.0
            << Points{{-10, 1}, {-9.5, 3}, {-9.2, 2}, {-8, 2}};
        QTest::newRow("one point per column stays")
            << Points{{0.5, 1}, {1.5, 7}, {2.5, 3}} << 0.0 << 1.0 << Points{{0.5, 1}, {1.5, 7}, {2.5, 3}};
        QTest::newRow("no width keeps every point")
            << Points{{0.1, 1}, {0.2, 2}, {0.3, 3}} << 0.0 << 0.0 << Points{{0.1, 1}, {0.2, 2}, {0.3, 3}};
    }
    void column_thinning()
    {
        QFETCH(Points, in);
        QFETCH(double, lower);
        QFETCH(double, width);
        QFETCH(Points, out);
        ColumnThinner thinner(lower, width);
        for (const QPointF &p : in)
            thinner.add(p.x(), p.y());
        QCOMPARE(plain(thinner.take()), out);
        QVERIFY(thinner.take().isEmpty());
    }

    // Noise at 50 points a column: each column keeps its extremes and its
    // ends, so the line covers the same pixels.
    void thinned_columns_keep_their_extremes()
    {
        QRandomGenerator rng(7);
        constexpr int kColumns = 40, kPerColumn = 50;
        ColumnThinner thinner(0.0, 1.0);
        QVector<double> lo(kColumns, HUGE_VAL), hi(kColumns, -HUGE_VAL);
        for (int i = 0; i < kColumns * kPerColumn; ++i) {
            const double x = (i + 0.5) / kPerColumn;
            const double y = rng.bounded(1000) / 10.0;
            lo[int(x)] = std::min(lo[int(x)], y);
            hi[int(x)] = std::max(hi[int(x)], y);
            thinner.add(x, y);
        }
        const QVector<QCPGraphData> out = thinner.take();
        QVector<int> count(kColumns, 0);
        QVector<double> got_lo(kColumns, HUGE_VAL), got_hi(kColumns, -HUGE_VAL);
        for (const QCPGraphData &d : out) {
            const int c = int(d.key);
            ++count[c];
            got_lo[c] = std::min(got_lo[c], d.value);
            got_hi[c] = std::max(got_hi[c], d.value);
        }
        for (int c = 0; c < kColumns; ++c) {
            QVERIFY(count[c] >= 2 && count[c] <= 4);
            QCOMPARE(got_lo[c], lo[c]);
            QCOMPARE(got_hi[c], hi[c]);
        }
        QCOMPARE(out.first().key, 0.5 / kPerColumn);
        QCOMPARE(out.last().key, (kColumns * kPerColumn - 0.5) / kPerColumn);
    }

    void simplified_line_stays_within_the_tolerance_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("sine") << "sine";
        QTest::newRow("random walk") << "walk";
        QTest::newRow("steps") << "steps";
        QTest::newRow("spikes") << "spikes";
    }
    void simplified_line_stays_within_the_tolerance()
    {
        QFETCH(QString, shape);
        QRandomGenerator rng(11);
        Points in;
        double walk = 0;
        for (int i = 0; i < 3000; ++i) {
            const double x = i * 0.37;
            double y = 0;
            if (shape == QLatin1String("sine"))
                y = 120 * std::sin(i / 90.0);
            else if (shape == QLatin1String("walk"))
                y = walk += (rng.bounded(200) - 100) / 40.0;
            else if (shape == QLatin1String("steps"))
                y = 14.0 * (i / 150);
            else
                y = i % 97 == 0 ? 300 : 0;
            in.append(QPointF(x, y));
        }
        constexpr double kTol = 0.25, kSx = 1.5, kSy = 0.8;
        const Points out = plain(simplify_in_pixels(graph_data(in), kSx, kSy, kTol));
        QVERIFY(out.size() < in.size());
        QCOMPARE(out.first(), in.first());
        QCOMPARE(out.last(), in.last());
        // Every point lies within the tolerance, in pixels, of the segment
        // drawn across its x; the points kept are input points, in order.
        const auto px = [&](QPointF p) { return QPointF(p.x() * kSx, p.y() * kSy); };
        int seg = 0;
        for (const QPointF &p : in) {
            while (seg + 1 < out.size() - 1 && out[seg + 1].x() < p.x())
                ++seg;
            const double d = segment_distance(px(p), px(out[seg]), px(out[seg + 1]));
            QVERIFY2(d <= kTol + 1e-9, qPrintable(QStringLiteral("%1 px off at x %2").arg(d).arg(p.x())));
        }
        for (const QPointF &p : out)
            QVERIFY(in.contains(p));
        if (shape == QLatin1String("spikes"))
            for (const QPointF &p : in)
                if (p.y() == 300)
                    QVERIFY(out.contains(p));
    }

    void simplify_edge_cases()
    {
        // A straight line needs its two ends only.
        Points ramp;
        for (int i = 0; i < 100; ++i)
            ramp.append(QPointF(i, 2.0 * i));
        QCOMPARE(plain(simplify_in_pixels(graph_data(ramp), 1, 1, 0.25)), (Points{{0, 0}, {99, 198}}));
        // Out of x order (the clock stepped back), not finite, or no scale: as given.
        const Points back{{0, 0}, {2, 1}, {1, 2}, {3, 3}};
        QCOMPARE(plain(simplify_in_pixels(graph_data(back), 1, 1, 0.25)), back);
        const Points nan{{0, 0}, {1, std::nan("")}, {2, 2}, {3, 3}};
        QCOMPARE(simplify_in_pixels(graph_data(nan), 1, 1, 0.25).size(), 4);
        QCOMPARE(plain(simplify_in_pixels(graph_data(ramp), 0, 1, 0.25)), ramp);
    }
};

QTEST_MAIN(TestGraphPoints)
#include "tst_graph_points.moc"
