// What a failed poll cycle leaves: a communication error that ends the
// connection, the indicator's padding, the keys of a silent group.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "link/app_constants.h"
#include "message_box_helper.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

using namespace dvk_obj;

class TestPollFailureMarks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void communication_error_ends_the_connection()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // Ignored while the link is lent or the window tears a connection down.
        QVERIFY(rig.win->release_tcp_for_external());
        rig.win->_on_poll_error_comm();
        QVERIFY(rig.win->reacquire_tcp_after_external());
        QVERIFY(no_box_shown(rig.win.get()));
        QVERIFY(!awaiting_login(*rig.win));

        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);  // no question on this path
        // A real failure comes from the last cycle: no other cycle is under
        // way to turn the light green behind the box.
        QVERIFY(ControlWindowTestAccess::pause_polling(*rig.win));
        auto seen = answer_message_box(QMessageBox::Ok);
        rig.win->_on_poll_error_comm();
        QVERIFY(seen->found);
        QCOMPARE(seen->title, QStringLiteral("Erreur communication"));
        QCOMPARE(seen->text, QStringLiteral("Erreur de communication.\nVeuillez vous reconnecter."));
        QVERIFY(awaiting_login(*rig.win));
        QVERIFY(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown());
        QVERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_ERROR));
        QVERIFY(!indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
    }

    // The light keeps its glyph size in every state, and only a failure pads it.
    void indicator_pads_only_after_a_failure()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        QLabel *light = rig.win->_poll_indicator;
        QCOMPARE(light->font().pixelSize(), 16);
        const QSize ok = light->sizeHint();
        QVERIFY(ControlWindowTestAccess::pause_polling(*rig.win));  // as above
        auto seen = answer_message_box(QMessageBox::Ok);
        rig.win->_on_poll_error_comm();
        QVERIFY(seen->found);
        QVERIFY(indicator_drawn_in(light, C_ERROR));
        QCOMPARE(light->font().pixelSize(), 16);
        QCOMPARE(light->sizeHint(), ok + QSize(12, 0));
        QCoreApplication::processEvents();
        QCOMPARE(light->width(), ok.width() + 12);
    }

    void silent_group_leaves_its_keys()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        const QString ao_before = rig.win->_model->get(QStringLiteral("AO1_vanne1"));
        const QString ai_before = rig.win->_model->get(QStringLiteral("AI2_reprise"));
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, GROUP_VARIABLE, 1)));
        QVERIFY(rig.sim.set_variable(10, quint16(rig.sim.variable(10).value_or(0) + 1000)));  // AO1, group 1
        QVERIFY(rig.sim.set_variable(2, 2345));                                               // AI2, group 0
        QTRY_COMPARE_WITH_TIMEOUT(rig.win->_model->get(QStringLiteral("AI2_reprise")), QStringLiteral("23.4 °C"), 30000);
        QVERIFY(ai_before != QStringLiteral("23.4 °C"));
        QCOMPARE(rig.win->_model->get(QStringLiteral("AO1_vanne1")), ao_before);
        QVERIFY(rig.win->_hdr_dt->text().contains(QLatin1Char('\n')));
        QVERIFY(rig.core->_history.value(QStringLiteral("AI2_reprise")).size() > 0);
    }
};

ORVELA_TEST_MAIN(TestPollFailureMarks)
#include "tst_poll_failure_marks.moc"
