#pragma once

// What a tab's read of the control window hands back: the internal keys of a
// read result (they never reach the model) and the no-reply mark.

#include <QString>
#include <QVariantMap>

namespace tab_read {

inline const QString FETCH_ERROR = QStringLiteral("__fetch_error__");
inline const QString EVENTS_MODE = QStringLiteral("__events_mode__");
inline const QString EVENTS = QStringLiteral("__events__");
// A parameter read's values as a DataUpdates, in the table's order.
inline const QString VALUES = QStringLiteral("__values__");

// The result of a read that got no reply.
inline QVariantMap no_response()
{
    return {{FETCH_ERROR, QStringLiteral("no_response")}};
}

// Takes the no-reply mark out; true when the read failed.
inline bool take_failure(QVariantMap &data)
{
    const bool failed = data.contains(FETCH_ERROR) || data.isEmpty();
    data.remove(FETCH_ERROR);
    return failed;
}

}  // namespace tab_read
