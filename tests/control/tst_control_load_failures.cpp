// The start-up load when its reads fail: the list of what was not read, the
// banner on each tab concerned, and a load where nothing answers.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_comm.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "params/qt_params_codec.h"

#include <QPushButton>
#include "message_box_helper.h"
#include "support_window_rig.h"

using namespace dvk_obj;

class TestControlLoadFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void foreground_failure_is_listed_and_marked()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        // Setpoints answer; the parameter read stops at groups 1 and 2.
        for (int g = 1; g <= 12; ++g)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, GROUP_PARAMETER, g)));
        rig.open();
        QVERIFY(rig.wait_loaded());
        QMessageBox *box = rig.load_error_box();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->windowTitle(), QStringLiteral("Lecture au démarrage"));
        QCOMPARE(box->text(), QStringLiteral("Impossible de lire les éléments suivants\n(pas de réponse du contrôleur) :\n\n"
                                             "  • les paramètres\n\nUtilisez les boutons Actualiser dans chaque onglet."));
        QVERIFY(rig.has_banner(params_tab(*rig.win)));
        QVERIFY(!rig.has_banner(consignes_tab(*rig.win)));
        QVERIFY(!rig.has_banner(comm_tab(*rig.win)));
        // Whatever was read is applied.
        QVERIFY(rig.win->_model->get("P01") != QStringLiteral("--"));
        QCOMPARE(rig.win->_model->get("P120"), QStringLiteral("--"));
        // The banner sits on top of the tab's own layout.
        QCOMPARE(params_tab(*rig.win)->tab_layout()->itemAt(0)->widget()->objectName(),
                 QStringLiteral("_load_failed_banner"));
    }

    void background_failure_marks_its_tab_only()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, FLASH, CONN_IP_ADDR)));
        rig.open();
        QVERIFY(rig.wait_loaded());
        QVERIFY(rig.has_banner(comm_tab(*rig.win)));
        QVERIFY(!rig.load_error_box());
        QVERIFY(!rig.has_banner(info_tab(*rig.win)));
        QVERIFY(!rig.has_banner(events_tab(*rig.win)));
        QCOMPARE(events_tab(*rig.win)->current_page(), int(EvenementsTab::PAGE_TABLE));
    }

    void every_load_read_silent()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        for (int obj : {FLASH, GROUP_PARAMETER, DESCRIPTION})
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, obj)));
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_COMMAND, EVENTS)));
        rig.open();
        QTRY_VERIFY_WITH_TIMEOUT(rig.has_banner(events_tab(*rig.win)), 10000);
        QCOMPARE(rig.win->_hdr_sn->text(), QStringLiteral("SN: --"));
        QCOMPARE(rig.win->_hdr_desc->text(), QStringLiteral("--"));
        QMessageBox *box = rig.load_error_box();
        QVERIFY(box);
        QVERIFY(box->text().contains(QStringLiteral("  • les consignes\n  • les paramètres\n")));
        for (ControlTab *t : {consignes_tab(*rig.win), params_tab(*rig.win), static_cast<ControlTab *>(comm_tab(*rig.win)),
                              static_cast<ControlTab *>(info_tab(*rig.win)), static_cast<ControlTab *>(events_tab(*rig.win))})
            QVERIFY(rig.has_banner(t));
        // A silent count still ends the read: the tab shows an empty log.
        QCOMPARE(events_tab(*rig.win)->current_page(), int(EvenementsTab::PAGE_EMPTY));
        QVERIFY(!rig.win->_loading_overlay);
        QTRY_VERIFY(rig.win->_poll_active());

        // A second failure adds no second banner; the next login's clean-up removes them all.
        rig.win->_show_load_failed_banner("comm");
        QCOMPARE(comm_tab(*rig.win)->findChildren<QLabel *>("_load_failed_banner").size(), 1);
        rig.win->_clear_load_failed_banners();
        QVERIFY(!rig.has_banner(comm_tab(*rig.win)));
        QVERIFY(!rig.has_banner(events_tab(*rig.win)));

        // A lost connection closes the start-up box too.
        auto seen = answer_message_box(QMessageBox::Ok, 8000);
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, DATE_TIME)));
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 8000);
        QCOMPARE(seen->title, QStringLiteral("Connexion perdue"));
        QTRY_VERIFY(!rig.load_error_box() || !rig.load_error_box()->isVisible());
    }
};

ORVELA_TEST_MAIN(TestControlLoadFailures)
#include "tst_control_load_failures.moc"
