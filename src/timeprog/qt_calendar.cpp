/*
 * Shows the controller's calendar exceptions as a week, month or year of day cells beside a panel
 * of rows, and turns clicks into dialogs and editor calls. The tab keeps the current view and
 * period; the exceptions belong to the CalendarEditor and are copied out whenever cells or rows
 * are drawn. Navigation, view changes, resizing and showing lead to _rebuild_grid, which replaces
 * the cells and ends by colouring them in _repaint_all. A read made by the window travels in a
 * QVariantMap from window_read to apply_window_read, which passes it to the editor.
 */
#include "timeprog/qt_calendar.h"

#include "link/app_constants.h"
#include "shell/qt_device_runner.h"
#include "timeprog/calendar_link.h"
#include "timeprog/qt_calendar_dialog.h"
#include "timeprog/schedule_transition.h"
#include "timeprog/timeprog_boxes.h"
#include "timeprog/timeprog_widgets.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel *title_band(const QString &text, int px, int vpad, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("background: %1; color: white; font-weight: 700; font-size: %2px;"
                                    " padding: %3px 12px; border-top-left-radius: 10px; border-top-right-radius: 10px;")
                         .arg(QLatin1String(C_HG_BLUE))
                         .arg(px)
                         .arg(vpad));
    return l;
}

QFrame *card(QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QStringLiteral("cal_month"));
    // The selector names the object because QLabel is itself a QFrame: a plain QFrame rule would
    // also put this border on the title, the column heads and the day cells inside the card.
    f->setStyleSheet(QStringLiteral("QFrame#cal_month { background: white; border: 1px solid #d8e2ec;"
                                    " border-radius: 10px; }"));
    return f;
}

}  // namespace

// Runs of consecutive positions are joined, so the input must be ascending, as read_calendar
// leaves it. With at most two groups, positions 0, 1, 2, 5, 7, 8 give "1–3, 6 … (6 en tout)": the
// third run is cut and the total is added because only four were shown.
QString calendar_positions_text(const QList<int> &positions, int max_groups)
{
    QStringList groups;
    int shown = 0;
    for (qsizetype i = 0; i < positions.size();) {
        qsizetype j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        if (groups.size() == max_groups)
            break;
        // Positions count from 0 on the link and from 1 in the text.
        const int first = positions[i] + 1, last = positions[j] + 1;
        groups.append(first == last ? QString::number(first) : QStringLiteral("%1–%2").arg(first).arg(last));
        shown += int(j - i + 1);
        i = j + 1;
    }
    QString text = groups.join(QStringLiteral(", "));
    if (shown < positions.size())
        text += QStringLiteral(" … (%1 en tout)").arg(positions.size());
    return text;
}

QString calendar_unread_text(const CalendarReadGaps &gaps)
{
    QStringList parts;
    if (!gaps.unread.isEmpty())
        parts.append(QStringLiteral("exception(s) n° %1 sans réponse du contrôleur").arg(calendar_positions_text(gaps.unread)));
    // With 60 announced and 50 readable the text speaks of 10 beyond the 50. Both parts can appear
    // together, as silent positions and a count that is too large are independent.
    if (gaps.announced > gaps.readable)
        parts.append(QStringLiteral("%1 exception(s) annoncée(s) au-delà des %2 que le contrôleur peut contenir, non lues")
                         .arg(gaps.announced - gaps.readable)
                         .arg(gaps.readable));
    return QStringLiteral("⚠  Lecture incomplète : %1, la liste peut être incomplète. Actualisez l’onglet.")
        .arg(parts.join(QStringLiteral(" ; ")));
}

// ---------------------------------------------------------------- DayCell

DayCell::DayCell(int day, int month, int year, const CalendarCellSize &size, QWidget *parent)
    : QLabel(QString::number(day), parent), _day(day), _month(month), _year(year)
{
    // Compared with the local date once, at construction. A cell does not notice midnight; the
    // next _rebuild_grid makes cells with the new date.
    const QDate date(year, month, day);
    const QDate today = QDate::currentDate();
    _past = date < today;
    _today = date == today;
    setFixedSize(size.cell_w, size.cell_h);
    setAlignment(Qt::AlignCenter);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(size.font_pt);
    f.setBold(true);
    setFont(f);
    if (!_past)
        setCursor(Qt::PointingHandCursor);
    // The first style has to be set here: set_mode restyles when the mode changes and returns at
    // once for a past day.
    _restyle();
}

