// What a control window does when its date reads go silent: the connection
// ends at the third (the other failures: tst_poll_failure_marks.cpp).
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "link/app_constants.h"
#include "message_box_helper.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

using namespace dvk_obj;

class TestPollFailures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void silent_date_reads_data()
    {
        QTest::addColumn<int>("silent");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void silent_date_reads()
    {
        QFETCH(int, silent);
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        const QString before = rig.win->_model->get(QStringLiteral("AI2_reprise"));
        QVERIFY(before != QStringLiteral("--"));
        rig.sim.clear_requests();
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, DATE_TIME), silent));
        // Polling goes on past the silent reads, nothing is shown, nothing is lost.
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= silent + 2, 30000);
        QVERIFY(no_box_shown(rig.win.get()));
        QVERIFY(!awaiting_login(*rig.win));
        QVERIFY(rig.core->tcp()->is_connected());
        QCOMPARE(rig.win->_model->get(QStringLiteral("AI2_reprise")), before);
    }

    void third_silent_date_read_ends_the_connection()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        const auto former_tcp = rig.core->tcp();
        const DataModel *former_model = rig.win->_model;
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, DATE_TIME)));
        auto seen = answer_message_box(QMessageBox::Ok, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 30000);
        QCOMPARE(seen->title, QStringLiteral("Connexion perdue"));
        QCOMPARE(seen->text, QStringLiteral("Connexion perdue (erreur réseau).\nVeuillez vous reconnecter."));
        QCOMPARE(seen->icon, QMessageBox::Warning);
        // Logged out without a question: link closed, core fresh, level kept.
        QTRY_VERIFY(awaiting_login(*rig.win));
        QVERIFY(!former_tcp->is_connected());
        QVERIFY(rig.core->target_ip.isEmpty());
        QCOMPARE(rig.core->ui_access_level, 1);
        QVERIFY(rig.core->_history.isEmpty());
        QVERIFY(rig.win->_model != former_model);
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!rig.win->_closing());
        // Nothing more is sent, whatever asks for polling.
        const int sent = rig.sim.request_count();
        rig.win->_apply_tab_data(QStringLiteral("__resume__"), {});
        rig.win->_apply_tab_data(QStringLiteral("__poll_now__"), {});
        QTest::qWait(3 * WindowRig::POLL_MS);
        QCOMPARE(rig.sim.request_count(), sent);
        QVERIFY(no_box_shown(rig.win.get()));
        // A late failure of a cycle shows nothing while awaiting a login.
        rig.win->_on_poll_error_comm();
        QVERIFY(no_box_shown(rig.win.get()));
    }
};

ORVELA_TEST_MAIN(TestPollFailures)
#include "tst_poll_failures.moc"
