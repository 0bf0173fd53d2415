// How long the GUI thread stalls while a trend view is shown and polled:
// the 28 variables checked, the 12 h span, every buffer full (54000 points),
// a poll every 800 ms adding one point per key as the control window's
// polling loop does, and the view's own refresh once a second. A probe timer
// due every 5 ms measures how late the event loop runs it: the worst and the
// median delay, and how many delays passed 16 ms. Data: the sine with +-0.05
// jitter of a 0.1-resolution sensor.
// Usage: bench_gui_stall [seconds, default 20]

#include "bench_common.h"

#include "link/number_format.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

using namespace bench;

constexpr int PROBE_MS = 5;
constexpr int POLL_MS = int(POLL_S * 1000);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    print_line(QStringLiteral("load average before: ") + load_average());
    Source source(Case::Jitter005);
    AppCore core;
    fill_history(core, source);

    GraphWindow view(&core);
    view.resize(1400, 800);
    view.show();
    check_all(view);
    auto *spans = view.findChild<QComboBox *>(QStringLiteral("span_combo"));
    spans->setCurrentIndex(spans->findData(43200));
    QApplication::processEvents();

    // The polling loop's part on the GUI thread: one new point per key.
    int cycle = 0;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] { poll_once(core, source, cycle++); });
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
