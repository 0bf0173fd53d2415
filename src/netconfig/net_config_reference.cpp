/*
 * Turns the text of a configuration file into parameters, transitions and exceptions, and reads
 * the same three kinds from a controller through a DvkDriver. On the file side the bytes are
 * checked for size and encoding, decoded, cut into trimmed lines, shared out by section and then
 * parsed entry by entry. An entry that does not parse is logged and left out, while a file that
 * cannot be read or decoded throws. On the controller side the checked readers return a list with
 * a completeness flag, and the plain schedule and calendar readers pass on the list alone.
 */
#include "netconfig/net_config_reference.h"
#include "netconfig/tool_log.h"

#include "configfile/config_import.h"
#include "configfile/config_lines.h"
#include "configfile/config_texts.h"
#include "link/dvk_driver.h"
#include "link/file_errors.h"
#include "link/regular_file.h"
#include "link/qt_logging.h"
#include "params/param_group_read.h"
#include "timeprog/calendar_link.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <climits>

namespace {

// Accepts LF, CR LF and a lone CR as line ends. Empty lines inside the text are kept, but a final
// line end adds none: "a\r\n\nb\n" gives "a", "" and "b".
QStringList split_lines(const QString &text)
{
    QStringList out;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            out << current;
            current.clear();
            // The LF of a CR LF pair is consumed here; otherwise it would end a second, empty
            // line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

// The numbers as the file writes them: "22/12/25 08:00" gives day 22, month 12, year 25, with no
// century added.
struct Stamp
{
    int day = 0, month = 0, year = 0, hour = 0, minute = 0;
};

// "22/12/25 08:00": exactly a date and a time.
std::optional<Stamp> parse_stamp(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList pieces = text.split(blanks, Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const QStringList date = pieces[0].split(QLatin1Char('/'));
    const QStringList time = pieces[1].split(QLatin1Char(':'));
    if (date.size() != 3 || time.size() != 2)
        return std::nullopt;
    const auto d = config_decimal_int(date[0]), m = config_decimal_int(date[1]), y = config_decimal_int(date[2]);
    const auto h = config_decimal_int(time[0]), mi = config_decimal_int(time[1]);
    if (!d || !m || !y || !h || !mi)
        return std::nullopt;
    return Stamp{*d, *m, *y, *h, *mi};
}

std::optional<CalendarExceptionRecord> parse_exception(const QString &line)
{
    // start, end and mode must be present; the weekdays and rep may be missing and then take the
    // defaults below.
    const auto fields = config_line_fields(line);
    if (!fields || !fields->contains(QStringLiteral("start")) || !fields->contains(QStringLiteral("end"))
        || !fields->contains(QStringLiteral("mode")))
        return std::nullopt;
    const auto start = parse_stamp(fields->value(QStringLiteral("start")));
    const auto end = parse_stamp(fields->value(QStringLiteral("end")));
    // A missing key gives the default, but a key whose value is not a whole number gives nothing,
    // which rejects the whole line instead of hiding the mistake behind the default.
    const auto optional_int = [&](const char *key, int absent) -> std::optional<int> {
        const QString k = QString::fromLatin1(key);
        return fields->contains(k) ? config_decimal_int(fields->value(k)) : std::optional<int>(absent);
    };
    const auto start_wd = optional_int("start_wd", 1);
    const auto end_wd = optional_int("end_wd", 1);
    const auto rep = optional_int("rep", 0);
    const auto mode = config_decimal_int(fields->value(QStringLiteral("mode")));
    if (!start || !end || !start_wd || !end_wd || !rep || !mode)
        return std::nullopt;
    CalendarExceptionRecord r;
    r.start_min = start->minute;
    r.start_hour = start->hour;
    r.start_day = start->day;
    r.start_month = start->month;
    r.start_year = start->year;
    r.start_weekday = *start_wd;
    r.end_min = end->minute;
    r.end_hour = end->hour;
    r.end_day = end->day;
    r.end_month = end->month;
    r.end_year = end->year;
    r.end_weekday = *end_wd;
    r.mode = *mode;
    r.repetition = *rep;
    // An entry from a file has no place in a controller's table yet, so id and conn stay 0.
    r.id = 0;
    r.conn = 0;
    return r;
}

}  // namespace

bool netcfg::valid_calendar_mode(int mode)
{
    return mode >= 0 && mode <= 3;
}

// ---------------------------------------------------------------- OrderedTexts

void OrderedTexts::set(const QString &name, const QString &text)
{
    // m_index holds positions in m_items. They stay right because items are only appended, never
    // removed or moved; a removal would have to renumber the index.
    const auto it = m_index.constFind(name);
    if (it != m_index.constEnd()) {
        m_items[*it].second = text;
        return;
    }
    // The size is taken before the append, so it is the position the new item is about to get: 0
    // for the first name.
    m_index.insert(name, m_items.size());
    m_items.append({name, text});
}

std::optional<QString> OrderedTexts::value(const QString &name) const
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_items[*it].second;
}

QStringList OrderedTexts::names() const
{
    QStringList out;
    for (const auto &item : m_items)
        out << item.first;
    return out;
}

// ---------------------------------------------------------------- ConfigFile

ConfigFile::ConfigFile(const QString &path) : filepath(path)
{
    QFile file;
    if (const auto failed = open_regular_file(file, path))
        throw ConfigFileError(failed->toStdString());
    // The import's limit, checked before the file is read and on what was read.
    if (file.size() > CONFIG_FILE_MAX_BYTES)
        throw ConfigFileError(config_file_too_large(path).toStdString());
    // One byte more than the limit is requested, so a file that grew after the size check shows up
    // as too large instead of being silently cut at the limit.
    const QByteArray bytes = file.read(CONFIG_FILE_MAX_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        throw ConfigFileError(describe_file_error(path, file.errorString()).toStdString());
    if (bytes.size() > CONFIG_FILE_MAX_BYTES)
        throw ConfigFileError(config_file_too_large(path).toStdString());
    // Stateless makes a multi-byte character cut off at the end of the data count as an error,
    // instead of being held back for a next block that never comes.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy object; storing it as a QString runs the decoding, so hasError()
    // must be asked after this line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw ConfigFileError("Le fichier n'est pas un texte UTF-8 valide.");
    parse(text);
}

// Goes straight to parse(), so the size limit and the UTF-8 check of the other constructor do not
// apply here.
ConfigFile ConfigFile::from_text(const QString &path, const QString &text)
{
    ConfigFile f;
    f.filepath = path;
    f.parse(text);
    return f;
}

// Fills the members by appending, so it must run once, on a fresh object. The version is looked
// for in the whole text, inside or outside a section.
void ConfigFile::parse(const QString &text)
{
    QStringList stripped;
    for (const QString &line : split_lines(text))
        stripped << line.trimmed();

    const QString version_key = QStringLiteral("# CONFIG_FORMAT_VERSION");
    for (const QString &line : stripped) {
        if (!line.startsWith(version_key))
            continue;
        // "# CONFIG_FORMAT_VERSION : 3" leaves "3". Without a colon lastIndexOf() gives -1, and
        // the tail is the whole line.
        const QString tail = line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).trimmed();
        const auto v = config_decimal(tail);
        if (!v) {
            tool_log().error(QStringLiteral("Parsing CONFIG_FORMAT_VERSION échoué : %1").arg(config_quoted(line))
                             + QStringLiteral(" (ValueError: ") + tail + QLatin1Char(')'));
            continue;
        }
        // A version too large for an int is still a version above ours.
        format_ver = int(std::clamp<qint64>(*v, INT_MIN, INT_MAX));
    }

    // The list that receives the current section's lines. It is null before the first header and
    // inside an unknown section, so those lines are dropped. A header that comes twice reopens the
    // same list and adds to it.
    QStringList *open = nullptr;
    for (const QString &line : stripped) {
        if (line == QLatin1String("[SECTION:PARAMETRES]")) {
            open = &params_lines;
        } else if (line == QLatin1String("[SECTION:PROGRAMME_HORAIRE]")) {
            open = &schedule_lines;
        } else if (line == QLatin1String("[SECTION:CALENDRIER]")) {
            open = &calendar_lines;
        } else if (line.startsWith(QLatin1String("[SECTION:"))) {
            open = nullptr;
        } else if (open) {
            open->append(line);
        }
    }

    // Going through set() means that a parameter listed twice keeps its first place and takes its
    // last text.
    for (const auto &[name, value] : config_param_entries(params_lines))
        params.set(name, value);

    for (const QString &line : schedule_lines) {
        // Blank lines and remarks are passed over silently; only a line that claims to be a
        // transition and cannot be parsed is logged.
        if (!line.startsWith(QLatin1String("TR")))
            continue;
        if (const auto t = config_transition_from_line(line))
            transitions.append(*t);
        else
            tool_log().error(QStringLiteral("Parsing ligne TR (programme horaire) échoué : %1").arg(config_quoted(line))
                             + QStringLiteral(" (champ manquant ou non entier)"));
    }

    for (const QString &line : calendar_lines) {
        if (!line.startsWith(QLatin1String("EX")))
            continue;
        // A rejected line leaves no hole, so positions in exceptions count the parsed entries and
        // not the EX lines of the file.
        if (const auto e = parse_exception(line))
            exceptions.append(*e);
        else
            tool_log().error(QStringLiteral("Parsing ligne EX (calendrier) échoué : %1").arg(config_quoted(line))
                             + QStringLiteral(" (champ manquant ou mal formé)"));
    }
}

// Counts parsed entries, not raw lines: a file whose sections hold only rejected lines gives
// "vide".
QString ConfigFile::summary() const
{
    QStringList pieces;
    if (!params.isEmpty())
        pieces << QStringLiteral("%1 paramètres").arg(params.size());
    if (!transitions.isEmpty())
        pieces << QStringLiteral("%1 transitions").arg(transitions.size());
    if (!exceptions.isEmpty())
        pieces << QStringLiteral("%1 exceptions").arg(exceptions.size());
    return pieces.isEmpty() ? QStringLiteral("vide") : pieces.join(QStringLiteral(" · "));
}

// ---------------------------------------------------------------- device readers

std::optional<OrderedTexts> _read_params_standalone(const DvkDriver &client, const ParamTable &param_config,
                                                    double timeout)
{
    // No words gives no table at all, which the caller can tell apart from an empty one.
    const auto words = read_param_words_paced(client, param_config, timeout, std::chrono::milliseconds(10));
    if (!words)
        return std::nullopt;
    OrderedTexts out;
    // The texts the export writes for the same words.
    for (const ParamRowWord &w : *words)
        out.set(w.row->code, config_param_display(w.raw, *w.row));
    return out;
}

// Drops the completeness flag, so an empty result may mean an empty program or a silent
// controller.
ScheduleTransitions _read_schedule_standalone(const DvkDriver &client, double timeout)
{
    return read_schedule_checked(client, timeout).list;
}

ScheduleRead read_schedule_checked(const DvkDriver &client, double timeout)
{
    ScheduleRead out;
    for (int slot = 1; slot <= netcfg::_NET_SCHEDULE_MAX; ++slot) {
        const auto s = client.read_timetable(slot, timeout);
        if (!s) {
            // A silent slot marks the read as incomplete but does not stop it, so the list may
            // hold transitions from slots after the gap.
            out.complete = false;
            continue;
        }
        const int days = (*s)[0];
        const int mode = (*s)[5];
        // The slot answered but holds no usable transition; it is left out and the read still
        // counts as complete.
        if (days == 0 || mode < 1 || mode > 3)
            continue;
        // The time comes as four parts, lowest first: 0x80, 0x70, 0, 0 give 0x7080, that is 28800.
        // Widening to qint64 before the shift keeps a top part of 128 or more from reaching the
        // sign bit of an int.
        const qint64 time = qint64((*s)[1]) | (qint64((*s)[2]) << 8) | (qint64((*s)[3]) << 16)
                            | (qint64((*s)[4]) << 24);
        out.list.append(ScheduleTransition{days, time, mode});
        // The pause follows only a kept transition; the silent and unused slots above skip it.
        QThread::msleep(10);
    }
    return out;
}

CalendarExceptions _read_calendar_standalone(const DvkDriver &client, double timeout)
{
    return read_calendar_checked(client, timeout).list;
}

CalendarRead read_calendar_checked(const DvkDriver &client, double timeout)
{
    // Read only as far as the controller's table goes, as the calendar tab does.
    // The tool waits 10 ms after each exception it keeps.
    const CalendarReadResult r = read_calendar(client, timeout, {}, [] { QThread::msleep(10); });
    CalendarRead out;
    out.list = r.exceptions;
    // Both conditions are needed: without the count nobody knows how many entries to expect, and a
    // gap is an entry that was expected but not read.
    out.complete = r.count_answered && r.gaps().empty();
    return out;
}
