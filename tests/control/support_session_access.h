#pragma once

// What tests read or set in a control session beyond what its window uses:
// the room-unit presses not yet sent, the keys a room-unit answer froze, and
// Closed without the close's own steps. The session keeps these to itself;
// this one friend is the tests' door to them.

#include "control/control_session.h"

#include <mutex>

struct ControlSessionTestAccess
{
    static void set_closed(ControlSession &s) { s.set_closed(); }
    // A press waiting to be sent, no drain worker started.
    static void queue_press(ControlSession &s, int bit)
    {
        std::lock_guard<std::mutex> g(s.m_room_unit->lock);
        s.m_room_unit->presses.push_back(bit);
    }
    static void freeze(ControlSession &s, const QString &key, double until)
    {
        std::lock_guard<std::mutex> g(s.m_room_unit->lock);
        s.m_room_unit->freeze_until.insert(key, until);
    }
    static bool frozen(ControlSession &s, const QString &key)
    {
        std::lock_guard<std::mutex> g(s.m_room_unit->lock);
        return s.m_room_unit->freeze_until.contains(key);
    }
    // No press waiting and no drain worker.
    static bool room_unit_idle(ControlSession &s)
    {
        std::lock_guard<std::mutex> g(s.m_room_unit->lock);
        return s.m_room_unit->presses.empty() && !s.m_room_unit->draining;
    }
    // No press waiting and no key frozen.
    static bool room_unit_cleared(ControlSession &s)
    {
        std::lock_guard<std::mutex> g(s.m_room_unit->lock);
        return s.m_room_unit->presses.empty() && s.m_room_unit->freeze_until.isEmpty();
    }
};
