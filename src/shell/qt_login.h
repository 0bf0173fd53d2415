#pragma once

// The form that connects a connection core to one controller over TCP,
// RS-485 or Bluetooth LE. The control window embeds it as a plain child widget
// in its login overlay; it exchanges no DVK frame itself.

#include "link/qt_workers.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(AppCore *core, bool tcp_only = false, QWidget *parent = nullptr);

    // Embedded, the form has no cancel action: the overlay that hosts it
    // handles Escape, so the dialog must never hide itself on it.
    void reject() override;

Q_SIGNALS:
    // Once per successful attempt, with the core the dialog was given and
    // "tcp", "rs485" or "ble"; the dialog then accepts.
    void connected(AppCore *core, const QString &mode);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _build_ui(bool tcp_only);
    QString _mode() const;
    void _on_mode_changed();
    void _check_fields();
    void _refresh_ports();
    void _scan_ble();
    void _restore_scan_button();
    // The single road to an attempt (button, Return): only while the connect
    // button is enabled and no attempt runs.
    void _request_attempt();
    void _try_connect();
    bool _connect_tcp();
    bool _connect_rs485();
    bool _connect_ble();
    void _set_form_enabled(bool enabled);
    // After a refused attempt: the keyboard goes to what the user must change.
    void _focus_field_to_correct();
    void _show_error(const QString &text);

    AppCore *_core;
    bool _attempting = false;

    QRadioButton *_rb_tcp = nullptr;
    QRadioButton *_rb_rs485 = nullptr;
    QRadioButton *_rb_ble = nullptr;
    QWidget *_tcp_row = nullptr;
    QWidget *_rs485_row = nullptr;
    QWidget *_ble_block = nullptr;
    QComboBox *_ip_combo = nullptr;
    QComboBox *_port_combo = nullptr;
    QPushButton *_refresh_btn = nullptr;
    QPushButton *_scan_btn = nullptr;
    QComboBox *_ble_combo = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_connect_btn = nullptr;
};
