#include "link/data_model.h"

#include <QMutexLocker>

#include <charconv>
#include <cmath>

DataModel::DataModel(QObject *parent) : QObject(parent) {}

void DataModel::set(const QString &name, const QString &value)
{
    {
        QMutexLocker locker(&m_lock);
        const auto it = m_values.constFind(name);
        if (it != m_values.constEnd() && *it == value)
            return;
        m_values.insert(name, value);
    }
    emit value_changed(name, value);
}

QString DataModel::get(const QString &name, const QString &default_value) const
{
    QMutexLocker locker(&m_lock);
    return m_values.value(name, default_value);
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
