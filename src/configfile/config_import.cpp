/*
 * Turns the text of a configuration file into parameter, transition and exception entries, sets
 * them beside what was read from the controller, and resolves the user's choice into a plan of
 * writes. The lines go from read_config_lines to split_config_sections, whose lists feed
 * build_import_comparison. The comparison keeps those lists and the controller's data, and
 * resolve_import parses the same lists again, so a position chosen in the comparison still names
 * the same entry. Nothing is written here: refused entries become log lines in the plan.
 * config_value_to_raw converts one parameter value to its raw word.
 */
#include "configfile/config_import.h"

#include "configfile/config_lines.h"
#include "configfile/config_texts.h"
#include "link/dvk_driver.h"
#include "link/file_errors.h"
#include "link/regular_file.h"
#include "link/number_format.h"
#include "params/param_group_read.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One end of an exception. The date is complete whenever a Stamp exists, while hour and minute
// stay unset when their text did not read.
struct Stamp
{
    int day = 0, month = 0, year = 0;
    std::optional<int> hour, minute;
};

// "24/12/25 18:00": the date must read; the time only has to be there.
std::optional<Stamp> read_stamp(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList pieces = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    // Exactly two blank-separated pieces are required, so a date without any time text refuses the
    // whole stamp, while "24/12/25 xx" keeps its date and leaves the time unset.
    if (pieces.size() != 2)
        return std::nullopt;
    const QStringList date = pieces[0].split(QLatin1Char('/'));
    if (date.size() != 3)
        return std::nullopt;
    const auto d = config_decimal_int(date[0]), m = config_decimal_int(date[1]), y = config_decimal_int(date[2]);
    if (!d || !m || !y)
        return std::nullopt;
    Stamp s{*d, *m, *y, std::nullopt, std::nullopt};
    const QStringList time = pieces[1].split(QLatin1Char(':'));
    if (time.size() == 2) {
        s.hour = config_decimal_int(time[0]);
        s.minute = config_decimal_int(time[1]);
    }
    return s;
}

// Start, end and mode are required, and any field that is present but unreadable refuses the line.
// The exception is the time of day: the record is still returned with times_read false, so that
// resolve_import can log the entry by its date instead of losing it silently.
std::optional<ConfigFileException> read_exception_line(const QString &line)
{
    const auto fields = config_line_fields(line);
    if (!fields || !fields->contains(QStringLiteral("start")) || !fields->contains(QStringLiteral("end"))
        || !fields->contains(QStringLiteral("mode")))
        return std::nullopt;
    const auto start = read_stamp(fields->value(QStringLiteral("start")));
    const auto end = read_stamp(fields->value(QStringLiteral("end")));
    const auto mode = config_decimal_int(fields->value(QStringLiteral("mode")));
    if (!start || !end || !mode)
        return std::nullopt;
    // Tells an absent field from a bad one: absent gives the fallback, present but unreadable
    // gives nothing, which refuses the line below. The fallback for a weekday is the one computed
    // from the date.
    const auto optional_int = [&](const char *key, int fallback) -> std::optional<int> {
        const QString k = QString::fromLatin1(key);
        if (!fields->contains(k))
            return fallback;
        return config_decimal_int(fields->value(k));
    };
    const auto rep = optional_int("rep", 0);
    const auto swd = optional_int("start_wd", _weekday(start->day, start->month, start->year));
    const auto ewd = optional_int("end_wd", _weekday(end->day, end->month, end->year));
    if (!rep || !swd || !ewd)
        return std::nullopt;

    ConfigFileException out;
    CalendarExceptionRecord &r = out.record;
    r.start_day = start->day, r.start_month = start->month, r.start_year = start->year;
    r.end_day = end->day, r.end_month = end->month, r.end_year = end->year;
    r.start_weekday = *swd, r.end_weekday = *ewd;
    r.mode = *mode;
    r.repetition = *rep;
    // Id 0 marks an entry that does not come from the controller. The merge in resolve_import
    // relies on it to tell new entries from those already there.
    r.id = 0;
    r.conn = 0;
    // All four parts must have read. Otherwise the record's hours and minutes keep their defaults
    // and must not be taken for the file's times.
    out.times_read = start->hour && start->minute && end->hour && end->minute;
    if (out.times_read) {
        r.start_hour = *start->hour, r.start_min = *start->minute;
        r.end_hour = *end->hour, r.end_min = *end->minute;
    }
    return out;
}

