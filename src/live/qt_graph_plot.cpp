#include "live/qt_graph_plot.h"

#include "live/line_pixels.h"
#include "live/plot_sampling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// The buffer of the lowest layers: an image, so that a dense curve can set
// its pixels in place (see TrendCurve). Asked to clear to transparent, it
// takes the plot's background colour instead when that is opaque: what the
// widget would show below it anyway. Then it has no alpha channel either.
class BackgroundBuffer : public QCPAbstractPaintBuffer
{
public:
    BackgroundBuffer(const QSize &size, double ratio, std::function<bool(QColor *)> opaque_background)
        : QCPAbstractPaintBuffer(size, ratio), m_opaque_background(std::move(opaque_background))
    {
        BackgroundBuffer::reallocateBuffer();
    }

    QCPPainter *startPainting() override { return new QCPPainter(&m_image); }

    void draw(QCPPainter *painter) const override
    {
        if (painter && painter->isActive())
            painter->drawImage(0, 0, m_image);
    }

    void clear(const QColor &color) override
    {
        QColor background;
        const bool opaque = m_opaque_background(&background);
        const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
        if (m_image.format() != format)
            allocate(format);
        m_image.fill(opaque ? background : color);
    }

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        allocate(QImage::Format_ARGB32_Premultiplied);
        clear(Qt::transparent);
    }

private:
    void allocate(QImage::Format format)
    {
        m_image = QImage(mSize * mDevicePixelRatio, format);
        m_image.setDevicePixelRatio(mDevicePixelRatio);
    }

    std::function<bool(QColor *)> m_opaque_background;
    QImage m_image;
};

// Calls cover(p, r0, r1) for each pixel column p from `first` to `last` with
// the rows r0..r1 whose centres the square-capped stroke of `l`, `width`
// pixels wide, covers: a rectangle around the segment, longer by half the
// pen at each end and as wide as the pen. Within a pixel of what the painter
// fills for it (line_pixels.h has its exact pixels, row by row): enough for
// the dense columns below, which are drawn within a pixel anyway.
template <class Cover>
void stroke_columns(const QLine &l, int width, int first, int last, Cover &&cover)
{
    const double h = width / 2.0;
    // Whole rows and columns of an upright segment's stroke, which dense
    // data gives for every other segment: the same centres as below.
    if (l.x1() == l.x2() && l.y1() != l.y2()) {
        const int lead = int(std::floor(-h - 0.5)) + 1, trail = int(std::floor(h - 0.5));
        const int r0 = std::min(l.y1(), l.y2()) + lead, r1 = std::max(l.y1(), l.y2()) + trail;
        for (int p = std::max(first, l.x1() + lead); p <= std::min(last, l.x1() + trail); ++p)
            cover(p, r0, r1);
        return;
    }
    // Narrows [lo, hi] to the y where a * y + b lies within [-c, c] (y from
    // the segment's middle); inv is 1 / a, or 0 when a is nearly 0.
    const auto within = [](double a, double inv, double b, double c, double &lo, double &hi) {
        if (inv == 0.0) {
            if (std::abs(b) > c)
                hi = lo - 1.0;
            return;
        }
        double y0 = (-c - b) * inv, y1 = (c - b) * inv;
        if (a < 0.0)
            std::swap(y0, y1);
        lo = std::max(lo, y0);
        hi = std::min(hi, y1);
    };
    const double dx = l.dx(), dy = l.dy();
    const double length = std::sqrt(dx * dx + dy * dy);
    const double ux = length > 0.0 ? dx / length : 1.0, uy = length > 0.0 ? dy / length : 0.0;
    const double nx = -uy, ny = ux;
    const double inv_uy = std::abs(uy) < 1e-12 ? 0.0 : 1.0 / uy, inv_ny = std::abs(ny) < 1e-12 ? 0.0 : 1.0 / ny;
    const double mx = (l.x1() + l.x2()) / 2.0, my = (l.y1() + l.y2()) / 2.0;
    const double along = length / 2.0 + h;
    const double reach = std::abs(ux) * along + std::abs(nx) * h;
    const int p0 = std::max(first, int(std::floor(mx - reach - 0.5))),
              p1 = std::min(last, int(std::ceil(mx + reach - 0.5)));
    for (int p = p0; p <= p1; ++p) {
        // A centre on an edge counts on the right and lower edges only, as the painter's fill counts it.
        const double cx = p + 0.5 - 1e-7 - mx;
        double lo = -HUGE_VAL, hi = HUGE_VAL;
        within(uy, inv_uy, cx * ux, along, lo, hi);
        within(ny, inv_ny, cx * nx, h, lo, hi);
        if (lo > hi)
            continue;
        const int r0 = int(std::floor(my + lo - 0.5)) + 1, r1 = int(std::floor(my + hi - 0.5));
        if (r0 <= r1)
            cover(p, r0, r1);
    }
}

