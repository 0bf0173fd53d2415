#pragma once

// A simulated controller on a loopback address of this test's own, and a
// connection core linked to it.

#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "test_addresses.h"

#include "link/qt_workers.h"

#include <QList>

#include <algorithm>
#include <initializer_list>
#include <memory>

struct SimLink
{
    std::unique_ptr<SimController> sim;
    std::unique_ptr<SimTcpServer> server;
    std::unique_ptr<AppCore> app;

    // A short reply time-out keeps silent replies quick, still far above a
    // loopback round trip under sanitizers. The simulator listens on a port
    // it chose; the core's target is its address.
    bool start(double ack_timeout = 0.25, const QString &host = test_ip("90.1"))
    {
        sim = std::make_unique<SimController>();
        server = std::make_unique<SimTcpServer>(*sim);
        if (!server->start(host, 0))
            return false;
        app = std::make_unique<AppCore>();
        app->set_ack_timeout(ack_timeout);
        app->set_target_ip(host);
        return app->tcp()->connect(host, server->port());
    }

    void stop()
    {
        if (app)
            app->tcp()->disconnect();
        app.reset();
        server.reset();
        sim.reset();
    }

    ~SimLink() { stop(); }

    // Valid requests with this command and object, in the order received.
    QList<SimRequest> requests(int command, int object) const
    {
        QList<SimRequest> out;
        for (const SimRequest &r : sim->requests())
            if (r.valid && r.command == command && r.object == object)
                out.append(r);
        return out;
    }

    // Valid requests on any of the objects, in the order received.
    QList<SimRequest> requests_on(std::initializer_list<int> objects) const
    {
        QList<SimRequest> out;
        for (const SimRequest &r : sim->requests())
            if (r.valid && std::find(objects.begin(), objects.end(), r.object) != objects.end())
                out.append(r);
        return out;
    }
};
