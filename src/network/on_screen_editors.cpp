#include "network/on_screen_editors.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

OnScreenEditors::OnScreenEditors(QTableView *table, int column, Make make, Show show, Width width, QObject *parent)
    : QStyledItemDelegate(parent), _table(table), _viewport(table->viewport()), _column(column),
      _make(std::move(make)), _show(std::move(show)), _width(std::move(width))
{
    _viewport->installEventFilter(this);
    connect(_table->verticalScrollBar(), &QScrollBar::valueChanged, this, &OnScreenEditors::update);
    // Rows hidden or added change the range once the table has laid them out.
    connect(_table->verticalScrollBar(), &QScrollBar::rangeChanged, this, &OnScreenEditors::update);
}

void OnScreenEditors::update()
{
    // A list out of sight needs no editor; those it has wait there.
    if (!_table->isVisible())
        return;
    const QAbstractItemModel *model = _table->model();
    const int height = _table->viewport()->height();
    // Bounded as the table paints: with rows hidden, a scroll bar drawn to
    // its end can leave no row at the very top.
    const int first = std::max(0, _table->rowAt(0));
    int last = _table->rowAt(height - 1);
    if (last < 0)
        last = model->rowCount() - 1;
    const auto on_screen = [&](int row) {
        if (row < first || row > last || _table->isRowHidden(row))
            return false;
        const int top = _table->rowViewportPosition(row);
        return top < height && top + _table->rowHeight(row) > 0;
    };

    // Taken back first, so that the rows scrolled in get them.
    QList<QPersistentModelIndex> away;
    for (auto it = _open.cbegin(); it != _open.cend(); ++it)
        if (!on_screen(it.value().row()) && !in_use(it.key()))
            away.append(it.value());
    for (const QPersistentModelIndex &index : std::as_const(away))
        _table->closePersistentEditor(index);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model->index(row, _column);
        if (on_screen(row) && !_table->isPersistentEditorOpen(index)) {
            _table->openPersistentEditor(index);
            unselect(_table->indexWidget(index));
        }
    }
}

void OnScreenEditors::unselect(QWidget *editor)
{
    // The table selects the text of an editor it opens, for typing over it:
    // a cell's box shows its value as any other does.
    QWidget *focus = editor;
    while (focus && focus->focusProxy())
        focus = focus->focusProxy();
    auto *line = qobject_cast<QLineEdit *>(focus);
    if (!line && qobject_cast<QAbstractSpinBox *>(focus))
        line = focus->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
    if (line)
        line->deselect();
}

QWidget *OnScreenEditors::editor(int row) const
{
    return _table->indexWidget(_table->model()->index(row, _column));
}

QWidget *OnScreenEditors::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    QWidget *editor = nullptr;
    if (!_spare.isEmpty()) {
        editor = _spare.takeLast();
    } else {
        editor = _make(parent);
        // Whoever deletes it, it is never lent again.
        connect(editor, &QObject::destroyed, this, [this, editor] {
            _open.remove(editor);
            _spare.removeAll(editor);
        });
    }
    _open.insert(editor, index);
    return editor;
}

void OnScreenEditors::destroyEditor(QWidget *editor, const QModelIndex &) const
{
    // Kept for the next row that comes on screen.
    _open.remove(editor);
    editor->hide();
    _spare.append(editor);
}

void OnScreenEditors::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    _show(editor, index.row());
}

QSize OnScreenEditors::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(_width(index.row()));
    return size;
}

bool OnScreenEditors::eventFilter(QObject *watched, QEvent *event)
{
    // Compared, not asked: the editors see events while the table dies.
    if (watched == _viewport) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            update();
        return false;
    }
    // An editor that takes the keyboard makes its row the current one, as
    // the table's own cell widgets do.
    if (event->type() == QEvent::FocusIn) {
        const auto it = _open.constFind(qobject_cast<QWidget *>(watched));
        if (it != _open.cend() && it.value().isValid())
            _table->setCurrentIndex(it.value());
    }
    return false;
}

bool OnScreenEditors::in_use(const QWidget *editor) const
{
    const QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == editor || editor->isAncestorOf(focus)))
        return true;
    // A drop-down is a window of its own, with the editor as its parent.
    const QWidget *popup = QApplication::activePopupWidget();
    return popup && popup->parentWidget() == editor;
}
