// The trend graph at its heaviest: the 28 variables checked, every buffer
// full (54000 points, one poll each 0.8 s, the last one now), the 12 h span,
// on a shown view. Per data case, all in one run:
// - the refreshes between two ticks: before each one every key gets one new
//   point, as a poll between two ticks of the 1 s timer gives it (the oldest
//   drops out); median, quartiles, worst and best, wall and CPU time;
// - the first refresh after choosing the 12 h span (from 30 min);
// - wheel-zoom steps on the plot, each from the event to the redrawn plot
//   (median, worst and best).
// Data cases: a smooth sine; the sine with +-0.05 jitter (a 0.1-resolution
// sensor); with +-0.3 jitter; half the keys stepping between 0 and 1 (the
// outputs), the other half the +-0.05 sine. The steps case turns the y fit
// off and shows -1 .. 26 so that both kinds stay on the plot.
// Printed as well: the load average before and after. Run it on one core
// (taskset -c N) of a Release build. Under callgrind (see bench_common.h)
// the refreshes, the first refresh and the zoom steps of each case are
// counted and dumped apart.
// Usage: bench_graph_refresh [refreshes per case, default 20]

#include "bench_common.h"

#include "link/number_format.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QWheelEvent>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// CPU time of the process: on a shared machine the wall time also counts
// the other processes' turns.
double cpu_ms()
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

// Pages the process faulted in so far: a first use of fresh memory costs
// the kernel's time, which the instruction counts do not show.
long minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures
{
    std::vector<double> ms;

    QString at(double q) const
    {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return format_fixed(s[size_t(q * double(s.size() - 1) + 0.5)], 1);
    }
};

void wheel(QWidget *plot, int steps)
{
    const QPointF at(plot->width() / 2.0, plot->height() / 2.0);
    QWheelEvent ev(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &ev);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    print_line(QStringLiteral("load average before: ") + load_average());
    AppCore core;
    GraphWindow view(&core);
    view.stop_timer();
    view.resize(1400, 800);
    view.show();
    QApplication::processEvents();
    view.stop_timer();
    auto *spans = view.findChild<QComboBox *>(QStringLiteral("span_combo"));
    check_all(view);
    QCheckBox *auto_y = nullptr;
    for (QCheckBox *box : view.findChildren<QCheckBox *>())
        if (box->text() == QStringLiteral("Ajuster Y auto"))
            auto_y = box;
    QPushButton *reset = nullptr;
    for (QPushButton *b : view.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("↺ Reset vue"))
            reset = b;

    for (Case c : {Case::Sine, Case::Jitter005, Case::Jitter03, Case::Steps}) {
        Source source(c);
        fill_history(core, source);
        auto_y->setChecked(c != Case::Steps);
        if (c == Case::Steps)
            view.plot()->yAxis->setRange(-1.0, 26.0);

        // At 30 min first, refreshed as the view's timer does it.
        spans->setCurrentIndex(spans->findData(1800));
        view.refresh();
        QApplication::processEvents();
        const long faults_before = minor_faults();
        const double cpu_first = cpu_ms();
        const auto t_first = Clock::now();
        count_on();
        spans->setCurrentIndex(spans->findData(43200));  // refreshes at once
        count_off();
        const double first_ms = ms_since(t_first);
        const double first_cpu_ms = cpu_ms() - cpu_first;
        const long first_faults = minor_faults() - faults_before;
        dump(QStringLiteral("%1: first refresh").arg(QString::fromLatin1(case_name(c))));
        view.stop_timer();
        QApplication::processEvents();

        Figures refreshes, cpu;
        for (int i = 0; i < runs; ++i) {
            poll_once(core, source, i);
            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            count_on();
            view.refresh();
            count_off();
            cpu.ms.push_back(cpu_ms() - c0);
            refreshes.ms.push_back(ms_since(t0));
            QApplication::processEvents();
        }
        dump(QStringLiteral("%1: %2 refreshes").arg(QString::fromLatin1(case_name(c))).arg(runs));

        // Wheel steps in, then out again: each thins and redraws once.
        Figures zoom;
        for (int step : {1, 1, 1, -1, -1, -1}) {
            const auto t0 = Clock::now();
            count_on();
            wheel(view.plot(), step);
            QApplication::processEvents();
            QApplication::processEvents();
            count_off();
            zoom.ms.push_back(ms_since(t0));
        }
        dump(QStringLiteral("%1: 6 zoom steps").arg(QString::fromLatin1(case_name(c))));
        reset->click();
        QApplication::processEvents();

        // The best run estimates the cost on an idle core of a shared machine.
        print_line(QStringLiteral("%1: %2 refreshes, median %3 ms, quartiles %4 .. %5 ms, worst %6 ms, best %7 ms;"
                                  " CPU median %8 ms")
                       .arg(QString::fromLatin1(case_name(c)))
                       .arg(runs)
                       .arg(refreshes.at(0.5), refreshes.at(0.25), refreshes.at(0.75), refreshes.at(1.0),
                            refreshes.at(0.0), cpu.at(0.5)));
        print_line(QStringLiteral("  first refresh after choosing the span %1 ms (CPU %2 ms, %3 pages faulted in);"
                                  " wheel-zoom step median %4 ms, worst %5 ms, best %6 ms")
                       .arg(format_fixed(first_ms, 1), format_fixed(first_cpu_ms, 1))
                       .arg(first_faults)
                       .arg(zoom.at(0.5), zoom.at(1.0), zoom.at(0.0)));
    }
    print_line(QStringLiteral("load average after: ") + load_average());
    return 0;
}
