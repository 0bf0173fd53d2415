// One refresh of the trend graph (curves thinned from the history, legends,
// y fit, replot and the widget's paint) with the 28 variables checked and
// every buffer full (54000 points, one poll each 0.8 s, the last one now), on
// a shown view. Before each refresh every key gets one new point, as a poll
// between two ticks of the 1 s timer gives it (the oldest drops out), so the
// columns the view carries from one refresh to the next are what they are in
// use. The first refresh after choosing a span thins every point and is
// shown apart.
// Printed: time per refresh (median, quartiles, extremes) and the median's
// share of the 1 s refresh period, the CPU time per refresh, and the load
// average of the machine before and after.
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
#include <QFile>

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

double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2);
}

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    print_line(QStringLiteral("load average before: ") + load_average());
    AppCore core;
    const double now = now_s();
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
    int poll = 0;
    for (int span_index : {2, 6}) {
        if (spans->currentIndex() == span_index)
            spans->setCurrentIndex(span_index == 0 ? 1 : 0);  // so that choosing it refreshes
        const auto t_first = Clock::now();
        spans->setCurrentIndex(span_index);  // refreshes at once
        const double first_ms = ms_since(t_first);
        view.stop_timer();
        QApplication::processEvents();
        std::vector<double> ms;
        double replot_ms = 0;
        double cpu = 0;
        for (int i = 0; i < runs; ++i) {
            // The poll between two ticks: one new point per key.
            const double t_poll = now_s();
            int j = 0;
            for (auto it = core._history.begin(); it != core._history.end(); ++it, ++j)
                it.value().append(t_poll, 20.0 + 5.0 * std::sin((HistoryBuffer::CAPACITY + poll) / 500.0 + j));
            ++poll;

            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            view.refresh();
            cpu += cpu_ms() - c0;
            ms.push_back(ms_since(t0));
            const auto t1 = Clock::now();
            view.plot()->replot();  // the drawing part alone, for comparison
            replot_ms += ms_since(t1);
            QApplication::processEvents();
        }
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) { return format_fixed(ms[size_t(q * double(ms.size() - 1) + 0.5)], 1); };
        print_line(QStringLiteral("span %1: %2 refreshes, median %3 ms (%4 % of the period), quartiles %5 .. %6 ms,"
                                  " min %7 ms, max %8 ms; a replot alone %9 ms")
                       .arg(spans->currentText())
                       .arg(runs)
                       .arg(at(0.5), format_fixed(ms[ms.size() / 2] / 10.0, 1), at(0.25), at(0.75), at(0.0),
                            at(1.0), format_fixed(replot_ms / runs, 1)));
        print_line(QStringLiteral("  CPU time per refresh %1 ms; the first refresh after choosing the span %2 ms")
                       .arg(format_fixed(cpu / runs, 1), format_fixed(first_ms, 1)));
    }
    print_line(QStringLiteral("load average after: ") + load_average());
    return 0;
}
