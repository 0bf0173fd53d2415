#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

// One controller found by the network scan. Texts hold "--" where the
// controller gave no valid reply to the read concerned.
struct ScannedDevice
{
    QString ip;
    QString sn;
    QString desc;  // empty when the description was not read
    QString mac_eth = QStringLiteral("--");
    QString mac_ble = QStringLiteral("--");
    QString fw_regul = QStringLiteral("--");
    QString fw_ble = QStringLiteral("--");
    QString boot_regul = QStringLiteral("--");
    QString boot_ble = QStringLiteral("--");
    QString fw_date = QStringLiteral("--");
    QString crc_regul = QStringLiteral("--");
    QString crc_ble = QStringLiteral("--");
    std::optional<quint16> bn_slave;   // P117, the controller's own BACnet id
    std::optional<quint16> bn_master;  // P118, its master's id

    bool operator==(const ScannedDevice &) const = default;
};

Q_DECLARE_METATYPE(ScannedDevice)
