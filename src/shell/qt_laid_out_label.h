#pragma once

// A plain-text label whose text changes often, painted without laying it out
// again for every paint.

#include <QFont>
#include <QLabel>
#include <QRect>
#include <QTextLayout>

// The text is laid out once per text, font and place and then only drawn, as
// QLabel draws plain text (the same lines, alignment and pen, the colour and
// font its style sheet gives it); the ground and the frame stay the style's.
// A repaint with the same text, as when a status text comes back, lays nothing
// out.
// Where QLabel puts its text: inside the contents and the margin, and
// indented on the aligned side when it has a frame.
QRect label_text_rect(const QLabel &label);

class LaidOutLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LaidOutLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // Layouts made so far: one per text, font and place that was painted.
    int layouts_made() const { return m_layouts_made; }

protected:
    void paintEvent(QPaintEvent *e) override;
    // The text in the painter's pen and the label's font, set in r as
    // QPainter::drawText sets it with the label's alignment.
    void draw_text(QPainter &p, const QRect &r);

private:
    void lay_out(const QRect &r, int flags);

    QTextLayout m_layout;
    QString m_laid_text;
    QFont m_laid_font;
    QRect m_laid_rect;
    int m_laid_flags = 0;
    qreal m_height = 0;  // of the lines together
    qreal m_width = 0;   // of the widest line
    bool m_laid = false;
    int m_layouts_made = 0;
};
