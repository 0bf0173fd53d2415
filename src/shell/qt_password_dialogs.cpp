/*
 * Runs two modal password forms and applies what they collect to the shared level table. The
 * dialog classes only build widgets; run_change_password and run_manage_passwords create them on
 * the stack, wait in exec() and read the edits after the form has closed. A new password goes into
 * UI_ACCESS_LEVELS first and report_saved writes the file afterwards, because the save takes its
 * values from that table. So a failed write leaves the new password active in memory and only
 * changes the message shown.
 */
#include "shell/qt_password_dialogs.h"

#include "shell/qt_access.h"
#include "link/app_constants.h"
#include "shell/qt_passwords.h"
#include "shell/qt_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLineEdit *masked_field(const QString &placeholder, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setEchoMode(QLineEdit::Password);
    e->setPlaceholderText(placeholder);
    e->setStyleSheet(STYLE_LINEEDIT_COMPACT);
    return e;
}

struct DialogButtons
{
    QPushButton *cancel;
    QPushButton *save;
};

// "❌ Annuler" and the default button at the bottom right; they reject and accept.
DialogButtons add_dialog_buttons(QDialog *dialog, QVBoxLayout *lay, const QString &save_text)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("❌ Annuler"), dialog);
    cancel->setStyleSheet(STYLE_BTN_DLG_CANCEL);
    // Push buttons in a QDialog are auto-default unless told otherwise. With this off, Enter goes
    // to the save button even while this one has the focus.
    cancel->setAutoDefault(false);
    auto *save = new QPushButton(save_text, dialog);
    save->setStyleSheet(STYLE_BTN_DLG_OK);
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    lay->addLayout(buttons);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    return {cancel, save};
}

// A failed write is not a success: the user must know the change ends with
// the session.
void report_saved(QWidget *parent, const QString &success_text)
{
    // Writes the whole level table, so the caller must have set the new passwords before this
    // point.
    const PasswordSaveResult saved = _save_passwords();
    if (saved.ok) {
        QMessageBox::information(parent, QStringLiteral("Succès"), success_text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Sauvegarde impossible"), saved.error, QMessageBox::Ok,
                    parent);
    // The error can contain a file path and system text; as plain text, nothing in it is taken for
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void error_box(QWidget *parent, const QString &text)
{
    QMessageBox::warning(parent, QStringLiteral("Erreur"), text);
}

}  // namespace

_PasswordChangeDialog::_PasswordChangeDialog(const QString &level_label, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Modifier le mot de passe — ") + level_label);
    setModal(true);
    setFixedWidth(380);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 16, 20, 16);
    lay->setSpacing(10);

    auto *level = new QLabel(QStringLiteral("Niveau : ") + level_label, this);
    level->setTextFormat(Qt::PlainText);
    lay->addWidget(level);

    _current = masked_field(QStringLiteral("Mot de passe actuel"), this);
    _new = masked_field(QStringLiteral("Nouveau mot de passe"), this);
    _confirm = masked_field(QStringLiteral("Confirmer le nouveau mot de passe"), this);
    lay->addWidget(_current);
    lay->addWidget(_new);
    lay->addWidget(_confirm);

    const DialogButtons b = add_dialog_buttons(this, lay, QStringLiteral("✓ Enregistrer"));
    _cancel = b.cancel;
    _save = b.save;
}

_PasswordManageDialog::_PasswordManageDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Gestion des mots de passe (admin)"));
    setModal(true);
    setFixedWidth(450);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 16, 20, 16);
    lay->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("🔑  Gestion des mots de passe"), this);
    title->setStyleSheet(STYLE_LBL_DIALOG_TITLE);
    lay->addWidget(title);

    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries()) {
        // Levels that need no password get no row, so run_manage_passwords cannot change them.
        if (!level_needs_password(e.level))
            continue;
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *label = new QLabel(e.label + QStringLiteral(" :"), this);
        label->setFixedWidth(120);
        label->setStyleSheet(STYLE_LBL_FORM_INLINE);
        auto *edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(STYLE_LINEEDIT_COMPACT);
        auto *reset = new QPushButton(QStringLiteral("↩️"), this);
        reset->setFixedHeight(30);
        reset->setStyleSheet(STYLE_BTN_RESET_WARN);
        reset->setToolTip(QStringLiteral("Réinitialiser le mot de passe par défaut"));
        // Tabbing onto a reset button must not make it the one Enter presses.
        reset->setAutoDefault(false);
        // The handler outlives this iteration, so it holds its own copy of the key instead of the
        // reference e.
        const QString key = e.key;
        // A click only fills the masked field with the installed default; the table changes when
        // the form is saved. The lookup happens at click time, and edit as context object ends the
        // connection when the field is destroyed.
        connect(reset, &QPushButton::clicked, edit, [edit, key] {
            // A level without an installed default stays as typed.
            const auto it = _DEFAULT_PASSWORDS().constFind(key);
            if (it != _DEFAULT_PASSWORDS().constEnd())
                edit->setText(*it);
        });
        row->addWidget(label);
        row->addWidget(edit, 1);
        row->addWidget(reset);
        lay->addLayout(row);
        _rows.append(Row{e.key, edit, reset});
    }

    lay->addSpacing(8);
    const DialogButtons b = add_dialog_buttons(this, lay, QStringLiteral("💾 Enregistrer"));
    _cancel = b.cancel;
    _save = b.save;
}

bool run_change_password(QWidget *parent, const QString &level_key)
{
    // An unknown key ends here, before a form is shown.
    const std::optional<AccessLevelEntry> level = UI_ACCESS_LEVELS.entry(level_key);
    if (!level)
        return false;

    QPointer<QWidget> guard(parent);
    _PasswordChangeDialog dlg(level->label, parent);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // Outer white space is dropped from the three texts: " abc " counts as "abc", and a field of
    // blanks alone counts as empty.
    const QString current = dlg.current_edit()->text().trimmed();
    const QString fresh = dlg.new_edit()->text().trimmed();
    const QString confirm = dlg.confirm_edit()->text().trimmed();
    QWidget *box_parent = guard.data();

    // The form is already closed when the checks run, so a failed one shows its message and
    // returns false with the table untouched; the user has to open the form again. The current
    // password is tested first, hence a wrong one hides errors in the other two fields.
    if (current != UI_ACCESS_LEVELS.password(level_key)) {
        error_box(box_parent, QStringLiteral("Mot de passe actuel incorrect."));
        return false;
    }
    if (fresh.isEmpty()) {
        error_box(box_parent, QStringLiteral("Le nouveau mot de passe ne peut pas être vide."));
        return false;
    }
    if (fresh != confirm) {
        error_box(box_parent, QStringLiteral("Les deux mots de passe ne correspondent pas."));
        return false;
    }

    UI_ACCESS_LEVELS.set_password(level_key, fresh);
    report_saved(box_parent, QStringLiteral("Mot de passe ") + level->label + QStringLiteral(" modifié avec succès."));
    return true;
}

bool run_manage_passwords(QWidget *parent)
{
    QPointer<QWidget> guard(parent);
    _PasswordManageDialog dlg(parent);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // A blank field means "leave this level alone", not "remove its password". With all fields
    // blank the file is still rewritten from the table.
    for (const _PasswordManageDialog::Row &row : dlg.rows()) {
        const QString text = row.edit->text().trimmed();
        if (!text.isEmpty())
            UI_ACCESS_LEVELS.set_password(row.key, text);
    }
    report_saved(guard.data(), QStringLiteral("Mots de passe mis à jour avec succès."));
    return true;
}
