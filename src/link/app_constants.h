#pragma once

// Values shared by the link, the windows and the tabs. Everything is fixed at
// build time except the access-level table, which the password store and the
// password dialogs change in place.

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// ---------------------------------------------------------------- link timing
inline constexpr double ACK_TIMEOUT = 0.1;        // s, TCP reply time-out (also the fallback)
inline constexpr double RS485_ACK_TIMEOUT = 0.3;  // s
inline constexpr double BLE_ACK_TIMEOUT = 1.2;    // s
inline constexpr int TCP_POLL_INTERVAL_MS = 800;
inline constexpr int RS485_POLL_INTERVAL_MS = 1000;
inline constexpr int BLE_POLL_INTERVAL_MS = 2500;

// ---------------------------------------------------------------- versions
inline constexpr char BENCHKIT_VERSION[] = "1.2.5";
inline constexpr int CONFIG_FORMAT_VERSION = 1;

// ---------------------------------------------------------------- feature flags
// Off means not built: guard the code with `if constexpr`.
inline constexpr bool BLE_TEST_CARD_VISIBLE = false;
inline constexpr bool MODIF_MAC_SN_VISIBLE = false;

// ---------------------------------------------------------------- access levels
struct AccessLevelEntry
{
    QString key;  // "user", "tech", "install", "admin"
    int level = 0;
    QString label;
    QString password;  // empty until the password store installs the defaults
};

// The one process-wide level table. Order = order of the level choice and of
// the password management dialog. Passwords are never compiled in: they start
// empty and the password store sets them from the installed defaults file.
class AccessLevelTable
{
public:
    static AccessLevelTable &instance();

    QList<AccessLevelEntry> entries() const;  // copies, in table order
    QStringList keys() const;
    int size() const;
    std::optional<AccessLevelEntry> entry(const QString &key) const;
    // First entry whose level matches; the "user" entry when none does.
    AccessLevelEntry entry_for_level(int level) const;
    QString label_for_level(int level) const;
    QString key_for_level(int level) const;

    // Empty text for an unknown key.
    QString password(const QString &key) const;
    // False (and nothing changed) for an unknown key.
    bool set_password(const QString &key, const QString &password);

    AccessLevelTable(const AccessLevelTable &) = delete;
    AccessLevelTable &operator=(const AccessLevelTable &) = delete;

private:
    AccessLevelTable();
    int index_of(const QString &key) const;  // caller holds the lock

    mutable QMutex m_lock;
    QList<AccessLevelEntry> m_entries;
};

inline AccessLevelTable &UI_ACCESS_LEVELS = AccessLevelTable::instance();

// ---------------------------------------------------------------- flash connectors
inline constexpr int CONN_REGUL_VERS = 3;
inline constexpr int CONN_REGUL_REV = 4;
inline constexpr int CONN_REGUL_CHECKSUM = 5;
inline constexpr int CONN_BLE_VERS = 8;
inline constexpr int CONN_BLE_REV = 9;
inline constexpr int CONN_BLE_CHECKSUM = 10;
inline constexpr int CONN_REGUL_BOOT_VERS = 11;
inline constexpr int CONN_BLE_BOOT_VERS = 12;
inline constexpr int CONN_IP_ADDR = 13;
inline constexpr int CONN_BLE_MAC_ADDR_L = 14;
inline constexpr int CONN_BLE_MAC_ADDR_H = 15;
inline constexpr int CONN_NETMASK_IP = 16;
inline constexpr int CONN_GATEWAY_IP = 17;
inline constexpr int CONN_SN = 33;
inline constexpr int CONN_DATE_MAJ_FMW = 34;
inline constexpr int CONN_MAC_ADDR_L = 36;
inline constexpr int CONN_MAC_ADDR_H = 37;

// Word layouts of those values.

// Version words (connectors 3, 8, 11, 12): major in bits 0-15, minor in 16-31.
inline constexpr quint16 version_major(quint32 word) { return quint16(word & 0xFFFFu); }
inline constexpr quint16 version_minor(quint32 word) { return quint16(word >> 16); }
inline constexpr quint32 pack_version(quint16 major, quint16 minor) { return quint32(major) | (quint32(minor) << 16); }
// Build number word (connectors 4, 9): bits 0-15.
inline constexpr quint16 version_build(quint32 word) { return quint16(word & 0xFFFFu); }
// "X.Y.Z" from a version word and its build word.
QString format_fw_version(quint32 version_word, quint32 build_word);
// "X.Y" of a bootloader version word.
QString format_boot_version(quint32 word);

