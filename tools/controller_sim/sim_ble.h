#pragma once

#include "link/ble_backend.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// What a simulated peripheral sends back for one written request: one
// notification after delay_ms, or two when split_at > 0 (the rest after
// split_gap_ms), as the other front ends apply a SimReply.
struct SimBleReply
{
    QByteArray bytes;
    int delay_ms = 0;
    int split_at = -1;
    int split_gap_ms = 0;
    bool close_after = false;  // the peripheral goes away once the bytes are sent
    // Set by a Hold fault: sent only once it reads true; requests written
    // meanwhile are answered after it, in order.
    std::shared_ptr<const std::atomic<bool>> release;
};

class SimController;

// A Bluetooth LE neighbourhood for tests: advertising devices, some of them
// controllers answering DVK frames, with faults on demand. Every member is
// thread-safe; the backends it makes run on their driver's loop thread.
class SimBleRadio
{
public:
    using Responder = std::function<std::optional<SimBleReply>(const QByteArray &request)>;

    struct Device
    {
        QString name;
        QString address;
        int rssi = -60;
        Responder responder;  // empty: advertises but refuses connections
    };

    SimBleRadio();
    ~SimBleRadio();
    SimBleRadio(const SimBleRadio &) = delete;
    SimBleRadio &operator=(const SimBleRadio &) = delete;

    void add_device(const Device &device);
    // A controller advertised as `name` that answers through `controller`,
    // which must outlive the drivers using this radio.
    void add_controller(const QString &name, const QString &address, int rssi, SimController &controller);

    // Backends bound to this radio, for BleDriver. They keep the radio's state
    // alive, so the radio may go before its drivers.
    BleBackendFactory factory() const;

    // Faults.
    void set_scan_error(const std::optional<QString> &error);
    // -1: a connection never completes (device out of range).
    void set_connect_delay_ms(int ms);
    // A connection attempt that its client dropped still completes and
    // reports, like a platform that does not cancel a pending connect.
    void set_complete_after_drop(bool on);
    void set_missing_service(bool on);
    void set_refuse_subscribe(bool on);
    void set_write_error(const std::optional<QString> &error);
    // A polite disconnection fails (the link stays until the client is dropped).
    void set_disconnect_error(const std::optional<QString> &error);
    // Every connected peripheral goes out of range: its client gets the disconnect notice.
    void lose_links();
    // A notification nobody asked for, to every subscribed client.
    void notify_all(const QByteArray &value);
    // Keeps every backend's thread busy for `ms` before it handles what is
    // queued after this call, like a loaded host: what is posted meanwhile
    // (a late notification, the next write) is handled after it, in order.
    void stall_backends(int ms);

    // Observation.
    int link_count() const;          // clients connected to a peripheral now
    int connects_completed() const;  // connections that came up, dropped attempts included
    int dropped_attempts() const;    // connection attempts whose time came after their client dropped them
    int subscribed_count() const;    // clients with notifications enabled now
    int notifications_sent() const;  // notifications handed to subscribed clients so far
    QList<QByteArray> writes() const;
    // Names of the threads that called the backends (all "BleDriverLoop" when sound).
    QStringList caller_threads() const;

    struct State;

private:
    std::shared_ptr<State> d;
};
