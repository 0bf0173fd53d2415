#pragma once

// What the schedule and calendar pages share: the page's frame (tool row,
// read banner, legend, then the view beside the side panel), the not-saved
// banner and the controller it belongs to, the refresh, save and erase
// buttons, and the error boxes of their editor.

#include "shell/pending_owner.h"
#include "shell/qt_tab_contract.h"
#include "timeprog/timeprog_editor.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The texts and limit that tell one page's frame from the other's.
struct TimeprogPageText
{
    QString panel_name;  // the side panel's object name
    QString panel_title;
    int max = 0;             // entries the controller holds
    QString erase_question;  // asked before "🗑️ Effacer tout"
};

class TimeprogTab : public ControlTab, public EditingTab, public RefreshableTab, public ModelBoundTab
{
    Q_OBJECT
public:
    virtual TimeprogEditor *editor() const = 0;

    // Tab contract.
    void show_pending(bool on) override;
    bool pending_shown() const override;
    // Only to tell which controller the not-saved banner belongs to.
    void set_model(DataModel *model) override;
    void set_suppress_errors(bool on) { editor()->set_suppress_errors(on); }
    void _on_refresh() override { editor()->start_refresh(); }
    // The window's store to flash got no answer: it may have been done, and
    // the flash cannot be read back. With unsaved changes shown, the list is
    // read again (what a store copies) and the banner stays until a store
    // is answered.
    void store_unanswered();
    void _on_erase_all();

    QLabel *_warn_lbl = nullptr;
    QLabel *_unread_lbl = nullptr;
    QLabel *_counter_lbl = nullptr;
    QPushButton *_btn_refresh = nullptr;
    QPushButton *_btn_save = nullptr;
    QPushButton *_btn_erase = nullptr;
    QVBoxLayout *_rows_layout = nullptr;  // the panel's rows

Q_SIGNALS:
    void show_error(const QString &title, const QString &text);
    // A refresh has ended and its list is shown.
    void refresh_done();

protected:
    using ControlTab::ControlTab;

    // From the subclass's constructor, once its editor exists: builds the page
    // through the three builders below and wires the editor to it.
    void _build_page(const TimeprogPageText &text);
    // Pieces of the subclass's tool row, in the row's order.
    QLabel *_make_warn_label(const QString &text, QWidget *row);
    QLabel *_make_hint(const QString &text, QWidget *row);
    QPushButton *_make_refresh_button(QWidget *row);
    void _make_save_erase_buttons(QWidget *row);

private:
    virtual QWidget *_build_tool_row() = 0;
    virtual QWidget *_build_legend() = 0;
    virtual QWidget *_build_view() = 0;  // beside the side panel, taking the spare width

    void _on_model_value(const QString &key, const QString &text);
    void _on_show_error(const QString &title, const QString &text);

    QString _erase_question;
    QPointer<DataModel> _model;
    PendingOwner _pending_owner;  // the controller the not-saved banner belongs to
};
