#pragma once

// Qt's own file dialog, the same French one whatever the desktop: dates and
// sizes written the French way, the folder and file types in French, and
// every column as wide as what it shows until the user sizes it.

#include <QFileDialog>
#include <QSet>
#include <QTimer>

class QTreeView;

class FileDialog : public QFileDialog
{
    Q_OBJECT
public:
    // dir is a folder, or a path whose file name is proposed (as with
    // QFileDialog's static functions); empty is the last folder visited.
    FileDialog(QWidget *parent, const QString &title, const QString &dir, const QString &filter);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _fit_columns();
    void _fit_sidebar();
    int _width_for_names(int name_room) const;

    QTreeView *_tree = nullptr;
    QTimer _fit;
    bool _fitting = false;
    QSet<int> _user_sized;  // columns the user widened or narrowed
};

// The file the user chose to open, or an empty string when cancelled.
QString ask_open_file_name(QWidget *parent, const QString &title, const QString &dir, const QString &filter);

// The path the user chose to save under, or an empty string when cancelled.
// proposed is a folder or a path whose file name is offered.
QString ask_save_file_name(QWidget *parent, const QString &title, const QString &proposed, const QString &filter);
