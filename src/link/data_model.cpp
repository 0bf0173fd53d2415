/*
 * Keeps the latest text and reading of each key under one mutex and signals when a text is new or
 * changed. Values that come in bulk are turned into text by value_text, trimmed and passed to set
 * one by one; a text without a reading gets one from poll_text_number and
 * text_reports_sensor_error. The signal goes out after the mutex is released, and readers get
 * copies, so no reference into the table leaves the class.
 */
#include "link/data_model.h"

#include "link/number_format.h"

#include <QMutexLocker>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// ASCII digits only: QChar::isDigit also accepts digits of other scripts, which from_chars cannot
// read.
bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool is_sign(QChar c) { return c == QLatin1Char('+') || c == QLatin1Char('-'); }

// The first "[+-]?digits([.,]digits)?" in the text, read as a number; a
// hand-written scan, as this runs for every value of every poll cycle.
std::optional<double> first_number(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    // A sign counts only right before a digit: "- 5" gives 5, "-5" gives -5.
    while (i < n && !is_digit(text[i]) && !(is_sign(text[i]) && i + 1 < n && is_digit(text[i + 1])))
        ++i;
    if (i == n)
        return std::nullopt;
    QVarLengthArray<char, 32> digits;
    // from_chars accepts a leading minus but not a plus, so a plus is skipped and not copied.
    if (is_sign(text[i])) {
        if (text[i] == QLatin1Char('-'))
            digits.append('-');
        ++i;
    }
    const auto take_digits = [&] {
        for (; i < n && is_digit(text[i]); ++i)
            digits.append(char(text[i].unicode()));
    };
    take_digits();
    // A separator needs a digit after it: "21,5" gives 21.5, "21." gives 21, and "1.2.3" stops at
    // 1.2.
    if (i + 1 < n && (text[i] == QLatin1Char('.') || text[i] == QLatin1Char(',')) && is_digit(text[i + 1])) {
        digits.append('.');
        ++i;
        take_digits();
    }
    double v = 0;
    // from_chars ignores the locale, hence the "." stored for either separator. A number too large
    // for a double gives nothing.
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec != std::errc())
        return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> poll_text_number(const QString &text)
{
    // Only a text that starts with a letter can be one of the words.
    const QStringView trimmed = QStringView(text).trimmed();
    if (!trimmed.isEmpty() && trimmed[0].isLetter()) {
        // Most texts polled are plain ASCII, which upper-cases to ASCII: then
        // only the ASCII words can match, compared without a copy.
        static const QLatin1String ascii_ones[] = {QLatin1String("ON"), QLatin1String("OUVERT"),
                                                   QLatin1String("ACTIF"), QLatin1String("MARCHE")};
        static const QLatin1String ascii_zeros[] = {QLatin1String("OFF"), QLatin1String("INACTIF"),
                                                    QLatin1String("ARRET")};
        const bool ascii = std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            for (const QLatin1String &w : ascii_ones)
                if (trimmed.compare(w, Qt::CaseInsensitive) == 0)
                    return 1.0;
            for (const QLatin1String &w : ascii_zeros)
                if (trimmed.compare(w, Qt::CaseInsensitive) == 0)
                    return 0.0;
            // An ASCII text cannot equal an accented word, so only a number is left to look for:
            // "T 21,5" gives 21.5.
            return first_number(trimmed);
        }
        // Words are compared whole, so "INOCCUPÉ" is not taken for "OCCUPÉ".
        const QString vs = trimmed.toString().toUpper();
        static const QString ones[] = {QStringLiteral("ON"), QStringLiteral("OUVERT"), QStringLiteral("ACTIF"),
                                       QStringLiteral("MARCHE"), QStringLiteral("OCCUPÉ")};
        static const QString zeros[] = {QStringLiteral("OFF"), QStringLiteral("FERMÉ"), QStringLiteral("INACTIF"),
                                        QStringLiteral("ARRET"), QStringLiteral("INOCCUPÉ")};
        for (const QString &w : ones)
            if (vs == w)
                return 1.0;
        for (const QString &w : zeros)
            if (vs == w)
                return 0.0;
    }
    return first_number(trimmed);
}

bool text_reports_sensor_error(const QString &text)
{
    // The first test is case-sensitive: "erreur" alone does not count, "MESURE" does.
    return text.contains(QLatin1String("Erreur")) || text.contains(QLatin1String("mesure"), Qt::CaseInsensitive);
}

DataModel::DataModel(QObject *parent) : QObject(parent) {}

void DataModel::set(const QString &name, const QString &value)
{
    set(name, value, PollReading{poll_text_number(value), text_reports_sensor_error(value)});
}

void DataModel::set(const QString &name, const QString &value, const PollReading &reading)
{
    {
        QMutexLocker locker(&m_lock);
        const auto it = m_values.find(name);
        // A reading that changes under the same text is stored without a signal; listeners must
        // call reading() to see it.
        if (it != m_values.end() && it->text == value) {
            // A flag can change while the text stays: keep the newest reading.
            it->reading = reading;
            return;
        }
        m_values.insert(name, Entry{value, reading});
    }
    // QMutex is not recursive by default, so a directly connected slot that calls get() would
    // deadlock if this ran under the lock. Another thread may store a newer text before the slot
    // runs.
    Q_EMIT value_changed(name, value);
}

QString DataModel::get(const QString &name, const QString &default_value) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_values.constFind(name);
    return it == m_values.constEnd() ? default_value : it->text;
}

PollReading DataModel::reading(const QString &name) const
{
    // An unknown key yields a default Entry: no number and sensor_error false.
    QMutexLocker locker(&m_lock);
    return m_values.value(name).reading;
}

void DataModel::set_many(const DataUpdates &updates)
{
    // set locks for one entry at a time, so another thread can see the batch half applied. For a
    // repeated key the last value stays.
    for (const auto &entry : updates)
        set(entry.first, value_text(entry.second).trimmed());
}

QString DataModel::value_text(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        // Shortest round-trip text, always with a decimal part ("21.0", not "21").
        const double d = value.toDouble();
        // Infinity and NaN leave here, before ".0" could be added to them.
        if (!std::isfinite(d))
            return value.toString();
        char buf[64];
        // The shortest form of a double fits well within 64 characters, so the error code needs no
        // check.
        const auto res = std::to_chars(buf, buf + sizeof buf, d);
        QString text = QString::fromLatin1(buf, int(res.ptr - buf));
        // 21.0 comes out of to_chars as "21" and becomes "21.0"; "1e+20" keeps its exponent form.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    return value.toString();
}
