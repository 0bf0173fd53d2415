#include "link/qt_dvk_pool.h"

#include "link/qt_logging.h"
#include "link/tcp_driver.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cxxabi.h>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

const Logger &logger()
{
    return get_logger(QStringLiteral("qt_dvk_pool"));
}

QString kind_name(const std::exception &e)
{
    int status = 0;
    const char *mangled = typeid(e).name();
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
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

// A small FIFO pool with named threads. Threads are detached: stopping never
// waits for a running action, which finishes on its own and then exits.
class DvkPool : public std::enable_shared_from_this<DvkPool>
{
public:
    using Job = std::function<void()>;

    void submit(Job job)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_stopped)
            return;
        m_queue.push_back(std::move(job));
        if (int(m_queue.size()) > m_idle && m_threads < _POOL_WORKERS) {
            ++m_threads;
            const int index = m_threads;
            auto self = shared_from_this();
            std::thread([self, index] { self->worker(index); }).detach();
        } else {
            m_cv.notify_one();
        }
    }

    void stop()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stopped = true;
        m_queue.clear();
        m_cv.notify_all();
    }

private:
    void worker(int index)
    {
        const QString name = QStringLiteral("dvk-pool_%1").arg(index - 1);
        QThread::currentThread()->setObjectName(name);
        pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lk(m_mutex);
                ++m_idle;
                m_cv.wait(lk, [this] { return m_stopped || !m_queue.empty(); });
                --m_idle;
                if (m_stopped) {
                    --m_threads;
                    return;
                }
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_queue;
    int m_threads = 0;
    int m_idle = 0;
    bool m_stopped = false;
};

std::mutex g_pool_mutex;
std::shared_ptr<DvkPool> g_pool;
QPointer<_DvkDispatcher> g_dispatcher;

} // namespace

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
    std::shared_ptr<DvkPool> pool;
    QPointer<_DvkDispatcher> dispatcher;
    {
        std::lock_guard<std::mutex> g(g_pool_mutex);
        if (!g_dispatcher) {
            // Kept for the whole process: a late action may still post to it.
            g_dispatcher = new _DvkDispatcher;
        }
        if (!g_pool)
            g_pool = std::make_shared<DvkPool>();
        pool = g_pool;
        dispatcher = g_dispatcher;
    }
    pool->submit([ip, action = std::move(action), on_done = std::move(on_done), port, timeout, dispatcher] {
        QVariant result;
        std::optional<QString> error;
        try {
            dvk_session(ip, [&](DvkDriver &dvk) { result = action(dvk); }, port, timeout);
        } catch (const std::exception &e) {
            result = QVariant();
            const QString message = QString::fromUtf8(e.what());
            error = message.isEmpty() ? kind_name(e) : message;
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
    std::shared_ptr<DvkPool> pool;
    {
        std::lock_guard<std::mutex> g(g_pool_mutex);
        pool.swap(g_pool);
    }
    if (pool)
        pool->stop();
}
