/*
 * Simulates the Bluetooth LE side of a device link: backends scan, connect, discover, subscribe
 * and write against an in-memory radio state instead of hardware. A client has to connect,
 * discover and subscribe before a written request can come back as a notification; the request
 * goes to the device's responder, and the reply is scheduled on Qt timers. Fault settings are read
 * from the shared state when an operation reaches them, and the backends update counters there for
 * a test to read from another thread. Generation counters turn outstanding timer callbacks into
 * no-ops after a drop or a newer scan.
 */
#include "sim_ble.h"

#include "sim_controller.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>
#include <utility>

#include <mutex>

// Shared by the radio and its backends through a shared_ptr, so it lives as long as the last of
// them. The mutex is not recursive: code that already holds it must not call get, set, count or
// note_caller.
struct SimBleRadio::State
{
    mutable std::mutex m;
    QList<Device> devices;
    std::optional<QString> scan_error;
    int connect_delay_ms = 0;
    bool complete_after_drop = false;
    bool missing_service = false;
    bool refuse_subscribe = false;
    std::optional<QString> write_error;
    std::optional<QString> disconnect_error;

    int links = 0;
    int connects = 0;
    int subscribed = 0;
    int notifications = 0;
    int dropped_attempts = 0;
    QList<QByteArray> writes;
    QStringList threads;
    QList<QObject *> backends;

    // Returns a copy made under the lock, so a caller can loop over a list or run callbacks on the
    // result without holding the mutex.
    template <typename T>
    T get(const T State::*member) const
    {
        std::lock_guard<std::mutex> g(m);
        return this->*member;
    }
    template <typename T>
    void set(T State::*member, const T &value)
    {
        std::lock_guard<std::mutex> g(m);
        this->*member = value;
    }
    void count(int State::*member, int delta)
    {
        std::lock_guard<std::mutex> g(m);
        this->*member += delta;
    }
    // Keeps each thread name once, in order of first appearance, so the list stays short however
    // many calls are made.
    void note_caller()
    {
        const QString name = QThread::currentThread()->objectName();
        std::lock_guard<std::mutex> g(m);
        if (!threads.contains(name))
            threads.append(name);
    }
};

namespace {

// One central's view of the radio; lives on its driver's loop thread.
class SimBleBackend final : public QObject, public BleBackend
{
public:
    explicit SimBleBackend(std::shared_ptr<SimBleRadio::State> state) : st(std::move(state))
    {
        std::lock_guard<std::mutex> g(st->m);
        st->backends.append(this);
    }

    // Leaves the backend list first, so for_each_backend can no longer post to this object. The
    // inner scope frees the mutex before reset_client, whose counter updates lock it again and
    // would otherwise deadlock.
    ~SimBleBackend() override
    {
        {
            std::lock_guard<std::mutex> g(st->m);
            st->backends.removeAll(this);
        }
        reset_client();
    }

    // A new scan invalidates the one before it, whose callback then is not called. A configured
    // error is reported at once, from inside this call; otherwise the device list is read when the
    // time is up, so devices added during the scan are reported too.
    void scan(int duration_ms, ScanDone done) override
    {
        st->note_caller();
        const quint64 gen = ++m_scan_gen;
        if (const auto error = st->get(&SimBleRadio::State::scan_error)) {
            done({}, error);
            return;
        }
        QTimer::singleShot(duration_ms, this, [this, gen, done = std::move(done)] {
            if (gen != m_scan_gen)
                return;
            // Retires this scan before its callback runs, so the generation has already moved on
            // if the callback starts another scan.
            ++m_scan_gen;
            QList<BleScanRecord> records;
            for (const SimBleRadio::Device &d : st->get(&SimBleRadio::State::devices))
                records.append(BleScanRecord{d.name, d.address, d.rssi});
            done(records, std::nullopt);
        });
    }

    void stop_scan() override
    {
        st->note_caller();
        ++m_scan_gen;
    }

