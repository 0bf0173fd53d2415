#pragma once

// The control window's tabs, one row each: the window builds, gates, reads,
// applies, refreshes (F5) and flags its tabs from this table alone. Adding a
// tab is adding its row here (in qt_tab_table.cpp) and its own files.

#include "shell/qt_access.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_tab_contract.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <span>

class AppCore;
class DataModel;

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

// What F5 does on a tab.
enum class TabF5
{
    None,     // nothing
    Read,     // the window's refresh of f5_key
    OwnRefresh, // the tab's own RefreshableTab::_on_refresh()
};

struct TabDescriptor
{
    int index = 0;                  // ControlWindow::TAB_ constant, the table's order
    const char *label = "";         // tab bar text, two blanks each side
    AccessLevel min_level = AccessLevel::User; // lowest access level that shows the tab
    std::function<ControlTab *(const TabBuildContext &)> make{};

    // The tab's read key ("" when it has no read of the window's); also its
    // key for start-up failure banners and the load phases.
    const char *key = "";
    // A second read key of the same tab, with the same fetch and apply.
    const char *alt_key = "";
    // The key's text in "Actualisation …" and in the read warning.
    const char *read_label = "";
    // The read on a worker thread; gets the key read. A failed read carries
    // "__fetch_error__" or is empty. Null: the tab has no device read.
    std::function<QVariantMap(const QString &key, const DeviceJob &job)> fetch{};
    // The result on the GUI thread, also after a failure.
    std::function<void(TabHost &host, ControlTab *tab, const QString &key, const QVariantMap &data)> apply{};

    TabF5 f5 = TabF5::None;
    const char *f5_key = "";        // for TabF5::Read; "" reads key

    // The control message that redraws the tab from what it holds ("" none).
    const char *redraw_message = "";
};

// Every tab, in the order of the tab bar.
std::span<const TabDescriptor> tab_table();

// The row of a read, banner or tab key (key or alt_key), or null.
const TabDescriptor *tab_row_for_key(const QString &key);

namespace tab_read {

// Internal keys of a read result; never reach the model.
inline const QString FETCH_ERROR = QStringLiteral("__fetch_error__");
inline const QString EVENTS_MODE = QStringLiteral("__events_mode__");
inline const QString EVENTS = QStringLiteral("__events__");
// A parameter read's values as a DataUpdates, in the table's order.
inline const QString VALUES = QStringLiteral("__values__");

// The result of a read that got no reply.
QVariantMap no_response();
// Takes the no-reply mark out; true when the read failed.
bool take_failure(QVariantMap &data);

} // namespace tab_read
