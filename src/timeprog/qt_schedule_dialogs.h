#pragma once

// The schedule tab's dialogs: one transition, and copying a day onto others.

#include "timeprog/schedule_transition.h"

#include <QDialog>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;

class TransitionDialog : public QDialog
{
    Q_OBJECT
public:
    TransitionDialog(int day, int hour, const std::optional<ScheduleTransition> &existing, QWidget *parent = nullptr);

Q_SIGNALS:
    void validated(const ScheduleTransition &added, const std::optional<ScheduleTransition> &existing);

private:
    void _on_validate();

    std::optional<ScheduleTransition> _existing;
    QComboBox *_hour = nullptr;
    QButtonGroup *_modes = nullptr;
    QCheckBox *_days[7] = {};
    QLabel *_error = nullptr;
};

class _CopyDayDialog : public QDialog
{
    Q_OBJECT
public:
    explicit _CopyDayDialog(QWidget *parent = nullptr);

    int source_day() const;
    // Ticked days other than the source, in week order.
    QList<int> target_days() const;

private:
    void _apply_preset(int mask);
    void _untick_source();

    QComboBox *_source = nullptr;
    QCheckBox *_days[7] = {};
};
