/*
 * Keeps the newest points in a vector that grows until it reaches its capacity and is then
 * overwritten in place as a ring. While it grows, m_head stays 0, so one index rule reads both
 * phases.
 */
#include "link/history_buffer.h"

#include <algorithm>

HistoryBuffer::HistoryBuffer(int capacity) : m_capacity(std::max(capacity, 0))
{
    m_points.reserve(size_t(m_capacity));
}

// A copied vector keeps only its size, so the copy reserves its own ring.
HistoryBuffer::HistoryBuffer(const HistoryBuffer &other) : HistoryBuffer(other.m_capacity)
{
    m_points.insert(m_points.end(), other.m_points.begin(), other.m_points.end());
    m_head = other.m_head;
}

HistoryBuffer &HistoryBuffer::operator=(const HistoryBuffer &other)
{
    if (this != &other) {
        HistoryBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void HistoryBuffer::append(double t, double value)
{
    if (m_capacity == 0)
        return;
    if (int(m_points.size()) < m_capacity) {
        m_points.emplace_back(t, value);
        return;
    }
    m_points[size_t(m_head)] = {t, value};
    m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
}

void HistoryBuffer::clear()
{
    m_points.clear();
    m_head = 0;
}

std::optional<std::pair<double, double>> HistoryBuffer::at(int i) const
{
    const int n = size();
    if (i < 0 || i >= n)
        return std::nullopt;
    // With capacity 3 and four appends, m_head is 1: at(2) computes slot 3, which wraps to 0,
    // where the newest point lies.
    const int slot = m_head + i;
    return m_points[size_t(slot < n ? slot : slot - n)];
}
