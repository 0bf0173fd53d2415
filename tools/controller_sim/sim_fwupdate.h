#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "sim_socket_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class SimController;

// The controller's firmware-update side (TCP port 5001): its microcontroller
// states, the upload of an image, the end check, the abort and the BLE
// transfer that follows a BLE upload. Thread-safe; time runs on the steady
// clock, so a state switch or a BLE transfer moves on between two requests.
namespace simfw {

inline constexpr quint8 MAGIC0 = 0xB3;
inline constexpr quint8 MAGIC1 = 0x7E;
inline constexpr int CHUNK = 1024;

enum Command : quint8
{
    STATE_READ = 0x01,
    STATE_WRITE = 0x02,
    UPDATE_START = 0x10,
    UPDATE_DATA = 0x11,
    UPDATE_END = 0x12,
    UPDATE_ABORT = 0x13,
    IDENTIFICATION = 0xA0,
};
// Each response code is its request's code with the top bit set.
enum Response : quint8
{
    STATE_RESP = 0x81,
    STATE_WRITE_ACK = 0x82,
    UPDATE_START_ACK = 0x90,
    UPDATE_DATA_ACK = 0x91,
    UPDATE_END_ACK = 0x92,
    UPDATE_ABORT_ACK = 0x93,
    IDENTIFICATION_ACK = 0xA1,
};
// The controller takes images of the two applications only.
enum FwType : quint8
{
    FW_APP_REGUL = 1,
    FW_APP_BLE = 3
};
enum State : quint8
{
    APP = 0,
    GOING_BOOT = 1,
    BOOTLOADER = 2,
    GOING_APP = 3
};
enum BleState : quint8
{
    BLE_IDLE = 0,
    BLE_WAIT_BOOT = 1,
    BLE_WAIT_APP = 2,
    BLE_START = 3,
    BLE_DATA = 4,
    BLE_END = 5,
    BLE_FINISHED = 6,
    BLE_ERR_TIMEOUT = 16,
    BLE_ERR_VERIFY = 21,
};
enum Ack : quint8
{
    ACK_OK = 0,
    ACK_ERR_SEQ = 2,
    ACK_ERR_SIZE = 3,
    ACK_ERR_FLASH = 4,
    ACK_ERR_STATE = 5,
    ACK_ERR_TYPE = 6
};

}  // namespace simfw

// One request as received.
struct SimFwRequest
{
    qint64 at_ms = 0;
    QByteArray bytes;
    int command = -1;
    int fw_type = -1;  // -1 for the identification, which carries none
    int seq = -1;      // data requests only
};

enum class SimFwFaultKind
{
    Silence,     // no reply
    Ack,         // the usual reply, with `ack` as its ACK code
    Close,       // no reply; the connection is closed
    Delay,       // the usual reply after delay_ms
    WrongCode,   // a well-formed reply whose response code is off by one
    ShortFrame,  // a reply whose length field says 6
    Raw,         // `bytes` instead of the reply (the command is not carried out)
};

struct SimFwFault
{
    SimFwFaultKind kind = SimFwFaultKind::Silence;
    std::optional<int> command;  // unset: every command
    int times = -1;              // matching requests it still applies to; -1 until cleared
    int skip = 0;                // matching requests it lets through first
    int ack = 0;
    int delay_ms = 0;
    QByteArray bytes;

    static SimFwFault make(SimFwFaultKind kind, std::optional<int> cmd, int times)
    {
        SimFwFault f;
        f.kind = kind;
        f.command = cmd;
        f.times = times;
        return f;
    }
    SimFwFault after(int n) const
    {
        SimFwFault f = *this;
        f.skip = n;
        return f;
    }
    static SimFwFault silence(std::optional<int> cmd, int times = -1) { return make(SimFwFaultKind::Silence, cmd, times); }
    static SimFwFault refuse(std::optional<int> cmd, int ack, int times = -1)
    {
        SimFwFault f = make(SimFwFaultKind::Ack, cmd, times);
        f.ack = ack;
        return f;
    }
    static SimFwFault close(std::optional<int> cmd, int times = -1) { return make(SimFwFaultKind::Close, cmd, times); }
    static SimFwFault delay(std::optional<int> cmd, int ms, int times = -1)
    {
        SimFwFault f = make(SimFwFaultKind::Delay, cmd, times);
        f.delay_ms = ms;
        return f;
    }
    static SimFwFault wrong_code(std::optional<int> cmd, int times = -1) { return make(SimFwFaultKind::WrongCode, cmd, times); }
    static SimFwFault short_frame(std::optional<int> cmd, int times = -1) { return make(SimFwFaultKind::ShortFrame, cmd, times); }
    static SimFwFault raw(std::optional<int> cmd, const QByteArray &bytes, int times = -1)
    {
        SimFwFault f = make(SimFwFaultKind::Raw, cmd, times);
        f.bytes = bytes;
        return f;
    }
};

struct SimFwReply
{
    QByteArray bytes;
    int delay_ms = 0;
    bool close_after = false;
};

class SimFwController
{
public:
    SimFwController();

    // One whole request frame in; nothing means silence.
    std::optional<SimFwReply> process(const QByteArray &request);