// 8 upper-case hexadecimal digits (serial number, checksums without their "0x").
QString format_hex8(quint32 word);

// IPv4 words (connectors 13, 16, 17): first dotted octet in bits 24-31.
QString ipv4_from_word(quint32 word);
// Strict dotted quad of four decimal octets 0-255; nothing otherwise.
std::optional<quint32> ipv4_to_word(const QString &text);

// MAC from its high word (connectors 15, 37; octets 1-2 in bits 8-15, 0-7)
// and low word (connectors 14, 36; octets 3-6 from bits 24-31 down).
QString mac_from_words(quint32 high, quint32 low);

// Firmware-update date word (connector 34).
struct FwDate
{
    int year = 0;    // modulo 100 when written by the tool; bits 20-31 as read
    int month = 0;   // bits 16-19
    int day = 0;     // bits 11-15
    int hour = 0;    // bits 6-10
    int minute = 0;  // bits 0-5
};
inline constexpr quint32 pack_fw_date(int year, int month, int day, int hour, int minute)
{
    return (quint32(year % 100) << 20) | (quint32(month & 0x0F) << 16) | (quint32(day & 0x1F) << 11)
           | (quint32(hour & 0x1F) << 6) | quint32(minute & 0x3F);
}
inline constexpr FwDate unpack_fw_date(quint32 word)
{
    return FwDate{int(word >> 20), int((word >> 16) & 0x0F), int((word >> 11) & 0x1F),
                  int((word >> 6) & 0x1F), int(word & 0x3F)};
}
// "dd/mm/yy hh:mm", each field at least two digits.
QString format_fw_date(quint32 word);

// ---------------------------------------------------------------- palette
inline constexpr char C_HG_BLUE[] = "#0D88D3";
inline constexpr char C_ECO_LIGHT[] = "#80CDF2";
inline constexpr char C_CON_YELL[] = "#FEE011";
inline constexpr char C_HG_DARK[] = "#0a6aaa";
inline constexpr char C_HG_DEEPER[] = "#074F82";
inline constexpr char C_ECO_PALE[] = "#E4F4FD";
inline constexpr char C_ECO_HOVER[] = "#9FD6F5";
inline constexpr char C_TAB_INACT[] = "#D0E8F5";
inline constexpr char C_SUCCESS[] = "#27ae60";
inline constexpr char C_WARN[] = "#e67e22";
inline constexpr char C_ERROR[] = "#e74c3c";
inline constexpr char C_TEXT[] = "#0a2a45";
inline constexpr char C_SUBTLE[] = "#3a6b8a";
inline constexpr char C_WHITE[] = "#ffffff";
inline constexpr char C_WINDOW_BG[] = "#F2FAFE";
inline constexpr char C_BORDER[] = "#b8d9ef";
inline constexpr char C_CARD[] = "#ffffff";
inline constexpr char C_PAST[] = "#c8c8c8";

// Aliases by role.
inline constexpr const auto &C_HEADER = C_HG_BLUE;
inline constexpr const auto &C_ACCENT = C_HG_BLUE;
inline constexpr const auto &C_GRAPH_BTN = C_HG_BLUE;
inline constexpr const auto &C_ACCENT2 = C_ECO_LIGHT;
inline constexpr const auto &C_HIGHLIGHT = C_CON_YELL;
inline constexpr const auto &C_GRAPH_TITLE = C_CON_YELL;
inline constexpr const auto &C_BG = C_WINDOW_BG;
inline constexpr const auto &C_GRAPH_BG = C_HG_DEEPER;
inline constexpr const auto &C_GRAPH_PANEL = C_HG_DEEPER;
inline constexpr const auto &C_GRAPH_BTN_HV = C_HG_DARK;

// Blue fading to the deepest blue over the left 55 % of the width.
inline constexpr char HEADER_GRADIENT[] =
    "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0D88D3, stop:0.55 #074F82, stop:1 #074F82)";

// Rules for the frame named "header" and the labels inside it.
QString header_stylesheet(const QString &accent = QString::fromLatin1(C_CON_YELL), int border_px = 5);
// Declarations (no selector) of a compact header band.
QString header_compact_stylesheet(const QString &accent = QString::fromLatin1(C_CON_YELL));
