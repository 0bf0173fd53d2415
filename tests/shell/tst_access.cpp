/*
 * Checks that an access level opens whatever needs that level or a lower one. Each data row goes
 * through access_allows() first, then through gate_action() on a real QAction, whose visibility,
 * enabled state and response to a trigger must all give the same answer. Two further tests tie the
 * enum's values to the level table's keys and password rule, and pass a null action to the gate.
 */
#include "folder_test_main.h"
#include "link/app_constants.h"
#include "shell/qt_access.h"

#include <QAction>
#include <QtTest>

// The gate both shows an entry and lets its handler run: the two must agree
// with the level table at every boundary.
class TestAccess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void allows_from_the_level_on_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("need");
        QTest::addColumn<bool>("allowed");
        // Each need above User is tried from just below and from the level itself: 0 and 1 for
        // Technician, 1 and 2 for Installer, 2 and 3 for Administrator.
        QTest::newRow("user for user") << 0 << int(AccessLevel::User) << true;
        QTest::newRow("user for technician") << 0 << int(AccessLevel::Technician) << false;
        QTest::newRow("technician for technician") << 1 << int(AccessLevel::Technician) << true;
        QTest::newRow("technician for installer") << 1 << int(AccessLevel::Installer) << false;
        QTest::newRow("installer for installer") << 2 << int(AccessLevel::Installer) << true;
        QTest::newRow("installer for administrator") << 2 << int(AccessLevel::Administrator) << false;
        QTest::newRow("administrator for installer") << 3 << int(AccessLevel::Installer) << true;
        QTest::newRow("administrator for administrator") << 3 << int(AccessLevel::Administrator) << true;
    }
    void allows_from_the_level_on()
    {
        QFETCH(int, level);
        QFETCH(int, need);
        QFETCH(bool, allowed);
        const auto required = static_cast<AccessLevel>(need);
        QCOMPARE(access_allows(level, required), allowed);

        QAction action(QStringLiteral("entrée"));
        // Start from the opposite state so the gate has to change both.
        action.setVisible(!allowed);
        action.setEnabled(!allowed);
        gate_action(&action, level, required);
        QCOMPARE(action.isVisible(), allowed);
        QCOMPARE(action.isEnabled(), allowed);

        // A hidden entry's shortcut must not run the operation either.
        int runs = 0;
        QObject::connect(&action, &QAction::triggered, [&runs] { ++runs; });
        // trigger() emits nothing on a disabled action, so a refused level leaves runs at 0.
        action.trigger();
        QCOMPARE(runs, allowed ? 1 : 0);
    }

    void levels_match_the_level_table()
    {
        const std::pair<AccessLevel, const char *> rows[] = {
            {AccessLevel::User, "user"},
            {AccessLevel::Technician, "tech"},
            {AccessLevel::Installer, "install"},
            {AccessLevel::Administrator, "admin"},
        };
        for (const auto &[level, key] : rows) {
            QCOMPARE(UI_ACCESS_LEVELS.key_for_level(int(level)), QString::fromLatin1(key));
            // User is the one level expected to open without a password.
            QCOMPARE(level_needs_password(int(level)), level != AccessLevel::User);
        }
    }

    void an_absent_action_is_skipped()
    {
        // Nothing to compare: the test passes when the call returns without touching the null
        // pointer.
        gate_action(nullptr, 3, AccessLevel::User);
    }
};

ORVELA_TEST_MAIN(TestAccess)
#include "tst_access.moc"
