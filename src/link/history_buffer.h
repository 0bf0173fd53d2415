#pragma once

#include <optional>
#include <utility>
#include <vector>

// At most `capacity` (time, value) points, the oldest dropped in O(1) once
// full. The whole ring is reserved when the buffer is made, so appending never
// reallocates: a window polling for hours never stalls on a growing buffer.
// Used on the GUI thread only.
class HistoryBuffer
{
public:
    static constexpr int CAPACITY = 54000;

    explicit HistoryBuffer(int capacity = CAPACITY);
    HistoryBuffer(const HistoryBuffer &other);
    HistoryBuffer &operator=(const HistoryBuffer &other);
    HistoryBuffer(HistoryBuffer &&other) noexcept = default;
    HistoryBuffer &operator=(HistoryBuffer &&other) noexcept = default;

    void append(double t, double value);
    // Drops the points; the ring keeps its room.
    void clear();
    int size() const { return int(m_points.size()); }
    bool empty() const { return m_points.empty(); }
    int capacity() const { return m_capacity; }
    // The i-th point, oldest first; nothing when i is out of range.
    std::optional<std::pair<double, double>> at(int i) const;
    // Calls f(time, value) for the points from the i-th on, oldest first;
    // for readers that walk many points.
    template <class F>
    void for_each_from(int i, F &&f) const
    {
        const int n = size();
        for (i = i < 0 ? 0 : i; i < n; ++i) {
            const int slot = m_head + i;
            const auto &p = m_points[size_t(slot < n ? slot : slot - n)];
            f(p.first, p.second);
        }
    }

private:
    int m_capacity;
    std::vector<std::pair<double, double>> m_points;
    int m_head = 0;  // index of the oldest point once the ring is full
};
