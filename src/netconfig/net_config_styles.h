#pragma once

// Button and band looks shared by the tool's window and dialogs.

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Yellow call to action, pale blue secondary; both grey when disabled.
QString netcfg_primary_button_style();
QString netcfg_secondary_button_style();
QString netcfg_small_button_style();
// A band of one colour with white bold text.
QLabel *netcfg_band(const QString &text, const QString &background, QWidget *parent);
