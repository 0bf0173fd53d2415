#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <typeinfo>

// Small pieces that the three transports and the shared pool have in common.
namespace link_support {

using Clock = std::chrono::steady_clock;

// One line on standard output, whole even when several threads print at once.
// Transport errors go there, not to the log file.
void console_line(const QString &line);

// A reply time-out in seconds as a wait: NaN and negative values wait not at
// all, and anything beyond a day (more than any caller means) is a day.
Clock::duration wait_of(double seconds);

// The moment `seconds` from now, by the same rule.
inline Clock::time_point deadline_after(double seconds) { return Clock::now() + wait_of(seconds); }

// How long the exchange after one that did not end cleanly gives the reply
// that exchange missed to land (before sending) and listens for a reply right
// behind its own (after): the missed exchange's own time-out, at most 2 s, as
// no caller waits longer for a reply.
Clock::duration straggler_window(Clock::duration missed_wait);

// Whole milliseconds left until `deadline`, rounded up so that a wait never
// wakes just short of it and spins; 0 once it has passed.
int remaining_ms(Clock::time_point deadline);

// The readable name of a type ("std::runtime_error"), demangled where the
// compiler can.
QString type_name(const std::type_info &type);

// The error's own message; the name of its kind when the message is empty.
QString exception_message(const std::exception &e);

}  // namespace link_support
