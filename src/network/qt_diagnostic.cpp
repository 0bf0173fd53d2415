/*
 * Tells what state a controller on the network is in, finds those the computer already knows by
 * MAC, and can ask one to leave its bootloader. The qt_diagnostic functions do the blocking work:
 * the system's ping and arp commands, TCP probes, and sessions on ports 5000 and 5001. Three
 * workers call them step by step and report by signals. Each worker's run() holds its thread until
 * the work is over and ends with a finished signal, even after an exception. A diagnosis gathers
 * its findings in one DiagnosticResult, filled in step order, from which the verdict is then
 * drawn.
 */
#include "network/qt_diagnostic.h"

#include "firmware/tcp_update_driver.h"
#include "link/app_constants.h"
#include "link/dvk_driver.h"
#include "link/native_socket.h"
#include "link/number_format.h"
#include "link/qt_dvk_pool.h"
#include "link/qt_logging.h"
#include "shell/qt_settings.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <exception>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const Logger &diagnostic_log()
{
    return get_logger(QStringLiteral("qt_diagnostic"));
}

// Pads to eight digits, so serial numbers line up and compare by eye: 6699 gives 00001A2B.
QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

const QRegularExpression &ipv4_pattern()
{
    static const QRegularExpression re(QStringLiteral("\\b(\\d{1,3}(?:\\.\\d{1,3}){3})\\b"));
    return re;
}

// Six octets with one separator throughout: Windows writes dashes, Linux colons.
const QRegularExpression &mac_pattern()
{
    // Group 1 is the separator, which \1 then demands between the other octets; the MAC itself is
    // the whole match, captured(0).
    static const QRegularExpression re(
        QStringLiteral("\\b[0-9A-Fa-f]{2}([-:])(?:[0-9A-Fa-f]{2}\\1){4}[0-9A-Fa-f]{2}\\b"));
    return re;
}

// One spelling for every comparison: upper case with colons, as the configured prefix is written.
QString normalised_mac(const QString &mac)
{
    QString m = mac.toUpper();
    m.replace(QLatin1Char('-'), QLatin1Char(':'));
    return m;
}

// The first address and the first MAC of a listing line, either possibly empty.
std::pair<QString, QString> address_and_mac(const QString &line)
{
    // The first match counts: on an arp line the neighbour's address comes before anything else
    // that could look like one.
    const QRegularExpressionMatch ip = ipv4_pattern().match(line);
    const QRegularExpressionMatch mac = mac_pattern().match(line);
    return {ip.hasMatch() ? ip.captured(1) : QString(), mac.hasMatch() ? normalised_mac(mac.captured(0)) : QString()};
}

bool valid_prefix(const QString &prefix)
{
    // Exactly four octets, each with its colon, the last one included. That leaves two octets of a
    // MAC for the number that _is_feldry_mac checks against its range.
    static const QRegularExpression re(QStringLiteral("^(?:[0-9A-F]{2}:){4}$"));
    return re.match(prefix).hasMatch();
}

}  // namespace

// The settings are opened and read at each call, so a changed prefix counts from the next call on.
// Without a store, or with a missing or malformed value, the built-in default is used; a
// half-typed prefix therefore cannot widen or empty the scan.
QString FELDRY_MAC_PREFIX()
{
    const auto store = open_settings_store();
    const QString value =
        store ? store->value(QString::fromLatin1(FELDRY_MAC_PREFIX_KEY)).toString().trimmed().toUpper() : QString();
    return valid_prefix(value) ? value : QString::fromLatin1(FELDRY_MAC_PREFIX_DEFAULT);
}

namespace qt_diagnostic {

// Accepts one spelling per address, which lets _arp_lookup_in compare addresses as plain text.
// Host names, short forms such as 10.1 and padded octets such as 010 are turned down; a lone 0
// passes.
bool is_strict_ipv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p.front() == QLatin1Char('0')))
            return false;
        // Tested against 0 to 9 rather than with isDigit(), which also accepts the digits of other
        // scripts. At most three digits are left here, so toInt() cannot overflow.
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

