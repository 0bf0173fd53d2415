#pragma once

#include "link/native_socket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <span>

// The controller's firmware-update protocol on TCP port 5001: its tables and a
// blocking client, one method per command. Nothing raises: a failure gives
// nothing and, where the protocol says so, a "[TcpUpdate] " line on stdout.

inline constexpr int TCP_UPDATE_PORT = 5001;
inline constexpr quint8 MAGIC_0 = 0xB3;
inline constexpr quint8 MAGIC_1 = 0x7E;
inline constexpr int CHUNK_SIZE = 1024;
// The sequence number is 16 bits wide.
inline constexpr qint64 MAX_CHUNKS = 65536;
inline constexpr qint64 MAX_IMAGE_SIZE = MAX_CHUNKS * CHUNK_SIZE;

inline constexpr quint8 CMD_STATE_READ = 0x01;
inline constexpr quint8 CMD_STATE_RESP = 0x81;
inline constexpr quint8 CMD_STATE_WRITE = 0x02;
inline constexpr quint8 CMD_STATE_WRITE_ACK = 0x82;
inline constexpr quint8 CMD_UPDATE_START = 0x10;
inline constexpr quint8 CMD_UPDATE_START_ACK = 0x90;
inline constexpr quint8 CMD_UPDATE_DATA = 0x11;
inline constexpr quint8 CMD_UPDATE_DATA_ACK = 0x91;
inline constexpr quint8 CMD_UPDATE_END = 0x12;
inline constexpr quint8 CMD_UPDATE_END_ACK = 0x92;
inline constexpr quint8 CMD_UPDATE_ABORT = 0x13;
inline constexpr quint8 CMD_UPDATE_ABORT_ACK = 0x93;
inline constexpr quint8 CMD_IDENTIFICATION = 0xA0;
inline constexpr quint8 CMD_IDENTIFICATION_ACK = 0xA1;

inline constexpr int STATE_APP = 0;
inline constexpr int STATE_GOING_BOOT = 1;
inline constexpr int STATE_BOOTLOADER = 2;
inline constexpr int STATE_GOING_APP = 3;

inline constexpr int BLE_UPD_IDLE = 0;
inline constexpr int BLE_UPD_WAIT_BOOT = 1;
inline constexpr int BLE_UPD_WAIT_APP = 2;
inline constexpr int BLE_UPD_START = 3;
inline constexpr int BLE_UPD_DATA = 4;
inline constexpr int BLE_UPD_END = 5;
inline constexpr int BLE_UPD_FINISHED = 6;
inline constexpr int BLE_UPD_ERR_TIMEOUT = 0x10;
inline constexpr int BLE_UPD_ERR_BOOT = 0x11;
inline constexpr int BLE_UPD_ERR_START = 0x12;
inline constexpr int BLE_UPD_ERR_DATA = 0x13;
inline constexpr int BLE_UPD_ERR_END = 0x14;
inline constexpr int BLE_UPD_ERR_VERIFY = 0x15;

inline constexpr int ACK_OK = 0;
inline constexpr int ACK_ERR_SEQ = 2;
inline constexpr int ACK_ERR_SIZE = 3;
inline constexpr int ACK_ERR_FLASH = 4;
inline constexpr int ACK_ERR_STATE = 5;
inline constexpr int ACK_ERR_TYPE = 6;
inline constexpr int ACK_ERR_UNKNOWN = 255;

inline constexpr int FW_TYPE_APP_REGUL = 1;
inline constexpr int FW_TYPE_BOOT_REGUL = 2;
inline constexpr int FW_TYPE_APP_BLE = 3;
inline constexpr int FW_TYPE_BOOT_BLE = 4;

struct CodeText
{
    int code;
    const char *name;
    const char *text;  // UTF-8
};

inline constexpr CodeText STATE_NAMES[] = {
    {STATE_APP, "STATE_APP", "Application"},
    {STATE_GOING_BOOT, "STATE_GOING_BOOT", "Transition → Bootloader"},
    {STATE_BOOTLOADER, "STATE_BOOTLOADER", "Bootloader"},
    {STATE_GOING_APP, "STATE_GOING_APP", "Transition → Application"},
};

inline constexpr CodeText BLE_UPD_NAMES[] = {
    {BLE_UPD_IDLE, "BLE_UPD_IDLE", "Pas de MaJ"},
    {BLE_UPD_WAIT_BOOT, "BLE_UPD_WAIT_BOOT", "Attente bootloader WB55"},
    {BLE_UPD_WAIT_APP, "BLE_UPD_WAIT_APP", "Attente application WB55"},
    {BLE_UPD_START, "BLE_UPD_START", "Démarrage MaJ BLE"},
    {BLE_UPD_DATA, "BLE_UPD_DATA", "Transfert BLE en cours"},
    {BLE_UPD_END, "BLE_UPD_END", "Finalisation MaJ BLE"},
    {BLE_UPD_FINISHED, "BLE_UPD_FINISHED", "MaJ BLE terminée"},
    {BLE_UPD_ERR_TIMEOUT, "BLE_UPD_ERR_TIMEOUT", "Erreur : timeout WB55"},
    {BLE_UPD_ERR_BOOT, "BLE_UPD_ERR_BOOT", "Erreur : bootloader WB55"},
    {BLE_UPD_ERR_START, "BLE_UPD_ERR_START", "Erreur : UPDATE_START"},
    {BLE_UPD_ERR_DATA, "BLE_UPD_ERR_DATA", "Erreur : UPDATE_DATA"},
    {BLE_UPD_ERR_END, "BLE_UPD_ERR_END", "Erreur : UPDATE_END"},
    {BLE_UPD_ERR_VERIFY, "BLE_UPD_ERR_VERIFY", "Erreur : vérification"},
};

