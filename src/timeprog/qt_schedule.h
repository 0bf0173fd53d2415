#pragma once

// The PROG. HORAIRE page: the week as a 7 x 24 grid coloured by the regime in
// force, the list of transitions beside it, and the actions that change the
// controller's timetable (through ScheduleEditor).

#include "timeprog/schedule_editor.h"
#include "timeprog/schedule_plan.h"
#include "timeprog/timeprog_tab.h"

#include <QFrame>
#include <QVariantMap>

#include <array>

class AppCore;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

class ScheduleCell : public QFrame
{
    Q_OBJECT
public:
    ScheduleCell(int day, int hour, QWidget *parent = nullptr);

    void set_mode(int mode, bool has_transition);
    int mode() const { return _mode; }
    bool has_transition() const { return _has_transition; }

Q_SIGNALS:
    void clicked(int day, int hour);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _restyle();

    int _day;
    int _hour;
    int _mode = SCHEDULE_DEFAULT_MODE;
    bool _has_transition = false;
    bool _hover = false;
    bool _painted = false;
};

class DeviceJob;
class DeviceRunner;

class ScheduleTab : public TimeprogTab
{
    Q_OBJECT
public:
    // With a runner, device sequences run on the window's threads.
    explicit ScheduleTab(AppCore *app, DeviceRunner *runner = nullptr, QWidget *parent = nullptr);

    // The window's read of the program, on its worker thread; failed when no slot answered.
    static QVariantMap window_read(const DeviceJob &job, bool &failed);
    // Its result on the GUI thread.
    void apply_window_read(const QVariantMap &data);

    ScheduleEditor *editor() const override { return _editor; }
    ScheduleTransitions sched_transitions() const { return _editor->sched_transitions(); }
    const std::array<int, SCHEDULE_WEEK_HOURS> &schedule_data() const { return _schedule_data; }
    ScheduleCell *cell(int day, int hour) const { return _cells[size_t(day * 24 + hour)]; }

    // Blocking; raises TimeprogReadError when nothing answered while errors are suppressed.
    void refresh_schedule() { _editor->refresh_schedule(); }

    void redraw() override
    {
        _rebuild_grid_from_transitions();
        _refresh_transitions_panel();
    }

    void _rebuild_grid_from_transitions();
    void _refresh_transitions_panel();
    void _on_cell_click(int day, int hour);
    void _on_copy_day();

    QPushButton *_btn_copy = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_build_tool_row() override;
    QWidget *_build_legend() override;
    QWidget *_build_view() override;  // the grid
    QWidget *_make_row(const ScheduleTransition &t);
    void _open_dialog(int day, int hour, const std::optional<ScheduleTransition> &existing);
    void _on_unread(const QList<int> &unread);
    void _refit_cells();

    ScheduleEditor *_editor;
    std::array<int, SCHEDULE_WEEK_HOURS> _schedule_data;
    std::array<ScheduleCell *, SCHEDULE_WEEK_HOURS> _cells{};
    QList<QLabel *> _day_labels;
    QList<QLabel *> _hour_labels;
    QScrollArea *_grid_scroll = nullptr;
    QGridLayout *_grid = nullptr;
};

// Banner text for slots that a read left unanswered.
QString schedule_unread_text(const QList<int> &unread);
