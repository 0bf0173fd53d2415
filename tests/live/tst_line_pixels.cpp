// The trend graph sets the pixels of its wide aliased lines itself; they
// must be the ones the painter fills. Each row strokes many lines one at a
// time, through a QPainter and through line_spans, on images with a clip,
// and compares them pixel for pixel.

#include "folder_test_main.h"
#include "live/line_pixels.h"

#include <QtTest>

#include <QImage>
#include <QPainter>

#include <random>
#include <vector>

namespace {

enum class Lines
{
    Short,    // a few pixels across, steep or not: dense data
    Long,     // anywhere on the image, some past the clip
    Upright,  // level, upright and of no length
};

const QRgb BACKGROUND = qRgb(12, 30, 48);
const QRgb INK = qRgb(220, 60, 60);

// From a point within the clip; long lines end anywhere on the image.
QLine random_line(Lines kind, std::mt19937 &rng, const QSize &size, const QRect &clip)
{
    const auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int x = in(clip.left(), clip.right()), y = in(clip.top(), clip.bottom());
    switch (kind) {
    case Lines::Short:
        return QLine(x, y, x + in(-3, 3), y + in(-40, 40));
    case Lines::Long:
        return QLine(x, y, in(0, size.width() - 1), in(0, size.height() - 1));
    case Lines::Upright:
        switch (in(0, 2)) {
        case 0:
            return QLine(x, y, x + in(-60, 60), y);
        case 1:
            return QLine(x, y, x, y + in(-60, 60));
        default:
            return QLine(x, y, x, y);
        }
    }
    return {};
}

enum class PolledLines
{
    Sine,       // a slow sine drawn steep: most segments upright or nearly
    Jitter005,  // a sensor's jitter of a pixel or two
    Jitter03,   // a wider jitter, steep short segments
    Steps,      // an output stepping between 0 and 1: plumb and level
    Flat,       // nearly level, long and short
    PastClip,   // jittery, crossing the clip's edges
};

// The segments a curve of polled values gives on a plot, its points mapped
// to whole pixels as the plot maps them, a few pixels apart or on top of
// each other within one column.
std::vector<QLine> polled_segments(PolledLines kind, std::mt19937 &rng, const QRect &clip)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<QLine> out;
    const double middle = clip.center().y();
    QPoint previous;
    double x = clip.left() - 1;
    bool on = false;
    for (int i = 0; out.size() < 1500; ++i) {
        x += 0.5 + 2.0 * (unit(rng) + 1.0);
        if (x > clip.right() + 1) {
            x = clip.left() - 1;
            i = 0;
        }
        double y = middle - 40.0 * std::sin(i / 6.0);
        switch (kind) {
        case PolledLines::Sine:
            break;
        case PolledLines::Jitter005:
            y += 1.5 * unit(rng);
            break;
        case PolledLines::Jitter03:
            y += 9.0 * unit(rng);
            break;
        case PolledLines::Steps:
            if (unit(rng) > 0.6)
                on = !on;
            y = on ? clip.top() + 10 : clip.bottom() - 10;
            break;
        case PolledLines::Flat:
            y = middle + 0.3 * std::sin(i / 40.0) * 4.0 + (unit(rng) > 0.9 ? 1.0 : 0.0);
            x += unit(rng) > 0.8 ? 30.0 : 0.0;
            break;
        case PolledLines::PastClip:
            y = (i % 2 ? clip.top() : clip.bottom()) + 6.0 * unit(rng);
            break;
        }
        const QPoint p = QPointF(x, y).toPoint();
        if (i > 0)
            out.push_back(QLine(previous, p));
        previous = p;
    }
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(PolledLines)
Q_DECLARE_METATYPE(Qt::PenCapStyle)

class TestLinePixels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fills_what_the_painter_fills_data()
    {
        QTest::addColumn<Lines>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<Qt::PenCapStyle>("cap");
        QTest::newRow("short, 2 px") << Lines::Short << 2 << Qt::SquareCap;
        QTest::newRow("long, 2 px") << Lines::Long << 2 << Qt::SquareCap;
        QTest::newRow("upright, 2 px") << Lines::Upright << 2 << Qt::SquareCap;
        QTest::newRow("short, 3 px") << Lines::Short << 3 << Qt::SquareCap;
        QTest::newRow("long, 3 px") << Lines::Long << 3 << Qt::SquareCap;
        QTest::newRow("short, 4 px") << Lines::Short << 4 << Qt::SquareCap;
        QTest::newRow("upright, 5 px") << Lines::Upright << 5 << Qt::SquareCap;
        QTest::newRow("short, 2 px, flat cap") << Lines::Short << 2 << Qt::FlatCap;
        QTest::newRow("long, 3 px, flat cap") << Lines::Long << 3 << Qt::FlatCap;
        QTest::newRow("upright, 2 px, flat cap") << Lines::Upright << 2 << Qt::FlatCap;
    }

