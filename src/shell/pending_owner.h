#pragma once

// The controller a not-saved banner belongs to. A tab notes the controller's
// serial number when it shows its banner; after a new login the first serial
// number the new model names tells whether the banner still stands.

#include <QString>

class DataModel;

class PendingOwner
{
public:
    // The banner came up for the controller of this model.
    void shown(const DataModel *model);
    // A new model after a login; true when it already names another controller.
    bool new_model(const DataModel *model);
    // A value of the current model; true when it names another controller.
    bool value(const QString &key, const QString &text);

private:
    bool decide(const QString &serial);

    QString _serial;
    bool _waiting = false;  // a new model whose serial number is not known yet
};
