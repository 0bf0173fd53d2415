/*
 * Builds the French line shown for a Bluetooth error from a Qt error code and Qt's own message.
 * Both overloads of ble_error_text take the same path: the message is looked up in a small table
 * first, the switch on the code serves only when that finds nothing, and joined sets the two texts
 * together. The table is built once and not changed afterwards, so calls share no other state and
 * need no order.
 */
#include "link/ble_errors.h"

#include <QList>

#include <utility>

namespace {

// Brackets appear only when both parts hold text: "Appareil Bluetooth introuvable" and "x" give
// "Appareil Bluetooth introuvable (x)". Two empty parts give an empty string.
QString joined(const QString &french, const QString &qt_text)
{
    if (french.isEmpty())
        return qt_text;
    if (qt_text.isEmpty())
        return french;
    return QStringLiteral("%1 (%2)").arg(french, qt_text);
}

// Qt's backends sometimes file an error under a code that says less than
// its text (a missing adapter comes as an input-output error): the text's
// meaning goes first then.
QString french_for_qt_text(const QString &qt_text)
{
    // The keys must repeat Qt's wording to the letter; the first ends with a full stop, the others
    // do not.
    static const QList<std::pair<QString, QString>> known{
        {QStringLiteral("Cannot find valid Bluetooth adapter."), QStringLiteral("Aucun adaptateur Bluetooth utilisable")},
        {QStringLiteral("Cannot find local Bluetooth adapter"), QStringLiteral("Aucun adaptateur Bluetooth utilisable")},
        {QStringLiteral("Device is powered off"), QStringLiteral("Bluetooth éteint : allumez l'adaptateur")},
    };
    // The whole message must match, case included; only blanks around it are ignored. An empty
    // result sends the caller on to its switch.
    for (const auto &[qt, french] : known)
        if (qt_text.trimmed() == qt)
            return french;
    return {};
}

}  // namespace

QString ble_error_text(QBluetoothDeviceDiscoveryAgent::Error error, const QString &qt_text)
{
    using A = QBluetoothDeviceDiscoveryAgent;
    // NoError skips the lookup, so a message that comes with it gains no French meaning and is
    // returned as it is.
    QString french = error == A::NoError ? QString() : french_for_qt_text(qt_text);
    if (!french.isEmpty())
        return joined(french, qt_text);
    // With no default label, a compiler that checks enum switches can report an enumerator that
    // has no case. A value not listed leaves the French part empty.
    switch (error) {
    case A::InputOutputError:
        french = QStringLiteral("Erreur d'entrée-sortie de l'adaptateur Bluetooth");
        break;
    case A::PoweredOffError:
        french = QStringLiteral("Bluetooth éteint : allumez l'adaptateur");
        break;
    case A::InvalidBluetoothAdapterError:
        french = QStringLiteral("Aucun adaptateur Bluetooth utilisable");
        break;
    case A::UnsupportedPlatformError:
        french = QStringLiteral("Bluetooth LE non pris en charge sur ce système");
        break;
    case A::UnsupportedDiscoveryMethod:
        french = QStringLiteral("Recherche Bluetooth LE non prise en charge par l'adaptateur");
        break;
    case A::LocationServiceTurnedOffError:
        french = QStringLiteral("Service de localisation désactivé");
        break;
    case A::MissingPermissionsError:
        french = QStringLiteral("Autorisation Bluetooth manquante");
        break;
    case A::UnknownError:
        french = QStringLiteral("Erreur Bluetooth inconnue");
        break;
    case A::NoError:
        break;
    }
    return joined(french, qt_text);
}

QString ble_error_text(QLowEnergyController::Error error, const QString &qt_text)
{
    using C = QLowEnergyController;
    // A known message outranks the code here too: ConnectionError with "Device is powered off"
    // reads "Bluetooth éteint : allumez l'adaptateur (Device is powered off)".
    QString french = error == C::NoError ? QString() : french_for_qt_text(qt_text);
    if (!french.isEmpty())
        return joined(french, qt_text);
    switch (error) {
    case C::UnknownError:
        french = QStringLiteral("Erreur Bluetooth inconnue");
        break;
    case C::UnknownRemoteDeviceError:
        french = QStringLiteral("Appareil Bluetooth introuvable");
        break;
    case C::NetworkError:
        french = QStringLiteral("Erreur de lecture ou d'écriture Bluetooth");
        break;
    case C::InvalidBluetoothAdapterError:
        french = QStringLiteral("Aucun adaptateur Bluetooth utilisable");
        break;
    case C::ConnectionError:
        french = QStringLiteral("Connexion Bluetooth impossible");
        break;
    case C::AdvertisingError:
        french = QStringLiteral("Annonce Bluetooth impossible");
        break;
    case C::RemoteHostClosedError:
        french = QStringLiteral("Connexion fermée par l'appareil");
        break;
    case C::AuthorizationError:
        french = QStringLiteral("Accès refusé par l'appareil (autorisation)");
        break;
    case C::MissingPermissionsError:
        french = QStringLiteral("Autorisation Bluetooth manquante");
        break;
    case C::NoError:
        break;
    }
    return joined(french, qt_text);
}
