#pragma once

// A simulated controller on loopback and a connection core linked to it.

#include "sim_controller.h"
#include "sim_tcp_server.h"

#include "link/qt_workers.h"
#include "link/tcp_driver.h"

#include <memory>

struct SimLink
{
    std::unique_ptr<SimController> sim;
    std::unique_ptr<SimTcpServer> server;
    std::unique_ptr<AppCore> app;

    // A short reply time-out keeps silent replies quick, still far above a
    // loopback round trip under sanitizers.
    bool start(double ack_timeout = 0.25, const QString &host = QStringLiteral("127.0.0.1"))
    {
        sim = std::make_unique<SimController>();
        server = std::make_unique<SimTcpServer>(*sim);
        if (!server->start(host, 0))
            return false;
        app = std::make_unique<AppCore>();
        app->set_ack_timeout(ack_timeout);
        app->ui_access_level = 2;
        app->target_ip = host;
        return app->tcp()->connect(host, server->port());
    }

    ~SimLink()
    {
        if (app)
            app->tcp()->disconnect();
        app.reset();
        server.reset();
        sim.reset();
    }

    // Valid requests with this command and object, in the order received.
    QList<SimRequest> requests(int command, int object) const
    {
        QList<SimRequest> out;
        for (const SimRequest &r : sim->requests())
            if (r.valid && r.command == command && r.object == object)
                out.append(r);
        return out;
    }
};
