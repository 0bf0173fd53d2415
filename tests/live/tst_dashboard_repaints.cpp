// What a change on the dashboard repaints: the widgets that show it, and
// below them only as far as the page under the cards, never the scroll area,
// the tab or what lies beneath them.

#include "folder_test_main.h"
#include "link/data_model.h"
#include "live/qt_dashboard.h"
#include "live/qt_dashboard_widgets.h"

#include <QLabel>
#include <QScrollArea>
#include <QtTest>

#include <map>
#include <memory>
#include <vector>

namespace {

// "key=text" entries.
using Texts = QStringList;

void set_all(DataModel &model, const Texts &texts)
{
    for (const QString &entry : texts)
        model.set(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
}

// Paint events per watched widget.
struct PaintsPerWidget : QObject
{
    std::map<QObject *, int> paints;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
    int of(QObject *o) const
    {
        const auto it = paints.find(o);
        return it == paints.end() ? 0 : it->second;
    }
};

}  // namespace

class TestDashboardRepaints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a_change_repaints_above_the_page_only_data()
    {
        // Values shown first, then the ones that change, and the widget that shows the change.
        QTest::addColumn<Texts>("before");
        QTest::addColumn<Texts>("after");
        QTest::addColumn<QString>("shown_by");
        const Texts base{QStringLiteral("Tamb=21.5 °C"), QStringLiteral("Ventilation=ON"),
                         QStringLiteral("VitesseVentil=OFF")};
        QTest::newRow("a temperature") << base << Texts{QStringLiteral("Tamb=22.0 °C")} << QStringLiteral("chip Tamb");
        QTest::newRow("a fan starts turning") << base << Texts{QStringLiteral("VitesseVentil=MV")}
                                              << QStringLiteral("fan");
    }

    void a_change_repaints_above_the_page_only()
    {
        QFETCH(Texts, before);
        QFETCH(Texts, after);
        QFETCH(QString, shown_by);
        DataModel model;
        AccueilTab tab(nullptr, &model);
        tab.reset_display();
        tab.resize(1100, 800);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        set_all(model, before);
        // Whatever the first show and these values left to paint is painted now, before counting.
        tab.repaint();
        QCoreApplication::processEvents();

        auto *scroll = tab.findChild<QScrollArea *>();
        QVERIFY(scroll);
        QWidget *page = tab.findChild<QWidget *>(QStringLiteral("accueil_content"));
        QVERIFY(page);
        QWidget *shower = nullptr;
        if (shown_by != QStringLiteral("fan")) {
            shower = tab.chip_value(shown_by.section(QLatin1Char(' '), 1));
            QVERIFY(shower);
        }

        PaintsPerWidget counter;
        const std::vector<QWidget *> below{&tab, scroll, scroll->viewport()};
        for (QWidget *w : below)
            w->installEventFilter(&counter);
        for (QWidget *w : tab.findChildren<QWidget *>())
            w->installEventFilter(&counter);
        set_all(model, after);
        if (shown_by == QStringLiteral("fan")) {
            for (_FanWidget *fan : tab.findChildren<_FanWidget *>())
                if (fan->isActive())
                    shower = fan;
            QVERIFY(shower);
        }
        // The fan repaints at each of its frames: a few of them.
        QTRY_VERIFY(counter.of(shower) >= (shown_by == QStringLiteral("fan") ? 3 : 1));
        QCoreApplication::processEvents();
        QVERIFY(counter.of(page) >= 1);
        for (QWidget *w : below)
            QCOMPARE(counter.of(w), 0);
    }

    // The page paints its own ground: the same colour as ever, everywhere no card covers it.
    void the_page_keeps_its_ground()
    {
        DataModel model;
        AccueilTab tab(nullptr, &model);
        tab.reset_display();
        tab.resize(1100, 800);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QWidget *page = tab.findChild<QWidget *>(QStringLiteral("accueil_content"));
        QVERIFY(page);
        const QImage image = page->grab().toImage();
        // The left margin (14 px) and the bottom margin hold no card.
        QCOMPARE(image.pixelColor(3, image.height() / 2), QColor(0xF2, 0xFA, 0xFE));
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() - 3), QColor(0xF2, 0xFA, 0xFE));
    }
};

ORVELA_TEST_MAIN(TestDashboardRepaints)
#include "tst_dashboard_repaints.moc"
