/*
 * Carries out firmware updates over TCP, for one image or a whole package, on the thread that
 * calls run. A single run reads the file, brings the controller into the mode its firmware type
 * needs, sends the image in chunks, has it verified and then follows the restart or the BLE
 * transfer. A step that fails throws Failure, which run turns into an abort where one is due and a
 * finished signal. A package run drives one such worker per section, in turn, and relays its
 * signals. The stage kept along the way tells other threads what stopping would leave behind.
 */
#include "firmware/qt_firmware_workers.h"

#include "firmware/crc32.h"
#include "firmware/fw_text.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_dvk_pool.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <cmath>

namespace {

const QString RULE = QString(44, QChar(0x2550));  // ═

// At 40 ms, no more than about 25 values a second reach the window.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{40};

// Marks the stage as pending while an answer that may change it is awaited.
template <class Set>
struct PendingStage
{
    // The destructor clears the mark on each way out of the scope, a thrown Failure included.
    // Copying is barred because the copy's end would clear it too early.
    explicit PendingStage(Set set) : m_set(set) { m_set(true); }
    ~PendingStage() { m_set(false); }
    PendingStage(const PendingStage &) = delete;
    PendingStage &operator=(const PendingStage &) = delete;
    Set m_set;
};

}  // namespace

void FwWorker::hand_update_date_to(DataModel *model)
{
    if (!model)
        return;
    // The model is the context: the call runs on its thread, and never once it is gone.
    connect(this, &FwWorker::update_date_for_model, model, [model](const QString &text, const QString &word) {
        // text is the readable date; word is the packed number behind it, written in decimal.
        model->set(QStringLiteral("FMW_DATE"), text);
        model->set(QStringLiteral("_pending_fw_date"), word);
    });
}

// ---------------------------------------------------------------- TcpFwWorker

TcpFwWorker::TcpFwWorker(const QString &ip, const QString &file_path, int fw_type, DataModel *model, QObject *parent)
    : FwWorker(parent), m_ip(ip), m_path(file_path), m_fw_type(fw_type)
{
    hand_update_date_to(model);
}

QString TcpFwWorker::state_text(int state) const { return code_text_or_number(STATE_NAMES, state); }

QString TcpFwWorker::ack_text(const std::optional<int> &ack) const
{
    return ack ? code_text_or_number(ACK_NAMES, *ack) : QStringLiteral("pas de réponse");
}

// A cancel is only noticed where this is called, between exchanges and not within one.
// step_return_to_app compares against this exact text, so the two have to change together.
void TcpFwWorker::check_cancel() const
{
    if (!m_running)
        throw Failure{QStringLiteral("Annulé")};
}

void TcpFwWorker::pause() const
{
    // A pause of zero or less makes the polling loops run without sleeping.
    if (m_timing.pause_ms > 0)
        QThread::msleep(ulong(m_timing.pause_ms));
}

void TcpFwWorker::run()
{
    // Cleared so that a failure before the upload does not send an abort.
    m_upload_phase = false;
    try {
        update();
    } catch (const Failure &f) {
        fail_path(f.message);
    } catch (const std::exception &e) {
        fail_path(QString::fromUtf8(e.what()));
    }
    // Comes after fail_path, which needs the connection for its abort. After a success update has
    // already closed it.
    m_driver.disconnect();
}

