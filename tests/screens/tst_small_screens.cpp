// The windows on the screens people have (ORVELA_TEST_SCREEN: 1366 × 768,
// or 1920 × 1080 with QT_SCALE_FACTOR=1.5, which leaves 1280 × 720): each
// opens inside the screen's available area, every button of it on screen.
// With ORVELA_TEST_WM (under_window_manager.sh) the same windows open on a
// real X server under a window manager: a title bar and frame that are known
// only after the window showed, and a panel outside the work area.

#include "folder_test_main.h"
#include "control_window_access.h"
#include "font_set.h"
#include "grab_folder.h"
#include "screen_choice.h"
#include "test_addresses.h"

#include "configfile/qt_import_dialogs.h"
#include "control/qt_control.h"
#include "firmware/qt_batch_window.h"
#include "firmware/qt_builder.h"
#include "firmware/qt_firmware_tcp.h"
#include "link/qt_workers.h"
#include "netconfig/qt_network_config_tool.h"
#include "network/qt_diagnostic_window.h"
#include "network/qt_network.h"
#include "shell/qt_help.h"
#include "shell/qt_home.h"
#include "shell/qt_styles.h"
#include "shell/qt_translations.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

#include "support_make_window.h"

namespace {

// On a page that scrolls: the user reaches it by scrolling.
bool scrolled_to(const QWidget *w)
{
    // Climbs from the widget's parent to the window, which ends the search. An ancestor counts
    // when its own parent is a scroll area that has it as viewport; a button sitting on the area
    // beside the viewport does not scroll, so it is still measured.
    for (const QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget()); area && area->viewport() == p)
            return true;
    return false;
}

}  // namespace

// initTestCase() measures m_room once, and every row of windows_fit() is held against it: the
// row's factory builds a window, check() shows it and off_screen() words what sticks out.
class TestSmallScreens : public QObject
{
    Q_OBJECT

    QRect m_room;

