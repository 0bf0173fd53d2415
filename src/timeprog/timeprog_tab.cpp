/*
 * Assembles a page's frame from the pieces its subclass builds, then ties it to the editor: the
 * refresh and confirmed erase buttons start sequences there, and the editor's signals come back to
 * redraw the page, report an error or switch the not-saved banner. Showing the banner also notes
 * the current model as its owner, so that a later model value can take it down. The subclass's
 * tool row has to create the warning label, as the banner's methods use it directly.
 */
#include "timeprog/timeprog_tab.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "shell/tab_model_hook.h"
#include "timeprog/timeprog_boxes.h"
#include "timeprog/timeprog_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Calls editor() and the three builders, which are pure virtual in this class, so it can only run
// once the subclass's own constructor is under way.
void TimeprogTab::_build_page(const TimeprogPageText &text)
{
    _erase_question = text.erase_question;
    setObjectName(QStringLiteral("tab_content"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(12, 8, 12, 8);
    lay->setSpacing(8);
    lay->addWidget(_build_tool_row());
    _unread_lbl = timeprog_read_banner(this);
    lay->addWidget(_unread_lbl);
    lay->addWidget(_build_legend());
    auto *content = new QHBoxLayout;
    content->setSpacing(10);
    content->addWidget(_build_view(), 1);
    const TimeprogPanel p = timeprog_side_panel(text.panel_name, text.panel_title, text.max, this);
    _rows_layout = p.rows;
    _counter_lbl = p.counter;
    content->addWidget(p.frame);
    lay->addLayout(content, 1);

    TimeprogEditor *e = editor();
    // Errors pass through the tab's own signal before the box, so a listener on the tab hears of
    // them even while the box is suppressed.
    connect(e, &TimeprogEditor::show_error, this, &TimeprogTab::show_error);
    connect(this, &TimeprogTab::show_error, this, &TimeprogTab::_on_show_error);
    connect(e, &TimeprogEditor::refresh_done, this, &TimeprogTab::refresh_done);
    connect(e, &TimeprogEditor::list_changed, this, [this] { redraw(); });
    connect(e, &TimeprogEditor::pending_requested, this, &TimeprogTab::show_pending);
}

QLabel *TimeprogTab::_make_warn_label(const QString &text, QWidget *row)
{
    _warn_lbl = new QLabel(text, row);
    _warn_lbl->setStyleSheet(QStringLiteral("color: #e67e22; font-weight: 700;"));
    _warn_lbl->hide();
    return _warn_lbl;
}

QLabel *TimeprogTab::_make_hint(const QString &text, QWidget *row)
{
    auto *hint = new QLabel(text, row);
    hint->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(QLatin1String(C_SUBTLE)));
    return hint;
}

QPushButton *TimeprogTab::_make_refresh_button(QWidget *row)
{
    _btn_refresh = timeprog_tool_button(QStringLiteral("🔄 Actualiser"), "refresh", nullptr, row);
    connect(_btn_refresh, &QPushButton::clicked, this, [this] { _on_refresh(); });
    return _btn_refresh;
}

void TimeprogTab::_make_save_erase_buttons(QWidget *row)
{
    _btn_save = timeprog_tool_button(QStringLiteral("💾 Enregistrer"), "save", "success", row);
    _btn_erase = timeprog_tool_button(QStringLiteral("🗑️ Effacer tout"), "erase", "danger", row);
    // Saving is only requested here; the tab itself writes nothing.
    connect(_btn_save, &QPushButton::clicked, this, &ControlTab::save_requested);
    connect(_btn_erase, &QPushButton::clicked, this, &TimeprogTab::_on_erase_all);
}

void TimeprogTab::show_pending(bool on)
{
    _warn_lbl->setVisible(on);
    if (on)
        _pending_owner.shown(_model);
}

bool TimeprogTab::pending_shown() const
{
    // Asks isHidden, not isVisible: on a page that is not the current one, isVisible is false even
    // with the banner up, and unsaved changes would be missed.
    return !_warn_lbl->isHidden();
}

void TimeprogTab::store_unanswered()
{
    if (pending_shown())
        editor()->start_read_back();
}

void TimeprogTab::set_model(DataModel *model)
{
    hand_tab_model(this, _model, model, _pending_owner, &TimeprogTab::_on_model_value);
}

void TimeprogTab::_on_model_value(const QString &key, const QString &text)
{
    // The owner is consulted only while the banner is up, and the banner goes only when it answers
    // true for this key and text.
    if (pending_shown() && _pending_owner.value(key, text))
        show_pending(false);
}

void TimeprogTab::_on_show_error(const QString &title, const QString &text)
{
    // The flag is tested when the signal arrives, not when the error arose.
    if (editor()->suppress_errors())
        return;
    timeprog_box(this, QMessageBox::Critical, title, text);
}

void TimeprogTab::_on_erase_all()
{
    if (timeprog_confirm(this, QStringLiteral("Confirmation"), _erase_question))
        editor()->erase_all();
}
