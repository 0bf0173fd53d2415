#pragma once

#include <QString>

// The reason a file could not be written or read, in French for the common
// system errors (full disk, read-only medium, missing file or folder, no
// access, invalid path), with the system's own text after it so nothing of it
// is lost:
//   "Accès refusé (Permission denied)".
// Anything else gives the system text alone.
QString describe_file_error(const QString &path, const QString &system_text);

// The same, with the error number taken at the failing call: it gives the
// reason when the device's text names no known error (0 = none known).
QString describe_file_error(const QString &path, int error_code, const QString &system_text);
