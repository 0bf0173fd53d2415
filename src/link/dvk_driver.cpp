/*
 * Turns each controller operation into one request and one checked reply. A public method checks
 * its arguments, packs them into a payload, and hands command, object, connector and expected
 * reply length to exchange, which sends the frame over the shared transport; the method then
 * decodes the reply from byte 6 on. An argument that does not fit its field throws
 * std::invalid_argument before anything is sent, while a failed exchange comes back as an empty
 * optional. The driver keeps nothing between calls except the transport pointer, and bit layouts
 * must stay the same in the matching read and write methods.
 */
#include "link/dvk_driver.h"

#include "link/dvk_frame.h"
#include "link/event_tables.h"

#include <QList>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

using namespace dvk;  // object numbers and commands of the wire

// Length of a reply without data: the 6 bytes before the data and the 2 after it. The other
// lengths in this file add their data to these 8, so a 16-bit value makes 10 and a 32-bit value
// 12.
constexpr int ACK_LEN = 8;

// One rule for every field of a request: it carries exactly the value the
// caller gave, or nothing is sent. A value that does not fit its field is a
// caller's mistake and raises; it is never cut down to fit, which would send
// another value than the one meant.
[[noreturn]] void out_of_range(const char *name, qint64 lo, qint64 hi, qint64 value)
{
    throw std::invalid_argument(std::string(name) + " out of range " + std::to_string(lo) + ".."
                                + std::to_string(hi) + ": " + std::to_string(value));
}

// The value arrives as 64 bits so that the test sees it before any narrowing; 256 throws here and
// does not wrap to 0.
quint8 checked_byte(qint64 value, const char *name, int lo = 0, int hi = 255)
{
    if (value < lo || value > hi)
        out_of_range(name, lo, hi, value);
    return static_cast<quint8>(value);
}

// A field of `bits` bits within a byte.
quint8 checked_bits(qint64 value, const char *name, int bits)
{
    // 5 bits allow 0..31 and 3 bits 0..7. The limit keeps a value from spilling into the
    // neighbouring field once it is shifted and combined.
    return checked_byte(value, name, 0, (1 << bits) - 1);
}

// Words take a signed value in two's complement or an unsigned one.
quint16 checked_word16(qint64 value, const char *name)
{
    // -1 and 65535 are both accepted and both travel as 0xFFFF, so a caller that writes a negative
    // value reads it back from a quint16 and must restore the sign itself.
    if (value < -0x8000 || value > 0xFFFF)
        out_of_range(name, -0x8000, 0xFFFF, value);
    return static_cast<quint16>(value & 0xFFFF);
}

quint32 checked_word32(qint64 value, const char *name)
{
    // The same rule over 32 bits: -1 travels as 0xFFFFFFFF. The LL suffixes keep the limits 64
    // bits wide where long has only 32.
    if (value < -0x80000000LL || value > 0xFFFFFFFFLL)
        out_of_range(name, -0x80000000LL, 0xFFFFFFFFLL, value);
    return static_cast<quint32>(value & 0xFFFFFFFFLL);
}

QByteArray u16_payload(quint16 value)
{
    QByteArray p;
    dvk::append_u16(p, value);
    return p;
}

QByteArray u32_payload(quint32 value)
{
    QByteArray p;
    dvk::append_u32(p, value);
    return p;
}

// Eight entries cover every value of a 3-bit weekday, so the index needs no check. Monday is 1,
// Sunday 7, and 0 gives an empty name.
const char *const DAY_NAMES[8] = {"", "Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"};

