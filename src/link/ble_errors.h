#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QLowEnergyController>
#include <QString>

// Qt reports its Bluetooth errors in English only: these put the French
// meaning first and keep Qt's own text after it, in brackets, for support.
// An error without a French text, or Qt's text alone when it is empty,
// is given back as Qt wrote it.
QString ble_error_text(QBluetoothDeviceDiscoveryAgent::Error error, const QString &qt_text);
QString ble_error_text(QLowEnergyController::Error error, const QString &qt_text);
