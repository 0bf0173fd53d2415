#pragma once

// What the explorer's list and the configuration tool's list share: a table
// of controllers, one row each, and the way both windows reach the open
// control window.

#include <QString>
#include <QStringList>

#include <functional>

class Logger;
class QMainWindow;
class QTableWidget;
class QWidget;

// Rows of 30 px without a row header, read-only, one whole row selected at a
// time, alternating colours (a cell's own background shows on every row),
// never sorted. Widths, stretch and style are the caller's.
QTableWidget *make_device_table(int rows, const QStringList &headers, QWidget *parent);

// Column headers in white bold on the house blue.
QString device_table_header_style();

// The control window the provider names, if any; a provider that throws is
// logged and counts as none.
QMainWindow *provided_control_window(const std::function<QMainWindow *()> &provider, const Logger &log);
