/*
 * Reads and rewrites the controller's timetable through the DvkDriver it is given and keeps no
 * state of its own. A read turns each answered, filled slot into a transition. A rewrite erases
 * first, then sends the list through write_schedule_slot one slot at a time. Silence and refusals
 * come back in the result structs, so callers must look at those before they rely on the list.
 */
#include "timeprog/schedule_link.h"

#include "link/dvk_driver.h"

#include <QThread>

namespace {

bool cancelled(const std::function<bool()> &cancel)
{
    return cancel && cancel();
}

}  // namespace

ScheduleReadResult read_schedule_slots(const DvkDriver &dvk, double timeout)
{
    ScheduleReadResult result;
    for (int slot = 1; slot <= SCHEDULE_SLOTS; ++slot) {
        const std::optional<DvkDriver::TimetableSlot> v = dvk.read_timetable(slot, timeout);
        if (!v) {
            result.unread_slots.append(slot);
            continue;
        }
        const int days = (*v)[0];
        // Bytes 1 to 4 are the time, low byte first: 0x70 0x62 0 0 gives 0x6270 = 25200 s, 07:00.
        // The shifts are unsigned so that a high top byte cannot make the time negative.
        const qint64 time = qint64(quint32((*v)[1]) | quint32((*v)[2]) << 8 | quint32((*v)[3]) << 16
                                   | quint32((*v)[4]) << 24);
        const int mode = (*v)[5];
        // Skipping a slot breaks the tie between index and slot number: with only slots 1 and 3
        // filled, slot 3 lands at index 1.
        if (schedule_slot_empty(days, mode))
            continue;
        result.transitions.append(ScheduleTransition{days, time, mode});
    }
    return result;
}

SlotWriteResult write_schedule_slot(const DvkDriver &dvk, double timeout, int slot, const ScheduleTransition &t,
                                    int tries, int retry_wait_ms)
{
    SlotWriteResult result;
    for (int i = 0; i < tries; ++i) {
        // Each try overwrites the status, so a refusal followed by silence ends with no status at
        // all.
        result.last_status = dvk.write_timetable(slot, t.days_mask, t.time_sec, t.mode, timeout);
        if (result.last_status && *result.last_status == 0) {
            result.accepted = true;
            return result;
        }
        QThread::msleep(ulong(retry_wait_ms));
    }
    return result;
}

ScheduleRewriteResult write_all_schedule_slots(const DvkDriver &dvk, double timeout, const ScheduleTransitions &list,
                                               const ScheduleRewriteTimings &timings, const std::function<bool()> &cancel)
{
    ScheduleRewriteResult result;
    bool erased = false;
    for (int i = 0; i < timings.erase_tries && !erased; ++i) {
        if (cancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        erased = dvk.erase_timetable(timeout).has_value();
        if (!erased)
            QThread::msleep(ulong(timings.retry_wait_ms));
    }
    if (!erased) {
        result.erase_failed = true;
        return result;
    }
    QThread::msleep(ulong(timings.after_erase_ms));
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (cancelled(cancel)) {
            // By now the erase has been answered, so a cancel here leaves only the first i entries
            // sent.
            result.cancelled = true;
            return result;
        }
        const int slot = int(i) + 1;
        const SlotWriteResult w =
            write_schedule_slot(dvk, timeout, slot, list[i], timings.slot_tries, timings.retry_wait_ms);
        // A slot that failed is noted and the next one is still tried under its own number;
        // nothing moves up to fill the gap.
        if (!w.accepted) {
            const QString msg = w.last_status ? schedule_write_error_text(*w.last_status) : QStringLiteral("pas de réponse");
            result.failure_lines.append(schedule_slot_line(slot, list[i], msg));
        }
        QThread::msleep(ulong(timings.after_slot_ms));
    }
    return result;
}

QString schedule_slot_line(int slot, const ScheduleTransition &t, const QString &msg)
{
    return QStringLiteral("Slot %1 (%2) : %3").arg(slot).arg(schedule_hhmm(t.time_sec), msg);
}
