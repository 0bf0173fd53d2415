#include "link/ble_driver.h"

#include "link/link_support.h"
#include "link/qt_logging.h"

#include <QMetaObject>
#include <QObject>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>

namespace {

using link_support::console_line;

QString limit_text(std::chrono::milliseconds limit)
{
    const qint64 ms = limit.count();
    if (ms % 1000 == 0)
        return QStringLiteral("délai de %1 s dépassé").arg(ms / 1000);
    return QStringLiteral("délai de %1 ms dépassé").arg(ms);
}

}  // namespace

BleError::BleError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString BleError::message() const
{
    return QString::fromUtf8(what());
}

struct BleDriver::OpResult
{
    BleBackend::Error error;
    QList<BleScanRecord> devices;

    static OpResult failure(const QString &text) { return OpResult{text, {}}; }
};

// State shared by the calling threads and the loop thread. Posted work holds
// it alive, so a loop that outlives its driver never touches freed memory.
struct BleDriver::Shared
{
    // Any thread.
    std::atomic<bool> flag{false};        // the link counts as up
    std::atomic<bool> has_client{false};  // connect succeeded and no disconnect since
    std::atomic<bool> client_up{false};   // the client reports itself connected
    std::atomic<quint64> attempt_counter{0};

    std::mutex reply_mutex;
    std::condition_variable reply_cv;
    bool reply_set = false;
    std::optional<QByteArray> reply_buffer;

    // Exchanges only, under the exchange lock: whether the last one took
    // exactly its reply, and when not, how long its reply may still be on the way.
    bool clean = true;
    std::chrono::steady_clock::duration straggler_wait{};
    std::chrono::steady_clock::time_point straggler_deadline{};

    // Loop thread only.
    std::unique_ptr<BleBackend> backend;
    quint64 attempt = 0;  // the connect attempt that owns the client; 0 for none

    void reset_reply()
    {
        std::lock_guard<std::mutex> g(reply_mutex);
        reply_set = false;
        reply_buffer.reset();
    }

    void set_reply(std::optional<QByteArray> value)
    {
        {
            std::lock_guard<std::mutex> g(reply_mutex);
            reply_buffer = std::move(value);
            reply_set = true;
        }
        reply_cv.notify_all();
    }

    // Wakes a waiting exchange after the flag was cleared.
    void wake_waiters()
    {
        {
            std::lock_guard<std::mutex> g(reply_mutex);
        }
        reply_cv.notify_all();
    }

    void on_notify(const QByteArray &value) { set_reply(value); }

    void on_disconnected()
    {
        console_line(QStringLiteral("BLE : connexion perdue"));
        client_up = false;
        flag = false;
        set_reply(std::nullopt);
    }

    void release_client()
    {
        if (backend)
            backend->drop();
        attempt = 0;
        client_up = false;
    }

    // One step of connect attempt `id` has reported. A step of an attempt that
    // was abandoned (its caller gave up) undoes what it opened; a failed step
    // tears the attempt down. Answers whether the attempt goes on.
    bool step_ok(quint64 id, const BleBackend::Error &error, const Reply &reply)
    {
        if (attempt != id) {
            if (!error && attempt == 0)
                backend->drop();
            return false;
        }
        if (error) {
            release_client();
            reply(OpResult::failure(*error));
            return false;
        }
        return true;
    }

    void abandon_attempt(quint64 id)
    {
        if (attempt == id)
            release_client();
    }
};

BleDriver::BleDriver(double timeout, BleBackendFactory factory, std::chrono::milliseconds operation_limit)
    : LinkTransport(timeout), m_shared(std::make_shared<Shared>()), m_operation_limit(operation_limit)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("BleDriverLoop"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    // Deleted on the loop thread as it ends.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_running = true;
    post([factory = std::move(factory)](Shared &s) {
        s.backend = factory ? factory() : make_qt_ble_backend();
        if (!s.backend)
            return;
        Shared *sp = &s;  // the backend is owned by the state it calls back
        s.backend->on_notification = [sp](const QByteArray &value) { sp->on_notify(value); };
        s.backend->on_disconnected = [sp] { sp->on_disconnected(); };
    });
    m_thread->start();
}

BleDriver::~BleDriver()
{
    shutdown();
}

bool BleDriver::post(std::function<void(Shared &)> fn)
{
    std::lock_guard<std::mutex> g(m_life_mutex);
    if (!m_running)
        return false;
    return QMetaObject::invokeMethod(
        m_context,
        [s = m_shared, fn = std::move(fn)] {
            try {
                fn(*s);
            } catch (const std::exception &e) {
                get_logger(QStringLiteral("BLE_driver")).exception(QStringLiteral("Opération BLE a levé une exception"), e);
            } catch (...) {
                get_logger(QStringLiteral("BLE_driver")).exception(QStringLiteral("Opération BLE a levé une exception"));
            }
        },
        Qt::QueuedConnection);
}

