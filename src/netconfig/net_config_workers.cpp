/*
 * Runs a compare or an apply over many controllers at once, and holds the value, merge and filter
 * rules they build on. Each worker hands one task per target to run_all, which blocks until the
 * pool is done and then emits the totals. The compare reads a controller and turns the read into
 * rows and line sets. The apply sends parameters, then schedule, then calendar, and ends with a
 * store, while a trace per controller records what went out. Counters are shared under a lock, and
 * the stop flag is polled between steps.
 */
#include "netconfig/net_config_workers.h"
#include "netconfig/tool_log.h"

#include "configfile/config_import.h"
#include "configfile/config_texts.h"
#include "link/dvk_driver.h"
#include "link/qt_dvk_pool.h"
#include "link/qt_logging.h"
#include "link/tcp_driver.h"

#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Blocks the calling pool thread, so it holds up one controller only. The fraction below a
// millisecond is dropped by the cast.
void pause_s(double seconds)
{
    QThread::msleep(static_cast<unsigned long>(seconds * 1000.0));
}

QStringList sorted_texts(QStringList texts)
{
    // QString's operator< compares code units and not by locale, so the order is the same on every
    // machine.
    std::sort(texts.begin(), texts.end(), [](const QString &a, const QString &b) { return a < b; });
    return texts;
}

template <typename List, typename Fmt>
QStringList texts_of(const List &list, Fmt fmt)
{
    QStringList out;
    for (const auto &item : list)
        out << fmt(item);
    return sorted_texts(out);
}

QString row_type(const ParamRow *row)
{
    // A code the table does not know has no row; "raw" matches none of the special types, so its
    // text is handled as it stands.
    return row ? row->type : QStringLiteral("raw");
}

bool is_ip_half(const ParamRow &row)
{
    return row.type == QLatin1String("ip_lsb") || row.type == QLatin1String("ip_msb");
}

// "A.B" with two bytes.
std::optional<int> ip_half_value(const QString &text)
{
    // The anchors demand exactly two groups of digits, so "1.2.3" and "-1.2" are refused. With no
    // sign possible, only the upper bound needs a check afterwards.
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]+)\\s*\\.\\s*([0-9]+)\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok_a = false, ok_b = false;
    const qint64 a = m.captured(1).toLongLong(&ok_a);
    const qint64 b = m.captured(2).toLongLong(&ok_b);
    if (!ok_a || !ok_b || a > 255 || b > 255)
        return std::nullopt;
    // The first byte is the high one: "192.168" gives 192 * 256 + 168 = 49320.
    return int(a * 256 + b);
}

