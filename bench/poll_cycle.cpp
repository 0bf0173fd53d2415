// One poll cycle's seven exchanges (date + six variable groups) against the
// in-process simulated controller on loopback, three ways:
//   bare    - the least a client can do: one send and one receive per exchange
//   client  - DvkDriver over TcpDriver
//   worker  - a whole PollWorker cycle (decode and result map included)
//   tcp     - the same prebuilt requests through TcpDriver alone, no client
// Each side also prints the CPU the calling thread spent per cycle, and two
// lines at the end give the client's and the decoder's own work without any
// socket: what is left of the gap to the bare loop is the transport's.
// The sides take turns over several rounds, in a rotating order, so that a
// slow moment of the machine does not fall on one side only. Every round opens
// fresh connections for all sides: the simulator serves each connection on a
// thread of its own, and where the scheduler puts that thread against the
// caller's changes a round trip's time more than the client's own work does,
// so it must not stay fixed for a whole run. Each side's median rate and its
// spread over the rounds are printed, and, as the headline, the median of its
// per-round ratio to the bare loop of the same round. The machine's load
// average is printed at the start and at the end.
// Across CPUs (as it runs by default) a round trip is mostly the scheduler's
// wake-ups and the figures swing by tens of percent from round to round on a
// shared machine; confined to one CPU (taskset -c 2 bench_poll_cycle) every
// thread runs in turn, a cycle is the CPU work of both ends alone, and the
// ratios hold to a percent. The output says which of the two it measured.
// Usage: bench_poll_cycle [rounds, default 9] [seconds per side and round, default 1] [one side only:
//        bare, client, worker or tcp, for a profiler]

#include "link/dvk_frame.h"
#include "link/number_format.h"
#include "link/qt_workers.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// CPU of the calling thread, user and system apart, in seconds.
std::pair<double, double> thread_cpu()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
}

struct Rate
{
    double cycles_per_s = 0;
    double user_us = 0;  // the calling thread's CPU per cycle
    double system_us = 0;
};

Rate cycles_per_second(double seconds, const std::function<void()> &cycle)
{
    for (int i = 0; i < 20; ++i)  // warm-up
        cycle();
    long n = 0;
    const auto cpu0 = thread_cpu();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        cycle();
        ++n;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu1 = thread_cpu();
    return {double(n) / wall, (cpu1.first - cpu0.first) * 1e6 / double(n), (cpu1.second - cpu0.second) * 1e6 / double(n)};
}

// One side against the bare loop, cycle by cycle: bare, side, side, bare, ...
// (so neither always goes first), each cycle timed on its own, for `seconds`.
// Both sides meet the same moment of the machine within a millisecond or so.
struct Paired
{
    std::vector<double> bare_us, side_us;
};

Paired paired_cycles(double seconds, const std::function<void()> &bare, const std::function<void()> &side)
{
    const auto timed = [](const std::function<void()> &cycle) {
        const auto t0 = Clock::now();
        cycle();
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    for (int i = 0; i < 10; ++i) {  // warm-up
        bare();
        side();
    }
    Paired p;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (long n = 0; Clock::now() < end; ++n) {
        if (n % 2 == 0) {
            p.bare_us.push_back(timed(bare));
            p.side_us.push_back(timed(side));
        } else {
            p.side_us.push_back(timed(side));
            p.bare_us.push_back(timed(bare));
        }
    }
    return p;
}

double median_of(std::vector<double> r)
{
    std::sort(r.begin(), r.end());
    const size_t n = r.size();
    return n == 0 ? 0.0 : n % 2 ? r[n / 2]
                                : (r[n / 2 - 1] + r[n / 2]) / 2;
}

// The value below which the given share of the sorted values lies.
double quantile_of(std::vector<double> r, double q)
{
    if (r.empty())
        return 0.0;
    std::sort(r.begin(), r.end());
    const double at = q * double(r.size() - 1);
    const size_t lo = size_t(at);
    const size_t hi = std::min(lo + 1, r.size() - 1);
    return r[lo] + (r[hi] - r[lo]) * (at - double(lo));
}

void print(const QString &line) { std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout); }

// How many CPUs this process may run on.
int usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The first three fields of /proc/loadavg: how busy the machine was.
QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2);
}

struct Side
{
    QString name;
    std::function<void()> cycle;
    std::vector<double> rates;
    std::vector<double> user_us, system_us;

    double median() const { return median_of(rates); }
};

// A bare blocking socket: one receive takes the whole reply, as it arrives in
// one piece from the simulator; a short one is completed from its length byte.
class BareLoop
{
public:
    explicit BareLoop(quint16 port) : m_port(port)
    {
        m_requests << dvk::build_request(dvk::CMD_READ, dvk::OBJ_DATE_TIME, 0);
        for (int g = 0; g < 6; ++g)
            m_requests << dvk::build_request(dvk::CMD_READ, dvk::OBJ_GROUP_VARIABLE, quint8(g));
        connect();
    }
    ~BareLoop() { ::close(m_fd); }
    bool ok() const { return m_ok; }

