#pragma once

// Opening a file for reading only when it is a regular file. A FIFO put in
// place of a file would block the reader until someone writes to it, a
// device could never end: both are refused without waiting.

#include <QString>

#include <optional>

class QFile;

// Opens `path` read-only into `file`. Nothing on success; else the reason
// (describe_file_error, or "Pas un fichier ordinaire" for a FIFO, a device or
// a socket).
std::optional<QString> open_regular_file(QFile &file, const QString &path);