// Limits of a scaled row are shown with one decimal, those of an unscaled row as a whole number.
QString limit_text(double v, int scale)
{
    return scale > 1 ? format_fixed(v, 1) : QString::number(qint64(std::nearbyint(v)));
}

// Identity of an exception for the merge: both dates and both times. Mode, repetition, weekdays
// and id are left out on purpose of the match, so an entry that differs only in mode or repetition
// is found and replaced, not added beside the old one.
bool same_span(const CalendarExceptionRecord &a, const CalendarExceptionRecord &b)
{
    return a.start_day == b.start_day && a.start_month == b.start_month && a.start_year == b.start_year
           && a.start_hour == b.start_hour && a.start_min == b.start_min && a.end_day == b.end_day
           && a.end_month == b.end_month && a.end_year == b.end_year && a.end_hour == b.end_hour
           && a.end_min == b.end_min;
}

// A file transition joins the list: an exact match (days and time) takes the
// entry's mode; otherwise the entry's days leave every same-time transition of
// another mode, since one day cannot hold two modes at one time.
void merge_transition(ScheduleTransitions &list, const ScheduleTransition &entry)
{
    // The exact match is changed in place, so the entry keeps its position in the list and nothing
    // else is touched.
    for (ScheduleTransition &t : list) {
        if (t.days_mask == entry.days_mask && t.time_sec == entry.time_sec) {
            t.mode = entry.mode;
            return;
        }
    }
    ScheduleTransitions kept;
    for (ScheduleTransition t : list) {
        if (t.time_sec == entry.time_sec && t.mode != entry.mode && (t.days_mask & entry.days_mask)) {
            // Only the shared days are taken away: a mask of 0b0011111 against an entry of
            // 0b0000100 leaves 0b0011011 in the old mode. A transition left without days is
            // dropped just below, since it would apply to no day.
            t.days_mask &= ~entry.days_mask;
            if (t.days_mask == 0)
                continue;
        }
        kept.append(t);
    }
    kept.append(entry);
    list = kept;
}

}  // namespace

// The file's lines as the time program's own rules take them, one at a
// time: a line equal in time and mode to one taken adds its days to it (an
// identical line is written once), a line giving a day taken at that time
// another mode is refused.
ScheduleTransitions config_schedule_program(const ScheduleTransitions &lines, QStringList &rejected)
{
    ScheduleTransitions program;
    for (const ScheduleTransition &t : lines) {
        // The test looks at the lines accepted so far, so the first line in file order wins. The
        // later one is refused whole, including those of its days that were free. A merge goes the
        // other way: there the later entry takes the days over.
        const bool conflict = std::any_of(program.cbegin(), program.cend(), [&](const ScheduleTransition &p) {
            return p.time_sec == t.time_sec && p.mode != t.mode && (p.days_mask & t.days_mask);
        });
        if (conflict) {
            rejected.append(QStringLiteral("  Transition %1 ignorée : Conflit de transition (un même jour ne peut pas "
                                           "avoir deux modes différents à la même heure)")
                                .arg(schedule_hhmm(t.time_sec)));
            continue;
        }
        // Days gather by union, so masks 0b011 and 0b100 at the same time and mode become one
        // transition with 0b111, and repeating a line changes nothing.
        auto same = std::find_if(program.begin(), program.end(), [&](const ScheduleTransition &p) {
            return p.time_sec == t.time_sec && p.mode == t.mode;
        });
        if (same != program.end())
            same->days_mask |= t.days_mask;
        else
            program.append(t);
    }
    return program;
}

