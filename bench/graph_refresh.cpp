// One refresh of the trend graph (curves copied from the history, legends,
// y fit, replot) with the 28 variables checked and every buffer full
// (54000 points, one poll each 0.8 s, the last one now), on a shown view.
// Printed: time per refresh and its share of the 1 s refresh period, and the
// CPU time per refresh.
// Usage: bench_graph_refresh [refreshes per span, default 20]

#include "link/number_format.h"
#include "link/qt_workers.h"
#include "live/qt_graph.h"
#include "live/qt_graph_vars.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void print_line(const QString &text)
{
    std::puts(text.toUtf8().constData());
}

// CPU time of the process: on a shared machine the wall time also counts
// the other processes' turns.
double cpu_ms()
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    AppCore core;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    int k = 0;
    for (const auto &[key, var] : ALL_VARS().asKeyValueRange()) {
        HistoryBuffer &b = core._history[key];
        for (int i = 0; i < HistoryBuffer::CAPACITY; ++i) {
            const double t = now - (HistoryBuffer::CAPACITY - 1 - i) * 0.8;
            b.append(t, 20.0 + 5.0 * std::sin(i / 500.0 + k));
        }
        ++k;
    }

    GraphWindow view(&core);
    view.stop_timer();
    view.resize(1400, 800);
    view.show();
    QApplication::processEvents();
    for (QCheckBox *box : view.findChildren<QCheckBox *>())
        if (box->objectName().startsWith(QStringLiteral("var_")))
            box->setChecked(true);
    view.stop_timer();

    auto *spans = view.findChild<QComboBox *>(QStringLiteral("span_combo"));
    for (int span_index : {2, 6}) {
        spans->setCurrentIndex(span_index);
        view.stop_timer();
        std::vector<double> ms;
        double replot_ms = 0;
        double cpu = 0;
        for (int i = 0; i < runs; ++i) {
            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            view.refresh();
            cpu += cpu_ms() - c0;
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            const auto t1 = Clock::now();
            view.plot()->replot();  // the drawing part alone, for comparison
            replot_ms += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
            QApplication::processEvents();
        }
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double m : ms)
            sum += m;
        const double mean = sum / double(ms.size());
        print_line(QStringLiteral("span %1: %2 refreshes, mean %3 ms, median %4 ms, max %5 ms, %6 % of the period;"
                                  " a replot alone %7 ms")
                       .arg(spans->currentText())
                       .arg(runs)
                       .arg(format_fixed(mean, 1), format_fixed(ms[ms.size() / 2], 1), format_fixed(ms.back(), 1),
                            format_fixed(mean / 10.0, 1))
                       .arg(format_fixed(replot_ms / runs, 1)));
        print_line(QStringLiteral("  CPU time per refresh %1 ms").arg(format_fixed(cpu / runs, 1)));
    }
    return 0;
}
