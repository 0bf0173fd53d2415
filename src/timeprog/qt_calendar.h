#pragma once

// The CALENDRIER page: the days of a month (the default), a week or a year
// coloured by the exception that covers them, the list of exceptions beside
// them, and the actions that change the controller's calendar (through
// CalendarEditor).

#include "timeprog/calendar_editor.h"
#include "timeprog/calendar_views.h"
#include "timeprog/timeprog_tab.h"

#include <QDate>
#include <QLabel>
#include <QMap>
#include <QPair>
#include <QVariantMap>

class AppCore;
class QButtonGroup;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QTimer;

class DayCell : public QLabel
{
    Q_OBJECT
public:
    DayCell(int day, int month, int year, const CalendarCellSize &size, QWidget *parent = nullptr);

    void set_mode(int mode, const QString &tooltip);
    int day() const { return _day; }
    int month() const { return _month; }
    int year() const { return _year; }
    int mode() const { return _mode; }
    bool is_past() const { return _past; }
    bool is_today() const { return _today; }

Q_SIGNALS:
    void left_clicked(int day, int month);
    void right_clicked(int day, int month);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _restyle();

    int _day, _month, _year;
    bool _past, _today;
    int _mode = 0;
    bool _hover = false;
};

class DeviceJob;
class DeviceRunner;

class CalendarTab : public TimeprogTab
{
    Q_OBJECT
public:
    // With a runner, device sequences run on the window's threads.
    explicit CalendarTab(AppCore *app, DeviceRunner *runner = nullptr, QWidget *parent = nullptr);

    // The window's read of the calendar, on its worker thread; failed when the count was not answered.
    static QVariantMap window_read(const DeviceJob &job, bool &failed);
    // Its result on the GUI thread.
    void apply_window_read(const QVariantMap &data);

    CalendarEditor *editor() const override { return _editor; }
    CalendarExceptions cal_exceptions() const { return _editor->cal_exceptions(); }
    // Blocking; raises TimeprogReadError when the count was not answered while errors are suppressed.
    void refresh_calendar() { _editor->refresh_calendar(); }

    void redraw() override
    {
        _repaint_all();
        _refresh_exc_panel();
    }

    void _repaint_all();
    void _refresh_exc_panel();
    void _rebuild_grid();
    void _change_period(int delta);
    void _set_view(CalendarView view);
    void _on_day_click(int day, int month, int year);

    CalendarView _view_mode = CalendarView::Month;
    int _cal_year = 2000;
    int _cal_month = 1;
    QDate _cal_week_anchor;
    QMap<QPair<int, int>, DayCell *> cal_day_cells;  // (month - 1, day)

    QLabel *_period_lbl = nullptr;
    QPushButton *_btn_week = nullptr;
    QPushButton *_btn_month = nullptr;
    QPushButton *_btn_year = nullptr;
    QPushButton *_btn_prev = nullptr;
    QPushButton *_btn_next = nullptr;

Q_SIGNALS:
    void show_info(const QString &title, const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_build_tool_row() override;
    QWidget *_build_legend() override;
    QWidget *_build_view() override;  // the month, week or year in a scroll area
    QWidget *_build_month_block(int month, int year, const CalendarCellSize &size);
    QWidget *_build_week_card(const CalendarCellSize &size);
    DayCell *_make_cell(int day, int month, int year, const CalendarCellSize &size, QWidget *parent);
    QWidget *_make_row(const CalendarExceptionRecord &e);
    void _open_dialog(int day, int month, int year, const std::optional<CalendarExceptionRecord> &exception);
    void _on_show_info(const QString &title, const QString &text);
    void _on_unread(const CalendarReadGaps &gaps);
    void _update_period_label();

    CalendarEditor *_editor;
    QScrollArea *_scroll = nullptr;
    QGridLayout *_cal_grid = nullptr;
    QButtonGroup *_view_buttons = nullptr;
    QTimer *_resize_timer = nullptr;
};

// Positions (from 0) as the numbers shown (from 1), runs as "12–40"; past
// max_groups runs the rest is only counted.
QString calendar_positions_text(const QList<int> &positions, int max_groups = 8);
// Banner text for what a read left out.
QString calendar_unread_text(const CalendarReadGaps &gaps);
