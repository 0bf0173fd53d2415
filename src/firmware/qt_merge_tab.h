/*
 * Declares a Qt page that holds two file paths and a type label and shows each file through the
 * same FileRow set of widgets, so one build method and one refresh method can take either file.
 * Dialogs are reached through a replaceable BuilderFileDialogs. choose_boot() and choose_app() are
 * public, so a path can also be given without opening a dialog.
 */
#pragma once

// The builder window's first page: a bootloader and an application merged
// into one unified factory image for the chosen MCU.

#include "firmware/qt_builder_dialogs.h"

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

class _MergeTab : public QWidget
{
    Q_OBJECT
public:
    _MergeTab();

    void set_file_dialogs(BuilderFileDialogs dialogs) { _dialogs = std::move(dialogs); }

    // What the "… Parcourir" buttons do once a file is chosen.
    void choose_boot(const QString &path);
    void choose_app(const QString &path);

    QString boot_path() const { return _boot_path; }
    QString type_label() const { return _type; }

private:
    struct FileRow
    {
        QLabel *file = nullptr;
        QPushButton *browse = nullptr;
        QLabel *addr = nullptr;
        QLabel *max = nullptr;
        QProgressBar *bar = nullptr;
        QLabel *info = nullptr;
    };

    QWidget *_make_file_group(const QString &title, const QString &name, FileRow &row);
    void _set_type(const QString &label);
    void _refresh_all();
    void _refresh_row(FileRow &row, const QString &path, qint64 max);
    void _refresh_metadata();
    void _set_result(const QString &text, const QString &style);
    void _on_merge();

    // Starts with the system dialogs, so set_file_dialogs() is needed only to replace them.
    BuilderFileDialogs _dialogs = BuilderFileDialogs::system();
    QString _type;
    QString _boot_path;
    QString _app_path;

    QRadioButton *_rb_regul = nullptr;
    QRadioButton *_rb_ble = nullptr;
    FileRow _boot;
    FileRow _app;
    QLabel *_meta_addr = nullptr;
    QLabel *_meta_crc = nullptr;
    QLabel *_meta_size = nullptr;
    QPushButton *_btn_merge = nullptr;
    QLabel *_result = nullptr;
};
