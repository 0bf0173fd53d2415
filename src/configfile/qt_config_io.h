#pragma once

// Configuration files of a control window: the text format, the section
// choice and the export.

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "shell/qt_access.h"
#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

class AppCore;
class DataModel;
class QCheckBox;
struct ParamRow;

// The level the export and the import need, checked by both themselves.
inline constexpr AccessLevel CONFIG_FILE_LEVEL = AccessLevel::Installer;

inline constexpr char CONFIG_SECTION_PARAMS[] = "[SECTION:PARAMETRES]";
inline constexpr char CONFIG_SECTION_SCHEDULE[] = "[SECTION:PROGRAMME_HORAIRE]";
inline constexpr char CONFIG_SECTION_CALENDAR[] = "[SECTION:CALENDRIER]";

struct ConfigSections
{
    bool params = true;
    bool schedule = true;
    bool calendar = true;
};

// Everything the file is written from; a tab that is not there gives no list.
struct ConfigExportSource
{
    QDateTime when;
    QString target_ip;
    std::optional<QString> serial;  // model key "SN"
    // Parameter code -> model text; nothing when the model holds none.
    std::function<std::optional<QString>(const QString &code)> param_text;
    std::optional<ScheduleTransitions> schedule;
    std::optional<CalendarExceptions> calendar;
};

// The value a parameter line carries: choices as codes, address halves as two
// bytes, numbers as their display text, "--" for a value never read.
QString config_param_value(const ParamRow &row, const std::optional<QString> &model_text);
QString config_transition_line(const ScheduleTransition &t);
QString config_exception_line(const CalendarExceptionRecord &e);
// The record as its line carries it: a weekday outside 1-7 as 1, a
// repetition other than 1 as 0.
CalendarExceptionRecord config_exception_as_written(const CalendarExceptionRecord &e);
// Why the import could not write this entry back, or nothing: such entries
// are left out of the export with a comment line saying so.
std::optional<QString> config_exception_unwritable(const CalendarExceptionRecord &e);
std::optional<QString> config_transition_unwritable(const ScheduleTransition &t);
// The comment line that stands for an entry left out of the export.
inline constexpr char CONFIG_NOT_EXPORTED[] = "# Non exportée";

QStringList config_file_lines(const ConfigExportSource &source, const ConfigSections &sections);
// The lines joined with the platform's line end, none after the last line.
QString config_file_text(const QStringList &lines);

// Which sections to export or import.
class SectionSelectDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(bool do_params READ do_params)
    Q_PROPERTY(bool do_schedule READ do_schedule)
    Q_PROPERTY(bool do_calendar READ do_calendar)
public:
    SectionSelectDialog(const QString &title, const QString &action_label, QWidget *parent = nullptr);

    bool do_params() const;
    bool do_schedule() const;
    bool do_calendar() const;
    ConfigSections sections() const { return {do_params(), do_schedule(), do_calendar()}; }

private:
    QCheckBox *_params = nullptr;
    QCheckBox *_schedule = nullptr;
    QCheckBox *_calendar = nullptr;
};

// Writes what the window holds (nothing is read from the controller); every
// outcome is shown to the user. GUI thread.
void do_export(const AppCore &app_core, const DataModel &model, std::optional<ScheduleTransitions> schedule,
               std::optional<CalendarExceptions> calendar, QWidget *parent_widget);
