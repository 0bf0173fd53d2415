#include "network/qt_network_scan.h"
#include "network/network_log.h"

#include "link/app_constants.h"
#include "link/dvk_driver.h"
#include "link/native_socket.h"
#include "link/qt_dvk_pool.h"
#include "link/qt_logging.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>

#include <stdexcept>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace {

std::optional<int> prefix_of_mask(const QString &mask_text)
{
    const QString mask = mask_text.trimmed();
    if (mask.isEmpty())
        return std::nullopt;
    if (!mask.contains(QLatin1Char('.'))) {
        if (mask.size() > 2)
            return std::nullopt;
        for (QChar c : mask) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        const int prefix = mask.toInt();
        if (prefix > 32)
            return std::nullopt;
        return prefix;
    }
    const std::optional<quint32> word = ipv4_to_word(mask);
    if (!word)
        return std::nullopt;
    // A netmask is ones then zeros; a host mask the other way round.
    const quint32 inverted = ~*word;
    if ((inverted & (inverted + 1)) == 0)
        return std::popcount(*word);
    if ((*word & (*word + 1)) == 0)
        return 32 - std::popcount(*word);
    return std::nullopt;
}

quint32 mask_of_prefix(int prefix)
{
    return prefix == 0 ? 0u : ~quint32(0) << (32 - prefix);
}

}  // namespace

std::optional<Ipv4Range> parse_ipv4_range(const QString &start, const QString &mask)
{
    const std::optional<quint32> address = ipv4_to_word(start.trimmed());
    const std::optional<int> prefix = prefix_of_mask(mask);
    if (!address || !prefix)
        return std::nullopt;
    return Ipv4Range{*address & mask_of_prefix(*prefix), *prefix};
}

QString netmask_text(int prefix)
{
    return ipv4_from_word(mask_of_prefix(qBound(0, prefix, 32)));
}

std::pair<QString, QString> guess_range_from(const QString &local_ip, const QList<LocalInterfaceAddress> &interfaces)
{
    const std::pair<QString, QString> fallback{QStringLiteral("192.168.1.1"), QStringLiteral("255.255.255.0")};
    const std::optional<quint32> local = ipv4_to_word(local_ip);
    if (!local)
        return fallback;
    for (const LocalInterfaceAddress &entry : interfaces) {
        if (ipv4_to_word(entry.ip) != local)
            continue;
        // Wider than a /24 the proposal would sweep thousands of addresses.
        const int prefix = qMax(prefix_of_mask(entry.netmask).value_or(GUESS_MIN_PREFIX), GUESS_MIN_PREFIX);
        const QString netmask = netmask_text(prefix);
        return {ipv4_from_word((*local & 0xFFFFFF00u) | 1u), netmask};
    }
    return fallback;
}

std::pair<QString, QString> guess_local_range()
{
    try {
        // The connect of a datagram socket sends nothing: it only makes the
        // system pick the route, whose local end is the PC's own address.
        // Under the test suites' loopback guard the route asked for stays local.
        const bool loopback_only = qEnvironmentVariableIsSet("ORVELA_LOOPBACK_ONLY");
        QUdpSocket socket;
        socket.connectToHost(QHostAddress(loopback_only ? QStringLiteral("127.0.0.1") : QStringLiteral("8.8.8.8")), 80);
        if (!socket.waitForConnected(300))
            throw std::runtime_error(socket.errorString().toStdString());
        const QString local = socket.localAddress().toString();
        socket.close();
        QList<LocalInterfaceAddress> interfaces;
        for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    interfaces.append({entry.ip().toString(), entry.netmask().toString()});
            }
        }
        return guess_range_from(local, interfaces);
    } catch (const std::exception &e) {
        network_log().exception(QStringLiteral("Détection IP locale (gateway probe) échouée"), e);
    }
    return {QStringLiteral("192.168.1.1"), QStringLiteral("255.255.255.0")};
}