void DayCell::set_mode(int mode, const QString &tooltip)
{
    if (_past)
        return;
    // The tooltip is set even when the mode stays the same, since another exception of that mode
    // may now cover the day with other dates. The style sheet depends on the mode alone, so it is
    // left as it is then.
    const bool changed = mode != _mode;
    _mode = mode;
    setToolTip(tooltip);
    if (changed)
        _restyle();
}

void DayCell::_restyle()
{
    if (_past) {
        setStyleSheet(QStringLiteral("background: %1; color: #aaa; border-radius: 4px;").arg(QLatin1String(C_PAST)));
        return;
    }
    const CalendarMode &m = calendar_mode(_mode);
    QString sheet = QStringLiteral("background: %1; color: %2; border-radius: 4px;")
                        .arg(QLatin1String(m.background), QLatin1String(m.text));
    // Today's red border takes precedence over the hover border, which is why enterEvent and
    // leaveEvent do not restyle today's cell.
    if (_today)
        sheet += QStringLiteral(" border: 2px solid #e74c3c;");
    else if (_hover)
        sheet += QStringLiteral(" border: 2px solid %1;").arg(QLatin1String(C_HG_DEEPER));
    setStyleSheet(sheet);
}

void DayCell::mousePressEvent(QMouseEvent *event)
{
    if (_past) {
        // An ignored press goes on to the parent widget. On other days the press is accepted here
        // whatever the button, though only left and right send a signal.
        event->ignore();
        return;
    }
    if (event->button() == Qt::LeftButton)
        Q_EMIT left_clicked(_day, _month);
    else if (event->button() == Qt::RightButton)
        Q_EMIT right_clicked(_day, _month);
    event->accept();
}

void DayCell::enterEvent(QEnterEvent *event)
{
    _hover = true;
    if (!_past && !_today)
        _restyle();
    QLabel::enterEvent(event);
}

void DayCell::leaveEvent(QEvent *event)
{
    _hover = false;
    if (!_past && !_today)
        _restyle();
    QLabel::leaveEvent(event);
}

// ---------------------------------------------------------------- CalendarTab

CalendarTab::CalendarTab(AppCore *app, DeviceRunner *runner, QWidget *parent)
    : TimeprogTab(parent), _editor(new CalendarEditor(app, this))
{
    _editor->set_runner(runner);
    const QDate today = QDate::currentDate();
    _cal_year = today.year();
    _cal_month = today.month();
    _cal_week_anchor = calendar_monday_of(today);
    _build_page({QStringLiteral("exc_panel"), QStringLiteral("Exceptions programmées"), CAL_MAX_EXCEPTIONS,
                 QStringLiteral("Effacer toutes les exceptions de calendrier ?")});

    _resize_timer = new QTimer(this);
    _resize_timer->setSingleShot(true);
    // Each resize event restarts this single-shot timer, so dragging the window edge does not
    // rebuild up to twelve months at every step. Events at 0, 30 and 60 ms lead to one rebuild, at
    // 140 ms.
    _resize_timer->setInterval(80);
    connect(_resize_timer, &QTimer::timeout, this, &CalendarTab::_rebuild_grid);

    connect(this, &CalendarTab::show_info, this, &CalendarTab::_on_show_info);
    // Signal to signal: a text from the editor leaves through the tab's own show_info and reaches
    // _on_show_info by the connection above. With the default connection type, an emission from a
    // worker thread is queued to this widget's thread, where a box may be opened.
    connect(_editor, &CalendarEditor::show_info, this, &CalendarTab::show_info);
    connect(_editor, &CalendarEditor::unread_changed, this, &CalendarTab::_on_unread);

    // Needs _scroll, _cal_grid and _period_lbl, which _build_view and _build_tool_row create, and
    // the period fields set at the top of this constructor.
    _rebuild_grid();
    _refresh_exc_panel();
}

QWidget *CalendarTab::_build_legend()
{
    return timeprog_legend(CAL_EXCEPTION, this);
}

QWidget *CalendarTab::_build_view()
{
    _scroll = new QScrollArea(this);
    _scroll->setMinimumWidth(640);
    // The host widget follows the viewport's size, which gives the stretch columns and rows set in
    // _rebuild_grid room to share out around the blocks.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *host = new QWidget(_scroll);
    _cal_grid = new QGridLayout(host);
    _cal_grid->setSpacing(8);
    _cal_grid->setContentsMargins(4, 4, 4, 4);
    _scroll->setWidget(host);
    return _scroll;
}

