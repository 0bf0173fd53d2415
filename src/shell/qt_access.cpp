/*
 * Applies one access decision to both the visibility and the enabled state of an action.
 */
#include "shell/qt_access.h"

#include <QAction>

void gate_action(QAction *action, int level, AccessLevel need)
{
    if (!action)
        return;
    const bool allowed = access_allows(level, need);
    action->setVisible(allowed);
    action->setEnabled(allowed);
}
