#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The update log of the single and the batch firmware windows: a flat toggle
// over a read-only, fixed-pitch view, 180 pixels high and hidden at first.
// Each window grows in its own way when the log shows (`shown_changed`).
class FwLogPane : public QWidget
{
    Q_OBJECT
public:
    explicit FwLogPane(QWidget *parent = nullptr);

    QPushButton *toggle() const { return _toggle; }
    QPlainTextEdit *view() const { return _view; }

    // One line in its level's colour, as plain text; the view scrolls to the end.
    void append(const QString &text, const QString &level);
    void clear();

Q_SIGNALS:
    // After the toggle showed or hid the view.
    void shown_changed(bool shown);

private:
    void _flip();

    QPushButton *_toggle = nullptr;
    QPlainTextEdit *_view = nullptr;
};