template <typename List>
List pick_positions(const List &all, const QList<int> &positions)
{
    // The result follows the order of the positions, not that of the list. A position outside the
    // list is dropped without a report, and one given twice yields its entry twice.
    List out;
    for (const int p : positions)
        if (p >= 0 && p < all.size())
            out.append(all[p]);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- pure rules

int LineSetDiff::difference_count() const
{
    // Sets make repeats count once. With file texts a, b, b and device texts b, c the result is 2:
    // a is only in the file, c only on the device. An entry whose text changed counts twice, once
    // for each side.
    const QSet<QString> a(file.begin(), file.end());
    const QSet<QString> b(device.begin(), device.end());
    return int((a - b).size() + (b - a).size());
}

QString _merge_ip_pair(const QString &msb, const QString &lsb)
{
    const auto two_pieces = [](const QString &t) { return t.split(QLatin1Char('.')).size() == 2; };
    if (two_pieces(msb) && two_pieces(lsb))
        return msb + QLatin1Char('.') + lsb;
    return lsb + QStringLiteral(" / ") + msb;
}

std::optional<int> leading_choice_key(const QString &text, const ParamRow &row)
{
    // The number must be followed by a colon or the end of the text, so "2 : Confort" and "2"
    // match but "2,5" and "2 h" do not.
    static const QRegularExpression re(QStringLiteral("^\\s*(-?[0-9]+)\\s*(:|$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 key = m.captured(1).toLongLong(&ok);
    // The range is tested before the cast to int, which could otherwise turn a huge number into a
    // key the map has. A returned key therefore has a label, and compare_device relies on that
    // when it dereferences choice_label.
    if (!ok || key < INT_MIN || key > INT_MAX || !choice_label(row.map, int(key)))
        return std::nullopt;
    return int(key);
}

ConvertedValue convert_reference_value(const QString &text, const ParamRow &row)
{
    if (row.type == QLatin1String("map")) {
        // A leading number is tried first and the whole text as a label second, so a label that is
        // itself a number in the map is read as the key.
        if (const auto key = leading_choice_key(text, row))
            return {*key, {}};
        if (const auto key = choice_raw(row.map, text))
            return {*key, {}};
        return {std::nullopt, QStringLiteral("choix inconnu")};
    }
    if (is_ip_half(row)) {
        if (const auto v = ip_half_value(text))
            return {*v, {}};
        return {std::nullopt, QStringLiteral("demi-adresse invalide")};
    }
    // Unanchored on purpose of the match: the first number in the text is taken and the rest
    // ignored, so a unit after it does no harm. Either a comma or a point may mark the decimals.
    static const QRegularExpression number(QStringLiteral("[+-]?[0-9]+(?:[.,][0-9]+)?"));
    const auto m = number.match(text);
    if (!m.hasMatch())
        return {std::nullopt, QStringLiteral("aucun nombre")};
    QString digits = m.captured(0);
    digits.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double shown = digits.toDouble(&ok);
    const double scale = row.scale > 0 ? row.scale : 1;
    // The raw value is the shown one times the scale, rounded to a whole number: "21,5" with a
    // scale of 10 gives 215. A scale of zero or less counts as 1.
    const double raw = std::nearbyint(shown * scale);
    if (!ok || !std::isfinite(raw))
        return {std::nullopt, QStringLiteral("nombre invalide")};
    // The row's own limits when it has them, else what a word can carry.
    const double lo = row.min ? std::nearbyint(*row.min * scale) : -32768.0;
    // Limits are given in shown units, so they are scaled and rounded like the value before the
    // comparison: a maximum of 30 with a scale of 10 becomes 300.
    const double hi = row.max ? std::nearbyint(*row.max * scale) : 65535.0;
    // The 16-bit bounds apply even when the row's own limits are wider. They span signed and
    // unsigned words, from -32768 to 65535.
    if (raw < lo || raw > hi || raw < -32768.0 || raw > 65535.0)
        return {std::nullopt, QStringLiteral("hors limites")};
    return {int(raw), {}};
}

DeviceCompareResult compare_device(const OrderedTexts &device_params, const ScheduleTransitions &device_sched,
                                   const CalendarExceptions &device_cal, const ConfigFile *reference,
                                   const ParamTable &param_config)
{
    // With a reference, its parameters decide which rows exist, so a code found only on the
    // controller gets none. Without one, the rows follow what the controller returned and keep
    // same at its default.
    DeviceCompareResult r;
    const auto device_text = [&](const QString &code) {
        // A parameter the controller did not return shows as "?", which then differs from a normal
        // reference text.
        return device_params.value(code).value_or(QStringLiteral("?"));
    };
    int param_diffs = 0;
    if (reference) {
        QSet<QString> handled;
        for (const auto &[code, ref_text] : reference->params.items()) {
            if (handled.contains(code))
                continue;
            const ParamRow *row = param_config.find(code);
            const QString type = row_type(row);
            ParamCompareRow out;
            // An address pair makes one row, built when its ip_lsb half comes up, so the ip_msb
            // half is passed over here. Otherwise the same address would be listed and counted
            // twice.
            if (type == QLatin1String("ip_msb")) {
                continue;
            } else if (type == QLatin1String("ip_lsb")) {
                const QString peer = row->ip_peer;
                out.name = code + QLatin1Char('-') + peer;
                out.device = _merge_ip_pair(device_text(peer), device_text(code));
                out.reference = _merge_ip_pair(reference->params.value(peer).value_or(QStringLiteral("?")), ref_text);
                handled.insert(peer);
            } else if (type == QLatin1String("map")) {
                out.name = code;
                out.device = device_text(code);
                // A reference written as "2" or "2 : Confort" is replaced by the map's label for
                // 2, so both spellings compare alike. Text without a known key is compared as it
                // is.
                const auto key = leading_choice_key(ref_text, *row);
                out.reference = key ? *choice_label(row->map, *key) : ref_text;
            } else {
                out.name = code;
                out.device = device_text(code);
                out.reference = ref_text;
            }
            // Spaces around a text are no difference, but both sides keep them in the row.
            out.same = out.device.trimmed() == out.reference.trimmed();
            if (!out.same)
                ++param_diffs;
            r.all_params << out;
        }
    } else {
        for (const auto &[code, text] : device_params.items()) {
            const ParamRow *row = param_config.find(code);
            const QString type = row_type(row);
            if (type == QLatin1String("ip_msb"))
                continue;
            ParamCompareRow out;
            if (type == QLatin1String("ip_lsb")) {
                out.name = code + QLatin1Char('-') + row->ip_peer;
                out.device = _merge_ip_pair(device_text(row->ip_peer), text);
            } else {
                out.name = code;
                out.device = text;
            }
            r.all_params << out;
        }
    }

    LineSetDiff sched;
    sched.device = texts_of(device_sched, _fmt_transition);
    LineSetDiff cal;
    cal.device = texts_of(device_cal, _fmt_exception);
    cal.device_raw = device_cal;
    if (reference) {
        sched.file = texts_of(reference->transitions, _fmt_transition);
        cal.file = texts_of(reference->exceptions, _fmt_exception);
        cal.file_raw = reference->exceptions;
        // One total over the three parts: one differing parameter and one transition whose text
        // changed give 1 + 2 = 3. diff_count stays unset without a reference, so "not compared"
        // can be told from zero.
        r.diff_count = param_diffs + sched.difference_count() + cal.difference_count();
        r.status = *r.diff_count == 0 ? QStringLiteral("ok") : QStringLiteral("diff");
        r.has_ref = true;
    } else {
        r.status = QStringLiteral("read");
        r.has_ref = false;
    }
    r.sched_diffs = sched;
    r.cal_diffs = cal;
    return r;
}

ScheduleTransitions merge_transitions(ScheduleTransitions current, const ScheduleTransitions &selected)
{
    for (const ScheduleTransition &t : selected) {
        // Two entries share a slot only when the day masks are equal. Masks that merely overlap
        // are separate slots, and both entries stay.
        const auto it = std::find_if(current.begin(), current.end(), [&](const ScheduleTransition &c) {
            return c.days_mask == t.days_mask && c.time_sec == t.time_sec;
        });
        if (it == current.end())
            current.append(t);
        else if (it->mode != t.mode)
            *it = t;
    }
    return current;
}

CalendarExceptions merge_exceptions(CalendarExceptions current, const CalendarExceptions &selected)
{
    for (const CalendarExceptionRecord &e : selected) {
        // Both ends must agree down to the minute. Weekdays and repetition take no part in the
        // match, so they cannot make a second entry for the same period.
        const auto it = std::find_if(current.begin(), current.end(), [&](const CalendarExceptionRecord &c) {
            return c.start_day == e.start_day && c.start_month == e.start_month && c.start_year == e.start_year
                   && c.start_hour == e.start_hour && c.start_min == e.start_min && c.end_day == e.end_day
                   && c.end_month == e.end_month && c.end_year == e.end_year && c.end_hour == e.end_hour
                   && c.end_min == e.end_min;
        });
        if (it == current.end())
            current.append(e);
        else if (it->mode != e.mode)
            *it = e;
    }
    return current;
}

ScheduleTransitions writable_transitions(const ScheduleTransitions &entries, QStringList &refused)
{
    ScheduleTransitions out;
    for (const ScheduleTransition &t : entries) {
        // Zero means the entry can be written; another value is the reason, put into words for the
        // report. Each refused entry must add exactly one line, because the apply takes the number
        // of lines as its error count.
        if (const int refusal = schedule_transition_refusal(t))
            refused << QStringLiteral("  Transition %1 ignorée : %2")
                           .arg(schedule_hhmm(t.time_sec), schedule_write_error_text(refusal));
        else
            out.append(t);
    }
    return out;
}

CalendarExceptions writable_exceptions(const CalendarExceptions &entries, QStringList &refused)
{
    CalendarExceptions out;
    for (const CalendarExceptionRecord &e : entries) {
        // A returned fault is the text for the report. As with the transitions, one line per
        // refused entry keeps the error count right.
        if (const auto fault = calendar_exception_fault(e))
            refused << QStringLiteral("  Exception %1/%2 ignorée : %3")
                           .arg(config_two_digits(e.start_day), config_two_digits(e.start_month), *fault);
        else
            out.append(e);
    }
    return out;
}

CalendarExceptions exceptions_once(const CalendarExceptions &entries)
{
    CalendarExceptions out;
    for (const CalendarExceptionRecord &e : entries)
        if (!out.contains(e))
            out.append(e);
    return out;
}

// ---------------------------------------------------------------- run frame

_ToolRunBase::_ToolRunBase(const QList<ToolTarget> &targets, int port, QObject *parent)
    : QObject(parent), m_targets(targets), m_port(port)
{
    // The results travel in signals emitted from pool threads. A queued connection to a receiver
    // in another thread can carry them only once their types are registered.
    qRegisterMetaType<DeviceCompareResult>();
    qRegisterMetaType<DeviceApplyResult>();
}

// Blocks the calling thread until every target has been handled, so finished comes after the last
// progress. Targets skipped by a stop still advance progress but are in neither total, so ok and
// errors may add up to less than the number of targets.
void _ToolRunBase::run_all(const std::function<void(const ToolTarget &)> &task)
{
    {
        QThreadPool pool;
        pool.setMaxThreadCount(netcfg::_POOL_WORKERS);
        for (const ToolTarget &t : m_targets) {
            // The target and the task are captured by value, so a queued job does not depend on
            // the loop variable.
            pool.start([this, t, task] {
                // An exception must not escape into QThreadPool, which does not handle it. Caught
                // here, it costs one target, and the progress count below still advances.
                try {
                    task(t);
                } catch (...) {
                    tool_log().exception(QStringLiteral("Tâche sur %1 échouée").arg(t.ip));
                }
                // The signal is emitted with the lock held so that progress values go out in
                // rising order. A slot connected directly must not call back into anything that
                // takes m_lock.
                std::lock_guard<std::mutex> g(m_lock);
                ++m_done;
                Q_EMIT progress(m_done, int(m_targets.size()));
            });
        }
        pool.waitForDone();
    }
    int ok = 0, err = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        ok = m_ok;
        err = m_err;
    }
    Q_EMIT finished(ok, err);
}

void _ToolRunBase::count(std::optional<bool> ok)
{
    std::lock_guard<std::mutex> g(m_lock);
    // An unset value counts as neither success nor error.
    if (!ok)
        return;
    if (*ok)
        ++m_ok;
    else
        ++m_err;
}

// ---------------------------------------------------------------- compare

_CompareWorker::_CompareWorker(const QList<ToolTarget> &targets, std::shared_ptr<const ConfigFile> reference,
                               const ParamTable &param_config, int port, QObject *parent)
    : _ToolRunBase(targets, port, parent), m_ref(std::move(reference)), m_params(param_config)
{
}

void _CompareWorker::run()
{
    run_all([this](const ToolTarget &t) { _compare_one(t); });
}

void _CompareWorker::_compare_one(const ToolTarget &target)
{
    // This is the one place where a compare looks at the stop flag: a controller already begun is
    // read to the end, a waiting one is skipped without a signal.
    if (stop_requested())
        return;
    std::optional<DeviceCompareResult> result;
    try {
        dvk_session(
            target.ip,
            [&](DvkDriver &dvk) {
                const auto params = _read_params_standalone(dvk, m_params, netcfg::_NET_DVK_TIMEOUT);
                // Leaving the session without parameters keeps result empty, which is reported as
                // "err" below.
                if (!params)
                    return;
                const auto sched = _read_schedule_standalone(dvk, netcfg::_NET_DVK_TIMEOUT);
                const auto cal = _read_calendar_standalone(dvk, netcfg::_NET_DVK_TIMEOUT);
                result = compare_device(*params, sched, cal, m_ref.get(), m_params);
            },
            port(), netcfg::_NET_DVK_TIMEOUT);
    } catch (const DvkConnectionError &) {
        // The connection may fail after result was filled, so it is cleared to make sure a lost
        // session is reported as an error.
        result.reset();
    }
    if (!result) {
        DeviceCompareResult err;
        err.status = QStringLiteral("err");
        Q_EMIT device_compared(target.ip, err);
        count(false);
        return;
    }
    Q_EMIT device_compared(target.ip, *result);
    // A controller that differs from the reference still counts as ok; only a failed read is an
    // error.
    count(true);
}

// ---------------------------------------------------------------- apply

_ApplyWorker::_ApplyWorker(const QList<ToolTarget> &targets, std::shared_ptr<const ConfigFile> reference,
                           const ParamTable &param_config, const QSet<QString> &selected_params,
                           const QList<int> &selected_sched, const QList<int> &selected_cal,
                           const QString &sched_mode, const QString &cal_mode, int port, QObject *parent)
    : _ToolRunBase(targets, port, parent), m_ref(std::move(reference)), m_params(param_config),
      m_sel_params(selected_params), m_sel_sched(selected_sched), m_sel_cal(selected_cal),
      m_sched_merge(sched_mode == QLatin1String("merge")), m_cal_merge(cal_mode == QLatin1String("merge"))
{
}

void _ApplyWorker::run()
{
    run_all([this](const ToolTarget &t) { _apply_one(t); });
}

// What one controller's apply has sent so far, for the report of a stop.
struct _ApplyWorker::Trace
{
    std::function<void()> on_first_change;
    QStringList refused;
    QStringList notes;
    bool changed = false;
    int params_sent = 0, params_total = 0;
    std::optional<bool> sched_erased;  // unset: no erase sent; false: sent, never answered
    int sched_written = 0, sched_total = 0;
    std::optional<bool> cal_erased;
    int cal_written = 0, cal_total = 0;

    // Must be called before each request that alters the controller, not after it, since a request
    // without an answer may still have taken effect. Only the first call runs the callback.
    void changing()
    {
        if (!changed && on_first_change)
            on_first_change();
        changed = true;
    }

    // Parameters are counted as sent, transitions and exceptions as confirmed. A part that was not
    // begun adds nothing; 3 of 10 parameters alone give "3 paramètre(s) sur 10 envoyé(s)".
    QString left() const
    {
        QStringList out;
        if (params_sent > 0)
            out << QStringLiteral("%1 paramètre(s) sur %2 envoyé(s)").arg(params_sent).arg(params_total);
        if (sched_erased)
            out << (*sched_erased ? QStringLiteral("programme horaire effacé, %1 transition(s) sur %2 confirmée(s)")
                                        .arg(sched_written)
                                        .arg(sched_total)
                                  : QStringLiteral("programme horaire peut-être effacé"));
        if (cal_erased)
            out << (*cal_erased ? QStringLiteral("calendrier effacé, %1 exception(s) sur %2 confirmée(s)")
                                      .arg(cal_written)
                                      .arg(cal_total)
                                : QStringLiteral("calendrier peut-être effacé"));
        return out.join(QStringLiteral(", "));
    }
};

void _ApplyWorker::_apply_one(const ToolTarget &target)
{
    if (stop_requested())
        return;
    // A part runs only when something is selected and the reference has that section.
    const bool do_params = !m_sel_params.isEmpty() && m_ref && m_ref->has_params();
    const bool do_sched = !m_sel_sched.isEmpty() && m_ref && m_ref->has_schedule();
    const bool do_cal = !m_sel_cal.isEmpty() && m_ref && m_ref->has_calendar();

    auto tcp = std::make_shared<TcpDriver>(netcfg::_NET_DVK_TIMEOUT);
    if (!tcp->connect(target.ip, port())) {
        Q_EMIT device_done(target.ip, DeviceApplyResult{QStringLiteral("err"), 1, {}, {}, false});
        count(false);
        tcp->disconnect();
        return;
    }
    Trace trace;
    trace.on_first_change = [this, ip = target.ip] { Q_EMIT device_writing(ip); };
    int errors = 0;
    bool entered = false;
    bool stopped = false;
    try {
        const DvkDriver dvk(tcp);
        if (do_params) {
            entered = true;
            errors += _apply_params(dvk, trace);
        }
        if (do_sched && !stop_requested()) {
            entered = true;
            errors += _apply_schedule(dvk, trace);
        }
        if (do_cal && !stop_requested()) {
            entered = true;
            errors += _apply_calendar(dvk, trace);
        }
        // Once the store has gone out, a stop no longer cuts anything short.
        stopped = entered && stop_requested();
        // Errors in single entries do not hold back the store, so what was accepted is kept. A
        // stop does hold it back, and the flash then keeps the old configuration. A missing answer
        // adds one error.
        if (entered && !stopped && !dvk.store_parameters(netcfg::_NET_DVK_TIMEOUT)) {
            ++errors;
            trace.notes << QStringLiteral("  Sauvegarde flash : pas de réponse, elle a peut-être été faite.");
        }
    } catch (...) {
        // Nothing may leave without its report.
        tool_log().exception(QStringLiteral("Application sur %1 échouée").arg(target.ip));
        ++errors;
    }
    // Placed after the catch so the connection is closed on the failing path as well.
    tcp->disconnect();

    DeviceApplyResult r;
    if (stopped && trace.changed) {
        r.unsaved = true;
        trace.notes << QStringLiteral("  Arrêté en cours d'écriture : %1.").arg(trace.left())
                    << QStringLiteral("  Rien n'est sauvegardé : sa mémoire de travail diffère de sa flash, qui "
                                      "garde l'ancienne configuration.");
    } else if (stopped) {
        trace.notes << QStringLiteral("  Arrêté avant toute écriture : inchangé.");
    }
    // A controller that a stop cut short did not get the whole reference.
    const bool ok = errors == 0 && !stopped;
    r.status = ok ? QStringLiteral("ok") : QStringLiteral("err");
    r.errors = errors;
    r.refused = trace.refused;
    r.notes = trace.notes;
    for (const QString &line : r.notes)
        tool_log().warning(target.ip + QStringLiteral(" :") + line);
    Q_EMIT device_done(target.ip, r);
    count(ok);
}

int _ApplyWorker::_apply_params(const DvkDriver &dvk, Trace &trace) const
{
    struct Line
    {
        const ParamRow *row;
        QString text;
    };
    QList<Line> lines;
    // The raw lines are read here, not the parsed parameters. The first field is the code and the
    // last one the value, whatever lies between: "P101|Consigne|21,5" gives P101 and "21,5". Empty
    // values and "--" are skipped.
    for (const QString &line : m_ref->params_lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('[')))
            continue;
        const QStringList pieces = line.split(QLatin1Char('|'));
        if (pieces.size() < 2)
            continue;
        const QString code = pieces.first().trimmed();
        const QString text = pieces.last().trimmed();
        if (text.isEmpty() || text == QLatin1String("--") || !m_sel_params.contains(code))
            continue;
        if (const ParamRow *row = m_params.find(code))
            lines.append({row, text});
    }
    // The lines are gathered before the first write so that the total is known if a stop cuts the
    // loop short.
    trace.params_total = int(lines.size());
    int errors = 0;
    for (const Line &l : lines) {
        if (stop_requested())
            break;
        const ConvertedValue v = convert_reference_value(l.text, *l.row);
        // A text that cannot be converted is an error and nothing is sent for it; the other
        // parameters go on.
        if (!v.value) {
            ++errors;
            trace.refused << QStringLiteral("  %1 = %2 ignoré : %3").arg(l.row->code, l.text, v.error);
        } else {
            trace.changing();
            // Counted before the answer is known, so a write that fails is still among those sent.
            ++trace.params_sent;
            if (!dvk.write_parameter(l.row->conn, *v.value, netcfg::_NET_DVK_TIMEOUT))
                ++errors;
        }
        pause_s(0.01);
    }
    return errors;
}

