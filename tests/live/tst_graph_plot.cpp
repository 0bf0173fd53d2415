// The trend graph's plot and curve draw less work per redraw than the plain
// QCustomPlot and QCPGraph; on screen they must be the same, pixel for pixel.
// Each row draws the same curves on both, shown side by side, and compares
// what the window shows of each. Antialiased edges are drawn on the opaque background
// instead of on a transparent buffer blended over it: their colours may round
// a few levels apart, their pixels stay the same.

#include "folder_test_main.h"
#include "live/plot_sampling.h"
#include "live/qt_graph_plot.h"
#include "live/qt_graph_points.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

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

// The plain plot and the trend plot side by side in one window, set up alike.
struct SideBySide
{
    QWidget window;
    QCustomPlot *plain = new QCustomPlot(&window);
    TrendPlot *trend = new TrendPlot(&window);

    explicit SideBySide(const Look &look)
    {
        trend->move(440, 0);
        set_up(plain, look);
        set_up(trend, look);
    }

    // Shown, once the curves are in.
    bool show()
    {
        window.resize(880, 300);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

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

enum class LegendChange
{
    LongerText,
    ShorterText,
    Font,
    IconSize
};

enum class Dense
{
    Jitter,
    WideJitter,
    Steps
};

// 20000 points over the 100 s of the x axis, some 60 per pixel column: a
// sine with a sensor's jitter, with a wider one, or an output stepping
// between 0 and 1 at random.
void add_dense_curve(QCPGraph *g, Dense kind, double pen_width)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    bool on = false;
    for (int i = 0; i < 20000; ++i) {
        const double x = i * 0.005;
        double y = 6.0 * std::sin(x / 9.0);
        switch (kind) {
        case Dense::Jitter:
            y += 0.5 * (unit(rng) - 0.5);
            break;
        case Dense::WideJitter:
            y += 3.0 * (unit(rng) - 0.5);
            break;
        case Dense::Steps:
            if (unit(rng) < 0.01)
                on = !on;
            y = on ? 1.0 : 0.0;
            break;
        }
        g->addData(x, y);
    }
    g->setPen(QPen(QColor(220, 60, 60), pen_width));
    g->setName(QStringLiteral("courbe"));
}

// Whether each pixel of colour c in `a` within `part` has one of that
// colour in `b` at most one pixel away, column, row or both.
bool near_in_within(const QImage &a, const QImage &b, QRgb c, const QRect &part, QString *where)
{
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x) {
            if (a.pixel(x, y) != c)
                continue;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = b.valid(x + dx, y + dy) && b.pixel(x + dx, y + dy) == c;
            if (!found) {
                *where = QStringLiteral("%1,%2").arg(x).arg(y);
                return false;
            }
        }
    return true;
}

bool near_in(const QImage &a, const QImage &b, QRgb c, QString *where)
{
    return near_in_within(a, b, c, a.rect(), where);
}

// Per pixel column, the highest and lowest row of colour c; -1 when none.
std::vector<std::pair<int, int>> column_extents(const QImage &img, QRgb c)
{
    std::vector<std::pair<int, int>> out(size_t(img.width()), {-1, -1});
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixel(x, y) == c) {
                if (out[size_t(x)].first < 0)
                    out[size_t(x)].first = y;
                out[size_t(x)].second = y;
            }
    return out;
}

// The drawing that TrendCurve had before it mapped its points itself: the
// plot's own mapping of each point (QCPGraph::draw), then the curve's
// segments as drawLinePlot draws them.
class PlotMappedCurve : public TrendCurve
{
public:
    using TrendCurve::TrendCurve;

protected:
    void draw(QCPPainter *painter) override { QCPGraph::draw(painter); }
};

enum class Polled
{
    Sine,
    Jitter005,
    Jitter03,
    Steps,
    Gaps,
    Bursts,
};

