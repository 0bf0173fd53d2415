#pragma once

// A link between the client and a simulated controller that holds one reply
// (SimFault::hold): it lets the held reply go at a chosen point of the
// client's own sequence, so a test knows where the late reply lands.

#include "link/link_transport.h"
#include "sim_controller.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// When the held reply is let go.
enum class Release
{
    InTime,      // as soon as the controller has the request, well within a long time-out
    BeforeNext,  // after the client gave up, before its next request
    AfterNext,   // after the client's next request went out (and gave up too)
};

class ReleaseGate : public LinkTransport
{
public:
    ReleaseGate(std::shared_ptr<LinkTransport> inner, SimController &sim, SimMatch held, Release when)
        : LinkTransport(inner->default_timeout()), _inner(std::move(inner)), _sim(sim), _held(held), _when(when),
          _before(when == Release::BeforeNext ? 1 : 2)
    {
    }
    // Lets the reply go before the `exchanges`-th exchange after the held one,
    // once that many of the client's requests have gone out and given up.
    ReleaseGate(std::shared_ptr<LinkTransport> inner, SimController &sim, SimMatch held, int exchanges)
        : LinkTransport(inner->default_timeout()), _inner(std::move(inner)), _sim(sim), _held(held),
          _when(Release::AfterNext), _before(exchanges)
    {
    }
    ~ReleaseGate() override
    {
        _stop = true;
        if (_watcher.joinable())
            _watcher.join();
    }

    void disconnect() override { _inner->disconnect(); }
    bool is_connected() const override { return _inner->is_connected(); }
    void flush() override { _inner->flush(); }

    std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) override
    {
        bool held_now = false;
        {
            std::lock_guard<std::mutex> g(_lock);
            if (_seen && !_released) {
                ++_after;
                if (_when != Release::InTime && _after == _before) {
                    _sim.release_held();
                    _released = true;
                    // Room for the late reply to reach the client before it sends.
                    if (_when == Release::BeforeNext)
                        QThread::msleep(150);
                }
            }
            if (!_seen && data.size() > 5 && _held.matches(quint8(data[3]), quint8(data[4]), quint8(data[5]))) {
                _seen = true;
                held_now = true;
            }
        }
        if (held_now && _when == Release::InTime) {
            const int before = _sim.count_requests(_held);
            _watcher = std::thread([this, before] {
                for (int i = 0; i < 2000 && !_stop; ++i) {
                    if (_sim.count_requests(_held) > before) {
                        _sim.release_held();
                        return;
                    }
                    QThread::msleep(5);
                }
            });
        }
        return _inner->send_and_recv(data, timeout);
    }

    bool released() const
    {
        std::lock_guard<std::mutex> g(_lock);
        return _released;
    }

private:
    std::shared_ptr<LinkTransport> _inner;
    SimController &_sim;
    SimMatch _held;
    Release _when;
    int _before;
    mutable std::mutex _lock;
    bool _seen = false, _released = false;
    int _after = 0;
    std::atomic<bool> _stop{false};
    std::thread _watcher;
};

Q_DECLARE_METATYPE(Release)
