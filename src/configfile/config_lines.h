#pragma once

// Reading single lines of a configuration file, for the import and for the
// configuration tool's own reader of the same format.

#include "timeprog/schedule_transition.h"

#include <QHash>
#include <QString>

#include <optional>

// A decimal integer with an optional sign and blanks around it; leading
// zeros allowed.
std::optional<qint64> config_decimal(const QString &text);
// The same, only within the range of an int.
std::optional<int> config_decimal_int(const QString &text);

// The key=value fields of a "TR" or "EX" line, after its first piece; nothing
// when a field has no "=". A second "=" ends a field's value.
std::optional<QHash<QString, QString>> config_line_fields(const QString &line);

// A "TR" line's transition, or nothing when one of days_mask, time_sec and
// mode is missing or no whole number.
std::optional<ScheduleTransition> config_transition_from_line(const QString &line);

// The line in single quotes, as the logs and the refusals show it.
QString config_quoted(const QString &line);
