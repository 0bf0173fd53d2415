#pragma once

// The network explorer: scans a LAN for controllers, shows them as the BACnet
// architecture or as a table, edits their BACnet ids and descriptions in place,
// stores the id changes to flash and exports a CSV report and a PDF.

#include "link/scanned_device.h"
#include "network/qt_network_scan.h"
#include "shell/qt_link_lender.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QThread;
class QTimer;
class _NetworkTopologyWidget;
class MasterIdModel;
class OnScreenEditors;

// Carries the result of a store run from its thread to the window.
class _StoreRunner : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void done(const QStringList &ips, const QStringList &errors);
};

struct NetworkIdEdit;

class NetworkWindow : public QDialog
{
    Q_OBJECT
public:
    using Provider = std::function<QMainWindow *()>;

    enum Column
    {
        COL_DESC,
        COL_IP,
        COL_SN,
        COL_BN_S,
        COL_BN_M,
        COL_MAC_E,
        COL_MAC_B,
        COL_FW_R,
        COL_FW_B,
        COL_DATE
    };
    static constexpr int COLUMN_COUNT = 10;
    static constexpr double _NET_DVK_TIMEOUT = 0.35;
    static constexpr int _BN_CUSTOM_SENTINEL = -1;
    static constexpr char _C_FW_OLD_BG[] = "#fff3cd";
    static constexpr char _C_FW_OLD_FG[] = "#8a6d0b";
    // Serial numbers and BACnet ids held by more than one listed controller.
    static constexpr char _C_DUPLICATE_BG[] = "#FCEBEB";
    static constexpr char _C_DUPLICATE_FG[] = "#A32D2D";

    NetworkWindow(QWidget *parent = nullptr, int access_level = 0, Provider main_win_provider = {});
    ~NetworkWindow() override;

    static std::pair<QString, QString> _guess_range();
    static QStringList _expand_from_mask(const QString &start, const QString &mask);
    // (major, minor, build) of a version text, when it begins with one.
    static std::optional<std::array<int, 3>> _parse_fw_version(const QString &text);

    // Store to flash over one session per controller; the error lines, one
    // per controller that failed. Runs on a background thread.
    static QStringList _store_all(const QStringList &ips, int port = 5000, double timeout = _NET_DVK_TIMEOUT);

    // Release and reacquire of the first control window's TCP link around a
    // batch firmware update over ip_list; `in_bootloader`: the controllers
    // the update left in their bootloader (true: without application).
    bool _release(const QStringList &ip_list);
    void _reacquire_main_if_released(const QList<QPair<QString, bool>> &in_bootloader = {});

    // --- state
    QList<ScannedDevice> _devices;
    QHash<QString, int> _ip_to_row;
    QSet<QString> _pending_saves;
    QSet<QString> _pending_reboot_ips;
    int _access_level = 0;
    int _port = 5000;  // tests move the explorer to the simulator's port
    // Reply time-out of the cell edits; tests that hold a reply give it more.
    double _dvk_timeout = _NET_DVK_TIMEOUT;
    // Reply time-out of the scan's reads, likewise.
    double _scan_timeout = _ScanWorker::DVK_TIMEOUT;
    // Called on the worker thread between a write left without answer and
    // its read-back; tests release a held reply there.
    std::function<void(const QString &ip)> _before_readback;
    // Asks for a file name to save under (title, proposed name, filters);
    // empty when cancelled. Tests replace the file dialog.
    std::function<QString(const QString &, const QString &, const QString &)> _ask_save_name;

