#pragma once

// What the trend-graph benchmarks share: their output, the load average,
// the data cases and a full history of 28 keys in a connection core.

#include "link/qt_workers.h"
#include "live/qt_graph.h"
#include "live/qt_graph_vars.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdio>
#include <random>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_CALLGRIND 1
#endif

namespace bench {

inline void print_line(const QString &text)
{
    std::puts(text.toUtf8().constData());
    std::fflush(stdout);
}

inline double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

inline QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2);
}

// Instruction counts that the machine's load does not change: run under
// `valgrind --tool=callgrind --collect-atstart=no`, only what lies between
// count_on() and count_off() is counted, and dump() writes it out under its
// own name (a callgrind.out file each). Outside callgrind, nothing.
inline void count_on()
{
#ifdef BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void count_off()
{
#ifdef BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void dump(const QString &name)
{
#ifdef BENCH_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(name.toUtf8().constData());
#else
    Q_UNUSED(name);
#endif
}

constexpr double POLL_S = 0.8;  // the TCP poll interval

enum class Case
{
    Sine,
    Jitter005,
    Jitter03,
    Steps
};

inline const char *case_name(Case c)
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

// The values of one data case, point after point per key: a smooth sine;
// with the jitter of a 0.1-resolution sensor or a wider one; half the keys
// an output stepping between 0 and 1, the others the +-0.05 sine.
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

// Every graphable key's buffer full, one poll each POLL_S, the last one now.
inline void fill_history(AppCore &core, Source &source)
{
    const double now = now_s();
    int k = 0;
    for (const auto &[key, var] : ALL_VARS().asKeyValueRange()) {
        HistoryBuffer &b = core._history[key];
        b.clear();
        for (int i = 0; i < HistoryBuffer::CAPACITY; ++i)
            b.append(now - (HistoryBuffer::CAPACITY - 1 - i) * POLL_S, source.value(k, i));
        ++k;
    }
}

// One poll's new point for every key, the oldest dropping out.
inline void poll_once(AppCore &core, Source &source, int cycle)
{
    const double t = now_s();
    int j = 0;
    for (auto it = core._history.begin(); it != core._history.end(); ++it, ++j)
        it.value().append(t, source.value(j, HistoryBuffer::CAPACITY + cycle));
}

// Checks the 28 variables on the view.
inline void check_all(GraphWindow &view)
{
    for (QCheckBox *box : view.findChildren<QCheckBox *>())
        if (box->objectName().startsWith(QStringLiteral("var_")))
            box->setChecked(true);
}

}  // namespace bench
