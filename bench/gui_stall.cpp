// How long the GUI thread stalls while a trend view is shown and polled:
// the 28 variables checked, the 12 h span, every buffer full (54000 points),
// a poll every 800 ms adding one point per key as the control window's
// polling loop does, and the view's own refresh once a second. A probe timer
// due every 5 ms measures how late the event loop runs it: the worst and the
// median delay, and how many delays passed 16 ms. Data: the sine with +-0.05
// jitter of a 0.1-resolution sensor.
// Usage: bench_gui_stall [seconds, default 20]

#include "link/number_format.h"
#include "link/qt_workers.h"
#include "live/qt_graph.h"
#include "live/qt_graph_vars.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

void print_line(const QString &text)
{
    std::puts(text.toUtf8().constData());
    std::fflush(stdout);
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

constexpr int PROBE_MS = 5;
constexpr int POLL_MS = 800;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    print_line(QStringLiteral("load average before: ") + load_average());
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    const auto value = [&](int key, int i) { return 20.0 + 5.0 * std::sin(i / 500.0 + key) + jitter(rng); };

    AppCore core;
    const double now = now_s();
    int k = 0;
    for (const auto &[key, var] : ALL_VARS().asKeyValueRange()) {
        HistoryBuffer &b = core._history[key];
        for (int i = 0; i < HistoryBuffer::CAPACITY; ++i)
            b.append(now - (HistoryBuffer::CAPACITY - 1 - i) * (POLL_MS / 1000.0), value(k, i));
        ++k;
    }

    GraphWindow view(&core);
    view.resize(1400, 800);
    view.show();
    for (QCheckBox *box : view.findChildren<QCheckBox *>())
        if (box->objectName().startsWith(QStringLiteral("var_")))
            box->setChecked(true);
    auto *spans = view.findChild<QComboBox *>(QStringLiteral("span_combo"));
    spans->setCurrentIndex(spans->findData(43200));
    QApplication::processEvents();

    // The polling loop's part on the GUI thread: one new point per key.
    int cycle = 0;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const double t = now_s();
        int j = 0;
        for (auto it = core._history.begin(); it != core._history.end(); ++it, ++j)
            it.value().append(t, value(j, HistoryBuffer::CAPACITY + cycle));
        ++cycle;
    });
    poll.start(POLL_MS);

    // The probe: how late it runs is how long the loop was kept busy.
    std::vector<double> delays;
    QElapsedTimer clock;
    clock.start();
    qint64 due = PROBE_MS;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 at = clock.elapsed();
        delays.push_back(double(std::max<qint64>(0, at - due)));
        due = at + PROBE_MS;
        probe.start(PROBE_MS);
        if (at > seconds * 1000)
            app.quit();
    });
    probe.start(PROBE_MS);
    app.exec();

    std::sort(delays.begin(), delays.end());
    const auto over = std::count_if(delays.begin(), delays.end(), [](double d) { return d > 16.0; });
    print_line(QStringLiteral("%1 s, %2 poll cycles, %3 probes: event-loop delay median %4 ms, worst %5 ms;"
                              " %6 delays over 16 ms")
                   .arg(seconds)
                   .arg(cycle)
                   .arg(delays.size())
                   .arg(format_fixed(delays[delays.size() / 2], 1), format_fixed(delays.back(), 1))
                   .arg(over));
    print_line(QStringLiteral("load average after: ") + load_average());
    return 0;
}
