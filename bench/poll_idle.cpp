// CPU that polling costs at the real cadence (one cycle every 800 ms over TCP),
// side by side:
//   idle    - the process doing nothing, for the same time (the floor)
//   bare    - a bare poller: the same seven exchanges on a plain socket
//   driver  - the connection core's PollWorker on its own thread, re-armed by
//             a single-shot timer as the control window does
//   window  - a whole control window polling (offscreen), then the same
//             window with polling paused: the difference is what a cycle costs
//             it; once with the dashboard's fans turning, once with them still
// The simulated controllers run in child processes, so that their CPU is not
// counted. CPU is the process's user + system time (getrusage).
// Usage: bench_poll_idle [cycles per side, default 15] [interval ms, default 800] [window: only the
//        window with its fan stopped, for a profiler]

#include "control/qt_control.h"
#include "control/qt_events.h"
#include "link/dvk_frame.h"
#include "link/number_format.h"
#include "link/qt_workers.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void print(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

double cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The simulated controller in a child process: it prints its port on `out`
// and serves until its end of `hold` closes (the parent's exit included).
// The simulated room drifts as a real one does, so values change from cycle
// to cycle; with `fan_running` false its fan stands still.
pid_t start_simulator(quint16 &port, bool fan_running)
{
    int out[2], hold[2];
    if (::pipe(out) != 0 || ::pipe(hold) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::close(hold[1]);
        SimController sim;
        sim.set_drift(true);
        if (!fan_running)
            sim.set_variable(50, 0);  // fan speed: off
        SimTcpServer server(sim);
        quint16 p = server.start(QStringLiteral("127.0.0.1"), 0) ? server.port() : 0;
        [[maybe_unused]] auto w = ::write(out[1], &p, sizeof p);
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        server.stop();
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(hold[0]);  // hold[1] stays open in this process until it ends
    port = 0;
    if (pid < 0 || ::read(out[0], &port, sizeof port) != sizeof port || port == 0)
        return -1;
    ::close(out[0]);
    return pid;
}

struct Measure {
    QString name;
    int cycles = 0;
    double cpu_s = 0;
    double wall_s = 0;

    double us_per_cycle() const { return cycles ? cpu_s * 1e6 / cycles : 0.0; }
    double core_percent() const { return wall_s > 0 ? 100.0 * cpu_s / wall_s : 0.0; }
};

// Counts cycles in the event loop and ends it at the last one, measuring CPU
// and wall time in between.
class CycleCounter
{
public:
    explicit CycleCounter(int cycles) : m_target(cycles) {}
    void tick()
    {
        if (++m_count >= m_target)
            m_loop.quit();
    }
    int count() const { return m_count; }
    Measure run(const QString &name)
    {
        m_count = 0;
        Measure m{name};
        const double cpu0 = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        m_loop.exec();
        m.cpu_s = cpu_seconds() - cpu0;
        m.wall_s = double(wall.nsecsElapsed()) / 1e9;
        m.cycles = m_count;
        return m;
    }

private:
    int m_target;
    int m_count = 0;
    QEventLoop m_loop;
};

Measure idle(int cycles, int interval_ms)
{
    CycleCounter counter(cycles);
    QTimer timer;
    timer.setInterval(interval_ms);
    QObject::connect(&timer, &QTimer::timeout, [&] { counter.tick(); });
    timer.start();
    return counter.run(QStringLiteral("idle process     "));
}

// One send and one receive per exchange, a sleep between cycles.
Measure bare(quint16 port, int cycles, int interval_ms)
{
    QList<QByteArray> requests{dvk::build_request(dvk::CMD_READ, dvk::OBJ_DATE_TIME, 0)};
    for (int g = 0; g < 6; ++g)
        requests << dvk::build_request(dvk::CMD_READ, dvk::OBJ_GROUP_VARIABLE, quint8(g));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Measure m{QStringLiteral("bare poller      ")};
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return m;
    }
    const double cpu0 = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    char buf[4096];
    for (int c = 0; c < cycles; ++c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
        for (const QByteArray &req : requests) {
            ::send(fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL);
            (void)::recv(fd, buf, sizeof buf, 0);
        }
    }
    m.cpu_s = cpu_seconds() - cpu0;
    m.wall_s = double(wall.nsecsElapsed()) / 1e9;
    m.cycles = cycles;
    ::close(fd);
    return m;
}

// The poll worker on a thread of its own, the next cycle armed when a result
// has come back, as the control window does it.
Measure driver(quint16 port, int cycles, int interval_ms)
{
    AppCore core;
    core._poll_interval_ms = interval_ms;
    if (!core.tcp()->connect(QStringLiteral("127.0.0.1"), port))
        return Measure{QStringLiteral("driver (no link) ")};
    QThread thread;
    auto *worker = new PollWorker(&core);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();

    CycleCounter counter(cycles);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, worker, &PollWorker::run_one_cycle, Qt::QueuedConnection);
    QObject::connect(worker, &PollWorker::result_ready, &timer, [&] {
        timer.start(interval_ms);
        counter.tick();
    });
    timer.start(interval_ms);
    const Measure m = counter.run(QStringLiteral("driver alone     "));
    timer.stop();
    thread.quit();
    thread.wait();
    core.tcp()->disconnect();
    return m;
}

