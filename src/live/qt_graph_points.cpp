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

int HistoryThinner::Extremes::kept(Point out[4]) const
{
    if (count == 0)
        return 0;
    Point four[] = {first, min, max, last};
    std::sort(std::begin(four), std::end(four), [](const Point &a, const Point &b) { return a.seq < b.seq; });
    int n = 0;
    for (const Point &p : four)
        if (n == 0 || p.seq != out[n - 1].seq)
            out[n++] = p;
    return n;
}

double HistoryThinner::level_width(double column_width)
{
    if (!(column_width >= FINEST_WIDTH))
        return 0.0;
    double width = FINEST_WIDTH;
    for (int level = 1; level < LEVELS && width * 2.0 <= column_width; ++level)
        width *= 2.0;
    return width;
}

void HistoryThinner::reset(const HistoryBuffer *buffer)
{
    m_buffer = buffer;
    m_levels.assign(size_t(LEVELS), Level{});
    double width = FINEST_WIDTH;
    for (Level &level : m_levels) {
        level.width = width;
        width *= 2.0;
    }
    m_seq = 0;
    m_has_last = false;
    m_last_index = -1;
}

void HistoryThinner::add_to(int index, const Point &p)
{
    Level &level = m_levels[size_t(index)];
    // Widths are powers of two: a column of this level lies within one of the next.
    const double column = std::floor(p.t / level.width);
    if (level.open.count > 0 && column != level.open.column) {
        Point kept[4];
        const int n = level.open.kept(kept);
        Column closed{level.open.column, n, {}, {}};
        for (int i = 0; i < n; ++i) {
            closed.t[i] = kept[i].t;
            closed.v[i] = kept[i].v;
        }
        level.closed.push_back(closed);
        level.open = Extremes{};
        if (index + 1 < LEVELS)
            for (int i = 0; i < n; ++i)
                add_to(index + 1, kept[i]);
    }
    if (level.open.count == 0)
        level.open.column = column;
    level.open.add(p);
}

