#pragma once

#include <QtGlobal>

// The DVK link as the controller reads it: station ids, command codes and the
// objects it answers. Written for the simulator on its own, never taken from
// the tool, so that a wrong number on either side shows as a disagreement.
namespace sim {

inline constexpr quint8 ID_TOOL = 255;
inline constexpr quint8 ID_CONTROLLER = 42;

// Header of six bytes and a CRC of two; the length byte caps a frame at 255.
inline constexpr int FRAME_MIN = 8;
inline constexpr int FRAME_MAX = 255;

inline constexpr quint8 CMD_COMMAND = 101;  // command with an answer
inline constexpr quint8 CMD_READ = 102;
inline constexpr quint8 CMD_WRITE = 103;

// Object numbers.
inline constexpr quint8 OBJ_PARAMETER = 2;
inline constexpr quint8 OBJ_PERIPHERAL = 3;
inline constexpr quint8 OBJ_FLASH = 4;
inline constexpr quint8 OBJ_GROUP_PARAMETER = 5;
inline constexpr quint8 OBJ_STORE = 6;
inline constexpr quint8 OBJ_RESTORE_FACTORY = 7;
inline constexpr quint8 OBJ_ROOM_UNIT = 8;
inline constexpr quint8 OBJ_VARIABLE = 9;
inline constexpr quint8 OBJ_GROUP_VARIABLE = 10;
inline constexpr quint8 OBJ_TIMETABLE = 11;
inline constexpr quint8 OBJ_TIMETABLE_ERASE = 12;
inline constexpr quint8 OBJ_DATE_TIME = 13;
inline constexpr quint8 OBJ_FACTORY_VALUE = 14;
inline constexpr quint8 OBJ_AUTHENTICATE = 16;
inline constexpr quint8 OBJ_EVENTS = 20;
inline constexpr quint8 OBJ_CALENDAR_COUNT = 21;
inline constexpr quint8 OBJ_CALENDAR = 22;
inline constexpr quint8 OBJ_RESET = 23;
inline constexpr quint8 OBJ_DESCRIPTION = 24;

// Payload sizes that are fixed by the link.
inline constexpr int DESC_LEN = 22;          // a description, NUL-padded
inline constexpr int AUTH_FIELD_LEN = 12;    // user name, then password
inline constexpr int TIMETABLE_SLOTS = 10;   // slots 1..10
inline constexpr int TIMETABLE_PAYLOAD = 6;  // days, time (32 bits), mode
inline constexpr int CALENDAR_PAYLOAD = 13;  // one exception with its id
inline constexpr int EVENT_PAYLOAD = 8;      // one event record

// Status byte of a timetable slot write.
namespace timetable_status {
inline constexpr quint8 ACCEPTED = 0;
inline constexpr quint8 OUT_OF_ORDER = 1;
inline constexpr quint8 TOO_MANY = 2;
inline constexpr quint8 BAD_TIME = 3;
inline constexpr quint8 BAD_DAYS = 4;
inline constexpr quint8 BAD_MODE = 5;
}  // namespace timetable_status

// Sub-commands of the event-log command (object 20).
namespace events_command {
inline constexpr int CLEAR = 0;
inline constexpr int ALL = 1;
inline constexpr int NEW_ONLY = 2;
}  // namespace events_command

}  // namespace sim
