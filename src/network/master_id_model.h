#pragma once

// The entries that every master choice of the explorer shares.

#include <QSignalBlocker>
#include <QStandardItemModel>

#include <utility>

class MasterIdModel : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;

    // Makes the entries again and tells the views once, by a reset: told
    // entry by entry, every change would reach every choice of the table,
    // a building's ids as many times as it has rows.
    template <typename Change>
    void refill(Change &&change)
    {
        {
            const QSignalBlocker quiet(this);
            std::forward<Change>(change)();
        }
        beginResetModel();
        endResetModel();
    }
};
