#pragma once

// The variables the trend graph can plot and the spans it offers.

#include <QHash>
#include <QString>

#include <vector>

struct GraphVar
{
    QString key;  // model key of the poll tables
    QString label;
    QString colour;  // "#rrggbb"
    QString unit;    // empty when the variable has none
};

struct GraphVarGroup
{
    QString name;
    std::vector<GraphVar> vars;
};

struct GraphSpan
{
    QString label;
    int seconds;
};

// The four groups, in panel order.
const std::vector<GraphVarGroup> &VAR_GROUPS();
// The same entries by key.
const QHash<QString, GraphVar> &ALL_VARS();
// Selectable spans, shortest first.
const std::vector<GraphSpan> &DURATIONS();
inline constexpr int DEFAULT_SPAN_S = 1800;