namespace {

// "2, 3, 7", each number moved by `offset` (positions count from 0).
QString numbers_text(const QList<int> &numbers, int offset)
{
    QStringList out;
    for (int n : numbers)
        out.append(QString::number(n + offset));
    return out.join(QStringLiteral(", "));
}

}  // namespace

// The stateless decoder treats the bytes as a whole text, so a character cut off at the end counts
// as an error and is not held back for a next call.
std::optional<QStringList> config_lines_from_bytes(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is assigned to the string, so hasError() has to be
    // asked after this line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // CR LF stands first in the alternation so that it counts as one line end; tried after the
    // single CR, it would add an empty line each time.
    static const QRegularExpression ends(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines = text.split(ends);
    for (QString &l : lines)
        l = l.trimmed();
    return lines;
}

QString config_file_too_large(const QString &path)
{
    return QStringLiteral("Fichier trop volumineux (plus de 1 Mio) : ") + path;
}

std::variant<QStringList, QString> read_config_lines(const QString &path)
{
    QFile file;
    if (const auto failed = open_regular_file(file, path))
        return *failed;
    if (file.size() > CONFIG_FILE_MAX_BYTES)
        return config_file_too_large(path);
    // The size is checked again on what was read: a file may grow meanwhile.
    const QByteArray bytes = file.read(CONFIG_FILE_MAX_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        return describe_file_error(path, file.errorString());
    // The read asks for one byte more than the limit, which is enough to tell: 1048576 bytes pass,
    // 1048577 are refused, and a file that keeps growing is never read further.
    if (bytes.size() > CONFIG_FILE_MAX_BYTES)
        return config_file_too_large(path);
    auto lines = config_lines_from_bytes(bytes);
    if (!lines)
        return QStringLiteral("Le fichier n'est pas un texte UTF-8 valide : ") + path;
    return *lines;
}

std::optional<int> config_format_version(const QStringList &lines)
{
    std::optional<int> version;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("# CONFIG_FORMAT_VERSION")))
            continue;
        // The number is what follows the last colon. A later version line that does not read
        // leaves the earlier version in place.
        if (const auto v = config_decimal_int(line.mid(line.lastIndexOf(QLatin1Char(':')) + 1)))
            version = *v;
    }
    return version;
}

// A single pass in which current points at the list of the section being read, or at nothing in
// the header and in unknown sections. Section titles are compared before anything is appended, so
// they never land in a list. A section that appears twice goes on filling the same list.
ConfigSectionLists split_config_sections(const QStringList &lines)
{
    ConfigSectionLists out;
    QStringList *current = nullptr;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line == QLatin1String(CONFIG_SECTION_PARAMS))
            current = &out.params_lines;
        else if (line == QLatin1String(CONFIG_SECTION_SCHEDULE))
            current = &out.schedule_lines;
        else if (line == QLatin1String(CONFIG_SECTION_CALENDAR))
            current = &out.calendar_lines;
        else if (line.startsWith(QLatin1String("[SECTION:")))
            current = nullptr;
        else if (current)
            current->append(line);
        else if (line.startsWith(QLatin1String("# S/N")) && !out.serial) {
            // Reached only outside the three known sections, and only until a serial is found, so
            // the first usable one is kept. Without a colon, mid() would return the whole line,
            // which is why the colon is tested below; "--" stands for no serial.
            const QString sn = line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
            if (line.contains(QLatin1Char(':')) && !sn.isEmpty() && sn != QLatin1String("--"))
                out.serial = sn;
        }
    }
    // The test is on collected lines, not on titles: a file whose known sections are all empty
    // comes here too. Titles and header lines copied this way do no harm, as config_param_entries
    // skips those starting with "[" or "#".
    if (out.params_lines.isEmpty() && out.schedule_lines.isEmpty() && out.calendar_lines.isEmpty())
        for (const QString &raw : lines)
            out.params_lines.append(raw.trimmed());
    return out;
}

