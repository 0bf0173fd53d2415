/*
 * Drives both parameter tabs of one control window against a simulated controller, using real
 * mouse clicks and answered dialogs. One test edits a value in each tab, then saves, comparing the
 * widgets with the simulator's working and flash values at each stage. The other makes one
 * parameter group stop answering and follows the notice through two refreshes. Each test builds
 * its own rig, so no edit or fault carries over.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "../control/support_window_rig.h"
#include "params/qt_consignes_tab.h"
#include "params/qt_params_codec.h"
#include "params/qt_params_tab.h"
#include "shell/qt_utils.h"
#include "support_param_rig.h"
#include "grab_folder.h"

// The two tabs inside a control window: filled by its start-up load, writing
// through its runner, their banners hidden by its store.
class TestParamsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void load_edit_and_store()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        auto *params = qobject_cast<ParametresTab *>(rig.win->tab(tab_index("PARAMÈTRES")));
        auto *consignes = qobject_cast<ConsignesTab *>(rig.win->tab(tab_index("CONSIGNES")));
        QVERIFY(params && consignes);

        // The expected texts are decoded from what the simulator holds now, so its starting values
        // can change without breaking these checks.
        const QString p05 = _decode_param(*rig.sim.parameter(5), *PARAM_CONFIG.find("P05"));
        QCOMPARE(params->_rows.value(QStringLiteral("P05"))->text(), p05);
        QCOMPARE(consignes->_rows.value(QStringLiteral("P05"))->text(), p05);
        const QString p120 = _decode_param(*rig.sim.parameter(120), *PARAM_CONFIG.find("P120"));
        QCOMPARE(params->_rows.value(QStringLiteral("P120"))->text(), p120);

        rig.win->_tabs->setCurrentIndex(tab_index("CONSIGNES"));
        {
            // The answer is armed before the click, because the dialog is already expected to have
            // been found when the click returns.
            auto seen = act_on_dialog({QStringLiteral("12"), -1, {}, false});
            QTest::mouseClick(consignes->row_frame(QStringLiteral("P05")), Qt::LeftButton);
            QVERIFY(seen->found);
        }
        // The edit was made in the other tab, so this waits for the new value to reach this one.
        // The typed 12 is shown as 12.0 and held as raw 120, in tenths.
        QTRY_COMPARE_WITH_TIMEOUT(params->_rows.value(QStringLiteral("P05"))->text(), QStringLiteral("12.0 °C"), 5000);
        QCOMPARE(rig.sim.parameter(5), std::optional<quint16>(120));
        QVERIFY(consignes->pending_shown());
        QVERIFY(consignes->grab().save(grab_path(QStringLiteral("params_window_consignes.png"))));

        rig.win->_tabs->setCurrentIndex(tab_index("PARAMÈTRES"));
        {
            QSignalSpy finished(params, &ParametresTab::_write_finished);
            auto seen = act_on_dialog({QStringLiteral("55"), -1, {}, false});
            QTest::mouseClick(params->row_frame(QStringLiteral("P49")), Qt::LeftButton);
            QVERIFY(seen->found);
            // wait() counts only a signal emitted after it is called, so the write has to finish
            // once the click has returned.
            QVERIFY(finished.wait(5000));
        }
        QCOMPARE(rig.sim.parameter(49), std::optional<quint16>(55));
        // Two values were written by now, one from each tab, yet this tab's stack must hold a
        // single entry.
        QCOMPARE(params->undo_stack().size(), size_t(1));
        QVERIFY(params->pending_shown());
        QVERIFY(rig.win->grab().save(grab_path(QStringLiteral("params_window.png"))));

        auto boxes = answer_boxes({QMessageBox::Ok});
        QTest::mouseClick(params->findChild<QPushButton *>(QStringLiteral("btn_save")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(found_boxes(*boxes), 1, 8000);
        QCOMPARE(boxes->seen[0]->text, QStringLiteral("Paramètres sauvegardés."));
        QTRY_VERIFY(!params->pending_shown());
        // Checked without a wait: once one banner is gone, the other must be gone too.
        QVERIFY(!consignes->pending_shown());
        QCOMPARE(rig.sim.flash_parameter(49), std::optional<quint16>(55));
        QTRY_COMPARE(busy_cursor_depth(), 0);
    }

    void refresh_names_the_silent_groups()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        auto *params = qobject_cast<ParametresTab *>(rig.win->tab(tab_index("PARAMÈTRES")));
        QLabel *notice = params->findChild<QLabel *>(QStringLiteral("silent_groups"));
        QVERIFY(notice->isHidden());
        // Added after the initial load, so that load completes and the notice starts hidden.
        rig.sim.add_fault(SimFault::silence(sim_match(dvk_obj::CMD_READ, dvk_obj::GROUP_PARAMETER, 3)));
        rig.win->_tabs->setCurrentIndex(tab_index("PARAMÈTRES"));
        QTest::mouseClick(params->findChild<QPushButton *>(QStringLiteral("btn_refresh")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isHidden(), 8000);
        // The space after the 3 matters: a text naming group 30, or going on "3, 4", would not
        // match.
        QVERIFY(notice->text().contains(QStringLiteral("groupe(s) 3 ")));
        rig.sim.clear_faults();
        QTest::mouseClick(params->findChild<QPushButton *>(QStringLiteral("btn_refresh")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(notice->isHidden(), 8000);
    }
};

ORVELA_TEST_MAIN(TestParamsWindow)
#include "tst_params_window.moc"
