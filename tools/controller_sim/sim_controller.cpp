/*
 * Emulates a controller that answers binary request frames. process() checks a frame, applies the
 * stop limit and faults, routes it by command and object to a read, write or command handler, and
 * wraps the resulting payload in a reply frame. From a handler, nullopt means that no reply is
 * sent, while an empty payload is a plain acknowledgement. One non-recursive mutex guards the
 * state: process() and the accessors take it, and the handlers and helpers they call run with it
 * held, so those must not call back into an accessor. Parameters have working, flash and factory
 * values; protocol writes change the working one until a store copies it to flash.
 */
#include "sim_controller.h"

#include "sim_frame.h"
#include "sim_state.h"
#include "sim_tables.h"

#include <algorithm>
#include <limits>

using namespace sim;

namespace {

constexpr int VAR_GROUPS = SIM_VAR_GROUPS;

// Live-variable words the controller's own logic touches.
constexpr SimVarWord W_TCONS = sim_var("Tcons"), W_OFFSET = sim_var("OffsetCons"), W_PRESENCE = sim_var("Presence"),
                     W_SEQUENCE = sim_var("Sequence"), W_VENTILATION = sim_var("Ventilation"),
                     W_FAN_MODE = sim_var("ModeVentil"), W_REGUL = sim_var("EtatRegul"),
                     W_UPTIME_LSB = sim_var("StartTimeLSB"), W_UPTIME_MSB = sim_var("StartTimeMSB"),
                     W_FAN_SPEED = sim_var("VitesseVentil");

// A slot counts as unused without days or with a mode outside 1 to 3, so a default or half-filled
// entry ends the program.
bool slot_empty(const SimSlot &s) { return s.days == 0 || s.mode < 1 || s.mode > 3; }

// Packs the day of the month in the low five bits and the weekday in the top three: day 15 with
// weekday 3 gives 15 + 96 = 111.
quint8 day_byte(quint8 day, quint8 weekday) { return quint8((day & 31) | ((weekday & 7) << 5)); }

QByteArray calendar_payload(const SimCalendarException &e)
{
    QByteArray p;
    p.append(char(e.start_min));
    p.append(char(e.start_hour));
    p.append(char(day_byte(e.start_day, e.start_weekday)));
    p.append(char(e.start_month));
    p.append(char(e.start_year));
    p.append(char(e.end_min));
    p.append(char(e.end_hour));
    p.append(char(day_byte(e.end_day, e.end_weekday)));
    p.append(char(e.end_month));
    p.append(char(e.end_year));
    // Mode takes bits 0 and 1, repetition bit 4: mode 2 with repetition 1 gives 18.
    // calendar_from_payload must unpack the same layout.
    p.append(char((e.mode & 3) | ((e.repetition & 1) << 4)));
    put_le16(p, e.id);
    return p;
}

// Inverse of calendar_payload. It checks neither length nor ranges, so the caller has to pass a
// payload of full size.
SimCalendarException calendar_from_payload(const QByteArray &p)
{
    SimCalendarException e;
    e.start_min = byte_at(p, 0);
    e.start_hour = byte_at(p, 1);
    e.start_day = byte_at(p, 2) & 31;
    e.start_weekday = byte_at(p, 2) >> 5;
    e.start_month = byte_at(p, 3);
    e.start_year = byte_at(p, 4);
    e.end_min = byte_at(p, 5);
    e.end_hour = byte_at(p, 6);
    e.end_day = byte_at(p, 7) & 31;
    e.end_weekday = byte_at(p, 7) >> 5;
    e.end_month = byte_at(p, 8);
    e.end_year = byte_at(p, 9);
    e.mode = byte_at(p, 10) & 3;
    e.repetition = (byte_at(p, 10) >> 4) & 1;
    e.id = le16(p, 11);
    return e;
}

}  // namespace

SimController::SimController()
{
    const auto now = Clock::now();
    for (const SimParamRow &row : sim_param_table()) {
        // Keeps the low 16 bits, so a negative factory value is stored in two's complement: -5
        // becomes 0xFFFB. The three copies start out equal.
        const quint16 raw = quint16(row.factory & 0xFFFF);
        m_params[row.number] = Param{raw, raw, raw};
    }
    for (const auto &[conn, value] : sim_flash_defaults())
        m_flash[conn] = value;
    m_vars = sim_variable_defaults();
    // The clock keeps local wall time; UTC spec keeps it free of DST jumps.
    const QDateTime local = QDateTime::currentDateTime();
    m_clock_base = QDateTime(local.date(), QTime(local.time().hour(), local.time().minute(), local.time().second()),
                             Qt::UTC);
    m_clock_set_at = now;
    m_boot_at = now;
    // Starts as if the controller had been running for 271545 seconds, which makes the high uptime
    // word non-zero from the start: 271545 reads as 4 in the high word and 9401 in the low one.
    m_uptime_base = 3 * 86400 + 12345;
    m_descriptions[0] = sim_description_default(1);
    m_descriptions[1] = sim_description_default(2);
    m_slots = sim_timetable_default();
    m_calendar = sim_calendar_default();
    m_flash_slots = m_slots;
    m_flash_calendar = m_calendar;
    // Puts the next id above the highest default one; ids 4 and 9 give 10. For id 65535 the sum
    // wraps to 0 and max keeps the previous value.
    for (const SimCalendarException &e : m_calendar)
        m_next_calendar_id = std::max<quint16>(m_next_calendar_id, quint16(e.id + 1));
    m_events = sim_events_default();
}

