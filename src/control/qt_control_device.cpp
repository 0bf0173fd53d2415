// Maintenance actions on the connected controller: its description, its clock,
// restarting the controller or its Bluetooth LE module, and its firmware
// update over Ethernet. Each command runs through the window's runner; its
// result comes back for the connection it was sent on. The firmware update's
// P110 read and date write are the two that run here, on the GUI thread
// (docs/architecture.md names why).

#include "control/qt_control.h"
#include "control/control_log.h"
#include "control/qt_description_dialog.h"

#include "firmware/qt_firmware_tcp.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "link/qt_logging.h"
#include "shell/qt_styles.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

// ---------------------------------------------------------------- description

void ControlWindow::_on_desc_badge_clicked()
{
    // The badge leads to the menu entry's operation, within its level.
    if (_act_desc && _act_desc->isEnabled())
        _change_description();
}

void ControlWindow::_change_description()
{
    if (!_allows(LEVEL_DESCRIPTION) || _awaiting_login() || _closed())
        return;
    const int gen = generation();
    _DescriptionDialog dlg(_model->get(QStringLiteral("DEV_DESC"), QString()), this);
    if (dlg.exec() != QDialog::Accepted || gen != generation() || _closed())
        return;
    const QString text = dlg.text();
    RunOptions options;
    options.failure_log = QStringLiteral("Écriture de la description échouée");
    runner()->run(
        [text](DeviceJob &job) {
            if (!job.dvk() || !job.dvk()->write_device_description(text, 1, job.tout()).has_value()) {
                job.warning(QStringLiteral("Erreur"), QStringLiteral("Échec de l'écriture : pas de réponse."));
                return;
            }
            job.apply(QStringLiteral("__model_set__"), {{QStringLiteral("DEV_DESC"), text}});
            job.info(QStringLiteral("Succès"), QStringLiteral("Description device mise à jour :\n") + text);
        },
        options);
}

// ---------------------------------------------------------------- date and time

void ControlWindow::_sync_datetime()
{
    if (!_allows(LEVEL_SYNC) || _awaiting_login() || _closed())
        return;
    const std::function<QDateTime()> clock = _pc_clock;
    RunOptions options;
    options.failure_log = QStringLiteral("Synchronisation date/heure échouée");
    runner()->run(
        [clock](DeviceJob &job) {
            const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
            const QDate d = now.date();
            const QTime t = now.time();
            bool answered = false;
            try {
                // Qt's weekday is Monday 1 to Sunday 7, as the controller's.
                answered = job.dvk()
                           && job.dvk()
                                  ->write_date_time(t.second(), t.minute(), t.hour(), d.day(), d.dayOfWeek(), d.month(),
                                                    d.year(), job.tout())
                                  .has_value();
            } catch (...) {
                control_log().exception(QStringLiteral("Synchronisation date/heure échouée"));
            }
            if (answered)
                job.info(QStringLiteral("Synchronisation"), QStringLiteral("Date/heure synchronisée :\n")
                                                                + now.toString(QStringLiteral("dd/MM/yyyy  HH:mm:ss")));
            else
                job.warning(QStringLiteral("Erreur"), QStringLiteral("Échec synchronisation (pas de réponse)."));
        },
        options);
}

// ---------------------------------------------------------------- restarts

