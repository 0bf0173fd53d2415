// Arbitrary bytes as a configuration file read back by the import. The rule:
// only valid UTF-8 is read; the lines end at LF, CR LF or CR and are trimmed;
// the format version is the last version line that reads; the sections are
// opened by their markers and closed by any other "[SECTION:" line, and a
// file without section lines is read as parameter lines; parameter, transition
// and exception lines give exactly what their fields say, in file order, and
// a missing weekday is the date's own. The harness checks against its own
// reading of those rules (fuzz/config_rules.h).
#include "config_rules.h"

#include "configfile/config_import.h"

#include <QDate>

#include <cstddef>
#include <cstdint>

using namespace config_rules;

namespace {

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const uint8_t *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot lead a sequence: they are stray
        // continuations, overlong two-byte leads or leads beyond U+10FFFF. Starting at 0xC2 makes
        // the smallest two-byte value 0x80, so length 2 needs no overlong test below.
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07;
        else
            return false;
        // A sequence cut off by the end of input is invalid; testing this first keeps the loop
        // below inside the buffer.
        if (i + size_t(len) > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + size_t(k)] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + size_t(k)] & 0x3F);
        }
        // The lead byte alone does not settle these cases. E0 80 80 decodes to 0, an overlong
        // form; ED A0 80 to 0xD800, a surrogate; F4 90 80 80 to 0x110000, past the last code
        // point.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(len);
    }
    return true;
}

struct WantedException
{
    CalendarExceptionRecord r;
    // Kept apart from the line's verdict: a line whose times do not read must still give its item,
    // with times_read false.
    Verdict times = Verdict::Invalid;
};

std::optional<int> weekday_of(int day, int month, int year, bool &sure)
{
    // Year 26 becomes 2026 and 99 becomes 2099, while 100 stays as written. The record keeps the
    // year as read; this conversion serves the weekday alone.
    const int y = year < 100 ? 2000 + year : year;
    sure = y >= 1 && y <= 9999;
    const QDate d(y, month, day);
    // A date that does not exist, such as 31/02/26, gives 1, so the result holds a value on every
    // path.
    return d.isValid() ? d.dayOfWeek() : 1;
}

std::pair<Verdict, WantedException> judge_exception(const QString &line)
{
    WantedException w;
    if (!line.startsWith(QLatin1String("EX")))
        return {Verdict::Invalid, w};
    const Fields f = line_fields(line);
    if (f.verdict == Verdict::Invalid || !f.map.contains(QStringLiteral("start")) || !f.map.contains(QStringLiteral("end"))
        || !f.map.contains(QStringLiteral("mode")))
        return {Verdict::Invalid, w};
    Verdict v = f.verdict;
    const Moment s = moment(f.map.value(QStringLiteral("start")));
    const Moment e = moment(f.map.value(QStringLiteral("end")));
    // The date verdicts count towards the line; the time verdicts go into w.times instead.
    v = worst(worst(v, s.date), e.date);
    const Int mode = read_int(f.map.value(QStringLiteral("mode")));
    v = worst(v, mode.verdict);
    w.r.mode = mode.value;
    w.r.repetition = 0;
    if (f.map.contains(QStringLiteral("rep"))) {
        const Int rep = read_int(f.map.value(QStringLiteral("rep")));
        v = worst(v, rep.verdict);
        w.r.repetition = rep.value;
    }
    w.r.start_day = s.day, w.r.start_month = s.month, w.r.start_year = s.year;
    w.r.end_day = e.day, w.r.end_month = e.month, w.r.end_year = e.year;
    w.r.start_hour = s.hour, w.r.start_min = s.minute, w.r.end_hour = e.hour, w.r.end_min = e.minute;
    w.times = worst(s.time, e.time);
    const struct
    {
        const char *key;
        int *out;
        const Moment &m;
    } wds[] = {{"start_wd", &w.r.start_weekday, s}, {"end_wd", &w.r.end_weekday, e}};
    // A weekday written in the line is taken as it reads, even if it contradicts the date; a
    // missing one is worked out from that end's date.
    for (const auto &wd : wds) {
        if (f.map.contains(QLatin1String(wd.key))) {
            const Int n = read_int(f.map.value(QLatin1String(wd.key)));
            v = worst(v, n.verdict);
            *wd.out = n.value;
        } else {
            bool sure = true;
            *wd.out = *weekday_of(wd.m.day, wd.m.month, wd.m.year, sure);
            // Outside years 1 to 9999 the computed weekday is not binding, so the reader may give
            // the item or leave it out.
            if (!sure)
                v = worst(v, Verdict::Unsure);
        }
    }
    return {v, w};
}

