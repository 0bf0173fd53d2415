#include "shell/qt_laid_out_label.h"

#include <QFontMetrics>
#include <QMovie>
#include <QPainter>
#include <QPicture>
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

namespace {

// The direction QLabel sets a plain text in: its own, whatever the widget's.
Qt::LayoutDirection text_direction(const QString &text)
{
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

}  // namespace

QRect label_text_rect(const QLabel &label)
{
    QRect r = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    int m = label.indent();
    if (m < 0 && label.frameWidth())
        m = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label.margin();
    if (m > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(text_direction(label.text()), label.alignment());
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

namespace {

// Whether each line of the text is laid out alone as it is within the whole:
// so for scripts written left to right, whose lines do not change each
// other's order; other texts are laid out whole.
bool lines_stand_alone(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x0590; });
}

}  // namespace

std::unique_ptr<QTextLayout> LaidOutLabel::new_layout(const QString &text) const
{
    auto layout = std::make_unique<QTextLayout>();
    layout->setText(text);
    layout->setFont(font());
    QTextOption option(Qt::AlignLeft);
    option.setTextDirection(text_direction(this->text()));  // the whole text's
    // QPainter::drawText's tab stops, for the tabs it keeps.
    option.setTabStopDistance(qRound(QFontMetricsF(font()).horizontalAdvance(QLatin1Char('x')) * 8));
    option.setWrapMode(QTextOption::ManualWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine())
        line.setLineWidth(0x01000000);
    layout->endLayout();
    return layout;
}

// The lines as QPainter::drawText sets them: one per line break, whole-pixel
// tops, each line aligned on its own. Each line is laid out alone, which
// gives the glyphs and metrics it has in the whole text; a line that the text
// before had at the same place keeps its layout.
void LaidOutLabel::lay_out(const QRect &r, int flags)
{
    const QString all = text();
    const Qt::LayoutDirection direction = text_direction(all);
    // As QPainter::drawText: a tab is a blank unless the text starts at its
    // side of the label; QLabel asks it to expand the others.
    const bool tabs = direction == Qt::LeftToRight ? (flags & Qt::AlignLeft) : (flags & Qt::AlignRight);
    QString shown = all;
    if (!tabs)
        shown.replace(QLatin1Char('\t'), QLatin1Char(' '));
    QStringList parts;
    if (lines_stand_alone(shown)) {
        parts = shown.split(QLatin1Char('\n'));
    } else {
        parts = {shown.replace(QLatin1Char('\n'), QChar::LineSeparator)};
    }
    const bool same_look = m_laid && m_laid_font == font() && m_laid_direction == direction;
    std::vector<Line> former = std::move(m_lines);
    m_lines.clear();
    m_lines.reserve(size_t(parts.size()));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        Line line;
        if (same_look && size_t(i) < former.size() && former[size_t(i)].text == parts[i]) {
            line = std::move(former[size_t(i)]);
        } else {
            line.text = parts[i];
            line.layout = new_layout(parts[i]);
            ++m_lines_laid_out;
        }
        m_lines.push_back(std::move(line));
    }
    const qreal leading = QFontMetricsF(font()).leading();
    m_height = -leading;
    m_width = 0;
    for (const Line &l : m_lines) {
        for (int i = 0; i < l.layout->lineCount(); ++i) {
            QTextLine line = l.layout->lineAt(i);
            m_height = std::ceil(m_height + leading);
            line.setPosition(QPointF(0, m_height));
            m_height += line.ascent() + line.descent();
            m_width = std::max(m_width, line.naturalTextWidth());
        }
    }
    m_laid_text = all;
    m_laid_font = font();
    m_laid_direction = direction;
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

LaidOutLabel::Placement LaidOutLabel::place_text(const QRect &r)
{
    const int flags = int(QStyle::visualAlignment(text_direction(text()), alignment()));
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
    Placement at;
    at.lines = int(m_lines.size());
    at.top = yoff;
    at.clipped = !QRectF(r).contains(QRectF(r.x() + xoff, r.y() + yoff, m_width, m_height));
    return at;
}

void LaidOutLabel::draw_text(QPainter &p, const QRect &r)
{
    if (text().isEmpty())
        return;
    draw_lines(p, r, 0, place_text(r).lines);
}

void LaidOutLabel::draw_lines(QPainter &p, const QRect &r, int first, int end)
{
    const Placement at = place_text(r);
    if (at.clipped) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
    }
    for (int l = first; l < end && l < at.lines; ++l) {
        const QTextLayout &layout = *m_lines[size_t(l)].layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const qreal advance = line.horizontalAdvance();
            qreal x = 0;
            if (m_laid_flags & Qt::AlignRight)
                x = r.width() - advance;
            else if (m_laid_flags & Qt::AlignHCenter)
                x = (r.width() - advance) / 2;
            line.draw(&p, QPointF(r.x() + x, r.y() + at.top));
        }
    }
    if (at.clipped)
        p.restore();
}

QSize LaidOutLabel::sizeHint() const { return measured_once() ? text_hint() : QLabel::sizeHint(); }

QSize LaidOutLabel::minimumSizeHint() const { return measured_once() ? text_hint() : QLabel::minimumSizeHint(); }

// Without word wrap a text's size is the same at every width, so QLabel's
// three measures (at its own width, on one line, at no width) are one.
bool LaidOutLabel::measured_once() const
{
    return !wordWrap() && textFormat() == Qt::PlainText && !buddy() && pixmap().isNull() && picture().isNull()
           && !movie();
}

// As QLabel sizes a plain text: its bounding rectangle, with the margin and
// the indent on the aligned sides, inside the contents margins.
QSize LaidOutLabel::text_hint() const
{
    ensurePolished();
    const Measured now{text(), font(), minimumSize(), contentsMargins(), margin(), indent(), frameWidth(),
                       int(alignment())};
    if (m_measured == now)
        return m_hint;
    const QFontMetrics fm = fontMetrics();
    const int align = int(QStyle::visualAlignment(text_direction(now.text), alignment()));
    int hextra = 2 * now.margin;
    int vextra = hextra;
    int m = now.indent;
    if (m < 0 && now.frame)
        m = fm.horizontalAdvance(QLatin1Char('x')) - now.margin * 2;
    if (m > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight))
            hextra += m;
        if (align & (Qt::AlignTop | Qt::AlignBottom))
            vextra += m;
    }
    const QSize around(now.contents.left() + now.contents.right(), now.contents.top() + now.contents.bottom());
    const int width = (now.least.width() > 0 ? now.least.width() : 2000) - (hextra + around.width());
    const QRect br = fm.boundingRect(0, 0, width, 2000, align & ~(Qt::AlignVCenter | Qt::AlignHCenter), now.text);
    m_hint = (QSize(br.width() + hextra, br.height() + vextra) + around).expandedTo(now.least);
    m_measured = now;
    ++m_texts_measured;
    return m_hint;
}
