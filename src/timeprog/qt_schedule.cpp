/*
 * Draws the week as a grid of 7 days by 24 hours, lists the transitions behind it, and passes the
 * user's changes to ScheduleEditor. Cells and rows are both derived from sched_transitions(), so
 * the grid holds no programme of its own. A click on a cell or on a row's edit button opens
 * TransitionDialog, whose result goes to write_transition; copying a day goes to _apply_copy_day
 * after a confirmation. A window read travels from window_read through apply_window_read to the
 * editor, which reports the slots left unread back to the banner.
 */
#include "timeprog/qt_schedule.h"

#include "link/app_constants.h"
#include "shell/qt_device_runner.h"
#include "timeprog/schedule_link.h"
#include "timeprog/qt_schedule_dialogs.h"
#include "timeprog/timeprog_boxes.h"
#include "timeprog/timeprog_widgets.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int DAY_LABEL_W = 72;

// Cell sheets by mode, marker and hover, built once: 168 cells restyle on every redraw.
const QString &cell_sheet(int mode, bool marker, bool hover)
{
    // Four sheets per mode: plain, hovered, marked, marked and hovered. The index is m * 4, plus 2
    // for a marker, plus 1 for hover, so mode 2 with a marker gives 1 * 4 + 2 = 6.
    static const auto sheets = [] {
        std::array<QString, 12> s;
        for (int m = 0; m < 3; ++m) {
            const QString bg = QLatin1String(SCHEDULE_REGIME[m].background);
            const QString base = QStringLiteral("background: %1; border-radius: 2px;").arg(bg);
            s[size_t(m * 4 + 0)] = base + QStringLiteral(" border: none;");
            s[size_t(m * 4 + 1)] = base + QStringLiteral(" border: 2px solid #074F82;");
            s[size_t(m * 4 + 2)] = base + QStringLiteral(" border: none; border-left: 3px solid #e74c3c;");
            // A marked cell looks the same under the mouse, which lets the enter and leave
            // handlers skip restyling it.
            s[size_t(m * 4 + 3)] = s[size_t(m * 4 + 2)];
        }
        return s;
    }();
    // A mode outside 1 to 3 is drawn with the third regime, which keeps the index inside the
    // array.
    const int m = (mode >= 1 && mode <= 3) ? mode - 1 : 2;
    return sheets[size_t(m * 4 + (marker ? 2 : 0) + (hover ? 1 : 0))];
}

QLabel *grid_label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("background: %1; color: white; font-weight: 700; font-size: 10px;"
                                    " border-radius: 2px;")
                         .arg(QLatin1String(C_HG_DEEPER)));
    return l;
}

}  // namespace

QString schedule_unread_text(const QList<int> &unread)
{
    // When no slot answered, the whole programme is reported as unread instead of listing every
    // number.
    if (unread.size() >= SCHEDULE_SLOTS)
        return QStringLiteral("⚠  Programme horaire non lu (pas de réponse du contrôleur). "
                              "Actualisez avant de le modifier.");
    QStringList n;
    for (int s : unread)
        n.append(QString::number(s));
    return QStringLiteral("⚠  Lecture incomplète : slot(s) %1 sans réponse du contrôleur, la liste peut être "
                          "incomplète. Actualisez avant de la modifier.")
        .arg(n.join(QStringLiteral(", ")));
}

// ---------------------------------------------------------------- ScheduleCell

ScheduleCell::ScheduleCell(int day, int hour, QWidget *parent) : QFrame(parent), _day(day), _hour(hour)
{
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    _restyle();
}

void ScheduleCell::set_mode(int mode, bool has_transition)
{
    // Setting a style sheet is costly, so an unchanged cell is left alone. The first call goes
    // through even if the values equal the initial ones, because the tooltip names no regime until
    // then.
    const bool changed = !_painted || mode != _mode || has_transition != _has_transition;
    _mode = mode;
    _has_transition = has_transition;
    // Must be set before _restyle, which reads it to decide whether the tooltip shows the regime.
    _painted = true;
    if (changed)
        _restyle();
}

void ScheduleCell::_restyle()
{
    setStyleSheet(cell_sheet(_mode, _has_transition, _hover));
    QString tip = QStringLiteral("%1 %2h").arg(schedule_day_name(_day)).arg(_hour, 2, 10, QLatin1Char('0'));
    if (_painted)
        tip += QStringLiteral(" → ") + QString::fromUtf8(schedule_regime(_mode).label);
    setToolTip(tip);
}

void ScheduleCell::mousePressEvent(QMouseEvent *event)
{
    // The button is not looked at, so a right click opens the dialog like a left one.
    Q_EMIT clicked(_day, _hour);
    event->accept();
}

