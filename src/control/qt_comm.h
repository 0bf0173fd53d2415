#pragma once

// The control window's COMMUNICATION tab, and the page scaffold it shares with
// the INFO tab: a refresh row over a scroll area of cards made of label/value rows.

#include "shell/qt_tab_contract.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AppCore;
class DataModel;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tab_scaffold {

// Outer layout (the tab's top-level vertical layout), frameless scroll area,
// the "🔄 Actualiser" row; gives the content layout the cards go into.
QVBoxLayout *build(ControlTab *tab, QPushButton **refresh_button);

// The gradient title bar that opens a card without title: the title takes the
// free width, the button sits at the right on a ground of rgb "r,g,b".
QFrame *title_bar(const QString &object_name, const QString &title, QPushButton *button,
                  const QString &button_rgb);

// Thin horizontal line between rows.
QFrame *hsep();

// One row: the label (200 px wide), a stretch, the value ("--" at first),
// right-aligned. Values are shown as plain text: they come from the controller.
QWidget *value_row(const QString &label, const QString &label_style, const QString &value_style, QLabel **value);

// Modal boxes with plain-text contents.
void warning_box(QWidget *parent, const QString &title, const QString &text);
bool ask_yes_no(QWidget *parent, const QString &title, const QString &text);

} // namespace tab_scaffold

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
