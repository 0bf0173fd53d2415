// The poll cycles of a control window: the order of the requests after
// connecting, the pause between cycles, and polling paused and resumed.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "link/app_constants.h"
#include "message_box_helper.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

using namespace dvk_obj;

namespace {

struct Req
{
    qint64 at;
    int cmd, obj, conn;
};

QList<Req> log_of(const SimController &sim)
{
    QList<Req> out;
    for (const SimRequest &r : sim.requests())
        out.append({r.at_ms, r.command, r.object, r.connector});
    return out;
}

int first_index(const QList<Req> &log, int cmd, int obj, int conn = -1, int from = 0)
{
    for (int i = from; i < log.size(); ++i)
        if (log[i].cmd == cmd && log[i].obj == obj && (conn < 0 || log[i].conn == conn))
            return i;
    return -1;
}

int last_index(const QList<Req> &log, int cmd, int obj)
{
    for (int i = log.size() - 1; i >= 0; --i)
        if (log[i].cmd == cmd && log[i].obj == obj)
            return i;
    return -1;
}

}  // namespace

class TestControlPoll : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void requests_after_connecting_come_in_order()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        rig.win = std::make_unique<ControlWindow>(rig.core, QStringLiteral("tcp"), true);
        // Polling starts before the foreground phase reads the parameter
        // groups: when the first cycle is queued none was asked for. On a
        // loaded machine that cycle's first request may still reach the
        // controller after the first group's.
        int groups_at_first_cycle = -1, startup_reads_at_first_cycle = -1;
        QObject::connect(&ControlWindowTestAccess::session(*rig.win), &ControlSession::cycle_queued, rig.win.get(),
                         [&] {
                             if (groups_at_first_cycle >= 0)
                                 return;
                             groups_at_first_cycle = rig.count(CMD_READ, GROUP_PARAMETER);
                             startup_reads_at_first_cycle = rig.count(CMD_READ, FLASH, CONN_SN) + rig.count(CMD_READ, DESCRIPTION);
                         });
        rig.win->show();
        QVERIFY(rig.wait_loaded());
        QCOMPARE(groups_at_first_cycle, 0);
        QCOMPARE(startup_reads_at_first_cycle, 2);
        const QList<Req> log = log_of(rig.sim);
        QVERIFY(log.size() > 10);
        // Start-up read: serial number, then description.
        QCOMPARE(log[0].obj, FLASH);
        QCOMPARE(log[0].conn, 33);
        QCOMPARE(log[1].obj, DESCRIPTION);
        QCOMPARE(log[1].conn, 1);
        const int first_poll = first_index(log, CMD_READ, DATE_TIME);
        const int first_group = first_index(log, CMD_READ, GROUP_PARAMETER);
        QVERIFY(first_poll > 1);
        QVERIFY(first_group > 1);
        // Setpoints (group 0) first, then every group from 0.
        QCOMPARE(log[first_group].conn, 0);
        const int params_start = first_index(log, CMD_READ, GROUP_PARAMETER, 0, first_group + 1);
        QVERIFY(params_start > first_group);
        // Background: communication, identity, events, after the last group read.
        const int last_group = last_index(log, CMD_READ, GROUP_PARAMETER);
        const int comm = first_index(log, CMD_READ, FLASH, 13, last_group);
        const int info = first_index(log, CMD_READ, FLASH, 33, comm);
        const int events = first_index(log, CMD_COMMAND, EVENTS, 1, info);
        QVERIFY(comm > last_group);
        QVERIFY(info > comm);
        QVERIFY(events > info);

        QCOMPARE(rig.win->_hdr_sn->text(), QStringLiteral("SN: 23040117"));
        QCOMPARE(rig.win->_hdr_desc->text(), QStringLiteral("ORVELA3 Salle 101"));
        QVERIFY(!rig.load_error_box());
    }

    void next_cycle_starts_an_interval_after_the_last_one_ended()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        // Slow cycles: a periodic timer would start the next one at once.
        rig.sim.add_fault(SimFault::delay(60, sim_match(CMD_READ, GROUP_VARIABLE, 5)));
        rig.core->set_ack_timeout(0.3);
        rig.sim.clear_requests();
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= 4, 30000);
        const QList<Req> log = log_of(rig.sim);
        int checked = 0;
        for (int i = 1; i < log.size(); ++i) {
            if (log[i].obj != DATE_TIME)
                continue;
            // Every cycle reads all of its groups before the next date read.
            QVERIFY(i >= 7);
            QCOMPARE(log[i - 1].obj, GROUP_VARIABLE);
            QCOMPARE(log[i - 1].conn, 5);
            // The delayed last reply came back, and only then did the pause begin.
            QVERIFY2(log[i].at - log[i - 1].at >= 60 + WindowRig::POLL_MS - 20,
                     qPrintable(QString::number(log[i].at - log[i - 1].at)));
            ++checked;
        }
        QVERIFY(checked >= 2);
    }

    void pause_stops_and_poll_now_waits_for_resume()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        rig.win->_apply_tab_data(QStringLiteral("__pause_poll__"), {});
        // A cycle under way ends, and its result is handled.
        QVERIFY(ControlWindowTestAccess::pause_polling(*rig.win, 20000));
        const int dates = rig.count(CMD_READ, DATE_TIME);
        rig.win->_apply_tab_data(QStringLiteral("__poll_now__"), {});
        QTest::qWait(3 * WindowRig::POLL_MS);
        QCOMPARE(rig.count(CMD_READ, DATE_TIME), dates);
        rig.win->_apply_tab_data(QStringLiteral("__resume__"), {});
        QTRY_VERIFY(rig.count(CMD_READ, DATE_TIME) > dates);
    }
};

ORVELA_TEST_MAIN(TestControlPoll)
#include "tst_control_poll.moc"
