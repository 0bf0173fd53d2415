/*
 * Sends real key events to a window and checks which widget takes them, first for the menu bar and
 * then for the login form. The menu test runs once per data row, on the home window or on a
 * connected control window, and compares the menu expected by title with the one that is actually
 * open. The two login tests open a window without a connection and wait until it awaits its login.
 * Focus and window activation arrive through the event loop, so the tests wait for them before
 * sending a key.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "support_window_rig.h"

#include "shell/qt_home.h"

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

namespace {

// Strips only the ampersand that marks the shortcut letter, so the spaces around a title must
// match too. Returns null when no title matches.
QMenu *menu_shown_as(QMenuBar *bar, const QString &title)
{
    for (QAction *a : bar->actions())
        if (a->menu() && QString(a->text()).remove(QLatin1Char('&')) == title)
            return a->menu();
    return nullptr;
}

// Null means that no menu of the bar is open, so this also serves as the check that a key opened
// nothing.
QMenu *open_menu(QMenuBar *bar)
{
    for (QAction *a : bar->actions())
        if (a->menu() && a->menu()->isVisible())
            return a->menu();
    return nullptr;
}

}  // namespace

// The keyboard reaches what the mouse reaches: the menus, the login form.
class TestControlKeyboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void menus_open_from_the_keyboard_data()
    {
        QTest::addColumn<bool>("home");  // the home window, else a connected control window
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<QString>("menu");
        QTest::newRow("control, Alt+F") << false << int(Qt::Key_F) << true << "  Fichier  ";
        QTest::newRow("control, Alt+A") << false << int(Qt::Key_A) << true << "  Appareil  ";
        QTest::newRow("control, Alt+I") << false << int(Qt::Key_I) << true << "  Aide  ";
        // F10 names no menu, so its row expects the same one as the first Alt row of its window.
        QTest::newRow("control, F10") << false << int(Qt::Key_F10) << false << "  Fichier  ";
        QTest::newRow("home, Alt+N") << true << int(Qt::Key_N) << true << "  Niveau d'accès  ";
        QTest::newRow("home, Alt+I") << true << int(Qt::Key_I) << true << "  Aide  ";
        QTest::newRow("home, F10") << true << int(Qt::Key_F10) << false << "  Niveau d'accès  ";
    }
    void menus_open_from_the_keyboard()
    {
        QFETCH(bool, home);
        QFETCH(int, key);
        QFETCH(bool, alt);
        QFETCH(QString, menu);
        WindowRig rig;
        // Declared outside the branch because window only borrows the pointer and is used until
        // the end of the test.
        std::unique_ptr<HomeWindow> home_win;
        QMainWindow *window = nullptr;
        if (home) {
            home_win = std::make_unique<HomeWindow>(HomeFactories{});
            home_win->show();
            // Shortcuts act in the active window only, so the home window must be active before
            // the key is sent.
            QApplication::setActiveWindow(home_win.get());
            QVERIFY(QTest::qWaitForWindowActive(home_win.get()));
            window = home_win.get();
        } else {
            QVERIFY(rig.open_loaded(2));
            window = rig.win.get();
        }
        QMenu *wanted = menu_shown_as(window->menuBar(), menu);
        QVERIFY(wanted);
        // Nothing may be open yet, or the menu found after the key would prove nothing.
        QVERIFY(!open_menu(window->menuBar()));
        QTest::keyClick(window, Qt::Key(key), alt ? Qt::AltModifier : Qt::NoModifier);
        QTRY_VERIFY_WITH_TIMEOUT(open_menu(window->menuBar()), 5000);
        QCOMPARE(open_menu(window->menuBar()), wanted);
        // An open popup would take the keys meant for a later row, so it is closed even if Escape
        // had no effect.
        QTest::keyClick(wanted, Qt::Key_Escape);
        wanted->close();
    }

    // A window opened without a connection takes the keyboard on the IP field,
    // though the form was put up before the window showed.
    void the_login_form_opens_on_the_ip_field()
    {
        WindowRig rig;
        ControlWindow *w = rig.open(false);
        QTRY_VERIFY(awaiting_login(*w));
        auto *ip = w->findChild<QComboBox *>(QStringLiteral("login_ip"));
        QVERIFY(ip && ip->isVisible());
        // No widget has the focus until the window is active.
        QTRY_VERIFY(QApplication::focusWidget());
        QWidget *at = QApplication::focusWidget();
        // The focus may be on the combo box itself or on a child such as its line edit; both count
        // as the IP field.
        QVERIFY2(at == ip || ip->isAncestorOf(at), at->metaObject()->className());
        QTest::keyClick(at, Qt::Key_A);
        // Only the end of the text is checked, as the field may already hold an address.
        QVERIFY(ip->currentText().endsWith(QLatin1Char('a')));
    }

    // Tab and Shift+Tab go round the form's own fields, never under the
    // veil; the disabled menu bar opens for no key.
    void tab_stays_in_the_login_form()
    {
        WindowRig rig;
        ControlWindow *w = rig.open(false);
        QTRY_VERIFY(awaiting_login(*w));
        auto *overlay = w->findChild<QWidget *>(QStringLiteral("login_overlay"));
        QVERIFY(overlay && overlay->isVisible());
        QTRY_VERIFY(QApplication::focusWidget());
        for (const bool forward : {true, false}) {
            QSet<QWidget *> stops;
            for (int i = 0; i < 30; ++i) {
                QWidget *from = QApplication::focusWidget();
                QVERIFY(from);
                // Qt reports Shift+Tab as a key of its own, Key_Backtab, with Shift still held.
                QTest::keyClick(from, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                                forward ? Qt::NoModifier : Qt::ShiftModifier);
                QWidget *at = QApplication::focusWidget();
                QVERIFY2(at && overlay->isAncestorOf(at) && at->isVisible(),
                         qPrintable(QStringLiteral("%1 step %2: %3 (%4)")
                                        .arg(forward ? "Tab" : "Shift+Tab")
                                        .arg(i)
                                        .arg(at ? at->metaObject()->className() : "none",
                                             at ? at->objectName() : QString())));
                stops.insert(at);
            }
            // Three different stops show that the focus really moves, since a focus stuck on one
            // field would pass each step above.
            QVERIFY(stops.size() >= 3);
        }
        for (const int key : {int(Qt::Key_F10), int(Qt::Key_F)}) {
            QTest::keyClick(w, Qt::Key(key), key == Qt::Key_F ? Qt::AltModifier : Qt::NoModifier);
            // A menu that must not open gives no event to wait for, hence a fixed delay.
            QTest::qWait(100);
            QVERIFY(!open_menu(w->menuBar()));
        }
    }
};

ORVELA_TEST_MAIN(TestControlKeyboard)
#include "tst_control_keyboard.moc"
