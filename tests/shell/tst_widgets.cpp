/*
 * Checks the toggle switch, the card and the value label through their properties, their signals
 * and the pixels they draw. The switch tests find its animation among its children and freeze it
 * at a chosen time, so that positions and colours halfway can be compared without depending on the
 * clock. Tests that press the switch place it on a page and wait for that page to be exposed; the
 * other tests never show their widget. Animations left to run to their end are awaited with
 * QTRY_COMPARE, which keeps the event loop turning.
 */
#include "folder_test_main.h"
#include "link/app_constants.h"
#include "shell/qt_styles.h"

#include <QApplication>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Relies on the animation being a QObject child of the switch; findChild gives null when there is
// none, and the tests other than the geometry one use the result unchecked.
QPropertyAnimation *animation_of(ToggleSwitch &sw)
{
    return sw.findChild<QPropertyAnimation *>();
}

// Holds the animation at a given time so the drawing can be sampled.
void freeze_at(ToggleSwitch &sw, int ms)
{
    // The animation must be running: Qt refuses to pause a stopped one. Pausing first keeps the
    // timer from moving the position on between setting the time and sampling it.
    QPropertyAnimation *anim = animation_of(sw);
    anim->pause();
    anim->setCurrentTime(ms);
}

// grab() draws the widget even when it was never shown, so painting can be tested without a
// window.
QImage render(ToggleSwitch &sw)
{
    return sw.grab().toImage();
}

}  // namespace

// Q_OBJECT stands in a .cpp file here, hence the .moc include at the end. A slot named with _data
// fills the table for the slot of the same name, which then runs once per row.
class TestWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switch_geometry_and_animation();
    void switch_paint_data();
    void switch_paint();
    void switch_paint_mid_animation();
    void switch_set_on_at_rest_is_idle();
    void switch_set_on_reverses_from_where_it_is();
    void switch_set_on_without_animation();
    void switch_press_data();
    void switch_press();
    void switch_press_while_moving();
    void card_data();
    void card();
    void value_label();
};

void TestWidgets::switch_geometry_and_animation()
{
    ToggleSwitch sw;
    QCOMPARE(sw.minimumSize(), QSize(44, 24));
    QCOMPARE(sw.maximumSize(), QSize(44, 24));
    QCOMPARE(sw.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!sw.isOn());
    QCOMPARE(sw.position(), 0.0);
    QPropertyAnimation *anim = animation_of(sw);
    QVERIFY(anim);
    QCOMPARE(anim->targetObject(), &sw);
    QCOMPARE(anim->propertyName(), QByteArray("position"));
    // Neither value is Qt's default (250 ms, linear), so both checks show that the switch sets
    // them itself.
    QCOMPARE(anim->duration(), 150);
    QCOMPARE(anim->easingCurve().type(), QEasingCurve::InOutCubic);
}

void TestWidgets::switch_paint_data()
{
    QTest::addColumn<QColor>("off");
    QTest::addColumn<QColor>("on");
    QTest::addColumn<double>("position");
    QTest::addColumn<QColor>("track");
    QTest::addColumn<int>("thumbLeft");
    const QColor grey(0xbd, 0xc3, 0xc7), green(0x27, 0xae, 0x60), red(0xe7, 0x4c, 0x3c);
    QTest::newRow("default off") << grey << green << 0.0 << grey << 2;
    // Each channel goes from off to on in proportion to the position and loses its fraction: green
    // 195 + (174 - 195) * 0.5 = 184.5 gives 184, blue 199 + (96 - 199) * 0.5 = 147.5 gives 147.
    // The thumb's left edge is 2 + 20 * position, here 12.
    QTest::newRow("default half: channels truncated") << grey << green << 0.5 << QColor(114, 184, 147) << 12;
    QTest::newRow("default on") << grey << green << 1.0 << green << 22;
    QTest::newRow("regulation half") << red << green << 0.5 << QColor(135, 125, 78) << 12;
    // 231 - 192 * 0.25 = 183, 76 + 98 * 0.25 = 100.5 cut to 100, 60 + 36 * 0.25 = 69; the thumb
    // starts at 2 + 5 = 7.
    QTest::newRow("regulation quarter") << red << green << 0.25 << QColor(183, 100, 69) << 7;
}

