/*
 * Updates a list of controllers in turn on the thread that calls run(). After open_batch, each
 * controller goes through a pause, a fresh plan, a plan check, the single-controller worker and a
 * read-back, with results sent as signals. Two atomic flags carry stop requests from other
 * threads. The worker under way, its index and the list of controllers left in their bootloader
 * are shared under m_current_mutex, so code touching them must hold that lock.
 */
#include "firmware/qt_batch_worker.h"

#include "firmware/crc32.h"
#include "firmware/fw_text.h"
#include "link/app_constants.h"
#include "link/dvk_driver.h"
#include "link/tcp_driver.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <memory>

namespace {

// Serves both as the row's status and as the final message of a controller the batch did not
// reach.
const QString CANCELLED = QStringLiteral("Annulé");

// The reason of the section that refuses the plan, regulation first.
QString blocker_reason(const UpdatePlan &plan)
{
    // Any action other than blocked on the regulation side falls through to the BLE reason, so the
    // caller must first know that the plan has a blocker, as check_plan does.
    return plan.regul.action == QLatin1String(ACTION_BLOCKED) ? plan.regul.reason : plan.ble.reason;
}

}  // namespace

_BatchFwWorker::_BatchFwWorker(const QList<BatchTarget> &targets, const QString &file_path, int fw_type,
                               const std::optional<OrvelaPackage> &package, const QList<UpdatePlan> &plans,
                               QObject *parent)
    : QObject(parent), m_targets(targets), m_file_path(file_path), m_fw_type(fw_type), m_package(package),
      m_plans(plans)
{
}

void _BatchFwWorker::cancel()
{
    // The flag drops before the lock is taken. run_procedure tests it under the same lock just
    // after publishing its worker, so a cancel either finds the worker here or is noticed there;
    // the reverse order would leave a gap between the two.
    m_running = false;
    std::lock_guard lk(m_current_mutex);
    if (m_current) {
        try {
            m_current->cancel();
        } catch (...) {
        }
    }
}

// Leaves the current worker alone. halted() picks the flag up between controllers and during the
// pause, while _post_update_read looks at m_running alone and so still completes.
void _BatchFwWorker::stop_after_current() { m_stop_after = true; }

FwStage _BatchFwWorker::current_stage() const
{
    // Holding the lock keeps run_procedure from clearing m_current between the null test and the
    // call.
    std::lock_guard lk(m_current_mutex);
    return m_current ? m_current->stage() : FwStage::Untouched;
}

QList<QPair<QString, bool>> _BatchFwWorker::left_in_bootloader() const
{
    std::lock_guard lk(m_current_mutex);
    // The controller under way is added to this copy, not to the member, so repeated calls build
    // no duplicates. run_procedure records it and clears m_current in one locked step, so a reader
    // does not see it twice or miss it in between.
    QList<QPair<QString, bool>> out = m_left_in_bootloader;
    if (m_current && m_current->known_in_bootloader())
        out.append({m_targets[m_current_idx].ip, m_current->left_without_application()});
    return out;
}

// An empty result covers two cases: no worker is running, or the running one is not known to be in
// its bootloader.
std::optional<QString> _BatchFwWorker::current_known_in_bootloader() const
{
    std::lock_guard lk(m_current_mutex);
    if (m_current && m_current->known_in_bootloader())
        return m_targets[m_current_idx].ip;
    return std::nullopt;
}

bool _BatchFwWorker::wait_step(int ms) const
{
    // msleep takes an unsigned value, so a negative wait is raised to 0 rather than turning into a
    // huge one. The stop flags are read after the sleep: a request is noticed at most one step
    // late.
    QThread::msleep(ulong(qMax(0, ms)));
    return !halted();
}

