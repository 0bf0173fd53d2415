/*
 * Checks the frame of the control window: its tabs, menus and header before any data is read, what
 * each access level shows of them, and what F5 reads on different tabs. The first two tests open
 * the window without loading it and compare texts and visibility, using two small helpers to find
 * a menu and flatten its entries. The F5 test needs a loaded window, since it counts the requests
 * that reach the simulated controller. Tab positions matter throughout: the access rows name tabs
 * by index, in the order of the label list.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "support_window_rig.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

using namespace dvk_obj;

namespace {

// Separators become "|", so one comparison checks the entries, their order and their grouping.
// Hidden entries are listed too, as visibility is not looked at here.
QStringList action_texts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

// The spaces around a title are part of it: "  &Fichier  " is found as "  Fichier  ", not as
// "Fichier". With no match the result is null, and callers use it directly, so the title must be
// exact.
QMenu *menu_named(ControlWindow *w, const QString &title)
{
    // The title as shown: the "&" before a menu's key letter is not drawn.
    for (QAction *a : w->menuBar()->actions())
        if (QString(a->text()).remove(QLatin1Char('&')) == title)
            return a->menu();
    return nullptr;
}

}  // namespace

class TestControlFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void tabs_menus_and_header()
    {
        WindowRig rig;
        ControlWindow *w = rig.open(false);
        QCOMPARE(w->windowTitle(), QStringLiteral("ORVELA3 — Supervision et configuration"));
        const QStringList labels{"  ACCUEIL  ", "  CONSIGNES  ", "  PARAMÈTRES  ", "  PROG. HORAIRE  ",
                                 "  CALENDRIER  ", "  ÉVÈNEMENTS  ", "  ENTRÉES/SORTIES  ", "  GRAPHIQUE  ",
                                 "  COMMUNICATION  ", "  INFO  "};
        // The count is checked before the loop, so every index used below exists both in the tab
        // bar and in the labels.
        QCOMPARE(w->_tabs->count(), labels.size());
        for (int i = 0; i < labels.size(); ++i) {
            QCOMPARE(w->_tabs->tabText(i), labels[i]);
            // The window's own `tab(i)` must follow the order of the tab bar. The cast gives both
            // sides one type, which QCOMPARE requires.
            QCOMPARE(w->_tabs->widget(i), static_cast<QWidget *>(w->tab(i)));
            QVERIFY(w->tab(i)->tab_layout());
        }
        // Ties the typed accessors to the label positions, so a tab moved in the bar without its
        // accessor following is caught here.
        QCOMPARE(w->tab(tab_index("ÉVÈNEMENTS")), static_cast<ControlTab *>(events_tab(*w)));
        QCOMPARE(w->tab(tab_index("INFO")), static_cast<ControlTab *>(info_tab(*w)));

        // A native menu bar, as on macOS, would be drawn outside the window.
        QVERIFY(!w->menuBar()->isNativeMenuBar());
        QCOMPARE(action_texts(menu_named(w, "  Fichier  ")),
                 (QStringList{"📥 Importer une configuration…", "📤 Exporter une configuration…", "|", "🔌 Déconnecter",
                              "|", "❌ Quitter"}));
        // Without the serial-number and MAC flag: no such entries, no extra separator.
        QCOMPARE(action_texts(menu_named(w, "  Appareil  ")),
                 (QStringList{"✏️ Modifier description…", "|", "🕒 Synchroniser date / heure", "|",
                              "🌐 Mise à jour du logiciel", "|", "🔄 Redémarrer le contrôleur", "🔄 Redémarrer le BLE"}));
        QCOMPARE(action_texts(menu_named(w, "  Aide  ")), (QStringList{"❓ Aide — Configuration ORVELA3"}));
        QCOMPARE(ControlWindowTestAccess::help_action(*w)->shortcut(), QKeySequence(Qt::Key_F1));
        // The two actions are null and not merely hidden, so code using them has to test the
        // pointer first.
        QVERIFY(!w->_act_sn && !w->_act_mac);
        // F1 opens the window's help page, once.
        auto help = answer_modal([](QWidget *) { return true; });
        // The answerer is armed beforehand because the help page is modal: it is found and closed
        // while the key click is still being handled.
        QTest::keyClick(w, Qt::Key_F1);
        QVERIFY(help->found);
        QVERIFY2(help->title.contains(QStringLiteral("Configuration ORVELA3")), qPrintable(help->title));

        QCOMPARE(w->_hdr_title->text(), QStringLiteral("🖥️ SUPERVISION ET CONFIGURATION"));
        // No data has been read at this point, so description, date and serial number show their
        // placeholders.
        QCOMPARE(w->_hdr_desc->text(), QStringLiteral("--"));
        QCOMPARE(w->_hdr_dt->text(), QStringLiteral("--/--/--\n--:--:--"));
        QCOMPARE(w->_hdr_sn->text(), QStringLiteral("SN: --"));
        QCOMPARE(w->_hdr_desc->toolTip(), QStringLiteral("Modifier la description du contrôleur"));
        // Found by object name, so renaming the button breaks this lookup even if its text stays
        // the same.
        auto *logout = w->findChild<QPushButton *>(QStringLiteral("btn_logout"));
        QVERIFY(logout);
        QCOMPARE(logout->text(), QStringLiteral("✕ Déconnexion"));
        QCOMPARE(w->_poll_indicator->text(), QStringLiteral("●"));
        QVERIFY(indicator_drawn_in(w->_poll_indicator, C_ECO_LIGHT));
        QVERIFY(w->_sb_status->text().isEmpty());
    }

    void access_levels_data()
    {
        QTest::addColumn<int>("level");
        // Indexes into the tab bar. Level 0 keeps 0 and 7, ACCUEIL and GRAPHIQUE; level 1 lacks 2,
        // 8 and 9, which are PARAMÈTRES, COMMUNICATION and INFO. A tab inserted in the middle
        // shifts these lists.
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<QStringList>("device_entries");
        QTest::addColumn<QString>("label");
        QTest::newRow("user") << 0 << QList<int>{0, 7} << QStringList{} << "Accès : Utilisateur";
        QTest::newRow("tech") << 1 << QList<int>{0, 1, 3, 4, 5, 6, 7}
                              << QStringList{"🕒 Synchroniser date / heure", "🔄 Redémarrer le contrôleur", "🔄 Redémarrer le BLE"}
                              << "Accès : Technicien";
        QTest::newRow("install") << 2 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
                                 << QStringList{"✏️ Modifier description…", "🕒 Synchroniser date / heure",
                                                "🌐 Mise à jour du logiciel", "🔄 Redémarrer le contrôleur",
                                                "🔄 Redémarrer le BLE"}
                                 << "Accès : Installateur";
        // Same tabs and entries as the installer level; only the label in the status bar differs.
        QTest::newRow("admin") << 3 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
                               << QStringList{"✏️ Modifier description…", "🕒 Synchroniser date / heure",
                                              "🌐 Mise à jour du logiciel", "🔄 Redémarrer le contrôleur",
                                              "🔄 Redémarrer le BLE"}
                               << "Accès : Administrateur";
    }
    void access_levels()
    {
        QFETCH(int, level);
        QFETCH(QList<int>, tabs);
        QFETCH(QStringList, device_entries);
        QFETCH(QString, label);
        WindowRig rig;
        // Set before the window opens, so the test covers the level found at opening and not a
        // change made while it is shown.
        rig.core->ui_access_level = level;
        ControlWindow *w = rig.open(false);
        for (int i = 0; i < w->_tabs->count(); ++i) {
            QCOMPARE(w->_tabs->isTabVisible(i), tabs.contains(i));
            // A hidden tab must be disabled as well, and a visible one enabled: the two flags go
            // together for each index.
            QCOMPARE(w->_tabs->isTabEnabled(i), tabs.contains(i));
        }
        QStringList shown;
        // Only visible entries are collected, in menu order, and each must be enabled. For level 0
        // the list stays empty although the menu itself exists.
        for (QAction *a : menu_named(w, "  Appareil  ")->actions())
            if (!a->isSeparator() && a->isVisible()) {
                QVERIFY(a->isEnabled());
                shown << a->text();
            }
        QCOMPARE(shown, device_entries);
        // Import starts at level 2: levels 0 and 1 neither see it nor can trigger it, by menu or
        // shortcut.
        QCOMPARE(w->_act_import->isVisible(), level >= 2);
        QCOMPARE(w->_act_import->isEnabled(), level >= 2);
        QVERIFY(ControlWindowTestAccess::logout_action(*w)->isVisible() && ControlWindowTestAccess::quit_action(*w)->isVisible() && ControlWindowTestAccess::help_action(*w)->isVisible());
        QCOMPARE(w->_sb_level->text(), label);
    }

    // F5 depends on the current tab: three tabs add no request of their own, the event log asks
    // for new events only, and CONSIGNES reads one parameter group.
    void f5_reads_the_current_tab()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // Polling goes on during the test, so date and variable reads are left out of the count.
        // Without this filter the zero expected below would depend on timing.
        auto non_poll_requests = [&rig] {
            int n = 0;
            for (const SimRequest &r : rig.sim.requests())
                n += (r.object == DATE_TIME || r.object == GROUP_VARIABLE) ? 0 : 1;
            return n;
        };
        rig.sim.clear_requests();
        for (int t : {tab_index("ACCUEIL"), tab_index("ENTRÉES/SORTIES"), tab_index("GRAPHIQUE")}) {
            rig.win->_tabs->setCurrentIndex(t);
            QTest::keyClick(rig.win.get(), Qt::Key_F5);
        }
        // Leaves time for a request sent late by one of the three tabs before the zero is checked.
        QTest::qWait(300);
        QCOMPARE(non_poll_requests(), 0);
        QCOMPARE(rig.win->_sb_status->text().startsWith(QStringLiteral("Actualisation ")), false);

        // On the event log only the new events are read.
        rig.win->_tabs->setCurrentIndex(tab_index("ÉVÈNEMENTS"));
        QTest::keyClick(rig.win.get(), Qt::Key_F5);
        QTRY_COMPARE(rig.count(CMD_COMMAND, EVENTS, 2), 1);
        // The two event commands differ only in their last argument: 2 must have been sent once
        // and 1 not at all.
        QCOMPARE(rig.count(CMD_COMMAND, EVENTS, 1), 0);
        // Waits for polling to be active again, so the event read is over before the next tab is
        // refreshed.
        QTRY_VERIFY(rig.win->_poll_active());

        rig.win->_tabs->setCurrentIndex(tab_index("CONSIGNES"));
        QTest::keyClick(rig.win.get(), Qt::Key_F5);
        QTRY_COMPARE(rig.count(CMD_READ, GROUP_PARAMETER, 0), 1);
        QTest::qWait(200);
        // Counted without an index, so a read of any other parameter group would make it 2. The
        // 200 ms before it give such a read time to arrive.
        QCOMPARE(rig.count(CMD_READ, GROUP_PARAMETER), 1);
    }
};

ORVELA_TEST_MAIN(TestControlFrame)
#include "tst_control_frame.moc"
