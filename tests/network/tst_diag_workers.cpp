// The diagnostic's three workers, run on the test's thread against the
// stand-in commands and simulated controllers: the verdict rules, the five
// steps and their log, the serial-number check, the ARP scan and the relaunch.

#include "folder_test_main.h"
#include "network/qt_diagnostic.h"
#include "support_diag.h"

#include "firmware/tcp_update_driver.h"
#include "test_addresses.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace qt_diagnostic;

namespace {

// One emission of a worker's log_msg signal. The level is kept as the plain string the worker
// sent, and the tests below expect "OK", "WARN", "ERR" or "INFO".
struct LogLine
{
    QString text;
    QString level;
};

// Turns the recorded emissions into lines, in the order they were emitted. The spy must watch a
// signal with at least two arguments, text first and level second, since at(1) is read
// unconditionally.
QList<LogLine> log_of(const QSignalSpy &spy)
{
    QList<LogLine> lines;
    for (const QList<QVariant> &args : spy)
        lines.append({args.at(0).toString(), args.at(1).toString()});
    return lines;
}

// Matches text and level exactly, leading spaces included, so the right text at the wrong level
// counts as absent. It says nothing about position or number of occurrences; tests that depend on
// those index the list themselves.
bool has_line(const QList<LogLine> &lines, const QString &text, const QString &level)
{
    for (const LogLine &l : lines) {
        if (l.text == text && l.level == level)
            return true;
    }
    return false;
}

// Renders the log as the failure message for QVERIFY2. The two-argument arg() substitutes in a
// single pass, so a "%1" inside a log text would not be expanded again.
QString dump(const QList<LogLine> &lines)
{
    QStringList out;
    for (const LogLine &l : lines)
        out << QStringLiteral("[%1] %2").arg(l.level, l.text);
    return out.join(QLatin1Char('\n'));
}

// What one diagnostic emitted: the result carried by finished, the log, and each step's number
// with its title.
struct DiagRun
{
    DiagnosticResult result;
    QList<LogLine> log;
    QList<std::pair<int, QString>> steps;
};

// Calls run() directly, so the diagnostic executes on this thread and has ended when the call
// returns; no event loop or wait is needed. The spies have to be connected before run(), or the
// early emissions would be lost.
DiagRun diagnose(const QString &ip)
{
    _DiagWorker worker(ip);
    QSignalSpy logs(&worker, &_DiagWorker::log_msg);
    QSignalSpy steps(&worker, &_DiagWorker::step);
    QSignalSpy done(&worker, &_DiagWorker::finished);
    worker.run();
    DiagRun run;
    // The result is taken only when finished came exactly once. Otherwise it stays
    // default-constructed, and it is left to the caller's comparisons to notice.
    if (done.size() == 1)
        run.result = done.at(0).at(0).value<DiagnosticResult>();
    run.log = log_of(logs);
    for (const auto &args : steps)
        run.steps.append({args.at(0).toInt(), args.at(1).toString()});
    return run;
}

// The count of finished is kept beside its arguments so that a test can insist on exactly one
// emission. With none, success stays false and the message empty.
struct BootRun
{
    bool success = false;
    QString message;
    QList<LogLine> log;
    int finished = 0;
};

// Same synchronous scheme as diagnose(), for the relaunch worker. It is built with 5 ms, while the
// log lines the tests expect still run from "1s" to "20s": the figure in a line is the number of
// the pass.
BootRun relaunch(const QString &ip)
{
    _BootToAppWorker worker(ip, std::chrono::milliseconds(5));
    QSignalSpy logs(&worker, &_BootToAppWorker::log_msg);
    QSignalSpy done(&worker, &_BootToAppWorker::finished);
    worker.run();
    BootRun run;
    run.finished = int(done.size());
    // Guards at(0) on an empty spy. If finished fired more than once, the first emission is the
    // one read and the count reveals the rest.
    if (!done.isEmpty()) {
        run.success = done.at(0).at(0).toBool();
        run.message = done.at(0).at(1).toString();
    }
    run.log = log_of(logs);
    return run;
}

}  // namespace