    // Closes any earlier connection and opens a new one.
    bool connect()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        return m_ok;
    }

    void cycle()
    {
        char buf[4096];
        for (const QByteArray &req : m_requests) {
            if (::send(m_fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL) != req.size()) {
                m_ok = false;
                return;
            }
            ssize_t got = ::recv(m_fd, buf, sizeof buf, 0);
            while (got > 0 && (got < 3 || got < static_cast<quint8>(buf[2]))) {
                const ssize_t more = ::recv(m_fd, buf + got, sizeof buf - size_t(got), 0);
                if (more <= 0) {
                    m_ok = false;
                    return;
                }
                got += more;
            }
            if (got <= 0)
                m_ok = false;
        }
    }

private:
    QList<QByteArray> m_requests;
    quint16 m_port;
    int m_fd = -1;
    bool m_ok = false;
};

// Answers each request at once with the reply the simulator gave it once: the
// client's own work per exchange, without any system call.
class CannedTransport : public LinkTransport
{
public:
    explicit CannedTransport(SimController &sim) : LinkTransport(0.5)
    {
        m_date = sim.process(dvk::build_request(dvk::CMD_READ, dvk::OBJ_DATE_TIME, 0))->bytes;
        for (int g = 0; g < 6; ++g)
            m_groups[g] = sim.process(dvk::build_request(dvk::CMD_READ, dvk::OBJ_GROUP_VARIABLE, quint8(g)))->bytes;
    }
    void disconnect() override {}
    bool is_connected() const override { return true; }
    std::optional<QByteArray> send_and_recv(const QByteArray &data, double) override
    {
        std::lock_guard guard(lock);
        if (static_cast<quint8>(data[4]) == dvk::OBJ_DATE_TIME)
            return m_date;
        return m_groups[static_cast<quint8>(data[5]) % 6];
    }

private:
    QByteArray m_date;
    QByteArray m_groups[6];
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = std::max(argc > 1 ? std::atoi(argv[1]) : 9, 1);
    const double seconds = argc > 2 ? std::max(std::atof(argv[2]), 0.1) : 1.0;

    SimController sim;
    SimTcpServer server(sim);
    if (!server.start(QStringLiteral("127.0.0.1"), 0)) {
        std::fputs("cannot start the simulated controller\n", stderr);
        return 1;
    }

    BareLoop bare(server.port());
    auto tcp = std::make_shared<TcpDriver>(0.5);
    DvkDriver dvk(tcp);
    AppCore core;
    core._ack_timeout = 0.5;
    if (!bare.ok() || !tcp->connect(QStringLiteral("127.0.0.1"), server.port())
        || !core.tcp()->connect(QStringLiteral("127.0.0.1"), server.port())) {
        std::fputs("cannot connect to the simulated controller\n", stderr);
        return 1;
    }
    PollWorker worker(&core);
    long client_misses = 0;
    QList<QByteArray> requests{dvk::build_request(dvk::CMD_READ, dvk::OBJ_DATE_TIME, 0)};
    for (int g = 0; g < 6; ++g)
        requests << dvk::build_request(dvk::CMD_READ, dvk::OBJ_GROUP_VARIABLE, quint8(g));

    std::vector<Side> sides{
        {QStringLiteral("bare socket loop   "), [&] { bare.cycle(); }, {}, {}, {}},
        {QStringLiteral("DvkDriver+TcpDriver"),
         [&] {
             if (!dvk.read_date_time(0.5))
                 ++client_misses;
             for (int g = 0; g < 6; ++g)
                 if (!dvk.read_group_variable(g, 0.5))
                     ++client_misses;
         },
         {},
         {},
         {}},
        {QStringLiteral("PollWorker cycle   "), [&] { worker.run_one_cycle(); }, {}, {}, {}},
        {QStringLiteral("TcpDriver alone    "),
         [&] {
             for (const QByteArray &req : requests)
                 if (!tcp->send_and_recv(req, 0.5))
                     ++client_misses;
         },
         {},
         {},
         {}},
    };
    if (argc > 3) {
        const QString only = QString::fromLocal8Bit(argv[3]);
        const int index = only == QLatin1String("bare")     ? 0
                          : only == QLatin1String("client") ? 1
                          : only == QLatin1String("worker") ? 2
                                                            : 3;
        const Rate r = cycles_per_second(seconds * rounds, sides[size_t(index)].cycle);
        print(QStringLiteral("%1: %2 cycles/s; user %3 us, system %4 us per cycle")
                  .arg(sides[size_t(index)].name, format_fixed(r.cycles_per_s, 1), format_fixed(r.user_us, 2),
                       format_fixed(r.system_us, 2)));
        tcp->disconnect();
        core.tcp()->disconnect();
        return 0;
    }
    const QString load_before = load_average();
    const auto reconnect = [&] {
        return bare.connect() && tcp->connect(QStringLiteral("127.0.0.1"), server.port())
               && core.tcp()->connect(QStringLiteral("127.0.0.1"), server.port());
    };
    // Per side (the bare loop's place left empty), per round: the bare loop's
    // median cycle time over the side's, and the same for the mean.
    std::vector<std::vector<double>> median_ratios(sides.size()), mean_ratios(sides.size());
    for (int round = 0; round < rounds; ++round) {
        if (!reconnect()) {
            std::fputs("cannot connect to the simulated controller\n", stderr);
            return 1;
        }
        for (size_t i = 0; i < sides.size(); ++i) {
            Side &side = sides[(i + size_t(round)) % sides.size()];
            const Rate r = cycles_per_second(seconds, side.cycle);
            side.rates.push_back(r.cycles_per_s);
            side.user_us.push_back(r.user_us);
            side.system_us.push_back(r.system_us);
        }
        for (size_t i = 1; i < sides.size(); ++i) {
            const Paired p = paired_cycles(seconds, sides[0].cycle, sides[i].cycle);
            median_ratios[i].push_back(median_of(p.bare_us) / median_of(p.side_us));
            const double bare_sum = std::accumulate(p.bare_us.begin(), p.bare_us.end(), 0.0);
            mean_ratios[i].push_back(bare_sum / std::accumulate(p.side_us.begin(), p.side_us.end(), 0.0));
        }
    }