namespace {

// What a restart entry says. The menu names the target in one sentence; the
// tabs' buttons say what the restart does to the connection, and report both
// outcomes in a warning box.
struct RestartWording
{
    QString question;
    QMessageBox::Icon success_icon;
    QString success;
    QString no_reply;
};

RestartWording restart_wording(int code, ControlWindow::RestartEntry from)
{
    if (from == ControlWindow::RestartEntry::TabButton) {
        if (code == 1)
            return {QStringLiteral("Redémarrer le contrôleur ORVELA3 ?\n\nL'application sera déconnectée."),
                    QMessageBox::Warning, QStringLiteral("Commande de redémarrage contrôleur envoyée.\nDéconnexion…"),
                    QStringLiteral("Redémarrage contrôleur : pas de réponse.")};
        return {QStringLiteral("Redémarrer le module BLE ?"), QMessageBox::Warning,
                QStringLiteral("Commande de redémarrage BLE envoyée."),
                QStringLiteral("Redémarrage BLE : pas de réponse du device.")};
    }
    const QString label = code == 1 ? QStringLiteral("contrôleur") : QStringLiteral("BLE");
    return {QStringLiteral("Redémarrer le %1 ?").arg(label), QMessageBox::Information,
            QStringLiteral("Commande de redémarrage %1 envoyée.").arg(label),
            QStringLiteral("Redémarrage %1 : pas de réponse du device.").arg(label)};
}

}  // namespace