void _BatchFwWorker::run()
{
    const int total = int(m_targets.size());
    int nb_ok = 0;
    int nb_err = 0;
    try {
        // open_batch has already emitted finished when it returns false, so leaving here keeps
        // that signal to one per run.
        if (!open_batch(total))
            return;
        for (int idx = 0; idx < total; ++idx) {
            if (halted()) {
                report_interrupted(idx, total);
                break;
            }
            // Controller idx has not been started when its pause is cut, so it is reported as
            // cancelled with those after it. A stop before index 2 of 5 reports 2, 3 and 4 and
            // logs 2/5; none of them enters nb_ok or nb_err.
            if (!inter_delay(idx)) {
                report_interrupted(idx, total);
                break;
            }
            Q_EMIT device_started(idx);
            Q_EMIT device_progress(idx, 0);
            Q_EMIT device_status(idx, QStringLiteral("Démarrage…"));
            log(-1, QStringLiteral("━━━ [%1/%2] %3 ━━━").arg(idx + 1).arg(total).arg(m_targets[idx].ip), LEVEL_INFO);

            // Must come before check_plan, which judges the plan that this call may have
            // rewritten.
            replan(idx);
            // A result here settles the controller without a connection to flash it and without a
            // read-back; an empty one means the procedure has to run.
            if (const std::optional<Result> early = check_plan(idx)) {
                (early->success ? nb_ok : nb_err) += 1;
                Q_EMIT device_finished(idx, early->success, early->message);
                Q_EMIT overall_progress(idx + 1, total);
                continue;
            }

            const Result r = run_procedure(idx);
            if (r.success) {
                ++nb_ok;
                Q_EMIT device_progress(idx, 100);
                // Runs before device_finished, so the refreshed fields reach the listeners ahead
                // of the final result.
                _post_update_read(idx);
                Q_EMIT device_finished(idx, true, r.message.isEmpty() ? QStringLiteral("Terminé") : r.message);
            } else {
                ++nb_err;
                // An accepted image may be running already: show what the controller holds.
                if (r.image_accepted)
                    _post_update_read(idx, false);
                Q_EMIT device_finished(idx, false, r.message.isEmpty() ? QStringLiteral("Échec") : r.message);
            }
            Q_EMIT overall_progress(idx + 1, total);
        }
        log(-1, QStringLiteral("Bilan : %1 OK / %2 échec(s)").arg(nb_ok).arg(nb_err),
            nb_err == 0 ? LEVEL_OK : LEVEL_WARN);
    } catch (const std::exception &e) {
        log(-1, QStringLiteral("Exception : %1").arg(QString::fromUtf8(e.what())), LEVEL_ERROR);
    } catch (...) {
        log(-1, QStringLiteral("Exception : erreur inconnue"), LEVEL_ERROR);
    }
    // Also reached after an interruption or a caught exception, with the counts gathered so far.
    Q_EMIT finished(nb_ok, nb_err);
}

bool _BatchFwWorker::open_batch(int total)
{
    if (m_package) {
        log(-1, QStringLiteral("Lot : %1 contrôleur(s) — Package « %2 »").arg(total).arg(m_package->pkg_name),
            LEVEL_INFO);
        log(-1,
            QStringLiteral("Régul %1  |  BLE %2  |  downgrade %3")
                .arg(m_package->regul.fw_version, m_package->ble.fw_version,
                     m_package->downgrade_allowed ? QStringLiteral("autorisé") : QStringLiteral("interdit")),
            LEVEL_INFO);
        return true;
    }
    QByteArray image;
    try {
        // The bytes serve for an early refusal and for the size and CRC in the log. The workers
        // are given the path, not this buffer.
        image = read_whole_file(m_file_path, MAX_IMAGE_SIZE);
    } catch (const PackageFileError &e) {
        log(-1, QStringLiteral("✘  Lecture fichier impossible : %1").arg(e.message()), LEVEL_ERROR);
        // An unreadable file counts as a failure of the whole list, although no controller was
        // contacted and no device_finished is sent.
        Q_EMIT finished(0, total);
        return false;
    }
    log(-1,
        QStringLiteral("Lot : %1 contrôleur(s) — %2")
            .arg(total)
            .arg(code_text(FW_TYPE_NAMES, m_fw_type).value_or(QStringLiteral("?"))),
        LEVEL_INFO);
    // The texts go into a single arg call: with chained calls, a file name holding "%2" would be
    // filled in by the next argument.
    log(-1,
        QStringLiteral("Fichier : %1  (%2 octets, CRC32 0x%3)")
            .arg(QFileInfo(m_file_path).fileName(), group_thousands(image.size()), format_hex8(crc32(image))),
        LEVEL_INFO);
    return true;
}

void _BatchFwWorker::report_interrupted(int from, int total)
{
    log(-1, QStringLiteral("⏹  Interruption après %1/%2 cible(s)").arg(from).arg(total), LEVEL_WARN);
    for (int j = from; j < total; ++j) {
        Q_EMIT device_status(j, CANCELLED);
        Q_EMIT device_finished(j, false, CANCELLED);
    }
}

