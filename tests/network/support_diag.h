#pragma once

// What the diagnostic tests stand on: stand-ins for the system's "ping" and
// "arp", first on the PATH, that record their arguments and answer as told;
// and simulated controllers on private loopback addresses, DVK on port 5000
// and the update protocol on port 5001, each side optional.

#include "network/qt_diagnostic.h"
#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_tcp_server.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <list>
#include <memory>

// The maker's part of a controller's MAC address the tools look for.
inline const QString MAKER = QString::fromLatin1(FELDRY_MAC_PREFIX_DEFAULT);

class CommandStubs
{
public:
    CommandStubs()
    {
        m_old_path = qgetenv("PATH");
        write_script(QStringLiteral("ping"),
                     "#!/bin/sh\n"
                     "echo \"$*\" >> \"$D/ping.args\"\n"
                     "if [ -f \"$D/ping.delay\" ]; then exec sleep \"$(cat \"$D/ping.delay\")\"; fi\n"
                     "for a in \"$@\"; do last=\"$a\"; done\n"
                     "if [ -f \"$D/ping.ok\" ] && grep -qxF -- \"$last\" \"$D/ping.ok\"; then exit 0; fi\n"
                     "exit 1\n");
        write_script(QStringLiteral("arp"),
                     "#!/bin/sh\n"
                     "echo \"$*\" >> \"$D/arp.args\"\n"
                     "if [ -f \"$D/arp.out\" ]; then cat \"$D/arp.out\"; fi\n"
                     "exit 0\n");
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_old_path);
    }
    ~CommandStubs() { qputenv("PATH", m_old_path); }
    CommandStubs(const CommandStubs &) = delete;
    CommandStubs &operator=(const CommandStubs &) = delete;

    bool ok() const { return m_dir.isValid() && m_ok; }

    // The addresses whose ping is answered.
    void answer_ping(const QStringList &ips) { write(QStringLiteral("ping.ok"), ips.join(QLatin1Char('\n')) + '\n'); }
    // Every ping then hangs this long (seconds).
    void delay_ping(int seconds) { write(QStringLiteral("ping.delay"), QString::number(seconds)); }
    void set_arp_output(const QString &text) { write(QStringLiteral("arp.out"), text); }

    // One line per run: the arguments joined by blanks.
    QStringList ping_calls() const { return lines(QStringLiteral("ping.args")); }
    QStringList arp_calls() const { return lines(QStringLiteral("arp.args")); }

private:
    void write_script(const QString &name, const QByteArray &body)
    {
        QFile f(m_dir.filePath(name));
        // The folder comes first as a variable; the scripts quote "$D" themselves.
        QByteArray text = body;
        text.insert(text.indexOf('\n') + 1, "D='" + QFile::encodeName(m_dir.path()) + "'\n");
        m_ok = m_ok && f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        f.close();
        m_ok = m_ok && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void write(const QString &name, const QString &text)
    {
        QFile f(m_dir.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
    }
    QStringList lines(const QString &name) const
    {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
    QByteArray m_old_path;
    bool m_ok = true;
};

// One controller at `ip`; its sides start only when asked.
struct DiagNode
{
    explicit DiagNode(const QString &address) : ip(address)
    {
        fw.set_transition_ms(0);
        fw.set_ble_step_ms(0);
    }
    bool start_dvk() { return dvk_server.start(ip, 5000); }
    bool start_fw() { return fw_server.start(ip, 5001); }

    QString ip;
    SimController dvk;
    SimTcpServer dvk_server{dvk};
    SimFwController fw;
    SimFwServer fw_server{fw};
};

// The ARP listing lines for an address, in the Linux "arp -a -n" form and in
// the Windows form.
inline QString linux_arp_line(const QString &ip, const QString &mac)
{
    return QStringLiteral("? (%1) at %2 [ether] on eth0\n").arg(ip, mac);
}
inline QString windows_arp_line(const QString &ip, const QString &mac)
{
    return QStringLiteral("  %1          %2     dynamique\n").arg(ip, mac);
}
