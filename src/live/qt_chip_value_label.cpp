/*
 * Draws a short value made of differently styled runs as one line of text. set_runs joins the runs
 * into HTML, which becomes the label's text and also tells whether the value changed at all. It
 * only marks the kept layout stale; the next paintEvent has lay_out rebuild it, and does the same
 * when the font or the text width no longer matches the last layout.
 */
#include "live/qt_chip_value_label.h"

#include "shell/qt_laid_out_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace {

QString run_html(const ChipRun &run)
{
    QString style;
    if (run.color)
        style += QStringLiteral("color:%1; ").arg(run.color->name());
    style += QStringLiteral("font-size:%1px;").arg(run.pixel_size);
    if (run.weight)
        style += QStringLiteral(" font-weight:%1;").arg(*run.weight);
    if (run.italic)
        style += QStringLiteral(" font-style:italic;");
    if (!run.family.isEmpty())
        style += QStringLiteral(" font-family:%1;").arg(run.family);
    // Escape first, then replace: the other way round, the ampersand of the inserted &nbsp; would
    // itself be escaped and show as text.
    QString text = run.text.toHtmlEscaped();
    text.replace(QChar(0x00A0), QStringLiteral("&nbsp;"));
    // Both values go in with one arg call, so a "%1" inside the text is not taken for a
    // placeholder.
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
}

}  // namespace

ChipValueLabel::ChipValueLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    // No links: a pointer passing over the chip needs no document either.
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void ChipValueLabel::set_runs(std::vector<ChipRun> runs)
{
    QString html;
    for (const ChipRun &run : runs)
        html += run_html(run);
    // The same HTML means the same look, so a repeated value keeps its layout and asks for no
    // repaint.
    if (html == text())
        return;
    m_runs = std::move(runs);
    m_laid = false;
    setText(html);
}

// One line with the runs' formats over the label's font, as the rich-text
// document lays the spans out.
void ChipValueLabel::lay_out()
{
    QString all;
    QList<QTextLayout::FormatRange> formats;
    for (const ChipRun &run : m_runs) {
        QTextCharFormat f;
        f.setProperty(QTextFormat::FontPixelSize, run.pixel_size);
        if (run.color)
            f.setForeground(*run.color);
        if (run.weight)
            f.setFontWeight(*run.weight);
        if (run.italic)
            f.setFontItalic(true);
        if (!run.family.isEmpty())
            f.setFontFamilies(QStringList{run.family});
        // The range starts at the length gathered so far, so it must be added before the run's
        // text is. A run of 4 characters followed by one of 3 gives the ranges 0+4 and 4+3.
        formats.append(QTextLayout::FormatRange{int(all.size()), int(run.text.size()), f});
        all += run.text;
    }
    m_layout.clearLayout();
    m_layout.setText(all);
    m_layout.setFont(font());
    QTextOption option(Qt::AlignLeft);
    option.setTextDirection(layoutDirection());
    option.setWrapMode(QTextOption::ManualWrap);
    m_layout.setTextOption(option);
    m_layout.setFormats(formats);
    m_layout.setCacheEnabled(true);
    m_layout.beginLayout();
    QTextLine line = m_layout.createLine();
    m_height = 0;
    if (line.isValid()) {
        line.setLineWidth(label_text_rect(*this).width());
        line.setLeadingIncluded(true);
        line.setPosition(QPointF(0, 0));
        m_height = line.height();
    }
    m_layout.endLayout();
    m_laid_font = font();
    m_laid_width = label_text_rect(*this).width();
    m_laid = true;
    ++m_layouts_made;
}

void ChipValueLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawFrame(&p);
    if (m_runs.empty())
        return;
    if (!m_laid || m_laid_font != font() || m_laid_width != label_text_rect(*this).width())
        lay_out();
    const QRect cr = label_text_rect(*this);
    qreal yo = 0;
    // A 24 px line in a 28 px rectangle starts 2 px down; a line taller than the rectangle starts
    // at its top instead of above it.
    if (alignment() & Qt::AlignVCenter)
        yo = std::max((cr.height() - m_height) / 2, qreal(0));
    else if (alignment() & Qt::AlignBottom)
        yo = std::max(cr.height() - m_height, qreal(0));
    const QRect lr = QRectF(cr.x(), cr.y() + yo, cr.width(), cr.height()).toAlignedRect();
    QStyleOption opt;
    opt.initFrom(this);
    const QPalette::ColorRole role = isEnabled() ? foregroundRole() : QPalette::Text;
    p.translate(lr.topLeft());
    p.setClipRect(QRect(QPoint(0, 0), lr.size()));
    p.setPen(opt.palette.color(role));
    m_layout.draw(&p, QPointF(0, 0));
}
