#pragma once

// What a tab row's factory and apply get from the control window. The tab
// files include this, never the table that lists them.

#include <QString>
#include <QVariantMap>

class AppCore;
class ControlTab;
class DataModel;
class DeviceRunner;

// What a tab's factory gets.
struct TabBuildContext
{
    AppCore *core = nullptr;
    DataModel *model = nullptr;
    // Device work of the tab goes through the window's runner.
    DeviceRunner *runner = nullptr;
};

// What a tab's apply may touch besides its own tab, on the GUI thread.
class TabHost
{
public:
    virtual ~TabHost() = default;
    virtual DataModel *model() const = 0;
    // The header badges; an empty text shows "--".
    virtual void show_description(const QString &text) = 0;
    virtual void show_serial(const QString &text) = 0;
};

namespace tab_read {

// Each entry of a read result to the tab's row (a FieldTab) and to the model;
// internal keys are skipped.
void apply_fields(TabHost &host, ControlTab *tab, const QVariantMap &data);

}  // namespace tab_read
