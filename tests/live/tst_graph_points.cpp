// The points a trend curve draws: the span's cut, at most four points per
// pixel column with the column's extremes, and the line simplified within a
// quarter pixel; each checked against the full set of points.

#include "folder_test_main.h"
#include "live/qt_graph_points.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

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

// A full buffer, a poll each 0.8 s, values of a 0.1 resolution at random.
void fill_with_noise(HistoryBuffer &buffer, quint32 seed)
{
    QRandomGenerator rng(seed);
    for (int i = 0; i < buffer.capacity(); ++i)
        buffer.append(i * 0.8, rng.bounded(100) / 10.0);
}

}  // namespace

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

    // The kept width a view is thinned at: the widest level within a pixel
    // column, none below the finest.
    void level_width_data()
    {
        QTest::addColumn<double>("column_width");
        QTest::addColumn<double>("level");
        QTest::newRow("narrower than the finest") << 7.99 << 0.0;
        QTest::newRow("the finest") << 8.0 << 8.0;
        QTest::newRow("just short of the next") << 15.99 << 8.0;
        QTest::newRow("the next") << 16.0 << 16.0;
        QTest::newRow("12 h over 1130 columns") << 38.2 << 32.0;
        QTest::newRow("wider than the coarsest") << 1e6 << 1024.0;
        QTest::newRow("not a number") << std::nan("") << 0.0;
    }
    void level_width()
    {
        QFETCH(double, column_width);
        QFETCH(double, level);
        QCOMPARE(HistoryThinner::level_width(column_width), level);
    }

    // A history thinned refresh after refresh, its columns kept at several
    // widths and carried over, gives what a fresh thinning of the buffer at
    // the chosen level gives each time. The script: aN appends N points (4 a
    // second, varied values), t thins and compares, c clears, sN sets the
    // span, wN the pixel column width (a zoom or another span), jN skips N
    // seconds, d appends a point at the time of the last one.
    void history_thinner_matches_a_fresh_thinning_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QString>("script");
        QTest::newRow("points added between refreshes") << 5000 << "a400 t a1 t a1 t a7 t t a1000 t";
        QTest::newRow("full ring drops its oldest") << 600 << "a500 t a200 t a1 t a590 t a2000 t";
        QTest::newRow("hours through a small ring") << 400 << "a400 t a3000 t a3000 t a1 t a5000 t";
        QTest::newRow("span passes the columns") << 5000 << "s20 a400 t a40 t a1 t a3 t";
        QTest::newRow("span reaches back") << 5000 << "s20 a800 t s300 t s2 t s90 t";
        QTest::newRow("width changes") << 5000 << "a800 t w4 t a3 t w17 t a9 t w40 t w100 t w8 t w1.5 t";
        QTest::newRow("cleared and filled again") << 5000 << "a800 t c t a10 t a1 t";
        QTest::newRow("no point in the span") << 5000 << "a200 t j100 t a5 t a1 t";
        QTest::newRow("two points at one time") << 5000 << "a200 t d t a3 t a2 t";
        QTest::newRow("a long run, a point a refresh, the span moving on")
            << 700 << QStringLiteral("s70 w16 a600 t") + QStringLiteral(" a1 t").repeated(300);
        QTest::newRow("coarse levels, the ring full")
            << 3000 << "w64 s500 a4000 t a37 t w33 t a129 t w1000 t s2000 t a1 w300 t";
        QTest::newRow("wider than the coarsest level") << 3000 << "s800 a3000 w5000 t a5 t w9 t";
        QTest::newRow("a gap in the polls") << 3000 << "s400 w32 a300 t j250 a40 t j3 a700 t w8 t";
    }
    void history_thinner_matches_a_fresh_thinning()
    {
        QFETCH(int, capacity);
        QFETCH(QString, script);
        HistoryBuffer buffer(capacity);
        HistoryThinner thinner;
        QRandomGenerator rng(5);
        double clock = 1000.0, span = 60.0, width = 8.0;
        QVector<QCPGraphData> got;  // reused, as the view does
        int thins = 0;
        for (const QString &step : script.split(QLatin1Char(' '))) {
            const double arg = step.mid(1).toDouble();
            switch (step.at(0).toLatin1()) {
            case 'a':
                for (int i = 0; i < int(arg); ++i, clock += 0.25)
                    buffer.append(clock, rng.bounded(64) / 4.0);
                break;
            case 'd':
                buffer.append(clock - 0.25, 99.0);
                break;
            case 'c':
                buffer.clear();
                break;
            case 's':
                span = arg;
                break;
            case 'w':
                width = arg;
                break;
            case 'j':
                clock += arg;
                break;
            case 't': {
                const double now = clock, t_min = now - span;
                const double level = HistoryThinner::level_width(width);
                ColumnThinner fresh(0.0, level > 0.0 ? level : width);
                buffer.for_each_from(0, [&](double t, double v) {
                    if (t >= t_min)
                        fresh.add(t, v);
                });
                Points expected = plain(fresh.take());
                for (QPointF &p : expected)
                    p.rx() -= now;
                QVERIFY2(thinner.thin(buffer, t_min, now, width, got), qPrintable(step));
                QCOMPARE(plain(got), expected);
                ++thins;
                break;
            }
            default:
                QFAIL(qPrintable(step));
            }
        }
        QVERIFY(thins > 2);
    }

    // Around each edge of the view every point comes back, the rest stays
    // thinned; refresh after refresh the same two vectors take the points,
    // without growing once they have room.
    void edges_keep_every_point_in_the_same_room()
    {
        HistoryBuffer buffer(20000);
        fill_with_noise(buffer, 8);
        HistoryThinner thinner;
        QVector<QCPGraphData> out;
        const double column_width = 20.0;  // level 16 s
        const QCPRange shown(-12000.0, -4000.0);
        qsizetype room = 0;
        for (int refresh = 0; refresh < 12; ++refresh) {
            const double now = buffer.at(buffer.size() - 1)->first;
            QVERIFY(thinner.thin(buffer, now - 15000.0, now, column_width, out));
            const qsizetype thinned = out.size();
            thinner.keep_every_point_at_edges(buffer, now - 15000.0, now, shown, column_width, out);
            QVERIFY2(out.size() > thinned, qPrintable(QStringLiteral("%1 -> %2").arg(thinned).arg(out.size())));
            for (qsizetype i = 1; i < out.size(); ++i)
                QVERIFY(out[i - 1].key < out[i].key);
            // Within three pixel columns of an edge: every point of the buffer there.
            for (const double edge : {shown.lower, shown.upper}) {
                int every = 0, kept = 0;
                buffer.for_each_from(0, [&](double t, double) { every += std::abs(t - now - edge) < 3 * column_width; });
                for (const QCPGraphData &p : out)
                    kept += std::abs(p.key - edge) < 3 * column_width;
                QCOMPARE(kept, every);
            }
            if (refresh == 3 || refresh == 4)  // the two vectors take turns
                room = std::max(room, out.capacity());
            if (refresh > 4)
                QVERIFY2(out.capacity() <= room, qPrintable(QStringLiteral("%1 > %2").arg(out.capacity()).arg(room)));
            buffer.append(now + 0.8, 5.0);
        }
    }

    // Thinning with the view's edges in one pass gives the very points of a
    // thinning, then the edges' every point put back: refresh after refresh
    // (the columns carry over), on stepping, jittery and gapped data, with
    // edges inside the span, at its ends, past it and close together.
    void edges_in_one_pass_data()
    {
        QTest::addColumn<double>("lower");  // the x range shown
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("column_width");
        QTest::newRow("zoomed in, level 16 s") << -30000.3 << -8000.7 << 20.0;
        QTest::newRow("whole span, level 32 s") << -43200.0 << 0.0 << 38.0;
        QTest::newRow("edges close: one stretch") << -20050.0 << -20000.0 << 10.0;
        QTest::newRow("past both ends") << -50000.0 << 900.0 << 45.0;
        QTest::newRow("columns under the finest level") << -1800.0 << -600.0 << 7.0;
        QTest::newRow("left of every point") << -90000.0 << -60000.0 << 25.0;
    }

    void edges_in_one_pass()
    {
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, column_width);
        HistoryBuffer buffer(54000);
        QRandomGenerator rng(17);
        bool on = false;
        double t = 0.0;
        for (int i = 0; i < buffer.capacity(); ++i) {
            // A 0/1 output, jitter on it, and an hour without polls.
            if (rng.bounded(20) == 0)
                on = !on;
            t += i == 30000 ? 3600.0 : 0.8;
            buffer.append(t, (on ? 1.0 : 0.0) + rng.bounded(3) / 10.0);
        }
        HistoryThinner one_pass, two_passes;
        QVector<QCPGraphData> got, expected;
        const QCPRange shown(lower, upper);
        for (int refresh = 0; refresh < 4; ++refresh) {
            const double now = buffer.at(buffer.size() - 1)->first + 0.3;
            const double t_min = now - 43200.0;
            QVERIFY(two_passes.thin(buffer, t_min, now, column_width, expected));
            two_passes.keep_every_point_at_edges(buffer, t_min, now, shown, column_width, expected);
            QVERIFY(one_pass.thin(buffer, t_min, now, column_width, shown, got));
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i)
                QVERIFY2(got[i].key == expected[i].key && got[i].value == expected[i].value,
                         qPrintable(QStringLiteral("refresh %1, point %2").arg(refresh).arg(i)));
            buffer.append(now + 0.5, refresh % 2);
        }
    }

    // The view gives its vector room for a whole view's columns; whichever of
    // the two vectors comes back after the edges are merged has that room
    // too, so that a later view with more points (a span choice) neither
    // allocates nor writes pages for the first time.
    void edges_hand_back_the_room_they_were_given()
    {
        HistoryBuffer buffer(20000);
        fill_with_noise(buffer, 9);
        HistoryThinner thinner;
        QVector<QCPGraphData> out;
        const qsizetype room = 40000;
        int grown = 0;
        for (int refresh = 0; refresh < 6; ++refresh) {
            if (out.capacity() < room) {
                ++grown;
                out.resize(room);
                out.resize(0);
            }
            const double now = buffer.at(buffer.size() - 1)->first;
            QVERIFY(thinner.thin(buffer, now - 2000.0, now, 2.0, out));
            thinner.keep_every_point_at_edges(buffer, now - 2000.0, now, QCPRange(-2000.0, 0.0), 2.0, out);
            QVERIFY(out.size() < room / 10);
            buffer.append(now + 0.8, 5.0);
        }
        QCOMPARE(grown, 1);
    }

    // A clock that stepped back leaves the buffer out of time order: the
    // thinner says so, and takes up again once the buffer is in order.
    void history_thinner_refuses_a_buffer_out_of_order()
    {
        HistoryBuffer buffer(100);
        HistoryThinner thinner;
        QVector<QCPGraphData> out;
        for (int i = 0; i < 20; ++i)
            buffer.append(1000.0 + i, i);
        QVERIFY(thinner.thin(buffer, 990.0, 1020.0, 1.0, out));
        buffer.append(1005.5, 50.0);
        QVERIFY(!thinner.thin(buffer, 990.0, 1020.0, 1.0, out));
        QVERIFY(!thinner.thin(buffer, 990.0, 1020.0, 1.0, out));
        // No width: thinned otherwise, too.
        QVERIFY(!thinner.thin(buffer, 990.0, 1020.0, 0.0, out));
        buffer.clear();
        buffer.append(2000.0, 1.0);
        buffer.append(2000.5, 3.0);
        QVERIFY(thinner.thin(buffer, 1990.0, 2001.0, 4.0, out));
        QCOMPARE(plain(out), (Points{{-1.0, 1.0}, {-0.5, 3.0}}));
    }

    void simplified_line_stays_within_the_tolerance_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("sine") << "sine";
        QTest::newRow("random walk") << "walk";
        QTest::newRow("steps") << "steps";
        QTest::newRow("spikes") << "spikes";
        // As column thinning leaves them: a few points per pixel, far apart
        // in value; a spike followed by a nearer point in its direction.
        QTest::newRow("noise packed in columns") << "packed";
    }
    void simplified_line_stays_within_the_tolerance()
    {
        QFETCH(QString, shape);
        QRandomGenerator rng(11);
        Points in;
        double walk = 0;
        for (int i = 0; i < 3000; ++i) {
            const double x = shape == QLatin1String("packed") ? i * 0.02 : i * 0.37;
            double y = 0;
            if (shape == QLatin1String("sine"))
                y = 120 * std::sin(i / 90.0);
            else if (shape == QLatin1String("walk"))
                y = walk += (rng.bounded(200) - 100) / 40.0;
            else if (shape == QLatin1String("steps"))
                y = 14.0 * (i / 150);
            else if (shape == QLatin1String("packed"))
                y = rng.bounded(1000) / 10.0;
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

    // A sample decides whether a curve is simplified at all; when it is, the
    // sample's points are not taken twice: the same points as one pass.
    void sampled_simplification_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("sparse");
        QTest::newRow("sine") << "sine" << true;
        QTest::newRow("jitter 0.05") << "jitter 0.05" << false;
        QTest::newRow("jitter 0.3") << "jitter 0.3" << false;
        QTest::newRow("0/1 steps") << "steps" << true;
        QTest::newRow("not a number after the sample") << "nan after" << true;
        QTest::newRow("out of order after the sample") << "back after" << true;
        QTest::newRow("not a number in the sample") << "nan in" << false;
    }
    void sampled_simplification()
    {
        QFETCH(QString, shape);
        QFETCH(bool, sparse);
        constexpr qsizetype kSample = 256;
        QRandomGenerator rng(23);
        QVector<QCPGraphData> in;
        for (int i = 0; i < 3000; ++i) {
            const double x = -2400.0 + 0.8 * i;
            double y = 20.0 + 5.0 * std::sin(i / 300.0);
            if (shape.startsWith(QLatin1String("jitter"))) {
                const int tenths = shape.endsWith(QLatin1String("0.3")) ? 3 : 1;
                y = std::round(y * 10.0 + rng.bounded(2 * tenths + 1) - tenths) / 10.0;
            } else if (shape == QLatin1String("steps")) {
                y = (i / 128) % 2;  // a step where the sample ends too
            }
            in.append(QCPGraphData(x, y));
        }
        if (shape == QLatin1String("nan after"))
            in[1700].value = std::nan("");
        if (shape == QLatin1String("back after"))
            in[900].key = in[899].key - 1.0;
        if (shape == QLatin1String("nan in"))
            in[100].value = std::nan("");
        constexpr double kSx = 0.5, kSy = 12.0, kTol = 0.25;
        const std::span<const QCPGraphData> all(in.cbegin(), in.cend());
        const bool sample_sparse = simplify_in_pixels(all.first(size_t(kSample)), kSx, kSy, kTol).size() * 2 <= kSample;
        QCOMPARE(sample_sparse, sparse);

        // Appended after what `out` holds, or nothing when the sample is dense.
        const QCPGraphData before(-9999.0, 1.0);
        QVector<QCPGraphData> out{before};
        QCOMPARE(append_simplified_unless_dense(all, kSx, kSy, kTol, kSample, out), sparse);
        QVector<QCPGraphData> expected{before};
        if (sparse)
            expected += simplify_in_pixels(all, kSx, kSy, kTol);
        // Byte for byte: a point that is not a number compares unequal.
        const auto same = [](const QVector<QCPGraphData> &a, const QVector<QCPGraphData> &b) {
            return a.size() == b.size() && std::memcmp(a.constData(), b.constData(), sizeof(QCPGraphData) * size_t(a.size())) == 0;
        };
        QVERIFY(same(out, expected));
        // No sample: simplified whatever it holds.
        out = {before};
        QVERIFY(append_simplified_unless_dense(all, kSx, kSy, kTol, 0, out));
        QVERIFY(same(out, QVector<QCPGraphData>{before} + simplify_in_pixels(all, kSx, kSy, kTol)));
    }

    // Output steps: long level runs, most of a 0/1 curve's points. Only the
    // corners are needed, across the sample's end too.
    void level_runs_keep_only_their_corners_data()
    {
        QTest::addColumn<int>("run");
        QTest::addColumn<bool>("ramp");
        QTest::newRow("0/1 steps") << 100 << false;
        QTest::newRow("steps past the sample") << 300 << false;
        QTest::newRow("a level run, then a slope") << 300 << true;
    }
    void level_runs_keep_only_their_corners()
    {
        QFETCH(int, run);
        QFETCH(bool, ramp);
        constexpr int kCount = 1200;
        constexpr double kSx = 1.0, kSy = 25.0, kTol = 0.25;
        Points in, corners{{0, 0}};
        for (int i = 0; i < kCount; ++i) {
            double y = (i / run) % 2;
            if (ramp)
                y = std::clamp(i - (run - 1), 0, 30) * 0.04;  // one pixel up per key
            in.append(QPointF(i, y));
        }
        if (ramp) {
            corners += Points{{run - 1.0, 0.0}, {run + 29.0, 1.2}, {kCount - 1.0, 1.2}};
        } else {
            for (int step = run; step < kCount; step += run)
                corners += Points{{step - 1.0, double((step / run - 1) % 2)}, {double(step), double((step / run) % 2)}};
            corners.append(in.constLast());
        }
        const QVector<QCPGraphData> data = graph_data(in);
        QVector<QCPGraphData> out;
        QVERIFY(append_simplified_unless_dense(std::span<const QCPGraphData>(data.cbegin(), data.cend()), kSx, kSy,
                                               kTol, 256, out));
        const Points kept = plain(out);
        QCOMPARE(kept.size(), corners.size());
        for (qsizetype i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept[i].x(), corners[i].x());
            QVERIFY2(std::abs(kept[i].y() - corners[i].y()) < 1e-9, qPrintable(QString::number(i)));
        }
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

ORVELA_TEST_MAIN(TestGraphPoints)
#include "tst_graph_points.moc"
