#include "netconfig/net_device_table.h"

#include "link/app_constants.h"
#include "link/qt_logging.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>

namespace {

// The style sheet paints alternate rows in its own colour over a cell's
// background: a cell with a background of its own (a warning tint) is
// painted as a plain row, so that its tint shows on every row.
class OwnBackgroundDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant bg = index.data(Qt::BackgroundRole);
        if (bg.canConvert<QBrush>() && bg.value<QBrush>().style() != Qt::NoBrush)
            option->features &= ~QStyleOptionViewItem::Alternate;
    }
};

}  // namespace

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
    table->setItemDelegate(new OwnBackgroundDelegate(table));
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
