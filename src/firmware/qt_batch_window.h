#pragma once

#include "firmware/fw_bootloader_note.h"
#include "firmware/fw_log_pane.h"
#include "firmware/orvela3pkg_format.h"
#include "firmware/orvela3pkg_update_logic.h"
#include "firmware/qt_batch_worker.h"
#include "link/batch_target.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QThread;

// Updates the firmware of several controllers, one after another: the table
// of the network explorer's controllers with a plan per row, the ticks, the
// run of the batch worker row by row, and the hand-over of the control
// window's link around the run.
class BatchFirmwareUpdateWindow : public QDialog
{
    Q_OBJECT
public:
    using ReleaseCallback = std::function<bool(const QStringList &)>;
    using ReacquireCallback = std::function<void()>;

    enum Column
    {
        COL_CHECK,
        COL_IP,
        COL_DESC,
        COL_SN,
        COL_FW_REGUL,
        COL_FW_BLE,
        COL_DATE,
        COL_PROGRESS,
        COL_STATUS
    };
    static constexpr int COLUMN_COUNT = 9;
    static constexpr int MIN_WIDTH = 1180;
    static constexpr int MIN_HEIGHT = 640;
    static constexpr int FINISH_WAIT_MS = 2000;
    static constexpr int CLOSE_WAIT_MS = 3000;

    explicit BatchFirmwareUpdateWindow(const QList<BatchTarget> &targets, QWidget *parent = nullptr,
                                       ReleaseCallback on_release_main = {}, ReacquireCallback on_reacquire_main = {},
                                       int access_level = 0);
    ~BatchFirmwareUpdateWindow() override;

    // The open dialog's filters for the access level.
    QString file_filter() const;
    // What "… Parcourir" does once the dialog gave a path.
    void choose_file(const QString &path);

    void set_timing(const BatchTiming &timing) { _timing = timing; }
    bool is_running() const { return _running; }
    bool released() const { return _released; }
    // The controllers the last run left in their bootloader, as known when
    // it ended or was stopped.
    const BootloaderLeft &left_in_bootloader() const { return _left_boot; }
    const QList<BatchTarget> &targets() const { return _targets; }
    const QList<UpdatePlan> &plans() const { return _plans; }
    QString file_path() const { return _file_path; }
    bool is_ticked(int row) const;
    QString status_text(int row) const;

    QLabel *summary_label() const { return _summary; }
    QLabel *file_label() const { return _file_label; }
    QLabel *info_label() const { return _info; }
    QWidget *type_row() const { return _type_row; }
    QRadioButton *regul_choice() const { return _rb_regul; }
    QRadioButton *ble_choice() const { return _rb_ble; }
    QCheckBox *select_all_box() const { return _select_all; }
    QLabel *count_label() const { return _count; }
    QTableWidget *table() const { return _table; }
    QCheckBox *row_box(int row) const;
    QProgressBar *row_bar(int row) const;
    QProgressBar *overall_bar() const { return _overall; }
    QLabel *status_label() const { return _status; }
    QPushButton *log_toggle() const { return _log->toggle(); }
    QPlainTextEdit *log_view() const { return _log->view(); }
    QPushButton *close_button() const { return _close; }
    QPushButton *start_button() const { return _start; }

public Q_SLOTS:
    void done(int r) override;

Q_SIGNALS:
    // After the worker's `finished` has been handled.
    void run_ended(int nb_ok, int nb_err);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void _build();
    void _fill_table();
    void _browse_file();
    void _clear_choice();
    void _show_plans();
    void _on_select_all_clicked();
    void _update_selection();
    void _update_start_button();
    QList<int> _ticked_rows() const;
    void _start_update();
    bool _confirm_raw(int n);
    bool _confirm_package(const QList<int> &rows);
    void _launch(const QList<int> &rows);
    void _set_boxes_enabled(bool enabled);

    int _row_of(int idx) const;
    void _set_status(int row, const QString &text, const QString &color);
    void _highlight(int row, const QString &color);
    void _redraw_firmware_cells(int row);
    void _on_device_started(int idx);
    void _on_device_progress(int idx, int percent);
    void _on_device_status(int idx, const QString &text);
    void _on_device_finished(int idx, bool success, const QString &message);
    void _on_device_refreshed(int idx, const BatchRefresh &fields);
    void _on_log(int idx, const QString &text, const QString &level);
    void _on_overall_progress(int done, int total);
    void _on_finished(int nb_ok, int nb_err);

    void _on_close_clicked();
    // Ends the worker's thread, waiting at most wait_ms; one still running
    // then stays alive until its run returns, its late signals go nowhere, and
    // it is given back (else nothing).
    QThread *_end_thread(int wait_ms);
    void _reacquire_if_released();
    bool _prepare_close();
    // Closing: waits up to CLOSE_WAIT_MS for the run's end, and to its very end
    // while the controller under way is known to be in its bootloader.
    void _await_run_for_close();

    QList<BatchTarget> _targets;
    int _access_level;
    ReleaseCallback _on_release_main;
    ReacquireCallback _on_reacquire_main;
    BatchTiming _timing;

    QString _file_path;
    int _fw_type = FW_TYPE_APP_REGUL;
    std::optional<OrvelaPackage> _package;
    QList<UpdatePlan> _plans;
    QList<int> _row_map;
    bool _released = false;
    bool _running = false;
    BootloaderLeft _left_boot;
    bool _closed = false;
    bool _closing = false;  // a close under way: the run's end is the close's to handle

    QPointer<QThread> _thread;
    QPointer<_BatchFwWorker> _worker;

    QLabel *_summary = nullptr;
    QLabel *_file_label = nullptr;
    QPushButton *_browse = nullptr;
    QLabel *_info = nullptr;
    QWidget *_type_row = nullptr;
    QRadioButton *_rb_regul = nullptr;
    QRadioButton *_rb_ble = nullptr;
    QCheckBox *_select_all = nullptr;
    QLabel *_count = nullptr;
    QTableWidget *_table = nullptr;
    QList<QCheckBox *> _boxes;
    QList<QProgressBar *> _bars;
    QProgressBar *_overall = nullptr;
    QLabel *_status = nullptr;
    FwLogPane *_log = nullptr;
    QPushButton *_close = nullptr;
    QPushButton *_start = nullptr;
};