    // Drops the current link and pending work, then looks the address up. The loop does not stop
    // at a match, so with duplicate addresses the device added last wins.
    void connect_device(const QString &address, Done done) override
    {
        st->note_caller();
        reset_client();
        std::optional<SimBleRadio::Device> found;
        for (const SimBleRadio::Device &d : st->get(&SimBleRadio::State::devices)) {
            if (d.address == address)
                found = d;
        }
        if (!found || !found->responder) {
            // Reported through the event loop rather than from inside the call; a drop before then
            // suppresses the report.
            later(0, [done] { done(QStringLiteral("connexion refusée par l’appareil")); });
            return;
        }
        const int delay = st->get(&SimBleRadio::State::connect_delay_ms);
        if (delay < 0)
            return;
        const quint64 gen = m_gen;
        // Does not go through later(), which would swallow the callback after a drop: here the
        // timer has to fire anyway to count the dropped attempt and, if so configured, complete
        // it. An existing newer connection is left alone.
        QTimer::singleShot(delay, this, [this, gen, device = *found, done = std::move(done)] {
            if (gen != m_gen) {
                // Dropped meanwhile: gone, unless the platform completes it anyway.
                st->count(&SimBleRadio::State::dropped_attempts, 1);
                if (!st->get(&SimBleRadio::State::complete_after_drop) || m_connected)
                    return;
            }
            m_device = device;
            set_connected(true);
            st->count(&SimBleRadio::State::connects, 1);
            done(std::nullopt);
        });
    }

    void discover(Done done) override
    {
        st->note_caller();
        later(0, [this, done] {
            if (!m_connected)
                done(QStringLiteral("pas de connexion"));
            else if (st->get(&SimBleRadio::State::missing_service))
                done(QStringLiteral("service %1 absent").arg(QLatin1String(SERVICE_UUID)));
            else {
                m_discovered = true;
                done(std::nullopt);
            }
        });
    }

    void subscribe(bool enable, Done done) override
    {
        st->note_caller();
        later(0, [this, enable, done] {
            if (!m_connected || !m_discovered)
                done(QStringLiteral("pas de service découvert"));
            else if (enable && st->get(&SimBleRadio::State::refuse_subscribe))
                done(QStringLiteral("abonnement refusé"));
            else {
                set_subscribed(enable);
                done(std::nullopt);
            }
        });
    }

    // Reports the write as done before the reply is worked out, so completion of a write says
    // nothing about an answer. While an earlier reply is held, the request is queued and its
    // responder has not run yet.
    void write(const QByteArray &data, Done done) override
    {
        st->note_caller();
        if (!m_connected || !m_discovered) {
            done(QStringLiteral("pas de connexion"));
            return;
        }
        if (const auto error = st->get(&SimBleRadio::State::write_error)) {
            done(error);
            return;
        }
        {
            std::lock_guard<std::mutex> g(st->m);
            st->writes.append(data);
        }
        done(std::nullopt);
        if (m_held) {
            m_waiting.push_back(data);
            return;
        }
        answer(data);
    }

    // Needs a connected device, since m_device and its responder are set when a connection
    // completes. No reply from the responder means silence. A reply with a closed gate is parked
    // in m_held and polled every 5 ms.
    void answer(const QByteArray &request)
    {
        const std::optional<SimBleReply> reply = m_device.responder(request);
        if (!reply)
            return;
        if (reply->release && !reply->release->load()) {
            m_held = reply;
            later(5, [this] { send_when_released(); });
            return;
        }
        send(*reply);
    }

    void send_when_released()
    {
        if (!m_held)
            return;
        if (!m_held->release->load()) {
            later(5, [this] { send_when_released(); });
            return;
        }
        // Empties m_held before sending, because the loop below uses it to tell whether a queued
        // request was held in turn. If one was, the loop stops, and the poll started by answer()
        // takes up the rest of the queue later.
        const SimBleReply reply = *std::exchange(m_held, std::nullopt);
        send(reply);
        while (!m_held && !m_waiting.empty()) {
            const QByteArray next = m_waiting.front();
            m_waiting.pop_front();
            answer(next);
        }
    }