// Runs the steps in their fixed order; a step returns normally on success and throws otherwise, so
// reaching the end means that all of them went through.
void TcpFwWorker::update()
{
    const bool ble = is_ble_fw(m_fw_type);
    log(RULE);
    log(QStringLiteral("Mise à jour firmware via TCP (%1:5001)").arg(m_ip));
    log(QStringLiteral("Type : %1").arg(code_text_or_number(FW_TYPE_NAMES, m_fw_type)));

    QByteArray image;
    try {
        image = read_whole_file(m_path, MAX_IMAGE_SIZE);
    } catch (const PackageFileError &e) {
        // The file is read whole before anything is sent, so an unreadable one fails with the
        // controller untouched.
        throw Failure{e.message()};
    }
    const qint64 size = image.size();
    const quint32 crc = crc32(image);
    // Rounds up: with chunks of 1024 bytes, an image of 2500 bytes takes 3, the last one holding
    // 452.
    const qint64 chunks = (size + CHUNK_SIZE - 1) / CHUNK_SIZE;
    log(QStringLiteral("Fichier : %1").arg(QFileInfo(m_path).fileName()));
    log(QStringLiteral("Taille  : %1 octets  |  CRC32 : 0x%2").arg(group_thousands(size), format_hex8(crc)));
    log(QStringLiteral("Chunks  : %1 × 1024 octets").arg(chunks));
    log(RULE);
    check_cancel();

    step_connect();
    step_upload(image, crc);

    // A BLE image is passed on by the running application, so there is no restart to wait for,
    // only a transfer to follow. A regulation image leaves the controller in its bootloader until
    // it is sent back.
    if (ble) {
        log(QStringLiteral("Étape 5/5 : Transfert BLE (H563 → WB55)"));
        Q_EMIT status(QStringLiteral("Transfert BLE en cours..."));
        follow_ble_transfer();
    } else {
        step_return_to_app();
    }

    // The update connection is closed before write_update_date opens its own session on another
    // port.
    m_driver.disconnect();
    Q_EMIT progress(100);
    log(RULE);
    log(QStringLiteral("✔  Mise à jour terminée avec succès !"), LEVEL_OK);
    log(RULE);
    // Reached after a success only. Trouble with the date is logged in there and does not turn the
    // update into a failure.
    write_update_date();
    Q_EMIT status(QStringLiteral("✔  Terminé avec succès"));
    Q_EMIT finished(true, QStringLiteral("Mise à jour terminée avec succès !"));
}

// Brings the controller into the mode the image needs: the running application for BLE, the
// bootloader for regulation. A controller already there is not switched.
void TcpFwWorker::step_connect()
{
    log(QStringLiteral("Étape 1/5 : Connexion et vérification état"));
    Q_EMIT status(QStringLiteral("Connexion au device..."));
    if (!m_driver.connect(m_ip, m_timing.update_port, m_timing.connect_timeout))
        throw Failure{QStringLiteral("Impossible de se connecter à %1:5001").arg(m_ip)};
    log(QStringLiteral("  Connecté à %1:5001").arg(m_ip));
    const auto st = m_driver.read_state(m_fw_type, 3.0);
    if (!st)
        throw Failure{QStringLiteral("Impossible de lire l'état du MCU")};
    log(QStringLiteral("  État Régul : %1  | BLE : %2  (ACK=0x%3)")
            .arg(state_text(st->regul_state), state_text(st->ble_state))
            .arg(st->ack, 2, 16, QLatin1Char('0')));
    int state = st->regul_state;

    if (is_ble_fw(m_fw_type)) {
        if (state == STATE_BOOTLOADER) {
            log(QStringLiteral("  ⚠ MCU en bootloader — retour en application requis..."), LEVEL_WARN);
            const auto ack = m_driver.write_state(m_fw_type, STATE_GOING_APP, m_timing.state_write_timeout);
            // Only an explicit refusal ends the run here. Silence may mean that the answer was
            // lost after the command took effect, so the state is read instead.
            if (ack && *ack != ACK_OK)
                throw Failure{QStringLiteral("Retour en application refusé : %1").arg(ack_text(ack))};
            // wait_for_state opens a new connection of its own once this one is dropped.
            m_driver.disconnect();
            if (!ack)
                log(QStringLiteral("  ⚠ Retour en application sans réponse : lecture de l'état du contrôleur..."),
                    LEVEL_WARN);
            // After an acknowledged command, reading the bootloader just means not yet, and the
            // polling goes on. Without an answer the old state is passed as unmoved, so that
            // reading it ends the wait instead of using up the limit.
            state = wait_for_state(STATE_APP, QStringLiteral("Polling retour application"), m_timing.app_wait_seconds,
                                   true, ack ? std::nullopt : std::optional<int>(STATE_BOOTLOADER));
            // Possible only when the answer was lost, since the old state is not passed otherwise;
            // the message therefore ends in "pas de réponse".
            if (state == STATE_BOOTLOADER)
                throw Failure{QStringLiteral("Retour en application refusé : %1").arg(ack_text(ack))};
        }
        if (state != STATE_APP)
            throw Failure{QStringLiteral("MaJ BLE nécessite le mode application (état actuel: %1)").arg(state_text(state))};
        log(QStringLiteral("  ✓ Mode application confirmé (MaJ BLE)"));
    } else {
        if (state == STATE_APP) {
            log(QStringLiteral("  Envoi commande basculement bootloader..."));
            const auto ack = m_driver.write_state(m_fw_type, STATE_GOING_BOOT, m_timing.state_write_timeout);
            if (ack && *ack != ACK_OK)
                throw Failure{QStringLiteral("Basculement bootloader refusé : %1").arg(ack_text(ack))};
            // Without an answer the switch may have happened all the same: the
            // state read on this port says whether the controller was touched.
            set_stage(FwStage::BootRequested);
            m_driver.disconnect();
            if (!ack)
                log(QStringLiteral("  ⚠ Basculement bootloader sans réponse : lecture de l'état du contrôleur..."),
                    LEVEL_WARN);
            {
                // Pending only while the answer is missing: with an acknowledged switch, lost is
                // false and the mark stays off throughout.
                PendingStage pending([this, lost = !ack](bool p) { set_stage_pending(p && lost); });
                state = wait_for_state(STATE_BOOTLOADER, QStringLiteral("Polling basculement bootloader"),
                                       m_timing.boot_wait_seconds, true,
                                       ack ? std::nullopt : std::optional<int>(STATE_APP));
            }
            if (state == STATE_APP) {
                // The controller was read in its application after all, so the stage set before
                // the wait is taken back.
                set_stage(FwStage::Untouched);
                throw Failure{QStringLiteral("Basculement bootloader refusé : %1").arg(ack_text(ack))};
            }
        }
        if (state != STATE_BOOTLOADER)
            throw Failure{QStringLiteral("MCU pas en bootloader (état: %1)").arg(state_text(state))};
        // Also needed for a controller found in its bootloader at the start, which skipped the
        // switch above: stopping now would leave it there.
        set_stage(FwStage::BootRequested);
        log(QStringLiteral("  ✓ Mode bootloader confirmé"));
    }
    // The bar is shared out in fixed parts: 10 once the mode is right, 12 after the start, up to
    // 75 for the data and 80 after the end check.
    Q_EMIT progress(10);
    check_cancel();
}

