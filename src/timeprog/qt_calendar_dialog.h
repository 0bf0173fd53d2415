#pragma once

// The dialog that creates or changes one calendar exception.

#include "timeprog/calendar_exception.h"

#include <QDialog>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;

class ExceptionDialog : public QDialog
{
    Q_OBJECT
public:
    // year: the year the new exception is preset to (four digits).
    ExceptionDialog(int day, int month, int year, const std::optional<CalendarExceptionRecord> &exception,
                    QWidget *parent = nullptr);

    QLineEdit *_start[3] = {};  // day, month, year
    QLineEdit *_end[3] = {};
    QCheckBox *_repeat = nullptr;
    QLabel *_error = nullptr;

Q_SIGNALS:
    void validated(const CalendarExceptionRecord &record, const std::optional<CalendarExceptionRecord> &changed);

private:
    void _on_validate();

    std::optional<CalendarExceptionRecord> _exception;
    QButtonGroup *_modes = nullptr;
};