// The rows that a segment's stroke covers per pixel column, relative to its
// start, depend on its shape alone (dx, dy and the pen) once its ends are
// whole pixels: dense data repeats a few hundred shapes thousands of times,
// so each one is worked out once, by stroke_columns.
class StrokeShapes
{
public:
    explicit StrokeShapes(int width) : m_width(width) {}

    // Widens the rows top[p - first] .. bottom[p - first] of each column p
    // from `first` to `last` to those that the stroke of `l` covers there,
    // as stroke_columns(l, width, first, last, ...) gives them.
    void widen(const QLine &l, int first, int last, int *top, int *bottom)
    {
        const int dx = l.dx(), dy = l.dy();
        const int x1 = l.x1(), y1 = l.y1();
        if (dx < 0 || dx >= MAX_DX || std::abs(dy) >= MAX_DY) {
            stroke_columns(l, m_width, first, last, [&](int p, int r0, int r1) {
                top[p - first] = std::min(top[p - first], r0);
                bottom[p - first] = std::max(bottom[p - first], r1);
            });
            return;
        }
        const Slot &slot = shape(dx, dy);
        const Column *c = m_columns.data() + slot.begin;
        const Column *const end = m_columns.data() + slot.end;
        // Relative to the segment's start, whose columns the shape knows.
        int *const t = top + (x1 - first), *const b = bottom + (x1 - first);
        if (x1 + slot.p_min >= first && x1 + slot.p_max <= last) {
            // Wholly within: no test per column.
            for (; c != end; ++c) {
                t[c->p] = std::min(t[c->p], y1 + c->r0);
                b[c->p] = std::max(b[c->p], y1 + c->r1);
            }
            return;
        }
        for (; c != end; ++c) {
            const int p = x1 + c->p;
            if (p >= first && p <= last) {
                t[c->p] = std::min(t[c->p], y1 + c->r0);
                b[c->p] = std::max(b[c->p], y1 + c->r1);
            }
        }
    }

private:
    static constexpr int MAX_DX = 8, MAX_DY = 2048;
    struct Slot
    {
        int begin, end;    // into m_columns
        int p_min, p_max;  // the columns it spans, from the segment's start
    };
    static constexpr Slot UNKNOWN{-1, -1, 0, 0};
    struct Column
    {
        int p, r0, r1;
    };

    const Slot &shape(int dx, int dy)
    {
        if (m_slot.empty())
            m_slot.assign(size_t(MAX_DX) * (2 * MAX_DY - 1), UNKNOWN);
        Slot &slot = m_slot[size_t(dx) * (2 * MAX_DY - 1) + size_t(dy + MAX_DY - 1)];
        if (slot.begin == UNKNOWN.begin) {
            slot.begin = int(m_columns.size());
            slot.p_min = INT_MAX;
            slot.p_max = INT_MIN;
            stroke_columns(QLine(0, 0, dx, dy), m_width, INT_MIN / 2, INT_MAX / 2, [&](int p, int r0, int r1) {
                m_columns.push_back({p, r0, r1});
                slot.p_min = std::min(slot.p_min, p);
                slot.p_max = std::max(slot.p_max, p);
            });
            slot.end = int(m_columns.size());
        }
        return slot;
    }

    int m_width;
    std::vector<Slot> m_slot;  // per (dx, dy), made at first use
    std::vector<Column> m_columns;
};

// One table per pen width, for every curve that this thread draws.
StrokeShapes &stroke_shapes(int width)
{
    thread_local std::map<int, StrokeShapes> shapes;
    return shapes.try_emplace(width, width).first->second;
}

