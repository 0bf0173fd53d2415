// The network scan probing one loopback address whose "controller" answers
// every DVK read with bytes from the fuzz input. The rule: the scan sends its
// reads in the fixed order (serial number, description, Ethernet MAC, BLE MAC,
// regulation and BLE versions, update date, BACnet ids, checksums); it reports
// a controller only when the serial number came in a valid reply, and then
// each field holds the decoding of its own valid replies, or its unread form
// ("--", an empty description, no BACnet id). The harness decodes the replies
// it sent itself and traps on any difference.
//
// Input, per read: a byte m. With bit 7 set the reply is well formed for the
// request, its payload taken from the next bytes, and with bit 6 also set one
// bit of it (chosen by the following byte) is flipped; otherwise the reply is
// the next 3 + (m & 63) bytes as they are, their length byte set to match.
// When the input runs out the controller closes the connection.
#include "loopback_listener.h"

#include "network/qt_network_scan.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

quint16 crc16(const QByteArray &b, qsizetype n)
{
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= quint16(quint8(b[i])) << 8;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray frame(int dst, int src, int cmd, int obj, int conn, const QByteArray &payload)
{
    QByteArray f;
    f.append(char(dst)).append(char(src)).append(char(8 + payload.size())).append(char(cmd)).append(char(obj)).append(char(conn));
    f.append(payload);
    const quint16 crc = crc16(f, f.size());
    f.append(char(crc >> 8)).append(char(crc & 0xFF));
    return f;
}

struct Step
{
    int obj, conn;
};
// The reads of one controller, in order.
constexpr Step STEPS[] = {{4, 33}, {24, 1}, {4, 36}, {4, 37}, {4, 14}, {4, 15}, {4, 3}, {4, 4}, {4, 11}, {4, 8}, {4, 9}, {4, 12}, {4, 34}, {2, 117}, {2, 118}, {4, 5}, {4, 10}};
constexpr int N_STEPS = int(sizeof STEPS / sizeof STEPS[0]);

int reply_len(int obj) { return obj == 24 ? 30 : obj == 4 ? 12
                                             : obj == 2   ? 10
                                                          : 8; }

bool valid(const QByteArray &r, int obj, int conn)
{
    const int len = reply_len(obj);
    if (r.size() != len)
        return false;
    if (quint8(r[0]) != 255 || quint8(r[1]) != 42 || quint8(r[2]) != len || quint8(r[3]) != 102 || quint8(r[4]) != obj
        || quint8(r[5]) != conn)
        return false;
    return ((quint8(r[len - 2]) << 8) | quint8(r[len - 1])) == crc16(r, len - 2);
}

quint32 u32(const QByteArray &r) { return quint8(r[6]) | quint8(r[7]) << 8 | quint8(r[8]) << 16 | quint32(quint8(r[9])) << 24; }

QString hex2(quint32 v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }
QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }
QString two(quint32 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

class Peer
{
public:
    Peer(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    QList<QByteArray> requests, replies;

    // The next reply for `request`, or nothing once the input is used up.
    std::optional<QByteArray> reply_for(const QByteArray &request)
    {
        if (m_pos >= m_size)
            return std::nullopt;
        const uint8_t m = m_data[m_pos++];
        QByteArray r;
        if (m & 0x80) {
            const int obj = quint8(request[4]);
            QByteArray payload = take(reply_len(obj) - 8);
            payload.resize(reply_len(obj) - 8, '\0');
            r = frame(255, 42, quint8(request[3]), obj, quint8(request[5]), payload);
            if ((m & 0x40) && m_pos < m_size) {
                const int bit = m_data[m_pos++] % (r.size() * 8);
                r[bit / 8] = char(quint8(r[bit / 8]) ^ (1 << (bit % 8)));
            }
        } else {
            r = take(3 + (m & 63));
            if (r.size() < 3)
                return std::nullopt;
            r[2] = char(r.size());
        }
        return r;
    }

private:
    QByteArray take(int n)
    {
        const size_t k = std::min(size_t(n), m_size - m_pos);
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(k));
        m_pos += k;
        return out;
    }
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

bool read_exact(int fd, char *out, int n)
{
    for (int got = 0; got < n;) {
        const ssize_t k = ::recv(fd, out + got, size_t(n - got), 0);
        if (k <= 0)
            return false;
        got += int(k);
    }
    return true;
}

// Every connection in turn (the scan's bare connect probe first, then its
// session), each served until the client or the input ends.
void serve(int server, Peer &peer)
{
    for (int conn = 0; conn < 2; ++conn) {
        const int fd = ::accept(server, nullptr, nullptr);
        if (fd < 0)
            return;
        char req[8];
        bool open = true;
        while (open && read_exact(fd, req, 8)) {
            const QByteArray request(req, 8);
            const auto reply = peer.reply_for(request);
            peer.requests << request;
            if (!reply) {
                open = false;
                break;
            }
            peer.replies << *reply;
            open = ::send(fd, reply->constData(), size_t(reply->size()), MSG_NOSIGNAL) == reply->size();
        }
        const bool session = !peer.requests.isEmpty();
        ::close(fd);
        if (session)
            return;
    }
}

// The record the replies make, or nothing without a serial number.
std::optional<ScannedDevice> expected(const Peer &peer)
{
    QList<std::optional<QByteArray>> ok;  // the valid reply of each step
    for (int i = 0; i < N_STEPS; ++i) {
        const bool answered = i < peer.replies.size();
        ok << ((answered && valid(peer.replies[i], STEPS[i].obj, STEPS[i].conn)) ? std::optional(peer.replies[i])
                                                                                 : std::nullopt);
    }
    if (!ok[0])
        return std::nullopt;
    ScannedDevice d;
    d.ip = QStringLiteral("127.0.0.1");
    d.sn = hex8(u32(*ok[0]));
    if (ok[1]) {
        QString desc = QString::fromLatin1(ok[1]->constData() + 6, 22);
        while (desc.endsWith(QChar(0)))
            desc.chop(1);
        d.desc = desc;
    }
    const auto mac = [&](int lo, int hi, bool zero_is_none) -> QString {
        if (!ok[lo] || !ok[hi])
            return QStringLiteral("--");
        const quint32 l = u32(*ok[lo]), h = u32(*ok[hi]);
        if (zero_is_none && l == 0 && h == 0)
            return QStringLiteral("--");
        return QStringList{hex2(h >> 8), hex2(h), hex2(l >> 24), hex2(l >> 16), hex2(l >> 8), hex2(l)}.join(QLatin1Char(':'));
    };
    d.mac_eth = mac(2, 3, false);
    d.mac_ble = mac(4, 5, true);
    const auto version = [&](int v, int r) -> QString {
        if (!ok[v] || !ok[r])
            return QStringLiteral("--");
        const quint32 vw = u32(*ok[v]);
        return QStringLiteral("%1.%2.%3").arg(vw & 0xFFFF).arg(vw >> 16).arg(u32(*ok[r]) & 0xFFFF);
    };
    const auto boot = [&](int b) -> QString {
        if (!ok[b])
            return QStringLiteral("--");
        const quint32 w = u32(*ok[b]);
        return QStringLiteral("%1.%2").arg(w & 0xFFFF).arg(w >> 16);
    };
    d.fw_regul = version(6, 7);
    d.boot_regul = boot(8);
    d.fw_ble = version(9, 10);
    d.boot_ble = boot(11);
    if (ok[12]) {
        const quint32 w = u32(*ok[12]);
        d.fw_date = QStringLiteral("%1/%2/%3 %4:%5")
                        .arg(two((w >> 11) & 0x1F), two((w >> 16) & 0x0F), two(w >> 20), two((w >> 6) & 0x1F), two(w & 0x3F));
    }
    const auto word = [&](int i) -> std::optional<quint16> {
        if (!ok[i])
            return std::nullopt;
        return quint16(quint8(ok[i]->at(6)) | quint8(ok[i]->at(7)) << 8);
    };
    d.bn_slave = word(13);
    d.bn_master = word(14);
    if (ok[15])
        d.crc_regul = hex8(u32(*ok[15]));
    if (ok[16])
        d.crc_ble = hex8(u32(*ok[16]));
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_scan_reply";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static quint16 port = 0;
    static const int server = fuzz_net::loopback_listener(port);
    if (server < 0)
        return 0;

    Peer peer(data, size);
    std::thread controller(serve, server, std::ref(peer));

    _ScanWorker worker({QStringLiteral("127.0.0.1")}, port);
    std::mutex m;
    QList<ScannedDevice> found;
    int progress = 0;
    QObject::connect(
        &worker, &_ScanWorker::device_found, &worker, [&](const ScannedDevice &d) {
            std::lock_guard g(m);
            found << d;
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &_ScanWorker::progress, &worker, [&](int, int) {
            std::lock_guard g(m);
            ++progress;
        },
        Qt::DirectConnection);
    worker.run();
    controller.join();

    // The reads in their order, each one request of the tool's.
    require(peer.requests.size() <= N_STEPS);
    for (int i = 0; i < peer.requests.size(); ++i)
        require(peer.requests[i] == frame(42, 255, 102, STEPS[i].obj, STEPS[i].conn, {}));
    const auto want = expected(peer);
    require(progress == 1);
    require(found.size() == (want ? 1 : 0));
    if (want)
        require(found[0] == *want);
    // Without a serial number the scan asks nothing more.
    if (!want && !peer.replies.isEmpty())
        require(peer.requests.size() == 1);
    return 0;
}
