#include "shell/qt_screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void fit_to_screen(QWidget *window)
{
    if (!window)
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QSize size = window->size().boundedTo(room.size()).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    const int x = qBound(room.left(), window->x(), qMax(room.left(), room.right() + 1 - size.width()));
    const int y = qBound(room.top(), window->y(), qMax(room.top(), room.bottom() + 1 - size.height()));
    if (QPoint(x, y) != window->pos())
        window->move(x, y);
}
