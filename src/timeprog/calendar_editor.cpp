#include "timeprog/calendar_editor.h"

#include "link/dvk_driver.h"
#include "timeprog/calendar_link.h"

#include <QDate>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int ERASE_GAP_MS = 20;

}  // namespace

CalendarEditor::CalendarEditor(AppCore *app, QObject *parent) : TimeprogEditor(app, parent) {}

CalendarEditor::~CalendarEditor()
{
    stop_jobs();
}

CalendarExceptions CalendarEditor::cal_exceptions() const
{
    return _held.list();
}

void CalendarEditor::set_cal_exceptions(const CalendarExceptions &list)
{
    replace_list(list, CalendarReadGaps{});
}

QList<int> CalendarEditor::unread_positions() const
{
    return _held.gaps().unread;
}

CalendarReadGaps CalendarEditor::read_gaps() const
{
    return _held.gaps();
}

CalendarExceptions CalendarEditor::ended_exceptions() const
{
    std::lock_guard<std::mutex> g(_ended_lock);
    return _ended;
}

void CalendarEditor::take_exceptions(const CalendarReadResult &read)
{
    const QDate now = QDate::currentDate();
    CalendarExceptions kept, ended;
    for (const CalendarExceptionRecord &e : read.exceptions)
        (calendar_still_listed(e, now) ? kept : ended).append(e);
    {
        std::lock_guard<std::mutex> g(_ended_lock);
        _ended = ended;
    }
    replace_list(kept, read.gaps());
}

void CalendarEditor::replace_list(const CalendarExceptions &list, std::optional<CalendarReadGaps> gaps)
{
    CalendarReadGaps now_gaps;
    if (_held.replace(list, gaps, now_gaps))
        post_to_gui([this, now_gaps] { Q_EMIT unread_changed(now_gaps); });
}

void CalendarEditor::refresh_calendar()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    const Link l = link();
    CalendarReadResult r;
    if (l.dvk)
        r = read_calendar(*l.dvk, l.timeout, [this] { return !jobs().stopping(); });
    if (!r.count_answered) {
        if (suppress_errors())
            throw TimeprogReadError("calendrier : nombre d’exceptions non lu");
        report(QStringLiteral("Erreur"), QStringLiteral("Impossible de lire le calendrier (pas de réponse du contrôleur)."));
        return;
    }
    take_exceptions(r);
    post_to_gui([this] {
        Q_EMIT list_changed();
        Q_EMIT refresh_done();
    });
}

void CalendarEditor::write_exception(const CalendarExceptionRecord &record,
                                     const std::optional<CalendarExceptionRecord> &existing)
{
    jobs().post([this, record, existing] { _write_one_confirmed(record, existing); });
}

void CalendarEditor::_write_one_confirmed(const CalendarExceptionRecord &record,
                                          const std::optional<CalendarExceptionRecord> &existing)
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    const Link l = link();
    std::optional<int> id;
    try {
        if (l.dvk)
            id = write_calendar_record(*l.dvk, l.timeout, record);
    } catch (const std::invalid_argument &) {
        report(QStringLiteral("Erreur"),
               QStringLiteral("Impossible d'enregistrer l'exception du calendrier (valeur hors limites)."));
        return;
    }
    if (!id) {
        report(QStringLiteral("Erreur"),
               QStringLiteral("Impossible d'enregistrer l'exception du calendrier (pas de réponse du contrôleur)."));
        return;
    }
    CalendarExceptionRecord stored = record;
    stored.id = *id;
    stored.conn = 1;
    CalendarExceptions list = cal_exceptions();
    bool placed = false;
    if (record.conn == 1 && existing) {
        for (CalendarExceptionRecord &e : list) {
            if (e.id == existing->id) {
                e = stored;
                placed = true;
                break;
            }
        }
    }
    if (!placed) {
        const bool listed = std::any_of(list.cbegin(), list.cend(),
                                        [&](const CalendarExceptionRecord &e) { return e.id == stored.id; });
        if (!listed)
            list.append(stored);
    }
    replace_list(list);
    post_to_gui([this] {
        Q_EMIT list_changed();
        Q_EMIT pending_requested(true);
    });
}

void CalendarEditor::_delete_exception(const CalendarExceptionRecord &record)
{
    CalendarExceptions list = cal_exceptions();
    if (record.conn == 1) {
        list.removeIf([&](const CalendarExceptionRecord &e) { return e.id == record.id; });
    } else {
        const qsizetype at = list.indexOf(record);
        if (at >= 0)
            list.removeAt(at);
    }
    replace_list(list);
    Q_EMIT list_changed();
    if (record.conn == 1)
        erase_ids({record.id}, 0);
}

void CalendarEditor::_on_day_right_click(int day, int month)
{
    CalendarExceptions list = cal_exceptions();
    QList<int> ids;
    CalendarExceptions kept;
    for (const CalendarExceptionRecord &e : list) {
        if (e.start_day == day && e.start_month == month) {
            if (e.conn == 1)
                ids.append(e.id);
        } else {
            kept.append(e);
        }
    }
    if (kept.size() == list.size())
        return;
    replace_list(kept);
    Q_EMIT list_changed();
    if (!ids.isEmpty())
        erase_ids(ids, ERASE_GAP_MS);
}

void CalendarEditor::erase_ids(const QList<int> &ids, int gap_ms)
{
    jobs().post([this, ids, gap_ms] {
        std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
        const Link l = link();
        for (qsizetype i = 0; i < ids.size() && l.dvk; ++i) {
            if (jobs().stopping())
                return;
            if (i > 0)
                QThread::msleep(ulong(gap_ms));
            // The answer is not examined: the exception has already left the list.
            (void)l.dvk->erase_calendar_exception(0, ids[i], l.timeout);
        }
    });
}

void CalendarEditor::erase_all()
{
    replace_list({});
    Q_EMIT list_changed();
    jobs().post([this] {
        std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
        const Link l = link();
        const bool answered = l.dvk && l.dvk->erase_calendar_exception(1, 0, l.timeout).has_value();
        if (answered)
            replace_list({}, CalendarReadGaps{});
        else
            report(QStringLiteral("Erreur"), QStringLiteral("Impossible d'effacer calendrier (pas de réponse du contrôleur)."));
    });
}

void CalendarEditor::take_read(const CalendarReadResult &read)
{
    if (!read.count_answered)
        return;  // list and views as they were; the window shows its banner
    take_exceptions(read);
    Q_EMIT list_changed();
}
