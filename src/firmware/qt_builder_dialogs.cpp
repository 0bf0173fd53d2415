/*
 * Hands each file question to the shell's own file helpers, and adds two small aids: a plain-text
 * modal box and a suffix completer. Nothing here keeps state between calls.
 */
#include "firmware/qt_builder_dialogs.h"

#include "shell/qt_file_dialog.h"

BuilderFileDialogs BuilderFileDialogs::system()
{
    BuilderFileDialogs d;
    d.open_file = [](QWidget *parent, const QString &title, const QString &filter) {
        return ask_open_file_name(parent, title, QString(), filter);
    };
    d.save_file = [](QWidget *parent, const QString &title, const QString &proposed, const QString &filter) {
        return ask_save_file_name(parent, title, proposed, filter);
    };
    return d;
}

QMessageBox::StandardButton builder_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // With NoButton, Qt picks the default button itself.
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return QMessageBox::StandardButton(box.exec());
}

QString with_suffix(const QString &path, const QString &suffix)
{
    // With suffix ".bin", "A.BIN" stays as it is and "a" becomes "a.bin". An empty path becomes
    // the bare suffix, so a cancelled choice has to be caught before this call.
    return path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix;
}
