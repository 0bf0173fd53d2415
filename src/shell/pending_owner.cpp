/*
 * Tells whether a login reached another controller: shown() keeps one serial number, new_model()
 * starts a wait, and the first usable serial, from the model or a later value(), ends it.
 */
#include "shell/pending_owner.h"

#include "link/data_model.h"

namespace {

const QString SN_KEY = QStringLiteral("SN");

QString serial_of(const DataModel *model)
{
    return model ? model->get(SN_KEY, QString()).trimmed() : QString();
}

}  // namespace

void PendingOwner::shown(const DataModel *model)
{
    _serial = serial_of(model);
    _waiting = false;
}

bool PendingOwner::new_model(const DataModel *model)
{
    _waiting = true;
    return decide(serial_of(model));
}

bool PendingOwner::value(const QString &key, const QString &text)
{
    return _waiting && key == SN_KEY && decide(text.trimmed());
}

bool PendingOwner::decide(const QString &serial)
{
    // Not read yet: the next value decides.
    if (serial.isEmpty() || serial == QLatin1String("--"))
        return false;
    // Cleared whichever way the comparison goes, so later serial values are ignored.
    _waiting = false;
    return serial.compare(_serial, Qt::CaseInsensitive) != 0;
}
