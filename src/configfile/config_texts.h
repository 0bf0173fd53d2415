#pragma once

// The texts by which transitions, exceptions and parameter values of a
// controller are shown and compared: the configuration import's comparison
// and the network configuration tool use the same ones, so that equal
// entries give equal texts.

#include "link/app_configs.h"
#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

#include <QString>

// A number on two digits at least, zero first ("07").
QString config_two_digits(int v);

// Time-program modes 1..3; nothing outside.
const char *config_mode_s(int mode);
// Calendar modes 0..3; nothing outside.
const char *config_mode_c(int mode);
// Day abbreviation of a bit of a days mask (0 Monday .. 6 Sunday).
const char *config_jour_s(int bit);
// Weekday 1 Monday .. 7 Sunday, lower case; nothing outside.
const char *config_jour_l(int weekday);

// "LuMaMeJeVe  07:00  Confort": the days of bits 0-6, the time of day (hours
// not wrapped at 24, seconds dropped), the mode's name or its number.
QString _fmt_transition(const ScheduleTransition &t);

// "mer 24/12/2025 → ven 02/01/2026  [Hors-gel]", then "  🔁" for an annual
// exception. Times of day and the id are not part of the text.
QString _fmt_exception(const CalendarExceptionRecord &e);

// Display text of a raw parameter word as a whole-table read gives it: a
// choice as its label ("Val:" and the code without one), an address half as
// its two bytes "A.B", a number signed (unsigned for rows whose range spans
// the whole word, the BACnet ids) divided by its scale with one decimal when
// the scale is above 1, then a blank and the unit when there is one.
QString config_param_display(quint16 raw, const ParamRow &row);