bool _is_windows()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

// Runs a command to its end and returns its exit code and standard output. Throws
// std::runtime_error when the command is not found, does not start or overruns timeout_s; a
// command that ran and failed does not throw, it shows in exit_code.
ProcessResult _run_hidden(const QString &program, const QStringList &arguments, double timeout_s)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        throw std::runtime_error(("command not found: " + program).toStdString());
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    // With no input to wait for, a command that reads gets an end of file at once. Error text is
    // dropped, so output holds standard output alone.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    // One budget covers both the start and the run: of 1500 ms, a start that took 200 leaves 1300.
    const int budget_ms = std::max(1, int(timeout_s * 1000));
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(budget_ms))
        throw std::runtime_error(("command did not start: " + program).toStdString());
    // Kept at 1 or more because Qt takes a wait of -1 as no time limit at all.
    const int left = std::max(1, budget_ms - int(clock.elapsed()));
    if (!process.waitForFinished(left)) {
        // Killed and then waited for, so the process has a chance to end before its QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(1000);
        throw std::runtime_error(("command overran its time-out: " + program).toStdString());
    }
    ProcessResult result;
    // A crash gives no meaningful exit code; -1 keeps it from passing for the 0 of a success.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return result;
}

QStringList _ping_arguments(const QString &ip, int timeout_ms, bool windows)
{
    if (windows)
        return {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"), QString::number(timeout_ms), ip};
    // This -W counts in seconds where Windows' -w counts in milliseconds. 700 ms would divide down
    // to 0, so it is raised to 1 s.
    return {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QString::number(std::max(1, timeout_ms / 1000)),
            ip};
}

bool _ping_once(const QString &ip, int timeout_ms)
{
    if (!is_strict_ipv4(ip))
        return false;
    try {
        // The command gets 800 ms more than the reply, to start and to end by itself. For 700 ms
        // that makes 1.5 s, still above the 1 s that the rounding in _ping_arguments can ask for.
        const ProcessResult r =
            _run_hidden(QStringLiteral("ping"), _ping_arguments(ip, timeout_ms, _is_windows()), (timeout_ms + 800) / 1000.0);
        return r.exit_code == 0;
    } catch (...) {
        // A ping command that is absent or overruns counts as no reply.
        return false;
    }
}

QStringList _arp_arguments(bool windows)
{
    // Windows' arp never resolves names; its -N would take an interface instead.
    if (windows)
        return {QStringLiteral("-a")};
    // Here -n does what Windows does unasked: addresses stay numeric, with no name look-ups to use
    // up the time allowed in _arp_run.
    return {QStringLiteral("-a"), QStringLiteral("-n")};
}

// The exit code is not looked at: whatever was printed is handed on. A failure gives an empty
// text, which the look-ups read as a table without entries.
QString _arp_run()
{
    try {
        return _run_hidden(QStringLiteral("arp"), _arp_arguments(_is_windows()), 3.0).output;
    } catch (...) {
        return QString();
    }
}

// The MAC must start with the prefix, and what follows, read as one hexadecimal number, must lie
// within the two bounds, both included. After a four-octet prefix, the ending 04-D2 becomes 04D2,
// that is 1234.
bool _is_feldry_mac(const QString &mac, const QString &prefix)
{
    if (mac.isEmpty())
        return false;
    const QString m = normalised_mac(mac);
    if (!m.startsWith(prefix))
        return false;
    QString rest = m.mid(prefix.size());
    rest.remove(QLatin1Char(':'));
    // Eight hexadecimal digits are the most a quint32 can hold.
    if (rest.isEmpty() || rest.size() > 8)
        return false;
    bool ok = false;
    const quint32 tail = rest.toUInt(&ok, 16);
    // toUInt() in base 16 also takes forms such as a leading 0x or a sign, so each character is
    // checked as well.
    for (QChar c : rest) {
        if (!c.isDigit() && (c < QLatin1Char('A') || c > QLatin1Char('F')))
            return false;
    }
    return ok && tail >= quint32(FELDRY_MAC_MIN) && tail <= quint32(FELDRY_MAC_MAX);
}

// Reads the settings at every call; a loop should fetch the prefix once and use the other
// overload, as the ARP scan does.
bool _is_feldry_mac(const QString &mac)
{
    return _is_feldry_mac(mac, FELDRY_MAC_PREFIX());
}

// Lines without a MAC, such as headings or unresolved neighbours, are passed over, and the first
// line that has both wins. The address must be spelled as in the listing.
std::optional<QString> _arp_lookup_in(const QString &listing, const QString &ip)
{
    const QStringList lines = listing.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString &line : lines) {
        const auto [address, mac] = address_and_mac(line);
        if (!address.isEmpty() && address == ip && !mac.isEmpty())
            return mac;
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> _arp_table_in(const QString &listing)
{
    QList<std::pair<QString, QString>> table;
    QSet<QString> seen;
    const QStringList lines = listing.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString &line : lines) {
        const auto [address, mac] = address_and_mac(line);
        if (address.isEmpty() || mac.isEmpty() || !is_strict_ipv4(address))
            continue;
        // Multicast groups, addresses ending in .255 and the null address are table entries but no
        // single device to probe.
        const int first = address.section(QLatin1Char('.'), 0, 0).toInt();
        if ((first >= 224 && first <= 239) || address.endsWith(QLatin1String(".255")) || address == QLatin1String("0.0.0.0"))
            continue;
        // An address can be listed once per network interface; the first entry is kept, so a scan
        // probes it once.
        if (seen.contains(address))
            continue;
        seen.insert(address);
        table.append({address, mac});
    }
    return table;
}

std::optional<QString> _arp_lookup(const QString &ip)
{
    if (!is_strict_ipv4(ip))
        return std::nullopt;
    return _arp_lookup_in(_arp_run(), ip);
}

QList<std::pair<QString, QString>> _arp_table()
{
    return _arp_table_in(_arp_run());
}

// Mind the sense of the result: empty means the port opened, and a text says why it did not. The
// connection is closed at once, so whoever wants to talk to the port opens its own.
std::optional<QString> _tcp_probe(const QString &ip, int port, double timeout_s)
{
    if (!is_strict_ipv4(ip))
        return QStringLiteral("erreur (adresse invalide)");
    QString error;
    native_socket::ConnectError why;
    const native_socket::Handle h = native_socket::connect_tcp(ip, port, int(timeout_s * 1000), error, &why);
    if (h != native_socket::invalid_handle) {
        native_socket::close_handle(h);
        return std::nullopt;
    }
    switch (why.kind) {
    case native_socket::ConnectFailure::timed_out:
        return QStringLiteral("timeout");
    case native_socket::ConnectFailure::refused:
        return QStringLiteral("refusé");
    default:
        return QStringLiteral("erreur (%1)").arg(why.name.isEmpty() ? QStringLiteral("inconnue") : why.name);
    }
}

// Empty for every failure alike, from an invalid address to a session that throws.
std::optional<quint32> _read_sn_dvk(const QString &ip, double timeout_s)
{
    if (!is_strict_ipv4(ip))
        return std::nullopt;
    try {
        std::optional<quint32> sn;
        dvk_session(
            ip, [&](DvkDriver &dvk) { sn = dvk.read_flash_parameter(CONN_SN, timeout_s); }, DVK_PORT, timeout_s);
        return sn;
    } catch (...) {
        // A refused connection or a silent controller: no serial number.
        return std::nullopt;
    }
}

// The two values are independent: a controller may give its state and no serial number, or the
// reverse. They are stored as they arrive, so an exception during the second read still leaves the
// first one to the caller.
std::pair<std::optional<int>, std::optional<quint32>> _tcp5001_identify(const QString &ip, double timeout_s)
{
    std::pair<std::optional<int>, std::optional<quint32>> found;
    if (!is_strict_ipv4(ip))
        return found;
    TcpUpdateDriver driver;
    try {
        if (driver.connect(ip, FW_PORT, timeout_s)) {
            if (const auto state = driver.read_state(FW_TYPE_APP_REGUL, timeout_s))
                found.first = state->regul_state;
            if (const auto ident = driver.read_identification(timeout_s))
                found.second = ident->serial;
        }
    } catch (const std::exception &e) {
        diagnostic_log().exception(QStringLiteral("Probe FW port 5001 a échoué (ip=%1)").arg(ip), e);
    } catch (...) {
        diagnostic_log().exception(QStringLiteral("Probe FW port 5001 a échoué (ip=%1)").arg(ip));
    }
    // Reached after a failure too, since both handlers above fall through to it.
    driver.disconnect();
    return found;
}

// An unknown code stays visible as its number: 42 without a name gives ?42.
QString state_label(int state)
{
    if (const auto name = code_text(STATE_NAMES, state))
        return *name;
    return QStringLiteral("?%1").arg(state);
}

}  // namespace qt_diagnostic

