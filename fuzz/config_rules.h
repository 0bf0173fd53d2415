#pragma once

// The harnesses' own reading of the configuration file's line rules, kept
// apart from both readers of the product so that each is checked against it.
// Where the rules leave a spelling open (a "+" sign, a number too wide for
// an int, an empty field between two "|"), the verdict is Unsure and the
// harness accepts either outcome for that line.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace config_rules {

inline void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

enum class Verdict
{
    Valid,
    Invalid,
    Unsure
};

struct Int
{
    Verdict verdict = Verdict::Invalid;
    int value = 0;
};

// A decimal integer, leading zeros allowed.
inline Int read_int(const QString &s)
{
    Int out;
    if (s.isEmpty())
        return out;
    qsizetype i = 0;
    bool negative = false;
    bool plus = false;
    if (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+')) {
        negative = s[0] == QLatin1Char('-');
        plus = !negative;
        i = 1;
    }
    if (i == s.size())
        return out;
    qint64 v = 0;
    qsizetype digits = 0;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.unicode() > 0x7F || c == QLatin1Char('_')) {
            out.verdict = Verdict::Unsure;  // other digit sets, digit separators
            return out;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return out;
        if (v > 0 || c != QLatin1Char('0'))
            ++digits;
        v = v * 10 + (c.unicode() - '0');
        if (digits > 9) {
            out.verdict = Verdict::Unsure;  // beyond an int
            return out;
        }
    }
    out.verdict = plus ? Verdict::Unsure : Verdict::Valid;
    out.value = int(negative ? -v : v);
    return out;
}

// LF, CR LF and CR end a line; every line trimmed.
inline QStringList split_lines(const QString &text)
{
    QStringList out;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out << line.trimmed();
            line.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            line += c;
        }
    }
    out << line.trimmed();
    return out;
}

inline QStringList without_empty(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines)
        if (!l.isEmpty())
            out << l;
    return out;
}

struct Sections
{
    QStringList params, schedule, calendar;
};

// Known markers open a section, any other "[SECTION:" line closes it.
inline Sections split_sections(const QStringList &lines)
{
    Sections s;
    QStringList *open = nullptr;
    for (const QString &line : lines) {
        if (line == QLatin1String("[SECTION:PARAMETRES]"))
            open = &s.params;
        else if (line == QLatin1String("[SECTION:PROGRAMME_HORAIRE]"))
            open = &s.schedule;
        else if (line == QLatin1String("[SECTION:CALENDRIER]"))
            open = &s.calendar;
        else if (line.startsWith(QLatin1String("[SECTION:")))
            open = nullptr;
        else if (open)
            open->append(line);
    }
    return s;
}

// The version of the last "# CONFIG_FORMAT_VERSION" line that reads, or
// Unsure when a line that might read stands in the way.
struct Version
{
    Verdict verdict = Verdict::Valid;
    std::optional<int> value;
};
inline Version format_version(const QStringList &lines)
{
    Version v;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("# CONFIG_FORMAT_VERSION")))
            continue;
        const Int n = read_int(line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).trimmed());
        if (n.verdict == Verdict::Valid) {
            v.value = n.value;
            v.verdict = Verdict::Valid;
        } else if (n.verdict == Verdict::Unsure) {
            v.verdict = Verdict::Unsure;
        }
    }
    return v;
}

// A parameter line's (code, value): skipped lines give nothing; so does a
// value meaning "no value".
inline std::optional<std::pair<QString, QString>> param_entry(const QString &line)
{
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const QStringList pieces = line.split(QLatin1Char('|'));
    if (pieces.size() < 2)
        return std::nullopt;
    const QString value = pieces.last().trimmed();
    if (value.isEmpty() || value == QLatin1String("--"))
        return std::nullopt;
    return std::make_pair(pieces.first().trimmed(), value);
}

