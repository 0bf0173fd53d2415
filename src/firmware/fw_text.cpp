/*
 * Groups a number's digits by counting from the right.
 */
#include "firmware/fw_text.h"

QString group_thousands(qint64 value)
{
    const bool negative = value < 0;
    // Negating as unsigned also handles the lowest qint64.
    const QString digits = QString::number(negative ? -quint64(value) : quint64(value));
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // "1234567" gets commas before indexes 1 and 4.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return negative ? QLatin1Char('-') + out : out;
}