// Texts of clock bytes, written straight into one buffer: every poll cycle
// makes one, so no format string is parsed for it.
class ClockText
{
public:
    // Each char becomes one UTF-16 unit, which is right for ASCII only; UTF-8 accents would come
    // out as two wrong characters.
    ClockText &text(const char *ascii)
    {
        while (*ascii && m_size < CAPACITY)
            m_buf[m_size++] = char16_t(static_cast<unsigned char>(*ascii++));
        return *this;
    }
    ClockText &sep(char16_t c)
    {
        if (m_size < CAPACITY)
            m_buf[m_size++] = c;
        return *this;
    }
    // Zero-padded to two digits; a byte above 99 keeps its three.
    ClockText &two_digits(int byte)
    {
        // Asks for room for three digits even when two will do, and otherwise drops the whole
        // number, so no number is cut in the middle. The longest text made here, an 8-letter day,
        // a blank, a two-digit day, five three-digit numbers and five separators, takes 31 of the
        // 48 units.
        if (m_size + 3 > CAPACITY)
            return *this;
        if (byte >= 100)
            m_buf[m_size++] = char16_t(u'0' + byte / 100);
        // 7 gives "07"; 142 has already put its "1" and adds "4" and "2" here.
        m_buf[m_size++] = char16_t(u'0' + byte / 10 % 10);
        m_buf[m_size++] = char16_t(u'0' + byte % 10);
        return *this;
    }
    // day/month/year hours:minutes:seconds
    ClockText &date_time(int day, int month, int year, int hour, int min, int sec)
    {
        // The year is written as the byte received, without its century: 24 shows as "24".
        return two_digits(day).sep(u'/').two_digits(month).sep(u'/').two_digits(year).sep(u' ').two_digits(hour).sep(u':').two_digits(min).sep(u':').two_digits(sec);
    }
    // QChar holds one char16_t, so the buffer can be read as QChars. QString copies the first
    // m_size units; the rest of the buffer is never initialised and must not be read.
    QString str() const { return QString(reinterpret_cast<const QChar *>(m_buf), m_size); }

private:
    static constexpr int CAPACITY = 48;
    char16_t m_buf[CAPACITY];
    int m_size = 0;
};

}  // namespace

DvkDriver::DvkDriver(std::shared_ptr<LinkTransport> transport) : tcp(std::move(transport)) {}

