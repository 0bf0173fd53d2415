/*
 * Reads one "|"-separated line into key and value texts, then turns the fields of a transition
 * into whole numbers, giving nothing as soon as a step fails.
 */
#include "configfile/config_lines.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

// The pattern admits plain digits and a sign; "+007" gives 7, while 9223372036854775808 matches
// but overflows and gives nothing.
std::optional<qint64> config_decimal(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<int> config_decimal_int(const QString &text)
{
    const auto v = config_decimal(text);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*v);
}

std::optional<QHash<QString, QString>> config_line_fields(const QString &line)
{
    const QStringList parts = line.split(QLatin1Char('|'));
    QHash<QString, QString> fields;
    // Starts at 1 to skip the line's tag. A trailing "|" leaves an empty piece without "=", which
    // refuses the whole line.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts[i];
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            return std::nullopt;
        const qsizetype second = part.indexOf(QLatin1Char('='), eq + 1);
        const QString key = part.left(eq).trimmed();
        // For "mode=2=x", eq is 4 and second is 6, so one character, "2", is kept.
        const QString value = (second < 0 ? part.mid(eq + 1) : part.mid(eq + 1, second - eq - 1)).trimmed();
        // A repeated key keeps its last value.
        fields.insert(key, value);
    }
    return fields;
}

std::optional<ScheduleTransition> config_transition_from_line(const QString &line)
{
    const auto fields = config_line_fields(line);
    if (!fields)
        return std::nullopt;
    // A missing key yields an empty text, which config_decimal refuses.
    const auto days = config_decimal_int(fields->value(QStringLiteral("days_mask")));
    const auto time = config_decimal(fields->value(QStringLiteral("time_sec")));
    const auto mode = config_decimal_int(fields->value(QStringLiteral("mode")));
    if (!days || !time || !mode)
        return std::nullopt;
    return ScheduleTransition{*days, *time, *mode};
}

QString config_quoted(const QString &line)
{
    return QLatin1Char('\'') + line + QLatin1Char('\'');
}
