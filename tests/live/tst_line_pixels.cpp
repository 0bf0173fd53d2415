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

}  // namespace

Q_DECLARE_METATYPE(Lines)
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
};

ORVELA_TEST_MAIN(TestLinePixels)
#include "tst_line_pixels.moc"
