#pragma once

#include <QString>

// One entry of the controller's event log, as texts ready to show and export.
struct EventRecord
{
    QString date_time;    // "dd/mm/yy hh:mm:ss"
    QString type_text;    // "Information", "Warning", "Error", "None" or "Unknown (n)"
    QString description;  // from the description table, else "Événement inconnu"
    QString tag;          // "INFO", "WARNING" or "ERROR"

    friend bool operator==(const EventRecord &, const EventRecord &) = default;
};
