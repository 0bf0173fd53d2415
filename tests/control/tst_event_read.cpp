// A controller that announces 65,535 events: the window's event read goes in
// slices with poll cycles between them, and stops at once when the window
// logs out or closes.
#include <QtTest>

#include "support_window_rig.h"

using namespace dvk_obj;

namespace {

constexpr int EVENT_COUNT_MAX = 65535;

void announce_every_event(SimController &sim)
{
    SimEvent e;
    e.code = 3;
    for (qsizetype n = sim.events().size(); n < EVENT_COUNT_MAX; ++n)
        sim.add_event(e);
}

}  // namespace

class TestEventRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void long_log_read_in_slices_and_stopped_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("logout") << false;
        QTest::newRow("close") << true;
    }

    void long_log_read_in_slices_and_stopped()
    {
        QFETCH(bool, close);
        WindowRig rig;
        announce_every_event(rig.sim);
        QVERIFY(rig.connect(1));
        // Nothing is dropped here: a reply time-out a loaded machine meets, so
        // one late reply in the start-up does not leave the log unread.
        rig.core->set_ack_timeout(0.3);
        rig.open();
        // The start-up load reaches the event log last.
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, EVENTS) > 0, 30000);  // a loaded machine
        QElapsedTimer reading;
        reading.start();
        QTRY_VERIFY_WITH_TIMEOUT(reading.elapsed() > 7000, 9000);

        // Date reads (one per poll cycle) keep coming while records are read.
        const QList<SimRequest> log = rig.sim.requests();
        qint64 first_record = -1, last_record = -1;
        for (const SimRequest &r : log)
            if (r.command == CMD_READ && r.object == EVENTS) {
                if (first_record < 0)
                    first_record = r.at_ms;
                last_record = r.at_ms;
            }
        QList<qint64> cycles;
        for (const SimRequest &r : log)
            if (r.command == CMD_READ && r.object == DATE_TIME && r.at_ms > first_record && r.at_ms < last_record)
                cycles << r.at_ms;
        QVERIFY2(cycles.size() >= 2, qPrintable(QString::number(cycles.size())));
        qint64 longest = cycles.first() - first_record;
        for (qsizetype i = 1; i < cycles.size(); ++i)
            longest = std::max(longest, cycles[i] - cycles[i - 1]);
        QVERIFY2(longest < 4000, qPrintable(QString::number(longest)));

        // Stopped at once: at most the record under way after the window let go.
        if (close)
            rig.win->close();
        else
            rig.win->_logout(true);
        const int records = rig.count(CMD_READ, EVENTS);
        QTest::qWait(600);
        QVERIFY(rig.count(CMD_READ, EVENTS) <= records + 1);
        QVERIFY(rig.win->runner()->wait_idle(2000));
    }
};

QTEST_MAIN(TestEventRead)
#include "tst_event_read.moc"