void TcpFwWorker::step_upload(const QByteArray &image, quint32 crc)
{
    const qint64 size = image.size();
    const qint64 n = (size + CHUNK_SIZE - 1) / CHUNK_SIZE;

    // From here until the image is accepted, a failure makes fail_path send an abort.
    m_upload_phase = true;
    log(QStringLiteral("Étape 2/5 : Initialisation (UPDATE_START)"));
    Q_EMIT status(QStringLiteral("Initialisation MaJ..."));
    // A regulation start erases the application; one without answer may have.
    const bool regul = !is_ble_fw(m_fw_type);
    // Set before the request goes out, so a question asked during the wait already gets the worse
    // answer. Only an explicit refusal takes it back; silence leaves it.
    if (regul)
        set_stage(FwStage::AppErased);
    const auto start = m_driver.update_start(m_fw_type, quint32(size), crc, 5.0);
    if (!start)
        throw Failure{QStringLiteral("UPDATE_START : pas de réponse")};
    if (*start != ACK_OK) {
        if (regul)
            set_stage(FwStage::BootRequested);
        throw Failure{QStringLiteral("UPDATE_START refusé : %1").arg(ack_text(start))};
    }
    log(QStringLiteral("  START OK"));
    Q_EMIT progress(12);

    log(QStringLiteral("Étape 3/5 : Envoi des données (%1 chunks)").arg(n));
    Q_EMIT status(QStringLiteral("Envoi des données..."));
    int shown = 12;
    // Starts at the clock's epoch, so the interval does not hold back the first new value.
    std::chrono::steady_clock::time_point shown_at{};
    for (qint64 i = 0; i < n; ++i) {
        // A cancel takes effect between two chunks, and the abort follows from fail_path.
        check_cancel();
        const qint64 offset = i * CHUNK_SIZE;
        // The last chunk may be short: for 2500 bytes, chunk 2 starts at offset 2048 and has 452
        // bytes. The view copies nothing and needs image to stay alive.
        const QByteArrayView chunk = QByteArrayView(image).sliced(offset, qMin<qint64>(CHUNK_SIZE, size - offset));
        // The index goes out as 16 bits, which covers 65536 chunks, or 64 MiB at 1024 bytes each;
        // MAX_IMAGE_SIZE has to stay within that.
        if (!m_driver.update_data(m_fw_type, quint16(i), quint32(offset), chunk))
            throw Failure{QStringLiteral("UPDATE_DATA chunk %1 : pas de réponse après retries").arg(i)};
        // Chunks can follow one another far faster than a progress bar can be
        // seen to move, and every value sent wakes the window: a new value goes
        // out at most every PROGRESS_INTERVAL, the last chunk's always.
        const int percent = int(12 + 63 * (i + 1) / n);
        const auto now = std::chrono::steady_clock::now();
        // With 3 chunks the values are 33, 54 and 75. With 200, the first chunk still gives 12,
        // which is already on show and not sent again.
        if (percent != shown && (i == n - 1 || now - shown_at >= PROGRESS_INTERVAL)) {
            shown = percent;
            shown_at = now;
            Q_EMIT progress(percent);
        }
        // One log line per page of eight chunks: index 7 closes page 1 and index 15 page 2. The
        // last chunk gets a line even when its page is not full.
        if ((i + 1) % 8 == 0 || i == n - 1)
            log(QStringLiteral("  Page %1 — chunk %2/%3 (%4 o)")
                    .arg(i / 8 + 1)
                    .arg(i + 1)
                    .arg(n)
                    .arg(group_thousands(offset + chunk.size())));
    }
    log(QStringLiteral("  ✓ %1 chunks envoyés").arg(n));
    Q_EMIT progress(75);
    // The last point at which a cancel can still keep the image from being accepted.
    check_cancel();

    log(QStringLiteral("Étape 4/5 : Vérification (UPDATE_END)"));
    Q_EMIT status(QStringLiteral("Vérification CRC..."));
    std::optional<int> end;
    {
        // An end check answered late may still accept the image.
        PendingStage pending([this](bool p) { set_stage_pending(p); });
        end = m_driver.update_end(m_fw_type, 10.0);
        // Done before the pending mark is cleared, so no other thread sees a settled stage that is
        // out of date. Ending the upload phase matters too: an accepted image must not be aborted
        // by a later failure.
        if (end == ACK_OK) {
            m_upload_phase = false;
            set_stage(FwStage::ImageAccepted);
        }
    }
    // The upload phase is still on here and in the refusal below, so both lead to an abort if the
    // connection is up.
    if (!end)
        throw Failure{QStringLiteral("UPDATE_END : pas de réponse")};
    if (*end != ACK_OK)
        throw Failure{QStringLiteral("UPDATE_END : vérification échouée (%1)").arg(ack_text(end))};
    log(QStringLiteral("  ✓ UPDATE_END OK"));
    Q_EMIT progress(80);
}

