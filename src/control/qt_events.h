#pragma once

// The control window's event-log tab: the records the window has read, newest
// first, with one filter box per event type, and their export to CSV. The tab
// never talks to the controller; the window reads, clears and feeds it.

#include "link/event_record.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_tab_contract.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;

// Reading the records a controller announced. A controller may announce up to
// 65,535 of them, 50 ms apart: the read goes in slices, and between two slices
// polling runs one cycle, so the live values and the loss of the link stay
// watched. It stops at once when its connection goes (close, logout, a new
// connection).
namespace event_read {
inline constexpr double PACING_S = 0.05;                      // before each record
inline constexpr double SLICE_S = PausedReadSlices::SLICE_S;  // longest stretch without a poll cycle
// Silent records in a row before the read gives up: the count is trusted only
// as long as the controller keeps answering.
inline constexpr int SILENT_MAX = 5;

// The records read, each as {date and time, type, description, level}. A
// record that does not come back whole is asked for once more, then given up.
// Run inside a job that paused polling.
QVariantList read_records(const DeviceJob &job, int count);
}  // namespace event_read

class EvenementsTab : public ControlTab, public EventLogTab
{
    Q_OBJECT
public:
    enum Page
    {
        PAGE_NOT_READ = 0,
        PAGE_TABLE = 1,
        PAGE_EMPTY = 2
    };

    // (parent, caption, default file name, filter) -> chosen path, empty on cancel.
    using SaveFileNameFn = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;

    explicit EvenementsTab(QWidget *parent = nullptr);

    void append_event(const QString &date, const QString &type, const QString &description,
                      const QString &level) override;
    void mark_loaded() override;
    void clear() override;

    // Says how many of the records the controller announced could not be
    // read; none hides the notice.
    void show_unread(int unread, int announced);
    QLabel *unread_label() const { return _unread_lbl; }

    // Every record held, newest first, whatever the filters.
    std::vector<EventRecord> events() const { return {_events.rbegin(), _events.rend()}; }
    // The CSV file contents for the records held.
    QByteArray csv_bytes() const;

    // Replaces the save dialog (QFileDialog::getSaveFileName by default).
    void set_save_file_name_fn(SaveFileNameFn fn) { _save_file_name = std::move(fn); }

    int current_page() const;
    QTableWidget *table() const { return _table; }
    QCheckBox *filter_box(const QString &type) const;
    // Filter types in the order their boxes were made.
    QStringList filter_types() const;
    QPushButton *export_button() const { return _btn_export; }
    QPushButton *read_new_button() const { return _btn_new; }
    QPushButton *read_all_button() const { return _btn_all; }
    QPushButton *clear_button() const { return _btn_clear; }

private:
    void _ensure_filter(const QString &type);
    bool _is_shown(const QString &type) const;
    void _insert_row(const EventRecord &record);
    void _apply_filters();
    void _export_csv();

    std::vector<EventRecord> _events;  // oldest first; shown newest first
    std::vector<std::pair<QString, QCheckBox *>> _filters;
    QHBoxLayout *_filter_row = nullptr;
    QLabel *_unread_lbl = nullptr;
    QStackedWidget *_stack = nullptr;
    QTableWidget *_table = nullptr;
    QPushButton *_btn_export = nullptr;
    QPushButton *_btn_new = nullptr;
    QPushButton *_btn_all = nullptr;
    QPushButton *_btn_clear = nullptr;
    SaveFileNameFn _save_file_name;
};

class TabHost;

// The window's read of the log: "events" all records, "events_new" the new
// ones; and its result on the GUI thread.
QVariantMap events_window_read(const QString &key, const DeviceJob &job);
void events_apply_read(TabHost &host, ControlTab *tab, const QString &key, const QVariantMap &data);
