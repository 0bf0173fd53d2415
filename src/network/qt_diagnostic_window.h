#pragma once

// The modal network diagnostic: one address diagnosed step by step, its
// verdict and the repairs that fit it, and beside it the maker's controllers
// that the PC's ARP table knows.

#include "network/qt_diagnostic.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QThread>

#include <chrono>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextEdit;

class DiagnosticWindow : public QDialog
{
    Q_OBJECT
    // Set by the home window: the level the relaunch is checked against.
    Q_PROPERTY(int access_level MEMBER _access_level)
public:
    explicit DiagnosticWindow(QWidget *parent = nullptr, const QString &default_ip = QString());
    ~DiagnosticWindow() override;

    // The verdict card's texts for a verdict code.
    struct VerdictView
    {
        QString label;
        QString colour;
        QString hint;
    };
    static VerdictView _verdict_view(const QString &code, const QString &ip);
    // The action buttons a verdict offers: connect, relaunch, forced update, RS-485.
    struct Actions
    {
        bool connect = false;
        bool relaunch = false;
        bool force_update = false;
        bool rs485 = false;
    };
    static Actions _actions_for(const QString &code);

    QString default_ip;

    // --- widgets
    QLineEdit *_ip_edit = nullptr;
    QPushButton *_btn_diag = nullptr;
    QLabel *_verdict_lbl = nullptr;
    QLabel *_step_lbl = nullptr;
    QTextEdit *_log_view = nullptr;
    QFrame *_actions_card = nullptr;
    QPushButton *_btn_connect = nullptr;
    QPushButton *_btn_boot2app = nullptr;
    QPushButton *_btn_force_upd = nullptr;
    QPushButton *_btn_rs485 = nullptr;
    QLabel *_hint_lbl = nullptr;
    QPushButton *_btn_scan = nullptr;
    QLabel *_scan_lbl = nullptr;
    QTableWidget *_table = nullptr;
    QPushButton *_btn_close = nullptr;

    // The wait of each relaunch pass (tests shorten it).
    std::chrono::milliseconds _boot_pass_wait{1000};
    int _access_level = 0;

Q_SIGNALS:
    void connect_requested(const QString &ip);
    void force_update_requested(const QString &ip);
    void rs485_requested();

public Q_SLOTS:
    void _log(const QString &text, const QString &level);
    void _start_diag();
    void _start_scan();
    void _on_action_connect();
    void _on_action_force_upd();
    void _on_action_rs485();
    void _on_action_boot2app();

public:
    void done(int result) override;

private Q_SLOTS:
    void _on_step(int number, const QString &label);
    void _on_diag_done(const DiagnosticResult &result);
    void _on_boot2app_done(bool success, const QString &message);
    void _on_scan_progress(int done, int total);
    void _on_device_found(const DetectedController &controller);
    void _on_scan_done(int found);
    void _on_row_double_clicked(int row);

private:
    // One worker on its own thread; both are freed once the thread ends.
    struct Run
    {
        QPointer<QThread> thread;
        QPointer<QObject> worker;
        bool active() const { return thread != nullptr; }
    };

    void _build_ui();
    void _verdict_ui(const QString &code);
    void _apply_actions_visibility(const QString &code);
    void _set_verdict_line(const QString &text, const QString &colour);
    // The address a repair acts on: the one diagnosed; when the field was
    // changed since, only after the user agreed.
    std::optional<QString> _action_address();
    Run _start_worker(QObject *worker);
    // One journal line of the run on `ip`: its address stands in the stamp.
    void _log_run(const QString &ip, const QString &text, const QString &level);
    void _append_log(const QString &ip, const QString &text, const QString &level);
    static void _end_run(Run &run, int wait_ms);
    void _shutdown();

    Run _diag;
    Run _scan;
    Run _boot;
    QString _diagnosed_ip;  // whose verdict the card shows; empty while none
    QString _boot_ip;       // the address of the relaunch under way
    bool _closed = false;
};
