// The trend view: panel, curves and legends, y fit, follow mode, cursor
// read-out, clearing, the timer, and reading the core's current history.

#include "folder_test_main.h"
#include "support_graph_rig.h"
#include "grab_folder.h"

#include <QRandomGenerator>
#include <QScrollArea>
#include <QWheelEvent>

class TestGraph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void panel_lists_spans_and_variables();
    void legend_reads_newest_value_data();
    void legend_reads_newest_value();
    void curve_holds_points_of_span_only();
    void y_fit_pads_range_data();
    void y_fit_pads_range();
    void y_fit_list_sorted_and_keeps_choice();
    void y_fit_falls_back_to_curves();
    void y_unchecked_keeps_mouse_zoom();
    void mouse_zoom_stops_following();
    void wheel_step_draws_the_curve_thinned_for_its_range();
    void cursor_reads_values();
    void cursor_reads_the_points_a_thinned_curve_leaves_out();
    void cursor_rate_limited_keeps_latest();
    void cursor_hides_data();
    void cursor_hides();
    void thinned_curve_draws_the_pixels_of_every_point_data();
    void thinned_curve_draws_the_pixels_of_every_point();
    void clock_stepped_back_keeps_every_point();
    void signed_seconds_data();
    void signed_seconds();
    void clear_history_empties_every_buffer();
    void reads_history_after_relogin();
    void timer_refreshes_and_tab_starts_stops();
    void uncheck_all_removes_curves();
    void screenshot();
};

void TestGraph::panel_lists_spans_and_variables()
{
    GraphRig rig;
    QComboBox *spans = rig.combo("span_combo");
    QVERIFY(spans);
    QStringList labels;
    for (int i = 0; i < spans->count(); ++i)
        labels << spans->itemText(i);
    QCOMPARE(labels, QStringList({"5 min", "15 min", "30 min", "1 h", "3 h", "6 h", "12 h"}));
    QCOMPARE(spans->currentText(), QStringLiteral("30 min"));
    QCOMPARE(spans->currentData().toInt(), 1800);
    QCOMPARE(spans->sizeHint().height(), 22);
    QCOMPARE(rig.view->span_seconds(), 1800);

    int boxes = 0;
    for (const auto &g : VAR_GROUPS())
        for (const auto &v : g.vars) {
            QCheckBox *b = rig.box(v.key);
            QVERIFY2(b, qPrintable(v.key));
            QCOMPARE(b->text(), QStringLiteral("  ") + v.label);
            QVERIFY(!b->isChecked());
            ++boxes;
        }
    QCOMPARE(boxes, 28);
    QCOMPARE(ALL_VARS().size(), 28);

    for (const char *text : {"↺ Reset vue", "Tout décocher", "Effacer historique", "📁 Exporter CSV",
                             "Effacer annotations"})
        QVERIFY2(rig.button(QString::fromUtf8(text)), text);
    QCOMPARE(rig.button(QStringLiteral("↺ Reset vue"))->toolTip(),
             QStringLiteral("Réactive le glissement automatique de l'axe temps après un zoom manuel"));

    QWidget *panel = rig.view->findChild<QWidget *>(QStringLiteral("graph_panel"));
    QVERIFY(panel);
    QVERIFY(panel->width() >= 180 && panel->width() <= 210);
    QVERIFY(rig.plot()->x() >= panel->x() + panel->width());
    QCOMPARE(rig.plot()->xAxis->label(), QStringLiteral("Temps (s)"));
    QCOMPARE(rig.plot()->yAxis->label(), QStringLiteral("Valeur"));
    QCOMPARE(rig.plot()->xAxis->range().lower, -1800.0);
    QCOMPARE(rig.plot()->xAxis->range().upper, 0.0);
}

void TestGraph::legend_reads_newest_value_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<double>>("ages");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("legend");

    QTest::newRow("degrees") << "Tamb" << QList<double>{30, 20, 10} << QList<double>{20.0, 20.7, 21.5}
                             << "T. ambiante: 21.5 °C";
    QTest::newRow("tie to even") << "Tamb" << QList<double>{10} << QList<double>{21.25} << "T. ambiante: 21.2 °C";
    QTest::newRow("ppm") << "Tco2" << QList<double>{5} << QList<double>{612} << "T. CO₂: 612.0 ppm";
    QTest::newRow("no unit") << "DO1_batElec" << QList<double>{20, 10} << QList<double>{0, 1}
                             << "DO1 Bat. élec.: 1.0";
    QTest::newRow("no buffer") << "Tamb" << QList<double>{} << QList<double>{} << "T. ambiante (--)";
    QTest::newRow("all before span") << "PI" << QList<double>{4000, 3000} << QList<double>{10, 20}
                                     << "Demande PI (--)";
}