int _ApplyWorker::_apply_schedule(const DvkDriver &dvk, Trace &trace) const
{
    // Entries the controller would refuse, and in a replace those the time
    // program's rules refuse, are left out before anything is erased; with
    // none left nothing is erased.
    QStringList refused;
    // The selection holds positions in the reference's list, so it is valid only for the reference
    // it was made from.
    const ScheduleTransitions valid = writable_transitions(pick_positions(m_ref->transitions, m_sel_sched), refused);
    ScheduleTransitions list;
    if (!m_sched_merge) {
        list = config_schedule_program(valid, refused);
    } else if (!valid.isEmpty()) {
        // The erase clears the whole program, so a merge must first read what is there and later
        // write all of it back along with the selection.
        const ScheduleRead current = read_schedule_checked(dvk, netcfg::_NET_DVK_TIMEOUT);
        // A slot that did not answer would be lost by the erase.
        if (!current.complete) {
            trace.refused << refused;
            trace.notes << QStringLiteral("  Programme horaire non lu en entier : ni effacé ni écrit.");
            return int(refused.size()) + 1;
        }
        list = merge_transitions(current.list, valid);
    }
    trace.refused << refused;
    int errors = int(refused.size());
    if (list.isEmpty())
        return errors;

    trace.changing();
    bool erased = false;
    // Up to three tries, each failure followed by 100 ms. An answer of any kind ends the loop.
    for (int attempt = 0; attempt < 3 && !erased; ++attempt) {
        erased = dvk.erase_timetable(netcfg::_NET_DVK_TIMEOUT).has_value();
        if (!erased)
            pause_s(0.1);
    }
    // Stored even when false, so that a later stop can report the program as possibly erased.
    // Nothing is written after an unconfirmed erase.
    trace.sched_erased = erased;
    if (!erased)
        return errors + 1;
    pause_s(0.15);
    list = schedule_sorted_by_time(list);
    trace.sched_total = int(list.size());
    // Slots are numbered from 1 in order of time, hence k - 1 for the list. A stop between two
    // slots leaves a partial program, which sched_written and sched_total describe.
    for (int k = 1; k <= list.size(); ++k) {
        if (stop_requested())
            break;
        const ScheduleTransition &t = list[k - 1];
        bool accepted = false;
        for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
            const auto status = dvk.write_timetable(k, t.days_mask, t.time_sec, t.mode, netcfg::_NET_DVK_TIMEOUT);
            // An answer alone is not enough: the status must be 0. After three failed tries the
            // entry is one error and the loop goes on with the next slot.
            accepted = status && *status == 0;
            if (!accepted)
                pause_s(0.08);
        }
        if (accepted)
            ++trace.sched_written;
        else
            ++errors;
        pause_s(0.04);
    }
    return errors;
}

