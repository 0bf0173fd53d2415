#pragma once

// What the batch tests share: several simulated controllers on their own
// loopback addresses (ports 5000 and 5001 each), short timings, and a
// recorder of every signal of the batch worker.

#include "support_fw_rig.h"

#include "firmware/crc32.h"
#include "firmware/qt_batch_worker.h"
#include "link/app_constants.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

// The two ports every rig of this process serves: random, so that the same
// tests run at once by another build on this machine use other ones.
inline quint16 batch_dvk_port()
{
    static const quint16 port = quint16(20000 + 2 * QRandomGenerator::global()->bounded(20000));
    return port;
}
inline quint16 batch_update_port() { return quint16(batch_dvk_port() + 1); }

// One simulated controller on a loopback address of its own; the state
// switches and the BLE transfer take no time.
struct BatchRig
{
    explicit BatchRig(const QString &address, bool with_dvk = true) : ip(address)
    {
        fw.set_transition_ms(0);
        fw.set_ble_step_ms(0);
        ok = fw_server.start(ip, batch_update_port());
        if (with_dvk)
            ok = ok && dvk_server.start(ip, batch_dvk_port());
    }

    QString ip;
    SimController dvk;
    SimTcpServer dvk_server{dvk};
    SimFwController fw;
    SimFwServer fw_server{fw};
    bool ok = false;
};

using Rigs = std::vector<std::unique_ptr<BatchRig>>;

// A controller whose DVK side reports versions and checksums of its own.
inline void give_versions(BatchRig &rig, int n)
{
    rig.dvk.set_flash_item(CONN_REGUL_VERS, quint32(2) | (quint32(n) << 16));  // 2.n
    rig.dvk.set_flash_item(CONN_REGUL_REV, quint32(10 + n));
    rig.dvk.set_flash_item(CONN_BLE_VERS, quint32(1) | (quint32(n) << 16));  // 1.n
    rig.dvk.set_flash_item(CONN_BLE_REV, quint32(20 + n));
    rig.dvk.set_flash_item(CONN_REGUL_CHECKSUM, 0xC0DE0000u + quint32(n));
    rig.dvk.set_flash_item(CONN_BLE_CHECKSUM, 0xB1E00000u + quint32(n));
}

// Rigs on `base`.1, `base`.2, ... (test_ip("16") gives test_ip("16.1") first).
inline Rigs make_rigs(const QString &base, int count, bool with_dvk = true)
{
    Rigs rigs;
    for (int i = 0; i < count; ++i) {
        rigs.push_back(std::make_unique<BatchRig>(QStringLiteral("%1.%2").arg(base).arg(i + 1), with_dvk));
        give_versions(*rigs.back(), i + 1);
    }
    return rigs;
}

inline bool all_ok(const Rigs &rigs)
{
    return std::all_of(rigs.cbegin(), rigs.cend(), [](const auto &r) { return r->ok; });
}

inline QList<BatchTarget> targets_of(const Rigs &rigs)
{
    QList<BatchTarget> out;
    for (const auto &r : rigs) {
        BatchTarget t;
        t.ip = r->ip;
        out.append(t);
    }
    return out;
}

// Each protocol second lasts 10 ms; the pause between controllers as given.
inline BatchTiming fast_batch_timing(int inter_delay_ms = 300)
{
    BatchTiming t;
    t.inter_delay_ms = inter_delay_ms;
    t.fw_date_retry_delay_ms = 20;
    t.fw = fast_timing();
    t.dvk_port = batch_dvk_port();
    t.fw.dvk_port = batch_dvk_port();
    t.fw.update_port = batch_update_port();
    // Replies on a loaded machine under the sanitizers may take longer than a
    // controller's.
    t.dvk_timeout = 1.0;
    return t;
}

struct BatchEvent
{
    QString kind;  // started, progress, status, finished, refreshed, log, overall, end
    int idx = -1;
    int value = 0;
    int value2 = 0;
    bool success = false;
    QString text;
    QString level;
    BatchRefresh fields;
    qint64 at_ms = 0;
};

