#pragma once

// A few simulated controllers on private loopback addresses, all on port 5000
// as a real LAN would have them.

#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QString>

#include <list>
#include <memory>

class SimLan
{
public:
    struct Node
    {
        SimController controller;
        std::unique_ptr<SimTcpServer> server;
    };

    // A controller with a serial number, a description and BACnet ids of its own.
    SimController &add(const QString &ip, quint32 sn, quint16 bn_slave, quint16 bn_master,
                       const QString &desc = QStringLiteral("Ventilo-convecteur"))
    {
        Node &n = m_nodes.emplace_back();
        n.controller.set_flash_item(33, sn);
        n.controller.set_parameter(117, bn_slave);
        n.controller.set_parameter(118, bn_master);
        QByteArray d = desc.toLatin1().left(22);
        d.append(QByteArray(22 - d.size(), '\0'));
        n.controller.set_description(1, d);
        n.server = std::make_unique<SimTcpServer>(n.controller);
        m_ok = n.server->start(ip, 5000) && m_ok;
        return n.controller;
    }

    bool ok() const { return m_ok; }

    // The scan's first read of a controller: its serial number (flash item 33).
    static constexpr SimMatch SN_READ{102, 4, 33};

private:
    std::list<Node> m_nodes;
    bool m_ok = true;
};