// The pixels of the image a painter draws on, where it would only copy an
// opaque colour into them (no blending, whole-pixel shifts, a rectangular
// clip): set here, as the painter fills a row at a time with a call each,
// for a column one pixel wide a call per pixel.
class PixelTarget
{
public:
    static std::optional<PixelTarget> of(QCPPainter *painter, const QColor &colour)
    {
        QPaintDevice *device = painter->device();
        if (!device || device->devType() != QInternal::Image)
            return std::nullopt;
        auto *image = static_cast<QImage *>(device);
        const QImage::Format format = image->format();
        if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
             && format != QImage::Format_ARGB32_Premultiplied)
            || image->devicePixelRatio() != 1.0 || !image->isDetached())
            return std::nullopt;
        if (colour.alpha() != 255 || painter->opacity() != 1.0
            || painter->compositionMode() != QPainter::CompositionMode_SourceOver)
            return std::nullopt;
        const QTransform shift = painter->deviceTransform();
        if (shift.type() > QTransform::TxTranslate || shift.dx() != std::round(shift.dx())
            || shift.dy() != std::round(shift.dy()))
            return std::nullopt;
        PixelTarget target;
        target.m_offset = QPoint(int(shift.dx()), int(shift.dy()));
        target.m_bounds = image->rect();
        if (painter->hasClipping()) {
            const QRectF clip = painter->clipBoundingRect();
            const QRect whole = clip.toRect();
            if (QRectF(whole) != clip || painter->clipRegion().rectCount() != 1
                || painter->clipRegion().boundingRect() != whole)
                return std::nullopt;
            target.m_bounds &= whole.translated(target.m_offset);
        }
        target.m_pixel = colour.rgba();  // opaque: the same in all three formats
        target.m_bits = reinterpret_cast<QRgb *>(image->bits());
        target.m_stride = image->bytesPerLine() / qsizetype(sizeof(QRgb));
        return target;
    }

    // The pixels it may set: the image within the clip, in its own pixels.
    const QRect &device_bounds() const { return m_bounds; }
    // From the painter's coordinates to the image's.
    const QPoint &offset() const { return m_offset; }

    // Sets n pixels from x in row y of the image, all within
    // device_bounds(). Holds what it needs by value, so that a copy of it
    // keeps them in registers while it stores.
    struct Runs
    {
        QRgb *bits;
        qsizetype stride;
        QRgb pixel;

        void operator()(int x, int y, int n) const
        {
            // A stroke's rows are a few pixels each: a plain loop, no fill's
            // set-up (n is at least 1).
            QRgb *p = bits + y * stride + x;
            p[0] = pixel;
            if (n > 1)
                p[1] = pixel;
            if (n > 2)
                p[2] = pixel;
            for (int k = 3; k < n; ++k)
                p[k] = pixel;
        }
    };
    Runs runs() const { return Runs{m_bits, m_stride, m_pixel}; }

    // Sets n pixels from row y down in column x, all within device_bounds().
    struct Columns
    {
        QRgb *bits;
        qsizetype stride;
        QRgb pixel;

        void operator()(int x, int y, int n) const
        {
            // Two rows a turn: a column run of a steep stroke is tens of pixels.
            QRgb *p = bits + y * stride + x;
            for (; n >= 2; n -= 2, p += 2 * stride) {
                p[0] = pixel;
                p[stride] = pixel;
            }
            if (n > 0)
                *p = pixel;
        }
    };
    Columns columns() const { return Columns{m_bits, m_stride, m_pixel}; }

    // The rows top..bottom of column x, in the painter's coordinates.
    void fill_column(int x, int top, int bottom) const
    {
        x += m_offset.x();
        if (x < m_bounds.left() || x > m_bounds.right())
            return;
        top = std::max(top + m_offset.y(), m_bounds.top());
        bottom = std::min(bottom + m_offset.y(), m_bounds.bottom());
        if (top <= bottom)
            Columns{m_bits, m_stride, m_pixel}(x, top, bottom - top + 1);
    }

private:
    PixelTarget() = default;

    QRgb *m_bits = nullptr;
    qsizetype m_stride = 0;
    QRect m_bounds;
    QPoint m_offset;
    QRgb m_pixel = 0;
};

}  // namespace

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
    _text_font = font();
}

void TrendPlot::changeEvent(QEvent *event)
{
    QCustomPlot::changeEvent(event);
    // The style sheet's font arrives at polish, or when the style or a
    // parent's font changes: all of them end in a FontChange.
    if (event->type() == QEvent::FontChange)
        _follow_font();
}