    // Schedules one or two notifications and perhaps a link loss. With delay_ms 20, split_gap_ms
    // 30 and a valid split, the head goes at 20 ms and the rest at 50 ms, and a close is also set
    // for 50 ms. A split point outside the bytes sends them whole; empty bytes send nothing but
    // can still close the link.
    void send(const SimBleReply &reply)
    {
        int last_ms = reply.delay_ms;
        if (reply.split_at > 0 && reply.split_at < reply.bytes.size()) {
            const QByteArray head = reply.bytes.left(reply.split_at);
            const QByteArray rest = reply.bytes.mid(reply.split_at);
            last_ms += reply.split_gap_ms;
            later(reply.delay_ms, [this, head] { deliver(head); });
            later(last_ms, [this, rest] { deliver(rest); });
        } else if (!reply.bytes.isEmpty()) {
            later(reply.delay_ms, [this, bytes = reply.bytes] { deliver(bytes); });
        }
        if (reply.close_after)
            later(last_ms, [this] { lose_link(); });
    }

    void disconnect_device(Done done) override
    {
        st->note_caller();
        if (!m_connected) {
            done(std::nullopt);
            return;
        }
        // On a configured error the link, subscription and discovery state stay as they were.
        later(0, [this, done] {
            if (const auto error = st->get(&SimBleRadio::State::disconnect_error)) {
                done(error);
                return;
            }
            set_subscribed(false);
            set_connected(false);
            m_discovered = false;
            done(std::nullopt);
        });
    }

    void drop() override
    {
        st->note_caller();
        reset_client();
    }

    bool is_device_connected() const override { return m_connected; }

    // Peripheral-side loss: unlike a drop it tells the client through on_disconnected. The
    // generation is not advanced, so timers still fire, but bytes due later are discarded by
    // deliver() since the subscription is off. State is cleared before the callback so that it
    // sees a closed link.
    void lose_link()
    {
        if (!m_connected)
            return;
        set_subscribed(false);
        set_connected(false);
        m_discovered = false;
        if (on_disconnected)
            on_disconnected();
    }

    void deliver(const QByteArray &value)
    {
        if (!m_subscribed || !on_notification)
            return;
        st->count(&SimBleRadio::State::notifications, 1);
        on_notification(value);
    }

private:
    // Runs fn after ms unless the client is dropped first.
    void later(int ms, std::function<void()> fn)
    {
        const quint64 gen = m_gen;
        QTimer::singleShot(ms, this, [this, gen, fn = std::move(fn)] {
            if (gen == m_gen)
                fn();
        });
    }

    // Advancing m_gen first disarms callbacks queued by later() and marks a pending connect as
    // dropped.
    void reset_client()
    {
        ++m_gen;
        m_held.reset();
        m_waiting.clear();
        set_subscribed(false);
        set_connected(false);
        m_discovered = false;
    }

    // Counts real transitions alone, so repeated resets do not push the shared link count below
    // the number of open links.
    void set_connected(bool on)
    {
        if (on == m_connected)
            return;
        m_connected = on;
        st->count(&SimBleRadio::State::links, on ? 1 : -1);
    }

    void set_subscribed(bool on)
    {
        if (on == m_subscribed)
            return;
        m_subscribed = on;
        st->count(&SimBleRadio::State::subscribed, on ? 1 : -1);
    }

