#pragma once

// The control window's INFO tab: identity, state and software of the
// controller, and a restart of the controller that ends the connection.

#include "shell/qt_tab_contract.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AppCore;
class DeviceRunner;
class DataModel;
class QLabel;
class QPushButton;

class InfoTab : public ControlTab, public ModelBoundTab, public FieldTab
{
    Q_OBJECT
public:
    // Device work goes through runner (the window's); without one the tab
    // runs it on the core's current connection.
    InfoTab(AppCore *app_core, DataModel *model, DeviceRunner *runner = nullptr, QWidget *parent = nullptr);
    ~InfoTab() override;

    void set_model(DataModel *model) override;
    QHash<QString, QLabel *> value_labels() const override { return _fields; }
    void update_field(const QString &key, const QString &text) override;

    // Asked after the restart is confirmed and before it is sent; false stops
    // the restart. The window gives its unsaved-changes question here: once the
    // controller restarts the link is gone and the lost-connection logout asks nothing.
    void set_restart_guard(std::function<bool()> guard) { _restart_guard = std::move(guard); }

    QPushButton *refresh_button() const { return _btn_refresh; }
    QPushButton *restart_button() const { return _btn_restart; }

public Q_SLOTS:
    void _on_value(const QString &key, const QString &text);

Q_SIGNALS:
    void show_warning(const QString &title, const QString &text);

private:
    void _restart_controller();

    AppCore *_app;
    DeviceRunner *_runner = nullptr;
    std::unique_ptr<DeviceRunner> _own_runner;
    QPointer<DataModel> _model;
    QMetaObject::Connection _model_conn;
    QHash<QString, QLabel *> _fields;
    QPushButton *_btn_refresh = nullptr;
    QPushButton *_btn_restart = nullptr;
    std::function<bool()> _restart_guard;
};