// ----------------------------------------------------------------------------- engine

std::optional<SimReply> SimController::process(const QByteArray &request)
{
    std::lock_guard lk(m_mutex);
    SimRequest rec;
    rec.at_ms = QDateTime::currentMSecsSinceEpoch();
    rec.bytes = request;
    const qsizetype n = request.size();
    // The address fields are filled before validation so that a damaged frame can still be
    // recognised in the log.
    if (n >= 6) {
        rec.command = byte_at(request, 3);
        rec.object = byte_at(request, 4);
        rec.connector = byte_at(request, 5);
    }
    if (n >= FRAME_MIN)
        rec.payload = request.mid(6, n - FRAME_MIN);
    // The length byte counts the whole frame, which is why 255 is the upper limit. The checksum
    // covers everything before the last two bytes and is sent high byte first, unlike the
    // little-endian payload words.
    rec.valid = n >= FRAME_MIN && n <= 255 && byte_at(request, 2) == n && byte_at(request, 0) == ID_CONTROLLER
                && byte_at(request, 1) == ID_TOOL
                && crc16(request, n - 2) == quint16((byte_at(request, n - 2) << 8) | byte_at(request, n - 1));
    if (!rec.valid) {
        record(rec);
        return std::nullopt;
    }

    // Once the limit is reached, requests are logged but change no state and use up no faults.
    // Close mode returns an empty reply whose one effect is to end the link.
    if (m_stop_after == 0) {
        record(rec);
        if (m_stop_mode == SimStopMode::Close)
            return SimReply{QByteArray(), 0, -1, 0, true, nullptr};
        return std::nullopt;
    }

    // Faults that match this request, each used up once.
    std::vector<SimFault> hits;
    // A match costs each fault one use, even if a Silence or Close among the hits then hides the
    // others. A negative times value is not counted down and so lasts until the faults are
    // cleared. Hits are copies, since the erase below may remove the originals.
    for (SimFault &f : m_faults) {
        if (f.times == 0 || !f.match.matches(rec.command, rec.object, rec.connector))
            continue;
        if (f.times > 0)
            --f.times;
        hits.push_back(f);
    }
    std::erase_if(m_faults, [](const SimFault &f) { return f.times == 0; });

    // A silenced or cut-off request never reached the controller: its state stays.
    for (const SimFault &f : hits) {
        if (f.kind == SimFaultKind::Close) {
            record(rec);
            return SimReply{QByteArray(), 0, -1, 0, true, nullptr};
        }
        if (f.kind == SimFaultKind::Silence) {
            record(rec);
            return std::nullopt;
        }
    }

    // State changes happen here, before the remaining faults are applied: a write whose reply is
    // then damaged or delayed has still taken effect.
    const std::optional<QByteArray> payload = answer(rec.command, rec.object, rec.connector, rec.payload);
    if (!payload) {
        record(rec);
        return std::nullopt;
    }
    SimReply reply;
    reply.bytes = build_frame(ID_TOOL, ID_CONTROLLER, quint8(rec.command), quint8(rec.object),
                              quint8(rec.connector), *payload);
    for (const SimFault &f : hits) {
        switch (f.kind) {
        case SimFaultKind::BadCrc:
            // XOR with a non-zero value is certain to change the last checksum byte.
            reply.bytes[reply.bytes.size() - 1] = char(byte_at(reply.bytes, reply.bytes.size() - 1) ^ 0x5A);
            break;
        case SimFaultKind::WrongEcho: {
            // Offsets 0 to 5 are the six bytes ahead of the payload, so the payload itself is not
            // altered. The changed byte wraps from 255 to 0.
            const int at = std::clamp(f.echo_offset, 0, 5);
            reply.bytes[at] = char(quint8(byte_at(reply.bytes, at) + 1));
            reseal(reply.bytes);
            break;
        }
        case SimFaultKind::Delay:
            // Delays add up over several faults, whereas a later Split replaces the values of an
            // earlier one.
            reply.delay_ms += f.delay_ms;
            break;
        case SimFaultKind::Hold:
            // The reply shares the current gate, which release_held() opens later; nothing blocks
            // here.
            reply.release = m_hold_gate;
            break;
        case SimFaultKind::Split:
            // Leaves at least one byte on each side: on a 10-byte reply, 0 becomes 1 and 100
            // becomes 9.
            reply.split_at = std::clamp<int>(f.split_at, 1, int(reply.bytes.size()) - 1);
            reply.split_gap_ms = f.split_gap_ms;
            break;
        default:
            break;
        }
    }
    // Counts down on answered requests alone, so silent or rejected ones do not bring the stop
    // nearer.
    if (m_stop_after > 0)
        --m_stop_after;
    rec.answered = true;
    record(rec);
    return reply;
}