void TestGraph::legend_reads_newest_value()
{
    QFETCH(QString, key);
    QFETCH(QList<double>, ages);
    QFETCH(QList<double>, values);
    QFETCH(QString, legend);

    GraphRig rig;
    std::vector<std::pair<double, double>> pts;
    for (qsizetype i = 0; i < ages.size(); ++i)
        pts.emplace_back(ages[i], values[i]);
    if (!pts.empty())
        rig.fill(key, pts);

    rig.click_var(key);
    QVERIFY(rig.box(key)->isChecked());
    QCOMPARE(rig.plot()->graphCount(), 1);
    QCPGraph *curve = rig.plot()->graph(0);
    QCOMPARE(curve->name(), legend);
    QVERIFY(rig.plot()->legend->hasItemWithPlottable(curve));
    QCOMPARE(curve->pen().color(), QColor(ALL_VARS().value(key).colour));
    QCOMPARE(curve->pen().width(), 2);
}

void TestGraph::curve_holds_points_of_span_only()
{
    GraphRig rig;
    rig.fill(QStringLiteral("Tamb"), {{2000, 15}, {1700, 16}, {600, 17}, {1, 18}});
    rig.click_var(QStringLiteral("Tamb"));
    auto data = rig.plot()->graph(0)->data();
    QCOMPARE(data->size(), 3);
    QVERIFY(qAbs(data->at(0)->key + 1700) < 1.0);
    QCOMPARE(data->at(0)->value, 16.0);
    QVERIFY(data->at(2)->key <= 0.0 && data->at(2)->key > -2.0);

    QTest::keyClick(rig.combo("span_combo"), Qt::Key_Up);  // 15 min
    QCOMPARE(rig.view->span_seconds(), 900);
    QCOMPARE(rig.plot()->graph(0)->data()->size(), 2);
    QCOMPARE(rig.plot()->xAxis->range().lower, -900.0);
}

void TestGraph::y_fit_pads_range_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("equal zeros") << QList<double>{0, 0} << -0.5 << 0.5;
    QTest::newRow("equal twenties") << QList<double>{20, 20, 20} << 17.5 << 22.5;
    QTest::newRow("ten to twenty") << QList<double>{10, 15, 20} << 9.0 << 21.0;
    QTest::newRow("negative equal") << QList<double>{-5} << -6.0 << -4.0;
}

void TestGraph::y_fit_pads_range()
{
    QFETCH(QList<double>, values);
    QFETCH(double, lower);
    QFETCH(double, upper);
    GraphRig rig;
    std::vector<std::pair<double, double>> pts;
    for (qsizetype i = 0; i < values.size(); ++i)
        pts.emplace_back(100 - i, values[i]);
    // Out of the span: not part of the fit.
    pts.insert(pts.begin(), {5000, 1000});
    rig.fill(QStringLiteral("Tamb"), pts);
    rig.click_var(QStringLiteral("Tamb"));
    QCOMPARE(rig.plot()->yAxis->range().lower, lower);
    QCOMPARE(rig.plot()->yAxis->range().upper, upper);
}

void TestGraph::y_fit_list_sorted_and_keeps_choice()
{
    GraphRig rig;
    QComboBox *yfit = rig.combo("yfit_combo");
    QVERIFY(yfit);
    QCOMPARE(yfit->count(), 0);
    rig.fill(QStringLiteral("Tamb"), {{10, 21}});
    rig.fill(QStringLiteral("PI"), {{10, 50}});
    rig.fill(QStringLiteral("Cons0-10VVanneH"), {{10, 80}});
    for (const char *k : {"Tamb", "PI", "Cons0-10VVanneH"})
        rig.click_var(QString::fromLatin1(k));

    QStringList keys;
    for (int i = 0; i < yfit->count(); ++i)
        keys << yfit->itemData(i).toString();
    QCOMPARE(keys, QStringList({"Cons0-10VVanneH", "PI", "Tamb"}));
    QCOMPARE(yfit->itemText(2), QStringLiteral("T. ambiante"));
    // The first checked stays chosen while the list grows.
    QCOMPARE(yfit->currentData().toString(), QStringLiteral("Tamb"));
    QCOMPARE(rig.plot()->yAxis->range().lower, 21 - 2.6);

    // A choice by the user refits at once.
    QTest::keyClick(yfit, Qt::Key_Home);
    QCOMPARE(yfit->currentData().toString(), QStringLiteral("Cons0-10VVanneH"));
    QCOMPARE(rig.plot()->yAxis->range().lower, 71.5);  // 80 ± 8.5

    // Unchecking the chosen one: the first remaining in key order.
    rig.click_var(QStringLiteral("Cons0-10VVanneH"));
    QCOMPARE(yfit->currentData().toString(), QStringLiteral("PI"));
    rig.click_var(QStringLiteral("Tamb"));
    QCOMPARE(yfit->count(), 1);
    QCOMPARE(yfit->currentData().toString(), QStringLiteral("PI"));
}

