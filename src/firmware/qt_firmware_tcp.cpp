/*
 * Runs the modal dialog that flashes one controller over TCP, from file choice to close. A chosen
 * file gives either a parsed package with its plan or a raw image with a firmware type; the start
 * checks that choice, asks the caller to release its link and runs a worker on a thread of its
 * own. The worker's signals feed the log, bar and status, and its finished signal leads to joining
 * the thread and noting where the controller was left. Closing goes through _prepare_close, which
 * stops a run first and gives the link back once the thread has ended.
 */
#include "firmware/qt_firmware_tcp.h"

#include "firmware/fw_bootloader_note.h"
#include "firmware/fw_file_choice.h"
#include "firmware/fw_text.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "shell/qt_access.h"
#include "shell/qt_help.h"
#include "shell/qt_notifications.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

const Logger &firmware_tcp_log() { return get_logger(QStringLiteral("qt_firmware_tcp")); }

const QString UPDATE_FILE_IDLE = QStringLiteral("Aucun fichier sélectionné");

// Returns a card without a parent: the layout it is added to takes it over. body is an output, the
// layout in which the caller puts its rows below the title.
QFrame *fw_card(const QString &title, QVBoxLayout *&body)
{
    auto *f = new QFrame;
    f->setObjectName("fwCard");
    // The selector names the object because QLabel is itself a QFrame: a plain QFrame rule would
    // give the labels inside the card the same background and corners.
    f->setStyleSheet(QStringLiteral("QFrame#fwCard { background: white; border-radius: 10px; }"));
    body = new QVBoxLayout(f);
    body->setContentsMargins(14, 10, 14, 12);
    auto *t = new QLabel(title);
    t->setStyleSheet(QStringLiteral("font-weight: bold; color: %1; background: transparent;").arg(QLatin1String(C_HG_BLUE)));
    body->addWidget(t);
    return f;
}

const RawImageTexts UPDATE_RAW_TEXTS{
    QStringLiteral("La taille du firmware BLE (%1 octets) dépasse la limite de 120 Ko."),
    QStringLiteral("La taille du firmware Régulateur (%1 octets) est inférieure à 160 Ko."),
    QStringLiteral("\nVérifiez que vous avez sélectionné le bon fichier."),
};

}  // namespace

FirmwareTcpWindow::FirmwareTcpWindow(std::shared_ptr<AppCore> core, DataModel *model, QWidget *parent,
                                     ReleaseCallback on_release, ReacquireCallback on_reacquire)
    : QDialog(parent), _app(std::move(core)), _model(model), _on_release(std::move(on_release)),
      _on_reacquire(std::move(on_reacquire))
{
    // Taken once, because _start_update moves the core's target to the typed address.
    // _prepare_close needs the first address to put it back, and _versions_for to know whose
    // versions the model holds.
    _own_ip = _app ? _app->target_ip : QString();
    _build();
}

// A close through done or closeEvent has already cleared _thread, so the wait here is for a window
// destroyed without one.
FirmwareTcpWindow::~FirmwareTcpWindow()
{
    // Never destroy a running thread: one still busy keeps itself alive.
    if (_thread)
        _end_thread(true);
}

