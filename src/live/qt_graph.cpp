/*
 * Draws the history buffers of the application core as curves over a chosen span, with time as
 * seconds before the last refresh, so the right edge is 0. The timer, a changed choice in the
 * panel or the window being shown leads to refresh(), which sets the x range, thins each buffer to
 * pixel columns, fits y, simplifies the lines and redraws, each step using the results of the one
 * before. A zoom repeats the thinning and simplifying with the stored time of that refresh. The
 * thinned points of each curve stay in _kept between passes, and _own_range_change tells the
 * code's own range changes from the user's. The cursor read-out looks values up in the buffers and
 * not in the curves.
 */
#include "live/qt_graph.h"
#include "live/graph_log.h"

#include "link/app_constants.h"
#include "link/number_format.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "live/qt_graph_plot.h"
#include "live/qt_graph_points.h"
#include "live/qt_graph_vars.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QDateTime>
#include "shell/qt_file_dialog.h"
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString pal(const char *c)
{
    return QString::fromLatin1(c);
}

// Both arguments fill every place that carries their number: the first is the background of the
// box and its list, the second the border and the selection.
const QString COMBO_STYLE = QStringLiteral(
                                "QComboBox { background: %1; color: white; border: 1px solid %2; font-size: 10px;"
                                " border-radius: 4px; padding: 1px 6px; min-height: 0px; }"
                                " QComboBox QAbstractItemView { background: %1; color: white;"
                                " selection-background-color: %2; }")
                                .arg(pal(C_HG_DARK), pal(C_HG_BLUE));

// Since x counts back from the present, the curves have to be shifted at this pace even when no
// new point has arrived.
constexpr int REFRESH_MS = 1000;
constexpr int MOUSE_INTERVAL_MS = 34;  // at most 30 read-outs a second

// Wall-clock seconds with a millisecond fraction, on the same scale as the buffers' time stamps,
// which are subtracted from it. This clock can be set back, which _refresh_curves has to allow
// for.
double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QFrame *panel_line(QWidget *parent)
{
    auto *line = new QFrame(parent);
    // The line is the background of a frame one pixel high, so the frame's own border has to be
    // off.
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(pal(C_HG_BLUE)));
    return line;
}

QLabel *panel_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *lbl = new QLabel(text, parent);
    lbl->setStyleSheet(style);
    return lbl;
}

// A variable "X" in volts gives "X (V)", without a unit just "X". A curve bears this name only
// until the first refresh puts its newest value there.
QString legend_name(const GraphVar &v)
{
    return v.unit.isEmpty() ? v.label : v.label + QStringLiteral(" (") + v.unit + QLatin1Char(')');
}

QString with_unit(const QString &number, const GraphVar &v)
{
    return v.unit.isEmpty() ? number : number + QLatin1Char(' ') + v.unit;
}

// Lowest and highest value of thinned points: the thinning keeps each
// column's extremes, so these are the extremes of every point it was given.
std::optional<std::pair<double, double>> value_extent(const QVector<QCPGraphData> &points)
{
    // Starting from the infinities leaves lowest above highest when there is no point, which is
    // how an empty input is told apart. A NaN loses both comparisons and so changes neither bound.
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (const QCPGraphData &p : points) {
        lowest = std::min(lowest, p.value);
        highest = std::max(highest, p.value);
    }
    if (lowest > highest)
        return std::nullopt;
    return std::make_pair(lowest, highest);
}

}  // namespace

// Whole seconds with their sign: "-125", "+3", "-0".
QString signed_seconds(double x)
{
    // The number format already writes the minus, so only a text without one gets a sign: 3.2
    // becomes "+3".
    const QString s = format_fixed(x, 0);
    return s.startsWith(QLatin1Char('-')) ? s : QLatin1Char('+') + s;
}

const QString BTN_STYLE = QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2;"
                                         " border-radius: 5px; padding: 5px; font-size: 10px; }"
                                         " QPushButton:hover { background: %3; }")
                              .arg(pal(C_GRAPH_BTN), pal(C_HG_DARK), pal(C_GRAPH_BTN_HV));

// Only the height is fixed; the width still follows the combo's own hint. The minimum hint gives
// the same 22 pixels, so the two never disagree.
QSize _CompactCombo::sizeHint() const
{
    return QSize(QComboBox::sizeHint().width(), 22);
}

QSize _CompactCombo::minimumSizeHint() const
{
    return QSize(QComboBox::minimumSizeHint().width(), 22);
}

// ---------------------------------------------------------------- GraphWindow

