/*
 * Implements the BLE central on Qt's asynchronous Bluetooth classes, turning their signals into
 * one callback per request. A scan collects devices and remembers them by address text, so that a
 * later connection can reuse the full device record. A client then goes through connection,
 * service discovery and subscription in that order, after which writes go out and notifications
 * come in. The client operations that must wait share a single callback slot, so only one may be
 * outstanding at a time. Dropping the client cuts its signals before closing it, which keeps late
 * events away from the next client.
 */
#include "link/ble_backend.h"

#include "link/ble_errors.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QHash>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>
#include <QMetaEnum>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

template <typename E>
QString enum_text(E value)
{
    // valueToKey() returns null for a value the enum does not declare; the bare number is reported
    // then.
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? QString::fromLatin1(key) : QString::number(int(value));
}

QString address_text(const QBluetoothDeviceInfo &info)
{
    // macOS reports no address, only a per-host UUID.
    if (info.address().isNull())
        return info.deviceUuid().toString(QUuid::WithoutBraces);
    return info.address().toString();
}

// Lives on the driver's loop thread; every Qt Bluetooth object it makes is its child.
class QtBleBackend final : public QObject, public BleBackend
{
public:
    // The QObject base deletes the remaining children after this class's members and callbacks are
    // gone, so their signals are disconnected first.
    ~QtBleBackend() override
    {
        stop_scan();
        drop();
    }

