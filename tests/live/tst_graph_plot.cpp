// The trend graph's plot and curve draw less work per redraw than the plain
// QCustomPlot and QCPGraph; on screen they must be the same, pixel for pixel.
// Each row draws the same curves on both, shown side by side, and compares
// what the window shows of each. Antialiased edges are drawn on the opaque background
// instead of on a transparent buffer blended over it: their colours may round
// a few levels apart, their pixels stay the same.

#include "live/qt_graph_plot.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

struct Look
{
    QColor background;
    bool antialiased;
    double pen_width;
};

void set_up(QCustomPlot *plot, const Look &look)
{
    plot->setPlottingHint(QCP::phFastPolylines, true);
    if (!look.antialiased)
        plot->setNotAntialiasedElements(QCP::aePlottables);
    plot->setBackground(look.background);
    // QCustomPlot claims to paint every pixel even when its background lets
    // the window through, so what lay below stays undefined: the reference
    // drops that claim to have a defined picture.
    if (look.background.alpha() < 255 && !dynamic_cast<TrendPlot *>(plot))
        plot->setAttribute(Qt::WA_OpaquePaintEvent, false);
    plot->legend->setVisible(true);
    plot->xAxis->setRange(0, 100);
    plot->yAxis->setRange(-12, 12);
    plot->resize(420, 300);
}

// A steep sine, a shallow ramp and a curve with gaps (NaN values and a lone
// point between two of them).
void add_curves(QCPGraph *steep, QCPGraph *shallow, QCPGraph *gaps, double pen_width)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i <= 400; ++i) {
        const double x = i * 0.25;
        steep->addData(x, 10.0 * std::sin(x / 1.7));
        shallow->addData(x, -8.0 + x * 0.03);
        const bool gap = (i >= 100 && i < 110) || i == 111 || (i >= 112 && i < 130) || i == 300;
        gaps->addData(x, gap ? nan : 4.0 * std::cos(x / 3.0));
    }
    const QColor colours[] = {QColor(220, 60, 60), QColor(60, 200, 90), QColor(80, 120, 250)};
    int c = 0;
    for (QCPGraph *g : {steep, shallow, gaps}) {
        g->setPen(QPen(colours[c], pen_width));
        g->setName(QStringLiteral("courbe %1").arg(++c));
    }
}

// The plot as its window shows it, with the window's background below.
QImage image_of(QCustomPlot *plot)
{
    plot->replot(QCustomPlot::rpImmediateRefresh);
    return plot->window()->grab(plot->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The largest difference of a colour channel between two images of one size.
int worst_channel_difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

} // namespace

class TestGraphPlot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void draws_as_the_plain_plot_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("antialiased");
        QTest::addColumn<double>("pen_width");
        QTest::addColumn<int>("levels");  // how far a colour channel may be off
        QTest::newRow("the trend graph's look") << QColor(12, 30, 48) << false << 2.0 << 0;
        QTest::newRow("wide pen") << QColor(12, 30, 48) << false << 3.0 << 0;
        QTest::newRow("1 px pen") << QColor(12, 30, 48) << false << 1.0 << 0;
        QTest::newRow("antialiased") << QColor(Qt::white) << true << 2.0 << 3;
        QTest::newRow("translucent background") << QColor(0, 0, 0, 120) << false << 2.0 << 0;
    }

    void draws_as_the_plain_plot()
    {
        QFETCH(QColor, background);
        QFETCH(bool, antialiased);
        QFETCH(double, pen_width);
        QFETCH(int, levels);
        const Look look{background, antialiased, pen_width};

        QWidget window;
        auto *plain = new QCustomPlot(&window);
        auto *trend = new TrendPlot(&window);
        trend->move(440, 0);
        set_up(plain, look);
        set_up(trend, look);
        add_curves(plain->addGraph(), plain->addGraph(), plain->addGraph(), pen_width);
        add_curves(new TrendCurve(trend->xAxis, trend->yAxis), new TrendCurve(trend->xAxis, trend->yAxis),
                   new TrendCurve(trend->xAxis, trend->yAxis), pen_width);
        window.resize(880, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QImage expected = image_of(plain);
        const QImage got = image_of(trend);
        QCOMPARE(got.size(), expected.size());
        // Not two empty pictures: the steep curve's colour is in the plot area.
        const QRect area = plain->axisRect()->rect();
        int steep_pixels = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                steep_pixels += QColor(expected.pixel(x, y)) == plain->graph(0)->pen().color();
        QVERIFY2(steep_pixels > 200, qPrintable(QString::number(steep_pixels)));
        const int worst = worst_channel_difference(got, expected);
        QVERIFY2(worst <= levels, qPrintable(QStringLiteral("a channel %1 levels off").arg(worst)));

        // Redrawn after a change of size and data, still the same.
        for (QCustomPlot *plot : {static_cast<QCustomPlot *>(plain), static_cast<QCustomPlot *>(trend)}) {
            plot->resize(400, 280);
            plot->graph(0)->data()->removeBefore(30);
        }
        QVERIFY(worst_channel_difference(image_of(trend), image_of(plain)) <= levels);
    }
};

QTEST_MAIN(TestGraphPlot)
#include "tst_graph_plot.moc"
