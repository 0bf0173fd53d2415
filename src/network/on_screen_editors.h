#pragma once

// Real editors in one column of a table, in the rows on screen only.

#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>

class QTableView;

// A building's list has hundreds of rows, and each editor costs a couple of
// milliseconds to make under the style sheet. So only the rows on screen
// hold one, and an editor scrolled away serves a row scrolled in. An editor
// in use (it has the keyboard, or its drop-down is open) stays on its row.
// The column's cells are drawn as the table's own, under the editors. It
// must go before its table: it watches the editors, which die with the table.
class OnScreenEditors : public QStyledItemDelegate
{
public:
    using Make = std::function<QWidget *(QWidget *parent)>;
    // Shows the record of `row` in `editor`.
    using Show = std::function<void(QWidget *editor, int row)>;
    // The width `row`'s editor needs.
    using Width = std::function<int(int row)>;

    OnScreenEditors(QTableView *table, int column, Make make, Show show, Width width, QObject *parent);

    // Gives each row on screen its editor and takes back those of rows no
    // longer on screen. Called by the table's owner after its rows changed
    // or were hidden; scrolling and resizing call it by themselves.
    void update();
    // The editor `row` holds, if any.
    QWidget *editor(int row) const;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // The editors commit by their own signals: none of the delegate's
    // commit-and-close handling of keys and focus.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool in_use(const QWidget *editor) const;
    static void unselect(QWidget *editor);

    QTableView *_table;
    QWidget *_viewport;
    int _column;
    Make _make;
    Show _show;
    Width _width;
    // The view asks for editors and gives them back through const calls.
    mutable QHash<QWidget *, QPersistentModelIndex> _open;
    mutable QList<QWidget *> _spare;
};
