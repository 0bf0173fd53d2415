#pragma once

// The configuration import of a control window: the file, a fresh read of
// the controller on a thread of its own, the comparison dialog, and the
// writes on another thread with their log.

#include "configfile/config_apply.h"
#include "configfile/config_import.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class AppCore;
class CalendarEditor;
class CalendarTab;
class DataModel;
class DvkDriver;
class ImportProgressDialog;
class QProgressDialog;
class QThread;
class ScheduleEditor;
class ScheduleTab;

// What the hosting window lends the import.
struct ConfigImportHost
{
    // Holds the comparison worker and its thread while the read runs, then nothing.
    std::function<void(QObject *worker, QThread *thread)> park;
    // A control message to the window ("schedule_refresh_ui", "calendar_refresh_ui"), from any thread.
    std::function<void(const QString &key)> send;
};

// Reads the controller for the comparison, on its own thread: the parameter
// groups and the two tabs' own refreshes, then the comparison itself.
class _ImportWorker : public QObject
{
    Q_OBJECT
public:
    _ImportWorker(std::shared_ptr<DvkDriver> dvk, const ParamTable *param_config, double tout,
                  ScheduleEditor *schedule, CalendarEditor *calendar, const ConfigSections &ticks,
                  const ConfigSectionLists &lists, const QString &device_serial);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void finished(const ImportComparison &result);

private:
    std::shared_ptr<DvkDriver> _dvk;
    const ParamTable *_param_config;
    double _tout;
    ScheduleEditor *_schedule;
    CalendarEditor *_calendar;
    ConfigSections _ticks;
    ConfigSectionLists _lists;
    QString _device_serial;  // the window's "SN"
};

// One import from the comparison read to the end of its writes. A child of
// the window it runs for; it goes by itself once its threads have ended.
class ConfigImportRun : public QObject
{
    Q_OBJECT
public:
    ConfigImportRun(AppCore &core, DataModel &model, ScheduleTab *schedule, CalendarTab *calendar,
                    QWidget *parent_widget, ConfigImportHost host);
    ~ConfigImportRun() override;

    // Starts the comparison read (GUI thread).
    void start(const ConfigSections &ticks, const ConfigSectionLists &lists);
    // Blocks until the import's threads have ended; a comparison not yet
    // shown is dropped. For a window that lets its link go.
    void wait_threads();

    ImportProgressDialog *progress() const { return _progress; }
    bool running() const;

    // The comparison dialog, then on apply the writes (GUI thread).
    void _continue_import(const ImportComparison &result, const ConfigSections &ticks);

Q_SIGNALS:
    void comparison_ready(const ImportComparison &result);  // for tests: the read has ended
    void apply_started();

private:
    void _on_compared(const ImportComparison &result);
    void _start_apply(const ImportApplyPlan &plan);
    void _maybe_done();

    AppCore &_core;
    DataModel &_model;
    QPointer<ScheduleTab> _schedule;
    QPointer<CalendarTab> _calendar;
    QWidget *_parent_widget;
    ConfigImportHost _host;
    std::shared_ptr<DvkDriver> _dvk;  // the link the import began on
    double _tout = 0.1;
    ConfigSections _ticks;
    QPointer<QProgressDialog> _busy;
    QThread *_compare_thread = nullptr;
    QThread *_apply_thread = nullptr;
    ImportProgressDialog *_progress = nullptr;
    std::atomic<bool> _abandoned{false};
    bool _in_dialog = false;
};

// The import from the section choice on. Returns once the comparison read
// has started; the rest follows on the GUI thread.
void do_import(AppCore &app_core, DataModel &model, ScheduleTab *tab_schedule, CalendarTab *tab_calendar,
               QWidget *parent_widget, ConfigImportHost host = {});

// Waits for every import running for this window (GUI thread).
void wait_config_imports(QObject *window);