BleDriver::OpResult BleDriver::_run(const LoopOp &op, const std::function<void(Shared &)> &on_expiry)
{
    auto promise = std::make_shared<std::promise<OpResult>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::future<OpResult> future = promise->get_future();
    Reply reply = [promise, answered](OpResult r) {
        if (!answered->exchange(true))
            promise->set_value(std::move(r));
    };
    const bool posted = post([op, reply](Shared &s) {
        if (!s.backend) {
            reply(OpResult::failure(QStringLiteral("Bluetooth LE indisponible")));
            return;
        }
        try {
            op(s, reply);
        } catch (const std::exception &e) {
            reply(OpResult::failure(link_support::exception_message(e)));
        }
    });
    if (!posted)
        throw BleError(QStringLiteral("boucle Bluetooth LE arrêtée"));
    if (future.wait_for(m_operation_limit) != std::future_status::ready) {
        // The operation may still finish on the loop; on_expiry, queued behind
        // it, undoes whatever it leaves behind.
        if (on_expiry)
            post(on_expiry);
        throw BleError(limit_text(m_operation_limit));
    }
    OpResult r;
    try {
        r = future.get();
    } catch (const std::future_error &) {
        throw BleError(QStringLiteral("opération Bluetooth LE abandonnée"));
    }
    if (r.error)
        throw BleError(*r.error);
    return r;
}

QList<BleScanRecord> BleDriver::scan(const QString &prefix, double scan_time)
{
    const auto scan_wait = link_support::wait_of(std::min(scan_time, 3600.0));
    const int duration_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(scan_wait).count());
    const OpResult r = _run(
        [duration_ms](Shared &s, const Reply &reply) {
            s.backend->scan(duration_ms, [reply](const QList<BleScanRecord> &devices, const BleBackend::Error &error) {
                reply(OpResult{error, devices});
            });
        },
        [](Shared &s) {
            if (s.backend)
                s.backend->stop_scan();
        });
    QList<BleScanRecord> found;
    for (const BleScanRecord &d : r.devices) {
        if (!d.name.startsWith(prefix))
            continue;
        const bool seen = std::any_of(found.cbegin(), found.cend(),
                                      [&d](const BleScanRecord &f) { return f.address == d.address; });
        if (!seen)
            found.append(d);
    }
    return found;
}

bool BleDriver::connect(const QString &address)
{
    disconnect();
    const quint64 id = ++m_shared->attempt_counter;
    try {
        _run(
            [address, id](Shared &s, const Reply &reply) {
                s.attempt = id;
                Shared *sp = &s;
                s.backend->connect_device(address, [sp, id, reply](const BleBackend::Error &e) {
                    if (!sp->step_ok(id, e, reply))
                        return;
                    sp->backend->discover([sp, id, reply](const BleBackend::Error &e) {
                        if (!sp->step_ok(id, e, reply))
                            return;
                        sp->backend->subscribe(true, [sp, id, reply](const BleBackend::Error &e) {
                            if (!sp->step_ok(id, e, reply))
                                return;
                            sp->client_up = true;
                            reply(OpResult{});
                        });
                    });
                });
            },
            [id](Shared &s) { s.abandon_attempt(id); });
    } catch (const std::exception &e) {
        // Only the caller raises the flag, and only in time: an attempt that
        // completes after its limit is torn down on the loop and stays down.
        m_shared->flag = false;
        console_line(QStringLiteral("Erreur connexion BLE : %1").arg(link_support::exception_message(e)));
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_address_mutex);
        m_address = address;
    }
    m_shared->has_client = true;
    m_shared->flag = true;
    return true;
}

void BleDriver::disconnect()
{
    Shared &sh = *m_shared;
    sh.flag = false;
    // An exchange waiting for its reply ends now rather than at its time-out.
    sh.wake_waiters();
    if (sh.has_client.exchange(false)) {
        try {
            _run(
                [](Shared &s, const Reply &reply) {
                    s.attempt = 0;
                    if (!s.backend->is_device_connected()) {
                        s.release_client();
                        reply(OpResult{});
                        return;
                    }
                    Shared *sp = &s;
                    s.backend->subscribe(false, [sp, reply](const BleBackend::Error &) {
                        sp->backend->disconnect_device([sp, reply](const BleBackend::Error &e) {
                            sp->release_client();
                            reply(OpResult{e, {}});
                        });
                    });
                },
                [](Shared &s) { s.release_client(); });
        } catch (const std::exception &e) {
            console_line(QStringLiteral("Erreur deconnexion BLE : %1").arg(link_support::exception_message(e)));
        }
    }
    std::lock_guard<std::mutex> g(m_address_mutex);
    m_address.clear();
}

