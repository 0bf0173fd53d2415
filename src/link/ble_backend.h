#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The controller's GATT layout and advertised name.
inline constexpr const char *SERVICE_UUID = "0000FE40-8E22-4541-9D4C-21EDAE82ED19";
inline constexpr const char *CHAR_WRITE_UUID = "0000FE41-8E22-4541-9D4C-21EDAE82ED19";
inline constexpr const char *CHAR_NOTIFY_UUID = "0000FE42-8E22-4541-9D4C-21EDAE82ED19";
inline constexpr const char *DEVICE_NAME_PREFIX = "ORVELA3-";

// One device seen by a scan. `address` is opaque text (a UUID on macOS).
struct BleScanRecord
{
    QString name;
    QString address;
    int rssi = 0;
};

// The GATT central as BleDriver uses it. A backend is made, used and destroyed
// on the driver's loop thread only; every call returns at once and reports
// through its callback on that thread (possibly from inside the call).
// An error is a text; success is std::nullopt.
class BleBackend
{
public:
    using Error = std::optional<QString>;
    using Done = std::function<void(const Error &error)>;
    using ScanDone = std::function<void(const QList<BleScanRecord> &devices, const Error &error)>;

    virtual ~BleBackend() = default;

    // Discovers devices for `duration_ms`; one record per device, in discovery
    // order, named by the device's own name, else its advertised local name.
    virtual void scan(int duration_ms, ScanDone done) = 0;
    // Abandons a running scan; its callback is not called any more.
    virtual void stop_scan() = 0;

    // Opens a client for `address` (using the device found by the last scan
    // when there is one) and connects it.
    virtual void connect_device(const QString &address, Done done) = 0;
    // Finds SERVICE_UUID and the details of its characteristics.
    virtual void discover(Done done) = 0;
    // Writes the notify characteristic's client configuration descriptor:
    // 0x0100 to enable notifications, 0x0000 to end them.
    virtual void subscribe(bool enable, Done done) = 0;
    // Writes to CHAR_WRITE_UUID without response.
    virtual void write(const QByteArray &data, Done done) = 0;
    // Disconnects the client politely; the client stays until drop().
    virtual void disconnect_device(Done done) = 0;
    // Forgets the client at once, whatever it is doing: no callback of the
    // dropped client (pending Done, notification, disconnect notice) follows.
    virtual void drop() = 0;
    virtual bool is_device_connected() const = 0;

    // Set by the driver before any other call.
    std::function<void(const QByteArray &value)> on_notification;
    // The link of the client was lost without drop() or disconnect_device().
    std::function<void()> on_disconnected;
};

using BleBackendFactory = std::function<std::unique_ptr<BleBackend>()>;

// The platform backend (QLowEnergyController, QBluetoothDeviceDiscoveryAgent).
std::unique_ptr<BleBackend> make_qt_ble_backend();
