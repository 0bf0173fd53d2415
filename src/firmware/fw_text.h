#pragma once

#include <QString>
#include <QtGlobal>

// "1,234,567": groups of three digits with commas, whatever the locale.
QString group_thousands(qint64 value);
