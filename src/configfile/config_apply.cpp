#include "configfile/config_apply.h"
#include "configfile/config_texts.h"

#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "params/qt_params_codec.h"

#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace {

// The text the other tabs read for a word written: an address half as the
// unsigned word (as the parameters tab's own edit stores it), anything else
// as the parameter read gives it.
QString model_text(const ParamRow &row, quint16 word)
{
    if (row.type == QLatin1String("ip_lsb") || row.type == QLatin1String("ip_msb"))
        return QString::number(word);
    return _decode_param(word, row);
}

class ApplyRun
{
public:
    ApplyRun(const ImportApplyPlan &plan, const ImportApplyHooks &hooks) : _plan(plan), _hooks(hooks) {}

    void run()
    {
        const bool params_chosen = _plan.do_params && !_plan.selected_params.isEmpty();
        if (params_chosen)
            write_params();
        if (_hooks.set_schedule
            && (_plan.final_sched_transitions || !_plan.schedule_rejected.isEmpty() || _plan.schedule_unread))
            write_schedule();
        if (_hooks.set_calendar && _hooks.get_calendar
            && (_plan.final_cal_exceptions || !_plan.calendar_rejected.isEmpty() || !_plan.calendar_skipped.isEmpty()
                || _plan.calendar_unread))
            write_calendar();
        const bool schedule_written = _hooks.set_schedule && _plan.final_sched_transitions;
        const bool calendar_written = _hooks.set_calendar && _plan.final_cal_exceptions;
        if (params_chosen || schedule_written || calendar_written)
            store();

        if (_errors > 0)
            log(QStringLiteral("\nImportation terminée avec %1 erreur(s).").arg(_errors), "err");
        else
            log(QStringLiteral("\nImportation terminée avec succès."), "ok");
        if (_hooks.finished)
            _hooks.finished(_errors == 0, _errors > 0 ? QStringLiteral("%1 erreur(s)").arg(_errors) : QStringLiteral("OK"));
    }

private:
    void log(const QString &text, const char *status)
    {
        if (_hooks.log)
            _hooks.log(text, QString::fromLatin1(status));
    }

    std::shared_ptr<DvkDriver> dvk() const { return _hooks.dvk ? _hooks.dvk() : nullptr; }

    void write_params()
    {
        struct Item
        {
            const ParamRow *row;
            QString value;
        };
        QList<Item> items;
        for (const auto &[code, value] : config_param_entries(_plan.params_lines)) {
            const ParamRow *row = _hooks.param_config ? _hooks.param_config->find(code) : nullptr;
            if (row && _plan.selected_params.contains(code))
                items.append({row, value});
        }
        if (items.isEmpty())
            return;

        int errors = 0;
        log(QStringLiteral("Import des paramètres..."), "info");
        const qsizetype n = items.size();
        for (qsizetype k = 0; k < n; ++k) {
            const Item &item = items[k];
            const QString &code = item.row->code;
            log(QStringLiteral("  Écriture %1 = %2  (%3/%4)").arg(code, item.value).arg(k + 1).arg(n), "progress");
            const auto raw = config_value_to_raw(*item.row, item.value);
            if (const QString *why = std::get_if<QString>(&raw)) {
                log(QStringLiteral("  %1 : %2").arg(code, *why), "err");
                ++errors;
                continue;
            }
            const quint16 word = quint16(std::get<int>(raw) & 0xFFFF);
            const auto client = dvk();
            const bool answered = client && client->write_parameter(item.row->conn, std::get<int>(raw), _hooks.tout);
            if (!answered) {
                log(QStringLiteral("  %1 : NACK").arg(code), "err");
                ++errors;
            } else if (_hooks.model) {
                _hooks.model->set(code, model_text(*item.row, word));
            }
            QThread::msleep(20);
        }
        _errors += errors;
        if (errors == 0)
            log(QStringLiteral("Import paramètres (%1)... OK").arg(n), "ok");
        else
            log(QStringLiteral("Import paramètres... %1 erreur(s)").arg(errors), "err");
    }

