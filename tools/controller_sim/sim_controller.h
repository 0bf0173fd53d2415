#pragma once

#include "sim_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What the controller sends back for one request.
struct SimReply
{
    QByteArray bytes;   // the whole reply frame (possibly deliberately damaged by a fault)
    int delay_ms = 0;   // wait this long before sending
    int split_at = -1;  // >0: send bytes[0..split_at) then, after split_gap_ms, the rest
    int split_gap_ms = 0;
    bool close_after = false;  // close the connection once `bytes` (possibly empty) are sent
    // Set by a Hold fault: sent only once it reads true (on every link).
    std::shared_ptr<const std::atomic<bool>> release;
};

// Which requests a fault applies to; an unset field matches anything.
struct SimMatch
{
    std::optional<int> command;
    std::optional<int> object;
    std::optional<int> connector;

    bool matches(int cmd, int obj, int conn) const
    {
        return (!command || *command == cmd) && (!object || *object == obj)
               && (!connector || *connector == conn);
    }
};

enum class SimFaultKind
{
    Silence,    // no reply at all
    BadCrc,     // reply with its last CRC byte flipped
    WrongEcho,  // reply with one echoed header byte changed and a valid CRC
    Delay,      // reply after delay_ms
    Split,      // reply in two parts, split_gap_ms apart
    Close,      // no reply; the connection is closed
    Hold,       // reply once release_held() is called: a test decides when it lands
};

struct SimFault
{
    SimFaultKind kind = SimFaultKind::Silence;
    SimMatch match;
    int times = -1;         // matching requests it still applies to; -1 until cleared
    int delay_ms = 0;       // Delay
    int split_at = 1;       // Split: bytes in the first part
    int split_gap_ms = 50;  // Split
    int echo_offset = 4;    // WrongEcho: header byte changed (3 command, 4 object, 5 connector)

    static SimFault silence(SimMatch m = {}, int times = -1) { return {SimFaultKind::Silence, m, times}; }
    static SimFault bad_crc(SimMatch m = {}, int times = -1) { return {SimFaultKind::BadCrc, m, times}; }
    static SimFault wrong_echo(SimMatch m = {}, int times = -1, int offset = 4)
    {
        SimFault f{SimFaultKind::WrongEcho, m, times};
        f.echo_offset = offset;
        return f;
    }
    static SimFault delay(int ms, SimMatch m = {}, int times = -1)
    {
        SimFault f{SimFaultKind::Delay, m, times};
        f.delay_ms = ms;
        return f;
    }
    static SimFault split(int at, int gap_ms, SimMatch m = {}, int times = -1)
    {
        SimFault f{SimFaultKind::Split, m, times};
        f.split_at = at;
        f.split_gap_ms = gap_ms;
        return f;
    }
    static SimFault close(SimMatch m = {}, int times = -1) { return {SimFaultKind::Close, m, times}; }
    static SimFault hold(SimMatch m = {}, int times = -1) { return {SimFaultKind::Hold, m, times}; }
};

enum class SimStopMode
{
    Silence,
    Close
};

// One request as received, whatever became of it.
struct SimRequest
{
    qint64 at_ms = 0;  // wall clock, ms since the epoch
    QByteArray bytes;
    bool valid = false;     // well formed, addressed to the controller, CRC right
    bool answered = false;  // a reply frame was produced (possibly damaged)
    int command = -1;       // -1 when the frame is too short
    int object = -1;
    int connector = -1;
    QByteArray payload;
};

class SimRoomDrift;
struct SimVarWord;

// The controller's full state and its DVK protocol engine; thread-safe.
class SimController
{
public:
    static constexpr int TIMETABLE_SLOTS = sim::TIMETABLE_SLOTS;
    static constexpr int CALENDAR_MAX = 50;  // exceptions the controller holds at most
    static constexpr int DESC_LEN = sim::DESC_LEN;

    SimController();  // plausible full state

    // One request frame in; the reply to send, or nothing (silence: ignored or faulted).
    std::optional<SimReply> process(const QByteArray &request);

    // --- faults
    void add_fault(const SimFault &fault);
    void clear_faults();
    // After `n` more answered requests every request meets silence or a closed
    // connection; a negative n lifts it.
    void stop_after(int n, SimStopMode mode = SimStopMode::Silence);
    // Sends every reply a Hold fault keeps back; later holds wait for the next call.
    void release_held();