// The code is the first field and the value the last, whatever lies between: "P12 | Label | 21.5"
// gives P12 and 21.5. A value that itself held a "|" would keep only its last piece.
QList<std::pair<QString, QString>> config_param_entries(const QStringList &params_lines)
{
    QList<std::pair<QString, QString>> out;
    for (const QString &raw : params_lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('[')))
            continue;
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() < 2)
            continue;
        const QString value = fields.last().trimmed();
        if (value.isEmpty() || value == QLatin1String("--"))
            continue;
        out.append({fields.first().trimmed(), value});
    }
    return out;
}

// Lines that do not read are dropped without a trace, so a position in the result counts readable
// transitions, not file lines. Both the comparison and resolve_import go through this function,
// which keeps their positions in step.
ScheduleTransitions config_file_transitions(const QStringList &schedule_lines)
{
    ScheduleTransitions out;
    for (const QString &raw : schedule_lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("TR")))
            continue;
        if (const auto t = config_transition_from_line(line))
            out.append(*t);
    }
    return out;
}

// Positions count readable exceptions only, as for transitions. An entry whose times did not read
// still takes a position, because it is listed and refused later.
QList<ConfigFileException> config_file_exceptions(const QStringList &calendar_lines)
{
    QList<ConfigFileException> out;
    for (const QString &raw : calendar_lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("EX")))
            continue;
        if (const auto e = read_exception_line(line))
            out.append(*e);
    }
    return out;
}

// The digits must be followed by a colon or the end of the text, so "2 : ECO" gives 2 while "2.5"
// and "2 ECO" give nothing and are not mistaken for a choice code.
std::optional<qint64> config_leading_code(const QString &value)
{
    static const QRegularExpression lead(QStringLiteral("^\\s*(-?[0-9]+)\\s*(:|$)"));
    const auto m = lead.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    return config_decimal(m.captured(1));
}

// The values are stored as display text, the form in which build_import_comparison sets them
// against the file's. The groups are read with a 20 ms pace between exchanges.
std::optional<QHash<QString, QString>> _read_all_params(const DvkDriver &dvk, const ParamTable &param_config,
                                                        double tout)
{
    const auto words = read_param_words_paced(dvk, param_config, tout, std::chrono::milliseconds(20));
    if (!words)
        return std::nullopt;
    QHash<QString, QString> out;
    for (const ParamRowWord &w : *words)
        out.insert(w.row->code, config_param_display(w.raw, *w.row));
    return out;
}

bool config_param_resets(const QString &code)
{
    return code == QLatin1String("P74");
}

bool config_param_identity(const QString &code)
{
    static const QRegularExpression p(QStringLiteral("^P(\\d+)$"));
    const auto m = p.match(code);
    // A number too large for toInt() gives 0, which falls outside the range, as does a code that
    // is not P followed by digits.
    const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
    return n >= 110 && n <= 118;
}

