#pragma once

// The network configuration tool: a reference file cut to the user's choice,
// the explorer's controllers with their compare state, compare and apply
// runs that borrow an open control window's link around them, and the
// comparison matrix of the latest results.

#include "link/scanned_device.h"
#include "netconfig/net_config_matrix.h"
#include "shell/qt_link_lender.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QThread;
class QVBoxLayout;
class _ToolRun;

class NetworkConfigToolWindow : public QDialog
{
    Q_OBJECT
public:
    using Provider = std::function<QMainWindow *()>;

    NetworkConfigToolWindow(const QList<ScannedDevice> &devices, QWidget *parent = nullptr, int access_level = 0,
                            Provider main_win_provider = {});
    ~NetworkConfigToolWindow() override;

    // --- state
    QList<ToolDeviceEntry> _entries;
    QHash<QString, int> _ip_to_row;
    std::shared_ptr<const ConfigFile> _reference;
    QString _sched_mode = QStringLiteral("replace");
    QString _cal_mode = QStringLiteral("replace");
    int _access_level = 0;
    int _port = 5000;  // tests move the tool to the simulators' port
    // Asks for a file to open (title, folder, filter); empty when cancelled.
    std::function<QString(const QString &, const QString &, const QString &)> _ask_open_name;

    bool compare_running() const { return !_compare_run.isNull(); }
    bool apply_running() const { return !_apply_run.isNull(); }
    QList<ToolTarget> ticked_targets() const;
    DeviceDiffMatrixDialog *matrix() const { return _matrix; }

    // --- widgets
    QTabWidget *_tabs = nullptr;
    QPushButton *_btn_load = nullptr;
    QLabel *_lbl_ref = nullptr;
    QPushButton *_btn_unload = nullptr;
    QTableWidget *_table = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_status = nullptr;
    QCheckBox *_chk_all = nullptr;
    QLabel *_lbl_count = nullptr;
    QPushButton *_btn_compare = nullptr;
    QPushButton *_btn_apply = nullptr;
    QPushButton *_btn_close = nullptr;
    QCheckBox *row_box(int row) const;

    // The confirmation text of an apply over these targets.
    QString _apply_confirmation(const QList<ToolTarget> &targets) const;
    // The report of the apply run so far: the reference's lines it refused,
    // then each controller with something to say, in table order, starting
    // with those a stop or a close left half-written. Empty when all went well.
    QString _apply_report() const;

Q_SIGNALS:
    void inspect_requested(const QString &ip);

public Q_SLOTS:
    void _on_load_clicked();
    void _on_unload_clicked();
    void _on_compare_clicked();
    void _on_apply_clicked();

protected:
    // Closing (also "Fermer" and the close button, which end here) stops
    // both runs and waits a little for them; a run that goes on still ends
    // by itself and gives the link back.
    void reject() override;

private:
    friend class _ToolRun;

    void _build_ui();
    void _add_row(int row, const ToolDeviceEntry &e);
    void _update_action_buttons();
    void _update_count();
    void _on_select_all_clicked();
    void _set_diff(int row, const QString &text, const char *color, bool bold = true);
    void _clear_results();
    void _set_status(const QString &text, bool emphasised);
    void _show_progress(int total);
    void _rebuild_matrix();
    void _stop_runs(int wait_ms);
    QMainWindow *_control_window() const;

    // Handlers of a run's reports; stamp is the reference generation at its start.
    void _on_device_compared(quint64 stamp, const QString &ip, const DeviceCompareResult &r);
    void _on_device_writing(const QString &ip);
    void _on_device_done(quint64 stamp, const QString &ip, const DeviceApplyResult &r);
    void _on_progress(bool compare, int done, int total);
    void _on_compare_finished(int ok, int err);
    void _on_apply_finished(int ok, int err);

    Provider _provider;
    quint64 _ref_generation = 0;
    QPointer<_ToolRun> _compare_run;
    QPointer<_ToolRun> _apply_run;
    QVBoxLayout *_compare_layout = nullptr;
    QWidget *_compare_note = nullptr;
    QPointer<DeviceDiffMatrixDialog> _matrix;
    // The apply run's reports, for its final report.
    QHash<QString, DeviceApplyResult> _applied;
    QSet<QString> _writing;  // controllers changed and not reported yet
};

// One compare or apply run: its thread, its worker and the control window
// whose link it borrowed. It lives on the GUI thread until its worker ends,
// whether or not the tool window still exists, so the link is always given
// back and the thread is never destroyed while it runs.
class _ToolRun : public QObject
{
    Q_OBJECT
public:
    _ToolRun(NetworkConfigToolWindow *window, _ToolRunBase *worker, bool compare, quint64 stamp);

    // Borrows the control window's link when it supervises a target.
    void borrow_link(QMainWindow *control, const QList<ToolTarget> &targets);
    void start();
    void stop();
    // Asks the thread to end and waits at most ms for it.
    bool wait(int ms);
    // Hands the window the reports the worker has sent so far, at once.
    void deliver_reports();

private:
    void _on_finished(int ok, int err);
    void _give_back_link();

    QPointer<NetworkConfigToolWindow> m_window;
    _ToolRunBase *m_worker;
    QThread *m_thread;
    const bool m_compare;
    const quint64 m_stamp;
    LinkBorrow m_borrow;
};
