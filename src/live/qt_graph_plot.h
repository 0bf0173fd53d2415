#pragma once

// The trend graph's plotting widget and curve: QCustomPlot's own drawing,
// pixel for pixel, with less work per redraw. The graph redraws every
// second with up to 28 curves over the whole widget.

#include <qcustomplot.h>

#include <QStaticText>

#include <vector>

// Draws its opaque background into the first paint buffer instead of filling
// the widget first and blending a transparent buffer over it: the widget is
// then painted by a plain copy. That buffer is an image, whose pixels a
// dense curve can set itself.
class TrendPlot : public QCustomPlot
{
    Q_OBJECT
public:
    explicit TrendPlot(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool _background_opaque() const;
    // The legend, axes and text items copy the widget's font when they are
    // made, before the style sheet sets it: they follow it here.
    void _follow_font();

    QFont _text_font;  // the font the texts were last given
};

class TrendCurve;

// A curve's legend key, drawn as QCustomPlot's own: its text is measured
// and laid out once per text, font and icon height, not at each layout pass
// and redraw.
class TrendLegendKey : public QCPPlottableLegendItem
{
    Q_OBJECT
public:
    TrendLegendKey(QCPLegend *parent, TrendCurve *curve);

protected:
    void draw(QCPPainter *painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    struct Measure
    {
        QString text;
        QFont font;
        int height = -1;
        QRect rect;

        bool holds(const QString &t, const QFont &f, int h) const { return h == height && t == text && f == font; }
    };

    TrendCurve *_curve;        // the curve this key names
    mutable Measure _measure;  // the text's size, for the size hint
    QStaticText _text;         // as drawn
};

// A line curve whose whole-pixel segments (unsmoothed solid lines), which the
// plot's fast-polyline mode hands the painter one by one, are drawn at once:
// their pixels set in the plot's image where that is all the painter would
// do, else in one call. A plain line on linear axes maps its points to
// pixels itself, as the axes would, without a call per point.
class TrendCurve : public QCPGraph
{
    Q_OBJECT
public:
    TrendCurve(QCPAxis *key_axis, QCPAxis *value_axis);

    // Not under the mouse while it cannot be selected: mouse events go to
    // the axis rect below it.
    double selectTest(const QPointF &pos, bool only_selectable, QVariant *details = nullptr) const override;

protected:
    void draw(QCPPainter *painter) override;
    void drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const override;

private:
    friend class TrendLegendKey;  // draws the curve's legend icon

    // Whether draw() may map the points itself: a plain unselected line,
    // whole-pixel segments, linear axes the right way round.
    bool _maps_itself(const QCPPainter *painter) const;
    // Whether the painter draws whole-pixel segments one call each for
    // this curve's pen, the case the segments below reproduce.
    bool _whole_pixel_segments(const QCPPainter *painter) const;
    // Draws _segments with the painter's pen.
    void _draw_segments(QCPPainter *painter) const;
    // For a pen of `width` whole pixels, square-capped: fills the pixel
    // columns that a dense curve's segments cross; false when the curve is
    // not dense.
    bool _draw_as_columns(QCPPainter *painter, int width) const;
    // Sets the pixels of each segment's stroke in the painter's image where
    // the painter would only copy the pen's colour; false when it would do more.
    bool _stroke_in_place(QCPPainter *painter, int width) const;

    // Kept between redraws: no allocation per redraw.
    mutable std::vector<QLine> _segments;
    mutable QVector<QLine> _cut;             // the segments that the clip cuts
    mutable std::vector<int> _top, _bottom;  // per pixel column, the rows crossed
    mutable QVector<QRect> _rects;
};
