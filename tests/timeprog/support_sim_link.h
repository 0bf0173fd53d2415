#pragma once

// A simulated controller on loopback and a connection core linked to it, for
// the device tests of the schedule and calendar.

#include "sim_controller.h"
#include "sim_tcp_server.h"

#include "link/qt_workers.h"

#include <QList>
#include <QtTest>

#include <memory>

struct SimLink
{
    std::unique_ptr<SimController> sim;
    std::unique_ptr<SimTcpServer> server;
    std::unique_ptr<AppCore> app;

    // Reply time-out of the core: short, so that silent replies stay quick,
    // and still far above a loopback round trip under sanitizers.
    bool start(double ack_timeout = 0.25)
    {
        sim = std::make_unique<SimController>();
        server = std::make_unique<SimTcpServer>(*sim);
        if (!server->start(QStringLiteral("127.0.0.1"), 0))
            return false;
        app = std::make_unique<AppCore>();
        app->set_ack_timeout(ack_timeout);
        return app->tcp()->connect(QStringLiteral("127.0.0.1"), server->port());
    }

    void stop()
    {
        if (app)
            app->tcp()->disconnect();
        app.reset();
        server.reset();
        sim.reset();
    }

    // Valid requests on the given objects, in the order received.
    QList<SimRequest> requests_on(std::initializer_list<int> objects) const
    {
        QList<SimRequest> out;
        for (const SimRequest &r : sim->requests())
            if (r.valid && std::find(objects.begin(), objects.end(), r.object) != objects.end())
                out.append(r);
        return out;
    }
};

#include "timeprog/calendar_exception.h"
#include "timeprog/schedule_transition.h"

Q_DECLARE_METATYPE(ScheduleTransition)
Q_DECLARE_METATYPE(CalendarExceptionRecord)

// Readable failures of QCOMPARE on records and lists of records.
inline char *toString(const ScheduleTransition &t)
{
    return QTest::toString(QStringLiteral("{days 0x%1, %2 s, mode %3}")
                               .arg(t.days_mask, 2, 16, QLatin1Char('0'))
                               .arg(t.time_sec)
                               .arg(t.mode));
}

inline char *toString(const CalendarExceptionRecord &e)
{
    return QTest::toString(QStringLiteral("{%1/%2/%3 %4:%5 -> %6/%7/%8 %9:%10, mode %11 rep %12, id %13 conn %14}")
                               .arg(e.start_day).arg(e.start_month).arg(e.start_year).arg(e.start_hour)
                               .arg(e.start_min).arg(e.end_day).arg(e.end_month).arg(e.end_year)
                               .arg(e.end_hour).arg(e.end_min).arg(e.mode).arg(e.repetition).arg(e.id)
                               .arg(e.conn));
}
