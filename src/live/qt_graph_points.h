#pragma once

// The points a trend curve draws, taken from a history buffer: the span's cut
// found by binary search, and no more points per pixel column than the line
// needs to look the same.

#include "link/history_buffer.h"

#include <qcustomplot.h>

#include <QVector>

#include <cmath>
#include <optional>
#include <span>
#include <vector>

// Index of the first point whose time is at least t, size() when none. The
// buffer is in time order unless the wall clock stepped back; then the cut is
// still one of the buffer's indices.
int first_point_at_or_after(const HistoryBuffer &buffer, double t);

// Collects the points of one curve in their order and keeps, per pixel column
// (columns of `column_width` from `x_lower`), the first, the lowest, the
// highest and the last point: the polyline then covers the same pixels and
// the same value range as with every point. A width of 0 or less keeps all.
class ColumnThinner
{
public:
    ColumnThinner(double x_lower, double column_width);

    void add(double x, double y)
    {
        // Most points fall into the open column.
        if (m_open && x >= m_column_start && x < m_column_end) {
            const Point p{x, y, m_seq++};
            if (y < m_min.y)
                m_min = p;
            if (y > m_max.y)
                m_max = p;
            m_last = p;
            return;
        }
        open_column(x, y);
    }
    // The points kept, in their order; the thinner is empty afterwards.
    QVector<QCPGraphData> take();

private:
    struct Point
    {
        double x;
        double y;
        int seq;
    };
    void flush();
    void open_column(double x, double y);

    double m_lower;
    double m_width;
    QVector<QCPGraphData> m_out;
    bool m_open = false;
    double m_column_start = 0.0;
    double m_column_end = 0.0;
    int m_seq = 0;
    Point m_first{}, m_min{}, m_max{}, m_last{};
};

// The thinned points of one history buffer, kept from refresh to refresh at
// several widths: columns of the clock (not of the view) of FINEST_WIDTH
// seconds, each level twice as wide as the one below, every column keeping
// its first, lowest, highest and last point as ColumnThinner does. A column
// of one level is made of two of the level below, so each level is fed by
// the columns that the one below closes: a new point costs a few steps, and
// choosing a span or zooming only picks a level and copies it out.
class HistoryThinner
{
public:
    static constexpr double FINEST_WIDTH = 8.0;  // s: ten polls at 0.8 s
    static constexpr int LEVELS = 8;             // up to 1024 s

    // The kept width that a view of `column_width` seconds per pixel column
    // is thinned at: the widest one not wider than a pixel column, so that a
    // kept column lies within two pixel columns. 0 when a pixel column is
    // narrower than the finest width: the span's points, a few polls per
    // column, are then thinned at the pixel column's width.
    static double level_width(double column_width);

    // The points of `buffer` with a time of at least t_min, in time order, at
    // x = time - now, thinned at level_width(column_width), or at the column
    // width itself below the finest level, written over `out` (its room is
    // reused: no allocation once it has grown). False when the buffer is not
    // in time order (the wall clock stepped back) or the width is not a
    // positive number: the caller thins those otherwise.
    bool thin(const HistoryBuffer &buffer, double t_min, double now, double column_width,
              QVector<QCPGraphData> &out);
    // The same, with every point kept at the edges of `shown` as
    // keep_every_point_at_edges() then keeps them, in the same pass.
    bool thin(const HistoryBuffer &buffer, double t_min, double now, double column_width, const QCPRange &shown,
              QVector<QCPGraphData> &out);

    // Puts every point of `buffer` from t_min on back into `out` (as thin()
    // left it) within three pixel columns of each edge of the x range
    // `shown`: where an edge cuts the curve, the line runs on to the first
    // point outside, and thinned, that one lies elsewhere than with every
    // point. The edges' pixel columns are then drawn as from every point.
    void keep_every_point_at_edges(const HistoryBuffer &buffer, double t_min, double now, const QCPRange &shown,
                                   double column_width, QVector<QCPGraphData> &out);

private:
    struct Point
    {
        double t;
        double v;
        qint64 seq;
    };
    // The first, lowest, highest and last point of one column.
    struct Extremes
    {
        double column = 0.0;
        int count = 0;
        Point first{}, min{}, max{}, last{};

        void add(const Point &p);
        // The distinct points of the four, in their order; returns how many.
        int kept(Point out[4]) const;
    };
    // A closed column's kept points.
    struct Column
    {
        double column;
        int count;
        double t[4];
        double v[4];
    };
    struct Level
    {
        double width = 0.0;
        std::vector<Column> closed;  // oldest first, from `front` on
        size_t front = 0;
        Extremes open;  // the newest column, still taking points
    };

    // The stretches of time around the edges of a view whose every point
    // is kept, and the buffer's points in them.
    struct EdgeStretches
    {
        int count = 0;
        double from[2] = {}, to[2] = {};  // times, [from, to)
        int first[2] = {}, last[2] = {};  // buffer indices, [first, last)
        qsizetype every() const { return qsizetype(last[0] - first[0]) + (count > 1 ? last[1] - first[1] : 0); }
    };
    class EdgeWriter;

    static EdgeStretches edge_stretches(const HistoryBuffer &buffer, double t_min, double now, const QCPRange &shown,
                                        double column_width);
    bool thin_into(const HistoryBuffer &buffer, double t_min, double now, double column_width,
                   const EdgeStretches &edges, QVector<QCPGraphData> &out);
    void reset(const HistoryBuffer *buffer);
    void add_to(int level, const Point &p);
    // Forgets the columns whose points all left the buffer.
    void drop_before(double t);
    // Index of the last point taken in, or -1 when the buffer no longer holds
    // it where appending alone would have left it.
    int last_taken_index(const HistoryBuffer &buffer) const;
    void level_points(const HistoryBuffer &buffer, int cut, int level, double now, double column_width,
                      const EdgeStretches &edges, QVector<QCPGraphData> &out);

    const HistoryBuffer *m_buffer = nullptr;
    std::vector<Level> m_levels;
    std::vector<Point> m_edges;      // level_points' head and newest columns
    QVector<QCPGraphData> m_merged;  // keep_every_point_at_edges' output, swapped with its input
    qint64 m_seq = 0;
    bool m_has_last = false;
    double m_last_t = 0.0;  // the last point taken in and its index then
    double m_last_v = 0.0;
    int m_last_index = -1;
};

// Of points in x order, keeps those the line needs so that every dropped
// point lies within `tolerance` pixels of it; `x_scale` and `y_scale` are
// pixels per unit. The first and last points always stay. Points out of x
// order or not finite are returned as they are.
QVector<QCPGraphData> simplify_in_pixels(const QVector<QCPGraphData> &points, double x_scale, double y_scale,
                                         double tolerance);
// The same for a run of points held elsewhere.
QVector<QCPGraphData> simplify_in_pixels(std::span<const QCPGraphData> points, double x_scale, double y_scale,
                                         double tolerance);
// The same, appended to `out`, whose room is reused.
void append_simplified(std::span<const QCPGraphData> points, double x_scale, double y_scale, double tolerance,
                       QVector<QCPGraphData> &out);
// The same, unless the first `sample` points (fewer than all) keep more than
// half of theirs, as jittery data does: then false, with `out` as it was.
// The sample's work is not done twice.
bool append_simplified_unless_dense(std::span<const QCPGraphData> points, double x_scale, double y_scale,
                                    double tolerance, qsizetype sample, QVector<QCPGraphData> &out);