void TrendPlot::_follow_font()
{
    const QFont now = font();
    const QFont was = _text_font;
    if (now == was)
        return;
    _text_font = now;
    // A text still in the old font takes the new one, keeping its weight
    // and slant (selected texts are bold); one given its own font keeps it.
    const auto follow = [&](const QFont &f) {
        if (f.family() != was.family() || f.pointSizeF() != was.pointSizeF() || f.pixelSize() != was.pixelSize())
            return f;
        QFont next = now;
        next.setWeight(f.weight());
        next.setItalic(f.italic());
        return next;
    };
    for (QCPAxisRect *rect : axisRects())
        for (QCPAxis *axis : rect->axes()) {
            axis->setTickLabelFont(follow(axis->tickLabelFont()));
            axis->setSelectedTickLabelFont(follow(axis->selectedTickLabelFont()));
            axis->setLabelFont(follow(axis->labelFont()));
            axis->setSelectedLabelFont(follow(axis->selectedLabelFont()));
        }
    // The legend's setFont also sets every key's: the keys after it.
    legend->setFont(follow(legend->font()));
    legend->setSelectedFont(follow(legend->selectedFont()));
    for (int i = 0; i < legend->itemCount(); ++i)
        if (QCPAbstractLegendItem *key = legend->item(i)) {
            key->setFont(follow(key->font()));
            key->setSelectedFont(follow(key->selectedFont()));
        }
    for (int i = 0; i < itemCount(); ++i)
        if (auto *text = qobject_cast<QCPItemText *>(item(i))) {
            text->setFont(follow(text->font()));
            text->setSelectedFont(follow(text->selectedFont()));
        }
    // Texts of a new height: a new layout, whose end refits the legend.
    replot(rpQueuedReplot);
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

TrendLegendKey::TrendLegendKey(QCPLegend *parent, TrendCurve *curve) : QCPPlottableLegendItem(parent, curve), _curve(curve)
{
}

QSize TrendLegendKey::minimumOuterSizeHint() const
{
    // As QCPPlottableLegendItem sizes itself.
    if (!mPlottable)
        return QSize();
    const QFont font = getFont();
    const QSize icon_size = mParentLegend->iconSize();
    if (!_measure.holds(mPlottable->name(), font, icon_size.height())) {
        _measure.text = mPlottable->name();
        _measure.font = font;
        _measure.height = icon_size.height();
        _measure.rect = QFontMetrics(font).boundingRect(0, 0, 0, _measure.height, Qt::TextDontClip, _measure.text);
    }
    const QRect &text_rect = _measure.rect;
    QSize result(icon_size.width() + mParentLegend->iconTextPadding() + text_rect.width(),
                 std::max(text_rect.height(), icon_size.height()));
    result.rwidth() += mMargins.left() + mMargins.right();
    result.rheight() += mMargins.top() + mMargins.bottom();
    return result;
}

void TrendLegendKey::draw(QCPPainter *painter)
{
    // As QCPPlottableLegendItem draws itself, its text at the top left of
    // its place; as a static text, laid out again only when it changes (a
    // wheel step redraws every key with the same text).
    if (!mPlottable)
        return;
    painter->setFont(getFont());
    painter->setPen(QPen(getTextColor()));
    const QSize icon_size = mParentLegend->iconSize();
    const QRect icon_rect(mRect.topLeft(), icon_size);
    if (_text.text() != mPlottable->name()) {
        _text.setText(mPlottable->name());
        _text.setTextFormat(Qt::PlainText);
    }
    painter->drawStaticText(QPointF(mRect.x() + icon_size.width() + mParentLegend->iconTextPadding(), mRect.y()),
                            _text);
    painter->save();
    painter->setClipRect(icon_rect, Qt::IntersectClip);
    _curve->drawLegendIcon(painter, icon_rect);
    painter->restore();
    const QPen border = getIconBorderPen();
    if (border.style() != Qt::NoPen) {
        painter->setPen(border);
        painter->setBrush(Qt::NoBrush);
        const int half_pen = int(std::ceil(painter->pen().widthF() * 0.5)) + 1;
        painter->setClipRect(mOuterRect.adjusted(-half_pen, -half_pen, half_pen, half_pen));
        painter->drawRect(icon_rect);
    }
}

TrendCurve::TrendCurve(QCPAxis *key_axis, QCPAxis *value_axis) : QCPGraph(key_axis, value_axis)
{
    // The plot gave the curve QCustomPlot's own key: one that keeps its
    // text's measure instead, in the same place (the last one).
    QCPLegend *legend = mParentPlot ? mParentPlot->legend : nullptr;
    if (legend && legend->hasItemWithPlottable(this)) {
        legend->removeItem(legend->itemWithPlottable(this));
        legend->addItem(new TrendLegendKey(legend, this));
    }
}

double TrendCurve::selectTest(const QPointF &pos, bool only_selectable, QVariant *details) const
{
    // The plot asks every curve how far the mouse is from its line at each
    // wheel step, press and double click, to hand it the event; a curve
    // that cannot be selected takes none, and the distance to thousands of
    // points would cost as much as drawing them.
    if (selectable() == QCP::stNone)
        return -1;
    return QCPGraph::selectTest(pos, only_selectable, details);
}

bool TrendCurve::_whole_pixel_segments(const QCPPainter *painter) const
{
    // The case the base draws as whole-pixel segments one call each; a 1 px
    // pen it turns cosmetic first, so leave that one to it.
    const QPen &pen = painter->pen();
    return mParentPlot->plottingHints().testFlag(QCP::phFastPolylines) && pen.style() == Qt::SolidLine
           && !painter->antialiasing() && !painter->modes().testFlag(QCPPainter::pmVectorized)
           && !painter->modes().testFlag(QCPPainter::pmNoCaching) && !qFuzzyCompare(pen.widthF(), 1.0);
}

bool TrendCurve::_maps_itself(const QCPPainter *painter) const
{
    const QCPAxis *key_axis = mKeyAxis.data(), *value_axis = mValueAxis.data();
    return key_axis && value_axis && key_axis->orientation() == Qt::Horizontal
           && value_axis->orientation() == Qt::Vertical && key_axis->scaleType() == QCPAxis::stLinear
           && value_axis->scaleType() == QCPAxis::stLinear && !key_axis->rangeReversed()
           && !value_axis->rangeReversed() && mLineStyle == lsLine && mScatterStyle.isNone()
           && mBrush.style() == Qt::NoBrush && !mChannelFillGraph && selection().isEmpty()
           && _whole_pixel_segments(painter);
}

void TrendCurve::draw(QCPPainter *painter)
{
    // The pen is the painter's while a curve draws its line, so the test of
    // whole-pixel segments is made with it.
    painter->setPen(mPen);
    painter->setBrush(Qt::NoBrush);
    if (!_maps_itself(painter)) {
        QCPGraph::draw(painter);
        return;
    }
    const QCPAxis *key_axis = mKeyAxis.data(), *value_axis = mValueAxis.data();
    if (key_axis->range().size() <= 0 || mDataContainer->isEmpty())
        return;
    QCPGraphDataContainer::const_iterator begin, end;
    getVisibleDataBounds(begin, end, QCPDataRange(0, mDataContainer->size()));
    if (begin == end)
        return;
    // The plot's own sampling keeps its look; each point it keeps is mapped
    // to its pixel as it comes, as QCPAxis::coordToPixel computes it, term
    // by term, so that each point lands on the same pixel.
    const plot_sampling::KeyAxis x_axis{key_axis->range().lower, key_axis->range().size(),
                                        double(key_axis->axisRect()->left()), double(key_axis->axisRect()->width())};
    const double y_lower = value_axis->range().lower, y_size = value_axis->range().size();
    const double y_height = value_axis->axisRect()->height(), y_bottom = value_axis->axisRect()->bottom();
    // Into room kept from redraw to redraw, grown as needed and not written first.
    _segments.clear();
    bool has_previous = false;
    QPoint previous;
    plot_sampling::sample(begin, end, x_axis, mAdaptiveSampling, [&](double key, double value) {
        const double x = x_axis.to_pixel(key);
        const double y = y_bottom - (value - y_lower) / y_size * y_height;
        // A segment joins neighbours that are both numbers: a NaN leaves a gap.
        if (std::isnan(x) || std::isnan(y)) {
            has_previous = false;
            return;
        }
        const QPoint p = QPointF(x, y).toPoint();
        if (has_previous)
            _segments.emplace_back(previous, p);
        previous = p;
        has_previous = true;
    });
    const QPen &pen = painter->pen();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
        return;
    applyDefaultAntialiasingHint(painter);
    _draw_segments(painter);
}

void TrendCurve::drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const QPen pen = painter->pen();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
        return;
    applyDefaultAntialiasingHint(painter);
    if (!_whole_pixel_segments(painter)) {
        drawPolyline(painter, lines);
        return;
    }
    // A segment joins neighbours that are both numbers: a NaN leaves a gap.
    _segments.clear();
    const auto is_number = [](const QPointF &p) { return !std::isnan(p.x()) && !std::isnan(p.y()); };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (is_number(lines[i - 1]) && is_number(lines[i]))
            _segments.push_back(QLineF(lines[i - 1], lines[i]).toLine());
    }
    _draw_segments(painter);
}