// A read that carries a payload is malformed and gets no reply; the other two commands leave the
// length check to the object's own case.
std::optional<QByteArray> SimController::answer(int cmd, int obj, int conn, const QByteArray &payload)
{
    switch (cmd) {
    case CMD_READ:
        if (!payload.isEmpty())
            return std::nullopt;
        return on_read(obj, conn);
    case CMD_WRITE:
        return on_write(obj, conn, payload);
    case CMD_COMMAND:
        return on_command(obj, conn, payload);
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> SimController::on_read(int obj, int conn)
{
    QByteArray p;
    switch (obj) {
    case OBJ_PARAMETER: {
        const auto it = m_params.find(conn);
        if (it == m_params.end())
            return std::nullopt;
        put_le16(p, it->second.working);
        return p;
    }
    case OBJ_PERIPHERAL: {
        // Outputs have no storage of their own here: they read the live variable that drives them.
        // The test peripheral reads 0 until it is written.
        if (const std::optional<SimVarWord> w = sim_output_word(conn))
            put_le16(p, var_ref(*w));
        else if (conn == SIM_PERIPH_BLE_TEST)
            put_le16(p, m_peripherals.count(conn) ? m_peripherals[conn] : 0);
        else
            return std::nullopt;
        return p;
    }
    case OBJ_FLASH: {
        const auto it = m_flash.find(conn);
        if (it == m_flash.end())
            return std::nullopt;
        put_le32(p, it->second);
        return p;
    }
    case OBJ_GROUP_PARAMETER: {
        if (conn < 0 || conn >= SIM_PARAM_GROUPS)
            return std::nullopt;
        // Connector 2 covers parameters 20 to 29. Numbers that do not exist are sent as 0 to keep
        // the others at their fixed positions.
        for (int i = 0; i < 10; ++i) {
            const auto it = m_params.find(conn * 10 + i);
            put_le16(p, it == m_params.end() ? 0 : it->second.working);
        }
        return p;
    }
    case OBJ_VARIABLE:
    case OBJ_GROUP_VARIABLE: {
        // A single variable is addressed by number, so 37 means group 3, word 7; a group read
        // passes the group itself.
        const int group = obj == OBJ_VARIABLE ? conn / 10 : conn;
        if (group < 0 || group >= VAR_GROUPS)
            return std::nullopt;
        const quint32 up = uptime_locked();
        // Reading refreshes the stored words: uptime and drift are brought up to date at this
        // point and not by a timer. The accessors variable() and variable_group() skip this and
        // return what was last stored.
        var_ref(W_UPTIME_LSB) = quint16(up & 0xFFFF);
        var_ref(W_UPTIME_MSB) = quint16(up >> 16);
        if (m_drift)
            m_drift->apply(m_vars, std::chrono::duration<double>(Clock::now() - m_boot_at).count());
        if (obj == OBJ_VARIABLE) {
            put_le16(p, m_vars[size_t(group)][size_t(conn % 10)]);
        } else {
            for (quint16 w : m_vars[size_t(group)])
                put_le16(p, w);
        }
        return p;
    }
    case OBJ_DATE_TIME: {
        if (conn != 0)
            return std::nullopt;
        const QDateTime t = clock_locked();
        p.append(char(t.time().second()));
        p.append(char(t.time().minute()));
        p.append(char(t.time().hour()));
        p.append(char(day_byte(quint8(t.date().day()), quint8(t.date().dayOfWeek()))));
        p.append(char(t.date().month()));
        p.append(char(quint8(t.date().year() - 2000)));
        return p;
    }
    case OBJ_FACTORY_VALUE: {
        const auto it = m_params.find(conn);
        if (it == m_params.end())
            return std::nullopt;
        put_le32(p, it->second.factory);
        return p;
    }
    case OBJ_DESCRIPTION:
        if (conn != 1 && conn != 2)
            return std::nullopt;
        return m_descriptions[size_t(conn - 1)];
    case OBJ_TIMETABLE: {
        if (conn < 1 || conn > TIMETABLE_SLOTS)
            return std::nullopt;
        const SimSlot &s = m_slots[size_t(conn - 1)];
        p.append(char(s.days));
        put_le32(p, s.time);
        p.append(char(s.mode));
        return p;
    }
    case OBJ_EVENTS: {
        // Works through the queue filled by an events command. Each read takes one index off and
        // marks that event as read, so repeating the read gives the next event, and an empty queue
        // gives no reply.
        if (conn != 0 || m_event_queue.isEmpty())
            return std::nullopt;
        const int idx = m_event_queue.takeFirst();
        if (idx < 0 || idx >= m_events.size())
            return std::nullopt;
        SimEvent &e = m_events[idx];
        e.unread = false;
        p.append(char(e.seconds));
        p.append(char(e.minutes));
        p.append(char(e.hours));
        p.append(char(e.day & 31));
        p.append(char(e.month));
        p.append(char(e.year));
        // Code in the low five bits, type in the top three: code 9 with type 2 gives 73.
        p.append(char((e.code & 31) | ((e.type & 7) << 5)));
        p.append(char(e.detail));
        return p;
    }
    case OBJ_CALENDAR_COUNT:
        if (conn != 0)
            return std::nullopt;
        put_le16(p, quint16(m_calendar.size()));
        return p;
    case OBJ_CALENDAR:
        // The connector is a zero-based position in the list, not an exception id, so positions
        // shift after an erase.
        if (conn < 0 || conn >= m_calendar.size())
            return std::nullopt;
        return calendar_payload(m_calendar[conn]);
    default:
        return std::nullopt;
    }
}

// Handles each object with its exact payload length; a wrong length or connector leaves the state
// unchanged and gets no reply.
std::optional<QByteArray> SimController::on_write(int obj, int conn, const QByteArray &payload)
{
    const qsizetype n = payload.size();
    switch (obj) {
    case OBJ_PARAMETER: {
        const auto it = m_params.find(conn);
        if (it == m_params.end() || n != 2)
            return std::nullopt;
        it->second.working = le16(payload, 0);
        return QByteArray();
    }
    case OBJ_PERIPHERAL: {
        if (n != 2)
            return std::nullopt;
        const quint16 v = le16(payload, 0);
        if (const std::optional<SimVarWord> w = sim_output_word(conn)) {
            var_ref(*w) = v;
            // Forcing an output by hand takes the regulation out of the loop.
            var_ref(W_REGUL) = 0;
        } else if (conn != SIM_PERIPH_BLE_TEST) {
            return std::nullopt;
        }
        // Also remembered for outputs, so that peripheral() can report the last value written over
        // the link even if the variable has changed since.
        m_peripherals[conn] = v;
        return QByteArray();
    }
    case OBJ_FLASH:
        if (!m_flash.count(conn) || n != 4)
            return std::nullopt;
        m_flash[conn] = le32(payload, 0);
        return QByteArray();
    case OBJ_STORE:
        if (conn != 0 || n != 0)
            return std::nullopt;
        // Copies the working configuration into its flash counterparts; the flash items in m_flash
        // are separate and written directly.
        for (auto &[num, prm] : m_params)
            prm.flash = prm.working;
        m_flash_slots = m_slots;
        m_flash_calendar = m_calendar;
        return QByteArray();
    case OBJ_RESTORE_FACTORY:
        if (conn != 0 || n != 0)
            return std::nullopt;
        // Changes the working values alone. Without a store afterwards, a restart brings the flash
        // values back.
        for (auto &[num, prm] : m_params)
            prm.working = prm.factory;
        return QByteArray();
    case OBJ_VARIABLE: {
        const int group = conn / 10;
        if (group < 0 || group >= VAR_GROUPS || n != 2)
            return std::nullopt;
        var_ref(group, conn % 10) = le16(payload, 0);
        return QByteArray();
    }
    case OBJ_TIMETABLE_ERASE:
        if (conn != 0 || n != 0)
            return std::nullopt;
        m_slots.fill(SimSlot{});
        return QByteArray();
    case OBJ_DATE_TIME: {
        if (conn != 0 || n != 6)
            return std::nullopt;
        const int sec = byte_at(payload, 0), min = byte_at(payload, 1), hour = byte_at(payload, 2);
        // The weekday bits are masked off and not checked; the date alone determines the weekday
        // reported later. An impossible date such as 30 February is refused before the clock is
        // touched.
        const QDate date(2000 + byte_at(payload, 5), byte_at(payload, 4), byte_at(payload, 3) & 31);
        if (!date.isValid() || sec > 59 || min > 59 || hour > 23)
            return std::nullopt;
        m_clock_base = QDateTime(date, QTime(hour, min, sec), Qt::UTC);
        // Elapsed time is counted from this instant. A clock that was frozen by set_clock stays
        // frozen, at the new time.
        m_clock_set_at = Clock::now();
        return QByteArray();
    }
    case OBJ_AUTHENTICATE:
        if (conn != 1 || n != 2 * AUTH_FIELD_LEN)
            return std::nullopt;
        return QByteArray();
    case OBJ_CALENDAR: {
        if (n != 2)
            return std::nullopt;
        // Connector 0 erases by id and acknowledges even if no entry has it; connector 1 empties
        // the list.
        if (conn == 0) {
            const quint16 id = le16(payload, 0);
            m_calendar.removeIf([id](const SimCalendarException &e) { return e.id == id; });
        } else if (conn == 1) {
            m_calendar.clear();
        } else {
            return std::nullopt;
        }
        return QByteArray();
    }
    case OBJ_RESET:
        if ((conn != 1 && conn != 2) || n != 0)
            return std::nullopt;
        // Both targets are counted, but just connector 1 acts on the controller's state.
        ++m_restarts[conn];
        if (conn == 1) {
            // A restart comes back with the configuration held in flash.
            for (auto &[num, prm] : m_params)
                prm.working = prm.flash;
            // Uptime restarts from zero here, and drift with it, since both are measured from
            // m_boot_at.
            m_boot_at = Clock::now();
            m_uptime_base = 0;
            m_event_queue.clear();
        }
        return QByteArray();
    case OBJ_DESCRIPTION:
        if ((conn != 1 && conn != 2) || n != DESC_LEN)
            return std::nullopt;
        m_descriptions[size_t(conn - 1)] = payload;
        return QByteArray();
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> SimController::on_command(int obj, int conn, const QByteArray &payload)
{
    const qsizetype n = payload.size();
    QByteArray p;
    switch (obj) {
    case OBJ_ROOM_UNIT:
        if (conn != 0 || n != 2)
            return std::nullopt;
        return room_unit_press(le16(payload, 0));
    case OBJ_TIMETABLE:
        if (conn < 1 || n != TIMETABLE_PAYLOAD)
            return std::nullopt;
        // A refused slot is still answered, with the reason as a status byte. A connector below 1
        // has been turned away above, because timetable_write indexes with slot - 1.
        p.append(char(timetable_write(conn, byte_at(payload, 0), le32(payload, 1), byte_at(payload, 5))));
        return p;
    case OBJ_EVENTS: {
        if (n != 0 || conn < events_command::CLEAR || conn > events_command::NEW_ONLY)
            return std::nullopt;
        // Each valid events command starts a new reading list of positions in m_events and replies
        // with its length. With three events of which the second was read, asking for new ones
        // queues 0 and 2 and replies 2.
        m_event_queue.clear();
        if (conn == events_command::CLEAR) {
            m_events.clear();
        } else {
            for (int i = 0; i < m_events.size(); ++i)
                if (conn == events_command::ALL || m_events[i].unread)
                    m_event_queue.append(i);
        }
        put_le16(p, quint16(m_event_queue.size()));
        return p;
    }
    case OBJ_CALENDAR: {
        if (n != CALENDAR_PAYLOAD)
            return std::nullopt;
        const std::optional<quint16> id = calendar_write(conn, payload);
        if (!id)
            return std::nullopt;
        put_le16(p, *id);
        return p;
    }
    default:
        return std::nullopt;
    }
}

// Applies the pressed buttons to the live variables and returns the resulting display state. A
// zero mask changes nothing and so serves as a plain status request.
QByteArray SimController::room_unit_press(quint16 mask)
{
    const auto prm = [this](int num, int fallback) {
        const auto it = m_params.find(num);
        return it == m_params.end() ? fallback : int(qint16(it->second.working));
    };
    // P14 choices 1 and 2 show the offset; the others move the setpoint itself.
    const int p14 = prm(sim_param::OFFSET_DISPLAY, 2);
    const bool on_offset = p14 == 1 || p14 == 2;
    // A step of zero or less is raised to 1, so a press still has an effect. The fallback of 5
    // becomes 50 hundredths.
    const int step = std::max(1, prm(sim_param::SETPOINT_STEP, 5)) * 10;  // tenths -> hundredths
    const int span = std::max(0, prm(sim_param::SETPOINT_SPAN, 30)) * 10;

    // Works on signed values, as the offset may be negative, and clamps the result: with a span of
    // 300, an offset of 280 raised by 50 stops at 300. The setpoint is kept between 500 and 4000.
    auto adjust = [&](int delta) {
        if (on_offset) {
            const int v = std::clamp(int(qint16(var_ref(W_OFFSET))) + delta, -span, span);
            var_ref(W_OFFSET) = quint16(qint16(v));
        } else {
            const int v = std::clamp(int(qint16(var_ref(W_TCONS))) + delta, 500, 4000);
            var_ref(W_TCONS) = quint16(qint16(v));
        }
    };
    quint16 &fan_mode = var_ref(W_FAN_MODE);
    quint16 &ventilation = var_ref(W_VENTILATION);
    quint16 &speed = var_ref(W_FAN_SPEED);
    quint16 &presence = var_ref(W_PRESENCE);

    // Buttons are applied from bit 0 upwards, so when several are set the later ones see the
    // effect of the earlier ones. Bits above 7 are ignored.
    for (int bit = 0; bit < 8; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        switch (bit) {
        case 0: adjust(step); break;
        case 1: adjust(-step); break;
        case 2: presence = presence ? 0 : 1; break;
        case 3: fan_mode = 0; break;
        case 4:
        case 5:
        case 6:
            fan_mode = 1;
            // Bits 4, 5 and 6 select speeds 1, 2 and 3 and switch ventilation on.
            speed = quint16(bit - 3);
            ventilation = 1;
            break;
        case 7:
            if (ventilation) {
                ventilation = 0;
                speed = 0;
            } else {
                ventilation = 1;
                speed = 1;
            }
            break;
        }
    }

    QByteArray p;
    put_le16(p, 0);
    put_le16(p, on_offset ? var_ref(W_OFFSET) : var_ref(W_TCONS));
    // Speed is capped before masking, as masking alone would turn 4 into 0. Fan mode 1, speed 2,
    // ventilation on, sequence 0 and presence set give 1 + 4 + 8 = 13; bit 5 is set when presence
    // is zero.
    const quint8 flags = quint8((fan_mode & 1) | ((std::min<quint16>(speed, 3) & 3) << 1) | ((ventilation & 1) << 3)
                                | ((var_ref(W_SEQUENCE) & 1) << 4) | ((presence ? 0 : 1) << 5));
    p.append(char(flags));
    p.append('\0');
    return p;
}

// The first failed check decides the status, and the slot is stored only after all have passed.
// slot is one-based and must be at least 1.
quint8 SimController::timetable_write(int slot, quint8 days, quint32 time, quint8 mode)
{
    using namespace timetable_status;
    if (slot > TIMETABLE_SLOTS)
        return TOO_MANY;
    // Time is in seconds since midnight, so 86399 is the last valid value.
    if (time >= 86400)
        return BAD_TIME;
    if (days == 0 || (days & 0x80))
        return BAD_DAYS;
    if (mode < 1 || mode > 3)
        return BAD_MODE;
    // Slots hold the program in ascending time order from slot 1, without gaps.
    for (int i = 1; i < slot; ++i)
        if (slot_empty(m_slots[size_t(i - 1)]))
            return OUT_OF_ORDER;
    // Slot 3 is compared with slot 2 at index 1, and below with slot 4 at index 3. Equal times are
    // allowed on both sides, and an empty next slot sets no limit.
    if (slot > 1 && m_slots[size_t(slot - 2)].time > time)
        return OUT_OF_ORDER;
    if (slot < TIMETABLE_SLOTS && !slot_empty(m_slots[size_t(slot)]) && m_slots[size_t(slot)].time < time)
        return OUT_OF_ORDER;
    m_slots[size_t(slot - 1)] = SimSlot{days, time, mode};
    return ACCEPTED;
}

// Connector 1 replaces the entry whose id is in the payload and fails if there is none. Connector
// 0 appends, ignoring the payload's id and returning a newly assigned one; a full list gives no
// reply.
std::optional<quint16> SimController::calendar_write(int conn, const QByteArray &payload)
{
    SimCalendarException e = calendar_from_payload(payload);
    if (conn == 1) {
        for (SimCalendarException &old : m_calendar) {
            if (old.id == e.id && e.id != 0) {
                old = e;
                return e.id;
            }
        }
        return std::nullopt;
    }
    if (conn != 0 || m_calendar.size() >= CALENDAR_MAX)
        return std::nullopt;
    auto in_use = [this](quint16 id) {
        return std::any_of(m_calendar.cbegin(), m_calendar.cend(),
                           [id](const SimCalendarException &x) { return x.id == id; });
    };
    // Id 0 is skipped because the replace branch does not accept it. After 65535 the counter wraps
    // to 0 and moves on to the first id not in the list.
    while (m_next_calendar_id == 0 || in_use(m_next_calendar_id))
        ++m_next_calendar_id;
    e.id = m_next_calendar_id++;
    m_calendar.append(e);
    return e.id;
}

quint16 &SimController::var_ref(const SimVarWord &word)
{
    return m_vars[size_t(word.group)][size_t(word.index)];
}

// The caller must hold m_mutex. The time is derived from the base and the time elapsed since it
// was set, so no timer has to advance it.
QDateTime SimController::clock_locked() const
{
    if (!m_clock_running)
        return m_clock_base;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_clock_set_at).count();
    return m_clock_base.addMSecs(ms);
}

quint32 SimController::uptime_locked() const
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_boot_at).count();
    return m_uptime_base + quint32(s);
}

// ----------------------------------------------------------------------------- faults and log

void SimController::add_fault(const SimFault &fault)
{
    std::lock_guard lk(m_mutex);
    m_faults.push_back(fault);
}

// Lifts the stop limit as well, but does not open the gate of replies already held; that takes
// release_held().
void SimController::clear_faults()
{
    std::lock_guard lk(m_mutex);
    m_faults.clear();
    m_stop_after = -1;
}

void SimController::release_held()
{
    std::lock_guard lk(m_mutex);
    // Opens the gate shared by the replies held so far, then installs a fresh closed one so that
    // later Hold faults wait again. Reusing the old gate would let those through at once.
    m_hold_gate->store(true);
    m_hold_gate = std::make_shared<std::atomic<bool>>(false);
}

// Allows n more answered requests; 0 stops at once and a negative value removes the limit.
void SimController::stop_after(int n, SimStopMode mode)
{
    std::lock_guard lk(m_mutex);
    m_stop_after = n < 0 ? -1 : n;
    m_stop_mode = mode;
}

// The caller must hold m_mutex. The log drops its oldest entry when full, while the counter goes
// on and stops at the int maximum, so request_count() can exceed the size of requests().
void SimController::record(const SimRequest &request)
{
    if (int(m_log.size()) >= REQUEST_LOG_MAX)
        m_log.pop_front();
    m_log.push_back(request);
    if (m_request_count < std::numeric_limits<int>::max())
        ++m_request_count;
}

QList<SimRequest> SimController::requests() const
{
    std::lock_guard lk(m_mutex);
    return QList<SimRequest>(m_log.cbegin(), m_log.cend());
}

int SimController::request_count() const
{
    std::lock_guard lk(m_mutex);
    return m_request_count;
}

// Looks at the retained log, so entries already pushed out are not counted, nor are malformed
// frames.
int SimController::count_requests(const SimMatch &match) const
{
    std::lock_guard lk(m_mutex);
    return int(std::count_if(m_log.cbegin(), m_log.cend(), [&match](const SimRequest &r) {
        return r.valid && match.matches(r.command, r.object, r.connector);
    }));
}

void SimController::clear_requests()
{
    std::lock_guard lk(m_mutex);
    m_log.clear();
    m_request_count = 0;
}

// ----------------------------------------------------------------------------- state accessors

bool SimController::has_parameter(int number) const
{
    std::lock_guard lk(m_mutex);
    return m_params.count(number) != 0;
}

std::optional<quint16> SimController::parameter(int number) const
{
    std::lock_guard lk(m_mutex);
    const auto it = m_params.find(number);
    return it == m_params.end() ? std::nullopt : std::optional<quint16>(it->second.working);
}

std::optional<quint16> SimController::flash_parameter(int number) const
{
    std::lock_guard lk(m_mutex);
    const auto it = m_params.find(number);
    return it == m_params.end() ? std::nullopt : std::optional<quint16>(it->second.flash);
}

std::optional<quint16> SimController::factory_parameter(int number) const
{
    std::lock_guard lk(m_mutex);
    const auto it = m_params.find(number);
    return it == m_params.end() ? std::nullopt : std::optional<quint16>(it->second.factory);
}

// Sets the working value alone; flash and factory values stay, as with a write over the link.
bool SimController::set_parameter(int number, quint16 raw)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_params.find(number);
    if (it == m_params.end())
        return false;
    it->second.working = raw;
    return true;
}

