#pragma once

#include <QString>

// A palette entry (link/app_constants.h) as a style sheet takes it.
inline QString palette_text(const char *colour)
{
    return QString::fromLatin1(colour);
}