// What a poll history gives, at x = seconds before now: a slow sine, with a
// 0.1-resolution sensor's jitter or a wider one, an output stepping between
// 0 and 1, the jittery sine with NaN gaps (values the plot has no number for),
// or the jittery sine in bursts: now and then the polls pause for a few to
// a few hundred seconds (a link lost and back).
void add_polled_curve(QCPGraph *g, Polled kind, int count, double spacing)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    bool on = false;
    double pauses = 0.0;
    for (int i = 0; i < count; ++i) {
        if (kind == Polled::Bursts && unit(rng) > 0.99)
            pauses += 300.0 * (unit(rng) + 1.0);
        const double x = (i - count + 1) * spacing - pauses;
        double y = 20.0 + 5.0 * std::sin(i / 500.0);
        switch (kind) {
        case Polled::Sine:
            break;
        case Polled::Jitter005:
            y += 0.05 * unit(rng);
            break;
        case Polled::Jitter03:
            y += 0.3 * unit(rng);
            break;
        case Polled::Steps:
            if (unit(rng) > 0.9)
                on = !on;
            y = on ? 1.0 : 0.0;
            break;
        case Polled::Gaps:
            y += 0.3 * unit(rng);
            if (i % 997 < 40 || i % 1301 == 7)
                y = std::numeric_limits<double>::quiet_NaN();
            break;
        case Polled::Bursts:
            y += 0.3 * unit(rng);
            break;
        }
        g->addData(x, y);
    }
    g->setPen(QPen(QColor(230, 126, 34), 2));
    g->setName(QStringLiteral("courbe"));
}

enum class OnPixels
{
    Jitter,
    Steps,
    Spikes
};

// Dense points on whole pixels of a plot whose axes give one key and one
// value per pixel: three per pixel column, from 12 px inside the axis rect's
// left edge to 12 px inside its right one, well inside its height.
QVector<QPoint> dense_points_on_pixels(OnPixels kind, int width, int height)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> jitter(-4, 4), spike(0, 40);
    QVector<QPoint> out;
    int level = height / 2;
    for (int x = 12; x < width - 12; ++x)
        for (int k = 0; k < 3; ++k) {
            int y = level;
            switch (kind) {
            case OnPixels::Jitter:
                y = height / 2 + int(40.0 * std::sin(x / 30.0)) + jitter(rng);
                break;
            case OnPixels::Steps:
                if (jitter(rng) == 4)
                    level = level == height / 2 ? height / 2 + 27 : height / 2;
                y = level;
                break;
            case OnPixels::Spikes:
                y = height / 2 + (spike(rng) == 0 ? 90 : jitter(rng));
                break;
            }
            out.append(QPoint(x, std::clamp(y, 12, height - 12)));
        }
    return out;
}

// What a dense curve's columns are made of: per pixel column, from the
// highest to the lowest row whose centre lies within the rectangle of some
// segment's stroke (as wide as the pen, longer by half of it at each end).
// With a 2 px pen and segments between whole pixels, no centre lies on a
// rectangle's edge.
std::map<int, std::pair<int, int>> stroke_columns_of(const QVector<QPoint> &points, double pen)
{
    std::map<int, std::pair<int, int>> columns;
    const double h = pen / 2.0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF a = points[i - 1], b = points[i];
        const QPointF d = b - a;
        const double length = std::hypot(d.x(), d.y());
        const QPointF u = length > 0.0 ? d / length : QPointF(1.0, 0.0), n(-u.y(), u.x());
        const QPointF m = (a + b) / 2.0;
        const int x0 = int(std::floor(std::min(a.x(), b.x()) - pen)), x1 = int(std::ceil(std::max(a.x(), b.x()) + pen));
        const int y0 = int(std::floor(std::min(a.y(), b.y()) - pen)), y1 = int(std::ceil(std::max(a.y(), b.y()) + pen));
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y) {
                const QPointF c = QPointF(x + 0.5, y + 0.5) - m;
                if (std::abs(QPointF::dotProduct(c, u)) > length / 2.0 + h || std::abs(QPointF::dotProduct(c, n)) > h)
                    continue;
                auto [it, fresh] = columns.try_emplace(x, y, y);
                it->second.first = std::min(it->second.first, y);
                it->second.second = std::max(it->second.second, y);
            }
    }
    return columns;
}

// The plot's own sampling of a curve's points, as it draws them.
class SampledByThePlot : public QCPGraph
{
public:
    using QCPGraph::QCPGraph;