void TestGraph::y_fit_falls_back_to_curves()
{
    GraphRig rig;
    rig.fill(QStringLiteral("PI"), {{50, 40}, {40, 60}});
    // First in key order and never polled: the widget fits what it shows.
    rig.click_var(QStringLiteral("Cons0-10VVanneH"));
    rig.click_var(QStringLiteral("PI"));
    QCOMPARE(rig.combo("yfit_combo")->currentData().toString(), QStringLiteral("Cons0-10VVanneH"));
    const QCPRange r = rig.plot()->yAxis->range();
    QVERIFY2(r.lower <= 40 && r.upper >= 60 && r.upper - r.lower < 40,
             qPrintable(QStringLiteral("%1 .. %2").arg(r.lower).arg(r.upper)));
}

void TestGraph::y_unchecked_keeps_mouse_zoom()
{
    GraphRig rig;
    rig.fill(QStringLiteral("Tamb"), {{30, 20}, {10, 22}});
    rig.click_var(QStringLiteral("Tamb"));
    QCheckBox *auto_y = rig.view->findChild<QCheckBox *>();
    for (QCheckBox *b : rig.view->findChildren<QCheckBox *>())
        if (b->text() == QStringLiteral("Ajuster Y auto"))
            auto_y = b;
    QVERIFY(auto_y->isChecked());
    QTest::mouseClick(auto_y, Qt::LeftButton, {}, QPoint(8, auto_y->height() / 2));
    QVERIFY(!auto_y->isChecked());
    rig.plot()->yAxis->setRange(0, 100);
    rig.view->refresh();
    QCOMPARE(rig.plot()->yAxis->range().lower, 0.0);
    QCOMPARE(rig.plot()->yAxis->range().upper, 100.0);
    // Checked again: fitted at once.
    QTest::mouseClick(auto_y, Qt::LeftButton, {}, QPoint(8, auto_y->height() / 2));
    QCOMPARE(rig.plot()->yAxis->range().lower, 19.8);
}

