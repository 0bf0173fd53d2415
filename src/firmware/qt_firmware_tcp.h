#pragma once

#include "firmware/fw_log_pane.h"
#include "firmware/orvela3pkg_format.h"
#include "firmware/orvela3pkg_update_logic.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "firmware/qt_firmware_workers.h"

#include <QDialog>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

class AppCore;
class DataModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QThread;
class QWidget;

// The modal dialog that updates one controller's firmware over port 5001.
class FirmwareTcpWindow : public QDialog
{
    Q_OBJECT
public:
    using ReleaseCallback = std::function<bool()>;
    using ReacquireCallback = std::function<void()>;

    static constexpr int CLOSE_WAIT_MS = 3000;

    FirmwareTcpWindow(std::shared_ptr<AppCore> core, DataModel *model = nullptr, QWidget *parent = nullptr,
                      ReleaseCallback on_release = {}, ReacquireCallback on_reacquire = {});
    ~FirmwareTcpWindow() override;

    // The file dialog's filters for the core's access level.
    QString file_filter() const;
    // What "… Parcourir" does once the dialog gave a path.
    void choose_file(const QString &path);

    void set_timing(const FwTiming &timing) { _timing = timing; }
    bool is_running() const { return _thread != nullptr; }
    FwWorker *worker() const { return _worker; }
    bool released() const { return _released; }
    const std::optional<UpdatePlan> &plan() const { return _plan; }
    QString file_path() const { return _file_path; }
    // Where the last run left the controller at `ip`: in its bootloader (true
    // when its application was erased), or nothing.
    std::optional<bool> left_in_bootloader(const QString &ip) const;

    QLineEdit *ip_edit() const { return _ip; }
    QLabel *file_label() const { return _file_label; }
    QLabel *info_label() const { return _info; }
    QWidget *type_row() const { return _type_row; }
    QRadioButton *regul_choice() const { return _rb_regul; }
    QRadioButton *ble_choice() const { return _rb_ble; }
    QProgressBar *progress_bar() const { return _progress; }
    QLabel *status_label() const { return _status; }
    QPushButton *log_toggle() const { return _log->toggle(); }
    QPlainTextEdit *log_view() const { return _log->view(); }
    QPushButton *cancel_button() const { return _cancel; }
    QPushButton *start_button() const { return _start; }

public Q_SLOTS:
    void done(int r) override;

Q_SIGNALS:
    void run_ended(bool success, const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void _build();
    void _browse_file();
    void _clear_choice();
    void _start_update();
    void _show_plan();
    bool _prepare_package(const QString &ip, UpdatePlan &plan);
    void _launch(FwWorker *worker);
    void _on_finished(bool success, const QString &message);
    void _on_cancel();
    // Ends the worker's thread, waiting at most CLOSE_WAIT_MS; a thread still
    // running then is kept alive until it ends by itself.
    void _end_thread(bool detach_signals, int wait_ms = CLOSE_WAIT_MS);
    // Closing: waits up to CLOSE_WAIT_MS for the run's end, and to its very end
    // while the controller is known to be in its bootloader, showing why.
    void _await_run_for_close();
    bool _prepare_close();
    // Asks whether to stop the run under way, saying what stopping leaves on
    // the controller; cancels it on yes.
    bool _confirm_stop();
    void _note_outcome(const FwWorker *worker);
    CurrentVersions _versions_for(const QString &ip) const;

    std::shared_ptr<AppCore> _app;
    QPointer<DataModel> _model;
    ReleaseCallback _on_release;
    ReacquireCallback _on_reacquire;
    QString _own_ip;  // the controller the caller supervises
    FwTiming _timing;

    QString _file_path;
    int _fw_type = FW_TYPE_APP_REGUL;
    std::optional<OrvelaPackage> _package;
    std::optional<UpdatePlan> _plan;
    bool _released = false;
    bool _closed = false;
    bool _closing = false;  // a close under way: the run's end is the close's to handle

    QPointer<QThread> _thread;
    QPointer<FwWorker> _worker;
    bool _cancelled = false;
    QString _run_ip;                 // the address of the run under way or last run
    std::optional<bool> _left_boot;  // that run left it in its bootloader (erased)

    QLineEdit *_ip = nullptr;
    QLabel *_file_label = nullptr;
    QLabel *_info = nullptr;
    QWidget *_type_row = nullptr;
    QRadioButton *_rb_regul = nullptr;
    QRadioButton *_rb_ble = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_status = nullptr;
    FwLogPane *_log = nullptr;
    QPushButton *_browse = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_start = nullptr;
};
