#pragma once

// The trend export file: UTF-8 with a byte-order mark, ";" between fields,
// CR LF after every row, one row per distinct time of the given keys' points.

#include "link/history_buffer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QStringList>

struct TrendCsv
{
    QByteArray bytes;
    int rows = 0;  // data rows, header not counted
};

// keys in any order: the columns come out in ascending order of their text.
// A key without buffer gives a column of empty fields.
TrendCsv trend_csv(const QHash<QString, HistoryBuffer> &history, QStringList keys);

// "orvela3_graph_20250131_142509.csv" for that local time.
QString trend_csv_default_name(const QDateTime &local);
