/*
 * Converts between doubles and text through std::to_chars and std::from_chars, which ignore the
 * locale. Both parsers share scan_number, which returns where the number ended: parse_number
 * accepts trailing text, parse_number_exact requires the end of the string.
 */
#include "link/number_format.h"

#include <charconv>
#include <cmath>

QString format_fixed(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 201 decimals. A longer result gives an empty string.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (res.ec != std::errc())
        return QString();
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

namespace {
// Scans a number at text[pos...]; returns the end position or -1.
int scan_number(const QString &text, int pos, double &out)
{
    const int n = int(text.size());
    int i = pos;
    QByteArray digits;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        // A plus sign is skipped but not copied, because from_chars rejects it.
        if (text[i] == QLatin1Char('-'))
            digits.append('-');
        ++i;
    }
    bool any = false, dot = false;
    while (i < n) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(char(c.unicode()));
            any = true;
        } else if (c == QLatin1Char('.') && !dot) {
            // A second point ends the scan: "1.2.3" gives 1.2 and stops at index 3.
            digits.append('.');
            dot = true;
        } else {
            break;
        }
        ++i;
    }
    if (!any)
        return -1;
    double v = 0;
    auto res = std::from_chars(digits.constData(), digits.constData() + digits.size(), v);
    if (res.ec != std::errc())
        return -1;
    out = v;
    return i;
}
}  // namespace

std::optional<double> parse_number(const QString &text)
{
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    double v = 0;
    if (scan_number(text, i, v) < 0)
        return std::nullopt;
    return v;
}

std::optional<double> parse_number_exact(const QString &text)
{
    const QString t = text.trimmed();
    double v = 0;
    // For "12a" the scan ends at 2 while the size is 3, so nothing is returned.
    if (t.isEmpty() || scan_number(t, 0, v) != int(t.size()))
        return std::nullopt;
    return v;
}
