#pragma once

#include "link/ble_backend.h"
#include "link/link_transport.h"

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

class QObject;
class QThread;

// A failed Bluetooth LE operation; only scan lets it reach its caller.
class BleError : public std::runtime_error
{
public:
    explicit BleError(const QString &message);
    QString message() const;
};

// DVK frames over Bluetooth LE: requests written without response to
// CHAR_WRITE_UUID, each reply one notification of CHAR_NOTIFY_UUID.
// Every Bluetooth object lives on the private "BleDriverLoop" thread; callers
// post operations to it and wait at most `operation_limit` for each.
class BleDriver final : public LinkTransport
{
public:
    static constexpr std::chrono::milliseconds OPERATION_LIMIT{10000};
    static constexpr std::chrono::milliseconds SHUTDOWN_LIMIT{3000};

    // `factory` runs on the loop thread; empty means the platform backend.
    explicit BleDriver(double timeout = 0.5, BleBackendFactory factory = {},
                       std::chrono::milliseconds operation_limit = OPERATION_LIMIT);
    ~BleDriver() override;

    // Devices whose name begins with `prefix`, in discovery order.
    // Throws BleError when the scan fails or exceeds the operation limit.
    QList<BleScanRecord> scan(const QString &prefix = QString::fromLatin1(DEVICE_NAME_PREFIX), double scan_time = 5.0);

    bool connect(const QString &address);
    void disconnect() override;
    std::optional<QByteArray> send_and_recv(const QByteArray &data, double timeout) override;
    bool is_connected() const override;
    // The link holds no buffer of its own.
    void flush() override {}

    // Disconnects, then ends the loop thread (waiting at most SHUTDOWN_LIMIT).
    void shutdown();

    // The address of the connected device, empty otherwise.
    QString address() const;
    // The loop thread, while it runs (for checks).
    QThread *loop_thread() const;

private:
    struct Shared;
    struct OpResult;
    using Reply = std::function<void(OpResult)>;
    using LoopOp = std::function<void(Shared &, const Reply &)>;

    OpResult _run(const LoopOp &op, const std::function<void(Shared &)> &on_expiry);
    bool post(std::function<void(Shared &)> fn);

    std::shared_ptr<Shared> m_shared;
    std::chrono::milliseconds m_operation_limit;

    mutable std::mutex m_life_mutex;  // thread, context and running state
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;  // lives on the loop thread; posted work runs there
    bool m_running = false;

    mutable std::mutex m_address_mutex;
    QString m_address;
};
