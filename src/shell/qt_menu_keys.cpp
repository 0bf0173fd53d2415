/*
 * Ties F10 to the first usable menu of a bar, looked up anew at each press.
 */
#include "shell/qt_menu_keys.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

void bind_menu_bar_key(QWidget *window, QMenuBar *bar)
{
    auto *key = new QShortcut(QKeySequence(Qt::Key_F10), window);
    key->setContext(Qt::WindowShortcut);
    // With the bar as context, the connection ends when the bar is deleted.
    QObject::connect(key, &QShortcut::activated, bar, [bar] {
        if (!bar->isEnabled() || !bar->isVisible())
            return;
        for (QAction *a : bar->actions()) {
            if (a->menu() && a->isVisible() && a->isEnabled()) {
                bar->setActiveAction(a);
                return;
            }
        }
    });
}