    // --- states
    int state() const;          // regulation microcontroller state (0..3)
    void set_state(int state);  // at once, no transition
    int ble_state() const;
    int ble_progress() const;
    // The identification's serial number: the one set here, else the DVK
    // side's own (its flash item 33), else 0x0A1B2C3D.
    void set_serial(quint32 sn);
    quint32 serial() const;

    // --- how the controller behaves (times in ms)
    void set_transition_ms(int ms);            // a state switch: transition state for this long, then the target
    void set_transition_reports(int reports);  // or: the transition state for this many state reads (-1: by time)
    void set_stuck_in_transition(bool stuck);  // a switch that never completes
    void set_ble_step_ms(int ms);              // each BLE sub-state lasts this long; the data phase four times it
    void set_ble_outcome(int final_state);     // BLE_FINISHED, or an error state reached after the data phase
    void set_restart_closes_link(bool on);     // a state write's reply is followed by a closed connection
    void set_max_image_size(quint32 bytes);

    // --- faults
    void add_fault(const SimFwFault &fault);
    void clear_faults();

    // --- what was received
    QList<SimFwRequest> requests() const;
    int count(int command) const;
    void clear_requests();
    // The last image accepted by UPDATE_END, by firmware type (1 regulation, 3 BLE).
    std::optional<QByteArray> installed_image(int fw_type) const;
    int installed_count() const;
    bool upload_open() const;
    int aborts() const;

    // Called (outside the lock) with the firmware type and the image once an
    // image is installed: a regulation image on its return to the application,
    // a BLE image when its transfer has finished.
    void set_on_installed(std::function<void(int, const QByteArray &)> callback);

    // The DVK side of the same controller (port 5000): once an image is
    // installed, the firmware words it reads there are those of the new image:
    // its CRC-32 as checksum and, when set_next_versions gave them, its version
    // and revision words. The controller must outlive this one's use of it.
    void set_dvk_side(SimController *dvk);
    // What the next image of fw_type (1 regulation, 3 BLE) reports as its
    // version word (major in bits 0-15, minor in bits 16-31) and revision word.
    void set_next_versions(int fw_type, quint32 version_word, quint32 revision_word);

private:
    using Clock = std::chrono::steady_clock;

    void advance_locked();
    QByteArray reply(quint8 code, quint8 type, const QByteArray &payload, quint8 ack, std::optional<quint16> seq = {}) const;
    quint8 on_state_write(quint8 type, quint8 wanted);
    quint8 on_start(quint8 type, quint32 size, quint32 crc);
    quint8 on_data(quint8 type, quint16 seq, quint32 offset, quint16 length, const QByteArray &data);
    quint8 on_end(quint8 type);
    void begin_switch(quint8 transition, quint8 target);
    void finish_install_locked(int type);

    mutable std::mutex m_mutex;
    quint8 m_state = simfw::APP;
    quint8 m_target = simfw::APP;
    bool m_switching = false;
    Clock::time_point m_switch_until{};
    int m_switch_reports_left = -1;
    std::optional<quint32> m_serial;

    int m_transition_ms = 200;
    int m_transition_reports = -1;
    bool m_stuck = false;
    int m_ble_step_ms = 100;
    int m_ble_outcome = simfw::BLE_FINISHED;
    bool m_restart_closes = true;
    quint32 m_max_size = 512 * 1024;

    // upload in progress
    bool m_upload = false;
    quint8 m_upload_type = 0;
    quint32 m_size = 0;
    quint32 m_crc = 0;
    QByteArray m_received;
    int m_next_seq = 0;

    // BLE transfer
    bool m_ble_running = false;
    Clock::time_point m_ble_started{};
    quint8 m_ble_state = simfw::BLE_IDLE;
    int m_ble_progress = 0;
    QByteArray m_ble_pending;
    quint32 m_ble_pending_crc = 0;

    QByteArray m_regul_pending;  // installed when the application comes back
    quint32 m_regul_pending_crc = 0;
    std::array<std::optional<QByteArray>, 5> m_installed;
    int m_installed_count = 0;
    int m_aborts = 0;
    std::vector<std::pair<int, QByteArray>> m_notify;  // installs to report outside the lock
    std::function<void(int, const QByteArray &)> m_on_installed;
    SimController *m_dvk = nullptr;
    std::map<int, std::pair<quint32, quint32>> m_next_versions;
    std::vector<std::pair<int, quint32>> m_dvk_writes;  // flash items to set outside the lock

    std::vector<SimFwFault> m_faults;
    QList<SimFwRequest> m_log;
};

// Serves one SimFwController over TCP (IPv4 loopback), one thread per client.
class SimFwServer
{
public:
    explicit SimFwServer(SimFwController &controller);
    ~SimFwServer();
    SimFwServer(const SimFwServer &) = delete;
    SimFwServer &operator=(const SimFwServer &) = delete;

    // Any 127.x.y.z address; port 0 picks a free one.
    bool start(const QString &host = "127.0.0.1", quint16 port = 0) { return m_socket.start(host, port); }
    void stop() { m_socket.stop(); }
    quint16 port() const { return m_socket.port(); }
    int connections_accepted() const { return m_socket.connections_accepted(); }
    void drop_clients() { m_socket.drop_clients(); }

private:
    void serve(int fd);
    bool read_exact(int fd, char *buf, int n);

    SimFwController &m_controller;
    SimSocketServer m_socket;
};
