#pragma once

#include <QHash>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

class DataModel;

// What the control window expects of its tabs. Every tab derives from it and
// overrides what its kind offers; the rest does nothing.
class ControlTab : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The top-level vertical layout; the window puts its start-up failure
    // banner at position 0 and searches it to remove the banner.
    virtual QVBoxLayout *tab_layout() const { return qobject_cast<QVBoxLayout *>(layout()); }

    // Model-driven tabs: re-attach `_model` and `_on_value` to a new model.
    virtual void set_model(DataModel *model) { Q_UNUSED(model); }
    // Back to the not-yet-read state (dashboard, inputs/outputs).
    virtual void reset_display() {}
    // Dashboard after a logout.
    virtual void reset_after_logout() {}
    // The value labels that the window blanks to "--" after a logout
    // (`_rows` of the setpoints and parameters tabs, `_fields` of communication and info).
    virtual QHash<QString, QLabel *> value_labels() const { return {}; }

    // Editing tabs: the not-saved banner `_warn_lbl`.
    virtual void show_pending(bool on) { Q_UNUSED(on); }
    virtual bool pending_shown() const { return false; }

    // Communication and info tabs.
    virtual void update_field(const QString &key, const QString &text)
    {
        Q_UNUSED(key);
        Q_UNUSED(text);
    }

    // Event-log tab.
    virtual void append_event(const QString &date, const QString &type, const QString &description,
                              const QString &level)
    {
        Q_UNUSED(date);
        Q_UNUSED(type);
        Q_UNUSED(description);
        Q_UNUSED(level);
    }
    virtual void mark_loaded() {}
    virtual void clear() {}

    // Graph tab: refresh every second while started.
    virtual void start() {}
    virtual void stop() {}

    // Dashboard; the one operation called off the GUI thread.
    virtual bool is_cmd_on_offset() const { return false; }

    // Time-program and calendar tabs: the blocking refresh run on a worker
    // thread (refresh_schedule / refresh_calendar), the error flag, the
    // tab's own F5 refresh and the redraw from its list.
    virtual void refresh_blocking() {}
    virtual void set_suppress_errors(bool on) { Q_UNUSED(on); }
    virtual void _on_refresh() {}
    virtual void redraw() {}

Q_SIGNALS:
    void refresh_requested();
    void refresh_all_requested();
    void save_requested();
    void factory_requested();
    void clear_requested();
    void button_pressed(int bit);
};
