/*
 * Writes the chosen parts of an import plan to the controller in a fixed order: parameters, time
 * program, calendar, then a single store to flash. A write that gets no answer is not taken as
 * failed: the controller is read back, and the outcome becomes written, failed or unknown.
 * Failures and unknown outcomes are counted apart, per section and for the whole run, and both
 * keep the final result from being a success. The hooks supply the driver and take the log lines,
 * the model updates and the new lists for the tabs. The work is done synchronously, with sleeps
 * between commands, so the calling thread is blocked until the end.
 */
#include "configfile/config_apply.h"
#include "configfile/config_texts.h"

#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "params/qt_params_codec.h"
#include "timeprog/calendar_link.h"
#include "timeprog/schedule_link.h"
#include "timeprog/serial_jobs.h"

#include <QDate>
#include <QSet>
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

// Reads after a write without an answer: the reply may still be on its way,
// so each try leaves it a time-out to land first.
constexpr int READBACK_TRIES = 3;

// Compares what an exception says, not which one it is: id and conn are left out, because the
// caller looks for a record whose id it does not know yet.
bool same_exception(const CalendarExceptionRecord &a, const CalendarExceptionRecord &b)
{
    return a.start_min == b.start_min && a.start_hour == b.start_hour && a.start_day == b.start_day
           && a.start_weekday == b.start_weekday && a.start_month == b.start_month && a.start_year == b.start_year
           && a.end_min == b.end_min && a.end_hour == b.end_hour && a.end_day == b.end_day
           && a.end_weekday == b.end_weekday && a.end_month == b.end_month && a.end_year == b.end_year
           && a.mode == b.mode && a.repetition == b.repetition;
}

// One object serves one run: the counters start at zero and are not reset. The plan and the hooks
// are kept by reference, so both must outlive the object.
class ApplyRun
{
public:
    ApplyRun(const ImportApplyPlan &plan, const ImportApplyHooks &hooks) : _plan(plan), _hooks(hooks) {}

    void run()
    {
        // An empty selection counts as no parameters at all, so it does not by itself cause a
        // store to flash.
        const bool params_chosen = _plan.do_params && !_plan.selected_params.isEmpty();
        if (params_chosen)
            write_params();
        // The section is also entered with nothing to write, so that rejected lines and a failed
        // earlier read are logged and counted as errors.
        if (_hooks.set_schedule
            && (_plan.final_sched_transitions || !_plan.schedule_rejected.isEmpty() || _plan.schedule_unread))
            write_schedule();
        // Both hooks are needed: write_calendar calls get_calendar without testing it, to learn
        // the known ids and to build the list it hands back.
        if (_hooks.set_calendar && _hooks.get_calendar
            && (_plan.final_cal_exceptions || !_plan.calendar_rejected.isEmpty() || !_plan.calendar_skipped.isEmpty()
                || _plan.calendar_unread))
            write_calendar();
        // These tests look at the plan, not at the outcome of the writes, so one failed command
        // does not keep the successful ones from being stored.
        const bool schedule_written = _hooks.set_schedule && _plan.final_sched_transitions;
        const bool calendar_written = _hooks.set_calendar && _plan.final_cal_exceptions;
        if (params_chosen || schedule_written || calendar_written)
            store();

        // A command without an answer is no error: its outcome is unknown.
        const QString unknown = QStringLiteral("%1 commande(s) sans réponse, peut-être exécutée(s)").arg(_unknown);
        if (_errors > 0 && _unknown > 0)
            log(QStringLiteral("\nImportation terminée avec %1 erreur(s) et %2.").arg(_errors).arg(unknown), "err");
        else if (_errors > 0)
            log(QStringLiteral("\nImportation terminée avec %1 erreur(s).").arg(_errors), "err");
        else if (_unknown > 0)
            log(QStringLiteral("\nImportation terminée : %1.").arg(unknown), "err");
        else
            log(QStringLiteral("\nImportation terminée avec succès."), "ok");
        // Holds the non-zero counts only, so an empty list means full success. With 2 errors and 1
        // unknown outcome, finished receives false and "2 erreur(s), 1 sans réponse"; with
        // neither, true and "OK".
        QStringList summary;
        if (_errors > 0)
            summary << QStringLiteral("%1 erreur(s)").arg(_errors);
        if (_unknown > 0)
            summary << QStringLiteral("%1 sans réponse").arg(_unknown);
        if (_hooks.finished)
            _hooks.finished(summary.isEmpty(), summary.isEmpty() ? QStringLiteral("OK") : summary.join(QStringLiteral(", ")));
    }

private:
    void log(const QString &text, const char *status)
    {
        if (_hooks.log)
            _hooks.log(text, QString::fromLatin1(status));
    }

