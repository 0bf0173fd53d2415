#pragma once

// The trend graph: a panel of spans and variables beside a plot of the
// connection core's history buffers, x in seconds before now, redrawn once a
// second. The view always reads the history map the core holds at that
// moment, so after a re-login it shows the new connection's points.

#include "live/qt_graph_points.h"
#include "shell/qt_tab_contract.h"

#include <QComboBox>
#include <QPointF>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AppCore;
class QCheckBox;
class QCustomPlot;
class QCPGraph;
class QCPGraphData;
class QCPItemStraightLine;
class QCPItemText;
class QMouseEvent;
class QPushButton;
class QThread;

extern const QString BTN_STYLE;

// Whole seconds with their sign: "-125", "+3", "-0".
QString signed_seconds(double x);

// The panel's combo box: the style's width, 22 px high.
class _CompactCombo : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

class GraphWindow : public QWidget
{
    Q_OBJECT
public:
    explicit GraphWindow(AppCore *app_core, QWidget *parent = nullptr);
    ~GraphWindow() override;

    // (Re)starts the refresh timer at 1000 ms; a running timer begins its interval anew.
    void start_timer();
    void stop_timer();
    bool timer_active() const { return _timer.isActive(); }

    QCustomPlot *plot() const { return _plot; }
    bool following() const { return _follow; }
    int span_seconds() const { return _span; }
    int annotation_count() const { return int(_annotations.size()); }

    using SaveFileNameFn = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;
    void set_save_file_name_fn(SaveFileNameFn fn) { _save_file_name = std::move(fn); }
    // How the export's file is written, on the export's own thread: nothing
    // on success, else the reason (write_file_safely by default).
    using CsvWriteFn = std::function<std::optional<QString>(const QString &path, const QByteArray &bytes)>;
    void set_csv_write_fn(CsvWriteFn fn) { _csv_write = std::move(fn); }
    // An export is being written (its button is disabled meanwhile).
    bool export_running() const { return _export_thread != nullptr; }

    // Hides the cursor line and its read-out (the mouse left, a new login).
    void hide_cursor();

Q_SIGNALS:
    // The export's file is written (error null) or failed, just before its box shows.
    void csv_export_done(int rows, const QString &error);

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Annotation
    {
        double moment;
        QString text;
        QCPItemStraightLine *line;
        QCPItemText *label;
    };

    QWidget *_build_panel();
    void _build_plot();
    void _trim_context_menu();
    // Wraps the legend into columns that fit the plot area's height.
    void _fit_legend();
    void _show_context_menu(const QPoint &pos);

    void _on_var_toggled(const QString &key, bool on);
    void _uncheck_all();
    void _rebuild_yfit_list();
    void _on_span_chosen(int index);
    void _reset_view();
    void _clear_history();

    void _refresh_curves(double now, double t_min);
    void _fit_y();
    void _fit_y_to_curves();
    // Drops the points of each curve that its line, at the current scales, does not need.
    void _simplify_curves();
    void _set_range(bool x_axis, double lower, double upper);
    void _on_mouse_range_change();
    // Thins the shown span again for the current ranges, without a redraw.
    void _rethin();

    void _on_mouse_move(QMouseEvent *event);
    void _flush_mouse();
    void _update_cursor(const QPointF &pos);

    void _on_double_click(QMouseEvent *event);
    void _ask_annotation(double x, double moment);
    void _update_annotations(double now, double t_min);
    void _clear_annotations();

    void _export_csv();
    void _on_export_done(const QString &path, int rows, const QString &error);

    const HistoryBuffer *_buffer(const QString &key) const;
    // The value the cursor reads at x on a key's curve, from the full buffer.
    std::optional<double> _shown_value(const QString &key, double x) const;

    AppCore *_app;
    QTimer _timer;
    QCustomPlot *_plot = nullptr;
    _CompactCombo *_span_combo = nullptr;
    _CompactCombo *_yfit_combo = nullptr;
    QCheckBox *_auto_y = nullptr;
    std::map<QString, QCheckBox *> _boxes;
    std::map<QString, QCPGraph *> _curves;  // the active keys, in ascending order of their text
    int _span;
    bool _follow = true;
    bool _widget_auto_y = true;
    int _own_range_change = 0;
    bool _dirty = false;      // refreshed while hidden: replot when shown
    double _shown_now = 0.0;  // "now" and span start of the curves shown
    double _shown_t_min = 0.0;
    double _thinned_x_size = 0.0;  // axis range sizes the curves were thinned for
    double _thinned_y_size = 0.0;
    // Per key, from refresh to refresh: the thinned columns, and the points
    // of the last refresh before simplifying (in time order or not).
    struct KeptCurve
    {
        HistoryThinner thinner;
        QVector<QCPGraphData> points;
        QVector<QCPGraphData> drawn;  // the points simplified, as drawn
        bool in_order = false;
    };
    std::map<QString, KeptCurve> _kept;
    std::optional<std::pair<double, double>> _fit_extent;  // of the y-fit key's span
    bool _rethin_queued = false;

    QCPItemStraightLine *_cursor_line = nullptr;
    QCPItemText *_cursor_box = nullptr;
    QTimer _mouse_timer;
    QPointF _mouse_pos;
    bool _mouse_pending = false;

    std::vector<Annotation> _annotations;
    SaveFileNameFn _save_file_name;
    CsvWriteFn _csv_write;
    QPushButton *_export_button = nullptr;
    std::unique_ptr<QThread> _export_thread;
};

// The control window's graph tab: one trend view filling it, no margins.
class GraphTab : public ControlTab, public StartableTab
{
    Q_OBJECT
public:
    explicit GraphTab(AppCore *app_core, QWidget *parent = nullptr);

    void start() override;
    void stop() override;

    GraphWindow *view() const { return _view; }

private:
    GraphWindow *_view;
};