// QtTest calls the private slots by itself, and runs a slot named x_data first to supply the rows
// of x. The network scenarios each use their own test_ip address, so no simulated controller is
// shared between them.
class TestDiagWorkers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Sends QStandardPaths to its test locations, so a run does not touch the user's real
        // settings or data.
        QStandardPaths::setTestModeEnabled(true);
        // QSignalSpy stores arguments as QVariant, so the types carried by finished and
        // device_found must be known to the meta-type system before the first spy is created.
        // initTestCase runs once, ahead of the other slots.
        register_diagnostic_types();
    }

    // The rules in their order; a state outside 0..3 falls through.
    void verdict_rules_data()
    {
        // The values of each row are streamed in the order of these columns, and their types must
        // match the QFETCH calls of verdict_rules().
        QTest::addColumn<bool>("ping");
        QTest::addColumn<bool>("mac");
        QTest::addColumn<bool>("p5000");
        QTest::addColumn<bool>("p5001");
        QTest::addColumn<int>("state");  // -1: none read
        QTest::addColumn<QString>("verdict");
        // State 0 is enough by itself: neither the failed ping nor the closed port 5000 lowers the
        // verdict. States 1 to 3 likewise decide alone in the next three rows.
        QTest::newRow("application without ping or 5000") << false << false << false << true << 0 << V_APP_OK;
        QTest::newRow("going to bootloader") << true << true << true << true << 1 << V_BOOT;
        QTest::newRow("bootloader") << false << false << false << true << 2 << V_BOOT;
        QTest::newRow("going to application") << true << false << true << true << 3 << V_BOOT;
        QTest::newRow("ping, both ports closed") << true << false << false << false << -1 << V_PORTS_CLOSED;
        QTest::newRow("ping, MAC, both ports closed") << true << true << false << false << -1 << V_PORTS_CLOSED;
        // Differs from the row above only by the ping. Both ports are closed in each, but "ports
        // closed" requires a ping reply, so a MAC alone gives V_PARTIAL.
        QTest::newRow("MAC only, ports closed") << false << true << false << false << -1 << V_PARTIAL;
        QTest::newRow("nothing") << false << false << false << false << -1 << V_UNREACHABLE;
        // An open port 5000 does not count as a trace of the host here: without ping or MAC the
        // verdict is still unreachable.
        QTest::newRow("no ping, no MAC, 5000 open") << false << false << true << false << -1 << V_UNREACHABLE;
        QTest::newRow("unknown state, ping") << true << false << false << true << 7 << V_PARTIAL;
        QTest::newRow("unknown state, no ping nor MAC") << false << false << false << true << 7 << V_UNREACHABLE;
        QTest::newRow("ping, one port open") << true << true << true << false << -1 << V_PARTIAL;
    }
    // Fills a result by hand and calls the static rule function, so no worker, command or socket
    // is involved.
    void verdict_rules()
    {
        QFETCH(bool, ping);
        QFETCH(bool, mac);
        QFETCH(bool, p5000);
        QFETCH(bool, p5001);
        QFETCH(int, state);
        QFETCH(QString, verdict);
        DiagnosticResult r;
        r.ping = ping;
        if (mac)
            r.mac = MAKER + QStringLiteral("B0:01");
        // The port fields hold the error text of a failed connection, and no value means the port
        // is open. That is why a text is set for a closed port and nothing is done for an open
        // one.
        if (!p5000)
            r.tcp_5000 = QStringLiteral("refusé");
        if (!p5001)
            r.tcp_5001 = QStringLiteral("timeout");
        // -1 leaves regul_state without a value, which is a different case from state 0, the
        // application.
        if (state >= 0)
            r.regul_state = state;
        QCOMPARE(_DiagWorker::_verdict(r), verdict);
    }

    // A verdict with no label of its own comes back unchanged, as "autre" shows.
    void verdict_labels()
    {
        QCOMPARE(_DiagWorker::_verdict_label(V_APP_OK), QStringLiteral("Contrôleur fonctionnel (mode Application)"));
        QCOMPARE(_DiagWorker::_verdict_label(V_PORTS_CLOSED), QStringLiteral("Hôte joint, mais ports FELDRY fermés"));
        QCOMPARE(_DiagWorker::_verdict_label(QStringLiteral("autre")), QStringLiteral("autre"));
    }

    // The whole diagnostic against stand-ins and simulated controllers, row by row.
    void diagnostic_data()
    {
        // ping, mac, dvk and fw say what the simulated network offers, and state what port 5001
        // reports. The same flags then serve as the expected fields of the result, so a row
        // describes both setup and outcome.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("ping");
        QTest::addColumn<bool>("mac");
        QTest::addColumn<bool>("dvk");
        QTest::addColumn<bool>("fw");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("state_line");  // expected step-5 line, empty: none
        QTest::newRow("healthy") << test_ip("10.1") << true << true << true << true << 0 << V_APP_OK
                                 << "  État régul : Application";
        QTest::newRow("application, no ping, 5000 refused") << test_ip("10.2") << false << false << false << true << 0
                                                            << V_APP_OK << "  État régul : Application";
        QTest::newRow("bootloader") << test_ip("10.3") << true << true << false << true << 2 << V_BOOT
                                    << "  État régul : Bootloader";
        QTest::newRow("going to application") << test_ip("10.4") << true << true << false << true << 3 << V_BOOT
                                              << "  État régul : Transition → Application";
        QTest::newRow("going to bootloader") << test_ip("10.5") << false << false << false << true << 1 << V_BOOT
                                             << "  État régul : Transition → Bootloader";
        QTest::newRow("ports closed") << test_ip("10.6") << true << true << false << false << -1 << V_PORTS_CLOSED << "";
        QTest::newRow("MAC, no ping, ports closed") << test_ip("10.7") << false << true << false << false << -1 << V_PARTIAL
                                                    << "";
        QTest::newRow("no trace") << test_ip("10.8") << false << false << false << false << -1 << V_UNREACHABLE << "";
        // The serial number is read over port 5000 in this row, and the verdict is unreachable all
        // the same, as in the matching row of verdict_rules_data().
        QTest::newRow("5000 only, no ping nor MAC") << test_ip("10.9") << false << false << true << false << -1
                                                    << V_UNREACHABLE << "";
        // An unknown state is logged as "?" and its number, here "?7", and the verdict is then
        // settled by ping, MAC and ports.
        QTest::newRow("unknown state") << test_ip("10.10") << true << false << false << true << 7 << V_PARTIAL
                                       << "  État régul : ?7";
        QTest::newRow("unknown state, no trace") << test_ip("10.11") << false << false << false << true << 7
                                                 << V_UNREACHABLE << "  État régul : ?7";
    }
    void diagnostic()
    {
        QFETCH(QString, ip);
        QFETCH(bool, ping);
        QFETCH(bool, mac);
        QFETCH(bool, dvk);
        QFETCH(bool, fw);
        QFETCH(int, state);
        QFETCH(QString, verdict);
        QFETCH(QString, state_line);

        CommandStubs stubs;
        QVERIFY(stubs.ok());
        if (ping)
            stubs.answer_ping({ip});
        const QString the_mac = MAKER + QStringLiteral("B0:2A");
        // The table always holds a line for another address, so the worker has to pick the MAC by
        // IP and not take the first it sees. The right MAC is fed in lower case while the result
        // is compared with the_mac, which also checks the conversion to upper case.
        stubs.set_arp_output(linux_arp_line(test_ip("99.1"), QStringLiteral("00:11:22:33:44:55")) + (mac ? linux_arp_line(ip, the_mac.toLower()) : QString()));
        DiagNode node(ip);
        // Item 33 of the DVK flash is where the worker reads the serial number on port 5000. It
        // gets the same value as the identification on port 5001, so no row here may log a
        // mismatch.
        node.dvk.set_flash_item(33, 0x0A1B2C3Du);
        node.fw.set_serial(0x0A1B2C3Du);
        if (state >= 0)
            node.fw.set_state(state);
        // A server is started only if the row wants its port open. With no listener the connection
        // is refused, which yields the "refusé" text expected further down.
        QVERIFY(!dvk || node.start_dvk());
        QVERIFY(!fw || node.start_fw());

        const DiagRun run = diagnose(ip);
        const QString log = dump(run.log);
        QCOMPARE(run.result.verdict, verdict);
        QCOMPARE(run.result.ip, ip);
        QCOMPARE(run.result.ping, ping);
        QCOMPARE(run.result.mac.has_value(), mac);
        if (mac)
            QCOMPARE(*run.result.mac, the_mac);
        // No error text means open, hence the negation.
        QCOMPARE(!run.result.tcp_5000.has_value(), dvk);
        QCOMPARE(!run.result.tcp_5001.has_value(), fw);
        if (!dvk)
            QCOMPARE(*run.result.tcp_5000, QStringLiteral("refusé"));
        // Each value depends on its own port: the DVK number on 5000, the identification and the
        // state on 5001. With the port closed they must have no value at all, not zero.
        QCOMPARE(run.result.sn_dvk.has_value(), dvk);
        QCOMPARE(run.result.sn_ident.has_value(), fw);
        QCOMPARE(run.result.regul_state.has_value(), fw);

        // Every step runs, in its order.
        QCOMPARE(run.steps.size(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(run.steps.at(i).first, i + 1);
        // The fifth step is announced even when port 5001 is closed; only its title changes.
        QCOMPARE(run.steps.at(4).second, fw ? QStringLiteral("État régul + identification (5001)")
                                            : QStringLiteral("État régul — port 5001 indisponible"));
        // Comparing the whole list proves there was exactly one ping, with these arguments and
        // this address.
        QCOMPARE(stubs.ping_calls(), QStringList{QStringLiteral("-c 1 -W 1 ") + ip});

        QCOMPARE(run.log.first().text, QStringLiteral("Ping %1...").arg(ip));
        QVERIFY2(has_line(run.log, ping ? QStringLiteral("  → réponse reçue") : QStringLiteral("  → pas de réponse (hôte, firewall ou IP invalide)"),
                          ping ? "OK" : "WARN"),
                 qPrintable(log));
        QVERIFY2(has_line(run.log, mac ? QStringLiteral("  MAC : ") + the_mac : QStringLiteral("  Aucune MAC : l'IP n'est pas sur le LAN local ou le device ne répond pas à l'ARP."),
                          mac ? "OK" : "WARN"),
                 qPrintable(log));
        if (dvk) {
            QVERIFY2(has_line(run.log, QStringLiteral("  Port 5000 ouvert"), "OK"), qPrintable(log));
            QVERIFY2(has_line(run.log, QStringLiteral("  SN (DVK) : 0A1B2C3D"), "OK"), qPrintable(log));
        } else {
            QVERIFY2(has_line(run.log, QStringLiteral("  Port 5000 : refusé"), "WARN"), qPrintable(log));
        }
        QVERIFY2(has_line(run.log, fw ? QStringLiteral("  Port 5001 ouvert") : QStringLiteral("  Port 5001 : refusé"),
                          fw ? "OK" : "WARN"),
                 qPrintable(log));
        // The rows with an open port 5001 are those that give a state line, so the identification
        // line is checked here too. State 0 alone is logged as "OK"; 1, 2, 3 and 7 are warnings.
        if (!state_line.isEmpty()) {
            QVERIFY2(has_line(run.log, state_line, state == 0 ? "OK" : "WARN"), qPrintable(log));
            QVERIFY2(has_line(run.log, QStringLiteral("  SN (IDENT) : 0A1B2C3D"), "OK"), qPrintable(log));
        }
        // Equal numbers: no mismatch line.
        for (const LogLine &l : run.log)
            QVERIFY2(l.level != QLatin1String("ERR"), qPrintable(log));
        // The log ends with an empty line, then the verdict with its label.
        QCOMPARE(run.log.at(run.log.size() - 2).text, QString());
        QCOMPARE(run.log.last().text, QStringLiteral("━━━  Verdict : ") + _DiagWorker::_verdict_label(verdict));
    }

    // The two serial numbers disagree only when both are known and differ.
    void serial_mismatch_data()
    {
        // sn_ident is the number given on port 5001. The DVK side holds 0x00C0FFEE in every row,
        // so 0x0BADBEEF differs from it and 0x00C0FFEE agrees.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("dvk_answers");
        QTest::addColumn<quint32>("sn_ident");
        QTest::addColumn<bool>("mismatch");
        QTest::newRow("different") << test_ip("11.1") << true << 0x0BADBEEFu << true;
        QTest::newRow("equal") << test_ip("11.2") << true << 0x00C0FFEEu << false;
        QTest::newRow("no DVK number") << test_ip("11.3") << false << 0x0BADBEEFu << false;
        // 0: no number of its own, one controller on both ports as orvela3_sim runs it.
        QTest::newRow("one simulated controller") << test_ip("11.4") << true << 0u << false;
    }
    void serial_mismatch()
    {
        QFETCH(QString, ip);
        QFETCH(bool, dvk_answers);
        QFETCH(quint32, sn_ident);
        QFETCH(bool, mismatch);
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        DiagNode node(ip);
        node.dvk.set_flash_item(33, 0x00C0FFEEu);
        // The port still accepts the connection but gives no answer, so the diagnostic finds it
        // open without a serial number. A number known on one side only must not be reported as a
        // mismatch.
        if (!dvk_answers)
            node.dvk.add_fault(SimFault::silence());
        // With 0 the update side is tied to the DVK side instead of getting a number, and the
        // identification must then show the DVK's value, 00C0FFEE.
        if (sn_ident)
            node.fw.set_serial(sn_ident);
        else
            node.fw.set_dvk_side(&node.dvk);
        QVERIFY(node.start_dvk());
        QVERIFY(node.start_fw());

        const DiagRun run = diagnose(ip);
        const QString log = dump(run.log);
        if (!sn_ident)
            QVERIFY2(has_line(run.log, QStringLiteral("  SN (IDENT) : 00C0FFEE"), "OK"), qPrintable(log));
        const QString err = QStringLiteral("  ⚠ SN DVK ≠ SN IDENT — incohérence détectée");
        QCOMPARE(has_line(run.log, err, QStringLiteral("ERR")), mismatch);
        if (!dvk_answers)
            QVERIFY2(has_line(run.log,
                              QStringLiteral("  DVK : port ouvert mais pas de réponse SN (bootloader peut écouter sans répondre au DVK)"),
                              "WARN"),
                     qPrintable(log));
        // The mismatch line follows the identification's.
        if (mismatch) {
            // Finds the identification line by its prefix, because the number after it varies. The
            // mismatch line must come directly after it, and has_line() could not tell that.
            int ident = -1;
            for (int i = 0; i < run.log.size(); ++i) {
                if (run.log.at(i).text.startsWith(QStringLiteral("  SN (IDENT) : ")))
                    ident = i;
            }
            QVERIFY(ident >= 0);
            QCOMPARE(run.log.at(ident + 1).text, err);
        }
        // The verdict comes from the state read, so a mismatch is logged as an error without
        // changing it.
        QCOMPARE(run.result.verdict, QString::fromLatin1(V_APP_OK));
    }

    // Silence after the state read: both lines of step 5 say so, and the verdict
    // falls to the later rules.
    void silent_update_port()
    {
        // Ping answers, port 5001 is open and port 5000 has no listener. With no state read and
        // one port open, the first rules do not apply and V_PARTIAL remains.
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        stubs.answer_ping({test_ip("12.1")});
        DiagNode node(test_ip("12.1"));
        node.fw.add_fault(SimFwFault::silence(simfw::STATE_READ));
        QVERIFY(node.start_fw());
        const DiagRun run = diagnose(node.ip);
        QVERIFY(has_line(run.log, QStringLiteral("  STATE_READ : pas de réponse"), QStringLiteral("WARN")));
        QVERIFY(has_line(run.log, QStringLiteral("  IDENTIFICATION : pas de réponse"), QStringLiteral("WARN")));
        // The log reports the identification as unanswered although the simulator counted no such
        // request: after the silent state read, none reached it.
        QCOMPARE(node.fw.count(simfw::IDENTIFICATION), 0);
        QCOMPARE(run.result.verdict, QString::fromLatin1(V_PARTIAL));
    }

    // ------------------------------------------------------------ ARP scan

    void arp_scan_identifies_maker_controllers()
    {
        // Six ARP lines are fed in, in Linux and Windows form. One belongs to another maker and
        // one repeats app's address with another MAC, which leaves four candidates: 20.1, 20.2,
        // 20.4 and 20.3, in that order.
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        DiagNode app(test_ip("20.1"));
        app.fw.set_serial(0x1111u);
        QVERIFY(app.start_fw());
        DiagNode boot(test_ip("20.2"));
        boot.fw.set_serial(0x2222u);
        boot.fw.set_state(STATE_BOOTLOADER);
        QVERIFY(boot.start_fw());
        DiagNode state_only(test_ip("20.3"));
        state_only.fw.add_fault(SimFwFault::silence(simfw::IDENTIFICATION));
        QVERIFY(state_only.start_fw());
        // This device has a listening server on purpose: the zero connections checked at the end
        // then show that the worker left it alone, not that it could not be reached.
        DiagNode other_maker(test_ip("20.5"));
        QVERIFY(other_maker.start_fw());
        // test_ip("20.4"): a maker MAC whose port 5001 refuses.
        stubs.set_arp_output(linux_arp_line(app.ip, MAKER.toLower() + "b0:01") + windows_arp_line(boot.ip, QString(MAKER + "CF-FF").replace(':', '-')) + linux_arp_line(test_ip("20.4"), MAKER + "C0:00") + linux_arp_line(other_maker.ip, QStringLiteral("00:11:22:33:B0:01")) + linux_arp_line(state_only.ip, MAKER + "C5:5C") + linux_arp_line(app.ip, MAKER + "B0:99"));

        _ArpScanWorker worker;
        QSignalSpy found(&worker, &_ArpScanWorker::device_found);
        QSignalSpy progress(&worker, &_ArpScanWorker::progress);
        QSignalSpy done(&worker, &_ArpScanWorker::finished);
        worker.run();

        QCOMPARE(done.size(), 1);
        // finished carries the number of controllers reported, not of candidates: 20.4 refuses the
        // connection and is left out, so 4 candidates give 3.
        QCOMPARE(done.at(0).at(0).toInt(), 3);
        // Progress counts every candidate, the refusing one included, as 1 to 4 out of 4.
        QCOMPARE(progress.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(progress.at(i).at(0).toInt(), i + 1);
            QCOMPARE(progress.at(i).at(1).toInt(), 4);
        }
        QCOMPARE(found.size(), 3);
        // Controllers are reported in the order of the ARP lines. For the address listed twice the
        // first MAC, ending in B0:01, is the one kept.
        const auto a = found.at(0).at(0).value<DetectedController>();
        QCOMPARE(a.ip, app.ip);
        QCOMPARE(a.mac, MAKER + "B0:01");
        QCOMPARE(a.sn, std::optional<quint32>(0x1111u));
        QCOMPARE(a.state, std::optional<int>(STATE_APP));
        const auto b = found.at(1).at(0).value<DetectedController>();
        QCOMPARE(b.ip, boot.ip);
        // The Windows line wrote this MAC with dashes; it is reported with colons.
        QCOMPARE(b.mac, MAKER + "CF:FF");
        QCOMPARE(b.state, std::optional<int>(STATE_BOOTLOADER));
        const auto c = found.at(2).at(0).value<DetectedController>();
        QCOMPARE(c.ip, state_only.ip);
        // A controller that gives its state but not its identification is still reported, with its
        // serial number left unset.
        QCOMPARE(c.state, std::optional<int>(STATE_APP));
        QCOMPARE(c.sn, std::optional<quint32>());
        // Another maker's device is never contacted.
        QCOMPARE(other_maker.fw_server.connections_accepted(), 0);
        QCOMPARE(stubs.arp_calls().size(), 1);
    }

    // A table without a maker MAC must still end with finished(0), and no progress is emitted.
    void arp_scan_without_candidates()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        stubs.set_arp_output(linux_arp_line(test_ip("21.1"), QStringLiteral("00:11:22:33:B0:01")));
        _ArpScanWorker worker;
        QSignalSpy progress(&worker, &_ArpScanWorker::progress);
        QSignalSpy done(&worker, &_ArpScanWorker::finished);
        worker.run();
        QCOMPARE(progress.size(), 0);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toInt(), 0);
    }

    // A stop lets the candidate under way finish, then ends the scan.
    void arp_scan_stop()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        DiagNode first(test_ip("22.1"));
        QVERIFY(first.start_fw());
        DiagNode second(test_ip("22.2"));
        QVERIFY(second.start_fw());
        stubs.set_arp_output(linux_arp_line(first.ip, MAKER + "B0:01") + linux_arp_line(second.ip, MAKER + "B0:02"));
        _ArpScanWorker worker;
        QSignalSpy found(&worker, &_ArpScanWorker::device_found);
        QSignalSpy done(&worker, &_ArpScanWorker::finished);
        // Worker and test share a thread, so this runs inside the worker's emission, while run()
        // is still under way. The stop request therefore arrives at the first candidate, before
        // the second is contacted.
        connect(&worker, &_ArpScanWorker::progress, this, [&worker](int n, int) {
            if (n == 1)
                worker.stop();
        });
        worker.run();
        QCOMPARE(found.size(), 1);
        QCOMPARE(done.at(0).at(0).toInt(), 1);
        // The second controller is listening and would have accepted, so zero connections shows
        // that the scan ended before it.
        QCOMPARE(second.fw_server.connections_accepted(), 0);
    }

    // ------------------------------------------------------------ relaunch

    // The application answers on the seventh poll.
    void relaunch_success()
    {
        // The simulator reports the transition six times, then the application: passes 1 to 6 log
        // the transition and pass 7 ends the wait.
        DiagNode node(test_ip("30.1"));
        node.fw.set_state(STATE_BOOTLOADER);
        node.fw.set_transition_reports(6);
        QVERIFY(node.start_fw());
        const BootRun run = relaunch(node.ip);
        const QString log = dump(run.log);
        QCOMPARE(run.finished, 1);
        QVERIFY2(run.success, qPrintable(log));
        QCOMPARE(run.message, QStringLiteral("Relance de l'application réussie."));
        QCOMPARE(run.log.at(0).text, QStringLiteral("  Envoi STATE_WRITE(APP)..."));
        QCOMPARE(run.log.at(1).text, QStringLiteral("  STATE_WRITE accepté — attente du reboot…"));
        QCOMPARE(run.log.at(1).level, QStringLiteral("OK"));
        QVERIFY2(has_line(run.log, QStringLiteral("  ... 6s — Transition → Application"), "INFO"), qPrintable(log));
        QVERIFY2(has_line(run.log, QStringLiteral("  ... 7s — Application"), "INFO"), qPrintable(log));
        // Polling must stop once the application is seen, so there is no eighth pass.
        QVERIFY(!has_line(run.log, QStringLiteral("  ... 8s — Application"), "INFO"));
        QCOMPARE(run.log.last().text, QStringLiteral("  ✓ Mode Application atteint"));
        QCOMPARE(node.fw.state(), STATE_APP);
        // The state write asked for type 1, state 3.
        for (const SimFwRequest &r : node.fw.requests()) {
            // The recorded requests also include the state reads, so the others are skipped. The
            // requested state is byte 6 of the raw frame; both sides are cast to quint8 because
            // QCOMPARE needs identical types.
            if (r.command == simfw::STATE_WRITE) {
                QCOMPARE(r.fw_type, FW_TYPE_APP_REGUL);
                QCOMPARE(quint8(r.bytes.at(6)), quint8(STATE_GOING_APP));
            }
        }
        // Without this count the loop above would also pass if no state write had been sent.
        QCOMPARE(node.fw.count(simfw::STATE_WRITE), 1);
    }

    // message is the text sent with finished, last_line the closing log line. setup is a keyword
    // that relaunch_failures() turns into a simulator fault.
    void relaunch_failures_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("refused with ACK 5") << test_ip("31.1") << "refuse"
                                            << "Basculement refusé : Erreur état"
                                            << "  STATE_WRITE refusé : Erreur état";
        QTest::newRow("silent state write") << test_ip("31.2") << "silent_write"
                                            << "Pas de réponse au basculement APP."
                                            << "  Pas de réponse au STATE_WRITE";
        QTest::newRow("no port 5001") << test_ip("31.3") << "no_port"
                                      << "Connexion 5001 impossible."
                                      << "  Impossible d'ouvrir TCP 5001";
        QTest::newRow("stays in transition") << test_ip("31.4") << "stuck"
                                             << "Timeout : l'application n'a pas démarré. L'appli flashée est probablement corrompue."
                                             << "  ✗ Timeout 20s : le contrôleur reste en bootloader";
        QTest::newRow("silent during the whole wait") << test_ip("31.5") << "silent_reads"
                                                      << "Timeout : l'application n'a pas démarré. L'appli flashée est probablement corrompue."
                                                      << "  ✗ Timeout 20s : le contrôleur reste en bootloader";
    }
    void relaunch_failures()
    {
        QFETCH(QString, ip);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(QString, last_line);
        DiagNode node(ip);
        node.fw.set_state(STATE_BOOTLOADER);
        // Faults are set before the server starts. "no_port" matches no branch: its failure comes
        // from the server not being started just below.
        if (setup == QLatin1String("refuse"))
            node.fw.add_fault(SimFwFault::refuse(simfw::STATE_WRITE, ACK_ERR_STATE));
        else if (setup == QLatin1String("silent_write"))
            node.fw.add_fault(SimFwFault::silence(simfw::STATE_WRITE));
        else if (setup == QLatin1String("stuck"))
            node.fw.set_stuck_in_transition(true);
        else if (setup == QLatin1String("silent_reads"))
            node.fw.add_fault(SimFwFault::close(simfw::STATE_READ));
        QVERIFY(setup == QLatin1String("no_port") || node.start_fw());

        const BootRun run = relaunch(ip);
        const QString log = dump(run.log);
        QCOMPARE(run.finished, 1);
        QVERIFY(!run.success);
        QCOMPARE(run.message, message);
        QCOMPARE(run.log.last().text, last_line);
        QCOMPARE(run.log.last().level, QStringLiteral("ERR"));
        // Only these two setups get past the state write and reach the wait. The other three fail
        // earlier and have no passes to count.
        if (setup == QLatin1String("stuck") || setup == QLatin1String("silent_reads")) {
            int passes = 0;
            for (const LogLine &l : run.log) {
                if (l.text.startsWith(QStringLiteral("  ... ")))
                    ++passes;
            }
            // The wait is limited to 20 passes. The line before last must be number 20, so the
            // timeout message follows the final pass directly.
            QCOMPARE(passes, 20);
            QVERIFY2(has_line(run.log, QStringLiteral("  ... 1s — ") + (setup == QLatin1String("stuck") ? QStringLiteral("Transition → Application") : QStringLiteral("pas de réponse")),
                              setup == QLatin1String("stuck") ? "INFO" : "WARN"),
                     qPrintable(log));
            QVERIFY2(run.log.at(run.log.size() - 2).text.startsWith(QStringLiteral("  ... 20s — ")), qPrintable(log));
        }
    }

    // Once the controller is gone the passes reconnect, and say so.
    void relaunch_reconnects()
    {
        // The controller is set to stay in transition, so it cannot reach the application and end
        // the wait early.
        DiagNode node(test_ip("32.1"));
        node.fw.set_state(STATE_BOOTLOADER);
        node.fw.set_stuck_in_transition(true);
        QVERIFY(node.start_fw());
        _BootToAppWorker worker(node.ip, std::chrono::milliseconds(5));
        QSignalSpy done(&worker, &_BootToAppWorker::finished);
        QStringList lines;
        // The handler runs synchronously inside run(), so the server is stopped as soon as the
        // accepted state write is logged and the first pass already finds it gone.
        connect(&worker, &_BootToAppWorker::log_msg, this, [&](const QString &text, const QString &) {
            lines << text;
            if (text.startsWith(QStringLiteral("  STATE_WRITE accepté")))
                node.fw_server.stop();
        });
        worker.run();
        QCOMPARE(done.size(), 1);
        // First and last pass are both checked: the worker goes on trying to reconnect until the
        // end of the wait and does not give up after one failure.
        QVERIFY(lines.contains(QStringLiteral("  ... 1s — reconnexion...")));
        QVERIFY(lines.contains(QStringLiteral("  ... 20s — reconnexion...")));
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included here, after the
// class, under a name that follows the file's.
ORVELA_TEST_MAIN_NO_WIDGETS(TestDiagWorkers)
#include "tst_diag_workers.moc"
