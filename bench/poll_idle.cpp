// CPU that polling costs at the real cadence (one cycle every 800 ms over TCP),
// side by side:
//   idle    - the process doing nothing, for the same time (the floor)
//   bare    - a bare poller: the same seven exchanges on a plain socket
//   driver  - the connection core's PollWorker on its own thread, re-armed by
//             a single-shot timer as the control window does
//   window  - a whole control window polling (offscreen), then the same
//             window with polling paused: the difference is what a cycle costs
//             it. The headline is the window with no fan turning; the
//             dashboard's fan timers still tick then (they run for the
//             widget's whole life and a still fan ignores its ticks), and the
//             paused window is what those ticks alone cost. The window with a
//             fan turning (repainted at its own frame rate) is shown apart.
//   fans' timers stopped - the still window again with its fans' timers
//             stopped (by thread clock only): nothing then wakes the GUI
//             thread between cycles, so its CPU is a cycle's own cost
//             without a large, noisy floor to subtract.
//   empty timers - timers at the fans' intervals doing nothing, alone in a
//             process: the least those wake-ups cost on this machine, which no
//             window with the fans' timers can go below.
// The simulated controllers run in child processes, so that their CPU is not
// counted. CPU is the process's user + system time (getrusage).
// Each thread's own CPU clock is read too (clock_gettime): the bare poller's
// thread, and the window's GUI and poll threads. Other threads of the process
// (Qt's pools, the offscreen platform) then no longer blur a cycle's cost, and
// a cycle's own cost is the GUI thread polling less the same thread paused,
// plus what the poll thread spent. These are the lines to compare on a shared
// machine; the process figures above them are kept as they were.
// The sides take turns over several rounds, in a rotating order; each figure
// is the median of the rounds, with its lowest and highest.
// Usage: bench_poll_idle [cycles per side, default 15] [interval ms, default 800] [rounds, default 3,
//        or window: only the window with its fan stopped, once, for a profiler]
// Under callgrind, the window's polling and paused stretches are dumped apart
// ("polling", "paused"), so their instruction counts compare run to run. Run
// it with --separate-threads=yes: a dump then holds the GUI thread's cost of
// its stretch alone (otherwise what the initial load's threads cost lands in
// the first dump); the poll thread's cost is in its own file, for the run.
// The recipe (a Release build, the room with its fan stopped, 25 cycles):
//   valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file=cg.%p
//     bench_poll_idle 25 800 window      (one command line)
// cg.<pid>.1-01 ("polling") less cg.<pid>.1-02 ("paused"), over 25, is a
// cycle's cost to the GUI thread; the poll thread's file (cg.<pid>-NN, the
// one whose totals hold PollWorker::run_one_cycle) over its cycles is the
// poll thread's share. Add "turning" after "window" for the room whose fan
// turns, or "stopped" for the still room with the fans' timers stopped; then
// "count" (not under callgrind) to count the GUI thread's sleeps and the
// events it handles per cycle.

#include "control/qt_control.h"
#include "control/qt_events.h"
#include "control_window_access.h"
#include "link/data_model.h"
#include "link/dvk_frame.h"
#include "link/number_format.h"
#include "link/qt_workers.h"
#include "live/qt_dashboard_widgets.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {

using Clock = std::chrono::steady_clock;

void print(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The first three fields of /proc/loadavg: how busy the machine was.
QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2);
}

