#pragma once

// A mode as the time-program pages draw it, and its look-up in a mode table.

#include <cstddef>

struct TimeprogMode
{
    int mode;
    const char *label;
    const char *background;
    const char *text;
};

// The entry for the mode, or the table's entry at `fallback` for a mode it lacks.
template <std::size_t N>
const TimeprogMode &timeprog_mode(const TimeprogMode (&table)[N], int mode, std::size_t fallback)
{
    for (const TimeprogMode &m : table)
        if (m.mode == mode)
            return m;
    return table[fallback];
}
