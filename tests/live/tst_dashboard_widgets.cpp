// The dashboard's painted widgets: what they paint (rendered to images) and
// their state. Offscreen, so geometry is checked by relations and colours at
// points well inside the shapes.

#include "folder_test_main.h"
#include "link/app_constants.h"
#include "live/qt_dashboard_widgets.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace {

// The image starts fully transparent, so alpha 0 in the result means that nothing was painted
// there. The window background is left out unless asked for, because it would hide that
// difference. The widget need not be shown first, and many tests here render one that never was.
QImage render(QWidget *w, bool with_background = false)
{
    QImage img(w->size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QWidget::RenderFlags flags = QWidget::DrawChildren;
    if (with_background)
        flags |= QWidget::DrawWindowBackground;
    w->render(&img, QPoint(), QRegion(), flags);
    return img;
}

// Compares all four channels, alpha included, so a faint pixel of the right hue does not pass for
// an opaque one: alpha 70 against 255 fails at any tolerance used here. The tolerance absorbs
// rounding and antialiasing.
bool near(const QColor &a, const QColor &b, int tol = 6)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol
           && std::abs(a.blue() - b.blue()) <= tol && std::abs(a.alpha() - b.alpha()) <= tol;
}

// Lets an expected colour be written as hue plus opacity. The image from render() is not
// premultiplied, so a blue painted at alpha 140 reads back as about the same blue with alpha 140,
// and the two can be compared directly.
QColor with_alpha(const QColor &c, int a)
{
    QColor out = c;
    out.setAlpha(a);
    return out;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the watched widget still paints itself; true
        // would swallow the paint.
        return false;
    }
};

// Calls the slot by name and directly, so the turn is complete on return and the angle can be read
// at once, with no wait for the timer or the event loop.
void tick(_FanWidget *fan) { QVERIFY(QMetaObject::invokeMethod(fan, "_tick", Qt::DirectConnection)); }

// A ground that is never the same colour twice in a row, so that any pixel
// blended differently over it shows.
class StripedHost : public QWidget
{
protected:
    // The gradient stretches over the host's own size, so two hosts show the same ground only if
    // their sizes match. The middle stop is translucent and mixes with whatever lies beneath it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0xF4, 0xF8, 0xFB));
        g.setColorAt(0.5, QColor(0x37, 0x8A, 0xDD, 200));
        g.setColorAt(1, QColor(0x1B, 0x2A, 0x33));
        p.fillRect(rect(), g);
    }
};

// The gauge as it was painted with its track stroked every time: what its
// pixels must stay.
class StrokedGauge : public QWidget
{
public:
    StrokedGauge(const QColor &color, int size) : _color(color) { setFixedSize(size, size); }
    // Takes a percentage and the finished text, and neither clamps nor formats them. The caller
    // therefore hands over what the real gauge reports after its own clamping and rounding.
    void set(double value, const QString &text)
    {
        _value = value;
        _text = text;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The ring fits the largest centred square: at 120 × 80, s is 80, x0 is 20 and y0 is 0.
        const int s = std::min(width(), height());
        const int x0 = (width() - s) / 2;
        const int y0 = (height() - s) / 2;
        // The pen is centred on the ring's outline, so half its width falls outside the ring and
        // the margin must hold it. At 140 px the margin is 8 and the pen 10 wide, 5 of it outside;
        // at 46 px both stop at their minimum of 5.
        const int m = std::max(5, s / 16);
        const QRect ring(x0 + m, y0 + m, s - 2 * m, s - 2 * m);
        // Braces, since with parentheses this could be read as the declaration of a function.
        QPen pen{QColor(C_BORDER)};
        pen.setWidth(std::max(5, s / 14));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        if (_value > 0) {
            pen.setColor(_color);
            p.setPen(pen);
            // Angles count in sixteenths of a degree: 1440 is 90°, the 12 o'clock point, and a
            // negative span runs clockwise. A value of 50 gives -2880, half a turn; 41.2 gives
            // 2373.12, cut to -2373. The reference must keep this truncation to match pixel for
            // pixel.
            p.drawArc(ring, 1440, -int(_value / 100.0 * 360.0 * 16.0));
        }
        QFont f;
        // A fifth of the side, but never under 9 px: 28 at 140 px, 9 at 46 px.
        f.setPixelSize(std::max(9, s / 5));
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(C_TEXT));
        p.drawText(ring, Qt::AlignCenter, _text);
    }

private:
    QColor _color;
    double _value = 0.0;
    QString _text;
};

}  // namespace