bool BleDriver::is_connected() const
{
    Shared &sh = *m_shared;
    if (!sh.flag)
        return false;
    if (sh.has_client && !sh.client_up) {
        sh.flag = false;
        return false;
    }
    return true;
}

std::optional<QByteArray> BleDriver::send_and_recv(const QByteArray &data, double timeout)
{
    Shared &sh = *m_shared;
    if (!is_connected())
        return std::nullopt;
    std::lock_guard<std::mutex> exchange(lock);
    if (!is_connected())
        return std::nullopt;
    // After an exchange that did not end cleanly, its reply may still come,
    // and when its request had the same command, object and connector as this
    // one nothing could tell the two notifications apart. So it is given its
    // time to land before this request goes out (the write step drops it), and
    // a notification right behind the first one this request gets shows that
    // one was late too (the controller answers in order: the last is this
    // request's). A healthy link skips both waits.
    const auto wait = link_support::wait_of(timeout);
    const bool suspect = !sh.clean;
    const auto settle = std::min(sh.straggler_wait, wait);
    sh.clean = false;
    sh.straggler_wait = link_support::straggler_window(wait);
    const auto reply = [&]() -> std::optional<QByteArray> {
        try {
            if (suspect) {
                std::unique_lock<std::mutex> lk(sh.reply_mutex);
                sh.reply_cv.wait_until(lk, sh.straggler_deadline, [&sh] { return !sh.flag; });
                if (!sh.flag)
                    return std::nullopt;
            }
            // Emptied on the loop thread in the step that writes: a notification
            // already queued there (a late or doubled reply to an earlier request)
            // is handled before this step, so it is never taken for this reply.
            _run(
                [data](Shared &s, const Reply &reply) {
                    s.reset_reply();
                    s.backend->write(data, [reply](const BleBackend::Error &e) { reply(OpResult{e, {}}); });
                },
                {});
            std::unique_lock<std::mutex> lk(sh.reply_mutex);
            if (!sh.reply_cv.wait_for(lk, wait, [&sh] { return sh.reply_set || !sh.flag; }))
                return std::nullopt;
            if (!sh.flag)
                return std::nullopt;
            std::optional<QByteArray> got = sh.reply_buffer;
            constexpr int MAX_NOTIFICATIONS = 4;  // a link this far behind gets nothing
            for (int n = 1; suspect; ++n) {
                sh.reply_set = false;
                if (!sh.reply_cv.wait_for(lk, settle, [&sh] { return sh.reply_set || !sh.flag; }))
                    break;  // quiet: nothing behind it
                if (!sh.flag || n == MAX_NOTIFICATIONS)
                    return std::nullopt;
                got = sh.reply_buffer;
            }
            sh.clean = got && got->size() >= 6 && got->mid(3, 3) == data.mid(3, 3);
            return got;
        } catch (const std::exception &e) {
            sh.flag = false;
            console_line(QStringLiteral("Erreur BLE send_and_recv : %1").arg(link_support::exception_message(e)));
            return std::nullopt;
        }
    }();
    if (!sh.clean)
        sh.straggler_deadline = std::chrono::steady_clock::now() + sh.straggler_wait;
    return reply;
}

void BleDriver::shutdown()
{
    {
        std::lock_guard<std::mutex> g(m_life_mutex);
        if (!m_running)
            return;
    }
    disconnect();
    QThread *thread = nullptr;
    {
        std::lock_guard<std::mutex> g(m_life_mutex);
        if (!m_running)
            return;
        m_running = false;
        thread = m_thread;
        m_thread = nullptr;
        // The backend and its Qt objects go on their own thread, then the loop ends.
        QMetaObject::invokeMethod(
            m_context,
            [s = m_shared] {
                s->backend.reset();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        m_context = nullptr;
    }
    if (thread->wait(QDeadlineTimer(SHUTDOWN_LIMIT))) {
        delete thread;
        return;
    }
    // A platform call holds the loop: never destroy a running thread.
    get_logger(QStringLiteral("BLE_driver")).warning(QStringLiteral("BleDriverLoop ne s’est pas arrêté à temps"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

QString BleDriver::address() const
{
    std::lock_guard<std::mutex> g(m_address_mutex);
    return m_address;
}

QThread *BleDriver::loop_thread() const
{
    std::lock_guard<std::mutex> g(m_life_mutex);
    return m_thread;
}