void ScheduleCell::enterEvent(QEnterEvent *event)
{
    // Recorded even for a marked cell, so that a set_mode that removes the marker under the mouse
    // picks the hovered sheet.
    _hover = true;
    if (!_has_transition)
        _restyle();
    QFrame::enterEvent(event);
}

void ScheduleCell::leaveEvent(QEvent *event)
{
    _hover = false;
    if (!_has_transition)
        _restyle();
    QFrame::leaveEvent(event);
}

// ---------------------------------------------------------------- ScheduleTab

ScheduleTab::ScheduleTab(AppCore *app, DeviceRunner *runner, QWidget *parent)
    : TimeprogTab(parent), _editor(new ScheduleEditor(app, this))
{
    _editor->set_runner(runner);
    _schedule_data.fill(SCHEDULE_DEFAULT_MODE);
    _build_page({QStringLiteral("tr_panel"), QStringLiteral("Transitions actives"), SCHEDULE_MAX_TRANSITIONS,
                 QStringLiteral("Effacer toutes les transitions horaires ?")});
    connect(_editor, &ScheduleEditor::show_warning, this, [this](const QString &title, const QString &text) {
        timeprog_box(this, QMessageBox::Warning, title, text);
    });
    connect(_editor, &ScheduleEditor::show_info, this, [this](const QString &title, const QString &text) {
        timeprog_box(this, QMessageBox::Information, title, text);
    });
    connect(_editor, &ScheduleEditor::unread_changed, this, &ScheduleTab::_on_unread);
    redraw();
}

QWidget *ScheduleTab::_build_tool_row()
{
    auto *row = new QWidget(this);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(_make_warn_label(QStringLiteral("⚠️  Modifications non sauvegardées"), row));
    h->addWidget(_make_hint(QStringLiteral("Clic sur une cellule : ajouter / modifier une transition"), row));
    h->addStretch(1);
    h->addWidget(_make_refresh_button(row));
    _btn_copy = timeprog_tool_button(QStringLiteral("📋 Copier jour…"), "refresh", nullptr, row);
    _btn_copy->setToolTip(
        QStringLiteral("Recopier le programme d'un jour sur d'autres jours (ex. Lundi → Mardi-Vendredi)"));
    connect(_btn_copy, &QPushButton::clicked, this, &ScheduleTab::_on_copy_day);
    h->addWidget(_btn_copy);
    _make_save_erase_buttons(row);
    h->addWidget(_btn_save);
    h->addWidget(_btn_erase);
    return row;
}

QWidget *ScheduleTab::_build_legend()
{
    return timeprog_legend(SCHEDULE_REGIME, this);
}

QWidget *ScheduleTab::_build_view()
{
    _grid_scroll = new QScrollArea(this);
    // Leaves room for cells of 30 pixels: 24 * 30 = 720, plus 72 for the day names, 24 gaps of 1
    // and 8 of margins make 824.
    _grid_scroll->setMinimumWidth(830);
    _grid_scroll->setWidgetResizable(true);
    _grid_scroll->setFrameShape(QFrame::NoFrame);
    _grid_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _grid_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *host = new QWidget(_grid_scroll);
    _grid = new QGridLayout(host);
    _grid->setSpacing(1);
    _grid->setContentsMargins(4, 4, 4, 4);
    _grid->addWidget(new QWidget(host), 0, 0);
    for (int h = 0; h < 24; ++h) {
        QLabel *l = grid_label(QStringLiteral("%1h").arg(h, 2, 10, QLatin1Char('0')), host);
        l->setFixedSize(30, 24);
        _hour_labels.append(l);
        _grid->addWidget(l, 0, h + 1);
    }
    for (int d = 0; d < 7; ++d) {
        QLabel *l = grid_label(schedule_day_name(d), host);
        l->setFixedSize(DAY_LABEL_W, 30);
        _day_labels.append(l);
        _grid->addWidget(l, d + 1, 0);
        for (int h = 0; h < 24; ++h) {
            auto *c = new ScheduleCell(d, h, host);
            // Cells are stored by day * 24 + hour, the same order as the week arrays in
            // _rebuild_grid_from_transitions. Day 1 at 5h is cell 29.
            _cells[size_t(d * 24 + h)] = c;
            _grid->addWidget(c, d + 1, h + 1);
            connect(c, &ScheduleCell::clicked, this, &ScheduleTab::_on_cell_click);
        }
    }
    // Row 8 and column 25 lie just past the last day and hour. They absorb the spare space, so the
    // cells stay packed at the top left.
    _grid->setRowStretch(8, 1);
    _grid->setColumnStretch(25, 1);
    _grid_scroll->setWidget(host);
    return _grid_scroll;
}

namespace {
const QString SCHEDULE_READ_KEY = QStringLiteral("__schedule_read__");
}

