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
// Usage: bench_network_scan [runs per size, default 5] [sizes..., default 10 73 250]
// With ORVELA_BENCH_GRABS set to a folder, the list page of each size's last
// scan is saved there as a picture, at the top of the list and scrolled down.

#include "bench_common.h"

#include "link/number_format.h"
#include "network/qt_network.h"
#include "shell/qt_styles.h"
#include "support_sim_lan.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <memory>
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

// The wall clock of the last request any of the controllers answered.
qint64 last_reply_ms(const std::vector<SimController *> &sims)
{
    qint64 last = 0;
    for (SimController *s : sims)
        for (const SimRequest &r : s->requests())
            if (r.answered)
                last = std::max(last, r.at_ms);
    return last;
}

// Processor time the calling thread has used.
double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Run
{
    double end_after_last_ms = 0;
    double longest_stall_ms = 0;
    double longest_work_ms = 0;
    double switch_to_list_ms = 0;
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

Run scan_once(QApplication &app, const QString &base, const std::vector<SimController *> &sims, bool on_list,
              const QString &grab_folder = {})
{
    for (SimController *s : sims)
        s->clear_requests();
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
    QElapsedTimer clock;
    qint64 due = 0;
    qint64 ended_ms = 0;
    double cpu_at = 0;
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
            if (!on_list) {
                QElapsedTimer shown;
                shown.start();
                w._btn_view_list->click();
                // The page's layout, then its paint.
                QApplication::processEvents();
                w.repaint();
                out.switch_to_list_ms = double(shown.nsecsElapsed()) / 1e6;
            }
            app.quit();
            return;
        }
        due = at + PROBE_MS;
        probe.start(PROBE_MS);
    });
    cpu_at = thread_cpu_ms();
    w._btn_scan->click();
    clock.start();
    due = PROBE_MS;
    probe.start(PROBE_MS);
    app.exec();
    out.end_after_last_ms = double(ended_ms - last_reply_ms(sims));
    out.rows = w._table->rowCount();
    if (!grab_folder.isEmpty())
        grab_list(w, grab_folder, int(sims.size()));
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The range proposal then asks for no route off the machine.
    qputenv("ORVELA_LOOPBACK_ONLY", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(QSS());
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::clamp(std::atoi(argv[i]), 1, 253));
    if (sizes.empty())
        sizes = {10, 73, 250};

    print_line(QStringLiteral("load average before: ") + load_average());
    int block = 0;
    for (const int n : sizes) {
        // A /24 of loopback of its own per size; the first free one.
        std::unique_ptr<SimLan> lan;
        std::vector<SimController *> sims;
        QString base;
        for (int tries = 0; tries < 20; ++tries) {
            base = QStringLiteral("127.231.%1.").arg(block++);
            lan = std::make_unique<SimLan>();
            sims.clear();
            for (int i = 0; i < n; ++i) {
                const quint16 id = quint16(1000 + i);
                const quint16 master = quint16(1000 + i / 10 * 10);
                SimController &s = lan->add(base + QString::number(i + 1), 0x00C00000u + quint32(i), id, master,
                                            QStringLiteral("Local %1").arg(i, 3, 10, QLatin1Char('0')));
                // Firmware of three ages, as on a site updated in stages.
                s.set_flash_item(3, 1u | (2u << 16));
                s.set_flash_item(4, quint32(8 + i % 3));
                sims.push_back(&s);
            }
            if (lan->ok())
                break;
        }
        if (!lan->ok()) {
            print_line(QStringLiteral("%1 controllers: no free loopback /24 under 127.231").arg(n));
            return 1;
        }
        for (const bool on_list : {false, true}) {
            std::vector<double> ends;
            std::vector<double> stalls;
            std::vector<double> works;
            std::vector<double> switches;
            for (int r = 0; r < runs; ++r) {
                const bool last = on_list && r + 1 == runs;
                const Run run = scan_once(app, base, sims, on_list,
                                          last ? qEnvironmentVariable("ORVELA_BENCH_GRABS") : QString());
                if (run.rows != n)
                    print_line(QStringLiteral("  run %1: %2 rows listed of %3").arg(r + 1).arg(run.rows).arg(n));
                ends.push_back(run.end_after_last_ms);
                stalls.push_back(run.longest_stall_ms);
                works.push_back(run.longest_work_ms);
                switches.push_back(run.switch_to_list_ms);
            }
            print_line(QStringLiteral("%1 controllers, %2 scans, page %3")
                           .arg(n)
                           .arg(runs)
                           .arg(on_list ? QStringLiteral("\"Liste\"") : QStringLiteral("\"Architecture réseau\"")));
            print_line(QStringLiteral("  end after the last reply: ") + figures(ends));
            print_line(QStringLiteral("  GUI thread longest stall: ") + figures(stalls));
            print_line(QStringLiteral("  GUI thread longest work:  ") + figures(works));
            if (!on_list)
                print_line(QStringLiteral("  switch to the list after: ") + figures(switches));
        }
    }
    print_line(QStringLiteral("load average after: ") + load_average());
    return 0;
}
