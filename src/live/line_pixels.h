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

// A stroke as the engine fills it: up to four stretches of rows, each row
// from the whole part of its left edge to that of its right edge, both
// stepped in fixed point from the stretch's first row, within the clip's
// columns.
struct Stretch
{
    int first, last;    // rows, within the clip's
    Fixed left, right;  // at the first row
    Fixed left_step, right_step;
};

struct Stroke
{
    Stretch stretch[4];  // the first `count` of them
    int count = 0;
    int clip_left = 0, clip_right = -1;
};

enum class Outline
{
    Empty,     // fills nothing
    PastClip,  // reaches past the clip: the engine cuts the line first
    Filled
};

// The stroke of a..b, `relative_width` times as wide as the line is long,
// longer by half that width at each end with square caps, within `clip`.
inline Outline outline(QPointF a, QPointF b, double relative_width, bool square_cap, const QRect &clip, Stroke &out)
{
    out.count = 0;
    out.clip_left = clip.left();
    out.clip_right = clip.right();
    if (a == b || !(relative_width > 0.0) || clip.isEmpty())
        return Outline::Empty;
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
        return Outline::PastClip;
    {
        // The width, given relative to a..b, becomes relative to pa..pb.
        const QPointF d0 = a - b;
        const double w0 = d0.x() * d0.x() + d0.y() * d0.y();
        const QPointF d = pa - pb;
        const double w = d.x() * d.x() + d.y() * d.y();
        if (w == 0)
            return Outline::Empty;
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
            return Outline::Empty;
        const int top = int(pa.y() + 0.5), bottom = pb.y() < 0.5 ? -1 : int(pb.y() - 0.5);
        const int left = int(l + 0.5), right = r < 0.5 ? -1 : int(r - 0.5);
        if (right >= left && bottom >= top)
            out.stretch[out.count++] = Stretch{top, bottom, Fixed(left) * ONE, Fixed(right) * ONE, 0, 0};
        return Outline::Filled;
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

    // Each stretch starts at the clip's top row at the earliest and ends
    // at its bottom row at the latest; the next goes on from its end.
    const int clip_top = clip.top(), clip_bottom = clip.bottom();
    int y = first_row;
    const auto rows = [&](int last, Fixed &li, Fixed &ri, Fixed ls, Fixed rs) {
        const int start = std::min(last + 1, clip_top);
        if (y < start) {
            li += ls * (start - y);
            ri += rs * (start - y);
            y = start;
        }
        last = std::min(last, clip_bottom);
        if (y > last)
            return;
        out.stretch[out.count++] = Stretch{y, last, li, ri, ls, rs};
        li += ls * (last + 1 - y);
        ri += rs * (last + 1 - y);
        y = last + 1;
    };
    rows(middle_row, left_a, right_a, top_left_step, top_right_step);
    rows(right_row, left_b, right_a, bottom_left_step, top_right_step);
    rows(left_row, left_a, right_b, top_left_step, bottom_right_step);
    rows(bottom_row, left_b, right_b, bottom_left_step, bottom_right_step);
    return Outline::Filled;
}

// span(x, y, n) for each run of n pixels from x in row y of the stroke.
// `span` is copied for each stretch: what it changes it holds by reference.
template <class Span>
void each_row(const Stroke &stroke, Span &&span)
{
    for (int i = 0; i < stroke.count; ++i) {
        // In locals, the callback's copy too: it stores pixels, which the
        // compiler could otherwise take for stores into the stroke, and
        // read it all again after each row.
        std::decay_t<Span> put = span;
        const Stretch &s = stroke.stretch[i];
        const int cl = stroke.clip_left, cr = stroke.clip_right, last = s.last;
        Fixed l = s.left, r = s.right;
        const Fixed ls = s.left_step, rs = s.right_step;
        for (int row = s.first; row <= last; ++row) {
            const int x1 = std::max(whole(l), cl);
            const int x2 = std::min(whole(r), cr);
            if (x2 >= x1)
                put(x1, row, x2 - x1 + 1);
            l += ls;
            r += rs;
        }
    }
}

// q and r with n = q * d + r, 0 <= r < d (d > 0), from a guess in floating
// point put right in integers.
inline void divide(Fixed n, Fixed d, double inverse_d, Fixed &q, Fixed &r)
{
    q = Fixed(double(n) * inverse_d);
    r = n - q * d;
    while (r < 0) {
        --q;
        r += d;
    }
    while (r >= d) {
        ++q;
        r -= d;
    }
}

// The rows k = 0 .. n - 1 of an edge at f0 + k * step that lie left of
// limit + j * ONE, for the columns j = 0, 1, 2 ... in turn: the first rows
// when the edge runs right, the last ones when it runs left. Their bound is
// a quotient, stepped from column to column in integers.
class LeftOf
{
public:
    LeftOf() = default;
    LeftOf(Fixed f0, Fixed step, int n, Fixed limit) : m_n(n), m_step(step)
    {
        if (step == 0) {
            m_f0 = f0;
            m_limit = limit;
            return;
        }
        // Rows k < ceil((limit - f0) / step) when it runs right, rows
        // k > (f0 - limit) / -step when it runs left.
        m_d = step > 0 ? step : -step;
        const double inverse = 1.0 / double(m_d);
        divide(step > 0 ? limit - f0 + step - 1 : f0 - limit, m_d, inverse, m_q, m_r);
        divide(ONE, m_d, inverse, m_dq, m_dr);
    }

    // [from, to) of this column's rows, then on to the next column.
    void rows(int &from, int &to)
    {
        if (m_step > 0) {
            from = 0;
            to = int(std::clamp<Fixed>(m_q, 0, m_n));
            m_q += m_dq;
            m_r += m_dr;
            if (m_r >= m_d) {
                m_r -= m_d;
                ++m_q;
            }
        } else if (m_step < 0) {
            from = int(std::clamp<Fixed>(m_q + 1, 0, m_n));
            to = m_n;
            m_q -= m_dq;
            m_r -= m_dr;
            if (m_r < 0) {
                m_r += m_d;
                --m_q;
            }
        } else {
            from = 0;
            to = m_f0 < m_limit ? m_n : 0;
            m_limit += ONE;
        }
    }

private:
    int m_n = 0;
    Fixed m_step = 0;
    Fixed m_d = 1, m_q = 0, m_r = 0;  // the bound's quotient and remainder
    Fixed m_dq = 0, m_dr = 0;         // ONE / m_d
    Fixed m_f0 = 0, m_limit = 0;      // a plumb edge
};

// The same pixels as each_row, as column(x, y, n) for each run of n pixels
// from row y down in column x: a steep stroke has a few pixels per row but
// many per column. Each column of a stretch is one run (its edges are
// straight), and the runs of one column from stretches that meet are one.
template <class Column>
void each_column(const Stroke &stroke, Column &&column)
{
    struct Columns
    {
        int left, right;
        LeftOf left_edge, right_edge;
    };
    Columns columns[4];
    int c0 = INT_MAX, c1 = INT_MIN;
    for (int i = 0; i < stroke.count; ++i) {
        const Stretch &s = stroke.stretch[i];
        const int n = s.last - s.first + 1;
        const Fixed span = Fixed(n - 1);
        Columns &c = columns[i];
        c.left = std::max(whole(std::min(s.left, s.left + span * s.left_step)), stroke.clip_left);
        c.right = std::min(whole(std::max(s.right, s.right + span * s.right_step)), stroke.clip_right);
        c.left_edge = LeftOf(s.left, s.left_step, n, Fixed(c.left + 1) * ONE);
        c.right_edge = LeftOf(s.right, s.right_step, n, Fixed(c.left) * ONE);
        c0 = std::min(c0, c.left);
        c1 = std::max(c1, c.right);
    }
    std::decay_t<Column> put = column;
    for (int x = c0; x <= c1; ++x) {
        int top = 0, bottom = -1;  // the run so far
        for (int i = 0; i < stroke.count; ++i) {
            Columns &c = columns[i];
            if (x < c.left || x > c.right)
                continue;
            // The rows whose left edge lies left of the column's right side
            // and whose right edge does not lie left of its left side.
            int from, to, not_from, not_to;
            c.left_edge.rows(from, to);
            c.right_edge.rows(not_from, not_to);
            if (not_from < not_to) {
                if (not_from == 0)
                    from = std::max(from, not_to);
                else
                    to = std::min(to, not_from);
            }
            if (from >= to)
                continue;
            const int first = stroke.stretch[i].first + from, last = stroke.stretch[i].first + to - 1;
            if (bottom >= top && first == bottom + 1) {
                bottom = last;
                continue;
            }
            if (bottom >= top)
                put(x, top, bottom - top + 1);
            top = first;
            bottom = last;
        }
        if (bottom >= top)
            put(x, top, bottom - top + 1);
    }
}

// The stroke of a..b, `relative_width` times as wide as the line is long,
// longer by half that width at each end with square caps: span(x, y, n)
// for each run of n pixels from x in row y, within `clip`. False, with
// nothing called, when the stroke reaches past the clip: the engine then
// cuts the line first, which is left to it.
template <class Span>
bool stroke_spans(QPointF a, QPointF b, double relative_width, bool square_cap, const QRect &clip, Span &&span)
{
    Stroke stroke;
    const Outline o = outline(a, b, relative_width, square_cap, clip, stroke);
    if (o == Outline::PastClip)
        return false;
    each_row(stroke, span);
    return true;
}

// The same pixels, a steep stroke's as column runs, column(x, y, n) for
// n pixels from row y down in column x: fewer and longer runs.
template <class Span, class Column>
bool stroke_runs(QPointF a, QPointF b, double relative_width, bool square_cap, const QRect &clip, Span &&span,
                 Column &&column)
{
    Stroke stroke;
    const Outline o = outline(a, b, relative_width, square_cap, clip, stroke);
    if (o == Outline::PastClip)
        return false;
    if (std::abs(b.y() - a.y()) > std::abs(b.x() - a.x()))
        each_column(stroke, column);
    else
        each_row(stroke, span);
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

// As line_spans, a steep line's pixels as column runs (see stroke_runs).
template <class Span, class Column>
bool line_runs(const QLineF &l, double pen_width, bool square_cap, const QRect &clip, Span &&span, Column &&column)
{
    if (l.p1() == l.p2())
        return line_spans(l, pen_width, square_cap, clip, span);
    return stroke_runs(l.p1(), l.p2(), pen_width / l.length(), square_cap, clip, span, column);
}

}  // namespace line_pixels
