#include "network/master_choice.h"

#include <QEvent>

void MasterChoice::showPopup()
{
    if (!_opened) {
        _opened = true;
        // The drop-down takes the font it was spared so far.
        QEvent font_change(QEvent::FontChange);
        QComboBox::changeEvent(&font_change);
    }
    QComboBox::showPopup();
}

void MasterChoice::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange && !_opened) {
        updateGeometry();
        QWidget::changeEvent(event);
        return;
    }
    QComboBox::changeEvent(event);
}
