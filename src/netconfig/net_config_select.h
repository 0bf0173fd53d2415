#pragma once

// The choice of what of a loaded reference the tool keeps: parameters,
// transitions and exceptions to tick, and replace or merge for the time
// program and the calendar.

#include "netconfig/net_config_reference.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

class QButtonGroup;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

class _ImportSelectDialog : public QDialog
{
    Q_OBJECT
public:
    // The network settings that differ from controller to controller.
    static inline const QStringList DEFAULT_UNCHECKED_PARAMS = {"P111", "P112", "P113", "P114",
                                                                "P115", "P116", "P117", "P118"};

    explicit _ImportSelectDialog(const ConfigFile &config_file, QWidget *parent = nullptr);

    QSet<QString> selected_params() const;
    QList<int> selected_sched_indices() const;
    QList<int> selected_cal_indices() const;
    QString sched_mode() const;
    QString cal_mode() const;

    // Widgets, for tests; null where the section is not shown.
    QTableWidget *param_table() const { return _param_table; }
    QCheckBox *param_box(const QString &code) const;
    QStringList param_order() const;
    const QList<QCheckBox *> &sched_boxes() const { return _sched_boxes; }
    const QList<QCheckBox *> &cal_boxes() const { return _cal_boxes; }
    QRadioButton *sched_merge_button() const { return _sched_merge; }
    QRadioButton *cal_merge_button() const { return _cal_merge; }
    QPushButton *check_all_params_button() const { return _btn_params_all; }
    QPushButton *uncheck_all_params_button() const { return _btn_params_none; }
    QPushButton *ok_button() const { return _btn_ok; }
    QPushButton *cancel_button() const { return _btn_cancel; }

    // The parameters in the dialog's order: by the number the code's digits
    // form, then by the code.
    static QStringList sorted_codes(const QStringList &codes);

private:
    void _build_params(QVBoxLayout *area, const ConfigFile &f);
    QList<QCheckBox *> _build_lines(QVBoxLayout *area, const QString &title, const QStringList &texts,
                                    const QString &replace_text, const QString &merge_text, QRadioButton **merge);

    QList<std::pair<QString, QCheckBox *>> _param_boxes;
    QList<QCheckBox *> _sched_boxes;
    QList<QCheckBox *> _cal_boxes;
    QTableWidget *_param_table = nullptr;
    QRadioButton *_sched_merge = nullptr;
    QRadioButton *_cal_merge = nullptr;
    QPushButton *_btn_params_all = nullptr;
    QPushButton *_btn_params_none = nullptr;
    QPushButton *_btn_ok = nullptr;
    QPushButton *_btn_cancel = nullptr;
};
