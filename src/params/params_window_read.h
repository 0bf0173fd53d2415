#pragma once

// The control window's read of the setpoints and parameters tabs, and its
// result on the GUI thread.

#include <QString>
#include <QVariantMap>

class ControlTab;
class DataModel;
class DeviceJob;

// "consignes" reads group 0 only, any other key the whole table.
QVariantMap params_window_read(const QString &key, const DeviceJob &job);
// The silent groups to the parameters tab (when tab is one), the values to the model.
void params_apply_read(ControlTab *tab, DataModel *model, const QVariantMap &data);