inline constexpr CodeText ACK_NAMES[] = {
    {ACK_OK, "ACK_OK", "OK"},
    {ACK_ERR_SEQ, "ACK_ERR_SEQ", "Erreur séquence"},
    {ACK_ERR_SIZE, "ACK_ERR_SIZE", "Erreur taille"},
    {ACK_ERR_FLASH, "ACK_ERR_FLASH", "Erreur flash"},
    {ACK_ERR_STATE, "ACK_ERR_STATE", "Erreur état"},
    {ACK_ERR_TYPE, "ACK_ERR_TYPE", "Type FW inconnu"},
    {ACK_ERR_UNKNOWN, "ACK_ERR_UNKNOWN", "Erreur inconnue"},
};

inline constexpr CodeText FW_TYPE_NAMES[] = {
    {FW_TYPE_APP_REGUL, "FW_TYPE_APP_REGUL", "Application régulateur"},
    {FW_TYPE_BOOT_REGUL, "FW_TYPE_BOOT_REGUL", "Bootloader régulateur"},
    {FW_TYPE_APP_BLE, "FW_TYPE_APP_BLE", "Application BLE"},
    {FW_TYPE_BOOT_BLE, "FW_TYPE_BOOT_BLE", "Bootloader BLE"},
};

// The table's text for `code`, or nothing where it has none.
std::optional<QString> code_text(std::span<const CodeText> table, int code);
// The table's text, else the code in decimal.
QString code_text_or_number(std::span<const CodeText> table, int code);

bool is_ble_upd_error(int ble_state);
bool is_ble_fw(int fw_type);

struct UpdateState
{
    int fw_type = 0;
    int regul_state = 0;
    int ble_state = 0;
    int progress = 0;
    int ack = 0;
};

struct Identification
{
    quint32 serial = 0;
    int ack = 0;
};

// One connection, used by one thread at a time; never shared.
class TcpUpdateDriver
{
public:
    TcpUpdateDriver() = default;
    ~TcpUpdateDriver();
    TcpUpdateDriver(const TcpUpdateDriver &) = delete;
    TcpUpdateDriver &operator=(const TcpUpdateDriver &) = delete;

    bool is_connected() const { return m_connected; }

    // Closes any earlier socket first, so the same driver reconnects while the controller restarts.
    bool connect(const QString &ip, int port = TCP_UPDATE_PORT, double timeout = 5.0);
    void disconnect();

    std::optional<UpdateState> read_state(int fw_type, double timeout = 3.0);
    std::optional<int> write_state(int fw_type, int state, double timeout = 3.0);
    std::optional<int> update_start(int fw_type, quint32 size, quint32 crc, double timeout = 5.0);
    // `data` holds at most CHUNK_SIZE bytes. Gives ACK_OK once acknowledged, never a refusal code.
    std::optional<int> update_data(int fw_type, quint16 seq, quint32 offset, QByteArrayView data,
                                   double timeout = 1.0, int retries = 5);
    std::optional<int> update_end(int fw_type, double timeout = 10.0);
    std::optional<Identification> read_identification(double timeout = 2.0);
    std::optional<int> update_abort(int fw_type, double timeout = 3.0);

private:
    struct Frame
    {
        int code = 0;
        int fw_type = 0;
        int seq = -1;
        QByteArray payload;
        int ack = 0;
    };

    static constexpr int DATA_FRAME_SIZE = 14 + CHUNK_SIZE;

    bool send(const QByteArray &frame, const char *error_prefix);
    bool read_exact(char *out, int n, double timeout);
    std::optional<Frame> read_frame(double timeout, bool with_seq);
    // The next response if it comes before `deadline`.
    std::optional<Frame> read_next_before(native_socket::Clock::time_point deadline, bool with_seq);
    // Send, then read one response; nothing when the link is down, the send failed or nothing valid came.
    std::optional<Frame> exchange(const QByteArray &frame, double timeout, bool with_seq = false);
    // A command whose silence closes the link (`closes`) or leaves it open.
    const QByteArray &data_frame(int fw_type, quint16 seq, quint32 offset, QByteArrayView data);
    std::optional<Frame> command(quint8 cmd, quint8 reply_code, int fw_type, const QByteArray &payload,
                                 double timeout, const char *name, bool closes);

    native_socket::Handle m_sock = native_socket::invalid_handle;
    bool m_connected = false;
    double m_socket_timeout = 5.0;                                    // the last one set: bounds the next send
    std::optional<native_socket::Clock::duration> m_receive_timeout;  // as set on the socket
    QByteArray m_data_frame;                                          // the data request being sent
    QByteArray m_rest;                                                // the reply being read, after its first five bytes
};

// Prints one console line, flushed at once; the program's log handler never sees it.
void tcp_update_console(const QString &line);
