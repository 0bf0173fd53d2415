/*
 * Wraps another BleBackend and forwards every call to it, changing only how long a scan lasts.
 * Callbacks set on the wrapper are handed to the inner backend as part of forwarding.
 */
#pragma once
// The simulated radio's backend with its scans cut short, so a test does not
// sit through the connection form's five-second scan.

#include "link/ble_backend.h"

#include <memory>
#include <utility>

class QuickScanBackend : public BleBackend
{
public:
    explicit QuickScanBackend(std::unique_ptr<BleBackend> inner) : m_inner(std::move(inner)) {}

    // The caller's duration is ignored: whatever is asked for, the inner backend gets 20.
    void scan(int, ScanDone done) override { sync()->scan(20, std::move(done)); }
    void stop_scan() override { sync()->stop_scan(); }
    void connect_device(const QString &address, Done done) override { sync()->connect_device(address, std::move(done)); }
    void discover(Done done) override { sync()->discover(std::move(done)); }
    void subscribe(bool enable, Done done) override { sync()->subscribe(enable, std::move(done)); }
    void write(const QByteArray &data, Done done) override { sync()->write(data, std::move(done)); }
    void disconnect_device(Done done) override { sync()->disconnect_device(std::move(done)); }
    void drop() override { sync()->drop(); }
    bool is_device_connected() const override { return m_inner->is_device_connected(); }

private:
    BleBackend *sync()
    {
        // Copied again on each forwarded call because callbacks may be assigned after
        // construction; one assigned later reaches the inner backend only with the next such call.
        m_inner->on_notification = on_notification;
        m_inner->on_disconnected = on_disconnected;
        return m_inner.get();
    }

    std::unique_ptr<BleBackend> m_inner;
};