GraphWindow::GraphWindow(AppCore *app_core, QWidget *parent) : QWidget(parent), _app(app_core), _span(DEFAULT_SPAN_S)
{
    // The dialog is called through a stored function, so another one can be put in its place
    // without changing its caller.
    _save_file_name = [](QWidget *p, const QString &caption, const QString &dir, const QString &filter) {
        return ask_save_file_name(p, caption, dir, filter);
    };

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The panel comes first because refresh() reads its check box and combo. While the plot does
    // not exist yet, refresh() returns at once.
    row->addWidget(_build_panel());
    _build_plot();
    row->addWidget(_plot, 1);

    _mouse_timer.setSingleShot(true);
    _mouse_timer.setInterval(MOUSE_INTERVAL_MS);
    connect(&_mouse_timer, &QTimer::timeout, this, &GraphWindow::_flush_mouse);

    // The timer also runs while the window is hidden; refresh() then updates the curves but leaves
    // out the drawing.
    connect(&_timer, &QTimer::timeout, this, &GraphWindow::refresh);
    start_timer();
}

// Blocks until a running export has ended, so closing the window can take as long as the rest of
// the write.
GraphWindow::~GraphWindow()
{
    // An export still writing holds only its own copy of the points.
    if (_export_thread)
        _export_thread->wait();
}

// Builds the panel from top to bottom. The preset span and the ticked auto fit are set before
// their signals are connected, so neither starts a refresh during construction.
QWidget *GraphWindow::_build_panel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("graph_panel"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setMinimumWidth(180);
    panel->setMaximumWidth(210);
    // The id selector keeps the background to the panel itself; a bare QWidget rule would pass it
    // on to the children.
    panel->setStyleSheet(
        QStringLiteral("QWidget#graph_panel { background: %1; } QLabel { color: white; background: transparent; }")
            .arg(pal(C_GRAPH_PANEL)));

    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(8, 10, 8, 10);
    col->setSpacing(6);

    const QString yellow = pal(C_CON_YELL);
    col->addWidget(panel_label(QStringLiteral("Variables"),
                               QStringLiteral("color: %1; font-weight: 700; font-size: 13px;").arg(yellow), panel));

    col->addWidget(panel_label(QStringLiteral("Durée :"), QStringLiteral("font-size: 11px;"), panel));
    _span_combo = new _CompactCombo(panel);
    _span_combo->setObjectName(QStringLiteral("span_combo"));
    _span_combo->setStyleSheet(COMBO_STYLE);
    // The seconds travel as item data, which _on_span_chosen reads back, so a label can change
    // without touching the logic.
    for (const auto &d : DURATIONS())
        _span_combo->addItem(d.label, d.seconds);
    _span_combo->setCurrentIndex(_span_combo->findData(DEFAULT_SPAN_S));
    connect(_span_combo, &QComboBox::currentIndexChanged, this, &GraphWindow::_on_span_chosen);
    col->addWidget(_span_combo);

    col->addWidget(panel_line(panel));

    _auto_y = new QCheckBox(QStringLiteral("Ajuster Y auto"), panel);
    _auto_y->setChecked(true);
    _auto_y->setStyleSheet(QStringLiteral("QCheckBox { color: white; font-size: 11px; background: transparent; }"));
    connect(_auto_y, &QCheckBox::toggled, this, &GraphWindow::refresh);
    col->addWidget(_auto_y);

    auto *on_row = new QHBoxLayout();
    on_row->setSpacing(6);
    on_row->addWidget(panel_label(QStringLiteral("Sur :"), QStringLiteral("font-size: 11px;"), panel));
    _yfit_combo = new _CompactCombo(panel);
    _yfit_combo->setObjectName(QStringLiteral("yfit_combo"));
    _yfit_combo->setStyleSheet(COMBO_STYLE);
    // With its width hint ignored, a long variable name cannot widen the panel; the combo takes
    // what the row leaves.
    _yfit_combo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(_yfit_combo, &QComboBox::currentIndexChanged, this, &GraphWindow::refresh);
    on_row->addWidget(_yfit_combo, 1);
    col->addLayout(on_row);

    col->addWidget(panel_line(panel));

    auto *scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below hands it over to the scroll area.
    auto *vars = new QWidget();
    vars->setObjectName(QStringLiteral("graph_vars"));
    vars->setAttribute(Qt::WA_StyledBackground, true);
    vars->setStyleSheet(QStringLiteral("QWidget#graph_vars { background: transparent; }"));
    auto *vars_col = new QVBoxLayout(vars);
    vars_col->setContentsMargins(0, 0, 0, 0);
    vars_col->setSpacing(4);
    for (const auto &group : VAR_GROUPS()) {
        vars_col->addWidget(panel_label(
            group.name,
            QStringLiteral("color: %1; font-weight: 700; font-size: 10px; padding-top: 6px;").arg(yellow), vars));
        for (const auto &v : group.vars) {
            auto *box = new QCheckBox(QStringLiteral("  ") + v.label, vars);
            box->setObjectName(QStringLiteral("var_") + v.key);
            // The box has the colour of its curve, so the list also serves as a colour key.
            box->setStyleSheet(
                QStringLiteral("QCheckBox { color: white; font-size: 11px; spacing: 4px; background: transparent; }"
                               " QCheckBox::indicator { width: 12px; height: 12px; border: 2px solid %1;"
                               " border-radius: 3px; background: transparent; }"
                               " QCheckBox::indicator:checked { background: %1; }")
                    .arg(v.colour));
            // The lambda keeps its own copy of the key, as it outlives the loop variable.
            const QString key = v.key;
            connect(box, &QCheckBox::toggled, this, [this, key](bool on) { _on_var_toggled(key, on); });
            _boxes[key] = box;
            vars_col->addWidget(box);
        }
    }
    vars_col->addStretch(1);
    scroll->setWidget(vars);
    col->addWidget(scroll, 1);

    // The slot's type is left open so that any member function fits, and the button is returned
    // for what only some of them need, such as a tool tip. The order of the calls is the order in
    // the panel.
    auto add_button = [&](const QString &text, auto slot) {
        auto *b = new QPushButton(text, panel);
        b->setStyleSheet(BTN_STYLE);
        connect(b, &QPushButton::clicked, this, slot);
        col->addWidget(b);
        return b;
    };
    add_button(QStringLiteral("↺ Reset vue"), &GraphWindow::_reset_view)
        ->setToolTip(QStringLiteral("Réactive le glissement automatique de l'axe temps après un zoom manuel"));
    add_button(QStringLiteral("Tout décocher"), &GraphWindow::_uncheck_all);
    add_button(QStringLiteral("Effacer historique"), &GraphWindow::_clear_history);
    _export_button = add_button(QStringLiteral("📁 Exporter CSV"), &GraphWindow::_export_csv);
    add_button(QStringLiteral("Effacer annotations"), &GraphWindow::_clear_annotations);
    return panel;
}

