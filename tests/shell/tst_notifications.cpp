/*
 * Drives notify_question() and show_toast() against real widgets and checks what a user would see
 * and what the caller gets back. For the question box, a helper is armed first, because
 * notify_question() returns only once the box is answered; the helper then clicks, types or closes
 * it. For toasts, a test shows a window, calls show_toast() and finds the toast again among the
 * window's children. Checks that must not race the fade-out use a 60000 ms hold, while the
 * lifetime tests use short holds and wait on animation states or on the destroyed signal.
 */
#include "folder_test_main.h"
#include "link/app_constants.h"
#include "shell/qt_notifications.h"

#include "message_box_helper.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

using BoxAction = std::function<bool(QWidget *)>;

// A toast is a window of its own yet still a QObject child of the window it was shown for, so a
// child search finds it. An empty list means no toast is alive.
QList<_Toast *> toasts_of(QWidget &w)
{
    return w.findChildren<_Toast *>();
}

// A shown top-level window at a known place.
struct Window
{
    QWidget widget;
    // The place and size are set before show(), so the window first appears with them. Toasts
    // shown for the widget are its children and go with it at the end of the test, even those with
    // a 60000 ms hold.
    Window(const QPoint &pos, const QSize &size)
    {
        widget.move(pos);
        widget.resize(size);
        widget.show();
    }
    // Needed before global coordinates are compared, since the window system may settle the place
    // only after show() has returned.
    bool exposed() { return QTest::qWaitForWindowExposed(&widget); }
};

}  // namespace

// Lets a BoxAction travel through the test table as a QVariant. It specialises a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(BoxAction)

class TestNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void question_answers_data();
    void question_answers();
    void question_box_look();

    void toast_colors_data();
    void toast_colors();
    void toast_position_data();
    void toast_position();
    void toast_placed_once_over_parent();
    void toast_lifetime();
    void toast_short_hold_still_fades_out();
    void toasts_at_once_share_the_spot();
    void toast_dies_with_its_window();
    void toast_without_parent_does_nothing();
    void toast_text_is_plain();
};

void TestNotifications::question_answers_data()
{
    QTest::addColumn<bool>("default_yes");
    QTest::addColumn<BoxAction>("action");
    QTest::addColumn<bool>("expected");

    // The button is captured by value because the returned action runs long after this lambda has
    // ended. The cast is unchecked, so the action fits a QMessageBox only.
    auto click = [](QMessageBox::StandardButton b) {
        return BoxAction([b](QWidget *w) {
            QTest::mouseClick(static_cast<QMessageBox *>(w)->button(b), Qt::LeftButton);
            return true;
        });
    };
    // The key goes to the box itself and not to one of its buttons, so the dialog's own handling
    // of Return and Escape chooses the answer.
    auto key = [](Qt::Key k) {
        return BoxAction([k](QWidget *w) {
            QTest::keyClick(w, k);
            return true;
        });
    };
    // close() returns false when the box ignores the request, which is the case for a message box
    // without an escape button. That result is passed on as the action's own.
    const BoxAction close_box = [](QWidget *w) { return w->close(); };

    QTest::newRow("yes clicked") << false << click(QMessageBox::Yes) << true;
    QTest::newRow("no clicked") << false << click(QMessageBox::No) << false;
    QTest::newRow("no clicked, default yes") << true << click(QMessageBox::No) << false;
    QTest::newRow("enter, default no") << false << key(Qt::Key_Return) << false;
    QTest::newRow("enter, default yes") << true << key(Qt::Key_Return) << true;
    // Escape and the close button mean No even where Yes is the default, so leaving the box never
    // counts as agreement. Return is the key that follows the default.
    QTest::newRow("escape") << false << key(Qt::Key_Escape) << false;
    QTest::newRow("escape, default yes") << true << key(Qt::Key_Escape) << false;
    QTest::newRow("close button") << false << close_box << false;
    QTest::newRow("close button, default yes") << true << close_box << false;
}

void TestNotifications::question_answers()
{
    QFETCH(bool, default_yes);
    QFETCH(BoxAction, action);
    QFETCH(bool, expected);

    QWidget parent;
    parent.show();
    auto seen = answer_modal(action);
    const bool answer = notify_question(&parent, QStringLiteral("Session déjà active"),
                                        QStringLiteral("Forcer la connexion ?"), default_yes);
    // Checked before the answer: false is also an expected answer, so a box that was never found
    // could otherwise pass for a No.
    QVERIFY(seen->found);
    QVERIFY(seen->answered);
    QCOMPARE(answer, expected);
}

