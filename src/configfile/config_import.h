#pragma once

// Reading a configuration file back: the file's lines and sections, its
// parameter, transition and exception lines, the controller's parameters as
// a whole-table read gives them, and the comparison of both. No widgets.

#include "configfile/qt_config_io.h"
#include "link/app_configs.h"
#include "timeprog/calendar_link.h"
#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

class DvkDriver;

// Larger files are refused before they are read.
inline constexpr qint64 CONFIG_FILE_MAX_BYTES = 1024 * 1024;
// The refusal of such a file, shared by every reader of the format.
QString config_file_too_large(const QString &path);

// The file's lines, trimmed, or the reason it cannot be read (missing,
// unreadable, too large, not UTF-8). LF, CR LF and CR end a line.
std::variant<QStringList, QString> read_config_lines(const QString &path);
// Decoding alone: nothing when the bytes are not valid UTF-8.
std::optional<QStringList> config_lines_from_bytes(const QByteArray &bytes);

// The version of the last "# CONFIG_FORMAT_VERSION" line that reads.
std::optional<int> config_format_version(const QStringList &lines);

struct ConfigSectionLists
{
    QStringList params_lines;
    QStringList schedule_lines;
    QStringList calendar_lines;
    std::optional<QString> serial;  // the header's "# S/N", when it names one
};

// The three sections' lines and the header's serial number; a file of which
// no line lies in a section is read as parameter lines only.
ConfigSectionLists split_config_sections(const QStringList &lines);

// Parameter lines as (code, value), in file order, without those holding no
// value; codes are not checked here.
QList<std::pair<QString, QString>> config_param_entries(const QStringList &params_lines);

// Transition lines that read, in file order.
ScheduleTransitions config_file_transitions(const QStringList &schedule_lines);

// The lines as a replace writes them by the time program's own rules: an
// identical line once, a same time and mode gathering the days, and a line
// giving a day taken at that time another mode refused, its refusal line
// appended to rejected.
ScheduleTransitions config_schedule_program(const ScheduleTransitions &lines, QStringList &rejected);

// An exception line that read: its record (a missing weekday is the date's)
// and whether its times of day read too.
struct ConfigFileException
{
    CalendarExceptionRecord record;
    bool times_read = false;
};
QList<ConfigFileException> config_file_exceptions(const QStringList &calendar_lines);

// The leading choice code of a value ("2", " 2 : ECO"), if any.
std::optional<qint64> config_leading_code(const QString &value);

// Every parameter of the table from its groups, in ascending group order;
// nothing when two groups in a row or every group stayed silent.
std::optional<QHash<QString, QString>> _read_all_params(const DvkDriver &dvk, const ParamTable &param_config,
                                                        double tout);

struct ParamDiffRow
{
    QString code;
    QString device;  // "?" when the controller gave none
    QString file;
    bool equal = false;
    bool held = false;  // left unticked when the dialog opens, even when it differs
};

// "P74" resets the controller; P110 to P118 are its network identity.
bool config_param_resets(const QString &code);
bool config_param_identity(const QString &code);

struct ImportDeviceData
{
    QString serial;  // the controller's "SN", empty when unknown
    QHash<QString, QString> params;
    ScheduleTransitions transitions;
    CalendarExceptions exceptions;
    CalendarExceptions ended_exceptions;  // ended one-offs the read found, still held by the controller
    QDate today;                          // the date the calendar was read by; none: nothing counts as ended
    // What the reads left out: a part read only in part is never written.
    QList<int> unread_slots;
    CalendarReadGaps calendar_gaps;
};

struct ImportComparison
{
    QList<ParamDiffRow> param_diffs;
    QStringList file_transitions, device_transitions;
    QStringList file_exceptions, device_exceptions;
    ConfigSections sections{false, false, false};  // the parts the comparison dialog shows
    QStringList read_failed;                       // "paramètres", "programme horaire", "calendrier"
    // The parts read only in part, each named with what was missed; they are
    // shown but cannot be imported.
    QStringList read_incomplete;
    ConfigSections incomplete{false, false, false};
    QString params_note;  // why some rows start unticked, in one line
    // Controller exceptions left out of device_exceptions: the ended ones and
    // those no file line can carry. A replace removes them too.
    CalendarExceptions unlisted_exceptions;
    ConfigSectionLists lists;
    ImportDeviceData device_data;
};
Q_DECLARE_METATYPE(ImportComparison)

ImportComparison build_import_comparison(const ConfigSectionLists &lists, const ConfigSections &ticks,
                                         const ImportDeviceData &device, const QStringList &read_failed,
                                         const ParamTable &param_config);

// ---------------------------------------------------------------- resolution

// What the comparison dialog hands back.
struct ImportSelection
{
    QSet<QString> codes;
    QList<int> transitions;                             // positions in file_transitions
    QList<int> exceptions;                              // positions in file_exceptions
    QString schedule_mode = QStringLiteral("replace");  // or "merge"
    QString calendar_mode = QStringLiteral("replace");
};

// What the apply writes. Entries the resolution refused are listed as the
// error lines the apply logs for them.
struct ImportApplyPlan
{
    QStringList params_lines;
    bool do_params = false;
    QSet<QString> selected_params;
    std::optional<ScheduleTransitions> final_sched_transitions;
    QStringList schedule_rejected;
    std::optional<CalendarExceptions> final_cal_exceptions;
    QList<int> cal_ids_to_delete;
    QStringList calendar_rejected;
    QStringList calendar_skipped;  // ended file exceptions, logged as info lines
    // A part the user asked for that cannot be written (its read failed or
    // was incomplete): the line logged for it as an error.
    std::optional<QString> schedule_unread;
    std::optional<QString> calendar_unread;
    // The ids of every exception the comparison read found on the controller.
    QList<int> cal_device_ids;
};

// A one-off file exception ended by the date of the controller's read is
// left out, as the calendar tab leaves it out.
ImportApplyPlan resolve_import(const ImportComparison &result, const ConfigSections &ticks,
                               const ImportSelection &selection);

// The raw word of a file value for its row, or the error text.
std::variant<int, QString> config_value_to_raw(const ParamRow &row, const QString &value);