// A whole control window, connected straight to the controller as the home
// window's direct connection does, measured once its initial load is over:
// polling, and then the same window with polling paused for as long. What the
// window shows between cycles (the dashboard's turning fans, at 60 frames a
// second while the simulated fan runs) costs the same in both; the difference
// is what a poll cycle costs the window.
std::pair<Measure, Measure> window(quint16 port, int cycles, int interval_ms, int level)
{
    auto core = std::make_shared<AppCore>();
    core->ui_access_level = level;
    core->target_ip = QStringLiteral("127.0.0.1");
    core->target_port = port;
    core->_poll_interval_ms = interval_ms;
    if (!core->tcp()->connect(QStringLiteral("127.0.0.1"), port))
        return {Measure{QStringLiteral("window (no link) ")}, Measure{QStringLiteral("window (no link) ")}};
    auto win = std::make_unique<ControlWindow>(core, QStringLiteral("tcp"), true);
    win->resize(1280, 800);
    win->show();

    // The initial load reads everything once; the cycles after it are the steady state.
    CycleCounter warm_up(3);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        // The event read is the last step of the load.
        const auto *events = qobject_cast<EvenementsTab *>(win->tab(ControlWindow::TAB_EVENTS));
        if (!win->_loading_overlay && win->_poll_active && events
            && events->current_page() != EvenementsTab::PAGE_NOT_READ)
            warm_up.tick();
    });
    check.start(interval_ms);
    warm_up.run(QString());
    check.stop();

    CycleCounter counter(cycles);
    QObject::connect(win->_poll_worker, &PollWorker::result_ready, win.get(), [&] { counter.tick(); });
    const Measure polling = counter.run(QStringLiteral("control window   "));

    // Paused as a device job pauses it; a cycle under way still ends.
    win->_poll_active = false;
    win->_poll_timer->stop();
    CycleCounter settle(1);
    QTimer::singleShot(interval_ms, [&] { settle.tick(); });
    settle.run(QString());
    CycleCounter paused_ticks(cycles);
    QTimer paced;
    paced.setInterval(interval_ms);
    QObject::connect(&paced, &QTimer::timeout, [&] { paused_ticks.tick(); });
    paced.start();
    const Measure paused = paused_ticks.run(QStringLiteral("window, paused   "));
    paced.stop();

    win->close();
    QCoreApplication::processEvents();
    win.reset();
    return {polling, paused};
}

} // namespace

int main(int argc, char **argv)
{
    const int cycles = std::max(argc > 1 ? std::atoi(argv[1]) : 15, 2);
    const int interval_ms = std::max(argc > 2 ? std::atoi(argv[2]) : 800, 10);
    const int level = 3;

    quint16 port = 0, still_port = 0;
    const pid_t sim = start_simulator(port, true);
    const pid_t still_sim = sim < 0 ? -1 : start_simulator(still_port, false);
    if (sim < 0 || still_sim < 0) {
        std::fputs("cannot start the simulated controllers\n", stderr);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);  // never the user's own settings
    QApplication app(argc, argv);

    print(QStringLiteral("%1 cycles per side, one every %2 ms; simulated rooms drift").arg(cycles).arg(interval_ms));
    if (argc > 3 && QByteArray(argv[3]) == "window") {
        const auto [polling, paused] = window(still_port, cycles, interval_ms, level);
        print(QStringLiteral("window polling %1 us, paused %2 us per cycle")
                  .arg(format_fixed(polling.us_per_cycle(), 0), format_fixed(paused.us_per_cycle(), 0)));
        for (const pid_t p : {sim, still_sim}) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        return 0;
    }
    std::vector<Measure> sides;
    sides.push_back(idle(cycles, interval_ms));
    sides.push_back(bare(port, cycles, interval_ms));
    sides.push_back(driver(port, cycles, interval_ms));
    const double bare_us = sides[1].us_per_cycle();
    const auto ratio = [bare_us](double us) { return bare_us > 0 ? format_fixed(us / bare_us, 2) : QStringLiteral("?"); };
    for (const Measure &m : sides) {
        QString line = QStringLiteral("%1: %2 us CPU per cycle, %3 % of a core")
                           .arg(m.name, format_fixed(m.us_per_cycle(), 0), format_fixed(m.core_percent(), 3));
        if (&m == &sides[2])
            line += QStringLiteral("  = %1 x bare").arg(ratio(m.us_per_cycle()));
        print(line);
    }
    for (const bool fans : {true, false}) {
        print(fans ? QStringLiteral("control window, the dashboard's fans turning:")
                   : QStringLiteral("control window, the fan stopped:"));
        const auto [polling, paused] = window(fans ? port : still_port, cycles, interval_ms, level);
        for (const Measure &m : {polling, paused})
            print(QStringLiteral("  %1: %2 us CPU per cycle, %3 % of a core  = %4 x bare")
                      .arg(m.name, format_fixed(m.us_per_cycle(), 0), format_fixed(m.core_percent(), 3),
                           ratio(m.us_per_cycle())));
        const double cycle_us = polling.us_per_cycle() - paused.us_per_cycle();
        print(QStringLiteral("  a poll cycle costs the window %1 us  = %2 x bare").arg(format_fixed(cycle_us, 0), ratio(cycle_us)));
    }
    for (const pid_t p : {sim, still_sim}) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
    }
    return 0;
}
