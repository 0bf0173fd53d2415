#pragma once

#include <QString>
#include <QtGlobal>

// "1,234,567": groups of three digits with commas, whatever the locale.
QString group_thousands(qint64 value);

// Levels of the update logs' lines.
inline const QString LEVEL_INFO = QStringLiteral("INFO");
inline const QString LEVEL_OK = QStringLiteral("OK");
inline const QString LEVEL_WARN = QStringLiteral("WARN");
inline const QString LEVEL_ERROR = QStringLiteral("ERROR");
