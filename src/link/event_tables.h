#pragma once

#include <QString>

// The controller's event-log codes and the texts the tool shows for them.

// Event types (bits 5-7 of the event byte).
inline constexpr int TYP_INFO = 1;
inline constexpr int TYP_WARNING = 2;
inline constexpr int TYP_ERROR = 3;

// Event codes (bits 0-4 of the event byte).
inline constexpr int COD_PRM = 1;      // parameters
inline constexpr int COD_SCH = 2;      // time programs
inline constexpr int COD_CAL = 3;      // calendar
inline constexpr int COD_TRE = 4;      // return-air sensor
inline constexpr int COD_TSO = 5;      // supply-air sensor
inline constexpr int COD_TCO2 = 6;     // CO2 sensor
inline constexpr int COD_TCO = 7;      // change-over sensor
inline constexpr int COD_TAMB = 8;     // room sensor
inline constexpr int COD_TEMP = 9;     // temperature measurement
inline constexpr int COD_TERM = 10;    // room-unit connection
inline constexpr int COD_BLE = 11;     // BLE connection
inline constexpr int COD_TCP = 12;     // network connection
inline constexpr int COD_PMP = 13;     // motor, pump or condensation
inline constexpr int COD_SUM = 14;     // fault summary
inline constexpr int COD_FAN = 15;     // fan test mode
inline constexpr int COD_BACNET = 16;  // BACnet master
inline constexpr int COD_AO = 17;      // analogue output

struct EventTypeEntry
{
    int type;
    const char *text;  // UTF-8
};

struct EventDescriptionEntry
{
    int code;
    int type;
    int detail;
    const char *text;  // UTF-8
};

inline constexpr EventTypeEntry EVENT_TYPES[] = {
    {0, "None"},
    {1, "Information"},
    {2, "Warning"},
    {3, "Error"},
};

// Fault events and their ends share code and detail and differ in type.
inline constexpr EventDescriptionEntry EVENT_DESCRIPTIONS[] = {
    {1, 1, 0, "Modification des paramètres."},
    {1, 1, 1, "Sauvegarde des paramètres."},
    {1, 1, 2, "Réinitialisation des paramètres."},
    {2, 1, 0, "Fin du défaut de lecture des programmes horaires."},
    {2, 1, 1, "Effacement des programmes horaires."},
    {2, 2, 0, "Défaut de lecture des programmes horaires."},
    {3, 1, 0, "Modification du calendrier."},
    {3, 1, 1, "Effacement du calendrier."},
    {4, 1, 0, "Fin de défaut de mesure de la sonde de reprise."},
    {4, 2, 0, "Défaut de mesure de la sonde de reprise."},
    {5, 1, 0, "Fin de défaut de mesure de la sonde de soufflage."},
    {5, 2, 0, "Défaut de mesure de la sonde de soufflage."},
    {6, 1, 0, "Fin de défaut de mesure de la sonde de CO2."},
    {6, 2, 0, "Défaut de mesure de la sonde de CO2."},
    {7, 1, 0, "Fin de défaut de mesure de la sonde de change-over."},
    {7, 2, 0, "Défaut de mesure de la sonde de change-over."},
    {8, 1, 0, "Fin de défaut de mesure de la sonde d’ambiance."},
    {8, 2, 0, "Défaut de mesure de la sonde d’ambiance."},
    {9, 1, 0, "Fin du défaut de mesure de température."},
    {9, 2, 0, "Défaut de mesure de température."},
    {10, 1, 0, "Fin du défaut de connexion avec le thermostat."},
    {10, 2, 0, "Défaut de connexion avec le thermostat."},
    {11, 1, 0, "Fin du défaut de connexion avec le BLE."},
    {11, 3, 0, "Défaut de connexion avec le BLE."},
    {12, 1, 0, "Fin du défaut de connexion avec le réseau."},
    {12, 3, 0, "Défaut de connexion avec le réseau."},
    {13, 1, 0, "Fin du défaut moteur / pompe / condensation."},
    {13, 2, 0, "Défaut moteur / pompe / condensation."},
    {14, 1, 0, "Fin synthèse défauts."},
    {14, 2, 0, "Synthèse défauts."},
    {15, 1, 0, "Déclenchement du mode de test du ventilateur."},
    {16, 1, 0, "Connecté au régulateur Bacnet maître"},
    {16, 2, 0, "Perte de connexion avec le régulateur Bacnet maître"},
    {17, 1, 0, "Fin du défaut de sortie analogique."},
    {17, 3, 0, "Défaut de sortie analogique."},
};

// "Unknown (n)" for a type missing from EVENT_TYPES.
QString event_type_text(int type);
// "Événement inconnu" for a key missing from EVENT_DESCRIPTIONS.
QString event_description(int code, int type, int detail);
// "WARNING" for type 2, "ERROR" for type 3, "INFO" otherwise.
QString event_level_tag(int type);