using namespace qt_diagnostic;

// Signals that cross threads through a queued connection need their argument types registered.
// Registering again does no harm, so each worker whose signals carry these types calls it when
// constructed.
void register_diagnostic_types()
{
    qRegisterMetaType<DiagnosticResult>();
    qRegisterMetaType<DetectedController>();
}

// ---------------------------------------------------------------- _DiagWorker

_DiagWorker::_DiagWorker(const QString &ip, QObject *parent) : QObject(parent), m_ip(ip)
{
    register_diagnostic_types();
}

// The order of the tests matters. A state read on port 5001 is the strongest evidence and comes
// first, so a controller that ignores pings is still reported as working.
QString _DiagWorker::_verdict(const DiagnosticResult &r)
{
    if (r.regul_state == STATE_APP)
        return QString::fromLatin1(V_APP_OK);
    if (r.regul_state == STATE_BOOTLOADER || r.regul_state == STATE_GOING_APP || r.regul_state == STATE_GOING_BOOT)
        return QString::fromLatin1(V_BOOT);
    // Both texts are present, so neither port opened although the host answered the ping.
    if (r.ping && r.tcp_5000 && r.tcp_5001)
        return QString::fromLatin1(V_PORTS_CLOSED);
    if (!r.ping && !r.mac)
        return QString::fromLatin1(V_UNREACHABLE);
    // What is left over, for example a ping reply with port 5001 open but no state read, or a MAC
    // known without a ping reply.
    return QString::fromLatin1(V_PARTIAL);
}

