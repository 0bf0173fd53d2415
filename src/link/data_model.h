#pragma once

// Live display texts of one connection, by key. Written from the GUI thread
// and from worker threads; receivers are notified after the lock is released,
// so a slot may call the model again.

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

using DataUpdates = QList<QPair<QString, QVariant>>;

class DataModel : public QObject {
    Q_OBJECT
public:
    explicit DataModel(QObject *parent = nullptr);

    // Stores and emits only when the key is new or its text differs.
    void set(const QString &name, const QString &value);
    QString get(const QString &name, const QString &default_value = QStringLiteral("--")) const;

    // In the given order: each value as text, trimmed, then set().
    void set_many(const DataUpdates &updates);
    template <class Range>
    void set_many(const Range &updates)
    {
        for (const auto &entry : updates)
            set(entry.first, value_text(entry.second).trimmed());
    }

    static QString value_text(const QString &value) { return value; }
    static QString value_text(const char *value) { return QString::fromUtf8(value); }
    static QString value_text(const QVariant &value);

signals:
    void value_changed(const QString &key, const QString &text);

private:
    mutable QMutex m_lock;
    QHash<QString, QString> m_values;
};
