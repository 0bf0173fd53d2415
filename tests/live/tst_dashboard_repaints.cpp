// What a change on the dashboard repaints and lays out: a polled value
// repaints its own place on its card and lays out nothing; a turning fan
// repaints below it only as far as the page under the cards, never the scroll
// area, the tab or what lies beneath them; a picture that stays the same is
// not painted again.

#include "folder_test_main.h"
#include "link/data_model.h"
#include "live/qt_dashboard.h"
#include "live/qt_dashboard_widgets.h"
#include "shell/qt_laid_out_label.h"
#include "shell/qt_steady_slot.h"

#include <QLabel>
#include <QScrollArea>
#include <QTextDocument>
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

// Events of one type per watched widget (paints by default).
struct PaintsPerWidget : QObject
{
    QEvent::Type type = QEvent::Paint;
    std::map<QObject *, int> paints;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == type)
            ++paints[watched];
        return false;
    }
    int of(QObject *o) const
    {
        const auto it = paints.find(o);
        return it == paints.end() ? 0 : it->second;
    }
};

// A dashboard shown with some values, everything it had to paint painted.
struct ShownTab
{
    DataModel model;
    AccueilTab tab{nullptr, &model};
    bool show(const Texts &values)
    {
        tab.reset_display();
        tab.resize(1100, 800);
        tab.show();
        if (!QTest::qWaitForWindowExposed(&tab))
            return false;
        set_all(model, values);
        // The first show settles in steps (the gauges follow the outputs
        // card's width): until a turn of the event loop lays nothing out.
        for (int turn = 0; turn < 100; ++turn) {
            PaintsPerWidget requests;
            requests.type = QEvent::LayoutRequest;
            const QList<QWidget *> all = tab.findChildren<QWidget *>();
            for (QWidget *w : all)
                w->installEventFilter(&requests);
            QCoreApplication::processEvents();
            for (QWidget *w : all)
                w->removeEventFilter(&requests);
            if (requests.paints.empty())
                break;
        }
        tab.repaint();
        QCoreApplication::processEvents();
        return true;
    }
    // "chip Tamb", "gauge _vanneH", or an object name.
    QWidget *widget(const QString &name) const
    {
        if (name.startsWith(QStringLiteral("chip ")))
            return tab.chip_value(name.section(QLatin1Char(' '), 1));
        if (name.startsWith(QStringLiteral("gauge ")))
            return tab.gauge(name.section(QLatin1Char(' '), 1));
        return tab.findChild<QWidget *>(name);
    }
    // The page, cards and chips: what lies under the values.
    std::vector<QWidget *> grounds() const
    {
        std::vector<QWidget *> under{tab.findChild<QWidget *>(QStringLiteral("accueil_content"))};
        for (QWidget *w : tab.findChildren<QWidget *>())
            if (w->objectName() == QLatin1String("accueil-card") || w->objectName() == QLatin1String("accueil-chip"))
                under.push_back(w);
        return under;
    }
};

const Texts kBase{QStringLiteral("Tamb=21.5 °C"), QStringLiteral("Tn=21.5 °C"), QStringLiteral("PI=40 %"),
                  QStringLiteral("VitesseVentAna=40 %"), QStringLiteral("P90=TOR"), QStringLiteral("ConsTORVanneH=0 %"),
                  QStringLiteral("Ventilation=ON"), QStringLiteral("VitesseVentil=OFF")};

