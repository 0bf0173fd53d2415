#include "live/qt_graph_plot.h"

#include <functional>
#include <utility>

namespace {

// The buffer of the lowest layers. Asked to clear to transparent, it takes the
// plot's background colour instead when that is opaque: what the widget would
// show below it anyway. Never transparent, its pixmap stays without alpha.
class BackgroundBuffer : public QCPPaintBufferPixmap
{
public:
    BackgroundBuffer(const QSize &size, double ratio, std::function<bool(QColor *)> opaque_background)
        : QCPPaintBufferPixmap(size, ratio), m_opaque_background(std::move(opaque_background))
    {
        clear(Qt::transparent);
    }

    void clear(const QColor &color) override
    {
        QColor background;
        if (m_opaque_background(&background))
            mBuffer.fill(background);
        else
            QCPPaintBufferPixmap::clear(color);
    }

private:
    std::function<bool(QColor *)> m_opaque_background;
};

} // namespace

TrendPlot::TrendPlot(QWidget *parent) : QCustomPlot(parent)
{
    // Nothing is drawn on the overlay: one buffer for every layer, not a
    // second one to clear and blend on each redraw.
    if (QCPLayer *overlay = layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    mPaintBuffers.clear();
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new BackgroundBuffer(viewport().size(), bufferDevicePixelRatio(), [this](QColor *colour) {
            if (!_background_opaque())
                return false;
            *colour = mBackgroundBrush.color();
            return true;
        })));
    // QCustomPlot claims to paint every pixel; with a background that lets
    // the window through, what lies below would then never be drawn. Each
    // replot makes the buffers the next paints show, so decide there.
    connect(this, &QCustomPlot::beforeReplot, this,
            [this] { setAttribute(Qt::WA_OpaquePaintEvent, _background_opaque()); });
}

bool TrendPlot::_background_opaque() const
{
    return mBackgroundBrush.style() == Qt::SolidPattern && mBackgroundBrush.color().alpha() == 255
           && mBackgroundPixmap.isNull();
}

void TrendPlot::paintEvent(QPaintEvent *event)
{
    // The base fills the background, then draws the buffers over it; with
    // the background in the first buffer the fill is not needed. A changed
    // screen ratio, or buffers not of our making, go the base's way.
    const bool own_first = !mPaintBuffers.isEmpty() && dynamic_cast<BackgroundBuffer *>(mPaintBuffers.first().data());
    if (!own_first || !_background_opaque() || !qFuzzyCompare(bufferDevicePixelRatio(), devicePixelRatioF())) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    for (const QSharedPointer<QCPAbstractPaintBuffer> &buffer : std::as_const(mPaintBuffers))
        buffer->draw(&painter);
}

TrendCurve::TrendCurve(QCPAxis *key_axis, QCPAxis *value_axis) : QCPGraph(key_axis, value_axis) {}

void TrendCurve::drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const QPen pen = painter->pen();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
        return;
    applyDefaultAntialiasingHint(painter);
    // The case the base draws as whole-pixel segments one call each; a 1 px
    // pen it turns cosmetic first, so leave that one to it.
    const bool whole_pixel_segments = mParentPlot->plottingHints().testFlag(QCP::phFastPolylines)
                                      && pen.style() == Qt::SolidLine && !painter->antialiasing()
                                      && !painter->modes().testFlag(QCPPainter::pmVectorized)
                                      && !painter->modes().testFlag(QCPPainter::pmNoCaching)
                                      && !qFuzzyCompare(pen.widthF(), 1.0);
    if (!whole_pixel_segments) {
        drawPolyline(painter, lines);
        return;
    }
    // A segment joins neighbours that are both numbers: a NaN leaves a gap.
    _segments.clear();
    const auto is_number = [](const QPointF &p) { return !qIsNaN(p.x()) && !qIsNaN(p.y()); };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (is_number(lines[i - 1]) && is_number(lines[i]))
            _segments.append(QLineF(lines[i - 1], lines[i]).toLine());
    }
    painter->drawLines(_segments);
}