    void scan(int duration_ms, ScanDone done) override
    {
        // Must come before m_scan_done is set, because it clears that callback. An earlier scan
        // still running ends without a report.
        stop_scan();
        m_scan_done = std::move(done);
        m_found.clear();
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        QBluetoothDeviceDiscoveryAgent *agent = m_agent;
        // Updates go through remember() too, so a name or signal strength that arrives later
        // replaces the first one.
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                         [this](const QBluetoothDeviceInfo &info) { remember(info); });
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                         [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { remember(info); });
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, this, [this] { finish_scan({}); });
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, [this] { finish_scan({}); });
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                         [this, agent](QBluetoothDeviceDiscoveryAgent::Error e) {
                             QString text = agent->errorString();
                             if (text.isEmpty())
                                 text = enum_text(e);
                             finish_scan(ble_error_text(e, text));
                         });
        // 0 would mean "until stopped".
        duration_ms = std::max(duration_ms, 1);
        agent->setLowEnergyDiscoveryTimeout(duration_ms);
        // Where the platform ignores the discovery time-out, end the scan ourselves.
        if (agent->lowEnergyDiscoveryTimeout() != duration_ms) {
            // The timer can outlive its scan. The guard turns null if the agent was deleted, and
            // the comparison with m_agent spares a newer scan. stop() leads to the canceled
            // signal, which delivers what was found so far.
            QPointer<QBluetoothDeviceDiscoveryAgent> guard(agent);
            QTimer::singleShot(duration_ms, this, [this, guard] {
                if (guard && guard == m_agent && guard->isActive())
                    guard->stop();
            });
        }
        agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }

    void stop_scan() override
    {
        m_scan_done = {};
        if (!m_agent)
            return;
        QBluetoothDeviceDiscoveryAgent *agent = m_agent;
        m_agent = nullptr;
        // Cut before stop(), whose canceled signal would otherwise reach finish_scan(). Deletion
        // is deferred because a scan callback, running inside one of the agent's signals, may
        // start a new scan and arrive here.
        QObject::disconnect(agent, nullptr, this, nullptr);
        if (agent->isActive())
            agent->stop();
        agent->deleteLater();
    }

    void connect_device(const QString &address, Done done) override
    {
        drop();
        // value() gives an invalid record for an address the last successful scan did not list; a
        // minimal low energy record is then built from the text alone.
        QBluetoothDeviceInfo info = m_last_scan.value(address);
        if (!info.isValid()) {
            info = QBluetoothDeviceInfo(QBluetoothAddress(address), QString(), 0);
            info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
        }
        m_controller = QLowEnergyController::createCentral(info, this);
        QLowEnergyController *c = m_controller;
        // Set after drop(), which empties the slot, and before connectToDevice(), so that an early
        // error still finds its callback.
        m_pending = std::move(done);
        QObject::connect(c, &QLowEnergyController::connected, this, [this] {
            // Raised before finish(): the driver's callback calls discover() from inside it, and
            // discover() refuses to run while this is false.
            m_established = true;
            finish(std::nullopt);
        });
        QObject::connect(c, &QLowEnergyController::errorOccurred, this, [this, c](QLowEnergyController::Error e) {
            QString text = c->errorString();
            if (text.isEmpty())
                text = enum_text(e);
            finish(ble_error_text(e, text));
        });
        QObject::connect(c, &QLowEnergyController::discoveryFinished, this, [this] { on_services_found(); });
        QObject::connect(c, &QLowEnergyController::disconnected, this, [this] { on_link_lost(); });
        c->connectToDevice();
    }

    // Success needs two rounds: discoverServices() leads to on_services_found(), which requests
    // the service details, and only their arrival calls `done`.
    void discover(Done done) override
    {
        if (!m_controller || !m_established) {
            done(QStringLiteral("pas de client connecté"));
            return;
        }
        m_pending = std::move(done);
        m_controller->discoverServices();
    }

    void subscribe(bool enable, Done done) override
    {
        const QLowEnergyCharacteristic ch = characteristic(CHAR_NOTIFY_UUID);
        if (!ch.isValid()) {
            done(QStringLiteral("caractéristique %1 absente").arg(QLatin1String(CHAR_NOTIFY_UUID)));
            return;
        }
        const QLowEnergyDescriptor ccc = ch.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
        if (!ccc.isValid()) {
            done(QStringLiteral("descripteur de notification absent"));
            return;
        }
        m_pending = std::move(done);
        // The descriptor value is little-endian, so bytes 01 00 set bit 0, the notification bit.
        // The descriptorWritten signal or a service error completes the request.
        m_service->writeDescriptor(ccc, enable ? QByteArray::fromHex("0100") : QByteArray::fromHex("0000"));
    }

    void write(const QByteArray &data, Done done) override
    {
        const QLowEnergyCharacteristic ch = characteristic(CHAR_WRITE_UUID);
        if (!ch.isValid() || !is_device_connected()) {
            done(QStringLiteral("caractéristique %1 indisponible").arg(QLatin1String(CHAR_WRITE_UUID)));
            return;
        }
        // A write without response has no completion signal: it is done once queued.
        m_service->writeCharacteristic(ch, data, QLowEnergyService::WriteWithoutResponse);
        // Called directly, without going through m_pending. Success means the data was handed to
        // Qt, not that the controller received it.
        done(std::nullopt);
    }

    void disconnect_device(Done done) override
    {
        if (!m_controller || m_controller->state() == QLowEnergyController::UnconnectedState) {
            done(std::nullopt);
            return;
        }
        // Tells on_link_lost() that the coming disconnected signal is the requested one, so it
        // reports success and does not announce a lost link.
        m_closing = true;
        m_pending = std::move(done);
        m_controller->disconnectFromDevice();
    }

    void drop() override
    {
        // Emptied without being called: whoever drops the client gets no answer for its pending
        // operation.
        m_pending = {};
        m_established = false;
        m_closing = false;
        if (m_service) {
            QObject::disconnect(m_service, nullptr, this, nullptr);
            m_service->deleteLater();
            m_service = nullptr;
        }
        if (m_controller) {
            QLowEnergyController *c = m_controller;
            m_controller = nullptr;
            // Cut before disconnectFromDevice(), so the resulting disconnected signal cannot reach
            // on_link_lost().
            QObject::disconnect(c, nullptr, this, nullptr);
            if (c->state() != QLowEnergyController::UnconnectedState)
                c->disconnectFromDevice();
            // May be called from one of its own signals.
            c->deleteLater();
        }
    }

    bool is_device_connected() const override
    {
        if (!m_controller)
            return false;
        const auto s = m_controller->state();
        // Discovery moves the controller on from ConnectedState, so the two later states count as
        // connected too; without them write() would refuse every request after discovery.
        return s == QLowEnergyController::ConnectedState || s == QLowEnergyController::DiscoveringState
               || s == QLowEnergyController::DiscoveredState;
    }

