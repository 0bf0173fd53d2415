#pragma once

// One exception of the controller's calendar and the constants that go with
// it. Shared by the calendar tab, the configuration files and the network
// configuration tool.

#include "link/app_constants.h"
#include "timeprog/timeprog_mode.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

struct CalendarExceptionRecord
{
    int start_min = 0;
    int start_hour = 0;
    int start_day = 1;      // 1-31
    int start_weekday = 1;  // 1 Monday .. 7 Sunday
    int start_month = 1;    // 1-12
    int start_year = 0;     // year - 2000
    int end_min = 59;
    int end_hour = 23;
    int end_day = 1;
    int end_weekday = 1;
    int end_month = 1;
    int end_year = 0;
    int mode = 0;        // 0 time program, 1 frost protection, 2 economy, 3 comfort
    int repetition = 0;  // 1 every year
    int id = 0;          // given by the controller
    int conn = 0;        // 1 when the record stands on the controller; also the kind of write

    friend bool operator==(const CalendarExceptionRecord &, const CalendarExceptionRecord &) = default;
};

using CalendarExceptions = QList<CalendarExceptionRecord>;

inline constexpr int CAL_MAX_EXCEPTIONS = 50;

using CalendarMode = TimeprogMode;

inline constexpr CalendarMode CAL_EXCEPTION[] = {
    {0, "Prog. horaire", C_SUCCESS, "#ffffff"},
    {1, "Hors-gel", C_HG_BLUE, "#ffffff"},
    {2, "Eco", C_ECO_LIGHT, "#1a3a5c"},
    {3, "Confort", C_CON_YELL, "#2c3e50"},
};

// A mode outside 0-3 is drawn as the time program.
const CalendarMode &calendar_mode(int mode);

inline constexpr const char *CAL_MONTHS[12] = {"Janvier", "Février", "Mars", "Avril", "Mai", "Juin",
                                               "Juillet", "Août", "Septembre", "Octobre", "Novembre", "Décembre"};

// Weekday 1..7 -> lower-case name; an empty text outside 1..7.
QString _JOURS(int weekday);

// Weekday 1 Monday .. 7 Sunday of the date; a year below 100 counts from 2000.
// 1 when the date does not exist.
int _weekday(int day, int month, int year);

// Whether a read record is still listed on the given local date: annual
// records, records ending that day or later, and records whose end date does
// not exist stay.
bool calendar_still_listed(const CalendarExceptionRecord &r, const QDate &today);

// Why this exception cannot be written as it stands (a field out of its
// range, a one-off ending before its start), or nothing when it can. Writers check
// it before they erase anything.
std::optional<QString> calendar_exception_fault(const CalendarExceptionRecord &e);

// The fields typed in the exception dialog.
struct ExceptionDialogFields
{
    QString start_day, start_month, start_year;
    QString end_day, end_month, end_year;
    int mode = 3;
    bool repetition = false;
};

// The dialog's checks in order; the red-line text of the first that fails, or
// the record to write (00:00 to 23:59, weekdays computed, id and conn from the
// changed exception).
std::variant<QString, CalendarExceptionRecord> build_exception_record(const ExceptionDialogFields &fields,
                                                                      const CalendarExceptionRecord *changed);
