/*
 * Finds the first number in a display text with one regular expression and parses it without
 * regard to the locale; first_number is the same search with the position dropped.
 */
#include "live/qt_live_text.h"

#include <QRegularExpression>

#include <charconv>

std::optional<NumberMatch> first_number_match(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("[+-]?[0-9]+(?:[.,][0-9]+)?"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QByteArray digits = m.captured(0).toLatin1();
    digits.replace(',', '.');
    // from_chars takes no leading plus, so "+3,5" has to reach it as "3.5".
    if (digits.startsWith('+'))
        digits.remove(0, 1);
    double v = 0.0;
    const auto res = std::from_chars(digits.constData(), digits.constData() + digits.size(), v);
    if (res.ec != std::errc())
        return std::nullopt;
    return NumberMatch{v, int(m.capturedStart(0)), int(m.capturedLength(0))};
}

std::optional<double> first_number(const QString &text)
{
    const auto m = first_number_match(text);
    if (!m)
        return std::nullopt;
    return m->value;
}
