#pragma once

#include "link/event_record.h"
#include "link/link_transport.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <optional>

// Event types (bits 5-7 of the event byte).
inline constexpr int TYP_INFO = 1;
inline constexpr int TYP_WARNING = 2;
inline constexpr int TYP_ERROR = 3;

// Event codes (bits 0-4 of the event byte).
inline constexpr int COD_PRM = 1;      // parameters
inline constexpr int COD_SCH = 2;      // time programs
inline constexpr int COD_CAL = 3;      // calendar
inline constexpr int COD_TRE = 4;      // return-air sensor
inline constexpr int COD_TSO = 5;      // supply-air sensor
inline constexpr int COD_TCO2 = 6;     // CO2 sensor
inline constexpr int COD_TCO = 7;      // change-over sensor
inline constexpr int COD_TAMB = 8;     // room sensor
inline constexpr int COD_TEMP = 9;     // temperature measurement
inline constexpr int COD_TERM = 10;    // room-unit connection
inline constexpr int COD_BLE = 11;     // BLE connection
inline constexpr int COD_TCP = 12;     // network connection
inline constexpr int COD_PMP = 13;     // motor, pump or condensation
inline constexpr int COD_SUM = 14;     // fault summary
inline constexpr int COD_FAN = 15;     // fan test mode
inline constexpr int COD_BACNET = 16;  // BACnet master
inline constexpr int COD_AO = 17;      // analogue output

struct EventTypeEntry
{
    int type;
    const char *text;  // UTF-8
};

struct EventDescriptionEntry
{
    int code;
    int type;
    int detail;
    const char *text;  // UTF-8
};

inline constexpr EventTypeEntry EVENT_TYPES[] = {
    {0, "None"},
    {1, "Information"},
    {2, "Warning"},
    {3, "Error"},
};

// Fault events and their ends share code and detail and differ in type.
inline constexpr EventDescriptionEntry EVENT_DESCRIPTIONS[] = {
    {1, 1, 0, "Modification des paramètres."},
    {1, 1, 1, "Sauvegarde des paramètres."},
    {1, 1, 2, "Réinitialisation des paramètres."},
    {2, 1, 0, "Fin du défaut de lecture des programmes horaires."},
    {2, 1, 1, "Effacement des programmes horaires."},
    {2, 2, 0, "Défaut de lecture des programmes horaires."},
    {3, 1, 0, "Modification du calendrier."},
    {3, 1, 1, "Effacement du calendrier."},
    {4, 1, 0, "Fin de défaut de mesure de la sonde de reprise."},
    {4, 2, 0, "Défaut de mesure de la sonde de reprise."},
    {5, 1, 0, "Fin de défaut de mesure de la sonde de soufflage."},
    {5, 2, 0, "Défaut de mesure de la sonde de soufflage."},
    {6, 1, 0, "Fin de défaut de mesure de la sonde de CO2."},
    {6, 2, 0, "Défaut de mesure de la sonde de CO2."},
    {7, 1, 0, "Fin de défaut de mesure de la sonde de change-over."},
    {7, 2, 0, "Défaut de mesure de la sonde de change-over."},
    {8, 1, 0, "Fin de défaut de mesure de la sonde d’ambiance."},
    {8, 2, 0, "Défaut de mesure de la sonde d’ambiance."},
    {9, 1, 0, "Fin du défaut de mesure de température."},
    {9, 2, 0, "Défaut de mesure de température."},
    {10, 1, 0, "Fin du défaut de connexion avec le thermostat."},
    {10, 2, 0, "Défaut de connexion avec le thermostat."},
    {11, 1, 0, "Fin du défaut de connexion avec le BLE."},
    {11, 3, 0, "Défaut de connexion avec le BLE."},
    {12, 1, 0, "Fin du défaut de connexion avec le réseau."},
    {12, 3, 0, "Défaut de connexion avec le réseau."},
    {13, 1, 0, "Fin du défaut moteur / pompe / condensation."},
    {13, 2, 0, "Défaut moteur / pompe / condensation."},
    {14, 1, 0, "Fin synthèse défauts."},
    {14, 2, 0, "Synthèse défauts."},
    {15, 1, 0, "Déclenchement du mode de test du ventilateur."},
    {16, 1, 0, "Connecté au régulateur Bacnet maître"},
    {16, 2, 0, "Perte de connexion avec le régulateur Bacnet maître"},
    {17, 1, 0, "Fin du défaut de sortie analogique."},
    {17, 3, 0, "Défaut de sortie analogique."},
};

// "Unknown (n)" for a type missing from EVENT_TYPES.
QString event_type_text(int type);
// "Événement inconnu" for a key missing from EVENT_DESCRIPTIONS.
QString event_description(int code, int type, int detail);
// "WARNING" for type 2, "ERROR" for type 3, "INFO" otherwise.
QString event_level_tag(int type);

// Client side of the DVK link, bound to one transport for its whole life.
// Stateless: each operation is one exchange (the transport serialises them), so
// the client may be shared by several threads. Every failure of the link or of
// the reply gives nothing; only an argument that cannot be framed throws
// std::invalid_argument, before anything is sent. Reads are unsigned.
class DvkDriver
{
public:
    static constexpr int ID_BENCHKIT = 255;
    static constexpr int ID_ORVELA3 = 42;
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
