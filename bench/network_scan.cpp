// How the network explorer keeps up with a scan of a whole building: 10, 73
// and 250 simulated controllers on one /24 of loopback, grouped as BACnet
// buses of ten (a master and its slaves), in the program's style and style
// sheet. For each size, several scans from the "Rechercher" button with the
// architecture page shown (as the window opens), then as many with the list
// page shown:
// - end after the last reply: from the last request any controller answered
//   to the window back at rest with its list complete;
// - longest stall: the longest time the GUI thread ran no timer, from the
//   click to the end (a probe timer due every 5 ms, as bench_gui_stall);
// - longest work: the most processor time the GUI thread itself spent
//   between two probes; a stall longer than that is time the thread waited
//   for a core (the simulated controllers and the probes share them);
// - after a scan on the architecture page, the switch to the list page: from
//   the click on "Liste" to the list drawn.
// Each is printed as median, spread (lowest-highest) and worst.
// - other threads' work: the processor time the rest of the program spent
//   during the scan (its scan workers, and the simulated controllers when
//   they run in the program), and the time the GUI thread sat ready to run
//   without a core.
// Usage: bench_network_scan [--sim-process[=CPUS]] [runs per size, default 5] [sizes..., default 10 73 250]
// By default the simulated controllers run in the program. With
// --sim-process they run in a child process of their own (the same program,
// serving only), as other devices would on a site; CPUS (as "2-7" or "2,3")
// pins that child, so that the program can be given cores of its own:
//   taskset -c 0,1 bench_network_scan --sim-process=2-7
// - the sweep: from the click to the last reply, how long the scan itself
//   takes the user.
// With ORVELA_BENCH_GRABS set to a folder, the list page of each size's last
// scan is saved there as a picture, at the top of the list and scrolled down.

#include "bench_common.h"

#include "link/number_format.h"
#include "network/qt_network.h"
#include "shell/qt_styles.h"
#include "support_sim_lan.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <sched.h>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr int PROBE_MS = 5;

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

QString figures(std::vector<double> v)
{
    if (v.empty())
        return QStringLiteral("-");
    std::sort(v.begin(), v.end());
    return QStringLiteral("median %1 ms, spread %2-%3 ms, worst %3 ms")
        .arg(format_fixed(median_of(v), 1), format_fixed(v.front(), 1), format_fixed(v.back(), 1));
}

// A building's controllers: ten to a BACnet bus, firmware of three ages as
// on a site updated in stages. Built on the first free /24 of loopback from
// 127.231.<block>; empty base when none was free.
struct Site
{
    std::unique_ptr<SimLan> lan;
    std::vector<SimController *> sims;
    QString base;
};

Site build_site(int &block, int n)
{
    Site site;
    for (int tries = 0; tries < 20; ++tries) {
        site.base = QStringLiteral("127.231.%1.").arg(block++);
        site.lan = std::make_unique<SimLan>();
        site.sims.clear();
        for (int i = 0; i < n; ++i) {
            const quint16 id = quint16(1000 + i);
            const quint16 master = quint16(1000 + i / 10 * 10);
            SimController &s = site.lan->add(site.base + QString::number(i + 1), 0x00C00000u + quint32(i), id,
                                             master, QStringLiteral("Local %1").arg(i, 3, 10, QLatin1Char('0')));
            s.set_flash_item(3, 1u | (2u << 16));
            s.set_flash_item(4, quint32(8 + i % 3));
            site.sims.push_back(&s);
        }
        if (site.lan->ok())
            return site;
    }
    site = {};
    return site;
}

// The wall clock of the last request any of the controllers answered.
qint64 last_answer_ms(const std::vector<SimController *> &sims)
{
    qint64 last = 0;
    for (SimController *s : sims)
        for (const SimRequest &r : s->requests())
            if (r.answered)
                last = std::max(last, r.at_ms);
    return last;
}

bool pin_to(const QString &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QString &part : cpus.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok_a = false;
        bool ok_b = true;
        const int a = part.section(QLatin1Char('-'), 0, 0).toInt(&ok_a);
        const int b = part.contains(QLatin1Char('-')) ? part.section(QLatin1Char('-'), 1, 1).toInt(&ok_b) : a;
        if (!ok_a || !ok_b || a < 0 || b < a || b >= CPU_SETSIZE)
            return false;
        for (int c = a; c <= b; ++c)
            CPU_SET(c, &set);
    }
    return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
}

