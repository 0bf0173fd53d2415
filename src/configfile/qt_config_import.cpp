/*
 * Carries a configuration import from the file choice to the writes, with the slow controller work
 * kept off the GUI thread. do_import checks access, file and format, then a ConfigImportRun has
 * _ImportWorker read the controller and build the comparison on one thread. Back on the GUI
 * thread, _on_compared ends that thread and opens the comparison dialog, and accepting it starts
 * _apply_import on a second thread. The two thread pointers, _abandoned and _in_dialog together
 * decide when the run may delete itself. Both threads use the tabs' editors through plain
 * pointers, so these must outlive them; wait_config_imports blocks until the threads have ended.
 */
#include "configfile/qt_config_import.h"

#include "configfile/qt_import_dialogs.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "timeprog/calendar_editor.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"
#include "timeprog/schedule_editor.h"

#include <QDir>
#include "shell/qt_file_dialog.h"
#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>

namespace {

const Logger &config_io_log()
{
    return get_logger(QStringLiteral("qt_config_io"));
}

// Plain text keeps Qt from taking a "<" in an error text for markup. Blocks until the box is
// closed.
void show_box(QMessageBox::Icon icon, const QString &title, const QString &text, QWidget *parent)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Clears both suppress flags however the reads end.
struct SuppressErrors
{
    ScheduleEditor *schedule;
    CalendarEditor *calendar;
    SuppressErrors(ScheduleEditor *s, CalendarEditor *c) : schedule(s), calendar(c) { set(true); }
    ~SuppressErrors() { set(false); }
    // Either editor may be null when its tab doesn't exist, and is then passed over.
    void set(bool on)
    {
        if (schedule)
            schedule->set_suppress_errors(on);
        if (calendar)
            calendar->set_suppress_errors(on);
    }
};

}  // namespace

// ---------------------------------------------------------------- worker

_ImportWorker::_ImportWorker(std::shared_ptr<DvkDriver> dvk, const ParamTable *param_config, double tout,
                             ScheduleEditor *schedule, CalendarEditor *calendar, const ConfigSections &ticks,
                             const ConfigSectionLists &lists, const QString &device_serial)
    : _dvk(std::move(dvk)), _param_config(param_config ? param_config : &PARAM_CONFIG), _tout(tout),
      _schedule(schedule), _calendar(calendar), _ticks(ticks), _lists(lists), _device_serial(device_serial)
{
}

// Runs on the comparison thread. Each section catches its own read errors and goes on with the
// next, its name added to the failed list, so one bad read doesn't lose the others. The signal at
// the end goes out after a failure too, because _on_compared relies on it to close the waiting
// dialog and end the thread.
void _ImportWorker::run()
{
    ImportDeviceData device;
    device.serial = _device_serial;
    QStringList failed;
    try {
        if (_ticks.params) {
            const auto params = _dvk ? _read_all_params(*_dvk, *_param_config, _tout) : std::nullopt;
            if (params)
                device.params = *params;
            else
                failed << QStringLiteral("paramètres");
        }
        // Lives until the end of the outer try block, so the flags cover both refreshes and are
        // cleared before the comparison is built, even when a refresh throws.
        SuppressErrors suppress(_schedule, _calendar);
        if (_ticks.schedule && _schedule) {
            try {
                _schedule->refresh_schedule();
                QThread::msleep(300);
                device.transitions = _schedule->sched_transitions();
                device.unread_slots = _schedule->unread_slots();
            } catch (...) {
                failed << QStringLiteral("programme horaire");
            }
        }
        if (_ticks.calendar && _calendar) {
            try {
                device.today = QDate::currentDate();
                _calendar->refresh_calendar();
                QThread::msleep(300);
                device.exceptions = _calendar->cal_exceptions();
                device.ended_exceptions = _calendar->ended_exceptions();
                device.calendar_gaps = _calendar->read_gaps();
            } catch (...) {
                failed << QStringLiteral("calendrier");
            }
        }
    } catch (...) {
        config_io_log().exception(QStringLiteral("Lecture device pour comparaison import échouée"));
    }
    ImportComparison result;
    // In a try of its own: if building the comparison throws, an empty result is still sent.
    try {
        result = build_import_comparison(_lists, _ticks, device, failed, *_param_config);
    } catch (...) {
        config_io_log().exception(QStringLiteral("Lecture device pour comparaison import échouée"));
    }
    Q_EMIT finished(result);
}

