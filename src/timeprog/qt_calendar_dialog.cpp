/*
 * Presents one calendar exception as date fields, a row of mode buttons and a yearly repeat box,
 * then turns what was entered back into a record. The constructor fills the widgets from a preset:
 * the exception being changed, or a one-day exception on the given date. The foot's button runs
 * _on_validate, which hands the raw texts to build_exception_record. An error keeps the dialog
 * open with the message shown and the focus on a field; a record leaves through validated, with
 * the exception it replaces, before the dialog closes.
 */
#include "timeprog/qt_calendar_dialog.h"

#include "link/app_constants.h"
#include "timeprog/timeprog_boxes.h"
#include "timeprog/timeprog_widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QString two_digit_field(int v)
{
    // Pads with zeros to two digits, so 7 becomes "07"; a longer number is not cut, which is why
    // the constructor reduces the year first.
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QLabel *small_caption(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(QLatin1String(C_SUBTLE)));
    return l;
}

// "Jour", "Mois", "Année" above three centred two-digit fields.
QGridLayout *date_fields(QLineEdit *out[3], const int values[3], QWidget *parent)
{
    auto *g = new QGridLayout;
    static constexpr const char *names[3] = {"Jour", "Mois", "Année"};
    for (int i = 0; i < 3; ++i) {
        QLabel *l = small_caption(QString::fromUtf8(names[i]), parent);
        l->setAlignment(Qt::AlignCenter);
        g->addWidget(l, 0, i);
        // The caller's array keeps the order day, month, year, because _on_validate reads the
        // fields back by index.
        out[i] = new QLineEdit(two_digit_field(values[i]), parent);
        out[i]->setFixedWidth(56);
        out[i]->setAlignment(Qt::AlignCenter);
        g->addWidget(out[i], 1, i);
    }
    // The empty fourth column takes the spare width and keeps the three fields together on the
    // left.
    g->setColumnStretch(3, 1);
    return g;
}

}  // namespace

ExceptionDialog::ExceptionDialog(int day, int month, int year, const std::optional<CalendarExceptionRecord> &exception,
                                 QWidget *parent)
    : QDialog(parent), _exception(exception)
{
    const bool changing = exception.has_value();
    const QString title = changing ? QStringLiteral("✎  Modifier l'exception") : QStringLiteral("📅  Nouvelle exception");
    QVBoxLayout *lay = timeprog_dialog_layout(this, title, 8);
    setFixedSize(480, 520);
    lay->addWidget(timeprog_dialog_band(title, this));

    CalendarExceptionRecord preset;
    if (changing) {
        preset = *exception;
    } else {
        // A new exception starts and ends on the clicked day. The fields hold two-digit years, so
        // 2031 is preset as 31.
        preset.start_day = preset.end_day = day;
        preset.start_month = preset.end_month = month;
        preset.start_year = preset.end_year = year % 100;
        preset.mode = 3;
        preset.repetition = 0;
    }
    const int start[3] = {preset.start_day, preset.start_month, preset.start_year};
    const int end[3] = {preset.end_day, preset.end_month, preset.end_year};
    lay->addWidget(timeprog_caption(QStringLiteral("Début (JJ/MM/AA) :"), this));
    lay->addLayout(date_fields(_start, start, this));
    lay->addWidget(timeprog_caption(QStringLiteral("Fin (JJ/MM/AA) :"), this));
    lay->addLayout(date_fields(_end, end, this));

    lay->addWidget(timeprog_caption(QStringLiteral("Mode de l'exception :"), this));
    _modes = new QButtonGroup(this);
    auto *modes = new QGridLayout;
    for (const CalendarMode &m : CAL_EXCEPTION) {
        auto *radio = new QRadioButton(this);
        // The mode serves as button id and as grid column, so checkedId() gives the mode back
        // directly and each badge sits under its button.
        _modes->addButton(radio, m.mode);
        radio->setChecked(m.mode == preset.mode);
        modes->addWidget(radio, 0, m.mode, Qt::AlignHCenter);
        modes->addWidget(make_mode_badge(QString::fromUtf8(m.label), m.background, m.text, this), 1, m.mode,
                         Qt::AlignHCenter);
    }
    // A preset mode absent from CAL_EXCEPTION checks nothing, and checkedId() would then return
    // -1. The fallback needs an entry with mode 0 in the table.
    if (!_modes->checkedButton())
        _modes->button(0)->setChecked(true);
    lay->addLayout(modes);

    _repeat = new QCheckBox(QStringLiteral("Répétition annuelle (se répète chaque année)"), this);
    _repeat->setChecked(preset.repetition == 1);
    lay->addWidget(_repeat);
    const TimeprogDialogFoot foot = timeprog_validate_foot(this, lay);
    _error = foot.error;
    connect(foot.ok, &QPushButton::clicked, this, &ExceptionDialog::_on_validate);
}

void ExceptionDialog::_on_validate()
{
    const ExceptionDialogFields f{_start[0]->text(), _start[1]->text(), _start[2]->text(), _end[0]->text(),
                                  _end[1]->text(), _end[2]->text(), _modes->checkedId(), _repeat->isChecked()};
    // The result holds either an error text or the finished record. The second argument is null
    // for a new exception.
    const auto result = build_exception_record(f, _exception ? &*_exception : nullptr);
    if (const QString *error = std::get_if<QString>(&result)) {
        _error->setText(*error);
        _error->show();
        // The keyboard goes to the field to correct, as in the other dialogs.
        QLineEdit *field = _end[0];
        if (*error == QStringLiteral("Date de début invalide."))
            field = _start[0];
        // For the numeric error, the first field that does not parse gets the focus: with "12",
        // "x", "31" as the start, that is the month. Errors are told apart by their exact text, so
        // these literals must stay equal to those of build_exception_record.
        for (QLineEdit *e : {_start[0], _start[1], _start[2], _end[0], _end[1], _end[2]}) {
            bool number = false;
            e->text().trimmed().toInt(&number, 10);
            if (!number && *error == QStringLiteral("Valeur numérique invalide.")) {
                field = e;
                break;
            }
        }
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        return;
    }
    // _exception is empty for a new record, which is how the receiver tells an addition from a
    // change.
    Q_EMIT validated(std::get<CalendarExceptionRecord>(result), _exception);
    accept();
}