    // Asked again before each command instead of being kept for the run, so a driver that has gone
    // is noticed at the next command. The shared pointer keeps the driver alive during the call;
    // null is handled by the callers as no answer.
    std::shared_ptr<DvkDriver> dvk() const { return _hooks.dvk ? _hooks.dvk() : nullptr; }

    // Sends each value once and reads it back if no answer came. Errors are counted locally first,
    // so that the closing line gives this section's own figures before they join the totals.
    void write_params()
    {
        struct Item
        {
            // Borrowed from param_config, so the row must stay valid until the last write is done.
            const ParamRow *row;
            QString value;
        };
        QList<Item> items;
        // Keeps the order of the entries. A code that is unknown or not selected is dropped here
        // without a log line, and so is not part of the total shown in the progress text.
        for (const auto &[code, value] : config_param_entries(_plan.params_lines)) {
            const ParamRow *row = _hooks.param_config ? _hooks.param_config->find(code) : nullptr;
            if (row && _plan.selected_params.contains(code))
                items.append({row, value});
        }
        if (items.isEmpty())
            return;

        int errors = 0;
        int unknown = 0;
        log(QStringLiteral("Import des paramètres..."), "info");
        const qsizetype n = items.size();
        for (qsizetype k = 0; k < n; ++k) {
            const Item &item = items[k];
            const QString &code = item.row->code;
            log(QStringLiteral("  Écriture %1 = %2  (%3/%4)").arg(code, item.value).arg(k + 1).arg(n), "progress");
            // The result is either the raw value or a text saying why the value cannot be
            // converted. In the second case nothing is sent, the code counts as an error and the
            // loop goes on with the next one.
            const auto raw = config_value_to_raw(*item.row, item.value);
            if (const QString *why = std::get_if<QString>(&raw)) {
                log(QStringLiteral("  %1 : %2").arg(code, *why), "err");
                ++errors;
                continue;
            }
            // The low 16 bits, in the form a read returns, so that the read-back can be compared
            // directly. A raw value of -5, for instance, becomes 65531.
            const quint16 word = quint16(std::get<int>(raw) & 0xFFFF);
            const auto client = dvk();
            const bool answered = client && client->write_parameter(item.row->conn, std::get<int>(raw), _hooks.tout);
            if (answered) {
                // The model changes only once the write is confirmed, by an answer here or by the
                // read-back below. After a failure or an unknown outcome it keeps its earlier
                // text.
                if (_hooks.model)
                    _hooks.model->set(code, model_text(*item.row, word));
            } else if (const auto held = read_back_parameter(*item.row)) {
                // Late or lost: what the controller holds tells which.
                if (*held == word) {
                    log(QStringLiteral("  %1 : réponse en retard, relu sur le contrôleur : %2 (écrit)")
                            .arg(code, _decode_param(*held, *item.row)),
                        "info");
                    if (_hooks.model)
                        _hooks.model->set(code, model_text(*item.row, word));
                } else {
                    log(QStringLiteral("  %1 : NACK").arg(code), "err");
                    log(QStringLiteral("  %1 relu sur le contrôleur : %2 (non écrit)")
                            .arg(code, _decode_param(*held, *item.row)),
                        "info");
                    ++errors;
                }
            } else {
                log(QStringLiteral("  %1 : pas de réponse, relecture impossible : l'écriture a peut-être été exécutée")
                        .arg(code),
                    "err");
                // Neither the write nor any read got an answer, so the value may or may not be in
                // place. Counting it as an error would claim more than is known.
                ++unknown;
            }
            QThread::msleep(20);
        }
        _errors += errors;
        _unknown += unknown;
        if (errors == 0 && unknown == 0)
            log(QStringLiteral("Import paramètres (%1)... OK").arg(n), "ok");
        else
            log(QStringLiteral("Import paramètres... ") + section_count(errors, unknown), "err");
    }

