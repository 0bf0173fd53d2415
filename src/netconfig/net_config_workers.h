#pragma once

// The tool's two long runs over many controllers: the compare (with the
// reference, or a plain read for a comparison between controllers) and the
// apply of the chosen part of the reference, each followed by a store. Each
// run spreads its controllers over a private pool of eight threads, one
// connection per controller on DVK port 5000.

#include "netconfig/net_config_reference.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <optional>

// One row of a compare: a parameter, or an address pair named "P111-P112".
struct ParamCompareRow
{
    QString name;
    QString device;
    QString reference;  // empty without a reference
    bool same = true;

    bool operator==(const ParamCompareRow &) const = default;
};

// One side-by-side view of a list of entries, as their line texts.
struct LineSetDiff
{
    QStringList file;               // the reference's texts, sorted; empty without one
    QStringList device;             // the controller's texts, sorted
    CalendarExceptions file_raw;    // calendar only, in the reference's order
    CalendarExceptions device_raw;  // calendar only, as read (ids, conn 1)

    // Texts found in exactly one of the two lists, each list taken as a set.
    int difference_count() const;
};

struct DeviceCompareResult
{
    QString status;  // "ok", "diff", "read" or "err"
    std::optional<int> diff_count;
    QList<ParamCompareRow> all_params;
    std::optional<bool> has_ref;
    std::optional<LineSetDiff> sched_diffs;
    std::optional<LineSetDiff> cal_diffs;
};

struct DeviceApplyResult
{
    QString status;  // "ok" or "err"
    int errors = 0;
    // The run's report, one indented line each: the reference's lines the
    // apply refused (the same on every controller it reached), then what
    // concerns this controller alone (a part that could not be read in full,
    // what a stop left behind, a store without answer).
    QStringList refused;
    QStringList notes;
    // Written to and not stored: its working memory differs from its flash,
    // which keeps the old configuration.
    bool unsaved = false;
};

struct ToolTarget
{
    QString ip;
    QString sn;
};

Q_DECLARE_METATYPE(DeviceCompareResult)
Q_DECLARE_METATYPE(DeviceApplyResult)

// "A.B" and "C.D" give "A.B.C.D"; anything else "lsb / msb".
QString _merge_ip_pair(const QString &msb, const QString &lsb);

// A choice written as its number ("2", " 2 : Confort") gives that key when
// the map has it.
std::optional<int> leading_choice_key(const QString &text, const ParamRow &row);

// The raw value the apply writes for a reference text, or the reason it
// cannot (an unknown choice, a half outside 0..255, a number outside the
// row's limits or 16 bits).
struct ConvertedValue
{
    std::optional<int> value;
    QString error;
};
ConvertedValue convert_reference_value(const QString &text, const ParamRow &row);

// The comparison of one controller's read with the reference (or without).
DeviceCompareResult compare_device(const OrderedTexts &device_params, const ScheduleTransitions &device_sched,
                                   const CalendarExceptions &device_cal, const ConfigFile *reference,
                                   const ParamTable &param_config);

// Merge rules: an entry with the same days and time (or the same start and
// end dates and times) takes the selected one's place when its mode differs
// and stays when it is the same; others are appended.
ScheduleTransitions merge_transitions(ScheduleTransitions current, const ScheduleTransitions &selected);
CalendarExceptions merge_exceptions(CalendarExceptions current, const CalendarExceptions &selected);

// The entries the controller would take, in order; the others are named in
// `refused`, one line each.
ScheduleTransitions writable_transitions(const ScheduleTransitions &entries, QStringList &refused);
CalendarExceptions writable_exceptions(const CalendarExceptions &entries, QStringList &refused);

// What a replace writes of the calendar: an exception the list already
// holds is written once.
CalendarExceptions exceptions_once(const CalendarExceptions &entries);

// What the two workers share: the targets, the stop flag, the counters.
class _ToolRunBase : public QObject
{
    Q_OBJECT
public:
    _ToolRunBase(const QList<ToolTarget> &targets, int port, QObject *parent);

    // Returns at once; tasks look at it between their steps.
    void stop() { m_stop.store(true); }
    bool stop_requested() const { return m_stop.load(); }

Q_SIGNALS:
    void progress(int done, int total);
    void finished(int ok, int errors);

protected:
    // Runs task for every target on a private pool and waits for all of them.
    void run_all(const std::function<void(const ToolTarget &)> &task);
    void count(std::optional<bool> ok);
    int port() const { return m_port; }

private:
    const QList<ToolTarget> m_targets;
    const int m_port;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    int m_done = 0;
    int m_ok = 0;
    int m_err = 0;
};

class _CompareWorker : public _ToolRunBase
{
    Q_OBJECT
public:
    // reference may be null: the controllers are only read.
    _CompareWorker(const QList<ToolTarget> &targets, std::shared_ptr<const ConfigFile> reference,
                   const ParamTable &param_config, int port = 5000, QObject *parent = nullptr);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void device_compared(const QString &ip, const DeviceCompareResult &result);

private:
    void _compare_one(const ToolTarget &target);

    const std::shared_ptr<const ConfigFile> m_ref;
    const ParamTable &m_params;
};

class _ApplyWorker : public _ToolRunBase
{
    Q_OBJECT
public:
    _ApplyWorker(const QList<ToolTarget> &targets, std::shared_ptr<const ConfigFile> reference,
                 const ParamTable &param_config, const QSet<QString> &selected_params,
                 const QList<int> &selected_sched, const QList<int> &selected_cal,
                 const QString &sched_mode = QStringLiteral("replace"),
                 const QString &cal_mode = QStringLiteral("replace"), int port = 5000, QObject *parent = nullptr);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    // Once per controller, just before the first request that changes it.
    void device_writing(const QString &ip);
    void device_done(const QString &ip, const DeviceApplyResult &result);

private:
    struct Trace;
    void _apply_one(const ToolTarget &target);
    int _apply_params(const DvkDriver &dvk, Trace &trace) const;
    int _apply_schedule(const DvkDriver &dvk, Trace &trace) const;
    int _apply_calendar(const DvkDriver &dvk, Trace &trace) const;

    const std::shared_ptr<const ConfigFile> m_ref;
    const ParamTable &m_params;
    const QSet<QString> m_sel_params;
    const QList<int> m_sel_sched;
    const QList<int> m_sel_cal;
    const bool m_sched_merge;
    const bool m_cal_merge;
};
