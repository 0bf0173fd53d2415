/*
 * Splits a tab read into two halves: params_window_read asks the controller and packs values,
 * failure mark and silent groups into a QVariantMap, and params_apply_read unpacks that map into
 * the tab and the model.
 */
#include "params/params_window_read.h"

#include "params/qt_params_codec.h"
#include "params/qt_params_tab.h"

#include "link/data_model.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_tab_read.h"

#include <optional>
#include <set>

using namespace tab_read;

QVariantMap params_window_read(const QString &key, const DeviceJob &job)
{
    QVariantMap out;
    const ParamTable &table = job.context().param_config ? *job.context().param_config : PARAM_CONFIG;
    const auto filter = key == QLatin1String("consignes") ? std::optional<std::set<int>>({0}) : std::nullopt;
    const ParamReadResult r = _read_params_from_device(*job.dvk(), table, job.tout(), filter);
    // One ordered list: the model and its listeners see the table's order.
    out.insert(VALUES, QVariant::fromValue(r.values));
    // The mark is added only on failure, while the values and the silent groups go out in both
    // cases.
    if (r.no_response)
        out.insert(FETCH_ERROR, QStringLiteral("no_response"));
    QVariantList silent;
    for (int g : r.silent_groups)
        silent << g;
    out.insert(ParametresTab::SILENT_GROUPS, silent);
    return out;
}

void params_apply_read(ControlTab *tab, DataModel *model, const QVariantMap &data)
{
    // For another kind of tab, such as the setpoints one, the cast gives null: the silent groups
    // are skipped and the values still reach the model.
    if (auto *params = qobject_cast<ParametresTab *>(tab)) {
        QList<int> silent;
        for (const QVariant &g : data.value(ParametresTab::SILENT_GROUPS).toList())
            silent << g.toInt();
        params->show_silent_groups(silent);
    }
    model->set_many(data.value(VALUES).value<DataUpdates>());
}