// ---------------------------------------------------------------- one import

ConfigImportRun::ConfigImportRun(AppCore &core, DataModel &model, ScheduleTab *schedule, CalendarTab *calendar,
                                 QWidget *parent_widget, ConfigImportHost host)
    : QObject(parent_widget), _core(core), _model(model), _schedule(schedule), _calendar(calendar),
      _parent_widget(parent_widget), _host(std::move(host)), _dvk(core.dvk()), _tout(core._ack_timeout)
{
    // The result crosses from the worker's thread to the GUI thread in a queued signal, for which
    // Qt copies the argument through its registered metatype.
    qRegisterMetaType<ImportComparison>();
}

ConfigImportRun::~ConfigImportRun()
{
    // The threads are children of this object, and destroying a QThread that still runs aborts the
    // program, so both must have ended before the base destructor deletes them.
    wait_threads();
}

bool ConfigImportRun::running() const
{
    return (_compare_thread && _compare_thread->isRunning()) || (_apply_thread && _apply_thread->isRunning());
}

// Shows the waiting dialog, then starts the read and returns at once; the result comes back
// through _on_compared.
void ConfigImportRun::start(const ConfigSections &ticks, const ConfigSectionLists &lists)
{
    _ticks = ticks;
    // The range 0 to 0 makes a busy indicator without a percentage. There is no cancel button, as
    // the read has no way to be stopped midway.
    _busy = new QProgressDialog(QStringLiteral("Lecture des données device…"), QString(), 0, 0, _parent_widget);
    _busy->setCancelButton(nullptr);
    _busy->setWindowModality(Qt::WindowModal);
    _busy->setMinimumDuration(0);
    // Closing the dialog deletes it, and the QPointer _busy then turns null by itself, so later
    // checks of _busy stay valid.
    _busy->setAttribute(Qt::WA_DeleteOnClose);
    _busy->show();

    // Created without a parent, since Qt refuses to move an object that has one to another thread.
    // The serial number is read from the model here, on the GUI thread, and handed over as a copy.
    auto *worker = new _ImportWorker(_dvk, _core.param_config, _tout, _schedule ? _schedule->editor() : nullptr,
                                     _calendar ? _calendar->editor() : nullptr, ticks, lists,
                                     _model.get(QStringLiteral("SN"), QString()));
    _compare_thread = new QThread(this);
    worker->moveToThread(_compare_thread);
    // The worker already belongs to the new thread, so run executes there and not on the GUI
    // thread.
    connect(_compare_thread, &QThread::started, worker, &_ImportWorker::run);
    connect(worker, &_ImportWorker::finished, this, &ConfigImportRun::_on_compared);
    // The worker is deleted once its thread finishes, which is why nothing else here deletes it.
    connect(_compare_thread, &QThread::finished, worker, &QObject::deleteLater);
    // Parked before the thread starts, so the host holds both for the whole read; _on_compared
    // takes them back with null pointers.
    if (_host.park)
        _host.park(worker, _compare_thread);
    _compare_thread->start();
}

void ConfigImportRun::_on_compared(const ImportComparison &result)
{
    if (_busy)
        _busy->close();
    if (_compare_thread) {
        // run has returned by now, but the thread's event loop still turns. It must be told to
        // quit and waited for before the thread object can be deleted; the null pointer then tells
        // _maybe_done that the read is over.
        _compare_thread->quit();
        _compare_thread->wait();
        delete _compare_thread;
        _compare_thread = nullptr;
    }
    if (_host.park)
        _host.park(nullptr, nullptr);
    // wait_threads may have run while this result was still queued. The result is then dropped
    // without a dialog, and the run deletes itself.
    if (_abandoned) {
        _maybe_done();
        return;
    }
    Q_EMIT comparison_ready(result);
    _continue_import(result, _ticks);
}

