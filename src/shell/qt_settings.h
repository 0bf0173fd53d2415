#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;
class QWidget;

// Per-user settings ("FELDRY" / "ORVELA3 BenchKit", native format). Every call
// opens the store afresh; nothing is kept in memory between calls.

// The store, or nothing when its file is no regular file or too large to be
// read (logged): the program then goes on without remembered settings and
// leaves that file alone.
std::unique_ptr<QSettings> open_settings_store();

// Stores the window's geometry under "geom/<name>".
void save_geometry(QWidget *window, const QString &name);

// Restores the geometry stored under "geom/<name>"; false, window untouched,
// when nothing usable is stored.
bool restore_geometry(QWidget *window, const QString &name);

// Controller addresses connected to, newest first, blank entries left out.
QStringList ip_history();

// Records an address (trimmed) as the newest entry: no duplicates, at most 10.
// A blank address writes nothing.
void push_ip_history(const QString &ip);