bool _BatchFwWorker::inter_delay(int idx)
{
    // A single-file BLE batch runs without pauses; package batches and other file types wait
    // before each controller after the first.
    const bool ble_batch = !m_package && is_ble_fw(m_fw_type);
    if (idx == 0 || ble_batch)
        return true;
    // Rounded to the nearest second for display: 5000 ms shows 5 and 1500 ms shows 2. The wait
    // itself uses the milliseconds.
    const int seconds = (m_timing.inter_delay_ms + 500) / 1000;
    log(-1, QStringLiteral("⏳  Temporisation inter-MaJ (%1s)…").arg(seconds), LEVEL_INFO);
    Q_EMIT device_status(idx, QStringLiteral("Attente %1s…").arg(seconds));
    // A step of 0 would keep the loop from advancing. The last step is cut to what remains: 250 ms
    // in steps of 100 gives 100, 100 and 50.
    const int step = qMax(1, m_timing.pause_step_ms);
    for (int waited = 0; waited < m_timing.inter_delay_ms; waited += step) {
        if (!wait_step(qMin(step, m_timing.inter_delay_ms - waited)))
            return false;
    }
    return !halted();
}

void _BatchFwWorker::replan(int idx)
{
    // A target without a plan is left for check_plan to report as a failure.
    if (!m_package || idx >= m_plans.size())
        return;
    const BatchTarget &t = m_targets[idx];
    std::optional<QString> regul;
    std::optional<QString> ble;
    auto tcp = std::make_shared<TcpDriver>(m_timing.dvk_timeout);
    if (tcp->connect(t.ip, m_timing.dvk_port)) {
        DvkDriver dvk(tcp);
        // A version needs both of its parameters. A missing answer or an exception on either gives
        // no version, and the other section is still tried.
        const auto version = [&](int vers, int rev) -> std::optional<QString> {
            try {
                const auto v = dvk.read_flash_parameter(vers, m_timing.dvk_timeout);
                const auto r = dvk.read_flash_parameter(rev, m_timing.dvk_timeout);
                if (v && r)
                    return format_fw_version(*v, *r);
            } catch (const std::exception &) {
            }
            return std::nullopt;
        };
        regul = version(CONN_REGUL_VERS, CONN_REGUL_REV);
        ble = version(CONN_BLE_VERS, CONN_BLE_REV);
        tcp->disconnect();
    }
    // Covers a failed connection as well as unanswered reads; the plan stays as it was given. With
    // one version read, the work goes on and the other comes from the scan.
    if (!regul && !ble) {
        log(idx, QStringLiteral("⚠  Versions actuelles illisibles : plan établi sur les versions connues au choix du fichier"),
            LEVEL_WARN);
        return;
    }
    const auto known = [](const QString &s) { return s.isEmpty() ? QStringLiteral("--") : s; };
    const QString now_regul = regul.value_or(known(t.fw_regul));
    const QString now_ble = ble.value_or(known(t.fw_ble));

    UpdatePlan &given = m_plans[idx];
    // A refused plan is not reopened by newer versions; check_plan reports its reason.
    if (given.has_blocker())
        return;
    // Bootloaders are not changed by an update: the scan's stand.
    const UpdatePlan fresh = compute_plan(*m_package, now_regul, now_ble, known(t.boot_regul), known(t.boot_ble));
    // Never more than the user confirmed; what the versions now forbid or make
    // needless is not flashed; an unchanged version keeps the user's choice
    // (a forced reinstall).
    const auto combine = [](const SectionPlan &was, const SectionPlan &now) {
        SectionPlan kept = was;
        kept.current_version = now.current_version;
        // A section the user did not have planned for update stays that way; just its current
        // version is brought up to date.
        if (was.action != QLatin1String(ACTION_UPDATE))
            return kept;
        if (now.action == QLatin1String(ACTION_BLOCKED))
            return now;
        // A section planned from 2.1.0 that now reads the package's 2.3.0 takes the fresh plan and
        // is not flashed. One planned at 2.3.0 and still there keeps its update, though the fresh
        // plan sees no need for it.
        if (now.action == QLatin1String(ACTION_UPDATE) || was.current_version == now.current_version)
            return kept;
        return now;  // at the package's version by now
    };
    UpdatePlan plan{combine(given.regul, fresh.regul), combine(given.ble, fresh.ble)};
    // Done before the comparison below, so that a change it makes to an action counts as a
    // revision.
    recheck_plan_after_choice(plan, *m_package, now_regul);
    // Actions alone decide: a new version that leaves both actions as they were is stored in the
    // plan without a log line or a row refresh.
    const bool same = plan.regul.action == given.regul.action && plan.ble.action == given.ble.action;
    given = plan;
    if (same)
        return;
    log(idx, QStringLiteral("Versions actuelles : Régul %1  |  BLE %2 — plan revu").arg(now_regul, now_ble), LEVEL_WARN);

    // The row shows what the controller holds.
    BatchRefresh changed;
    if (regul && *regul != t.fw_regul)
        changed.insert(QStringLiteral("fw_regul"), *regul);
    if (ble && *ble != t.fw_ble)
        changed.insert(QStringLiteral("fw_ble"), *ble);
    if (!changed.isEmpty())
        Q_EMIT device_refreshed(idx, changed);
}

