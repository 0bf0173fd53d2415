#pragma once

#include "link/dvk_frame.h"
#include "link/event_record.h"
#include "link/link_transport.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <optional>

// Client side of the DVK link, bound to one transport for its whole life.
// Stateless: each operation is one exchange (the transport serialises them), so
// the client may be shared by several threads. Every failure of the link or of
// the reply gives nothing. An argument that does not fit its field (a byte
// outside 0..255, a bit field beyond its bits, a word beyond -32768..65535 or
// -2^31..2^32-1) throws std::invalid_argument before anything is sent: no
// value is ever cut down to fit. Reads are unsigned.
class DvkDriver
{
public:
    static constexpr int ID_BENCHKIT = dvk::ID_BENCHKIT;
    static constexpr int ID_ORVELA3 = dvk::ID_ORVELA3;
    static constexpr int DEVICE_DESC_LEN_MAX = 22;
    static constexpr int DEVICE_DESC_LEN_MIN = 5;

    explicit DvkDriver(std::shared_ptr<LinkTransport> transport);

    // The transport the client was built on; never replaced.
    const std::shared_ptr<LinkTransport> tcp;

    // Plain writes give the 8-byte acknowledgement as received.
    using Ack = std::optional<QByteArray>;
    using GroupValues = std::array<quint16, 10>;
    // [0] unused word, [1] setpoint or offset (raw 16 bits), [2] fan mode, [3] fan speed,
    // [4] ventilation, [5] sequence, [6] presence (1 occupied).
    using RoomUnitState = std::array<int, 7>;
    // [0] days mask, [1]..[4] time bytes lowest first, [5] mode.
    using TimetableSlot = std::array<int, 6>;
    // start min, hour, day, weekday, month, year; end the same; mode, repetition, id.
    using CalendarException = std::array<int, 15>;

    // Parameters (object 2), peripherals (3), flash items (4), groups (5, 10).
    std::optional<quint16> read_parameter(int connector_int, double timeout) const;
    Ack write_parameter(int connector_int, int value_16bit, double timeout) const;
    Ack write_peripheral(int connector_int, int value_16bit, double timeout) const;
    std::optional<quint16> read_peripheral(int connector_int, double timeout) const;
    std::optional<quint32> read_flash_parameter(int connector_int, double timeout) const;
    Ack write_flash_parameter(int connector_int, qint64 value_32bit, double timeout) const;
    std::optional<GroupValues> read_group_parameter(int connector_int, double timeout) const;
    std::optional<GroupValues> read_group_variable(int connector_int, double timeout) const;

    Ack store_parameters(double timeout) const;
    Ack restore_parameters_factory_value(double timeout) const;

    // One button press: a mask 0..255 (sent as a 16-bit word, high byte zero).
    std::optional<RoomUnitState> write_main_parameters(int buttons_state, double timeout) const;

    Ack write_variable(int connector_int, int value_16bit, double timeout) const;

    // "Vendredi 14/03/25 09:30:15"; weekday 0 leaves the name empty.
    std::optional<QString> read_date_time(double timeout) const;
    // Full year (sent as year - 2000); weekday 1 (Monday) to 7.
    Ack write_date_time(int seconds, int minutes, int hour, int day, int weekday, int month, int year,
                        double timeout) const;

    std::optional<quint32> read_parameter_factory_value(int connector_int, double timeout) const;
    Ack reset_controller(int connector_int, double timeout) const;

    std::optional<QString> read_device_description(int connector_int, double timeout) const;
    Ack write_device_description(const QString &desc_str, int connector_int, double timeout) const;

    // Time program (objects 11, 12).
    std::optional<TimetableSlot> read_timetable(int connector_int, double timeout) const;
    // Gives the controller's status byte (0 accepted, 1..5 refusals).
    std::optional<int> write_timetable(int connector_int, int days, qint64 time, int mode, double timeout) const;
    Ack erase_timetable(double timeout) const;

    // Event log (object 20): 1 all, 2 new, 0 clear; gives the number of events to read.
    std::optional<quint16> write_events_command(int connector_int, double timeout) const;
    std::optional<EventRecord> read_events_data(double timeout) const;

    // Calendar (objects 21, 22). Years are two digits both ways.
    std::optional<quint16> read_calendar_exception_number(double timeout) const;
    std::optional<CalendarException> read_calendar_exception(int connector_int, double timeout) const;
    // Connector 0 creates (exp_id 0), 1 replaces exp_id; gives the controller's id.
    std::optional<quint16> write_calendar_exception(int connector_int, int start_min, int start_hour, int start_day,
                                                    int start_weekday, int start_month, int start_year,
                                                    int end_min, int end_hour, int end_day, int end_weekday,
                                                    int end_month, int end_year, int mode, int repetition,
                                                    int exp_id, double timeout) const;
    // Connector 0 erases except_id, 1 erases all (except_id 0).
    Ack erase_calendar_exception(int connector_int, int except_id, double timeout) const;

private:
    // One exchange; the reply only when it passes every frame check.
    std::optional<QByteArray> exchange(quint8 command, quint8 object, quint8 connector, const QByteArray &payload,
                                       int reply_len, double timeout) const;
};