// Sends the controller back to its application and lets the state read afterwards decide. The
// answer to the command is only logged, since a restarting controller may not send one.
void TcpFwWorker::step_return_to_app()
{
    log(QStringLiteral("Étape 5/5 : Retour en mode application"));
    Q_EMIT status(QStringLiteral("Redémarrage en application..."));
    const auto ack = m_driver.write_state(m_fw_type, STATE_GOING_APP, m_timing.state_write_timeout);
    log(ack == ACK_OK ? QStringLiteral("  STATE_WRITE(GOING_APP) → ACK OK")
                      : QStringLiteral("  STATE_WRITE(GOING_APP) → pas dACK (normal)"));
    m_driver.disconnect();
    try {
        // Without ticks: they run from 0 to 5 and would pull the bar back from 80.
        wait_for_state(STATE_APP, QStringLiteral("Polling retour application"), m_timing.reboot_wait_seconds, false);
    } catch (const Failure &f) {
        // A cancel is the user's own doing and gets no warning. Otherwise the log says that the
        // image went in, as the failure alone would suggest that it did not.
        if (f.message != QLatin1String("Annulé"))
            log(QStringLiteral("  ⚠ L'image a été acceptée par le contrôleur (UPDATE_END OK), "
                               "mais il n'a pas signalé son retour en application."),
                LEVEL_WARN);
        // Still a failed run, so the update date is not written.
        throw;
    }
}