std::optional<_BatchFwWorker::Result> _BatchFwWorker::check_plan(int idx)
{
    if (!m_package)
        return std::nullopt;
    if (idx >= m_plans.size())
        return Result{false, QStringLiteral("Plan indisponible")};
    const UpdatePlan &plan = m_plans[idx];
    if (plan.has_blocker()) {
        const QString text = QStringLiteral("Bloqué : %1").arg(blocker_reason(plan));
        log(idx, text, LEVEL_ERROR);
        return Result{false, text};
    }
    if (!plan.has_update()) {
        log(idx, QStringLiteral("Déjà à jour — skip"), LEVEL_OK);
        Q_EMIT device_progress(idx, 100);
        // Nothing to flash counts as a success in the batch totals.
        return Result{true, QStringLiteral("Déjà à jour")};
    }
    return std::nullopt;
}

// The caller owns the returned worker. For a package, m_plans[idx] must exist, which check_plan
// has made sure of before run_procedure is called.
FwWorker *_BatchFwWorker::make_procedure(int idx)
{
    // No data model: the batch writes into no control window's state.
    const QString &ip = m_targets[idx].ip;
    if (m_package) {
        auto *w = new TcpPackageWorker(ip, *m_package, m_plans[idx], nullptr);
        w->set_timing(m_timing.fw);
        return w;
    }
    auto *w = new TcpFwWorker(ip, m_file_path, m_fw_type, nullptr);
    w->set_timing(m_timing.fw);
    return w;
}

_BatchFwWorker::Result _BatchFwWorker::run_procedure(int idx)
{
    Result result;  // a failure with an empty message until `finished` comes
    std::unique_ptr<FwWorker> worker(make_procedure(idx));
    // Direct connections run the lambdas at the moment of emission. If this object belongs to
    // another thread, queued ones would arrive late, and result would still be unset when run()
    // returns.
    connect(
        worker.get(), &FwWorker::log_msg, this,
        [this, idx](const QString &text, const QString &level) { Q_EMIT log_msg(idx, text, level); },
        Qt::DirectConnection);
    connect(
        worker.get(), &FwWorker::progress, this, [this, idx](int p) { Q_EMIT device_progress(idx, p); },
        Qt::DirectConnection);
    connect(
        worker.get(), &FwWorker::status, this, [this, idx](const QString &s) { Q_EMIT device_status(idx, s); },
        Qt::DirectConnection);
    // Writes into a local by reference, which holds because result is declared before the worker
    // and so outlives it.
    connect(
        worker.get(), &FwWorker::finished, this,
        [&result](bool success, const QString &message) { result = Result{success, message}; },
        Qt::DirectConnection);
    {
        std::lock_guard lk(m_current_mutex);
        m_current = worker.get();
        m_current_idx = idx;
        // A cancel that came just before this controller's turn still counts.
        if (!m_running)
            worker->cancel();
    }
    // A standard exception becomes this controller's failure, and the batch moves on to the next
    // one.
    try {
        worker->run();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        log(idx, QStringLiteral("Exception : %1").arg(text), LEVEL_ERROR);
        result = Result{false, text};
    }
    // Set after the run because the finished handler replaces the whole Result and would reset
    // this field.
    result.image_accepted = worker->image_accepted();
    {
        std::lock_guard lk(m_current_mutex);
        if (!result.success && worker->left_in_bootloader())
            m_left_in_bootloader.append({m_targets[idx].ip, worker->left_without_application()});
        m_current = nullptr;
        m_current_idx = -1;
    }
    return result;
}

