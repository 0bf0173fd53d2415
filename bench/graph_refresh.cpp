// The trend graph at its heaviest: the 28 variables checked, every buffer
// full (54000 points, one poll each 0.8 s, the last one now), the 12 h span,
// on a shown view. Per data case, all in one run:
// - the refreshes between two ticks: before each one every key gets one new
//   point, as a poll between two ticks of the 1 s timer gives it (the oldest
//   drops out); median, quartiles and worst, wall and CPU time;
// - the first refresh after choosing the 12 h span (from 30 min);
// - wheel-zoom steps on the plot, each from the event to the redrawn plot.
// Data cases: a smooth sine; the sine with +-0.05 jitter (a 0.1-resolution
// sensor); with +-0.3 jitter; half the keys stepping between 0 and 1 (the
// outputs), the other half the +-0.05 sine. The steps case turns the y fit
// off and shows -1 .. 26 so that both kinds stay on the plot.
// Printed as well: the load average before and after. Run it on one core
// (taskset -c N) of a Release build.
// Usage: bench_graph_refresh [refreshes per case, default 20]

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
#include <QPushButton>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void print_line(const QString &text)
{
    std::puts(text.toUtf8().constData());
    std::fflush(stdout);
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

enum class Case { Sine, Jitter005, Jitter03, Steps };

const char *case_name(Case c)
{
    switch (c) {
    case Case::Sine:
        return "sine";
    case Case::Jitter005:
        return "sine +-0.05 jitter";
    case Case::Jitter03:
        return "sine +-0.3 jitter";
    case Case::Steps:
        return "half the keys 0/1 steps";
    }
    return "?";
}

// The values of one data case, point after point per key.
class Source
{
public:
    explicit Source(Case c) : m_case(c), m_rng(12345) {}

    double value(int key, int i)
    {
        const double sine = 20.0 + 5.0 * std::sin(i / 500.0 + key);
        switch (m_case) {
        case Case::Sine:
            return sine;
        case Case::Jitter005:
            return sine + jitter(0.05);
        case Case::Jitter03:
            return sine + jitter(0.3);
        case Case::Steps:
            if (key % 2 == 1) {
                // A switched output: a new state now and then, some 16 s apart.
                if (std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < 0.05)
                    m_state[key] = !m_state[key];
                return m_state[key] ? 1.0 : 0.0;
            }
            return sine + jitter(0.05);
        }
        return sine;
    }

private:
    double jitter(double amplitude) { return std::uniform_real_distribution<double>(-amplitude, amplitude)(m_rng); }

    Case m_case;
    std::mt19937 m_rng;
    bool m_state[64] = {};
};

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

} // namespace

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
    auto *auto_y = view.findChild<QCheckBox *>();
    for (QCheckBox *box : view.findChildren<QCheckBox *>()) {
        if (box->objectName().startsWith(QStringLiteral("var_")))
            box->setChecked(true);
        else if (box->text() == QStringLiteral("Ajuster Y auto"))
            auto_y = box;
    }
    QPushButton *reset = nullptr;
    for (QPushButton *b : view.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("↺ Reset vue"))
            reset = b;

    for (Case c : {Case::Sine, Case::Jitter005, Case::Jitter03, Case::Steps}) {
        Source source(c);
        const double now = now_s();
        int k = 0;
        for (const auto &[key, var] : ALL_VARS().asKeyValueRange()) {
            HistoryBuffer &b = core._history[key];
            b.clear();
            for (int i = 0; i < HistoryBuffer::CAPACITY; ++i)
                b.append(now - (HistoryBuffer::CAPACITY - 1 - i) * 0.8, source.value(k, i));
            ++k;
        }
        auto_y->setChecked(c != Case::Steps);
        if (c == Case::Steps)
            view.plot()->yAxis->setRange(-1.0, 26.0);

        spans->setCurrentIndex(spans->findData(1800));
        QApplication::processEvents();
        const auto t_first = Clock::now();
        spans->setCurrentIndex(spans->findData(43200));  // refreshes at once
        const double first_ms = ms_since(t_first);
        view.stop_timer();
        QApplication::processEvents();

        Figures refreshes, cpu;
        for (int i = 0; i < runs; ++i) {
            const double t_poll = now_s();
            int j = 0;
            for (auto it = core._history.begin(); it != core._history.end(); ++it, ++j)
                it.value().append(t_poll, source.value(j, HistoryBuffer::CAPACITY + i));
            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            view.refresh();
            cpu.ms.push_back(cpu_ms() - c0);
            refreshes.ms.push_back(ms_since(t0));
            QApplication::processEvents();
        }

        // Wheel steps in, then out again: each thins and redraws once.
        Figures zoom;
        for (int step : {1, 1, 1, -1, -1, -1}) {
            const auto t0 = Clock::now();
            wheel(view.plot(), step);
            QApplication::processEvents();
            QApplication::processEvents();
            zoom.ms.push_back(ms_since(t0));
        }
        reset->click();
        QApplication::processEvents();

        print_line(QStringLiteral("%1: %2 refreshes, median %3 ms, quartiles %4 .. %5 ms, worst %6 ms; CPU median %7 ms")
                       .arg(QString::fromLatin1(case_name(c)))
                       .arg(runs)
                       .arg(refreshes.at(0.5), refreshes.at(0.25), refreshes.at(0.75), refreshes.at(1.0), cpu.at(0.5)));
        print_line(QStringLiteral("  first refresh after choosing the span %1 ms; wheel-zoom step median %2 ms, worst %3 ms")
                       .arg(format_fixed(first_ms, 1), zoom.at(0.5), zoom.at(1.0)));
    }
    print_line(QStringLiteral("load average after: ") + load_average());
    return 0;
}