void TestWidgets::switch_paint()
{
    QFETCH(QColor, off);
    QFETCH(QColor, on);
    QFETCH(double, position);
    QFETCH(QColor, track);
    QFETCH(int, thumbLeft);
    ToggleSwitch sw(nullptr, off, on);
    sw.setPosition(position);
    QCOMPARE(sw.track_color(position), track);
    const QImage img = render(sw);
    // Half of the 24 pixel height, where the rounded ends leave the most track to sample.
    const int mid = 12;
    // Track on the side the thumb has left free, just outside the thumb's edge, and the thumb itself.
    const int trackX = thumbLeft > 10 ? 6 : 38;
    QCOMPARE(img.pixelColor(trackX, mid).name(), track.name());
    // The thumb is 20 wide: left + 10 is its middle and left + 2 lies just inside its edge.
    QCOMPARE(img.pixelColor(thumbLeft + 10, mid).name(), QStringLiteral("#ffffff"));
    QCOMPARE(img.pixelColor(thumbLeft + 2, mid).name(), QStringLiteral("#ffffff"));
    // Skipped at position 0, where the sample would fall on x = 0, the outer edge of the track.
    if (thumbLeft > 4)
        QCOMPARE(img.pixelColor(thumbLeft - 2, mid).name(), track.name());
    // Skipped at position 1, where 22 + 22 = 44 is already outside the image, whose last column is
    // 43.
    if (thumbLeft + 22 < 42)
        QCOMPARE(img.pixelColor(thumbLeft + 22, mid).name(), track.name());
}

void TestWidgets::switch_paint_mid_animation()
{
    ToggleSwitch sw;
    sw.setOn(true);
    QCOMPARE(animation_of(sw)->state(), QAbstractAnimation::Running);
    // In-out cubic: a quarter of the time gives 4t³ = 0.0625, half the time 0.5.
    freeze_at(sw, 37);
    // 37 ms of 150 is t = 0.24666, so the position should be near 0.060; a linear curve would give
    // 0.247 and fail.
    QVERIFY(qAbs(sw.position() - 4 * 0.24666 * 0.24666 * 0.24666) < 0.01);
    freeze_at(sw, 75);
    QCOMPARE(sw.position(), 0.5);
    const QImage img = render(sw);
    // At 0.5 the thumb covers 12 to 32, so 38 is free track and 22 the thumb's middle.
    QCOMPARE(img.pixelColor(38, 12), QColor(114, 184, 147));
    QCOMPARE(img.pixelColor(22, 12).name(), QStringLiteral("#ffffff"));
    // The logical state changes as soon as setOn is called, not when the thumb arrives.
    QVERIFY(sw.isOn());
}

void TestWidgets::switch_set_on_at_rest_is_idle()
{
    ToggleSwitch sw;
    QSignalSpy spy(&sw, &ToggleSwitch::toggled);
    sw.setOn(false);
    QCOMPARE(animation_of(sw)->state(), QAbstractAnimation::Stopped);
    sw.setOn(true, false);
    // Already on and at its end, so asking for on again must not start the animation.
    sw.setOn(true);
    QCOMPARE(animation_of(sw)->state(), QAbstractAnimation::Stopped);
    QCOMPARE(sw.position(), 1.0);
    // setOn never emits toggled here, even when the state changes; the signal comes from presses.
    QCOMPARE(spy.count(), 0);
}

void TestWidgets::switch_set_on_reverses_from_where_it_is()
{
    ToggleSwitch sw;
    QSignalSpy spy(&sw, &ToggleSwitch::toggled);
    sw.setOn(true);
    freeze_at(sw, 75);
    sw.setOn(false);
    QVERIFY(!sw.isOn());
    QPropertyAnimation *anim = animation_of(sw);
    QCOMPARE(anim->state(), QAbstractAnimation::Running);
    // The way back starts at the current position, so the thumb does not jump to 1.0 before
    // returning.
    QCOMPARE(anim->startValue().toDouble(), 0.5);
    QCOMPARE(anim->endValue().toDouble(), 0.0);
    QTRY_COMPARE(sw.position(), 0.0);
    QCOMPARE(spy.count(), 0);
}

void TestWidgets::switch_set_on_without_animation()
{
    ToggleSwitch sw;
    sw.setOn(true);
    freeze_at(sw, 40);
    sw.setOn(true, false);  // same state, but not yet at rest: jumps to the end
    QCOMPARE(sw.position(), 1.0);
    // An animation still running would overwrite the position just set.
    QCOMPARE(animation_of(sw)->state(), QAbstractAnimation::Stopped);
    sw.setOn(false, false);
    QCOMPARE(sw.position(), 0.0);
    QVERIFY(!sw.isOn());
}

