#pragma once

// How the parameter and setpoint tabs reach their controller: background jobs
// on the connection's client, and the factory-value read that the edit dialogs
// make on the GUI thread. The control window gives the tabs a runner on its
// own action runner; CoreParamRunner is the plain one on a connection core.

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <optional>

class AppCore;
class DvkDriver;

class ParamDeviceRunner
{
public:
    using Job = std::function<void(const DvkDriver &dvk, double timeout)>;

    virtual ~ParamDeviceRunner() = default;

    // Runs job on a background thread with the connection's client and reply
    // time-out, then done on the GUI thread. Without a client the job is
    // skipped and done still runs, so a caller's "no answer" default stands.
    virtual void run(Job job, std::function<void()> done) = 0;

    // The factory value of a connector, blocking, on the GUI thread; nothing
    // when the controller is silent or there is no link.
    virtual std::optional<quint32> read_factory_value(int connector) = 0;

    // The factory read's time-out for a reply time-out: 0.5 s over TCP,
    // 1.5 s over RS-485, 6 s over Bluetooth LE.
    static double factory_timeout(double ack_timeout) { return ack_timeout * 5 > 0.5 ? ack_timeout * 5 : 0.5; }
};

// Jobs on a small pool of its own, on the core's current client. Destroying
// it waits for the jobs under way (each is bounded by its time-out); their
// results are dropped.
class CoreParamRunner : public QObject, public ParamDeviceRunner
{
    Q_OBJECT
public:
    explicit CoreParamRunner(AppCore *core, QObject *parent = nullptr);
    ~CoreParamRunner() override;

    void run(Job job, std::function<void()> done) override;
    std::optional<quint32> read_factory_value(int connector) override;

private:
    AppCore *_core;
    QThreadPool _pool;
};