// Each slot is a test of its own that builds its own widgets, so none depends on the order of the
// others. A slot ending in _data fills the table for the test of the same name, which then runs
// once per row and reads its columns with QFETCH. A column's name and type must agree in both
// places.
class TestDashboardWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ------------------------------------------------------------ fans
    void fan_timer_interval_and_step_data()
    {
        // The interval is the period in milliseconds over 60, cut to a whole number but at least
        // 16: 2200 / 60 = 36.67 gives 36, while 550 / 60 = 9.17 gives 16. The step is 360° over
        // sixty times the period in seconds, so 2.2 gives 360 / 132 and the 16 ms floor does not
        // change the step for 0.55.
        QTest::addColumn<double>("period");
        QTest::addColumn<int>("interval");
        QTest::addColumn<double>("step");
        QTest::newRow("PV 2.2 s") << 2.2 << 36 << 360.0 / 132.0;
        QTest::newRow("MV 1.2 s") << 1.2 << 20 << 5.0;
        QTest::newRow("GV 0.55 s, the 16 ms floor") << 0.55 << 16 << 360.0 / 33.0;
        QTest::newRow("POST-VENT 3.5 s") << 3.5 << 58 << 360.0 / 210.0;
    }
    void fan_timer_interval_and_step()
    {
        QFETCH(double, period);
        QFETCH(int, interval);
        QFETCH(double, step);
        _FanWidget fan(QStringLiteral("PV"), 58, period, 1, nullptr, QString());
        QVERIFY(fan.timer());
        // The timer already runs before the fan is made active; the active state decides only
        // whether a tick turns the blades.
        QVERIFY(fan.timer()->isActive());
        QCOMPARE(fan.timer()->interval(), interval);

        fan.setActive(true);
        tick(&fan);
        QVERIFY(std::abs(fan.angle() - step) < 1e-9);
        tick(&fan);
        // No event loop runs between the two ticks, so the real timer cannot slip in a third step.
        QVERIFY(std::abs(fan.angle() - 2 * step) < 1e-9);
    }

    void fan_turns_only_while_active_and_keeps_its_angle()
    {
        _FanWidget fan(QStringLiteral("MV"), 58, 1.2, 2, nullptr, QString());
        fan.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fan));
        PaintCounter counter;
        // Installed only after the window is exposed, and before any change is made, so the counts
        // below start from a window that is already up.
        fan.installEventFilter(&counter);

        // Inactive: the running timer's ticks change nothing and paint nothing,
        // and neither does the same state or colour handed again by each poll.
        tick(&fan);
        fan.setActive(false);
        fan.setActiveColor(QColor(C_HG_BLUE));
        // A repaint request is only queued, so the queue has to run before a count of 0 proves
        // that none was made.
        QCoreApplication::processEvents();
        QCOMPARE(fan.angle(), 0.0);
        QCOMPARE(counter.paints, 0);
        // A colour that really differs does repaint, even while the fan is inactive, and exactly
        // once per change.
        fan.setActiveColor(QColor(Qt::white));
        QTRY_COMPARE(counter.paints, 1);
        fan.setActiveColor(QColor(C_HG_BLUE));
        QTRY_COMPARE(counter.paints, 2);

        // Active: the real timer turns it.
        fan.setActive(true);
        // At 1.2 s a tick comes every 20 ms and turns 5°, so 10° takes two ticks. The long limit
        // is only for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(fan.angle() >= 10.0, 5000);
        QVERIFY(counter.paints > 0);

        // Stopped, it stays where it was; started again, it goes on from there.
        fan.setActive(false);
        const double stopped_at = fan.angle();
        // Several 20 ms intervals pass here, so a fan that still turned would show it.
        QTest::qWait(100);
        QCOMPARE(fan.angle(), stopped_at);
        fan.setActive(true);
        tick(&fan);
        // The remainder covers a stop just before the wrap: from 355° the next step lands on 0°,
        // not 360°.
        QVERIFY(std::abs(fan.angle() - std::fmod(stopped_at + 5.0, 360.0)) < 1e-9);
    }

    void fan_angle_wraps_at_360()
    {
        _FanWidget fan(QStringLiteral("MV"), 58, 1.2, 1, nullptr, QString());
        fan.setActive(true);
        // 73 steps of 5° make 365°, which must read as 5°.
        for (int i = 0; i < 73; ++i)
            tick(&fan);
        QVERIFY(std::abs(fan.angle() - 5.0) < 1e-9);
    }

    // A turn repaints only where the silhouettes are: every pixel the fan
    // paints at any angle lies inside that rectangle or in the caption strip,
    // which a turn leaves alone.
    void a_turn_repaints_its_blades_only_data()
    {
        // The rows vary what shapes the rectangle: the size, the number of silhouettes and the
        // presence of a caption strip.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("caption");
        QTest::newRow("PV, 58, one") << 58 << 1 << QString();
        QTest::newRow("MV, 58, two") << 58 << 2 << QString();
        QTest::newRow("GV, 58, three") << 58 << 3 << QString();
        QTest::newRow("POST-VENT, captioned") << 58 << 1 << QStringLiteral("POST-VENT");
        QTest::newRow("small, three, captioned") << 30 << 3 << QStringLiteral("GV");
    }
    void a_turn_repaints_its_blades_only()
    {
        QFETCH(int, size);
        QFETCH(int, count);
        QFETCH(QString, caption);
        QWidget host;
        auto *fan = new _FanWidget(QStringLiteral("F"), size, 0.55, count, &host, caption);
        fan->setActive(true);
        // Leaves 10 px of host on each side of the fan, so the fan is smaller than its window.
        host.resize(fan->size() + QSize(20, 20));
        fan->move(10, 10);
        const QRect blades = fan->bladesRect();
        // The caption takes the bottom 16 px over the full width. A blade rectangle reaching into
        // it would make each turn repaint the text as well.
        const QRect strip(0, fan->height() - 16, fan->width(), 16);
        QVERIFY(blades.isValid());
        QVERIFY(fan->rect().contains(blades));
        if (!caption.isEmpty())
            QVERIFY(!blades.intersects(strip));

        // Each step is 360 / 33, about 10.9°, so the twelve images run from 0° to 120° and catch
        // the blades in many positions, not just upright.
        for (int turn = 0; turn < 12; ++turn) {
            const QImage img = render(fan);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y)) != 0 && !blades.contains(x, y))
                        QVERIFY2(!caption.isEmpty() && strip.contains(x, y),
                                 qPrintable(QStringLiteral("pixel (%1, %2) at %3 degrees").arg(x).arg(y).arg(fan->angle())));
            tick(fan);
        }

        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Drains the paints left over from showing the window and from the ticks above; otherwise
        // a full repaint could end up in the recorded region.
        QCoreApplication::processEvents();
        // A local class cannot carry Q_OBJECT, and needs none here: overriding the virtual
        // eventFilter is enough.
        class RectWatch : public QObject
        {
        public:
            // Adds up the regions of all paints seen, so a repaint split over several events is
            // still judged as a whole.
            QRegion painted;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent *>(e)->region();
                return false;
            }
        } watch;
        fan->installEventFilter(&watch);
        tick(fan);
        QTRY_VERIFY(!watch.painted.isEmpty());
        // Equality catches both errors: a larger area means wasted painting, a smaller one would
        // leave traces of the old blade positions on screen.
        QCOMPARE(watch.painted.boundingRect(), blades);
    }

    void fan_without_period_has_no_timer()
    {
        // With a period of 0 there is no step to work out, so the fan has no timer, and even a
        // direct tick on an active fan leaves the angle at 0.
        _FanWidget fan(QStringLiteral("X"), 58, 0.0, 1, nullptr, QString());
        QVERIFY(!fan.timer());
        fan.setActive(true);
        tick(&fan);
        QCOMPARE(fan.angle(), 0.0);
    }

    // Each further silhouette adds 12 px, the whole part of 0.22 × 58 = 12.76, giving 58, 70 and
    // 82. A caption adds its 16 px strip to the height: 58 + 16 = 74.
    void fan_size_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("captioned");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("one silhouette") << 1 << false << 58 << 58;
        QTest::newRow("two silhouettes") << 2 << false << 70 << 58;
        QTest::newRow("three silhouettes") << 3 << false << 82 << 58;
        QTest::newRow("POST-VENT caption") << 1 << true << 58 << 74;
    }
    void fan_size()
    {
        QFETCH(int, count);
        QFETCH(bool, captioned);
        QFETCH(int, width);
        QFETCH(int, height);
        // Without a caption argument the fan uses its label as the caption; a caption that is
        // passed replaces the label.
        _FanWidget fan(QStringLiteral("POST-VENT"), 58, 3.5, count, nullptr,
                       captioned ? std::optional<QString>() : std::optional<QString>(QString()));
        QCOMPARE(fan.caption(), captioned ? QStringLiteral("POST-VENT") : QString());
        // The caption text may widen the fan, and its width depends on the font at hand, so only a
        // lower bound can be checked.
        if (captioned)
            QVERIFY(fan.width() >= width);
        else
            QCOMPARE(fan.width(), width);
        QCOMPARE(fan.height(), height);
    }

    // Silhouette i stands at ox + i*dx; later copies are fainter, and the
    // whole fan is grey and faint while inactive. Probed on the upward blade,
    // beyond the ring, where no other shape of any silhouette overlaps.
    void fan_silhouette_colours_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QColor>("color");
        // One alpha per silhouette, from left to right.
        QTest::addColumn<QList<int>>("alphas");
        QTest::newRow("inactive") << false << QColor(0xB0, 0xB0, 0xB0) << QList<int>{70, 40, 40};
        QTest::newRow("active") << true << QColor(C_HG_BLUE) << QList<int>{255, 140, 77};
    }
    void fan_silhouette_colours()
    {
        QFETCH(bool, active);
        QFETCH(QColor, color);
        QFETCH(QList<int>, alphas);
        _FanWidget fan(QStringLiteral("GV"), 58, 0.55, 3, nullptr, QString());
        fan.setActive(active);
        const QImage img = render(&fan);
        const int dx = 12;  // floor(0.22 * 58)
        // Works back from the total width to the first silhouette's centre: (82 - 24) / 2 = 29, so
        // the three centres are at 29, 41 and 53.
        const int ox = (fan.width() - 2 * dx) / 2;
        const int cy = fan.height() / 2;
        // The probe lies at 85 % of the blade's reach: 0.34 × 58 × 0.85 = 16.76, cut to 16, puts
        // it at y = 29 - 16 = 13.
        const int blade_y = cy - int(0.34 * 58 * 0.85);
        for (int i = 0; i < 3; ++i) {
            const QColor c = img.pixelColor(ox + i * dx, blade_y);
            QVERIFY2(near(c, with_alpha(color, alphas[i]), 6),
                     qPrintable(QStringLiteral("silhouette %1: %2 alpha %3").arg(i).arg(c.name()).arg(c.alpha())));
        }
        // Nothing is painted outside the fan: the corners stay transparent.
        QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(img.pixelColor(fan.width() - 1, fan.height() - 1).alpha(), 0);
    }

    // The blades turn with the angle: a pixel on the upward blade at angle 0
    // is empty after a 60° turn (between blades), while the hub stays.
    void fan_blades_turn_with_the_angle()
    {
        // A single silhouette, so no fainter copy can show through the gap that the turn opens at
        // the probed point.
        _FanWidget fan(QStringLiteral("MV"), 58, 1.2, 1, nullptr, QString());
        fan.setActive(true);
        const QPoint c(fan.width() / 2, fan.height() / 2);
        const QPoint on_blade = c + QPoint(0, -int(0.34 * 58 * 0.85));  // beyond the ring, inside the blade
        QImage img = render(&fan);
        QVERIFY(img.pixelColor(on_blade).alpha() > 200);
        for (int i = 0; i < 12; ++i)  // 12 × 5° = 60°
            tick(&fan);
        img = render(&fan);
        // The limits of 200 and 40 leave room for antialiased edges; the hub is probed again to
        // show that the fan is still drawn at all.
        QVERIFY(img.pixelColor(on_blade).alpha() < 40);
        QVERIFY(img.pixelColor(c).alpha() > 200);
    }

    void fan_caption_drawn_in_the_bottom_strip()
    {
        _FanWidget fan(QStringLiteral("POST-VENT"), 58, 3.5, 1);
        const QImage img = render(&fan);
        // Wants a nearly opaque pixel and then compares the hue alone. The grey blades cannot be
        // taken for text: they are faint, and their 0xB0 is 23 away from 0x99, outside the
        // tolerance of 20.
        auto grey_in_rows = [&img](int from, int to) {
            for (int y = from; y < to; ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    if (c.alpha() > 200 && near(QColor(c.red(), c.green(), c.blue()), QColor(0x99, 0x99, 0x99), 20))
                        return true;
                }
            return false;
        };
        QVERIFY(grey_in_rows(fan.height() - 16, fan.height()));
        QVERIFY(!grey_in_rows(0, fan.height() - 16));
        // Active: the caption turns blue.
        fan.setActive(true);
        const QImage active = render(&fan);
        bool blue = false;
        // Searches the strip alone, since the active blades above it are blue too and would
        // satisfy the test without any caption.
        for (int y = fan.height() - 16; y < fan.height() && !blue; ++y)
            for (int x = 0; x < active.width() && !blue; ++x)
                blue = active.pixelColor(x, y).alpha() > 200 && near(active.pixelColor(x, y), QColor(C_HG_BLUE), 20);
        QVERIFY(blue);
    }

    // ------------------------------------------------------------ AUTO icon
    void auto_icon_paints_in_its_colour()
    {
        _AutoWidget w;
        QCOMPARE(w.size(), QSize(58, 58));
        QCOMPARE(w.color(), QColor(C_HG_BLUE));
        QImage img = render(&w);
        QVERIFY(near(img.pixelColor(29, 22), QColor(C_HG_BLUE)));  // the hub
        // The word "AUTO" lies in its own strip below the fan.
        bool text = false;
        // Any nearly opaque pixel in these rows will do, because glyph shapes depend on the font.
        for (int y = 42; y < 54 && !text; ++y)
            for (int x = 0; x < 58 && !text; ++x)
                text = img.pixelColor(x, y).alpha() > 200;
        QVERIFY(text);
        w.setColor(Qt::white);
        img = render(&w);
        QVERIFY(near(img.pixelColor(29, 22), QColor(Qt::white)));
    }

    // ------------------------------------------------------------ speed tile
    void tile_emits_once_per_left_press_while_enabled()
    {
        QWidget row;
        auto *lay = new QHBoxLayout(&row);
        auto *tile = new _SpeedTile(QStringLiteral("PV"), new _FanWidget(QStringLiteral("PV"), 58, 2.2, 1, nullptr, QString()));
        // The layout makes the tile a child of the row, which then deletes it; the row's enabled
        // state reaches the tile the same way.
        lay->addWidget(tile);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QSignalSpy spy(tile, &_SpeedTile::clicked);

        // Through the window, over the inner fan: the fan lets the press through.
        const QPoint over_fan = tile->inner()->mapTo(&row, tile->inner()->rect().center());
        QTest::mouseClick(row.windowHandle(), Qt::LeftButton, {}, over_fan);
        QCOMPARE(spy.count(), 1);
        QTest::mouseClick(tile, Qt::RightButton);
        QCOMPARE(spy.count(), 1);

        // Clicking changes neither its checked flag nor its underline.
        QVERIFY(!tile->isChecked());
        QVERIFY(!tile->isUnderlined());

        tile->setEnabled(false);
        QTest::mouseClick(row.windowHandle(), Qt::LeftButton, {}, over_fan);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        tile->setEnabled(true);
        // The tile's own flag is still on here; only its parent is off. Enabling the row again is
        // therefore enough to bring the tile back.
        row.setEnabled(false);  // a tile in a disabled row counts as disabled
        QTest::mouseClick(row.windowHandle(), Qt::LeftButton, {}, over_fan);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        row.setEnabled(true);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
    }

    void tile_checked_look_and_icon_colour()
    {
        auto *fan = new _FanWidget(QStringLiteral("MV"), 58, 1.2, 2, nullptr, QString());
        _SpeedTile tile(QStringLiteral("MV"), fan);
        tile.resize(tile.sizeHint());
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        QCOMPARE(fan->activeColor(), QColor(C_HG_BLUE));
        const QPoint inside(6, tile.height() / 2);  // within the border, left of the fan

        // Unchecked: white, and pale blue under the mouse.
        tile.setAttribute(Qt::WA_UnderMouse, true);
        QImage img = render(&tile, true);
        QVERIFY2(near(img.pixelColor(inside), QColor(C_ECO_PALE)), qPrintable(img.pixelColor(inside).name()));
        tile.setAttribute(Qt::WA_UnderMouse, false);
        img = render(&tile, true);
        QVERIFY2(near(img.pixelColor(inside), QColor(Qt::white)), qPrintable(img.pixelColor(inside).name()));

        tile.setChecked(true);
        QVERIFY(tile.isChecked());
        // The tile hands its icon the colour that contrasts with its ground: white on the blue of
        // a checked tile, blue again once unchecked.
        QCOMPARE(fan->activeColor(), QColor(Qt::white));
        tile.setAttribute(Qt::WA_UnderMouse, true);  // no hover change while checked
        img = render(&tile, true);
        QVERIFY2(near(img.pixelColor(inside), QColor(C_HG_BLUE)), qPrintable(img.pixelColor(inside).name()));
        // An active fan in a checked tile is white.
        fan->setActive(true);
        img = render(&tile, true);
        // Two silhouettes stand 12 px apart in a width of 70, so the first one's hub is at (70 -
        // 12) / 2 = 29. The first is the opaque one; a later copy would let the tile's blue
        // through.
        const QPoint hub = fan->mapTo(&tile, QPoint((fan->width() - 12) / 2, fan->height() / 2));
        QVERIFY(near(img.pixelColor(hub), QColor(Qt::white)));

        tile.setChecked(false);
        QCOMPARE(fan->activeColor(), QColor(C_HG_BLUE));

        auto *icon = new _AutoWidget;
        _SpeedTile auto_tile(QStringLiteral("AUTO"), icon);
        auto_tile.setChecked(true);
        // The same call recolours either kind of icon, so a new kind must be handled by the tile
        // too.
        QCOMPARE(icon->color(), QColor(Qt::white));
    }

    void tile_underline()
    {
        _SpeedTile tile(QStringLiteral("GV"), new _FanWidget(QStringLiteral("GV"), 58, 0.55, 3, nullptr, QString()));
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        QVERIFY(!tile.isUnderlined());
        tile.setUnderline(true);
        QVERIFY(tile.isUnderlined());
        // The tile is not checked, so its ground is white or pale blue and the strong blue found
        // below can only come from the bar.
        const QImage img = render(&tile, true);
        // A blue bar below the fan, centred.
        const QPoint bar(tile.width() / 2, tile.height() - 3);
        QVERIFY2(near(img.pixelColor(bar), QColor(C_HG_BLUE), 20), qPrintable(img.pixelColor(bar).name()));
        tile.setUnderline(false);
        QVERIFY(!tile.isUnderlined());
    }

    // ------------------------------------------------------------ scale bar
    void scale_end_labels_data()
    {
        // Only the maximum gets a plus, and only above zero: 8..35 reads "8" and "+35". Whole
        // numbers lose their decimals while 2.5 keeps its own.
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("min_text");
        QTest::addColumn<QString>("max_text");
        QTest::newRow("offset -9..9") << -9.0 << 9.0 << "-9"
                                      << "+9";
        QTest::newRow("temperature 8..35") << 8.0 << 35.0 << "8"
                                           << "+35";
        QTest::newRow("P10 2.5") << -2.5 << 2.5 << "-2.5"
                                 << "+2.5";
        QTest::newRow("negative max keeps no plus") << -10.0 << -2.0 << "-10"
                                                    << "-2";
        QTest::newRow("zero max keeps no plus") << -4.0 << 0.0 << "-4"
                                                << "0";
    }
    void scale_end_labels()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, min_text);
        QFETCH(QString, max_text);
        _ScaleBar bar(min, max, 36);
        QCOMPARE(bar.min_label(), min_text);
        QCOMPARE(bar.max_label(), max_text);
    }

    void scale_paints_bar_zero_tick_and_end_labels()
    {
        _ScaleBar bar(-9, 9, 36);
        // With 6 px kept free at each end, a width of 212 leaves a bar of 200 px. On -9..9 zero
        // then falls at 6 + 100 = 106.
        bar.resize(212, 36);
        QCOMPARE(bar.height(), 36);
        const QImage img = render(&bar);
        const int by = bar.bar_y();
        // Probed at 100, left of the zero tick at 106, so that the plain bar is seen.
        QVERIFY(near(img.pixelColor(100, by + 2), QColor(C_BORDER)));
        // Label ink below the bar at the left end, the middle ("0") and the right end.
        auto ink = [&img, by](int x0, int x1) {
            for (int y = by + 5; y <= by + 15; ++y)
                for (int x = x0; x < x1; ++x)
                    if (img.pixelColor(x, y).alpha() > 100)
                        return true;
            return false;
        };
        QVERIFY(ink(6, 16));
        QVERIFY(ink(100, 110));
        QVERIFY(ink(190, 206));
        // The stretch between the left label and the middle one must be empty, which shows that
        // the ink found is three separate labels.
        QVERIFY(!ink(40, 80));

        _ScaleBar positive(8, 35, 48);
        positive.resize(212, 48);
        const QImage pimg = render(&positive);
        const int pby = positive.bar_y();
        bool middle = false;
        for (int y = pby + 5; y <= pby + 15; ++y)
            for (int x = 96; x < 116; ++x)
                middle = middle || pimg.pixelColor(x, y).alpha() > 100;
        QVERIFY(!middle);  // no "0" on a scale that does not cross it
    }

    void scale_markers_placed_and_kept_inside()
    {
        _ScaleBar bar(8, 35, 48);
        bar.resize(212, 48);
        const QColor violet(0x8e, 0x44, 0xad);
        const QColor red(0xe7, 0x4c, 0x3c);
        // The last field asks for a side: true puts the label above, and an unset one leaves the
        // choice to the bar, which here puts the first marker above and the second below.
        bar.setMarkers({{21.5, violet, QStringLiteral("21.5°C Consigne"), std::nullopt},
                        {60.0, red, QStringLiteral("60.0°C Tmesure"), std::nullopt},
                        {-40.0, red, QStringLiteral("-40.0°C"), true}});
        // A copy, so these positions can still be probed after the markers are cleared further
        // down.
        const auto places = bar.marker_places();
        QCOMPARE(places.size(), 3);
        const int bw = 200;
        // 21.5 is 13.5 into a range of 27, half of the 200 px bar, so x = 6 + 100 = 106.
        QCOMPARE(places[0].x, 6 + int(std::floor((21.5 - 8) / 27.0 * bw)));
        QVERIFY(places[0].above);
        QCOMPARE(places[1].x, 6 + bw);  // beyond the maximum: the right end
        QVERIFY(!places[1].above);
        QCOMPARE(places[2].x, 6);  // below the minimum: the left end, drawn above as asked
        QVERIFY(places[2].above);
        for (const auto &p : places) {
            // A marker held at an end of the bar has its label shifted inwards, so the text is not
            // cut off by the widget's edge.
            QVERIFY(p.label_rect.left() >= 6);
            QVERIFY(p.label_rect.right() < bar.width() - 6);
        }
        QVERIFY(places[0].label_rect.bottom() <= bar.bar_y());
        QVERIFY(places[1].label_rect.top() > bar.bar_y());

        const QImage img = render(&bar);
        const int by = bar.bar_y();
        QVERIFY(near(img.pixelColor(places[0].x, by + 2), violet, 10));
        QVERIFY(near(img.pixelColor(places[1].x, by + 2), red, 10));

        // The new list replaces the former one.
        bar.setMarkers({});
        QVERIFY(bar.marker_places().isEmpty());
        QVERIFY(near(render(&bar).pixelColor(places[0].x, by + 2), QColor(C_BORDER)));
    }

    void scale_with_empty_range_draws_no_marker()
    {
        // With equal ends the range is 0 wide and a value has no position on it, since placing one
        // divides by that width.
        _ScaleBar bar(5, 5, 36);
        bar.resize(200, 36);
        bar.setMarkers({{5.0, Qt::red, QStringLiteral("5"), std::nullopt}});
        QVERIFY(bar.marker_places().isEmpty());
        const QImage img = render(&bar);
        // The left end is where a marker would land if it were merely held within the range.
        QVERIFY(!near(img.pixelColor(6, bar.bar_y() + 2), QColor(Qt::red), 40));
        QCOMPARE(bar.min_label(), QStringLiteral("5"));
        QCOMPARE(bar.max_label(), QStringLiteral("+5"));
        bar.setRange(-9, 9);
        // The marker was kept all along and only its placing was skipped, so a usable range brings
        // it back without a new setMarkers call.
        QCOMPARE(bar.marker_places().size(), 1);
    }

    // ------------------------------------------------------------ gauge
    void gauge_text_and_arc_data()
    {
        // The value is always a percentage, whatever the unit; max_display only scales the text,
        // so 75 of a 10 V scale reads "7.5V". The arc follows the percentage: 75 covers 270°, past
        // 6 o'clock but short of 10:30 at 315°, and 33 covers 118.8°, past 3 o'clock only.
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("max_display");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("at_12");
        QTest::addColumn<bool>("at_3");
        QTest::addColumn<bool>("at_6");
        QTest::addColumn<bool>("at_10_30");
        QTest::newRow("above full scale") << "%" << 100.0 << 150.0 << "100%" << true << true << true << true;
        QTest::newRow("below zero") << "%" << 100.0 << -3.0 << "0%" << false << false << false << false;
        QTest::newRow("zero") << "%" << 100.0 << 0.0 << "0%" << false << false << false << false;
        QTest::newRow("volts three quarters") << "V" << 10.0 << 75.0 << "7.5V" << true << true << true << false;
        QTest::newRow("volts zero") << "V" << 10.0 << 0.0 << "0.0V" << false << false << false << false;
        QTest::newRow("a third") << "%" << 100.0 << 33.0 << "33%" << true << true << false << false;
        // Exact halves go to the even neighbour, 12.5 to 12 and 13.5 to 14; the pair tells this
        // apart from always rounding up or down.
        QTest::newRow("half rounds to even") << "%" << 100.0 << 12.5 << "12%" << true << false << false << false;
        QTest::newRow("half rounds to even, up") << "%" << 100.0 << 13.5 << "14%" << true << false << false << false;
    }
    void gauge_text_and_arc()
    {
        QFETCH(QString, unit);
        QFETCH(double, max_display);
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(bool, at_12);
        QFETCH(bool, at_3);
        QFETCH(bool, at_6);
        QFETCH(bool, at_10_30);
        const QColor color(0x37, 0x8A, 0xDD);
        _GaugeWidget gauge(color, 96, unit, max_display);
        QCOMPARE(gauge.size(), QSize(96, 96));
        // Before the first value the gauge shows dashes, which keeps "no data" distinct from a
        // measured 0.
        QCOMPARE(gauge.display_text(), QStringLiteral("--"));
        QVERIFY(!gauge.hasData());
        gauge.setValue(value);
        QVERIFY(gauge.hasData());
        QCOMPARE(gauge.display_text(), text);

        // Ring centre line: margin 6, side 84 → radius 42 around (48, 48).
        const QImage img = render(&gauge);
        const double rad = 42.0;
        // Clock angles start at 12 and run clockwise, hence sine for x and minus cosine for y, as
        // y grows downwards: 90° gives the point (90, 48).
        auto at = [&](double clock_deg) {
            const double a = clock_deg * M_PI / 180.0;
            return img.pixelColor(int(std::lround(48 + rad * std::sin(a))), int(std::lround(48 - rad * std::cos(a))));
        };
        // A point the arc does not reach must show the track colour, not merely something other
        // than the arc's colour.
        const auto check = [&](double deg, bool coloured, const char *where) {
            const QColor c = at(deg);
            const QColor expected = coloured ? color : QColor(C_BORDER);
            QVERIFY2(near(c, expected, 12), qPrintable(QStringLiteral("%1: %2").arg(where, c.name())));
        };
        // 12 o'clock sits on the arc's start; sample just after it.
        check(5, at_12, "12 o'clock");
        check(90, at_3, "3 o'clock");
        check(180, at_6, "6 o'clock");
        check(315, at_10_30, "10:30");
    }

    // A new value copies the track drawn once for the gauge's size, and the
    // window shows what stroking it again would show, over any ground.
    void gauge_track_drawn_once_per_size_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QList<double>>("values");
        // Small changes around one value, then a nearly empty and a nearly full ring, where the
        // arc's round ends matter most.
        const QList<double> jitter{41.2, 41.3, 40.9, 41.2, 0.4, 99.6};
        const QList<double> steps{0, 100, 0, 100, 0, 50};
        QTest::newRow("46 px, jitter") << 46 << QPoint(7, 3) << jitter;
        QTest::newRow("60 px, 0/1 steps") << 60 << QPoint(13, 21) << steps;
        QTest::newRow("97 px, jitter") << 97 << QPoint(30, 9) << jitter;
        QTest::newRow("140 px, 0/1 steps") << 140 << QPoint(1, 17) << steps;
    }
    void gauge_track_drawn_once_per_size()
    {
        QFETCH(int, size);
        QFETCH(QPoint, at);
        QFETCH(QList<double>, values);
        const QColor color(C_HG_BLUE);
        // Both hosts must have the same size and hold their gauge at the same place, or the ground
        // beneath the two would differ and the exact comparison would fail.
        StripedHost host, reference_host;
        for (StripedHost *h : {&host, &reference_host})
            h->resize(size + 40, size + 40);
        auto *gauge = new _GaugeWidget(color, size, QStringLiteral("%"), 100.0, &host);
        auto *reference = new StrokedGauge(color, size);
        reference->setParent(&reference_host);
        gauge->move(at);
        reference->move(at);
        for (double v : values) {
            gauge->setValue(v);
            // Takes the value and text from the real gauge, so any difference in the images comes
            // from the painting alone.
            reference->set(gauge->value(), gauge->display_text());
            const QImage shown = host.grab().toImage();
            QCOMPARE(shown, reference_host.grab().toImage());
            // Grabbed by itself as well, without the striped host behind it. Both grabs paint the
            // gauge again, and the count of drawn tracks below must still be 1.
            QCOMPARE(gauge->grab().toImage(), reference->grab().toImage());
        }
        // At a fractional pixel ratio the gauge does not reuse a track, so the counts below would
        // not hold; the pixel comparisons above have still been made.
        if (host.devicePixelRatioF() != std::floor(host.devicePixelRatioF()))
            return;  // drawn each time there
        QCOMPARE(gauge->tracks_drawn(), 1);
        // A track fits one size only, so the resize must bring exactly one new drawing and raise
        // the count to 2.
        gauge->setFixedSize(size + 3, size + 3);
        reference->setFixedSize(size + 3, size + 3);
        reference->set(gauge->value(), gauge->display_text());
        QCOMPARE(host.grab().toImage(), reference_host.grab().toImage());
        QCOMPARE(gauge->tracks_drawn(), 2);
    }

    void gauge_resized_keeps_its_ring_centred()
    {
        // Braces here too, to keep this from reading as a function declaration.
        _GaugeWidget gauge{QColor(C_HG_BLUE)};
        QCOMPARE(gauge.size(), QSize(56, 56));
        // The centred 80 px square covers x from 20 to 99, so the columns 10 and 109 lie outside
        // it on either side.
        gauge.setFixedSize(120, 80);
        gauge.setValue(100);
        const QImage img = render(&gauge);
        // The ring fits the 80 px square in the middle: nothing drawn at the sides.
        for (int y = 0; y < 80; ++y) {
            QCOMPARE(img.pixelColor(10, y).alpha(), 0);
            QCOMPARE(img.pixelColor(109, y).alpha(), 0);
        }
        // The margin is 80 / 16 = 5, so the ring's centre line crosses the middle column at y = 5;
        // at a value of 100 the arc covers it.
        QVERIFY(img.pixelColor(60, 5).alpha() > 200);  // top of the ring (margin 5)
    }
};

// The .moc file included below must stay after the class: it holds the meta-object code for a
// Q_OBJECT class defined in a .cpp file, through which the test slots are found and run.
ORVELA_TEST_MAIN(TestDashboardWidgets)
#include "tst_dashboard_widgets.moc"
