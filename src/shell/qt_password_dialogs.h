#pragma once

// The home window's two password dialogs: the change of the authenticated
// level's password and the administrator's management of every level above 0.
// Both change the process-wide level table in place and save the passwords file.

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;
class QPushButton;

// Form of the password change; the checks run after it closes.
class _PasswordChangeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit _PasswordChangeDialog(const QString &level_label, QWidget *parent = nullptr);

    QLineEdit *current_edit() const { return _current; }
    QLineEdit *new_edit() const { return _new; }
    QLineEdit *confirm_edit() const { return _confirm; }
    QPushButton *save_button() const { return _save; }
    QPushButton *cancel_button() const { return _cancel; }

private:
    QLineEdit *_current = nullptr;
    QLineEdit *_new = nullptr;
    QLineEdit *_confirm = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_cancel = nullptr;
};

// Form of the password management: one masked field and reset button per level
// above 0, in table order.
class _PasswordManageDialog : public QDialog
{
    Q_OBJECT
public:
    struct Row
    {
        QString key;
        QLineEdit *edit = nullptr;
        QPushButton *reset = nullptr;
    };

    explicit _PasswordManageDialog(QWidget *parent = nullptr);

    const QList<Row> &rows() const { return _rows; }
    QPushButton *save_button() const { return _save; }
    QPushButton *cancel_button() const { return _cancel; }

private:
    QList<Row> _rows;
    QPushButton *_save = nullptr;
    QPushButton *_cancel = nullptr;
};

// Runs the change dialog modally for the level key, then checks the texts,
// sets the password and saves. True when the password was changed (even when
// the file could not be written: the change holds for the session).
bool run_change_password(QWidget *parent, const QString &level_key);

// Runs the management dialog modally; on save sets every non-blank field and
// rewrites the file. True when saved.
bool run_manage_passwords(QWidget *parent);