    QVector<QCPGraphData> plot_sampling_of_shown() const
    {
        QVector<QCPGraphData> out;
        QCPGraphDataContainer::const_iterator begin, end;
        getVisibleDataBounds(begin, end, QCPDataRange(0, mDataContainer->size()));
        getOptimizedLineData(&out, begin, end);
        return out;
    }
    QVector<QCPGraphData> own_sampling_of_shown() const
    {
        QVector<QCPGraphData> out;
        QCPGraphDataContainer::const_iterator begin, end;
        getVisibleDataBounds(begin, end, QCPDataRange(0, mDataContainer->size()));
        const QCPAxis *axis = keyAxis();
        const plot_sampling::KeyAxis key_axis{axis->range().lower, axis->range().size(),
                                              double(axis->axisRect()->left()), double(axis->axisRect()->width())};
        plot_sampling::sample(begin, end, key_axis, adaptiveSampling(),
                              [&](double key, double value) { out.append(QCPGraphData(key, value)); });
        return out;
    }
};

// Points on a quarter-pixel grid of an axis one key per pixel (0 .. width),
// mostly a quarter pixel apart, now and then farther: by whole pixels, by
// 0.75 and 1.25, so that pixels' edges and their neighbours' points meet
// exactly where the sampling compares them.
void add_pixel_grid_curve(QCPGraph *g, int width)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double steps[] = {1.0, 2.0, 0.75, 1.25, 3.0};
    for (double x = 0.0; x < width;) {
        g->addData(x, unit(rng));
        const double r = unit(rng);
        x += r < 0.88 ? 0.25 : steps[int((r - 0.88) / 0.12 * 5.0)];
    }
}

}  // namespace

Q_DECLARE_METATYPE(Dense)
Q_DECLARE_METATYPE(OnPixels)
Q_DECLARE_METATYPE(Polled)
Q_DECLARE_METATYPE(LegendChange)