// Builds the rows the dialog shows from the parsed file and the controller's data. Parameters are
// compared as display text, transitions and exceptions are only formatted side by side. The lists
// and the device data are stored in the result because resolve_import works from them alone.
ImportComparison build_import_comparison(const ConfigSectionLists &lists, const ConfigSections &ticks,
                                         const ImportDeviceData &device, const QStringList &read_failed,
                                         const ParamTable &param_config)
{
    ImportComparison r;
    r.lists = lists;
    r.device_data = device;
    r.read_failed = read_failed;

    // Last value wins, at the place of the code's first line.
    QStringList order;
    // The hash holds the last value while order holds the first place: lines P10=1, P11=5, P10=3
    // give P10 with 3, then P11 with 5. Codes the table does not know get no row.
    QHash<QString, QString> values;
    for (const auto &[code, value] : config_param_entries(lists.params_lines)) {
        const ParamRow *row = param_config.find(code);
        if (!row)
            continue;
        QString shown = value;
        // A choice is turned into its label, since the controller's text comes as display text
        // too. The range test comes before the cast because the code is 64 bits wide. A code
        // unknown to the map leaves the file's text as it stands.
        if (row->type == QLatin1String("map"))
            if (const auto c = config_leading_code(value))
                if (*c >= std::numeric_limits<int>::min() && *c <= std::numeric_limits<int>::max())
                    if (const auto label = choice_label(row->map, int(*c)))
                        shown = *label;
        if (!values.contains(code))
            order.append(code);
        values.insert(code, shown);
    }
    // A file from another controller must not hand this one its address and ids.
    const bool foreign = lists.serial && !device.serial.trimmed().isEmpty()
                         && lists.serial->compare(device.serial.trimmed(), Qt::CaseInsensitive) != 0;
    bool identity_held = false;
    for (const QString &code : order) {
        const QString device_text = device.params.value(code, QStringLiteral("?"));
        const QString file_text = values.value(code);
        const bool equal = device_text.trimmed() == file_text.trimmed();
        const bool identity = foreign && config_param_identity(code);
        // The note is wanted only when a held identity value really differs. This can be true only
        // when foreign is, so lists.serial holds a value where the note uses it.
        identity_held = identity_held || (identity && !equal);
        r.param_diffs.append({code, device_text, file_text, equal, config_param_resets(code) || identity});
    }
    if (identity_held)
        r.params_note = QStringLiteral("⚠ Fichier d'un autre contrôleur (S/N %1, ce contrôleur : %2) : adresse IP "
                                       "et identifiants BACnet (P110 à P118) non cochés.")
                            .arg(*lists.serial, device.serial.trimmed());

    for (const ScheduleTransition &t : config_file_transitions(lists.schedule_lines))
        r.file_transitions.append(_fmt_transition(t));
    for (const ScheduleTransition &t : schedule_sorted_by_time(device.transitions))
        r.device_transitions.append(_fmt_transition(t));

    for (const ConfigFileException &e : config_file_exceptions(lists.calendar_lines))
        r.file_exceptions.append(_fmt_exception(e.record));
    // Compared as an export writes them; what no line can carry is set
    // apart with the ended ones, which the list does not show either.
    CalendarExceptions sorted;
    // Each controller exception goes to exactly one of the two lists, so a replace can still
    // announce those it removes without showing them.
    for (const CalendarExceptionRecord &e : device.exceptions)
        (config_exception_unwritable(e) ? r.unlisted_exceptions : sorted).append(e);
    r.unlisted_exceptions += device.ended_exceptions;
    // Ordered by start month and day without the year, so 24/12 of one year comes after 05/01 of
    // the next. The stable sort keeps the controller's order among equal dates.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return std::pair(a.start_month, a.start_day) < std::pair(b.start_month, b.start_day);
    });
    for (const CalendarExceptionRecord &e : sorted)
        r.device_exceptions.append(_fmt_exception(config_exception_as_written(e)));

    r.sections.params = ticks.params;
    // A part whose read failed is not shown at all, while a part read incompletely stays shown and
    // is flagged below. These French words are keys: resolve_import looks for the same spelling in
    // read_failed and at the start of read_incomplete.
    r.sections.schedule = ticks.schedule && !read_failed.contains(QStringLiteral("programme horaire"));
    r.sections.calendar = ticks.calendar && !read_failed.contains(QStringLiteral("calendrier"));

    // Replace and merge both start from the controller's list: one that
    // lacks entries would erase, or keep beside the file's, what was not read.
    if (r.sections.schedule && !device.unread_slots.isEmpty()) {
        r.incomplete.schedule = true;
        r.read_incomplete.append(QStringLiteral("programme horaire (slot(s) %1 sans réponse)")
                                     .arg(numbers_text(device.unread_slots, 0)));
    }
    // Exception positions count from 0 and are shown from 1, so position 2 reads "n° 3"; slot
    // numbers above are shown unchanged. With 12 announced and 10 readable, the second message
    // speaks of 2 beyond the 10.
    if (r.sections.calendar && !device.calendar_gaps.empty()) {
        const CalendarReadGaps &g = device.calendar_gaps;
        QStringList missed;
        if (!g.unread.isEmpty())
            missed.append(QStringLiteral("exception(s) n° %1 sans réponse").arg(numbers_text(g.unread, 1)));
        if (g.announced > g.readable)
            missed.append(QStringLiteral("%1 exception(s) au-delà des %2 lisibles").arg(g.announced - g.readable).arg(g.readable));
        r.incomplete.calendar = true;
        r.read_incomplete.append(QStringLiteral("calendrier (%1)").arg(missed.join(QStringLiteral(", "))));
    }
    return r;
}

