#pragma once

#include <QString>

// One controller of a batch firmware update, as the network explorer lists it.
// Texts hold "--" where the scan had no value; the description is empty when
// the controller gave none.
struct BatchTarget
{
    QString ip;
    QString sn = QStringLiteral("--");
    QString desc;
    QString fw_regul = QStringLiteral("--");
    QString crc_regul = QStringLiteral("--");
    QString fw_ble = QStringLiteral("--");
    QString crc_ble = QStringLiteral("--");
    QString boot_regul = QStringLiteral("--");
    QString boot_ble = QStringLiteral("--");
    QString fw_date = QStringLiteral("--");
};