// Shows the comparison and blocks in the dialog's own event loop until it closes. The apply may
// start, and even end, inside that loop.
void ConfigImportRun::_continue_import(const ImportComparison &result, const ConfigSections &ticks)
{
    QPointer<ConfigImportRun> self(this);
    {
        ImportDiffDialog dialog(result.param_diffs, result.file_transitions, result.device_transitions,
                                result.file_exceptions, result.device_exceptions, result.sections, result.read_failed,
                                result.params_note, _parent_widget);
        dialog.set_calendar_unlisted(int(result.unlisted_exceptions.size()));
        dialog.set_read_incomplete(result.read_incomplete, result.incomplete);
        dialog.setWindowModality(Qt::ApplicationModal);
        // result can be captured by reference because the dialog lives no longer than this call;
        // ticks is copied.
        connect(&dialog, &ImportDiffDialog::accepted_import, this,
                [this, &result, ticks](const QSet<QString> &codes, const QList<int> &transitions,
                                       const QList<int> &exceptions, const QString &schedule_mode,
                                       const QString &calendar_mode) {
                    // The window may have let its link go while the dialog was open; accepting
                    // then writes nothing.
                    if (_abandoned)
                        return;
                    ImportSelection selection{codes, transitions, exceptions, schedule_mode, calendar_mode};
                    _start_apply(resolve_import(result, ticks, selection));
                });
        // Keeps _maybe_done from deleting this object when a short apply ends while exec() is
        // still on the stack.
        _in_dialog = true;
        dialog.exec();
    }
    // The window, and this run as its child, may have been destroyed during exec(). No member may
    // be touched in that case.
    if (!self)
        return;
    _in_dialog = false;
    _maybe_done();
}

// Builds the progress frame and the hooks on the GUI thread, then starts the writes on a thread of
// their own.
void ConfigImportRun::_start_apply(const ImportApplyPlan &plan)
{
    _progress = new ImportProgressDialog(_parent_widget);
    _progress->setWindowModality(Qt::ApplicationModal);
    ImportProgressDialog *progress = _progress;
    // Closing the frame early only hides it: the lines still find it.
    connect(progress, &QDialog::finished, progress, [progress] {
        if (progress->finished())
            progress->deleteLater();
    });
    // Counterpart of the handler above: a frame closed early is deleted when the import ends, one
    // still visible is deleted when the user closes it. The writing thread keeps a plain pointer
    // to the frame, so it must not go sooner.
    connect(progress, &ImportProgressDialog::import_finished, progress, [progress] {
        if (progress->isHidden())
            progress->deleteLater();
    });

    ImportApplyHooks hooks;
    // Hands out the link taken when the run was created, so the writes go to the controller that
    // was compared even if the core has since taken another link. The copied shared pointer also
    // keeps the driver alive.
    hooks.dvk = [dvk = _dvk] { return dvk; };
    hooks.tout = _tout;
    hooks.param_config = _core.param_config ? _core.param_config : &PARAM_CONFIG;
    hooks.model = &_model;
    // Without a tab its hooks stay unset.
    if (_schedule) {
        ScheduleEditor *editor = _schedule->editor();
        hooks.set_schedule = [editor](const ScheduleTransitions &list) { editor->set_sched_transitions(list); };
        hooks.schedule_sequences = &editor->sequence_queue();
    }
    if (_calendar) {
        CalendarEditor *editor = _calendar->editor();
        hooks.get_calendar = [editor] { return editor->cal_exceptions(); };
        hooks.set_calendar = [editor](const CalendarExceptions &list) { editor->set_cal_exceptions(list); };
        hooks.calendar_sequences = &editor->sequence_queue();
    }
    hooks.send = _host.send;
    // Called from the writing thread. The hooks don't touch the widget but emit its signals, which
    // Qt's automatic connections queue to receivers living on the GUI thread.
    hooks.log = [progress](const QString &text, const QString &status) { Q_EMIT progress->log_line(text, status); };
    hooks.finished = [progress](bool ok, const QString &summary) { Q_EMIT progress->import_finished(ok, summary); };

    // plan and hooks are captured by copy, as the caller's plan and this function's locals are
    // gone while the thread still works.
    _apply_thread = QThread::create([plan, hooks] {
        // An exception leaving a thread's function would end the program. The handler also reports
        // the end through the finished hook, without which a hidden frame would never be deleted.
        try {
            _apply_import(plan, hooks);
        } catch (...) {
            config_io_log().exception(QStringLiteral("Import de configuration interrompu"));
            hooks.log(QStringLiteral("\nImportation interrompue par une erreur inattendue."), QStringLiteral("err"));
            hooks.finished(false, QStringLiteral("erreur"));
        }
    });
    _apply_thread->setParent(this);
    connect(_apply_thread, &QThread::finished, this, [this] {
        _apply_thread->wait();  // finished comes just before the thread ends
        _maybe_done();
    });
    progress->show();
    _apply_thread->start();
    Q_EMIT apply_started();
}

