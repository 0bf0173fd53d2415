#pragma once

// What the control window expects of its tabs. Every tab is a ControlTab (a
// page with a vertical top-level layout and the window's request signals) and
// implements only the capabilities its kind has; the window asks for a
// capability with tab_as<Capability>(tab) and skips tabs without it.

#include <QHash>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

class DataModel;

class ControlTab : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The top-level vertical layout; the window puts its start-up failure
    // banner at position 0 and searches it to remove the banner.
    virtual QVBoxLayout *tab_layout() const { return qobject_cast<QVBoxLayout *>(layout()); }

Q_SIGNALS:
    void refresh_requested();
    void refresh_all_requested();
    void save_requested();
    void factory_requested();
    void clear_requested();
    void button_pressed(int bit);
    // A restart button: code 1 the controller, 2 its Bluetooth LE module. The
    // window asks, sends and handles the outcome, as for its menu entries.
    void restart_requested(int code);
};

// Shows the window's live values: re-attached to each new model after a
// re-login (let go of the former one first, so nothing is connected twice).
class ModelBoundTab
{
public:
    virtual ~ModelBoundTab() = default;
    virtual void set_model(DataModel *model) = 0;
    // The value labels the window blanks to "--" after a logout.
    virtual QHash<QString, QLabel *> value_labels() const { return {}; }
    // Back to the not-yet-read state (dashboard, inputs/outputs).
    virtual void reset_display() {}
    // After a logout: the not-yet-read state unless the tab says more (dashboard).
    virtual void reset_after_logout() { reset_display(); }
};

// Edits controller values: the not-saved banner that the window's store hides.
class EditingTab
{
public:
    virtual ~EditingTab() = default;
    virtual void show_pending(bool on) = 0;
    // The banner's own state, not whether it is on screen.
    virtual bool pending_shown() const = 0;
};

// Refreshes itself: F5 calls its own refresh, and the window's redraw
// message rebuilds it from what it holds (after a configuration import).
class RefreshableTab
{
public:
    virtual ~RefreshableTab() = default;
    virtual void _on_refresh() = 0;
    virtual void redraw() {}
};

// Runs while the window is connected (the graph's one-second refresh).
class StartableTab
{
public:
    virtual ~StartableTab() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Key/value rows written from the tab's read result.
class FieldTab
{
public:
    virtual ~FieldTab() = default;
    virtual void update_field(const QString &key, const QString &text) = 0;
};

// The event log fed by the window's event reads.
class EventLogTab
{
public:
    virtual ~EventLogTab() = default;
    virtual void append_event(const QString &date, const QString &type, const QString &description,
                              const QString &level) = 0;
    virtual void mark_loaded() = 0;
    virtual void clear() = 0;
};

// The dashboard's room-unit keys: whether the setpoint buttons act on the
// offset. Read off the GUI thread by the room-unit command worker.
class RoomUnitTab
{
public:
    virtual ~RoomUnitTab() = default;
    virtual bool is_cmd_on_offset() const = 0;
};

// The capability of a tab, or nothing when its kind does not have it.
template <class Capability>
Capability *tab_as(QWidget *tab)
{
    return dynamic_cast<Capability *>(tab);
}
