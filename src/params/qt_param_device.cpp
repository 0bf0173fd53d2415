/*
 * Runs parameter jobs on a private pool of two threads and brings their completion back by a
 * queued call. run takes the client and the time-out before it starts the task, so the worker does
 * not touch the core; read_factory_value blocks its caller instead.
 */
#include "params/qt_param_device.h"

#include "link/dvk_driver.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"

#include <QMetaObject>

CoreParamRunner::CoreParamRunner(AppCore *core, QObject *parent) : QObject(parent), _core(core)
{
    _pool.setMaxThreadCount(2);
}

CoreParamRunner::~CoreParamRunner()
{
    // The tasks capture this and post to it, so they must end before the object does.
    _pool.waitForDone();
}

void CoreParamRunner::run(Job job, std::function<void()> done)
{
    // Taken now, on the GUI thread: a later re-login does not change the
    // controller this job talks to.
    std::shared_ptr<DvkDriver> dvk = _core ? _core->dvk() : nullptr;
    const double timeout = _core ? _core->_ack_timeout : 0.1;
    _pool.start([this, dvk, timeout, job = std::move(job), done = std::move(done)] {
        try {
            if (dvk)
                job(*dvk, timeout);
        } catch (...) {
            // Logged and swallowed, so that done is still queued after a job that throws.
            get_logger(QStringLiteral("qt_params")).exception(QStringLiteral("Écriture de paramètre échouée"));
        }
        // Dropped with this object if it goes first.
        QMetaObject::invokeMethod(
            this,
            [done] {
                try {
                    done();
                } catch (...) {
                    get_logger(QStringLiteral("qt_params")).exception(QStringLiteral("Suite d'écriture échouée"));
                }
            },
            Qt::QueuedConnection);
    });
}

std::optional<quint32> CoreParamRunner::read_factory_value(int connector)
{
    // This shared pointer keeps the client alive during the blocking read, even if the core lets
    // go of its own.
    const std::shared_ptr<DvkDriver> dvk = _core ? _core->dvk() : nullptr;
    if (!dvk)
        return std::nullopt;
    try {
        return dvk->read_parameter_factory_value(connector, factory_timeout(_core->_ack_timeout));
    } catch (...) {
        return std::nullopt;
    }
}