void FirmwareTcpWindow::_build()
{
    setWindowTitle(QStringLiteral("ORVELA3 — Mise à jour firmware (Ethernet)"));
    setMinimumSize(820, 600);
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(C_ECO_PALE)));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new HeaderFrame(34, 52, 3);
    auto *title = new QLabel(QStringLiteral("🌐  MISE À JOUR FIRMWARE — ETHERNET (TCP)"));
    title->setStyleSheet(STYLE_LBL_HEADER_TITLE_SM);
    header->content_layout->addWidget(title);
    header->content_layout->addStretch();
    QPushButton *help = make_help_button();
    connect(help, &QPushButton::clicked, this, [this] { show_help_firmware_tcp(this); });
    header->content_layout->addWidget(help);
    root->addWidget(header);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 14, 16, 14);
    body->setSpacing(10);
    root->addLayout(body, 1);

    QVBoxLayout *c1 = nullptr;
    body->addWidget(fw_card(QStringLiteral("📡  Connexion"), c1));
    auto *ip_row = new QHBoxLayout;
    ip_row->addWidget(new QLabel(QStringLiteral("Adresse IP :")));
    _ip = new QLineEdit(_own_ip.isEmpty() ? QStringLiteral("192.168.1.10") : _own_ip);
    _ip->setPlaceholderText(QStringLiteral("ex: 192.168.1.100"));
    ip_row->addWidget(_ip, 1);
    // The plan shown is the one of the controller at that address.
    connect(_ip, &QLineEdit::textChanged, this, [this] {
        // A raw image has no plan, so editing the address changes nothing on show for it.
        if (_package)
            _show_plan();
    });
    ip_row->addWidget(new QLabel(QStringLiteral("Port : %1").arg(TCP_UPDATE_PORT)));
    c1->addLayout(ip_row);

    QVBoxLayout *c2 = nullptr;
    body->addWidget(fw_card(QStringLiteral("📦  Firmware à flasher"), c2));
    auto *file_row = new QHBoxLayout;
    _file_label = new QLabel(UPDATE_FILE_IDLE);
    // A file name comes from outside: markup in it has to show as typed.
    _file_label->setTextFormat(Qt::PlainText);
    file_row->addWidget(_file_label, 1);
    _browse = new QPushButton(QStringLiteral("… Parcourir"));
    // Push buttons in a dialog are autoDefault unless told otherwise, and Enter in the address
    // field could then press one. The footer buttons are set the same way.
    _browse->setAutoDefault(false);
    connect(_browse, &QPushButton::clicked, this, &FirmwareTcpWindow::_browse_file);
    file_row->addWidget(_browse);
    c2->addLayout(file_row);
    _info = new QLabel;
    _info->setTextFormat(Qt::PlainText);
    _info->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _info->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C_HG_BLUE)));
    // Room for the three lines of a package's plan, whatever else the window shows.
    _info->setMinimumHeight(QFontMetrics(_info->font()).lineSpacing() * 3 + 6);
    c2->addWidget(_info);
    _type_row = new QWidget;
    auto *type_layout = new QHBoxLayout(_type_row);
    type_layout->setContentsMargins(0, 0, 0, 0);
    type_layout->addWidget(new QLabel(QStringLiteral("Type :")));
    _rb_regul = new QRadioButton(QStringLiteral("FW Régulateur"));
    _rb_ble = new QRadioButton(QStringLiteral("FW BLE"));
    _rb_regul->setChecked(true);
    // The group belongs to the row and carries the firmware types as ids, but _start_update reads
    // the BLE button itself.
    auto *group = new QButtonGroup(_type_row);
    group->addButton(_rb_regul, FW_TYPE_APP_REGUL);
    group->addButton(_rb_ble, FW_TYPE_APP_BLE);
    type_layout->addWidget(_rb_regul);
    type_layout->addWidget(_rb_ble);
    type_layout->addStretch();
    // Shown by choose_file for a raw image; a package already says which section is which.
    _type_row->setVisible(false);
    c2->addWidget(_type_row);

    QVBoxLayout *c3 = nullptr;
    body->addWidget(fw_card(QStringLiteral("⚡  Progression"), c3));
    _progress = new QProgressBar;
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _progress->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 6px; text-align: center; background: white; }"
                                            "QProgressBar::chunk { border-radius: 5px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %2, stop:1 %3); }")
                                 .arg(QLatin1String(C_ECO_LIGHT), QLatin1String(C_HG_BLUE), QLatin1String(C_CON_YELL)));
    c3->addWidget(_progress);
    _status = new QLabel(QStringLiteral("Prêt"));
    _status->setTextFormat(Qt::PlainText);
    c3->addWidget(_status);

    _log = new FwLogPane;
    body->addWidget(_log);
    connect(_log, &FwLogPane::shown_changed, this, [this](bool shown) {
        // The log needs room of its own: grow rather than squeeze the cards.
        if (shown && height() < sizeHint().height())
            resize(width(), sizeHint().height());
    });
    body->addStretch();

    auto *footer = new QHBoxLayout;
    footer->addStretch();
    _cancel = new QPushButton(QStringLiteral("❌ Annuler"));
    _start = new QPushButton(QStringLiteral("⚡ Lancer la mise à jour"));
    _cancel->setAutoDefault(false);
    _start->setAutoDefault(false);
    // choose_file enables it once there is something to flash.
    _start->setEnabled(false);
    _start->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold; border-radius: 7px; padding: 7px 16px; }"
                                         "QPushButton:disabled { background: %2; }")
                              .arg(QLatin1String(C_HG_BLUE), QLatin1String(C_BORDER)));
    footer->addWidget(_cancel);
    footer->addWidget(_start);
    body->addLayout(footer);
    connect(_cancel, &QPushButton::clicked, this, &FirmwareTcpWindow::_on_cancel);
    connect(_start, &QPushButton::clicked, this, &FirmwareTcpWindow::_start_update);
}