QVariantMap ScheduleTab::window_read(const DeviceJob &job, bool &failed)
{
    // Uses no widget and no member of the tab; the result travels to apply_window_read in the
    // returned map.
    ScheduleReadResult r;
    if (job.dvk())
        r = read_schedule_slots(*job.dvk(), job.tout());
    else
        for (int slot = 1; slot <= SCHEDULE_SLOTS; ++slot)
            r.unread_slots.append(slot);
    failed = r.all_failed();
    return {{SCHEDULE_READ_KEY, QVariant::fromValue(r)}};
}

void ScheduleTab::apply_window_read(const QVariantMap &data)
{
    // A map without this key is ignored. Otherwise value() would yield a default result, and the
    // editor would take it for a real read.
    if (data.contains(SCHEDULE_READ_KEY))
        _editor->take_read(data.value(SCHEDULE_READ_KEY).value<ScheduleReadResult>());
}

void ScheduleTab::_on_unread(const QList<int> &unread)
{
    _unread_lbl->setText(schedule_unread_text(unread));
    // An empty list hides the banner, so the text set just above does not matter in that case.
    _unread_lbl->setVisible(!unread.isEmpty());
}

void ScheduleTab::_rebuild_grid_from_transitions()
{
    // Modes and markers come from one copy of the list, so a cell's colour and its marker describe
    // the same programme.
    const ScheduleTransitions list = sched_transitions();
    _schedule_data = schedule_week_modes(list);
    const auto marks = schedule_week_markers(list);
    for (int p = 0; p < SCHEDULE_WEEK_HOURS; ++p)
        _cells[size_t(p)]->set_mode(_schedule_data[size_t(p)], marks[size_t(p)]);
}

QWidget *ScheduleTab::_make_row(const ScheduleTransition &t)
{
    const ScheduleRegime &r = schedule_regime(t.mode);
    const TimeprogRow tr = timeprog_row(QStringLiteral("tr_row"), 4, r.background, QMargins(0, 0, 4, 0));
    QFrame *row = tr.frame;
    row->setFixedHeight(50);

    auto *body = new QVBoxLayout;
    body->setSpacing(2);
    auto *top = new QHBoxLayout;
    auto *time = new QLabel(schedule_hhmm(t.time_sec), row);
    time->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(QLatin1String(C_TEXT)));
    top->addWidget(time);
    top->addWidget(make_mode_badge(QString::fromUtf8(r.label), r.background, r.text, row));
    top->addStretch(1);
    body->addLayout(top);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(2);
    static constexpr const char *letters[7] = {"L", "M", "M", "J", "V", "S", "D"};
    for (int d = 0; d < 7; ++d) {
        auto *chip = new QLabel(QLatin1String(letters[d]), row);
        chip->setFixedSize(16, 16);
        chip->setAlignment(Qt::AlignCenter);
        // Bit d of the mask stands for day d, with Monday as bit 0: a mask of 31 lights the first
        // five letters.
        const bool on = t.days_mask & (1 << d);
        chip->setStyleSheet(on ? QStringLiteral("border: 1px solid #0D88D3; border-radius: 8px; color: #0D88D3;"
                                                " font-size: 9px; font-weight: 700;")
                               : QStringLiteral("color: #aaa; font-size: 9px;"));
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    body->addLayout(chips);
    tr.layout->addLayout(body, 1);

    const TimeprogRowButtons buttons = timeprog_row_buttons(tr);
    // The lambda holds its own copy of the transition, since the list it came from is gone by the
    // time the button is clicked. The dialog opens on the first day in the mask, so 20 (bits 2 and
    // 4) gives day 2; the search stops at 6 even if no bit is set.
    connect(buttons.edit, &QPushButton::clicked, this, [this, t] {
        int day = 0;
        while (day < 6 && !(t.days_mask & (1 << day)))
            ++day;
        // The time is cut to its hour and held at 23, the last column: 5400 s gives 1, and 86400 s
        // gives 23 instead of 24.
        _open_dialog(day, int(std::min<qint64>(t.time_sec / 3600, 23)), t);
    });
    connect(buttons.remove, &QPushButton::clicked, this, [this, t] { _editor->_delete_transition(t); });
    return row;
}

void ScheduleTab::_refresh_transitions_panel()
{
    // Only the display is sorted; the editor's own order is left as it is.
    const ScheduleTransitions list = schedule_sorted_by_time(sched_transitions());
    QList<QWidget *> rows;
    for (const ScheduleTransition &t : list)
        rows.append(_make_row(t));
    timeprog_replace_rows(_rows_layout, rows);
    timeprog_set_counter(_counter_lbl, list.size(), SCHEDULE_MAX_TRANSITIONS, QStringLiteral("transitions"));
}

