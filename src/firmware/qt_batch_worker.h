#pragma once

#include "firmware/orvela3pkg_format.h"
#include "firmware/orvela3pkg_update_logic.h"
#include "firmware/qt_firmware_workers.h"
#include "link/app_constants.h"
#include "link/batch_target.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class TcpDriver;

// Fields read back from a controller after its update: any of "fw_date",
// "fw_regul", "fw_ble", "crc_regul", "crc_ble".
using BatchRefresh = QMap<QString, QString>;

// How long the batch waits. Tests shorten the pauses; the counts stay.
struct BatchTiming
{
    int inter_delay_ms = 5000;          // before each controller but the first
    int pause_step_ms = 100;            // the pause is cut into steps checked for a stop
    int fw_date_connect_retries = 8;    // connection attempts of the post-update step
    int fw_date_retry_delay_ms = 1500;  // wait after each failed attempt
    int dvk_port = 5000;
    double dvk_timeout = ACK_TIMEOUT;  // each exchange of the post-update step
    FwTiming fw;                       // the single-controller procedure's own
};

// Updates a list of controllers one after another, on the one thread that
// calls run(): the single-controller procedure for each, then the update
// date and a read-back of versions and checksums over a DVK link of its own.
class _BatchFwWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr double INTER_REGUL_DELAY_S = 5.0;
    static constexpr int _FW_DATE_CONNECT_RETRIES = 8;
    static constexpr double _FW_DATE_RETRY_DELAY_S = 1.5;

    // A batch with a package is a package batch: file_path and fw_type are then
    // not used, and plans holds one plan per target, in the same order.
    _BatchFwWorker(const QList<BatchTarget> &targets, const QString &file_path, int fw_type,
                   const std::optional<OrvelaPackage> &package = std::nullopt, const QList<UpdatePlan> &plans = {},
                   QObject *parent = nullptr);

    void set_timing(const BatchTiming &timing) { m_timing = timing; }

    // The whole batch on the calling thread; returns after `finished`.
    void run();
    // From any thread: the controller under way is interrupted at its next
    // check, the later ones are reported cancelled.
    void cancel();
    // From any thread: the controller under way finishes (never left in its
    // bootloader halfway), then the later ones are reported cancelled.
    void stop_after_current();

    // From any thread: the controllers this run left in their bootloader so
    // far, the one under way included when it is known to stand there; each
    // with whether its application was erased.
    QList<QPair<QString, bool>> left_in_bootloader() const;
    // From any thread: the controller under way is known to be in its
    // bootloader (a cancel leaves it there), and its address.
    std::optional<QString> current_known_in_bootloader() const;
    // From any thread: how far the controller under way stands.
    FwStage current_stage() const;

Q_SIGNALS:
    void device_started(int idx);
    void device_progress(int idx, int percent);
    void device_status(int idx, const QString &text);
    void device_finished(int idx, bool success, const QString &message);
    void device_refreshed(int idx, const BatchRefresh &fields);
    void log_msg(int idx, const QString &text, const QString &level);
    void overall_progress(int done, int total);
    void finished(int nb_ok, int nb_err);

private:
    struct Result
    {
        bool success = false;
        QString message;
        bool image_accepted = false;
    };

    bool halted() const { return !m_running || m_stop_after; }
    bool open_batch(int total);
    void report_interrupted(int from, int total);
    bool inter_delay(int idx);
    // Package batch: the plan again from the versions the controller reports now.
    void replan(int idx);
    std::optional<Result> check_plan(int idx);
    Result run_procedure(int idx);
    FwWorker *make_procedure(int idx);
    // The update date (after a success only), then the read-back.
    void _post_update_read(int idx, bool write_date = true);
    // One read-back over a connected link: the date first when asked, then
    // versions and checksums; the fields that answered.
    BatchRefresh read_back(int idx, const std::shared_ptr<TcpDriver> &tcp, bool write_date, quint32 word,
                           const QString &stamp);
    bool wait_step(int ms) const;
    void log(int idx, const QString &text, const QString &level) { Q_EMIT log_msg(idx, text, level); }

    QList<BatchTarget> m_targets;
    QString m_file_path;
    int m_fw_type;
    std::optional<OrvelaPackage> m_package;
    QList<UpdatePlan> m_plans;
    BatchTiming m_timing;

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_stop_after{false};
    mutable std::mutex m_current_mutex;
    FwWorker *m_current = nullptr;  // the procedure under way, none between controllers
    int m_current_idx = -1;
    QList<QPair<QString, bool>> m_left_in_bootloader;
};