// Each part passes through its own gates: ticked, shown, read completely, and at least one entry
// chosen. When a gate fails or no valid entry remains, the final list stays unset, which is
// different from an empty list, and no id is put up for deletion. Parameter lines go through
// unconverted, with the chosen codes beside them.
ImportApplyPlan resolve_import(const ImportComparison &result, const ConfigSections &ticks,
                               const ImportSelection &selection)
{
    const QDate &today = result.device_data.today;
    ImportApplyPlan plan;
    plan.params_lines = result.lists.params_lines;
    plan.do_params = ticks.params;
    plan.selected_params = selection.codes;

    // A part asked for whose read failed or missed entries is not written.
    const auto unread_line = [&](const char *noun, const QString &word, bool incomplete) -> std::optional<QString> {
        // An incomplete read is reported first, with its detail taken from the comparison's text:
        // "calendrier (exception(s) n° 3 sans réponse)" loses its first word and the bracket is
        // appended to the message.
        if (incomplete)
            for (const QString &t : result.read_incomplete)
                if (t.startsWith(word))
                    return QStringLiteral("  %1 non importé : lecture incomplète %2")
                        .arg(QString::fromUtf8(noun), t.mid(word.size()).trimmed());
        if (result.read_failed.contains(word))
            return QStringLiteral("  %1 non importé : non lu (pas de réponse du contrôleur)").arg(QString::fromUtf8(noun));
        return std::nullopt;
    };
    if (ticks.schedule)
        plan.schedule_unread = unread_line("Programme horaire", QStringLiteral("programme horaire"),
                                           result.incomplete.schedule);
    if (ticks.calendar)
        plan.calendar_unread = unread_line("Calendrier", QStringLiteral("calendrier"), result.incomplete.calendar);
    for (const CalendarExceptionRecord &d : result.device_data.exceptions)
        plan.cal_device_ids.append(d.id);
    for (const CalendarExceptionRecord &d : result.device_data.ended_exceptions)
        plan.cal_device_ids.append(d.id);

    QList<int> tr_positions = selection.transitions;
    // The selection may come in any order. File order has to be restored, because the conflict
    // rules depend on which entry comes first.
    std::sort(tr_positions.begin(), tr_positions.end());
    if (ticks.schedule && result.sections.schedule && !result.incomplete.schedule && !tr_positions.isEmpty()) {
        const ScheduleTransitions file = config_file_transitions(result.lists.schedule_lines);
        ScheduleTransitions taken;
        for (int pos : tr_positions) {
            if (pos < 0 || pos >= file.size())
                continue;
            const ScheduleTransition &t = file[pos];
            // What the controller would refuse is left out before anything is erased.
            if (const int refusal = schedule_transition_refusal(t)) {
                plan.schedule_rejected.append(QStringLiteral("  Transition %1 ignorée : %2")
                                                  .arg(schedule_hhmm(t.time_sec), schedule_write_error_text(refusal)));
                continue;
            }
            taken.append(t);
        }
        // Nothing valid to write: the controller's program stays as it is.
        if (!taken.isEmpty()) {
            if (selection.schedule_mode == QLatin1String("merge")) {
                // Starts from the whole controller list and folds the entries in one by one, so of
                // two chosen entries that clash the later one keeps the days. The result is the
                // complete program, not just the changes.
                ScheduleTransitions merged = result.device_data.transitions;
                for (const ScheduleTransition &t : taken)
                    merge_transition(merged, t);
                plan.final_sched_transitions = merged;
            } else {
                const ScheduleTransitions program = config_schedule_program(taken, plan.schedule_rejected);
                if (!program.isEmpty())
                    plan.final_sched_transitions = program;
            }
        }
    }

    QList<int> ex_positions = selection.exceptions;
    std::sort(ex_positions.begin(), ex_positions.end());
    if (ticks.calendar && result.sections.calendar && !result.incomplete.calendar && !ex_positions.isEmpty()) {
        const QList<ConfigFileException> file = config_file_exceptions(result.lists.calendar_lines);
        CalendarExceptions taken;
        for (int pos : ex_positions) {
            if (pos < 0 || pos >= file.size())
                continue;
            const CalendarExceptionRecord &e = file[pos].record;
            const QString name = config_two_digits(e.start_day) + QLatin1Char('/') + config_two_digits(e.start_month);
            // Tested before the fault check, which would otherwise judge the default times of a
            // record whose times did not read.
            if (!file[pos].times_read) {
                plan.calendar_rejected.append(QStringLiteral("  Exception %1 ignorée : heure illisible").arg(name));
                continue;
            }
            if (const auto fault = calendar_exception_fault(e)) {
                plan.calendar_rejected.append(QStringLiteral("  Exception %1 ignorée : %2").arg(name, *fault));
                continue;
            }
            // The calendar tab never lists it, so writing it would pile up copies.
            if (today.isValid() && !calendar_still_listed(e, today)) {
                plan.calendar_skipped.append(QStringLiteral("  Exception %1/%2 terminée : non écrite")
                                                 .arg(name, config_two_digits(e.start_year)));
                continue;
            }
            taken.append(e);
        }
        const CalendarExceptions &device = result.device_data.exceptions;
        if (!taken.isEmpty()) {
            if (selection.calendar_mode == QLatin1String("merge")) {
                // The merge works on a copy of the controller's list, where ids tell what is
                // already there. Ended exceptions are not part of it, so a merge neither matches
                // nor deletes them.
                CalendarExceptions merged = device;
                QList<int> device_ids;
                for (const CalendarExceptionRecord &d : device)
                    device_ids.append(d.id);
                for (const CalendarExceptionRecord &e : taken) {
                    auto it = std::find_if(merged.begin(), merged.end(),
                                           [&](const CalendarExceptionRecord &m) { return same_span(m, e); });
                    // No exception has this span: the entry joins with id 0. It also becomes a
                    // match for later entries, so a second one with the same span and another mode
                    // replaces it instead of adding a copy.
                    if (it == merged.end()) {
                        merged.append(e);
                        continue;
                    }
                    // A change of the annual flag alone is a change too.
                    if (it->mode == e.mode && it->repetition == e.repetition)
                        continue;
                    // The old record must go, since its replacement is written as a new one. An id
                    // of 0 means the match came from the file itself and there is nothing to
                    // delete on the controller.
                    if (it->id != 0 && device_ids.contains(it->id) && !plan.cal_ids_to_delete.contains(it->id))
                        plan.cal_ids_to_delete.append(it->id);
                    *it = e;
                }
                // Only what has to be added is kept: untouched controller entries still carry
                // their ids and are filtered out. With exceptions 4 and 5 on the controller and a
                // new mode for 5, id 5 is deleted and one record is written. The list is set even
                // when it comes out empty.
                CalendarExceptions final_list;
                for (const CalendarExceptionRecord &m : merged)
                    if (m.id == 0 || !device_ids.contains(m.id))
                        final_list.append(m);
                plan.final_cal_exceptions = final_list;
            } else {
                // A replace removes all exceptions the read found, the ended ones included, and
                // then writes the chosen entries. It is reached only with at least one valid
                // entry, so a selection refused whole never empties the calendar.
                for (const CalendarExceptionRecord &d : device)
                    plan.cal_ids_to_delete.append(d.id);
                for (const CalendarExceptionRecord &d : result.device_data.ended_exceptions)
                    plan.cal_ids_to_delete.append(d.id);
                plan.final_cal_exceptions = taken;
            }
        }
    }
    return plan;
}