std::optional<quint32> SimController::flash_item(int connector) const
{
    std::lock_guard lk(m_mutex);
    const auto it = m_flash.find(connector);
    return it == m_flash.end() ? std::nullopt : std::optional<quint32>(it->second);
}

// Creates the item if needed, whereas a protocol write is limited to existing connectors.
void SimController::set_flash_item(int connector, quint32 value)
{
    std::lock_guard lk(m_mutex);
    m_flash[connector] = value;
}

std::optional<std::array<quint16, 10>> SimController::variable_group(int group) const
{
    std::lock_guard lk(m_mutex);
    if (group < 0 || group >= VAR_GROUPS)
        return std::nullopt;
    return m_vars[size_t(group)];
}

bool SimController::set_variable(int connector, quint16 value)
{
    std::lock_guard lk(m_mutex);
    const int group = connector / 10;
    // The sign is tested separately because division truncates towards zero: -5 / 10 is 0 and
    // would pass as group 0 with index -5.
    if (connector < 0 || group >= VAR_GROUPS)
        return false;
    var_ref(group, connector % 10) = value;
    return true;
}

std::optional<quint16> SimController::variable(int connector) const
{
    std::lock_guard lk(m_mutex);
    const int group = connector / 10;
    if (connector < 0 || group >= VAR_GROUPS)
        return std::nullopt;
    return m_vars[size_t(group)][size_t(connector % 10)];
}