// Without a core the access level counts as 0, here as in choose_file, so the filter offered and
// the later check use the same level.
QString FirmwareTcpWindow::file_filter() const
{
    return firmware_file_filter(_app ? _app->ui_access_level : 0, QStringLiteral("Package ORVELA"));
}

void FirmwareTcpWindow::_browse_file()
{
    const QString path = ask_firmware_file(this, file_filter());
    // A cancelled dialog leaves the earlier choice as it was.
    if (!path.isEmpty())
        choose_file(path);
}

// Puts the file card back to idle after a package could not be read. The empty path matters as
// much as the disabled button: _start_update returns on it, and _on_finished uses it to decide
// whether the button comes back.
void FirmwareTcpWindow::_clear_choice()
{
    _file_path.clear();
    _package.reset();
    _plan.reset();
    _file_label->setText(UPDATE_FILE_IDLE);
    _file_label->setStyleSheet(QString());
    _info->clear();
    _start->setEnabled(false);
}

// An empty address counts as the supervised one, so the versions stay on show while the field is
// being retyped. Any other address gives empty strings, which the callers turn into "--". The
// addresses are compared as text.
CurrentVersions FirmwareTcpWindow::_versions_for(const QString &ip) const
{
    // Versions from the model belong to the supervised controller only.
    if (!_model || (!ip.isEmpty() && ip != _own_ip))
        return {};
    return extract_versions_from_model(_model);
}

void FirmwareTcpWindow::choose_file(const QString &path)
{
    if (!firmware_file_allowed(this, _app ? _app->ui_access_level : 0, path))
        return;
    _file_path = path;
    // Both are dropped before the new file is looked at, so a package and a raw image are not held
    // together: _start_update tells the two apart by whether _package and _plan are set.
    _package.reset();
    _plan.reset();
    _file_label->setText(QFileInfo(path).fileName());
    _file_label->setStyleSheet(QStringLiteral("font-weight: bold; border: 1px solid %1; border-radius: 4px; padding: 2px 6px;")
                                   .arg(QLatin1String(C_HG_BLUE)));

    if (is_package_name(path)) {
        _package = read_package_or_warn(this, path);
        if (!_package) {
            _clear_choice();
            return;
        }
        _type_row->setVisible(false);
        _show_plan();
    } else {
        _type_row->setVisible(true);
        // An unreadable file leaves the information as it was.
        if (const std::optional<QString> info = raw_image_info(path))
            _info->setText(*info);
        else
            firmware_tcp_log().error(QStringLiteral("Calcul taille/CRC32 du fichier firmware échoué"));
    }
    // A file may be chosen during a run. The button then stays off, and _on_finished enables it
    // because _file_path is set.
    if (!is_running())
        _start->setEnabled(true);
}

// Needs _package to be set, which both callers see to. The plan is computed afresh for the typed
// address, so sections ticked for an earlier start are forgotten.
void FirmwareTcpWindow::_show_plan()
{
    const CurrentVersions v = _versions_for(_ip->text().trimmed());
    // compute_plan gets "--" for an unknown version, not an empty string.
    const auto known = [](const QString &s) { return s.isEmpty() ? QStringLiteral("--") : s; };
    _plan = compute_plan(*_package, known(v.regul), known(v.ble), known(v.regul_boot), known(v.ble_boot));
    const auto line = [](const QString &name, const SectionPlan &s) {
        // The name is padded to five characters: "BLE" gets two spaces and lines up with "Régul"
        // in the fixed-width font.
        return QStringLiteral("%1  %2 %3 → %4")
            .arg(action_symbol(s.action), name.leftJustified(5, QLatin1Char(' ')), s.current_version, s.target_version);
    };
    // All three texts go in through one arg call, so a package name holding "%2" is shown as it is
    // and not filled with the next text.
    _info->setText(QStringLiteral("Package : %1\n%2\n%3")
                       .arg(_package->pkg_name, line(QStringLiteral("Régul"), _plan->regul),
                            line(QStringLiteral("BLE"), _plan->ble)));
}

