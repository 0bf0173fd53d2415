#pragma once

// The control window's COMMUNICATION tab: Bluetooth, Ethernet and BACnet cards
// on the tabs' page scaffold (shell/qt_tab_page.h).

#include "shell/qt_tab_contract.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AppCore;
class DataModel;
class QLabel;
class QPushButton;
class QWidget;

class CommunicationTab : public ControlTab, public ModelBoundTab, public FieldTab
{
    Q_OBJECT
public:
    CommunicationTab(AppCore *app_core, DataModel *model, QWidget *parent = nullptr);
    ~CommunicationTab() override;

    void set_model(DataModel *model) override;
    QHash<QString, QLabel *> value_labels() const override { return _fields; }
    void update_field(const QString &key, const QString &text) override;

    QPushButton *refresh_button() const { return _btn_refresh; }
    QPushButton *restart_button() const { return _btn_restart; }
    // The master-link row (its line, label and value), shown for a slave only.
    QWidget *link_row() const { return _link_row; }

public Q_SLOTS:
    void _on_value(const QString &key, const QString &text);

Q_SIGNALS:
    void show_warning(const QString &title, const QString &text);

private:
    void _set_field(const QString &key, const QString &text);
    void _refresh_bacnet();
    void _restart_ble();

    AppCore *_app;
    QPointer<DataModel> _model;
    QMetaObject::Connection _model_conn;
    QHash<QString, QLabel *> _fields;
    QPushButton *_btn_refresh = nullptr;
    QPushButton *_btn_restart = nullptr;
    QWidget *_link_row = nullptr;
};

class DeviceJob;
class TabHost;

// The window's read of the tab's addresses and names, and its result on the GUI thread.
QVariantMap comm_window_read(const QString &key, const DeviceJob &job);
void comm_apply_read(TabHost &host, ControlTab *tab, const QString &key, const QVariantMap &data);
