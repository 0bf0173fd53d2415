/*
 * Sets up controllers for a test, picks parameter rows by their properties, and drives a compare
 * or apply worker to its end. A test adds its controllers to a SimFleet and checks ok() once they
 * are all in. run_worker then fills a RunRecord from the worker's signals, to be read after it
 * returns.
 */
#pragma once

// Simulated controllers on private loopback addresses, each on DVK port
// 5000 as on a LAN, and the parameter rows the tests lean on, found in the
// table rather than assumed.

#include "link/app_configs.h"
#include "netconfig/net_config_workers.h"

#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QObject>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <list>
#include <memory>

class SimFleet
{
public:
    SimController &add(const QString &ip, quint32 sn)
    {
        Node &n = m_nodes.emplace_back();
        n.controller.set_flash_item(33, sn);
        n.server = std::make_unique<SimTcpServer>(n.controller);
        // start() stands left of the && so that it runs even after an earlier failure; one failure
        // keeps ok() false.
        m_ok = n.server->start(ip, 5000) && m_ok;
        return n.controller;
    }
    bool ok() const { return m_ok; }

private:
    struct Node
    {
        // Declared before the server, which refers to it, so the server is destroyed first.
        SimController controller;
        std::unique_ptr<SimTcpServer> server;
    };
    // A list, because its nodes never move: the servers and the callers of add() keep references
    // to the controllers.
    std::list<Node> m_nodes;
    bool m_ok = true;
};

inline const ParamRow &first_row(const std::function<bool(const ParamRow &)> &pred)
{
    for (const ParamRow &r : PARAM_CONFIG)
        if (pred(r))
            return r;
    qFatal("no such parameter row");
}

inline const ParamRow &scaled_row()
{
    // The whole, non-negative minimum and the room of 5 above it let a test step up and stay in
    // range: a minimum of 10 gives 12, sent as 120.
    return first_row([](const ParamRow &r) {
        return r.type == QLatin1String("raw") && r.scale == 10 && r.min && r.max && *r.min >= 0
               && std::floor(*r.min) == *r.min && *r.max >= *r.min + 5;
    });
}
inline const ParamRow &choice_row()
{
    return first_row([](const ParamRow &r) { return r.type == QLatin1String("map") && r.map.size() >= 3; });
}
inline const ParamRow &lsb_row()
{
    return first_row([](const ParamRow &r) { return r.type == QLatin1String("ip_lsb"); });
}
inline const ParamRow &row_of(const QString &code)
{
    return *PARAM_CONFIG.find(code);
}

// What a run reported, gathered on the test thread.
struct RunRecord : QObject
{
    QStringList order;  // ips in report order
    QHash<QString, DeviceCompareResult> compared;
    QHash<QString, DeviceApplyResult> done;
    QList<int> progress;
    int finished_count = 0;
    // -1 until the finished signal arrives, which tells no report from a count of zero.
    int ok = -1, errors = -1;
    bool progress_after_finish = false;
};

// Runs the worker on a thread of its own, as the tool window does, and
// waits for its end.
template <typename Worker>
void run_worker(Worker *worker, RunRecord &rec, int timeout_ms = 30000)
{
    QThread thread;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &Worker::run);
    // The worker is deleted as its thread ends, so the caller must not use the pointer after this
    // function.
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    // With rec as context, the slots run in rec's thread, so the record needs no lock.
    QObject::connect(worker, &_ToolRunBase::progress, &rec, [&rec](int done, int) {
        rec.progress << done;
        if (rec.finished_count)
            rec.progress_after_finish = true;
    });
    QObject::connect(worker, &_ToolRunBase::finished, &rec, [&rec](int ok, int err) {
        ++rec.finished_count;
        rec.ok = ok;
        rec.errors = err;
    });
    if constexpr (std::is_same_v<Worker, _CompareWorker>) {
        QObject::connect(worker, &_CompareWorker::device_compared, &rec,
                         [&rec](const QString &ip, const DeviceCompareResult &r) {
                             rec.order << ip;
                             rec.compared.insert(ip, r);
                         });
    } else {
        QObject::connect(worker, &_ApplyWorker::device_done, &rec,
                         [&rec](const QString &ip, const DeviceApplyResult &r) {
                             rec.order << ip;
                             rec.done.insert(ip, r);
                         });
    }
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(rec.finished_count > 0, timeout_ms);
    thread.quit();
    QVERIFY(thread.wait(5000));
    // Delivers signals still queued when the thread ended, so a progress report sent after
    // finished is caught too.
    QCoreApplication::processEvents();
}
