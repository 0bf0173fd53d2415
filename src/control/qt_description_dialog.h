#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The description editor: a one-line field of at most 22 characters with a
// live counter; refused texts keep the dialog open.
class _DescriptionDialog : public QDialog
{
    Q_OBJECT
public:
    _DescriptionDialog(const QString &current, QWidget *parent = nullptr);

    // The accepted text, trimmed.
    QString text() const;
    // Counter colour of a length as typed.
    static QString counter_color(int length);
    static QString counter_text(int length);

private:
    // Found by object name: "desc_field", "desc_counter", "desc_ok", "desc_cancel".
    QLineEdit *_field = nullptr;
    QLabel *_counter = nullptr;
    QPushButton *_btn_ok = nullptr;
    QPushButton *_btn_cancel = nullptr;

    void _update_counter();
    void _on_validate();
};
