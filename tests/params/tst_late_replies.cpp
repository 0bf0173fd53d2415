#include "folder_test_main.h"
#include <QtTest>

#include "exchange_tap.h"
#include "grab_folder.h"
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
        QTest::addColumn<bool>("setpoints");  // the CONSIGNES tab, else PARAMÈTRES
        QTest::addColumn<QString>("fault");   // "late", "silent", "silent, read silent"
        QTest::addColumn<quint16>("held");    // P01 on the controller afterwards
        QTest::addColumn<QString>("shown");   // P01 in the model and the row afterwards
        QTest::addColumn<bool>("pending");    // the not-saved banner
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QStringList>("undo_new");  // the parameters tab's undo entries, new texts
        QTest::addColumn<int>("read_silences");     // group reads that meet silence (-1: all)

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
                << (setpoints ? QStringList{} : QStringList{"12.0 °C"}) << 0;
            QTest::addRow("%s: no reply, value kept", tab)
                << setpoints << "silent" << quint16(110) << "11.0 °C" << false << "Erreur" << no_reply
                << "Valeur relue sur le contrôleur : P01 = 11.0 °C (écriture non prise en compte)." << QStringList{}
                << 0;
            // The first read-back is silent, the later check is not.
            QTest::addRow("%s: no reply, first read silent", tab)
                << setpoints << "silent, read silent" << quint16(110) << "11.0 °C" << false << "Erreur" << no_reply
                << "Valeur relue sur le contrôleur : P01 = 11.0 °C (écriture non prise en compte)." << QStringList{}
                << 1;
            // Nothing read at all: the value may be in working memory, unsaved.
            QTest::addRow("%s: no reply, nothing read", tab)
                << setpoints << "silent, read silent" << quint16(110) << "11.5 °C" << true << "Erreur" << no_reply
                << unread << QStringList{} << -1;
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
        QFETCH(int, read_silences);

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
            rig->sim.add_fault(SimFault::silence({int(dvk::CMD_READ), 5, 0}, read_silences));

        auto box = answer_message_box(QMessageBox::Ok, 30000);
        {
            auto seen = act_on_dialog({QStringLiteral("12"), -1, {}, false});
            QTest::mouseClick(row, Qt::LeftButton);
            QVERIFY(seen->found && seen->answered);
        }
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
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
    // The controller does the write and holds its reply until the row lets
    // it go: before the time-out, after it, after the next request, or after
    // the read-back itself gave up. Whatever the moment, the tab ends showing
    // what the controller holds, with the banner and the undo entry.
    void write_reply_held_data()
    {
        QTest::addColumn<bool>("setpoints");
        QTest::addColumn<int>("at");         // ReleaseAt, or -1: once the read-back gave up
        QTest::addColumn<QString>("title");  // the box, empty: none
        QTest::addColumn<bool>("undo");      // the write is the undo of an edit to 12.0 °C
        for (const int tab : {0, 1, 2}) {
            const bool setpoints = tab == 1, undo = tab == 2;
            const char *name = undo ? "parameters undo" : setpoints ? "setpoints"
                                                                    : "parameters";
            for (const ReleaseAt at : {ReleaseAt::BeforeTimeout, ReleaseAt::BeforeNext, ReleaseAt::AfterNext})
                QTest::addRow("%s: %s", name, release_name(at))
                    << setpoints << int(at)
                    << (at == ReleaseAt::BeforeTimeout ? QString() : QStringLiteral("Réponse tardive")) << undo;
            QTest::addRow("%s: reply after the read-back gave up", name)
                << setpoints << -1 << "Réponse tardive" << undo;
        }
    }
    void write_reply_held()
    {
        QFETCH(bool, setpoints);
        QFETCH(int, at);
        QFETCH(QString, title);
        QFETCH(bool, undo);

        auto tap = ExchangeTap::install(rig->core, rig->core.tcp());
        // Long enough for the reply released at once to come in time.
        if (at == int(ReleaseAt::BeforeTimeout))
            rig->core.set_ack_timeout(5.0);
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
        rig->sim.set_parameter(1, 110);
        rig->model.set(QStringLiteral("P01"), QStringLiteral("11.0 °C"));
        page->resize(1200, 800);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QVERIFY(row && value);
        auto *editing = tab_as<EditingTab>(page.get());

        const SimMatch write{int(dvk::CMD_WRITE), 2, 1};
        const auto edit = [&] {
            auto seen = act_on_dialog({QStringLiteral("12"), -1, {}, false});
            QTest::mouseClick(row, Qt::LeftButton);
            return seen->found && seen->answered;
        };
        // What the held write leaves: 12.0 °C, or 11.0 °C back for the undo.
        QString shown = QStringLiteral("12.0 °C");
        quint16 held = 120;
        if (undo) {
            QVERIFY(edit());
            QTRY_COMPARE_WITH_TIMEOUT(rig->model.get(QStringLiteral("P01")), shown, 10000);
            editing->show_pending(false);
            // The undo's write is the one the controller holds.
            rig->sim.clear_requests();
            shown = QStringLiteral("11.0 °C");
            held = 110;
        }
        hold_reply(*tap, rig->sim, write, at < 0 ? ReleaseAt::AfterNext : ReleaseAt(at));
        auto box = answer_message_box(QMessageBox::Ok, 30000);
        if (undo)
            QTest::mouseClick(params->_btn_undo, Qt::LeftButton);
        else
            QVERIFY(edit());
        if (at >= 0) {
            QVERIFY(release_reply(*tap, rig->sim, write, ReleaseAt(at)));
        } else {
            // The read-back gave up; the value may be in working memory.
            QTRY_VERIFY_WITH_TIMEOUT(editing->pending_shown(), 20000);
            QVERIFY(!box->found);
            QCOMPARE(value->text(), undo ? QStringLiteral("12.0 °C") : QStringLiteral("11.0 °C"));
            rig->sim.release_held();
        }

        QTRY_COMPARE_WITH_TIMEOUT(rig->model.get(QStringLiteral("P01")), shown, 30000);
        if (title.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(!box->found);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
            QCOMPARE(box->title, title);
            QCOMPARE(box->informative, QStringLiteral("Valeur relue sur le contrôleur : P01 = ") + shown);
        }
        QCOMPARE(rig->writes(1), 1);
        QCOMPARE(rig->sim.parameter(1), std::optional<quint16>(held));
        QCOMPARE(value->text(), shown);
        QVERIFY(editing->pending_shown());
        if (undo) {
            QVERIFY(params->undo_stack().empty());
        } else if (params) {
            QCOMPARE(params->undo_stack().size(), size_t(1));
            QCOMPARE(params->undo_stack().back().old_display, QStringLiteral("11.0 °C"));
            QCOMPARE(params->undo_stack().back().new_display, QStringLiteral("12.0 °C"));
        }
    }
    // An address pair whose low or high half holds its reply: let go before
    // the time-out, after it, after the next request, once the read-back gave
    // up, or never. The tab ends on the address the controller holds, each
    // half written once, with the banners while a half may be written, and
    // says the write failed only when it read another address.
    void pair_reply_held_data()
    {
        QTest::addColumn<int>("half");           // connector whose reply is held: 111 low, 112 high
        QTest::addColumn<int>("at");             // ReleaseAt; -1 once the read-back gave up; -2 never
        QTest::addColumn<quint16>("held_high");  // P112 on the controller afterwards
        QTest::addColumn<QString>("shown");      // the pair row afterwards
        QTest::addColumn<bool>("reboot");        // the restart banner
        QTest::addColumn<QString>("title");      // the box, empty: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");

        const quint16 old_high = 192 * 256 + 168, new_high = 10 * 256;
        const QString late_text = QStringLiteral("Le device n'a pas répondu dans le délai, mais la valeur a bien été "
                                                 "écrite.");
        const QString late_line = QStringLiteral("Valeur relue sur le contrôleur : P111-P112 = 10.0.1.20");
        const QString unread = QStringLiteral("La relecture n'a pas répondu non plus : la valeur que garde le "
                                              "contrôleur n'est pas connue.");
        for (const int half : {111, 112}) {
            const char *name = half == 111 ? "low half" : "high half";
            QTest::addRow("%s: %s", name, release_name(ReleaseAt::BeforeTimeout))
                << half << int(ReleaseAt::BeforeTimeout) << new_high << "10.0.1.20" << true << QString()
                << QString() << QString();
            for (const ReleaseAt at : {ReleaseAt::BeforeNext, ReleaseAt::AfterNext})
                QTest::addRow("%s: %s", name, release_name(at))
                    << half << int(at) << new_high << "10.0.1.20" << true << "Réponse tardive" << late_text
                    << late_line;
            QTest::addRow("%s: reply after the read-back gave up", name)
                << half << -1 << new_high << "10.0.1.20" << true << "Réponse tardive" << late_text << late_line;
        }
        // No answer at all: the controller did the write, the tab cannot know.
        QTest::addRow("low half: never")
            << 111 << -2 << old_high << "192.168.1.10" << false << "Erreur"
            << "Pas de réponse du device." << unread;
        QTest::addRow("high half: never")
            << 112 << -2 << new_high << "192.168.1.20" << true << "Erreur"
            << "Écriture partielle de l'adresse : P111 écrit, P112 sans réponse du device." << unread;
    }
    void pair_reply_held()
    {
        QFETCH(int, half);
        QFETCH(int, at);
        QFETCH(quint16, held_high);
        QFETCH(QString, shown);
        QFETCH(bool, reboot);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, informative);

        auto tap = ExchangeTap::install(rig->core, rig->core.tcp());
        // Long enough for the reply released at once to come in time.
        if (at == int(ReleaseAt::BeforeTimeout))
            rig->core.set_ack_timeout(5.0);
        ParametresTab tab(&rig->core, &rig->model);
        rig->sim.set_parameter(111, 1 * 256 + 10);
        rig->sim.set_parameter(112, 192 * 256 + 168);
        rig->model.set(QStringLiteral("P111"), QStringLiteral("266"));
        rig->model.set(QStringLiteral("P112"), QString::number(192 * 256 + 168 - 65536));
        tab.resize(1200, 800);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QLabel *row = tab._rows.value(QStringLiteral("P111"));
        QCOMPARE(row->text(), QStringLiteral("192.168.1.10"));

        const SimMatch write{int(dvk::CMD_WRITE), 2, half};
        hold_reply(*tap, rig->sim, write, at < 0 ? ReleaseAt::AfterNext : ReleaseAt(at));
        auto box = answer_message_box(QMessageBox::Ok, 60000);
        {
            auto seen = act_on_dialog({{}, -1, QStringLiteral("10.0.1.20"), false});
            QTest::mouseClick(tab.row_frame(QStringLiteral("P111")), Qt::LeftButton);
            QVERIFY(seen->found && seen->answered);
        }
        if (at >= 0) {
            QVERIFY(release_reply(*tap, rig->sim, write, ReleaseAt(at)));
        } else if (at == -1) {
            // The read-back gave up; the half may be in working memory.
            QTRY_VERIFY_WITH_TIMEOUT(tab.pending_shown(), 20000);
            QVERIFY(!box->found);
            QCOMPARE(row->text(), half == 111 ? QStringLiteral("192.168.1.10") : QStringLiteral("192.168.1.20"));
            rig->sim.release_held();
        }

        if (title.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(row->text(), shown, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(tap->watched_ended() && busy_cursor_depth() == 0, 20000);
            QTest::qWait(200);
            QVERIFY2(!box->found, qPrintable(box->text));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(box->found, 60000);
            QCOMPARE(box->title, title);
            QCOMPARE(box->text, text);
            QCOMPARE(box->informative, informative);
        }
        // Each half sent once, the high one only after the low one was found written.
        QCOMPARE(rig->writes(111), 1);
        QCOMPARE(rig->writes(112), held_high == 192 * 256 + 168 ? 0 : 1);
        QCOMPARE(rig->sim.parameter(111), std::optional<quint16>(quint16(1 * 256 + 20)));
        QCOMPARE(rig->sim.parameter(112), std::optional<quint16>(held_high));
        QCOMPARE(row->text(), shown);
        QCOMPARE(tab._pair_text(QStringLiteral("P111")), shown);
        QVERIFY(tab.pending_shown());
        QCOMPARE(!tab._reboot_lbl->isHidden(), reboot);
        QVERIFY(tab.undo_stack().empty());
    }
    // A half that the controller did not take, and whose first read-back met
    // silence too: the later read finds the address the controller holds, the
    // banner stays only when a half was written, and the box says so.
    void pair_not_taken_data()
    {
        QTest::addColumn<int>("half");  // the connector whose write the controller drops
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::newRow("low half") << 111 << false << "192.168.1.10"
                                  << "Pas de réponse du device."
                                  << "Valeur relue sur le contrôleur : P111-P112 = 192.168.1.10 (écriture non prise "
                                     "en compte).";
        QTest::newRow("high half") << 112 << true << "192.168.1.20"
                                   << "Écriture partielle de l'adresse : P111 écrit, P112 sans réponse du device."
                                   << "Valeur relue sur le contrôleur : P111-P112 = 192.168.1.20 (écriture non prise "
                                      "en compte).";
    }
    void pair_not_taken()
    {
        QFETCH(int, half);
        QFETCH(bool, pending);
        QFETCH(QString, shown);
        QFETCH(QString, text);
        QFETCH(QString, informative);

        ParametresTab tab(&rig->core, &rig->model);
        rig->sim.set_parameter(111, 1 * 256 + 10);
        rig->sim.set_parameter(112, 192 * 256 + 168);
        rig->model.set(QStringLiteral("P111"), QStringLiteral("266"));
        rig->model.set(QStringLiteral("P112"), QString::number(192 * 256 + 168 - 65536));
        tab.resize(1200, 800);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        rig->silence_writes(half, 1);
        rig->sim.add_fault(SimFault::silence({int(dvk::CMD_READ), 5, std::nullopt}, 1));

        auto box = watch_modal(
            [half](QWidget *w) {
                w->grab().save(grab_path(QStringLiteral("params_pair_not_taken_%1.png").arg(half)));
                QTest::mouseClick(static_cast<QMessageBox *>(w)->button(QMessageBox::Ok), Qt::LeftButton);
                return true;
            },
            true, 60000);
        {
            auto seen = act_on_dialog({{}, -1, QStringLiteral("10.0.1.20"), false});
            QTest::mouseClick(tab.row_frame(QStringLiteral("P111")), Qt::LeftButton);
            QVERIFY(seen->found && seen->answered);
        }
        // Until the later read, the half may be in working memory.
        QTRY_VERIFY_WITH_TIMEOUT(tab.pending_shown(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 60000);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->text, text);
        QCOMPARE(box->informative, informative);
        QCOMPARE(rig->write_order(), half == 111 ? QList<int>{111} : (QList<int>{111, 112}));
        QCOMPARE(tab._rows.value(QStringLiteral("P111"))->text(), shown);
        QCOMPARE(tab.pending_shown(), pending);
        QCOMPARE(!tab._reboot_lbl->isHidden(), pending);
    }
};

ORVELA_TEST_MAIN(TestLateReplies)
#include "tst_late_replies.moc"