// A thread's own CPU time, from its clock.
double thread_seconds(clockid_t clock)
{
    timespec t{};
    if (::clock_gettime(clock, &t) != 0)
        return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

clockid_t this_thread_clock()
{
    clockid_t c = CLOCK_THREAD_CPUTIME_ID;
    ::pthread_getcpuclockid(::pthread_self(), &c);
    return c;
}

// The clock of the thread `object` lives on, read there.
clockid_t thread_clock_of(QObject *object)
{
    clockid_t c = CLOCK_THREAD_CPUTIME_ID;
    QMetaObject::invokeMethod(
        object, [&c] { c = this_thread_clock(); }, Qt::BlockingQueuedConnection);
    return c;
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

// A thread's voluntary context switches so far: each is one sleep and wake.
long voluntary_switches()
{
    // Read through stdio: /proc files have no size for QFile::atEnd.
    std::FILE *f = std::fopen("/proc/thread-self/status", "r");
    if (!f)
        return 0;
    long n = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1)
            break;
    std::fclose(f);
    return n;
}

// What wakes the GUI thread and what it then handles, counted over a stretch:
// its sleeps, the turns of its event loop, and the events it handles by kind.
class WakeProbe : public QObject
{
public:
    WakeProbe()
    {
        QCoreApplication::instance()->installEventFilter(this);
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this, [this] {
            ++m_awake;
            if (m_trace)
                std::fputs("-- a turn of the event loop\n", stderr);
        });
    }
    void reset()
    {
        m_awake = 0;
        m_events.clear();
        m_switches = voluntary_switches();
    }
    // One line of counts per cycle.
    QString line(int cycles) const
    {
        const auto per = [cycles](long n) { return format_fixed(cycles ? double(n) / cycles : 0.0, 2); };
        QString s = QStringLiteral("per cycle: %1 sleeps of the GUI thread, %2 turns of its event loop;")
                        .arg(per(voluntary_switches() - m_switches), per(m_awake));
        static const std::pair<QEvent::Type, const char *> kinds[] = {
            {QEvent::Timer, "timer"},
            {QEvent::MetaCall, "queued call"},
            {QEvent::UpdateRequest, "update request"},
            {QEvent::Paint, "paint"},
            {QEvent::LayoutRequest, "layout request"},
            {QEvent::DeferredDelete, "deferred delete"},
            {QEvent::Polish, "polish"},
        };
        long total = 0;
        for (auto it = m_events.begin(); it != m_events.end(); ++it)
            total += it.value();
        for (const auto &[type, name] : kinds)
            s += QStringLiteral(" %1 %2,").arg(per(m_events.value(type)), QLatin1String(name));
        s += QStringLiteral(" %1 events in all").arg(per(total));
        return s;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        ++m_events[e->type()];
        if (m_trace)
            std::fprintf(stderr, "event %d to %s %s\n", int(e->type()), o->metaObject()->className(),
                         qPrintable(o->objectName()));
        return false;
    }

private:
    // ORVELA_WAKE_TRACE=1: each turn and each event on the standard error.
    const bool m_trace = qEnvironmentVariableIsSet("ORVELA_WAKE_TRACE");
    long m_awake = 0;
    long m_switches = 0;
    QHash<int, long> m_events;
};

struct Measure
{
    QString name;
    int cycles = 0;
    double cpu_s = 0;
    double wall_s = 0;
    double gui_s = 0;   // the thread that ran the measure (the GUI thread)
    double poll_s = 0;  // the poll thread, when there is one

