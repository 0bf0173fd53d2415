#pragma once

// Frames written in the tests as their bytes in hex ("FF2A0E66…").

#include <QByteArray>

inline QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}
