#pragma once

// The two windows of a configuration import: the comparison of file and
// controller with the choice of what to import, and the log of the writes.

#include "configfile/config_import.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QPushButton;
class QTableWidget;

class ImportDiffDialog : public QDialog
{
    Q_OBJECT
public:
    ImportDiffDialog(const QList<ParamDiffRow> &param_diffs, const QStringList &file_transitions,
                     const QStringList &device_transitions, const QStringList &file_exceptions,
                     const QStringList &device_exceptions, const ConfigSections &sections,
                     const QStringList &read_failed = {}, const QString &params_note = {},
                     QWidget *parent = nullptr);

    // The boxes in row and file order; empty for a part that is not shown.
    const QList<std::pair<QString, QCheckBox *>> &param_boxes() const { return _param_boxes; }
    const QList<QCheckBox *> &transition_boxes() const { return _tr_boxes; }
    const QList<QCheckBox *> &exception_boxes() const { return _ex_boxes; }
    // Ids 0 "replace" and 1 "merge"; null for a part that is not shown.
    QButtonGroup *schedule_mode_group() const { return _schedule_mode; }
    QButtonGroup *calendar_mode_group() const { return _calendar_mode; }
    // Exceptions the controller holds beyond those compared (ended one-offs,
    // lines the format cannot carry): a replace removes them too.
    void set_calendar_unlisted(int count);
    // Parts whose read missed entries, each named with what it missed: said
    // above the parts, and their boxes cannot be ticked.
    void set_read_incomplete(const QStringList &texts, const ConfigSections &parts);

Q_SIGNALS:
    void accepted_import(const QSet<QString> &codes, const QList<int> &transitions, const QList<int> &exceptions,
                         const QString &schedule_mode, const QString &calendar_mode);

private:
    QWidget *_build_params(const QList<ParamDiffRow> &rows, const QString &note);
    // One list part (time program or calendar) and what its ticks depend on.
    struct ListPart
    {
        QStringList file_texts, device_texts;
        QString noun;  // "transition(s)", "exception(s)"
        int unlisted = 0;
        bool touched = false;  // ticked by hand: a change of mode keeps the ticks
        QList<QCheckBox *> *boxes = nullptr;
        QButtonGroup **mode = nullptr;
        QLabel *removal = nullptr;
        QList<QWidget *> controls;  // the tick buttons and the mode buttons
        bool locked = false;        // read in part only: nothing can be ticked
    };
    QWidget *_build_list_part(const QString &title, const QString &replace_text, const QString &merge_text,
                              const QString &empty_file, ListPart &part);
    static void _default_ticks(ListPart &part);
    static void _show_removal(ListPart &part);
    static void _lock(ListPart &part);
    void _apply();

    QList<std::pair<QString, QCheckBox *>> _param_boxes;
    QList<QCheckBox *> _tr_boxes;
    QList<QCheckBox *> _ex_boxes;
    QButtonGroup *_schedule_mode = nullptr;
    QButtonGroup *_calendar_mode = nullptr;
    ListPart _schedule_part, _calendar_part;
    QVBoxLayout *_outer = nullptr;
    int _bands = 1;  // header and warning bands above the parts
};

class ImportProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ImportProgressDialog(QWidget *parent = nullptr);

    QStringList lines() const;  // the log as shown, one label each
    bool finished() const { return _finished; }

Q_SIGNALS:
    // Any thread; received on the GUI thread in emission order.
    void log_line(const QString &text, const QString &status);
    void import_finished(bool success, const QString &summary);

private:
    void _add_line(const QString &text, const QString &status);
    void _end(bool success);

    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_log_layout = nullptr;
    QPushButton *_btn_close = nullptr;
    bool _finished = false;
};