// Every signal of a batch worker, in order, from whatever thread sent it.
class BatchRecorder : public QObject
{
public:
    explicit BatchRecorder(_BatchFwWorker *w)
    {
        clock.start();
        const auto dc = Qt::DirectConnection;
        connect(
            w, &_BatchFwWorker::device_started, this, [this](int i) { add(ev("started", i)); }, dc);
        connect(
            w, &_BatchFwWorker::device_progress, this, [this](int i, int p) { add(ev("progress", i, p)); }, dc);
        connect(
            w, &_BatchFwWorker::device_status, this,
            [this](int i, const QString &s) { add(ev("status", i, 0, 0, false, s)); }, dc);
        connect(
            w, &_BatchFwWorker::device_finished, this,
            [this](int i, bool ok, const QString &m) { add(ev("finished", i, 0, 0, ok, m)); }, dc);
        connect(
            w, &_BatchFwWorker::device_refreshed, this, [this](int i, const BatchRefresh &f) {
                BatchEvent e = ev("refreshed", i);
                e.fields = f;
                add(e);
            },
            dc);
        connect(
            w, &_BatchFwWorker::log_msg, this,
            [this](int i, const QString &t, const QString &l) { add(ev("log", i, 0, 0, false, t, l)); }, dc);
        connect(
            w, &_BatchFwWorker::overall_progress, this, [this](int d, int t) { add(ev("overall", -1, d, t)); }, dc);
        connect(
            w, &_BatchFwWorker::finished, this, [this](int ok, int err) { add(ev("end", -1, ok, err)); }, dc);
    }

    QList<BatchEvent> events() const
    {
        QMutexLocker lk(&mutex);
        return list;
    }
    QList<BatchEvent> of(const QString &kind, int idx = -2) const
    {
        QList<BatchEvent> out;
        for (const BatchEvent &e : events())
            if (e.kind == kind && (idx == -2 || e.idx == idx))
                out.append(e);
        return out;
    }
    bool has(const QString &kind, int idx, const QString &text = {}) const
    {
        for (const BatchEvent &e : of(kind, idx))
            if (text.isEmpty() || e.text == text)
                return true;
        return false;
    }
    QStringList logs(int idx = -2) const
    {
        QStringList out;
        for (const BatchEvent &e : of("log", idx))
            out << e.text;
        return out;
    }
    // Device-level events as "kind:idx[:text]" lines, for order checks.
    QStringList trail() const
    {
        QStringList out;
        for (const BatchEvent &e : events()) {
            if (e.kind == "started" || e.kind == "finished")
                out << QStringLiteral("%1:%2:%3").arg(e.kind).arg(e.idx).arg(e.text);
            else if (e.kind == "overall")
                out << QStringLiteral("overall:%1/%2").arg(e.value).arg(e.value2);
            else if (e.kind == "end")
                out << QStringLiteral("end:%1/%2").arg(e.value).arg(e.value2);
        }
        return out;
    }
    bool ended() const { return !of("end").isEmpty(); }

private:
    static BatchEvent ev(const QString &kind, int idx, int value = 0, int value2 = 0, bool success = false,
                         const QString &text = {}, const QString &level = {})
    {
        BatchEvent e;
        e.kind = kind;
        e.idx = idx;
        e.value = value;
        e.value2 = value2;
        e.success = success;
        e.text = text;
        e.level = level;
        return e;
    }
    void add(BatchEvent e)
    {
        QMutexLocker lk(&mutex);
        e.at_ms = clock.elapsed();
        list.append(e);
    }

    mutable QMutex mutex;
    QList<BatchEvent> list;
    QElapsedTimer clock;
};

inline QString write_test_package(const QTemporaryDir &dir, const QString &name, const QString &pkg_name = "PKG_LOT")
{
    PackageSpec spec;
    spec.pkg_name = pkg_name;
    spec.regul_bin = QByteArray(3000, 'R');
    spec.regul_version = "2.4.0";
    spec.regul_min_boot = "1.2";
    spec.ble_bin = QByteArray(1500, 'B');
    spec.ble_version = "1.5.0";
    spec.ble_min_boot = "1.1";
    spec.ble_min_regul = "2.0";
    spec.created_ts = 1700000000;
    const QString path = dir.filePath(name);
    build_package(path, spec);
    return path;
}
