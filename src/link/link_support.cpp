/*
 * Small helpers that bring loose input into a usable form: seconds become bounded waits, deadlines
 * become poll-ready milliseconds, types and exceptions become text. Only console_line holds state,
 * the mutex that its callers share.
 */
#include "link/link_support.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace link_support {

namespace {
constexpr double MAX_WAIT_S = 86400.0;
}  // namespace

void console_line(const QString &line)
{
    static std::mutex out_mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> guard(out_mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

Clock::duration wait_of(double seconds)
{
    // NaN is caught here because std::min would pass it through to the integer conversion.
    if (std::isnan(seconds) || seconds <= 0.0)
        return Clock::duration::zero();
    // Capped before the cast, since a huge double would overflow the clock's integer count.
    const double s = std::min(seconds, MAX_WAIT_S);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

Clock::duration straggler_window(Clock::duration missed_wait)
{
    return std::min<Clock::duration>(missed_wait, std::chrono::seconds(2));
}

int remaining_ms(Clock::time_point deadline)
{
    // With 0.2 ms left this gives 1; a passed deadline clamps to 0, as poll() takes a negative
    // time-out as endless.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

QString type_name(const std::type_info &type)
{
    const char *mangled = type.name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns malloc'ed memory, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
#endif
    return QString::fromUtf8(mangled);
}

QString exception_message(const std::exception &e)
{
    const QString message = QString::fromUtf8(e.what());
    return message.isEmpty() ? type_name(typeid(e)) : message;
}

}  // namespace link_support
