// What the control window shows of its session's poll cycles: the header's
// date and time, the values into the model and the history, the failures
// that end the connection. The session arms the next cycle once a result has
// been handled here.

#include "control/qt_control.h"
#include "control/control_log.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/number_format.h"
#include "link/qt_logging.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <stdexcept>

namespace {

// The 16-bit word a "StartTime" half stands for, from the number its poll
// reading carries (the cycle prints words as signed numbers: "-1 s").
qint64 uptime_half(const QString &key, const PollUpdate &updates)
{
    const std::optional<double> number = updates.reading(key).number;
    if (!number)
        throw std::invalid_argument("demi-mot sans nombre : " + key.toStdString());
    // Only a 16-bit word, signed or not, is a half; anything wider would overflow the total.
    const double whole = std::trunc(*number);
    if (!(whole >= -32768.0 && whole <= 65535.0))
        throw std::invalid_argument("demi-mot illisible : " + key.toStdString());
    qint64 v = qint64(whole);
    if (v < 0)
        v += 65536;
    return v;
}

QString uptime_text(qint64 total)
{
    const qint64 days = total / 86400;
    const qint64 hours = (total % 86400) / 3600;
    const qint64 minutes = (total % 3600) / 60;
    if (days > 0)
        return QStringLiteral("%1j %2h %3min").arg(days).arg(hours).arg(minutes);
    if (hours > 0)
        return QStringLiteral("%1h %2min").arg(hours).arg(minutes);
    return QStringLiteral("%1min").arg(minutes);
}

}  // namespace

QString ControlWindow::_format_dt_badge(const QString &text)
{
    if (text.isEmpty())
        return QString();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return text;
    static const std::pair<const char *, const char *> short_days[] = {
        {"Lundi", "Lun."},
        {"Mardi", "Mar."},
        {"Mercredi", "Mer."},
        {"Jeudi", "Jeu."},
        {"Vendredi", "Ven."},
        {"Samedi", "Sam."},
        {"Dimanche", "Dim."},
    };
    QString day = parts[0];
    for (const auto &[full, abbr] : short_days)
        if (day == QLatin1String(full)) {
            day = QString::fromLatin1(abbr);
            break;
        }
    return day + QLatin1Char(' ') + parts[1] + QLatin1Char('\n') + parts[2];
}

void ControlWindow::_on_poll_result(const std::optional<QString> &dt, const PollUpdate &poll_updates)
{
    QElapsedTimer clock;
    clock.start();
    PollUpdate updates = poll_updates;

    if (dt && !dt->isEmpty()) {
        _show_datetime_badge(_format_dt_badge(*dt));
        _model->set(QStringLiteral("DATETIME"), *dt);
    }

    const QString lsb_key = QStringLiteral("StartTimeLSB"), msb_key = QStringLiteral("StartTimeMSB");
    if (updates.contains(lsb_key) && updates.contains(msb_key)) {
        try {
            const qint64 lsb = uptime_half(lsb_key, updates);
            const qint64 msb = uptime_half(msb_key, updates);
            updates.set(QStringLiteral("UPTIME"), uptime_text(lsb + 65536 * msb));
        } catch (const std::exception &e) {
            control_log().exception(QStringLiteral("Calcul UPTIME formaté échoué"), e);
        }
    }

    DataUpdates visible;
    for (const auto &entry : updates.items())
        if (!entry.first.startsWith(QLatin1String("__")))
            visible.append(entry);

    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Keys a room-unit answer froze keep that answer's value a moment.
    visible = _session->drop_frozen(visible, now);

    // Each value goes in with its reading, so the tabs take numbers and
    // sensor flags from the model instead of parsing its texts.
    for (const auto &entry : visible)
        _model->set(entry.first, DataModel::value_text(entry.second).trimmed(), updates.reading(entry.first));

    // The numbers came with the values: no text is parsed here.
    for (const auto &entry : visible) {
        if (const std::optional<double> v = updates.reading(entry.first).number)
            _app->_history[entry.first].append(now, *v);
    }

    _set_indicator(PollLight::Ok);
    _sb_status->clear();

    try {
        switch (link_mode_from_text(_mode)) {
        case LinkMode::Rs485:
            if (auto ser = _app->ser())
                ser->flush();
            break;
        case LinkMode::Ble:
            if (auto ble = _app->ble())
                ble->flush();
            break;
        case LinkMode::Tcp:
            break;
        }
    } catch (...) {
        // A failing flush changes nothing for the next cycle.
    }

    _session->rearm();

    const qint64 ms = clock.elapsed();
    if (ms > 50)
        control_log().warning(QStringLiteral("Polling UI lent : %1 ms (%2 updates)")
                          .arg(format_fixed(double(ms), 0))
                          .arg(updates.size()));
}

void ControlWindow::_on_poll_error_network()
{
    _on_poll_failure(QStringLiteral("Connexion perdue"),
                     QStringLiteral("Connexion perdue (erreur réseau).\nVeuillez vous reconnecter."));
}

void ControlWindow::_on_poll_error_comm()
{
    _on_poll_failure(QStringLiteral("Erreur communication"),
                     QStringLiteral("Erreur de communication.\nVeuillez vous reconnecter."));
}

void ControlWindow::_on_poll_failure(const QString &title, const QString &text)
{
    ControlSession::GoneSteps steps;
    steps.tell = [this, &title, &text] {
        _set_indicator(PollLight::Failed);
        _close_own_message_boxes(true);
        _box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    };
    steps.log_out = [this] { _logout(true); };
    _session->controller_gone(ControlSession::Gone::LinkFailed, steps);
}