// The child's side of --sim-process: builds the site, prints its base, then
// answers one line per line read ("clear": forget the requests, "last": the
// last reply's clock) until its input closes.
int serve_site(int block, int n, const QString &cpus)
{
    if (!cpus.isEmpty() && !pin_to(cpus)) {
        std::cout << "fail cpus" << std::endl;
        return 2;
    }
    Site site = build_site(block, n);
    if (site.base.isEmpty()) {
        std::cout << "fail" << std::endl;
        return 1;
    }
    std::cout << "base " << site.base.toStdString() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "clear") {
            for (SimController *s : site.sims)
                s->clear_requests();
            std::cout << "ok" << std::endl;
        } else if (line == "last") {
            std::cout << last_answer_ms(site.sims) << std::endl;
        }
    }
    return 0;
}

// The controllers the window scans: in this process, or in a child of their
// own that ends when its input closes (or, at worst, is killed).
class Controllers
{
public:
    Controllers(int &block, int n, const QString &cpus, bool apart)
    {
        if (!apart) {
            m_site = build_site(block, n);
            m_base = m_site.base;
            return;
        }
        QStringList args{QStringLiteral("--serve"), QString::number(block), QString::number(n)};
        if (!cpus.isEmpty())
            args << cpus;
        block += 20;
        m_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_child.start(QCoreApplication::applicationFilePath(), args);
        const QString first = ask({});
        if (first.startsWith(QStringLiteral("base ")))
            m_base = first.mid(5);
    }

    ~Controllers()
    {
        if (m_child.state() == QProcess::NotRunning)
            return;
        m_child.closeWriteChannel();
        if (!m_child.waitForFinished(10000)) {
            m_child.kill();
            m_child.waitForFinished(5000);
        }
    }

    Controllers(const Controllers &) = delete;
    Controllers &operator=(const Controllers &) = delete;

    QString base() const { return m_base; }

    void clear_requests()
    {
        if (m_site.lan)
            for (SimController *s : m_site.sims)
                s->clear_requests();
        else
            ask("clear");
    }

    qint64 last_reply_ms()
    {
        if (m_site.lan)
            return last_answer_ms(m_site.sims);
        return ask("last").toLongLong();
    }

private:
    // One line out, one line back, within 30 s (a 250-controller log is short).
    QString ask(const QByteArray &line)
    {
        if (m_child.state() == QProcess::NotRunning && !m_child.waitForStarted(10000))
            return {};
        if (!line.isEmpty())
            m_child.write(line + '\n');
        QElapsedTimer t;
        t.start();
        while (!m_child.canReadLine() && t.elapsed() < 30000)
            if (!m_child.waitForReadyRead(int(30000 - t.elapsed())))
                break;
        return QString::fromLatin1(m_child.readLine()).trimmed();
    }

    Site m_site;
    QProcess m_child;
    QString m_base;
};

// Processor time the calling thread has used.
double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Processor time the whole process has used, threads ended included.
double process_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// How long the calling thread has sat ready to run without a core.
double thread_wait_ms()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 1, 1).toDouble() / 1e6;
}

struct Run
{
    double end_after_last_ms = 0;
    double sweep_ms = 0;
    double longest_stall_ms = 0;
    double longest_work_ms = 0;
    double switch_to_list_ms = 0;
    double others_cpu_ms = 0;
    double gui_wait_ms = 0;
    int rows = 0;
};

// The window as it stands, at the top of its list and then halfway down.
void grab_list(NetworkWindow &w, const QString &folder, int n)
{
    QDir().mkpath(folder);
    w._btn_view_list->click();
    QApplication::processEvents();
    const QString name = QStringLiteral("explorer_list_%1").arg(n);
    w.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    QScrollBar *bar = w._table->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    w.grab().save(QDir(folder).filePath(name + QStringLiteral("_scrolled.png")));
}