    // --- request log: the latest REQUEST_LOG_MAX requests are kept, so a
    // long run stays small; request_count still counts every one.
    static constexpr int REQUEST_LOG_MAX = 4096;
    QList<SimRequest> requests() const;               // oldest first
    int request_count() const;                        // since construction or the last clear
    int count_requests(const SimMatch &match) const;  // valid requests among those kept
    void clear_requests();

    // --- parameters (raw 16-bit words, as on the wire)
    bool has_parameter(int number) const;
    std::optional<quint16> parameter(int number) const;        // working memory
    std::optional<quint16> flash_parameter(int number) const;  // stored copy
    std::optional<quint16> factory_parameter(int number) const;
    bool set_parameter(int number, quint16 raw);  // working memory only

    // --- flash items (CONN_ connectors of object 4)
    std::optional<quint32> flash_item(int connector) const;
    void set_flash_item(int connector, quint32 value);

    // --- live variables (groups 0..5, connector 10 * group + index)
    std::optional<std::array<quint16, 10>> variable_group(int group) const;
    bool set_variable(int connector, quint16 value);
    std::optional<quint16> variable(int connector) const;
    // Last value written to a peripheral connector (outputs, radio test).
    std::optional<quint16> peripheral(int connector) const;

    // --- clock
    QDateTime clock() const;
    void set_clock(const QDateTime &when, bool running = true);

    // --- descriptions (1 device, 2 BACnet), 22 bytes
    QByteArray description(int connector) const;
    void set_description(int connector, const QByteArray &bytes);

    // --- time program, calendar, event log
    std::array<SimSlot, TIMETABLE_SLOTS> timetable() const;
    void set_timetable(const std::array<SimSlot, TIMETABLE_SLOTS> &table);
    QList<SimCalendarException> calendar() const;
    void set_calendar(const QList<SimCalendarException> &exceptions);
    // The copies the last store put in flash (the state at start until then).
    std::array<SimSlot, TIMETABLE_SLOTS> flash_timetable() const;
    QList<SimCalendarException> flash_calendar() const;
    QList<SimEvent> events() const;
    void add_event(const SimEvent &event);
    void clear_events();

    // --- actions seen
    int restart_count(int target) const;  // 1 controller, 2 BLE module

    // --- live values that move by themselves as a room would (off unless
    // asked for, so tests see a still controller)
    void set_drift(bool on, quint32 seed = 1);

private:
    using Clock = std::chrono::steady_clock;

    struct Param
    {
        quint16 working = 0;
        quint16 flash = 0;
        quint16 factory = 0;
    };

    std::optional<QByteArray> answer(int cmd, int obj, int conn, const QByteArray &payload);
    std::optional<QByteArray> on_read(int obj, int conn);
    std::optional<QByteArray> on_write(int obj, int conn, const QByteArray &payload);
    std::optional<QByteArray> on_command(int obj, int conn, const QByteArray &payload);
    QByteArray room_unit_press(quint16 mask);
    quint8 timetable_write(int slot, quint8 days, quint32 time, quint8 mode);
    std::optional<quint16> calendar_write(int conn, const QByteArray &payload);
    void record(const SimRequest &request);
    QDateTime clock_locked() const;
    quint32 uptime_locked() const;
    quint16 &var_ref(int group, int index) { return m_vars[size_t(group)][size_t(index)]; }
    quint16 &var_ref(const SimVarWord &word);

    mutable std::mutex m_mutex;
    std::shared_ptr<const SimRoomDrift> m_drift;

    std::map<int, Param> m_params;
    std::map<int, quint32> m_flash;
    std::array<std::array<quint16, 10>, 6> m_vars{};
    std::map<int, quint16> m_peripherals;
    QDateTime m_clock_base;
    Clock::time_point m_clock_set_at;
    bool m_clock_running = true;
    Clock::time_point m_boot_at;
    quint32 m_uptime_base = 0;
    std::array<QByteArray, 2> m_descriptions;
    std::array<SimSlot, TIMETABLE_SLOTS> m_slots{};
    QList<SimCalendarException> m_calendar;
    std::array<SimSlot, TIMETABLE_SLOTS> m_flash_slots{};
    QList<SimCalendarException> m_flash_calendar;
    quint16 m_next_calendar_id = 1;
    QList<SimEvent> m_events;
    QList<int> m_event_queue;  // indexes still to deliver after an events command
    std::map<int, int> m_restarts;

    std::vector<SimFault> m_faults;
    std::shared_ptr<std::atomic<bool>> m_hold_gate = std::make_shared<std::atomic<bool>>(false);
    int m_stop_after = -1;
    SimStopMode m_stop_mode = SimStopMode::Silence;
    std::deque<SimRequest> m_log;
    int m_request_count = 0;
};
