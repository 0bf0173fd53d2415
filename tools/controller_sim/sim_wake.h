#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>

#include <poll.h>

namespace sim {

// Waits up to `ms` for the stop pipe's read end to become readable; true when
// asked to stop meanwhile (or no longer running when the wait ends).
inline bool wait_for_wake(int wake_fd, int ms, const std::atomic<bool> &running)
{
    pollfd p{wake_fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return !running.load();
        const int r = ::poll(&p, 1, int(left));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return !running.load();
    }
}

// Waits until `gate` reads true, looking again every few ms; true when asked
// to stop first (`wait_stop(ms)` as above).
template <class WaitStop>
bool wait_for_gate(const std::atomic<bool> &gate, WaitStop wait_stop)
{
    while (!gate.load())
        if (wait_stop(5))
            return true;
    return false;
}

}  // namespace sim
