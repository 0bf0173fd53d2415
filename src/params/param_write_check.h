#pragma once

// A parameter write whose reply did not come in time may still have reached
// the controller (a late reply, a lost one): its group is read again, so the
// screen and the undo stack show what the controller holds, not what was asked.

#include "link/app_configs.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"

#include <QString>

#include <optional>

class DeviceJob;
class QWidget;

// Reply time-out of a read that checks what a silent write or command left:
// the controller may still be busy with it.
double readback_timeout(double ack_timeout);

// Reads a parameter group after an exchange that got no reply in time: a late
// reply may still come and take the place of the first answer. Tries again
// within readback_timeout. Worker thread.
std::optional<DvkDriver::GroupValues> read_group_after_silence(const DeviceJob &job, int group);

struct CheckedWrite
{
    enum class Outcome
    {
        Answered,  // the reply came in time
        Late,      // no reply in time, but the controller holds the word written
        NotTaken,  // no reply, and the controller holds another word
        Unknown,   // no reply, and the read again got none either
    };
    Outcome outcome = Outcome::Unknown;
    // The row's group as read again (Late, NotTaken), in table order.
    DataUpdates readback;
    // The text of the written row as the controller holds it (Late, NotTaken).
    QString held;

    bool written() const { return outcome == Outcome::Answered || outcome == Outcome::Late; }
};

// Writes raw to the connector of the parameter code (a row of the job's
// table); without a reply in time, reads its group again. Worker thread;
// never throws for a silent link.
CheckedWrite write_parameter_checked(const DeviceJob &job, const QString &code, int raw);

// Reads the group of code again, after a pause, up to RECHECKS times: settles
// a write whose first read-back got no answer either (a reply held up so long
// that the read-back gave up first). Worker thread.
inline constexpr int RECHECKS = 3;
CheckedWrite recheck_parameter(const DeviceJob &job, const QString &code, int raw);

// What the user is told of a write that got no reply in time (Late,
// NotTaken, Unknown): title, text and the line about the value read again,
// shown as a box on parent. what names the value ("P01 = 12.0 °C");
// failed_text, when given, replaces the text of a write not found done.
void tell_unanswered_write(QWidget *parent, CheckedWrite::Outcome outcome, const QString &what,
                           const QString &failed_text = {});