void HistoryThinner::drop_before(double t)
{
    for (Level &level : m_levels) {
        const double column = std::floor(t / level.width);
        while (level.front < level.closed.size() && level.closed[level.front].column < column)
            ++level.front;
        // Their room is freed now and then, not at each column.
        if (level.front > 64 && level.front * 2 > level.closed.size()) {
            level.closed.erase(level.closed.begin(), level.closed.begin() + std::ptrdiff_t(level.front));
            level.front = 0;
        }
    }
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

// Writes thinned points in their order, and in place of those within an
// edge stretch every point of the buffer there: the same points, in the
// same order, as keep_every_point_at_edges() leaves, without a second pass.
class HistoryThinner::EdgeWriter
{
public:
    EdgeWriter(const HistoryBuffer &buffer, double now, const EdgeStretches &edges, QCPGraphData *w)
        : m_buffer(buffer), m_now(now), m_edges(edges), m_w(w)
    {
        next_stretch();
    }

    void put(double key, double value)
    {
        // Most points lie before the next stretch: one compare.
        if (!(key < m_from) && !outside_stretches(key))
            return;
        m_w->key = key;
        m_w->value = value;
        ++m_w;
    }
    // The stretches no thinned point came after; returns the end written.
    QCPGraphData *finish()
    {
        while (m_s < m_edges.count) {
            every_point(m_s++);
            next_stretch();
        }
        return m_w;
    }

private:
    // A point at or past the next stretch's start: false when it lies within
    // it (its every point stands instead), else the stretches it passed go
    // out first.
    bool outside_stretches(double key)
    {
        while (m_s < m_edges.count) {
            if (key < m_from)
                return true;
            if (key < m_to)
                return false;
            every_point(m_s++);
            next_stretch();
        }
        return true;
    }
    void next_stretch()
    {
        m_from = m_s < m_edges.count ? m_edges.from[m_s] - m_now : HUGE_VAL;
        m_to = m_s < m_edges.count ? m_edges.to[m_s] - m_now : HUGE_VAL;
    }
    void every_point(int s)
    {
        for (int j = m_edges.first[s]; j < m_edges.last[s]; ++j) {
            const auto [t, v] = *m_buffer.at(j);
            *m_w++ = QCPGraphData(t - m_now, v);
        }
    }

    const HistoryBuffer &m_buffer;
    double m_now;
    const EdgeStretches &m_edges;
    QCPGraphData *m_w;
    int m_s = 0;
    double m_from = HUGE_VAL, m_to = HUGE_VAL;  // the next stretch's, as keys
};

void HistoryThinner::level_points(const HistoryBuffer &buffer, int cut, int index, double now, double column_width,
                                  const EdgeStretches &stretches, QVector<QCPGraphData> &out)
{
    const int n = buffer.size();
    if (cut >= n) {
        out.resize(0);
        return;
    }
    if (index < 0) {
        // Narrow columns hold a few polls each: thinned from the span's points.
        ColumnThinner thinner(0.0, column_width);
        buffer.for_each_from(cut, [&](double t, double v) { thinner.add(t, v); });
        const QVector<QCPGraphData> thinned = thinner.take();
        out.resize(thinned.size() + stretches.every());
        EdgeWriter writer(buffer, now, stretches, out.data());
        for (const QCPGraphData &p : thinned)
            writer.put(p.key - now, p.value);
        out.resize(writer.finish() - out.constData());
        return;
    }
    const Level &level = m_levels[size_t(index)];
    const auto column_of = [&](double t) { return std::floor(t / level.width); };
    // The head and the newest columns go to a small list first, so that the
    // output is sized once and written over in place.
    std::vector<Point> &edges = m_edges;
    edges.clear();
    const auto keep = [&](const Extremes &e) {
        Point kept[4];
        const int k = e.kept(kept);
        edges.insert(edges.end(), kept, kept + k);
    };

    // The column where the span starts is cut by it: thinned again from the buffer.
    const double head_column = column_of(buffer.at(cut)->first);
    Extremes head;
    head.column = head_column;
    qint64 seq = 0;
    for (int i = cut; i < n; ++i) {
        const auto [t, v] = *buffer.at(i);
        if (column_of(t) != head_column)
            break;
        head.add(Point{t, v, seq++});
    }
    keep(head);
    const size_t head_count = edges.size();

    // The newest points have not reached this level's closed columns yet:
    // they wait in the open columns of this level and the ones below it,
    // oldest first from the top.
    Extremes pending;
    for (int below = index; below >= 0; --below) {
        Point kept[4];
        const int k = m_levels[size_t(below)].open.kept(kept);
        for (int i = 0; i < k; ++i) {
            const double column = column_of(kept[i].t);
            if (column <= head_column)
                continue;
            if (pending.count > 0 && column != pending.column) {
                keep(pending);
                pending = Extremes{};
            }
            if (pending.count == 0)
                pending.column = column;
            pending.add(kept[i]);
        }
    }
    keep(pending);

    const auto first = level.closed.begin() + std::ptrdiff_t(level.front);
    const auto after_head = std::upper_bound(first, level.closed.end(), head_column,
                                             [](double c, const Column &column) { return c < column.column; });
    qsizetype total = qsizetype(edges.size());
    for (auto it = after_head; it != level.closed.end(); ++it)
        total += it->count;
    out.resize(total + stretches.every());
    EdgeWriter writer(buffer, now, stretches, out.data());
    for (size_t i = 0; i < head_count; ++i)
        writer.put(edges[i].t - now, edges[i].v);
    for (auto it = after_head; it != level.closed.end(); ++it)
        for (int i = 0; i < it->count; ++i)
            writer.put(it->t[i] - now, it->v[i]);
    for (size_t i = head_count; i < edges.size(); ++i)
        writer.put(edges[i].t - now, edges[i].v);
    out.resize(writer.finish() - out.constData());
}

bool HistoryThinner::thin(const HistoryBuffer &buffer, double t_min, double now, double column_width,
                          QVector<QCPGraphData> &out)
{
    return thin_into(buffer, t_min, now, column_width, EdgeStretches{}, out);
}

bool HistoryThinner::thin(const HistoryBuffer &buffer, double t_min, double now, double column_width,
                          const QCPRange &shown, QVector<QCPGraphData> &out)
{
    if (!(column_width > 0.0) || !std::isfinite(column_width))
        return thin_into(buffer, t_min, now, column_width, EdgeStretches{}, out);
    return thin_into(buffer, t_min, now, column_width, edge_stretches(buffer, t_min, now, shown, column_width), out);
}

bool HistoryThinner::thin_into(const HistoryBuffer &buffer, double t_min, double now, double column_width,
                               const EdgeStretches &edges, QVector<QCPGraphData> &out)
{
    if (!(column_width > 0.0) || !std::isfinite(column_width)) {
        reset(nullptr);
        return false;
    }
    // Carry on from the last point taken in while the buffer only grew since.
    int next = -1;
    if (m_buffer == &buffer && m_has_last)
        next = last_taken_index(buffer) + 1;
    if (next <= 0) {
        reset(&buffer);
        next = 0;
    }

    const int n = buffer.size();
    bool in_order = true;
    double previous = m_has_last ? m_last_t : -HUGE_VAL;
    buffer.for_each_from(next, [&](double t, double v) {
        if (t < previous)
            in_order = false;
        previous = t;
        if (in_order)
            add_to(0, Point{t, v, m_seq++});
    });
    if (!in_order) {
        reset(nullptr);
        return false;
    }
    if (next < n) {
        const auto [t, v] = *buffer.at(n - 1);
        m_has_last = true;
        m_last_t = t;
        m_last_v = v;
        m_last_index = n - 1;
    }
    if (n > 0)
        drop_before(buffer.at(0)->first);

    const double width = level_width(column_width);
    int index = -1;
    for (int i = 0; i < LEVELS && width > 0.0; ++i)
        if (m_levels[size_t(i)].width == width)
            index = i;
    level_points(buffer, first_point_at_or_after(buffer, t_min), index, now, column_width, edges, out);
    return true;
}

HistoryThinner::EdgeStretches HistoryThinner::edge_stretches(const HistoryBuffer &buffer, double t_min, double now,
                                                             const QCPRange &shown, double column_width)
{
    // Widened to whole thinned columns, so that none is cut.
    const double level = level_width(column_width);
    const double width = level > 0.0 ? level : column_width;
    const double reach = 3.0 * column_width;
    const auto from = [&](double x) { return std::floor((x + now - reach) / width) * width; };
    const auto to = [&](double x) { return (std::floor((x + now + reach) / width) + 1.0) * width; };
    EdgeStretches e;
    e.count = 2;
    e.from[0] = from(shown.lower);
    e.to[0] = to(shown.lower);
    e.from[1] = from(shown.upper);
    e.to[1] = to(shown.upper);
    if (e.from[1] <= e.to[0]) {
        e.to[0] = e.to[1];
        e.count = 1;
    }
    for (int s = 0; s < e.count; ++s) {
        e.first[s] = first_point_at_or_after(buffer, std::max(e.from[s], t_min));
        e.last[s] = std::max(e.first[s], first_point_at_or_after(buffer, e.to[s]));
    }
    return e;
}

void HistoryThinner::keep_every_point_at_edges(const HistoryBuffer &buffer, double t_min, double now,
                                               const QCPRange &shown, double column_width, QVector<QCPGraphData> &out)
{
    if (!(column_width > 0.0) || !std::isfinite(column_width))
        return;
    const EdgeStretches e = edge_stretches(buffer, t_min, now, shown, column_width);
    const int count = e.count;
    const qsizetype every = e.every();

    // Written into the other vector and swapped: each keeps its room, its
    // pages written once as it grows (faulting them in later costs more).
    // The other one takes the room the caller gave `out`, so that a swap
    // hands the caller no less: else the next view with more points, a span
    // choice, would fault its pages in.
    QVector<QCPGraphData> &merged = m_merged;
    const qsizetype room = std::max(out.size() + every, out.capacity());
    if (merged.capacity() < room) {
        merged.clear();
        merged.reserve(room);  // just that: the two stay alike from swap to swap
        merged.resize(room);
    }
    // Sized for the most it can take, within its room, and written through
    // a pointer: appending one point at a time costs more than the copy.
    merged.resize(out.size() + every);
    QCPGraphData *w = merged.data();
    const QCPGraphData *kept = out.cbegin(), *end = out.cend();
    for (int s = 0; s < count; ++s) {
        // x = t - now keeps the order of t: the stretch's points are the same on both sides.
        const QCPGraphData *run = kept;
        while (kept != end && kept->key < e.from[s] - now)
            ++kept;
        w = std::copy(run, kept, w);
        while (kept != end && kept->key < e.to[s] - now)
            ++kept;
        for (int j = e.first[s]; j < e.last[s]; ++j) {
            const auto [t, v] = *buffer.at(j);
            *w++ = QCPGraphData(t - now, v);
        }
    }
    w = std::copy(kept, end, w);
    merged.resize(w - merged.data());
    out.swap(merged);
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

}  // namespace

QVector<QCPGraphData> simplify_in_pixels(const QVector<QCPGraphData> &points, double x_scale, double y_scale,
                                         double tolerance)
{
    return simplify_in_pixels(std::span<const QCPGraphData>(points.cbegin(), points.cend()), x_scale, y_scale,
                              tolerance);
}

QVector<QCPGraphData> simplify_in_pixels(std::span<const QCPGraphData> points, double x_scale, double y_scale,
                                         double tolerance)
{
    QVector<QCPGraphData> out;
    append_simplified(points, x_scale, y_scale, tolerance, out);
    return out;
}

namespace {

// The wedge simplification's state, carried from point to point, so that
// a run of points can be taken in two goes with the same outcome as in one.
class Simplifier
{
public:
    Simplifier(std::span<const QCPGraphData> points, double x_scale, double y_scale, double tolerance,
               QCPGraphData *w)
        : m_points(points), m_sx(x_scale), m_sy(y_scale), m_tolerance(tolerance), m_w(w)
    {
        *m_w++ = points[0];
        m_anchor = at(0);
        m_previous_at = m_anchor;
    }

    // Takes the points on to `end`; false at one out of order or not a number.
    bool run(qsizetype end);
    qsizetype written(const QCPGraphData *from) const { return qsizetype(m_w - from); }
    // Ends with the last point taken; returns the end written.
    QCPGraphData *finish()
    {
        *m_w++ = m_points[size_t(m_previous)];
        return m_w;
    }

private:
    Vec at(qsizetype i) const { return Vec{m_points[size_t(i)].key * m_sx, m_points[size_t(i)].value * m_sy}; }
    void narrow(const Vec &d, double len);

    std::span<const QCPGraphData> m_points;
    double m_sx, m_sy, m_tolerance;
    QCPGraphData *m_w;
    // A wedge of directions from the last point kept, bounded by `lo` and `hi`
    // (lo turned clockwise from hi): every point passed since lies within the
    // tolerance of any ray inside it. The points go rightwards, so a wedge is
    // always narrower than a half turn and cross products order directions.
    // Within the tolerance of the ray is not yet of the segment: a point
    // passed farther out than the segment's end (a spike, then a nearer point
    // the same way, as within one pixel column) would be cut off, so the
    // segment cannot end nearer than the farthest point passed (`reach`).
    Vec m_anchor{0, 0};
    Vec m_lo{0, 0}, m_hi{0, 0};
    bool m_bounded = false;
    double m_reach = 0.0;
    qsizetype m_previous = 0;
    qsizetype m_next = 1;
    Vec m_previous_at{0, 0};
};

// Narrows the wedge to the directions passing within the tolerance of the
// point at d; nothing when it is too close to the anchor to say anything.
void Simplifier::narrow(const Vec &d, double len)
{
    if (len <= m_tolerance)
        return;
    const double s = m_tolerance / len, c = std::sqrt(1.0 - s * s);
    const Vec u{d.x / len, d.y / len};
    const Vec lower{u.x * c + u.y * s, u.y * c - u.x * s};  // turned clockwise
    const Vec upper{u.x * c - u.y * s, u.y * c + u.x * s};  // turned anticlockwise
    if (!m_bounded) {
        m_lo = lower;
        m_hi = upper;
        m_bounded = true;
        return;
    }
    if (cross(m_lo, lower) > 0)
        m_lo = lower;
    if (cross(upper, m_hi) > 0)
        m_hi = upper;
}

bool Simplifier::run(qsizetype end)
{
    // The points written through a local pointer: through m_w each store
    // could be one into the state, read again at each point.
    QCPGraphData *w = m_w;
    const QCPGraphData *const points = m_points.data();
    const double sx = m_sx, sy = m_sy, tolerance = m_tolerance;
    for (qsizetype i = m_next; i < end; ++i) {
        const QCPGraphData &point = points[i];
        if (!std::isfinite(point.key) || !std::isfinite(point.value) || point.key < points[i - 1].key) {
            m_w = w;
            return false;
        }
        const Vec p{point.key * sx, point.value * sy};
        Vec d{p.x - m_anchor.x, p.y - m_anchor.y};
        double len = length(d);
        const bool outside = len > tolerance && m_bounded && (cross(m_lo, d) < 0 || cross(d, m_hi) < 0);
        const bool short_of_reach = m_reach > tolerance && len < m_reach;
        if (outside || short_of_reach) {
            // This point cannot end the segment: the one before it does.
            *w++ = points[m_previous];
            m_anchor = m_previous_at;
            m_bounded = false;
            d = Vec{p.x - m_anchor.x, p.y - m_anchor.y};
            len = length(d);
            m_reach = 0.0;
        }
        narrow(d, len);
        m_reach = std::max(m_reach, len);
        m_previous = i;
        m_previous_at = p;
    }
    m_w = w;
    m_next = std::max(m_next, end);
    return true;
}

}  // namespace

void append_simplified(std::span<const QCPGraphData> points, double x_scale, double y_scale, double tolerance,
                       QVector<QCPGraphData> &out)
{
    append_simplified_unless_dense(points, x_scale, y_scale, tolerance, 0, out);
}

bool append_simplified_unless_dense(std::span<const QCPGraphData> points, double x_scale, double y_scale,
                                    double tolerance, qsizetype sample, QVector<QCPGraphData> &out)
{
    const qsizetype n = qsizetype(points.size());
    const qsizetype start = out.size();
    sample = sample < n ? std::max<qsizetype>(sample, 0) : 0;
    const auto as_they_are = [&] {
        out.resize(start + n);
        std::copy(points.begin(), points.end(), out.begin() + start);
    };
    const auto valid_first = [&] { return std::isfinite(points[0].key) && std::isfinite(points[0].value); };
    if (n < 3 || !(x_scale > 0.0) || !(y_scale > 0.0) || !std::isfinite(x_scale) || !std::isfinite(y_scale)
        || !valid_first()) {
        // Handed back as they are: all of the sample kept.
        if (sample > 0)
            return false;
        as_they_are();
        return true;
    }
    // Written into room that only grows, and only what is kept is copied
    // out: sizing `out` for every point would construct each of them.
    thread_local std::vector<QCPGraphData> room;
    if (qsizetype(room.size()) < n)
        room.resize(size_t(n));
    QCPGraphData *const first = room.data();
    Simplifier simplifier(points, x_scale, y_scale, tolerance, first);
    if (sample > 0) {
        // A sample's points out of order or not numbers are all kept.
        if (!simplifier.run(sample) || (simplifier.written(first) + 1) * 2 > sample)
            return false;
    }
    if (!simplifier.run(n)) {
        // Points out of order or not numbers are handed back as they are.
        as_they_are();
        return true;
    }
    const QCPGraphData *const kept = room.data(), *const end = simplifier.finish();
    out.resize(start + qsizetype(end - kept));
    std::copy(kept, end, out.begin() + start);
    return true;
}
