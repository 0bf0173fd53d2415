/*
 * Moves each sequence from the GUI thread to the serial queue and brings its outcome back as
 * closures posted to this object, with the wait cursor held for as long as the job is pending.
 */
#include "timeprog/timeprog_editor.h"

#include "shell/qt_utils.h"
#include "timeprog/timeprog_errors.h"

TimeprogEditor::TimeprogEditor(AppCore *app, QObject *parent)
    : QObject(parent), _app(app)
{
}

TimeprogEditor::~TimeprogEditor() = default;

void TimeprogEditor::post_to_gui(std::function<void()> fn)
{
    post_for_sequence(this, std::move(fn));
}

void TimeprogEditor::report(const QString &title, const QString &text)
{
    post_to_gui([this, title, text] { Q_EMIT show_error(title, text); });
}

void TimeprogEditor::post_busy(std::function<void()> job, SerialJobQueue::Kind kind)
{
    // Taken before the post, so that the single release, by the job or by the drop handler, always
    // has a matching start.
    busy_cursor();
    _jobs.post(
        [job = std::move(job)] {
            // A destructor does the release, so a job that throws still gives the cursor back.
            struct CursorRelease
            {
                ~CursorRelease() { idle_cursor_from_thread(); }
            } release;
            job();
        },
        [] { idle_cursor_from_thread(); }, kind);
}

void TimeprogEditor::start_refresh()
{
    post_busy(
        [this] {
            try {
                read_blocking();
            } catch (const TimeprogReadError &) {
                // Errors were suppressed meanwhile: the caller that set the flag reports.
            }
        },
        SerialJobQueue::Kind::Read);
}

void TimeprogEditor::start_read_back()
{
    // No catch as in start_refresh: read_back_blocking never raises.
    post_busy([this] { read_back_blocking(); }, SerialJobQueue::Kind::Read);
}
