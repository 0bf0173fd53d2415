#pragma once

#include "shell/qt_laid_out_label.h"

#include <QFont>
#include <QLabel>
#include <QPixmap>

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
// Its translucent ground over the header is the same under every text: it is
// drawn once per place, size and look, as the window paints it, and each new
// text is drawn on that copy alone, without the header below.
class _HeaderDateLabel : public LaidOutLabel
{
    Q_OBJECT
public:
    explicit _HeaderDateLabel(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Times the ground was drawn.
    int grounds_drawn() const { return m_grounds_drawn; }

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QSize text_size(const QString &text) const;
    QWidget *ground_owner() const;
    void draw_ground();

    QPixmap m_ground;
    QPoint m_ground_at;    // in the header
    QSize m_ground_owner;  // the header's size, which its ground follows
    bool m_ground_kept = true;
    int m_grounds_drawn = 0;

    mutable QFont m_measured_font;
    mutable QSize m_widest;
    mutable int m_widest_line = 0;  // characters in the longest line of the samples
};