void GraphWindow::_build_plot()
{
    _plot = new TrendPlot(this);
    _plot->setObjectName(QStringLiteral("graph_plot"));
    // Moves without a pressed button must arrive too, or the read-out would only follow during a
    // drag.
    _plot->setMouseTracking(true);
    // Thousands of points per curve: whole-pixel segments, not a polyline with joins.
    _plot->setPlottingHint(QCP::phFastPolylines, true);
    _plot->setNotAntialiasedElements(QCP::aePlottables);
    // Stays above zero until the end of the set-up, so that a range change made here does not
    // count as a zoom by the user, which would stop the time axis from following.
    ++_own_range_change;

    const QColor fg(pal(C_ECO_LIGHT));
    _plot->setBackground(QColor(pal(C_GRAPH_BG)));
    QColor grid = fg;
    grid.setAlphaF(0.3);
    for (QCPAxis *axis : {_plot->xAxis, _plot->yAxis}) {
        axis->setBasePen(QPen(fg));
        axis->setTickPen(QPen(fg));
        axis->setSubTickPen(QPen(fg));
        axis->setLabelColor(fg);
        axis->setTickLabelColor(fg);
        axis->grid()->setPen(QPen(grid, 1));
        axis->grid()->setVisible(true);
    }
    _plot->xAxis->setLabel(QStringLiteral("Temps (s)"));
    _plot->yAxis->setLabel(QStringLiteral("Valeur"));
    // A span of 60 gives an axis from -60 to 0.
    _plot->xAxis->setRange(-_span, 0);

    // Shown once it has an entry: an empty legend is only a stray box.
    _plot->legend->setVisible(false);
    _plot->legend->setBrush(QColor(7, 79, 130, 200));
    _plot->legend->setBorderPen(QPen(QColor(pal(C_HG_BLUE))));
    _plot->legend->setTextColor(QColor(pal(C_WHITE)));
    // Element 0 of the inset layout is the plot's own legend. It goes to the left because the
    // cursor read-out takes the top right corner.
    _plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    _plot->axisRect()->insetLayout()->setMargins(QMargins(10, 10, 10, 10));
    // The plot area's height is known once the plot has laid itself out.
    connect(_plot, &QCustomPlot::afterLayout, this, &GraphWindow::_fit_legend);

    _plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    _plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    _plot->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    // The signal exists with one and with two arguments, so the overload has to be named.
    connect(_plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            &GraphWindow::_on_mouse_range_change);
    connect(_plot->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            &GraphWindow::_on_mouse_range_change);

    // Annotations below the cursor read-out, both above the curves.
    _plot->addLayer(QStringLiteral("annotations"), _plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    _plot->addLayer(QStringLiteral("cursor"), _plot->layer(QStringLiteral("annotations")), QCustomPlot::limAbove);

    const QColor yellow(pal(C_CON_YELL));
    // The line runs through both points without end. With the same x and different y it is
    // vertical, and the y values 0 and 1 only give its direction, whatever the y range is.
    _cursor_line = new QCPItemStraightLine(_plot);
    _cursor_line->setLayer(QStringLiteral("cursor"));
    _cursor_line->setSelectable(false);
    _cursor_line->setPen(QPen(yellow, 1, Qt::DashLine));
    _cursor_line->point1->setCoords(0, 0);
    _cursor_line->point2->setCoords(0, 1);
    _cursor_line->setVisible(false);

    _cursor_box = new QCPItemText(_plot);
    _cursor_box->setLayer(QStringLiteral("cursor"));
    _cursor_box->setSelectable(false);
    // Placed by a share of the plot area and not by coordinates, so the box stays 2 % inside the
    // top right corner at any zoom.
    _cursor_box->position->setType(QCPItemPosition::ptAxisRectRatio);
    _cursor_box->position->setCoords(0.98, 0.02);
    _cursor_box->setPositionAlignment(Qt::AlignTop | Qt::AlignRight);
    _cursor_box->setTextAlignment(Qt::AlignLeft);
    _cursor_box->setColor(QColor(pal(C_WHITE)));
    _cursor_box->setBrush(QColor(pal(C_HG_DEEPER)));
    _cursor_box->setPen(QPen(yellow));
    _cursor_box->setPadding(QMargins(6, 4, 6, 4));
    _cursor_box->setVisible(false);

    // A pending thinning is done either here or in the call queued by _on_mouse_range_change,
    // whichever comes first. The flag is cleared by the one that does it, so it runs once.
    connect(_plot, &QCustomPlot::beforeReplot, this, [this] {
        if (_rethin_queued)
            _rethin();
    });
    connect(_plot, &QCustomPlot::mouseMove, this, &GraphWindow::_on_mouse_move);
    _plot->installEventFilter(this);  // the mouse leaving the plot
    connect(_plot, &QCustomPlot::mouseDoubleClick, this, &GraphWindow::_on_double_click);
    _trim_context_menu();
    --_own_range_change;
}

void GraphWindow::_fit_legend()
{
    // One key per row, as many rows as fit in the plot area (all 28 keys
    // are taller than a small window's plot), then the next column: the
    // legend stays off the axes and their labels. Balanced columns.
    QCPLegend *legend = _plot->legend;
    // The grid's cells: a wrapped legend may have empty ones. Every key
    // has the legend's font and icon size: the first one's height is theirs
    // (measuring all 28 texts at each redraw costs more than it tells).
    int count = 0;
    int row = 0;
    for (int i = 0; i < legend->itemCount(); ++i)
        if (QCPAbstractLegendItem *item = legend->item(i)) {
            // The lower limit of 1 keeps the division below from meeting a zero when the spacing
            // is zero too.
            if (count++ == 0)
                row = std::max(1, item->minimumOuterSizeHint().height());
        }
    if (count == 0)
        return;
    QCPLayoutInset *inset = _plot->axisRect()->insetLayout();
    const int room = _plot->axisRect()->rect().height() - inset->margins().top() - inset->margins().bottom()
                     - legend->margins().top() - legend->margins().bottom();
    const int spacing = legend->rowSpacing();
    // n rows need n heights but only n - 1 gaps, hence the spacing added on both sides: with 200
    // px of room, rows of 18 and gaps of 2, (200 + 2) / 20 gives 10 rows. A plot too low for a
    // single row still gets 1.
    const int fit = std::clamp((room + spacing) / (row + spacing), 1, count);
    // Both divisions round up. With 12 keys and room for 10 rows this gives 2 columns, then 6
    // rows, so the columns hold 6 and 6 and not 10 and 2.
    const int columns = (count + fit - 1) / fit;
    const int rows = (count + columns - 1) / columns;
    // This runs after each layout, so an arrangement that already fits must end here, or the
    // legend would be rebuilt at every redraw.
    if (legend->wrap() == rows && legend->fillOrder() == QCPLayoutGrid::foRowsFirst && legend->columnCount() == columns)
        return;
    legend->setWrap(rows);
    // A new wrap alone leaves the present entries where they are; the second argument moves them
    // into the new grid.
    legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
    // The plot has already finished its layout when this runs, so the inset is laid out again by
    // hand for the legend to have its new size in this same redraw.
    inset->update(QCPLayoutElement::upLayout);
}

// The plot's menu keeps only what leaves the axes under the view's control.
void GraphWindow::_trim_context_menu()
{
    // With this policy a right click only emits the signal, and the handler decides what the menu
    // holds.
    _plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_plot, &QWidget::customContextMenuRequested, this, &GraphWindow::_show_context_menu);
}

