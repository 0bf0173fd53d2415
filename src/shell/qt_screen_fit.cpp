#include "shell/qt_screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// The frame the platform draws around a window, once it has one of its own.
QMargins frame_of(const QWidget *window)
{
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

void fit_now(QWidget *window, bool minimum_gives_way)
{
    // A maximized or full-screen window is the manager's to size.
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QMargins frame = frame_of(window);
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
    // Placed by its inner geometry: QWidget::pos() goes through a frame that
    // Qt learns later than the platform window does.
    const QSize outer = size.grownBy(frame);
    const QPoint corner(frame.left(), frame.top());
    const QPoint at = window->geometry().topLeft() - corner;
    const int x = qBound(room.left(), at.x(), qMax(room.left(), room.right() + 1 - outer.width()));
    const int y = qBound(room.top(), at.y(), qMax(room.top(), room.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != at)
        window->setGeometry(QRect(QPoint(x, y) + corner, size));
}

// Fits its window again as it shows (restored geometry and the size its
// layout asked for are known by then), and each time the frame around it
// changes: a window manager draws its title bar only after the window first
// showed, so the first fit saw no frame at all. A move or resize of the
// user's own, with the same frame, is left alone.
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
        auto *window = qobject_cast<QWidget *>(parent());
        if (!window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            if (watched == window) {
                watch_handle(window);
                fit(window);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
            if (window->isVisible() && frame_of(window) != m_frame)
                fit(window);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void fit(QWidget *window)
    {
        m_frame = frame_of(window);
        fit_now(window, m_minimum_gives_way);
    }

    // The platform window exists from the first show; its exposure is the
    // first moment the manager's frame is known.
    void watch_handle(QWidget *window)
    {
        QWindow *handle = window->windowHandle();
        if (handle && handle != m_handle) {
            m_handle = handle;
            handle->installEventFilter(this);
        }
    }

    const bool m_minimum_gives_way;
    QMargins m_frame;
    QPointer<QWindow> m_handle;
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
