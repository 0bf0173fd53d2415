// What the control window shows of its session's poll cycles: the header's
// date and time, the values into the model, the poll light, the failures
// that end the connection. The session works a result out, keeps its
// history and arms the next cycle.

#include "control/qt_control.h"

#include "link/data_model.h"

#include <QMessageBox>

namespace {

// The blanks a regular expression's \s stands for: ASCII ones only.
bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || (c.unicode() >= 0x09 && c.unicode() <= 0x0d);
}

// The text's words between runs of blanks, as views into it.
QList<QStringView> words(QStringView text)
{
    QList<QStringView> parts;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool blank = i == text.size() || is_blank(text[i]);
        if (!blank && start < 0)
            start = i;
        else if (blank && start >= 0) {
            parts.append(text.mid(start, i - start));
            start = -1;
        }
    }
    return parts;
}

}  // namespace

// Once a cycle: split by hand rather than by a regular expression.
QString ControlWindow::_format_dt_badge(const QString &text)
{
    if (text.isEmpty())
        return QString();
    const QString trimmed = text.trimmed();
    const QList<QStringView> parts = words(trimmed);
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
    QString day = parts[0].toString();
    for (const auto &[full, abbr] : short_days)
        if (parts[0] == QLatin1String(full)) {
            day = QString::fromLatin1(abbr);
            break;
        }
    QString badge = day;
    badge.reserve(day.size() + parts[1].size() + parts[2].size() + 2);
    badge.append(QLatin1Char(' ')).append(parts[1]).append(QLatin1Char('\n')).append(parts[2]);
    return badge;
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
    _poll_paint_due = true;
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
