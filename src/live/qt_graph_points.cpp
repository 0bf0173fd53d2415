#include "live/qt_graph_points.h"

#include <algorithm>
#include <cmath>

int first_point_at_or_after(const HistoryBuffer &buffer, double t)
{
    int lo = 0, hi = buffer.size();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (buffer.at(mid)->first < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

ColumnThinner::ColumnThinner(double x_lower, double column_width) : m_lower(x_lower), m_width(column_width) {}

void ColumnThinner::open_column(double x, double y)
{
    if (!(m_width > 0.0)) {
        m_out.append(QCPGraphData(x, y));
        return;
    }
    flush();
    const double column = std::floor((x - m_lower) / m_width);
    m_column_start = m_lower + column * m_width;
    m_column_end = m_lower + (column + 1.0) * m_width;
    // Rounding may put x just outside the bounds computed back from its column.
    m_column_start = std::min(m_column_start, x);
    if (!(m_column_end > x))
        m_column_end = std::nextafter(x, HUGE_VAL);
    m_open = true;
    m_first = m_min = m_max = m_last = Point{x, y, m_seq++};
}

void ColumnThinner::flush()
{
    if (!m_open)
        return;
    Point kept[] = {m_first, m_min, m_max, m_last};
    std::sort(std::begin(kept), std::end(kept), [](const Point &a, const Point &b) { return a.seq < b.seq; });
    int previous = -1;
    for (const Point &p : kept) {
        if (p.seq == previous)
            continue;
        m_out.append(QCPGraphData(p.x, p.y));
        previous = p.seq;
    }
    m_open = false;
}

QVector<QCPGraphData> ColumnThinner::take()
{
    flush();
    QVector<QCPGraphData> out;
    out.swap(m_out);
    m_seq = 0;
    return out;
}

namespace {

struct Vec
{
    double x;
    double y;
};

double cross(const Vec &a, const Vec &b) { return a.x * b.y - a.y * b.x; }

} // namespace

QVector<QCPGraphData> simplify_in_pixels(const QVector<QCPGraphData> &points, double x_scale, double y_scale,
                                         double tolerance)
{
    const qsizetype n = points.size();
    if (n < 3 || !(x_scale > 0.0) || !(y_scale > 0.0) || !std::isfinite(x_scale) || !std::isfinite(y_scale))
        return points;
    for (qsizetype i = 0; i < n; ++i)
        if (!std::isfinite(points[i].key) || !std::isfinite(points[i].value) || (i > 0 && points[i].key < points[i - 1].key))
            return points;

    // A wedge of directions from the last point kept, bounded by `lo` and `hi`
    // (lo turned clockwise from hi): every point passed since lies within the
    // tolerance of any ray inside it. The points go rightwards, so a wedge is
    // always narrower than a half turn and cross products order directions.
    const auto at = [&](qsizetype i) { return Vec{points[i].key * x_scale, points[i].value * y_scale}; };
    QVector<QCPGraphData> out;
    out.append(points[0]);
    Vec anchor = at(0);
    Vec lo{0, 0}, hi{0, 0};
    bool bounded = false;
    qsizetype previous = 0;
    // Narrows the wedge to the directions passing within the tolerance of p;
    // false when p is too close to the anchor to say anything.
    const auto narrow = [&](const Vec &d) {
        const double len = std::hypot(d.x, d.y);
        if (len <= tolerance)
            return;
        const double s = tolerance / len, c = std::sqrt(1.0 - s * s);
        const Vec u{d.x / len, d.y / len};
        const Vec lower{u.x * c + u.y * s, u.y * c - u.x * s};   // turned clockwise
        const Vec upper{u.x * c - u.y * s, u.y * c + u.x * s};   // turned anticlockwise
        if (!bounded) {
            lo = lower;
            hi = upper;
            bounded = true;
            return;
        }
        if (cross(lo, lower) > 0)
            lo = lower;
        if (cross(upper, hi) > 0)
            hi = upper;
    };
    for (qsizetype i = 1; i < n; ++i) {
        const Vec p = at(i);
        Vec d{p.x - anchor.x, p.y - anchor.y};
        const bool near = std::hypot(d.x, d.y) <= tolerance;
        if (!near && bounded && (cross(lo, d) < 0 || cross(d, hi) < 0)) {
            // This point leaves the wedge: the one before it ends the segment.
            out.append(points[previous]);
            anchor = at(previous);
            bounded = false;
            d = Vec{p.x - anchor.x, p.y - anchor.y};
        }
        narrow(d);
        previous = i;
    }
    out.append(points[n - 1]);
    return out;
}