void GraphWindow::_show_context_menu(const QPoint &pos)
{
    QMenu menu(_plot);
    QAction *all = menu.addAction(QStringLiteral("Tout afficher"));
    // exec() waits for the choice and returns null when the menu is dismissed, which ends here as
    // well.
    if (menu.exec(_plot->mapToGlobal(pos)) != all)
        return;
    // Like a zoom by the user: the time axis stops following.
    _follow = false;
    // Rescaling changes both ranges, and their signals would otherwise pass for a mouse zoom and
    // queue a thinning.
    ++_own_range_change;
    _plot->rescaleAxes(true);
    --_own_range_change;
    _plot->replot();
}

void GraphWindow::start_timer()
{
    _timer.start(REFRESH_MS);
}

void GraphWindow::stop_timer()
{
    _timer.stop();
}

void GraphWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_timer.isActive())
        start_timer();
    // Refreshes made while hidden were not drawn, so the curves are brought up to date now and not
    // at the next tick.
    refresh();
}

std::optional<double> GraphWindow::_shown_value(const QString &key, double x) const
{
    const HistoryBuffer *buffer = _buffer(key);
    if (!buffer)
        return std::nullopt;
    // The points of the last refresh: from the span's start up to its "now".
    const int first = first_point_at_or_after(*buffer, _shown_t_min);
    // The next number above _shown_now makes the end exclusive while a point exactly at that time
    // still counts. Points added since the refresh stay out, as they are not drawn yet.
    const int end = first_point_at_or_after(*buffer, std::nextafter(_shown_now, HUGE_VAL));
    if (first >= end)
        return std::nullopt;
    // The buffer holds absolute times: with _shown_now at 1000, a cursor at -12.4 looks for the
    // first point at or after 987.6. Left or right of the shown points, the clamp gives the first
    // or the newest of them.
    const int at = first_point_at_or_after(*buffer, x + _shown_now);
    return buffer->at(std::clamp(at, first, end - 1))->second;
}