// The key=value fields after a TR/EX line's first "|".
struct Fields
{
    Verdict verdict = Verdict::Valid;
    QMap<QString, QString> map;
};
inline Fields line_fields(const QString &line)
{
    Fields f;
    const QStringList pieces = line.split(QLatin1Char('|'));
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString &p = pieces[i];
        if (p.trimmed().isEmpty()) {
            f.verdict = Verdict::Unsure;  // an empty field: skipped or fatal
            continue;
        }
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq < 0) {
            f.verdict = Verdict::Invalid;
            return f;
        }
        const QString key = p.left(eq).trimmed();
        const qsizetype eq2 = p.indexOf(QLatin1Char('='), eq + 1);
        const QString value = (eq2 < 0 ? p.mid(eq + 1) : p.mid(eq + 1, eq2 - eq - 1)).trimmed();
        if (f.map.contains(key))
            f.verdict = Verdict::Unsure;  // first or last wins
        f.map.insert(key, value);
    }
    return f;
}

inline Verdict worst(Verdict a, Verdict b)
{
    if (a == Verdict::Invalid || b == Verdict::Invalid)
        return Verdict::Invalid;
    if (a == Verdict::Unsure || b == Verdict::Unsure)
        return Verdict::Unsure;
    return Verdict::Valid;
}

struct Transition
{
    Verdict verdict = Verdict::Invalid;
    int days = 0, time = 0, mode = 0;
};
inline Transition transition(const QString &line)
{
    Transition t;
    if (!line.startsWith(QLatin1String("TR")))
        return t;
    const Fields f = line_fields(line);
    if (f.verdict == Verdict::Invalid)
        return t;
    Verdict v = f.verdict;
    const char *keys[] = {"days_mask", "time_sec", "mode"};
    int *out[] = {&t.days, &t.time, &t.mode};
    for (int k = 0; k < 3; ++k) {
        const QString key = QLatin1String(keys[k]);
        if (!f.map.contains(key))
            return t;
        const Int n = read_int(f.map.value(key));
        v = worst(v, n.verdict);
        *out[k] = n.value;
    }
    t.verdict = v;
    return t;
}

// "dd/mm/yy hh:mm": exactly two pieces apart by white space.
struct Moment
{
    Verdict date = Verdict::Invalid, time = Verdict::Invalid;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0;
};
inline Moment moment(const QString &text)
{
    Moment m;
    QStringList pieces;
    QString cur;
    bool odd_space = false;  // white space other than blanks and tabs: split or not
    for (QChar c : text) {
        if (c.isSpace()) {
            odd_space = odd_space || (c != QLatin1Char(' ') && c != QLatin1Char('\t'));
            if (!cur.isEmpty())
                pieces << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        pieces << cur;
    if (pieces.size() != 2) {
        if (odd_space)
            m.date = m.time = Verdict::Unsure;
        return m;
    }
    const QStringList d = pieces[0].split(QLatin1Char('/'));
    const QStringList t = pieces[1].split(QLatin1Char(':'));
    if (d.size() == 3) {
        const Int a = read_int(d[0]), b = read_int(d[1]), c = read_int(d[2]);
        m.date = worst(worst(a.verdict, b.verdict), c.verdict);
        m.day = a.value, m.month = b.value, m.year = c.value;
    }
    if (t.size() == 2) {
        const Int a = read_int(t[0]), b = read_int(t[1]);
        m.time = worst(a.verdict, b.verdict);
        m.hour = a.value, m.minute = b.value;
    }
    if (odd_space) {
        m.date = worst(m.date, Verdict::Unsure);
        m.time = worst(m.time, Verdict::Unsure);
    }
    return m;
}

// Walks a reader's output against the lines in order: every Valid line must
// give the next item (equal to it), every Invalid line none, an Unsure line
// may give the next item when it is equal. An Unsure line may take an item
// only where the lines after it can still account for the rest, so the walk
// runs from the last line back: can[j] tells whether the lines seen so far
// can give exactly got[j..].
template <typename Item, typename Judge, typename Same>
void match_in_order(const QStringList &lines, const QList<Item> &got, Judge judge, Same same)
{
    const qsizetype items = got.size();
    std::vector<char> can(size_t(items + 1), 0);
    can[size_t(items)] = 1;
    std::vector<char> before(can.size());
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const auto [verdict, want] = judge(lines[i]);
        if (verdict == Verdict::Invalid)
            continue;
        for (qsizetype j = 0; j <= items; ++j) {
            const bool takes = j < items && can[size_t(j + 1)] && same(got[j], want);
            before[size_t(j)] = takes || (verdict == Verdict::Unsure && can[size_t(j)]);
        }
        can.swap(before);
    }
    require(can[0]);
}

}  // namespace config_rules