void TestNotifications::question_box_look()
{
    QWidget parent;
    parent.show();
    // Text from outside must not be read as markup; the line break stays.
    const QString message = QStringLiteral("Une autre instance <b>10.0.0.15</b>.\n\nForcer la connexion ?");
    QMessageBox::StandardButtons buttons;
    bool default_is_no = false;
    QString style;
    Qt::TextFormat format = Qt::AutoText;
    QWidget *box_parent = nullptr;
    // The properties are copied while the box is open, as it need not exist once notify_question()
    // has returned. The locals captured by reference outlive the call.
    auto seen = answer_modal([&](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        buttons = box->standardButtons();
        default_is_no = box->defaultButton() == box->button(QMessageBox::No);
        style = box->styleSheet();
        format = box->textFormat();
        box_parent = box->parentWidget();
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        return true;
    });
    QVERIFY(!notify_question(&parent, QStringLiteral("Titre"), message));
    QVERIFY(seen->found);
    QCOMPARE(seen->class_name, QStringLiteral("QMessageBox"));
    QCOMPARE(seen->title, QStringLiteral("Titre"));
    // The text must come back with its tags unescaped and its blank line intact; together with the
    // PlainText format below, this shows that the tags are displayed as typed.
    QCOMPARE(seen->text, message);
    QCOMPARE(seen->icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(default_is_no);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(style, _MSGBOX_STYLE());
    QCOMPARE(box_parent, &parent);
    // The comparison with _MSGBOX_STYLE() would hold for any content, so these two lines check the
    // sheet itself: the blue is used and the default button has a rule of its own.
    QVERIFY(style.contains(QLatin1String(C_HG_BLUE)));
    QVERIFY(style.contains(QLatin1String(":default")));

    // Without a parent the question still works.
    auto seen_free = answer_message_box(QMessageBox::Yes);
    QVERIFY(notify_question(nullptr, QStringLiteral("T"), QStringLiteral("M")));
    QVERIFY(seen_free->answered);
}

void TestNotifications::toast_colors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("background");

    QTest::newRow("success") << "success" << C_SUCCESS;
    QTest::newRow("info") << "info" << C_HG_BLUE;
    QTest::newRow("warn") << "warn" << C_WARN;
    QTest::newRow("error") << "error" << C_ERROR;
    // A kind that is not one of the four names falls back to the info colour. Names match exactly,
    // so "Error" with a capital is unknown too.
    QTest::newRow("unknown") << "critical" << C_HG_BLUE;
    QTest::newRow("empty") << "" << C_HG_BLUE;
    QTest::newRow("case matters") << "Error" << C_HG_BLUE;
}

void TestNotifications::toast_colors()
{
    QFETCH(QString, kind);
    QFETCH(QString, background);

    Window win(QPoint(50, 50), QSize(400, 300));
    // The long hold keeps the toast from fading out while its style sheet is read.
    show_toast(&win.widget, QStringLiteral("Valeur restaurée"), kind, 60000);
    const QList<_Toast *> toasts = toasts_of(win.widget);
    QCOMPARE(toasts.size(), 1);
    const QString sheet = toasts.first()->styleSheet();
    // The semicolon is part of the search, so a longer value that merely begins with the expected
    // colour does not match.
    QVERIFY2(sheet.contains(QStringLiteral("background-color: %1;").arg(background)), qPrintable(sheet));
    QVERIFY(sheet.contains(QStringLiteral("color: %1;").arg(QLatin1String(C_WHITE))));
}

void TestNotifications::toast_position_data()
{
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QSize>("parent");
    QTest::addColumn<QSize>("toast");
    QTest::addColumn<QPoint>("expected");

    // x is the origin plus half the width difference, y puts the toast's lower edge 30 pixels
    // above the window's: 100 + (800 - 200) / 2 = 400 and 40 + 600 - 40 - 30 = 570.
    QTest::newRow("centred") << QPoint(100, 40) << QSize(800, 600) << QSize(200, 40) << QPoint(400, 570);
    QTest::newRow("odd difference rounds down") << QPoint(0, 0) << QSize(301, 200) << QSize(100, 30)
                                                << QPoint(100, 140);
    // The difference is 100 - 201 = -101, and its half must round down to -51. Plain integer
    // division in C++ would give -50 and shift the toast by one pixel.
    QTest::newRow("toast wider than window") << QPoint(10, 10) << QSize(100, 100) << QSize(201, 30)
                                             << QPoint(10 - 51, 50);
    QTest::newRow("negative origin") << QPoint(-300, -20) << QSize(400, 100) << QSize(100, 20)
                                     << QPoint(-150, 30);
}

