// Arbitrary text as the configuration tool's reference file. The rule: the
// version is the last version line that reads; sections are opened by their
// exact markers, closed by any other "[SECTION:" line, and lines before the
// first marker belong to none; parameters map each name to its last value in
// the order names first came; transitions and exceptions give exactly what
// their fields say, in file order (a missing weekday is 1, a missing
// repetition 0, and the times of day must read). Checked against the
// harness's own reading (fuzz/config_rules.h).
#include "config_rules.h"

#include "netconfig/net_config_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace config_rules;

namespace {

std::pair<Verdict, CalendarExceptionRecord> judge_exception(const QString &line)
{
    CalendarExceptionRecord r;
    if (!line.startsWith(QLatin1String("EX")))
        return {Verdict::Invalid, r};
    const Fields f = line_fields(line);
    if (f.verdict == Verdict::Invalid || !f.map.contains(QStringLiteral("start")) || !f.map.contains(QStringLiteral("end"))
        || !f.map.contains(QStringLiteral("mode")))
        return {Verdict::Invalid, r};
    const Moment s = moment(f.map.value(QStringLiteral("start")));
    const Moment e = moment(f.map.value(QStringLiteral("end")));
    Verdict v = worst(worst(f.verdict, worst(s.date, s.time)), worst(e.date, e.time));
    const Int mode = read_int(f.map.value(QStringLiteral("mode")));
    v = worst(v, mode.verdict);
    r.mode = mode.value;
    const struct
    {
        const char *key;
        int *out;
        int absent;
    } optional_fields[] = {{"rep", &r.repetition, 0}, {"start_wd", &r.start_weekday, 1}, {"end_wd", &r.end_weekday, 1}};
    for (const auto &o : optional_fields) {
        *o.out = o.absent;
        if (f.map.contains(QLatin1String(o.key))) {
            const Int n = read_int(f.map.value(QLatin1String(o.key)));
            v = worst(v, n.verdict);
            *o.out = n.value;
        }
    }
    r.start_day = s.day, r.start_month = s.month, r.start_year = s.year, r.start_hour = s.hour, r.start_min = s.minute;
    r.end_day = e.day, r.end_month = e.month, r.end_year = e.year, r.end_hour = e.hour, r.end_min = e.minute;
    return {v, r};
}

bool same_exception(const CalendarExceptionRecord &a, const CalendarExceptionRecord &b)
{
    return a.start_min == b.start_min && a.start_hour == b.start_hour && a.start_day == b.start_day
           && a.start_month == b.start_month && a.start_year == b.start_year && a.start_weekday == b.start_weekday
           && a.end_min == b.end_min && a.end_hour == b.end_hour && a.end_day == b.end_day
           && a.end_month == b.end_month && a.end_year == b.end_year && a.end_weekday == b.end_weekday
           && a.mode == b.mode && a.repetition == b.repetition && a.id == 0 && a.conn == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ConfigFile got = ConfigFile::from_text(QStringLiteral("reference.txt"), text);
    const QStringList lines = split_lines(text);

    const Version version = format_version(lines);
    if (version.verdict == Verdict::Valid)
        require(got.format_ver == version.value);

    const Sections want = split_sections(lines);
    require(without_empty(got.params_lines) == without_empty(want.params)
            && without_empty(got.schedule_lines) == without_empty(want.schedule)
            && without_empty(got.calendar_lines) == without_empty(want.calendar));

    QList<std::pair<QString, QString>> params;
    for (const QString &line : got.params_lines) {
        const auto e = param_entry(line);
        if (!e)
            continue;
        auto at = std::find_if(params.begin(), params.end(), [&](const auto &p) { return p.first == e->first; });
        if (at == params.end())
            params << *e;
        else
            at->second = e->second;
    }
    require(got.params.items() == params);

    match_in_order(
        got.schedule_lines, got.transitions,
        [](const QString &line) {
            const Transition t = transition(line);
            return std::make_pair(t.verdict, t);
        },
        [](const ScheduleTransition &a, const Transition &b) {
            return a.days_mask == b.days && a.time_sec == b.time && a.mode == b.mode;
        });
    match_in_order(got.calendar_lines, got.exceptions, judge_exception, same_exception);

    // The summary names what was read, or "vide".
    const QString summary = got.summary();
    require(summary.isEmpty() == false);
    require((summary == QLatin1String("vide")) == (got.params.isEmpty() && got.transitions.isEmpty() && got.exceptions.isEmpty()));
    return 0;
}