    // --- widgets
    QLineEdit *_ip_edit = nullptr;
    QLineEdit *_mask_edit = nullptr;
    QPushButton *_btn_scan = nullptr;
    QPushButton *_btn_refresh = nullptr;
    QPushButton *_btn_clear = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_btn_view_topo = nullptr;
    QPushButton *_btn_view_list = nullptr;
    QStackedWidget *_stack = nullptr;
    QLineEdit *_filter_edit = nullptr;
    QLabel *_filter_count = nullptr;
    QTableWidget *_table = nullptr;
    QScrollArea *_topo_scroll = nullptr;
    _NetworkTopologyWidget *_topology = nullptr;
    QPushButton *_btn_save = nullptr;
    QLabel *_lbl_pending = nullptr;
    QLabel *_lbl_reboot = nullptr;
    QPushButton *_btn_monitor = nullptr;
    QPushButton *_btn_tool = nullptr;
    QPushButton *_btn_update = nullptr;
    QPushButton *_btn_report = nullptr;
    QPushButton *_btn_pdf = nullptr;
    QPushButton *_btn_close = nullptr;
    QWidget *_desc_badge = nullptr;

    bool scan_running() const { return !_scan_worker.isNull(); }

Q_SIGNALS:
    void inspect_requested(const QString &ip);

public Q_SLOTS:
    void _on_scan_clicked();
    void _on_refresh_clicked();
    void _on_clear();
    void _on_device_found(const ScannedDevice &record);
    void _on_scan_progress(int done, int total);
    void _on_scan_finished(int found);
    void _on_table_filter_changed();
    void _on_monitor_clicked();
    void _on_tool_clicked();
    void _on_update_clicked();
    void _on_save_pending_clicked();
    void _on_report_clicked();
    void _on_export_pdf_clicked();
    void _edit_description_dialog(int row);

public:
    // Writes the CSV report of the list; the error text when it fails.
    std::optional<QString> _write_csv(const QString &path) const;
    // Draws the header and the architecture fitted to the page, over more
    // pages when it is too tall to stay legible; the error text when it fails.
    std::optional<QString> _write_pdf(const QString &path);
    // Line of a master choice.
    QString _format_bn_master_label(quint16 id) const;
    void _refresh_bn_master_column();
    void _fit_master_column();
    // Fits the columns that follow their texts (all but the description's and the master's).
    void _fit_columns();
    void _fit_new_rows();
    void _fit_marked_cells();
    QString _filter_query() const;
    static bool _matches(const ScannedDevice &d, const QString &query);
    void _fit_to_measured();
    void _apply_filter();
    // Gives the rows on screen their editors.
    void _update_editors();
    void _refresh_topology();
    void _rebuild_rows();
    void _highlight_old_firmwares();
    // Marks the serial numbers and BACnet ids that more than one listed controller holds.
    void _mark_duplicates();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private Q_SLOTS:
    void _on_save_pending_done(const QStringList &ips, const QStringList &errors);

private:
    void _build_ui();
    QMainWindow *_open_control_window() const;
    void _start_worker(const QStringList &ips);
    void _clear_table();
    void _add_row(int row, const ScannedDevice &d);
    void _sort_devices_by_bn_slave();
    int _count_old_firmwares() const;
    void _update_action_buttons();
    void _set_status(const QString &text, const QString &color, bool bold, bool italic = false);
    void _show_page(int index);
    void _on_table_selection_changed();
    void _select_row_of(const QString &ip);
    void _stop_scan_thread(int wait_ms);
    // Back to idle with the final status of the run.
    void _end_scan();
    void _on_scan_record(const ScannedDevice &record);
    // Lists the records of addresses not listed yet, at the end.
    void _list_records(const QList<ScannedDevice> &records);
    void _take_records();
    void _show_progress();
    void _set_progress_value(int done);
    void _finish_scan();