// Takes the caller's copy of the plan through the checks in order: blockers, hardware target,
// choice of sections, blockers again. On false the caller drops the copy, and the plan on show
// stays as it was.
bool FirmwareTcpWindow::_prepare_package(const QString &ip, UpdatePlan &plan)
{
    const CurrentVersions v = _versions_for(ip);
    // Another controller than the supervised one: its versions are unknown here.
    if (_model && ip != _own_ip) {
        const auto known = [](const QString &s) { return s.isEmpty() ? QStringLiteral("--") : s; };
        // All four versions are "--" here, since _versions_for gives nothing for another address.
        // Without a model no new plan is needed: the one on show was already computed from unknown
        // versions.
        plan = compute_plan(*_package, known(v.regul), known(v.ble), known(v.regul_boot), known(v.ble_boot));
    }
    const auto blocked = [this](const UpdatePlan &p) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Package incompatible"),
                        QStringLiteral("Des contraintes bloquent l'application de ce package :\n\n%1").arg(format_plan_summary(p)),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    if (plan.has_blocker()) {
        blocked(plan);
        return false;
    }
    for (const Section *s : {&_package->regul, &_package->ble}) {
        if (s->hw_target != QLatin1String(DEFAULT_HW_TARGET)) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Cible matérielle"),
                            QStringLiteral("Ce package est destiné à « %1 » et non à « %2 ».\nVoulez-vous l'appliquer quand même ?")
                                .arg(s->hw_target, QLatin1String(DEFAULT_HW_TARGET)),
                            QMessageBox::Yes | QMessageBox::No, this);
            // Enter and Escape both decline; applying a package made for other hardware takes a
            // deliberate Yes.
            box.setDefaultButton(QMessageBox::No);
            box.setTextFormat(Qt::PlainText);
            if (box.exec() != QMessageBox::Yes)
                return false;
            // One Yes covers the package: when both sections name another target, the question is
            // still put once, with the first one's name.
            break;
        }
    }
    SelectSectionsDialog dlg(this, _package->pkg_name, plan);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    force_plan_sections(plan, dlg.flash_regul, dlg.flash_ble);
    // The recheck works on a copy. What it writes there serves the blocker test alone, and the
    // caller gets the plan as the user chose it.
    UpdatePlan checked = plan;
    // The first blocker test ran before the user ticked or left out sections, so it says nothing
    // about the combination chosen.
    recheck_plan_after_choice(checked, *_package, v.regul.isEmpty() ? QStringLiteral("--") : v.regul);
    if (checked.has_blocker()) {
        blocked(checked);
        return false;
    }
    return true;
}

// The order matters: each test that can stop the start comes before a worker is built, and the
// link is released after that. A refused start therefore leaves the caller's link alone and no
// worker to delete.
void FirmwareTcpWindow::_start_update()
{
    if (_file_path.isEmpty() || is_running())
        return;
    const QString ip = _ip->text().trimmed();
    if (ip.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Erreur"), QStringLiteral("Veuillez renseigner l'adresse IP."));
        return;
    }
    // No update date is left for a control window that supervises another controller.
    DataModel *model = ip == _own_ip ? _model.data() : nullptr;
    FwWorker *worker = nullptr;
    if (_package && _plan) {
        UpdatePlan plan = *_plan;
        if (!_prepare_package(ip, plan))
            return;
        _plan = plan;
        // Built without a parent, as the raw worker below: _end_thread deletes it, or arranges for
        // that when the run outlasts the wait.
        auto *w = new TcpPackageWorker(ip, *_package, plan, model);
        w->set_timing(_timing);
        worker = w;
    } else {
        _fw_type = _rb_ble->isChecked() ? FW_TYPE_APP_BLE : FW_TYPE_APP_REGUL;
        if (!raw_image_acceptable(this, _file_path, _fw_type, UPDATE_RAW_TEXTS))
            return;
        auto *w = new TcpFwWorker(ip, _file_path, _fw_type, model);
        w->set_timing(_timing);
        worker = w;
    }

    // Kept apart from the field, which can be edited during the run: the outcome has to be told
    // for the controller that was really addressed.
    _run_ip = ip;
    if (_app)
        _app->set_target_ip(ip);
    // _released stays set from one run to the next, so a second start does not release again and
    // the close gives the link back once.
    if (!_released && _on_release) {
        try {
            _released = _on_release();
        } catch (...) {
            // A callback that throws counts as not released: the run starts all the same, but the
            // close will not ask for the link back.
            _released = false;
        }
    }
    _launch(worker);
}

