/*
 * Turns the history buffers of several keys into one CSV table on a common time line. Each key's
 * points are first sorted and rid of repeated times, then the times of all keys are merged into
 * one ascending list. A single pass over that list writes the rows, with one read position per
 * column. It works on its arguments alone, so it can run away from the window's thread.
 */
#include "live/qt_graph_export.h"

#include "link/number_format.h"

#include <QDateTime>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

QByteArray csv_field(const QString &field)
{
    // Quotes are added only where a character would break the row; a;"b" is written as "a;""b""".
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\r'))
        && !field.contains(QLatin1Char('\n')))
        return field.toUtf8();
    QString quoted = field;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return (QLatin1Char('"') + quoted + QLatin1Char('"')).toUtf8();
}

using Points = std::vector<std::pair<double, double>>;

// The buffer's points ordered by time; a point polled twice at the same time
// keeps its latest value (the clock may have stepped back in between).
Points sorted_points(const HistoryBuffer &buffer)
{
    Points pts;
    pts.reserve(size_t(buffer.size()));
    for (int i = 0; i < buffer.size(); ++i)
        pts.push_back(*buffer.at(i));
    // Stable, so equal times keep the buffer's order and the later one wins below: (5,1) (4,2)
    // (5,3) becomes (4,2) (5,3).
    std::stable_sort(pts.begin(), pts.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Points unique;
    unique.reserve(pts.size());
    for (const auto &p : pts) {
        if (!unique.empty() && unique.back().first == p.first)
            unique.back().second = p.second;
        else
            unique.push_back(p);
    }
    return unique;
}

}  // namespace

TrendCsv trend_csv(const QHash<QString, HistoryBuffer> &history, QStringList keys)
{
    // unique drops only neighbours that are equal, hence the sort first; a key given twice yields
    // one column.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    std::vector<Points> columns;
    columns.reserve(size_t(keys.size()));
    std::vector<double> times;
    for (const QString &key : keys) {
        const auto it = history.constFind(key);
        columns.push_back(it == history.constEnd() ? Points{} : sorted_points(*it));
        for (const auto &p : columns.back())
            times.push_back(p.first);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    TrendCsv out;
    out.bytes = QByteArray("\xEF\xBB\xBF");
    out.bytes += "Timestamp;Date/Heure";
    for (const QString &key : keys)
        out.bytes += ';' + csv_field(key);
    out.bytes += "\r\n";

    // Index of each column's first point not yet written. Columns and times both ascend and each
    // time was copied from a column, so the exact == below finds every point once. With A at 1 and
    // 3 and B at 2 and 3, the rows are A alone, B alone, then both.
    std::vector<size_t> next(columns.size(), 0);
    for (double t : times) {
        // The date comes from the written, rounded time, so x.9996 s reads as the next second in both fields.
        const QString stamp = format_fixed(t, 3);
        // Three decimals without their point are milliseconds: "12.345" becomes 12345.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(QString(stamp).remove(QLatin1Char('.')).toLongLong());
        out.bytes += stamp.toUtf8();
        out.bytes += ';';
        out.bytes += local.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toUtf8();
        for (size_t c = 0; c < columns.size(); ++c) {
            // Written even without a value, so that later columns stay in place.
            out.bytes += ';';
            const Points &col = columns[c];
            size_t &i = next[c];
            if (i < col.size() && col[i].first == t) {
                out.bytes += format_fixed(col[i].second, 2).toUtf8();
                ++i;
            }
        }
        out.bytes += "\r\n";
        ++out.rows;
    }
    return out;
}

QString trend_csv_default_name(const QDateTime &local)
{
    return QStringLiteral("orvela3_graph_") + local.toString(QStringLiteral("yyyyMMdd_HHmmss"))
           + QStringLiteral(".csv");
}