    void write_schedule()
    {
        int errors = 0;
        log(QStringLiteral("Import du programme horaire..."), "info");
        for (const QString &line : _plan.schedule_rejected) {
            log(line, "err");
            ++errors;
        }
        if (_plan.schedule_unread) {
            log(*_plan.schedule_unread, "err");
            ++errors;
        }
        const qsizetype n = _plan.final_sched_transitions ? _plan.final_sched_transitions->size() : 0;
        if (_plan.schedule_unread) {
            // The controller's program stays as it is.
        } else if (!_plan.final_sched_transitions) {
            log(QStringLiteral("  Aucune transition valide : programme horaire conservé"), "info");
        } else {
            log(QStringLiteral("  Effacement programme horaire..."), "progress");
            bool erased = false;
            for (int attempt = 0; attempt < 3 && !erased; ++attempt) {
                const auto client = dvk();
                erased = client && client->erase_timetable(_hooks.tout).has_value();
                if (!erased)
                    QThread::msleep(100);
            }
            if (!erased) {
                log(QStringLiteral("  Effacement échoué"), "err");
                ++errors;
            } else {
                QThread::msleep(200);
                const ScheduleTransitions sorted = schedule_sorted_by_time(*_plan.final_sched_transitions);
                ScheduleTransitions accepted;
                for (qsizetype k = 0; k < sorted.size(); ++k) {
                    const ScheduleTransition &t = sorted[k];
                    const QString hhmm = schedule_hhmm(t.time_sec);
                    log(QStringLiteral("  Écriture transition %1/%2 (%3)").arg(k + 1).arg(sorted.size()).arg(hhmm),
                        "progress");
                    // -1: no answer (an int, not an optional: g++ -O2 misreads the optional as unset).
                    int status = -1;
                    for (int attempt = 0; attempt < 3; ++attempt) {
                        const auto client = dvk();
                        try {
                            status = client ? client->write_timetable(int(k + 1), t.days_mask, t.time_sec, t.mode,
                                                                      _hooks.tout)
                                                  .value_or(-1)
                                            : -1;
                        } catch (const std::invalid_argument &) {
                            status = -1;  // a slot number no frame can carry
                            break;
                        }
                        if (status == 0)
                            break;
                        QThread::msleep(100);
                    }
                    if (status == 0) {
                        accepted.append(t);
                    } else {
                        log(QStringLiteral("  Transition %1 échouée").arg(hhmm), "err");
                        ++errors;
                    }
                    QThread::msleep(80);
                }
                // The tab lists what the controller took, not what was meant.
                _hooks.set_schedule(accepted);
                if (_hooks.send)
                    _hooks.send(QStringLiteral("schedule_refresh_ui"));
                QThread::msleep(150);
            }
        }
        _errors += errors;
        if (errors == 0)
            log(QStringLiteral("Import prog. horaire (%1 transitions)... OK").arg(n), "ok");
        else
            log(QStringLiteral("Import prog. horaire... %1 erreur(s)").arg(errors), "err");
    }

    void write_calendar()
    {
        int errors = 0;
        log(QStringLiteral("Import du calendrier..."), "info");
        for (const QString &line : _plan.calendar_rejected) {
            log(line, "err");
            ++errors;
        }
        for (const QString &line : _plan.calendar_skipped)
            log(line, "info");
        if (_plan.calendar_unread) {
            log(*_plan.calendar_unread, "err");
            ++errors;
        }
        const qsizetype n = _plan.final_cal_exceptions ? _plan.final_cal_exceptions->size() : 0;
        if (_plan.calendar_unread) {
            // The controller's calendar stays as it is.
        } else if (!_plan.final_cal_exceptions) {
            log(QStringLiteral("  Aucune exception valide : calendrier conservé"), "info");
        } else {
            QList<int> deleted;
            for (int id : _plan.cal_ids_to_delete) {
                log(QStringLiteral("  Suppression exception existante (id=%1)").arg(id), "progress");
                const auto client = dvk();
                if (client && client->erase_calendar_exception(0, id, _hooks.tout)) {
                    deleted.append(id);
                } else {
                    // Still on the controller: it stays listed.
                    log(QStringLiteral("  Suppression exception (id=%1) sans réponse").arg(id), "err");
                    ++errors;
                }
                QThread::msleep(50);
            }
            CalendarExceptions list;
            for (const CalendarExceptionRecord &e : _hooks.get_calendar())
                if (!deleted.contains(e.id))
                    list.append(e);
            for (qsizetype k = 0; k < n; ++k) {
                CalendarExceptionRecord e = (*_plan.final_cal_exceptions)[k];
                log(QStringLiteral("  Écriture exception %1/%2").arg(k + 1).arg(n), "progress");
                std::optional<quint16> id;
                try {
                    if (const auto client = dvk())
                        id = client->write_calendar_exception(0, e.start_min, e.start_hour, e.start_day,
                                                              e.start_weekday, e.start_month, e.start_year,
                                                              e.end_min, e.end_hour, e.end_day, e.end_weekday,
                                                              e.end_month, e.end_year, e.mode, e.repetition, 0,
                                                              _hooks.tout);
                } catch (const std::invalid_argument &) {
                    id.reset();  // a field that no frame can carry
                }
                if (!id) {
                    log(QStringLiteral("  Exception %1/%2 échouée")
                            .arg(config_two_digits(e.start_day), config_two_digits(e.start_month)),
                        "err");
                    ++errors;
                } else {
                    e.id = *id;
                    e.conn = 1;
                    list.append(e);
                }
                QThread::msleep(50);
            }
            _hooks.set_calendar(list);
            if (_hooks.send)
                _hooks.send(QStringLiteral("calendar_refresh_ui"));
            QThread::msleep(150);
        }
        _errors += errors;
        if (errors == 0)
            log(QStringLiteral("Import calendrier (%1 exception(s))... OK").arg(n), "ok");
        else
            log(QStringLiteral("Import calendrier... %1 erreur(s)").arg(errors), "err");
    }

    void store()
    {
        log(QStringLiteral("Sauvegarde en flash..."), "info");
        const auto client = dvk();
        if (client && client->store_parameters(_hooks.tout)) {
            log(QStringLiteral("Sauvegarde flash... OK"), "ok");
        } else {
            log(QStringLiteral("Sauvegarde flash : pas de réponse"), "err");
            ++_errors;
        }
    }

    const ImportApplyPlan &_plan;
    const ImportApplyHooks &_hooks;
    int _errors = 0;
};

}  // namespace

void _apply_import(const ImportApplyPlan &plan, const ImportApplyHooks &hooks)
{
    ApplyRun(plan, hooks).run();
}
