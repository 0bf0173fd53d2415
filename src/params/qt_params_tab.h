#pragma once

// The PARAMÈTRES tab: every parameter of the table in one card per group,
// searched on code and title, edited one at a time (an IPv4 pair as one
// address), written in the background, with an undo stack of the last ten
// writes and the not-saved and restart banners. Reading, storing and the
// factory restore are the control window's: the tab asks by signals.

#include "link/app_configs.h"
#include "params/param_write_check.h"
#include "shell/pending_owner.h"
#include "params/qt_param_dialogs.h"
#include "shell/qt_tab_contract.h"

#include <QFrame>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class AppCore;
class Card;
class DataModel;
class DeviceRunner;
class QLineEdit;
class QMenu;
class QPushButton;
class ValueLabel;

// One undo step: the word a write replaced, to write back.
struct _UndoEntry
{
    QString name;
    int conn = 0;
    quint16 old_raw = 0;
    QString old_display;
    QString new_display;
    quint64 id = 0;  // a failed write removes its own entry, wherever it is
};

// A row that reports left presses and shows whether it is selected.
class _ClickableRow : public QFrame
{
    Q_OBJECT
public:
    explicit _ClickableRow(QWidget *parent = nullptr, const QString &background = QStringLiteral("transparent"));

    void setSelected(bool on);
    bool isSelected() const { return _selected; }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    void _restyle();

    QString _background;
    bool _selected = false;
    bool _hover = false;
};

// Row tooltip: code and title, description, range, restart line; escaped.
QString _param_tooltip_html(const QString &code, const ParamRow &cfg);

// The first whole number of a text, taken modulo 65536 (an address half).
std::optional<quint16> _first_word(const QString &text);

// The edit dialogs' factory read on the core's current link, on the GUI
// thread, with max(0.5 s, 5 × the reply time-out); nothing without a link.
FactoryReader core_factory_reader(AppCore *core);

class ParametresTab : public ControlTab, public ModelBoundTab, public EditingTab
{
    Q_OBJECT
public:
    static constexpr int UNDO_MAX = 10;
    // Key of a read result: the groups that gave no reply.
    static inline const QString SILENT_GROUPS = QStringLiteral("__silent_groups__");

    // Writes go through runner (the window's); without one, through a
    // runner of the tab's own on the core.
    ParametresTab(AppCore *core, DataModel *model, DeviceRunner *runner = nullptr, QWidget *parent = nullptr);
    ~ParametresTab() override;

    void set_model(DataModel *model) override;
    QHash<QString, QLabel *> value_labels() const override;
    void reset_after_logout() override;
    void show_pending(bool on) override;
    bool pending_shown() const override;

    void _on_value(const QString &key, const QString &text);

    // Undo of the newest entry (button, Ctrl+Z), of the k newest, and
    // emptying the stack without writing.
    void undo_last();
    void undo_many(int k);
    void clear_undo();
    const std::vector<_UndoEntry> &undo_stack() const { return _undo; }
    // The right-click menu of the undo button, as it would open now.
    QMenu *_build_undo_menu(QWidget *parent);

    // Names the groups that the last read left unanswered (their rows show
    // older texts); an empty list hides the notice.
    void show_silent_groups(const QList<int> &groups);

    // The dotted address of a pair from the model ("--" when it cannot be formed).
    QString _pair_text(const QString &low_code) const;

    QHash<QString, QLabel *> _rows;
    QLabel *_warn_lbl = nullptr;
    QLabel *_reboot_lbl = nullptr;
    QLabel *_silent_lbl = nullptr;
    QPushButton *_btn_undo = nullptr;
    QLineEdit *_search = nullptr;
    QPointer<DataModel> _model;

    _ClickableRow *row_frame(const QString &code) const { return _row_frames.value(code); }
    Card *group_card(int group) const { return _cards.value(group); }

Q_SIGNALS:
    void _write_finished();
    void _write_failed();

private:
    void _build();
    void _add_row(Card *card, const ParamRow &cfg);
    void _on_row_clicked(const QString &code);
    void _edit_param(const QString &code);
    void _edit_pair(const QString &low_code);
    // An address pair on its way to the controller: the halves to write, low
    // first, and what is known of them so far.
    struct PairWrite
    {
        QString low, high;  // the pair's codes
        std::vector<std::pair<QString, quint16>> halves;
        size_t done = 0;    // halves known written, from the first
        bool late = false;  // one of them found written only by a read
        // The not-saved banner as the first half without any answer found
        // it, and the last show_pending made for such a half (-1: none).
        bool banner_was_shown = false;
        int banner_epoch = -1;
        int gen = 0;
    };
    struct PairStep;
    void _write_pair(const PairWrite &p);
    // A half that neither its reply nor its read-back settled: read again later.
    void _recheck_pair(const PairWrite &p);
    void _pair_step_done(PairWrite p, const PairStep &s, bool rechecked);
    void _pair_finished(const PairWrite &p, CheckedWrite::Outcome stop);
    void _write(const ParamRow &cfg, int raw, const QString &display, quint64 undo_id);
    // A write that neither its reply nor its read-back settled: read again later.
    void _settle_unknown(const QString &code, int raw, const QString &display, quint64 undo_id);
    void _write_settled(const QString &code, const QString &display, quint64 undo_id, const CheckedWrite &w);
    // A write without a reply in time: _write_failed unless it was written
    // late, and the box saying what the controller holds (queued).
    void _tell_unanswered(CheckedWrite::Outcome outcome, const QString &what);
    void _apply_search(const QString &text);
    quint64 _push_undo(_UndoEntry entry);
    void _remove_undo(quint64 id);
    void _set_undo_new_display(quint64 id, const QString &text);
    void _refresh_undo_button();
    void _undo_one(int chain_left);
    void _undo_settled(const _UndoEntry &entry, const QString &target, int chain_left, const CheckedWrite &w);
    void _show_undo_menu(const QPoint &pos);
    void _show_reboot_banner();

    const ParamTable *_config = nullptr;
    AppCore *_core = nullptr;
    std::unique_ptr<DeviceRunner> _own_runner;
    DeviceRunner *_runner = nullptr;
    // Bumped with each new model: results of writes started before are not
    // applied to the new connection.
    int _model_gen = 0;
    PendingOwner _pending_owner;  // the controller the not-saved banner belongs to
    int _pending_epoch = 0;       // moved on by each show_pending
    PendingOwner _reboot_owner;   // and the restart banner
    quint64 _next_undo_id = 1;
    std::vector<_UndoEntry> _undo;
    QHash<QString, _ClickableRow *> _row_frames;
    QHash<int, Card *> _cards;
    QPointer<_ClickableRow> _selected;
    // Low-half code to (low, high) of each address pair.
    QHash<QString, std::pair<QString, QString>> _pairs;
    QHash<QString, QString> _pair_of_half;
    struct SearchEntry
    {
        QString code;
        QString title;
        _ClickableRow *row = nullptr;
        QWidget *separator = nullptr;
        int group = 0;
    };
    std::vector<SearchEntry> _index;
};
