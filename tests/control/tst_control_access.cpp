#include <QtTest>

#include "support_window_rig.h"

#include <QAction>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>

#include <set>

namespace {

using Visits = std::set<int>;

// Tabs a window of each level shows (TAB_ constants).
Visits allowed_at(int level)
{
    switch (level) {
    case 0:
        return {0, 7};
    case 1:
        return {0, 1, 3, 4, 5, 6, 7};
    default:
        return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    }
}

// A window of the level with the tabs usable (no login form over them).
std::unique_ptr<ControlWindow> open_window(WindowRig &rig, int level)
{
    rig.core->ui_access_level = level;
    rig.open(false);
    rig.win->_hide_login_overlay();
    return std::move(rig.win);
}

// Current tabs met while a step is repeated from the dashboard; the step runs
// more often than there are tabs, so every reachable tab is met.
template <class Step>
Visits walk(ControlWindow *w, Step step)
{
    w->_tabs->setCurrentIndex(ControlWindow::TAB_ACCUEIL);
    Visits seen{w->_tabs->currentIndex()};
    for (int i = 0; i < 2 * w->_tabs->count() + 2; ++i) {
        step();
        seen.insert(w->_tabs->currentIndex());
    }
    return seen;
}

bool within(const Visits &seen, const Visits &allowed)
{
    for (int t : seen)
        if (!allowed.count(t)) {
            qWarning("tab %d reached", t);
            return false;
        }
    return true;
}

void wheel(QWidget *target, int dy)
{
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent ev(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
}

} // namespace

class TestControlAccess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void levels_data()
    {
        QTest::addColumn<int>("level");
        for (int level = 0; level <= 3; ++level)
            QTest::newRow(qPrintable(QStringLiteral("level %1").arg(level))) << level;
    }

    void hidden_tabs_cannot_be_reached_data() { levels_data(); }
    void hidden_tabs_cannot_be_reached()
    {
        QFETCH(int, level);
        WindowRig rig;
        const auto win = open_window(rig, level);
        ControlWindow *w = win.get();
        QTabWidget *tabs = w->_tabs;
        QTabBar *bar = tabs->tabBar();
        const Visits allowed = allowed_at(level);
        QCOMPARE(tabs->count(), 10);  // hidden tabs keep their places

        QCOMPARE(walk(w, [&] { QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier); }), allowed);
        QCOMPARE(walk(w, [&] { QTest::keyClick(tabs, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }),
                 allowed);
        // Ctrl+PgDown / Ctrl+PgUp move nothing here, and never onto a hidden tab.
        for (const auto key : {Qt::Key_PageDown, Qt::Key_PageUp})
            QVERIFY(within(walk(w, [&] { QTest::keyClick(tabs, key, Qt::ControlModifier); }), allowed));
        // The tab bar's own arrow keys, both ways.
        bar->setFocus();
        QCOMPARE(walk(w, [&] { QTest::keyClick(bar, Qt::Key_Right); }), allowed);
        tabs->setCurrentIndex(ControlWindow::TAB_GRAPH);
        Visits back{tabs->currentIndex()};
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(bar, Qt::Key_Left);
            back.insert(tabs->currentIndex());
        }
        QVERIFY(within(back, allowed));
        // The mouse wheel over the tab bar, both ways.
        Visits wheeled = walk(w, [&] { wheel(bar, -120); });
        for (int i = 0; i < 12; ++i) {
            wheel(bar, 120);
            wheeled.insert(tabs->currentIndex());
        }
        QCOMPARE(wheeled, allowed);

        // Code: a hidden tab made current gives way to the dashboard.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(ControlWindow::TAB_GRAPH);
            tabs->setCurrentIndex(i);
            QCOMPARE(tabs->currentIndex(), allowed.count(i) ? i : int(ControlWindow::TAB_ACCUEIL));
            tabs->setCurrentIndex(ControlWindow::TAB_GRAPH);
            bar->setCurrentIndex(i);
            QCOMPARE(tabs->currentIndex(), allowed.count(i) ? i : int(ControlWindow::TAB_ACCUEIL));
        }
        // A click on a hidden tab's place cannot happen: it has no place on the bar.
        for (int i = 0; i < tabs->count(); ++i)
            QCOMPARE(bar->tabRect(i).isEmpty(), !allowed.count(i));
    }

    void hidden_current_tab_gives_way_to_the_dashboard()
    {
        WindowRig rig;
        const auto win = open_window(rig, 2);
        ControlWindow *w = win.get();
        // Qt alone would move to the next shown tab (the graph).
        w->_tabs->setCurrentIndex(ControlWindow::TAB_INFO);
        rig.core->ui_access_level = 0;
        w->_apply_access_level();
        QCOMPARE(w->_tabs->currentIndex(), int(ControlWindow::TAB_ACCUEIL));
        QCOMPARE(w->_tabs->currentWidget(), static_cast<QWidget *>(w->_tab_accueil));
        QCOMPARE(w->_sb_level->text(), QStringLiteral("Accès : Utilisateur"));
        // A shown current tab stays.
        rig.core->ui_access_level = 2;
        w->_apply_access_level();
        w->_tabs->setCurrentIndex(ControlWindow::TAB_GRAPH);
        rig.core->ui_access_level = 1;
        w->_apply_access_level();
        QCOMPARE(w->_tabs->currentIndex(), int(ControlWindow::TAB_GRAPH));
    }

    void level_outside_the_table_reads_as_user()
    {
        WindowRig rig;
        const auto win = open_window(rig, 7);
        QCOMPARE(win->_sb_level->text(), QStringLiteral("Accès : Utilisateur"));
    }

    void hidden_actions_do_nothing_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("opens");  // a dialog or box comes
        QTest::newRow("description, level 1") << 1 << "desc" << false;
        QTest::newRow("description, level 2") << 2 << "desc" << true;
        QTest::newRow("badge, level 0") << 0 << "badge" << false;
        QTest::newRow("badge, level 1") << 1 << "badge" << false;
        QTest::newRow("badge, level 2") << 2 << "badge" << true;
        QTest::newRow("sync, level 0") << 0 << "sync" << false;
        QTest::newRow("sync, level 1") << 1 << "sync" << true;
        QTest::newRow("restart, level 0") << 0 << "rst" << false;
        QTest::newRow("restart, level 1") << 1 << "rst" << true;
        QTest::newRow("ble restart, level 0") << 0 << "ble" << false;
        QTest::newRow("ble restart, level 1") << 1 << "ble" << true;
    }
    void hidden_actions_do_nothing()
    {
        QFETCH(int, level);
        QFETCH(QString, action);
        QFETCH(bool, opens);
        WindowRig rig;
        const auto win = open_window(rig, level);
        ControlWindow *w = win.get();
        QAction *act = action == "desc"  ? w->_act_desc
                       : action == "sync" ? w->_act_sync
                       : action == "rst"  ? w->_act_rst
                       : action == "ble"  ? w->_act_ble
                                          : nullptr;
        if (act) {
            QCOMPARE(act->isVisible(), opens);
            QCOMPARE(act->isEnabled(), opens);
        }
        // Without a link the synchronisation ends in its no-reply warning.
        auto seen = answer_modal([](QWidget *) { return true; }, opens ? 3000 : 400);
        if (act)
            act->trigger();
        else
            QTest::mouseClick(w->_hdr_desc, Qt::LeftButton);
        if (opens)
            QTRY_VERIFY_WITH_TIMEOUT(seen->found, 3000);
        else
            QTest::qWait(450);
        QCOMPARE(seen->found, opens);
    }
};

QTEST_MAIN(TestControlAccess)
#include "tst_control_access.moc"
