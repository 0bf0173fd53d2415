#pragma once

#include "shell/qt_laid_out_label.h"

#include <QFont>
#include <QLabel>
#include <QPen>
#include <QPixmap>
#include <QStringList>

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
// text is drawn on that copy alone, without the header below. The lines above
// the last (the date) are drawn on a second copy, once per day, so a new time
// draws its own line only.
class _HeaderDateLabel : public LaidOutLabel
{
    Q_OBJECT
public:
    explicit _HeaderDateLabel(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Times the ground was drawn.
    int grounds_drawn() const { return m_grounds_drawn; }
    // Lines of text drawn on the kept ground so far (a kept date counts once).
    int lines_drawn() const { return m_lines_drawn; }

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QSize text_size(const QString &text) const;
    QWidget *ground_owner() const;
    void draw_ground();
    // The ground with the lines before `kept` drawn on it, for the text placed at r.
    const QPixmap &inked_ground(const QRect &r, const Placement &at, int kept, const QPen &pen);

    QPixmap m_ground;
    QPoint m_ground_at;    // in the header
    QSize m_ground_owner;  // the header's size, which its ground follows
    bool m_ground_kept = true;
    int m_grounds_drawn = 0;
    int m_lines_drawn = 0;

    QPixmap m_ink;
    qint64 m_ink_ground = 0;  // the ground's cache key
    QRect m_ink_rect;
    Qt::Alignment m_ink_align;
    Qt::LayoutDirection m_ink_direction = Qt::LeftToRight;
    qreal m_ink_top = 0;
    bool m_ink_clipped = false;
    QPen m_ink_pen;
    QStringList m_ink_lines;

    mutable QFont m_measured_font;
    mutable QSize m_widest;
    mutable int m_widest_line = 0;  // characters in the longest line of the samples
};
