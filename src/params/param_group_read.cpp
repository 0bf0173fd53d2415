/*
 * Collects the distinct groups of a table, reads each from the controller, then maps the replies
 * back to the table's rows.
 */
#include "params/param_group_read.h"

#include "link/dvk_driver.h"

#include <QHash>
#include <QThread>

#include <set>

std::optional<QList<ParamRowWord>> read_param_words_paced(const DvkDriver &dvk, const ParamTable &param_config,
                                                          double timeout, std::chrono::milliseconds pause)
{
    // A set both removes repeated groups and gives the ascending order.
    std::set<int> groups;
    for (const ParamRow &row : param_config)
        groups.insert(row.group);

    QHash<int, DvkDriver::GroupValues> answered;
    int failures = 0;
    for (const int group : groups) {
        const auto words = dvk.read_group_parameter(group, timeout);
        if (words) {
            answered.insert(group, *words);
            // Only silences in a row count: a group that fails between two that answer merely
            // loses its rows.
            failures = 0;
        } else if (++failures >= 2) {
            return std::nullopt;
        }
        if (pause.count() > 0)
            QThread::msleep(static_cast<unsigned long>(pause.count()));
    }
    if (answered.isEmpty())
        return std::nullopt;

    QList<ParamRowWord> out;
    for (const ParamRow &row : param_config) {
        // Rows whose index falls outside the reply are left out rather than given a made-up value.
        const auto it = answered.constFind(row.group);
        if (it == answered.constEnd() || row.gp_idx < 0 || row.gp_idx >= int(it->size()))
            continue;
        out.append({&row, (*it)[size_t(row.gp_idx)]});
    }
    return out;
}
