// A 160 KiB regulation image through the whole single-controller update
// (state switch, start, 160 data chunks, end check, return to the
// application, update date written over DVK) against the in-process
// simulated controller on loopback, with the controller's and the worker's
// waits set to zero; beside it the floor: the same 160 chunk round trips on a
// bare blocking socket. The two take turns over several rounds; the medians
// and their ratio are printed.
// Usage: bench_fw_upload [rounds, default 7]

#include "firmware/qt_firmware_workers.h"
#include "firmware/tcp_update_driver.h"
#include "link/number_format.h"
#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IMAGE_SIZE = 160 * 1024;
constexpr int CHUNKS = IMAGE_SIZE / CHUNK_SIZE;

void print(const QString &line) { std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QByteArray frame(quint8 cmd, const QByteArray &payload)
{
    QByteArray b;
    b.append(char(MAGIC_0));
    b.append(char(MAGIC_1));
    b.append(char(cmd));
    char len[2];
    qToLittleEndian<quint16>(quint16(6 + payload.size()), len);
    b.append(len, 2);
    b.append(char(FW_TYPE_APP_REGUL));
    b.append(payload);
    return b;
}

// The least a client can do per chunk: one send of the 1038-byte frame, then
// the acknowledgement read by its length field.
class BareUpload
{
public:
    BareUpload(quint16 port, const QByteArray &image)
    {
        for (int k = 0; k < CHUNKS; ++k) {
            QByteArray payload(8, '\0');
            qToLittleEndian<quint16>(quint16(k), payload.data());
            qToLittleEndian<quint32>(quint32(k * CHUNK_SIZE), payload.data() + 2);
            qToLittleEndian<quint16>(quint16(CHUNK_SIZE), payload.data() + 6);
            payload.append(image.mid(k * CHUNK_SIZE, CHUNK_SIZE));
            m_chunks << frame(CMD_UPDATE_DATA, payload);
        }
        QByteArray start(8, '\0');
        qToLittleEndian<quint32>(quint32(image.size()), start.data());
        m_start = frame(CMD_UPDATE_START, start);
        m_abort = frame(CMD_UPDATE_ABORT, {});
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~BareUpload() { ::close(m_fd); }
    bool ok() const { return m_ok; }

    // Seconds for the chunks alone; the upload is opened before and aborted after.
    double run()
    {
        exchange(m_start);
        const auto t0 = Clock::now();
        for (const QByteArray &chunk : m_chunks)
            exchange(chunk);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        exchange(m_abort);
        return s;
    }

private:
    void exchange(const QByteArray &request)
    {
        if (!m_ok || ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
            m_ok = false;
            return;
        }
        char buf[64];
        if (!read_exact(buf, 5))
            return;
        const int len = qFromLittleEndian<quint16>(buf + 3);
        if (len < 5 || len > int(sizeof buf) || !read_exact(buf + 5, len - 5))
            m_ok = false;
    }

    bool read_exact(char *buf, int n)
    {
        int got = 0;
        while (got < n) {
            const ssize_t r = ::recv(m_fd, buf + got, size_t(n - got), 0);
            if (r <= 0) {
                m_ok = false;
                return false;
            }
            got += int(r);
        }
        return true;
    }

    QList<QByteArray> m_chunks;
    QByteArray m_start, m_abort;
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = std::max(argc > 1 ? std::atoi(argv[1]) : 7, 1);

    SimController dvk;
    SimTcpServer dvk_server(dvk);
    SimFwController fw;
    fw.set_transition_ms(0);
    fw.set_ble_step_ms(0);
    fw.set_dvk_side(&dvk);
    SimFwServer fw_server(fw);
    if (!dvk_server.start(QStringLiteral("127.0.0.1"), 0) || !fw_server.start(QStringLiteral("127.0.0.1"), 0)) {
        std::fputs("cannot start the simulated controller\n", stderr);
        return 1;
    }

    QByteArray image(IMAGE_SIZE, '\0');
    for (int i = 0; i < IMAGE_SIZE; ++i)
        image[i] = char((i * 31 + 7) & 0xFF);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("regul.bin"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        std::fputs("cannot write the image\n", stderr);
        return 1;
    }
    file.close();

    FwTiming timing;
    timing.pause_ms = 0;
    timing.update_port = fw_server.port();
    timing.dvk_port = dvk_server.port();

    std::vector<double> whole, floor;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto update = [&] {
            TcpFwWorker worker(QStringLiteral("127.0.0.1"), path, FW_TYPE_APP_REGUL, nullptr);
            worker.set_timing(timing);
            bool success = false;
            QObject::connect(&worker, &FwWorker::finished, [&success](bool ok, const QString &) { success = ok; });
            const auto t0 = Clock::now();
            if (qEnvironmentVariableIsSet("FW_BENCH_TRACE"))
                QObject::connect(&worker, &FwWorker::log_msg, [t0](const QString &text, const QString &) {
                    print(QStringLiteral("%1 ms  %2").arg(format_fixed(std::chrono::duration<double>(Clock::now() - t0).count() * 1000, 2), text));
                });
            worker.run();
            whole.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            failures += success ? 0 : 1;
        };
        const auto bare = [&] {
            fw.set_state(simfw::BOOTLOADER);
            BareUpload upload(fw_server.port(), image);
            floor.push_back(upload.run());
            failures += upload.ok() ? 0 : 1;
            fw.set_state(simfw::APP);
        };
        // Alternate which side goes first, so a slow moment does not fall on one side only.
        if (round % 2) {
            bare();
            update();
        } else {
            update();
            bare();
        }
    }

    const double w = median(whole), f = median(floor);
    const auto ms = [](double s) { return format_fixed(s * 1000.0, 1); };
    print(QStringLiteral("%1 rounds, %2 chunks of %3 bytes").arg(rounds).arg(CHUNKS).arg(CHUNK_SIZE));
    print(QStringLiteral("whole update (worker) : median %1 ms (min %2, max %3)")
              .arg(ms(w), ms(*std::min_element(whole.begin(), whole.end())), ms(*std::max_element(whole.begin(), whole.end()))));
    print(QStringLiteral("bare chunk round trips: median %1 ms (min %2, max %3)")
              .arg(ms(f), ms(*std::min_element(floor.begin(), floor.end())), ms(*std::max_element(floor.begin(), floor.end()))));
    // Per round as well: both sides of a round ran under the same load.
    std::vector<double> ratios;
    for (size_t r = 0; r < whole.size(); ++r)
        ratios.push_back(whole[r] / floor[r]);
    print(QStringLiteral("ratio: %1 of medians, %2 median of rounds (aim: at most 1.5)")
              .arg(format_fixed(w / f, 2), format_fixed(median(ratios), 2)));
    print(QStringLiteral("failed runs: %1").arg(failures));
    return failures ? 2 : 0;
}
