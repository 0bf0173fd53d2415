#pragma once

// The network diagnostic of one IPv4 address: the probes (system ping, the
// PC's ARP table, bare TCP connects, the serial number over DVK, state and
// identification on the firmware-update port) and the three workers that the
// diagnostic window runs, each on a thread of its own.
//
// Every probe blocks, belongs on a worker thread and never throws.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

inline constexpr int DVK_PORT = 5000;
inline constexpr int FW_PORT = 5001;
inline constexpr int FELDRY_MAC_MIN = 0xB000;
inline constexpr int FELDRY_MAC_MAX = 0xCFFF;

// The maker's MAC prefix when the setting holds none (or nothing usable).
inline constexpr char FELDRY_MAC_PREFIX_DEFAULT[] = "02:FE:1D:00:";
// Per-user setting that holds the prefix: four octets, each followed by a colon.
inline constexpr char FELDRY_MAC_PREFIX_KEY[] = "diagnostic/feldry_mac_prefix";

// The prefix in force: the setting, upper-cased, when it is four hexadecimal
// octets each followed by a colon; the default otherwise.
QString FELDRY_MAC_PREFIX();

inline constexpr char V_APP_OK[] = "app_ok";
inline constexpr char V_BOOT[] = "bootloader";
inline constexpr char V_BOOT_AFTER_FAIL[] = "boot_after_fail";
inline constexpr char V_PORTS_CLOSED[] = "ports_closed";
inline constexpr char V_UNREACHABLE[] = "unreachable";
inline constexpr char V_PARTIAL[] = "partial";

struct DiagnosticResult
{
    QString ip;
    bool ping = false;
    std::optional<QString> mac;       // upper case, colons
    std::optional<QString> tcp_5000;  // nothing: accepted; else the probe's failure text
    std::optional<QString> tcp_5001;
    std::optional<quint32> sn_dvk;
    std::optional<quint32> sn_ident;
    std::optional<int> regul_state;
    QString verdict = QString::fromLatin1(V_UNREACHABLE);
};

struct DetectedController
{
    QString ip;
    QString mac;
    std::optional<quint32> sn;
    std::optional<int> state;
};

Q_DECLARE_METATYPE(DiagnosticResult)
Q_DECLARE_METATYPE(DetectedController)

namespace qt_diagnostic {

// The four dotted decimal numbers 0..255, no leading zeros, nothing else
// (no blanks: the caller strips them). Every probe checks its address with it
// again before it hands it to a command or a socket.
bool is_strict_ipv4(const QString &text);

bool _is_windows();

struct ProcessResult
{
    int exit_code = -1;
    QString output;  // standard output
};

// Runs `program` (found on the PATH) with `arguments`, never through a shell.
// Throws std::runtime_error when it cannot start or overruns `timeout_s`
// (it is killed then). On Windows no console window opens.
ProcessResult _run_hidden(const QString &program, const QStringList &arguments, double timeout_s);

// The ping command's arguments for one echo of `timeout_ms`.
QStringList _ping_arguments(const QString &ip, int timeout_ms, bool windows);
bool _ping_once(const QString &ip, int timeout_ms = 700);

// The ARP listing's arguments: no name lookups anywhere.
QStringList _arp_arguments(bool windows);
QString _arp_run();

bool _is_feldry_mac(const QString &mac, const QString &prefix);
bool _is_feldry_mac(const QString &mac);

// The same lookups on a listing already read (Windows and Linux forms alike).
std::optional<QString> _arp_lookup_in(const QString &listing, const QString &ip);
QList<std::pair<QString, QString>> _arp_table_in(const QString &listing);
std::optional<QString> _arp_lookup(const QString &ip);
QList<std::pair<QString, QString>> _arp_table();

// Nothing when the connection was accepted, else "timeout", "refusé" or
// "erreur (<kind>)".
std::optional<QString> _tcp_probe(const QString &ip, int port, double timeout_s = 1.5);

std::optional<quint32> _read_sn_dvk(const QString &ip, double timeout_s = 0.5);

// (regulation state, serial number), each nothing when not read.
std::pair<std::optional<int>, std::optional<quint32>> _tcp5001_identify(const QString &ip, double timeout_s = 1.5);

// The regulation state's name, or "?" and the number.
QString state_label(int state);

}  // namespace qt_diagnostic

class _DiagWorker : public QObject
{
    Q_OBJECT
public:
    explicit _DiagWorker(const QString &ip, QObject *parent = nullptr);

    static QString _verdict(const DiagnosticResult &result);
    static QString _verdict_label(const QString &code);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void log_msg(const QString &text, const QString &level);
    void step(int number, const QString &label);
    void finished(const DiagnosticResult &result);

private:
    void diagnose(DiagnosticResult &r);
    void read_state_and_identity(DiagnosticResult &r);

    QString m_ip;
};

class _ArpScanWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr double IDENTIFY_TIMEOUT = 0.7;

    explicit _ArpScanWorker(QObject *parent = nullptr);

    // From the GUI thread: the scan ends before its next candidate.
    void stop();

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void device_found(const DetectedController &controller);
    void progress(int done, int total);
    void finished(int found);

private:
    std::atomic<bool> m_stop{false};
};

class _BootToAppWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int TIMEOUT_S = 20;
    static constexpr double POLL_INTERVAL = 1.0;

    // `pass_wait` is the wait of each pass; the passes are counted in
    // POLL_INTERVAL seconds whatever it is (tests shorten it).
    explicit _BootToAppWorker(const QString &ip,
                              std::chrono::milliseconds pass_wait = std::chrono::milliseconds(1000),
                              QObject *parent = nullptr);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void log_msg(const QString &text, const QString &level);
    void finished(bool success, const QString &message);

private:
    std::pair<bool, QString> relaunch();

    QString m_ip;
    std::chrono::milliseconds m_pass_wait;
};

// Makes the records above known to queued connections; idempotent.
void register_diagnostic_types();