QStringList expand_range(const QString &start, const QString &mask)
{
    const std::optional<Ipv4Range> range = parse_ipv4_range(start, mask);
    if (!range || range->prefix < SCAN_MIN_PREFIX || range->prefix > 30)
        return {};
    const quint32 size = quint32(1) << (32 - range->prefix);
    QStringList hosts;
    hosts.reserve(qsizetype(size - 2));
    for (quint32 i = 1; i + 1 < size; ++i)
        hosts.append(ipv4_from_word(range->network + i));
    return hosts;
}

// ---------------------------------------------------------------- scan worker

struct _ScanWorker::State
{
    QStringList ips;
    int port = 5000;
    double reply_timeout = _ScanWorker::DVK_TIMEOUT;
    std::atomic<bool> stop{false};
    std::mutex mutex;  // done, found, completed, sessions
    std::condition_variable wake;
    int done = 0;
    int found = 0;
    int completed = 0;
    int sessions = 0;  // probes past their bare connect, not ended yet
};

namespace {

// How far a probe's thread stands below the window's: a weight a third of it.
constexpr int PROBE_NICE = 5;

// The reads of one controller; nothing when it gives no serial number.
std::optional<ScannedDevice> read_scanned_device(const DvkDriver &dvk, const QString &ip, double t)
{
    const std::optional<quint32> sn = dvk.read_flash_parameter(CONN_SN, t);
    if (!sn)
        return std::nullopt;
    ScannedDevice d;
    d.ip = ip;
    d.sn = format_hex8(*sn);
    d.desc = dvk.read_device_description(1, t).value_or(QString());

    const auto mac_l = dvk.read_flash_parameter(CONN_MAC_ADDR_L, t);
    const auto mac_h = dvk.read_flash_parameter(CONN_MAC_ADDR_H, t);
    if (mac_l && mac_h)
        d.mac_eth = _ScanWorker::_fmt_mac(*mac_l, *mac_h);
    const auto ble_l = dvk.read_flash_parameter(CONN_BLE_MAC_ADDR_L, t);
    const auto ble_h = dvk.read_flash_parameter(CONN_BLE_MAC_ADDR_H, t);
    if (ble_l && ble_h && (*ble_l != 0 || *ble_h != 0))
        d.mac_ble = _ScanWorker::_fmt_mac(*ble_l, *ble_h);

    const auto regul_v = dvk.read_flash_parameter(CONN_REGUL_VERS, t);
    const auto regul_r = dvk.read_flash_parameter(CONN_REGUL_REV, t);
    const auto regul_b = dvk.read_flash_parameter(CONN_REGUL_BOOT_VERS, t);
    if (regul_v && regul_r)
        d.fw_regul = format_fw_version(*regul_v, *regul_r);
    if (regul_b)
        d.boot_regul = format_boot_version(*regul_b);

    const auto ble_v = dvk.read_flash_parameter(CONN_BLE_VERS, t);
    const auto ble_r = dvk.read_flash_parameter(CONN_BLE_REV, t);
    const auto ble_b = dvk.read_flash_parameter(CONN_BLE_BOOT_VERS, t);
    if (ble_v && ble_r)
        d.fw_ble = format_fw_version(*ble_v, *ble_r);
    if (ble_b)
        d.boot_ble = format_boot_version(*ble_b);

    if (const auto date = dvk.read_flash_parameter(CONN_DATE_MAJ_FMW, t))
        d.fw_date = format_fw_date(*date);

    d.bn_slave = dvk.read_parameter(117, t);
    d.bn_master = dvk.read_parameter(118, t);

    if (const auto crc = dvk.read_flash_parameter(CONN_REGUL_CHECKSUM, t))
        d.crc_regul = format_hex8(*crc);
    if (const auto crc = dvk.read_flash_parameter(CONN_BLE_CHECKSUM, t))
        d.crc_ble = format_hex8(*crc);
    return d;
}

// A probe waits on the network far longer than it computes, while a window
// kept waiting for a core stalls: the probes give way to the window. Linux
// keeps a nice value per thread, which Qt's thread priorities do not reach:
// this is the one for the calling thread's probes.
std::optional<int> probe_nice()
{
#if defined(Q_OS_LINUX)
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        return std::min(own + PROBE_NICE, 19);
#endif
    return std::nullopt;
}

void give_way_to_the_window([[maybe_unused]] std::optional<int> nice)
{
#if defined(Q_OS_LINUX)
    if (nice)
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), *nice);
#endif
}

