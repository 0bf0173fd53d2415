#pragma once

// A link between the client and its real transport that sees each exchange:
// it tells when one request's exchange has ended (and whether it was
// answered) and when the next request goes out, and can hold that next
// request back until the test lets it go. With a reply the simulator holds,
// the test then releases it before the time-out, after it but before the
// next request, or once the next request is on its way.

#include "sim_controller.h"

#include "link/dvk_driver.h"
#include "link/link_transport.h"
#include "link/qt_workers.h"

#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

class ExchangeTap : public LinkTransport
{
public:
    explicit ExchangeTap(std::shared_ptr<LinkTransport> inner)
        : LinkTransport(inner->default_timeout()), m_inner(std::move(inner))
    {
    }
    ~ExchangeTap() override { open_gate(); }

    // Puts the tap between core's client and its transport.
    static std::shared_ptr<ExchangeTap> install(AppCore &core, std::shared_ptr<LinkTransport> inner)
    {
        auto tap = std::make_shared<ExchangeTap>(std::move(inner));
        core.set_dvk(std::make_shared<DvkDriver>(tap));
        return tap;
    }

    // Watches the next exchange that matches; with hold_next, the exchange
    // after it waits before it is sent until open_gate().
    void watch(const SimMatch &match, bool hold_next)
    {
        std::lock_guard g(m_mutex);
        m_match = match;
        m_watching = true;
        m_hold_next = hold_next;
        m_watched_ended = m_watched_answered = m_next_waiting = m_next_sent = false;
    }
    void open_gate()
    {
        {
            std::lock_guard g(m_mutex);
            m_hold_next = false;
        }
        m_cv.notify_all();
    }

    bool watched_ended() const { return get(m_watched_ended); }
    bool watched_answered() const { return get(m_watched_answered); }
    bool next_waiting() const { return get(m_next_waiting); }
    bool next_sent() const { return get(m_next_sent); }

    void disconnect() override { m_inner->disconnect(); }
    bool is_connected() const override { return m_inner->is_connected(); }
    void flush() override { m_inner->flush(); }

    std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) override
    {
        bool mine = false;
        {
            std::unique_lock g(m_mutex);
            if (m_watching && !m_watched_ended) {
                mine = data.size() > 5
                       && m_match.matches(quint8(data[3]), quint8(data[4]), quint8(data[5]));
            } else if (m_watching && !m_next_sent) {
                m_next_waiting = true;
                // Bounded: a test that failed before opening it still ends.
                m_cv.wait_for(g, std::chrono::seconds(30), [this] { return !m_hold_next; });
                m_next_waiting = false;
                m_next_sent = true;
            }
        }
        std::optional<QByteArray> reply = m_inner->send_and_recv(data, timeout);
        if (mine) {
            std::lock_guard g(m_mutex);
            m_watched_ended = true;
            m_watched_answered = reply.has_value();
        }
        return reply;
    }

private:
    bool get(const bool &flag) const
    {
        std::lock_guard g(m_mutex);
        return flag;
    }

    std::shared_ptr<LinkTransport> m_inner;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    SimMatch m_match;
    bool m_watching = false;
    bool m_hold_next = false;
    bool m_watched_ended = false;
    bool m_watched_answered = false;
    bool m_next_waiting = false;
    bool m_next_sent = false;
};

// Where a row lets the held reply go.
enum class ReleaseAt
{
    BeforeTimeout,  // as soon as the controller has the request (the row's reply time-out is long)
    BeforeNext,     // the exchange has given up; the next request waits until the reply has landed
    AfterNext,      // the next request is on its way
};

inline const char *release_name(ReleaseAt at)
{
    switch (at) {
    case ReleaseAt::BeforeTimeout:
        return "reply before the time-out";
    case ReleaseAt::BeforeNext:
        return "reply after the time-out, before the next request";
    case ReleaseAt::AfterNext:
        return "reply after the next request went out";
    }
    return "";
}

// Before the action: the controller holds the reply to the next request
// that matches, and the tap watches it.
inline void hold_reply(ExchangeTap &tap, SimController &sim, const SimMatch &match, ReleaseAt at)
{
    sim.add_fault(SimFault::hold(match, 1));
    tap.watch(match, at == ReleaseAt::BeforeNext);
}

// After the action: lets the held reply go at the row's point; false when
// that point never came.
inline bool release_reply(ExchangeTap &tap, SimController &sim, const SimMatch &match, ReleaseAt at,
                          int timeout_ms = 20000)
{
    bool reached = false;
    switch (at) {
    case ReleaseAt::BeforeTimeout:
        reached = QTest::qWaitFor([&] { return sim.count_requests(match) > 0; }, timeout_ms)
                  && !tap.watched_ended();
        sim.release_held();
        return reached;
    case ReleaseAt::BeforeNext:
        reached = QTest::qWaitFor(
            [&] { return tap.watched_ended() && !tap.watched_answered() && tap.next_waiting(); }, timeout_ms);
        sim.release_held();
        // The reply crosses the loopback while the next request waits.
        QTest::qWait(100);
        tap.open_gate();
        return reached;
    case ReleaseAt::AfterNext:
        reached = QTest::qWaitFor([&] { return tap.next_sent(); }, timeout_ms) && !tap.watched_answered();
        sim.release_held();
        return reached;
    }
    return false;
}

// The same, from timers: for a release that must happen while the code under
// test runs a loop of its own (a close that waits for a write). reached
// tells that the row's point came; released that the reply was let go.
struct HeldRelease
{
    bool reached = false;
    bool released = false;
};

[[nodiscard]] inline std::shared_ptr<HeldRelease> release_reply_later(const std::shared_ptr<ExchangeTap> &tap,
                                                                      SimController &sim, const SimMatch &match,
                                                                      ReleaseAt at, int timeout_ms = 20000)
{
    auto state = std::make_shared<HeldRelease>();
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    auto released_at = std::make_shared<qint64>(-1);
    // Ends with the record: the simulator may be gone by then.
    std::weak_ptr<HeldRelease> weak = state;
    QObject::connect(timer, &QTimer::timeout, timer, [=, &sim] {
        const auto finish = [&] {
            timer->stop();
            timer->deleteLater();
        };
        const std::shared_ptr<HeldRelease> held = weak.lock();
        if (!held) {
            tap->open_gate();
            finish();
            return;
        }
        if (held->released) {
            // The reply crosses the loopback while the next request waits.
            if (since->elapsed() - *released_at >= 100) {
                tap->open_gate();
                finish();
            }
            return;
        }
        bool now = false;
        switch (at) {
        case ReleaseAt::BeforeTimeout:
            now = sim.count_requests(match) > 0;
            held->reached = now && !tap->watched_ended();
            break;
        case ReleaseAt::BeforeNext:
            now = tap->watched_ended() && !tap->watched_answered() && tap->next_waiting();
            held->reached = now;
            break;
        case ReleaseAt::AfterNext:
            now = tap->next_sent();
            held->reached = now && !tap->watched_answered();
            break;
        }
        if (!now && since->elapsed() < timeout_ms)
            return;
        sim.release_held();
        held->released = true;
        *released_at = since->elapsed();
        if (at != ReleaseAt::BeforeNext)
            finish();
    });
    timer->start();
    return state;
}
