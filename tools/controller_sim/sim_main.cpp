// orvela3_sim: the simulated controller on TCP, for manual runs of the tool.
#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_serial.h"
#include "sim_tcp_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <csignal>
#include <list>
#include <cstdio>
#include <pthread.h>

// Runs in one straight line: options are checked, a controller is put behind a DVK listener and a
// firmware-update listener, further controllers and a pseudo-terminal are added on request, and
// the main thread then sleeps in sigwait until SIGINT or SIGTERM. No Qt event loop is entered.
// Exit code 2 means a bad argument, 1 a listener or pseudo-terminal that could not be opened, 0 a
// stop by signal.
int main(int argc, char **argv)
{
    // Blocked before any thread starts so that only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // New threads inherit this mask. A thread with these signals unblocked could take one with its
    // default action, ending the process before the stop calls at the end of main.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("orvela3_sim");
    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated ORVELA3 controller (DVK over TCP, optionally over a pseudo-terminal).");
    parser.addHelpOption();
    const QCommandLineOption host_opt("host", "Loopback address to listen on (127.x.y.z).", "address", "127.0.0.1");
    const QCommandLineOption port_opt("port", "TCP port (0 picks a free one).", "port", "5000");
    const QCommandLineOption serial_opt("serial",
                                        "Also serve the same controller on a pseudo-terminal; with a path, "
                                        "a symbolic link to it is made there.",
                                        "link", "");
    parser.addOption(host_opt);
    parser.addOption(port_opt);
    parser.addOption(serial_opt);
    const QCommandLineOption fw_port_opt("fw-port", "TCP port of the firmware-update side (0 picks a free one).",
                                         "port", "5001");
    parser.addOption(fw_port_opt);
    const QCommandLineOption count_opt("count",
                                       "Also serve further controllers (DVK only) on the next loopback addresses, "
                                       "each with its own serial number, MAC addresses and BACnet id, slaves of "
                                       "the first one; for trying a network scan by hand.",
                                       "n", "1");
    parser.addOption(count_opt);
    const QCommandLineOption still_opt("still", "Hold the live values still (they drift slowly by default).");
    parser.addOption(still_opt);
    parser.process(app);

    const QString host = parser.value(host_opt);
    QHostAddress addr;
    if (!addr.setAddress(host) || addr.protocol() != QAbstractSocket::IPv4Protocol
        || (addr.toIPv4Address() >> 24) != 127) {
        std::fprintf(stderr, "orvela3_sim: refusing non-loopback host %s\n", qPrintable(host));
        return 2;
    }
    bool ok = false;
    const uint port = parser.value(port_opt).toUInt(&ok);
    // The range test has to precede the cast to quint16: 65536 would wrap to 0 and pick a free
    // port instead of failing.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "orvela3_sim: invalid port %s\n", qPrintable(parser.value(port_opt)));
        return 2;
    }

    const bool drift = !parser.isSet(still_opt);
    SimController controller;
    controller.set_drift(drift);
    SimTcpServer server(controller);
    if (!server.start(host, quint16(port))) {
        std::fprintf(stderr, "orvela3_sim: cannot listen on %s:%u\n", qPrintable(host), port);
        return 1;
    }
    std::printf("orvela3_sim listening on %s:%u\n", qPrintable(host), unsigned(server.port()));

    const uint fw_port = parser.value(fw_port_opt).toUInt(&ok);
    if (!ok || fw_port > 65535) {
        std::fprintf(stderr, "orvela3_sim: invalid port %s\n", qPrintable(parser.value(fw_port_opt)));
        return 2;
    }
    SimFwController fw_controller;
    // Locals are destroyed in reverse order, so controller, declared earlier, outlives
    // fw_controller and this pointer to it.
    fw_controller.set_dvk_side(&controller);
    SimFwServer fw_server(fw_controller);
    if (!fw_server.start(host, quint16(fw_port))) {
        std::fprintf(stderr, "orvela3_sim: cannot listen on %s:%u\n", qPrintable(host), fw_port);
        return 1;
    }
    std::printf("orvela3_sim firmware update on %s:%u\n", qPrintable(host), unsigned(fw_server.port()));

    const uint count = parser.value(count_opt).toUInt(&ok);
    if (!ok || count < 1 || count > 254) {
        std::fprintf(stderr, "orvela3_sim: invalid count %s\n", qPrintable(parser.value(count_opt)));
        return 2;
    }
    // The first controller is the BACnet master of the others.
    if (count > 1) {
        // Parameter 117 numbers the controllers: 1 here, then 1 + i in the loop, so a count of 3
        // gives 1, 2 and 3. Parameter 118 is 1 on all of them. A lone controller keeps its own
        // values.
        controller.set_parameter(117, 1);
        controller.set_parameter(118, 1);
    }
    // A list never moves its elements, so references to a controller stay valid as more are added.
    // The servers are declared second and therefore destroyed before the controllers they serve.
    std::list<SimController> more;
    std::list<SimTcpServer> more_servers;
    for (uint i = 1; i < count; ++i) {
        const quint32 word = addr.toIPv4Address() + i;
        if ((word >> 24) != 127)
            break;
        const QString more_host = QHostAddress(word).toString();
        SimController &c = more.emplace_back();
        c.set_drift(drift, 1 + i);
        c.set_flash_item(33, c.flash_item(33).value_or(0) + i);
        c.set_flash_item(36, c.flash_item(36).value_or(0) + i);
        c.set_flash_item(14, c.flash_item(14).value_or(0) + i);
        c.set_parameter(117, quint16(1 + i));
        c.set_parameter(118, 1);
        QByteArray desc = QStringLiteral("Contrôleur %1").arg(i + 1).toLatin1();
        // Latin-1 keeps the accented letter at one byte, so "Contrôleur 2" is 12 bytes and gets 10
        // NULs to fill the 22-byte description. Even a three-digit number leaves room.
        desc.append(QByteArray(22 - desc.size(), '\0'));
        c.set_description(1, desc);
        SimTcpServer &srv = more_servers.emplace_back(c);
        // This passes the requested port, not the one the first server got: with port 0 each
        // further server picks its own.
        if (!srv.start(more_host, quint16(port))) {
            std::fprintf(stderr, "orvela3_sim: cannot listen on %s:%u\n", qPrintable(more_host), port);
            return 1;
        }
        std::printf("orvela3_sim listening on %s:%u\n", qPrintable(more_host), unsigned(srv.port()));
    }

    SimSerialServer serial(controller);
    if (parser.isSet(serial_opt)) {
        if (!serial.start(parser.value(serial_opt))) {
            std::fprintf(stderr, "orvela3_sim: cannot open a pseudo-terminal\n");
            return 1;
        }
        std::printf("orvela3_sim serial port %s\n", qPrintable(serial.port_name()));
    }
    // Piped output is block-buffered, and without the flush a script waiting for the chosen ports
    // would see nothing while sigwait blocks.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // The front ends are shut down while all the controllers still exist.
    serial.stop();
    more_servers.clear();
    fw_server.stop();
    server.stop();
    return 0;
}
