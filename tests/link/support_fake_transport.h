#pragma once

#include "link/link_transport.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

// A scripted LinkTransport: records every request with its time-out and answers
// with the queued replies in order; with nothing queued it answers nothing.
class FakeTransport : public LinkTransport
{
public:
    explicit FakeTransport(double timeout_s = 0.1) : LinkTransport(timeout_s) {}

    // Queue one answer; std::nullopt stands for silence.
    void queue_reply(std::optional<QByteArray> reply)
    {
        std::lock_guard<std::mutex> g(m_state);
        m_replies.push_back(std::move(reply));
    }

    QList<QByteArray> requests() const
    {
        std::lock_guard<std::mutex> g(m_state);
        return m_requests;
    }
    QList<double> timeouts() const
    {
        std::lock_guard<std::mutex> g(m_state);
        return m_timeouts;
    }
    qsizetype pending_replies() const
    {
        std::lock_guard<std::mutex> g(m_state);
        return static_cast<qsizetype>(m_replies.size());
    }

    void set_connected(bool up) { m_connected = up; }

    void disconnect() override { m_connected = false; }
    bool is_connected() const override { return m_connected; }

    std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) override
    {
        std::lock_guard<std::mutex> exchange(lock);
        std::lock_guard<std::mutex> g(m_state);
        m_requests.append(data);
        m_timeouts.append(timeout);
        if (m_replies.empty())
            return std::nullopt;
        // Taken apart: moving the optional itself makes g++ 12 at -O3 warn
        // that its bytes may be uninitialized.
        const bool answered = m_replies.front().has_value();
        QByteArray reply = answered ? std::move(*m_replies.front()) : QByteArray();
        m_replies.pop_front();
        if (!answered)
            return std::nullopt;
        return reply;
    }

private:
    mutable std::mutex m_state;  // the script; `lock` stays the exchange lock as in real transports
    std::atomic<bool> m_connected{true};
    std::deque<std::optional<QByteArray>> m_replies;
    QList<QByteArray> m_requests;
    QList<double> m_timeouts;
};