bool same_exception(const ConfigFileException &got, const WantedException &w)
{
    const CalendarExceptionRecord &a = got.record;
    const CalendarExceptionRecord &b = w.r;
    if (a.start_day != b.start_day || a.start_month != b.start_month || a.start_year != b.start_year
        || a.end_day != b.end_day || a.end_month != b.end_month || a.end_year != b.end_year || a.mode != b.mode
        || a.repetition != b.repetition || a.start_weekday != b.start_weekday || a.end_weekday != b.end_weekday)
        return false;
    // Times that read must be flagged as read and match. Unsure times pass both returns whatever
    // the flag and values are.
    if (w.times == Verdict::Valid && !(got.times_read && a.start_hour == b.start_hour && a.start_min == b.start_min && a.end_hour == b.end_hour && a.end_min == b.end_min))
        return false;
    // With "01/02/26 25h" the date reads but the time does not, so times_read must be false; the
    // hours and minutes are not compared.
    return w.times != Verdict::Invalid || !got.times_read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QStringList> lines = config_lines_from_bytes(bytes);
    const bool bom = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    // Lines must come back exactly when the bytes are valid UTF-8; empty input counts as valid.
    require(lines.has_value() == valid_utf8(data, size));
    if (!lines)
        return 0;
    // Blank lines are dropped on both sides, so their number may differ. Input with a byte order
    // mark skips this comparison but goes through all the later ones.
    if (!bom)
        require(without_empty(*lines) == without_empty(split_lines(QString::fromUtf8(bytes))));

    const Version version = format_version(*lines);
    // Without a version line the verdict stays Valid and the value empty, so the reader must find
    // none either.
    if (version.verdict == Verdict::Valid)
        require(config_format_version(*lines) == version.value);

    Sections want = split_sections(*lines);
    // This also applies when markers are present but no line follows them: the marker lines then
    // land in params, where param_entry skips them.
    if (want.params.isEmpty() && want.schedule.isEmpty() && want.calendar.isEmpty())
        want.params = *lines;
    const ConfigSectionLists got = split_config_sections(*lines);
    require(got.params_lines == want.params && got.schedule_lines == want.schedule
            && got.calendar_lines == want.calendar);

    // Repeated codes stay as separate entries in file order. "12|label|34" gives (12, 34), the
    // first and last pieces.
    QList<std::pair<QString, QString>> entries;
    for (const QString &line : got.params_lines)
        if (const auto e = param_entry(line))
            entries << *e;
    require(config_param_entries(got.params_lines) == entries);

    // The section lists were proved equal above, so a mismatch here comes from reading the fields,
    // not from splitting the file.
    match_in_order(
        got.schedule_lines, config_file_transitions(got.schedule_lines),
        [](const QString &line) {
            const Transition t = transition(line);
            return std::make_pair(t.verdict, t);
        },
        [](const ScheduleTransition &a, const Transition &b) {
            return a.days_mask == b.days && a.time_sec == b.time && a.mode == b.mode;
        });

    match_in_order(got.calendar_lines, config_file_exceptions(got.calendar_lines), judge_exception, same_exception);
    return 0;
}