void TrendCurve::_draw_segments(QCPPainter *painter) const
{
    // Pens of whole pixels, square-capped as the default pen is: the stroke's
    // pixels are then known (see stroke_columns and line_pixels.h).
    const QPen &pen = painter->pen();
    const int width = int(std::lround(pen.widthF()));
    const bool known_stroke = width >= 2 && std::abs(pen.widthF() - width) < 1e-9 && pen.capStyle() == Qt::SquareCap;
    if (known_stroke && (_draw_as_columns(painter, width) || _stroke_in_place(painter, width)))
        return;
    painter->drawLines(_segments.data(), int(_segments.size()));
}

bool TrendCurve::_draw_as_columns(QCPPainter *painter, int width) const
{
    // Dense data (more points than pixel columns, as the plot's own sampling
    // gives it: a lowest and a highest point per column) makes thousands of
    // short steep segments over each other. There the rows that the line
    // crosses in each pixel column are filled once, widened by the pen as its
    // stroke widens them: the same pixels within one. Sparser curves keep
    // the exact stroke.
    if (_segments.size() < 2)
        return false;
    const int left = _segments.front().x1(), right = _segments.back().x2();
    if (right < left || !(double(_segments.size()) > 1.5 * (right - left + 1)))
        return false;

    // Per pixel column, the rows that the segments' strokes cover.
    const int first = left - width - 1, columns = right - left + 2 * width + 3;
    _top.assign(size_t(columns), INT_MAX);
    _bottom.assign(size_t(columns), INT_MIN);
    StrokeShapes &shapes = stroke_shapes(width);
    int *const top = _top.data(), *const bottom = _bottom.data();
    int previous_end = INT_MIN;
    for (const QLine &l : _segments) {
        if (l.x2() < l.x1() || l.x1() < previous_end)
            return false;  // not in x order: no columns to speak of
        previous_end = l.x2();
        shapes.widen(l, first, first + columns - 1, top, bottom);
    }

    const QPen pen = painter->pen();
    if (std::optional<PixelTarget> target = PixelTarget::of(painter, pen.color())) {
        // Column by column: the same pixels as the rectangles below.
        for (int c = 0; c < columns; ++c)
            if (top[c] <= bottom[c])
                target->fill_column(first + c, top[c], bottom[c]);
        return true;
    }
    _rects.clear();
    for (int c = 0; c < columns; ++c) {
        const int t = _top[size_t(c)], b = _bottom[size_t(c)];
        if (t > b)
            continue;
        const int x = first + c;
        // Flat stretches make one rectangle of many columns.
        if (!_rects.isEmpty() && _rects.constLast().right() + 1 == x && _rects.constLast().top() == t
            && _rects.constLast().bottom() == b)
            _rects.last().setRight(x);
        else
            _rects.append(QRect(x, t, 1, b - t + 1));
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen.color());
    painter->drawRects(_rects);
    painter->setPen(pen);
    return true;
}

