/*
 * Settles what became of a parameter write whose acknowledgement did not arrive.
 * write_parameter_checked sends the word once and, on silence, reads the parameter's group back
 * and compares; recheck_parameter repeats only the reading, later and several times, and never
 * writes again. Both need the job's driver and a code present in the table, and return the initial
 * result otherwise. tell_unanswered_write turns the outcome into a message for the user.
 */
#include "params/param_write_check.h"

#include "link/dvk_driver.h"
#include "params/qt_params_codec.h"
#include "shell/qt_device_runner.h"

#include <QElapsedTimer>
#include <QMessageBox>

#include <algorithm>

// An acknowledgement timeout of 0.3 s gives 1.5 s; at 0.1 s or less the floor of 0.5 s applies.
double readback_timeout(double ack_timeout) { return std::max(0.5, 5.0 * ack_timeout); }

std::optional<DvkDriver::GroupValues> read_group_after_silence(const DeviceJob &job, int group)
{
    DvkDriver *dvk = job.dvk();
    if (!dvk)
        return std::nullopt;
    QElapsedTimer since;
    since.start();
    const qint64 limit_ms = qint64(readback_timeout(job.tout()) * 1000.0);
    // The late reply, when it comes, takes the place of the first read's: that
    // read fails at once, and the next one, after a pause in which the first
    // read's own reply lands and is dropped, is answered.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // All attempts and pauses share one time budget, so each read gets only what is left of
        // it.
        const qint64 left_ms = limit_ms - since.elapsed();
        if (left_ms <= 0)
            break;
        if (auto words = dvk->read_group_parameter(group, double(left_ms) / 1000.0))
            return words;
        // The pause lasts one acknowledgement timeout, cut to the time remaining. When wait
        // returns false the attempts end.
        const qint64 pause_ms = std::min<qint64>(qint64(job.tout() * 1000.0), limit_ms - since.elapsed());
        if (pause_ms <= 0 || !job.wait(double(pause_ms) / 1000.0))
            break;
    }
    return std::nullopt;
}

namespace {

// What the controller holds of the row, from its group as read again.
CheckedWrite compare_held(const ParamTable &table, const ParamRow &row, const DvkDriver::GroupValues &words,
                          quint16 word)
{
    CheckedWrite out;
    std::optional<quint16> held;
    for (const ParamRow &r : table) {
        // Every row of the group is decoded, not just the written one, so the caller can refresh
        // them all from one read.
        if (r.group != row.group || r.gp_idx < 0 || r.gp_idx >= int(words.size()))
            continue;
        const quint16 w = words[size_t(r.gp_idx)];
        const QString text = _decode_param(w, r);
        out.readback.append({r.code, text});
        if (r.code == row.code) {
            held = w;
            out.held = text;
        }
    }
    // If the written row was not in the reply, held stays empty and the outcome keeps its initial
    // value.
    if (held)
        out.outcome = *held == word ? CheckedWrite::Outcome::Late : CheckedWrite::Outcome::NotTaken;
    return out;
}

// The job's own table comes first; PARAM_CONFIG serves when the context has none.
const ParamTable &table_of(const DeviceJob &job)
{
    return job.context().param_config ? *job.context().param_config : PARAM_CONFIG;
}

}  // namespace

CheckedWrite write_parameter_checked(const DeviceJob &job, const QString &code, int raw)
{
    CheckedWrite out;
    const ParamTable &table = table_of(job);
    const ParamRow *found = table.find(code);
    DvkDriver *dvk = job.dvk();
    if (!dvk || !found)
        return out;
    // Keeps the low 16 bits, so -1 is sent and later compared as 65535.
    const quint16 word = quint16(raw & 0xFFFF);
    if (dvk->write_parameter(found->conn, word, job.tout())) {
        out.outcome = CheckedWrite::Outcome::Answered;
        return out;
    }
    const auto words = read_group_after_silence(job, found->group);
    if (!words)
        return out;
    return compare_held(table, *found, *words, word);
}

CheckedWrite recheck_parameter(const DeviceJob &job, const QString &code, int raw)
{
    CheckedWrite out;
    const ParamTable &table = table_of(job);
    const ParamRow *found = table.find(code);
    if (!found)
        return out;
    const double pause = readback_timeout(job.tout());
    for (int attempt = 0; attempt < RECHECKS; ++attempt) {
        // The reply still on its way, and the read-backs queued behind it,
        // land meanwhile.
        if (!job.wait(pause) || !job.dvk())
            return out;
        if (const auto words = read_group_after_silence(job, found->group))
            return compare_held(table, *found, *words, quint16(raw & 0xFFFF));
    }
    return out;
}

// Shows nothing for an answered write. failed_text replaces the main text only for the NotTaken
// and Unknown outcomes; a late success has its own wording. Blocks until the box is closed.
void tell_unanswered_write(QWidget *parent, CheckedWrite::Outcome outcome, const QString &what,
                           const QString &failed_text)
{
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString title = QStringLiteral("Erreur");
    QString text = failed_text.isEmpty() ? QStringLiteral("Pas de réponse du device.") : failed_text;
    QString line;
    switch (outcome) {
    case CheckedWrite::Outcome::Answered:
        return;
    case CheckedWrite::Outcome::Late:
        icon = QMessageBox::Information;
        title = QStringLiteral("Réponse tardive");
        text = QStringLiteral("Le device n'a pas répondu dans le délai, mais la valeur a bien été écrite.");
        line = QStringLiteral("Valeur relue sur le contrôleur : %1").arg(what);
        break;
    case CheckedWrite::Outcome::NotTaken:
        line = QStringLiteral("Valeur relue sur le contrôleur : %1 (écriture non prise en compte).").arg(what);
        break;
    case CheckedWrite::Outcome::Unknown:
        line = QStringLiteral("La relecture n'a pas répondu non plus : la valeur que garde le contrôleur n'est pas "
                              "connue.");
        break;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setInformativeText(line);
    // After the informative text, so that it is plain too.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