QString _DiagWorker::_verdict_label(const QString &code)
{
    if (code == QLatin1String(V_APP_OK))
        return QStringLiteral("Contrôleur fonctionnel (mode Application)");
    if (code == QLatin1String(V_BOOT))
        return QStringLiteral("Contrôleur en BOOTLOADER");
    if (code == QLatin1String(V_PORTS_CLOSED))
        return QStringLiteral("Hôte joint, mais ports FELDRY fermés");
    if (code == QLatin1String(V_UNREACHABLE))
        return QStringLiteral("IP injoignable");
    if (code == QLatin1String(V_PARTIAL))
        return QStringLiteral("Réponse partielle / incohérente");
    return code;
}

// An exception ends the steps but not the report: the verdict is drawn from what r had gathered by
// then, and finished is still sent.
void _DiagWorker::run()
{
    DiagnosticResult r;
    r.ip = m_ip;
    try {
        diagnose(r);
    } catch (...) {
        diagnostic_log().exception(QStringLiteral("Diagnostic de %1 interrompu").arg(m_ip));
    }
    r.verdict = _verdict(r);
    Q_EMIT log_msg(QString(), QStringLiteral("INFO"));
    Q_EMIT log_msg(QStringLiteral("━━━  Verdict : %1").arg(_verdict_label(r.verdict)), QStringLiteral("INFO"));
    Q_EMIT finished(r);
}