// Reached after a dropped comparison, after the dialog closes and after the apply ends; whichever
// comes last finds nothing pending and deletes the run. _compare_thread is tested as a pointer
// too, because it stays set until _on_compared has taken the result.
void ConfigImportRun::_maybe_done()
{
    // The comparison dialog is still open while the apply starts.
    if (running() || _compare_thread || _in_dialog)
        return;
    deleteLater();
}

// Runs on the GUI thread and blocks it. _abandoned is set first, so that a comparison already
// queued is dropped when it arrives later.
void ConfigImportRun::wait_threads()
{
    _abandoned = true;
    if (_busy)
        _busy->close();
    if (_compare_thread) {
        // The read ends on its own; its event loop then ends too.
        _compare_thread->quit();
        _compare_thread->wait();
    }
    // The writes are not interrupted: this returns when the apply function has run to its end.
    if (_apply_thread)
        _apply_thread->wait();
}

// ---------------------------------------------------------------- entry

void do_import(AppCore &app_core, DataModel &model, ScheduleTab *tab_schedule, CalendarTab *tab_calendar,
               QWidget *parent_widget, ConfigImportHost host)
{
    // Covers the steps up to the start of the read; errors on the two threads are caught there.
    try {
        if (!access_allows(app_core.ui_access_level, CONFIG_FILE_LEVEL)) {
            show_box(QMessageBox::Warning, QStringLiteral("Accès restreint"),
                     QStringLiteral("L'import de configuration est réservé aux niveaux\nInstallateur et Administrateur."),
                     parent_widget);
            return;
        }
        SectionSelectDialog choice(QStringLiteral("Importer une configuration"), QStringLiteral("Importer"),
                                   parent_widget);
        if (choice.exec() != QDialog::Accepted)
            return;
        const ConfigSections ticks = choice.sections();

        const QString path = ask_open_file_name(parent_widget, QStringLiteral("Ouvrir un fichier de configuration"),
                                                QDir::currentPath(),
                                                QStringLiteral("Fichiers texte (*.txt);;Tous les fichiers (*.*)"));
        if (path.isEmpty())
            return;

        const auto read = read_config_lines(path);
        if (const QString *why = std::get_if<QString>(&read)) {
            show_box(QMessageBox::Critical, QStringLiteral("Erreur"), QStringLiteral("Impossible de lire le fichier :\n") + *why,
                     parent_widget);
            return;
        }
        const QStringList &lines = std::get<QStringList>(read);
        // A file without a version line passes, and so does an equal or older version; a newer one
        // is refused before anything is read from the controller.
        if (const auto version = config_format_version(lines); version && *version > CONFIG_FORMAT_VERSION) {
            show_box(QMessageBox::Critical, QStringLiteral("Version incompatible"),
                     QStringLiteral("Format v%1 (outil supporte jusqu'à v%2).\nMettez l'outil à jour.")
                         .arg(*version)
                         .arg(CONFIG_FORMAT_VERSION),
                     parent_widget);
            return;
        }

        // Not deleted here: the run is a child of the window and removes itself through
        // _maybe_done.
        auto *run = new ConfigImportRun(app_core, model, tab_schedule, tab_calendar, parent_widget, std::move(host));
        run->start(ticks, split_config_sections(lines));
    } catch (const std::exception &e) {
        config_io_log().exception(QStringLiteral("Import de configuration échoué"), e);
        show_box(QMessageBox::Critical, QStringLiteral("Erreur import"),
                 QStringLiteral("Impossible d'importer :\n") + QString::fromLocal8Bit(e.what()), parent_widget);
    }
}

void wait_config_imports(QObject *window)
{
    if (!window)
        return;
    // Runs are created as direct children of their window, so the search needn't go deeper; it
    // finds nothing if given another object than the one passed to do_import.
    for (ConfigImportRun *run : window->findChildren<ConfigImportRun *>(Qt::FindDirectChildrenOnly))
        run->wait_threads();
}
