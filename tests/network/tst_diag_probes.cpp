// The diagnostic's probes: the address check, ping and ARP through the
// stand-in commands, the maker-MAC test, the TCP probe's outcomes, the serial
// number over DVK and the port-5001 identification against simulated controllers.

#include "folder_test_main.h"
#include "network/qt_diagnostic.h"
#include "support_diag.h"

#include "firmware/tcp_update_driver.h"
#include "test_addresses.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

using namespace qt_diagnostic;

namespace {

// A listening socket on a loopback address; `backlog_full` fills its accept
// queue so that a further connect gets no answer at all.
struct Listener
{
    // Stays -1 until the constructor opens the socket, and the destructor closes only a descriptor
    // that is not negative.
    int fd = -1;
    // These connections are held until destruction: closing one earlier could free the place it
    // takes in the accept queue.
    std::vector<int> clients;
    // Chosen by the system. It stays 0 when bind or listen fails, which is why the tests check it
    // before they probe.
    quint16 port = 0;

    // The constructor cannot return a failure, so it leaves `port` at 0 instead. Nothing calls
    // accept here: the kernel completes a handshake by itself as long as the queue has room.
    Listener(const QString &ip, bool backlog_full)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // `sin_port` keeps the zero from the initialiser, which asks the system for a free port
        // and so avoids clashes with other listeners.
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip.toLatin1().constData(), &a.sin_addr);
        // The backlog of 0 keeps the accept queue as short as the system allows, so a few clients
        // are enough to fill it.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0)
            return;
        // Reads the chosen port back into `a`. The filling loop connects to this same address, so
        // it relies on this call too.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        if (!backlog_full)
            return;
        // Four attempts are more than a queue of backlog 0 holds. The first takes the room there
        // is, and the later ones stay pending because nothing accepts.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, since a connect that finds the queue full would otherwise hold up the
            // constructor.
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            clients.push_back(c);
        }
    }
    ~Listener()
    {
        for (int c : clients)
            ::close(c);
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

// Qt Test runs the private slots in their order of declaration, and a slot named with `_data`
// supplies the rows for the test of the same name. Because Q_OBJECT stands in a .cpp file, the moc
// output has to be included after the class.
class TestDiagProbes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Empties the settings store that `maker_prefix_setting` writes to. A prefix left there by an
    // interrupted run would otherwise replace the default that the `maker_mac` rows are built on.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("FELDRY"), QStringLiteral("ORVELA3 BenchKit"))
            .clear();
    }

    void address_check_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.168.1.10" << true;
        QTest::newRow("zeros") << "0.0.0.0" << true;
        QTest::newRow("top") << "255.255.255.255" << true;
        QTest::newRow("octet over 255") << "192.168.1.300" << false;
        // Some address parsers read a leading zero as octal, so "01" is refused even where its
        // value would be the same.
        QTest::newRow("leading zero") << "192.168.01.2" << false;
        QTest::newRow("ipv6") << "fe80::1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("three parts") << "192.168.1" << false;
        QTest::newRow("five parts") << "1.2.3.4.5" << false;
        // The classic inet_aton accepts this form and the hexadecimal one below, reading both as
        // 127.0.0.1. The check has to be stricter than that.
        QTest::newRow("short form") << "127.1" << false;
        QTest::newRow("hex") << "0x7f.0.0.1" << false;
        QTest::newRow("sign") << "1.2.3.-4" << false;
        QTest::newRow("blank inside") << "1.2. 3.4" << false;
        QTest::newRow("trailing dot") << "1.2.3.4." << false;
        QTest::newRow("option") << "-c 9 1.2.3.4" << false;
        QTest::newRow("shell text") << "1.2.3.4;ls" << false;
        // The first character is the Arabic-Indic digit one. Unicode counts it as a decimal digit,
        // so a test such as QChar::isDigit would let it through.
        QTest::newRow("other digits") << QString::fromUtf8("١.2.3.4") << false;
    }
    void address_check()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(is_strict_ipv4(text), valid);
    }

    void ping_arguments_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("args");
        // The Windows ping takes its time-out in milliseconds, so 700 is passed on unchanged.
        QTest::newRow("windows") << 700 << true << QStringList{"-n", "1", "-w", "700", "10.0.0.7"};
        // Here -W counts in seconds: 700 ms holds no whole second, and the value is raised to 1
        // rather than passed as 0.
        QTest::newRow("linux default") << 700 << false << QStringList{"-c", "1", "-W", "1", "10.0.0.7"};
        // Fractions are cut, not rounded up: 2500 ms gives 2.
        QTest::newRow("linux whole seconds") << 2500 << false << QStringList{"-c", "1", "-W", "2", "10.0.0.7"};
    }
    void ping_arguments()
    {
        QFETCH(int, ms);
        QFETCH(bool, windows);
        QFETCH(QStringList, args);
        QCOMPARE(_ping_arguments(QStringLiteral("10.0.0.7"), ms, windows), args);
    }

    void arp_arguments()
    {
        // Without -n, the Linux arp may try to turn addresses into host names, which is slow and
        // would hide the address being looked for.
        QCOMPARE(_arp_arguments(true), QStringList{QStringLiteral("-a")});
        QCOMPARE(_arp_arguments(false), (QStringList{QStringLiteral("-a"), QStringLiteral("-n")}));
    }

    // The command runs with its arguments as given, its exit code decides.
    void ping_through_the_command()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        stubs.answer_ping({test_ip("0.1")});
        QVERIFY(_ping_once(test_ip("0.1")));
        // This address is not in the list of answered ones, so the script ends with exit code 1.
        QVERIFY(!_ping_once(test_ip("0.2"), 2500));
        // The first call shows the default time-out becoming "-W 1", the second 2500 ms becoming
        // "-W 2".
        QCOMPARE(stubs.ping_calls(), (QStringList{"-c 1 -W 1 " + test_ip("0.1"), "-c 1 -W 2 " + test_ip("0.2")}));
    }

    // An address that fails the check never reaches the command line.
    void ping_refuses_unchecked_addresses()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        stubs.answer_ping({QStringLiteral("-c")});
        QVERIFY(!_ping_once(test_ip("0.1") + QStringLiteral(" -c")));
        QVERIFY(!_ping_once(QStringLiteral("-c")));
        QVERIFY(!_ping_once(QStringLiteral("127.083.0.1")));
        // The scripts append a line on every run, so an empty list shows that the command was not
        // started at all, not merely that it failed.
        QVERIFY(stubs.ping_calls().isEmpty());
        QVERIFY(!_arp_lookup(test_ip("0.1") + QStringLiteral(";x")).has_value());
        QVERIFY(stubs.arp_calls().isEmpty());
    }

    // A command that hangs is killed at its time-out and counts as no answer.
    void ping_overrun_is_no_answer()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        stubs.answer_ping({test_ip("0.1")});
        // The script replaces itself with a sleep of 20 seconds before it looks at the answered
        // addresses. Left alone, it would end with exit code 0, so a false result also shows that
        // the command was cut short.
        stubs.delay_ping(20);
        QElapsedTimer t;
        t.start();
        QVERIFY(!_ping_once(test_ip("0.1")));
        // The limit is half the sleep, which leaves a slow machine ample room while still ruling
        // out a full wait.
        QVERIFY2(t.elapsed() < 10000, "the hanging command was not cut at its time-out");
    }

    void missing_commands_give_nothing()
    {
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        qputenv("PATH", QFile::encodeName(empty.path()));
        const bool pinged = _ping_once(test_ip("0.1"));
        const QString listing = _arp_run();
        // Restored before the checks: a failing QVERIFY returns from the function at once and
        // would leave the later tests without their PATH.
        qputenv("PATH", path);
        QVERIFY(!pinged);
        QVERIFY(listing.isEmpty());
    }

    void arp_lookup_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");  // empty: nothing
        QTest::newRow("linux line") << "192.168.1.20"
                                    << "00:1A:2B:3C:4D:5E";
        QTest::newRow("windows dashes, lower case") << "192.168.1.30"
                                                    << "AA:BB:CC:0D:0E:0F";
        QTest::newRow("exact address, not a prefix of it") << "192.168.1.2"
                                                           << "";
        // The listing has this address twice, first as incomplete and then with a MAC. The search
        // must go on after the first line.
        QTest::newRow("matching line without MAC passed over") << "192.168.1.40"
                                                               << "11:22:33:44:55:66";
        QTest::newRow("interface line has no MAC") << "192.168.1.5"
                                                   << "";
        QTest::newRow("absent") << "192.168.1.99"
                                << "";
    }
    void arp_lookup()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        const QString listing = QStringLiteral("Interface : 192.168.1.5 --- 0x4\r\n"
                                               "  Adresse Internet      Adresse physique      Type\r\n")
                                + linux_arp_line(QStringLiteral("192.168.1.20"), QStringLiteral("00:1a:2b:3c:4d:5e")) + windows_arp_line(QStringLiteral("192.168.1.30"), QStringLiteral("aa-bb-cc-0d-0e-0f")) + QStringLiteral("? (192.168.1.40) at <incomplete> on eth0\n") + linux_arp_line(QStringLiteral("192.168.1.40"), QStringLiteral("11:22:33:44:55:66")) + linux_arp_line(QStringLiteral("192.168.1.21"), QStringLiteral("00:00:00:00:00:21"));
        const std::optional<QString> found = _arp_lookup_in(listing, ip);
        // A lookup without result becomes a null QString, which compares equal to the empty text
        // of the rows that expect nothing.
        QCOMPARE(found.value_or(QString()), mac);
    }

    void arp_table_filters()
    {
        const QString listing = linux_arp_line(QStringLiteral("192.168.1.20"), QStringLiteral("00:1a:2b:3c:4d:5e")) + windows_arp_line(QStringLiteral("224.0.0.22"), QStringLiteral("01-00-5e-00-00-16")) + windows_arp_line(QStringLiteral("239.255.255.250"), QStringLiteral("01-00-5e-7f-ff-fa")) + windows_arp_line(QStringLiteral("192.168.1.255"), QStringLiteral("ff-ff-ff-ff-ff-ff")) + windows_arp_line(QStringLiteral("0.0.0.0"), QStringLiteral("00-00-00-00-00-00")) + windows_arp_line(QStringLiteral("192.168.1.300"), QStringLiteral("00-00-00-00-00-01")) + windows_arp_line(QStringLiteral("10.1.2.3"), QStringLiteral("02-fe-1d-00-b0-01")) + linux_arp_line(QStringLiteral("192.168.1.20"), QStringLiteral("99:99:99:99:99:99")) + QStringLiteral("? (10.1.2.4) at <incomplete> on eth0\n");
        const QList<std::pair<QString, QString>> expected{
            {QStringLiteral("192.168.1.20"), QStringLiteral("00:1A:2B:3C:4D:5E")},
            {QStringLiteral("10.1.2.3"), QStringLiteral("02:FE:1D:00:B0:01")},
        };
        QCOMPARE(_arp_table_in(listing), expected);
    }

    // The listing is read anew through the command for each lookup.
    void arp_through_the_command()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        stubs.set_arp_output(linux_arp_line(test_ip("0.9"), QStringLiteral("02:fe:1d:00:b1:02")));
        QCOMPARE(_arp_lookup(test_ip("0.9")).value_or(QString()), QStringLiteral("02:FE:1D:00:B1:02"));
        QCOMPARE(_arp_table().size(), 1);
        QCOMPARE(stubs.arp_calls(), (QStringList{"-a -n", "-a -n"}));
    }

    void maker_mac_data()
    {
        // The accepted tails run from B0:00 to CF:FF, both included. AF:FF and D0:00 are the
        // nearest values outside.
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("maker");
        QTest::newRow("lowest tail") << MAKER + "B0:00" << true;
        QTest::newRow("highest tail") << MAKER + "CF:FF" << true;
        QTest::newRow("below") << MAKER + "AF:FF" << false;
        QTest::newRow("above") << MAKER + "D0:00" << false;
        QTest::newRow("lower case, dashes") << QString(MAKER + "c1:2a").toLower().replace(':', '-') << true;
        QTest::newRow("other maker") << "00:11:22:33:B0:00" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("tail not hexadecimal") << MAKER + "BZ:00" << false;
        QTest::newRow("prefix alone") << MAKER << false;
        // Number parsers often accept a leading plus sign, so "+B" tests that both characters must
        // be hexadecimal digits.
        QTest::newRow("tail with a sign") << MAKER + "+B:00" << false;
    }
    void maker_mac()
    {
        QFETCH(QString, mac);
        QFETCH(bool, maker);
        QCOMPARE(_is_feldry_mac(mac), maker);
    }

    // The prefix is a setting; an unusable one leaves the default in force.
    void maker_prefix_setting()
    {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("FELDRY"), QStringLiteral("ORVELA3 BenchKit"));
        s.setValue(QString::fromLatin1(FELDRY_MAC_PREFIX_KEY), QStringLiteral("0a:1b:2c:3d:"));
        s.sync();
        QCOMPARE(FELDRY_MAC_PREFIX(), QStringLiteral("0A:1B:2C:3D:"));
        QVERIFY(_is_feldry_mac(QStringLiteral("0A:1B:2C:3D:B0:00")));
        // The setting replaces the default prefix; it does not add a second one.
        QVERIFY(!_is_feldry_mac(MAKER + "B0:00"));
        // Only three octets and no closing colon, where the usable value above had four and ended
        // with one.
        s.setValue(QString::fromLatin1(FELDRY_MAC_PREFIX_KEY), QStringLiteral("0A:1B:2C"));
        s.sync();
        QCOMPARE(FELDRY_MAC_PREFIX(), MAKER);
        // Puts the default back for whatever reads the prefix afterwards.
        s.remove(QString::fromLatin1(FELDRY_MAC_PREFIX_KEY));
    }

    void tcp_probe_outcomes()
    {
        Listener open(test_ip("1.1"), false);
        QVERIFY(open.port != 0);
        // An empty optional means that the connection was made; otherwise it holds the reason as
        // text.
        QCOMPARE(_tcp_probe(test_ip("1.1"), open.port), std::optional<QString>());

        // Nothing listens there: the system refuses at once.
        QCOMPARE(_tcp_probe(test_ip("1.2"), 5000).value_or(QString()), QStringLiteral("refusé"));

        Listener full(test_ip("1.3"), true);
        QVERIFY(full.port != 0);
        QElapsedTimer t;
        t.start();
        QCOMPARE(_tcp_probe(test_ip("1.3"), full.port, 0.3).value_or(QString()), QStringLiteral("timeout"));
        // Shows that the probe really waited. The bound is 50 ms under the 0.3 s asked for, to
        // allow for timer tolerance.
        QVERIFY(t.elapsed() >= 250);

        // Ports end at 65535. Cut down to 16 bits, 70000 would become 4464 and the probe would try
        // a wrong port, so an error is expected instead.
        QCOMPARE(_tcp_probe(test_ip("1.2"), 70000).value_or(QString()), QStringLiteral("erreur (EINVAL)"));
        // The port does listen, so only the trailing blank can cause the error. The code in
        // brackets is left open.
        QVERIFY(_tcp_probe(test_ip("1.1") + QStringLiteral(" "), open.port).value_or(QString()).startsWith(QStringLiteral("erreur (")));
    }

    void serial_over_dvk()
    {
        DiagNode node(test_ip("2.1"));
        node.dvk.set_flash_item(33, 0x00C0FFEEu);
        QVERIFY(node.start_dvk());
        QCOMPARE(_read_sn_dvk(node.ip, 0.6), std::optional<quint32>(0x00C0FFEEu));

        // From here on the controller is connected but gives no reply, which must end as no serial
        // number once the 0.3 s are over.
        node.dvk.add_fault(SimFault::silence());
        QCOMPARE(_read_sn_dvk(node.ip, 0.3), std::optional<quint32>());
        // No controller there: the session's connection error is no serial number.
        QCOMPARE(_read_sn_dvk(test_ip("2.2"), 0.3), std::optional<quint32>());
    }

    void identify_on_port_5001()
    {
        DiagNode node(test_ip("3.1"));
        node.fw.set_serial(0x12345678u);
        node.fw.set_state(STATE_BOOTLOADER);
        QVERIFY(node.start_fw());
        auto [state, sn] = _tcp5001_identify(node.ip, 0.7);
        QCOMPARE(state, std::optional<int>(STATE_BOOTLOADER));
        QCOMPARE(sn, std::optional<quint32>(0x12345678u));

        // Silence after the state read closes the link: no identification is sent.
        node.fw.clear_requests();
        // `clear_requests` above resets the record, so the count of identifications below covers
        // this call alone.
        node.fw.add_fault(SimFwFault::silence(simfw::STATE_READ));
        std::tie(state, sn) = _tcp5001_identify(node.ip, 0.3);
        QVERIFY(!state && !sn);
        QCOMPARE(node.fw.count(simfw::IDENTIFICATION), 0);

        // The silence on the state read has to go first, or the call would again end before it
        // reaches the identification.
        node.fw.clear_faults();
        node.fw.add_fault(SimFwFault::silence(simfw::IDENTIFICATION));
        std::tie(state, sn) = _tcp5001_identify(node.ip, 0.3);
        // The two results are independent: a state already read is still returned when the
        // identification gets no answer.
        QCOMPARE(state, std::optional<int>(STATE_BOOTLOADER));
        QVERIFY(!sn);

        // No simulated controller was started at this address, so there is not even a state to
        // report.
        std::tie(state, sn) = _tcp5001_identify(test_ip("3.2"), 0.3);
        QVERIFY(!state && !sn);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestDiagProbes)
#include "tst_diag_probes.moc"
