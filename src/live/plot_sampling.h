#pragma once

// QCustomPlot's adaptive sampling of a line curve's points, point for point
// as QCPGraph::getOptimizedLineData gives them on a linear key axis that runs
// left to right, handed over one by one instead of appended to a vector: the
// curve maps each one to its pixel as it comes. Where there are at least two
// points per pixel, each pixel column keeps its lowest and highest value
// (and the real first and last point where the line comes from or goes on
// farther than a pixel).

#include <qcustomplot.h>

#include <climits>
#include <cmath>

namespace plot_sampling {

// A horizontal linear axis, left to right, mapped term by term as QCPAxis
// maps it (coordToPixel, pixelToCoord), so that each point lands on the
// same pixel.
struct KeyAxis
{
    double lower;  // the range's
    double size;
    double left;  // the axis rect's, in pixels
    double width;

    double to_pixel(double key) const { return (key - lower) / size * width + left; }
    double to_key(double pixel) const { return (pixel - left) / width * size + lower; }
};

// Calls put(key, value) for each point the plot's sampling keeps of the
// points from `begin` to `end` (in key order), in their order; with
// `adaptive` off, for every point.
template <class It, class Put>
void sample(It begin, It end, const KeyAxis &axis, bool adaptive, Put &&put)
{
    if (begin == end)
        return;
    const int count = int(end - begin);
    int max_count = INT_MAX;
    if (adaptive) {
        const double span = std::abs(axis.to_pixel(begin->key) - axis.to_pixel((end - 1)->key));
        if (2 * span + 2 < double(INT_MAX))
            max_count = int(2 * span + 2);
    }
    if (!adaptive || count < max_count) {
        for (It it = begin; it != end; ++it)
            put(it->key, it->value);
        return;
    }
    // Each pixel's points from the first one in it: the pixel's left edge as
    // a key, and one pixel's width in keys.
    It it = begin;
    double lowest = it->value, highest = it->value;
    It first_in_pixel = it;
    double start = axis.to_key(int(axis.to_pixel(begin->key)));
    double last_end = start;
    const double epsilon = std::abs(start - axis.to_key(axis.to_pixel(start) + 1.0));
    int in_pixel = 1;
    // Gives out the pixel that `next` (or the end) leaves.
    const auto close_pixel = [&](It next) {
        if (in_pixel >= 2) {
            if (last_end < start - epsilon)
                put(start + epsilon * 0.2, first_in_pixel->value);
            put(start + epsilon * 0.25, lowest);
            put(start + epsilon * 0.75, highest);
            if (next != end && next->key > start + epsilon * 2)
                put(start + epsilon * 0.8, (next - 1)->value);
        } else {
            put(first_in_pixel->key, first_in_pixel->value);
        }
    };
    for (++it; it != end; ++it) {
        if (it->key < start + epsilon) {
            if (it->value < lowest)
                lowest = it->value;
            else if (it->value > highest)
                highest = it->value;
            ++in_pixel;
            continue;
        }
        close_pixel(it);
        last_end = (it - 1)->key;
        lowest = highest = it->value;
        first_in_pixel = it;
        start = axis.to_key(int(axis.to_pixel(it->key)));
        in_pixel = 1;
    }
    close_pixel(end);
}

}  // namespace plot_sampling