    double us_per_cycle() const { return cycles ? cpu_s * 1e6 / cycles : 0.0; }
    double gui_us_per_cycle() const { return cycles ? gui_s * 1e6 / cycles : 0.0; }
    double poll_us_per_cycle() const { return cycles ? poll_s * 1e6 / cycles : 0.0; }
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
    // `poll_clock`: another thread's clock to read over the same stretch.
    Measure run(const QString &name, std::optional<clockid_t> poll_clock = std::nullopt)
    {
        m_count = 0;
        Measure m{name};
        const clockid_t gui_clock = this_thread_clock();
        const double poll0 = poll_clock ? thread_seconds(*poll_clock) : 0.0;
        const double gui0 = thread_seconds(gui_clock);
        const double cpu0 = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        m_loop.exec();
        m.cpu_s = cpu_seconds() - cpu0;
        m.gui_s = thread_seconds(gui_clock) - gui0;
        m.poll_s = poll_clock ? thread_seconds(*poll_clock) - poll0 : 0.0;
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

// Timers at the given intervals that do nothing, in a process that does
// nothing else: what the fans' timers cost the window even when no fan turns,
// the least an event loop's wake-ups cost on this machine.
Measure empty_timers(const std::vector<int> &intervals, int cycles, int interval_ms)
{
    std::vector<std::unique_ptr<QTimer>> timers;
    for (const int ms : intervals) {
        timers.push_back(std::make_unique<QTimer>());
        QObject::connect(timers.back().get(), &QTimer::timeout, [] {});
        timers.back()->start(ms);
    }
    Measure m = idle(cycles, interval_ms);
    m.name = QStringLiteral("empty timers     ");
    return m;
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
    const clockid_t clock = this_thread_clock();
    const double thread0 = thread_seconds(clock);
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
    m.gui_s = thread_seconds(clock) - thread0;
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
    core.set_poll_interval(interval_ms);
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
    const clockid_t poll_clock = thread_clock_of(worker);
    timer.start(interval_ms);
    const Measure m = counter.run(QStringLiteral("driver alone     "), poll_clock);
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
struct WindowFigures
{
    // CPU per cycle of each polling stretch, and of the paused stretch after it.
    std::vector<double> polling_us, paused_us;
    // The same stretches by thread: the GUI thread, and the poll thread.
    std::vector<double> gui_polling_us, gui_paused_us, poll_polling_us, poll_paused_us;
    // Values the model took as changed, per cycle: the drifting room changes
    // more or fewer of them from run to run, and a cycle's cost follows.
    std::vector<double> changes_per_cycle;
    QString wakes;                   // the probe's counts over the last polling stretch
    double fan_ticks_per_cycle = 0;  // of all the window's fan timers together
    std::vector<int> fan_intervals;  // ms, one per fan timer
};

// Polling and paused in turn, `pairs` times, in the same window: a slow drift
// of the machine then weighs on both alike.
// With `fans_stopped`, the fans' timers are stopped once the load is over: the
// GUI thread's CPU then holds a cycle's cost without the wake-ups' noise.
// With `count_wakes`, the polling stretches are counted by a WakeProbe
// (which costs a little of its own, so not in the timed runs).
WindowFigures window(quint16 port, int cycles, int interval_ms, int level, int pairs, bool fans_stopped = false,
                     bool count_wakes = false)
{
    auto core = std::make_shared<AppCore>();
    core->ui_access_level = level;
    core->set_target_ip(QStringLiteral("127.0.0.1"));
    core->set_target_port(port);
    core->set_poll_interval(interval_ms);
    WindowFigures figures;
    if (!core->tcp()->connect(QStringLiteral("127.0.0.1"), port))
        return figures;

    auto win = std::make_unique<ControlWindow>(core, QStringLiteral("tcp"), true);
    win->resize(1280, 800);
    win->show();

    // The initial load reads everything once; the cycles after it are the steady state.
    CycleCounter warm_up(3);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        // The event read is the last step of the load.
        const auto *events = win->find_tab<EvenementsTab>();
        if (!win->_loading_overlay && win->_poll_active() && events
            && events->current_page() != EvenementsTab::PAGE_NOT_READ)
            warm_up.tick();
    });
    check.start(interval_ms);
    warm_up.run(QString());
    check.stop();
    if (fans_stopped)
        for (const _FanWidget *fan : win->findChildren<_FanWidget *>())
            if (fan->timer())
                const_cast<QTimer *>(fan->timer())->stop();

    CycleCounter counter(cycles);
    // Counted on the GUI thread as the window shows a result: a connection of
    // the bench's own to the worker would post a second event per cycle.
    QObject::connect(&ControlWindowTestAccess::session(*win), &ControlSession::poll_shown, win.get(),
                     [&] { counter.tick(); });
    const clockid_t poll_clock = thread_clock_of(win->_poll_worker());
    int changes = 0;
    QObject::connect(win->_model, &DataModel::value_changed, win.get(), [&changes] { ++changes; });
    for (int pair = 0; pair < pairs; ++pair) {
        if (pair > 0)
            win->_start_polling();  // as a device job resumes it
        changes = 0;
        std::optional<WakeProbe> probe;
        if (count_wakes) {
            probe.emplace();
            probe->reset();
        }
        CALLGRIND_ZERO_STATS;
        const Measure polling = counter.run(QStringLiteral("control window   "), poll_clock);
        CALLGRIND_DUMP_STATS_AT("polling");
        if (probe)
            figures.wakes = probe->line(polling.cycles);
        figures.changes_per_cycle.push_back(polling.cycles ? double(changes) / polling.cycles : 0.0);
        figures.polling_us.push_back(polling.us_per_cycle());
        figures.gui_polling_us.push_back(polling.gui_us_per_cycle());
        figures.poll_polling_us.push_back(polling.poll_us_per_cycle());

        // Paused as a device job pauses it; a cycle under way still ends.
        ControlWindowTestAccess::pause_polling(*win);
        CycleCounter settle(1);
        QTimer::singleShot(interval_ms, [&] { settle.tick(); });
        settle.run(QString());
        CycleCounter paused_ticks(cycles);
        QTimer paced;
        paced.setInterval(interval_ms);
        QObject::connect(&paced, &QTimer::timeout, [&] { paused_ticks.tick(); });
        paced.start();
        CALLGRIND_ZERO_STATS;
        const Measure paused = paused_ticks.run(QStringLiteral("window, paused   "), poll_clock);
        CALLGRIND_DUMP_STATS_AT("paused");
        figures.paused_us.push_back(paused.us_per_cycle());
        figures.gui_paused_us.push_back(paused.gui_us_per_cycle());
        figures.poll_paused_us.push_back(paused.poll_us_per_cycle());
        paced.stop();
    }

    for (const _FanWidget *fan : win->findChildren<_FanWidget *>())
        if (fan->timer() && fan->timer()->isActive() && fan->timer()->interval() > 0) {
            figures.fan_intervals.push_back(fan->timer()->interval());
            figures.fan_ticks_per_cycle += double(interval_ms) / fan->timer()->interval();
        }
    win->close();
    QCoreApplication::processEvents();
    win.reset();
    return figures;
}

}  // namespace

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

    print(QStringLiteral("%1 cycles per side, one every %2 ms; simulated rooms drift; load average %3")
              .arg(cycles)
              .arg(interval_ms)
              .arg(load_average()));
    if (argc > 3 && QByteArray(argv[3]) == "window") {
        const bool turning = argc > 4 && QByteArray(argv[4]) == "turning";
        const bool stopped = argc > 4 && QByteArray(argv[4]) == "stopped";
        const bool count = argc > 5 && QByteArray(argv[5]) == "count";
        const WindowFigures w = window(turning ? port : still_port, cycles, interval_ms, level, 1, stopped, count);
        if (w.polling_us.empty())
            return 1;
        print(QStringLiteral("window polling %1 us, paused %2 us per cycle")
                  .arg(format_fixed(w.polling_us[0], 0), format_fixed(w.paused_us[0], 0)));
        print(QStringLiteral("GUI thread polling %1 us, paused %2 us; poll thread %3 us per cycle")
                  .arg(format_fixed(w.gui_polling_us[0], 0), format_fixed(w.gui_paused_us[0], 0),
                       format_fixed(w.poll_polling_us[0], 0)));
        print(QStringLiteral("values changed per cycle %1").arg(format_fixed(w.changes_per_cycle[0], 1)));
        if (!w.wakes.isEmpty())
            print(w.wakes);
        for (const pid_t p : {sim, still_sim}) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        return 0;
    }
    const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 3;

    // CPU per cycle of each figure, one entry per round (per stretch for the windows).
    enum Figure
    {
        Idle,
        Bare,
        Driver,
        StillPolling,
        StillPaused,
        EmptyTimers,
        TurningPolling,
        TurningPaused,
        // Thread clocks.
        BareThread,
        DriverPoll,
        DriverGui,
        StillGuiPolling,
        StillGuiPaused,
        StillPollPolling,
        StillPollPaused,
        TurningGuiPolling,
        TurningGuiPaused,
        TurningPollPolling,
        TurningPollPaused,
        StoppedGuiPolling,
        StoppedGuiPaused,
        StoppedPollPolling,
        StoppedPollPaused,
        FigureCount
    };
    std::vector<double> us[FigureCount];
    const std::function<void()> steps[] = {
        [&] { us[Idle].push_back(idle(cycles, interval_ms).us_per_cycle()); },
        [&] {
            const Measure m = bare(port, cycles, interval_ms);
            us[Bare].push_back(m.us_per_cycle());
            us[BareThread].push_back(m.gui_us_per_cycle());
        },
        [&] {
            const Measure m = driver(port, cycles, interval_ms);
            us[Driver].push_back(m.us_per_cycle());
            us[DriverPoll].push_back(m.poll_us_per_cycle());
            us[DriverGui].push_back(m.gui_us_per_cycle());
        },
    };
    const size_t step_count = std::size(steps);
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < step_count; ++i)
            steps[(i + size_t(round)) % step_count]();
    const WindowFigures still = window(still_port, cycles, interval_ms, level, rounds);
    us[StillPolling] = still.polling_us;
    us[StillPaused] = still.paused_us;
    us[StillGuiPolling] = still.gui_polling_us;
    us[StillGuiPaused] = still.gui_paused_us;
    us[StillPollPolling] = still.poll_polling_us;
    us[StillPollPaused] = still.poll_paused_us;
    for (int round = 0; round < rounds; ++round)
        us[EmptyTimers].push_back(empty_timers(still.fan_intervals, cycles, interval_ms).us_per_cycle());
    const WindowFigures stopped = window(still_port, cycles, interval_ms, level, rounds, true);
    us[StoppedGuiPolling] = stopped.gui_polling_us;
    us[StoppedGuiPaused] = stopped.gui_paused_us;
    us[StoppedPollPolling] = stopped.poll_polling_us;
    us[StoppedPollPaused] = stopped.poll_paused_us;
    const WindowFigures turning = window(port, cycles, interval_ms, level, rounds);
    us[TurningPolling] = turning.polling_us;
    us[TurningPaused] = turning.paused_us;
    us[TurningGuiPolling] = turning.gui_polling_us;
    us[TurningGuiPaused] = turning.gui_paused_us;
    us[TurningPollPolling] = turning.poll_polling_us;
    us[TurningPollPaused] = turning.poll_paused_us;
    if (us[Bare].empty() || us[StillPolling].empty() || us[TurningPolling].empty()) {
        std::fputs("a side could not run\n", stderr);
        return 1;
    }
    const double fan_ticks = still.fan_ticks_per_cycle;
    const int fans = int(still.fan_intervals.size());

    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2]
                                    : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    const double bare_us = median(us[Bare]);
    const auto ratio = [bare_us](double v) { return bare_us > 0 ? format_fixed(v / bare_us, 2) : QStringLiteral("?"); };
    const auto figure = [&](const QString &name, const std::vector<double> &v, bool against_bare) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        QString line = QStringLiteral("%1: %2 us CPU per cycle (%3 to %4), %5 % of a core")
                           .arg(name, format_fixed(median(v), 0), format_fixed(*lo, 0), format_fixed(*hi, 0),
                                format_fixed(median(v) / (10.0 * interval_ms), 3));
        if (against_bare)
            line += QStringLiteral("  = %1 x bare").arg(ratio(median(v)));
        print(line);
    };
    // A cycle's own cost, stretch by stretch: the window polling less the same window paused right after.
    const auto difference = [&](Figure polling, Figure paused) {
        std::vector<double> d;
        for (size_t r = 0; r < us[polling].size() && r < us[paused].size(); ++r)
            d.push_back(us[polling][r] - us[paused][r]);
        return d;
    };

    print(QStringLiteral("%1 rounds, rotating order, and %1 polling and paused stretches in turn per window;"
                         " medians (lowest to highest)")
              .arg(rounds));
    figure(QStringLiteral("idle process     "), us[Idle], false);
    figure(QStringLiteral("bare poller      "), us[Bare], false);
    figure(QStringLiteral("driver alone     "), us[Driver], true);
    print(QStringLiteral("control window, no fan turning (the headline):"));
    figure(QStringLiteral("  control window   "), us[StillPolling], true);
    figure(QStringLiteral("  window, paused   "), us[StillPaused], true);
    print(QStringLiteral("    paused, what is left is chiefly the %1 fan timers' idle ticks: %2 wake-ups per cycle, no repaint;"
                         " %3 % of the polling window")
              .arg(fans)
              .arg(format_fixed(fan_ticks, 0),
                   format_fixed(median(us[StillPolling]) > 0 ? 100.0 * median(us[StillPaused]) / median(us[StillPolling]) : 0.0, 0)));
    figure(QStringLiteral("    the same timers, empty, alone"), us[EmptyTimers], true);
    figure(QStringLiteral("  a poll cycle's own cost"), difference(StillPolling, StillPaused), true);
    print(QStringLiteral("control window with the dashboard's fan turning (repainted at its frame rate), apart:"));
    figure(QStringLiteral("  control window   "), us[TurningPolling], true);
    figure(QStringLiteral("  window, paused   "), us[TurningPaused], true);
    figure(QStringLiteral("  a poll cycle's own cost"), difference(TurningPolling, TurningPaused), true);

    // By thread clock: each stretch's GUI-thread cost less the paused stretch
    // after it, plus the poll thread's, against the bare poller's own thread.
    const double bare_thread_us = median(us[BareThread]);
    const auto thread_ratio = [bare_thread_us](double v) {
        return bare_thread_us > 0 ? format_fixed(v / bare_thread_us, 2) : QStringLiteral("?");
    };
    const auto thread_figure = [&](const QString &name, const std::vector<double> &v, bool against_bare) {
        if (v.empty())
            return;
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        QString line = QStringLiteral("%1: %2 us (%3 to %4)")
                           .arg(name, format_fixed(median(v), 0), format_fixed(*lo, 0), format_fixed(*hi, 0));
        if (against_bare)
            line += QStringLiteral("  = %1 x bare (lowest %2 x)").arg(thread_ratio(median(v)), thread_ratio(*lo));
        print(line);
    };
    const auto own_cost = [&](Figure gui_polling, Figure gui_paused, Figure poll_polling, Figure poll_paused) {
        std::vector<double> d;
        for (size_t r = 0; r < us[gui_polling].size() && r < us[gui_paused].size(); ++r)
            d.push_back(us[gui_polling][r] - us[gui_paused][r] + us[poll_polling][r] - us[poll_paused][r]);
        return d;
    };
    const auto difference_of = [&](Figure a, Figure b) {
        std::vector<double> d;
        for (size_t r = 0; r < us[a].size() && r < us[b].size(); ++r)
            d.push_back(us[a][r] - us[b][r]);
        return d;
    };
    print(QStringLiteral("by thread CPU clock, per cycle, medians (lowest to highest):"));
    thread_figure(QStringLiteral("  bare poller, its thread"), us[BareThread], false);
    thread_figure(QStringLiteral("  driver, poll thread    "), us[DriverPoll], true);
    thread_figure(QStringLiteral("  driver, GUI thread     "), us[DriverGui], true);
    print(QStringLiteral("  control window, no fan turning (the headline):"));
    print(QStringLiteral("    values changed per cycle: %1 (median of the stretches)").arg(format_fixed(median(still.changes_per_cycle), 1)));
    thread_figure(QStringLiteral("    GUI thread polling     "), us[StillGuiPolling], false);
    thread_figure(QStringLiteral("    GUI thread paused      "), us[StillGuiPaused], false);
    thread_figure(QStringLiteral("    GUI thread, a cycle's own"), difference_of(StillGuiPolling, StillGuiPaused), true);
    thread_figure(QStringLiteral("    poll thread, a cycle's own"), difference_of(StillPollPolling, StillPollPaused), true);
    thread_figure(QStringLiteral("    a poll cycle's own cost"),
                  own_cost(StillGuiPolling, StillGuiPaused, StillPollPolling, StillPollPaused), true);
    print(QStringLiteral("  the same window with the fans' timers stopped (no wake-ups to subtract):"));
    print(QStringLiteral("    values changed per cycle: %1 (median of the stretches)")
              .arg(format_fixed(median(stopped.changes_per_cycle), 1)));
    thread_figure(QStringLiteral("    GUI thread polling     "), us[StoppedGuiPolling], false);
    thread_figure(QStringLiteral("    GUI thread paused      "), us[StoppedGuiPaused], false);
    thread_figure(QStringLiteral("    GUI thread, a cycle's own"), difference_of(StoppedGuiPolling, StoppedGuiPaused), true);
    thread_figure(QStringLiteral("    poll thread, a cycle's own"), difference_of(StoppedPollPolling, StoppedPollPaused), true);
    thread_figure(QStringLiteral("    a poll cycle's own cost"),
                  own_cost(StoppedGuiPolling, StoppedGuiPaused, StoppedPollPolling, StoppedPollPaused), true);
    print(QStringLiteral("  control window with the dashboard's fan turning:"));
    print(QStringLiteral("    values changed per cycle: %1 (median of the stretches)").arg(format_fixed(median(turning.changes_per_cycle), 1)));
    thread_figure(QStringLiteral("    GUI thread polling     "), us[TurningGuiPolling], false);
    thread_figure(QStringLiteral("    GUI thread paused      "), us[TurningGuiPaused], false);
    thread_figure(QStringLiteral("    GUI thread, a cycle's own"), difference_of(TurningGuiPolling, TurningGuiPaused), true);
    thread_figure(QStringLiteral("    poll thread, a cycle's own"), difference_of(TurningPollPolling, TurningPollPaused), true);
    thread_figure(QStringLiteral("    a poll cycle's own cost"),
                  own_cost(TurningGuiPolling, TurningGuiPaused, TurningPollPolling, TurningPollPaused), true);
    print(QStringLiteral("load average at the end %1").arg(load_average()));
    for (const pid_t p : {sim, still_sim}) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
    }
    return 0;
}
