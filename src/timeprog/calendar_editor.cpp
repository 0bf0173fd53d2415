/*
 * Keeps the list of calendar exceptions in step with the controller. Calls from the screen change
 * the held list at once or queue a job; a job holds the sequence mutex, talks to the controller
 * and posts its signals to the GUI thread. When a write or an erase gets no answer, the calendar
 * is read back to learn what became of it, and an outcome still open stays in _unknown until a
 * complete read clears it. Before the next creation that doubt is settled first, so that nothing
 * is added twice. _ended_lock guards _ended, _erasing and _unknown.
 */
#include "timeprog/calendar_editor.h"

#include "link/dvk_driver.h"
#include "timeprog/calendar_link.h"

#include <QDate>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace {

// Pause between two erase commands when a day's exceptions go together; longest_sequence counts it
// for a full table.
constexpr int ERASE_GAP_MS = 20;

const QString NO_ANSWER_WRITE =
    QStringLiteral("Impossible d'enregistrer l'exception du calendrier (pas de réponse du contrôleur).");
const QString LATE_WRITE =
    QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais l'exception a bien été enregistrée.");
const QString UNKNOWN_WRITE = QStringLiteral(
    "Pas de réponse du contrôleur : l'exception a peut-être été enregistrée.\n"
    "Le calendrier n'a pas pu être relu ; il le sera avant tout nouvel ajout.");
const QString UNKNOWN_DELETE = QStringLiteral(
    "Pas de réponse du contrôleur : l'effacement a peut-être été fait.\n"
    "Le calendrier n'a pas pu être relu ; il le sera avant tout nouvel ajout.");
const QString NO_ANSWER_ERASE_ALL = QStringLiteral("Impossible d'effacer calendrier (pas de réponse du contrôleur).");
const QString NOT_SENT = QStringLiteral(
    "L'exception n'a pas été envoyée : le calendrier n'a pas pu être relu, et l'ajout précédent, resté sans "
    "réponse, a peut-être déjà été fait (pas de réponse du contrôleur).");
const QString ALREADY_CREATED = QStringLiteral(
    "L'exception était déjà enregistrée sur le contrôleur (réponse tardive à l'ajout précédent) : "
    "elle n'a pas été ajoutée une seconde fois.");

// Everything the controller keeps of an exception but the id it gave.
bool same_exception(const CalendarExceptionRecord &a, const CalendarExceptionRecord &b)
{
    // Both copies get the same id and conn, so a record not yet on the controller can equal the
    // one read from it.
    CalendarExceptionRecord x = a, y = b;
    x.id = y.id = 0;
    x.conn = y.conn = 0;
    return x == y;
}

// Only a complete read proves that an exception is absent: an unread position could hold it.
bool complete(const CalendarReadResult &r)
{
    return r.count_answered && r.unread_positions.isEmpty();
}

// An exception of the read that is `record` and that none of `known` names:
// a creation the controller carried out.
std::optional<CalendarExceptionRecord> created_in(const CalendarReadResult &r, const CalendarExceptionRecord &record,
                                                  const QList<int> &known)
{
    // A twin that was there before does not count: with ids 3 and 7 known, an equal exception
    // under id 7 is skipped and one under id 9 is returned.
    for (const CalendarExceptionRecord &e : r.exceptions)
        if (same_exception(e, record) && !known.contains(e.id))
            return e;
    return std::nullopt;
}

}  // namespace

namespace {

// A creation after a write whose outcome is unknown, with no answer in time:
// the calendar read back before it and after it, each read tried to the end;
// and the pauses of a deletion of a whole table by day.
SerialJobQueue::Length longest_sequence(int read_back_tries)
{
    // Each attempt counts as the table's positions plus two, one of them the pause; the attempts
    // are doubled for before and after, and the write adds one. Three tries on a table of 10 would
    // give 2 * 3 * 12 + 1 = 73.
    SerialJobQueue::Length l;
    // The pauses between read-back attempts last a reply time-out each.
    l.exchanges = 2 * read_back_tries * (1 + CAL_TABLE_SIZE + 1) + 1;
    l.pause_ms = CAL_TABLE_SIZE * ERASE_GAP_MS;
    return l;
}

}  // namespace