QWidget *CalendarTab::_build_tool_row()
{
    auto *row = new QWidget(this);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    _make_warn_label(QStringLiteral("⚠  Modifications non sauvegardées"), row);
    // On two lines when the row is full: at 1200 px the arrows and buttons
    // beside it keep their room.
    _warn_lbl->setWordWrap(true);
    h->addWidget(_warn_lbl);
    QLabel *hint = _make_hint(QStringLiteral("Clic gauche : créer/modifier  •  Clic droit : effacer"), row);
    // Two lines rather than cut off when the window is narrow.
    hint->setWordWrap(true);
    hint->setMinimumWidth(120);
    h->addWidget(hint, 1);
    h->addStretch(1);

    _view_buttons = new QButtonGroup(this);
    // One view button is down at a time; a click on another one releases it.
    _view_buttons->setExclusive(true);
    const QString view_sheet =
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                       " padding: 0 12px; font-weight: 600; }"
                       " QPushButton:checked { background: %4; color: white; border-color: %4; }")
            .arg(QLatin1String(C_ECO_PALE), QLatin1String(C_HG_DEEPER), QLatin1String(C_BORDER), QLatin1String(C_HG_BLUE));
    _btn_week = timeprog_tool_button(QStringLiteral("Sem."), nullptr, nullptr, row);
    _btn_month = timeprog_tool_button(QStringLiteral("Mois"), nullptr, nullptr, row);
    _btn_year = timeprog_tool_button(QStringLiteral("Année"), nullptr, nullptr, row);
    const std::pair<QPushButton *, CalendarView> views[] = {
        {_btn_week, CalendarView::Week}, {_btn_month, CalendarView::Month}, {_btn_year, CalendarView::Year}};
    for (const auto &[b, view] : views) {
        b->setCheckable(true);
        b->setFixedHeight(28);
        b->setStyleSheet(view_sheet);
        _view_buttons->addButton(b);
        h->addWidget(b);
        // Captured by value, as the lambda outlives the loop and the views array.
        const CalendarView v = view;
        connect(b, &QPushButton::clicked, this, [this, v] { _set_view(v); });
    }
    // Has to agree with the initial value of _view_mode. setChecked does not emit clicked, so
    // _set_view is not run here, before the period label below exists.
    _btn_month->setChecked(true);
    h->addSpacing(12);
    _btn_prev = timeprog_tool_button(QStringLiteral("<"), "refresh", nullptr, row);
    _btn_next = timeprog_tool_button(QStringLiteral(">"), "refresh", nullptr, row);
    for (QPushButton *b : {_btn_prev, _btn_next}) {
        b->setFixedSize(32, 28);
        b->setStyleSheet(QStringLiteral("padding: 0;"));
    }
    _period_lbl = new QLabel(row);
    _period_lbl->setMinimumWidth(220);
    _period_lbl->setAlignment(Qt::AlignCenter);
    _period_lbl->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 13px;").arg(QLatin1String(C_HG_BLUE)));
    h->addWidget(_btn_prev);
    h->addWidget(_period_lbl);
    h->addWidget(_btn_next);
    connect(_btn_prev, &QPushButton::clicked, this, [this] { _change_period(-1); });
    connect(_btn_next, &QPushButton::clicked, this, [this] { _change_period(1); });
    h->addSpacing(16);
    h->addWidget(_make_refresh_button(row));
    _make_save_erase_buttons(row);
    h->addWidget(_btn_save);
    h->addWidget(_btn_erase);
    return row;
}

namespace {
// Agreed between window_read and apply_window_read: the first stores the result under it, the
// second looks for it.
const QString CALENDAR_READ_KEY = QStringLiteral("__calendar_read__");
}

QVariantMap CalendarTab::window_read(const DeviceJob &job, bool &failed)
{
    CalendarReadResult r;
    if (job.dvk()) {
        // The window paused polling for this read.
        PausedReadSlices slices(job);
        // The gate is asked before each position. Once it returns false, read_calendar stops and
        // lists the remaining positions as unread, so the result is still usable but marked as
        // partial.
        r = read_calendar(*job.dvk(), job.tout(), [&slices] { return slices.next(); });
    }
    // Only a count without an answer is a failure, which includes a job without a driver, where r
    // keeps its defaults. Silent positions are not: they travel in the result and end up in the
    // unread notice.
    failed = !r.count_answered;
    return {{CALENDAR_READ_KEY, QVariant::fromValue(r)}};
}

