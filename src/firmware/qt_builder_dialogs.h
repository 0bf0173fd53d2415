#pragma once

// What the builder's pages ask the user through standard dialogs, replaceable
// so that tests can answer file choices without a native dialog.

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

struct BuilderFileDialogs
{
    // (parent, title, filter) -> chosen path, empty when cancelled.
    std::function<QString(QWidget *, const QString &, const QString &)> open_file;
    // (parent, title, proposed name, filter) -> chosen path, empty when cancelled.
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> save_file;

    // The program's file dialogs.
    static BuilderFileDialogs system();
};

// A modal box whose text is shown as plain text (file names and package
// texts come from outside).
QMessageBox::StandardButton builder_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// `path` with `suffix` appended unless it already ends in it, in any case.
QString with_suffix(const QString &path, const QString &suffix);