void FirmwareTcpWindow::_launch(FwWorker *worker)
{
    _start->setEnabled(false);
    _progress->setValue(0);
    _log->clear();
    _cancelled = false;
    // The thread only runs the worker: it ends when the run returns.
    QThread *thread = QThread::create([worker] { worker->run(); });
    // The worker object stays in the window's thread while run emits from the new one, so these
    // automatic connections are queued and the widgets are touched in their own thread. They are
    // made before the start, or the first log lines would be lost.
    connect(worker, &FwWorker::log_msg, this, [this](const QString &text, const QString &level) { _log->append(text, level); });
    connect(worker, &FwWorker::progress, _progress, &QProgressBar::setValue);
    connect(worker, &FwWorker::status, _status, &QLabel::setText);
    connect(worker, &FwWorker::finished, this, &FirmwareTcpWindow::_on_finished);
    _worker = worker;
    _thread = thread;
    thread->start();
}

void FirmwareTcpWindow::_end_thread(bool detach_signals, int wait_ms)
{
    // The members are cleared before the wait: is_running is false from here on, and a second call
    // returns at once.
    QThread *thread = _thread;
    FwWorker *worker = _worker;
    _thread = nullptr;
    _worker = nullptr;
    if (!thread)
        return;
    if (detach_signals && worker)
        disconnect(worker, nullptr, this, nullptr);
    // Needed even after finished was received: the worker emits it from inside run and still
    // closes its connection afterwards. A wait of 0 merely asks whether the thread has ended.
    const bool ended = thread->wait(wait_ms);
    // Only a run that has ended knows where it left the controller: one still
    // waiting on a reply may yet have its image accepted.
    if (ended)
        _note_outcome(worker);
    else
        _left_boot.reset();
    if (ended) {
        delete worker;
        delete thread;
        return;
    }
    // Still busy past the wait: it finishes on its own, then both go.
    if (worker) {
        // Status and progress go straight to the child widgets, so cutting the connections to this
        // window does not cover them.
        disconnect(worker, nullptr, this, nullptr);
        disconnect(worker, nullptr, _progress, nullptr);
        disconnect(worker, nullptr, _status, nullptr);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    }
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread may have ended between the failed wait and the connections above, and its
    // finished signal would then have been missed. Asking for deletion twice does no harm in Qt.
    if (thread->isFinished()) {
        if (worker)
            worker->deleteLater();
        thread->deleteLater();
    }
}