void TestGraph::mouse_zoom_stops_following()
{
    GraphRig rig;
    QVERIFY(rig.view->following());
    const QPoint at = rig.plot_point(-900);
    QWheelEvent wheel(at, rig.plot()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(rig.plot(), &wheel);
    QVERIFY(!rig.view->following());
    const QCPRange zoomed = rig.plot()->xAxis->range();
    QVERIFY(zoomed.size() < 1800);
    rig.view->refresh();
    QCOMPARE(rig.plot()->xAxis->range(), zoomed);

    rig.click(QStringLiteral("↺ Reset vue"));
    QVERIFY(rig.view->following());
    QCOMPARE(rig.plot()->xAxis->range().lower, -1800.0);

    // A pan by mouse stops it too; a new span starts it again.
    const QPoint from = rig.plot_point(-900);
    QTest::mousePress(rig.plot(), Qt::LeftButton, {}, from);
    QTest::mouseMove(rig.plot(), from + QPoint(60, 0));
    QTest::mouseRelease(rig.plot(), Qt::LeftButton, {}, from + QPoint(60, 0));
    QVERIFY(!rig.view->following());
    QVERIFY(rig.plot()->xAxis->range().upper < 0.0);
    rig.combo("span_combo")->setCurrentIndex(0);
    QVERIFY(rig.view->following());
    QCOMPARE(rig.plot()->xAxis->range().lower, -300.0);
    QCOMPARE(rig.plot()->xAxis->range().upper, 0.0);
}

namespace {

QCPItemText *cursor_box(QCustomPlot *plot)
{
    for (int i = 0; i < plot->itemCount(); ++i)
        if (auto *t = qobject_cast<QCPItemText *>(plot->item(i)); t && t->layer()->name() == "cursor")
            return t;
    return nullptr;
}

QCPItemStraightLine *cursor_line(QCustomPlot *plot)
{
    for (int i = 0; i < plot->itemCount(); ++i)
        if (auto *l = qobject_cast<QCPItemStraightLine *>(plot->item(i)); l && l->layer()->name() == "cursor")
            return l;
    return nullptr;
}

// The Δt figure of the box's first line.
int box_seconds(const QString &text)
{
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    return first.mid(5, first.size() - 7).toInt();
}

}  // namespace

// A full 12 h of a jittery sensor: each wheel step redraws the curve thinned
// for the zoomed range by that very redraw (no stale picture first), as a
// fresh thinning of the buffer at the new pixel width gives it.
void TestGraph::wheel_step_draws_the_curve_thinned_for_its_range()
{
    GraphRig rig;
    rig.view->stop_timer();
    QRandomGenerator rng(9);
    std::vector<std::pair<double, double>> noise;
    for (int i = HistoryBuffer::CAPACITY - 1; i >= 0; --i)
        noise.push_back({i * 0.8, 20.0 + 3.0 * std::sin(i / 700.0) + rng.bounded(10) / 100.0});
    const QString key = QStringLiteral("Tamb");
    rig.fill(key, noise);
    rig.click_var(key);
    QComboBox *spans = rig.combo("span_combo");
    spans->setCurrentIndex(spans->findData(43200));
    rig.view->stop_timer();
    QCPGraph *curve = rig.curve(key);
    QVERIFY(curve);
    QVector<int> sizes;
    int replots = 0;
    // The view thins as the redraw starts, before the plot lays itself out
    // again: the axis rect's width then, which new tick labels may change.
    int columns = 0;
    connect(rig.plot(), &QCustomPlot::beforeReplot, this, [&] { columns = rig.plot()->axisRect()->width(); });
    connect(rig.plot(), &QCustomPlot::afterReplot, this, [&] {
        ++replots;
        sizes.append(curve->data()->size());
    });
    const QPoint at = rig.plot_point(-20000);
    for (int step = 0; step < 6; ++step) {
        QWheelEvent wheel(at, rig.plot()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        replots = 0;
        QApplication::sendEvent(rig.plot(), &wheel);
        QCOMPARE(replots, 1);
        // What the last refresh's span gives at this width, thinned afresh.
        const double width = rig.plot()->xAxis->range().size() / columns;
        const HistoryBuffer &buffer = rig.core._history[key];
        const double now = buffer.at(buffer.size() - 1)->first - (curve->data()->constEnd() - 1)->key;
        HistoryThinner fresh;
        QVector<QCPGraphData> expected;
        QVERIFY(fresh.thin(buffer, now - 43200, now, width, expected));
        fresh.keep_every_point_at_edges(buffer, now - 43200, now, rig.plot()->xAxis->range(), width, expected);
        QCOMPARE(sizes.last(), int(expected.size()));
        QCOMPARE(curve->data()->constBegin()->key, expected.constFirst().key);
    }
    // The steps crossed to finer kept columns: more points drawn.
    QVERIFY2(sizes.last() > 3 * sizes.first() / 2, qPrintable(QStringLiteral("%1 -> %2").arg(sizes.first()).arg(sizes.last())));
    QCoreApplication::processEvents();  // the queued thinning finds nothing left to do
    QCOMPARE(replots, 1);
}

void TestGraph::cursor_reads_values()
{
    GraphRig rig;
    rig.fill(QStringLiteral("Tamb"), {{1200, 19}, {600, 20.125}, {300, 21}});
    rig.fill(QStringLiteral("PI"), {{1200, 40}, {600, 50}, {300, 60}});
    rig.click_var(QStringLiteral("Tamb"));
    rig.click_var(QStringLiteral("PI"));
    rig.click_var(QStringLiteral("Tn"));  // no points: not listed
    QCPItemText *box = cursor_box(rig.plot());
    QCPItemStraightLine *line = cursor_line(rig.plot());
    QVERIFY(box && line);
    QVERIFY(!box->visible() && !line->visible());

    QTest::mouseMove(rig.plot(), rig.plot_point(-900));
    QTRY_VERIFY(box->visible());
    QVERIFY(line->visible());
    QVERIFY(qAbs(line->point1->coords().x() + 900) < 3);
    QStringList lines = box->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Δt = -")) && lines[0].endsWith(QStringLiteral(" s")),
             qPrintable(lines[0]));
    QVERIFY(qAbs(box_seconds(box->text()) + 900) <= 3);
    // Key order: PI before Tamb; the first point at or after the cursor.
    QCOMPARE(lines[1], QStringLiteral("Demande PI: 50.00 %"));
    QCOMPARE(lines[2], QStringLiteral("T. ambiante: 20.12 °C"));

    // Left of the oldest point: the oldest; right of the newest: the newest.
    QTest::mouseMove(rig.plot(), rig.plot_point(-1700));
    QTRY_COMPARE(box->text().section(QLatin1Char('\n'), 1, 1), QStringLiteral("Demande PI: 40.00 %"));
    QTest::mouseMove(rig.plot(), rig.plot_point(-60));
    QTRY_COMPARE(box->text().section(QLatin1Char('\n'), 1, 1), QStringLiteral("Demande PI: 60.00 %"));
    QCOMPARE(box->text().section(QLatin1Char('\n'), 2, 2), QStringLiteral("T. ambiante: 21.00 °C"));

    // Outside the plot area: both hidden.
    QTest::mouseMove(rig.plot(), QPoint(2, 2));
    QTRY_VERIFY(!box->visible());
    QVERIFY(!line->visible());
}

// A steady ramp draws as one segment, yet the read-out still gives the value
// of the point under the cursor, and the curve spans the same values.
void TestGraph::cursor_reads_the_points_a_thinned_curve_leaves_out()
{
    GraphRig rig;
    std::vector<std::pair<double, double>> ramp;
    for (int i = 0; i <= 5000; ++i)
        ramp.push_back({1000.0 - i * 0.2, i * 0.2});  // value = seconds since the first point
    rig.fill(QStringLiteral("Tamb"), ramp);
    rig.click_var(QStringLiteral("Tamb"));
    auto data = rig.plot()->graph(0)->data();
    QVERIFY2(data->size() <= 4, qPrintable(QString::number(data->size())));
    bool found = false;
    const QCPRange values = data->valueRange(found);
    QVERIFY(found);
    QCOMPARE(values.lower, 0.0);
    QCOMPARE(values.upper, 1000.0);

    QCPItemText *box = cursor_box(rig.plot());
    QTest::mouseMove(rig.plot(), rig.plot_point(-500));
    QTRY_VERIFY(box->visible());
    const double x = cursor_line(rig.plot())->point1->coords().x();
    const QString line = box->text().section(QLatin1Char('\n'), 1, 1);
    QVERIFY2(line.startsWith(QStringLiteral("T. ambiante: ")), qPrintable(line));
    const double read = line.section(QLatin1Char(' '), 2, 2).toDouble();
    // The point 1000 + x seconds after the first, within a few polls of the
    // clock moving on between the refresh and the read-out.
    QVERIFY2(qAbs(read - (1000.0 + x)) < 3.0, qPrintable(line));
}

// Noise, refreshed twice with a new point in between (the columns carried
// over): the thinned curve draws what every point draws, each pixel of
// either within a pixel of the other's but for a rare one where the pen
// rounds apart, and none farther than two. At 30 min some 20 points a pixel
// column thinned from the span's points; at 12 h a full buffer from the
// kept columns, the span just chosen or zoomed in by wheel steps (finer
// kept columns).
void TestGraph::thinned_curve_draws_the_pixels_of_every_point_data()
{
    QTest::addColumn<int>("span");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<int>("wheel_steps");
    QTest::addColumn<int>("most_kept");
    QTest::newRow("30 min, 20 points a column") << 1800 << 16000 << 0.11 << 0 << 4000;
    QTest::newRow("12 h, the span just chosen") << 43200 << HistoryBuffer::CAPACITY << 0.8 << 0 << 6000;
    QTest::newRow("12 h, zoomed in") << 43200 << HistoryBuffer::CAPACITY << 0.8 << 4 << 12000;
}

void TestGraph::thinned_curve_draws_the_pixels_of_every_point()
{
    QFETCH(int, span);
    QFETCH(int, points);
    QFETCH(double, spacing);
    QFETCH(int, wheel_steps);
    QFETCH(int, most_kept);
    GraphRig rig;
    rig.view->stop_timer();
    QRandomGenerator rng(3);
    std::vector<std::pair<double, double>> noise;
    for (int i = 0; i < points; ++i)
        noise.push_back({(points - i) * spacing + 0.5, 20.0 + 4.0 * std::sin(i / 900.0) + rng.bounded(300) / 100.0});
    const QString key = QStringLiteral("Tamb");
    rig.fill(key, noise);
    rig.click_var(key);
    QComboBox *spans = rig.combo("span_combo");
    spans->setCurrentIndex(spans->findData(span));
    rig.fill(key, {{0.0, 21.0}});
    rig.view->refresh();
    rig.view->stop_timer();
    const QPoint at = rig.plot_point(-span / 3.0);
    for (int step = 0; step < wheel_steps; ++step) {
        QWheelEvent wheel(at, rig.plot()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(rig.plot(), &wheel);
    }
    QCPGraph *curve = rig.curve(key);
    QVERIFY(curve);
    const int thinned_size = curve->data()->size();
    QVERIFY2(thinned_size < most_kept, qPrintable(QString::number(thinned_size)));
    const auto picture = [&] {
        rig.plot()->replot(QCustomPlot::rpImmediateRefresh);
        return rig.plot()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage thinned = picture();

    // The same span from every point: the newest point is kept, which gives
    // the refresh's "now"; the oldest kept is the first of the span.
    const HistoryBuffer &buffer = rig.core._history[key];
    const double now = buffer.at(buffer.size() - 1)->first - (curve->data()->constEnd() - 1)->key;
    const double x_first = curve->data()->constBegin()->key;
    QVector<QCPGraphData> every;
    buffer.for_each_from(0, [&](double t, double v) {
        if (t - now >= x_first)
            every.append(QCPGraphData(t - now, v));
    });
    QVERIFY2(every.size() > 3 * thinned_size,
             qPrintable(QStringLiteral("%1 of %2").arg(thinned_size).arg(every.size())));
    curve->data()->set(every, true);
    const QImage full = picture();

    const QRgb colour = curve->pen().color().rgb();
    const QRect area = rig.plot()->axisRect()->rect();
    const auto near = [&](const QImage &img, int x, int y, int r) {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (area.contains(x + dx, y + dy) && img.pixel(x + dx, y + dy) == colour)
                    return true;
        return false;
    };
    // A column's segments stay within its pixel of x, so a pixel lies within
    // one of the other picture's, or two where the 2 px pen rounds apart.
    // Zoomed in, the line runs on to the first point past each edge: the
    // outermost columns show that run as every point gives it.
    const QRect compared = area;
    int drawn = 0, missing = 0, extra = 0, missing_far = 0, extra_far = 0;
    for (int y = compared.top(); y <= compared.bottom(); ++y)
        for (int x = compared.left(); x <= compared.right(); ++x) {
            const bool in_full = full.pixel(x, y) == colour, in_thinned = thinned.pixel(x, y) == colour;
            drawn += in_full;
            if (in_full && !near(thinned, x, y, 1)) {
                ++missing;
                missing_far += !near(thinned, x, y, 2);
            }
            if (in_thinned && !near(full, x, y, 1)) {
                ++extra;
                extra_far += !near(full, x, y, 2);
            }
        }
    QVERIFY2(drawn > 2000, qPrintable(QString::number(drawn)));
    QVERIFY2(missing <= drawn / 10000 && extra <= drawn / 10000,
             qPrintable(QStringLiteral("%1, %2").arg(missing).arg(extra)));
    QCOMPARE(missing_far, 0);
    QCOMPARE(extra_far, 0);
}

// The wall clock stepped back between two polls: the buffer is out of time
// order, and the curve, legend and y fit still take every point of the span.
void TestGraph::clock_stepped_back_keeps_every_point()
{
    GraphRig rig;
    rig.view->stop_timer();
    const QString key = QStringLiteral("Tamb");
    rig.fill(key, {{600, 10}, {300, 11}, {100, 12}});
    rig.click_var(key);
    QCOMPARE(rig.curve(key)->data()->size(), 3);
    rig.fill(key, {{400, 30}});
    rig.view->refresh();
    rig.view->stop_timer();
    QCPGraph *curve = rig.curve(key);
    QVERIFY(curve);
    QCOMPARE(curve->data()->size(), 4);
    // In the curve's key order, which its look-ups rely on.
    for (auto it = curve->data()->constBegin() + 1; it != curve->data()->constEnd(); ++it)
        QVERIFY((it - 1)->key <= it->key);
    QCOMPARE(curve->name(), QStringLiteral("T. ambiante: 30.0 °C"));
    QCOMPARE(rig.plot()->yAxis->range().lower, 8.0);
    QCOMPARE(rig.plot()->yAxis->range().upper, 32.0);
    // In time order again once cleared: new points are drawn.
    rig.click(QStringLiteral("Effacer historique"));
    rig.fill(key, {{200, 5}, {50, 6}});
    rig.view->refresh();
    rig.view->stop_timer();
    QCOMPARE(rig.curve(key)->data()->size(), 2);
    QCOMPARE(rig.curve(key)->name(), QStringLiteral("T. ambiante: 6.0 °C"));
}

void TestGraph::cursor_rate_limited_keeps_latest()
{
    GraphRig rig;
    QCPItemText *box = cursor_box(rig.plot());
    QTest::mouseMove(rig.plot(), rig.plot_point(-1500));
    QVERIFY(box->visible());  // the first move is shown at once
    QVERIFY(qAbs(box_seconds(box->text()) + 1500) <= 3);
    // Moves right behind it wait for the interval; the last one wins.
    QTest::mouseMove(rig.plot(), rig.plot_point(-1000));
    QTest::mouseMove(rig.plot(), rig.plot_point(-500));
    QVERIFY(qAbs(box_seconds(box->text()) + 1500) <= 3);
    QTRY_VERIFY(qAbs(box_seconds(box->text()) + 500) <= 3);
}

// The read-out goes when the mouse leaves the plot, also with a move still
// waiting for its interval, and when the tab starts again after a new login.
void TestGraph::cursor_hides_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse leaves") << "leave";
    QTest::newRow("mouse leaves with a move pending") << "leave pending";
    QTest::newRow("new login") << "login";
}

void TestGraph::cursor_hides()
{
    QFETCH(QString, how);
    AppCore core;
    core._history[QStringLiteral("Tamb")].append(graph_now() - 600, 20.0);
    GraphTab tab(&core);
    tab.resize(1000, 640);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QCustomPlot *plot = tab.view()->plot();
    tab.view()->findChild<QCheckBox *>(QStringLiteral("var_Tamb"))->setChecked(true);
    QCPItemText *box = cursor_box(plot);
    QCPItemStraightLine *line = cursor_line(plot);
    const QPoint inside = plot->axisRect()->rect().center();
    // From outside first: a move to where the mouse already is sends nothing.
    QTest::mouseMove(plot, QPoint(2, 2));
    QTest::mouseMove(plot, inside);
    QTRY_VERIFY(box->visible());
    QVERIFY(line->visible());

    if (how == QLatin1String("login")) {
        tab.stop();
        tab.start();
    } else {
        if (how == QLatin1String("leave pending")) {
            // The first is shown at once, the second waits for the interval.
            QTest::mouseMove(plot, inside + QPoint(40, 0));
            QTest::mouseMove(plot, inside + QPoint(80, 0));
        }
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(plot, &leave);
    }
    QVERIFY(!box->visible());
    QVERIFY(!line->visible());
    // Past the move interval nothing brings it back.
    QTest::qWait(300);
    QVERIFY(!box->visible());
}

void TestGraph::signed_seconds_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("text");
    QTest::newRow("past") << -125.2 << "-125";
    QTest::newRow("future") << 3.0 << "+3";
    QTest::newRow("zero") << 0.0 << "+0";
    QTest::newRow("just before now") << -0.3 << "-0";
    QTest::newRow("tie to even") << 2.5 << "+2";
}

void TestGraph::signed_seconds()
{
    QFETCH(double, x);
    QFETCH(QString, text);
    QCOMPARE(::signed_seconds(x), text);
}

void TestGraph::clear_history_empties_every_buffer()
{
    GraphRig rig;
    rig.fill(QStringLiteral("Tamb"), {{20, 21}, {10, 22}});
    rig.fill(QStringLiteral("PI"), {{10, 50}});  // not checked: emptied too
    rig.click_var(QStringLiteral("Tamb"));
    QCOMPARE(rig.plot()->graph(0)->data()->size(), 2);

    rig.click(QStringLiteral("Effacer historique"));
    QVERIFY(rig.core._history[QStringLiteral("Tamb")].empty());
    QVERIFY(rig.core._history[QStringLiteral("PI")].empty());
    QVERIFY(rig.plot()->graph(0)->data()->isEmpty());
    rig.view->refresh();
    QCOMPARE(rig.plot()->graph(0)->name(), QStringLiteral("T. ambiante (--)"));
}

void TestGraph::reads_history_after_relogin()
{
    GraphRig rig;
    rig.fill(QStringLiteral("Tamb"), {{10, 21}});
    rig.click_var(QStringLiteral("Tamb"));
    QCOMPARE(rig.plot()->graph(0)->name(), QStringLiteral("T. ambiante: 21.0 °C"));

    rig.core.reinit();
    rig.view->refresh();
    QCOMPARE(rig.plot()->graph(0)->name(), QStringLiteral("T. ambiante (--)"));
    QVERIFY(rig.box(QStringLiteral("Tamb"))->isChecked());
    rig.fill(QStringLiteral("Tamb"), {{5, 23}});
    rig.view->refresh();
    QCOMPARE(rig.plot()->graph(0)->name(), QStringLiteral("T. ambiante: 23.0 °C"));
    QCOMPARE(rig.plot()->graph(0)->data()->size(), 1);

    rig.click(QStringLiteral("Effacer historique"));
    QVERIFY(rig.core._history[QStringLiteral("Tamb")].empty());
}

void TestGraph::timer_refreshes_and_tab_starts_stops()
{
    AppCore core;
    GraphTab tab(&core);
    GraphWindow *view = tab.view();
    QVERIFY(view->timer_active());  // from construction, shown or not
    QCOMPARE(tab.layout()->contentsMargins(), QMargins());
    QVERIFY(!view->isWindow());

    tab.resize(900, 600);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    view->findChild<QCheckBox *>(QStringLiteral("var_Tamb"))->setChecked(true);
    QCPGraph *curve = view->plot()->graph(0);
    QCOMPARE(curve->name(), QStringLiteral("T. ambiante (--)"));
    // A point polled now shows without anyone asking for a refresh.
    core._history[QStringLiteral("Tamb")].append(graph_now(), 19.5);
    QTRY_COMPARE_WITH_TIMEOUT(curve->name(), QStringLiteral("T. ambiante: 19.5 °C"), 5000);

    tab.stop();
    QVERIFY(!view->timer_active());
    core._history[QStringLiteral("Tamb")].append(graph_now(), 30);
    QTest::qWait(1300);
    QCOMPARE(curve->name(), QStringLiteral("T. ambiante: 19.5 °C"));
    tab.start();
    QVERIFY(view->timer_active());
    QTRY_COMPARE_WITH_TIMEOUT(curve->name(), QStringLiteral("T. ambiante: 30.0 °C"), 5000);

    // Shown again after a stop: the timer runs again and the view refreshes at once.
    tab.stop();
    core._history[QStringLiteral("Tamb")].append(graph_now(), 31);
    tab.hide();
    tab.show();
    QVERIFY(view->timer_active());
    QCOMPARE(curve->name(), QStringLiteral("T. ambiante: 31.0 °C"));
}

void TestGraph::uncheck_all_removes_curves()
{
    GraphRig rig;
    // No curve, no legend box.
    QVERIFY(!rig.plot()->legend->visible());
    for (const char *k : {"Tamb", "PI", "DO1_batElec"})
        rig.click_var(QString::fromLatin1(k));
    QCOMPARE(rig.plot()->graphCount(), 3);
    QCOMPARE(rig.plot()->legend->itemCount(), 3);
    rig.click(QStringLiteral("Tout décocher"));
    QCOMPARE(rig.plot()->graphCount(), 0);
    QCOMPARE(rig.plot()->legend->itemCount(), 0);
    QVERIFY(!rig.plot()->legend->visible());
    QCOMPARE(rig.combo("yfit_combo")->count(), 0);
    for (QCheckBox *b : rig.view->findChildren<QCheckBox *>())
        if (b->objectName().startsWith(QStringLiteral("var_")))
            QVERIFY(!b->isChecked());
    // Checked again: a new curve, named by label and unit.
    rig.click_var(QStringLiteral("PI"));
    QCOMPARE(rig.plot()->graphCount(), 1);
    QVERIFY(rig.plot()->legend->visible());
}

void TestGraph::screenshot()
{
    GraphRig rig;
    std::vector<std::pair<double, double>> tamb, pi, dout;
    for (int i = 0; i < 1500; ++i) {
        const double age = 1700 - i;
        tamb.emplace_back(age, 20.5 + std::sin(i / 120.0));
        pi.emplace_back(age, 50 + 30 * std::sin(i / 200.0));
        dout.emplace_back(age, (i / 300) % 2);
    }
    rig.fill(QStringLiteral("Tamb"), tamb);
    rig.fill(QStringLiteral("PI"), pi);
    rig.fill(QStringLiteral("DO2_ventilPV"), dout);
    rig.click_var(QStringLiteral("Tamb"));
    rig.click_var(QStringLiteral("PI"));
    rig.click_var(QStringLiteral("DO2_ventilPV"));
    rig.combo("yfit_combo")->setCurrentIndex(1);
    QTest::mouseMove(rig.plot(), rig.plot_point(-600));
    QTRY_VERIFY(cursor_box(rig.plot())->visible());
    rig.plot()->replot();
    QVERIFY(rig.view->grab().save(grab_path(QStringLiteral("graph_view.png"))));
}

ORVELA_TEST_MAIN(TestGraph)
#include "tst_graph.moc"