// The one way to the wire for every method. An empty result does not say which step failed: no
// transport, no request built, no reply, or a reply that check_reply turned down. Callers read
// fixed offsets without a length test of their own, so reply_len must cover the last byte they
// decode.
std::optional<QByteArray> DvkDriver::exchange(quint8 command, quint8 object, quint8 connector,
                                              const QByteArray &payload, int reply_len, double timeout) const
{
    if (!tcp)
        return std::nullopt;
    const QByteArray request = dvk::build_request(command, object, connector, payload);
    if (request.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> reply = tcp->send_and_recv(request, timeout);
    if (!dvk::check_reply(reply, reply_len, command, object, connector))
        return std::nullopt;
    return reply;
}

// --- parameters, peripherals, flash, groups -------------------------------------------

std::optional<quint16> DvkDriver::read_parameter(int connector_int, double timeout) const
{
    // Checked before exchange, so a connector outside 0..255 throws even when there is no
    // transport.
    const quint8 conn = checked_byte(connector_int, "connector_int");
    auto r = exchange(dvk::CMD_READ, OBJ_PARAMETER, conn, {}, 10, timeout);
    if (!r)
        return std::nullopt;
    // Data starts at byte 6 in every reply decoded here; bytes 6 and 7 hold the word, and the last
    // two of the 10 are not read.
    return dvk::u16_at(*r, 6);
}

DvkDriver::Ack DvkDriver::write_parameter(int connector_int, int value_16bit, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // The value is checked while the arguments are evaluated, so a bad one throws before exchange
    // is entered.
    return exchange(dvk::CMD_WRITE, OBJ_PARAMETER, conn, u16_payload(checked_word16(value_16bit, "value_16bit")), ACK_LEN, timeout);
}

DvkDriver::Ack DvkDriver::write_peripheral(int connector_int, int value_16bit, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    return exchange(dvk::CMD_WRITE, OBJ_PERIPHERAL, conn, u16_payload(checked_word16(value_16bit, "value_16bit")), ACK_LEN, timeout);
}

std::optional<quint16> DvkDriver::read_peripheral(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    auto r = exchange(dvk::CMD_READ, OBJ_PERIPHERAL, conn, {}, 10, timeout);
    if (!r)
        return std::nullopt;
    return dvk::u16_at(*r, 6);
}

std::optional<quint32> DvkDriver::read_flash_parameter(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    auto r = exchange(dvk::CMD_READ, OBJ_FLASH, conn, {}, 12, timeout);
    if (!r)
        return std::nullopt;
    // The value fills bytes 6 to 9 of the 12; it is returned unsigned even if a negative number
    // was written.
    return dvk::u32_at(*r, 6);
}

DvkDriver::Ack DvkDriver::write_flash_parameter(int connector_int, qint64 value_32bit, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    return exchange(dvk::CMD_WRITE, OBJ_FLASH, conn, u32_payload(checked_word32(value_32bit, "value_32bit")), ACK_LEN, timeout);
}

namespace {
// Shared by both group reads. The ten words start at bytes 6, 8, up to 24, which takes 20 data
// bytes and explains the reply length of 28. An empty reply passes through as empty, so no partly
// filled group is returned.
std::optional<DvkDriver::GroupValues> decode_group(const std::optional<QByteArray> &r)
{
    if (!r)
        return std::nullopt;
    DvkDriver::GroupValues values{};
    for (int i = 0; i < 10; ++i)
        values[i] = dvk::u16_at(*r, 6 + 2 * i);
    return values;
}
}  // namespace

std::optional<DvkDriver::GroupValues> DvkDriver::read_group_parameter(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    return decode_group(exchange(dvk::CMD_READ, OBJ_GROUP_PARAMETER, conn, {}, 28, timeout));
}

std::optional<DvkDriver::GroupValues> DvkDriver::read_group_variable(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    return decode_group(exchange(dvk::CMD_READ, OBJ_GROUP_VARIABLE, conn, {}, 28, timeout));
}

DvkDriver::Ack DvkDriver::store_parameters(double timeout) const
{
    // This request applies to no single connector: it carries connector 0 and no payload, as the
    // factory restore below does.
    return exchange(dvk::CMD_WRITE, OBJ_STORE, 0, {}, ACK_LEN, timeout);
}

DvkDriver::Ack DvkDriver::restore_parameters_factory_value(double timeout) const
{
    return exchange(dvk::CMD_WRITE, OBJ_RESTORE_FACTORY, 0, {}, ACK_LEN, timeout);
}

// --- room unit, variables --------------------------------------------------------------

std::optional<DvkDriver::RoomUnitState> DvkDriver::write_main_parameters(int buttons_state, double timeout) const
{
    // The buttons go out as one byte, followed by a byte that is always zero. The request uses
    // CMD_COMMAND, as do the other writes in this file that expect data back and not a bare
    // acknowledgement.
    const quint8 mask = checked_byte(buttons_state, "buttons_state");
    QByteArray payload;
    payload.append(static_cast<char>(mask));
    payload.append('\0');
    auto r = exchange(dvk::CMD_COMMAND, OBJ_ROOM_UNIT, 0, payload, 14, timeout);
    if (!r)
        return std::nullopt;
    // Five fields share this byte. For example 0x2D (binary 101101) gives 1 for bit 0, 2 for bits
    // 1 and 2, 1 for bit 3, 0 for bit 4, and, as bit 5 is set, 0 for the last field.
    const quint8 flags = dvk::byte_at(*r, 10);
    // The values are matched to the fields by position, so their order here must follow the
    // declaration of RoomUnitState.
    return RoomUnitState{
        dvk::u16_at(*r, 6),
        dvk::u16_at(*r, 8),
        flags & 0x01,
        (flags >> 1) & 0x03,
        (flags >> 3) & 0x01,
        (flags >> 4) & 0x01,
        1 - ((flags >> 5) & 0x01),  // the controller sets the bit when the room is unoccupied
    };
}

DvkDriver::Ack DvkDriver::write_variable(int connector_int, int value_16bit, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    return exchange(dvk::CMD_WRITE, OBJ_VARIABLE, conn, u16_payload(checked_word16(value_16bit, "value_16bit")), ACK_LEN, timeout);
}

// --- clock -----------------------------------------------------------------------------

std::optional<QString> DvkDriver::read_date_time(double timeout) const
{
    auto r = exchange(dvk::CMD_READ, OBJ_DATE_TIME, 0, {}, 14, timeout);
    if (!r)
        return std::nullopt;
    // The clock is sent seconds first; write_date_time packs its payload in the same order.
    const int sec = dvk::byte_at(*r, 6);
    const int min = dvk::byte_at(*r, 7);
    const int hour = dvk::byte_at(*r, 8);
    const int day = dvk::byte_at(*r, 9) & 0x1F;
    // Day and weekday share byte 9: 0x6F gives day 15 in the low five bits and weekday 3,
    // "Mercredi", in the top three.
    const int weekday = (dvk::byte_at(*r, 9) >> 5) & 0x07;
    const int month = dvk::byte_at(*r, 10);
    const int year = dvk::byte_at(*r, 11);
    return ClockText().text(DAY_NAMES[weekday]).sep(u' ').date_time(day, month, year, hour, min, sec).str();
}

DvkDriver::Ack DvkDriver::write_date_time(int seconds, int minutes, int hour, int day, int weekday, int month,
                                          int year, double timeout) const
{
    // The limits are those of the fields, not of the calendar: an hour may be 0 to 255 here. A
    // caller that wants a real date must check it beforehand.
    QByteArray payload;
    payload.append(static_cast<char>(checked_byte(seconds, "seconds")));
    payload.append(static_cast<char>(checked_byte(minutes, "minutes")));
    payload.append(static_cast<char>(checked_byte(hour, "hour")));
    const quint8 d = checked_bits(day, "day", 5);
    const quint8 wd = checked_bits(weekday, "weekday", 3);
    // Day 15 and weekday 3 make 15 + 96 = 111, or 0x6F, the byte that read_date_time splits again.
    payload.append(static_cast<char>(d | (wd << 5)));
    payload.append(static_cast<char>(checked_byte(month, "month")));
    // Takes the full year, since only its distance from 2000 is sent: 2024 travels as 24.
    // read_date_time shows that byte without adding 2000 back.
    if (year < 2000 || year > 2000 + 255)
        throw std::invalid_argument("year out of range 2000..2255: " + std::to_string(year));
    payload.append(static_cast<char>(year - 2000));
    return exchange(dvk::CMD_WRITE, OBJ_DATE_TIME, 0, payload, ACK_LEN, timeout);
}

// --- factory value, reset, descriptions ------------------------------------------------

std::optional<quint32> DvkDriver::read_parameter_factory_value(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // The factory value comes as 32 bits, as flash parameters do, while read_parameter gets 16.
    auto r = exchange(dvk::CMD_READ, OBJ_FACTORY_VALUE, conn, {}, 12, timeout);
    if (!r)
        return std::nullopt;
    return dvk::u32_at(*r, 6);
}

DvkDriver::Ack DvkDriver::reset_controller(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    return exchange(dvk::CMD_WRITE, OBJ_RESET, conn, {}, ACK_LEN, timeout);
}

std::optional<QString> DvkDriver::read_device_description(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // The description has a fixed size on the wire, so a short text still brings
    // DEVICE_DESC_LEN_MAX data bytes.
    auto r = exchange(dvk::CMD_READ, OBJ_DESCRIPTION, conn, {}, 8 + DEVICE_DESC_LEN_MAX, timeout);
    if (!r)
        return std::nullopt;
    // The explicit length makes QString take the whole field; without it the text would end at the
    // first NUL. Latin-1 gives one character per byte.
    QString text = QString::fromLatin1(r->constData() + 6, DEVICE_DESC_LEN_MAX);
    // Only the padding at the end goes; a NUL inside the text stays.
    qsizetype end = text.size();
    // "AB" followed only by NULs becomes "AB". A field of NULs alone gives an empty text, which
    // differs from the empty optional of a failed read.
    while (end > 0 && text.at(end - 1) == QChar(u'\0'))
        --end;
    text.truncate(end);
    return text;
}

DvkDriver::Ack DvkDriver::write_device_description(const QString &desc_str, int connector_int,
                                                   double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // Per code point, so a character outside the BMP becomes one "?", not two.
    QByteArray payload;
    payload.reserve(DEVICE_DESC_LEN_MAX);
    // A text longer than the field is cut without an exception, and characters above U+00FF become
    // "?": "é" is sent as the byte 0xE9, "€" as "?".
    for (char32_t cp : desc_str.toUcs4()) {
        if (payload.size() == DEVICE_DESC_LEN_MAX)
            break;
        payload.append(cp <= 0xFF ? static_cast<char>(cp) : '?');
    }
    // NULs fill the field to its fixed length, and read_device_description removes them again. A
    // text that fills the field gets none.
    payload.append(QByteArray(DEVICE_DESC_LEN_MAX - payload.size(), '\0'));
    return exchange(dvk::CMD_WRITE, OBJ_DESCRIPTION, conn, payload, ACK_LEN, timeout);
}

// --- time program ----------------------------------------------------------------------

std::optional<DvkDriver::TimetableSlot> DvkDriver::read_timetable(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    auto r = exchange(dvk::CMD_READ, OBJ_TIMETABLE, conn, {}, 14, timeout);
    if (!r)
        return std::nullopt;
    // The six data bytes are returned undecoded, in wire order.
    return TimetableSlot{dvk::byte_at(*r, 6), dvk::byte_at(*r, 7), dvk::byte_at(*r, 8),
                         dvk::byte_at(*r, 9), dvk::byte_at(*r, 10), dvk::byte_at(*r, 11)};
}

std::optional<int> DvkDriver::write_timetable(int connector_int, int days, qint64 time, int mode,
                                              double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // One byte for the days, four for the time and one for the mode: 6 bytes in all. The time
    // takes any signed or unsigned 32-bit value.
    QByteArray payload;
    payload.append(static_cast<char>(checked_byte(days, "days")));
    dvk::append_u32(payload, checked_word32(time, "time"));
    payload.append(static_cast<char>(checked_byte(mode, "mode")));
    // The length of 9 leaves room for a single data byte, the controller's answer. It is handed on
    // without being interpreted, so a value here means that a reply came, not that the slot was
    // accepted.
    auto r = exchange(dvk::CMD_COMMAND, OBJ_TIMETABLE, conn, payload, 9, timeout);
    if (!r)
        return std::nullopt;
    return static_cast<int>(dvk::byte_at(*r, 6));
}

DvkDriver::Ack DvkDriver::erase_timetable(double timeout) const
{
    return exchange(dvk::CMD_WRITE, OBJ_TIMETABLE_ERASE, 0, {}, ACK_LEN, timeout);
}

// --- event log -------------------------------------------------------------------------

std::optional<quint16> DvkDriver::write_events_command(int connector_int, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // There is no payload: the connector number alone carries the caller's choice.
    auto r = exchange(dvk::CMD_COMMAND, OBJ_EVENTS, conn, {}, 10, timeout);
    if (!r)
        return std::nullopt;
    return dvk::u16_at(*r, 6);
}

std::optional<EventRecord> DvkDriver::read_events_data(double timeout) const
{
    // The request names no record, as connector and payload are fixed, so the caller cannot choose
    // here which event comes back.
    auto r = exchange(dvk::CMD_READ, OBJ_EVENTS, 0, {}, 16, timeout);
    if (!r)
        return std::nullopt;
    const int sec = dvk::byte_at(*r, 6);
    const int min = dvk::byte_at(*r, 7);
    const int hour = dvk::byte_at(*r, 8);
    // The top three bits are masked off and not used, so an event's text has no day name, unlike
    // that of read_date_time.
    const int day = dvk::byte_at(*r, 9) & 0x1F;
    const int month = dvk::byte_at(*r, 10);
    const int year = dvk::byte_at(*r, 11);
    // Code and type share byte 12: 0x43 gives code 3 from the low five bits and type 2 from the
    // top three.
    const int code = dvk::byte_at(*r, 12) & 0x1F;
    const int type = (dvk::byte_at(*r, 12) >> 5) & 0x07;
    const int detail = dvk::byte_at(*r, 13);
    EventRecord ev;
    ev.date_time = ClockText().date_time(day, month, year, hour, min, sec).str();
    // The type alone selects the type text and the tag; the description also needs the code and
    // the detail byte.
    ev.type_text = event_type_text(type);
    ev.description = event_description(code, type, detail);
    ev.tag = event_level_tag(type);
    return ev;
}

// --- calendar --------------------------------------------------------------------------

std::optional<quint16> DvkDriver::read_calendar_exception_number(double timeout) const
{
    auto r = exchange(dvk::CMD_READ, OBJ_CALENDAR_COUNT, 0, {}, 10, timeout);
    if (!r)
        return std::nullopt;
    return dvk::u16_at(*r, 6);
}

std::optional<DvkDriver::CalendarException> DvkDriver::read_calendar_exception(int connector_int,
                                                                               double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // 21 is the usual 8 plus 13 data bytes: five for the start, five for the end, one for mode and
    // repetition, two for the last word.
    auto r = exchange(dvk::CMD_READ, OBJ_CALENDAR, conn, {}, 21, timeout);
    if (!r)
        return std::nullopt;
    const auto b = [&](int i) { return static_cast<int>(dvk::byte_at(*r, i)); };
    // Matched by position to the fields of CalendarException, in the same order as the parameters
    // of write_calendar_exception after the connector. Bytes 8, 13 and 16 each give two values, so
    // 13 bytes fill 15 fields. In byte 16, 0x12 gives 2 from the low two bits and 1 from bit 4.
    return CalendarException{
        b(6),
        b(7),
        b(8) & 0x1F,
        (b(8) >> 5) & 0x07,
        b(9),
        b(10),
        b(11),
        b(12),
        b(13) & 0x1F,
        (b(13) >> 5) & 0x07,
        b(14),
        b(15),
        b(16) & 0x03,
        (b(16) >> 4) & 0x01,
        dvk::u16_at(*r, 17),
    };
}

std::optional<quint16> DvkDriver::write_calendar_exception(int connector_int, int start_min, int start_hour,
                                                           int start_day, int start_weekday, int start_month,
                                                           int start_year, int end_min, int end_hour, int end_day,
                                                           int end_weekday, int end_month, int end_year, int mode,
                                                           int repetition, int exp_id, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // Packs day and weekday as the clock does: day 24 with weekday 6 makes 24 + 192 = 216. The
    // names are passed in so that the exception says whether the start or the end was wrong.
    const auto day_byte = [](int day, int weekday, const char *day_name, const char *weekday_name) {
        return static_cast<char>(checked_bits(day, day_name, 5) | (checked_bits(weekday, weekday_name, 3) << 5));
    };
    // The order of these appends is the wire layout and must match the offsets in
    // read_calendar_exception: the first byte here is byte 6 there.
    QByteArray payload;
    payload.append(static_cast<char>(checked_byte(start_min, "start_min")));
    payload.append(static_cast<char>(checked_byte(start_hour, "start_hour")));
    payload.append(day_byte(start_day, start_weekday, "start_day", "start_weekday"));
    payload.append(static_cast<char>(checked_byte(start_month, "start_month")));
    // The year is the raw byte, 0 to 255; nothing is subtracted, so 2024 throws here although
    // write_date_time takes it.
    payload.append(static_cast<char>(checked_byte(start_year, "start_year")));
    payload.append(static_cast<char>(checked_byte(end_min, "end_min")));
    payload.append(static_cast<char>(checked_byte(end_hour, "end_hour")));
    payload.append(day_byte(end_day, end_weekday, "end_day", "end_weekday"));
    payload.append(static_cast<char>(checked_byte(end_month, "end_month")));
    payload.append(static_cast<char>(checked_byte(end_year, "end_year")));
    // Mode takes bits 0 and 1, repetition bit 4, and the other bits go out as zero. Mode 2 with
    // repetition 1 sends 0x12.
    payload.append(static_cast<char>(checked_bits(mode, "mode", 2) | (checked_bits(repetition, "repetition", 1) << 4)));
    dvk::append_u16(payload, checked_word16(exp_id, "exp_id"));
    auto r = exchange(dvk::CMD_COMMAND, OBJ_CALENDAR, conn, payload, 10, timeout);
    if (!r)
        return std::nullopt;
    // The controller answers with a word, returned as it came; the caller has to interpret it.
    return dvk::u16_at(*r, 6);
}

DvkDriver::Ack DvkDriver::erase_calendar_exception(int connector_int, int except_id, double timeout) const
{
    const quint8 conn = checked_byte(connector_int, "connector_int");
    // Uses the same object as write_calendar_exception, so CMD_WRITE in place of CMD_COMMAND is
    // what sets the two requests apart, together with a payload that holds only the identifier.
    return exchange(dvk::CMD_WRITE, OBJ_CALENDAR, conn, u16_payload(checked_word16(except_id, "except_id")), ACK_LEN, timeout);
}
