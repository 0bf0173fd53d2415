// The trend graph's legend in a logged-in control window: with every
// variable checked it stays inside the plot area, off the time axis' labels,
// whatever the font its keys are drawn in.

#include "folder_test_main.h"
#include "font_set.h"
#include "grab_folder.h"
#include "screen_choice.h"
#include "support_connected_window.h"

#include "live/qt_graph.h"
#include "live/qt_graph_vars.h"
#include "shell/qt_styles.h"
#include "shell/qt_translations.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTabWidget>
#include <QtTest>

#include <utility>

// Drives the real graph tab of a control window rather than a bare plot. Style and fonts are fixed
// once, then each data row opens a fresh window, resizes it, ticks variable boxes and waits until
// the legend holds one key per tick. The texts' fonts are compared first, then the legend, axis
// strip and key rectangles, all read from the same plot after a refresh. An image of the plot is
// saved before the last check, on the column count.
class TestGraphLegend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths to Qt's test locations, so the run leaves the user's own
        // settings alone.
        QStandardPaths::setTestModeEnabled(true);
        REQUIRE_FONT_SET();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
        setup_french_ui(qApp);
    }

    void legend_off_the_axes_data()
    {
        QTest::addColumn<QSize>("size");
        // -1 ticks all the variables; zero or more is the number of boxes to tick.
        QTest::addColumn<int>("keys");
        QTest::newRow("1200 x 700, every key") << QSize(1200, 700) << -1;
        QTest::newRow("1200 x 700, three keys") << QSize(1200, 700) << 3;
        QTest::newRow("1600 x 1000, every key") << QSize(1600, 1000) << -1;
    }

    void legend_off_the_axes()
    {
        QFETCH(QSize, size);
        QFETCH(int, keys);
        ConnectedWindow rig;
        QVERIFY(rig.open(test_ip("34.1")));
        ControlWindow &win = *rig.win;
        win.resize(size);
        auto *graph = win.find_tab<GraphTab>();
        QVERIFY(graph);
        // A page of a tab widget is hidden until it is current, so the plot has no settled size
        // before this.
        win._tabs->setCurrentWidget(graph);
        QTRY_VERIFY(graph->view()->isVisible());

        int ticked = 0;
        for (QCheckBox *box : graph->findChildren<QCheckBox *>()) {
            // With keys at 3, the boxes after the third tick are skipped; with -1 the second half
            // of the test is false and the name prefix alone decides.
            if (!box->objectName().startsWith(QStringLiteral("var_")) || (keys >= 0 && ticked == keys))
                continue;
            box->setChecked(true);
            ++ticked;
        }
        // For -1 this also proves that the tab has one box per entry of ALL_VARS().
        QCOMPARE(ticked, keys >= 0 ? keys : int(ALL_VARS().size()));
        QCustomPlot *plot = graph->view()->plot();
        // The legend's grid may hold empty cells once wrapped.
        const auto keys_shown = [plot] {
            QList<QCPAbstractLegendItem *> items;
            // itemCount() counts grid cells, so eight keys in three columns give nine cells and
            // one null item, which is left out.
            for (int i = 0; i < plot->legend->itemCount(); ++i)
                if (QCPAbstractLegendItem *item = plot->legend->item(i))
                    items << item;
            return items;
        };
        QTRY_COMPARE(keys_shown().size(), ticked);
        graph->view()->refresh();

        // Keys and axis texts in the style's font, as drawn: what a label
        // styled by the application resolves to under this font set.
        QLabel styled;
        // Style sheet fonts are applied when a widget is polished; this label is never shown, so
        // it has to be asked for.
        styled.ensurePolished();
        // QFontInfo tells the font really used after matching, where QFont holds what was
        // requested.
        const QFontInfo want(styled.font());
        // Empty when `font` is drawn like the label, else how it differs.
        const auto mismatch = [&want](const QFont &font) {
            const QFontInfo got(font);
            // Weight is left out on purpose: a bold title in the right family and size passes.
            if (got.family() == want.family() && got.pixelSize() == want.pixelSize())
                return QString();
            return QStringLiteral("%1 %2 px, the style's %3 %4 px")
                .arg(got.family())
                .arg(got.pixelSize())
                .arg(want.family())
                .arg(want.pixelSize());
        };
        QList<std::pair<const char *, QFont>> texts = {
            {"legend", plot->legend->font()},
            {"first key", keys_shown().first()->font()},
            {"time ticks", plot->xAxis->tickLabelFont()},
            {"value ticks", plot->yAxis->tickLabelFont()},
            {"time title", plot->xAxis->labelFont()},
            {"value title", plot->yAxis->labelFont()},
        };
        // The cursor's read-out, made with the plot.
        for (int i = 0; i < plot->itemCount(); ++i)
            if (auto *box = qobject_cast<QCPItemText *>(plot->item(i)))
                texts.append({"text item", box->font()});
        // Six texts are listed by hand; a seventh proves that the loop found a read-out to
        // compare.
        QVERIFY(texts.size() > 6);
        // Differences are gathered first, so one failure names all the texts in a wrong font.
        QStringList wrong;
        for (const auto &[what, font] : texts)
            if (const QString how = mismatch(font); !how.isEmpty())
                wrong << QLatin1String(what) + QStringLiteral(": ") + how;
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));

        const QRect area = plot->axisRect()->rect();
        // The outer rectangle adds the margins with labels and titles. QRect::bottom() is the last
        // row inside: an area from 10, 500 high, ends at 509 and the strip starts at 510.
        const QRect outer = plot->axisRect()->outerRect();
        // The time axis' tick labels and title: the strip below the plot area.
        const QRect x_labels(QPoint(outer.left(), area.bottom() + 1), outer.bottomRight());
        // An empty strip would intersect nothing and let the legend check pass without proving
        // anything.
        QVERIFY(x_labels.height() > QFontMetrics(plot->xAxis->tickLabelFont()).height());
        QVERIFY(x_labels.bottom() < plot->height());
        const QRect legend = plot->legend->outerRect();
        const auto text = [](const QRect &r) {
            return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(!legend.intersects(x_labels),
                 qPrintable(QStringLiteral("legend %1, time labels %2").arg(text(legend), text(x_labels))));
        // Stronger than the check above, which comes first for its clearer message when the legend
        // covers the time labels.
        QVERIFY2(area.contains(legend),
                 qPrintable(QStringLiteral("legend %1, plot area %2").arg(text(legend), text(area))));
        // Every key within the legend's box, none over another.
        const QList<QCPAbstractLegendItem *> items = keys_shown();
        for (int i = 0; i < items.size(); ++i) {
            const QRect key = items[i]->outerRect();
            QVERIFY2(legend.contains(key), qPrintable(QStringLiteral("key %1 at %2").arg(i).arg(text(key))));
            for (int j = 0; j < i; ++j)
                QVERIFY(!key.intersects(items[j]->outerRect()));
        }
        // The tick count is in the name because two rows share the size 1200 × 700 and would
        // overwrite each other's image.
        plot->grab().save(grab_path(QStringLiteral("graph_legend_%1x%2_%3_%4.png")
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(ticked)
                                        .arg(font_set::wanted())));
        // Few keys keep one column.
        if (keys == 3)
            QCOMPARE(plot->legend->columnCount(), 1);
    }
};

ORVELA_TEST_MAIN(TestGraphLegend)
#include "tst_graph_legend.moc"
