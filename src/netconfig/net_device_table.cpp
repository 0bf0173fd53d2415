#include "netconfig/net_device_table.h"

#include "link/app_constants.h"
#include "link/qt_logging.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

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

// Rows added, hidden or shown repaint from where they are down, never the
// rows above them. The view's own handling lays out and repaints its whole
// viewport for each new row count and each row hidden, and a list filled a
// few rows at a time while a scan runs would repaint every row on screen for
// each few. The device tables have no spans and never move rows.
class GrowingTable : public QTableWidget
{
public:
    GrowingTable(int rows, int columns, QWidget *parent) : QTableWidget(rows, columns, parent)
    {
        _relayout.setSingleShot(true);
        _relayout.setInterval(0);
        connect(&_relayout, &QTimer::timeout, this, &GrowingTable::_repaint_from_changed_rows);
        QHeaderView *rows_header = verticalHeader();
        if (disconnect(rows_header, SIGNAL(sectionCountChanged(int, int)), this, SLOT(rowCountChanged(int, int)))) {
            connect(rows_header, &QHeaderView::sectionCountChanged, this, &GrowingTable::_on_row_count);
            connect(model(), &QAbstractItemModel::rowsAboutToBeInserted, this,
                    [this](const QModelIndex &parent, int first) { _at_end = first == model()->rowCount(parent); });
        }
        if (disconnect(rows_header, SIGNAL(sectionResized(int, int, int)), this, SLOT(rowResized(int, int, int))))
            connect(rows_header, &QHeaderView::sectionResized, this, [this](int row) { _changed_from(row); });
    }

private:
    void _on_row_count(int old_count, int new_count)
    {
        // Rows removed or put in between shift those after them: the view's own way.
        if (new_count <= old_count || !_at_end) {
            rowCountChanged(old_count, new_count);
            return;
        }
        // Laid out at once, as the view does for a table with editors: the
        // scroll bar then covers the new rows as soon as they are there.
        updateGeometries();
        _changed_from(old_count);
    }

    void _changed_from(int row)
    {
        _first_changed = _relayout.isActive() ? std::min(_first_changed, row) : row;
        _relayout.start();
    }

    void _repaint_from_changed_rows()
    {
        updateGeometries();
        QWidget *area = viewport();
        const int top = _first_changed < rowCount() ? std::max(0, rowViewportPosition(_first_changed)) : 0;
        if (top < area->height())
            area->update(QRect(0, top, area->width(), area->height() - top));
    }

    QTimer _relayout;
    int _first_changed = 0;
    bool _at_end = false;
};

}  // namespace

QTableWidget *make_device_table(int rows, const QStringList &headers, QWidget *parent)
{
    auto *table = new GrowingTable(rows, int(headers.size()), parent);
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