void SimController::set_drift(bool on, quint32 seed)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Switching drift off leaves the variables at the values last stored.
    m_drift = on ? std::make_shared<const SimRoomDrift>(seed) : nullptr;
}

// Empty until the connector has been written over the link, even where a protocol read would
// return 0 or a variable.
std::optional<quint16> SimController::peripheral(int connector) const
{
    std::lock_guard lk(m_mutex);
    const auto it = m_peripherals.find(connector);
    return it == m_peripherals.end() ? std::nullopt : std::optional<quint16>(it->second);
}

QDateTime SimController::clock() const
{
    std::lock_guard lk(m_mutex);
    return clock_locked();
}

void SimController::set_clock(const QDateTime &when, bool running)
{
    std::lock_guard lk(m_mutex);
    // Takes the date and time fields as they are and labels them UTC, with no zone conversion.
    m_clock_base = QDateTime(when.date(), when.time(), Qt::UTC);
    m_clock_set_at = Clock::now();
    m_clock_running = running;
}

QByteArray SimController::description(int connector) const
{
    std::lock_guard lk(m_mutex);
    return (connector == 1 || connector == 2) ? m_descriptions[size_t(connector - 1)] : QByteArray();
}

void SimController::set_description(int connector, const QByteArray &bytes)
{
    std::lock_guard lk(m_mutex);
    if (connector == 1 || connector == 2) {
        // Cuts or zero-pads to DESC_LEN, the exact length that a protocol write has to supply.
        QByteArray b = bytes.left(DESC_LEN);
        b.append(DESC_LEN - b.size(), '\0');
        m_descriptions[size_t(connector - 1)] = b;
    }
}

