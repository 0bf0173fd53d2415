#include "control/qt_header_label.h"

#include <QMouseEvent>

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
