// The Device menu's entries and the header badge each level is given: hidden
// and silent below it, shown and opening from it on.
#include "folder_test_main.h"
#include <QtTest>

#include "support_window_rig.h"

#include <QAction>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>

class TestControlAccessActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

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
            const auto win = open_unveiled_window(rig, level);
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

ORVELA_TEST_MAIN(TestControlAccessActions)
#include "tst_control_access_actions.moc"
