#pragma once

// The control window's tabs, one row each: the window builds, gates, reads,
// applies, refreshes (F5), loads at start-up and flags its tabs from this
// table alone. Adding a tab is adding its row (in qt_tab_table.cpp) and its
// own files; the first row is the dashboard.

#include "control/tab_host.h"
#include "shell/qt_access.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_tab_contract.h"
#include "shell/qt_tab_read.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <span>
#include <vector>

// When the start-up load reads a tab: under the loading overlay, or once the
// dashboard is live.
enum class TabPhase
{
    None,
    Foreground,
    Background,
};

struct TabStartup
{
    TabPhase phase = TabPhase::None;
    int order = 0;              // rank within the phase
    const char *progress = "";  // Foreground: the overlay's step text
    const char *failed = "";    // Foreground: the read's name in the failure box
};

// What F5 does on a tab.
enum class TabF5
{
    None,        // nothing
    Read,        // the window's refresh of f5_key
    OwnRefresh,  // the tab's own RefreshableTab::_on_refresh()
};

struct TabDescriptor
{
    const char *label = "";                     // tab bar text, two blanks each side
    AccessLevel min_level = AccessLevel::User;  // lowest access level that shows the tab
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
    const char *f5_key = "";  // for TabF5::Read; "" reads key

    // The control message that redraws the tab from what it holds ("" none).
    const char *redraw_message = "";

    TabStartup startup{};
};

// Every tab, in the order of the tab bar.
std::span<const TabDescriptor> tab_table();

// The row of a read, banner or tab key (key or alt_key), or null.
const TabDescriptor *tab_row_for_key(const QString &key);

// A row's place in the table, which is its tab's index in the window.
int tab_index(const TabDescriptor &row);

// The rows the start-up load reads in a phase, in their order.
std::vector<const TabDescriptor *> tab_startup_rows(TabPhase phase);