void CalendarTab::apply_window_read(const QVariantMap &data)
{
    if (data.contains(CALENDAR_READ_KEY))
        _editor->take_read(data.value(CALENDAR_READ_KEY).value<CalendarReadResult>());
}

void CalendarTab::_on_show_info(const QString &title, const QString &text)
{
    timeprog_box(this, QMessageBox::Information, title, text);
}

void CalendarTab::_on_unread(const CalendarReadGaps &gaps)
{
    _unread_lbl->setText(calendar_unread_text(gaps));
    // For empty gaps the text set above has no parts in it; hiding the label keeps that from being
    // seen.
    _unread_lbl->setVisible(!gaps.empty());
}

DayCell *CalendarTab::_make_cell(int day, int month, int year, const CalendarCellSize &size, QWidget *parent)
{
    auto *c = new DayCell(day, month, year, size, parent);
    // The key holds no year, which is enough because no view shows the same day and month twice:
    // the week from 29/12/2025 to 04/01/2026 gives months 11 and 0.
    cal_day_cells.insert({month - 1, day}, c);
    if (!c->is_past()) {
        // The signal carries day and month; the year is taken from the cell, since in a week
        // across the year end it can differ from _cal_year. A right click goes to the editor
        // without a year.
        connect(c, &DayCell::left_clicked, this, [this, c](int d, int m) { _on_day_click(d, m, c->year()); });
        connect(c, &DayCell::right_clicked, _editor, &CalendarEditor::_on_day_right_click);
    }
    return c;
}

QWidget *CalendarTab::_build_month_block(int month, int year, const CalendarCellSize &s)
{
    // Created without a parent: adding the block to _cal_grid later makes it a child of the host
    // widget.
    QFrame *block = card(nullptr);
    auto *v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(title_band(calendar_month_title(month, year, s.title_pt), s.title_pt, std::max(6, s.title_pt - 4), block));
    auto *g = new QGridLayout;
    // Gaps and margins grow with the cells. At 39 px they are 2 and 6, so a row takes 7 x 39 + 6 x
    // 2 + 2 x 6 = 297 px, within the third of the width _compute_cell_size started from.
    const int margin = std::max(6, s.cell_w / 8);
    g->setSpacing(std::max(2, s.cell_w / 16));
    g->setContentsMargins(margin, margin, margin, std::max(4, margin / 2));
    static constexpr const char *heads[7] = {"Lu", "Ma", "Me", "Je", "Ve", "Sa", "Di"};
    for (int c = 0; c < 7; ++c) {
        auto *h = new QLabel(QLatin1String(heads[c]), block);
        h->setFixedSize(s.cell_w, s.header_size);
        h->setAlignment(Qt::AlignCenter);
        const bool weekend = c >= 5;
        h->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;"
                                        " border: none;")
                             .arg(weekend ? QStringLiteral("#e74c3c") : QLatin1String(C_SUBTLE))
                             .arg(std::max(9, s.font_pt + 1))
                             .arg(weekend ? 700 : 600));
        g->addWidget(h, 0, c);
    }
    const QDate first(year, month, 1);
    // Columns run from Monday, 0, to Sunday, 6; row 0 holds the heads. October 2025 starts on a
    // Wednesday, so day 1 goes to column 2 and day 6 opens row 2.
    int col = first.dayOfWeek() - 1;
    int row = 1;
    for (int d = 1; d <= first.daysInMonth(); ++d) {
        g->addWidget(_make_cell(d, month, year, s, block), row, col);
        if (++col == 7) {
            col = 0;
            ++row;
        }
    }
    v->addLayout(g);
    // In the year view, a month with fewer week rows than its neighbours keeps its days at the top
    // and the spare height goes below.
    v->addStretch(1);
    return block;
}

QWidget *CalendarTab::_build_week_card(const CalendarCellSize &s)
{
    QFrame *block = card(nullptr);
    auto *v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(title_band(calendar_week_title(_cal_week_anchor), 14, 8, block));
    auto *g = new QGridLayout;
    g->setSpacing(8);
    g->setContentsMargins(16, 14, 16, 10);
    for (int i = 0; i < 7; ++i) {
        const QDate d = _cal_week_anchor.addDays(i);
        const bool weekend = i >= 5;
        // The name comes from the column, not from the date, so it is right only while
        // _cal_week_anchor is a Monday, as calendar_monday_of and steps of seven days keep it.
        auto *name = new QLabel(QString::fromUtf8(SCHEDULE_DAYS[i]), block);
        name->setAlignment(Qt::AlignCenter);
        name->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 11px; border: none;")
                                .arg(weekend ? QStringLiteral("#e74c3c") : QLatin1String(C_SUBTLE)));
        auto *date = new QLabel(d.toString(QStringLiteral("dd/MM")), block);
        date->setAlignment(Qt::AlignCenter);
        date->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; border: none;").arg(QLatin1String(C_SUBTLE)));
        g->addWidget(name, 0, i);
        g->addWidget(date, 1, i);
        // Month and year are those of the day itself, so a week across the year end has its
        // January cells in the new year.
        g->addWidget(_make_cell(d.day(), d.month(), d.year(), s, block), 2, i);
    }
    v->addLayout(g);
    return block;
}

