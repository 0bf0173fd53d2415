/*
 * Builds the controller's parameter table and five tables of polled values, and turns raw numbers
 * into labels and back. Small row helpers fill in the fields that follow from a number, so a table
 * line gives little more than what is particular to it. The tables are function-local statics,
 * built on the first call and then shared by reference, so another unit can ask for one during its
 * own static initialisation. The five poll tables meet in configs_list_table(), which
 * get_active_groups() walks, while the two status accessors read the StatusWord row of the
 * register table.
 */
#include "link/app_configs.h"

// Scans in list order and returns the label of the first entry with this raw value. A value the
// list does not hold gives nothing, so the caller has to choose what to show for a word outside
// the known choices.
std::optional<QString> choice_label(const ChoiceMap &map, int raw)
{
    for (const ChoiceEntry &c : map) {
        if (c.raw == raw)
            return c.label;
    }
    return std::nullopt;
}

// The reverse of choice_label(), by exact, case-sensitive comparison. Where two entries share a
// label, the first one wins: in RegimeProg both 0 and 255 read "Aucun", so 255 becomes "Aucun" but
// "Aucun" goes back to 0.
std::optional<int> choice_raw(const ChoiceMap &map, const QString &label)
{
    for (const ChoiceEntry &c : map) {
        if (c.label == label)
            return c.raw;
    }
    return std::nullopt;
}

// Pads to two digits: 1 gives P01, 50 gives P50 and 109 gives P109. base_row() and ip_row() both
// call it, so a row's code and the ip_peer that refers to it are spelled alike.
QString param_code(int number)
{
    return number < 100 ? QStringLiteral("P%1").arg(number, 2, 10, QLatin1Char('0'))
                        : QStringLiteral("P%1").arg(number);
}

// ---------------------------------------------------------------- parameters

