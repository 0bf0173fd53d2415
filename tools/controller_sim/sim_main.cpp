// orvela3_sim: the simulated controller on TCP, for manual runs of the tool.
#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_serial.h"
#include "sim_tcp_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char **argv)
{
    // Blocked before any thread starts so that only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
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
    if (!ok || port > 65535) {
        std::fprintf(stderr, "orvela3_sim: invalid port %s\n", qPrintable(parser.value(port_opt)));
        return 2;
    }

    SimController controller;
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
    SimFwServer fw_server(fw_controller);
    if (!fw_server.start(host, quint16(fw_port))) {
        std::fprintf(stderr, "orvela3_sim: cannot listen on %s:%u\n", qPrintable(host), fw_port);
        return 1;
    }
    std::printf("orvela3_sim firmware update on %s:%u\n", qPrintable(host), unsigned(fw_server.port()));

    SimSerialServer serial(controller);
    if (parser.isSet(serial_opt)) {
        if (!serial.start(parser.value(serial_opt))) {
            std::fprintf(stderr, "orvela3_sim: cannot open a pseudo-terminal\n");
            return 1;
        }
        std::printf("orvela3_sim serial port %s\n", qPrintable(serial.port_name()));
    }
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    serial.stop();
    fw_server.stop();
    server.stop();
    return 0;
}
