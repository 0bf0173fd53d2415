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
        const auto win = open_window(rig, 2);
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
        const auto win = open_window(rig, 7);
        QCOMPARE(win->_sb_level->text(), QStringLiteral("Accès : Utilisateur"));
    }

    void gated_actions_follow_the_level()
    {
        struct Entry
        {
            const char *name;
            int min_level;
        };
        static constexpr Entry entries[] = {{"desc", 2}, {"badge", 2}, {"sync", 1}, {"rst", 1}, {"ble", 1}};
        for (int level = 0; level <= 2; ++level) {
            WindowRig rig;
            const auto win = open_window(rig, level);
            ControlWindow *w = win.get();
            auto action_of = [w](const QString &name) -> QAction * {
                return name == "desc"   ? w->_act_desc
                       : name == "sync" ? w->_act_sync
                       : name == "rst"  ? w->_act_rst
                       : name == "ble"  ? w->_act_ble
                                        : nullptr;
            };
            // What opens a dialog or box (without a link the synchronisation
            // ends in its no-reply warning); the badge leads where the entry does.
            auto run = [&](const QString &name) {
                if (QAction *act = action_of(name))
                    act->trigger();
                else
                    QTest::mouseClick(w->_hdr_desc, Qt::LeftButton);
            };
            // Below their level: hidden, disabled, and nothing comes.
            auto none = answer_modal([](QWidget *) { return true; }, 450);
            for (const Entry &e : entries) {
                const QString name = QString::fromLatin1(e.name);
                if (level >= e.min_level)
                    continue;
                if (QAction *act = action_of(name)) {
                    QVERIFY(!act->isVisible());
                    QVERIFY(!act->isEnabled());
                }
                run(name);
            }
            QTest::qWait(500);
            QVERIFY2(!none->found, qPrintable(QStringLiteral("level %1: %2").arg(level).arg(none->title)));
            // Its polling counts timer ticks, which a loaded machine delays:
            // end it, or it would take the next box meant for the entries below.
            none.reset();
            // From their level on: shown, enabled, and they open.
            for (const Entry &e : entries) {
                const QString name = QString::fromLatin1(e.name);
                if (level < e.min_level)
                    continue;
                if (QAction *act = action_of(name)) {
                    QVERIFY(act->isVisible());
                    QVERIFY(act->isEnabled());
                }
                auto seen = answer_modal([](QWidget *) { return true; }, 3000);
                run(name);
                QTRY_VERIFY2_WITH_TIMEOUT(seen->found, qPrintable(QStringLiteral("level %1: %2").arg(level).arg(name)), 3000);
            }
        }
    }
};

QTEST_MAIN(TestControlAccess)
#include "tst_control_access.moc"