// The bare connect probes of a whole range, run from one thread, each with
// its own time-out: an address where nobody listens costs a socket, not a
// thread made and ended.
class ConnectSweep
{
public:
    struct Hooks
    {
        std::function<void(const QString &ip)> listening;  // on to its session
        std::function<void()> done;                        // no controller there
        // Sessions under way: with the connects, never more than
        // MAX_WORKERS at once, as many as the pool has threads.
        std::function<int()> sessions;
        std::function<void(std::chrono::milliseconds)> wait_for_a_session;
    };

    ConnectSweep(const QStringList &ips, int port, const std::atomic<bool> &stop)
        : m_ips(ips), m_port(port), m_stop(stop)
    {
    }
    ~ConnectSweep() { close_all(); }
    ConnectSweep(const ConnectSweep &) = delete;
    ConnectSweep &operator=(const ConnectSweep &) = delete;

    // Until every address has had its connect, or a stop. An address that
    // accepts goes on to its session; every other one is done here.
    void run(const Hooks &hooks)
    {
        using native_socket::Clock;
        const auto timeout = std::chrono::milliseconds(int(_ScanWorker::CONNECT_TIMEOUT * 1000));
        // A stop is seen within this, even while connects wait out their time-out.
        constexpr auto STOP_CHECK = std::chrono::milliseconds(20);
        while (!m_stop.load() && (m_next < m_ips.size() || !m_live.empty())) {
            int room = _ScanWorker::MAX_WORKERS - int(m_live.size()) - hooks.sessions();
            for (; room > 0 && m_next < m_ips.size(); --room) {
                QString error;
                const native_socket::Handle h = native_socket::begin_connect(m_ips[m_next], m_port, error);
                if (h == native_socket::invalid_handle)
                    hooks.done();
                else
                    m_live.push_back({{h}, m_next, Clock::now() + timeout});
                ++m_next;
            }
            if (m_live.empty()) {
                if (m_next < m_ips.size())
                    hooks.wait_for_a_session(STOP_CHECK);
                continue;
            }
            Clock::time_point until = Clock::now() + STOP_CHECK;
            for (const Live &l : m_live)
                until = std::min(until, l.deadline);
            m_pending.clear();
            for (const Live &l : m_live)
                m_pending.push_back(l.connect);
            const bool waited = native_socket::wait_connects(m_pending.data(), qsizetype(m_pending.size()), until);
            const Clock::time_point now = Clock::now();
            size_t kept = 0;
            for (size_t i = 0; i < m_live.size(); ++i) {
                const native_socket::PendingConnect &c = m_pending[i];
                if (waited && !c.ended && now < m_live[i].deadline) {
                    m_live[kept++] = m_live[i];
                    continue;
                }
                // Closed at once: the session opens a connection of its own.
                native_socket::close_handle(c.handle);
                if (c.connected && !m_stop.load())
                    hooks.listening(m_ips[m_live[i].index]);
                else
                    hooks.done();
            }
            m_live.resize(kept);
        }
    }

    // After a stop: every address not yet answered counts done.
    void abandon(const std::function<void()> &done)
    {
        const qsizetype left = qsizetype(m_live.size()) + (m_ips.size() - m_next);
        close_all();
        m_next = m_ips.size();
        for (qsizetype i = 0; i < left; ++i)
            done();
    }

private:
    struct Live
    {
        native_socket::PendingConnect connect;
        qsizetype index = 0;
        native_socket::Clock::time_point deadline;
    };

    void close_all()
    {
        for (const Live &l : m_live)
            native_socket::close_handle(l.connect.handle);
        m_live.clear();
    }

    const QStringList &m_ips;
    const int m_port;
    const std::atomic<bool> &m_stop;
    qsizetype m_next = 0;
    std::vector<Live> m_live;
    std::vector<native_socket::PendingConnect> m_pending;
};

}  // namespace