bool TrendCurve::_stroke_in_place(QCPPainter *painter, int width) const
{
    // Stroking costs the painter most of a redraw even for a few thousand
    // segments; where it would only copy the colour, each segment's pixels
    // are set here, the same ones. Segments that the clip cuts are left to it.
    std::optional<PixelTarget> target = PixelTarget::of(painter, painter->pen().color());
    if (!target)
        return false;
    const QPointF offset(target->offset());
    // line_runs keeps every run within the clip it is given.
    const PixelTarget::Runs fill = target->runs();
    const PixelTarget::Columns fill_columns = target->columns();
    // A stroke reaches at most its width from its line: one that far past
    // an edge of the clip fills nothing there, through the painter either.
    const QRect &bounds = target->device_bounds();
    const auto beyond_clip = [&](const QLineF &l) {
        return std::max(l.x1(), l.x2()) + width < bounds.left() || std::min(l.x1(), l.x2()) - width > bounds.right() + 1
               || std::max(l.y1(), l.y2()) + width < bounds.top()
               || std::min(l.y1(), l.y2()) - width > bounds.bottom() + 1;
    };
    _cut.clear();
    for (const QLine &l : std::as_const(_segments)) {
        const QLineF device = QLineF(l).translated(offset);
        if (!line_pixels::line_runs(device, width, true, bounds, fill, fill_columns) && !beyond_clip(device))
            _cut.append(l);
    }
    if (!_cut.isEmpty())
        painter->drawLines(_cut);
    return true;
}
