#include "netconfig/net_device_table.h"

#include "link/app_constants.h"
#include "link/qt_logging.h"

#include <QHeaderView>
#include <QTableWidget>

QTableWidget *make_device_table(int rows, const QStringList &headers, QWidget *parent)
{
    auto *table = new QTableWidget(rows, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(30);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAlternatingRowColors(true);
    table->setSortingEnabled(false);
    return table;
}

QString device_table_header_style()
{
    return QStringLiteral("QHeaderView::section { background: %1; color: white; font-weight: bold; border: none;"
                          " padding: 4px; }")
        .arg(QLatin1String(C_HG_BLUE));
}

QMainWindow *provided_control_window(const std::function<QMainWindow *()> &provider, const Logger &log)
{
    if (!provider)
        return nullptr;
    try {
        return provider();
    } catch (...) {
        log.exception(QStringLiteral("Fournisseur de fenêtre de contrôle"));
        return nullptr;
    }
}
