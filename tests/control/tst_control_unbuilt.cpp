/*
 * Triggers a menu entry of a loaded window and checks the title and text of the box that answers,
 * and that the window is not left awaiting a login.
 */
#include <QtTest>

#include "support_window_rig.h"

#include <QAction>

// Menu entries whose features this build does not carry say so.
class TestControlUnbuilt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void entry_says_not_available_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("what");
        // The first column must match the action's text exactly, icon included; the second begins
        // the expected sentence.
        QTest::newRow("firmware") << "🌐 Mise à jour du logiciel" << "La mise à jour du logiciel";
    }

    void entry_says_not_available()
    {
        QFETCH(QString, entry);
        QFETCH(QString, what);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        QAction *act = nullptr;
        for (QAction *a : rig.win->findChildren<QAction *>())
            if (a->text() == entry)
                act = a;
        // Stops here when no action has that text, before the pointer is used.
        QVERIFY(act);
        QVERIFY(act->isVisible() && act->isEnabled());
        auto seen = answer_message_box(QMessageBox::Ok);
        act->trigger();
        QTRY_VERIFY(seen->found);
        QCOMPARE(seen->title, QStringLiteral("Fonction non disponible"));
        QCOMPARE(seen->text, what + QStringLiteral(" n'est pas encore disponible dans cette version."));
        QVERIFY(!rig.win->_awaiting_login());
    }
};

QTEST_MAIN(TestControlUnbuilt)
#include "tst_control_unbuilt.moc"
