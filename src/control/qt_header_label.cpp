#include "control/qt_header_label.h"

#include <QFontMetrics>
#include <QMouseEvent>

#include <algorithm>

_ClickableHeaderLabel::_ClickableHeaderLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void _ClickableHeaderLabel::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        Q_EMIT clicked();
    QLabel::mousePressEvent(e);
}

_HeaderDateLabel::_HeaderDateLabel(const QString &text, QWidget *parent) : LaidOutLabel(text, parent) {}

QSize _HeaderDateLabel::text_size(const QString &text) const
{
    return QFontMetrics(font()).boundingRect(QRect(0, 0, 4000, 4000), int(alignment()), text).size();
}

QSize _HeaderDateLabel::sizeHint() const
{
    if (m_widest.isEmpty() || m_measured_font != font()) {
        m_widest = QSize();
        m_widest_line = 0;
        const QFontMetrics fm(font());
        QChar digit = QLatin1Char('0');
        for (char d = '1'; d <= '9'; ++d)
            if (fm.horizontalAdvance(QLatin1Char(d)) > fm.horizontalAdvance(digit))
                digit = QLatin1Char(d);
        const QString date = QStringLiteral("00/00/00").replace(QLatin1Char('0'), digit);
        const QString time = QStringLiteral("00:00:00").replace(QLatin1Char('0'), digit);
        QStringList samples{QStringLiteral("--/--/--\n--:--:--")};
        for (const char *day : {"Lun.", "Mar.", "Mer.", "Jeu.", "Ven.", "Sam.", "Dim."})
            samples << QLatin1String(day) + QLatin1Char(' ') + date + QLatin1Char('\n') + time;
        for (const QString &sample : samples) {
            m_widest = m_widest.expandedTo(text_size(sample));
            for (const QString &line : sample.split(QLatin1Char('\n')))
                m_widest_line = std::max(m_widest_line, int(line.size()));
        }
        m_measured_font = font();
    }
    QSize size = m_widest;
    const QString shown = text();
    const QStringList lines = shown.split(QLatin1Char('\n'));
    if (lines.size() > 2
        || std::any_of(lines.begin(), lines.end(), [this](const QString &l) { return l.size() > m_widest_line; }))
        size = size.expandedTo(text_size(shown));
    const QMargins m = contentsMargins();
    return (size + QSize(m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin()))
        .expandedTo(minimumSize());
}

QSize _HeaderDateLabel::minimumSizeHint() const { return sizeHint(); }