private:
    void remember(const QBluetoothDeviceInfo &info)
    {
        const QString address = address_text(info);
        for (QBluetoothDeviceInfo &known : m_found) {
            if (address_text(known) == address) {
                // Replaced in place, which keeps one record per device and the order of discovery.
                known = info;
                return;
            }
        }
        m_found.append(info);
    }

    void finish_scan(const Error &error)
    {
        // Taken out before use, so a second end signal from the agent finds nothing to call, and
        // the callback may itself start a scan.
        ScanDone done = std::move(m_scan_done);
        m_scan_done = {};
        if (!done)
            return;
        QList<BleScanRecord> records;
        if (!error) {
            // Replaced only on success; after a failed scan the previous devices remain available
            // to connect_device().
            m_last_scan.clear();
            for (const QBluetoothDeviceInfo &info : std::as_const(m_found)) {
                const QString address = address_text(info);
                m_last_scan.insert(address, info);
                records.append(BleScanRecord{info.name(), address, int(info.rssi())});
            }
        }
        done(records, error);
    }

    void finish(const Error &error)
    {
        // The slot is emptied before the call because the callback often starts the next step,
        // which fills it again. Clearing it afterwards would lose that step's callback.
        Done done = std::move(m_pending);
        m_pending = {};
        if (done)
            done(error);
    }

    void on_services_found()
    {
        const QBluetoothUuid uuid(QString::fromLatin1(SERVICE_UUID));
        if (!m_controller->services().contains(uuid)) {
            finish(QStringLiteral("service %1 absent").arg(QLatin1String(SERVICE_UUID)));
            return;
        }
        m_service = m_controller->createServiceObject(uuid, this);
        if (!m_service) {
            finish(QStringLiteral("service %1 inaccessible").arg(QLatin1String(SERVICE_UUID)));
            return;
        }
        QLowEnergyService *s = m_service;
        // Characteristics and descriptors can be used only from this state on, so the other state
        // changes are ignored.
        QObject::connect(s, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState st) {
            if (st == QLowEnergyService::RemoteServiceDiscovered)
                finish(std::nullopt);
        });
        QObject::connect(s, &QLowEnergyService::errorOccurred, this,
                         [this](QLowEnergyService::ServiceError e) { finish(enum_text(e)); });
        QObject::connect(s, &QLowEnergyService::descriptorWritten, this,
                         [this](const QLowEnergyDescriptor &, const QByteArray &) { finish(std::nullopt); });
        QObject::connect(s, &QLowEnergyService::characteristicChanged, this,
                         [this](const QLowEnergyCharacteristic &ch, const QByteArray &value) {
                             if (ch.uuid() == QBluetoothUuid(QString::fromLatin1(CHAR_NOTIFY_UUID)) && on_notification)
                                 on_notification(value);
                         });
        s->discoverDetails();
    }

    void on_link_lost()
    {
        // Both flags are read and reset before any callback runs, since a callback may drop this
        // client or open another one.
        const bool was_up = m_established && !m_closing;
        const bool closing = m_closing;
        m_established = false;
        m_closing = false;
        if (closing) {
            finish(std::nullopt);
            return;
        }
        const QLowEnergyController *c = m_controller;
        // Does nothing when no operation is waiting. A link that closes before it was established
        // is reported here only, not through on_disconnected.
        finish(QStringLiteral("connexion fermée par l’appareil"));
        // The pending operation's callback may have dropped this client.
        if (was_up && c == m_controller && on_disconnected)
            on_disconnected();
    }

    QLowEnergyCharacteristic characteristic(const char *uuid) const
    {
        // Gives an invalid characteristic until the details are known; callers test isValid() and
        // report the failure themselves.
        if (!m_service || m_service->state() != QLowEnergyService::RemoteServiceDiscovered)
            return {};
        return m_service->characteristic(QBluetoothUuid(QString::fromLatin1(uuid)));
    }

    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    ScanDone m_scan_done;
    QList<QBluetoothDeviceInfo> m_found;
    // Devices of the last successful scan, keyed by address_text(), the same text connect_device()
    // receives.
    QHash<QString, QBluetoothDeviceInfo> m_last_scan;

    QLowEnergyController *m_controller = nullptr;
    QLowEnergyService *m_service = nullptr;
    // Callback of the one operation in progress; empty when none is waiting.
    Done m_pending;
    bool m_established = false;
    bool m_closing = false;
};

}  // namespace

std::unique_ptr<BleBackend> make_qt_ble_backend()
{
    // Call this on the thread that will run the backend: the QObject belongs to the thread that
    // creates it, and its timers and queued events are handled there.
    return std::make_unique<QtBleBackend>();
}