void _DiagWorker::diagnose(DiagnosticResult &r)
{
    const QString ok = QStringLiteral("OK");
    const QString warn = QStringLiteral("WARN");

    Q_EMIT step(1, QStringLiteral("Ping ICMP"));
    Q_EMIT log_msg(QStringLiteral("Ping %1...").arg(m_ip), QStringLiteral("INFO"));
    // Comes before the ARP step on purpose: trying to reach a host on the local network makes the
    // system resolve its MAC, so the table can hold it even when the ping itself goes unanswered.
    r.ping = _ping_once(m_ip, 700);
    if (r.ping)
        Q_EMIT log_msg(QStringLiteral("  → réponse reçue"), ok);
    else
        Q_EMIT log_msg(QStringLiteral("  → pas de réponse (hôte, firewall ou IP invalide)"), warn);

    Q_EMIT step(2, QStringLiteral("Résolution ARP"));
    r.mac = _arp_lookup(m_ip);
    if (r.mac)
        Q_EMIT log_msg(QStringLiteral("  MAC : %1").arg(*r.mac), ok);
    else
        Q_EMIT log_msg(QStringLiteral("  Aucune MAC : l'IP n'est pas sur le LAN local ou le device ne répond pas à l'ARP."), warn);

    Q_EMIT step(3, QStringLiteral("TCP port 5000 (DVK)"));
    r.tcp_5000 = _tcp_probe(m_ip, DVK_PORT, 1.5);
    // Empty means open, as _tcp_probe returns it; the same goes for tcp_5001 below.
    if (!r.tcp_5000) {
        Q_EMIT log_msg(QStringLiteral("  Port 5000 ouvert"), ok);
        r.sn_dvk = _read_sn_dvk(m_ip, 0.6);
        if (r.sn_dvk)
            Q_EMIT log_msg(QStringLiteral("  SN (DVK) : %1").arg(hex8(*r.sn_dvk)), ok);
        else
            Q_EMIT log_msg(QStringLiteral("  DVK : port ouvert mais pas de réponse SN (bootloader peut écouter sans répondre au DVK)"),
                           warn);
    } else {
        Q_EMIT log_msg(QStringLiteral("  Port 5000 : %1").arg(*r.tcp_5000), warn);
    }

    Q_EMIT step(4, QStringLiteral("TCP port 5001 (MaJ)"));
    r.tcp_5001 = _tcp_probe(m_ip, FW_PORT, 1.5);
    if (!r.tcp_5001)
        Q_EMIT log_msg(QStringLiteral("  Port 5001 ouvert"), ok);
    else
        Q_EMIT log_msg(QStringLiteral("  Port 5001 : %1").arg(*r.tcp_5001), warn);

    if (!r.tcp_5001) {
        Q_EMIT step(5, QStringLiteral("État régul + identification (5001)"));
        read_state_and_identity(r);
    } else {
        // Step 5 is announced on this path too, so a display that follows the steps reaches the
        // last one.
        Q_EMIT step(5, QStringLiteral("État régul — port 5001 indisponible"));
    }
}