// Polls until the regulation state is target and returns it, or returns unmoved as soon as that
// state is read. It throws on a cancel or once limit rounds are used up. elapsed counts rounds,
// not clock time: the time spent connecting and reading comes on top of each pause.
int TcpFwWorker::wait_for_state(int target, const QString &label, int limit, bool tick, std::optional<int> unmoved)
{
    log(QStringLiteral("  %1 (max %2s)...").arg(label).arg(limit));
    int elapsed = 0;
    std::optional<int> seen;  // the last state read: a time-out names it, not only the target
    while (elapsed < limit) {
        check_cancel();
        pause();
        ++elapsed;
        // Covers the first 5 percent of the bar: with a limit of 60, round 12 gives 1 and round 60
        // gives 5.
        if (tick)
            Q_EMIT progress(5 * elapsed / limit);
        // A failed attempt is no error here, as a restarting controller cannot be reached for a
        // while; the next round tries again.
        if (!m_driver.is_connected())
            m_driver.connect(m_ip, m_timing.update_port, m_timing.reconnect_timeout);
        if (!m_driver.is_connected()) {
            log(QStringLiteral("  ... %1s — reconnexion en cours").arg(elapsed));
            continue;
        }
        const auto st = m_driver.read_state(m_fw_type, 2.0);
        if (!st) {
            log(QStringLiteral("  ... %1s — pas de réponse").arg(elapsed));
            continue;
        }
        log(QStringLiteral("  ... %1s — régul : %2").arg(elapsed).arg(state_text(st->regul_state)));
        seen = st->regul_state;
        if (st->regul_state == target) {
            log(QStringLiteral("  ✓ État %1 atteint").arg(state_text(target)));
            return target;
        }
        // Tested after the target, and a single reading is enough.
        if (unmoved && st->regul_state == *unmoved)
            return *unmoved;
    }
    const QString last = seen ? QStringLiteral("dernier état lu : ") + state_text(*seen)
                              : QStringLiteral("aucun état lu (pas de réponse)");
    throw Failure{
        QStringLiteral("Timeout %1 (%2s) — état cible : %3, %4").arg(label).arg(limit).arg(state_text(target), last)};
}

