/*
 * Sends each entry of a read result, as text, to the tab's fields and to the shared model.
 */
#include "control/tab_host.h"

#include "link/data_model.h"
#include "shell/qt_tab_contract.h"

// Each entry to the tab's row and to the model.
void tab_read::apply_fields(TabHost &host, ControlTab *tab, const QVariantMap &data)
{
    FieldTab *fields = tab_as<FieldTab>(tab);
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("__")))
            continue;
        const QString value = DataModel::value_text(it.value());
        // The model is still filled when the tab is no FieldTab.
        if (fields)
            fields->update_field(it.key(), value);
        host.model()->set(it.key(), value);
    }
}
