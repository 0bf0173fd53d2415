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
#include <QStringList>

#include <memory>
#include <vector>

using Rigs = std::vector<std::unique_ptr<FwRig>>;

// A controller whose DVK side reports versions and checksums of its own.
inline void give_versions(FwRig &rig, int n)
{
    rig.dvk.set_flash_item(CONN_REGUL_VERS, quint32(2) | (quint32(n) << 16));  // 2.n
    rig.dvk.set_flash_item(CONN_REGUL_REV, quint32(10 + n));
    rig.dvk.set_flash_item(CONN_BLE_VERS, quint32(1) | (quint32(n) << 16));  // 1.n
    rig.dvk.set_flash_item(CONN_BLE_REV, quint32(20 + n));
    rig.dvk.set_flash_item(CONN_REGUL_CHECKSUM, 0xC0DE0000u + quint32(n));
    rig.dvk.set_flash_item(CONN_BLE_CHECKSUM, 0xB1E00000u + quint32(n));
}

// Rigs on `base`.1, `base`.2, ... ("127.0.16" gives 127.0.16.1 first).
inline std::vector<std::unique_ptr<FwRig>> make_rigs(const QString &base, int count, bool with_dvk = true)
{
    std::vector<std::unique_ptr<FwRig>> rigs;
    for (int i = 0; i < count; ++i) {
        rigs.push_back(std::make_unique<FwRig>(QStringLiteral("%1.%2").arg(base).arg(i + 1), with_dvk));
        give_versions(*rigs.back(), i + 1);
    }
    return rigs;
}

inline QList<BatchTarget> targets_of(const std::vector<std::unique_ptr<FwRig>> &rigs)
{
    QList<BatchTarget> out;
    for (const auto &r : rigs) {
        BatchTarget t;
        t.ip = r->ip;
        out.append(t);
    }
    return out;
}

// Each protocol second lasts 10 ms; the pause between controllers 300 ms.
inline BatchTiming fast_batch_timing(int inter_delay_ms = 300)
{
    BatchTiming t;
    t.inter_delay_ms = inter_delay_ms;
    t.fw_date_retry_delay_ms = 20;
    t.fw = fast_timing();
    return t;
}

struct BatchEvent {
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
        connect(w, &_BatchFwWorker::device_started, this, [this](int i) { add(ev("started", i)); }, dc);
        connect(w, &_BatchFwWorker::device_progress, this, [this](int i, int p) { add(ev("progress", i, p)); }, dc);
        connect(w, &_BatchFwWorker::device_status, this,
                [this](int i, const QString &s) { add(ev("status", i, 0, 0, false, s)); }, dc);
        connect(w, &_BatchFwWorker::device_finished, this,
                [this](int i, bool ok, const QString &m) { add(ev("finished", i, 0, 0, ok, m)); }, dc);
        connect(w, &_BatchFwWorker::device_refreshed, this, [this](int i, const BatchRefresh &f) {
            BatchEvent e = ev("refreshed", i);
            e.fields = f;
            add(e);
        }, dc);
        connect(w, &_BatchFwWorker::log_msg, this,
                [this](int i, const QString &t, const QString &l) { add(ev("log", i, 0, 0, false, t, l)); }, dc);
        connect(w, &_BatchFwWorker::overall_progress, this, [this](int d, int t) { add(ev("overall", -1, d, t)); }, dc);
        connect(w, &_BatchFwWorker::finished, this, [this](int ok, int err) { add(ev("end", -1, ok, err)); }, dc);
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