void CalendarTab::_rebuild_grid()
{
    while (QLayoutItem *item = _cal_grid->takeAt(0)) {
        // takeAt hands over the layout item, and deleting that does not delete its widget.
        // deleteLater waits for the event loop, so a widget with an event still under way is not
        // destroyed beneath it.
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The map holds plain pointers to the cells just given up; _repaint_all walks it and must not
    // meet them.
    cal_day_cells.clear();
    // A QGridLayout keeps its stretch factors when its items are gone. Without this reset, the
    // month view's stretch on columns 0 and 2 would carry over into the year view. The two loops
    // cover every column and row the views below use.
    for (int c = 0; c < 4; ++c)
        _cal_grid->setColumnStretch(c, 0);
    for (int r = 0; r < 5; ++r)
        _cal_grid->setRowStretch(r, 0);

    const CalendarCellSize s = _compute_cell_size(_view_mode, _scroll->viewport()->width(),
                                                  _scroll->viewport()->height(), width(), height());
    switch (_view_mode) {
    case CalendarView::Month:
        // Column 1 lies between two empty columns of equal stretch, which centres the block; the
        // stretch on row 1 keeps it at the top.
        _cal_grid->addWidget(_build_month_block(_cal_month, _cal_year, s), 0, 1);
        _cal_grid->setColumnStretch(0, 1);
        _cal_grid->setColumnStretch(2, 1);
        _cal_grid->setRowStretch(1, 1);
        break;
    case CalendarView::Year:
        // Three months to a row: August, m = 7, lands in row 2, column 1. The months fill rows 0
        // to 3, and row 4 takes the spare height.
        for (int m = 0; m < 12; ++m)
            _cal_grid->addWidget(_build_month_block(m + 1, _cal_year, s), m / 3, m % 3);
        _cal_grid->setRowStretch(4, 1);
        break;
    case CalendarView::Week:
        _cal_grid->addWidget(_build_week_card(s), 0, 1);
        _cal_grid->setColumnStretch(0, 1);
        _cal_grid->setColumnStretch(2, 1);
        _cal_grid->setRowStretch(1, 1);
        break;
    }
    // Shown now, not later from the event queue, so the scroll area sizes its content from them.
    for (int i = 0; i < _cal_grid->count(); ++i)
        if (QWidget *w = _cal_grid->itemAt(i)->widget())
            w->show();
    _update_period_label();
    // New cells know nothing of the exceptions, so their colours and tooltips have to be set after
    // each rebuild.
    _repaint_all();
}

void CalendarTab::_update_period_label()
{
    _period_lbl->setText(calendar_period_label(_view_mode, {_cal_year, _cal_month, _cal_week_anchor}));
}

void CalendarTab::_repaint_all()
{
    // One copy for the whole pass: the cells show the same state even if a sequence on the worker
    // replaces the list meanwhile.
    const CalendarExceptions list = cal_exceptions();
    for (DayCell *c : std::as_const(cal_day_cells)) {
        if (c->is_past())
            continue;
        const CalendarDayMode m = _top_mode_for_day(list, c->day(), c->month(), c->year());
        c->set_mode(m.mode, m.tooltip);
    }
}

void CalendarTab::_change_period(int delta)
{
    const CalendarPeriod p = calendar_change_period(_view_mode, {_cal_year, _cal_month, _cal_week_anchor}, delta);
    _cal_year = p.year;
    _cal_month = p.month;
    _cal_week_anchor = p.week_anchor;
    _rebuild_grid();
}

void CalendarTab::_set_view(CalendarView view)
{
    // A click on the button already down still emits clicked, and would rebuild the same grid.
    if (view == _view_mode)
        return;
    _view_mode = view;
    _rebuild_grid();
}

QWidget *CalendarTab::_make_row(const CalendarExceptionRecord &e)
{
    const CalendarMode &m = calendar_mode(e.mode);
    const TimeprogRow tr = timeprog_row(QStringLiteral("exc_row"), 5, m.background, QMargins(0, 4, 4, 4));
    QFrame *row = tr.frame;
    auto *body = new QVBoxLayout;
    body->setSpacing(2);
    auto *label = new QLabel(QString::fromUtf8(m.label), row);
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 10px;").arg(QLatin1String(m.background)));
    body->addWidget(label);
    auto *dates = new QLabel(calendar_exception_dates(e), row);
    dates->setWordWrap(true);
    dates->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(QLatin1String(C_TEXT)));
    body->addWidget(dates);
    if (e.repetition == 1) {
        auto *rep = new QLabel(QStringLiteral("🔁 annuelle"), row);
        rep->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(QLatin1String(C_SUBTLE)));
        body->addWidget(rep);
    }
    tr.layout->addLayout(body, 1);
    const TimeprogRowButtons buttons = timeprog_row_buttons(tr);
    // Both lambdas hold a copy of the record as it was when the row was made, so the buttons do
    // not depend on the list staying unchanged. The record's year counts from 2000, while the
    // dialog takes a full year.
    connect(buttons.edit, &QPushButton::clicked, this,
            [this, e] { _open_dialog(e.start_day, e.start_month, 2000 + e.start_year, e); });
    connect(buttons.remove, &QPushButton::clicked, this, [this, e] { _editor->_delete_exception(e); });
    return row;
}

