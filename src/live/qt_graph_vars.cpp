/*
 * Fixed tables of the graphable variables, in display groups, and of the time spans, each built on
 * its first call and returned by const reference. The grouped list is the single source: the key
 * index is filled from it, so a variable added to a group can be looked up by key without a second
 * entry.
 */
#include "live/qt_graph_vars.h"

namespace {

GraphVar var(const char *key, const char *label, const char *colour, const char *unit = "")
{
    // Labels and units hold characters such as é, ₂ and °, which take several bytes in UTF-8 and
    // would come out garbled if read as Latin-1. The colours are plain ASCII, where both readings
    // agree.
    return GraphVar{QString::fromUtf8(key), QString::fromUtf8(label), QString::fromLatin1(colour),
                    QString::fromUtf8(unit)};
}

}  // namespace

const std::vector<GraphVarGroup> &VAR_GROUPS()
{
    // Keys must differ across all groups, since the index is keyed on them alone. Colours need
    // not: "#e91e63" serves both ConsTORVanneH and AO1_vanne1, so a colour does not identify a
    // variable.
    static const std::vector<GraphVarGroup> groups{
        {QStringLiteral("Températures & CO₂"),
         {var("Tamb", "T. ambiante", "#e67e22", "°C"), var("Tre", "T. reprise", "#f39c12", "°C"),
          var("Tso", "T. soufflage", "#27ae60", "°C"), var("Tco", "T. change-over", "#2980b9", "°C"),
          var("Tco2", "T. CO₂", "#1abc9c", "ppm"), var("Tn", "T. mesurée", "#e74c3c", "°C"),
          var("Tcons", "T. consigne", "#8e44ad", "°C"), var("Tsys", "T. système", "#795548", "°C")}},
        {QStringLiteral("Régulation"),
         {var("PI", "Demande PI", "#c0392b", "%"), var("VitesseVentAna", "Consigne vent ana", "#2196f3", "%"),
          var("ConsTORVanneH", "Cons. vanne 1 TOR", "#e91e63"),
          var("ConsPWMVanneH", "Cons. vanne 1 PWM", "#9c27b0", "%"),
          var("Cons0-10VVanneH", "Cons. vanne 1 0-10V", "#ff9800", "%"),
          var("ConsTORVanneC", "Cons. vanne 2 TOR", "#00897b"),
          var("ConsPWMVanneC", "Cons. vanne 2 PWM", "#5c6bc0", "%"),
          var("Cons0-10VVanneC", "Cons. vanne 2 0-10V", "#8d6e63", "%"),
          var("ConsBatElec", "Cons. bat. élec.", "#43a047", "%"),
          var("ConsAirDamper", "Cons. volet d'air", "#f4511e", "%")}},
        {QStringLiteral("Sorties analogiques 0-10V"),
         {var("AO1_vanne1", "AO1 Vanne 1", "#e91e63", "V"), var("AO2_vanne2", "AO2 Vanne 2", "#9c27b0", "V"),
          var("AO3_ventil", "AO3 Ventilateur", "#00bcd4", "V"), var("AO4_volet", "AO4 Volet", "#ff9800", "V")}},
        {QStringLiteral("Sorties numériques"),
         {var("DO1_batElec", "DO1 Bat. élec.", "#d32f2f"), var("DO2_ventilPV", "DO2 Ventil PV", "#7b1fa2"),
          var("DO3_ventilMV", "DO3 Ventil MV", "#0097a7"), var("DO4_ventilGV", "DO4 Ventil GV", "#ef6c00"),
          var("DO5_vanne1", "DO5 Vanne 1 PWM", "#2e7d32"), var("DO6_vanne2", "DO6 Vanne 2 PWM", "#4527a0")}},
    };
    return groups;
}

const QHash<QString, GraphVar> &ALL_VARS()
{
    // Calling VAR_GROUPS() here builds the groups first if needed, whatever the caller's order;
    // VAR_GROUPS() must therefore never call back into this function.
    static const QHash<QString, GraphVar> index = [] {
        QHash<QString, GraphVar> h;
        for (const auto &g : VAR_GROUPS())
            for (const auto &v : g.vars)
                h.insert(v.key, v);
        return h;
    }();
    return index;
}

const std::vector<GraphSpan> &DURATIONS()
{
    // Seconds, shortest first: 3 h is 3 × 3600 = 10800.
    static const std::vector<GraphSpan> spans{
        {QStringLiteral("5 min"), 300},
        {QStringLiteral("15 min"), 900},
        {QStringLiteral("30 min"), 1800},
        {QStringLiteral("1 h"), 3600},
        {QStringLiteral("3 h"), 10800},
        {QStringLiteral("6 h"), 21600},
        {QStringLiteral("12 h"), 43200},
    };
    return spans;
}
