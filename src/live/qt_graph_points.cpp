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

void HistoryThinner::Extremes::add(const Point &p)
{
    if (count++ == 0) {
        first = min = max = last = p;
        return;
    }
    if (p.v < min.v)
        min = p;
    if (p.v > max.v)
        max = p;
    last = p;
}

HistoryThinner::Column::Column(const Extremes &e) : column(e.column), count(0), t{}, v{}
{
    if (e.count == 0)
        return;
    Point kept[] = {e.first, e.min, e.max, e.last};
    std::sort(std::begin(kept), std::end(kept), [](const Point &a, const Point &b) { return a.seq < b.seq; });
    int previous = -1;
    for (const Point &p : kept) {
        if (count > 0 && p.seq == previous)
            continue;
        t[count] = p.t;
        v[count] = p.v;
        ++count;
        previous = p.seq;
    }
}

void HistoryThinner::reset(const HistoryBuffer *buffer, double width)
{
    m_buffer = buffer;
    m_width = width;
    m_kept.clear();
    m_front = 0;
    m_open = Extremes{};
    m_seq = 0;
    m_has_last = false;
    m_last_index = -1;
    m_front_column = -HUGE_VAL;
}

int HistoryThinner::last_taken_index(const HistoryBuffer &buffer) const
{
    const int n = buffer.size();
    const int i = first_point_at_or_after(buffer, m_last_t);
    if (i >= n)
        return -1;
    const auto [t, v] = *buffer.at(i);
    if (t != m_last_t || !(v == m_last_v))
        return -1;
    // Several points at that time: which one was taken is not known.
    if (i + 1 < n && buffer.at(i + 1)->first == m_last_t)
        return -1;
    // Appending moves a point towards the front only once the ring is full.
    const int dropped = m_last_index - i;
    if (dropped < 0 || (dropped > 0 && n < buffer.capacity()))
        return -1;
    return i;
}

void HistoryThinner::take_in(double t, double v)
{
    const double column = column_of(t);
    if (m_open.count == 0 || column != m_open.column) {
        if (m_open.count > 0) {
            const Column closed(m_open);
            for (int i = 0; i < closed.count; ++i)
                m_kept.push_back(Kept{closed.t[i], closed.v[i]});
        }
        m_open = Extremes{};
        m_open.column = column;
    }
    m_open.add(Point{t, v, m_seq++});
}

QCPGraphData *HistoryThinner::write(const Column &column, double now, QCPGraphData *out)
{
    for (int i = 0; i < column.count; ++i, ++out) {
        out->key = column.t[i] - now;
        out->value = column.v[i];
    }
    return out;
}

std::optional<QVector<QCPGraphData>> HistoryThinner::thin(const HistoryBuffer &buffer, double t_min, double now,
                                                          double width)
{
    if (!(width > 0.0) || !std::isfinite(width)) {
        reset(nullptr, 0.0);
        return std::nullopt;
    }
    const int n = buffer.size();
    const int cut = first_point_at_or_after(buffer, t_min);
    // The newest point older than one before the cut: the clock stepped back.
    if (cut > 0 && buffer.at(n - 1)->first < buffer.at(cut - 1)->first) {
        reset(nullptr, 0.0);
        return std::nullopt;
    }
    const double first_column = cut < n ? std::floor(buffer.at(cut)->first / width) : HUGE_VAL;

    // Carry on from the last point taken in while the buffer only grew since
    // and the span does not reach back into columns dropped already.
    int next = -1;
    if (m_buffer == &buffer && m_width == width && m_has_last && first_column + 1.0 >= m_front_column)
        next = last_taken_index(buffer) + 1;
    if (next <= 0 || next < cut) {
        reset(&buffer, width);
        next = cut;
    }

    bool in_order = true;
    double previous = m_has_last ? m_last_t : -HUGE_VAL;
    buffer.for_each_from(next, [&](double t, double v) {
        if (t < previous)
            in_order = false;
        previous = t;
        take_in(t, v);
    });
    if (!in_order) {
        reset(nullptr, 0.0);
        return std::nullopt;
    }
    if (next < n) {
        const auto [t, v] = *buffer.at(n - 1);
        m_has_last = true;
        m_last_t = t;
        m_last_v = v;
        m_last_index = n - 1;
    }

    QVector<QCPGraphData> out;
    if (cut >= n)
        return out;
    // The first column is cut by the span: thinned again from the buffer.
    // The columns before it are no longer needed.
    Extremes head;
    head.column = first_column;
    int seq = 0;
    for (int i = cut; i < n; ++i) {
        const auto [t, v] = *buffer.at(i);
        if (column_of(t) != first_column)
            break;
        head.add(Point{t, v, seq++});
    }
    while (m_front < m_kept.size() && column_of(m_kept[m_front].t) <= first_column)
        ++m_front;
    if (m_front * 2 > m_kept.size()) {
        m_kept.erase(m_kept.begin(), m_kept.begin() + std::ptrdiff_t(m_front));
        m_front = 0;
    }
    m_front_column = first_column + 1.0;

    const Column first(head);
    const Column open = m_open.count > 0 && m_open.column > first_column ? Column(m_open) : Column(Extremes{});
    out.resize(first.count + qsizetype(m_kept.size() - m_front) + open.count);
    QCPGraphData *w = write(first, now, out.data());
    for (size_t i = m_front; i < m_kept.size(); ++i, ++w) {
        w->key = m_kept[i].t - now;
        w->value = m_kept[i].v;
    }
    write(open, now, w);
    return out;
}

namespace {

struct Vec
{
    double x;
    double y;
};

double cross(const Vec &a, const Vec &b) { return a.x * b.y - a.y * b.x; }

// The length of d; hypot only where the squares would overflow, as it is
// several times slower and this runs for every point of every curve.
double length(const Vec &d)
{
    const double squared = d.x * d.x + d.y * d.y;
    return std::isfinite(squared) ? std::sqrt(squared) : std::hypot(d.x, d.y);
}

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
    // Within the tolerance of the ray is not yet of the segment: a point
    // passed farther out than the segment's end (a spike, then a nearer point
    // the same way, as within one pixel column) would be cut off, so the
    // segment cannot end nearer than the farthest point passed (`reach`).
    const auto at = [&](qsizetype i) { return Vec{points[i].key * x_scale, points[i].value * y_scale}; };
    QVector<QCPGraphData> out;
    out.append(points[0]);
    Vec anchor = at(0);
    Vec lo{0, 0}, hi{0, 0};
    bool bounded = false;
    double reach = 0.0;
    qsizetype previous = 0;
    // Narrows the wedge to the directions passing within the tolerance of p;
    // false when p is too close to the anchor to say anything.
    const auto narrow = [&](const Vec &d, double len) {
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
        double len = length(d);
        const bool outside = len > tolerance && bounded && (cross(lo, d) < 0 || cross(d, hi) < 0);
        const bool short_of_reach = reach > tolerance && len < reach;
        if (outside || short_of_reach) {
            // This point cannot end the segment: the one before it does.
            out.append(points[previous]);
            anchor = at(previous);
            bounded = false;
            d = Vec{p.x - anchor.x, p.y - anchor.y};
            len = length(d);
            reach = 0.0;
        }
        narrow(d, len);
        reach = std::max(reach, len);
        previous = i;
    }
    out.append(points[n - 1]);
    return out;
}
