#pragma once

// The comparison matrix: one row per parameter, calendar line and
// time-program line, fixed element and reference columns on the left, one
// column per controller on the right. It edits single values and adds
// calendar exceptions on the controllers in place, stores those controllers
// to flash and exports itself as a CSV report. Everything runs on the GUI
// thread, each write on a one-shot session under the wait cursor; clicks
// and keys that queued while a write held the loop are dropped.

#include "netconfig/net_config_workers.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// One controller of the tool's table and its latest compare result.
struct ToolDeviceEntry
{
    QString ip;
    QString sn = QStringLiteral("--");
    QString desc;
    QList<ParamCompareRow> all_params;
    std::optional<bool> has_ref;
    std::optional<LineSetDiff> sched_diffs;
    std::optional<LineSetDiff> cal_diffs;
};

// The address of a pair in one field: "Modifier P111-P112 — {ip}".
class _IpEditDialog : public QDialog
{
    Q_OBJECT
public:
    _IpEditDialog(const QString &pair_name, const QString &ip, const QString &title, const QString &current,
                  QWidget *parent = nullptr);

    std::optional<std::array<int, 4>> octets;
    QLineEdit *field() const { return _field; }
    QPushButton *ok_button() const { return _ok; }

    // The four octets, or the warning's text.
    static std::variant<std::array<int, 4>, QString> parse(const QString &text);

private:
    void _on_validate();

    QLineEdit *_field = nullptr;
    QPushButton *_ok = nullptr;
};

class DeviceDiffMatrixDialog : public QDialog
{
    Q_OBJECT
public:
    enum class RowKind
    {
        Section,
        Param,
        Calendar,
        Schedule
    };
    struct Row
    {
        RowKind kind;
        QString key;
    };

    DeviceDiffMatrixDialog(const QList<ToolDeviceEntry> &entries, QWidget *parent = nullptr, bool as_widget = false);

    // Tests move the matrix to a simulator's port, give it a reply time-out
    // and replace the file dialog.
    int _port = 5000;
    double _timeout = netcfg::_NET_DVK_TIMEOUT;
    // Called once a write has gone unanswered in time, before anything is
    // sent again: tests let a late reply land there.
    std::function<void()> _after_silence;
    std::function<QString(const QString &title, const QString &name, const QString &filter)> _ask_save_name;

    bool reference_mode() const { return _ref_mode; }
    const std::vector<Row> &rows() const { return _rows; }
    const QSet<QString> &pending_ips() const { return _pending_ips; }
    QTableWidget *left_table() const { return _left; }
    QTableWidget *right_table() const { return _right; }
    QLabel *banner() const { return _banner; }
    QLabel *heading() const { return _heading; }
    QPushButton *store_button() const { return _btn_store; }
    QPushButton *report_button() const { return _btn_report; }
    QPushButton *close_button() const { return _btn_close; }
    // Row index of a key, or -1.
    int row_of(RowKind kind, const QString &key) const;

    // Writes the report; the system's message when it fails.
    std::optional<QString> _write_csv(const QString &path) const;

public Q_SLOTS:
    void _on_cell_double_clicked(int row, int column);
    void _on_store_clicked();
    void _on_report_clicked();

private:
    void _build_rows();
    void _build_ui(bool as_widget);
    void _fill_cells();
    void _fill_param_row(int row, const QString &name);
    void _fill_line_row(int row, RowKind kind, const QString &line);
    void _set_line_cell(int row, int column, RowKind kind, const QString &line);
    void _match_heights();
    void _edit_param(int row, int column, const ParamRow &cfg);
    void _edit_ip(int row, int column, const ParamRow &low);
    void _add_exception(int row, int column);
    // The column's calendar as read from its controller.
    void _take_calendar(int column, const QSet<QString> &lines);
    void _recolor_param_row(int row);
    void _mark_duplicate_ids(int row);
    void _mark_pending(const QString &ip);
    void _update_pending_ui();
    const QSet<QString> &line_set(RowKind kind, int column) const;
    bool line_in_reference(RowKind kind, const QString &line) const;
    QString section_of(int row) const;

    QList<ToolDeviceEntry> _entries;
    bool _ref_mode = true;
    std::vector<Row> _rows;
    QHash<QString, QString> _ref_values;
    QList<QHash<QString, ParamCompareRow>> _params_by_column;
    QList<QSet<QString>> _cal_sets, _sched_sets;
    QSet<QString> _cal_ref_set, _sched_ref_set;
    QHash<QString, CalendarExceptionRecord> _cal_line_to_dict;
    // Per column, the lines whose add went unanswered and could not be read
    // again: the list is read before anything else is added there.
    QHash<int, QSet<QString>> _cal_unsure;
    QSet<QString> _pending_ips;

    QLabel *_heading = nullptr;
    QTableWidget *_left = nullptr;
    QTableWidget *_right = nullptr;
    QLabel *_banner = nullptr;
    QPushButton *_btn_report = nullptr;
    QPushButton *_btn_store = nullptr;
    QPushButton *_btn_close = nullptr;

    bool eventFilter(QObject *watched, QEvent *event) override;
};
