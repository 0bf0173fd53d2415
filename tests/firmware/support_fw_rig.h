#pragma once

#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_tcp_server.h"

#include "firmware/fw_merge.h"
#include "firmware/qt_firmware_workers.h"
#include "support_file_bytes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// One simulated controller on a private loopback address, with its DVK side
// on port 5000 and its update side on port 5001. The state switches and the
// BLE transfer take no time.
struct FwRig
{
    explicit FwRig(const QString &address, bool with_dvk = true) : ip(address)
    {
        fw.set_transition_ms(0);
        fw.set_ble_step_ms(0);
        ok = fw_server.start(ip, 5001);
        if (with_dvk)
            ok = ok && dvk_server.start(ip, 5000);
    }

    QString ip;
    SimController dvk;
    SimTcpServer dvk_server{dvk};
    SimFwController fw;
    SimFwServer fw_server{fw};
    bool ok = false;
};

// Timings of the workers shortened to test size: each one-second round lasts 10 ms.
inline FwTiming fast_timing()
{
    FwTiming t;
    t.pause_ms = 10;
    t.connect_timeout = 2.0;
    return t;
}

// Every signal of a worker, in the order it came.
struct SignalRecord
{
    QString kind;  // "log", "progress", "status", "finished"
    QString text;
    QString level;
    int value = 0;
    bool success = false;
};

class WorkerRecorder : public QObject
{
public:
    explicit WorkerRecorder(FwWorker *w)
    {
        connect(
            w, &FwWorker::log_msg, this, [this](const QString &t, const QString &l) { add({"log", t, l, 0, false}); },
            Qt::DirectConnection);
        connect(
            w, &FwWorker::progress, this, [this](int p) { add({"progress", {}, {}, p}); }, Qt::DirectConnection);
        connect(
            w, &FwWorker::status, this, [this](const QString &t) { add({"status", t, {}}); }, Qt::DirectConnection);
        connect(
            w, &FwWorker::finished, this,
            [this](bool ok, const QString &m) { add({"finished", m, {}, 0, ok}); }, Qt::DirectConnection);
    }

    QList<SignalRecord> records;

    QStringList logs() const
    {
        QStringList out;
        for (const SignalRecord &r : records)
            if (r.kind == "log")
                out << r.text;
        return out;
    }
    QStringList logs_at(const QString &level) const
    {
        QStringList out;
        for (const SignalRecord &r : records)
            if (r.kind == "log" && r.level == level)
                out << r.text;
        return out;
    }
    QList<int> progress() const
    {
        QList<int> out;
        for (const SignalRecord &r : records)
            if (r.kind == "progress")
                out << r.value;
        return out;
    }
    QStringList statuses() const
    {
        QStringList out;
        for (const SignalRecord &r : records)
            if (r.kind == "status")
                out << r.text;
        return out;
    }
    int finished_count() const
    {
        int n = 0;
        for (const SignalRecord &r : records)
            n += r.kind == "finished" ? 1 : 0;
        return n;
    }
    bool ended_once() const { return finished_count() == 1 && records.last().kind == "finished"; }
    bool success() const { return records.last().success; }
    QString message() const { return records.last().text; }

private:
    void add(const SignalRecord &r) { records.append(r); }
};

// An image of `size` bytes with a recognisable pattern, written to `dir`.
inline QString write_image(const QTemporaryDir &dir, const QString &name, qsizetype size)
{
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 31 + 7) & 0xFF);
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// A unified factory image (bootloader, metadata block, application) of one MCU.
inline QString write_factory_image(const QTemporaryDir &dir, const QString &name, bool ble)
{
    const QByteArray image = _merge_boot_app(QByteArray(2048, 'b'), QByteArray(4096, 'a'), ble ? FW_BLE : FW_REGUL);
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(image);
    return path;
}
