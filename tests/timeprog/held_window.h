#pragma once

// The control window on a watched link, one reply held back: the tests of a
// press made while a time-program change of several exchanges waits for it.

#include "../control/support_window_rig.h"
#include "watched_transport.h"

#include <QThread>

#include <memory>

// Opens the loaded window on a watched link; the held reply to `held` lands
// as `when` says.
inline bool open_with_held_reply(WindowRig &rig, std::shared_ptr<WatchedTransport> &watched, const SimMatch &held,
                                 Release when)
{
    if (!rig.open_loaded(2))
        return false;
    watched = std::make_shared<WatchedTransport>(rig.core->tcp());
    rig.core->set_dvk(std::make_shared<DvkDriver>(watched));
    // Long enough for the press to come before the held exchange gives up.
    rig.core->set_ack_timeout(when == Release::InTime ? 30.0 : 1.0);
    rig.sim.add_fault(SimFault::hold(held, 1));
    SimController *sim = &rig.sim;
    if (when == Release::BeforeNext)
        watched->before_next_after(held, [sim] {
            sim->release_held();
            QThread::msleep(50);  // lets it land before the next request; it may land later
        });
    else if (when == Release::AfterNext)
        watched->after_next_after(held, [sim] { sim->release_held(); });
    return true;
}