    std::shared_ptr<SimBleRadio::State> st;
    quint64 m_scan_gen = 0;
    // Advanced by reset_client; a timer compares the value it captured with this one to learn
    // whether its client was dropped meanwhile.
    quint64 m_gen = 0;
    SimBleRadio::Device m_device;
    bool m_connected = false;
    bool m_discovered = false;
    bool m_subscribed = false;
    std::optional<SimBleReply> m_held;  // a reply kept back by a Hold fault
    std::deque<QByteArray> m_waiting;   // requests written after it, not yet answered
};

// The cast holds because SimBleBackend's constructor is what fills the list. Holding the mutex
// keeps a backend from finishing its destructor while it is being posted to. The call must stay
// queued: fn may lock the same mutex, which a direct call would find taken.
template <typename Fn>
void for_each_backend(SimBleRadio::State &st, Fn fn)
{
    std::lock_guard<std::mutex> g(st.m);
    for (QObject *o : std::as_const(st.backends)) {
        auto *b = static_cast<SimBleBackend *>(o);
        // Queued to the backend's own thread; dropped if it is gone by then.
        QMetaObject::invokeMethod(
            b, [b, fn] { fn(*b); }, Qt::QueuedConnection);
    }
}

}  // namespace

SimBleRadio::SimBleRadio() : d(std::make_shared<State>()) {}

SimBleRadio::~SimBleRadio() = default;

void SimBleRadio::add_device(const Device &device)
{
    std::lock_guard<std::mutex> g(d->m);
    d->devices.append(device);
}

void SimBleRadio::add_controller(const QString &name, const QString &address, int rssi, SimController &controller)
{
    // The responder keeps a plain pointer and runs on the backend's loop thread; process() does
    // its own locking. A missing reply stays missing, so the client sees silence.
    SimController *c = &controller;
    add_device(Device{name, address, rssi, [c](const QByteArray &request) -> std::optional<SimBleReply> {
                          const std::optional<SimReply> r = c->process(request);
                          if (!r)
                              return std::nullopt;
                          return SimBleReply{r->bytes, r->delay_ms, r->split_at, r->split_gap_ms, r->close_after,
                                             r->release};
                      }});
}

BleBackendFactory SimBleRadio::factory() const
{
    // Captures the state and not the radio, and each call makes a separate backend on that same
    // state.
    return [st = d]() -> std::unique_ptr<BleBackend> { return std::make_unique<SimBleBackend>(st); };
}

void SimBleRadio::set_scan_error(const std::optional<QString> &error)
{
    d->set(&State::scan_error, error);
}

void SimBleRadio::set_connect_delay_ms(int ms)
{
    d->set(&State::connect_delay_ms, ms);
}

void SimBleRadio::set_complete_after_drop(bool on)
{
    d->set(&State::complete_after_drop, on);
}

void SimBleRadio::set_missing_service(bool on)
{
    d->set(&State::missing_service, on);
}

void SimBleRadio::set_refuse_subscribe(bool on)
{
    d->set(&State::refuse_subscribe, on);
}

void SimBleRadio::set_write_error(const std::optional<QString> &error)
{
    d->set(&State::write_error, error);
}

void SimBleRadio::set_disconnect_error(const std::optional<QString> &error)
{
    d->set(&State::disconnect_error, error);
}

void SimBleRadio::lose_links()
{
    for_each_backend(*d, [](SimBleBackend &b) { b.lose_link(); });
}

void SimBleRadio::notify_all(const QByteArray &value)
{
    for_each_backend(*d, [value](SimBleBackend &b) { b.deliver(value); });
}

void SimBleRadio::stall_backends(int ms)
{
    for_each_backend(*d, [ms](SimBleBackend &) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

int SimBleRadio::link_count() const
{
    return d->get(&State::links);
}

int SimBleRadio::connects_completed() const
{
    return d->get(&State::connects);
}

int SimBleRadio::subscribed_count() const
{
    return d->get(&State::subscribed);
}

int SimBleRadio::dropped_attempts() const
{
    return d->get(&State::dropped_attempts);
}

int SimBleRadio::notifications_sent() const
{
    return d->get(&State::notifications);
}

QList<QByteArray> SimBleRadio::writes() const
{
    return d->get(&State::writes);
}

QStringList SimBleRadio::caller_threads() const
{
    return d->get(&State::threads);
}
