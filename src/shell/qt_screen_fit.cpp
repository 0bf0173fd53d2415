#include "shell/qt_screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

void fit_now(QWidget *window, bool minimum_gives_way)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The frame the platform draws around it, once it has a window of its own.
    const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const QSize inner = room.size().shrunkBy(frame);
    if (minimum_gives_way) {
        // Never below what the window's layout needs to lay it out.
        const QSize least = window->layout() ? window->layout()->totalMinimumSize() : QSize(0, 0);
        const QSize minimum = window->minimumSize().boundedTo(inner).expandedTo(least).boundedTo(window->minimumSize());
        if (minimum != window->minimumSize())
            window->setMinimumSize(minimum);
    }
    const QSize size = window->size().boundedTo(inner).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    const QSize outer = size.grownBy(frame);
    const int x = qBound(room.left(), window->x(), qMax(room.left(), room.right() + 1 - outer.width()));
    const int y = qBound(room.top(), window->y(), qMax(room.top(), room.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != window->pos())
        window->move(x, y);
}

// Fits its window again as it shows: restored geometry and the size its
// layout asked for are known by then.
class ScreenFit : public QObject
{
public:
    ScreenFit(QWidget *window, bool minimum_gives_way) : QObject(window), m_minimum_gives_way(minimum_gives_way)
    {
        setObjectName(QStringLiteral("screen_fit"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            fit_now(static_cast<QWidget *>(watched), m_minimum_gives_way);
        return false;
    }

private:
    const bool m_minimum_gives_way;
};

}  // namespace

void fit_to_screen(QWidget *window, bool minimum_gives_way)
{
    if (!window)
        return;
    fit_now(window, minimum_gives_way);
    if (!window->findChild<QObject *>(QStringLiteral("screen_fit"), Qt::FindDirectChildrenOnly))
        new ScreenFit(window, minimum_gives_way);
}
