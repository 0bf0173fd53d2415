#include "link/qt_dvk_pool.h"

#include "link/link_support.h"
#include "link/qt_logging.h"
#include "link/tcp_driver.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <mutex>
#include <vector>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#endif

namespace {

const Logger &logger()
{
    return get_logger(QStringLiteral("qt_dvk_pool"));
}

// Lives on the thread of the first submission; callbacks are posted to it.
class _DvkDispatcher : public QObject
{
public:
    void _dispatch(const DvkDone &callback, const QVariant &result, const std::optional<QString> &error)
    {
        if (!callback)
            return;
        try {
            callback(result, error);
        } catch (const std::exception &e) {
            logger().exception(QStringLiteral("Callback du dispatcher DVK pool a levé une exception"), e);
        } catch (...) {
            logger().exception(QStringLiteral("Callback du dispatcher DVK pool a levé une exception"));
        }
    }
};

// Pool threads carry the "dvk-pool" prefix, for the debugger and the log.
void name_pool_thread()
{
    QThread *thread = QThread::currentThread();
    if (thread->objectName().startsWith(QLatin1String("dvk-pool")))
        return;
    static std::atomic<int> next{0};
    const QString name = QStringLiteral("dvk-pool_%1").arg(next++);
    thread->setObjectName(name);
#if defined(Q_OS_LINUX)
    pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
#endif
}

// A pool that shutdown_pool has let go of. Its running actions finish on their
// own; it is never destroyed, since that would wait for them.
std::vector<QThreadPool *> g_retired_pools;

std::mutex g_pool_mutex;
QThreadPool *g_pool = nullptr;
QPointer<_DvkDispatcher> g_dispatcher;

}  // namespace

void dvk_session(const QString &ip, const std::function<void(DvkDriver &)> &action, int port, double timeout)
{
    auto transport = std::make_shared<TcpDriver>(timeout);
    if (!transport->connect(ip, port))
        throw DvkConnectionError(QStringLiteral("Connexion TCP impossible sur %1:%2").arg(ip).arg(port).toStdString());

    struct Closer
    {
        std::shared_ptr<TcpDriver> transport;
        QString ip;
        ~Closer()
        {
            try {
                transport->disconnect();
            } catch (const std::exception &e) {
                logger().exception(QStringLiteral("Déconnexion TCP de dvk_session échouée (ip=%1)").arg(ip), e);
            } catch (...) {
                logger().exception(QStringLiteral("Déconnexion TCP de dvk_session échouée (ip=%1)").arg(ip));
            }
        }
    } closer{transport, ip};

    DvkDriver dvk(transport);
    action(dvk);
}

void submit_dvk_action(const QString &ip, DvkAction action, DvkDone on_done, int port, double timeout)
{
    QThreadPool *pool = nullptr;
    QPointer<_DvkDispatcher> dispatcher;
    {
        std::lock_guard<std::mutex> g(g_pool_mutex);
        if (!g_dispatcher) {
            // Kept for the whole process: a late action may still post to it.
            g_dispatcher = new _DvkDispatcher;
        }
        if (!g_pool) {
            // Same priority for every action, so the pool takes them in submission order.
            g_pool = new QThreadPool;
            g_pool->setMaxThreadCount(_POOL_WORKERS);
        }
        pool = g_pool;
        dispatcher = g_dispatcher;
    }
    pool->start([ip, action = std::move(action), on_done = std::move(on_done), port, timeout, dispatcher] {
        name_pool_thread();
        QVariant result;
        std::optional<QString> error;
        try {
            dvk_session(
                ip, [&](DvkDriver &dvk) { result = action(dvk); }, port, timeout);
        } catch (const std::exception &e) {
            result = QVariant();
            error = link_support::exception_message(e);
        } catch (...) {
            result = QVariant();
            error = QStringLiteral("Exception");
        }
        if (dispatcher) {
            QMetaObject::invokeMethod(
                dispatcher.data(),
                [dispatcher, on_done, result, error] {
                    if (dispatcher)
                        dispatcher->_dispatch(on_done, result, error);
                },
                Qt::QueuedConnection);
        }
    });
}

void shutdown_pool()
{
    QThreadPool *pool = nullptr;
    {
        std::lock_guard<std::mutex> g(g_pool_mutex);
        std::swap(pool, g_pool);
        if (pool)
            g_retired_pools.push_back(pool);
    }
    if (pool)
        pool->clear();  // the queued actions never run; nothing waits for the running ones
}