    const double bare_median = sides[0].median();
    print(QStringLiteral("%1 rounds of %2 s per side, rotating order, new connections every round; load average %3 before, %4 after")
              .arg(rounds)
              .arg(format_fixed(seconds, 1), load_before, load_average()));
    const int cpus = usable_cpus();
    print(cpus == 1 ? QStringLiteral("confined to one CPU: a cycle is both ends' CPU work, taken in turn")
                    : QStringLiteral("on %1 CPUs: a cycle includes the wake-ups across CPUs (noisy on a shared machine)").arg(cpus));
    for (const Side &side : sides) {
        const auto [lo, hi] = std::minmax_element(side.rates.begin(), side.rates.end());
        QString line = QStringLiteral("%1: median %2 cycles/s (min %3, max %4)")
                           .arg(side.name, format_fixed(side.median(), 1), format_fixed(*lo, 1), format_fixed(*hi, 1));
        line += QStringLiteral("; caller's CPU per cycle: user %1 us, system %2 us")
                    .arg(format_fixed(median_of(side.user_us), 2), format_fixed(median_of(side.system_us), 2));
        print(line);
        if (&side != &sides[0]) {
            // Per round against the bare loop of the same round.
            std::vector<double> ratios;
            for (size_t r = 0; r < side.rates.size(); ++r)
                ratios.push_back(side.rates[r] / sides[0].rates[r]);
            print(QStringLiteral("    rate over bare: median of the rounds %1 (middle half %2 to %3); ratio of the medians %4")
                      .arg(format_fixed(median_of(ratios), 3), format_fixed(quantile_of(ratios, 0.25), 3),
                           format_fixed(quantile_of(ratios, 0.75), 3), format_fixed(side.median() / bare_median, 3)));
        }
    }
    print(QStringLiteral("Cycle by cycle against the bare loop (the headline): the bare loop's cycle time over the side's,"
                         " median of %1 rounds (middle half; all)")
              .arg(rounds));
    for (size_t i = 1; i < sides.size(); ++i) {
        const auto spread = [](const std::vector<double> &r) {
            const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
            return QStringLiteral("%1 (%2 to %3; %4 to %5)")
                .arg(format_fixed(median_of(r), 3), format_fixed(quantile_of(r, 0.25), 3),
                     format_fixed(quantile_of(r, 0.75), 3), format_fixed(*lo, 3), format_fixed(*hi, 3));
        };
        print(QStringLiteral("%1: %2 by median cycle, %3 by mean cycle")
                  .arg(sides[i].name, spread(median_ratios[i]), spread(mean_ratios[i])));
    }
    print(QStringLiteral("missed replies: client %1; bare loop %2").arg(client_misses).arg(bare.ok() ? "none" : "errors"));

    // The client's own work, with no socket under it.
    {
        DvkDriver canned(std::make_shared<CannedTransport>(sim));
        const double rate = cycles_per_second(seconds, [&] {
                                (void)canned.read_date_time(0.5);
                                for (int g = 0; g < 6; ++g)
                                    (void)canned.read_group_variable(g, 0.5);
                            }).cycles_per_s;
        print(QStringLiteral("client code alone: %1 us/cycle").arg(format_fixed(1e6 / rate, 3)));
    }

    // Decoding alone, on one cycle's groups.
    QHash<int, DvkDriver::GroupValues> groups;
    for (int g = 0; g < 6; ++g)
        groups.insert(g, *sim.variable_group(g));
    const double decode = cycles_per_second(seconds, [&] { (void)decode_poll_groups(CONFIGS_LIST, groups); }).cycles_per_s;
    print(QStringLiteral("decode only: %1 us/cycle").arg(format_fixed(1e6 / decode, 3)));
    tcp->disconnect();
    core.tcp()->disconnect();
    return 0;
}