Run scan_once(Controllers &sims, bool on_list, const QString &grab_folder, int n)
{
    const QString base = sims.base();
    sims.clear_requests();
    NetworkWindow w(nullptr, 2);
    w.show();
    QApplication::processEvents();
    w._ip_edit->setText(base + QStringLiteral("1"));
    w._mask_edit->setText(QStringLiteral("24"));
    if (on_list) {
        w._btn_view_list->click();
        QApplication::processEvents();
    }

    Run out;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 due = 0;
    qint64 ended_ms = 0;
    double cpu_at = 0;
    double gui_at = 0;
    double process_at = 0;
    double wait_at = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 at = clock.elapsed();
        out.longest_stall_ms = std::max(out.longest_stall_ms, double(std::max<qint64>(0, at - due)));
        const double cpu = thread_cpu_ms();
        out.longest_work_ms = std::max(out.longest_work_ms, cpu - cpu_at);
        cpu_at = cpu;
        if (!w.scan_running()) {
            ended_ms = QDateTime::currentMSecsSinceEpoch();
            out.others_cpu_ms = process_cpu_ms() - process_at - (cpu - gui_at);
            out.gui_wait_ms = thread_wait_ms() - wait_at;
            if (!on_list) {
                QElapsedTimer shown;
                shown.start();
                w._btn_view_list->click();
                // The page's layout, then its paint.
                QApplication::processEvents();
                w.repaint();
                out.switch_to_list_ms = double(shown.nsecsElapsed()) / 1e6;
            }
            // Not the application's quit: that closes its windows, and the
            // grabs are of the window as it stands.
            loop.quit();
            return;
        }
        due = at + PROBE_MS;
        probe.start(PROBE_MS);
    });
    cpu_at = thread_cpu_ms();
    gui_at = cpu_at;
    process_at = process_cpu_ms();
    wait_at = thread_wait_ms();
    const qint64 clicked_ms = QDateTime::currentMSecsSinceEpoch();
    w._btn_scan->click();
    clock.start();
    due = PROBE_MS;
    probe.start(PROBE_MS);
    loop.exec();
    const qint64 last_reply_ms = sims.last_reply_ms();
    out.end_after_last_ms = double(ended_ms - last_reply_ms);
    out.sweep_ms = double(last_reply_ms - clicked_ms);
    out.rows = w._table->rowCount();
    if (!grab_folder.isEmpty())
        grab_list(w, grab_folder, n);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 || argc == 5) {
        if (std::string(argv[1]) == "--serve") {
            QCoreApplication core(argc, argv);
            return serve_site(std::atoi(argv[2]), std::clamp(std::atoi(argv[3]), 1, 253),
                              argc == 5 ? QString::fromLatin1(argv[4]) : QString());
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The range proposal then asks for no route off the machine.
    qputenv("ORVELA_LOOPBACK_ONLY", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(QSS());
    QStringList args = QCoreApplication::arguments().mid(1);
    bool apart = false;
    QString sim_cpus;
    if (!args.isEmpty() && args.front().startsWith(QStringLiteral("--sim-process"))) {
        apart = true;
        sim_cpus = args.takeFirst().section(QLatin1Char('='), 1);
    }
    const int runs = !args.isEmpty() ? std::max(1, args.front().toInt()) : 5;
    std::vector<int> sizes;
    for (int i = 1; i < args.size(); ++i)
        sizes.push_back(std::clamp(args[i].toInt(), 1, 253));
    if (sizes.empty())
        sizes = {10, 73, 250};

    print_line(QStringLiteral("load average before: ") + load_average());
    print_line(apart ? QStringLiteral("simulated controllers in a process of their own") + (sim_cpus.isEmpty() ? QString() : QStringLiteral(", on CPUs ") + sim_cpus)
                     : QStringLiteral("simulated controllers in this process"));
    int block = 0;
    for (const int n : sizes) {
        Controllers sims(block, n, sim_cpus, apart);
        if (sims.base().isEmpty()) {
            print_line(QStringLiteral("%1 controllers: no free loopback /24 under 127.231").arg(n));
            return 1;
        }
        for (const bool on_list : {false, true}) {
            std::vector<double> ends;
            std::vector<double> sweeps;
            std::vector<double> stalls;
            std::vector<double> works;
            std::vector<double> switches;
            std::vector<double> others;
            std::vector<double> waits;
            for (int r = 0; r < runs; ++r) {
                const bool last = on_list && r + 1 == runs;
                const Run run =
                    scan_once(sims, on_list, last ? qEnvironmentVariable("ORVELA_BENCH_GRABS") : QString(), n);
                if (run.rows != n)
                    print_line(QStringLiteral("  run %1: %2 rows listed of %3").arg(r + 1).arg(run.rows).arg(n));
                ends.push_back(run.end_after_last_ms);
                sweeps.push_back(run.sweep_ms);
                stalls.push_back(run.longest_stall_ms);
                works.push_back(run.longest_work_ms);
                switches.push_back(run.switch_to_list_ms);
                others.push_back(run.others_cpu_ms);
                waits.push_back(run.gui_wait_ms);
            }
            print_line(QStringLiteral("%1 controllers, %2 scans, page %3")
                           .arg(n)
                           .arg(runs)
                           .arg(on_list ? QStringLiteral("\"Liste\"") : QStringLiteral("\"Architecture réseau\"")));
            print_line(QStringLiteral("  last reply after click:   ") + figures(sweeps));
            print_line(QStringLiteral("  end after the last reply: ") + figures(ends));
            print_line(QStringLiteral("  GUI thread longest stall: ") + figures(stalls));
            print_line(QStringLiteral("  GUI thread longest work:  ") + figures(works));
            print_line(QStringLiteral("  other threads' work:      ") + figures(others));
            print_line(QStringLiteral("  GUI thread without core:  ") + figures(waits));
            if (!on_list)
                print_line(QStringLiteral("  switch to the list after: ") + figures(switches));
        }
    }
    print_line(QStringLiteral("load average after: ") + load_average());
    return 0;
}
