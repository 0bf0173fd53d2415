#pragma once

// The points a trend curve draws, taken from a history buffer: the span's cut
// found by binary search, and no more points per pixel column than the line
// needs to look the same.

#include "link/history_buffer.h"

#include <qcustomplot.h>

#include <QVector>

#include <cmath>
#include <optional>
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

// The thinned points of one history buffer, kept from refresh to refresh.
// The columns are `width` seconds of the clock (not of the view), so that a
// refresh thins only the points added since the last one; the column where
// the span starts is thinned anew each time, as the span cuts it. Each column
// keeps its first, lowest, highest and last point, as ColumnThinner does.
class HistoryThinner
{
public:
    // The points of `buffer` with a time of at least t_min, in time order, at
    // x = time - now. Nothing when the buffer is not in time order (the wall
    // clock stepped back) or the width is not a positive number: the caller
    // thins those otherwise.
    std::optional<QVector<QCPGraphData>> thin(const HistoryBuffer &buffer, double t_min, double now, double width);

private:
    struct Point
    {
        double t;
        double v;
        int seq;
    };
    // The first, lowest, highest and last point of one column.
    struct Extremes
    {
        double column = 0.0;
        int count = 0;
        Point first{}, min{}, max{}, last{};

        void add(const Point &p);
    };
    struct Kept
    {
        double t;
        double v;
    };
    // A column's distinct kept points, in their order.
    struct Column
    {
        double column;
        int count;
        double t[4];
        double v[4];

        explicit Column(const Extremes &e);
    };

    void reset(const HistoryBuffer *buffer, double width);
    // Writes the column's points at x = time - now; returns the end written.
    static QCPGraphData *write(const Column &column, double now, QCPGraphData *out);
    // Index of the last point taken in, or -1 when the buffer no longer holds
    // it where appending alone would have left it.
    int last_taken_index(const HistoryBuffer &buffer) const;
    void take_in(double t, double v);
    double column_of(double t) const { return std::floor(t / m_width); }

    const HistoryBuffer *m_buffer = nullptr;
    double m_width = 0.0;
    // The points kept of the columns before the open one, oldest first, from
    // m_front on: those before it dropped out, their room freed now and then.
    std::vector<Kept> m_kept;
    size_t m_front = 0;
    Extremes m_open;  // the newest column, still taking points
    int m_seq = 0;
    bool m_has_last = false;
    double m_last_t = 0.0;  // the last point taken in and its index then
    double m_last_v = 0.0;
    int m_last_index = -1;
    // Columns from this one on hold every point of theirs the buffer had.
    double m_front_column = -HUGE_VAL;
};

// Of points in x order, keeps those the line needs so that every dropped
// point lies within `tolerance` pixels of it; `x_scale` and `y_scale` are
// pixels per unit. The first and last points always stay. Points out of x
// order or not finite are returned as they are.
QVector<QCPGraphData> simplify_in_pixels(const QVector<QCPGraphData> &points, double x_scale, double y_scale,
                                         double tolerance);