void _BatchFwWorker::_post_update_read(int idx, bool write_date)
{
    const QString &ip = m_targets[idx].ip;
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Taken once before the attempts, so retries do not shift the recorded time. The year goes in
    // as two digits: 2031 becomes 31. The stamp is formatted from this word and so shows what is
    // written.
    const quint32 word = pack_fw_date(d.year() % 100, d.month(), d.day(), t.hour(), t.minute());
    const QString stamp = format_fw_date(word);

    // After a failure the image may be running while the controller is still
    // silent: an attempt that reads no version counts as a failed one.
    const bool until_versions = !write_date;
    bool connected = false;
    bool versions_read = false;
    BatchRefresh refresh;
    for (int attempt = 0; attempt < m_timing.fw_date_connect_retries; ++attempt) {
        // A cancel after a success leaves the row as it is; after a failure it still goes on to
        // mark the unread versions below.
        if (!m_running) {
            if (!until_versions)
                return;
            break;
        }
        auto tcp = std::make_shared<TcpDriver>(m_timing.dvk_timeout);
        if (tcp->connect(ip, m_timing.dvk_port)) {
            connected = true;
            refresh = read_back(idx, tcp, write_date, word, stamp);
            tcp->disconnect();
            versions_read = refresh.contains(QStringLiteral("fw_regul")) || refresh.contains(QStringLiteral("fw_ble"));
            // After a success one connection is enough, even if no version answers. After a
            // failure the attempts go on until at least one version is read.
            if (!until_versions || versions_read)
                break;
        }
        // The wait is sliced so that a cancel cuts it short. It also follows the last failed
        // attempt: 8 attempts at 1500 ms make up to 12 s of waiting, connection times aside.
        const int step = qMax(1, m_timing.pause_step_ms);
        for (int waited = 0; waited < m_timing.fw_date_retry_delay_ms && m_running; waited += step)
            QThread::msleep(ulong(qMin(step, m_timing.fw_date_retry_delay_ms - waited)));
    }
    if (!connected && m_running)
        log(idx,
            write_date ? QStringLiteral("⚠  Impossible de se connecter en DVK pour écrire la date MaJ")
                       : QStringLiteral("⚠  Impossible de se connecter en DVK pour relire les versions"),
            LEVEL_WARN);
    if (!connected && !until_versions)
        return;
    // Also runs without any connection or after a cancel. Checksums that did answer are kept; the
    // missing ones become "--".
    if (until_versions && !versions_read) {
        // The row must not keep a version the controller may no longer run.
        if (connected && m_running)
            log(idx, QStringLiteral("⚠  Versions non relues : le contrôleur ne répond pas en DVK"), LEVEL_WARN);
        for (const char *key : {"fw_regul", "fw_ble"})
            refresh.insert(QLatin1String(key), QStringLiteral("non relue"));
        for (const char *key : {"crc_regul", "crc_ble"})
            if (!refresh.contains(QLatin1String(key)))
                refresh.insert(QLatin1String(key), QStringLiteral("--"));
    }
    if (!refresh.isEmpty())
        Q_EMIT device_refreshed(idx, refresh);
}

BatchRefresh _BatchFwWorker::read_back(int idx, const std::shared_ptr<TcpDriver> &tcp, bool write_date, quint32 word,
                                       const QString &stamp)
{
    BatchRefresh refresh;
    DvkDriver dvk(tcp);
    // The date has its own try block, so a failed write does not prevent the reads that follow.
    try {
        if (write_date && dvk.write_flash_parameter(CONN_DATE_MAJ_FMW, word, m_timing.dvk_timeout)) {
            log(idx, QStringLiteral("Date MaJ firmware écrite : %1").arg(stamp), LEVEL_OK);
            refresh.insert(QStringLiteral("fw_date"), stamp);
        }
    } catch (const std::exception &e) {
        log(idx, QStringLiteral("⚠  Erreur écriture date MaJ : %1").arg(QString::fromUtf8(e.what())), LEVEL_WARN);
    }

    const double tout = m_timing.dvk_timeout;
    // Turns an exception into an empty value, so one silent connector does not cost the other
    // fields.
    const auto read = [&dvk, tout](int connector) -> std::optional<quint32> {
        try {
            return dvk.read_flash_parameter(connector, tout);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    const auto version = [&](const char *key, int vers, int rev) {
        const auto v = read(vers);
        const auto r = read(rev);
        if (v && r)
            refresh.insert(QLatin1String(key), format_fw_version(*v, *r));
    };
    version("fw_regul", CONN_REGUL_VERS, CONN_REGUL_REV);
    version("fw_ble", CONN_BLE_VERS, CONN_BLE_REV);
    if (const auto c = read(CONN_REGUL_CHECKSUM))
        refresh.insert(QStringLiteral("crc_regul"), format_hex8(*c));
    if (const auto c = read(CONN_BLE_CHECKSUM))
        refresh.insert(QStringLiteral("crc_ble"), format_hex8(*c));
    return refresh;
}