    // What does not fit, or an empty text.
    QString off_screen(QWidget *w) const
    {
        // Gathers all misfits instead of stopping at the first, so one failure names the window
        // and each button concerned.
        QStringList out;
        // The platform's own frame: QWidget learns of a new frame later.
        const QRect frame = w->windowHandle() ? w->windowHandle()->frameGeometry() : w->frameGeometry();
        // The whole frame has to lie inside, position included: in a 1280×720 room starting at
        // 0,0, a 1200 px wide frame at x = 100 ends at 1300 and is reported.
        if (!m_room.contains(frame))
            out << QStringLiteral("window %1,%2 %3×%4 outside the screen's %5×%6")
                       .arg(frame.x())
                       .arg(frame.y())
                       .arg(frame.width())
                       .arg(frame.height())
                       .arg(m_room.width())
                       .arg(m_room.height());
        for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
            // isVisibleTo() leaves out buttons that would stay hidden with the window open, such
            // as those on another tab's page. Buttons without text are not measured.
            if (!b->isVisibleTo(w) || b->text().isEmpty() || scrolled_to(b))
                continue;
            const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
            // Being on the screen is not enough: in an 800 px wide window, a 100 px button at x =
            // 760 is cut off at the window's edge though the screen has room for it.
            const QRect in_window(b->mapTo(w, QPoint(0, 0)), b->size());
            if (!m_room.contains(r) || !w->rect().contains(in_window))
                out << QStringLiteral("\"%1\" at %2,%3 off the screen").arg(b->text()).arg(r.x()).arg(r.y());
        }
        return out.join(QStringLiteral("; "));
    }

    // Being set is what counts, so even an empty value turns this mode on.
    static bool under_window_manager() { return qEnvironmentVariableIsSet("ORVELA_TEST_WM"); }

    // A failed QVERIFY returns from this function only, so the caller must not rely on the window
    // having passed.
    void check(QWidget *w)
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, 20000));
        // Waiting for a non-zero frame makes sense only where a manager adds one. The fit is then
        // retried, because the window may still be moved or resized after the frame arrives.
        if (under_window_manager()) {
            // The manager's frame, then the fit that follows it.
            QTRY_VERIFY_WITH_TIMEOUT(w->windowHandle()->frameMargins() != QMargins(), 20000);
            QTRY_VERIFY2_WITH_TIMEOUT(off_screen(w).isEmpty(), qPrintable(off_screen(w)), 20000);
        }
        // Handling one event can post another, a layout request leading to a resize for instance,
        // hence several rounds before the picture and the last measure.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // For looking at them: each window as it opened on that screen.
        QString name = QStringLiteral("small_screen_%1x%2_%3.png")
                           .arg(m_room.width())
                           .arg(m_room.height())
                           .arg(QString::fromLatin1(QTest::currentDataTag()));
        // Saved before the verdict below, so a window failing there leaves its picture too. The
        // row "control window" in a 1280×720 room gives small_screen_1280x720_control_window.png.
        w->grab().save(grab_path(name.replace(QLatin1Char(' '), QLatin1Char('_'))));
        // Measured once, without retries: a window that fitted earlier must still fit now.
        const QString problem = off_screen(w);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_FONT_SET();
        // Style, style sheet and language all change how wide texts and buttons are, so they are
        // in place before any window is built.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
        setup_french_ui(qApp);
        // Sends standard paths to Qt's test locations, away from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        m_room = QGuiApplication::primaryScreen()->availableGeometry();
        // When a size is expected, a larger screen fails here rather than letting every window
        // pass too easily.
        if (const QSize want = screen_choice::expected_room(); !want.isEmpty())
            QCOMPARE(m_room.size(), want);
        if (under_window_manager()) {
            // The panel is outside the work area.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            // The panel takes height and no width. With equal heights, the work area would not
            // leave the panel out and the rows would prove nothing about it.
            QCOMPARE(m_room.width(), screen.width());
            QVERIFY2(m_room.height() < screen.height(), qPrintable(QStringLiteral("%1 of %2").arg(m_room.height()).arg(screen.height())));
        }
    }

    // Rows carry factories, not windows: each window is built when its row runs and is gone before
    // the next.
    void windows_fit_data()
    {
        QTest::addColumn<MakeWindow>("make");
        QTest::newRow("home") << MakeWindow([] { return new HomeWindow{HomeFactories{}}; });
        QTest::newRow("control window") << MakeWindow([] {
            auto core = std::make_shared<AppCore>();
            // Set before the window is built from this core.
            core->ui_access_level = 3;
            return new ControlWindow(core, QStringLiteral("tcp"), false);
        });
        QTest::newRow("explorer") << MakeWindow(
            [] { return new NetworkWindow(nullptr, 3, []() -> QMainWindow * { return nullptr; }); });
        QTest::newRow("diagnostic") << MakeWindow([] {
            auto *d = new DiagnosticWindow(nullptr, test_ip("33.1"));
            // Modality has to be settled before check() shows the dialog, since changing it on a
            // visible window has no effect. The same goes for the dialogs below.
            d->setModal(false);
            return d;
        });
        QTest::newRow("configuration tool") << MakeWindow([] {
            auto *t = new NetworkConfigToolWindow({}, nullptr, 3);
            t->setModal(false);
            return t;
        });
        QTest::newRow("import comparison") << MakeWindow([] {
            auto *d = new ImportDiffDialog({}, {QStringLiteral("Lundi 06:30 Confort")}, {}, {}, {}, ConfigSections{});
            d->setModal(false);
            return d;
        });
        QTest::newRow("builder") << MakeWindow([] { return new BuilderWindow; });
        QTest::newRow("firmware update") << MakeWindow([] {
            auto *w = new FirmwareTcpWindow(std::make_shared<AppCore>());
            w->setModal(false);
            return w;
        });
        QTest::newRow("network firmware update") << MakeWindow([] {
            QList<BatchTarget> targets;
            // Four distinct targets, from 33.11 with serial 00A1B2C1 to 33.14 with 00A1B2C4.
            for (int i = 1; i <= 4; ++i) {
                BatchTarget t;
                t.ip = test_ip(QStringLiteral("33.%1").arg(10 + i));
                t.sn = QStringLiteral("00A1B2C%1").arg(i);
                t.desc = QStringLiteral("Salle de réunion %1").arg(i);
                targets.append(t);
            }
            auto *w = new BatchFirmwareUpdateWindow(targets, nullptr, {}, {}, 3);
            w->setModal(false);
            return w;
        });
        QTest::newRow("help") << MakeWindow([] { return new HelpDialog(QStringLiteral("home")); });
    }
    void windows_fit()
    {
        QFETCH(MakeWindow, make);
        // Owns the window, so it is destroyed even when check() gave up early.
        std::unique_ptr<QWidget> w(make());
        check(w.get());
    }
};

ORVELA_TEST_MAIN(TestSmallScreens)
#include "tst_small_screens.moc"
