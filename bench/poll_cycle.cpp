// One poll cycle's seven exchanges (date + six variable groups) against the
// in-process simulated controller on loopback, three ways:
//   bare    - a plain blocking socket, requests prebuilt, replies read by length
//   client  - DvkDriver over TcpDriver
//   worker  - a whole PollWorker cycle (decode and result map included)
// Usage: bench_poll_cycle [seconds per run, default 3]

#include "link/dvk_frame.h"
#include "link/qt_workers.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double cycles_per_second(double seconds, F &&cycle)
{
    for (int i = 0; i < 50; ++i)  // warm-up
        cycle();
    long n = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        cycle();
        ++n;
    }
    return double(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

bool read_exact(int fd, char *buf, int n)
{
    int got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buf + got, size_t(n - got), 0);
        if (r <= 0)
            return false;
        got += int(r);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;

    SimController sim;
    SimTcpServer server(sim);
    if (!server.start(QStringLiteral("127.0.0.1"), 0)) {
        std::fputs("cannot start the simulated controller\n", stderr);
        return 1;
    }

    // Bare loop.
    QList<QByteArray> requests{dvk::build_request(dvk::CMD_READ, 13, 0)};
    for (int g = 0; g < 6; ++g)
        requests << dvk::build_request(dvk::CMD_READ, 10, quint8(g));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::fputs("bare connect failed\n", stderr);
        return 1;
    }
    bool bare_ok = true;
    const double bare = cycles_per_second(seconds, [&] {
        char buf[256];
        for (const QByteArray &req : requests) {
            if (::send(fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL) != req.size() || !read_exact(fd, buf, 3)
                || !read_exact(fd, buf + 3, static_cast<quint8>(buf[2]) - 3))
                bare_ok = false;
        }
    });
    ::close(fd);

    // Client.
    auto tcp = std::make_shared<TcpDriver>(0.5);
    if (!tcp->connect(QStringLiteral("127.0.0.1"), server.port()))
        return 1;
    DvkDriver dvk(tcp);
    long client_misses = 0;
    const double client = cycles_per_second(seconds, [&] {
        if (!dvk.read_date_time(0.5))
            ++client_misses;
        for (int g = 0; g < 6; ++g)
            if (!dvk.read_group_variable(g, 0.5))
                ++client_misses;
    });
    tcp->disconnect();

    // Whole worker cycle.
    AppCore core;
    core._ack_timeout = 0.5;
    if (!core.tcp()->connect(QStringLiteral("127.0.0.1"), server.port()))
        return 1;
    PollWorker worker(&core);
    long results = 0;
    QObject::connect(&worker, &PollWorker::result_ready, [&] { ++results; });
    const double full = cycles_per_second(seconds, [&] { worker.run_one_cycle(); });

    // Decoding alone, on one cycle's groups.
    QHash<int, DvkDriver::GroupValues> groups;
    for (int g = 0; g < 6; ++g)
        groups.insert(g, *sim.variable_group(g));
    const double decode = cycles_per_second(seconds / 3, [&] { (void)decode_poll_groups(CONFIGS_LIST, groups); });

    std::printf("bare socket loop   : %10.1f cycles/s%s\n", bare, bare_ok ? "" : "  (errors)");
    std::printf("DvkDriver+TcpDriver: %10.1f cycles/s  (%.1f %% of bare, %ld missed replies)\n", client,
                100.0 * client / bare, client_misses);
    std::printf("PollWorker cycle   : %10.1f cycles/s  (%.1f %% of bare)\n", full, 100.0 * full / bare);
    std::printf("decode only        : %10.3f us/cycle\n", 1e6 / decode);
    return 0;
}
