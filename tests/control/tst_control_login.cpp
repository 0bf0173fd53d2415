// The veil and connection form over a control window awaiting its login, and
// the keys that close it (the login itself: tst_control_relogin.cpp).
#include "folder_test_main.h"
#include <QtTest>

#include "temp_folder.h"
#include "control_window_access.h"
#include "control/qt_comm.h"
#include "control/qt_info.h"
#include "shell/qt_login.h"
#include "support_login_form.h"
#include "support_window_rig.h"
#include "test_addresses.h"

#include <QComboBox>
#include <QGraphicsBlurEffect>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>

using namespace dvk_obj;

namespace {

// Centred as the eye sees it: the margins on each side differ by a pixel at
// most (an odd free space cannot be split evenly).
bool centred_within_a_pixel(const QRect &inner, const QRect &outer)
{
    const int dx = (inner.left() - outer.left()) - (outer.right() - inner.right());
    const int dy = (inner.top() - outer.top()) - (outer.bottom() - inner.bottom());
    return qAbs(dx) <= 1 && qAbs(dy) <= 1;
}

}  // namespace

class TestControlLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedTempFolder> m_tmp;

private Q_SLOTS:
    void initTestCase() { use_test_settings_and_lock_folder(m_tmp); }
    void cleanupTestCase() { m_tmp.reset(); }

    void overlay_covers_the_window_until_a_login()
    {
        WindowRig rig;
        QVERIFY(rig.connect(2));  // the core could talk, but nobody logged in
        ControlWindow *w = rig.open(false);
        QPointer<_LoginOverlay> ov = w->_login_overlay;
        QVERIFY(ov && ov->isVisible());
        QVERIFY(awaiting_login(*w));
        QCOMPARE(ov->parentWidget(), w->centralWidget());
        QCOMPARE(ov->geometry(), w->centralWidget()->rect());
        QVERIFY(!w->menuBar()->isEnabled());
        QVERIFY(w->statusBar()->isVisible());
        auto *blur = qobject_cast<QGraphicsBlurEffect *>(w->_tabs->graphicsEffect());
        QVERIFY(blur);
        QCOMPARE(blur->blurRadius(), 6.0);
        // The connection form, as a plain child in the middle of the veil.
        LoginDialog *form = ov->dialog();
        QVERIFY(!form->isWindow());
        QVERIFY(form->isVisible());
        QCOMPARE(form->size(), QSize(400, 340));
        QVERIFY(centred_within_a_pixel(form->geometry(), ov->rect()));
        QVERIFY(ov->isAncestorOf(QApplication::focusWidget()));

        // It follows the window's size.
        w->resize(w->width() + 160, w->height() + 80);
        QTRY_COMPARE(ov->geometry(), w->centralWidget()->rect());
        QTRY_VERIFY(centred_within_a_pixel(form->geometry(), ov->rect()));

        // Asked again, it stays the one overlay.
        w->_show_login_overlay();
        QCOMPARE(w->_login_overlay.data(), ov.data());
        QCOMPARE(w->centralWidget()->findChildren<_LoginOverlay *>().size(), 1);

        // Clicks on the veil reach no tab.
        const int before = w->_tabs->currentIndex();
        QTabBar *bar = w->_tabs->tabBar();
        const QPoint on_tab = ov->mapFromGlobal(bar->mapToGlobal(bar->tabRect(tab_index("GRAPHIQUE")).center()));
        QVERIFY(!form->geometry().contains(on_tab));
        QTest::mouseClick(ov, Qt::LeftButton, Qt::NoModifier, on_tab);
        QCOMPARE(w->_tabs->currentIndex(), before);

        // F5 and Ctrl+S do nothing without a login, whatever the tab behind.
        w->_tabs->setCurrentIndex(tab_index("COMMUNICATION"));
        QTest::keyClick(w, Qt::Key_F5);
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        QTest::qWait(400);
        QCOMPARE(rig.sim.request_count(), 0);
        QVERIFY(w->_sb_status->text().isEmpty());
        QVERIFY(ov->isVisible());
    }

    void escape_closes_the_window_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("veil") << "veil";
        QTest::newRow("address field") << "ip";
        QTest::newRow("connect button") << "button";
        QTest::newRow("mode choice") << "mode";
    }
    void escape_closes_the_window()
    {
        QFETCH(QString, where);
        WindowRig rig;
        ControlWindow *w = rig.open(false);
        _LoginOverlay *ov = w->_login_overlay;
        QWidget *target = ov;
        if (where == "ip")
            target = ip_field(ov);
        else if (where == "button")
            target = connect_button(ov);
        else if (where == "mode")
            target = ov->dialog()->findChild<QRadioButton *>(QStringLiteral("login_mode_tcp"));
        QVERIFY(target);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QSignalSpy closed(w, &ControlWindow::closed_to_home);
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!w->isVisible());
        // The form never hid itself on the veil.
        QVERIFY(!ov->dialog()->isHidden());
    }

    void escape_with_a_refused_close_keeps_the_form()
    {
        WindowRig rig;
        ControlWindow *w = rig.open(false);
        tab_as<EditingTab>(params_tab(*w))->show_pending(true);
        _LoginOverlay *ov = w->_login_overlay;
        QLineEdit *edit = ip_field(ov)->lineEdit();
        edit->setFocus();
        QSignalSpy closed(w, &ControlWindow::closed_to_home);
        auto seen = answer_boxes({QMessageBox::Cancel});
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(seen->seen[0]->found);
        QCOMPARE(seen->seen[0]->title, QStringLiteral("Modifications non sauvegardées"));
        QCOMPARE(closed.count(), 0);
        QVERIFY(w->isVisible());
        QCOMPARE(w->_login_overlay.data(), ov);
        QVERIFY(ov->isVisible() && ov->dialog()->isVisible());
        // Typing goes on in the form.
        QTest::keyClicks(edit, QStringLiteral("x"));
        QVERIFY(edit->text().endsWith(QLatin1Char('x')));
    }
};

ORVELA_TEST_MAIN(TestControlLogin)
#include "tst_control_login.moc"
