// The tabs a window of each level shows and lets the user reach (the menu
// entries each level is given: tst_control_access_actions.cpp).
#include "folder_test_main.h"
#include <QtTest>

#include "support_window_rig.h"

#include <QAction>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>

#include <set>

namespace {

using Visits = std::set<int>;

// Tabs a window of each level shows (their places in the tab table).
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

// Current tabs met while a step is repeated from the dashboard; the step runs
// more often than there are tabs, so every reachable tab is met.
template <class Step>
Visits walk(ControlWindow *w, Step step)
{
    w->_tabs->setCurrentIndex(tab_index("ACCUEIL"));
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

}  // namespace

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
        const auto win = open_unveiled_window(rig, level);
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
        tabs->setCurrentIndex(tab_index("GRAPHIQUE"));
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
            tabs->setCurrentIndex(tab_index("GRAPHIQUE"));
            tabs->setCurrentIndex(i);
            QCOMPARE(tabs->currentIndex(), allowed.count(i) ? i : int(tab_index("ACCUEIL")));
            tabs->setCurrentIndex(tab_index("GRAPHIQUE"));
            bar->setCurrentIndex(i);
            QCOMPARE(tabs->currentIndex(), allowed.count(i) ? i : int(tab_index("ACCUEIL")));
        }
        // A click on a hidden tab's place cannot happen: it has no place on the bar.
        for (int i = 0; i < tabs->count(); ++i)
            QCOMPARE(bar->tabRect(i).isEmpty(), !allowed.count(i));
    }

    void hidden_current_tab_gives_way_to_the_dashboard()
    {
        WindowRig rig;
        const auto win = open_unveiled_window(rig, 2);
        ControlWindow *w = win.get();
        // Qt alone would move to the next shown tab (the graph).
        w->_tabs->setCurrentIndex(tab_index("INFO"));
        rig.core->ui_access_level = 0;
        w->_apply_access_level();
        QCOMPARE(w->_tabs->currentIndex(), int(tab_index("ACCUEIL")));
        QCOMPARE(w->_tabs->currentWidget(), static_cast<QWidget *>(dashboard_tab(*w)));
        QCOMPARE(w->_sb_level->text(), QStringLiteral("Accès : Utilisateur"));
        // A shown current tab stays.
        rig.core->ui_access_level = 2;
        w->_apply_access_level();
        w->_tabs->setCurrentIndex(tab_index("GRAPHIQUE"));
        rig.core->ui_access_level = 1;
        w->_apply_access_level();
        QCOMPARE(w->_tabs->currentIndex(), int(tab_index("GRAPHIQUE")));
    }

    void level_outside_the_table_reads_as_user()
    {
        WindowRig rig;
        const auto win = open_unveiled_window(rig, 7);
        QCOMPARE(win->_sb_level->text(), QStringLiteral("Accès : Utilisateur"));
    }
};

ORVELA_TEST_MAIN(TestControlAccess)
#include "tst_control_access.moc"
