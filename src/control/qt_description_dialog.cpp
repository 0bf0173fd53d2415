/*
 * Edits a controller description in a small dialog that closes as accepted only when the trimmed
 * text is long enough. Each change in the field refreshes the counter, while the OK button runs
 * the checks and either warns or calls accept(). The counter measures the text as typed, but the
 * checks and text() work on the trimmed text, so surrounding spaces count in one and not in the
 * other.
 */
#include "control/qt_description_dialog.h"

#include "link/dvk_driver.h"
#include "shell/qt_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int DESC_MIN = DvkDriver::DEVICE_DESC_LEN_MIN;
constexpr int DESC_MAX = DvkDriver::DEVICE_DESC_LEN_MAX;

void warn(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

_DescriptionDialog::_DescriptionDialog(const QString &current, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Modifier description"));
    setMinimumWidth(460);
    auto *col = new QVBoxLayout(this);
    col->setSpacing(10);

    auto *label = new QLabel(QStringLiteral("Description du contrôleur (%1 à %2 caractères) :").arg(DESC_MIN).arg(DESC_MAX),
                             this);
    col->addWidget(label);

    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("desc_field"));
    // The cap holds for typing and for setText alike: a current description longer than DESC_MAX
    // is cut when loaded, and the remaining count never drops below zero.
    _field->setMaxLength(DESC_MAX);
    _field->setMinimumHeight(40);
    _field->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    _field->setText(current);
    col->addWidget(_field);

    _counter = new QLabel(this);
    _counter->setObjectName(QStringLiteral("desc_counter"));
    _counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _counter->setTextFormat(Qt::PlainText);
    col->addWidget(_counter);

    auto *row = new QHBoxLayout();
    row->addStretch(1);
    _btn_ok = new QPushButton(QStringLiteral("✅ Valider"), this);
    _btn_cancel = new QPushButton(QStringLiteral("❌ Annuler"), this);
    _btn_ok->setObjectName(QStringLiteral("desc_ok"));
    _btn_cancel->setObjectName(QStringLiteral("desc_cancel"));
    _btn_ok->setDefault(true);
    // Without this, Cancel would become the default button once focused, and Enter would press it.
    _btn_cancel->setAutoDefault(false);
    row->addWidget(_btn_ok);
    row->addWidget(_btn_cancel);
    col->addLayout(row);

    connect(_field, &QLineEdit::textChanged, this, &_DescriptionDialog::_update_counter);
    connect(_btn_ok, &QPushButton::clicked, this, &_DescriptionDialog::_on_validate);
    connect(_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The initial text was set before textChanged was connected, so the first count has to be made
    // by hand.
    _update_counter();
}

QString _DescriptionDialog::text() const
{
    return _field->text().trimmed();
}

// With a maximum of 22, length 20 gives "20/22 caractères — 2 restants"; length 21 leaves 1 and
// drops the plural "s", as does 0.
QString _DescriptionDialog::counter_text(int length)
{
    const int remaining = DESC_MAX - length;
    return QStringLiteral("%1/%2 caractères — %3 restant%4")
        .arg(length)
        .arg(DESC_MAX)
        .arg(remaining)
        .arg(remaining > 1 ? QStringLiteral("s") : QString());
}

QString _DescriptionDialog::counter_color(int length)
{
    // Too short is tested first and wins. With a maximum of 22, the near-limit colour then covers
    // lengths 19 to 22.
    if (length < DESC_MIN)
        return QStringLiteral("#c0392b");
    if (DESC_MAX - length <= 3)
        return QStringLiteral("#d67c0c");
    return colors::subtle.name();
}

void _DescriptionDialog::_update_counter()
{
    const int n = int(_field->text().size());
    _counter->setText(counter_text(n));
    _counter->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(counter_color(n)));
}

void _DescriptionDialog::_on_validate()
{
    // The field stays as typed after a refusal, and keeps the keyboard: typing
    // goes on, and a space does not press the button again.
    const QString t = text();
    // Tested before the minimum so that blank input gets its own message. No upper check is
    // needed: the field caps the length and trimming only shortens it.
    if (t.isEmpty()) {
        warn(this, QStringLiteral("Erreur"), QStringLiteral("La description ne peut pas être vide."));
        _field->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (t.size() < DESC_MIN) {
        warn(this, QStringLiteral("Erreur"),
             QStringLiteral("Description trop courte (%1 caractères).\nMinimum : %2.").arg(t.size()).arg(DESC_MIN));
        _field->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}