// Has no overall time limit. It ends when the transfer is reported finished, on a BLE error, on a
// cancel, or after too many silent reads in a row.
void TcpFwWorker::follow_ble_transfer()
{
    int silent = 0;
    for (;;) {
        check_cancel();
        pause();
        if (!m_driver.is_connected())
            m_driver.connect(m_ip, m_timing.update_port, m_timing.reconnect_timeout);
        // A connection that could not be made counts as a silent read.
        const auto st = m_driver.is_connected() ? m_driver.read_state(m_fw_type, 3.0) : std::nullopt;
        if (!st) {
            ++silent;
            log(QStringLiteral("  ⚠ Pas de réponse (%1/5)").arg(silent), LEVEL_WARN);
            if (silent >= BLE_SILENT_READS_MAX) {
                // Silence is no refusal: the image went through the end check.
                log(QStringLiteral("  ⚠ L'image a été acceptée par le contrôleur (UPDATE_END OK) et le transfert BLE "
                                   "a pu se terminer malgré son silence."),
                    LEVEL_WARN);
                throw Failure{QStringLiteral("Erreur MaJ BLE : 5 requêtes sans réponse")};
            }
            continue;
        }
        // Any answer starts the count again, so scattered losses during a long transfer do not add
        // up to a failure.
        silent = 0;
        const int b = st->ble_state;
        if (b == BLE_UPD_FINISHED) {
            log(QStringLiteral("  ✓ MaJ BLE terminée (100%)"));
            Q_EMIT progress(98);
            return;
        }
        if (is_ble_upd_error(b)) {
            // A code without a name is shown in hexadecimal with at least two digits: 10 becomes
            // "code 0x0A".
            const QString name = code_text(BLE_UPD_NAMES, b).value_or(QStringLiteral("code 0x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0')));
            throw Failure{QStringLiteral("Erreur MaJ BLE : %1").arg(name)};
        }
        if (b == BLE_UPD_DATA) {
            const int p = st->progress;
            log(QStringLiteral("  ... transfert BLE : %1%").arg(p));
            Q_EMIT status(QStringLiteral("Transfert BLE : %1%").arg(p));
            // Maps the transfer onto 80 to 98: half way gives 80 + 18 * 50 / 100 = 89. The last
            // points are left for the end of the run.
            Q_EMIT progress(80 + 18 * p / 100);
        } else {
            // Other states are logged and the polling goes on.
            log(QStringLiteral("  ... BLE : %1").arg(code_text_or_number(BLE_UPD_NAMES, b)));
        }
    }
}

// Stores the time of the update in the controller through a separate session, then offers it to
// the model. An exception ends in a warning, as the firmware itself is already in place.
void TcpFwWorker::write_update_date()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    const quint32 word = pack_fw_date(d.year() % 100, d.month(), d.day(), t.hour(), t.minute());
    // Made from the packed word and not from the clock, so what is shown matches what is sent.
    const QString text = format_fw_date(word);
    log(QStringLiteral("  Date MaJ firmware : %1").arg(text));
    try {
        bool acknowledged = false;
        dvk_session(
            m_ip,
            [&](DvkDriver &dvk) {
                acknowledged = dvk.write_flash_parameter(CONN_DATE_MAJ_FMW, word, m_timing.date_reply_timeout).has_value();
            },
            m_timing.dvk_port, 2.0);
        if (acknowledged)
            log(QStringLiteral("  Date MaJ firmware écrite avec succès"), LEVEL_OK);
        // Sent even when the controller did not acknowledge the write; the answer only decides the
        // log line above. When the session throws, the model hears nothing.
        Q_EMIT update_date_for_model(text, QString::number(word));
    } catch (const std::exception &e) {
        log(QStringLiteral("  Erreur date MaJ : %1").arg(QString::fromUtf8(e.what())), LEVEL_WARN);
    }
}

// Ends a failed run: an abort if an upload was open and the connection still stands, then the log,
// the status and finished. The abort's answer is logged and changes nothing, so the message stays
// that of the first failure.
void TcpFwWorker::fail_path(const QString &message)
{
    if (m_upload_phase && m_driver.is_connected()) {
        log(QStringLiteral("  Envoi UPDATE_ABORT..."), LEVEL_WARN);
        const auto ack = m_driver.update_abort(m_fw_type, 3.0);
        if (ack)
            log(QStringLiteral("  ABORT → ACK %1").arg(code_text_or_number(ACK_NAMES, *ack)));
        else
            log(QStringLiteral("  ABORT → pas de réponse"), LEVEL_WARN);
    }
    log(QStringLiteral("✘  ERREUR : %1").arg(message), LEVEL_ERROR);
    Q_EMIT status(QStringLiteral("✘  Échec"));
    Q_EMIT finished(false, message);
}

// ---------------------------------------------------------------- TcpPackageWorker

TcpPackageWorker::TcpPackageWorker(const QString &ip, const OrvelaPackage &package, const UpdatePlan &plan,
                                   DataModel *model, QObject *parent)
    : FwWorker(parent), m_ip(ip), m_package(package), m_plan(plan)
{
    hand_update_date_to(model);
}

void TcpPackageWorker::cancel()
{
    // Cleared before the lock is taken. flash_section publishes its worker under the same lock and
    // then reads this flag, so a cancel from another thread is seen by one side or the other. The
    // lock also keeps that worker, a local of flash_section, from being destroyed during the call.
    m_running = false;
    std::lock_guard lk(m_current_mutex);
    if (m_current)
        m_current->cancel();
}

FwStage TcpPackageWorker::stage() const
{
    std::lock_guard lk(m_current_mutex);
    // During a section its worker knows best; between sections the answer is what the last one
    // handed over.
    return m_current ? m_current->stage() : FwWorker::stage();
}

bool TcpPackageWorker::stage_pending() const
{
    std::lock_guard lk(m_current_mutex);
    // Between sections no answer is awaited, so nothing is pending.
    return m_current && m_current->stage_pending();
}

void TcpPackageWorker::run()
{
    struct Item
    {
        // Points into m_package, which has to stay unchanged while the list is in use.
        const Section *section;
        int fw_type;
        QString name;
    };
    // Regulation goes before BLE: its run ends with the controller back in its application, the
    // mode the BLE section asks for.
    QList<Item> items;
    if (m_plan.regul.action == QLatin1String(ACTION_UPDATE))
        items.append({&m_package.regul, FW_TYPE_APP_REGUL, QStringLiteral("Régul")});
    if (m_plan.ble.action == QLatin1String(ACTION_UPDATE))
        items.append({&m_package.ble, FW_TYPE_APP_BLE, QStringLiteral("BLE")});

    // A plan without updates counts as a success, and no connection is made.
    if (items.isEmpty()) {
        Q_EMIT log_msg(QStringLiteral("Aucune section à flasher (tout est à jour)."), LEVEL_OK);
        Q_EMIT finished(true, QStringLiteral("Rien à faire : firmwares déjà à jour."));
        return;
    }
    const int n = int(items.size());
    for (int k = 1; k <= n; ++k) {
        const Item &item = items[k - 1];
        if (!m_running) {
            Q_EMIT finished(false, QStringLiteral("Annulé"));
            return;
        }
        QString message;
        // The first section that fails ends the package; those after it are not tried.
        if (!flash_section(k, n, *item.section, item.fw_type, item.name, message)) {
            Q_EMIT finished(false, message);
            return;
        }
    }
    Q_EMIT progress(100);
    Q_EMIT finished(true, QStringLiteral("Package appliqué (%1 section(s) flashée(s))").arg(n));
}

// Flashes one section with a worker of its own and returns whether it succeeded, with the reason
// in message if not. k counts from 1.
bool TcpPackageWorker::flash_section(int k, int n, const Section &section, int fw_type, const QString &name,
                                     QString &message)
{
    Q_EMIT log_msg(QStringLiteral("━━━ [%1/%2] Section %3 → v%4 ━━━").arg(k).arg(n).arg(name, section.fw_version),
                   QStringLiteral("INFO"));
    Q_EMIT status(QStringLiteral("[%1/%2] %3…").arg(k).arg(n).arg(name));
    QString path;
    try {
        // The single-image worker reads from a path, so the section goes through a temporary file,
        // removed below after a failure as well.
        path = write_section_tempfile(section);
    } catch (const PackageFileError &e) {
        message = QStringLiteral("Erreur écriture temp %1 : %2").arg(name, e.message());
        return false;
    }

    // Gets no model: the date travels up by signal instead.
    TcpFwWorker worker(m_ip, path, fw_type, nullptr);
    worker.set_timing(m_timing);
    const QString prefix = QStringLiteral("[%1/%2] ").arg(k).arg(n);
    bool ok = false;
    QString result;
    // Direct, because this object belongs to another thread than the one running here: automatic
    // connections would be queued there, and the finished handler would come too late for ok and
    // result, which are locals of this call.
    connect(&worker, &FwWorker::log_msg, this, &FwWorker::log_msg, Qt::DirectConnection);
    // Only the last section's date is passed on, so the model is not told of an update while
    // sections are still to come.
    if (k == n)
        connect(&worker, &FwWorker::update_date_for_model, this, &FwWorker::update_date_for_model, Qt::DirectConnection);
    connect(
        &worker, &FwWorker::status, this, [this, prefix](const QString &s) { Q_EMIT status(prefix + s); },
        Qt::DirectConnection);
    // Each section gets an equal share of the bar: the second of two at 50 percent gives 50 + 25 =
    // 75.
    connect(
        &worker, &FwWorker::progress, this,
        [this, k, n](int p) { Q_EMIT progress(int(std::floor((k - 1) * 100.0 / n + double(p) / n))); },
        Qt::DirectConnection);
    // Kept here and not relayed: listeners get one finished signal for the whole package, from
    // run.
    connect(
        &worker, &FwWorker::finished, this,
        [&](bool success, const QString &msg) {
            ok = success;
            result = msg;
        },
        Qt::DirectConnection);
    {
        std::lock_guard lk(m_current_mutex);
        m_current = &worker;
        // A cancel that came just before the section started still counts.
        if (!m_running)
            worker.cancel();
    }
    try {
        worker.run();
    } catch (const std::exception &e) {
        ok = false;
        result = QString::fromUtf8(e.what());
    }
    // Where the controller stands is where the last section left it.
    set_stage(worker.stage());
    if (worker.image_accepted())
        set_image_accepted();
    cleanup_tempfile(path);
    {
        // Done after the stage was handed over above, since stage() falls back to this object's
        // own value from here on. The lock waits for a cancel still using the worker, which is
        // destroyed on return.
        std::lock_guard lk(m_current_mutex);
        m_current = nullptr;
    }
    if (!ok)
        message = QStringLiteral("Échec section %1 : %2").arg(name, result);
    return ok;
}