void TestNotifications::toast_position()
{
    QFETCH(QPoint, origin);
    QFETCH(QSize, parent);
    QFETCH(QSize, toast);
    QFETCH(QPoint, expected);
    QCOMPARE(_toast_position(origin, parent, toast), expected);
}

void TestNotifications::toast_placed_once_over_parent()
{
    Window win(QPoint(100, 80), QSize(800, 500));
    QVERIFY(win.exposed());
    show_toast(&win.widget, QStringLiteral("Paramètre P05 restauré"), QStringLiteral("info"), 60000);
    const QList<_Toast *> toasts = toasts_of(win.widget);
    QCOMPARE(toasts.size(), 1);
    _Toast *toast = toasts.first();

    QVERIFY(toast->isVisible());
    QVERIFY(toast->isWindow());
    QVERIFY(toast->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(toast->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(toast->windowType(), Qt::Tool);
    QVERIFY(toast->testAttribute(Qt::WA_TranslucentBackground));
    // The toast must already have its final size when it is placed, since the position is worked
    // out from width and height.
    QCOMPARE(toast->size(), toast->sizeHint());
    QCOMPARE(toast->alignment(), Qt::AlignCenter);

    const QPoint origin = win.widget.mapToGlobal(QPoint(0, 0));
    // The same formula as in the position table, written out here with the window's 800 by 500 and
    // the toast's real size.
    const QPoint expected(origin.x() + (800 - toast->width()) / 2, origin.y() + 500 - toast->height() - 30);
    QCOMPARE(toast->pos(), expected);

    // The window moves and grows; the toast stays where it was put.
    win.widget.move(300, 200);
    win.widget.resize(600, 400);
    // A window manager may apply the move later, so the test waits until the window has really
    // moved. Without this the last comparison would prove nothing.
    QTRY_VERIFY(win.widget.mapToGlobal(QPoint(0, 0)) != origin);
    QCoreApplication::processEvents();
    QCOMPARE(toast->pos(), expected);
}

void TestNotifications::toast_lifetime()
{
    Window win(QPoint(0, 0), QSize(500, 300));
    // A hold of 600 ms is longer than the 220 ms fade-in, which leaves a span where both
    // animations are stopped for the checks in the middle to see.
    show_toast(&win.widget, QStringLiteral("Enregistré"), QStringLiteral("success"), 600);
    // value(0) gives null for an empty list, where first() would be invalid. The QPointer turns
    // null by itself when the toast is deleted.
    QPointer<_Toast> toast = toasts_of(win.widget).value(0);
    QVERIFY(toast);
    QSignalSpy destroyed(toast.data(), &QObject::destroyed);
    QSignalSpy faded_out(toast->fade_out(), &QPropertyAnimation::finished);

    // Fading in from nothing, out-cubic, towards 0.95.
    QGraphicsOpacityEffect *effect = toast->opacity_effect();
    QCOMPARE(toast->graphicsEffect(), effect);
    QCOMPARE(toast->fade_in()->state(), QAbstractAnimation::Running);
    QCOMPARE(toast->fade_in()->duration(), 220);
    QCOMPARE(toast->fade_in()->easingCurve().type(), QEasingCurve::OutCubic);
    QCOMPARE(toast->fade_in()->endValue().toReal(), 0.95);
    // No event loop has run since show_toast(), so the fade-in cannot have reached its end yet.
    QVERIFY(effect->opacity() < 0.95);

    // Held at 0.95, never fully opaque.
    QTRY_COMPARE(toast->fade_in()->state(), QAbstractAnimation::Stopped);
    // The wait above runs the event loop, in which the toast could have been deleted, so the
    // pointer is checked again before further use.
    QVERIFY(toast);
    QCOMPARE(effect->opacity(), 0.95);
    QCOMPARE(toast->fade_out()->state(), QAbstractAnimation::Stopped);

    // Then fades out, in-cubic over 300 ms, and deletes itself.
    QTRY_COMPARE(toast->fade_out()->state(), QAbstractAnimation::Running);
    QCOMPARE(toast->fade_out()->duration(), 300);
    QCOMPARE(toast->fade_out()->easingCurve().type(), QEasingCurve::InCubic);
    QCOMPARE(toast->fade_out()->startValue().toReal(), 0.95);
    QCOMPARE(toast->fade_out()->endValue().toReal(), 0.0);
    QVERIFY(destroyed.wait(10000));
    // Exactly one finished signal shows that the fade-out ran to its end before the toast was
    // deleted. The spy keeps its record after the sender is gone.
    QCOMPARE(faded_out.size(), 1);
    QVERIFY(!toast);
    QVERIFY(toasts_of(win.widget).isEmpty());
}

void TestNotifications::toast_short_hold_still_fades_out()
{
    Window win(QPoint(0, 0), QSize(500, 300));
    // With no hold the fade-out falls due while the 220 ms fade-in may still be running. Both
    // drive the same opacity, so the first has to stop when the second starts.
    show_toast(&win.widget, QStringLiteral("Bref"), QStringLiteral("warn"), 0);
    QPointer<_Toast> toast = toasts_of(win.widget).value(0);
    QVERIFY(toast);
    QSignalSpy destroyed(toast.data(), &QObject::destroyed);
    QTRY_COMPARE(toast->fade_out()->state(), QAbstractAnimation::Running);
    // The fade-in no longer fights the fade-out.
    QCOMPARE(toast->fade_in()->state(), QAbstractAnimation::Stopped);
    QVERIFY(destroyed.wait(10000));
}

void TestNotifications::toasts_at_once_share_the_spot()
{
    Window win(QPoint(20, 30), QSize(640, 480));
    // Both toasts carry the same text and so have the same size; only then must equal placement
    // give equal positions. The holds differ so that one ends well before the other.
    show_toast(&win.widget, QStringLiteral("Même texte"), QStringLiteral("info"), 300);
    show_toast(&win.widget, QStringLiteral("Même texte"), QStringLiteral("error"), 60000);
    QList<_Toast *> toasts = toasts_of(win.widget);
    QCOMPARE(toasts.size(), 2);
    QPointer<_Toast> first = toasts[0];
    QPointer<_Toast> second = toasts[1];
    QCOMPARE(first->pos(), second->pos());
    QVERIFY(first->isVisible() && second->isVisible());

    // Independent: the short one goes, the long one stays.
    QSignalSpy destroyed(first.data(), &QObject::destroyed);
    QVERIFY(destroyed.wait(10000));
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QCOMPARE(second->fade_out()->state(), QAbstractAnimation::Stopped);
    QCOMPARE(toasts_of(win.widget).size(), 1);
}

void TestNotifications::toast_dies_with_its_window()
{
    // On the heap so that the test can delete the window itself, while the toast is still showing.
    auto *win = new QWidget;
    win->resize(300, 200);
    win->show();
    show_toast(win, QStringLiteral("Au revoir"), QStringLiteral("success"), 100);
    QPointer<_Toast> toast = toasts_of(*win).value(0);
    QVERIFY(toast);
    delete win;
    QVERIFY(!toast);
}

void TestNotifications::toast_without_parent_does_nothing()
{
    const int before = QApplication::topLevelWidgets().size();
    show_toast(nullptr, QStringLiteral("Personne"), QStringLiteral("info"), 100);
    // The count catches any new top-level window, the loop below one of the toast type in
    // particular.
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<_Toast *>(w));
}

void TestNotifications::toast_text_is_plain()
{
    Window win(QPoint(0, 0), QSize(500, 300));
    const QString message = QStringLiteral("Valeur <b>21.5</b>\nligne 2");
    show_toast(&win.widget, message, QStringLiteral("info"), 60000);
    _Toast *toast = toasts_of(win.widget).value(0);
    QVERIFY(toast);
    QCOMPARE(toast->text(), message);
    QCOMPARE(toast->textFormat(), Qt::PlainText);
    // Two lines make it taller than one.
    Window win2(QPoint(0, 0), QSize(500, 300));
    // A second window keeps the two searches apart, so value(0) is the one-line toast here. Both
    // use the same kind, which leaves the number of lines to explain the height.
    show_toast(&win2.widget, QStringLiteral("Valeur"), QStringLiteral("info"), 60000);
    _Toast *one_line = toasts_of(win2.widget).value(0);
    QVERIFY(one_line);
    QVERIFY(toast->height() > one_line->height());
}

// The moc output is included after this because the Q_OBJECT class is defined in a source file and
// not in a header.
ORVELA_TEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