void CalendarTab::_refresh_exc_panel()
{
    CalendarExceptions list = cal_exceptions();
    // Sorted by start month and day without the year, so 05/01/26 (105) comes before 20/12/25
    // (1220); equal days keep their order. The sort works on a copy, because the order of the
    // editor's list decides in _top_mode_for_day which exception colours a day.
    std::stable_sort(list.begin(), list.end(), [](const CalendarExceptionRecord &a, const CalendarExceptionRecord &b) {
        return a.start_month * 100 + a.start_day < b.start_month * 100 + b.start_day;
    });
    QList<QWidget *> rows;
    for (const CalendarExceptionRecord &e : list)
        rows.append(_make_row(e));
    timeprog_replace_rows(_rows_layout, rows);
    timeprog_set_counter(_counter_lbl, list.size(), CAL_MAX_EXCEPTIONS, QStringLiteral("exceptions"));
}

void CalendarTab::_on_day_click(int day, int month, int year)
{
    const CalendarExceptions list = cal_exceptions();
    std::optional<CalendarExceptionRecord> found;
    for (const CalendarExceptionRecord &e : list)
        if (e.start_day == day && e.start_month == month) {
            found = e;
            break;
        }
    // The limit holds for creations alone: with 50 exceptions, a day on which one starts still
    // opens for a change.
    if (!found && list.size() >= CAL_MAX_EXCEPTIONS) {
        timeprog_box(this, QMessageBox::Warning, QStringLiteral("Limite atteinte"),
                     QStringLiteral("Maximum %1 exceptions atteint.").arg(CAL_MAX_EXCEPTIONS));
        return;
    }
    // A new exception takes the year of the day clicked: in the week view the
    // week may reach into the next year, and the shown year would make it expired.
    _open_dialog(day, month, year, found);
}

void CalendarTab::_open_dialog(int day, int month, int year, const std::optional<CalendarExceptionRecord> &exception)
{
    ExceptionDialog dlg(day, month, year, exception, this);
    // The dialog lives on the stack and exec blocks until it closes, so the connection ends with
    // it. write_exception starts its sequence on the worker queue, and the dialog does not wait
    // for the controller.
    connect(&dlg, &ExceptionDialog::validated, this,
            [this](const CalendarExceptionRecord &r, const std::optional<CalendarExceptionRecord> &changed) {
                _editor->write_exception(r, changed);
            });
    dlg.exec();
}

void CalendarTab::resizeEvent(QResizeEvent *event)
{
    ControlTab::resizeEvent(event);
    _resize_timer->start();
}

void CalendarTab::showEvent(QShowEvent *event)
{
    ControlTab::showEvent(event);
    // Run from the event loop, once the layout has had a chance to size the viewport; directly in
    // the event, _compute_cell_size could still see the size from before the layout. Rebuilding at
    // each show also brings the past and today marks up to date.
    QTimer::singleShot(0, this, [this] { _rebuild_grid(); });
}