    // In-place id edits and their store to flash. Only the rows on screen
    // hold the two editors (`_slave_cells`, `_master_cells`); the row's
    // editors, when it has them, show its record.
    void _ensure_bn_slave_spin(int row, const ScannedDevice &d);
    void _ensure_bn_master_combo(int row, const ScannedDevice &d);
    void _show_row_editors(int row);
    void _make_id_cells();
    QSpinBox *_make_bn_slave_spin(QWidget *parent);
    QComboBox *_make_bn_master_combo(QWidget *parent);
    void _show_bn_slave(QSpinBox *spin, const ScannedDevice &d);
    void _show_bn_master(QComboBox *combo, const ScannedDevice &d);
    void _mark_bn_slave(QSpinBox *spin, const ScannedDevice &d);
    int _bn_slave_width(int row);
    void _populate_bn_master_combo(QComboBox *combo, const ScannedDevice &d);
    void _on_bn_slave_spin_committed(QSpinBox *spin);
    void _on_bn_master_combo_changed(QComboBox *combo);
    // Writes one id of a listed controller; the row's editor is locked
    // meanwhile, a failure is told and the row shows the list's value again.
    void _write_id_from_cell(const NetworkIdEdit &edit, const QString &ip, int value);
    bool _id_write_running(int param, const QString &ip) const;
    // The record as its editors show it: with the ids being written.
    ScannedDevice _as_shown(const ScannedDevice &d) const;
    // The widest master a row names that is no listed id.
    void _measure_own_masters();
    void _mark_pending_save(const QString &ip, bool reboot);
    void _update_pending_ui();
    int _row_of(const QString &ip) const;
    void _after_record_edit();
    // Makes the entries that every master choice shares again when the
    // listed ids or their names changed; false when they are the same.
    bool _fill_master_ids();
    // What follows a change of the list: the master choices, the marks, the
    // filter, the buttons and the architecture. While a scan runs, once for
    // the records that came meanwhile; otherwise at once.
    void _list_changed();
    void _after_list_change();

    Provider _provider;
    // Both end up deleted on the GUI thread, so the guards are sound.
    QPointer<QThread> _scan_thread;
    QPointer<_ScanWorker> _scan_worker;
    bool _stopping = false;
    // The obsolete count that ends the run, held while a stopped scan's last
    // probes end; the status counts the rows listed by then.
    std::optional<int> _final_old;
    bool _refreshing = false;
    // The control window's link while a batch operation holds it.
    LinkBorrow _main_borrow;
    // Edit generation per address: a store only clears what it covered.
    QHash<QString, quint64> _edit_gen;
    quint64 _edit_counter = 0;
    QHash<QString, quint64> _storing_gen;
    bool _storing = false;
    // Addresses whose description write runs: their cell takes no edit meanwhile.
    QSet<QString> _desc_writes;
    // The entries the master choices share: the listed ids with their names,
    // a separator and "Autre…"; a choice whose master is no listed id has a
    // list of its own. One list for all keeps a refill linear in the rows.
    MasterIdModel *_master_ids = nullptr;
    QList<QPair<quint16, QString>> _master_entries;
    QHash<quint16, int> _master_id_rows;
    quint64 _master_ids_made = 0;  // which shared list a choice's own list copies
    bool _filling_masters = false;
    // Measures the width a list of entries needs, never shown.
    QComboBox *_master_measure = nullptr;
    int _master_ids_width = 0;
    // Likewise for the masters that are no listed id, each with its name.
    QComboBox *_own_master_measure = nullptr;
    QStringList _own_master_labels;
    int _own_masters_width = 0;
    // The id boxes' widths, plain and marked as a duplicate, never shown.
    std::array<QSpinBox *, 2> _slave_measure{};
    // How many listed controllers hold each BACnet id.
    QHash<quint16, int> _slave_id_count;
    // The id writes under way, by parameter and address, with the value
    // sent: the editor that shows that controller shows that value and
    // stays locked, whichever row it is on.
    QHash<QPair<int, QString>, int> _id_writes;
    OnScreenEditors *_slave_cells = nullptr;
    OnScreenEditors *_master_cells = nullptr;
    // Gathers the records found while a scan runs into one update.
    QTimer *_list_change = nullptr;
    // The scan's records waiting to be listed: taken a few milliseconds'
    // worth at a time, so that a burst of replies never holds the window.
    QList<ScannedDevice> _incoming;
    QTimer *_intake = nullptr;
    // The last progress report, shown at the next turn.
    std::pair<int, int> _progress_done;
    QTimer *_progress_shown = nullptr;
    bool _finish_waiting = false;                     // the scan ended before its last records were listed
    int _fitted_rows = 0;                             // rows the fitted columns were measured on
    std::array<int, COLUMN_COUNT> _content_widths{};  // widest cell of each column since the last fit

    bool eventFilter(QObject *watched, QEvent *event) override;
};
