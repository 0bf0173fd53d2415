#pragma once

// The control window's INFO tab: identity, state and software of the
// controller, and a restart of the controller that ends the connection.

#include "shell/qt_tab_contract.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>

class AppCore;
class DataModel;
class QLabel;
class QPushButton;

class InfoTab : public ControlTab, public ModelBoundTab, public FieldTab
{
    Q_OBJECT
public:
    InfoTab(AppCore *app_core, DataModel *model, QWidget *parent = nullptr);
    ~InfoTab() override;

    void set_model(DataModel *model) override;
    QHash<QString, QLabel *> value_labels() const override { return _fields; }
    void update_field(const QString &key, const QString &text) override;

    QPushButton *refresh_button() const { return _btn_refresh; }
    QPushButton *restart_button() const { return _btn_restart; }

public Q_SLOTS:
    void _on_value(const QString &key, const QString &text);

Q_SIGNALS:
    void show_warning(const QString &title, const QString &text);

private:
    void _restart_controller();

    AppCore *_app;
    QPointer<DataModel> _model;
    QMetaObject::Connection _model_conn;
    QHash<QString, QLabel *> _fields;
    QPushButton *_btn_refresh = nullptr;
    QPushButton *_btn_restart = nullptr;
};

class DeviceJob;
class TabHost;

// The window's read of the controller's identity and software, and its result
// on the GUI thread (also the header's badges).
QVariantMap info_window_read(const QString &key, const DeviceJob &job);
void info_apply_read(TabHost &host, ControlTab *tab, const QString &key, const QVariantMap &data);
