#pragma once

// The CONSIGNES tab: the seven temperature setpoints of group 0, each edited
// through the numeric dialog and written in the background. It shows the same
// model keys as the parameters tab, so an edit in one shows in the other.

#include "link/app_configs.h"
#include "params/param_write_check.h"
#include "shell/pending_owner.h"
#include "shell/qt_tab_contract.h"

#include <QHash>
#include <QPointer>

#include <memory>

class AppCore;
class DataModel;
class DeviceRunner;
class _ClickableRow;

class ConsignesTab : public ControlTab, public ModelBoundTab, public EditingTab
{
    Q_OBJECT
public:
    // Writes go through runner (the window's); without one, through a
    // runner of the tab's own on the core.
    ConsignesTab(AppCore *core, DataModel *model, DeviceRunner *runner = nullptr, QWidget *parent = nullptr);
    ~ConsignesTab() override;

    void set_model(DataModel *model) override;
    QHash<QString, QLabel *> value_labels() const override;
    void show_pending(bool on) override;
    bool pending_shown() const override;

    void _on_value(const QString &key, const QString &text);

    QHash<QString, QLabel *> _rows;
    QLabel *_warn_lbl = nullptr;
    QPointer<DataModel> _model;

    _ClickableRow *row_frame(const QString &code) const { return _row_frames.value(code); }

private:
    void _build();
    void _on_row_clicked(const QString &code);
    void _edit(const QString &code);
    // A write that neither its reply nor its read-back settled: read again later.
    void _settle_unknown(const QString &code, int raw, const QString &display);
    void _write_settled(const QString &code, const QString &display, const CheckedWrite &w);

    const ParamTable *_config = nullptr;
    AppCore *_core = nullptr;
    std::unique_ptr<DeviceRunner> _own_runner;
    DeviceRunner *_runner = nullptr;
    int _model_gen = 0;
    PendingOwner _pending_owner;  // the controller the not-saved banner belongs to
    int _pending_epoch = 0;       // moved on by each show_pending
    QHash<QString, _ClickableRow *> _row_frames;
    QPointer<_ClickableRow> _selected;
};