void TestWidgets::switch_press_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
}

void TestWidgets::switch_press()
{
    QFETCH(Qt::MouseButton, button);
    QWidget page;
    auto *sw = new ToggleSwitch(&page);
    (new QVBoxLayout(&page))->addWidget(sw);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy spy(sw, &ToggleSwitch::toggled);

    // Either button toggles, and one click gives exactly one signal carrying the new state.
    QTest::mouseClick(sw, button);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(sw->isOn());
    // Waits for rest, so the second click starts from a settled switch; a press during the
    // movement has its own test.
    QTRY_COMPARE(sw->position(), 1.0);
    QCOMPARE(render(*sw).pixelColor(6, 12).name(), QStringLiteral("#27ae60"));

    QTest::mouseClick(sw, button);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QTRY_COMPARE(sw->position(), 0.0);
}

void TestWidgets::switch_press_while_moving()
{
    QWidget page;
    auto *sw = new ToggleSwitch(&page);
    (new QVBoxLayout(&page))->addWidget(sw);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy spy(sw, &ToggleSwitch::toggled);

    sw->setOn(true);
    freeze_at(*sw, 75);
    QTest::mouseClick(sw, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The press inverts the logical state, already on, and not what the half-way thumb shows.
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QVERIFY(!sw->isOn());
    QCOMPARE(animation_of(*sw)->startValue().toDouble(), 0.5);
    QTRY_COMPARE(sw->position(), 0.0);
}

void TestWidgets::card_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("accents upper-cased") << "Paramétrage BACnet"
                                         << "PARAMÉTRAGE BACNET";
    QTest::newRow("plain") << "Interface Ethernet"
                           << "INTERFACE ETHERNET";
    QTest::newRow("untitled") << QString() << QString();
}

void TestWidgets::card()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    Card card(title);
    QCOMPARE(card.objectName(), QStringLiteral("card"));
    QVERIFY(card.layout());
    // The layout reached through the QWidget base must be the same object as the one the card's
    // own type gives.
    QCOMPARE(static_cast<QWidget &>(card).layout(), card.layout());
    QCOMPARE(card.layout()->contentsMargins(), QMargins(14, 10, 14, 12));
    QCOMPARE(card.layout()->spacing(), 6);
    QVERIFY(card.styleSheet().contains(QLatin1String("#e0e6ef")));

    auto *row = new QLabel(QStringLiteral("row"));
    card.layout()->addWidget(row);
    if (shown.isEmpty()) {
        QVERIFY(!card.title_label());
        // Without a title no label is created, so the row comes first rather than after an empty
        // header.
        QCOMPARE(card.layout()->count(), 1);
        QCOMPARE(card.layout()->itemAt(0)->widget(), row);
        return;
    }
    QLabel *t = card.title_label();
    QVERIFY(t);
    QCOMPARE(card.layout()->itemAt(0)->widget(), t);
    QCOMPARE(card.layout()->itemAt(1)->widget(), row);
    QCOMPARE(t->text(), shown);
    QVERIFY(t->styleSheet().contains(QLatin1String(HEADER_GRADIENT)));
    QVERIFY(t->styleSheet().contains(QStringLiteral("border-bottom: 4px solid %1").arg(C_CON_YELL)));
    // The card is never shown, so the style sheet must be applied by hand before palette and font
    // reflect it.
    t->ensurePolished();
    QCOMPARE(t->palette().color(QPalette::WindowText).name(), QStringLiteral("#ffffff"));
    QCOMPARE(t->font().pixelSize(), 12);
    QCOMPARE(t->font().weight(), QFont::Bold);
}

void TestWidgets::value_label()
{
    ValueLabel dashes;
    QCOMPARE(dashes.text(), QStringLiteral("--"));
    ValueLabel given(QStringLiteral("21.5 °C"));
    QCOMPARE(given.text(), QStringLiteral("21.5 °C"));
    given.ensurePolished();
    QCOMPARE(given.palette().color(QPalette::WindowText).name(), QColor(C_ACCENT).name());
    QCOMPARE(given.font().weight(), QFont::Bold);
    QCOMPARE(given.font().pixelSize(), 13);

    // Values come from the controller: markup in them is shown, not obeyed.
    given.setText(QStringLiteral("<b>A&amp;B</b>"));
    QCOMPARE(given.textFormat(), Qt::PlainText);
}

ORVELA_TEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
