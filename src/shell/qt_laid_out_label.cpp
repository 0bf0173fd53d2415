#include "shell/qt_laid_out_label.h"

#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOption>
#include <QTextLine>

#include <algorithm>
#include <cmath>

LaidOutLabel::LaidOutLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

QRect label_text_rect(const QLabel &label)
{
    QRect r = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    int m = label.indent();
    if (m < 0 && label.frameWidth())
        m = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label.margin();
    if (m > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
        if (align & Qt::AlignLeft)
            r.setLeft(r.left() + m);
        if (align & Qt::AlignRight)
            r.setRight(r.right() - m);
        if (align & Qt::AlignTop)
            r.setTop(r.top() + m);
        if (align & Qt::AlignBottom)
            r.setBottom(r.bottom() - m);
    }
    return r;
}

// The lines as QPainter::drawText sets them: one per line break, whole-pixel
// tops, each line aligned on its own.
void LaidOutLabel::lay_out(const QRect &r, int flags)
{
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    m_layout.clearLayout();
    m_layout.setText(shown);
    m_layout.setFont(font());
    QTextOption option(Qt::AlignLeft);
    option.setTextDirection(layoutDirection());
    option.setWrapMode(QTextOption::ManualWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    const qreal leading = QFontMetricsF(font()).leading();
    m_height = -leading;
    m_width = 0;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(0x01000000);
        m_height = std::ceil(m_height + leading);
        line.setPosition(QPointF(0, m_height));
        m_height += line.ascent() + line.descent();
        m_width = std::max(m_width, line.naturalTextWidth());
    }
    m_layout.endLayout();
    m_laid_text = text();
    m_laid_font = font();
    m_laid_rect = r;
    m_laid_flags = flags;
    m_laid = true;
    ++m_layouts_made;
}

void LaidOutLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawFrame(&p);
    QStyleOption opt;
    opt.initFrom(this);
    p.setPen(QPen(opt.palette.brush(foregroundRole()), p.pen().widthF()));
    draw_text(p, label_text_rect(*this));
}

void LaidOutLabel::draw_text(QPainter &p, const QRect &r)
{
    if (text().isEmpty())
        return;
    const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment()));
    if (!m_laid || m_laid_text != text() || m_laid_font != font() || m_laid_rect != r || m_laid_flags != flags)
        lay_out(r, flags);
    qreal yoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = r.height() - m_height;
    else if (flags & Qt::AlignVCenter)
        yoff = (r.height() - m_height) / 2;
    qreal xoff = 0;
    if (flags & Qt::AlignRight)
        xoff = r.width() - m_width;
    else if (flags & Qt::AlignHCenter)
        xoff = (r.width() - m_width) / 2;
    const bool clip = !QRectF(r).contains(QRectF(r.x() + xoff, r.y() + yoff, m_width, m_height));
    if (clip) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
    }
    for (int i = 0; i < m_layout.lineCount(); ++i) {
        const QTextLine line = m_layout.lineAt(i);
        const qreal advance = line.horizontalAdvance();
        qreal x = 0;
        if (flags & Qt::AlignRight)
            x = r.width() - advance;
        else if (flags & Qt::AlignHCenter)
            x = (r.width() - advance) / 2;
        line.draw(&p, QPointF(r.x() + x, r.y() + yoff));
    }
    if (clip)
        p.restore();
}
