#pragma once

#include "firmware/orvela3pkg_format.h"
#include "firmware/orvela3pkg_update_logic.h"
#include "firmware/tcp_update_driver.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

class DataModel;

// How long the workers wait. Counts are in protocol seconds; only the length
// of one pause round changes (tests shorten it).
struct FwTiming
{
    int pause_ms = 1000;               // one round of every wait
    int reboot_wait_seconds = 10;      // application after a regulation update
    int boot_wait_seconds = 30;        // bootloader before a regulation update
    int app_wait_seconds = 60;         // application before a BLE update
    double connect_timeout = 5.0;      // first connection
    double reconnect_timeout = 2.0;    // reconnections during the waits
    double state_write_timeout = 3.0;  // the reply to a switch of state
    int dvk_port = 5000;               // the date write after an update
    double date_reply_timeout = 2.0;
    int update_port = TCP_UPDATE_PORT;
};

inline constexpr int REBOOT_WAIT_SECONDS = 10;
inline constexpr int BLE_SILENT_READS_MAX = 5;

// How far a run took the controller's regulation side: the bootloader asked
// for (or found), its application erased by an accepted start, an image
// accepted by the end check.
enum class FwStage
{
    Untouched,
    BootRequested,
    AppErased,
    ImageAccepted
};

// The four signals every single-controller worker reports through; `finished`
// comes exactly once, as the last signal of a run.
class FwWorker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void run() = 0;
    virtual void cancel() = 0;

    // Read from any thread, during the run or after it.
    virtual FwStage stage() const { return m_stage; }
    // An image of this run was accepted by the controller's end check.
    bool image_accepted() const { return m_image_accepted; }
    // After a failed or cancelled run: the controller stays in its bootloader.
    bool left_in_bootloader() const
    {
        const FwStage s = stage();
        return s == FwStage::BootRequested || s == FwStage::AppErased;
    }
    bool left_without_application() const { return stage() == FwStage::AppErased; }
    // An answer still awaited (the end check, or the state after a switch
    // whose answer was lost) may yet take the controller out of its bootloader.
    virtual bool stage_pending() const { return m_stage_pending; }
    // In its bootloader, and no answer awaited can change that: a cancelled run
    // ends there.
    bool known_in_bootloader() const { return left_in_bootloader() && !stage_pending(); }

Q_SIGNALS:
    void log_msg(const QString &text, const QString &level);
    void progress(int percent);
    void status(const QString &text);
    void finished(bool success, const QString &message);
    // The update date for the control window's model (FMW_DATE and the pending
    // word); it reaches the model only through the link hand_update_date_to made.
    void update_date_for_model(const QString &text, const QString &word);

protected:
    // A run may outlive the window and the model it was given: the model is
    // never touched from the worker's thread, the date goes to it by a signal
    // that Qt drops once the model is gone. Call on the model's thread.
    void hand_update_date_to(DataModel *model);
    void set_stage(FwStage stage)
    {
        m_stage = stage;
        if (stage == FwStage::ImageAccepted)
            m_image_accepted = true;
    }
    void set_image_accepted() { m_image_accepted = true; }
    void set_stage_pending(bool pending) { m_stage_pending = pending; }

private:
    std::atomic<bool> m_stage_pending{false};
    std::atomic<FwStage> m_stage{FwStage::Untouched};
    std::atomic<bool> m_image_accepted{false};
};

// One image of one firmware type uploaded in five steps, then the update date
// written over the DVK link.
class TcpFwWorker : public FwWorker
{
    Q_OBJECT
public:
    // `model` (or nothing) is linked on the calling thread, which must be its own.
    TcpFwWorker(const QString &ip, const QString &file_path, int fw_type, DataModel *model,
                QObject *parent = nullptr);

    void set_timing(const FwTiming &timing) { m_timing = timing; }

    void run() override;
    void cancel() override { m_running = false; }

private:
    struct Failure
    {
        QString message;
    };

    void update();
    void step_connect();
    void step_upload(const QByteArray &image, quint32 crc);
    void step_return_to_app();
    void follow_ble_transfer();
    // Waits for `target`; a state read equal to `unmoved` ends the wait at once
    // with that state (a switch whose answer was lost and that never happened).
    int wait_for_state(int target, const QString &label, int limit, bool tick, std::optional<int> unmoved = {});
    void write_update_date();
    void fail_path(const QString &message);
    void check_cancel() const;
    void pause() const;
    void log(const QString &text, const QString &level = QStringLiteral("INFO")) { Q_EMIT log_msg(text, level); }
    QString state_text(int state) const;
    QString ack_text(const std::optional<int> &ack) const;

    QString m_ip;
    QString m_path;
    int m_fw_type;
    FwTiming m_timing;
    std::atomic<bool> m_running{true};
    bool m_upload_phase = false;
    TcpUpdateDriver m_driver;
};

// A package applied by its plan: each section marked for update, regulation first.
class TcpPackageWorker : public FwWorker
{
    Q_OBJECT
public:
    // `model` as for TcpFwWorker; only the last section's date reaches it.
    TcpPackageWorker(const QString &ip, const OrvelaPackage &package, const UpdatePlan &plan, DataModel *model,
                     QObject *parent = nullptr);

    void set_timing(const FwTiming &timing) { m_timing = timing; }

    void run() override;
    void cancel() override;
    // The section under way's, else the last one's.
    FwStage stage() const override;
    bool stage_pending() const override;

private:
    bool flash_section(int k, int n, const Section &section, int fw_type, const QString &name, QString &message);

    QString m_ip;
    OrvelaPackage m_package;
    UpdatePlan m_plan;
    FwTiming m_timing;
    std::atomic<bool> m_running{true};
    mutable std::mutex m_current_mutex;
    TcpFwWorker *m_current = nullptr;
};