void FirmwareTcpWindow::_on_finished(bool success, const QString &message)
{
    // While closing, _prepare_close handles the run's end. A signal that comes late must not end
    // the thread a second time or open a result box over the close.
    if (_closing || _closed)
        return;
    // Comes before the button is enabled and run_ended is sent: a new start needs is_running to be
    // false, and a listener may ask left_in_bootloader about this run.
    _end_thread(false);
    _start->setEnabled(!_file_path.isEmpty());
    _cancel->setText(QStringLiteral("Fermer"));
    // Sent before the box, which blocks until the user answers it.
    Q_EMIT run_ended(success, message);
    QMessageBox box(success ? QMessageBox::Information : QMessageBox::Warning,
                    success ? QStringLiteral("MaJ terminée") : QStringLiteral("MaJ échouée"), message, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Reads the worker, so it has to run before _end_thread deletes it. The result has three values:
// nothing when the controller is not in its bootloader, false when it is there with its
// application, true when the application is gone.
void FirmwareTcpWindow::_note_outcome(const FwWorker *worker)
{
    if (!worker)
        return;
    if (worker->left_in_bootloader())
        _left_boot = worker->left_without_application();
    else
        _left_boot.reset();
}

std::optional<bool> FirmwareTcpWindow::left_in_bootloader(const QString &ip) const
{
    // The outcome is that of the last run alone; asking about another address gives nothing.
    return ip == _run_ip ? _left_boot : std::nullopt;
}

// True means that the close may go on: nothing runs, the run was already cancelled, or the user
// has just agreed.
bool FirmwareTcpWindow::_confirm_stop()
{
    if (!is_running() || _cancelled)
        return true;
    const FwStage stage = _worker ? _worker->stage() : FwStage::Untouched;
    if (!notify_question(this, QStringLiteral("Mise à jour en cours"),
                         QStringLiteral("Une mise à jour est en cours.\nVoulez-vous vraiment annuler et fermer ?")
                             + stop_consequence(stage)))
        return false;
    _cancelled = true;
    // Looked up again, as the run may have ended while the question was open.
    if (_worker)
        _worker->cancel();
    return true;
}

void FirmwareTcpWindow::_on_cancel()
{
    // A yes sets _cancelled, so the same question in _prepare_close, reached through reject and
    // done, is not put twice.
    if (!_confirm_stop())
        return;
    // Closing ends the worker's thread; the link is taken back once it has ended.
    reject();
}

void FirmwareTcpWindow::_await_run_for_close()
{
    if (!_thread)
        return;
    _start->setEnabled(false);
    _cancel->setEnabled(false);
    _browse->setEnabled(false);
    // Otherwise the worker's next status would overwrite the waiting text. The log and the
    // progress bar stay connected.
    if (_worker)
        disconnect(_worker, &FwWorker::status, _status, nullptr);
    _status->setText(QStringLiteral("⏹  Annulation : attente de la fin de l'échange en cours avec le contrôleur…"));
    if (wait_for_run_end(_thread, CLOSE_WAIT_MS))
        return;
    // The run may still wait on a silent controller for a while; the user is
    // told where it stays only once the run knows.
    if (_worker && _worker->known_in_bootloader()) {
        _status->setText(QStringLiteral("⏹  Annulation : contrôleur en bootloader, attente de la fin de l'échange "
                                        "en cours pour le confirmer…"));
        // Waits without a limit: giving up here would make _end_thread drop the outcome, and the
        // user would not learn that the controller is left in its bootloader.
        wait_for_run_end(_thread, -1);
    }
}

// Returns true when the window may go. The answer for a closed window is needed because
// QDialog::closeEvent calls reject, which comes back here through done. A second request during
// the waits gets false and is ignored.
bool FirmwareTcpWindow::_prepare_close()
{
    if (_closed)
        return true;
    if (_closing)
        return false;
    if (!_confirm_stop())
        return false;
    // Set before the waits: from here a finished signal makes _on_finished return at once, which
    // leaves the worker to _end_thread below.
    _closing = true;
    QPointer<QThread> still_running;
    if (_thread) {
        still_running = _thread;
        _await_run_for_close();
        // The waiting is already done, so this one does not wait again. A thread that has ended is
        // deleted in there, which turns still_running to null.
        _end_thread(true, 0);
        if (still_running && still_running->isFinished())
            still_running = nullptr;
        // Stopped here: the user learns which controller waits in its bootloader.
        if (_left_boot)
            show_left_in_bootloader(this, {{_run_ip, *_left_boot}});
    }
    if (_released && _on_reacquire) {
        // The supervised controller's own address, whatever was typed here.
        if (_app)
            _app->set_target_ip(_own_ip);
        // Copied into the call, since the queued one may run after this window has been destroyed.
        // For the same reason its context is the application and not the window.
        ReacquireCallback reacquire = _on_reacquire;
        const auto call = [reacquire] {
            try {
                reacquire();
            } catch (...) {
                firmware_tcp_log().error(QStringLiteral("Reprise du lien après la mise à jour échouée"));
            }
        };
        // The link is taken back only once the worker no longer uses the controller.
        if (still_running)
            connect(still_running, &QThread::finished, qApp, call, Qt::QueuedConnection);
        else
            call();
        _released = false;
    }
    _closed = true;
    return true;
}

// accept and reject end up here as well. When the close is declined, the dialog simply stays open.
void FirmwareTcpWindow::done(int r)
{
    if (_prepare_close())
        QDialog::done(r);
}

void FirmwareTcpWindow::closeEvent(QCloseEvent *event)
{
    if (!_prepare_close()) {
        // An accepted event would hide the window although the user chose to let the run go on.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
