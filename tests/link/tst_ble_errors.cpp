// Qt's Bluetooth errors reach the user in French, Qt's own text after it.

#include "folder_test_main.h"
#include "link/ble_errors.h"

#include <QtTest>

// Both tests are tables of an error code, the text Qt gives with it and the exact string expected
// from ble_error_text. Most rows let the code choose the French; a few show that certain Qt texts
// take priority over the code.
class TestBleErrors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void discovery_errors_data()
    {
        // The code travels as a plain int, and the test function casts it back to the enum.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("qt_text");
        QTest::addColumn<QString>("shown");
        using A = QBluetoothDeviceDiscoveryAgent;
        // The usual form is the French sentence, a space, then Qt's text unchanged in parentheses.
        QTest::newRow("no adapter") << int(A::InvalidBluetoothAdapterError)
                                    << "Cannot find valid Bluetooth adapter."
                                    << "Aucun adaptateur Bluetooth utilisable (Cannot find valid Bluetooth adapter.)";
        // Linux files a missing adapter under an input-output error: its text says what it is.
        QTest::newRow("no adapter as input-output") << int(A::InputOutputError)
                                                    << "Cannot find valid Bluetooth adapter."
                                                    << "Aucun adaptateur Bluetooth utilisable (Cannot find valid Bluetooth adapter.)";
        // The code says only unknown, but the text names the cause, so the result is the same as
        // for PoweredOffError in the next row.
        QTest::newRow("powered off as unknown") << int(A::UnknownError) << "Device is powered off"
                                                << "Bluetooth éteint : allumez l'adaptateur (Device is powered off)";
        QTest::newRow("powered off") << int(A::PoweredOffError) << "Device is powered off"
                                     << "Bluetooth éteint : allumez l'adaptateur (Device is powered off)";
        // Same code as the row with the missing adapter above, but this text names no cause, so
        // the code's own sentence is used.
        QTest::newRow("input-output") << int(A::InputOutputError) << "Input Output Error"
                                      << "Erreur d'entrée-sortie de l'adaptateur Bluetooth (Input Output Error)";
        QTest::newRow("platform") << int(A::UnsupportedPlatformError) << "Unsupported platform"
                                  << "Bluetooth LE non pris en charge sur ce système (Unsupported platform)";
        QTest::newRow("method") << int(A::UnsupportedDiscoveryMethod) << "Discovery method not supported"
                                << "Recherche Bluetooth LE non prise en charge par l'adaptateur "
                                   "(Discovery method not supported)";
        QTest::newRow("location") << int(A::LocationServiceTurnedOffError) << "Location service turned off"
                                  << "Service de localisation désactivé (Location service turned off)";
        QTest::newRow("permissions") << int(A::MissingPermissionsError) << "Missing permissions"
                                     << "Autorisation Bluetooth manquante (Missing permissions)";
        // An unknown error whose text is not recognised keeps the general sentence, unlike the
        // powered-off row with the same code.
        QTest::newRow("unknown") << int(A::UnknownError) << "Unknown error"
                                 << "Erreur Bluetooth inconnue (Unknown error)";
        // Without a Qt text the French sentence stands alone, with no parentheses.
        QTest::newRow("no Qt text") << int(A::PoweredOffError) << ""
                                    << "Bluetooth éteint : allumez l'adaptateur";
        // NoError has no French sentence: Qt's text comes back as it is, without parentheses.
        QTest::newRow("not an error") << int(A::NoError) << "NoError"
                                      << "NoError";
    }
    void discovery_errors()
    {
        QFETCH(int, error);
        QFETCH(QString, qt_text);
        QFETCH(QString, shown);
        // The cast selects the overload for discovery errors. The same number may mean something
        // else in the controller's enum, so the two tables cannot be merged.
        QCOMPARE(ble_error_text(QBluetoothDeviceDiscoveryAgent::Error(error), qt_text), shown);
    }

    void controller_errors_data()
    {
        // Carried as int for the same reason as in the discovery table.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("qt_text");
        QTest::addColumn<QString>("shown");
        using C = QLowEnergyController;
        // Qt words a missing adapter differently here, with "local" where discovery says "valid";
        // both lead to the same French sentence.
        QTest::newRow("no adapter") << int(C::InvalidBluetoothAdapterError)
                                    << "Cannot find local Bluetooth adapter"
                                    << "Aucun adaptateur Bluetooth utilisable (Cannot find local Bluetooth adapter)";
        // The text wins over the code again: UnknownError with this wording is reported as a
        // missing adapter.
        QTest::newRow("no adapter as unknown") << int(C::UnknownError) << "Cannot find local Bluetooth adapter"
                                               << "Aucun adaptateur Bluetooth utilisable (Cannot find local Bluetooth adapter)";
        QTest::newRow("unknown device") << int(C::UnknownRemoteDeviceError) << "Remote device cannot be found"
                                        << "Appareil Bluetooth introuvable (Remote device cannot be found)";
        // This text begins with the whole text of the next row, yet the French differs. For these
        // two the code decides, so matching on the words "trying to connect" would break one of
        // them.
        QTest::newRow("input-output") << int(C::NetworkError) << "Error occurred trying to connect to remote device."
                                      << "Erreur de lecture ou d'écriture Bluetooth "
                                         "(Error occurred trying to connect to remote device.)";
        QTest::newRow("connection") << int(C::ConnectionError) << "Error occurred trying to connect"
                                    << "Connexion Bluetooth impossible (Error occurred trying to connect)";
        QTest::newRow("advertising") << int(C::AdvertisingError) << "Error occurred trying to start advertising"
                                     << "Annonce Bluetooth impossible (Error occurred trying to start advertising)";
        QTest::newRow("closed") << int(C::RemoteHostClosedError) << "Remote device closed the connection"
                                << "Connexion fermée par l'appareil (Remote device closed the connection)";
        // The first parentheses belong to the French sentence; Qt's text still follows in its own
        // pair.
        QTest::newRow("authorization") << int(C::AuthorizationError) << "Failed to authorize on the remote device"
                                       << "Accès refusé par l'appareil (autorisation) "
                                          "(Failed to authorize on the remote device)";
        // Same French as for the discovery error, although Qt's text is slightly different.
        QTest::newRow("permissions") << int(C::MissingPermissionsError) << "Missing permissions error"
                                     << "Autorisation Bluetooth manquante (Missing permissions error)";
        // Qt capitalises this text differently from the discovery one; it is passed on unchanged.
        QTest::newRow("unknown") << int(C::UnknownError) << "Unknown Error"
                                 << "Erreur Bluetooth inconnue (Unknown Error)";
        QTest::newRow("no Qt text") << int(C::ConnectionError) << ""
                                    << "Connexion Bluetooth impossible";
        // As in discovery, a code that is not an error leaves Qt's text untouched.
        QTest::newRow("not an error") << int(C::NoError) << "NoError"
                                      << "NoError";
    }
    void controller_errors()
    {
        QFETCH(int, error);
        QFETCH(QString, qt_text);
        QFETCH(QString, shown);
        // The cast to the controller's enum selects the other overload, the one this table is
        // written for.
        QCOMPARE(ble_error_text(QLowEnergyController::Error(error), qt_text), shown);
    }
};

// As the class is defined in this .cpp file, its moc output has to be included after it, or the
// meta-object code for Q_OBJECT would not be linked.
ORVELA_TEST_MAIN_NO_WIDGETS(TestBleErrors)
#include "tst_ble_errors.moc"
