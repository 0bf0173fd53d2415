#pragma once

// The points a trend curve draws, taken from a history buffer: the span's cut
// found by binary search, and no more points per pixel column than the line
// needs to look the same.

#include "link/history_buffer.h"

#include <qcustomplot.h>

#include <QVector>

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

// Of points in x order, keeps those the line needs so that every dropped
// point lies within `tolerance` pixels of it; `x_scale` and `y_scale` are
// pixels per unit. The first and last points always stay. Points out of x
// order or not finite are returned as they are.
QVector<QCPGraphData> simplify_in_pixels(const QVector<QCPGraphData> &points, double x_scale, double y_scale,
                                         double tolerance);
