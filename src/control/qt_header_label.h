#pragma once

#include "shell/qt_laid_out_label.h"

#include <QFont>
#include <QLabel>

// A header label that reports left clicks.
class _ClickableHeaderLabel : public QLabel
{
    Q_OBJECT
public:
    explicit _ClickableHeaderLabel(const QString &text, QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
};

// The header's date badge, the controller's date over its time, a new text
// every cycle. It asks for the size of the widest date it can show, measured
// once per font, so a new text is laid out only to be painted. A text of
// another shape that is wider still is measured, and the badge grows. Each
// text is laid out once more, to be painted.
class _HeaderDateLabel : public LaidOutLabel
{
    Q_OBJECT
public:
    explicit _HeaderDateLabel(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize text_size(const QString &text) const;

    mutable QFont m_measured_font;
    mutable QSize m_widest;
    mutable int m_widest_line = 0;  // characters in the longest line of the samples
};