const HistoryBuffer *GraphWindow::_buffer(const QString &key) const
{
    // Looks the key up without creating an entry; null means no history exists for it. The pointer
    // leads into the core's own container, so it is for use at once and not for keeping.
    const auto it = _app->_history.constFind(key);
    return it == _app->_history.constEnd() ? nullptr : &it.value();
}

// ---------------------------------------------------------------- variables

void GraphWindow::_on_var_toggled(const QString &key, bool on)
{
    const auto var = ALL_VARS().constFind(key);
    if (var == ALL_VARS().constEnd())
        return;
    if (on) {
        if (_curves.find(key) == _curves.end()) {
            // The constructor registers the curve with the plot, which then owns it and adds its
            // legend entry; the map only refers to it.
            QCPGraph *curve = new TrendCurve(_plot->xAxis, _plot->yAxis);
            curve->setPen(QPen(QColor(var->colour), 2));
            curve->setName(legend_name(*var));
            curve->setSelectable(QCP::stNone);
            _curves[key] = curve;
        }
        _plot->legend->setVisible(true);
        // Must come before the refresh, which reads the variable to fit from this list: the first
        // one ticked then sets the y range at once.
        _rebuild_yfit_list();
        refresh();
    } else {
        const auto it = _curves.find(key);
        if (it != _curves.end()) {
            // This also deletes the curve, so its map entry has to go in the same step or it would
            // point to freed memory.
            _plot->removeGraph(it->second);
            _curves.erase(it);
        }
        _kept.erase(key);
        _plot->legend->setVisible(!_curves.empty());
        _rebuild_yfit_list();
        // Queued redraws merge into one, so unticking many boxes in a row draws once.
        _plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

void GraphWindow::_uncheck_all()
{
    // A box that is already clear emits nothing, so only the ticked ones remove a curve.
    for (auto &[key, box] : _boxes)
        box->setChecked(false);
}

void GraphWindow::_rebuild_yfit_list()
{
    // The choice is remembered by key because positions shift: with A and B listed and B chosen,
    // removing A moves B from 1 to 0. If the chosen one is gone the first takes over, and an empty
    // list has no selection.
    const QString chosen = _yfit_combo->currentData().toString();
    // Clearing and filling would otherwise start a refresh at each change of the current entry.
    QSignalBlocker block(_yfit_combo);
    _yfit_combo->clear();
    for (const auto &[key, curve] : _curves)
        _yfit_combo->addItem(ALL_VARS().value(key).label, key);
    const int again = _yfit_combo->findData(chosen);
    _yfit_combo->setCurrentIndex(again >= 0 ? again : (_yfit_combo->count() > 0 ? 0 : -1));
}

void GraphWindow::_on_span_chosen(int index)
{
    if (index < 0)
        return;
    _span = _span_combo->itemData(index).toInt();
    // A new span also ends a manual zoom, or the refresh would leave the old x range in place.
    _follow = true;
    refresh();
}

void GraphWindow::_reset_view()
{
    _follow = true;
    refresh();
}

void GraphWindow::_clear_history()
{
    // Empties the core's buffers for every variable, ticked or not, while their entries stay in
    // the container.
    for (auto it = _app->_history.begin(); it != _app->_history.end(); ++it)
        it.value().clear();
    // The curves hold their own points, so they are emptied too for the redraw to show it before
    // the next refresh.
    for (auto &[key, curve] : _curves)
        curve->data()->clear();
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------- refresh

void GraphWindow::refresh()
{
    if (!_plot)
        return;
    // An exception must not escape into Qt's event loop; it is logged, and the next tick tries
    // again.
    try {
        const double now = now_s();
        const double t_min = now - _span;
        _rethin_queued = false;  // thinned here for the ranges it sets
        // The x range first: the curves are thinned to its pixel columns.
        if (_follow)
            _set_range(true, -_span, 0);
        _refresh_curves(now, t_min);
        _fit_y();
        // Needs the final y range, since its tolerance is in pixels; it therefore follows the fit,
        // which in turn needs the extent found while thinning.
        _simplify_curves();
        _update_annotations(now, t_min);
        if (isVisible()) {
            _plot->replot();
            _dirty = false;
        } else {
            _dirty = true;
        }
    } catch (const std::exception &e) {
        graph_log().exception(QStringLiteral("Mise à jour graphique échouée"), e);
    } catch (...) {
        graph_log().exception(QStringLiteral("Mise à jour graphique échouée"));
    }
}

void GraphWindow::_refresh_curves(double now, double t_min)
{
    // Kept for the cursor and for a thinning after a zoom: both must work with the time the curves
    // were drawn for, not the present one.
    _shown_now = now;
    _shown_t_min = t_min;
    const QCPRange x_range = _plot->xAxis->range();
    const int columns = _plot->axisRect()->width();
    // The mouse handler compares against this size to tell a zoom from a drag, which moves the
    // range without resizing it.
    _thinned_x_size = x_range.size();
    // 600 s over 800 pixels gives 0.75 s per column; a plot without a width gives 0.
    const double column_width = columns > 0 ? x_range.size() / columns : 0.0;
    const QString fit_key = _yfit_combo->currentData().toString();
    _fit_extent.reset();
    for (auto &[key, curve] : _curves) {
        const GraphVar var = ALL_VARS().value(key);
        const HistoryBuffer *buffer = _buffer(key);
        KeptCurve &kept = _kept[key];
        // Stays false unless this pass ends with ordered points, so _simplify_curves leaves empty
        // or unordered curves alone.
        kept.in_order = false;
        // The curve lets go of the last refresh's points: their room is then
        // written over instead of allocated anew (and handed back) each second.
        curve->data()->set(QVector<QCPGraphData>(), true);
        // Once set, the curve shares this vector's memory. Writing while it is shared would make
        // Qt copy it, which is why the curve is emptied first.
        QVector<QCPGraphData> &points = kept.points;
        // Room for the kept columns of a whole view (a level's columns are at
        // least half a pixel wide), its pages written once: a later span
        // choice then neither allocates nor faults pages in.
        const qsizetype room = 8 * qsizetype(std::max(columns, 0)) + 64;
        // Shrinking to 0 keeps the capacity, so the vector is empty but its memory stays. For 800
        // columns the room is 8 * 800 + 64 = 6464 points.
        if (points.capacity() < room) {
            points.resize(room);
            points.resize(0);
        }
        bool sorted = true;
        double newest = 0.0;
        // In time order the thinned columns carry over from the last refresh.
        if (!buffer) {
            points.resize(0);
        } else if (kept.thinner.thin(*buffer, t_min, now, column_width, x_range, points)) {
            // Read from the buffer, as the last thinned point need not be the newest one.
            if (!points.isEmpty())
                newest = buffer->at(buffer->size() - 1)->second;
        } else {
            // In time order the span starts at the cut; a clock that stepped
            // back may have left points of the span before it, so then look at all.
            ColumnThinner thinner(x_range.lower, column_width);
            bool any = false;
            double last_x = 0.0;
            int i = first_point_at_or_after(*buffer, t_min);
            // A last point older than the one just before the cut shows that the buffer is not in
            // time order, so the walk starts at 0. The check inside the loop then drops what lies
            // before the span.
            if (i > 0 && !buffer->empty() && buffer->at(buffer->size() - 1)->first < buffer->at(i - 1)->first)
                i = 0;
            buffer->for_each_from(i, [&](double t, double v) {
                if (t < t_min)
                    return;
                const double x = t - now;
                if (any && x < last_x)
                    sorted = false;  // the wall clock stepped back
                thinner.add(x, v);
                any = true;
                last_x = x;
                // The point added last counts as the newest, even if its time is earlier after a
                // step back.
                newest = v;
            });
            points = thinner.take();
        }
        // Taken from the thinned points, because simplifying comes after the y fit and depends on
        // it.
        if (key == fit_key)
            _fit_extent = value_extent(points);
        QString name;
        if (points.isEmpty()) {
            curve->data()->clear();
            name = var.label + QStringLiteral(" (--)");
        } else {
            // With sorted false the plot's container sorts the points itself, as it needs them in
            // key order.
            curve->data()->set(points, sorted);
            kept.in_order = sorted;
            name = var.label + QStringLiteral(": ") + with_unit(format_fixed(newest, 1), var);
        }
        if (!_plot->legend->hasItemWithPlottable(curve)) {
            graph_log().warning(QStringLiteral("Légende introuvable pour ") + key);
            continue;
        }
        // The legend draws the curve's name, so renaming the curve is what shows the live value,
        // as in "X: 12.5 V".
        curve->setName(name);
    }
}

// Has to follow _refresh_curves, which gives the curve its full thinned points and frees the
// memory of the previous line. The thinned points are only read here; the shorter line goes into a
// vector of its own.
void GraphWindow::_simplify_curves()
{
    // A quarter of a pixel: below what a 2 px antialiased line shows.
    constexpr double kTolerancePx = 0.25;
    const QCPRange xr = _plot->xAxis->range(), yr = _plot->yAxis->range();
    const QRect area = _plot->axisRect()->rect();
    _thinned_y_size = yr.size();
    // Written as a negated comparison so that a NaN size ends here too, before the divisions.
    if (area.width() <= 0 || area.height() <= 0 || !(xr.size() > 0) || !(yr.size() > 0))
        return;
    const double sx = area.width() / xr.size(), sy = area.height() / yr.size();
    for (auto &[key, curve] : _curves) {
        const auto it = _kept.find(key);
        // Two points cannot lose any, and the searches below need ordered keys.
        if (it == _kept.end() || !it->second.in_order || it->second.points.size() < 3)
            continue;
        const QVector<QCPGraphData> &points = it->second.points;
        // Only the points the plot draws are simplified and kept: from the
        // last one left of the view to the first one right of it.
        const auto by_key = [](const QCPGraphData &p, double x) { return p.key < x; };
        // With keys -10, -8, -6, -4, -2, 0 and a view from -7 to -3, from becomes 1 (-8) and to
        // becomes 4 (-2). These neighbours outside the view let the line run up to both edges.
        const qsizetype from = std::max<qsizetype>(
            std::lower_bound(points.cbegin(), points.cend(), xr.lower, by_key) - points.cbegin() - 1, 0);
        const qsizetype to = std::min<qsizetype>(
            std::upper_bound(points.cbegin(), points.cend(), xr.upper,
                             [](double x, const QCPGraphData &p) { return x < p.key; })
                - points.cbegin(),
            points.size() - 1);
        if (to - from < 2)
            continue;
        // Jittery data keeps nearly every point: a sample tells, so that such
        // a curve is not walked through for nothing (it fills its pixel
        // columns instead of stroking its segments).
        constexpr qsizetype kSample = 256;
        // Sampling starts above 4 * 256 = 1024 points; below that the sample size is 0.
        const qsizetype sample = to - from + 1 > 4 * kSample ? kSample : 0;
        QVector<QCPGraphData> &drawn = it->second.drawn;
        drawn.resize(0);
        // Beyond them only the span's first and newest points stay: what the
        // curve spans, never drawn.
        if (from > 0)
            drawn.append(points.constFirst());
        const std::span<const QCPGraphData> shown(points.cbegin() + from, points.cbegin() + to + 1);
        // On false the curve keeps the full thinned points that _refresh_curves gave it.
        if (!append_simplified_unless_dense(shown, sx, sy, kTolerancePx, sample, drawn))
            continue;
        if (to < points.size() - 1)
            drawn.append(points.constLast());
        curve->data()->set(drawn, true);
    }
}

// setRange() emits its signal before it returns, so the raised counter is seen by the handler. It
// is a counter and not a flag so that guarded sections can nest.
void GraphWindow::_set_range(bool x_axis, double lower, double upper)
{
    ++_own_range_change;
    (x_axis ? _plot->xAxis : _plot->yAxis)->setRange(lower, upper);
    --_own_range_change;
}

void GraphWindow::_on_mouse_range_change()
{
    if (_own_range_change != 0)
        return;
    // Holds for drags as well as zooms, until the view is reset or a span is chosen.
    _follow = false;
    // A zoom changes what a pixel stands for: thin the curves again before
    // the plot redraws (the y fit waits for the next refresh, as a mouse zoom
    // should). The wheel redraws at once, so the thinning runs as that redraw
    // starts, once both axes have their new ranges; a drag redraws later.
    const bool zoomed = _plot->xAxis->range().size() != _thinned_x_size
                        || _plot->yAxis->range().size() != _thinned_y_size;
    if (zoomed && !_rethin_queued) {
        _rethin_queued = true;
        QTimer::singleShot(0, this, [this] {
            // A redraw or a refresh may have done the thinning in the meantime, and then nothing
            // is left to do.
            if (_rethin_queued) {
                _rethin();
                _plot->replot(QCustomPlot::rpQueuedReplot);
            }
        });
    }
}

void GraphWindow::_rethin()
{
    _rethin_queued = false;
    try {
        // Uses the time of the last refresh, so the curves do not slide sideways under a zoom.
        _refresh_curves(_shown_now, _shown_t_min);
        _simplify_curves();
    } catch (const std::exception &e) {
        graph_log().exception(QStringLiteral("Mise à jour graphique échouée"), e);
    } catch (...) {
        graph_log().exception(QStringLiteral("Mise à jour graphique échouée"));
    }
}

void GraphWindow::_fit_y()
{
    // Without auto fit the y range stays as the user left it.
    if (!_auto_y->isChecked()) {
        _widget_auto_y = false;
        return;
    }
    if (!_fit_extent) {
        _widget_auto_y = true;
        _fit_y_to_curves();
        return;
    }
    const auto [ymin, ymax] = *_fit_extent;
    double pad;
    // Values from 10 to 20 get a margin of 1, so 9 to 21. A flat line would give an empty range:
    // at 50 the margin is 5.5, so 44.5 to 55.5, and at 0 it is 0.5.
    if (ymin == ymax)
        pad = ymin == 0.0 ? 0.5 : std::abs(ymin) * 0.1 + 0.5;
    else
        pad = (ymax - ymin) * 0.1;
    _set_range(false, ymin - pad, ymax + pad);
    _widget_auto_y = false;
}

// The plotting widget's own y fit: what the curves show in the current x range.
void GraphWindow::_fit_y_to_curves()
{
    bool first = true;
    ++_own_range_change;
    for (auto &[key, curve] : _curves) {
        if (curve->data()->isEmpty())
            continue;
        bool found = false;
        // A curve without a value in this x range is passed over, so that it does not use up the
        // turn of the first one.
        curve->getValueRange(found, QCP::sdBoth, _plot->xAxis->range());
        if (!found)
            continue;
        // The first curve sets the range afresh and the later ones can only widen it, so the
        // result covers them all and nothing of the old range remains.
        curve->rescaleValueAxis(!first, true);
        first = false;
    }
    --_own_range_change;
}

// ---------------------------------------------------------------- cursor read-out

void GraphWindow::_on_mouse_move(QMouseEvent *event)
{
    // Only the latest position is kept; a newer move overwrites one that still waits.
    _mouse_pos = event->position();
    _mouse_pending = true;
    if (!_mouse_timer.isActive())
        _flush_mouse();
}

void GraphWindow::_flush_mouse()
{
    if (!_mouse_pending)
        return;
    _mouse_pending = false;
    // A move at 0 ms is shown at once and starts the interval. Moves at 10 and 20 ms wait, and at
    // 34 ms the later one is shown and the interval starts again. If nothing is pending when it
    // ends, the timer stays stopped until the next move.
    _mouse_timer.start();
    try {
        _update_cursor(_mouse_pos);
    } catch (...) {
        graph_log().exception(QStringLiteral("Curseur du graphique"));
    }
}

bool GraphWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _plot && event->type() == QEvent::Leave)
        hide_cursor();
    // The base class does not consume the event, so the plot still gets it.
    return QWidget::eventFilter(watched, event);
}

void GraphWindow::hide_cursor()
{
    // A move still waiting for its interval would bring it back.
    _mouse_pending = false;
    // Redraws only if something was visible, so repeated calls cost nothing.
    if (_cursor_line && _cursor_box && (_cursor_line->visible() || _cursor_box->visible())) {
        _cursor_line->setVisible(false);
        _cursor_box->setVisible(false);
        _plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

void GraphWindow::_update_cursor(const QPointF &pos)
{
    // The plot widget also covers the axes and their labels, where a time would make no sense.
    if (!_plot->axisRect()->rect().contains(pos.toPoint())) {
        hide_cursor();
        return;
    }
    const double x = _plot->xAxis->pixelToCoord(pos.x());
    _cursor_line->point1->setCoords(x, 0);
    _cursor_line->point2->setCoords(x, 1);
    _cursor_line->setVisible(true);

    // The first line gives the distance from the last refresh, for example "Δt = -125 s"; one line
    // for each curve with a value follows.
    QStringList lines{QStringLiteral("Δt = ") + signed_seconds(x) + QStringLiteral(" s")};
    for (const auto &[key, curve] : _curves) {
        if (curve->data()->isEmpty())
            continue;
        // The curve is thinned: read the buffer's points that it was drawn from.
        const std::optional<double> value = _shown_value(key, x);
        if (!value)
            continue;
        const GraphVar var = ALL_VARS().value(key);
        lines << var.label + QStringLiteral(": ") + with_unit(format_fixed(*value, 2), var);
    }
    _cursor_box->setText(lines.join(QLatin1Char('\n')));
    _cursor_box->setVisible(true);
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------- GraphTab

GraphTab::GraphTab(AppCore *app_core, QWidget *parent) : ControlTab(parent), _view(new GraphWindow(app_core, this))
{
    // Keeps the view embedded in the tab and not a window of its own.
    _view->setWindowFlags(Qt::Widget);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(_view);
}

void GraphTab::start()
{
    // After a new login the read-out of the former link's points goes.
    _view->hide_cursor();
    _view->start_timer();
}

// Only the periodic refresh ends; the curves stay as they are, and showing the view again restarts
// the timer.
void GraphTab::stop()
{
    _view->stop_timer();
}