void ScheduleTab::_on_cell_click(int day, int hour)
{
    const ScheduleTransitions list = sched_transitions();
    // Only a transition exactly on the hour matches: a click on 8h looks for 28800 s.
    const qint64 at = qint64(hour) * 3600;
    std::optional<ScheduleTransition> found;
    for (const ScheduleTransition &t : list)
        if (t.time_sec == at && (t.days_mask & (1 << day))) {
            found = t;
            break;
        }
    // If the clicked day has none, a transition at the same hour on other days is opened, so the
    // click edits it rather than starting a second one at that time.
    if (!found)
        for (const ScheduleTransition &t : list)
            if (t.time_sec == at) {
                found = t;
                break;
            }
    // The limit stops additions only; with a full list, an existing transition can still be opened
    // and changed.
    if (!found && list.size() >= SCHEDULE_MAX_TRANSITIONS) {
        timeprog_box(this, QMessageBox::Warning, QStringLiteral("Limite atteinte"),
                     QStringLiteral("Maximum %1 transitions.\nSupprimez-en une avant d'ajouter.")
                         .arg(SCHEDULE_MAX_TRANSITIONS));
        return;
    }
    _open_dialog(day, hour, found);
}

void ScheduleTab::_open_dialog(int day, int hour, const std::optional<ScheduleTransition> &existing)
{
    // The dialog lives on the stack and exec() blocks until it closes, so write_transition is
    // called while it still exists. An empty edited means a new transition.
    TransitionDialog dlg(day, hour, existing, this);
    connect(&dlg, &TransitionDialog::validated, this,
            [this](const ScheduleTransition &added, const std::optional<ScheduleTransition> &edited) {
                _editor->write_transition(added, edited);
            });
    dlg.exec();
}

void ScheduleTab::_on_copy_day()
{
    _CopyDayDialog dlg(this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    const int source = dlg.source_day();
    const QList<int> targets = dlg.target_days();
    if (targets.isEmpty())
        return;
    const QString day = QString::fromUtf8(SCHEDULE_DAYS[source]);
    const ScheduleTransitions list = sched_transitions();
    // A source day whose bit is in no mask ends the copy here, before the question about
    // overwriting the target days is asked.
    const bool has_source = std::any_of(list.cbegin(), list.cend(),
                                        [source](const ScheduleTransition &t) { return t.days_mask & (1 << source); });
    if (!has_source) {
        timeprog_box(this, QMessageBox::Information, QStringLiteral("Copier jour"),
                     QStringLiteral("Aucune transition n'est programmée pour %1.").arg(day));
        return;
    }
    QStringList names;
    for (int d : targets)
        names.append(QString::fromUtf8(SCHEDULE_DAYS[d]));
    const QString question = QStringLiteral("Recopier le programme de <b>%1</b> sur :<br><b>%2</b> ?<br><br>"
                                            "Le programme actuel de ces jours sera <b>écrasé</b>.")
                                 .arg(day, names.join(QStringLiteral(", ")));
    if (timeprog_confirm(this, QStringLiteral("Confirmation"), question, true))
        _editor->_apply_copy_day(source, targets);
}

void ScheduleTab::_refit_cells()
{
    // Resize events can arrive before the grid exists or while it is hidden; showEvent then does
    // the fitting.
    if (!_grid_scroll || !_grid_scroll->isVisible())
        return;
    const QMargins m = _grid->contentsMargins();
    // What remains for the hours after the margins, the day names and the 24 gaps between 25
    // columns. A viewport of 1000 pixels leaves 1000 - 8 - 72 - 24 = 896, so each cell gets 37.
    const int avail = _grid_scroll->viewport()->width() - m.left() - m.right() - DAY_LABEL_W - _grid->horizontalSpacing() * 24;
    // Cells stay square and never go below 24 pixels; in a narrower view the horizontal scroll bar
    // takes over.
    const int side = std::max(24, avail / 24);
    for (ScheduleCell *c : _cells)
        c->setFixedSize(side, side);
    // Day names follow the cells in height only, and the hour labels below in width only, so both
    // stay aligned with the grid.
    for (QLabel *l : std::as_const(_day_labels))
        l->setFixedHeight(side);
    for (QLabel *l : std::as_const(_hour_labels))
        l->setFixedWidth(side);
}

void ScheduleTab::resizeEvent(QResizeEvent *event)
{
    ControlTab::resizeEvent(event);
    _refit_cells();
}

void ScheduleTab::showEvent(QShowEvent *event)
{
    ControlTab::showEvent(event);
    // The zero timer waits for the event loop, when the layout has had a chance to give the
    // viewport its real width. Passing this as context drops the call if the tab is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { _refit_cells(); });
}
