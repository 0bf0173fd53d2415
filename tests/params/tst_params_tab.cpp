/*
 * Exercises the parameter settings tab through its own widgets, with a simulated controller behind
 * it. An edit starts as a click on a row, is answered in a dialog by a helper, becomes a word in
 * the simulator, and comes back as text in the data model and on the row's label, with the undo
 * stack and the banners following. Each test run, including each data row, gets a fresh rig and
 * tab from init() and loses them in cleanup(). Helpers that answer dialogs or boxes, and the
 * signal spies, have to be armed before the click or call that sets things off.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "params/qt_params_codec.h"
#include "params/qt_params_tab.h"
#include "shell/qt_notifications.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"
#include "support_param_rig.h"
#include "grab_folder.h"

#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Reads the label a code is mapped to. A code without a label gives a null pointer, which is
// turned into a marker text so that a comparison fails readably instead of crashing.
QString shown(const ParametresTab &tab, const QString &code)
{
    QLabel *l = tab._rows.value(code);
    return l ? l->text() : QStringLiteral("<no row>");
}

}  // namespace

// Qt Test runs each private slot as a test, while the slots ending in _data supply the rows for
// the slot of the same name. The private helpers above the slots section are not slots and so do
// not run by themselves.
class TestParamsTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParamRig> rig;
    // Declared after the rig so that it is also destroyed before it, since the tab is built on
    // pointers to the rig's core and model.
    std::unique_ptr<ParametresTab> tab;

    // Clicks the row and lets the dialog act; waits for the write to end.
    void edit(const QString &code, const DialogAction &a, bool expect_write = true)
    {
        // The spy has to exist before the click, because a write that ends early would otherwise
        // go unseen.
        QSignalSpy finished(tab.get(), &ParametresTab::_write_finished);
        auto seen = act_on_dialog(a);
        QTest::mouseClick(tab->row_frame(code), Qt::LeftButton);
        // The dialog must already have been found and answered by the time the click returns. A
        // failing QVERIFY here only leaves this helper: the calling test goes on, although it is
        // marked as failed.
        QVERIFY2(seen->found && seen->answered, qPrintable(code));
        // The signal may already have been emitted while the dialog was closing, so the count is
        // looked at first; wait() alone would then sit out its 5 seconds and fail. One signal is
        // enough, so a caller expecting more than one write must wait for the others itself.
        if (expect_write)
            QVERIFY(finished.count() > 0 || finished.wait(5000));
    }
    // Runs the trigger and waits until exactly the given number of writes have ended. The wait
    // stops as soon as the count matches, so one write too many, arriving later, is not noticed
    // here.
    void undo_and_wait(std::function<void()> trigger, int writes = 1)
    {
        QSignalSpy finished(tab.get(), &ParametresTab::_write_finished);
        trigger();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), writes, 5000);
    }

private Q_SLOTS:
    // The rig has to be running before the tab is built on it. The window is really exposed
    // because later checks use isVisible(), row positions and the keyboard focus, which mean
    // little on a tab that is not on screen.
    void init()
    {
        rig = std::make_unique<ParamRig>();
        QVERIFY(rig->start());
        tab = std::make_unique<ParametresTab>(&rig->core, &rig->model);
        tab->resize(1200, 800);
        tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    }
    void cleanup()
    {
        // The tab goes first, as it still points into the rig. The cursor check then catches a
        // write that raised the busy cursor without lowering it again.
        tab.reset();
        rig.reset();
        QTRY_COMPARE(busy_cursor_depth(), 0);
    }

    // Checks the layout against the parameter table: 13 cards for groups 0 to 12, each with its
    // upper-case title, and 82 clickable rows.
    void cards_and_rows()
    {
        int cards = 0;
        for (int g = 0; g <= 12; ++g) {
            Card *c = tab->group_card(g);
            QVERIFY(c);
            ++cards;
            QCOMPARE(c->title_label()->text(),
                     QStringLiteral("Groupe %1 — %2").arg(g).arg(*param_group_title(g)).toUpper());
        }
        QCOMPARE(cards, 13);
        int rows = 0;
        for (const ParamRow &r : PARAM_CONFIG)
            if (tab->row_frame(r.code))
                ++rows;
        QCOMPARE(rows, 82);
        // The high half of an address has no row of its own. Its code is mapped to the label of
        // the low half, which is how the label map can hold 85 codes for only 82 rows.
        QVERIFY(!tab->row_frame(QStringLiteral("P112")));
        QCOMPARE(tab->_rows.value(QStringLiteral("P111")), tab->_rows.value(QStringLiteral("P112")));
        QCOMPARE(tab->_rows.size(), 85);
        QCOMPARE(tab->objectName(), QStringLiteral("tab_content"));
        QCOMPARE(tab->row_frame(QStringLiteral("P01"))->objectName(), QStringLiteral("paramRow"));
        // Rows in numeric order inside their card: P10 before P100 does not arise, P11 after P10.
        Card *g1 = tab->group_card(1);
        // y() is relative to the parent widget, so this comparison has a meaning only for rows
        // that sit in the same card.
        QVERIFY(tab->row_frame(QStringLiteral("P10"))->y() < tab->row_frame(QStringLiteral("P11"))->y());
        QCOMPARE(tab->row_frame(QStringLiteral("P10"))->parentWidget(), static_cast<QWidget *>(g1));
        QVERIFY(tab->row_frame(QStringLiteral("P100"))->y() < tab->row_frame(QStringLiteral("P108"))->y());
        // P42 and P01 stand for the two cases: a parameter that takes effect after a restart says
        // so in its tooltip, an ordinary one does not.
        QVERIFY(tab->row_frame(QStringLiteral("P42"))->toolTip().contains(QString::fromUtf8(RESTART_WARNING_HTML)));
        QVERIFY(!tab->row_frame(QStringLiteral("P01"))->toolTip().contains(QStringLiteral("redémarrage")));
    }

    // Title, description and range are put into HTML, so their special characters must come out as
    // entities or they would be taken for tags. The row is filled by hand with all three fields
    // containing such characters, and the code P42 brings in the restart warning at the end.
    void tooltip_escapes()
    {
        ParamRow r;
        r.title = QStringLiteral("A & <B>");
        r.desc = QStringLiteral("x > y");
        r.range = QStringLiteral("0 < v");
        QCOMPARE(_param_tooltip_html(QStringLiteral("P42"), r),
                 QStringLiteral("<b>P42</b> &mdash; A &amp; &lt;B&gt;<br>x &gt; y<br><b>Plage :</b> 0 &lt; v<br>")
                     + QString::fromUtf8(RESTART_WARNING_HTML));
    }

    void model_values_and_pairs()
    {
        rig->model.set(QStringLiteral("P01"), QStringLiteral("21.5 °C"));
        QCOMPARE(shown(*tab, QStringLiteral("P01")), QStringLiteral("21.5 °C"));
        // Read back signed, stored unsigned after a write: both read as the same half.
        rig->model.set(QStringLiteral("P112"), QString::number(192 * 256 + 168 - 65536));
        rig->model.set(QStringLiteral("P111"), QStringLiteral("266"));
        QCOMPARE(shown(*tab, QStringLiteral("P111")), QStringLiteral("192.168.1.10"));
        rig->model.set(QStringLiteral("P112"), QString::number(192 * 256 + 168));
        // Asked for by the high half's code on purpose: both codes lead to the one label, which
        // shows the whole address.
        QCOMPARE(shown(*tab, QStringLiteral("P112")), QStringLiteral("192.168.1.10"));
        rig->model.set(QStringLiteral("P113"), QStringLiteral("--"));
        QCOMPARE(shown(*tab, QStringLiteral("P113")), QStringLiteral("--"));
    }

    void silent_groups_notice()
    {
        QLabel *notice = tab->findChild<QLabel *>(QStringLiteral("silent_groups"));
        // isHidden() looks at the widget's own flag, whereas isVisible() would also depend on its
        // parents being shown.
        QVERIFY(notice && notice->isHidden());
        tab->show_silent_groups({3, 7});
        QVERIFY(!notice->isHidden());
        QCOMPARE(notice->text(), QStringLiteral("⚠️  Sans réponse à la dernière lecture : groupe(s) 3, 7 — valeurs "
                                                "affichées non actualisées."));
        // An empty list means that every group answered, and takes the notice down again.
        tab->show_silent_groups({});
        QVERIFY(notice->isHidden());
    }

    // The rows pin down what the search looks at: codes and titles, but not descriptions. The
    // blanks around P11 must be ignored, and P112 finds nothing because it has no row of its own.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("p11") << " P11 "
                             << QStringList{"P11", "P110", "P111", "P113", "P115", "P117", "P118", "P119"};
        QTest::newRow("high half code") << "p112" << QStringList{};
        QTest::newRow("title") << "hors-gel" << QStringList{"P05"};
        QTest::newRow("description not searched") << "normalement ouvert" << QStringList{};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, visible);
        QTest::keyClicks(tab->_search, query);
        QStringList seen;
        // The table is walked in its own order, so the expected lists must name the codes in that
        // order too.
        for (const ParamRow &r : PARAM_CONFIG)
            if (_ClickableRow *row = tab->row_frame(r.code); row && row->isVisible())
                seen << r.code;
        QCOMPARE(seen, visible);
        // A card has to disappear along with its last matching row, otherwise the search would
        // leave empty titles behind. With no match at all, all 13 cards are hidden.
        for (int g = 0; g <= 12; ++g) {
            bool any = false;
            for (const QString &c : visible)
                any = any || PARAM_CONFIG.find(c)->group == g;
            QCOMPARE(tab->group_card(g)->isVisible(), any);
        }
        tab->_search->clear();
        QVERIFY(tab->row_frame(QStringLiteral("P120"))->isVisible());
    }

    // One row for each way of editing. A choice of -1 means that the value is typed, otherwise it
    // is the index in the list; word is what the controller must end up holding, and text is what
    // the screen must show.
    void writes_by_editor_kind_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("restart");
        // Tenths of a degree are stored as whole numbers, so 22.5 becomes the word 225.
        QTest::newRow("setpoint") << "P01"
                                  << "21.0 °C"
                                  << "22.5" << -1 << 225 << "22.5 °C" << false;
        // A typed value off the step is moved to a step before it is written: 13 goes out as 15,
        // and the label shows the 15 that was sent, not the 13 that was typed.
        QTest::newRow("step snapping") << "P80"
                                       << "60 sec"
                                       << "13" << -1 << 15 << "15 sec" << false;
        // Negative values travel as 16-bit two's complement: -0.5 is -5 tenths, and 65536 - 5 =
        // 65531, which is 0xFFFB.
        QTest::newRow("negative") << "P21"
                                  << "0.0"
                                  << "-0.5" << -1 << 0xFFFB << "-0.5" << false;
        QTest::newRow("choice") << "P30"
                                << "NO"
                                << "" << 1 << 1 << "NC" << false;
        // The expected word and label are taken from the table itself, so this row holds whatever
        // the first choice of P42 is.
        QTest::newRow("restart choice") << "P42"
                                        << "--"
                                        << "" << 0 << int(PARAM_CONFIG.find("P42")->map[0].raw)
                                        << PARAM_CONFIG.find("P42")->map[0].label << true;
        // 40000 is above 32767 and would show as -25536 if the word were taken as signed, so this
        // row proves that the identifier is handled as unsigned.
        QTest::newRow("BACnet id") << "P117"
                                   << "12"
                                   << "40000" << -1 << 40000 << "40000" << true;
    }
    void writes_by_editor_kind()
    {
        QFETCH(QString, code);
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(int, choice);
        QFETCH(int, word);
        QFETCH(QString, text);
        QFETCH(bool, restart);
        const int conn = PARAM_CONFIG.find(code)->conn;
        // With "--" the model is left without a value, which is the state before a first reading.
        if (before != QLatin1String("--"))
            rig->model.set(code, before);
        // The fields of the action are, in order, the typed text, the list choice, the address and
        // whether to cancel.
        edit(code, {typed, choice, {}, false});
        QCOMPARE(rig->writes(conn), 1);
        QCOMPARE(rig->sim.parameter(conn), std::optional<quint16>(quint16(word)));
        QCOMPARE(rig->model.get(code), text);
        QCOMPARE(shown(*tab, code), text);
        QVERIFY(tab->pending_shown());
        QCOMPARE(!tab->_reboot_lbl->isHidden(), restart);
        // An undo entry only where the old text had a word.
        QCOMPARE(tab->undo_stack().size(), size_t(before == QLatin1String("--") ? 0 : 1));
        // The row is marked while it is being edited and must not stay marked once the write is
        // over.
        QVERIFY(!tab->row_frame(code)->isSelected());
    }

    // Accepting the dialog without a change still sends the word, and the not-saved banner comes
    // up. There is nothing to go back to, though, so the undo stack stays empty and its button
    // disabled.
    void same_value_writes_without_undo_entry()
    {
        rig->model.set(QStringLiteral("P01"), QStringLiteral("21.5 °C"));
        edit(QStringLiteral("P01"), {});
        QCOMPARE(rig->writes(1), 1);
        QVERIFY(tab->undo_stack().empty());
        QVERIFY(tab->pending_shown());
        QVERIFY(!tab->_btn_undo->isEnabled());
    }

    // "Val:0" is a text that matches no choice in the list, so there is no earlier word that an
    // undo could write back. The write itself goes ahead.
    void unmapped_choice_writes_without_undo_entry()
    {
        rig->model.set(QStringLiteral("P13"), QStringLiteral("Val:0"));
        edit(QStringLiteral("P13"), {{}, 1, {}, false});
        QCOMPARE(rig->writes(13), 1);
        QVERIFY(tab->undo_stack().empty());
    }

    // The last argument tells edit() not to wait, as no write will end.
    void cancel_writes_nothing()
    {
        edit(QStringLiteral("P01"), {{}, -1, {}, true}, false);
        QCOMPARE(rig->writes(1), 0);
        QVERIFY(!tab->pending_shown());
        QTRY_COMPARE(busy_cursor_depth(), 0);
    }

    // A write without an answer must leave everything as it was: old text in the model, no undo
    // entry, no banner, and the busy cursor lowered. The choice sent is index 1 while the model
    // holds index 0, so a model updated too early would show.
    void silent_write_changes_nothing()
    {
        rig->model.set(QStringLiteral("P42"), PARAM_CONFIG.find("P42")->map[0].label);
        rig->silence_writes(42);
        // Armed before the edit, because the warning may come up while edit() is still waiting for
        // the write.
        auto box = answer_message_box(QMessageBox::Ok);
        edit(QStringLiteral("P42"), {{}, 1, {}, false});
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 5000);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->text, QStringLiteral("Pas de réponse du device."));
        QCOMPARE(rig->model.get(QStringLiteral("P42")), PARAM_CONFIG.find("P42")->map[0].label);
        QVERIFY(tab->undo_stack().empty());
        QVERIFY(!tab->pending_shown());
        QVERIFY(tab->_reboot_lbl->isHidden());
        QTRY_COMPARE(busy_cursor_depth(), 0);
    }

    // An undo entry is pushed before the outcome of its write is known, so a failure has to take
    // back its own entry. Simply removing the top one would drop P02, which succeeded, and keep
    // P01, which did not.
    void failed_write_drops_its_own_entry()
    {
        // Two writes in flight: the first (slow, then silent) fails after
        // the second pushed its entry on top.
        rig->model.set(QStringLiteral("P01"), QStringLiteral("21.0 °C"));
        rig->model.set(QStringLiteral("P02"), QStringLiteral("24.0 °C"));
        rig->silence_writes(1);
        QSignalSpy finished(tab.get(), &ParametresTab::_write_finished);
        auto box = answer_message_box(QMessageBox::Ok, 10000);
        {
            // These two clicks do not go through edit(), which would wait for the first write to
            // end and so keep the two from overlapping.
            auto seen = act_on_dialog({QStringLiteral("22"), -1, {}, false});
            QTest::mouseClick(tab->row_frame(QStringLiteral("P01")), Qt::LeftButton);
            QVERIFY(seen->found);
        }
        {
            auto seen = act_on_dialog({QStringLiteral("25"), -1, {}, false});
            QTest::mouseClick(tab->row_frame(QStringLiteral("P02")), Qt::LeftButton);
            QVERIFY(seen->found);
        }
        // A failed write emits the signal as well, hence two signals although only one write
        // succeeds.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 5000);
        QCOMPARE(tab->undo_stack().size(), size_t(1));
        QCOMPARE(tab->undo_stack().back().name, QStringLiteral("P02"));
    }

    // The stack holds ten entries and drops the oldest. Of the changes 0 → 1 up to 10 → 11, the
    // first one is lost, so the front entry starts from 1 and the back one ends at 11. The tooltip
    // lists them from the newest down.
    void eleven_edits_keep_ten()
    {
        rig->model.set(QStringLiteral("P43"), QStringLiteral("0"));
        for (int i = 1; i <= 11; ++i)
            edit(QStringLiteral("P43"), {QString::number(i), -1, {}, false});
        QCOMPARE(tab->undo_stack().size(), size_t(10));
        QCOMPARE(tab->undo_stack().front().old_display, QStringLiteral("1"));
        QCOMPARE(tab->undo_stack().back().new_display, QStringLiteral("11"));
        const QString tip = tab->_btn_undo->toolTip();
        QVERIFY(tip.startsWith(QStringLiteral("<b>Pile d'annulation</b> (10/10) — clic pour annuler la 1ʳᵉ")));
        QVERIFY(tip.contains(QStringLiteral("▸ <b>P43</b> : 10 → 11<br>\u00a0\u00a0<b>P43</b> : 9 → 10")));
    }

    void undo_by_button_and_key_data()
    {
        QTest::addColumn<bool>("by_key");
        QTest::newRow("button") << false;
        QTest::newRow("Ctrl+Z") << true;
    }
    // Undoing writes the old word back to the controller: 22.5 °C goes back to 21.0 °C as the word
    // 210. The entry is used up and does not become a new one.
    void undo_by_button_and_key()
    {
        QFETCH(bool, by_key);
        rig->model.set(QStringLiteral("P01"), QStringLiteral("21.0 °C"));
        edit(QStringLiteral("P01"), {QStringLiteral("22.5"), -1, {}, false});
        QCOMPARE(rig->sim.parameter(1), std::optional<quint16>(225));
        QVERIFY(tab->_btn_undo->isEnabled());
        // The edit has raised the banner already. It is taken down here so that the check further
        // on proves that the undo raises it too, since an undo is also an unsaved write.
        tab->show_pending(false);
        undo_and_wait([&] {
            if (by_key) {
                // Not from the search field: its own Ctrl+Z undoes its text.
                auto *refresh = tab->findChild<QPushButton *>(QStringLiteral("btn_refresh"));
                tab->activateWindow();
                // A failure here only leaves the lambda; the undo is then not triggered, and
                // undo_and_wait() fails on its count.
                QVERIFY(QTest::qWaitForWindowActive(tab.get()));
                refresh->setFocus();
                QTest::keyClick(refresh, Qt::Key_Z, Qt::ControlModifier);
            } else {
                QTest::mouseClick(tab->_btn_undo, Qt::LeftButton);
            }
        });
        QCOMPARE(rig->sim.parameter(1), std::optional<quint16>(210));
        QCOMPARE(rig->model.get(QStringLiteral("P01")), QStringLiteral("21.0 °C"));
        QVERIFY(tab->pending_shown());
        QVERIFY(tab->_reboot_lbl->isHidden());
        QVERIFY(tab->undo_stack().empty());
        QVERIFY(!tab->_btn_undo->isEnabled());
        QCOMPARE(tab->_btn_undo->toolTip(), QStringLiteral("Annuler la dernière écriture de paramètre (Ctrl+Z)"));
        bool toast = false;
        // The edit may have left a toast of its own, so all of them are searched for the undo
        // message.
        for (_Toast *t : tab->findChildren<_Toast *>())
            toast = toast || t->text() == QStringLiteral("↶ P01 : 22.5 °C → 21.0 °C");
        QVERIFY(toast);
    }

    // Edits to 10, 20 and 30 give three entries, listed newest first. Choosing the second one
    // undoes the two newest in turn, 30 → 20 and then 20 → 10, so there are two writes, the
    // controller ends at 10 and one entry is left.
    void menu_undoes_the_k_newest()
    {
        rig->model.set(QStringLiteral("P43"), QStringLiteral("0"));
        for (int i = 1; i <= 3; ++i)
            edit(QStringLiteral("P43"), {QString::number(i * 10), -1, {}, false});
        // Forgets the requests made by the edits, so that write_order() further down holds only
        // those of the undo.
        rig->sim.clear_requests();
        std::unique_ptr<QMenu> menu(tab->_build_undo_menu(nullptr));
        const QList<QAction *> actions = menu->actions();
        // Three entries, a separator and the command that empties the stack.
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions[0]->text(), QStringLiteral("1. P43 : 20 → 30"));
        QCOMPARE(actions[1]->text(), QStringLiteral("2. P43 : 10 → 20"));
        QVERIFY(actions[3]->isSeparator());
        QCOMPARE(actions[4]->text(), QStringLiteral("Vider la pile (sans réécrire)"));
        undo_and_wait([&] { actions[1]->trigger(); }, 2);
        QCOMPARE(rig->write_order(), (QList<int>{43, 43}));
        QCOMPARE(rig->sim.parameter(43), std::optional<quint16>(10));
        QCOMPARE(tab->undo_stack().size(), size_t(1));
        QCOMPARE(rig->model.get(QStringLiteral("P43")), QStringLiteral("10"));
    }

    // Emptying the stack from the menu forgets the entries without writing: no request goes out,
    // and the controller keeps the 5.
    void right_click_opens_the_menu()
    {
        rig->model.set(QStringLiteral("P43"), QStringLiteral("0"));
        edit(QStringLiteral("P43"), {QStringLiteral("5"), -1, {}, false});
        rig->sim.clear_requests();
        QPointer<QMenu> seen;
        // Queued before the event is sent, because a menu that runs its own event loop would keep
        // sendEvent() from returning until somebody closes it.
        QTimer::singleShot(0, this, [&] {
            seen = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!seen)
                seen = tab->findChild<QMenu *>();
            if (seen)
                seen->actions().last()->trigger();
            // Tested a second time because triggering the action may already have destroyed the
            // menu; the QPointer is then null.
            if (seen)
                seen->close();
        });
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), tab->_btn_undo->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(tab->_btn_undo, &ev);
        QTRY_VERIFY(tab->undo_stack().empty());
        QCOMPARE(rig->write_order(), QList<int>{});
        QCOMPARE(rig->sim.parameter(43), std::optional<quint16>(5));
    }

    // Undo steps are sent one after the other, each waiting for the one before. When the first
    // fails, the chain ends there, so one finished signal is expected for the three steps asked
    // for.
    void failed_undo_stops_the_chain()
    {
        rig->model.set(QStringLiteral("P43"), QStringLiteral("0"));
        for (int i = 1; i <= 3; ++i)
            edit(QStringLiteral("P43"), {QString::number(i * 10), -1, {}, false});
        rig->silence_writes(43);
        rig->sim.clear_requests();
        auto box = answer_message_box(QMessageBox::Ok, 8000);
        undo_and_wait([&] { tab->undo_many(3); }, 1);
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 5000);
        QCOMPARE(box->text, QStringLiteral("Pas de réponse du device."));
        // One attempt, the entry back on top, nothing else tried.
        QTest::qWait(300);
        QCOMPARE(rig->write_order(), QList<int>{43});
        QCOMPARE(tab->undo_stack().size(), size_t(3));
        QCOMPARE(tab->undo_stack().back().new_display, QStringLiteral("30"));
        QCOMPARE(rig->model.get(QStringLiteral("P43")), QStringLiteral("30"));
    }

    // The undo entries hold words of the previous controller, so a change of model must drop them
    // or an undo would write them to the wrong device.
    void new_login_clears_the_stack()
    {
        rig->model.set(QStringLiteral("P43"), QStringLiteral("0"));
        edit(QStringLiteral("P43"), {QStringLiteral("5"), -1, {}, false});
        tab->show_pending(true);
        DataModel next;
        tab->set_model(&next);
        QVERIFY(tab->undo_stack().empty());
        QVERIFY(!tab->_btn_undo->isEnabled());
        // Banners are the window's business.
        QVERIFY(tab->pending_shown());
        next.set(QStringLiteral("P01"), QStringLiteral("19.0 °C"));
        QCOMPARE(shown(*tab, QStringLiteral("P01")), QStringLiteral("19.0 °C"));
        // The tab must have let go of the former model, so a change made there no longer reaches
        // the label.
        rig->model.set(QStringLiteral("P01"), QStringLiteral("30.0 °C"));
        QCOMPARE(shown(*tab, QStringLiteral("P01")), QStringLiteral("19.0 °C"));
        // The local model ends with this function while the tab lives on until cleanup(), so the
        // tab is moved off it first.
        tab->set_model(&rig->model);
    }

    // The restart banner, like the not-saved one, belongs to the controller
    // that was written: a login to another one takes it down.
    void restart_banner_belongs_to_one_controller_data()
    {
        // The serial number decides whose banner it is. An empty value or "--" says nothing about
        // the controller and leaves the banner up until a real serial arrives, and upper and lower
        // case count as equal.
        QTest::addColumn<QString>("at_login");  // the new model's serial before the tab gets it; empty: none
        QTest::addColumn<QString>("after");     // read afterwards; empty: none
        QTest::addColumn<bool>("still_shown");
        QTest::newRow("another, known at login") << "0000BBBB"
                                                 << "" << false;
        QTest::newRow("another, read after login") << ""
                                                   << "0000BBBB" << false;
        QTest::newRow("another, after a blank") << "--"
                                                << "0000BBBB" << false;
        QTest::newRow("the same one") << ""
                                      << "0000AAAA" << true;
        QTest::newRow("the same, lower case") << "0000aaaa"
                                              << "" << true;
        QTest::newRow("not read yet") << "--"
                                      << "" << true;
    }
    void restart_banner_belongs_to_one_controller()
    {
        QFETCH(QString, at_login);
        QFETCH(QString, after);
        QFETCH(bool, still_shown);
        rig->model.set(QStringLiteral("SN"), QStringLiteral("0000AAAA"));
        rig->model.set(QStringLiteral("P117"), QStringLiteral("12"));
        // P117 is used because writing it raises the restart banner, with 0000AAAA as the
        // controller that owes the restart.
        edit(QStringLiteral("P117"), {QStringLiteral("40000"), -1, {}, false});
        QVERIFY(!tab->_reboot_lbl->isHidden());

        DataModel next;
        if (!at_login.isEmpty())
            next.set(QStringLiteral("SN"), at_login);
        tab->set_model(&next);
        if (!after.isEmpty())
            next.set(QStringLiteral("SN"), after);
        QCOMPARE(!tab->_reboot_lbl->isHidden(), still_shown);
        // Back on a third controller: whatever was owed is not owed there.
        rig->model.set(QStringLiteral("SN"), QStringLiteral("0000CCCC"));
        tab->set_model(&rig->model);
        QVERIFY(tab->_reboot_lbl->isHidden());
    }

    void address_pair_data()
    {
        QTest::addColumn<QString>("address");
        // Unanswered attempts count too, so a silent connector still appears in this list.
        QTest::addColumn<QList<int>>("written");  // connectors, in order
        QTest::addColumn<int>("silent");          // connector made silent, 0 none
        QTest::addColumn<bool>("banners");
        QTest::addColumn<QString>("box");  // expected warning, empty none
        QTest::addColumn<QString>("low_text");
        QTest::addColumn<QString>("high_text");
        const QString high_signed = QString::number(192 * 256 + 168 - 65536);
        QTest::newRow("unchanged") << "192.168.1.10" << QList<int>{} << 0 << false << ""
                                   << "266" << high_signed;
        QTest::newRow("low half") << "192.168.1.20" << QList<int>{111} << 0 << true << ""
                                  << "276" << high_signed;
        QTest::newRow("both halves") << "10.0.1.20" << QList<int>{111, 112} << 0 << true << ""
                                     << "276"
                                     << "2560";
        // When the low half fails, the high half is not tried, so the controller keeps its old
        // address whole.
        QTest::newRow("low half silent") << "10.0.1.20" << QList<int>{111} << 111 << false
                                         << "Pas de réponse du device."
                                         << "266" << high_signed;
        // Here the low half has been written already, so the banners are due in spite of the
        // warning, and the model shows the new low half beside the old high one.
        QTest::newRow("high half silent, partial")
            << "10.0.1.20" << QList<int>{111, 112} << 112 << true
            << "Écriture partielle de l'adresse : P111 écrit, P112 sans réponse du device."
            << "276" << high_signed;
    }
    void address_pair()
    {
        QFETCH(QString, address);
        QFETCH(QList<int>, written);
        QFETCH(int, silent);
        QFETCH(bool, banners);
        QFETCH(QString, box);
        QFETCH(QString, low_text);
        QFETCH(QString, high_text);
        rig->model.set(QStringLiteral("P112"), QString::number(192 * 256 + 168 - 65536));
        rig->model.set(QStringLiteral("P111"), QStringLiteral("266"));
        // The controller holds what the screen shows: a silent half is read again.
        rig->sim.set_parameter(111, 266);
        rig->sim.set_parameter(112, 192 * 256 + 168);
        if (silent)
            rig->silence_writes(silent);
        rig->sim.clear_requests();
        auto seen_box = answer_message_box(QMessageBox::Ok, box.isEmpty() ? 500 : 8000);
        // edit() waits for the finished signal in every row, so the signal has to come even for
        // the unchanged address, where nothing is sent.
        edit(QStringLiteral("P111"), {{}, -1, address, false});
        if (!box.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(seen_box->found, 5000);
            QCOMPARE(seen_box->text, box);
        } else {
            // Longer than the 500 ms given to the box helper, so a warning that should not appear
            // has had its chance.
            QTest::qWait(600);
            QVERIFY(!seen_box->found);
        }
        QCOMPARE(rig->write_order(), written);
        QCOMPARE(rig->model.get(QStringLiteral("P111")), low_text);
        QCOMPARE(rig->model.get(QStringLiteral("P112")), high_text);
        QCOMPARE(tab->pending_shown(), banners);
        QCOMPARE(!tab->_reboot_lbl->isHidden(), banners);
        // Address changes leave no undo entry, even when both halves succeed.
        QVERIFY(tab->undo_stack().empty());
        if (silent == 0)
            QCOMPARE(shown(*tab, QStringLiteral("P111")), address);
    }

    // The tab does not refresh, save or reset by itself on these clicks; it emits one request per
    // click and leaves the work to whoever is connected.
    void buttons_ask_the_window()
    {
        QSignalSpy refresh(tab.get(), &ControlTab::refresh_requested);
        QSignalSpy save(tab.get(), &ControlTab::save_requested);
        QSignalSpy factory(tab.get(), &ControlTab::factory_requested);
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("btn_refresh")), Qt::LeftButton);
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("btn_save")), Qt::LeftButton);
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("btn_factory_all")), Qt::LeftButton);
        QCOMPARE(refresh.count(), 1);
        QCOMPARE(save.count(), 1);
        QCOMPARE(factory.count(), 1);
    }

    void factory_value_from_the_controller()
    {
        const auto factory = rig->sim.factory_parameter(1);
        QVERIFY(factory);
        // Starts at -1 to tell a callback that did not run from one that did, and is shared so
        // that the callback holds its own reference to it.
        auto in_editor = std::make_shared<double>(-1);
        auto seen = answer_modal([in_editor](QWidget *w) {
            auto *d = qobject_cast<ParamEditDialog *>(w);
            // Returning false tells the helper that this widget is not the expected dialog.
            if (!d)
                return false;
            QTest::mouseClick(d->factory_button(), Qt::LeftButton);
            *in_editor = d->spin()->value();
            QTest::mouseClick(d->ok_button(), Qt::LeftButton);
            return true;
        });
        QSignalSpy finished(tab.get(), &ParametresTab::_write_finished);
        QTest::mouseClick(tab->row_frame(QStringLiteral("P01")), Qt::LeftButton);
        QVERIFY(seen->found);
        QVERIFY(finished.wait(5000));
        // The word is taken as signed before it is divided into tenths, so 65531 would stand for
        // -0.5.
        QCOMPARE(*in_editor, double(qint16(*factory)) / 10.0);
        QCOMPARE(rig->sim.parameter(1), factory);
        // Exactly one such read request shows that the factory value was asked of the controller
        // and not taken from a local table.
        QCOMPARE(rig->sim.count_requests({int(dvk::CMD_READ), 14, 1}), 1);
    }

    // Saves two pictures of the tab for looking at, with both banners up so that they are in the
    // pictures too.
    void look()
    {
        rig->model.set(QStringLiteral("P01"), QStringLiteral("21.5 °C"));
        rig->model.set(QStringLiteral("P111"), QStringLiteral("266"));
        rig->model.set(QStringLiteral("P112"), QString::number(192 * 256 + 168 - 65536));
        tab->show_pending(true);
        tab->_reboot_lbl->show();
        QVERIFY(tab->grab().save(grab_path(QStringLiteral("params_tab.png"))));
        // The scroll bar limits the value to its maximum, so a number this large simply means the
        // very end.
        tab->findChild<QScrollArea *>()->verticalScrollBar()->setValue(100000);
        QVERIFY(tab->grab().save(grab_path(QStringLiteral("params_tab_end.png"))));
        for (const QString &code : {QStringLiteral("P01"), QStringLiteral("P111")}) {
            QLabel *l = tab->_rows.value(code);
            // A label narrower than its size hint would cut off its text; the full address is the
            // long case here.
            QVERIFY(l->width() >= l->sizeHint().width());
        }
    }
};

// The generated .moc file is included after the class because Q_OBJECT is used in a .cpp file, and
// its code needs the full class definition.
ORVELA_TEST_MAIN(TestParamsTab)
#include "tst_params_tab.moc"
