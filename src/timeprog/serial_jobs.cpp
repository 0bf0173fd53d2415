#include "timeprog/serial_jobs.h"

#include "link/qt_logging.h"

#include <QRunnable>

#include <chrono>
#include <exception>

SerialJobQueue::SerialJobQueue()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("timeprog-jobs"));
}

SerialJobQueue::~SerialJobQueue()
{
    m_cancel = true;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_jobs.clear();
    }
    std::unique_lock<std::mutex> lk(m_mutex);
    m_idle.wait(lk, [this] { return !m_draining; });
    lk.unlock();
    m_pool.waitForDone();
}

void SerialJobQueue::set_executor(Executor executor)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_executor = std::move(executor);
}

void SerialJobQueue::post(Job job)
{
    Executor executor;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_draining)
            return;
        m_draining = true;
        executor = m_executor;
    }
    if (executor)
        executor([this] { drain(); });
    else
        m_pool.start([this] { drain(); });
}

void SerialJobQueue::drain()
{
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_jobs.empty()) {
                m_draining = false;
                m_idle.notify_all();
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception &e) {
            get_logger(QStringLiteral("timeprog")).exception(QStringLiteral("Échec d’une opération sur le contrôleur"), e);
        } catch (...) {
            get_logger(QStringLiteral("timeprog")).exception(QStringLiteral("Échec d’une opération sur le contrôleur"));
        }
    }
}

bool SerialJobQueue::wait_idle(int timeout_ms)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_idle.wait_for(lk, std::chrono::milliseconds(timeout_ms), [this] { return !m_draining; });
}