int _ApplyWorker::_apply_calendar(const DvkDriver &dvk, Trace &trace) const
{
    QStringList refused;
    const CalendarExceptions valid = writable_exceptions(pick_positions(m_ref->exceptions, m_sel_cal), refused);
    CalendarExceptions list;
    if (!m_cal_merge) {
        list = exceptions_once(valid);
    } else if (!valid.isEmpty()) {
        const CalendarRead current = read_calendar_checked(dvk, netcfg::_NET_DVK_TIMEOUT);
        // Same rule as for the schedule: erasing after a partial read would lose the exceptions
        // that were not read.
        if (!current.complete) {
            trace.refused << refused;
            trace.notes << QStringLiteral("  Calendrier non lu en entier : ni effacé ni écrit.");
            return int(refused.size()) + 1;
        }
        list = merge_exceptions(current.list, valid);
    }
    trace.refused << refused;
    int errors = int(refused.size());
    if (list.isEmpty())
        return errors;

    trace.changing();
    // Unlike the timetable's, this erase is sent only once. Without an answer the part ends here
    // with one more error, and the trace keeps the erase as uncertain.
    const bool erased = dvk.erase_calendar_exception(1, 0, netcfg::_NET_DVK_TIMEOUT).has_value();
    trace.cal_erased = erased;
    if (!erased)
        return errors + 1;
    pause_s(0.15);
    trace.cal_total = int(list.size());
    for (const CalendarExceptionRecord &e : list) {
        if (stop_requested())
            break;
        // Each exception is sent once, in list order and without a slot number of its own from the
        // loop. A returned id confirms it; no id is one error, and the next exception is still
        // tried.
        const auto id = dvk.write_calendar_exception(0, e.start_min, e.start_hour, e.start_day, e.start_weekday,
                                                     e.start_month, e.start_year, e.end_min, e.end_hour, e.end_day,
                                                     e.end_weekday, e.end_month, e.end_year, e.mode, e.repetition,
                                                     0, netcfg::_NET_DVK_TIMEOUT);
        if (id)
            ++trace.cal_written;
        else
            ++errors;
        pause_s(0.04);
    }
    return errors;
}