void ControlWindow::_reset_controller(int code, RestartEntry from)
{
    if (!_allows(LEVEL_RESTART) || _awaiting_login() || _closed() || (code != 1 && code != 2))
        return;
    const int gen = generation();
    if (_box(QMessageBox::Question, QStringLiteral("Confirmation"), restart_wording(code, from).question,
             QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (gen != generation() || _closed())
        return;
    // The restart takes the link away: unsaved changes are asked about while
    // they can still be stored.
    if (code == 1 && _has_any_pending()) {
        if (!_ask_unsaved(QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?"), true))
            return;
        if (gen != generation() || _closed())
            return;
    }
    RunOptions options;
    options.failure_log = QStringLiteral("Commande de redémarrage échouée");
    runner()->run<bool>(
        [code](DeviceJob &job) { return job.dvk() && job.dvk()->reset_controller(code, job.tout()).has_value(); }, this,
        [this, code, from](bool answered) { _reset_done(code, from, answered); }, options);
}

void ControlWindow::_reset_done(int code, RestartEntry from, bool answered)
{
    const RestartWording wording = restart_wording(code, from);
    if (!answered) {
        _box(QMessageBox::Warning, QStringLiteral("Erreur"), wording.no_reply, QMessageBox::Ok);
        return;
    }
    // The controller goes away: the link of any mode is let go now, and the
    // window logs out shortly; the question was asked before the restart was sent.
    if (code == 1)
        _session->controller_gone(ControlSession::Gone::Restarting, {{}, [this] { _logout(true); }});
    _box(wording.success_icon, QStringLiteral("Succès"), wording.success, QMessageBox::Ok);
}

// ---------------------------------------------------------------- firmware update

void ControlWindow::_open_firmware_tcp_window()
{
    if (!_allows(LEVEL_FIRMWARE) || _awaiting_login() || _closed())
        return;
    if (_app->link_mode() != LinkMode::Tcp) {
        _box(QMessageBox::Warning, QStringLiteral("Mode non supporté"),
             QStringLiteral("La mise à jour firmware Ethernet nécessite une connexion TCP.\nReconnectez-vous en mode TCP."),
             QMessageBox::Ok);
        return;
    }
    const QString ip = _app->target_ip;
    if (ip.isEmpty()) {
        _box(QMessageBox::Warning, QStringLiteral("Erreur"), QStringLiteral("Adresse IP non définie."), QMessageBox::Ok);
        return;
    }
    // The controller restarts during the update: it must come back at the same
    // address. Read here: the answer decides whether the window opens at all.
    std::optional<quint16> addressing;
    try {
        if (const auto dvk = _app->dvk())
            addressing = dvk->read_parameter(110, _app->_ack_timeout);
    } catch (...) {
        control_log().exception(QStringLiteral("Lecture de l'adressage IP (P110) échouée"));
    }
    if (addressing && *addressing != 0) {
        _box(QMessageBox::Warning, QStringLiteral("Adressage IP dynamique"),
             QStringLiteral("Le paramètre P110 (Adressage IP) est réglé sur « Dynamique ».\n\n"
                            "La mise à jour firmware nécessite une adresse IP fixe car le\n"
                            "contrôleur redémarre pendant le processus.\n\n"
                            "Passez P110 en « Statique » avant de lancer la mise à jour."),
             QMessageBox::Ok);
        return;
    }

    // Both callbacks belong to this connection: after a logout, or once the
    // window is gone, they do nothing. The link goes through one borrow, given
    // back once, when the firmware window closes or once its worker has ended.
    const int gen = generation();
    const QPointer<ControlWindow> self(this);
    const auto borrow = std::make_shared<LinkBorrow>();
    const auto fw_window = std::make_shared<QPointer<FirmwareTcpWindow>>();
    FirmwareTcpWindow::ReleaseCallback release = [self, gen, borrow] {
        if (!self || gen != self->generation())
            return false;
        *borrow = LinkBorrow(self.data());
        return borrow->active();
    };
    FirmwareTcpWindow::ReacquireCallback reacquire = [self, gen, ip, borrow, fw_window] {
        if (!self || gen != self->generation() || !borrow->active())
            return;
        // Asked before the link comes back: a window gone by then has nothing to tell.
        const std::optional<bool> in_bootloader = *fw_window ? (*fw_window)->left_in_bootloader(ip) : std::nullopt;
        // The supervised controller, whatever address the update went to.
        self->_app->set_target_ip(ip);
        self->_after_firmware_take_back(borrow->give_back(), in_bootloader);
    };
    FirmwareTcpWindow window(_app, _model, this, std::move(release), std::move(reacquire));
    *fw_window = &window;
    window.exec();
}

bool ControlWindow::take_back_link_in_bootloader(bool erased)
{
    const bool came_back = reacquire_tcp_after_external();
    _after_firmware_take_back(came_back, erased);
    return came_back;
}

void ControlWindow::_after_firmware_take_back(bool came_back, std::optional<bool> in_bootloader)
{
    if (in_bootloader) {
        // Its application does not run there: polling it would only report a
        // network failure that is none. Held, so that the resume of a load or
        // a refresh still under way does not start it again.
        if (came_back)
            _session->hold_polling();
        const QString ip = _app->target_ip;
        _box(QMessageBox::Warning, QStringLiteral("Contrôleur en bootloader"),
             *in_bootloader ? QStringLiteral("Le contrôleur %1 est resté en bootloader, sans application, jusqu'à une "
                                             "nouvelle mise à jour.\nIl ne répond plus à la fenêtre de contrôle : "
                                             "reconnectez-vous une fois son application rétablie.")
                                  .arg(ip)
                            : QStringLiteral("Le contrôleur %1 est resté en bootloader (son application reste "
                                             "valide).\nLe retour en application du diagnostic réseau l'en fait sortir ; "
                                             "reconnectez-vous ensuite.")
                                  .arg(ip),
             QMessageBox::Ok);
        return;
    }
    if (!came_back) {
        _box(QMessageBox::Warning, QStringLiteral("Reconnexion"),
             QStringLiteral("Impossible de se reconnecter après la MaJ.\nVeuillez vous reconnecter manuellement."),
             QMessageBox::Ok);
        return;
    }
    _write_pending_fw_date();
}

void ControlWindow::_write_pending_fw_date()
{
    const QString key = QStringLiteral("_pending_fw_date");
    const QString text = _model->get(key, QString());
    if (text.isEmpty())
        return;
    bool ok = false;
    const qint64 word = text.trimmed().toLongLong(&ok);
    if (!ok || word < 0 || word > 0xFFFFFFFFLL) {
        control_log().error(QStringLiteral("Écriture date MaJ firmware en flash échouée"));
        return;
    }
    // Written here, within the take-back: the date is on the controller when
    // the firmware window goes on.
    try {
        if (const auto dvk = _app->dvk())
            dvk->write_flash_parameter(CONN_DATE_MAJ_FMW, word, ACK_TIMEOUT);
    } catch (...) {
        control_log().exception(QStringLiteral("Écriture date MaJ firmware en flash échouée"));
    }
    // Sent once, answered or not.
    _model->set(key, QString());
}
