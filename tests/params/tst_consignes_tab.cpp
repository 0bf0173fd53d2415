/*
 * Drives the setpoints tab with real mouse clicks against a simulated controller, and checks the
 * rows, the model, the not-saved banner and the writes that reach the simulator. Each test gets a
 * fresh rig and a shown tab, which works on the rig's core and model through plain pointers.
 * Whatever answers a dialog or message box is armed before the click that opens it, since the test
 * cannot act while a modal window holds it. Effects that come with the controller's reply are
 * polled with a time limit, while effects of a cancelled dialog are checked at once.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "params/qt_consignes_tab.h"
#include "params/qt_params_tab.h"
#include "shell/qt_utils.h"
#include "support_param_rig.h"
#include "banner_owner_rows.h"
#include "grab_folder.h"

#include <QSlider>

class TestConsignesTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParamRig> rig;
    // Declared after the rig, so it is also destroyed first: the tab holds pointers into the rig.
    std::unique_ptr<ConsignesTab> tab;

private Q_SLOTS:
    void init()
    {
        rig = std::make_unique<ParamRig>();
        // A failed start leaves init() here, so no tab is built on a rig that does not run.
        QVERIFY(rig->start());
        tab = std::make_unique<ConsignesTab>(&rig->core, &rig->model);
        tab->resize(900, 500);
        tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    }
    void cleanup()
    {
        // The tab goes before the rig whose core and model it points to; the other order would
        // leave it with dangling pointers while it is torn down.
        tab.reset();
        rig.reset();
    }

    // Both tabs' not-saved banner belongs to the controller it came up for.
    void banner_belongs_to_one_controller_data() { banner_owner_rows("setpoints", "parameters"); }

    void banner_belongs_to_one_controller()
    {
        QFETCH(bool, second);
        // Set before the page is built, so the page meets a model that already names a controller.
        rig->model.set(QStringLiteral("SN"), QStringLiteral("0000AAAA"));
        std::unique_ptr<ControlTab> page;
        if (second)
            page = std::make_unique<ParametresTab>(&rig->core, &rig->model);
        else
            page = std::make_unique<ConsignesTab>(&rig->core, &rig->model);
        check_banner_owner(page.get(), rig->model);
    }

    void seven_rows_in_order()
    {
        // Sorted because this first check is only about which codes have a row; their order on
        // screen is checked below by the y positions.
        QStringList codes = tab->_rows.keys();
        codes.sort();
        QCOMPARE(codes, (QStringList{"P01", "P02", "P03", "P04", "P05", "P06", "P07"}));
        // Compares neighbours, P01 with P02 up to P06 with P07, so i stops at 6. The strict
        // comparison also fails when two rows share a position.
        for (int i = 1; i < 7; ++i)
            QVERIFY(tab->row_frame(QStringLiteral("P0%1").arg(i))->y()
                    < tab->row_frame(QStringLiteral("P0%1").arg(i + 1))->y());
        QCOMPARE(tab->_warn_lbl->text(), QStringLiteral("⚠  Modifications non sauvegardées"));
        QVERIFY(!tab->pending_shown());
        QVERIFY(!tab->findChild<QPushButton *>(QStringLiteral("btn_undo")));
    }

    // The slider counts half degrees from the lower limit: P05 runs from 5.0 to 39.0 °C, so its
    // last position is 34 / 0.5 = 68.
    void dialog_of_each_setpoint_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("slider_max");
        QTest::newRow("P01") << "P01" << 63;
        QTest::newRow("P04") << "P04" << 63;
        QTest::newRow("P05") << "P05" << 68;
        QTest::newRow("P06") << "P06" << 62;
        QTest::newRow("P07") << "P07" << 62;
    }
    void dialog_of_each_setpoint()
    {
        QFETCH(QString, code);
        QFETCH(int, slider_max);
        // The starting values are the opposite of what is expected, so a field the callback never
        // filled makes its comparison fail.
        struct Seen
        {
            int slider_max = -1;
            int decimals = -1;
            QString suffix, cancel;
            bool factory = false, restart = true;
        };
        // Shared with the callback, which keeps its own reference, so the record stays valid
        // however the test function is left.
        auto s = std::make_shared<Seen>();
        auto seen = answer_modal([s](QWidget *w) {
            auto *d = qobject_cast<ParamEditDialog *>(w);
            if (!d || !d->slider())
                return false;
            s->slider_max = d->slider()->maximum();
            s->decimals = d->spin()->decimals();
            s->suffix = d->spin()->suffix();
            s->cancel = d->cancel_button()->text();
            s->factory = d->factory_button() != nullptr;
            s->restart = d->findChild<QLabel *>(QStringLiteral("param_hdr_restart")) != nullptr;
            // Comes after the readings because it ends the dialog. It also lets the click on the
            // row return to the test.
            QTest::mouseClick(d->cancel_button(), Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(tab->row_frame(code), Qt::LeftButton);
        QVERIFY(seen->found && seen->answered);
        QCOMPARE(s->slider_max, slider_max);
        QCOMPARE(s->decimals, 1);
        QCOMPARE(s->suffix, QStringLiteral("  °C"));
        QCOMPARE(s->cancel, QStringLiteral("❌  Annuler"));
        QVERIFY(s->factory);
        QVERIFY(!s->restart);
        // A cancelled dialog must send nothing, so the simulator is asked how many writes it saw
        // for this parameter's connector.
        QCOMPARE(rig->writes(PARAM_CONFIG.find(code)->conn), 0);
    }

    // 17.3 is 34.6 half degrees, which rounds to 35 and gives 17.5 °C. The controller holds tenths
    // of a degree, hence 175.
    void write_snaps_to_the_half_degree()
    {
        auto seen = act_on_dialog({QStringLiteral("17.3"), -1, {}, false});
        QTest::mouseClick(tab->row_frame(QStringLiteral("P03")), Qt::LeftButton);
        QVERIFY(seen->found);
        QTRY_COMPARE_WITH_TIMEOUT(rig->model.get(QStringLiteral("P03")), QStringLiteral("17.5 °C"), 5000);
        QCOMPARE(rig->sim.parameter(3), std::optional<quint16>(175));
        QCOMPARE(tab->_rows.value(QStringLiteral("P03"))->text(), QStringLiteral("17.5 °C"));
        QVERIFY(tab->pending_shown());
        // No busy cursor for setpoint writes.
        QTRY_COMPARE(busy_cursor_depth(), 0);
    }

    void silent_write_warns_and_changes_nothing()
    {
        // A known starting text, different from the 25 typed below, so that an early change of the
        // model would show.
        rig->model.set(QStringLiteral("P02"), QStringLiteral("24.0 °C"));
        rig->silence_writes(2);
        // Armed for 8 s, longer than the 5 s poll below, so the helper is still waiting whenever
        // the box may come.
        auto box = answer_message_box(QMessageBox::Ok, 8000);
        auto seen = act_on_dialog({QStringLiteral("25"), -1, {}, false});
        QTest::mouseClick(tab->row_frame(QStringLiteral("P02")), Qt::LeftButton);
        QVERIFY(seen->found);
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 5000);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->text, QStringLiteral("Pas de réponse du device."));
        QCOMPARE(rig->model.get(QStringLiteral("P02")), QStringLiteral("24.0 °C"));
        QVERIFY(!tab->pending_shown());
    }

    void factory_value_fills_only_the_editor()
    {
        // -1 lies outside the 5.0 to 39.0 range of P05, so it cannot pass for a value read from
        // the spin box.
        auto value = std::make_shared<double>(-1);
        auto seen = answer_modal([value](QWidget *w) {
            auto *d = qobject_cast<ParamEditDialog *>(w);
            if (!d)
                return false;
            // Moves the editor to a known value first, so what is read after the factory button
            // comes from that button and not from the opening value.
            d->spin()->setValue(20.0);
            QTest::mouseClick(d->factory_button(), Qt::LeftButton);
            *value = d->spin()->value();
            QTest::mouseClick(d->cancel_button(), Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(tab->row_frame(QStringLiteral("P05")), Qt::LeftButton);
        QVERIFY(seen->found);
        // The word is a signed 16-bit count of tenths: 80 would give 8.0. The expected value is
        // then clamped to the limits of P05, as the spin box cannot go beyond them.
        const double factory = double(qint16(*rig->sim.factory_parameter(5))) / 10.0;
        QCOMPARE(*value, qBound(5.0, factory, 39.0));
        QCOMPARE(rig->writes(5), 0);
    }

    // The tabs share one model, so an edit made in either must reach the row of the other: 12.0 °C
    // goes from setpoints to parameters, then 9.5 °C comes back.
    void both_tabs_show_the_same_keys()
    {
        ParametresTab params(&rig->core, &rig->model);
        params.show();
        {
            auto seen = act_on_dialog({QStringLiteral("12"), -1, {}, false});
            QTest::mouseClick(tab->row_frame(QStringLiteral("P05")), Qt::LeftButton);
            QVERIFY(seen->found);
        }
        QTRY_COMPARE_WITH_TIMEOUT(params._rows.value(QStringLiteral("P05"))->text(), QStringLiteral("12.0 °C"), 5000);
        {
            // Created before the click so no signal is missed. The wait below needs the signal to
            // come after the click has returned, and once it has come the row and the simulator
            // are compared without polling.
            QSignalSpy finished(&params, &ParametresTab::_write_finished);
            auto seen = act_on_dialog({QStringLiteral("9.5"), -1, {}, false});
            QTest::mouseClick(params.row_frame(QStringLiteral("P05")), Qt::LeftButton);
            QVERIFY(seen->found);
            QVERIFY(finished.wait(5000));
        }
        QCOMPARE(tab->_rows.value(QStringLiteral("P05"))->text(), QStringLiteral("9.5 °C"));
        QCOMPARE(rig->sim.parameter(5), std::optional<quint16>(95));
    }

    void buttons_and_model_reattach()
    {
        QSignalSpy refresh(tab.get(), &ControlTab::refresh_requested);
        QSignalSpy save(tab.get(), &ControlTab::save_requested);
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("btn_refresh")), Qt::LeftButton);
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("btn_save")), Qt::LeftButton);
        QCOMPARE(refresh.count(), 1);
        QCOMPARE(save.count(), 1);
        // Local to this test, so the tab has to be given the rig's model again before this one
        // goes out of scope.
        DataModel next;
        tab->set_model(&next);
        next.set(QStringLiteral("P01"), QStringLiteral("20.0 °C"));
        // Written last on purpose: a tab still listening to its former model would now show 30.0
        // °C instead of 20.0 °C.
        rig->model.set(QStringLiteral("P01"), QStringLiteral("30.0 °C"));
        QCOMPARE(tab->_rows.value(QStringLiteral("P01"))->text(), QStringLiteral("20.0 °C"));
        tab->set_model(&rig->model);
    }

    void look()
    {
        for (int i = 1; i <= 7; ++i)
            rig->model.set(QStringLiteral("P0%1").arg(i), QStringLiteral("21.5 °C"));
        // Forces the banner without any write, so the picture includes it. The loop below then
        // checks that no value label is narrower than its text needs.
        tab->show_pending(true);
        QVERIFY(tab->grab().save(grab_path(QStringLiteral("params_consignes.png"))));
        for (QLabel *l : tab->_rows)
            QVERIFY(l->width() >= l->sizeHint().width());
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
ORVELA_TEST_MAIN(TestConsignesTab)
#include "tst_consignes_tab.moc"
