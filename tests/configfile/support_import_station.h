/*
 * Sets up an import test from end to end. A Station links a core to a simulated controller, fills
 * a model and two tabs from it, and can write that state out as a configuration file.
 * script_import() then answers the dialogs that open while such a file is imported and records in
 * a Seen what they showed. Call start() first and go on only if it returns true, since the other
 * Station methods use what it creates.
 */
#pragma once

// A controller with the two tabs a control window gives the import, and the
// scripted answers to the import's dialogs, for the import's device tests.

#include "configfile/qt_config_import.h"
#include "configfile/qt_import_dialogs.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "params/qt_params_codec.h"
#include "sim_link_rig.h"
#include "support_modals.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace import_station {

// One controller with the two tabs a control window gives the import.
struct Station
{
    // Declared first so that it is destroyed last: the tabs are built on a raw pointer to link.app
    // and must go before it.
    SimLink link;
    DataModel model;
    std::unique_ptr<ScheduleTab> schedule;
    std::unique_ptr<CalendarTab> calendar;

    bool start()
    {
        if (!link.start())
            return false;
        link.app->ui_access_level = 2;
        schedule = std::make_unique<ScheduleTab>(link.app.get());
        calendar = std::make_unique<CalendarTab>(link.app.get());
        return true;
    }

    // What a control window holds after its start-up reads.
    void load()
    {
        const ParamReadResult read = _read_params_from_device(*link.app->dvk(), PARAM_CONFIG, 0.25);
        model.set_many(read.values);
        model.set(QStringLiteral("SN"), QStringLiteral("00C0FFEE"));
        schedule->refresh_schedule();
        calendar->refresh_calendar();
    }

    QString export_to(const QString &path, const ConfigSections &sections = {}) const
    {
        ConfigExportSource source;
        source.when = QDateTime::currentDateTime();
        source.target_ip = link.app->target_ip;
        source.serial = model.get(QStringLiteral("SN"));
        // A null text means the model has no value and becomes nullopt; an empty but non-null text
        // is still passed on as a value.
        source.param_text = [this](const QString &code) -> std::optional<QString> {
            const QString t = model.get(code, QString());
            return t.isNull() ? std::nullopt : std::optional<QString>(t);
        };
        source.schedule = schedule->sched_transitions();
        source.calendar = calendar->cal_exceptions();
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(config_file_text(config_file_lines(source, sections)).toUtf8());
        return path;
    }

    // Counts valid requests with any command but 102 over the simulator's whole request list, so a
    // test of one step compares the count before and after it.
    int writes() const
    {
        int n = 0;
        for (const SimRequest &r : link.sim->requests())
            if (r.valid && r.command != 102)
                ++n;
        return n;
    }
};

struct Seen
{
    QStringList boxes;  // title, then text, of each message box
    QList<ParamDiffRow> rows;
    // -1 means the comparison never opened, which 0, no box ticked, would not tell.
    int param_ticks = -1, tr_ticks = -1, ex_ticks = -1;
    bool diff_shown = false;
};

// Answers the section choice, the file dialog and the comparison; the
// comparison is applied after `before_apply` has set its boxes.
inline std::shared_ptr<bool> script_import(const QString &path, std::shared_ptr<Seen> seen,
                                           std::function<void(ImportDiffDialog *)> before_apply = {})
{
    // Keep the returned pointer for as long as the script should run: script_modals() holds it
    // only weakly, and its timer stops once the pointer is gone. Returning false below waits for
    // the next dialog, true ends the script.
    return script_modals([=](QWidget *w) {
        if (auto *d = qobject_cast<SectionSelectDialog *>(w)) {
            d->findChild<QPushButton *>(QStringLiteral("section_action"))->click();
            return false;
        }
        if (auto *f = qobject_cast<QFileDialog *>(w)) {
            choose_file(f, path);
            return false;
        }
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            seen->boxes << box->windowTitle() << box->text();
            box->accept();
            // A message box ends the script, so a dialog that opens after it gets no answer.
            return true;
        }
        if (auto *d = qobject_cast<ImportDiffDialog *>(w)) {
            seen->diff_shown = true;
            const auto count = [](const auto &boxes, auto get) {
                int n = 0;
                for (const auto &b : boxes)
                    n += get(b)->isChecked() ? 1 : 0;
                return n;
            };
            // Counted before before_apply runs, so the ticks are those the dialog opened with, not
            // the test's own changes.
            seen->param_ticks = count(d->param_boxes(), [](const auto &p) { return p.second; });
            seen->tr_ticks = count(d->transition_boxes(), [](QCheckBox *b) { return b; });
            seen->ex_ticks = count(d->exception_boxes(), [](QCheckBox *b) { return b; });
            if (before_apply)
                before_apply(d);
            QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("diff_apply")), Qt::LeftButton);
            return true;
        }
        return false;
    });
}

// Null both when host has no progress dialog and while one is still running, so a test can poll it
// until it returns the dialog.
inline ImportProgressDialog *finished_progress(QWidget &host)
{
    auto *p = host.findChild<ImportProgressDialog *>();
    return p && p->finished() ? p : nullptr;
}

}  // namespace import_station

using namespace import_station;
