#pragma once

// A login hands an editing tab a new model: the tab's value slot moves from
// the model it held to the new one, and its not-saved banner goes when the new
// model already names another controller.

#include "link/data_model.h"
#include "shell/pending_owner.h"

#include <QObject>
#include <QPointer>

template <class Tab>
void hand_tab_model(Tab *tab, QPointer<DataModel> &held, DataModel *model, PendingOwner &owner,
                    void (Tab::*on_value)(const QString &, const QString &))
{
    if (held)
        QObject::disconnect(held, nullptr, tab, nullptr);
    held = model;
    if (held)
        QObject::connect(held, &DataModel::value_changed, tab, on_value);
    // Changes made on one controller are not pending on another.
    if (tab->pending_shown() && owner.new_model(held))
        tab->show_pending(false);
}
