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

#include <optional>

using DataUpdates = QList<QPair<QString, QVariant>>;

// The number of a display text, as the trend history and the live views use
// it: 1 for "ON", "OUVERT", "ACTIF", "MARCHE" and "OCCUPÉ", 0 for "OFF",
// "FERMÉ", "INACTIF", "ARRET" and "INOCCUPÉ" (any case, blanks around
// ignored), else the first decimal number in it ("," read as "."); nothing
// when it holds none.
std::optional<double> poll_text_number(const QString &text);

// Whether a display text reports a measurement in error: it contains
// "Erreur", or "mesure" in any case ("Aucune mesure", "Erreur mesure").
// Only for a value that came without the poll's own flag.
bool text_reports_sensor_error(const QString &text);

// What a consumer of a value needs beside its display text, so that no one
// parses French texts back into numbers.
struct PollReading
{
    std::optional<double> number;  // poll_text_number of the text
    bool sensor_error = false;     // the measurement is in error or has no sensor
};

class DataModel : public QObject
{
    Q_OBJECT
public:
    explicit DataModel(QObject *parent = nullptr);

    // Stores and emits only when the key is new or its text differs. A value
    // set without its reading (a room-unit reply, a parameter read) gets the
    // reading of its text (its number and text_reports_sensor_error); the
    // poll hands its own.
    void set(const QString &name, const QString &value);
    void set(const QString &name, const QString &value, const PollReading &reading);
    // The reading that came with the key's current text; empty when unknown.
    PollReading reading(const QString &name) const;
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

Q_SIGNALS:
    void value_changed(const QString &key, const QString &text);

private:
    mutable QMutex m_lock;
    struct Entry
    {
        QString text;
        PollReading reading;
    };
    QHash<QString, Entry> m_values;
};
