#pragma once

// The request codes and object numbers of the controller's protocol as the
// tests write them in the frames they expect: literal numbers, not the
// client's own names, so that a wrong constant in the client shows.

inline constexpr int CMD_COMMAND = 101;
inline constexpr int CMD_READ = 102;
inline constexpr int CMD_WRITE = 103;

inline constexpr int OBJ_PARAMETER = 2;
inline constexpr int OBJ_GROUP_PARAMETER = 5;
inline constexpr int OBJ_STORE = 6;
inline constexpr int OBJ_TIMETABLE = 11;
inline constexpr int OBJ_TIMETABLE_ERASE = 12;
inline constexpr int OBJ_CALENDAR = 22;
