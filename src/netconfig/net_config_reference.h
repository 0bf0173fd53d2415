#pragma once

// The network configuration tool's reference: its constants, its own reader
// of configuration files (stricter about sections and looser about names than
// the import's), and the readers of one controller's parameters, time program
// and calendar over a client whose link the caller opened.

#include "link/app_configs.h"
#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

class DvkDriver;

namespace netcfg {

inline constexpr double _NET_DVK_TIMEOUT = 0.35;
inline constexpr int _POOL_WORKERS = 8;
inline constexpr int _NET_SCHEDULE_MAX = 10;

struct ColumnSpec
{
    const char *header;
    int width;
};
inline constexpr std::array<ColumnSpec, 5> _COLS = {{{"", 36}, {"Description", 220}, {"IP", 130}, {"S/N", 105}, {"Diff", 80}}};
inline constexpr int _COL_CHK = 0;
inline constexpr int _COL_DESC = 1;
inline constexpr int _COL_IP = 2;
inline constexpr int _COL_SN = 3;
inline constexpr int _COL_DIFF = 4;

bool valid_calendar_mode(int mode);  // 0..3

}  // namespace netcfg

// Names to texts in the order the names first came; a name set again keeps
// its place and takes the new text.
class OrderedTexts
{
public:
    void set(const QString &name, const QString &text);
    std::optional<QString> value(const QString &name) const;
    bool contains(const QString &name) const { return m_index.contains(name); }
    const QList<std::pair<QString, QString>> &items() const { return m_items; }
    QStringList names() const;
    int size() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }

private:
    QList<std::pair<QString, QString>> m_items;
    QHash<QString, qsizetype> m_index;
};

// The file could not be opened or is not UTF-8 text; what() is the reason.
class ConfigFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    QString text() const { return QString::fromUtf8(what()); }
};

// One loaded reference. The tool window cuts params, transitions and
// exceptions to the user's choice; the workers only read it.
class ConfigFile
{
public:
    // Reads and parses the file at once; throws ConfigFileError when it
    // cannot be read or decoded. No content makes it fail.
    explicit ConfigFile(const QString &path);
    // The same from text already in memory (path only names it).
    static ConfigFile from_text(const QString &path, const QString &text);

    QString filepath;
    std::optional<int> format_ver;
    QStringList params_lines;
    QStringList schedule_lines;
    QStringList calendar_lines;
    OrderedTexts params;
    ScheduleTransitions transitions;
    CalendarExceptions exceptions;  // id 0, conn 0

    bool has_params() const { return !params.isEmpty(); }
    bool has_schedule() const { return !transitions.isEmpty(); }
    bool has_calendar() const { return !exceptions.isEmpty(); }

    // "72 paramètres · 4 transitions", or "vide".
    QString summary() const;

private:
    ConfigFile() = default;
    void parse(const QString &text);
};

// Parameter name to display text (choices as labels, address halves as "A.B",
// numbers with their unit), or nothing when the controller stayed silent.
std::optional<OrderedTexts> _read_params_standalone(const DvkDriver &client, const ParamTable &param_config,
                                                    double timeout);
// The controller's transitions in slot order; empty or shorter on silence.
ScheduleTransitions _read_schedule_standalone(const DvkDriver &client, double timeout);
// The controller's exceptions in index order, with their ids and conn 1.
CalendarExceptions _read_calendar_standalone(const DvkDriver &client, double timeout);

// The same reads, telling whether every request was answered: a merge must
// not erase what it could not read.
struct ScheduleRead
{
    ScheduleTransitions list;
    bool complete = true;
};
ScheduleRead read_schedule_checked(const DvkDriver &client, double timeout);
struct CalendarRead
{
    CalendarExceptions list;
    bool complete = true;
};
CalendarRead read_calendar_checked(const DvkDriver &client, double timeout);
