#pragma once

// The time-program records as values of data rows and signal arguments,
// declared once: the test files of a folder share one unit in a unity build.

#include <QMetaType>

#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

Q_DECLARE_METATYPE(ScheduleTransition)
Q_DECLARE_METATYPE(CalendarExceptionRecord)
