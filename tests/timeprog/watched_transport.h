#pragma once

// The client's link to the simulated controller with a hand on it: a test can
// act on the sending thread just before the request that follows a chosen
// one goes out, or just after it went out. With SimFault::hold this places
// a late reply on either side of the next request, without racing a clock.

#include "sim_controller.h"

#include "link/dvk_driver.h"
#include "link/link_transport.h"

#include <QMetaType>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

class WatchedTransport : public LinkTransport
{
public:
    explicit WatchedTransport(std::shared_ptr<LinkTransport> inner)
        : LinkTransport(inner->default_timeout()), m_inner(std::move(inner))
    {
    }
    ~WatchedTransport() override { wait_done(); }

    // What after_next_after started has ended.
    void wait_done()
    {
        if (m_after)
            m_after->wait();
    }

    void disconnect() override { m_inner->disconnect(); }
    bool is_connected() const override { return m_inner->is_connected(); }
    void flush() override { m_inner->flush(); }

    // fn runs once, on the sending thread, before the first request that follows
    // the nth one matching m goes out (the last try of a write tried n times).
    void before_next_after(const SimMatch &m, std::function<void()> fn, int nth = 1)
    {
        arm(m, std::move(fn), false, nth);
    }
    // fn runs once on a thread of its own, once the first request that follows
    // the nth one matching m has gone out (as far as this side can tell: a
    // moment after it was handed on).
    void after_next_after(const SimMatch &m, std::function<void()> fn, int nth = 1)
    {
        arm(m, std::move(fn), true, nth);
    }

    std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) override
    {
        // Whole exchanges, as the link keeps them: the next request is the one
        // sent after the chosen one's exchange ended.
        std::lock_guard<std::mutex> exchange(lock);
        std::function<void()> fn;
        bool after = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_fn && m_seen) {
                fn = std::move(m_fn);
                m_fn = nullptr;
                after = m_fn_after;
            }
            if (m_fn && data.size() > 5
                && m_match.matches(quint8(data[3]), quint8(data[4]), quint8(data[5])))
                m_seen = --m_left <= 0;
        }
        if (fn && !after)
            fn();
        if (fn && after) {
            m_after.reset(QThread::create([fn] {
                QThread::msleep(30);
                fn();
            }));
            m_after->start();
        }
        return m_inner->send_and_recv(data, timeout);
    }

private:
    void arm(const SimMatch &m, std::function<void()> fn, bool after, int nth)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_match = m;
        m_fn = std::move(fn);
        m_fn_after = after;
        m_seen = false;
        m_left = nth;
    }

    std::shared_ptr<LinkTransport> m_inner;
    std::mutex m_lock;
    SimMatch m_match;
    std::function<void()> m_fn;
    bool m_fn_after = false;
    bool m_seen = false;
    int m_left = 1;  // matching requests still to go out before m_seen
    std::unique_ptr<QThread> m_after;
};

// Where a test lets the held reply go.
enum class Release
{
    InTime,      // while the exchange still waits for it
    BeforeNext,  // after its time-out, before the next request goes out
    AfterNext,   // after the next request went out
    DuringRead,  // after the read that checks the write has missed it
    Never,       // the request got no reply at all (silence)
    AfterCheck,  // after the read that checks the write has given up too
};

Q_DECLARE_METATYPE(Release)