_ScanWorker::_ScanWorker(const QStringList &ip_list, int port, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>())
{
    qRegisterMetaType<ScannedDevice>();
    m_state->ips = ip_list;
    m_state->port = port;
}

_ScanWorker::~_ScanWorker() = default;

void _ScanWorker::set_reply_timeout(double seconds)
{
    m_state->reply_timeout = seconds;
}

void _ScanWorker::stop()
{
    m_state->stop.store(true);
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->wake.notify_all();
}

QString _ScanWorker::_fmt_mac(quint32 low32, quint32 high16)
{
    return mac_from_words(high16, low32);
}

void _ScanWorker::run()
{
    const std::shared_ptr<State> st = m_state;
    const int total = int(st->ips.size());

    // Sent under the lock: sent after it, two probes ending together could
    // post their counts out of order and the bar would step back.
    auto tick = [this, st, total] {
        std::lock_guard<std::mutex> g(st->mutex);
        Q_EMIT progress(++st->done, total);
    };
    auto completed = [st, tick] {
        try {
            tick();
        } catch (...) {
        }
        std::lock_guard<std::mutex> g(st->mutex);
        ++st->completed;
        st->wake.notify_all();
    };
    // The rest of a probe, once its bare connect found someone listening.
    auto session = [this, st](const QString &ip) {
        if (st->stop.load())
            return;
        std::optional<ScannedDevice> record;
        try {
            dvk_session(
                ip, [&](DvkDriver &dvk) { record = read_scanned_device(dvk, ip, st->reply_timeout); }, st->port,
                st->reply_timeout);
        } catch (const DvkConnectionError &) {
            return;  // no controller there
        }
        if (!record)
            return;
        {
            std::lock_guard<std::mutex> g(st->mutex);
            ++st->found;
        }
        Q_EMIT device_found(*record);
    };

    int found = 0;
    {
        QThreadPool pool;
        pool.setMaxThreadCount(MAX_WORKERS);
        pool.setStackSize(512 * 1024);
        pool.setThreadPriority(QThread::LowPriority);
        // The sweep too: it makes the probes' threads and begins their connects.
        const std::optional<int> nice = probe_nice();
        give_way_to_the_window(nice);
        ConnectSweep sweep(st->ips, st->port, st->stop);
        ConnectSweep::Hooks hooks;
        hooks.listening = [&](const QString &ip) {
            {
                std::lock_guard<std::mutex> g(st->mutex);
                ++st->sessions;
            }
            pool.start([ip, st, session, completed, nice] {
                give_way_to_the_window(nice);
                try {
                    session(ip);
                } catch (...) {
                    // A failed probe only counts as no controller.
                }
                {
                    std::lock_guard<std::mutex> g(st->mutex);
                    --st->sessions;
                }
                completed();
            });
        };
        hooks.done = completed;
        hooks.sessions = [st] {
            std::lock_guard<std::mutex> g(st->mutex);
            return st->sessions;
        };
        hooks.wait_for_a_session = [st](std::chrono::milliseconds at_most) {
            std::unique_lock<std::mutex> lk(st->mutex);
            st->wake.wait_for(lk, at_most,
                              [&] { return st->sessions < _ScanWorker::MAX_WORKERS || st->stop.load(); });
        };
        try {
            sweep.run(hooks);
        } catch (...) {
            network_log().exception(QStringLiteral("Sondage des adresses du scan"));
            // What the sweep left counts done, or the wait below never ends.
            sweep.abandon(completed);
        }
        {
            std::unique_lock<std::mutex> lk(st->mutex);
            st->wake.wait(lk, [&] { return st->completed >= total || st->stop.load(); });
            found = st->found;
        }
        try {
            Q_EMIT finished(found);
        } catch (...) {
            network_log().exception(QStringLiteral("Fin de scan réseau"));
        }
        // Addresses a stop left unprobed still count done, after the end,
        // as probes returning through their stop test would.
        sweep.abandon(completed);
        // Probes under way end on their own, those not started return at
        // once; the signals they still emit need this worker alive.
        pool.waitForDone();
    }
    // Deleted later on the GUI thread, where the window's guards see it go.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}