// Opens a connection of its own, as the probe has closed its one. If that fails, r keeps no state
// and no serial number from here, and the verdict rests on the ping, the MAC and the ports.
void _DiagWorker::read_state_and_identity(DiagnosticResult &r)
{
    const QString ok = QStringLiteral("OK");
    const QString warn = QStringLiteral("WARN");
    TcpUpdateDriver driver;
    if (driver.connect(m_ip, FW_PORT, 1.5)) {
        if (const auto state = driver.read_state(FW_TYPE_APP_REGUL, 1.5)) {
            r.regul_state = state->regul_state;
            Q_EMIT log_msg(QStringLiteral("  État régul : %1").arg(state_label(state->regul_state)),
                           state->regul_state == STATE_APP ? ok : warn);
        } else {
            Q_EMIT log_msg(QStringLiteral("  STATE_READ : pas de réponse"), warn);
        }
        if (const auto ident = driver.read_identification(1.5)) {
            r.sn_ident = ident->serial;
            Q_EMIT log_msg(QStringLiteral("  SN (IDENT) : %1").arg(hex8(ident->serial)), ok);
            // Compared only when port 5000 gave a serial number. A mismatch is logged and leaves
            // the verdict as it is, since _verdict does not look at serial numbers.
            if (r.sn_dvk && *r.sn_dvk != ident->serial)
                Q_EMIT log_msg(QStringLiteral("  ⚠ SN DVK ≠ SN IDENT — incohérence détectée"), QStringLiteral("ERR"));
        } else {
            Q_EMIT log_msg(QStringLiteral("  IDENTIFICATION : pas de réponse"), warn);
        }
    }
    driver.disconnect();
}

// ---------------------------------------------------------------- _ArpScanWorker

_ArpScanWorker::_ArpScanWorker(QObject *parent) : QObject(parent)
{
    register_diagnostic_types();
}

// Only raises a flag, so it can be called from another thread while run() is busy. The flag is
// read between two controllers: the probe under way is finished first. run() does not clear it, so
// a worker stopped before its start probes nothing.
void _ArpScanWorker::stop()
{
    m_stop.store(true);
}

// Sends nothing out to discover hosts: it can find only those already in this computer's ARP
// table.
void _ArpScanWorker::run()
{
    int found = 0;
    try {
        // Filtered by MAC before any connection, because each probe may last until its time-out;
        // this also gives progress its total.
        QList<std::pair<QString, QString>> candidates;
        const QString prefix = FELDRY_MAC_PREFIX();
        for (const auto &entry : _arp_table()) {
            if (_is_feldry_mac(entry.second, prefix))
                candidates.append(entry);
        }
        const int total = int(candidates.size());
        for (int i = 0; i < total; ++i) {
            if (m_stop.load())
                break;
            Q_EMIT progress(i + 1, total);
            const auto &[ip, mac] = candidates.at(i);
            const auto [state, sn] = _tcp5001_identify(ip, IDENTIFY_TIMEOUT);
            // A matching MAC is not enough: the device must have answered at least one of the two
            // requests to be reported and counted.
            if (state || sn) {
                Q_EMIT device_found(DetectedController{ip, mac, sn, state});
                ++found;
            }
        }
    } catch (...) {
        diagnostic_log().exception(QStringLiteral("Scan ARP interrompu"));
    }
    // Sent after a stop or an exception as well, with the number reported until then.
    Q_EMIT finished(found);
}

// ---------------------------------------------------------------- _BootToAppWorker

_BootToAppWorker::_BootToAppWorker(const QString &ip, std::chrono::milliseconds pass_wait, QObject *parent)
    : QObject(parent), m_ip(ip), m_pass_wait(pass_wait)
{
}

void _BootToAppWorker::run()
{
    // This outcome stands if relaunch() throws, so finished carries a failure and a text in that
    // case too.
    std::pair<bool, QString> outcome{false, QStringLiteral("Connexion 5001 impossible.")};
    try {
        outcome = relaunch();
    } catch (...) {
        diagnostic_log().exception(QStringLiteral("Relance de l'application sur %1 interrompue").arg(m_ip));
    }
    Q_EMIT finished(outcome.first, outcome.second);
}

