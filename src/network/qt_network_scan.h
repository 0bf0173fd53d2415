#pragma once

// Discovery of controllers on a LAN: the range proposal and expansion, and the
// scan worker that probes every address of a range on the DVK port.

#include "link/scanned_device.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// An IPv4 network read from a start address and a mask.
struct Ipv4Range
{
    quint32 network = 0;
    int prefix = 0;
};

// The widest range a scan accepts: a /16 already holds 65 534 hosts.
inline constexpr int SCAN_MIN_PREFIX = 16;
// The widest range the proposal gives.
inline constexpr int GUESS_MIN_PREFIX = 24;

// Strict decimal start address; the mask dotted ("255.255.255.0"), as a host
// mask ("0.0.0.255") or as a prefix length ("24"). Nothing for a bad address
// or a non-contiguous mask. Host bits of the start are dropped.
std::optional<Ipv4Range> parse_ipv4_range(const QString &start, const QString &mask);

// Dotted netmask of a prefix length.
QString netmask_text(int prefix);

// The local interface whose address is `local` (its netmask, empty when it
// gives none); the test of _guess_range's second step.
struct LocalInterfaceAddress
{
    QString ip;
    QString netmask;
};
std::pair<QString, QString> guess_range_from(const QString &local_ip, const QList<LocalInterfaceAddress> &interfaces);

// The range around the PC's address on its default route, at most a /24;
// "192.168.1.1" / "255.255.255.0" when it cannot be found. Never throws.
std::pair<QString, QString> guess_local_range();

// Host addresses of the range, ascending, network and broadcast left out;
// nothing for an invalid range, one without hosts or one wider than a /16.
QStringList expand_range(const QString &start, const QString &mask);

class _ScanWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr double CONNECT_TIMEOUT = 0.1;
    static constexpr double DVK_TIMEOUT = 0.4;
    static constexpr int MAX_WORKERS = 512;

    explicit _ScanWorker(const QStringList &ip_list, int port = 5000, QObject *parent = nullptr);
    ~_ScanWorker() override;

    // Before run(): the time each read of a controller may take.
    void set_reply_timeout(double seconds);

    // Any thread, any time.
    void stop();

    static QString _fmt_mac(quint32 low32, quint32 high16);

    struct State;

public Q_SLOTS:
    // Blocks its thread until the probes are done (or a stop), emits finished,
    // then waits for the probes still under way before it returns.
    void run();

Q_SIGNALS:
    void device_found(const ScannedDevice &record);
    void progress(int done, int total);
    void finished(int found);

private:
    std::shared_ptr<State> m_state;
};