    void fills_what_the_painter_fills()
    {
        QFETCH(Lines, kind);
        QFETCH(int, width);
        QFETCH(Qt::PenCapStyle, cap);
        const QSize size(160, 120);
        const QRect clip(17, 11, 121, 93);
        std::mt19937 rng(uint(width) * 131 + uint(kind) * 7 + uint(cap));
        QImage expected(size, QImage::Format_RGB32), got(size, QImage::Format_RGB32);

        int drawn = 0, cut = 0;
        for (int i = 0; i < 1500; ++i) {
            const QLine line = random_line(kind, rng, size, clip);
            expected.fill(BACKGROUND);
            {
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::Antialiasing, false);
                painter.setClipRect(clip);
                painter.setPen(QPen(QColor(INK), width, Qt::SolidLine, cap));
                painter.drawLine(line);
            }
            got.fill(BACKGROUND);
            bool outside_clip = false;
            int runs = 0;
            const bool handled = line_pixels::line_spans(QLineF(line), width, cap == Qt::SquareCap, clip,
                                                         [&](int x, int y, int n) {
                                                             ++runs;
                                                             const QRect run(x, y, n, 1);
                                                             outside_clip |= n <= 0 || !clip.contains(run);
                                                             for (int k = 0; k < n; ++k)
                                                                 got.setPixel(x + k, y, INK);
                                                         });
            const QString what = QStringLiteral("line %1,%2 - %3,%4").arg(line.x1()).arg(line.y1()).arg(line.x2()).arg(line.y2());
            QVERIFY2(!outside_clip, qPrintable(what + QStringLiteral(": a run outside the clip")));
            if (!handled) {
                // Left to the painter: nothing set here.
                QVERIFY2(runs == 0, qPrintable(what));
                ++cut;
                continue;
            }
            ++drawn;
            if (got != expected) {
                for (int y = 0; y < size.height(); ++y)
                    for (int x = 0; x < size.width(); ++x)
                        if (got.pixel(x, y) != expected.pixel(x, y))
                            QFAIL(qPrintable(what + QStringLiteral(": pixel %1,%2 %3").arg(x).arg(y).arg(got.pixel(x, y) == INK ? QStringLiteral("set, not painted") : QStringLiteral("painted, not set"))));
            }
        }
        // Most lines are set here; some reach past the clip.
        QVERIFY2(drawn > 750, qPrintable(QString::number(drawn)));
        if (kind == Lines::Long)
            QVERIFY2(cut > 10, qPrintable(QString::number(cut)));
    }

    // line_runs hands a steep stroke's pixels over column by column and
    // the others row by row: together the very pixels the painter fills,
    // segment by segment, on what a controller's curves give.
    void sets_polled_curves_as_the_painter_data()
    {
        QTest::addColumn<PolledLines>("kind");
        QTest::addColumn<int>("width");
        QTest::newRow("sine") << PolledLines::Sine << 2;
        QTest::newRow("sine, 3 px") << PolledLines::Sine << 3;
        QTest::newRow("jitter 0.05") << PolledLines::Jitter005 << 2;
        QTest::newRow("jitter 0.3") << PolledLines::Jitter03 << 2;
        QTest::newRow("jitter 0.3, 4 px") << PolledLines::Jitter03 << 4;
        QTest::newRow("steps") << PolledLines::Steps << 2;
        QTest::newRow("steps, 5 px") << PolledLines::Steps << 5;
        QTest::newRow("nearly level") << PolledLines::Flat << 2;
        QTest::newRow("nearly level, 3 px") << PolledLines::Flat << 3;
        QTest::newRow("past the clip") << PolledLines::PastClip << 2;
        QTest::newRow("past the clip, 3 px") << PolledLines::PastClip << 3;
    }

    void sets_polled_curves_as_the_painter()
    {
        QFETCH(PolledLines, kind);
        QFETCH(int, width);
        const QSize size(160, 120);
        const QRect clip(17, 11, 121, 93);
        std::mt19937 rng(uint(width) * 17 + uint(kind));
        QImage expected(size, QImage::Format_RGB32), got(size, QImage::Format_RGB32);

        int by_rows = 0, by_columns = 0, cut = 0;
        for (const QLine &line : polled_segments(kind, rng, clip)) {
            expected.fill(BACKGROUND);
            {
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::Antialiasing, false);
                painter.setClipRect(clip);
                painter.setPen(QPen(QColor(INK), width, Qt::SolidLine, Qt::SquareCap));
                painter.drawLine(line);
            }
            got.fill(BACKGROUND);
            bool outside_clip = false, twice = false;
            int rows = 0, columns = 0;
            const auto set = [&](int x, int y) {
                outside_clip |= !clip.contains(x, y);
                twice |= got.pixel(x, y) == INK;
                got.setPixel(x, y, INK);
            };
            const bool handled = line_pixels::line_runs(
                QLineF(line), width, true, clip,
                [&](int x, int y, int n) {
                    ++rows;
                    outside_clip |= n <= 0;
                    for (int k = 0; k < n; ++k)
                        set(x + k, y);
                },
                [&](int x, int y, int n) {
                    ++columns;
                    outside_clip |= n <= 0;
                    for (int k = 0; k < n; ++k)
                        set(x, y + k);
                });
            const QString what = QStringLiteral("line %1,%2 - %3,%4").arg(line.x1()).arg(line.y1()).arg(line.x2()).arg(line.y2());
            QVERIFY2(!outside_clip, qPrintable(what + QStringLiteral(": a run outside the clip")));
            QVERIFY2(!twice, qPrintable(what + QStringLiteral(": a pixel set twice")));
            if (!handled) {
                QVERIFY2(rows + columns == 0, qPrintable(what));
                ++cut;
                continue;
            }
            by_rows += rows > 0;
            by_columns += columns > 0;
            if (got != expected) {
                for (int y = 0; y < size.height(); ++y)
                    for (int x = 0; x < size.width(); ++x)
                        if (got.pixel(x, y) != expected.pixel(x, y))
                            QFAIL(qPrintable(what + QStringLiteral(": pixel %1,%2 %3").arg(x).arg(y).arg(got.pixel(x, y) == INK ? QStringLiteral("set, not painted") : QStringLiteral("painted, not set"))));
            }
        }
        // Both ways are taken, and lines past the clip are left to the painter.
        if (kind != PolledLines::Flat)
            QVERIFY2(by_columns > 200, qPrintable(QString::number(by_columns)));
        if (kind == PolledLines::Flat || kind == PolledLines::Jitter005)
            QVERIFY2(by_rows > 200, qPrintable(QString::number(by_rows)));
        if (kind == PolledLines::PastClip)
            QVERIFY2(cut > 100, qPrintable(QString::number(cut)));
    }
};

ORVELA_TEST_MAIN(TestLinePixels)
#include "tst_line_pixels.moc"