CalendarEditor::CalendarEditor(AppCore *app, QObject *parent) : TimeprogEditor(app, parent)
{
    jobs().set_longest(longest_sequence(READ_BACK_TRIES));
}

CalendarEditor::~CalendarEditor()
{
    // Jobs use this class's fields, which are gone by the time the base destructor runs, so they
    // must be stopped here.
    stop_jobs();
}

CalendarExceptions CalendarEditor::cal_exceptions() const
{
    return _held.list();
}

void CalendarEditor::set_cal_exceptions(const CalendarExceptions &list)
{
    // Empty gaps declare the list fully read.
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

// Splits a read into the exceptions still listed and those that have ended, and replaces both
// lists. It does not emit list_changed; each caller does that in its own way.
void CalendarEditor::take_exceptions(const CalendarReadResult &read)
{
    // One date for the whole loop, so midnight cannot fall between two exceptions of the same
    // read.
    const QDate now = QDate::currentDate();
    CalendarExceptions kept, ended;
    QList<int> erasing;
    {
        std::lock_guard<std::mutex> g(_ended_lock);
        erasing = _erasing;
    }
    for (const CalendarExceptionRecord &e : read.exceptions) {
        // Already gone from the screen, its erase queued: not shown again in the meantime.
        if (erasing.contains(e.id))
            continue;
        (calendar_still_listed(e, now) ? kept : ended).append(e);
    }
    {
        // After an incomplete read _unknown stays as it is, since the missed position may hold the
        // very exception in doubt.
        std::lock_guard<std::mutex> g(_ended_lock);
        _ended = ended;
        // The list now holds what the controller holds, whatever became of that write.
        if (complete(read))
            _unknown = UnknownWrite{};
    }
    replace_list(kept, read.gaps());
}

// The result of _held.replace decides whether unread_changed goes out. The signal is posted with
// its own copy of the gaps, because jobs call this too.
void CalendarEditor::replace_list(const CalendarExceptions &list, std::optional<CalendarReadGaps> gaps)
{
    CalendarReadGaps now_gaps;
    if (_held.replace(list, gaps, now_gaps))
        post_to_gui([this, now_gaps] { Q_EMIT unread_changed(now_gaps); });
}

void CalendarEditor::refresh_calendar()
{
    // Held for the whole read, so no write or erase job comes between its exchanges.
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    const Link l = link();
    CalendarReadResult r;
    if (l.dvk)
        r = read_calendar(*l.dvk, l.timeout, [this] { return !jobs().stopping(); });
    // Having no link ends here as silence does. The held list stays untouched, and the failure is
    // thrown when errors are suppressed, reported otherwise.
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
    // A record with conn 1 and an existing exception is a change; any other combination is a
    // creation. Both are captured by value because the job runs later.
    jobs().post([this, record, existing] { _write_one_confirmed(record, existing); });
}

// Ended exceptions are off the list but were still on the controller at the last read; left out,
// an old twin among them would pass for a new creation.
QList<int> CalendarEditor::known_ids() const
{
    QList<int> ids;
    for (const CalendarExceptionRecord &e : cal_exceptions())
        ids.append(e.id);
    for (const CalendarExceptionRecord &e : ended_exceptions())
        ids.append(e.id);
    return ids;
}

// Returns the read with the fewest unread positions out of at most READ_BACK_TRIES. count_answered
// stays false when no attempt got a count, when there is no link or when the queue is stopping.
// The caller holds the sequence mutex.
CalendarReadResult CalendarEditor::read_back(const Link &l)
{
    // The late reply, when it comes, spoils the read it lands in: a read that
    // did not come back whole is made again once it has had time to land.
    CalendarReadResult best;
    if (!l.dvk)
        return best;
    QElapsedTimer since;
    since.start();
    const qint64 limit_ms = read_back_limit_ms(l.timeout);
    for (int attempt = 0; attempt < READ_BACK_TRIES && !jobs().stopping(); ++attempt) {
        if (attempt > 0)
            QThread::msleep(ulong(l.timeout * 1000.0));
        const CalendarReadResult r = read_calendar(*l.dvk, l.timeout, [this] { return !jobs().stopping(); });
        // On a tie the later read wins, being the fresher one: with 3, 5 and 3 unread positions,
        // the second is dropped and the third replaces the first.
        if (r.count_answered
            && (!best.count_answered || r.unread_positions.size() <= best.unread_positions.size()))
            best = r;
        // The time limit is tested after an attempt, so it never prevents the first one.
        if (complete(best) || since.elapsed() >= limit_ms)
            break;
    }
    return best;
}

// Runs on the caller's thread and waits for the sequence in progress. The mutex is not recursive:
// calling this from a job that already holds it would deadlock.
void CalendarEditor::read_back_blocking()
{
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    const CalendarReadResult back = read_back(link());
    if (!back.count_answered)
        return;  // list and views as they were
    take_exceptions(back);
    post_to_gui([this] { Q_EMIT list_changed(); });
}

// Gives a copy, so settle_unknown_before_create can still compare with it after take_exceptions
// has cleared _unknown.
CalendarEditor::UnknownWrite CalendarEditor::unknown_write() const
{
    std::lock_guard<std::mutex> g(_ended_lock);
    return _unknown;
}

void CalendarEditor::mark_unknown(const std::optional<CalendarExceptionRecord> &creation, const QList<int> &ids_before)
{
    std::lock_guard<std::mutex> g(_ended_lock);
    _unknown.pending = true;
    // Without a creation only the pending mark is set; a creation noted earlier keeps its record
    // and ids.
    if (creation) {
        _unknown.creation = creation;
        _unknown.ids_before = ids_before;
    }
}

// Returns true when the new record may be sent. False means that the read-back was incomplete or
// that this same record turned out to be on the controller already; the user has then been told,
// and the caller just stops.
bool CalendarEditor::settle_unknown_before_create(const Link &l, const CalendarExceptionRecord &record)
{
    const UnknownWrite earlier = unknown_write();
    if (!earlier.pending)
        return true;
    const CalendarReadResult back = read_back(l);
    if (!complete(back)) {
        // The earlier creation may be among what was not read: adding now could hold it twice.
        if (back.count_answered) {
            take_exceptions(back);
            post_to_gui([this] { Q_EMIT list_changed(); });
        }
        report(QStringLiteral("Erreur"), NOT_SENT);
        return false;
    }
    take_exceptions(back);
    // ids_before dates from the earlier attempt, so an equal exception older than that is not
    // mistaken for its late result. With ids 4 and 5 before, the same record under id 6 proves the
    // creation and blocks a second one.
    if (earlier.creation && same_exception(*earlier.creation, record)
        && created_in(back, *earlier.creation, earlier.ids_before)) {
        post_to_gui([this] {
            Q_EMIT list_changed();
            Q_EMIT pending_requested(true);
            Q_EMIT show_info(QStringLiteral("Réponse tardive"), ALREADY_CREATED);
        });
        return false;
    }
    post_to_gui([this] { Q_EMIT list_changed(); });
    return true;
}

// Sorts a silent write into three outcomes from a read-back: carried out, not carried out, or
// still open.
void CalendarEditor::write_unanswered(const Link &l, const CalendarExceptionRecord &record,
                                      const std::optional<CalendarExceptionRecord> &existing)
{
    const bool creation = !(record.conn == 1 && existing);
    // Must be taken before take_exceptions below: afterwards the new id would count as known and
    // the creation would not be found.
    const QList<int> before = known_ids();
    const CalendarReadResult back = read_back(l);
    // known means the outcome is certain. A creation needs a complete read for that; a change
    // needs only its id among the exceptions read, whatever gaps remain elsewhere.
    bool done = false, known = complete(back);
    if (back.count_answered) {
        if (creation) {
            done = created_in(back, record, before).has_value();
        } else {
            for (const CalendarExceptionRecord &e : back.exceptions)
                if (e.id == existing->id) {
                    done = same_exception(e, record);
                    known = true;
                    break;
                }
        }
        // The list holds what the controller holds, with the ids it gave.
        take_exceptions(back);
        post_to_gui([this] { Q_EMIT list_changed(); });
    }
    // Tested before known, because a creation found in an incomplete read is proof enough.
    if (done) {
        post_to_gui([this] {
            Q_EMIT pending_requested(true);
            Q_EMIT show_info(QStringLiteral("Réponse tardive"), LATE_WRITE);
        });
    } else if (known) {
        report(QStringLiteral("Erreur"), NO_ANSWER_WRITE);
    } else {
        // Perhaps done, not saved: the banner says so until a store.
        if (creation)
            mark_unknown(record, before);
        else
            mark_unknown();
        post_to_gui([this] { Q_EMIT pending_requested(true); });
        report(QStringLiteral("Erreur"), UNKNOWN_WRITE);
    }
}

void CalendarEditor::_write_one_confirmed(const CalendarExceptionRecord &record,
                                          const std::optional<CalendarExceptionRecord> &existing)
{
    // Held through the check, the write and any read-back, so ids compared before and after are
    // not disturbed by another job.
    std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
    const Link l = link();
    // A change skips the check: sending it again cannot add a second exception.
    if (l.dvk && !(record.conn == 1 && existing) && !settle_unknown_before_create(l, record))
        return;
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
        if (l.dvk)
            write_unanswered(l, record, existing);
        else
            report(QStringLiteral("Erreur"), NO_ANSWER_WRITE);
        return;
    }
    // The list changes only now, because the id comes with the controller's answer. conn 1 makes a
    // later deletion go to the controller as well.
    CalendarExceptionRecord stored = record;
    stored.id = *id;
    stored.conn = 1;
    CalendarExceptions list = cal_exceptions();
    bool placed = false;
    if (record.conn == 1 && existing) {
        for (CalendarExceptionRecord &e : list) {
            // Matched by the old id, since the entry then takes the id just answered.
            if (e.id == existing->id) {
                e = stored;
                placed = true;
                break;
            }
        }
    }
    if (!placed) {
        // Reached by a creation, or by a change whose entry has left the list meanwhile. The test
        // keeps one id from being listed twice.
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

// The exception leaves the list before the controller is asked. With conn 1 it is found by id and
// an erase is queued; any other record is found by full equality, and only its first match goes.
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

// Removes the exceptions whose start_day and start_month match. Those with conn 1 are also erased
// on the controller, all in one job.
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
    // Equal sizes mean that nothing matched: no signal and no job.
    if (kept.size() == list.size())
        return;
    replace_list(kept);
    Q_EMIT list_changed();
    if (!ids.isEmpty())
        erase_ids(ids, ERASE_GAP_MS);
}

void CalendarEditor::erase_ids(const QList<int> &ids, int gap_ms)
{
    {
        // Noted before the job is posted, so a read that ends while it waits does not bring the
        // exceptions back on screen.
        std::lock_guard<std::mutex> g(_ended_lock);
        _erasing.append(ids);
    }
    const auto done_erasing = [this, ids] {
        std::lock_guard<std::mutex> g(_ended_lock);
        // One occurrence goes per id, so an id queued by two jobs stays hidden until both have
        // released it.
        for (int id : ids)
            _erasing.removeOne(id);
    };
    jobs().post([this, ids, gap_ms, done_erasing] {
        std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
        // Runs fn on every way out of the job, early returns included; otherwise the ids would
        // stay hidden from later reads.
        struct Done
        {
            std::function<void()> fn;
            ~Done() { fn(); }
        } done{done_erasing};
        const Link l = link();
        // One silence is enough to set it. In the loop the erase stands before the || so that the
        // remaining ids are still sent after a silence.
        bool unanswered = false;
        for (qsizetype i = 0; i < ids.size() && l.dvk; ++i) {
            if (jobs().stopping())
                return;
            // No pause before the first command: three ids with a gap of 20 ms wait 40 ms in all.
            if (i > 0)
                QThread::msleep(ulong(gap_ms));
            // The exception has already left the list; only a silence is looked into.
            unanswered = !l.dvk->erase_calendar_exception(0, ids[i], l.timeout).has_value() || unanswered;
        }
        if (!unanswered || jobs().stopping())
            return;
        // Those not erased are listed again.
        done.fn();
        // The ids are already released; a second release by the destructor could uncover an id
        // that another job is still erasing.
        done.fn = [] {};
        erase_unanswered(l, [ids](const CalendarReadResult &back) {
            // Counts the ids still present on the controller. Zero gives an empty text, which
            // erase_unanswered takes as no refusal seen.
            qsizetype kept = 0;
            for (const CalendarExceptionRecord &e : back.exceptions)
                kept += ids.contains(e.id) ? 1 : 0;
            if (kept == 1)
                return QStringLiteral("Impossible d'effacer l'exception du calendrier (pas de réponse du contrôleur).");
            if (kept > 1)
                return QStringLiteral("Impossible d'effacer %1 exceptions du calendrier (pas de réponse du contrôleur).")
                    .arg(kept);
            return QString();
        });
    },
                done_erasing);
}

// Called from a job that holds the sequence mutex. Leftovers named by kept are reported as a
// refusal, a complete read without any ends silently, and the rest is marked as open.
void CalendarEditor::erase_unanswered(const Link &l, const std::function<QString(const CalendarReadResult &)> &kept)
{
    // A late reply is not a refusal: the list shows what the controller kept.
    const CalendarReadResult back = read_back(l);
    if (back.count_answered) {
        take_exceptions(back);
        post_to_gui([this] { Q_EMIT list_changed(); });
        if (const QString refused = kept(back); !refused.isEmpty()) {
            report(QStringLiteral("Erreur"), refused);
            return;
        }
        if (complete(back))
            return;
    }
    // Perhaps erased: what was not read may still hold them.
    mark_unknown();
    report(QStringLiteral("Erreur"), UNKNOWN_DELETE);
}

// The screen is emptied before the controller answers; after a silence, the read-back lists again
// what is still there.
void CalendarEditor::erase_all()
{
    replace_list({});
    Q_EMIT list_changed();
    jobs().post([this] {
        std::lock_guard<std::mutex> seq(jobs().sequence_mutex());
        const Link l = link();
        const bool answered = l.dvk && l.dvk->erase_calendar_exception(1, 0, l.timeout).has_value();
        if (answered) {
            // Replaced again, this time with empty gaps: the answer settles the positions that had
            // not been read, which the first call could not claim.
            replace_list({}, CalendarReadGaps{});
            return;
        }
        // Without a link, or while stopping, no read-back is tried and the failure is reported
        // directly.
        if (!l.dvk || jobs().stopping()) {
            report(QStringLiteral("Erreur"), NO_ANSWER_ERASE_ALL);
            return;
        }
        erase_unanswered(l, [](const CalendarReadResult &back) {
            return back.exceptions.isEmpty() ? QString() : NO_ANSWER_ERASE_ALL;
        });
    });
}

// Takes in a read the caller has already made. Unlike read_back_blocking, it locks no sequence and
// emits list_changed directly on the calling thread.
void CalendarEditor::take_read(const CalendarReadResult &read)
{
    if (!read.count_answered)
        return;  // list and views as they were; the window shows its banner
    take_exceptions(read);
    Q_EMIT list_changed();
}
