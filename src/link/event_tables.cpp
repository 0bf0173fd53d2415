/*
 * Turns an event's numeric type, code and detail into display texts by scanning constant tables,
 * with a fallback for keys not listed.
 */
#include "link/event_tables.h"

QString event_type_text(int type)
{
    for (const auto &e : EVENT_TYPES) {
        if (e.type == type)
            return QString::fromUtf8(e.text);
    }
    return QStringLiteral("Unknown (%1)").arg(type);
}

QString event_description(int code, int type, int detail)
{
    for (const auto &e : EVENT_DESCRIPTIONS) {
        if (e.code == code && e.type == type && e.detail == detail)
            return QString::fromUtf8(e.text);
    }
    return QStringLiteral("Événement inconnu");
}

QString event_level_tag(int type)
{
    if (type == TYP_WARNING)
        return QStringLiteral("WARNING");
    if (type == TYP_ERROR)
        return QStringLiteral("ERROR");
    // Type 0 and unlisted types end here too: 7 reads "Unknown (7)" but is tagged "INFO".
    return QStringLiteral("INFO");
}
