/*
 * Pins the contents of the parameter and polling tables, down to their texts and positions, so a
 * change in a table has to be matched here. The parameter slots walk PARAM_CONFIG to check the
 * rules that tie a row's code to its other fields, then compare picked rows with fixed values. The
 * polling slots do the same for the tables in CONFIGS_LIST, and the last slot checks that the
 * status word's error lists name existing rows. The tables are only read, so the slots do not
 * depend on one another.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_configs.h"

#include <cmath>
#include <map>

namespace {

// Drops the leading letter: "P01" gives 1. Text that is no number gives 0, which the ascending
// check in the first slot rejects.
int number_of(const QString &code) { return code.mid(1).toInt(); }

// Decimal steps such as 0.1 have no exact binary form, so a product may miss a whole number by a
// tiny amount; the tolerance absorbs that.
bool near_integer(double v) { return std::fabs(v - std::nearbyint(v)) < 1e-9; }

// Gives a reference, so callers need no null check. An unknown code ends the whole test program
// through qFatal instead of failing one slot.
const ParamRow &param(const char *code)
{
    const ParamRow *row = PARAM_CONFIG.find(QString::fromLatin1(code));
    if (!row)
        qFatal("missing parameter %s", code);
    return *row;
}

// Builds the codes through param_code, so the lists below can be written as plain numbers: 1
// becomes P01 and 102 becomes P102.
QStringList codes(std::initializer_list<int> numbers)
{
    QStringList out;
    for (int n : numbers)
        out << param_code(n);
    return out;
}

// Keeps the order of the map, so comparing the result also checks the order of the choices.
QStringList labels(const ChoiceMap &map)
{
    QStringList out;
    for (const auto &c : map)
        out << c.label;
    return out;
}

}  // namespace

class TestAppConfigs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // ------------------------------------------------------------ parameters

    void param_rows_follow_their_number()
    {
        // The total agrees with the counts by type in the next slot: 47 + 32 + 3 + 3 = 85. Adding
        // or removing a row means changing both places.
        QCOMPARE(PARAM_CONFIG.size(), 85);
        int previous = 0;
        for (const ParamRow &r : PARAM_CONFIG) {
            const int n = number_of(r.code);
            // Number and code must convert both ways, which rules out spellings such as "P1" or
            // "P001".
            QCOMPARE(r.code, param_code(n));
            QVERIFY2(n > previous, qPrintable(r.code));  // ascending number, not text order
            previous = n;
            QCOMPARE(r.conn, n);
            // The last digit is the index and the digits before it are the group: P117 has group
            // 11 and index 7, P01 has group 0 and index 1.
            QCOMPARE(r.group, n / 10);
            QCOMPARE(r.gp_idx, n % 10);
            // The addresses are compared, so find must return the stored row itself and not some
            // other row with equal contents.
            QCOMPARE(PARAM_CONFIG.find(r.code), &r);
            QVERIFY2(!r.title.isEmpty(), qPrintable(r.code));
            QVERIFY2(!r.range.isEmpty(), qPrintable(r.code));
        }
        QCOMPARE(param_code(1), QStringLiteral("P01"));
        QCOMPARE(param_code(117), QStringLiteral("P117"));
        // In text order P100 would come before P94; the keys must follow the numbers, with P100
        // straight after P94.
        QCOMPARE(PARAM_CONFIG.keys().indexOf("P100"), PARAM_CONFIG.keys().indexOf("P94") + 1);
        // The numbering has gaps, and a lookup needs the exact padded spelling: P08 is not a
        // parameter, and P01 is not found as "P1".
        QVERIFY(!PARAM_CONFIG.find("P08"));
        QVERIFY(!PARAM_CONFIG.contains("P1"));
    }

    void param_types_and_fields()
    {
        std::map<QString, int> count;
        for (const ParamRow &r : PARAM_CONFIG) {
            ++count[r.type];
            const bool raw = r.type == "raw";
            // Limits and step are present for raw rows and absent for the others. These checks
            // return on failure, so the dereferences below are reached only with values present.
            QCOMPARE(r.min.has_value(), raw);
            QCOMPARE(r.max.has_value(), raw);
            QCOMPARE(r.step.has_value(), raw);
            // A map row must have choices and any other type must have none. The next check ties
            // ip_peer to the two ip_ types in the same way.
            QCOMPARE(r.map.empty(), r.type != "map");
            QCOMPARE(r.ip_peer.isEmpty(), !r.type.startsWith("ip_"));
            if (raw) {
                QVERIFY(*r.min < *r.max);
                QVERIFY(*r.step > 0);
                // Limits and step land on whole raw words.
                QVERIFY2(near_integer(*r.min * r.scale) && near_integer(*r.max * r.scale)
                             && near_integer(*r.step * r.scale),
                         qPrintable(r.code));
                // A raw word above 32767 does not fit a signed 16-bit number. P117 reaches 65535
                // at scale 1, while P01 reaches only 37.5 * 10 = 375, so just two codes need the
                // unsigned range.
                const bool wide = *r.max * r.scale > 32767;
                QCOMPARE(wide, r.code == "P117" || r.code == "P118");
            }
            if (r.type == "map") {
                // Strictly rising raw values also exclude duplicates, so a raw value has one label
                // at most. The loop starts at 1 because it looks back one entry.
                for (size_t i = 1; i < r.map.size(); ++i)
                    QVERIFY2(r.map[i - 1].raw < r.map[i].raw, qPrintable(r.code));
            }
        }
        QCOMPARE(count["raw"], 47);
        QCOMPARE(count["map"], 32);
        QCOMPARE(count["ip_lsb"], 3);
        QCOMPARE(count["ip_msb"], 3);
        // Checked after the four lookups, since operator[] adds a missing key. A size of 4
        // therefore means that no row has a fifth type.
        QCOMPARE(int(count.size()), 4);
        QCOMPARE(param("P117").max, std::optional<double>(65535));
        QCOMPARE(param("P118").min, std::optional<double>(0));
    }

    void param_scales_and_units()
    {
        // These parameters are stored in tenths, so 37.5 is the raw word 375; the others are
        // stored as whole units.
        const QStringList scaled = codes({1, 2, 3, 4, 5, 6, 7, 10, 11, 21, 22, 23, 24, 102, 103, 108, 109});
        QStringList step01;
        for (const ParamRow &r : PARAM_CONFIG) {
            QCOMPARE(r.scale, scaled.contains(r.code) ? 10 : 1);
            // The step is optional, so it is tested before use; rows without one, such as the IP
            // halves, are passed over.
            if (r.step && std::fabs(*r.step - 0.1) < 1e-9)
                step01 << r.code;
            // Among the rows in tenths, only P21 to P24 may come without a unit.
            if (r.scale == 10 && r.unit.isEmpty())
                QVERIFY2(codes({21, 22, 23, 24}).contains(r.code), qPrintable(r.code));
            QVERIFY2(QStringList({"", "°C", "%", "sec", "min", "K"}).contains(r.unit), qPrintable(r.code));
        }
        // Both lists are in ascending order, because the table is, so no sorting is needed.
        QCOMPARE(step01, codes({21, 22, 23, 24}));
    }

    void param_ip_pairs()
    {
        // The even code holds the upper half of an address and the odd code just below it the
        // lower half.
        const std::pair<const char *, const char *> pairs[] = {{"P112", "P111"}, {"P114", "P113"}, {"P116", "P115"}};
        for (const auto &[hi, lo] : pairs) {
            QCOMPARE(param(hi).type, QStringLiteral("ip_msb"));
            QCOMPARE(param(lo).type, QStringLiteral("ip_lsb"));
            // The link runs both ways, P112 to P111 and back, so either half leads to the other.
            QCOMPARE(param(hi).ip_peer, QString(lo));
            QCOMPARE(param(lo).ip_peer, QString(hi));
            // Both halves carry the same title and range, since the two describe one address.
            QCOMPARE(param(hi).title, param(lo).title);
            QCOMPARE(param(hi).range, QStringLiteral("Valeur min : 0.0.0.0. Valeur max : 255.255.255.255."));
            QCOMPARE(param(lo).range, param(hi).range);
        }
        QCOMPARE(param("P111").title, QStringLiteral("Adresse IP statique (si P110=Statique)"));
        QCOMPARE(param("P113").title, QStringLiteral("Masque de sous-réseau (si P110=Statique)"));
        QCOMPARE(param("P115").title, QStringLiteral("Passerelle par défaut (si P110=Statique)"));
    }

    void param_limits_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        QTest::newRow("P01") << "P01" << 6.0 << 37.5 << 0.5;
        QTest::newRow("P03") << "P03" << 5.5 << 37.0 << 0.5;
        QTest::newRow("P07") << "P07" << 8.5 << 39.5 << 0.5;
        // From 0.5 to 1.0 in steps of 0.5 leaves two values, raw 5 and 10.
        QTest::newRow("P11 two values") << "P11" << 0.5 << 1.0 << 0.5;
        QTest::newRow("P21") << "P21" << -9.9 << 9.9 << 0.1;
        // Six parameters, P43 to P48, share these limits, so their rows are generated; addRow
        // builds a distinct row name from the number.
        for (int n = 43; n <= 48; ++n)
            QTest::addRow("P%d to 121", n) << param_code(n) << 0.0 << 121.0 << 1.0;
        QTest::newRow("P80 step 5") << "P80" << 0.0 << 300.0 << 5.0;
        QTest::newRow("P91 step 5") << "P91" << 0.0 << 300.0 << 5.0;
        QTest::newRow("P92 from 10") << "P92" << 10.0 << 100.0 << 1.0;
        QTest::newRow("P93 from 10") << "P93" << 10.0 << 100.0 << 1.0;
        QTest::newRow("P94") << "P94" << 5.0 << 300.0 << 5.0;
        // The only fully negative range in this table: at scale 10 it runs from raw -200 to 0, so
        // the word has to be handled as signed.
        QTest::newRow("P103 negative") << "P103" << -20.0 << 0.0 << 0.5;
        QTest::newRow("P105") << "P105" << 1.0 << 30.0 << 1.0;
        QTest::newRow("P108 against its text") << "P108" << 25.0 << 40.0 << 0.5;
    }
    void param_limits()
    {
        QFETCH(QString, code);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        const ParamRow *r = PARAM_CONFIG.find(code);
        // Stops the slot when the code is missing; the type check after it fails for rows that
        // have no limits to dereference.
        QVERIFY(r);
        QCOMPARE(r->type, QStringLiteral("raw"));
        QVERIFY(std::fabs(*r->min - min) < 1e-9);
        QVERIFY(std::fabs(*r->max - max) < 1e-9);
        QVERIFY(std::fabs(*r->step - step) < 1e-9);
    }

    // Texts are compared character for character, accents, spaces and full stops included, so an
    // edit in the table must be repeated here.
    void param_quoted_texts()
    {
        QCOMPARE(param("P01").title, QStringLiteral("Consigne confort chauffage"));
        QCOMPARE(param("P12").title, QStringLiteral("Régime de fonctionnement activé par la touche présence"));
        QCOMPARE(param("P24").title, QStringLiteral("Etalonnage de la sonde de qualité de l'air (CO₂)"));
        // Names the subscript two by its code point, so the character is checked without relying
        // on how this source file is encoded.
        QVERIFY(param("P24").title.contains(QChar(0x2082)));
        QCOMPARE(param("P33").title,
                 QStringLiteral("Sens d'action du contact auxiliaire sur l'entrée DI4 (syntèse de défaut)"));
        QCOMPARE(param("P37").title, QStringLiteral("Fonction de l'entrée DI4 (synthèse de défaut)"));
        QCOMPARE(param("P101").title, QStringLiteral("Fonction entrée 'change-over'"));
        QCOMPARE(param("P117").title, QStringLiteral("ID BACnet (DOI)"));
        QCOMPARE(param("P120").title, QStringLiteral("Liaison debug"));

        QCOMPARE(param("P01").range, QStringLiteral("Valeur min : consigne économie chauffage +0.5°C. Valeur max : "
                                                    "consigne confort refroidissement -2.0°C. Résolution : 0.5°C"));
        // These four write "Résolution:" without a space before the colon, where P01 has one; the
        // comparison keeps that difference.
        for (const char *c : {"P21", "P22", "P23", "P24"})
            QCOMPARE(param(c).range, QStringLiteral("Valeur min : -9.9°C. Valeur max : 9.9°C. Résolution: 0.1°C."));
        QCOMPARE(param("P108").range, QStringLiteral("Valeur min : 30°C. Valeur max : 50°C. Résolution : 1°C."));
        QVERIFY(param("P102").range.contains("Résolution : 1°C."));
        QVERIFY(param("P103").range.contains("Résolution : 1°C."));
        QCOMPARE(param("P117").range, QStringLiteral("Valeur min : 0. Valeur max : 65535."));
        QCOMPARE(param("P118").range, param("P117").range);
        // The range of P10 refers the reader to P11, so renaming P11 would affect this text too.
        QVERIFY(param("P10").range.contains("P11"));

        // The sum in the text works out as 0.4 * 80 = 32, plus 20, which gives 52. P53 and P56
        // both carry it.
        const QString example = QStringLiteral("Exemple : démarrage = 20%, GV=100% et paramètre = 40%, "
                                               "la vitesse correspondante est 20+0.4*(100-20)=52%.");
        QVERIFY(param("P53").desc.contains(example));
        QVERIFY(param("P56").desc.contains(example));
    }

    void param_select_ranges_and_empty_descs()
    {
        // The two lists differ only in the full stop that ends the range text. P11 is in the first
        // one although its type is raw, so the wording does not tell the type.
        const QStringList withStop = codes({11, 12, 13, 14, 20, 70, 71, 72, 74, 75, 90, 100, 101, 104, 107, 110, 119, 120});
        const QStringList noStop = codes({25, 26, 27, 28, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42});
        const QStringList emptyDesc = codes({40, 41, 42, 70, 100, 101, 104, 107, 120});
        for (const ParamRow &r : PARAM_CONFIG) {
            if (withStop.contains(r.code))
                QCOMPARE(r.range, QStringLiteral("Sélectionner une valeur."));
            else if (noStop.contains(r.code))
                QCOMPARE(r.range, QStringLiteral("Sélectionner une valeur"));
            else
                QVERIFY2(r.range.startsWith("Valeur min : "), qPrintable(r.code));
            // Works in both directions: a listed code must have no description, and any other code
            // must have one.
            QCOMPARE(r.desc.isEmpty(), emptyDesc.contains(r.code));
        }
    }

    void param_choice_maps_data()
    {
        QTest::addColumn<QString>("code");
        // The raw value of the first label; the labels after it must count up by one without a
        // gap.
        QTest::addColumn<int>("first_raw");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("P12") << "P12" << 0
                             << QStringList{"CONFORT->ARRET", "CONFORT->HORS-GEL", "CONFORT->ECO", "CONFORT->PRE-CONFORT"};
        // With a start of 1 the three labels stand for 1, 2 and 3, so treating the raw value as a
        // list position would be off by one.
        QTest::newRow("P13 starts at 1") << "P13" << 1
                                         << QStringList{"Affichage consigne", "Affichage température mesurée", "Pas d'affichage"};
        QTest::newRow("P14 starts at 1") << "P14" << 1
                                         << QStringList{"Pas affichée", "Affichage décalage + barre graphe",
                                                        "Affichage consigne + barre graphe", "Modification consigne"};
        QTest::newRow("P27 shared") << "P27" << 0 << QStringList{"Ni1000", "0-10V", "Sonde non-utilisée"};
        QTest::newRow("P28") << "P28" << 0 << QStringList{"Sonde soufflage", "Sonde CO₂"};
        QTest::newRow("P33") << "P33" << 0 << QStringList{"NO", "NC"};
        QTest::newRow("P35") << "P35" << 0 << QStringList{"INACTIF", "ECO", "CONFORT", "ARRET"};
        QTest::newRow("P36") << "P36" << 0 << QStringList{"INACTIF+ALARME", "ARRET+ALARME"};
        // Raw 0 is Dynamique here but Statique in P110, so the two parameters cannot share one map
        // without swapping the meaning of one.
        QTest::newRow("P72 Dynamique first") << "P72" << 0 << QStringList{"Dynamique", "Statique"};
        QTest::newRow("P90") << "P90" << 0 << QStringList{"TOR", "PWM", "0/10V"};
        QTest::newRow("P101") << "P101" << 0
                              << QStringList{"Non-utilisé", "Local: Sonde", "Local: TOR", "Présence eau chaude",
                                             "Présence eau froide", "Selon autorisation (P75)"};
        QTest::newRow("P110 Statique first") << "P110" << 0 << QStringList{"Statique", "Dynamique"};
        QTest::newRow("P119") << "P119" << 0 << QStringList{"Désactivé", "Activé"};
        QTest::newRow("P120") << "P120" << 0 << QStringList{"INACTIF", "ESCLAVE", "MAITRE"};
    }
    void param_choice_maps()
    {
        QFETCH(QString, code);
        QFETCH(int, first_raw);
        QFETCH(QStringList, labels);
        const ParamRow *r = PARAM_CONFIG.find(code);
        QVERIFY(r);
        QCOMPARE(r->type, QStringLiteral("map"));
        // The :: picks the helper function, since the local variable fetched above has the same
        // name. The comparison also settles the length, which keeps the indexing in the loop
        // within the map.
        QCOMPARE(::labels(r->map), labels);
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(r->map[size_t(i)].raw, first_raw + i);
        // For maps that start at 1, raw 0 must give no label instead of falling back to the first.
        if (first_raw > 0)
            QVERIFY(!choice_label(r->map, 0).has_value());
    }

    void param_long_choice_maps()
    {
        QCOMPARE(param("P41").map.size(), size_t(8));
        // Checking the last label along with the size catches a list that has the right length but
        // a wrong end.
        QCOMPARE(param("P41").map.back().label,
                 QStringLiteral("Ventilation permanente en confort froid / relances périodiques en confort chaud / "
                                "arrêt en éco/hors-gel"));
        QCOMPARE(param("P75").map.size(), size_t(8));
        QCOMPARE(param("P75").map.back().label, QStringLiteral("Chaud/froid/batterie électrique"));
        QCOMPARE(param("P104").map.size(), size_t(10));
        QCOMPARE(param("P104").map.back().label, QStringLiteral("Synchronisation sur entrée D4 et CONFORT"));
        QCOMPARE(param("P74").map[1].label, QStringLiteral("Sauvegarde des paramètres comme valeur usine"));
    }

    void param_groups()
    {
        QCOMPARE(int(PARAM_GROUP_TITLES.size()), 13);
        // Position and group number must agree, so a title sits at the index of its group, from 0
        // to 12.
        for (int g = 0; g < 13; ++g)
            QCOMPARE(PARAM_GROUP_TITLES[size_t(g)].group, g);
        QCOMPARE(param_group_title(0), std::optional<QString>("Consignes de température"));
        QCOMPARE(param_group_title(5), std::optional<QString>("Réglage ventilation (suite)"));
        QCOMPARE(param_group_title(6), std::optional<QString>("Réglage volet d'air"));
        QCOMPARE(param_group_title(7), std::optional<QString>("Réglage UT"));
        QCOMPARE(param_group_title(12), std::optional<QString>("Autre"));
        // One past the last group gives no title.
        QVERIFY(!param_group_title(13).has_value());

        // Collects the indexes in table order, so the lists below also show the order of the rows
        // within a group.
        std::map<int, QList<int>> byGroup;
        for (const ParamRow &r : PARAM_CONFIG)
            byGroup[r.group] << r.gp_idx;
        QCOMPARE(int(byGroup.size()), 13);
        QCOMPARE(byGroup[0], (QList<int>{1, 2, 3, 4, 5, 6, 7}));
        // Group 12 holds a single row, P120, which has index 0.
        QCOMPARE(byGroup[12], QList<int>{0});
        // Group 11 is full: P110 to P119 use all ten indexes.
        QCOMPARE(byGroup[11].size(), 10);
    }

    void choice_helpers()
    {
        const ChoiceMap &prog = REG_CONFIG.find("RegimeProg")->map;
        // Two raw values, 0 and 255, share the label "Aucun". Going back from the label gives 0,
        // so 255 does not survive a trip through its label and returns as 0.
        QCOMPARE(choice_label(prog, 255), std::optional<QString>("Aucun"));
        QCOMPARE(choice_label(prog, 0), std::optional<QString>("Aucun"));
        QVERIFY(!choice_label(prog, 4).has_value());
        QCOMPARE(choice_raw(prog, "Aucun"), std::optional<int>(0));
        QCOMPARE(choice_raw(param("P13").map, "Pas d'affichage"), std::optional<int>(3));
        // The search is case-sensitive: a small p is enough to miss the label.
        QVERIFY(!choice_raw(param("P13").map, "pas d'affichage").has_value());
    }

    // ------------------------------------------------------------ poll tables

    void poll_table_counts_and_order()
    {
        QCOMPARE(AI_CONFIG.size(), 4);
        QCOMPARE(AO_CONFIG.size(), 4);
        QCOMPARE(DI_CONFIG.size(), 4);
        QCOMPARE(DO_CONFIG.size(), 6);
        QCOMPARE(REG_CONFIG.size(), 41);
        // The list holds pointers to the tables themselves, and their order is fixed: AI, AO, DI,
        // DO, REG.
        QCOMPARE(CONFIGS_LIST[0], &AI_CONFIG);
        QCOMPARE(CONFIGS_LIST[1], &AO_CONFIG);
        QCOMPARE(CONFIGS_LIST[2], &DI_CONFIG);
        QCOMPARE(CONFIGS_LIST[3], &DO_CONFIG);
        QCOMPARE(CONFIGS_LIST[4], &REG_CONFIG);
        // Groups 0 to 5 are the ones the polling tables use; the position test below checks the
        // same bounds row by row.
        QCOMPARE(get_active_groups(), (std::set<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(AI_CONFIG.keys(), (QStringList{"AI1_soufflage", "AI1_CO2", "AI2_reprise", "AI3_changeover"}));
        QCOMPARE(DO_CONFIG.keys(), (QStringList{"DO1_batElec", "DO2_ventilPV", "DO3_ventilMV", "DO4_ventilGV",
                                                "DO5_vanne1", "DO6_vanne2"}));
    }

    void poll_keys_unique_and_positions()
    {
        QSet<QString> keys;
        std::map<std::pair<int, int>, QStringList> byPos;
        for (const PollTable *t : CONFIGS_LIST) {
            for (const PollRow &r : *t) {
                // The set spans all five tables, so a name may not be repeated even in a different
                // table.
                QVERIFY2(!keys.contains(r.name), qPrintable(r.name));
                keys.insert(r.name);
                QVERIFY(r.group >= 0 && r.group <= 5);
                QVERIFY(r.gp_idx >= 0 && r.gp_idx <= 9);
                QVERIFY(r.scale >= 1);
                // Gathers the names found at each group and index, so positions used twice can be
                // told from single ones.
                byPos[{r.group, r.gp_idx}] << r.name;
            }
        }
        for (const auto &[pos, names] : byPos) {
            // Position 4,2 is the one shared place: four names read separate bits of the same
            // word. Elsewhere two names would mean two rows claiming one value.
            if (pos == std::pair(4, 2))
                QCOMPARE(names, (QStringList{"OuverPorte", "OuverFenetre", "DefautMoteur", "SyntheseDefaut"}));
            else
                QVERIFY2(names.size() == 1, qPrintable(names.join(',')));
        }
        // Group 0: inputs then the scrambled outputs.
        const QStringList g0 = {"AI1_soufflage", "AI1_CO2", "AI2_reprise", "AI3_changeover", "DO1_batElec",
                                "DO4_ventilGV", "DO3_ventilMV", "DO2_ventilPV", "DO5_vanne1", "DO6_vanne2"};
        // Index 5 belongs to DO4 and index 7 to DO2, so an output's position cannot be worked out
        // from its number.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(byPos[std::pair(0, i)], QStringList{g0[i]});
        // Uses count and not operator[], which would create the very entry whose absence is being
        // checked.
        for (const auto &empty : {std::pair(1, 8), std::pair(1, 9), std::pair(2, 8), std::pair(2, 9)})
            QVERIFY(!byPos.count(empty));
    }

    void poll_io_rows()
    {
        for (const PollRow &r : AI_CONFIG) {
            QVERIFY(r.type.isEmpty());
            // Analog inputs have neither a type nor a connection number, so code that reads conn
            // must allow for an empty optional.
            QVERIFY(!r.conn.has_value());
            QCOMPARE(r.group, 0);
        }
        QCOMPARE(AI_CONFIG.find("AI1_CO2")->unit, QStringLiteral("ppm"));
        QCOMPARE(AI_CONFIG.find("AI1_CO2")->scale, 1);
        QCOMPARE(AI_CONFIG.find("AI2_reprise")->scale, 100);
        QCOMPARE(AI_CONFIG.find("AI1_CO2")->desc, QStringLiteral("AI1 : Sonde CO₂"));
        // The analog outputs take connections 7 to 10 in table order, following the digital
        // outputs, which take 1 to 6.
        int conn = 7;
        for (const PollRow &r : AO_CONFIG) {
            QVERIFY(r.type.isEmpty());
            QCOMPARE(r.conn, std::optional<int>(conn++));
            QCOMPARE(r.scale, 1000);
            QCOMPARE(r.unit, QStringLiteral("%"));
            QCOMPARE(r.group, 1);
        }
        QCOMPARE(AO_CONFIG.find("AO4_volet")->desc, QStringLiteral("AO4: Volet d'air 0-10V"));
        for (const PollRow &r : DI_CONFIG) {
            QCOMPARE(r.type, QStringLiteral("map"));
            QCOMPARE(labels(r.map), (QStringList{"INACTIF", "ACTIF"}));
            QCOMPARE(r.group, 1);
        }
        QCOMPARE(DI_CONFIG.find("DI2_fenetre")->desc, QStringLiteral("DI2: Contact fenêtre"));
        // Connections follow the output number, positions do not: DO2 has connection 2 but index
        // 7, so the two fields cannot replace each other.
        conn = 1;
        for (const PollRow &r : DO_CONFIG) {
            QCOMPARE(r.type, QStringLiteral("map"));
            QCOMPARE(r.conn, std::optional<int>(conn++));
            QCOMPARE(labels(r.map), (QStringList{"OFF", "ON"}));
        }
        QCOMPARE(DO_CONFIG.find("DO4_ventilGV")->gp_idx, 5);
        QCOMPARE(DO_CONFIG.find("DO3_ventilMV")->gp_idx, 6);
        QCOMPARE(DO_CONFIG.find("DO2_ventilPV")->gp_idx, 7);
    }

    void poll_reg_rows()
    {
        QStringList hyphenated;
        for (const PollRow &r : REG_CONFIG) {
            // Same rule as for the parameters: group 4 with index 1 gives connection 41.
            QCOMPARE(r.conn, std::optional<int>(10 * r.group + r.gp_idx));
            QVERIFY2(QStringList({"map", "analog", "bit", "status_word"}).contains(r.type), qPrintable(r.name));
            // A bit number goes with type "bit" and no other, just as a map goes with type "map".
            QCOMPARE(r.bit.has_value(), r.type == "bit");
            QCOMPARE(r.map.empty(), r.type != "map");
            if (r.name.contains('-'))
                hyphenated << r.name;
        }
        // Just two names contain a hyphen, which matters wherever a name would have to be a valid
        // identifier.
        QCOMPARE(hyphenated, (QStringList{"Cons0-10VVanneH", "Cons0-10VVanneC"}));
        // The four flags take bits 0 to 3 of connection 42 in the order listed, so swapping two
        // names would swap their meaning.
        int bit = 0;
        for (const char *name : {"OuverPorte", "OuverFenetre", "DefautMoteur", "SyntheseDefaut"}) {
            const PollRow *r = REG_CONFIG.find(name);
            QVERIFY(r);
            QCOMPARE(r->conn, std::optional<int>(42));
            QCOMPARE(r->bit, std::optional<int>(bit++));
        }
        QCOMPARE(REG_CONFIG.find("EtatRegul")->conn, std::optional<int>(40));
        QCOMPARE(labels(REG_CONFIG.find("Presence")->map), (QStringList{"INOCCUPÉ", "OCCUPÉ"}));
        QCOMPARE(labels(REG_CONFIG.find("BLEclient")->map), (QStringList{"Déconnecté", "Connecté"}));
        QCOMPARE(labels(REG_CONFIG.find("BACNETmode")->map), (QStringList{"Esclave", "Maître"}));
        QCOMPARE(labels(REG_CONFIG.find("VitesseVentil")->map), (QStringList{"OFF", "PV", "MV", "GV", "POST-VENT"}));
        const PollRow *prog = REG_CONFIG.find("RegimeProg");
        // The raw values of this map jump to 255 at the end, so the position of a label is not its
        // raw value.
        QCOMPARE(prog->map.back().raw, 255);
        QCOMPARE(prog->map.back().label, QStringLiteral("Aucun"));
        QCOMPARE(REG_CONFIG.find("Tco2")->unit, QStringLiteral("ppm"));
        QCOMPARE(REG_CONFIG.find("Tamb")->scale, 100);
        QCOMPARE(REG_CONFIG.find("StartTimeMSB")->unit, QStringLiteral("s"));
        QCOMPARE(REG_CONFIG.find("NiveauCO2")->desc, QStringLiteral("Niveau CO₂"));
        QCOMPARE(REG_CONFIG.find("BLEclient")->desc, QStringLiteral("BLE client Connecté"));
        // An empty description is accepted for this row, so a display has to cope with one.
        QVERIFY(REG_CONFIG.find("ConsAirDamper")->desc.isEmpty());
        QCOMPARE(REG_CONFIG.find("ConsBatElec")->desc, QStringLiteral("Consigne bat. elec."));
    }

    void status_word_maps()
    {
        const PollRow *sw = REG_CONFIG.find("StatusWord");
        QVERIFY(sw);
        QCOMPARE(sw->type, QStringLiteral("status_word"));
        QCOMPARE(sw->group, 4);
        QCOMPARE(sw->gp_idx, 1);

        // Bit i of the status word belongs to entry i: bit 0 to Tamb, bit 4 to Tco.
        QCOMPARE(status_temp_errors().size(), size_t(5));
        const QStringList temp = {"Tamb", "Tre", "Tso", "Tco2", "Tco"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(status_temp_errors()[size_t(i)].bit, i);
            QCOMPARE(status_temp_errors()[size_t(i)].key, temp[i]);
            // A key without a row would leave its error bit pointing at no value.
            QVERIFY(REG_CONFIG.contains(temp[i]));
        }
        const auto &ai = status_ai_errors();
        QCOMPARE(ai.size(), size_t(3));
        // The input errors use bits 6 to 8. Bit 5 appears in neither list.
        QCOMPARE(ai[0].bit, 6);
        // Bit 6 covers two rows, because both are readings of input AI1; one error marks the two
        // of them.
        QCOMPARE(ai[0].keys, (QStringList{"AI1_soufflage", "AI1_CO2"}));
        QCOMPARE(ai[1].bit, 7);
        QCOMPARE(ai[1].keys, QStringList{"AI2_reprise"});
        QCOMPARE(ai[2].bit, 8);
        QCOMPARE(ai[2].keys, QStringList{"AI3_changeover"});
        for (const auto &e : ai)
            for (const QString &k : e.keys)
                QVERIFY(AI_CONFIG.contains(k));
        // Equal addresses show that the function hands out the list stored in the StatusWord row
        // and not a second copy that could drift from it.
        QCOMPARE(&status_ai_errors(), &sw->ai_errors);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestAppConfigs)
#include "tst_app_configs.moc"
