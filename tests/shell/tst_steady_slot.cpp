// A steady place on a ground: a new text repaints the widget alone, from the
// widget itself (neither the place nor what lies under it is painted again),
// in the same pixels as the place painting its ground under it; a place of
// fixed size hears of no new text's size; a widget with a ground of its own
// keeps it.
#include "folder_test_main.h"
#include "shell/qt_steady_slot.h"
#include "shell/qt_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QtTest>

#include <map>
#include <optional>

namespace {

struct EventsPerWidget : QObject
{
    QEvent::Type type = QEvent::Paint;
    std::map<QObject *, int> seen;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == type)
            ++seen[watched];
        return false;
    }
    int of(QObject *o) const
    {
        const auto it = seen.find(o);
        return it == seen.end() ? 0 : it->second;
    }
};

const QColor kGround(0x0b, 0x3d, 0x5c);

// A label in a place on the ground, in a box painted that colour.
struct Placed
{
    QWidget box;
    QLabel *label = new QLabel;
    SteadySlot *slot;

    explicit Placed(std::optional<QSize> fixed, const QString &sheet = QStringLiteral("color: white; font-size: 12px;"))
    {
        box.setStyleSheet(QSS() + QStringLiteral(" QWidget#box { background: %1; }").arg(kGround.name()));
        box.setObjectName(QStringLiteral("box"));
        box.setAttribute(Qt::WA_StyledBackground);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(sheet);
        label->setText(QStringLiteral("--"));
        slot = new SteadySlot(label, fixed);
        slot->set_ground(kGround);
        auto *row = new QHBoxLayout(&box);
        row->setContentsMargins(6, 6, 6, 6);
        row->addWidget(slot, 1);
        box.resize(240, 40);
    }
    bool show()
    {
        box.show();
        if (!QTest::qWaitForWindowExposed(&box))
            return false;
        box.repaint();
        QCoreApplication::processEvents();
        return true;
    }
};

}  // namespace

class TestSteadySlot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a_new_text_repaints_the_widget_alone_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::newRow("hint of the widget") << false;
        QTest::newRow("fixed hint") << true;
    }
    void a_new_text_repaints_the_widget_alone()
    {
        QFETCH(bool, fixed);
        Placed placed(fixed ? std::optional<QSize>(QSize(0, 20)) : std::nullopt);
        QVERIFY(placed.show());
        EventsPerWidget paints;
        for (QObject *o : {static_cast<QObject *>(&placed.box), static_cast<QObject *>(placed.slot),
                           static_cast<QObject *>(placed.label)})
            o->installEventFilter(&paints);
        placed.label->setText(QStringLiteral("Actualisation…"));
        QTRY_COMPARE(paints.of(placed.label), 1);
        QCoreApplication::processEvents();
        QCOMPARE(paints.of(placed.slot), 0);
        QCOMPARE(paints.of(&placed.box), 0);

        // The same pixels as the place's own ground under a see-through label.
        const QImage shown = placed.box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        placed.label->setAttribute(Qt::WA_OpaquePaintEvent, false);
        const QImage under = placed.box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown, under);
        QVERIFY(shown.pixelColor(placed.slot->geometry().topLeft() + QPoint(1, 1)) == kGround);
    }

    // The status text's place: a new text posts no layout request, and the
    // widget still follows the place's size.
    void a_fixed_place_hears_of_no_text_size()
    {
        Placed placed(QSize(0, 20));
        QVERIFY(placed.show());
        QCOMPARE(placed.label->geometry(), placed.slot->rect());
        EventsPerWidget requests;
        requests.type = QEvent::LayoutRequest;
        placed.slot->installEventFilter(&requests);
        placed.box.installEventFilter(&requests);
        EventsPerWidget paints;
        placed.label->installEventFilter(&paints);
        for (const QString &text : {QStringLiteral("Actualisation…"), QString(), QStringLiteral("Un texte bien plus long")}) {
            placed.label->setText(text);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(paints.of(placed.label) >= 1);
        QCOMPARE(requests.of(placed.slot), 0);
        QCOMPARE(requests.of(&placed.box), 0);
        placed.box.resize(300, 40);
        QTRY_COMPARE(placed.label->geometry(), placed.slot->rect());
        QVERIFY(placed.slot->width() > 240 - 12);
    }

    // A widget whose style sheet gives it a ground paints that ground itself.
    void a_widget_with_its_own_ground_keeps_it()
    {
        const QColor own(0xe0, 0x40, 0x20);
        Placed placed(std::nullopt, QStringLiteral("color: white; background: %1; border-radius: 4px;").arg(own.name()));
        QVERIFY(placed.show());
        placed.label->setText(QStringLiteral("ALARME"));
        QTRY_VERIFY(placed.box.grab().toImage().pixelColor(placed.slot->geometry().center() + QPoint(0, -5)) == own);
        // Its rounded corner shows the place's ground.
        const QImage shown = placed.box.grab().toImage();
        QCOMPARE(shown.pixelColor(placed.slot->mapTo(&placed.box, placed.label->geometry().topLeft())), kGround);
    }

    void a_plain_widget_with_a_styled_ground_keeps_it()
    {
        Placed placed(std::nullopt);
        auto *plain = new QWidget;
        plain->setStyleSheet(QStringLiteral("background: #20a040;"));
        plain->setFixedSize(30, 20);
        auto *slot = new SteadySlot(plain, placed.slot->parentWidget());
        slot->set_ground(kGround);
        placed.box.layout()->addWidget(slot);
        QVERIFY(placed.show());
        plain->update();
        QTRY_VERIFY(placed.box.grab().toImage().pixelColor(slot->geometry().center()) == QColor(0x20, 0xa0, 0x40));
    }
};

ORVELA_TEST_MAIN(TestSteadySlot)
#include "tst_steady_slot.moc"
