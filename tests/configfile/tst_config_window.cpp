/*
 * Drives the control window's import and export entries from the menu click to the simulated
 * controller and back. Each test opens a loaded window on a rig, writes or names a file in a
 * temporary folder, arms a script that answers the dialogs, then triggers the entry. Afterwards it
 * compares what the simulator received and holds with what the model and the time program tab
 * show. The script has to be armed before the trigger, because the dialogs open as a result of it.
 * Two tests disturb a running import, one by a logout and one by a store from the window.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "../control/support_window_rig.h"
#include "../timeprog/grabbed_box.h"
#include "configfile/qt_config_import.h"
#include "configfile/qt_import_dialogs.h"
#include "support_modals.h"
#include "support_release_gate.h"
#include "timeprog/qt_schedule.h"
#include "timeprog/schedule_transition.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Matches the whole text, icon and ellipsis included, and gives the first hit, or null when the
// label differs.
QAction *action(ControlWindow *win, const QString &text)
{
    for (QAction *a : win->findChildren<QAction *>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The section choice, the file, then the comparison applied as it opens.
std::shared_ptr<bool> script(const QString &path, std::shared_ptr<QStringList> seen)
{
    // The handler is called with a dialog and returns true on the one that ends the sequence: the
    // comparison for an import, a message box for an export. The tests wait on the shared flag for
    // that end. The list is captured by shared pointer, so both the handler and the test can use
    // it after this function has returned.
    return script_modals([=](QWidget *w) {
        if (auto *d = qobject_cast<SectionSelectDialog *>(w)) {
            *seen << d->windowTitle();
            // The object name is used instead of the label, since the same section dialog serves
            // both import and export.
            d->findChild<QPushButton *>(QStringLiteral("section_action"))->click();
            return false;
        }
        if (auto *f = qobject_cast<QFileDialog *>(w)) {
            *seen << f->windowTitle();
            choose_file(f, path);
            return false;
        }
        if (auto *d = qobject_cast<ImportDiffDialog *>(w)) {
            *seen << d->windowTitle();
            QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("diff_apply")), Qt::LeftButton);
            return true;
        }
        // Title and text are both recorded, so after an export entry 2 of the list is the box
        // title and entry 3 its text, behind the two earlier dialog titles.
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            *seen << box->windowTitle() << box->text();
            box->accept();
            return true;
        }
        return false;
    });
}

// A failed QVERIFY leaves only this helper, not the calling test, though the test is still marked
// as failed. The file is flushed and closed when f goes out of scope, before the import opens it.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// The control window's file menu: its import and export entries with the
// window's own link, model and tabs.
class TestConfigWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void import_entry_writes_and_redraws()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        auto *tab = qobject_cast<ScheduleTab *>(rig.win->tab(tab_index("PROG. HORAIRE")));
        QVERIFY(tab);
        // The transitions reach the tab through the event loop, so the starting state is waited
        // for before the cell is checked.
        QTRY_VERIFY(!tab->sched_transitions().isEmpty());
        QCOMPARE(tab->cell(0, 5)->mode(), 2);  // Sunday's 22:00 economy wraps into Monday

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in.txt"));
        // One value per section that can be followed to the controller: 6.5 °C is raw 65 in
        // tenths, and 03:00 is 3 * 3600 = 10800 s on all seven days. The calendar section is
        // present but has no entry.
        write(path, "# CONFIG_FORMAT_VERSION : 1\n[SECTION:PARAMETRES]\nP10      | 6.5 °C\n"
                    "[SECTION:PROGRAMME_HORAIRE]\nTR | days_mask=127 | time=03:00 | time_sec=10800 | mode=1\n"
                    "[SECTION:CALENDRIER]\n# Aucune exception");
        QAction *entry = action(rig.win.get(), QStringLiteral("📥 Importer une configuration…"));
        QVERIFY(entry && entry->isVisible() && entry->isEnabled());
        auto seen = std::make_shared<QStringList>();
        auto done = script(path, seen);
        entry->trigger();
        // The progress dialog does not exist until the comparison is applied, so it is looked up
        // again on each poll and tested for null first.
        QTRY_VERIFY_WITH_TIMEOUT(rig.win->findChild<ImportProgressDialog *>()
                                     && rig.win->findChild<ImportProgressDialog *>()->finished(),
                                 30000);
        QVERIFY(*done);
        QCOMPARE(*seen, (QStringList{"Importer une configuration", "Ouvrir un fichier de configuration",
                                     "Comparaison avant import"}));
        QCOMPARE(rig.win->findChild<ImportProgressDialog *>()->windowTitle(), QStringLiteral("Import terminé"));
        // A finished import must leave no worker or thread pointer behind in the window.
        QVERIFY(!rig.win->_import_worker && !rig.win->_import_qthread);

        // The new value is checked at both ends: the raw word in the controller and the displayed
        // text in the window's model.
        QCOMPARE(rig.sim.parameter(10), std::optional<quint16>(65));
        QCOMPARE(rig.win->_model->get(QStringLiteral("P10")), QStringLiteral("6.5 °C"));
        QCOMPARE(tab->sched_transitions(), (ScheduleTransitions{{127, 10800, 1}}));
        QTRY_COMPARE(tab->cell(0, 5)->mode(), 1);  // redrawn through the window's message
        QCOMPARE(rig.count(103, 6), 1);            // stored once, at the end
        QCOMPARE(int(rig.sim.timetable()[0].time), 10800);
        // The file holds a single transition, so the second slot must not keep a usable mode from
        // the earlier time program.
        QCOMPARE(int(rig.sim.timetable()[1].mode), 255);
    }

    // A logout while the comparison read runs waits for it, and no
    // comparison opens for the connection that went.
    void logout_waits_for_the_import()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in.txt"));
        write(path, "[SECTION:PARAMETRES]\nP10 | 6.5 °C");
        // Without the delay the comparison read could be over before the logout, and the wait
        // under test would not be exercised.
        rig.sim.add_fault(SimFault::delay(40, sim_match(102, 5)));  // a slow parameter read
        auto seen = std::make_shared<QStringList>();
        auto done = script(path, seen);
        action(rig.win.get(), QStringLiteral("📥 Importer une configuration…"))->trigger();
        QTRY_VERIFY(rig.win->_import_qthread);
        // The QPointer turns null if the thread object is deleted during the logout, so the check
        // below accepts either a deleted or a stopped thread.
        QPointer<QThread> thread = rig.win->_import_qthread.data();
        // The thread is examined right after this call with no event loop in between, so the
        // logout itself has to do the waiting.
        rig.win->_logout(true);
        QVERIFY(!thread || !thread->isRunning());
        // The run object may go only once events are handled, hence the polling. By then a
        // comparison that was still going to open would have been recorded in the list.
        QTRY_VERIFY(rig.win->findChildren<ConfigImportRun *>().isEmpty());
        QVERIFY(!rig.win->_import_qthread);
        QVERIFY(!seen->contains(QStringLiteral("Comparaison avant import")));
        QCOMPARE(rig.count(103, 2), 0);
    }

    // "💾 Enregistrer" pressed while the import rewrites the time program
    // (its frame closed, so the window can be used), a slot's reply held:
    // the window's store waits for the rewrite, so no store reaches the
    // controller between the erase and the last slot.
    void store_waits_for_the_import_rewrite_data()
    {
        // The two rows differ in how the held reply comes back: released by the test while it is
        // still awaited, or by the gate after the client has moved on to its next request.
        QTest::addColumn<Release>("when");
        QTest::newRow("reply in time") << Release::InTime;
        QTest::newRow("reply after the next request") << Release::AfterNext;
    }
    void store_waits_for_the_import_rewrite()
    {
        QFETCH(Release, when);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // Matches the request for slot 2 of the three in the file, so the hold falls after the
        // erase and before the last slot.
        const SimMatch slot2 = sim_match(101, 11, 2);
        // The driver is swapped before the import starts, so its requests pass through the gate.
        // The other row keeps the plain link and releases the reply by hand.
        if (when == Release::AfterNext)
            rig.core->set_dvk(std::make_shared<DvkDriver>(
                std::make_shared<ReleaseGate>(rig.core->tcp(), rig.sim, slot2, Release::AfterNext)));
        // 30 s keeps the client waiting for the held reply through the 300 ms pause below; 1 s
        // lets it give up so that a next request is sent.
        rig.core->set_ack_timeout(when == Release::InTime ? 30.0 : 1.0);
        auto *tab = qobject_cast<ScheduleTab *>(rig.win->tab(tab_index("PROG. HORAIRE")));
        QVERIFY(tab);
        rig.win->_tabs->setCurrentWidget(tab);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in.txt"));
        write(path, "# CONFIG_FORMAT_VERSION : 1\n[SECTION:PROGRAMME_HORAIRE]\n"
                    "TR | days_mask=031 | time=06:00 | time_sec=21600 | mode=3\n"
                    "TR | days_mask=031 | time=12:00 | time_sec=43200 | mode=2\n"
                    "TR | days_mask=127 | time=20:00 | time_sec=72000 | mode=1");
        const ScheduleTransitions meant{{31, 21600, 3}, {31, 43200, 2}, {127, 72000, 1}};
        // The import stops in the middle of the rewrite, with slot 1 written and slot 3 not yet
        // sent.
        rig.sim.add_fault(SimFault::hold(slot2, 1));

        auto seen = std::make_shared<QStringList>();
        auto done = script(path, seen);
        action(rig.win.get(), QStringLiteral("📥 Importer une configuration…"))->trigger();
        // Both conditions are needed: the script has applied the comparison, and the slot 2
        // request has reached the simulator, so the rewrite is known to be under way.
        QTRY_VERIFY_WITH_TIMEOUT(*done && rig.count(101, 11, 2) >= 1, 30000);
        auto *progress = rig.win->findChild<ImportProgressDialog *>();
        QVERIFY(progress && !progress->finished());
        progress->close();  // only hidden; the import goes on
        // The box answerer is armed before the click, since the store's message can appear at any
        // time from then on.
        auto box = answer_box_grabbed(grab_name("config_window", "store_wait", QTest::currentDataTag()), 30000);
        QTest::mouseClick(tab->_btn_save, Qt::LeftButton);
        if (when == Release::InTime) {
            QTest::qWait(300);  // a store that does not wait is by now queued behind the held slot
            rig.sim.release_held();
        }
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
        // The log is read after the import run is gone as well, so its own final store is in it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.win->findChildren<ConfigImportRun *>().isEmpty(), 30000);

        // The window's store and the import's own, neither inside the rewrite.
        int erase = -1, last_slot = -1;
        QList<int> stores;
        const QList<SimRequest> log = rig.sim.requests();
        // Positions in the request log serve as the order of events. Requests marked invalid are
        // skipped, and a repeated erase or last slot leaves the later position.
        for (int i = 0; i < int(log.size()); ++i) {
            if (!log[i].valid)
                continue;
            // Slots are numbered from 1, so the last slot's number equals the length of the
            // expected list, here 3.
            if (log[i].command == 103 && log[i].object == 12)
                erase = i;
            else if (log[i].command == 101 && log[i].object == 11 && log[i].connector == int(meant.size()))
                last_slot = i;
            else if (log[i].command == 103 && log[i].object == 6)
                stores.append(i);
        }
        QVERIFY(erase >= 0 && last_slot > erase);
        // Exactly two stores also shows that the window's store was neither dropped nor merged
        // with the import's.
        QCOMPARE(stores.size(), 2);
        for (int i : stores)
            QVERIFY2(i < erase || i > last_slot, qPrintable(QStringLiteral("store at %1, rewrite %2-%3")
                                                                .arg(i)
                                                                .arg(erase)
                                                                .arg(last_slot)));
        ScheduleTransitions flash;
        // Unused slots have no days or a mode outside 1 to 3 and are left out, so that the rest
        // can be compared with the file. A store made between the erase and the last slot could
        // have kept a partial list here.
        for (const SimSlot &s : rig.sim.flash_timetable())
            if (s.days != 0 && s.mode >= 1 && s.mode <= 3)
                flash.append(ScheduleTransition{s.days, qint64(s.time), s.mode});
        QCOMPARE(flash, meant);
        QCOMPARE(box->title, QStringLiteral("Sauvegarde"));
        QCOMPARE(box->text, QStringLiteral("Paramètres sauvegardés."));
        QCOMPARE(tab->sched_transitions(), meant);
        // The tab must not go on showing a pending change once its store has been answered.
        QVERIFY(!tab->pending_shown());
    }

    // Exports the loaded window without altering anything first, so the file is compared with the
    // model's texts and the tab's loaded time program.
    void export_entry_writes_what_the_window_holds()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        auto *tab = qobject_cast<ScheduleTab *>(rig.win->tab(tab_index("PROG. HORAIRE")));
        QTRY_VERIFY(!tab->sched_transitions().isEmpty());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.txt"));
        auto seen = std::make_shared<QStringList>();
        auto done = script(path, seen);
        const int before = rig.sim.request_count();
        action(rig.win.get(), QStringLiteral("📤 Exporter une configuration…"))->trigger();
        QTRY_VERIFY(*done);
        // Entries 0 and 1 are the titles of the section and file dialogs, so 2 is the closing
        // message.
        QCOMPARE(seen->value(2), QStringLiteral("Export réussi"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.contains(QStringLiteral("\n# IP  : 127.0.0.1\n")));
        // The line breaks around the expected text make it a whole line; a longer serial number
        // with the same start would not match.
        QVERIFY(text.contains(QStringLiteral("\n# S/N : ") + rig.win->_model->get(QStringLiteral("SN")) + "\n"));
        // The day set is padded to three digits, and 25200 s is 7 * 3600, so both forms of the
        // time agree.
        QVERIFY(text.contains(QStringLiteral("TR | days_mask=031 | time=07:00 | time_sec=25200 | mode=3")));
        QVERIFY(text.contains(QStringLiteral("\nP10      | ") + rig.win->_model->get(QStringLiteral("P10"))));
        // Polling went on; the export itself asked nothing of the controller.
        QCOMPARE(rig.count(103, 2), 0);
        QVERIFY(rig.sim.request_count() >= before);
    }
};

ORVELA_TEST_MAIN(TestConfigWindow)
#include "tst_config_window.moc"