    // Replaces the whole program: erase, then write the transitions to slots 1, 2, 3 and so on. No
    // transition is written unless the erase is confirmed, since old slots could otherwise remain
    // among the new ones.
    void write_schedule()
    {
        int errors = 0;
        int unknown = 0;
        log(QStringLiteral("Import du programme horaire..."), "info");
        // Each rejected line is an error of its own, even when the remaining transitions are all
        // written; the section then cannot end with OK.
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
            // Lives to the end of this block, so the hold covers the erase, every slot write, the
            // read-backs and the hand-over to the tab.
            const SerialJobQueue::Held held = hold({_hooks.schedule_sequences});
            log(QStringLiteral("  Effacement programme horaire..."), "progress");
            bool erased = false;
            // Repeating an erase is harmless, as a second one leaves the same empty program. The
            // loop stops at the first answer.
            for (int attempt = 0; attempt < 3 && !erased; ++attempt) {
                const auto client = dvk();
                erased = client && client->erase_timetable(_hooks.tout).has_value();
                if (!erased)
                    QThread::msleep(100);
            }
            if (!erased) {
                // Late or lost: an empty program tells the erase was done.
                if (const auto held = read_back_program()) {
                    // An empty list and no list are different results: empty means the program was
                    // read in full and holds nothing, which confirms the erase. Remaining
                    // transitions mean it failed.
                    if (held->isEmpty()) {
                        log(QStringLiteral("  Effacement : réponse en retard, relu sur le contrôleur : programme effacé"),
                            "info");
                        erased = true;
                    } else {
                        log(QStringLiteral("  Effacement échoué"), "err");
                        ++errors;
                    }
                } else {
                    log(QStringLiteral("  Effacement sans réponse, relecture impossible : le programme a peut-être été "
                                       "effacé ; actualisez l'onglet Programme horaire"),
                        "err");
                    // The section stops here without calling set_schedule, so the tab keeps its
                    // old list; hence the advice in the message to refresh it.
                    ++unknown;
                }
            }
            if (erased) {
                QThread::msleep(200);
                // The slot number comes from the position in this sorted copy, so slots follow the
                // time of day whatever the order in the plan.
                const ScheduleTransitions sorted = schedule_sorted_by_time(*_plan.final_sched_transitions);
                ScheduleTransitions accepted;
                for (qsizetype k = 0; k < sorted.size(); ++k) {
                    const ScheduleTransition &t = sorted[k];
                    const QString hhmm = schedule_hhmm(t.time_sec);
                    log(QStringLiteral("  Écriture transition %1/%2 (%3)").arg(k + 1).arg(sorted.size()).arg(hhmm),
                        "progress");
                    // -1: no answer (an int, not an optional: g++ -O2 misreads the optional as unset).
                    int status = -1;
                    // Separates the two cases that leave status at -1: a command that got no
                    // answer, and one that could not be built. Only the first is worth a
                    // read-back.
                    bool framed = true;
                    // A retry writes the same content to the same slot, so it cannot produce a
                    // duplicate. The last try decides: a non-zero status there is a failure
                    // without a read-back, while silence there leads to reading the slot.
                    for (int attempt = 0; attempt < 3; ++attempt) {
                        const auto client = dvk();
                        try {
                            status = client ? client->write_timetable(int(k + 1), t.days_mask, t.time_sec, t.mode,
                                                                      _hooks.tout)
                                                  .value_or(-1)
                                            : -1;
                        } catch (const std::invalid_argument &) {
                            status = -1;  // a slot number no frame can carry
                            framed = false;
                            break;
                        }
                        if (status == 0)
                            break;
                        QThread::msleep(100);
                    }
                    if (status == 0) {
                        accepted.append(t);
                    } else if (status == -1 && framed) {
                        // The last try got no answer: the slot tells whether one was taken.
                        const auto slot = read_back_slot(int(k + 1));
                        // The slot must hold exactly this transition. Any other content means the
                        // write did not take, and is an error rather than an unknown outcome.
                        if (slot && slot_holds(*slot, t)) {
                            log(QStringLiteral("  Transition %1 : réponse en retard, relue sur le contrôleur : écrite")
                                    .arg(hhmm),
                                "info");
                            accepted.append(t);
                        } else if (slot) {
                            log(QStringLiteral("  Transition %1 échouée").arg(hhmm), "err");
                            ++errors;
                        } else {
                            log(QStringLiteral("  Transition %1 : pas de réponse, relecture impossible : elle a "
                                               "peut-être été écrite")
                                    .arg(hhmm),
                                "err");
                            ++unknown;
                        }
                    } else {
                        // Reached when the last status was neither 0 nor silence, or when the slot
                        // number could not be put in a frame.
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
        _unknown += unknown;
        if (errors == 0 && unknown == 0)
            log(QStringLiteral("Import prog. horaire (%1 transitions)... OK").arg(n), "ok");
        else
            log(QStringLiteral("Import prog. horaire... ") + section_count(errors, unknown), "err");
    }

    // Deletes first, then creates, and meanwhile builds the list for the tab. Unlike the slots of
    // the time program, each command is sent once only; a missing answer is settled by reading the
    // whole calendar back.
    void write_calendar()
    {
        int errors = 0;
        int unknown = 0;
        log(QStringLiteral("Import du calendrier..."), "info");
        for (const QString &line : _plan.calendar_rejected) {
            log(line, "err");
            ++errors;
        }
        // Skipped exceptions are logged for information and are not counted, so they do not
        // prevent a successful result.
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
            // Lives to the end of this block, so the hold also covers the final read of the
            // calendar and the update of the tab.
            const SerialJobQueue::Held held = hold({_hooks.calendar_sequences});
            // The ids the controller holds as far as the apply knows: a
            // creation without answer is found by an id not among them.
            QSet<int> known(_plan.cal_device_ids.cbegin(), _plan.cal_device_ids.cend());
            for (const CalendarExceptionRecord &e : _hooks.get_calendar())
                known.insert(e.id);
            // A late reply may have been taken for a later command's: the list
            // is then read again at the end, as is one with an unknown outcome.
            bool unsure = false;
            // Holds only the ids whose deletion was confirmed, by an answer or by a read-back. The
            // others stay in the list built below.
            QList<int> deleted;
            for (int id : _plan.cal_ids_to_delete) {
                log(QStringLiteral("  Suppression exception existante (id=%1)").arg(id), "progress");
                const auto client = dvk();
                if (client && client->erase_calendar_exception(0, id, _hooks.tout)) {
                    deleted.append(id);
                    known.remove(id);
                    QThread::msleep(50);
                    continue;
                }
                if (const auto held = read_back_calendar()) {
                    const bool still = std::any_of(held->cbegin(), held->cend(),
                                                   [id](const CalendarExceptionRecord &e) { return e.id == id; });
                    if (still) {
                        // Still on the controller: it stays listed.
                        log(QStringLiteral("  Suppression exception (id=%1) sans réponse").arg(id), "err");
                        // The id is left in known as well, so this exception cannot be mistaken
                        // later for one that was just created.
                        ++errors;
                    } else {
                        log(QStringLiteral("  Suppression exception (id=%1) : réponse en retard, relu sur le "
                                           "contrôleur : supprimée")
                                .arg(id),
                            "info");
                        deleted.append(id);
                        known.remove(id);
                        unsure = true;
                    }
                } else {
                    log(QStringLiteral("  Suppression exception (id=%1) sans réponse, relecture impossible : elle a "
                                       "peut-être été supprimée")
                            .arg(id),
                        "err");
                    ++unknown;
                    unsure = true;
                }
                QThread::msleep(50);
            }
            // Starts from the tab's current list less the confirmed deletions; the created
            // exceptions are appended to it one by one.
            CalendarExceptions list;
            for (const CalendarExceptionRecord &e : _hooks.get_calendar())
                if (!deleted.contains(e.id))
                    list.append(e);
            for (qsizetype k = 0; k < n; ++k) {
                // A copy, because the id given by the controller and conn are filled in below
                // while the plan stays unchanged.
                CalendarExceptionRecord e = (*_plan.final_cal_exceptions)[k];
                log(QStringLiteral("  Écriture exception %1/%2").arg(k + 1).arg(n), "progress");
                const QString name = config_two_digits(e.start_day) + QLatin1Char('/') + config_two_digits(e.start_month);
                // Stays empty when there was no driver, no answer, or a field that could not be
                // framed; framed tells the last case from the others.
                std::optional<quint16> id;
                bool framed = true;
                try {
                    if (const auto client = dvk())
                        id = client->write_calendar_exception(0, e.start_min, e.start_hour, e.start_day,
                                                              e.start_weekday, e.start_month, e.start_year,
                                                              e.end_min, e.end_hour, e.end_day, e.end_weekday,
                                                              e.end_month, e.end_year, e.mode, e.repetition, 0,
                                                              _hooks.tout);
                } catch (const std::invalid_argument &) {
                    framed = false;  // a field that no frame can carry: nothing was sent
                }
                if (!id && framed) {
                    // Late or lost: a new id holding this exception tells it
                    // was created. Never sent again, so never created twice.
                    unsure = true;
                    if (const auto held = read_back_calendar()) {
                        // Both conditions matter. If ids 3 and 4 are known and the read gives 3, 4
                        // and 7, only 7 can be the new one, and only if its content matches. An
                        // identical exception that was there before is ruled out by its known id.
                        const auto found = std::find_if(held->cbegin(), held->cend(), [&](const CalendarExceptionRecord &h) {
                            return !known.contains(h.id) && same_exception(h, e);
                        });
                        if (found != held->cend()) {
                            id = quint16(found->id);
                            log(QStringLiteral("  Exception %1 : réponse en retard, relue sur le contrôleur : créée").arg(name),
                                "info");
                        }
                    } else {
                        log(QStringLiteral("  Exception %1 : pas de réponse, relecture impossible : elle a peut-être été "
                                           "créée")
                                .arg(name),
                            "err");
                        // The continue below skips the test on id, which would count the same
                        // exception as an error too. It also skips the pause at the end of the
                        // loop, hence the one here.
                        ++unknown;
                        QThread::msleep(50);
                        continue;
                    }
                }
                // Still empty here means either that nothing could be sent, or that the calendar
                // was read in full and holds no such new exception. Both are definite failures.
                if (!id) {
                    log(QStringLiteral("  Exception %1 échouée").arg(name), "err");
                    ++errors;
                } else {
                    e.id = *id;
                    e.conn = 1;
                    // Needed when the plan holds the same exception twice: if the second creation
                    // gets no answer, the read-back must not take the first one's id for it.
                    known.insert(e.id);
                    list.append(e);
                }
                QThread::msleep(50);
            }
            // The tab lists what the controller holds, read once more,
            // rather than what was meant.
            if (unsure) {
                // The list just built is replaced as a whole by the controller's content, less the
                // exceptions calendar_still_listed turns down for today. If this read fails, the
                // built list is kept and no error is added.
                if (const auto held = read_back_calendar()) {
                    const QDate today = QDate::currentDate();
                    list.clear();
                    for (const CalendarExceptionRecord &h : *held)
                        if (calendar_still_listed(h, today))
                            list.append(h);
                } else {
                    log(QStringLiteral("  Calendrier non relu : actualisez l'onglet Calendrier pour voir ce que le "
                                       "contrôleur contient."),
                        "info");
                }
            }
            // Called even when some commands failed, so that the tab follows the deletions and
            // creations that did succeed.
            _hooks.set_calendar(list);
            if (_hooks.send)
                _hooks.send(QStringLiteral("calendar_refresh_ui"));
            QThread::msleep(150);
        }
        _errors += errors;
        _unknown += unknown;
        if (errors == 0 && unknown == 0)
            log(QStringLiteral("Import calendrier (%1 exception(s))... OK").arg(n), "ok");
        else
            log(QStringLiteral("Import calendrier... ") + section_count(errors, unknown), "err");
    }

    void store()
    {
        // Both queues are held here because the store follows both sections, whose own holds ended
        // when their blocks did.
        const SerialJobQueue::Held held = hold({_hooks.schedule_sequences, _hooks.calendar_sequences});
        log(QStringLiteral("Sauvegarde en flash..."), "info");
        const auto client = dvk();
        if (client && client->store_parameters(_hooks.tout)) {
            log(QStringLiteral("Sauvegarde flash... OK"), "ok");
        } else {
            // Nothing tells whether flash holds the values: the store may be done.
            log(QStringLiteral("Sauvegarde flash : pas de réponse"), "err");
            log(QStringLiteral("  La sauvegarde a peut-être été exécutée ; « 💾 Enregistrer » la refait pour en être sûr."),
                "info");
            // Added straight to the run's total, as this step has no section count of its own.
            ++_unknown;
        }
    }

    // Either queue may be absent from the hooks, so null pointers are filtered out before the rest
    // are held together. The hold lasts as long as the returned object, which the caller must
    // therefore keep in a named variable.
    static SerialJobQueue::Held hold(std::initializer_list<SerialJobQueue *> sequences)
    {
        QList<SerialJobQueue *> queues;
        for (SerialJobQueue *q : sequences)
            if (q)
                queues.append(q);
        return SerialJobQueue::hold_all(queues);
    }

    // Gives for example "2 erreur(s), 1 sans réponse" for 2 and 1, and leaves out a count that is
    // zero. With both at zero the text would be empty, so callers use it only when one is not.
    static QString section_count(int errors, int unknown)
    {
        QStringList parts;
        if (errors > 0)
            parts << QStringLiteral("%1 erreur(s)").arg(errors);
        if (unknown > 0)
            parts << QStringLiteral("%1 sans réponse").arg(unknown);
        return parts.join(QStringLiteral(", "));
    }

    // Returns the first value read, or nothing after three silent tries or as soon as there is no
    // driver. Nothing therefore means that the outcome stays unknown, not that the write failed.
    std::optional<quint16> read_back_parameter(const ParamRow &row) const
    {
        for (int attempt = 0; attempt < READBACK_TRIES; ++attempt) {
            // The time-out is in seconds and msleep takes milliseconds: 0.5 gives 500. Sleeping
            // before the read, on the first try too, lets a late reply to the write arrive before
            // a new request goes out.
            QThread::msleep(ulong(_hooks.tout * 1000));
            const auto client = dvk();
            if (!client)
                return std::nullopt;
            if (const auto held = client->read_parameter(row.conn, _hooks.tout))
                return held;
        }
        return std::nullopt;
    }

    // The controller's whole time program, or nothing when a slot gave no answer.
    std::optional<ScheduleTransitions> read_back_program() const
    {
        for (int attempt = 0; attempt < READBACK_TRIES; ++attempt) {
            QThread::msleep(ulong(_hooks.tout * 1000));
            const auto client = dvk();
            if (!client)
                return std::nullopt;
            // One unread slot discards the whole reading and starts another try. A partial program
            // could look empty and wrongly confirm an erase.
            const ScheduleReadResult r = read_schedule_slots(*client, _hooks.tout);
            if (r.unread_slots.isEmpty())
                return r.transitions;
        }
        return std::nullopt;
    }

    // Takes the same slot numbers as the write, starting at 1, and follows the same wait and retry
    // pattern as the parameter read-back.
    std::optional<DvkDriver::TimetableSlot> read_back_slot(int slot) const
    {
        for (int attempt = 0; attempt < READBACK_TRIES; ++attempt) {
            QThread::msleep(ulong(_hooks.tout * 1000));
            const auto client = dvk();
            if (!client)
                return std::nullopt;
            if (const auto v = client->read_timetable(slot, _hooks.tout))
                return v;
        }
        return std::nullopt;
    }

    static bool slot_holds(const DvkDriver::TimetableSlot &v, const ScheduleTransition &t)
    {
        // The time is in bytes 1 to 4, lowest first: 08:00 is 28800 seconds, hex 7080, so v[1] is
        // 80 hex, v[2] is 70 hex and the other two are 0. The bytes are widened to unsigned before
        // the shifts, so a high top byte cannot make the result negative.
        const qint64 time = qint64(quint32(v[1]) | quint32(v[2]) << 8 | quint32(v[3]) << 16 | quint32(v[4]) << 24);
        return v[0] == t.days_mask && time == t.time_sec && v[5] == t.mode;
    }

    // The controller's whole calendar, or nothing when a read missed any of it.
    std::optional<CalendarExceptions> read_back_calendar() const
    {
        for (int attempt = 0; attempt < READBACK_TRIES; ++attempt) {
            QThread::msleep(ulong(_hooks.tout * 1000));
            const auto client = dvk();
            if (!client)
                return std::nullopt;
            const CalendarReadResult r = read_calendar(*client, _hooks.tout);
            // Both tests are needed before an absent id can be read as deleted or not created: the
            // count must have been answered and no entry may be missing. Otherwise the whole
            // calendar is read again.
            if (r.count_answered && r.gaps().empty())
                return r.exceptions;
        }
        return std::nullopt;
    }

    const ImportApplyPlan &_plan;
    const ImportApplyHooks &_hooks;
    // Definite failures over all sections, including lines rejected before anything was sent.
    int _errors = 0;
    int _unknown = 0;  // commands whose outcome no answer or read told
};

}  // namespace

// Returns nothing: the outcome reaches the caller only through the log and finished hooks. Both
// arguments need to stay valid just for the duration of this call.
void _apply_import(const ImportApplyPlan &plan, const ImportApplyHooks &hooks)
{
    ApplyRun(plan, hooks).run();
}
