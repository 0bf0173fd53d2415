#include "shell/qt_file_dialog.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLayout>
#include <QListView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeView>

namespace {

// Columns of Qt's file system model.
constexpr int COL_NAME = 0;
constexpr int COL_SIZE = 1;
constexpr int COL_TYPE = 2;
constexpr int COL_DATE = 3;

QLocale french()
{
    return QLocale(QLocale::French, QLocale::France);
}

// Qt's file system model writes sizes and dates with the system locale,
// which the program's French default does not reach: these two columns
// are written again here in French.
class _FrenchFileModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == COL_SIZE && !files->isDir(source))
            return _french.formattedDataSize(files->size(source));
        if (index.column() == COL_DATE) {
            const QDateTime when = files->lastModified(source);
            return when.isValid() ? _french.toString(when, QLocale::ShortFormat) : QString();
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    const QLocale _french = french();
};

// Room an item text takes in a view: the text and the delegate's margins.
int item_width(const QWidget *view, const QString &text)
{
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    return view->fontMetrics().horizontalAdvance(text) + margin;
}

}  // namespace

FileDialog::FileDialog(QWidget *parent, const QString &title, const QString &dir, const QString &filter)
    : QFileDialog(parent, title, dir, filter)
{
    // A desktop's own dialog speaks the desktop's language: Qt's is French
    // like the rest of the program, and the same on every machine.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setProxyModel(new _FrenchFileModel(this));

    _tree = findChild<QTreeView *>(QStringLiteral("treeView"));
    _fit.setSingleShot(true);
    _fit.setInterval(0);
    connect(&_fit, &QTimer::timeout, this, &FileDialog::_fit_columns);
    if (_tree) {
        // Sized from what they show, not from Qt's English samples.
        QHeaderView *header = _tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::Interactive);
        // A column the user sized keeps the user's width from then on.
        connect(header, &QHeaderView::sectionResized, this, [this](int col, int, int) {
            if (!_fitting)
                _user_sized.insert(col);
        });
        QAbstractItemModel *model = _tree->model();
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(model, signal, &_fit, qOverload<>(&QTimer::start));
        connect(model, &QAbstractItemModel::modelReset, &_fit, qOverload<>(&QTimer::start));
        connect(model, &QAbstractItemModel::layoutChanged, &_fit, qOverload<>(&QTimer::start));
        // Sizes and types come in after the names, from Qt's file gatherer.
        connect(model, &QAbstractItemModel::dataChanged, &_fit, qOverload<>(&QTimer::start));
        connect(this, &QFileDialog::directoryEntered, &_fit, qOverload<>(&QTimer::start));
        _tree->viewport()->installEventFilter(this);
    }
    _fit_sidebar();
    // Opens wide enough for Qt's usual name column beside French sizes,
    // types and dates; at its narrowest the four columns still show.
    const QFontMetrics fm(font());
    setMinimumWidth(_width_for_names(fm.horizontalAdvance(QString(12, QLatin1Char('w')))));
    resize(qMax(width(), _width_for_names(fm.horizontalAdvance(QString(26, QLatin1Char('w'))))), height());
}

bool FileDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (_tree && watched == _tree->viewport() && event->type() == QEvent::Resize)
        _fit.start();
    return QFileDialog::eventFilter(watched, event);
}

void FileDialog::showEvent(QShowEvent *event)
{
    QFileDialog::showEvent(event);
    _fit_sidebar();
    _fit_columns();
}

void FileDialog::_fit_columns()
{
    if (!_tree)
        return;
    QHeaderView *header = _tree->header();
    // sizeHintForColumn is public in the base: the rows a view measures.
    const QAbstractItemView *view = _tree;
    const QScopedValueRollback fitting(_fitting, true);
    int others = 0;
    for (int col = COL_NAME + 1; col < header->count(); ++col) {
        if (header->isSectionHidden(col))
            continue;
        if (_user_sized.contains(col)) {
            others += header->sectionSize(col);
            continue;
        }
        const int need = qMax(header->sectionSizeHint(col), view->sizeHintForColumn(col));
        if (header->sectionSize(col) != need)
            header->resizeSection(col, need);
        others += need;
    }
    if (_user_sized.contains(COL_NAME))
        return;
    // Names take the rest of the view, and never less than they need: the
    // view scrolls sideways then.
    const int names = qMax(header->sectionSizeHint(COL_NAME), view->sizeHintForColumn(COL_NAME));
    const int want = qMax(names, _tree->viewport()->width() - others);
    if (header->sectionSize(COL_NAME) != want)
        header->resizeSection(COL_NAME, want);
}

void FileDialog::_fit_sidebar()
{
    auto *sidebar = findChild<QListView *>(QStringLiteral("sidebar"));
    if (!sidebar)
        return;
    // Room for its scroll bar too: a low dialog scrolls its places.
    const QAbstractItemView *view = sidebar;
    const int need = view->sizeHintForColumn(0) + 2 * sidebar->frameWidth()
                     + sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sidebar);
    if (need > sidebar->minimumWidth())
        sidebar->setMinimumWidth(need);
}

int FileDialog::_width_for_names(int name_room) const
{
    if (!_tree)
        return width();
    const QLocale fr = french();
    const QHeaderView *header = _tree->header();
    const auto column = [&](int col, const QStringList &samples) {
        int w = header->sectionSizeHint(col);
        for (const QString &s : samples)
            w = qMax(w, item_width(_tree, s));
        return w;
    };
    const int columns = column(COL_SIZE, {fr.formattedDataSize(1023 * 1024 + 1000)})
                        + column(COL_TYPE, {iconProvider() ? iconProvider()->type(QFileInfo(QDir::tempPath())) : QString(), QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment()})
                        + column(COL_DATE, {fr.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58)), QLocale::ShortFormat)});
    int side = 0;
    if (auto *sidebar = findChild<QListView *>(QStringLiteral("sidebar")))
        side = sidebar->minimumWidth();
    int handle = 0;
    if (auto *splitter = findChild<QSplitter *>(QStringLiteral("splitter")))
        handle = splitter->handleWidth();
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    return margins.left() + margins.right() + side + handle + 2 * _tree->frameWidth() + name_room + 16 + columns
           + _tree->verticalScrollBar()->sizeHint().width();
}

namespace {

QString ask_file_name(QWidget *parent, const QString &title, const QString &dir, const QString &filter,
                      QFileDialog::FileMode mode, QFileDialog::AcceptMode accept)
{
    FileDialog dialog(parent, title, dir, filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

}  // namespace

QString ask_open_file_name(QWidget *parent, const QString &title, const QString &dir, const QString &filter)
{
    return ask_file_name(parent, title, dir, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen);
}

QString ask_save_file_name(QWidget *parent, const QString &title, const QString &proposed, const QString &filter)
{
    return ask_file_name(parent, title, proposed, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave);
}