namespace {

// No namespace-scope QString constants: the tables may be built during another
// unit's static initialisation.

ParamRow base_row(int n, const QString &type, const QString &title, const QString &desc,
                  const QString &range)
{
    ParamRow r;
    r.code = param_code(n);
    // The number alone fixes the place: the quotient by ten is the group and the remainder the
    // position in it. P50 lands in group 5, position 0, and P109 in group 10, position 9. conn
    // keeps the whole number, so 10 * group + gp_idx equals conn in each parameter row.
    r.group = n / 10;
    r.gp_idx = n % 10;
    r.conn = n;
    r.type = type;
    r.title = title;
    r.desc = desc;
    r.range = range;
    return r;
}

// A numeric parameter. min, max and step are in the unit the user reads, not in raw words: P01
// runs from 6 to 37.5 in steps of 0.5 °C, with its scale of 10 kept apart. The range argument is
// display text only; the numeric bounds do not come from it.
ParamRow raw_row(int n, const QString &unit, int scale, double min, double max, double step,
                 const QString &title, const QString &desc, const QString &range)
{
    ParamRow r = base_row(n, QStringLiteral("raw"), title, desc, range);
    r.unit = unit;
    r.scale = scale;
    r.min = min;
    r.max = max;
    r.step = step;
    return r;
}

// A parameter picked from a list. The list comes by value and is moved into the row, so one shared
// by several rows, such as noNc, is copied at the call and stays whole for the next. The unit,
// scale, bounds and step keep their ParamRow defaults.
ParamRow map_row(int n, const QString &title, const QString &desc, const QString &range,
                 ChoiceMap map)
{
    ParamRow r = base_row(n, QStringLiteral("map"), title, desc, range);
    r.map = std::move(map);
    return r;
}

// One half of an IPv4 address: the row stands for two of the four octets, and ip_peer names the
// row with the other two. The two rows of a pair must name each other, one as ip_msb and one as
// ip_lsb. P111, the last two octets, names P112, and P112, the first two, names P111. The range
// text speaks of the whole address, not of the half.
ParamRow ip_row(int n, bool msb, int peer, const QString &title, const QString &desc)
{
    ParamRow r = base_row(n, msb ? QStringLiteral("ip_msb") : QStringLiteral("ip_lsb"), title, desc,
                          QStringLiteral("Valeur min : 0.0.0.0. Valeur max : 255.255.255.255."));
    r.ip_peer = param_code(peer);
    return r;
}

// Lists the rows in rising parameter number, with gaps where a group has fewer than ten. Most
// titles and descriptions are plain string literals, which QString converts from UTF-8, so the
// compiler must read this source in that encoding for the accents, the degree sign and CO₂ to come
// out right.
std::vector<ParamRow> build_param_rows()
{
    const QString degC = QStringLiteral("°C");
    const QString pct = QStringLiteral("%");
    const QString sec = QStringLiteral("sec");
    const QString kPick = QStringLiteral("Sélectionner une valeur.");
    const QString kPickNoStop = QStringLiteral("Sélectionner une valeur");

    // Lists used by more than one row are named once, so that a change reaches them together:
    // sondeType serves P25 to P27, noNc P30 to P33, diMode P34 and P35, and diAlarm P36 and P37.
    const ChoiceMap sondeType = {{0, "Ni1000"}, {1, "0-10V"}, {2, "Sonde non-utilisée"}};
    const ChoiceMap noNc = {{0, "NO"}, {1, "NC"}};
    const ChoiceMap diMode = {{0, "INACTIF"}, {1, "ECO"}, {2, "CONFORT"}, {3, "ARRET"}};
    const ChoiceMap diAlarm = {{0, "INACTIF+ALARME"}, {1, "ARRET+ALARME"}};

    // Shared by P53 and P56, which hold the break point of the two signal sets P51 to P53 and P54
    // to P56. In the example the span is 100 - 20 = 80, 40% of it is 32, and adding the start of
    // 20 gives 52%.
    const QString bmExample =
        QStringLiteral("Point de cassure relatif entre le démarrage et la GV. Exemple : démarrage = 20%, GV=100% et paramètre = 40%, la vitesse correspondante est 20+0.4*(100-20)=52%.");

    std::vector<ParamRow> rows;
    // Exactly the number of rows pushed below, so the vector does not reallocate while it fills.
    // One row more would still work, at the cost of a reallocation.
    rows.reserve(85);

    // Group 0: setpoints
    rows.push_back(raw_row(1, degC, 10, 6, 37.5, 0.5, "Consigne confort chauffage",
                           "Température de consigne en régime confort, en mode chauffage.",
                           "Valeur min : consigne économie chauffage +0.5°C. Valeur max : consigne confort refroidissement -2.0°C. Résolution : 0.5°C"));
    // The fixed bounds keep the 2.0 °C that must separate the two comfort setpoints: P01 runs from
    // 6 to 37.5 and this row from 8 to 39.5. The live limits named in the range text depend on the
    // present value of other setpoints, which min and max cannot express.
    rows.push_back(raw_row(2, degC, 10, 8, 39.5, 0.5, "Consigne confort refroidissement",
                           "Température de consigne en régime confort, en mode refroidissement.",
                           "Valeur min : consigne confort chauffage +2.0°C. Valeur max : consigne économie refroidissement -0.5°C. Résolution : 0.5°C"));
    // The bounds are the outer ends of a chain of setpoints: 5.5 is the lowest frost setpoint, 5,
    // plus 0.5, and 37 is the highest heating comfort, 37.5, less 0.5.
    rows.push_back(raw_row(3, degC, 10, 5.5, 37, 0.5, "Consigne économie chauffage",
                           "Température de consigne en régime économie, en mode chauffage.",
                           "Valeur min : consigne hors-gel +0.5°C. Valeur max : consigne confort chauffage -0.5°C. Résolution : 0.5°C"));
    // The top of the chain: 40 is an absolute limit, and the 39.5 of P02 and P07 is that limit
    // less one step of 0.5.
    rows.push_back(raw_row(4, degC, 10, 8.5, 40, 0.5, "Consigne économie refroidissement",
                           "Température de consigne en régime économie, en mode refroidissement.",
                           "Valeur min : consigne confort refroidissement +0.5°C. Valeur max : 40°C. Résolution : 0.5°C"));
    rows.push_back(raw_row(5, degC, 10, 5, 39, 0.5, "Consigne hors-gel",
                           "Température minimale maintenue en régime hors-gel pour protéger l'installation.",
                           "Valeur min : 5°C. Valeur max : consigne économie chauffage -0.5°C. Résolution : 0.5°C"));
    // Lies between economy and comfort, half a degree from each: 5.5 + 0.5 = 6 at the bottom and
    // 37.5 - 0.5 = 37 at the top.
    rows.push_back(raw_row(6, degC, 10, 6, 37, 0.5, "Consigne pré-confort chauffage",
                           "Température de consigne en régime pré-confort, en mode chauffage.",
                           "Valeur min : consigne économie chauffage +0.5°C. Valeur max : consigne confort chauffage -0.5°C. Résolution : 0.5°C"));
    rows.push_back(raw_row(7, degC, 10, 8.5, 39.5, 0.5, "Consigne pré-confort refroidissement",
                           "Température de consigne en régime pré-confort, en mode refroidissement.",
                           "Valeur min : consigne confort refroidissement +0.5°C. Valeur max : consigne économie refroidissement -0.5°C. Résolution : 0.5°C"));

    // Group 1: room terminal
    rows.push_back(raw_row(10, degC, 10, 0, 9, 0.5, "Plage de réglage consignes confort",
                           "Décalage maximal de la consigne confort autorisé depuis le terminal, en plus ou en moins.",
                           "Valeur min : 0°C. Valeur max : 9°C. Résolution : selon le pas de réglage (P11)."));
    // Numeric, yet with only two possible values, 0.5 and 1, which is why its range text asks the
    // user to pick one. P10 refers to this setting for its own resolution.
    rows.push_back(raw_row(11, degC, 10, 0.5, 1, 0.5, "Pas de réglage consignes confort",
                           "Décalage de la consigne à chaque appui sur les touches + et - du terminal.", kPick));
    rows.push_back(map_row(12, "Régime de fonctionnement activé par la touche présence",
                           "Régime appliqué quand l'utilisateur appuie sur la touche présence en régime confort.", kPick,
                           {{0, "CONFORT->ARRET"}, {1, "CONFORT->HORS-GEL"}, {2, "CONFORT->ECO"}, {3, "CONFORT->PRE-CONFORT"}}));
    // Numbering starts at 1 here and in P14. A raw 0 has no label, so choice_label() gives nothing
    // for it.
    rows.push_back(map_row(13, "Température affichée sur le terminal",
                           "Valeur affichée en permanence sur l'écran du terminal utilisateur.", kPick,
                           {{1, "Affichage consigne"}, {2, "Affichage température mesurée"}, {3, "Pas d'affichage"}}));
    rows.push_back(map_row(14, "Affichage de la valeur de décalage de la consigne",
                           "Affichage du terminal et action de ses touches + et -.", kPick,
                           {{1, "Pas affichée"}, {2, "Affichage décalage + barre graphe"}, {3, "Affichage consigne + barre graphe"}, {4, "Modification consigne"}}));

    // Group 2: sensors
    rows.push_back(map_row(20, "Sélection sonde de température (si application air recyclé)",
                           "Sonde prise en compte par la régulation en application air recyclé.", kPick,
                           {{0, "Priorité sonde reprise"}, {1, "Priorité sonde d'ambiance"}}));
    // Shared by the four calibration rows P21 to P24. Steps of 0.1 from -9.9 to 9.9 make 199
    // settings, zero included, and a scale of 10 keeps the one decimal they need.
    const QString calRange = QStringLiteral("Valeur min : -9.9°C. Valeur max : 9.9°C. Résolution: 0.1°C.");
    rows.push_back(raw_row(21, QString(), 10, -9.9, 9.9, 0.1, "Etalonnage de la sonde S1 (sonde de reprise)",
                           "Correction ajoutée à la mesure de la sonde de reprise.", calRange));
    rows.push_back(raw_row(22, QString(), 10, -9.9, 9.9, 0.1, "Etalonnage de la sonde S2 (sonde de soufflage)",
                           "Correction ajoutée à la mesure de la sonde de soufflage.", calRange));
    rows.push_back(raw_row(23, QString(), 10, -9.9, 9.9, 0.1, "Etalonnage de la sonde d'ambiance",
                           "Correction ajoutée à la mesure de la sonde d'ambiance.", calRange));
    rows.push_back(raw_row(24, QString(), 10, -9.9, 9.9, 0.1, "Etalonnage de la sonde de qualité de l'air (CO₂)",
                           "Correction ajoutée à la mesure de la sonde de CO₂.", calRange));
    rows.push_back(map_row(25, "Choix de sonde raccordée à l'entrée AI1",
                           "Type de sonde raccordée sur l'entrée analogique AI1.", kPickNoStop, sondeType));
    rows.push_back(map_row(26, "Choix de sonde raccordée à l'entrée AI2",
                           "Type de sonde raccordée sur l'entrée analogique AI2.", kPickNoStop, sondeType));
    rows.push_back(map_row(27, "Choix de sonde raccordée à l'entrée AI3",
                           "Type de sonde raccordée sur l'entrée analogique AI3.", kPickNoStop, sondeType));
    // The same input can carry a supply air temperature or a CO₂ level. ai_config_table() has a
    // row for each reading, AI1_soufflage in °C and AI1_CO2 in ppm.
    rows.push_back(map_row(28, "Fonctionnalité de l'entrée AI1",
                           "Utilisation de l'entrée AI1 : mesure de soufflage ou mesure de CO₂.", kPickNoStop,
                           {{0, "Sonde soufflage"}, {1, "Sonde CO₂"}}));

    // Group 3: digital inputs
    rows.push_back(map_row(30, "Sens d'action du contact auxiliaire sur l'entrée DI1 (porte/présence)",
                           "Contact normalement ouvert (NO) ou normalement fermé (NC) sur l'entrée DI1.", kPickNoStop, noNc));
    rows.push_back(map_row(31, "Sens d'action du contact auxiliaire sur l'entrée DI2 (fenêtre)",
                           "Contact normalement ouvert (NO) ou normalement fermé (NC) sur l'entrée DI2.", kPickNoStop, noNc));
    rows.push_back(map_row(32, "Sens d'action du contact auxiliaire sur l'entrée DI3 (défaut pompe / moteur / condensation)",
                           "Contact normalement ouvert (NO) ou normalement fermé (NC) sur l'entrée DI3.", kPickNoStop, noNc));
    rows.push_back(map_row(33, "Sens d'action du contact auxiliaire sur l'entrée DI4 (syntèse de défaut)",
                           "Contact normalement ouvert (NO) ou normalement fermé (NC) sur l'entrée DI4.", kPickNoStop, noNc));
    rows.push_back(map_row(34, "Fonction de l'entrée DI1 (porte/présence)",
                           "Régime appliqué quand le contact de l'entrée DI1 est actif.", kPickNoStop, diMode));
    rows.push_back(map_row(35, "Fonction de l'entrée DI2 (fenêtre)",
                           "Régime appliqué quand le contact de l'entrée DI2 est actif.", kPickNoStop, diMode));
    rows.push_back(map_row(36, "Fonction de l'entrée DI3 (défaut pompe / moteur / condensation)",
                           "Action quand le contact de l'entrée DI3 signale un défaut.", kPickNoStop, diAlarm));
    rows.push_back(map_row(37, "Fonction de l'entrée DI4 (synthèse de défaut)",
                           "Action quand le contact de l'entrée DI4 signale un défaut.", kPickNoStop, diAlarm));

    // Group 4: fan
    rows.push_back(map_row(40, "Nombre de vitesses de ventilation", QString(), kPickNoStop,
                           {{0, "3 vitesses tout régimes"}, {1, "3 vitesses en confort / 2 vitesses en réduit"}}));
    rows.push_back(map_row(41, "Ventilation en zone neutre", QString(), kPickNoStop,
                           {{0, "Arrêt ventilation tous régimes"},
                            {1, "Relances périodiques en confort / arrêt en éco/hors-gel"},
                            {2, "Relances périodiques tous régimes"},
                            {3, "Ventilation permanente en confort / arrêt en éco/hors-gel"},
                            {4, "Ventilation permanente en confort / relances périodiques en éco/hors-gel"},
                            {5, "Ventilation permanente en confort froid / arrêt en confort chaud, en éco/hors-gel"},
                            {6, "Ventilation permanente en confort froid / relances périodiques en confort chaud, en éco/hors-gel"},
                            {7, "Ventilation permanente en confort froid / relances périodiques en confort chaud / arrêt en éco/hors-gel"}}));
    rows.push_back(map_row(42, "Type de ventilation", QString(), kPickNoStop, {{0, "3 étages"}, {1, "0/10V"}}));
    // Shared by P43 to P48. Each speed has a start threshold and, three numbers later, a stop
    // threshold: speed 2 pairs P44 with P47. These rows do not tie the two together, so each can
    // take the full range on its own.
    const QString fanRange = QStringLiteral("Valeur min : 0. Valeur max : 121. Résolution : 1.");
    rows.push_back(raw_row(43, QString(), 1, 0, 121, 1, "Vitesse ventilateur 1 activée",
                           "Demande de la régulation à partir de laquelle la vitesse 1 est enclenchée.", fanRange));
    rows.push_back(raw_row(44, QString(), 1, 0, 121, 1, "Vitesse ventilateur 2 activée",
                           "Demande de la régulation à partir de laquelle la vitesse 2 est enclenchée.", fanRange));
    rows.push_back(raw_row(45, QString(), 1, 0, 121, 1, "Vitesse ventilateur 3 activée",
                           "Demande de la régulation à partir de laquelle la vitesse 3 est enclenchée.", fanRange));
    rows.push_back(raw_row(46, QString(), 1, 0, 121, 1, "Vitesse ventilateur 1 arrêtée",
                           "Demande de la régulation en dessous de laquelle la vitesse 1 est arrêtée.", fanRange));
    rows.push_back(raw_row(47, QString(), 1, 0, 121, 1, "Vitesse ventilateur 2 arrêtée",
                           "Demande de la régulation en dessous de laquelle la vitesse 2 est arrêtée.", fanRange));
    rows.push_back(raw_row(48, QString(), 1, 0, 121, 1, "Vitesse ventilateur 3 arrêtée",
                           "Demande de la régulation en dessous de laquelle la vitesse 3 est arrêtée.", fanRange));
    // The text for the plain 0 to 100% rows, used from P49 as far as P83. Rows with a narrower
    // range, such as P92, need a text of their own.
    const QString pctRange = QStringLiteral("Valeur min : 0%. Valeur max : 100%. Résolution : 1%.");
    rows.push_back(raw_row(49, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - PV manu",
                           "Signal du moteur brushless en petite vitesse manuelle.", pctRange));
    // The group follows from the number and not from the place in this list: 50 / 10 is 5, so this
    // row belongs to group 5, position 0, with P51 to P56.
    rows.push_back(raw_row(50, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - MV manu",
                           "Signal du moteur brushless en moyenne vitesse manuelle.", pctRange));

    // Group 5: fan (continued)
    rows.push_back(raw_row(51, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - GV manu et auto",
                           "Moteur brushless : signal en grande vitesse, manuelle et automatique. Vanne 0/10V : signal maximal de la vanne 1.",
                           pctRange));
    rows.push_back(raw_row(52, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - algo vitesses auto",
                           "Moteur brushless : signal de démarrage en vitesse automatique. Vanne 0/10V : signal minimal de la vanne 1.",
                           pctRange));
    rows.push_back(raw_row(53, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - algo vitesses auto", bmExample, pctRange));
    rows.push_back(raw_row(54, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - GV manu et auto",
                           "Moteur brushless : signal en grande vitesse, manuelle et automatique. Vanne 0/10V : signal maximal de la vanne 2.",
                           pctRange));
    rows.push_back(raw_row(55, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - algo vitesses auto",
                           "Moteur brushless : signal de démarrage en vitesse automatique. Vanne 0/10V : signal minimal de la vanne 2.",
                           pctRange));
    rows.push_back(raw_row(56, pct, 1, 0, 100, 1, "Moteur Brushless 0/10V - algo vitesses auto", bmExample, pctRange));

    // Group 6: air damper / CO2
    rows.push_back(raw_row(60, pct, 1, 0, 100, 1, "Lecture minimale acceptable du capteur de CO₂ (signal 0-10V)",
                           "Signal du capteur de CO₂ en dessous duquel la mesure est considérée comme invalide.", pctRange));
    // The limits P60 to P62 are percentages of the 0-10 V sensor signal and not ppm: a setting of
    // 45 means 4.5 V. A reading below P60 or above P61 counts as invalid, so the P62 threshold is
    // of use only between those two.
    rows.push_back(raw_row(61, pct, 1, 0, 100, 1, "Lecture maximale acceptable du capteur de CO₂ (signal 0-10V)",
                           "Signal du capteur de CO₂ au-dessus duquel la mesure est considérée comme invalide.", pctRange));
    rows.push_back(raw_row(62, pct, 1, 0, 100, 1, "Seuil de concentration de CO₂ pour commencer la ventilation (signal 0-10V)",
                           "Signal du capteur de CO₂ à partir duquel la ventilation est enclenchée.", pctRange));

    // Group 7: unit
    rows.push_back(map_row(70, "Fonctionnement batterie électrique", QString(), kPick,
                           {{0, "Interdit"}, {1, "Chauffage principal uniquement"}, {2, "Chauffage d'appoint uniquement"}, {3, "Chauffage principal + appoint"}}));
    rows.push_back(map_row(71, "Code d'application",
                           "Configuration hydraulique et électrique de l'appareil.", kPick,
                           {{0, "2 TUBES"}, {1, "2 TUBES/2 FILS"}, {2, "4 TUBES"}, {3, "4 TUBES/2 FILS"}}));
    rows.push_back(map_row(72, "Fonctionnement batterie eau chaude",
                           "Commande de la batterie eau chaude : régulée (dynamique) ou à ouverture fixe (statique).", kPick,
                           {{0, "Dynamique"}, {1, "Statique"}}));
    rows.push_back(raw_row(73, pct, 1, 0, 100, 1, "Fonctionnement statique",
                           "Ouverture de la vanne eau chaude en fonctionnement statique.", pctRange));
    // Choices 1 and 2 work in opposite directions: 1 stores the present settings over the factory
    // values, 2 brings the factory values back. Exchanging their numbers would turn a restore into
    // an overwrite.
    rows.push_back(map_row(74, "Retour aux réglages usine",
                           "Enregistre les réglages actuels comme valeurs usine, ou rétablit les valeurs usine.", kPick,
                           {{0, "Normal"}, {1, "Sauvegarde des paramètres comme valeur usine"}, {2, "Retour aux valeurs usine"}}));
    // The value is a sum of three flags: 1 for heating water, 2 for cooling water and 4 for the
    // electric heater. 5 is therefore 4 + 1, heating and electric, and 7 allows the three
    // together. The polled Auth row uses the same coding with other labels.
    rows.push_back(map_row(75, "Réglage des autorisations de fonctionnement",
                           "Modes de fonctionnement autorisés pour l'appareil.", kPick,
                           {{0, "Aucune"}, {1, "Chaud"}, {2, "Froid"}, {3, "Chaud/froid"}, {4, "Batterie électrique"}, {5, "Chaud/batterie électrique"}, {6, "Froid/batterie électrique"}, {7, "Chaud/froid/batterie électrique"}}));

    // Group 8: electric heater
    rows.push_back(raw_row(80, sec, 1, 0, 300, 5, "Durée du cycle batterie électrique",
                           "Période de modulation de la batterie électrique.",
                           "Valeur min : 0 sec. Valeur max : 300 sec. Résolution : 5 sec."));
    // P81 to P83 cap the electric heater at the low, middle and high fan speed in turn, so each
    // speed has its own limit.
    rows.push_back(raw_row(81, pct, 1, 0, 100, 1, "Seuil limitation batterie électrique en PV",
                           "Puissance maximale de la batterie électrique en petite vitesse.", pctRange));
    rows.push_back(raw_row(82, pct, 1, 0, 100, 1, "Seuil limitation batterie électrique en MV",
                           "Puissance maximale de la batterie électrique en moyenne vitesse.", pctRange));
    rows.push_back(raw_row(83, pct, 1, 0, 100, 1, "Seuil limitation batterie électrique en GV",
                           "Puissance maximale de la batterie électrique en grande vitesse.", pctRange));

    // Group 9: valves
    rows.push_back(map_row(90, "Type de commande moteur thermique",
                           "Signal de commande des vannes.", kPick, {{0, "TOR"}, {1, "PWM"}, {2, "0/10V"}}));
    rows.push_back(raw_row(91, sec, 1, 0, 300, 5, "Temps de préchauffage vanne",
                           "Durée de préchauffage du moteur thermique avant l'ouverture de la vanne.",
                           "Valeur min : 0 sec. Valeur max : 300 sec. Résolution : 5 sec."));
    const QString pct10Range = QStringLiteral("Valeur min : 10%. Valeur max : 100%. Résolution : 1%.");
    rows.push_back(raw_row(92, pct, 1, 10, 100, 1, "Pourcentage de chauffe à 0%",
                           "Rapport cyclique du moteur thermique pour une demande de 0%.", pct10Range));
    rows.push_back(raw_row(93, pct, 1, 10, 100, 1, "Pourcentage de chauffe à 100%",
                           "Rapport cyclique du moteur thermique pour une demande de 100%.", pct10Range));
    // Starts at 5 where the preheating time P91 starts at 0: a preheating time of zero just means
    // none, whereas a base period needs some length. With steps of 5 the bounds 5 and 300 both
    // fall on the grid.
    rows.push_back(raw_row(94, sec, 1, 5, 300, 5, "Base de temps ouverture de vanne",
                           "Période de base de la commande d'ouverture de la vanne.",
                           "Valeur min : 5 sec. Valeur max : 300 sec. Résolution : 5 sec."));

    // Group 10: regulation
    rows.push_back(map_row(100, "Régulation sur l'air ou sur l'eau", QString(), kPick,
                           {{0, "Régulation sur l'air"}, {1, "Régulation sur l'eau"}}));
    // Choice 5 makes the result depend on another parameter, the permissions in P75, so the two
    // have to be read together.
    rows.push_back(map_row(101, "Fonction entrée 'change-over'", QString(), kPick,
                           {{0, "Non-utilisé"}, {1, "Local: Sonde"}, {2, "Local: TOR"}, {3, "Présence eau chaude"}, {4, "Présence eau froide"}, {5, "Selon autorisation (P75)"}}));
    // The ranges of P102 and P103 meet at zero, 0 to 20 above and -20 to 0 below, so within these
    // bounds the lower threshold cannot pass the upper one.
    rows.push_back(raw_row(102, degC, 10, 0, 20, 0.5, "Seuil supérieur de change-over local",
                           "Écart de température au-dessus duquel l'eau est considérée comme chaude.",
                           "Valeur min : 0°C. Valeur max : 20°C. Résolution : 1°C."));
    rows.push_back(raw_row(103, degC, 10, -20, 0, 0.5, "Seuil inférieur de change-over local",
                           "Écart de température en dessous duquel l'eau est considérée comme froide.",
                           "Valeur min : -20°C. Valeur max : 0°C. Résolution : 1°C."));
    // The numbers follow a pattern: 1 to 4 are the inputs D1 to D4, 5 is the comfort regime, and 6
    // to 9 are an input together with comfort, that is the input number plus 5. D2 with comfort is
    // 2 + 5 = 7.
    rows.push_back(map_row(104, "Synchronisation sortie libre", QString(), kPick,
                           {{0, "Inactif"}, {1, "Synchronisation sur entrée D1"}, {2, "Synchronisation sur entrée D2"}, {3, "Synchronisation sur entrée D3"}, {4, "Synchronisation sur entrée D4"}, {5, "Synchronisation sur régime CONFORT"}, {6, "Synchronisation sur entrée D1 et CONFORT"}, {7, "Synchronisation sur entrée D2 et CONFORT"}, {8, "Synchronisation sur entrée D3 et CONFORT"}, {9, "Synchronisation sur entrée D4 et CONFORT"}}));
    rows.push_back(raw_row(105, QStringLiteral("K"), 1, 1, 30, 1, "Bande P",
                           "Bande proportionnelle de la régulation PI.",
                           "Valeur min : 1K. Valeur max : 30K. Résolution : 1K."));
    rows.push_back(raw_row(106, QStringLiteral("min"), 1, 0, 120, 1, "Temps I",
                           "Temps d'intégration de la régulation PI.",
                           "Valeur min : 0 min. Valeur max : 120 min. Résolution : 1 min."));
    rows.push_back(map_row(107, "Type d'application", QString(), kPick, {{0, "Soufflage"}, {1, "Air recyclé"}}));
    rows.push_back(raw_row(108, degC, 10, 25, 40, 0.5, "Température de soufflage : limite mode chaud",
                           "Température maximale de l'air soufflé en mode chaud.",
                           "Valeur min : 30°C. Valeur max : 50°C. Résolution : 1°C."));
    rows.push_back(raw_row(109, degC, 10, 8, 18, 0.5, "Température de soufflage : limite mode froid",
                           "Température minimale de l'air soufflé en mode froid.",
                           "Valeur min : 8°C. Valeur max : 18°C. Résolution : 0.5°C."));

    // Group 11: communication
    rows.push_back(map_row(110, "Adressage IP",
                           "Adresse IP réglée par P111 à P116 (statique) ou attribuée par le réseau (dynamique).", kPick,
                           {{0, "Statique"}, {1, "Dynamique"}}));
    // The two halves of an address share one title, so only the description and the type tell them
    // apart. These six rows matter when P110 is 0, static addressing.
    const QString ipTitle = QStringLiteral("Adresse IP statique (si P110=Statique)");
    const QString maskTitle = QStringLiteral("Masque de sous-réseau (si P110=Statique)");
    const QString gwTitle = QStringLiteral("Passerelle par défaut (si P110=Statique)");
    rows.push_back(ip_row(111, false, 112, ipTitle, "Deux derniers octets de l'adresse IP statique."));
    rows.push_back(ip_row(112, true, 111, ipTitle, "Deux premiers octets de l'adresse IP statique."));
    rows.push_back(ip_row(113, false, 114, maskTitle, "Deux derniers octets du masque de sous-réseau."));
    rows.push_back(ip_row(114, true, 113, maskTitle, "Deux premiers octets du masque de sous-réseau."));
    rows.push_back(ip_row(115, false, 116, gwTitle, "Deux derniers octets de la passerelle par défaut."));
    rows.push_back(ip_row(116, true, 115, gwTitle, "Deux premiers octets de la passerelle par défaut."));
    // 65535 is the largest number an unsigned 16-bit word can hold. Scale and step are 1, so the
    // identifier is kept as it is.
    const QString bacRange = QStringLiteral("Valeur min : 0. Valeur max : 65535.");
    rows.push_back(raw_row(117, QString(), 1, 0, 65535, 1, "ID BACnet (DOI)",
                           "Identifiant BACnet de l'appareil (Device Object Identifier).", bacRange));
    rows.push_back(raw_row(118, QString(), 1, 0, 65535, 1, "ID BACnet du régulateur maître",
                           "Identifiant BACnet du régulateur maître de l'appareil.", bacRange));
    rows.push_back(map_row(119, "Bluetooth", "Active ou désactive la liaison Bluetooth de l'appareil.", kPick,
                           {{0, "Désactivé"}, {1, "Activé"}}));

    // Group 12: other
    rows.push_back(map_row(120, "Liaison debug", QString(), kPick, {{0, "INACTIF"}, {1, "ESCLAVE"}, {2, "MAITRE"}}));

    return rows;
}

}  // namespace

// Built on the first call. C++ lets one thread build a local static while others wait for it, and
// later calls return the same object, so callers can keep the reference while the program runs.
const ParamTable &param_config_table()
{
    static const ParamTable table(build_param_rows());
    return table;
}

// The numbers here must agree with the group that base_row() derives, the parameter number divided
// by ten. The present rows fill groups 0 to 12; a parameter numbered 130 would need an entry for
// 13.
const std::vector<ParamGroupTitle> &param_group_titles_table()
{
    static const std::vector<ParamGroupTitle> titles = {
        {0, "Consignes de température"},
        {1, "Réglage terminal utilisateur"},
        {2, "Réglage des sondes"},
        {3, "Réglage des entrées numériques"},
        {4, "Réglage ventilation"},
        {5, "Réglage ventilation (suite)"},
        {6, "Réglage volet d'air"},
        {7, "Réglage UT"},
        {8, "Réglage batterie électrique"},
        {9, "Réglage vannes"},
        {10, "Réglage régulation"},
        {11, "Réglage communication"},
        {12, "Autre"},
    };
    return titles;
}

// Looks the number up rather than using it as an index, so a group outside the list, such as 13,
// gives nothing instead of a read past the end.
std::optional<QString> param_group_title(int group)
{
    for (const ParamGroupTitle &t : param_group_titles_table()) {
        if (t.group == group)
            return t.title;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- poll tables

namespace {

// The base of the numeric rows. conn is passed apart from group and idx because the input and
// output tables do not follow the 10 * group + idx rule, and some rows have none at all. Without a
// type argument the type stays empty, as in the analogue input and output tables; analog_row()
// sets it to "analog".
PollRow number_row(const QString &name, int group, int idx, std::optional<int> conn, int scale,
                   const QString &unit, const QString &desc, const QString &type = QString())
{
    PollRow r;
    r.name = name;
    r.group = group;
    r.gp_idx = idx;
    r.conn = conn;
    r.type = type;
    r.scale = scale;
    r.unit = unit;
    r.desc = desc;
    return r;
}

// A numeric register whose conn follows from its place: Tco, group 2 and position 3, gets 23. With
// its scale of 100, a word of 2150 stands for 21.50 °C.
PollRow analog_row(const QString &name, int group, int idx, int scale, const QString &unit,
                   const QString &desc)
{
    return number_row(name, group, idx, 10 * group + idx, scale, unit, desc, QStringLiteral("analog"));
}

// The labelled counterpart of number_row(): the word is read through the map, so unit and scale
// keep their PollRow defaults. conn may be empty, which the digital inputs use.
PollRow choice_row(const QString &name, int group, int idx, std::optional<int> conn, ChoiceMap map,
                   const QString &desc)
{
    PollRow r;
    r.name = name;
    r.group = group;
    r.gp_idx = idx;
    r.conn = conn;
    r.type = QStringLiteral("map");
    r.map = std::move(map);
    r.desc = desc;
    return r;
}

// A choice row for the register table, with conn derived as in analog_row(): Presence, group 3 and
// position 3, gets 33. The output rows call choice_row() directly because their conn has another
// numbering.
PollRow reg_choice(const QString &name, int group, int idx, ChoiceMap map, const QString &desc)
{
    return choice_row(name, group, idx, 10 * group + idx, std::move(map), desc);
}

// One flag inside a shared register. Several rows may have the same group, idx and conn and differ
// in bit alone: OuverPorte and OuverFenetre both sit in group 4, position 2, conn 42, as bits 0
// and 1. A lookup by conn would therefore not tell them apart; name and bit do.
PollRow bit_row(const QString &name, int group, int idx, int bit, const QString &desc)
{
    PollRow r;
    r.name = name;
    r.group = group;
    r.gp_idx = idx;
    r.conn = 10 * group + idx;
    r.type = QStringLiteral("bit");
    r.bit = bit;
    r.desc = desc;
    return r;
}

QString unit_degc() { return QStringLiteral("°C"); }
QString unit_ppm() { return QStringLiteral("ppm"); }
QString unit_pct() { return QStringLiteral("%"); }

}  // namespace

// The inputs take positions 0 to 3 of group 0 and have no conn. AI1 fills two positions, one for
// each use of the input: a temperature in hundredths of a degree, and a CO₂ level in whole ppm
// with a scale of 1.
const PollTable &ai_config_table()
{
    static const PollTable table({
        number_row("AI1_soufflage", 0, 0, std::nullopt, 100, unit_degc(), "AI1 : Sonde soufflage"),
        number_row("AI1_CO2", 0, 1, std::nullopt, 1, unit_ppm(), "AI1 : Sonde CO₂"),
        number_row("AI2_reprise", 0, 2, std::nullopt, 100, unit_degc(), "AI2 : Sonde reprise"),
        number_row("AI3_changeover", 0, 3, std::nullopt, 100, unit_degc(), "AI3 : Sonde/contact change-over"),
    });
    return table;
}

// Positions 0 to 3 of group 1, with conn 7 to 10 following on from the digital outputs' 1 to 6.
// The register rule would give AO1 the number 10, so conn is written out. A scale of 1000 turns a
// word of 5000 into 5, read as volts.
const PollTable &ao_config_table()
{
    // Word in millivolts; the "%" unit is historical, readers take the number as volts.
    static const PollTable table({
        number_row("AO1_vanne1", 1, 0, 7, 1000, unit_pct(), "AO1: Vanne 1 0-10V"),
        number_row("AO2_vanne2", 1, 1, 8, 1000, unit_pct(), "AO2: Vanne 2 0-10V"),
        number_row("AO3_ventil", 1, 2, 9, 1000, unit_pct(), "AO3: Ventilateur 0-10V"),
        number_row("AO4_volet", 1, 3, 10, 1000, unit_pct(), "AO4: Volet d'air 0-10V"),
    });
    return table;
}

// Positions 4 to 7 of group 1, right after the four analogue outputs, so the two tables share a
// group without overlapping. Like the analogue inputs, these rows have no conn.
const PollTable &di_config_table()
{
    const ChoiceMap act = {{0, "INACTIF"}, {1, "ACTIF"}};
    static const PollTable table({
        choice_row("DI1_porte", 1, 4, std::nullopt, act, "DI1: Contact porte"),
        choice_row("DI2_fenetre", 1, 5, std::nullopt, act, "DI2: Contact fenêtre"),
        choice_row("DI3_pompe", 1, 6, std::nullopt, act, "DI3: Défaut pompe/moteur/condensation"),
        choice_row("DI4_defauts", 1, 7, std::nullopt, act, "DI4: Synthèse défauts"),
    });
    return table;
}

// Rows are listed by output number and conn runs with it from 1 to 6, but idx does not: DO2 is at
// position 7 and DO4 at position 5. Position and conn have to be kept apart, since deriving one
// from the other would swap the low and high fan speeds. These conn values also occur among the
// parameters (P01 has 1), so a number says little without its table.
const PollTable &do_config_table()
{
    // Group 0 holds DO1, DO4, DO3, DO2, DO5, DO6 at positions 4-9.
    const ChoiceMap onOff = {{0, "OFF"}, {1, "ON"}};
    static const PollTable table({
        choice_row("DO1_batElec", 0, 4, 1, onOff, "DO1: Batterie électrique"),
        choice_row("DO2_ventilPV", 0, 7, 2, onOff, "DO2: Ventilateur petite vitesse"),
        choice_row("DO3_ventilMV", 0, 6, 3, onOff, "DO3: Ventilateur moyenne vitesse"),
        choice_row("DO4_ventilGV", 0, 5, 4, onOff, "DO4: Ventilateur grande vitesse"),
        choice_row("DO5_vanne1", 0, 8, 5, onOff, "DO5: Vanne 1 TOR/PWM"),
        choice_row("DO6_vanne2", 0, 9, 6, onOff, "DO6: Vanne 2 TOR/PWM"),
    });
    return table;
}

namespace {

// The register rows cover groups 2 to 5, after the inputs and outputs in groups 0 and 1. Apart
// from the status word, they come from helpers that set conn to 10 * group + idx, so moving a row
// to another position changes its conn too.
std::vector<PollRow> build_reg_rows()
{
    const ChoiceMap onOff = {{0, "OFF"}, {1, "ON"}};
    const QString kDegC = unit_degc(), kPpm = unit_ppm(), kPct = unit_pct();
    const ChoiceMap link = {{0, "Déconnecté"}, {1, "Connecté"}};

    // Filled by hand because no helper sets the two error lists. conn has to be kept in step with
    // group and idx: 10 * 4 + 1 = 41. The name is a key as well: status_ai_errors() and
    // status_temp_errors() find the row by it.
    PollRow status;
    status.name = QStringLiteral("StatusWord");
    status.group = 4;
    status.gp_idx = 1;
    status.conn = 41;
    status.type = QStringLiteral("status_word");
    status.desc = QStringLiteral("Status/erreurs sondes");
    // Entry 6 names two rows because AI1 has two, one for temperature and one for CO₂, so a single
    // error concerns both. The names are those of ai_config_table() and have to be changed
    // together with it.
    status.ai_errors = {
        {6, {QStringLiteral("AI1_soufflage"), QStringLiteral("AI1_CO2")}},
        {7, {QStringLiteral("AI2_reprise")}},
        {8, {QStringLiteral("AI3_changeover")}},
    };
    // The names are those of register rows below, but the numbers are not their positions: Tso is
    // 2 here and position 4 in group 2, while Tco is 4 here and position 3 there.
    status.temp_errors = {
        {0, QStringLiteral("Tamb")},
        {1, QStringLiteral("Tre")},
        {2, QStringLiteral("Tso")},
        {3, QStringLiteral("Tco2")},
        {4, QStringLiteral("Tco")},
    };

    // The start time takes two rows, StartTimeLSB at 48 and StartTimeMSB at 49, each shown as its
    // own number. RegimeProg lists 255 beside 0 under the same label, so both words show as
    // "Aucun". The rows with an empty description have only their name to show.
    return {
        analog_row("Tn", 2, 0, 100, kDegC, "Température mesurée"),
        analog_row("Tamb", 2, 1, 100, kDegC, "Température ambiante"),
        analog_row("Tre", 2, 2, 100, kDegC, "Température reprise"),
        analog_row("Tco", 2, 3, 100, kDegC, "Température change-over"),
        analog_row("Tso", 2, 4, 100, kDegC, "Température soufflage"),
        analog_row("Tco2", 2, 5, 1, kPpm, "Taux de CO₂"),
        analog_row("Tsys", 2, 6, 100, kDegC, "Température système"),
        reg_choice("NiveauCO2", 2, 7, {{0, "BAS"}, {1, "MOYEN"}, {2, "HAUT"}}, "Niveau CO₂"),
        analog_row("Tcons", 3, 0, 100, kDegC, "Consigne calculée"),
        analog_row("OffsetCons", 3, 1, 100, kDegC, "Offset consigne"),
        reg_choice("RegimeActuel", 3, 2,
                   {{0, "STOP"}, {1, "HORS-GEL"}, {2, "ECO"}, {3, "CONFORT"}, {4, "PRE-CONFORT"}},
                   "Régime actuel"),
        reg_choice("Presence", 3, 3, {{0, "INOCCUPÉ"}, {1, "OCCUPÉ"}}, "Présence"),
        reg_choice("Changeover", 3, 4, {{0, "EAU CHAUDE"}, {1, "EAU FROIDE"}, {2, "EAU TIEDE"}}, "Change-over"),
        reg_choice("Sequence", 3, 5, {{0, "CHAUD"}, {1, "FROID"}}, "Séquence"),
        reg_choice("Auth", 3, 6,
                   {{0, "Aucune"}, {1, "HOT"}, {2, "COLD"}, {3, "HOT/COLD"}, {4, "HEAT"}, {5, "HOT/HEAT"}, {6, "COLD/HEAT"}, {7, "HOT/COLD/HEAT"}},
                   "Autorisation"),
        analog_row("PI", 3, 7, 1, kPct, "PI"),
        reg_choice("Ventilation", 3, 8, onOff, "Ventilation"),
        reg_choice("ModeVentil", 3, 9, {{0, "AUTO"}, {1, "MANUEL"}}, "Mode ventilateur"),
        reg_choice("EtatRegul", 4, 0, onOff, "Etat régul"),
        status,
        bit_row("OuverPorte", 4, 2, 0, "Ouverture porte"),
        bit_row("OuverFenetre", 4, 2, 1, "Ouverture fenêtre"),
        bit_row("DefautMoteur", 4, 2, 2, "Défaut moteur"),
        bit_row("SyntheseDefaut", 4, 2, 3, "Synthèse défauts"),
        reg_choice("EtatBLE", 4, 3, {{0, "OFF"}, {1, "ON"}, {2, "TEST"}}, "Etat BLE"),
        reg_choice("BLEclient", 4, 4, link, "BLE client Connecté"),
        reg_choice("BACNETmode", 4, 5, {{0, "Esclave"}, {1, "Maître"}}, "BACNET mode"),
        reg_choice("RegimeProg", 4, 6,
                   {{0, "Aucun"}, {1, "HORS-GEL"}, {2, "ECO"}, {3, "CONFORT"}, {255, "Aucun"}},
                   "Régime programmé"),
        reg_choice("BACNETserveur", 4, 7, link, "BACNET serveur connecté"),
        analog_row("StartTimeLSB", 4, 8, 1, "s", "Temps allumage LSB"),
        analog_row("StartTimeMSB", 4, 9, 1, "s", "Temps allumage MSB"),
        reg_choice("VitesseVentil", 5, 0, {{0, "OFF"}, {1, "PV"}, {2, "MV"}, {3, "GV"}, {4, "POST-VENT"}},
                   "Vitesse ventilateur"),
        analog_row("VitesseVentAna", 5, 1, 1, kPct, QString()),
        analog_row("ConsTORVanneH", 5, 2, 1, kPct, QString()),
        analog_row("ConsPWMVanneH", 5, 3, 1, kPct, QString()),
        analog_row("Cons0-10VVanneH", 5, 4, 1, kPct, QString()),
        analog_row("ConsTORVanneC", 5, 5, 1, kPct, QString()),
        analog_row("ConsPWMVanneC", 5, 6, 1, kPct, QString()),
        analog_row("Cons0-10VVanneC", 5, 7, 1, kPct, QString()),
        analog_row("ConsBatElec", 5, 8, 1, kPct, "Consigne bat. elec."),
        analog_row("ConsAirDamper", 5, 9, 1, kPct, QString()),
    };
}

}  // namespace

// The rows are built by one call and handed to the table once. The status accessors below call
// this function too, so whichever caller comes first builds it.
const PollTable &reg_config_table()
{
    static const PollTable table(build_reg_rows());
    return table;
}

// Gives the poll tables in a fixed order: analogue inputs, analogue outputs, digital inputs,
// digital outputs, registers. The first call builds whichever of them do not exist yet. The
// pointers refer to function-local statics, so nobody has to delete them. The array size is part
// of the return type, so a sixth table means changing it there as well.
const std::array<const PollTable *, 5> &configs_list_table()
{
    static const std::array<const PollTable *, 5> list = {
        &ai_config_table(),
        &ao_config_table(),
        &di_config_table(),
        &do_config_table(),
        &reg_config_table(),
    };
    return list;
}

// Finds the row by name and uses the result without a check, so build_reg_rows() must keep a row
// called StatusWord. The list is the one set there, with entries 6, 7 and 8.
const std::vector<StatusAiError> &status_ai_errors()
{
    return reg_config_table().find(QStringLiteral("StatusWord"))->ai_errors;
}

// Rests on the same row name as status_ai_errors(), and gives its other list, the temperature
// errors numbered 0 to 4.
const std::vector<StatusTempError> &status_temp_errors()
{
    return reg_config_table().find(QStringLiteral("StatusWord"))->temp_errors;
}

// Collects the group of each row in the five poll tables. The set drops repeats and sorts: groups
// 0 and 1 come from the inputs and outputs, 2 to 5 from the registers, so the result is 0 to 5.
// Parameter groups are numbered separately and are not included. The set is built anew on each
// call and belongs to the caller.
std::set<int> get_active_groups()
{
    std::set<int> groups;
    for (const PollTable *table : configs_list_table()) {
        for (const PollRow &row : *table)
            groups.insert(row.group);
    }
    return groups;
}
