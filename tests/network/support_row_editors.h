#pragma once

// The explorer's id editors as a user reaches them: only the rows on screen
// hold editors, so the list page is shown and the row scrolled into view
// first.

#include "network/qt_network.h"

#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

namespace row_editors {

inline QWidget *cell_editor(NetworkWindow &w, int row, int column)
{
    if (!w.isVisible()) {
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            return nullptr;
    }
    if (w._stack->currentIndex() != 1)
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
    w._table->scrollTo(w._table->model()->index(row, column));
    return w._table->cellWidget(row, column);
}

// The row's P117 box.
inline QSpinBox *slave_box(NetworkWindow &w, int row)
{
    return qobject_cast<QSpinBox *>(cell_editor(w, row, NetworkWindow::COL_BN_S));
}

// The row's master choice.
inline QComboBox *master_choice(NetworkWindow &w, int row)
{
    return qobject_cast<QComboBox *>(cell_editor(w, row, NetworkWindow::COL_BN_M));
}

// Whether the row shows on the list page as it stands.
inline bool on_screen(const NetworkWindow &w, int row)
{
    if (!w._table->isVisible() || w._table->isRowHidden(row))
        return false;
    return w._table->viewport()->rect().intersects(w._table->visualRect(w._table->model()->index(row, 0)));
}

// What is wrong with the list as it stands, empty when nothing: a controller
// listed twice, a row whose cells show another record than its own, a row on
// screen without its editors, or a box whose duplicate mark is not its id's.
inline QString list_fault(const NetworkWindow &w)
{
    QSet<QString> seen;
    QHash<quint16, int> ids;
    for (const ScannedDevice &d : w._devices)
        if (d.bn_slave)
            ++ids[*d.bn_slave];
    if (w._table->rowCount() != w._devices.size())
        return QStringLiteral("%1 rows for %2 records").arg(w._table->rowCount()).arg(w._devices.size());
    for (int row = 0; row < w._devices.size(); ++row) {
        const ScannedDevice &d = w._devices[row];
        if (seen.contains(d.ip))
            return d.ip + QStringLiteral(" listed twice");
        seen.insert(d.ip);
        if (w._ip_to_row.value(d.ip, -1) != row)
            return d.ip + QStringLiteral(" mapped to another row");
        const QTableWidgetItem *ip = w._table->item(row, NetworkWindow::COL_IP);
        const QTableWidgetItem *sn = w._table->item(row, NetworkWindow::COL_SN);
        if (!ip || ip->text() != d.ip || !sn || !sn->text().endsWith(d.sn))
            return QStringLiteral("row %1 shows another controller than %2").arg(row).arg(d.ip);
        auto *spin = qobject_cast<QSpinBox *>(w._table->cellWidget(row, NetworkWindow::COL_BN_S));
        auto *combo = qobject_cast<QComboBox *>(w._table->cellWidget(row, NetworkWindow::COL_BN_M));
        if (!spin || !combo) {
            if (on_screen(w, row))
                return QStringLiteral("row %1 of %2 is on screen without its editors").arg(row).arg(d.ip);
            continue;
        }
        if (spin->property("ip").toString() != d.ip || combo->property("ip").toString() != d.ip)
            return QStringLiteral("row %1: its editors write to another controller than %2").arg(row).arg(d.ip);
        // A box locked by its write shows the value sent until it ends.
        if ((spin->isEnabled() && spin->value() != int(d.bn_slave.value_or(0)))
            || (combo->isEnabled() && combo->currentData().toInt() != int(d.bn_master.value_or(0))))
            return QStringLiteral("row %1: its editors show another record than %2's").arg(row).arg(d.ip);
        // It looks as a box of its own: no text selected that nobody typed in.
        if (const auto *line = spin->findChild<QLineEdit *>(); !spin->hasFocus() && line && line->hasSelectedText())
            return QStringLiteral("row %1: the box of %2 shows its text selected").arg(row).arg(d.ip);
        const bool twice = d.bn_slave && ids.value(*d.bn_slave) > 1;
        if (spin->toolTip().isEmpty() == twice
            || spin->styleSheet().contains(QLatin1String(NetworkWindow::_C_DUPLICATE_BG)) != twice)
            return QStringLiteral("row %1: the box of %2 is marked as another id's").arg(row).arg(d.ip);
    }
    return {};
}

// The id boxes made so far.
inline int editors_made(const NetworkWindow &w)
{
    return int(w._table->viewport()->findChildren<QSpinBox *>().size());
}

// The rows the list page can show at once, one cut at each end.
inline int page_rows(const NetworkWindow &w)
{
    return w._table->viewport()->height() / w._table->verticalHeader()->defaultSectionSize() + 2;
}

}  // namespace row_editors