class TestGraphPlot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void draws_as_the_plain_plot_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("antialiased");
        QTest::addColumn<double>("pen_width");
        QTest::addColumn<int>("levels");      // how far a colour channel may be off
        QTest::addColumn<double>("y_reach");  // the y axis shows -y_reach .. y_reach
        QTest::newRow("the trend graph's look") << QColor(12, 30, 48) << false << 2.0 << 0 << 12.0;
        QTest::newRow("wide pen") << QColor(12, 30, 48) << false << 3.0 << 0 << 12.0;
        QTest::newRow("1 px pen") << QColor(12, 30, 48) << false << 1.0 << 0 << 12.0;
        QTest::newRow("antialiased") << QColor(Qt::white) << true << 2.0 << 3 << 12.0;
        QTest::newRow("translucent background") << QColor(0, 0, 0, 120) << false << 2.0 << 0 << 12.0;
        QTest::newRow("leaving the plot at the top and bottom") << QColor(12, 30, 48) << false << 2.0 << 0 << 3.0;
        QTest::newRow("leaving the plot, wide pen") << QColor(12, 30, 48) << false << 3.0 << 0 << 3.0;
    }

    void draws_as_the_plain_plot()
    {
        QFETCH(QColor, background);
        QFETCH(bool, antialiased);
        QFETCH(double, pen_width);
        QFETCH(int, levels);
        QFETCH(double, y_reach);
        const Look look{background, antialiased, pen_width};

        SideBySide plots(look);
        QCustomPlot *plain = plots.plain;
        TrendPlot *trend = plots.trend;
        plain->yAxis->setRange(-y_reach, y_reach);
        trend->yAxis->setRange(-y_reach, y_reach);
        add_curves(plain->addGraph(), plain->addGraph(), plain->addGraph(), pen_width);
        add_curves(new TrendCurve(trend->xAxis, trend->yAxis), new TrendCurve(trend->xAxis, trend->yAxis),
                   new TrendCurve(trend->xAxis, trend->yAxis), pen_width);
        QVERIFY(plots.show());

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

    // The legend's keys keep their texts' measure between redraws: a new
    // text, font or icon size is measured again, as the plain keys are.
    void legend_follows_its_keys_data()
    {
        QTest::addColumn<LegendChange>("change");
        QTest::newRow("longer text") << LegendChange::LongerText;
        QTest::newRow("shorter text") << LegendChange::ShorterText;
        QTest::newRow("larger font") << LegendChange::Font;
        QTest::newRow("taller icon") << LegendChange::IconSize;
    }

    void legend_follows_its_keys()
    {
        QFETCH(LegendChange, change);
        SideBySide plots(Look{QColor(12, 30, 48), false, 2.0});
        QCustomPlot *plain = plots.plain;
        TrendPlot *trend = plots.trend;
        add_curves(plain->addGraph(), plain->addGraph(), plain->addGraph(), 2.0);
        add_curves(new TrendCurve(trend->xAxis, trend->yAxis), new TrendCurve(trend->xAxis, trend->yAxis),
                   new TrendCurve(trend->xAxis, trend->yAxis), 2.0);
        QVERIFY(plots.show());
        const QImage before = image_of(plain);
        QCOMPARE(worst_channel_difference(image_of(trend), before), 0);

        for (QCustomPlot *plot : {static_cast<QCustomPlot *>(plain), static_cast<QCustomPlot *>(trend)}) {
            QFont font = plot->legend->font();
            switch (change) {
            case LegendChange::LongerText:
                plot->graph(1)->setName(QStringLiteral("courbe 2: 21.5 °C, plus longue"));
                break;
            case LegendChange::ShorterText:
                plot->graph(1)->setName(QStringLiteral("c"));
                break;
            case LegendChange::Font:
                font.setPointSizeF(font.pointSizeF() * 1.6);
                plot->legend->setFont(font);
                break;
            case LegendChange::IconSize:
                plot->legend->setIconSize(32, 30);
                break;
            }
        }
        const QImage after = image_of(plain);
        QVERIFY(worst_channel_difference(after, before) > 0);  // the legend changed
        QCOMPARE(worst_channel_difference(image_of(trend), after), 0);
        QCOMPARE(trend->legend->outerRect(), plain->legend->outerRect());
    }

    // The keys' texts as the view names its curves, in the families the
    // program meets (the style's Arial through its metric twins, the bare
    // machine's fallback), subscripts and accents included: drawn as the
    // plain legend draws them, pixel for pixel.
    void legend_draws_the_views_texts_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points");
        QTest::newRow("Liberation Sans") << QStringLiteral("Liberation Sans") << 9.0;
        QTest::newRow("Nimbus Sans") << QStringLiteral("Nimbus Sans") << 9.0;
        QTest::newRow("DejaVu Sans") << QStringLiteral("DejaVu Sans") << 8.0;
        QTest::newRow("DejaVu Sans, bold, larger") << QStringLiteral("DejaVu Sans") << 11.5;
    }

    void legend_draws_the_views_texts()
    {
        QFETCH(QString, family);
        QFETCH(double, points);
        SideBySide plots(Look{QColor(12, 30, 48), false, 2.0});
        QCustomPlot *plain = plots.plain;
        TrendPlot *trend = plots.trend;
        add_curves(plain->addGraph(), plain->addGraph(), plain->addGraph(), 2.0);
        add_curves(new TrendCurve(trend->xAxis, trend->yAxis), new TrendCurve(trend->xAxis, trend->yAxis),
                   new TrendCurve(trend->xAxis, trend->yAxis), 2.0);
        const QString names[] = {QStringLiteral("T. CO₂: 612.0 ppm"), QStringLiteral("Cons. bat. élec. (--)"),
                                 QStringLiteral("Cons. volet d'air: 37.5 %")};
        for (QCustomPlot *plot : {static_cast<QCustomPlot *>(plain), static_cast<QCustomPlot *>(trend)}) {
            QFont font(family);
            font.setPointSizeF(points);
            font.setBold(points > 11.0);
            plot->legend->setFont(font);
            plot->legend->setTextColor(QColor(236, 240, 241));
            for (int i = 0; i < 3; ++i)
                plot->graph(i)->setName(names[i]);
        }
        QVERIFY(plots.show());
        const QImage expected = image_of(plain);
        // The texts are there: the legend's text colour shows.
        int text_pixels = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                text_pixels += expected.pixel(x, y) == qRgb(236, 240, 241);
        QVERIFY2(text_pixels > 20, qPrintable(QString::number(text_pixels)));
        QCOMPARE(worst_channel_difference(image_of(trend), expected), 0);
        // And again once the texts change, as each refresh changes them.
        for (QCustomPlot *plot : {static_cast<QCustomPlot *>(plain), static_cast<QCustomPlot *>(trend)})
            plot->graph(0)->setName(QStringLiteral("T. CO₂: 598.5 ppm"));
        QCOMPARE(worst_channel_difference(image_of(trend), image_of(plain)), 0);
    }

    // Dense curves are filled column by column instead of stroked: the same
    // pixels within one, each column from its highest to its lowest point,
    // and nothing else on the plot changed.
    void draws_dense_data_as_the_plain_plot_data()
    {
        QTest::addColumn<Dense>("kind");
        QTest::addColumn<double>("pen_width");
        QTest::addColumn<double>("y_reach");   // the y axis shows -y_reach .. y_reach
        QTest::addColumn<int>("min_columns");  // pixel columns the curve shows
        QTest::newRow("jitter") << Dense::Jitter << 2.0 << 12.0 << 300;
        QTest::newRow("wide jitter") << Dense::WideJitter << 2.0 << 12.0 << 300;
        QTest::newRow("steps") << Dense::Steps << 2.0 << 12.0 << 300;
        QTest::newRow("steps, wide pen") << Dense::Steps << 3.0 << 12.0 << 300;
        QTest::newRow("jitter, wide pen") << Dense::Jitter << 3.0 << 12.0 << 300;
        QTest::newRow("jitter, cut by the plot's edges") << Dense::Jitter << 2.0 << 4.0 << 150;
    }

    void draws_dense_data_as_the_plain_plot()
    {
        QFETCH(Dense, kind);
        QFETCH(double, pen_width);
        QFETCH(double, y_reach);
        QFETCH(int, min_columns);
        const Look look{QColor(12, 30, 48), false, pen_width};

        SideBySide plots(look);
        QCustomPlot *plain = plots.plain;
        TrendPlot *trend = plots.trend;
        add_dense_curve(plain->addGraph(), kind, pen_width);
        add_dense_curve(new TrendCurve(trend->xAxis, trend->yAxis), kind, pen_width);
        plain->yAxis->setRange(-y_reach, y_reach);
        trend->yAxis->setRange(-y_reach, y_reach);
        QVERIFY(plots.show());

        const QImage expected = image_of(plain);
        const QImage got = image_of(trend);
        QCOMPARE(got.size(), expected.size());
        const QRgb c = plain->graph(0)->pen().color().rgb();
        QString where;
        QVERIFY2(near_in(got, expected, c, &where), qPrintable(QStringLiteral("drawn, not in the plain plot: ") + where));
        QVERIFY2(near_in(expected, got, c, &where), qPrintable(QStringLiteral("in the plain plot, not drawn: ") + where));

        // Each column reaches as high and as low, within a pixel.
        const auto want = column_extents(expected, c), have = column_extents(got, c);
        int columns = 0;
        for (size_t x = 0; x < want.size(); ++x) {
            if (want[x].first < 0 || have[x].first < 0) {
                const bool edge_near = (x > 0 && (want[x - 1].first >= 0) != (want[x].first >= 0))
                                       || (x + 1 < want.size() && (want[x + 1].first >= 0) != (want[x].first >= 0));
                QVERIFY2(want[x].first == have[x].first || edge_near, qPrintable(QString::number(x)));
                continue;
            }
            ++columns;
            QVERIFY2(std::abs(want[x].first - have[x].first) <= 1 && std::abs(want[x].second - have[x].second) <= 1,
                     qPrintable(QStringLiteral("column %1: %2..%3 instead of %4..%5")
                                    .arg(x)
                                    .arg(have[x].first)
                                    .arg(have[x].second)
                                    .arg(want[x].first)
                                    .arg(want[x].second)));
        }
        QVERIFY2(columns > min_columns, qPrintable(QString::number(columns)));

        // Away from the curve the pictures are the same.
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                const QRgb p = got.pixel(x, y), q = expected.pixel(x, y);
                if (p != c && q != c && p != q)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs away from the curve").arg(x).arg(y)));
            }
    }

    // Dense data fills, per pixel column, the rows its strokes' centres
    // cover, from the highest to the lowest: exactly those, not merely
    // within a pixel of what the painter would stroke.
    void fills_the_columns_its_strokes_cover_data()
    {
        QTest::addColumn<OnPixels>("kind");
        QTest::newRow("jitter") << OnPixels::Jitter;
        QTest::newRow("steps") << OnPixels::Steps;
        QTest::newRow("spikes") << OnPixels::Spikes;
    }

    void fills_the_columns_its_strokes_cover()
    {
        QFETCH(OnPixels, kind);
        const Look look{QColor(12, 30, 48), false, 2.0};
        QWidget window;
        auto *plot = new TrendPlot(&window);
        set_up(plot, look);
        plot->legend->setVisible(false);
        window.resize(plot->size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // One key and one value per pixel, points on whole pixels: the
        // margins fixed, so that the axes' labels do not move the area.
        plot->axisRect()->setAutoMargins(QCP::msNone);
        plot->axisRect()->setMargins(QMargins(40, 20, 30, 30));
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const QRect area = plot->axisRect()->rect();
        plot->xAxis->setRange(0, area.width());
        plot->yAxis->setRange(0, area.height());
        auto *curve = new TrendCurve(plot->xAxis, plot->yAxis);
        curve->setAdaptiveSampling(false);
        curve->setPen(QPen(QColor(230, 126, 34), 2));
        const QVector<QPoint> points = dense_points_on_pixels(kind, area.width(), area.height());
        QVector<QPoint> in_plot;
        for (const QPoint &p : points) {
            curve->addData(p.x(), p.y());
            in_plot.append(QPoint(area.left() + p.x(), area.bottom() - p.y()));
        }

        const QImage got = image_of(plot);
        const auto want = stroke_columns_of(in_plot, 2.0);
        const QRgb c = curve->pen().color().rgb();
        int filled = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y) {
                const auto it = want.find(x);
                const bool wanted = it != want.end() && y >= it->second.first && y <= it->second.second;
                filled += wanted;
                if ((got.pixel(x, y) == c) != wanted)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 %3").arg(x).arg(y).arg(wanted ? "not filled" : "filled")));
            }
        QVERIFY2(filled > 4 * area.width(), qPrintable(QString::number(filled)));
    }

    // The curve maps its points to pixels itself, term by term as the axes
    // do: on the data a controller gives, sparse or dense, zoomed past both
    // ends or cut by the y range, the picture is the one the plot's own
    // mapping gave, pixel for pixel.
    void maps_its_points_as_the_plot_does_data()
    {
        QTest::addColumn<Polled>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("lower");  // the x range shown
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("y_lower");
        QTest::addColumn<double>("y_upper");
        const double day = 43200.0;
        QTest::newRow("sine, 12 h") << Polled::Sine << 54000 << -day << 0.0 << 14.0 << 26.0;
        QTest::newRow("sine, 5 min") << Polled::Sine << 375 << -300.0 << 0.0 << 14.0 << 26.0;
        QTest::newRow("jitter 0.05, 12 h") << Polled::Jitter005 << 54000 << -day << 0.0 << 14.0 << 26.0;
        QTest::newRow("jitter 0.05, 30 min") << Polled::Jitter005 << 2250 << -1800.0 << 0.0 << 14.0 << 26.0;
        QTest::newRow("jitter 0.3, 12 h") << Polled::Jitter03 << 54000 << -day << 0.0 << 14.0 << 26.0;
        QTest::newRow("jitter 0.3, zoomed in") << Polled::Jitter03 << 54000 << -31000.7 << -29500.2 << 19.0 << 23.0;
        QTest::newRow("jitter 0.3, a few polls past both ends") << Polled::Jitter03 << 2000 << -100.3 << -20.6 << 16.0 << 18.5;
        QTest::newRow("steps, 12 h") << Polled::Steps << 54000 << -day << 0.0 << -1.0 << 26.0;
        QTest::newRow("steps, 15 min") << Polled::Steps << 1125 << -900.0 << 0.0 << -0.2 << 1.2;
        QTest::newRow("gaps, 3 h") << Polled::Gaps << 13500 << -10800.0 << 0.0 << 14.0 << 26.0;
        QTest::newRow("gaps, past both ends") << Polled::Gaps << 13500 << -9000.3 << -1200.9 << 17.0 << 21.0;
        QTest::newRow("bursts, 12 h") << Polled::Bursts << 30000 << -day << 0.0 << 14.0 << 26.0;
        QTest::newRow("bursts, 1 h") << Polled::Bursts << 4500 << -3600.0 << 0.0 << 14.0 << 26.0;
    }

    void maps_its_points_as_the_plot_does()
    {
        QFETCH(Polled, kind);
        QFETCH(int, count);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, y_lower);
        QFETCH(double, y_upper);
        const Look look{QColor(12, 30, 48), false, 2.0};

        QWidget window;
        auto *former = new TrendPlot(&window);
        auto *own = new TrendPlot(&window);
        set_up(former, look);
        set_up(own, look);
        add_polled_curve(new PlotMappedCurve(former->xAxis, former->yAxis), kind, count, 0.8 * 43200.0 / 54000.0);
        add_polled_curve(new TrendCurve(own->xAxis, own->yAxis), kind, count, 0.8 * 43200.0 / 54000.0);
        for (TrendPlot *plot : {former, own}) {
            plot->resize(560, 320);
            plot->xAxis->setRange(lower, upper);
            plot->yAxis->setRange(y_lower, y_upper);
        }
        own->move(580, 0);
        window.resize(1140, 320);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QImage expected = image_of(former);
        const QImage got = image_of(own);
        QCOMPARE(got.size(), expected.size());
        const QRgb c = former->graph(0)->pen().color().rgb();
        int drawn = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                drawn += expected.pixel(x, y) == c;
        QVERIFY2(drawn > 300, qPrintable(QString::number(drawn)));
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                if (got.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
    }

    // The curve samples its points itself, as it maps them: the very points
    // of the plot's own sampling, on polled data and where points meet the
    // edges of pixels exactly.
    void samples_as_the_plot_does_data()
    {
        QTest::addColumn<int>("kind");  // a Polled, or -1 for the pixel grid
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<bool>("adaptive");
        const double day = 43200.0;
        QTest::newRow("jitter 0.3, 12 h") << int(Polled::Jitter03) << 54000 << -day << 0.0 << true;
        QTest::newRow("steps, 12 h") << int(Polled::Steps) << 54000 << -day << 0.0 << true;
        QTest::newRow("gaps, zoomed in") << int(Polled::Gaps) << 13500 << -8000.3 << -2000.9 << true;
        QTest::newRow("bursts, 12 h") << int(Polled::Bursts) << 30000 << -day << 0.0 << true;
        QTest::newRow("jitter 0.3, sampling off") << int(Polled::Jitter03) << 54000 << -day << 0.0 << false;
        QTest::newRow("pixel grid") << -1 << 0 << 0.0 << 0.0 << true;
    }

    void samples_as_the_plot_does()
    {
        QFETCH(int, kind);
        QFETCH(int, count);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(bool, adaptive);
        QCustomPlot plot;
        plot.resize(700, 300);
        plot.replot();
        auto *g = new SampledByThePlot(plot.xAxis, plot.yAxis);
        g->setAdaptiveSampling(adaptive);
        if (kind < 0) {
            const int width = plot.axisRect()->width();
            add_pixel_grid_curve(g, width);
            lower = 0.0;
            upper = width;
        } else {
            add_polled_curve(g, Polled(kind), count, 0.8 * 43200.0 / 54000.0);
        }
        plot.xAxis->setRange(lower, upper);
        const QVector<QCPGraphData> expected = g->plot_sampling_of_shown(), got = g->own_sampling_of_shown();
        QCOMPARE(adaptive, expected.size() < g->data()->size());
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            if (std::memcmp(&got[i], &expected[i], sizeof(QCPGraphData)) != 0)
                QFAIL(qPrintable(QStringLiteral("point %1: %2, %3 instead of %4, %5")
                                     .arg(i)
                                     .arg(got[i].key, 0, 'g', 17)
                                     .arg(got[i].value, 0, 'g', 17)
                                     .arg(expected[i].key, 0, 'g', 17)
                                     .arg(expected[i].value, 0, 'g', 17)));
    }

    // A view zoomed into a long history draws thinned points, and the line
    // runs on to the first point past each edge: there every point is kept,
    // so the outermost pixel columns show what every point on the plain plot
    // shows, the line out of the view included.
    void draws_a_zoomed_view_of_thinned_points_as_every_point_data()
    {
        QTest::addColumn<Dense>("kind");
        QTest::addColumn<double>("lower");  // the x range shown
        QTest::addColumn<double>("upper");
        QTest::newRow("jitter") << Dense::Jitter << 21.3 << 68.9;
        QTest::newRow("wide jitter") << Dense::WideJitter << 21.3 << 68.9;
        QTest::newRow("wide jitter, other edges") << Dense::WideJitter << 7.77 << 91.1;
        QTest::newRow("steps") << Dense::Steps << 21.3 << 68.9;
    }

    void draws_a_zoomed_view_of_thinned_points_as_every_point()
    {
        QFETCH(Dense, kind);
        QFETCH(double, lower);
        QFETCH(double, upper);
        const Look look{QColor(12, 30, 48), false, 2.0};

        SideBySide plots(look);
        QCustomPlot *plain = plots.plain;
        TrendPlot *trend = plots.trend;
        QCPGraph *every = plain->addGraph();
        add_dense_curve(every, kind, 2.0);
        auto *thinned = new TrendCurve(trend->xAxis, trend->yAxis);
        thinned->setPen(every->pen());
        thinned->setName(every->name());
        for (QCustomPlot *plot : {plain, static_cast<QCustomPlot *>(trend)})
            plot->xAxis->setRange(lower, upper);
        QVERIFY(plots.show());

        // The history holds the points at t = x (now = 0), the view's span is all of it.
        HistoryBuffer buffer(every->data()->size());
        for (auto it = every->data()->constBegin(); it != every->data()->constEnd(); ++it)
            buffer.append(it->key, it->value);
        const double column_width = (upper - lower) / trend->axisRect()->width();
        HistoryThinner thinner;
        QVector<QCPGraphData> points;
        QVERIFY(thinner.thin(buffer, 0.0, 0.0, column_width, points));
        thinner.keep_every_point_at_edges(buffer, 0.0, 0.0, trend->xAxis->range(), column_width, points);
        QVERIFY2(points.size() * 3 < every->data()->size(), qPrintable(QString::number(points.size())));
        thinned->data()->set(points, true);

        const QImage expected = image_of(plain);
        const QImage got = image_of(trend);
        QCOMPARE(got.size(), expected.size());
        const QRgb c = every->pen().color().rgb();
        const QRect area = plain->axisRect()->rect();
        for (const QRect &edge : {QRect(area.left(), area.top(), 3, area.height()),
                                  QRect(area.right() - 2, area.top(), 3, area.height())}) {
            QString where;
            QVERIFY2(near_in_within(expected, got, c, edge, &where),
                     qPrintable(QStringLiteral("in the plain plot, not drawn: ") + where));
            QVERIFY2(near_in_within(got, expected, c, edge, &where),
                     qPrintable(QStringLiteral("drawn, not in the plain plot: ") + where));
            int drawn = 0;
            for (int y = edge.top(); y <= edge.bottom(); ++y)
                for (int x = edge.left(); x <= edge.right(); ++x)
                    drawn += expected.pixel(x, y) == c;
            QVERIFY2(drawn > 3, qPrintable(QString::number(drawn)));
        }
    }
};

ORVELA_TEST_MAIN(TestGraphPlot)
#include "tst_graph_plot.moc"
