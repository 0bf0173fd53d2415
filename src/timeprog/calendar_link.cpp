/*
 * Reads the controller's exception table through a DvkDriver and writes single records to it. A
 * read asks for the count, then for one position after another; each reply becomes a record
 * through calendar_record_from_values, and positions without a reply are noted so that a caller
 * can tell a partial list from a whole one.
 */
#include "timeprog/calendar_link.h"

#include "link/dvk_driver.h"

#include <algorithm>

std::optional<CalendarExceptionRecord> calendar_record_from_values(const std::array<int, 15> &v)
{
    if (v[12] < 0 || v[12] > 3)
        return std::nullopt;
    CalendarExceptionRecord r;
    r.start_min = v[0];
    r.start_hour = v[1];
    r.start_day = v[2];
    r.start_weekday = v[3];
    r.start_month = v[4];
    r.start_year = v[5];
    r.end_min = v[6];
    r.end_hour = v[7];
    r.end_day = v[8];
    r.end_weekday = v[9];
    r.end_month = v[10];
    r.end_year = v[11];
    r.mode = v[12];
    r.repetition = v[13];
    r.id = v[14];
    r.conn = 1;
    return r;
}

CalendarReadResult read_calendar(const DvkDriver &dvk, double timeout, const CalendarReadGate &before_read,
                                 const CalendarKeptHook &after_kept)
{
    CalendarReadResult result;
    const std::optional<quint16> count = dvk.read_calendar_exception_number(timeout);
    // count_answered stays false here, which separates a failed read from an empty calendar.
    if (!count)
        return result;
    result.count_answered = true;
    result.announced = *count;
    result.count = std::min<int>(*count, CAL_TABLE_SIZE);
    int silent_in_row = 0;
    for (int pos = 0; pos < result.count; ++pos) {
        // With 20 positions and silence at 3 to 7, the loop stops at 8 and adds 8 to 19. Positions
        // 3 to 7 were added as they failed, so the list stays ascending without duplicates.
        if ((before_read && !before_read()) || silent_in_row >= CAL_SILENT_MAX) {
            // Not reached: the list may lack them.
            for (int rest = pos; rest < result.count; ++rest)
                result.unread_positions.append(rest);
            break;
        }
        const std::optional<DvkDriver::CalendarException> v = dvk.read_calendar_exception(pos, timeout);
        if (!v) {
            ++silent_in_row;
            result.unread_positions.append(pos);
            continue;
        }
        silent_in_row = 0;
        // A reply with a mode outside 0-3 is dropped but did arrive: it ends the run of silence
        // and is not counted as unread.
        if (const std::optional<CalendarExceptionRecord> r = calendar_record_from_values(*v)) {
            result.exceptions.append(*r);
            if (after_kept)
                after_kept();
        }
    }
    return result;
}

std::optional<int> write_calendar_record(const DvkDriver &dvk, double timeout, const CalendarExceptionRecord &r)
{
    const std::optional<quint16> id = dvk.write_calendar_exception(
        r.conn, r.start_min, r.start_hour, r.start_day, r.start_weekday, r.start_month, r.start_year, r.end_min,
        r.end_hour, r.end_day, r.end_weekday, r.end_month, r.end_year, r.mode, r.repetition,
        r.conn == 0 ? 0 : r.id, timeout);
    if (!id)
        return std::nullopt;
    return int(*id);
}
