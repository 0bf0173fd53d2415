#pragma once

#include "link/dvk_driver.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <stdexcept>

// Raised when a one-shot session cannot connect; callers catch it apart from
// other failures (a scan takes it as "no controller at that address").
class DvkConnectionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int _DEFAULT_PORT = 5000;
inline constexpr double _DEFAULT_TIMEOUT = 0.35;
inline constexpr int _POOL_WORKERS = 4;

// Opens a fresh TCP link (2 s to connect), runs `action` with a client on it
// and always disconnects, however the action ends. Throws DvkConnectionError
// "Connexion TCP impossible sur {ip}:{port}" when the connect fails; an error
// thrown by the action passes out after the disconnection.
void dvk_session(const QString &ip, const std::function<void(DvkDriver &)> &action,
                 int port = _DEFAULT_PORT, double timeout = _DEFAULT_TIMEOUT);

template <typename Result>
Result dvk_session_result(const QString &ip, const std::function<Result(DvkDriver &)> &action,
                          int port = _DEFAULT_PORT, double timeout = _DEFAULT_TIMEOUT)
{
    std::optional<Result> out;
    dvk_session(
        ip, [&](DvkDriver &dvk) { out.emplace(action(dvk)); }, port, timeout);
    return std::move(*out);
}

using DvkAction = std::function<QVariant(DvkDriver &)>;
// (result, error text): the result is invalid and the text set when the action failed.
using DvkDone = std::function<void(const QVariant &, const std::optional<QString> &)>;

// Queues `action` on the shared pool (at most four sessions at once, taken in
// submission order) and calls `on_done` on the thread that made the first
// submission (the GUI thread). Returns at once.
void submit_dvk_action(const QString &ip, DvkAction action, DvkDone on_done = {},
                       int port = _DEFAULT_PORT, double timeout = _DEFAULT_TIMEOUT);

// Drops the queued actions without waiting for the running ones; a later
// submission makes a new pool.
void shutdown_pool();