// Asks for the application, then polls until the controller reports it running. Accepting the
// request is not yet success: only STATE_APP read back afterwards is.
std::pair<bool, QString> _BootToAppWorker::relaunch()
{
    const QString info = QStringLiteral("INFO");
    const QString err = QStringLiteral("ERR");
    TcpUpdateDriver driver;
    // Closes the link on every return below and on an exception. Declared after the driver, it is
    // destroyed before it.
    struct Closer
    {
        TcpUpdateDriver &d;
        ~Closer() { d.disconnect(); }
    } closer{driver};

    if (!is_strict_ipv4(m_ip) || !driver.connect(m_ip, FW_PORT, 2.0)) {
        Q_EMIT log_msg(QStringLiteral("  Impossible d'ouvrir TCP 5001"), err);
        return {false, QStringLiteral("Connexion 5001 impossible.")};
    }
    Q_EMIT log_msg(QStringLiteral("  Envoi STATE_WRITE(APP)..."), info);
    const std::optional<int> ack = driver.write_state(FW_TYPE_APP_REGUL, STATE_GOING_APP, 2.0);
    // No answer and a refusal are kept apart: an empty value is silence, any code other than
    // ACK_OK is a refusal, shown by name or number.
    if (!ack) {
        Q_EMIT log_msg(QStringLiteral("  Pas de réponse au STATE_WRITE"), err);
        return {false, QStringLiteral("Pas de réponse au basculement APP.")};
    }
    if (*ack != ACK_OK) {
        const QString name = code_text_or_number(ACK_NAMES, *ack);
        Q_EMIT log_msg(QStringLiteral("  STATE_WRITE refusé : %1").arg(name), err);
        return {false, QStringLiteral("Basculement refusé : %1").arg(name)};
    }
    Q_EMIT log_msg(QStringLiteral("  STATE_WRITE accepté — attente du reboot…"), QStringLiteral("OK"));
    // The reboot ends this connection. Dropping it here makes the first pass open a new one
    // instead of reading from the old.
    driver.disconnect();

    // A count of passes, not a clock: a limit of 30 s polled every 2 s, for instance, would make
    // 15. Time spent connecting and reading comes on top of the waits.
    const int passes = int(TIMEOUT_S / POLL_INTERVAL);
    for (int pass = 1; pass <= passes; ++pass) {
        // The real pause is the constructor's pass_wait, while the elapsed time logged is worked
        // out from POLL_INTERVAL. A shorter pause speeds up the loop without changing its passes
        // or messages.
        std::this_thread::sleep_for(m_pass_wait);
        const QString elapsed = format_fixed(pass * POLL_INTERVAL, 0);
        if (!driver.is_connected() && !driver.connect(m_ip, FW_PORT, 1.5)) {
            Q_EMIT log_msg(QStringLiteral("  ... %1s — reconnexion...").arg(elapsed), info);
            // Expected while the controller restarts: a failed connection costs one pass and does
            // not end the wait.
            continue;
        }
        const auto state = driver.read_state(FW_TYPE_APP_REGUL, 1.5);
        if (!state) {
            Q_EMIT log_msg(QStringLiteral("  ... %1s — pas de réponse").arg(elapsed), QStringLiteral("WARN"));
            continue;
        }
        Q_EMIT log_msg(QStringLiteral("  ... %1s — %2").arg(elapsed, code_text_or_number(STATE_NAMES, state->regul_state)), info);
        // Any other state, the bootloader's included, may still be on its way to the application,
        // so polling goes on.
        if (state->regul_state == STATE_APP) {
            Q_EMIT log_msg(QStringLiteral("  ✓ Mode Application atteint"), QStringLiteral("OK"));
            return {true, QStringLiteral("Relance de l'application réussie.")};
        }
    }
    Q_EMIT log_msg(QStringLiteral("  ✗ Timeout %1s : le contrôleur reste en bootloader").arg(TIMEOUT_S), err);
    return {false, QStringLiteral("Timeout : l'application n'a pas démarré. L'appli flashée est probablement corrompue.")};
}
