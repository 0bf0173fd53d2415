#include "link/data_model.h"

#include "link/number_format.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <charconv>
#include <cmath>

std::optional<double> poll_text_number(const QString &text)
{
    const QString vs = text.trimmed().toUpper();
    static const char *const ones[] = {"ON", "OUVERT", "ACTIF", "MARCHE", "OCCUPÉ"};
    static const char *const zeros[] = {"OFF", "FERMÉ", "INACTIF", "ARRET", "INOCCUPÉ"};
    for (const char *w : ones)
        if (vs == QString::fromUtf8(w))
            return 1.0;
    for (const char *w : zeros)
        if (vs == QString::fromUtf8(w))
            return 0.0;
    static const QRegularExpression re(QStringLiteral("[+-]?\\d+(?:[.,]\\d+)?"));
    const QRegularExpressionMatch m = re.match(vs);
    if (!m.hasMatch())
        return std::nullopt;
    QString n = m.captured(0);
    n.replace(QLatin1Char(','), QLatin1Char('.'));
    return parse_number(n);
}

DataModel::DataModel(QObject *parent) : QObject(parent) {}

void DataModel::set(const QString &name, const QString &value)
{
    set(name, value, PollReading{poll_text_number(value), false});
}

void DataModel::set(const QString &name, const QString &value, const PollReading &reading)
{
    {
        QMutexLocker locker(&m_lock);
        const auto it = m_values.find(name);
        if (it != m_values.end() && it->text == value) {
            // A flag can change while the text stays: keep the newest reading.
            it->reading = reading;
            return;
        }
        m_values.insert(name, Entry{value, reading});
    }
    emit value_changed(name, value);
}

QString DataModel::get(const QString &name, const QString &default_value) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_values.constFind(name);
    return it == m_values.constEnd() ? default_value : it->text;
}

PollReading DataModel::reading(const QString &name) const
{
    QMutexLocker locker(&m_lock);
    return m_values.value(name).reading;
}

void DataModel::set_many(const DataUpdates &updates)
{
    for (const auto &entry : updates)
        set(entry.first, value_text(entry.second).trimmed());
}

QString DataModel::value_text(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        // Shortest round-trip text, always with a decimal part ("21.0", not "21").
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return value.toString();
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, d);
        QString text = QString::fromLatin1(buf, int(res.ptr - buf));
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    return value.toString();
}
