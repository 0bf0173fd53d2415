// What the control window shows of its session's poll cycles: the header's
// date and time, the values into the model, the poll light, the failures
// that end the connection. The session works a result out, keeps its
// history and arms the next cycle.

#include "control/qt_control.h"

#include "link/data_model.h"

#include <QMessageBox>
#include <QRegularExpression>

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

void ControlWindow::_on_poll_result(const std::optional<QString> &dt, const PollUpdate &updates)
{
    _session->take_poll_result(dt, updates);
}

void ControlWindow::_show_poll_result(const PollShown &shown)
{
    if (!shown.datetime.isEmpty()) {
        _show_datetime_badge(_format_dt_badge(shown.datetime));
        _model->set(QStringLiteral("DATETIME"), shown.datetime);
    }
    for (const PollShown::Value &v : shown.values)
        _model->set(v.key, v.text, v.reading);
    _set_indicator(PollLight::Ok);
    _sb_status->clear();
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