std::array<SimSlot, SimController::TIMETABLE_SLOTS> SimController::timetable() const
{
    std::lock_guard lk(m_mutex);
    return m_slots;
}

// Stores the table as given, without the order and range checks of timetable_write, so a test can
// set up states the protocol would refuse.
void SimController::set_timetable(const std::array<SimSlot, TIMETABLE_SLOTS> &table)
{
    std::lock_guard lk(m_mutex);
    m_slots = table;
}

std::array<SimSlot, SimController::TIMETABLE_SLOTS> SimController::flash_timetable() const
{
    std::lock_guard lk(m_mutex);
    return m_flash_slots;
}

QList<SimCalendarException> SimController::flash_calendar() const
{
    std::lock_guard lk(m_mutex);
    return m_flash_calendar;
}

QList<SimCalendarException> SimController::calendar() const
{
    std::lock_guard lk(m_mutex);
    return m_calendar;
}

void SimController::set_calendar(const QList<SimCalendarException> &exceptions)
{
    std::lock_guard lk(m_mutex);
    m_calendar = exceptions;
    // The counter is raised but not lowered, so a shorter list does not make it go back to earlier
    // ids.
    for (const SimCalendarException &e : m_calendar)
        m_next_calendar_id = std::max<quint16>(m_next_calendar_id, quint16(e.id + 1));
}

QList<SimEvent> SimController::events() const
{
    std::lock_guard lk(m_mutex);
    return m_events;
}

void SimController::add_event(const SimEvent &event)
{
    std::lock_guard lk(m_mutex);
    // Appending keeps the positions held in m_event_queue valid; inserting elsewhere would make
    // them point at other events.
    m_events.append(event);
}

void SimController::clear_events()
{
    std::lock_guard lk(m_mutex);
    m_events.clear();
    // The queue holds positions in m_events, so both have to be emptied together.
    m_event_queue.clear();
}

int SimController::restart_count(int target) const
{
    std::lock_guard lk(m_mutex);
    const auto it = m_restarts.find(target);
    return it == m_restarts.end() ? 0 : it->second;
}