// The row's type decides the reading: a choice by code or label, an address half as two bytes,
// anything else as a scaled number. The int may be negative, as it is not folded into 16 bits
// here.
std::variant<int, QString> config_value_to_raw(const ParamRow &row, const QString &value)
{
    if (row.type == QLatin1String("map")) {
        // The leading code counts only if the map knows it. Otherwise the whole text is tried as a
        // label, so a label that begins with digits still has its chance.
        if (const auto c = config_leading_code(value))
            if (*c >= std::numeric_limits<int>::min() && *c <= std::numeric_limits<int>::max()
                && choice_label(row.map, int(*c)))
                return int(*c);
        if (const auto raw = choice_raw(row.map, value))
            return *raw;
        return QStringLiteral("map inconnue: ") + value;
    }
    if (row.type == QLatin1String("ip_lsb") || row.type == QLatin1String("ip_msb")) {
        static const QRegularExpression pair(QStringLiteral("^([0-9]+)\\.([0-9]+)$"));
        const auto m = pair.match(value.trimmed());
        if (!m.hasMatch())
            return QStringLiteral("adresse invalide (deux octets A.B attendus) : ") + config_quoted(value);
        const auto a = config_decimal(m.captured(1)), b = config_decimal(m.captured(2));
        if (!a || !b || *a > 255 || *b > 255)
            return QStringLiteral("octet hors limites (0 à 255) : ") + config_quoted(value);
        // The first byte is the high one for both address halves: "192.168" gives 192 * 256 + 168
        // = 49320.
        return int((*a << 8) | *b);
    }
    // The pattern is not anchored, so the first number in the text is taken and a unit after it is
    // ignored: "21,5 °C" reads as 21.5, and a scale of 10 makes it 215.
    static const QRegularExpression number(QStringLiteral("[+-]?[0-9]+(?:[.,][0-9]+)?"));
    const auto m = number.match(value);
    if (!m.hasMatch())
        return QStringLiteral("non numérique: ") + config_quoted(value);
    QString digits = m.captured(0);
    digits.replace(QLatin1Char(','), QLatin1Char('.'));
    const double v = digits.toDouble();
    const int scale = row.scale > 0 ? row.scale : 1;
    // Value and limits are compared after the same scaling and rounding, which keeps
    // floating-point residue from refusing a value equal to its limit. With a maximum of 30 and a
    // scale of 10, "30.04" becomes 300 and passes, "30.1" becomes 301 and is refused.
    const double scaled = std::nearbyint(v * double(scale));
    const bool below = row.min && scaled < std::nearbyint(*row.min * scale);
    const bool above = row.max && scaled > std::nearbyint(*row.max * scale);
    if (below || above)
        return QStringLiteral("valeur hors limites (%1 à %2) : ")
                   .arg(limit_text(row.min.value_or(-32768.0 / scale), scale),
                        limit_text(row.max.value_or(65535.0 / scale), scale))
               + config_quoted(value);
    // Applies also to rows without limits. The range spans signed and unsigned words alike, and
    // the test must precede the cast, since converting a double that does not fit an int is
    // undefined.
    if (!std::isfinite(scaled) || scaled < -32768 || scaled > 65535)
        return QStringLiteral("valeur hors 16 bits : ") + config_quoted(value);
    return int(scaled);
}