// What a cycle of a drifting room changes.
void add_polled_rows()
{
    QTest::addColumn<Texts>("after");
    QTest::addColumn<QStringList>("shown_by");
    QTest::newRow("a temperature") << Texts{QStringLiteral("Tamb=22.0 °C")} << QStringList{QStringLiteral("chip Tamb")};
    QTest::newRow("a CO2 level") << Texts{QStringLiteral("Tco2=812 ppm")} << QStringList{QStringLiteral("chip Tco2")};
    QTest::newRow("the measured temperature")
        << Texts{QStringLiteral("Tn=19.4 °C")} << QStringList{QStringLiteral("_tn_hero_lbl"), QStringLiteral("_scale_temp")};
    QTest::newRow("the PI demand") << Texts{QStringLiteral("PI=105 %")}
                                   << QStringList{QStringLiteral("_pi_val"), QStringLiteral("_pi_bar")};
}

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
        // A polled value stops at its own place (a_value_repaints_its_place_only).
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

    // A polled value repaints the place it is shown in, never its card, chip or the page.
    void a_value_repaints_its_place_only_data() { add_polled_rows(); }
    void a_value_repaints_its_place_only()
    {
        QFETCH(Texts, after);
        QFETCH(QStringList, shown_by);
        ShownTab shown;
        QVERIFY(shown.show(kBase));
        PaintsPerWidget counter;
        for (QWidget *w : shown.tab.findChildren<QWidget *>())
            w->installEventFilter(&counter);
        shown.tab.installEventFilter(&counter);
        set_all(shown.model, after);
        for (const QString &name : shown_by) {
            QWidget *shower = shown.widget(name);
            QVERIFY2(shower, qPrintable(name));
            QTRY_VERIFY2(counter.of(shower) >= 1, qPrintable(name));
        }
        QCoreApplication::processEvents();
        QCOMPARE(counter.of(&shown.tab), 0);
        for (QWidget *w : shown.grounds())
            QVERIFY2(counter.of(w) == 0, qPrintable(w->objectName()));
    }

    // A polled value lays out no chip, card or page: only its steady place
    // hears of its new text.
    void a_value_lays_out_nothing_data() { add_polled_rows(); }
    void a_value_lays_out_nothing()
    {
        QFETCH(Texts, after);
        QFETCH(QStringList, shown_by);
        ShownTab shown;
        QVERIFY(shown.show(kBase));
        PaintsPerWidget requests;
        requests.type = QEvent::LayoutRequest;
        for (QWidget *w : shown.tab.findChildren<QWidget *>())
            w->installEventFilter(&requests);
        shown.tab.installEventFilter(&requests);
        PaintsPerWidget paints;
        QWidget *shower = shown.widget(shown_by.first());
        QVERIFY(shower);
        shower->installEventFilter(&paints);
        set_all(shown.model, after);
        QTRY_VERIFY(paints.of(shower) >= 1);
        QCoreApplication::processEvents();
        for (const auto &[object, count] : requests.paints) {
            auto *w = static_cast<QWidget *>(object);
            if (!qobject_cast<SteadySlot *>(w))
                QVERIFY2(count == 0, qPrintable(w->objectName() + QStringLiteral(" ") + w->metaObject()->className()));
        }
    }

    // The measured temperature and the PI demand, in places that follow
    // their size: each new text is measured once and laid out once, drawn
    // from that layout, whatever asks for its size.
    void a_value_in_a_following_place_is_measured_once_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Texts>("after");
        QTest::newRow("measured temperature")
            << QStringLiteral("_tn_hero_lbl")
            << Texts{QStringLiteral("Tn=19.4 °C"), QStringLiteral("Tn=19.5 °C"), QStringLiteral("Tn=100.25 °C")};
        QTest::newRow("PI demand") << QStringLiteral("_pi_val")
                                   << Texts{QStringLiteral("PI=105 %"), QStringLiteral("PI=7 %"), QStringLiteral("PI=0 %")};
    }
    void a_value_in_a_following_place_is_measured_once()
    {
        QFETCH(QString, name);
        QFETCH(Texts, after);
        ShownTab shown;
        QVERIFY(shown.show(kBase));
        auto *label = qobject_cast<LaidOutLabel *>(shown.widget(name));
        QVERIFY2(label, "a label laid out once per text");
        for (const QString &entry : after) {
            const int measured = label->texts_measured();
            const int laid = label->lines_laid_out();
            const QString before = label->text();
            set_all(shown.model, Texts{entry});
            QCOMPARE_NE(label->text(), before);
            QTRY_VERIFY(label->lines_laid_out() > laid);
            QCoreApplication::processEvents();
            label->sizeHint();
            label->minimumSizeHint();
            QCOMPARE(label->texts_measured(), measured + 1);
            QCOMPARE(label->lines_laid_out(), laid + 1);
        }
    }

    // A new chip value is drawn from a layout of its own: no text document
    // under the chips takes in rich text as the value changes and repaints.
    void a_chip_value_builds_no_text_document_data()
    {
        QTest::addColumn<Texts>("after");
        QTest::newRow("temperatures") << Texts{QStringLiteral("Tamb=22.0 °C"), QStringLiteral("Tre=-3.5 °C"),
                                               QStringLiteral("Tso=18")};
        QTest::newRow("CO2") << Texts{QStringLiteral("Tco2=812 ppm")};
        QTest::newRow("no measurement") << Texts{QStringLiteral("Tco=Erreur mesure")};
    }
    void a_chip_value_builds_no_text_document()
    {
        QFETCH(Texts, after);
        ShownTab shown;
        QVERIFY(shown.show(kBase));
        int filled = 0;
        for (const QWidget *chip : shown.tab.findChildren<QWidget *>(QStringLiteral("accueil-chip")))
            for (QTextDocument *doc : chip->findChildren<QTextDocument *>())
                connect(doc, &QTextDocument::contentsChanged, this, [&filled] { ++filled; });
        PaintsPerWidget paints;
        std::vector<QWidget *> shown_by;
        for (const QString &entry : after) {
            shown_by.push_back(shown.widget(QStringLiteral("chip ") + entry.section(QLatin1Char('='), 0, 0)));
            shown_by.back()->installEventFilter(&paints);
        }
        set_all(shown.model, after);
        for (QWidget *w : shown_by)
            QTRY_VERIFY(paints.of(w) >= 1);
        QCoreApplication::processEvents();
        QCOMPARE(filled, 0);
    }

    // Values whose picture stays the same paint nothing again.
    void the_same_picture_is_not_painted_again_data()
    {
        QTest::addColumn<Texts>("before");
        QTest::addColumn<Texts>("after");
        QTest::addColumn<QStringList>("unchanged");
        QTest::newRow("a 0-10 V valve key while the on/off keys are shown")
            << Texts{QStringLiteral("P90=TOR"), QStringLiteral("ConsTORVanneH=1 %"), QStringLiteral("ConsTORVanneC=0 %")}
            << Texts{QStringLiteral("Cons0-10VVanneH=35 %"), QStringLiteral("ConsPWMVanneC=20 %")}
            << QStringList{QStringLiteral("gauge _vanneH"), QStringLiteral("gauge _vanneC")};
        QTest::newRow("the offset in the poll's form")
            << Texts{QStringLiteral("OffsetCons=+1.5 °C")} << Texts{QStringLiteral("OffsetCons=1.5 °C")}
            << QStringList{QStringLiteral("_scale_offset")};
        QTest::newRow("the measured temperature written otherwise")
            << Texts{QStringLiteral("Tn=21.5 °C")} << Texts{QStringLiteral("Tn=21.50 °C")}
            << QStringList{QStringLiteral("_scale_temp")};
    }
    void the_same_picture_is_not_painted_again()
    {
        QFETCH(Texts, before);
        QFETCH(Texts, after);
        QFETCH(QStringList, unchanged);
        ShownTab shown;
        QVERIFY(shown.show(before));
        PaintsPerWidget counter;
        for (const QString &name : unchanged) {
            QWidget *w = shown.widget(name);
            QVERIFY2(w, qPrintable(name));
            w->installEventFilter(&counter);
        }
        // Something else that does change, painted once the values are in: the paints have then been made.
        QWidget *changed = shown.widget(QStringLiteral("chip Tamb"));
        changed->installEventFilter(&counter);
        set_all(shown.model, after + Texts{QStringLiteral("Tamb=23.5 °C")});
        QTRY_VERIFY(counter.of(changed) >= 1);
        QCoreApplication::processEvents();
        for (const QString &name : unchanged)
            QVERIFY2(counter.of(shown.widget(name)) == 0, qPrintable(name));
    }

    // With the ventilation off the gauge row is dimmed: its gauges still lie
    // on the card's white, with nothing drawn in their corners.
    void a_dimmed_row_keeps_the_cards_white()
    {
        ShownTab shown;
        QVERIFY(shown.show(kBase + Texts{QStringLiteral("VitesseVentAna=50 %"), QStringLiteral("Ventilation=OFF"), QStringLiteral("VitesseVentil=PV")}));
        QVERIFY(!shown.tab.vent_block_enabled());
        const QImage image = shown.tab.grab().toImage();
        for (const QString &key : {QStringLiteral("VitesseVentAna"), QStringLiteral("ConsAirDamper"), QStringLiteral("_vanneC")}) {
            _GaugeWidget *g = shown.tab.gauge(key);
            QVERIFY(g);
            const QPoint corner = g->mapTo(&shown.tab, QPoint(1, 1));
            QVERIFY2(image.pixelColor(corner) == QColor(Qt::white), qPrintable(key + QStringLiteral(" ") + image.pixelColor(corner).name()));
        }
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
