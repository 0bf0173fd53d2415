#pragma once

// The pixels that Qt's raster paint engine fills for one line of a solid,
// aliased pen wider than a pixel: the stroke's corners snapped down to the
// engine's 1/64 pixel grid, each row's edges stepped in 16.16 fixed point,
// a pixel filled when its centre lies on or between them. Worked out the
// way the engine works them out, so that the trend graph can set them in
// its image itself: the painter costs most of a redraw for them.

#include <QLineF>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>
#include <utility>

namespace line_pixels {

using Fixed = qint64;  // 16.16
constexpr Fixed ONE = 65536;

inline Fixed to_fixed(double x)
{
    const double scaled = x * double(ONE);
    if (scaled > double(INT_MAX) * double(ONE))
        return Fixed(INT_MAX) * ONE;
    if (scaled < double(INT_MIN) * double(ONE))
        return Fixed(INT_MIN) * ONE;
    return Fixed(scaled);
}

inline int whole(Fixed f)
{
    return int(f >> 16);
}

// Within 1/64 of a pixel: one point for the engine.
inline bool same_on_grid(double a, double b)
{
    return int((b - a) * 64.) == 0;
}

inline QPointF snapped(const QPointF &p)
{
    return QPointF(std::floor(p.x() * 64) * (1 / 64.0), std::floor(p.y() * 64) * (1 / 64.0));
}

inline double divided(double x, double y)
{
    if (y == 0)
        return x > 0 ? 1e20 : -1e20;
    return x / y;
}

// The stroke of a..b, `relative_width` times as wide as the line is long,
// longer by half that width at each end with square caps: span(x, y, n)
// for each run of n pixels from x in row y, within `clip`. False, with
// nothing called, when the stroke reaches past the clip: the engine then
// cuts the line first, which is left to it. `span` is copied for each run
// of rows: what it changes it holds by reference.
template <class Span>
bool stroke_spans(QPointF a, QPointF b, double relative_width, bool square_cap, const QRect &clip, Span &&span)
{
    if (a == b || !(relative_width > 0.0) || clip.isEmpty())
        return true;
    double width = relative_width;
    QPointF pa = a, pb = b;
    if (square_cap) {
        const QPointF delta = pb - pa;
        pa -= (0.5 * width) * delta;
        pb += (0.5 * width) * delta;
    }
    const QPointF offs = QPointF(std::abs(b.y() - a.y()), std::abs(b.x() - a.x())) * width * 0.5;
    const QRectF reach(clip.topLeft() - offs, clip.bottomRight() + QPoint(1, 1) + offs);
    const auto inside = [&](const QPointF &p) {
        return std::isfinite(p.x()) && std::isfinite(p.y()) && p.x() >= reach.left() && p.x() <= reach.right()
               && p.y() >= reach.top() && p.y() <= reach.bottom();
    };
    if (!inside(pa) || !inside(pb))
        return false;
    {
        // The width, given relative to a..b, becomes relative to pa..pb.
        const QPointF d0 = a - b;
        const double w0 = d0.x() * d0.x() + d0.y() * d0.y();
        const QPointF d = pa - pb;
        const double w = d.x() * d.x() + d.y() * d.y();
        if (w == 0)
            return true;
        width *= std::sqrt(w0 / w);
    }

    if (same_on_grid(pa.y(), pb.y())) {
        // Level: the same rectangle, upright.
        const double x = (pa.x() + pb.x()) * 0.5;
        const double dx = std::abs(pb.x() - pa.x()) * 0.5;
        const double y = pa.y();
        const double dy = width * dx;
        pa = QPointF(x, y - dy);
        pb = QPointF(x, y + dy);
        width = 1 / width;
    }

    if (same_on_grid(pa.x(), pb.x())) {
        if (pa.y() > pb.y())
            std::swap(pa, pb);
        const double dy = pb.y() - pa.y();
        const double half = 0.5 * width * dy;
        const double l = std::clamp(pa.x() - half, double(clip.left()), double(clip.right() + 1));
        const double r = std::clamp(pa.x() + half, double(clip.left()), double(clip.right() + 1));
        pa.ry() = std::clamp(pa.y(), double(clip.top()), double(clip.bottom() + 1));
        pb.ry() = std::clamp(pb.y(), double(clip.top()), double(clip.bottom() + 1));
        if (same_on_grid(l, r) || same_on_grid(pa.y(), pb.y()))
            return true;
        const int top = int(pa.y() + 0.5), bottom = pb.y() < 0.5 ? -1 : int(pb.y() - 0.5);
        const int left = int(l + 0.5), right = r < 0.5 ? -1 : int(r - 0.5);
        if (right >= left)
            for (int y = top; y <= bottom; ++y)
                span(left, y, right - left + 1);
        return true;
    }

    // A slanted rectangle: from its top corner, the left edge runs down to
    // the left corner then to the bottom one, the right edge likewise.
    if (pa.y() > pb.y())
        std::swap(pa, pb);
    QPointF delta = pb - pa;
    delta *= 0.5 * width;
    const QPointF perp(delta.y(), -delta.x());
    QPointF top, left, right, bottom;
    if (pa.x() < pb.x()) {
        top = pa + perp;
        left = pa - perp;
        right = pb + perp;
        bottom = pb - perp;
    } else {
        top = pa - perp;
        left = pb - perp;
        right = pa + perp;
        bottom = pb + perp;
    }
    top = snapped(top);
    bottom = snapped(bottom);
    left = snapped(left);
    right = snapped(right);

    const QPointF top_left = left - top, top_right = right - top;
    const QPointF bottom_left = bottom - left, bottom_right = bottom - right;
    const double top_left_slope = divided(top_left.x(), top_left.y());
    const double bottom_left_slope = divided(bottom_left.x(), bottom_left.y());
    const double top_right_slope = divided(top_right.x(), top_right.y());
    const double bottom_right_slope = divided(bottom_right.x(), bottom_right.y());
    const Fixed top_left_step = to_fixed(top_left_slope), top_right_step = to_fixed(top_right_slope);
    const Fixed bottom_left_step = to_fixed(bottom_left_slope), bottom_right_step = to_fixed(bottom_right_slope);

    // First and last row of each stretch, by the rows' centres.
    const auto last_row_above = [](double y) { return y < 0.5 ? -1 : int(y - 0.5); };
    const int first_row = int(top.y() + 0.5);
    int left_row = last_row_above(left.y()), right_row = last_row_above(right.y());
    int bottom_row = last_row_above(bottom.y());
    int middle_row = std::min(left_row, right_row);

    // Where each edge crosses the first row of its stretch, offset by half
    // a pixel so that the whole part is the first or last pixel inside.
    Fixed left_a = to_fixed(top.x() + 0.5 + (first_row + 0.5 - top.y()) * top_left_slope);
    Fixed left_b = to_fixed(left.x() + 0.5 + (left_row + 1.5 - left.y()) * bottom_left_slope);
    Fixed right_a = to_fixed(top.x() - 0.5 + (first_row + 0.5 - top.y()) * top_right_slope);
    Fixed right_b = to_fixed(right.x() - 0.5 + (right_row + 1.5 - right.y()) * bottom_right_slope);

    // Each stretch works on copies in locals: the span callback stores
    // pixels, which the compiler could otherwise take for stores into what
    // these refer to, and read them all again after each row.
    const int clip_left = clip.left(), clip_right = clip.right();
    const int clip_top = clip.top(), clip_bottom = clip.bottom();
    int y = first_row;
    const auto rows = [&](int last, Fixed &li, Fixed &ri, Fixed ls, Fixed rs) {
        std::decay_t<Span> put = span;
        const int cl = clip_left, cr = clip_right;
        Fixed l = li, r = ri;
        int row = y;
        const int start = std::min(last + 1, clip_top);
        if (row < start) {
            l += ls * (start - row);
            r += rs * (start - row);
            row = start;
        }
        last = std::min(last, clip_bottom);
        for (; row <= last; ++row) {
            const int x1 = std::max(whole(l), cl);
            const int x2 = std::min(whole(r), cr);
            if (x2 >= x1)
                put(x1, row, x2 - x1 + 1);
            l += ls;
            r += rs;
        }
        li = l;
        ri = r;
        y = row;
    };
    rows(middle_row, left_a, right_a, top_left_step, top_right_step);
    rows(right_row, left_b, right_a, bottom_left_step, top_right_step);
    rows(left_row, left_a, right_b, top_left_step, bottom_right_step);
    rows(bottom_row, left_b, right_b, bottom_left_step, bottom_right_step);
    return true;
}

// As the engine strokes the line l of a pen `pen_width` wide (whole-pixel
// ends, in device pixels): a line of no length is a square as wide as the
// pen with square caps, nothing with flat ones.
template <class Span>
bool line_spans(const QLineF &l, double pen_width, bool square_cap, const QRect &clip, Span &&span)
{
    if (l.p1() == l.p2()) {
        if (!square_cap)
            return true;
        const QLineF across(QPointF(l.x1() - pen_width * 0.5, l.y1()), QPointF(l.x1() + pen_width * 0.5, l.y1()));
        return stroke_spans(across.p1(), across.p2(), pen_width / across.length(), false, clip, span);
    }
    return stroke_spans(l.p1(), l.p2(), pen_width / l.length(), square_cap, clip, span);
}

}  // namespace line_pixels
