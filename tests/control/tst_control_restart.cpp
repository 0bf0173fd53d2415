// A restart asked from the Device menu, and one declined from any entry
// (support_restart.h); the tabs' buttons are in tst_control_restart_tabs.cpp.
#include "folder_test_main.h"
#include <QtTest>

#include "sim_serial.h"
#include "support_restart.h"

using namespace dvk_obj;

class TestControlRestart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void restart_data() { restart_rows(RESTART_FROM_MENU); }
    void restart() { restart_row(); }

    void declined_sends_nothing()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        for (RestartEntry entry : {RESTART_FROM_MENU, RESTART_FROM_TAB})
            for (int code : {1, 2}) {
                auto question = answer_message_box(QMessageBox::No);
                ask_restart(*rig.win, entry, code);
                QVERIFY(question->found);
            }
        QTest::qWait(300);
        QVERIFY(restart_frames(rig.sim).isEmpty());
        QVERIFY(rig.win->_poll_active());
    }
};

ORVELA_TEST_MAIN(TestControlRestart)
#include "tst_control_restart.moc"
