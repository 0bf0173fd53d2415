#include "folder_test_main.h"
#include <QtTest>

#include "link/dvk_frame.h"
#include "params/qt_consignes_tab.h"
#include "params/qt_params_tab.h"
#include "shell/qt_utils.h"
#include "support_param_rig.h"

#include <memory>

// A parameter write whose reply comes after its time-out, or never: the tab
// shows what the controller holds, read again, and says so.
class TestLateReplies : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParamRig> rig;

private Q_SLOTS:
    void init()
    {
        rig = std::make_unique<ParamRig>();
        QVERIFY(rig->start());
    }
    void cleanup()
    {
        rig.reset();
        QTRY_COMPARE(busy_cursor_depth(), 0);
    }

    void write_without_reply_in_time_data()
    {
        QTest::addColumn<bool>("setpoints");       // the CONSIGNES tab, else PARAMÈTRES
        QTest::addColumn<QString>("fault");        // "late", "silent", "silent, read silent"
        QTest::addColumn<quint16>("held");         // P01 on the controller afterwards
        QTest::addColumn<QString>("shown");        // P01 in the model and the row afterwards
        QTest::addColumn<bool>("pending");         // the not-saved banner
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QStringList>("undo_new");  // the parameters tab's undo entries, new texts

        const QString late_text = QStringLiteral("Le device n'a pas répondu dans le délai, mais la valeur a bien été "
                                                 "écrite.");
        const QString no_reply = QStringLiteral("Pas de réponse du device.");
        const QString unread = QStringLiteral("La relecture n'a pas répondu non plus : la valeur que garde le "
                                              "contrôleur n'est pas connue.");
        for (const bool setpoints : {false, true}) {
            const char *tab = setpoints ? "setpoints" : "parameters";
            QTest::addRow("%s: reply after the time-out", tab)
                << setpoints << "late" << quint16(120) << "12.0 °C" << true << "Réponse tardive" << late_text
                << "Valeur relue sur le contrôleur : P01 = 12.0 °C"
                << (setpoints ? QStringList{} : QStringList{"12.0 °C"});
            QTest::addRow("%s: no reply, value kept", tab)
                << setpoints << "silent" << quint16(110) << "11.0 °C" << false << "Erreur" << no_reply
                << "Valeur relue sur le contrôleur : P01 = 11.0 °C (écriture non prise en compte)." << QStringList{};
            QTest::addRow("%s: no reply, nothing read", tab)
                << setpoints << "silent, read silent" << quint16(110) << "11.5 °C" << false << "Erreur" << no_reply
                << unread << QStringList{};
        }
    }
    void write_without_reply_in_time()
    {
        QFETCH(bool, setpoints);
        QFETCH(QString, fault);
        QFETCH(quint16, held);
        QFETCH(QString, shown);
        QFETCH(bool, pending);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        QFETCH(QStringList, undo_new);

        std::unique_ptr<ControlTab> page;
        _ClickableRow *row = nullptr;
        QLabel *value = nullptr;
        ParametresTab *params = nullptr;
        if (setpoints) {
            auto *t = new ConsignesTab(&rig->core, &rig->model);
            page.reset(t);
            row = t->row_frame(QStringLiteral("P01"));
            value = t->_rows.value(QStringLiteral("P01"));
        } else {
            params = new ParametresTab(&rig->core, &rig->model);
            page.reset(params);
            row = params->row_frame(QStringLiteral("P01"));
            value = params->_rows.value(QStringLiteral("P01"));
        }
        // The screen shows 11.5 °C, the controller holds 11.0 °C: what is
        // shown afterwards tells whether it was read again.
        rig->sim.set_parameter(1, 110);
        rig->model.set(QStringLiteral("P01"), QStringLiteral("11.5 °C"));
        page->resize(1200, 800);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QVERIFY(row && value);

        const SimMatch write{int(dvk::CMD_WRITE), 2, 1};
        if (fault == QLatin1String("late"))
            rig->sim.add_fault(SimFault::delay(int(rig->core._ack_timeout * 1000) + 250, write, 1));
        else
            rig->sim.add_fault(SimFault::silence(write, 1));
        if (fault == QLatin1String("silent, read silent"))
            rig->sim.add_fault(SimFault::silence({int(dvk::CMD_READ), 5, 0}, 1));

        auto box = answer_message_box(QMessageBox::Ok, 15000);
        {
            auto seen = act_on_dialog({QStringLiteral("12"), -1, {}, false});
            QTest::mouseClick(row, Qt::LeftButton);
            QVERIFY(seen->found && seen->answered);
        }
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 15000);
        QCOMPARE(box->title, title);
        QCOMPARE(box->text, text);
        QCOMPARE(box->informative, informative);
        QCOMPARE(rig->writes(1), 1);
        QCOMPARE(rig->sim.parameter(1), std::optional<quint16>(held));
        QCOMPARE(rig->model.get(QStringLiteral("P01")), shown);
        QCOMPARE(value->text(), shown);
        QCOMPARE(tab_as<EditingTab>(page.get())->pending_shown(), pending);
        if (params) {
            QStringList news;
            for (const _UndoEntry &e : params->undo_stack())
                news << e.new_display;
            QCOMPARE(news, undo_new);
            if (!undo_new.isEmpty())
                QCOMPARE(params->undo_stack().back().old_display, QStringLiteral("11.5 °C"));
        }
    }
};

ORVELA_TEST_MAIN(TestLateReplies)
#include "tst_late_replies.moc"
