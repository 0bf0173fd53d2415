#pragma once

// Looks at a shown window the way a user would and lists what is wrong with
// it: a label or button whose text does not fit, a visible child outside its
// parent or laid over a sibling of its layout, a control the state disables
// that looks enabled, a check box whose states look alike. Each finding names
// the widget by its object path, its text and the sizes involved.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QAbstractSpinBox>
#include <QDialog>
#include <QGroupBox>
#include <QScreen>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionFrame>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>

namespace screen_check {

inline QString path_of(const QWidget *w)
{
    QStringList parts;
    for (const QObject *o = w; o; o = o->parent()) {
        QString name = o->objectName();
        parts.prepend(QString::fromLatin1(o->metaObject()->className()) + (name.isEmpty() ? QString() : QStringLiteral("#") + name));
        if (o->isWidgetType() && static_cast<const QWidget *>(o)->isWindow())
            break;
    }
    return parts.join(QLatin1Char('/'));
}

inline QString size_text(const QSize &s)
{
    return QStringLiteral("%1×%2").arg(s.width()).arg(s.height());
}

inline QString short_text(QString t)
{
    t.replace(QLatin1Char('\n'), QStringLiteral("⏎"));
    return t.size() > 70 ? t.left(67) + QStringLiteral("...") : t;
}

// Widgets whose children scroll or are drawn by Qt itself are not laid out
// by the program: their children may lie outside them.
inline bool scrolls_children(const QWidget *p)
{
    if (!p)
        return false;
    if (qobject_cast<const QTabBar *>(p) || qobject_cast<const QComboBox *>(p) || qobject_cast<const QAbstractSpinBox *>(p))
        return true;
    if (auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget()))
        return area->viewport() == p;
    return false;
}

inline bool in_layout(const QLayout *layout, const QWidget *w)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == w)
            return true;
        if (item->layout() && in_layout(item->layout(), w))
            return true;
    }
    return false;
}

// Inside a widget that is shown scrolled (the user reaches it by scrolling).
inline bool inside_scrolled(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        if (scrolls_children(p))
            return true;
    }
    return false;
}

inline QString label_text_problem(QLabel *l)
{
    if (l->text().isEmpty() || !l->pixmap().isNull() || l->movie())
        return {};
    const QSize have = l->size();
    if (l->wordWrap()) {
        // The longest unbreakable word and the wrapped height.
        const int need_h = l->heightForWidth(have.width());
        const QSize min = l->minimumSizeHint();
        if (need_h > have.height() + 1 || min.width() > have.width() + 1)
            return QStringLiteral("wrapped text needs %1 high (min width %2), has %3")
                .arg(need_h)
                .arg(min.width())
                .arg(size_text(have));
        return {};
    }
    const QSize need = l->sizeHint();
    if (need.width() > have.width() + 1 || need.height() > have.height() + 1)
        return QStringLiteral("text needs %1, has %2").arg(size_text(need), size_text(have));
    return {};
}

inline QString button_text_problem(QAbstractButton *b)
{
    if (b->text().isEmpty())
        return {};
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    int indicator = 0;
    if (auto *c = qobject_cast<QCheckBox *>(b)) {
        element = QStyle::SE_CheckBoxContents;
        opt.state |= c->checkState() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    } else if (qobject_cast<QRadioButton *>(b)) {
        element = QStyle::SE_RadioButtonContents;
    } else if (auto *p = qobject_cast<QPushButton *>(b)) {
        if (p->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        if (p->isDefault())
            opt.features |= QStyleOptionButton::DefaultButton;
        if (p->autoDefault())
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (p->menu())
            opt.features |= QStyleOptionButton::HasMenu;
    } else {
        const QSize need = b->sizeHint();
        if (need.width() > b->width() + 1 || need.height() > b->height() + 1)
            return QStringLiteral("text needs %1, has %2").arg(size_text(need), size_text(b->size()));
        return {};
    }
    const QRect contents = b->style()->subElementRect(element, &opt, b);
    const QSize text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
    int need_w = text.width() + indicator;
    // Lines of the button's own font: an emoji's fallback font reports a taller
    // line than the glyph it draws.
    int need_h = b->fontMetrics().height() * (int(b->text().count(QLatin1Char('\n'))) + 1);
    if (!b->icon().isNull()) {
        need_w += b->iconSize().width() + 4;
        need_h = qMax(need_h, b->iconSize().height());
    }
    if (need_w > contents.width() + 1 || need_h > contents.height() + 1)
        return QStringLiteral("text needs %1, contents %2 of %3")
            .arg(size_text(QSize(need_w, need_h)), size_text(contents.size()), size_text(b->size()));
    return {};
}

inline QString line_edit_text_problem(QLineEdit *e)
{
    if (e->text().isEmpty() || e->echoMode() != QLineEdit::Normal)
        return {};
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    // Qt keeps two pixels beside the text inside the contents.
    const int room = r.width() - 4;
    const int need = e->fontMetrics().horizontalAdvance(e->text());
    if (need > room + 1)
        return QStringLiteral("text needs %1 px, room %2 of %3").arg(need).arg(room).arg(size_text(e->size()));
    return {};
}

// The current text of a drop-down that cannot be typed in, against the
// field the style leaves it beside the arrow.
inline QString combo_text_problem(QComboBox *c)
{
    if (c->isEditable() || c->currentText().isEmpty())
        return {};
    // The file dialog's folder: Qt shortens the path in its middle itself.
    if (c->objectName() == QLatin1String("lookInCombo") && c->window()->inherits("QFileDialog"))
        return {};
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = false;
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    opt.currentIcon = c->itemIcon(c->currentIndex());
    opt.iconSize = c->iconSize();
    opt.subControls = QStyle::SC_All;
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    int need = c->fontMetrics().horizontalAdvance(c->currentText());
    if (!opt.currentIcon.isNull())
        need += c->iconSize().width() + 4;
    if (need > field.width() + 1)
        return QStringLiteral("current text needs %1 px, field %2 of %3").arg(need).arg(field.width()).arg(size_text(c->size()));
    return {};
}

// A group box's title must lie inside the box.
inline QString group_title_problem(QGroupBox *g)
{
    if (g->title().isEmpty())
        return {};
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    if (g->isCheckable())
        opt.subControls |= QStyle::SC_GroupBoxCheckBox;
    opt.textAlignment = Qt::Alignment(g->alignment());
    const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    const int need = g->fontMetrics().horizontalAdvance(g->title());
    if (!g->rect().contains(label) || label.width() + 1 < need)
        return QStringLiteral("title needs %1 px from %2, the box is %3").arg(need).arg(label.x()).arg(size_text(g->size()));
    return {};
}

// Tabs that do not all fit their bar: some hide behind its scroll arrows.
inline QString tab_bar_problem(QTabBar *bar)
{
    QStringList hidden;
    for (int i = 0; i < bar->count(); ++i)
        if (bar->isTabVisible(i) && !bar->rect().adjusted(-1, -1, 1, 1).contains(bar->tabRect(i)))
            hidden << bar->tabText(i).trimmed();
    bool arrows = false;
    for (QToolButton *b : bar->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        arrows = arrows || b->isVisible();
    if (hidden.isEmpty() && !arrows)
        return {};
    return QStringLiteral("tabs behind the scroll arrows (%1) in %2").arg(hidden.join(QStringLiteral(", ")), size_text(bar->size()));
}

// Titles of a table's visible columns against the columns' widths.
inline QString table_header_problem(QTableWidget *t)
{
    QHeaderView *header = t->horizontalHeader();
    if (header->isHidden())
        return {};
    QStringList out;
    for (int col = 0; col < t->columnCount(); ++col)
        if (!header->isSectionHidden(col) && header->sectionSizeHint(col) > header->sectionSize(col) + 1)
            out << QStringLiteral("header \"%1\" needs %2 px, has %3")
                       .arg(t->horizontalHeaderItem(col) ? t->horizontalHeaderItem(col)->text() : QString())
                       .arg(header->sectionSizeHint(col))
                       .arg(header->sectionSize(col));
    return out.join(QStringLiteral("; "));
}

// A window's frame against the area its screen leaves for windows.
inline QString window_screen_problem(QWidget *w)
{
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!w->isWindow() || !screen)
        return {};
    const QSize room = screen->availableGeometry().size();
    const QSize have = w->frameGeometry().size();
    if (have.width() > room.width() || have.height() > room.height())
        return QStringLiteral("window %1 on a screen of %2").arg(size_text(have), size_text(room));
    return {};
}

// A label with no ground of its own must show its parent's ground: a band
// of another colour behind it reads as a stray box.
inline QString label_band_problem(QWidget *l, const QImage &window, QWidget *top)
{
    if (l->styleSheet().contains(QLatin1String("background")) || l->autoFillBackground() || l->width() < 8 || l->height() < 8)
        return {};
    const QPoint at = l->mapTo(top, QPoint(0, 0));
    const QPoint inside = at + QPoint(1, 1);
    const QPoint left(at.x() - 2, at.y() + l->height() / 2);
    const QPoint above(at.x() + l->width() / 2, at.y() - 2);
    if (!window.rect().contains(left) || !window.rect().contains(above))
        return {};
    const QRgb ground = window.pixel(left);
    // A band fills the label's four corners with one colour; glyphs do not.
    const QRgb band = window.pixel(inside);
    for (const QPoint &corner : {at + QPoint(l->width() - 2, 1), at + QPoint(1, l->height() - 2),
                                 at + QPoint(l->width() - 2, l->height() - 2)})
        if (!window.rect().contains(corner) || window.pixel(corner) != band)
            return {};
    if (window.pixel(above) != ground || band == ground)
        return {};
    // Only where the parent paints that ground itself, not a neighbour.
    QWidget *p = l->parentWidget();
    const QPoint pl = p->mapFrom(top, left), pa = p->mapFrom(top, above);
    if (!p->rect().contains(pl) || !p->rect().contains(pa) || p->childAt(pl) || p->childAt(pa))
        return {};
    return QStringLiteral("drawn on a band #%1 over its parent's #%2")
        .arg(window.pixel(inside) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .arg(ground & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

inline QImage grab_image(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline double luminance(const QColor &c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

inline double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// An enabled button's text must stand out from the ground it is drawn on
// (the commonest colour of the button as painted).
inline QString button_contrast_problem(QAbstractButton *b, const QImage &window, QWidget *top)
{
    // Letters, digits or marks: an emoji alone draws in its own colours.
    bool lettered = false;
    for (const QChar c : b->text())
        lettered = lettered || c.isLetterOrNumber() || c.isPunct();
    if (b->text().trimmed().isEmpty() || !b->isEnabled())
        return {};
    // Under an overlay (a widget laid over it) the window shows the overlay.
    QWidget *on_top = top->childAt(b->mapTo(top, b->rect().center()));
    if (on_top && on_top != b && !b->isAncestorOf(on_top))
        return {};
    // As the window shows it: a translucent ground takes its parent's colour.
    const QRect shown = b->visibleRegion().boundingRect();
    if (shown.width() < 4 || shown.height() < 4)
        return {};
    const QImage img = window.copy(QRect(b->mapTo(top, shown.topLeft()), shown.size()));
    QHash<QRgb, int> count;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++count[img.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    if (!lettered) {
        // A glyph alone: whatever font draws it, some of its ink must stand out.
        double best = 1.0;
        for (auto it = count.cbegin(); it != count.cend(); ++it)
            best = qMax(best, contrast(QColor(ground), QColor(it.key())));
        if (best < 1.8)
            return QStringLiteral("glyph hardly shows on %1 (contrast %2)")
                .arg(QColor(ground).name())
                .arg(best, 0, 'f', 2);
        return {};
    }
    const QColor text = b->palette().color(b->foregroundRole());
    const double ratio = contrast(QColor(ground), text);
    if (ratio < 1.8)
        return QStringLiteral("text %1 on %2 hardly shows (contrast %3)")
            .arg(text.name(), QColor(ground).name())
            .arg(ratio, 0, 'f', 2);
    return {};
}

// Colours of the image's pixels in rect (at most a few counted).
inline int colours_in(const QImage &img, const QRect &rect)
{
    QSet<QRgb> seen;
    const QRect r = rect.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            seen.insert(img.pixel(x, y));
            if (seen.size() > 8)
                return seen.size();
        }
    return seen.size();
}

inline QRect indicator_rect(QCheckBox *c)
{
    QStyleOptionButton opt;
    opt.initFrom(c);
    return c->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, c);
}

// The check box in each of its states, signals held back, its state put back.
inline QString check_box_problem(QCheckBox *c)
{
    const Qt::CheckState was = c->checkState();
    const bool blocked = c->blockSignals(true);
    const bool tri = c->isTristate();
    auto look = [c](Qt::CheckState s) {
        c->setCheckState(s);
        return grab_image(c).copy(indicator_rect(c));
    };
    const QImage off = look(Qt::Unchecked);
    const QImage on = look(Qt::Checked);
    const QImage part = tri ? look(Qt::PartiallyChecked) : QImage();
    c->setCheckState(was);
    c->blockSignals(blocked);
    QStringList problems;
    if (on == off)
        problems << QStringLiteral("ticked looks like unticked");
    // A tick draws in a colour of its own over the box's fill and border.
    const QRect inner = QRect(QPoint(0, 0), on.size()).adjusted(3, 3, -3, -3);
    if (colours_in(on, inner) < 2)
        problems << QStringLiteral("ticked box shows no tick");
    if (tri && (part == off || part == on))
        problems << QStringLiteral("partly ticked looks like %1").arg(part == off ? QStringLiteral("unticked") : QStringLiteral("ticked"));
    return problems.join(QStringLiteral("; "));
}

inline bool disabled_look_matters(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QMenuBar *>(w) || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

// Disabled by its own state (not only through a disabled parent): it must
// look different from the same control enabled.
inline QString disabled_look_problem(QWidget *w)
{
    const QImage disabled = grab_image(w);
    w->setEnabled(true);
    const QImage enabled = grab_image(w);
    w->setEnabled(false);
    if (disabled == enabled)
        return QStringLiteral("disabled but looks enabled");
    return {};
}

// First column inside r where a pixel differs clearly from the ground at
// r's right end; -1 when there is none.
inline int first_ink_column(const QImage &img, const QRect &r)
{
    const QRect in = r.intersected(img.rect());
    if (in.isEmpty())
        return -1;
    const QColor ground = img.pixelColor(in.right() - 1, in.center().y());
    for (int x = in.left(); x < in.right(); ++x)
        for (int y = in.top(); y <= in.bottom(); ++y) {
            const QColor c = img.pixelColor(x, y);
            if (qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue()) > 90)
                return x - in.left();
        }
    return -1;
}

// The options the view paints its items with.
inline QStyleOptionViewItem view_option(QAbstractItemView *t)
{
    QStyleOptionViewItem o;
    o.initFrom(t->viewport());
    o.widget = t;
    o.font = t->font();
    o.fontMetrics = QFontMetrics(o.font);
    o.decorationSize = t->iconSize().isValid() ? t->iconSize() : QSize(16, 16);
    o.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    o.textElideMode = t->textElideMode();
    return o;
}

// A table's cell widgets stay in their cells, and left-aligned texts of
// plain and tinted rows start in line.
inline QStringList table_problems(QTableWidget *t)
{
    QStringList out;
    const QModelIndex current = t->currentIndex();
    const QImage img = grab_image(t->viewport());
    const int rows = qMin(t->rowCount(), 8);
    for (int col = 0; col < t->columnCount(); ++col) {
        if (t->isColumnHidden(col))
            continue;
        int lo = INT_MAX, hi = -1;
        for (int row = 0; row < rows; ++row) {
            const QRect cell = t->visualRect(t->model()->index(row, col));
            if (QWidget *cw = t->cellWidget(row, col); cw && cw->isVisible()) {
                if (!cell.adjusted(-1, -1, 1, 1).contains(cw->geometry()))
                    out << QStringLiteral("cell widget %1 at row %2 column %3 is %4, its cell %5")
                               .arg(QString::fromLatin1(cw->metaObject()->className()))
                               .arg(row)
                               .arg(col)
                               .arg(size_text(cw->size()), size_text(cell.size()));
                continue;
            }
            QTableWidgetItem *item = t->item(row, col);
            if (!item || item->text().isEmpty())
                continue;
            if (QModelIndex(t->model()->index(row, col)) == current)
                continue;
            const int align = item->textAlignment();
            if (align != 0 && !(align & Qt::AlignLeft))
                continue;
            const int x = first_ink_column(img, cell);
            if (x < 0)
                continue;
            lo = qMin(lo, x);
            hi = qMax(hi, x);
        }
        // The view elides what its column cannot hold (the delegate's own measure, texts only).
        if (t->rowCount() > 0 && !t->wordWrap()) {
            int need = 0;
            for (int row = 0; row < t->rowCount(); ++row)
                if (!t->cellWidget(row, col) && t->item(row, col) && !t->item(row, col)->text().isEmpty())
                    need = qMax(need, t->itemDelegate()->sizeHint(view_option(t), t->model()->index(row, col)).width());
            if (need > t->columnWidth(col) + 1)
                out << QStringLiteral("column %1 (\"%2\") holds texts of %3 px in %4")
                           .arg(col)
                           .arg(t->horizontalHeaderItem(col) ? t->horizontalHeaderItem(col)->text() : QString())
                           .arg(need)
                           .arg(t->columnWidth(col));
        }
        // Wrapping columns break texts at blanks: the longest word must fit
        // the column, the wrapped lines the row.
        if (t->rowCount() > 0 && t->wordWrap()) {
            for (int row = 0; row < t->rowCount(); ++row) {
                QTableWidgetItem *item = t->item(row, col);
                if (t->cellWidget(row, col) || !item || item->text().isEmpty())
                    continue;
                QStyleOptionViewItem o = view_option(t);
                // An item's font names only what it changes (bold); the rest is the view's.
                if (item->data(Qt::FontRole).isValid())
                    o.font = item->font().resolve(o.font);
                // Laid out as the view lays it: the style's margins beside
                // the text, lines broken at blanks in fractional widths; a
                // line that overshoots its room by any fraction is elided.
                const int margin = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
                const int room = t->columnWidth(col) - margin;
                QTextOption wrap;
                wrap.setWrapMode(QTextOption::WordWrap);
                QTextLayout layout(item->text(), o.font);
                layout.setTextOption(wrap);
                qreal widest = 0, lines_h = 0;
                layout.beginLayout();
                for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                    line.setLineWidth(room);
                    widest = qMax(widest, line.naturalTextWidth());
                    lines_h += line.height();
                }
                layout.endLayout();
                if (widest > room || lines_h > t->rowHeight(row))
                    out << QStringLiteral("column %1 (\"%2\") row %3: \"%4\" needs lines of %5 px, %6 px high,"
                                          " has %7 × %8")
                               .arg(col)
                               .arg(t->horizontalHeaderItem(col) ? t->horizontalHeaderItem(col)->text() : QString())
                               .arg(row)
                               .arg(item->text())
                               .arg(int(std::ceil(widest)) + margin)
                               .arg(int(std::ceil(lines_h)))
                               .arg(t->columnWidth(col))
                               .arg(t->rowHeight(row));
            }
        }
        if (hi >= 0 && hi - lo > 4)
            out << QStringLiteral("column %1: texts start from %2 to %3 px into their cells").arg(col).arg(lo).arg(hi);
    }
    return out;
}

// Words Qt writes in English when its own views miss the program's French:
// month and day names, AM/PM, size units and file types.
inline const QRegularExpression &english_words()
{
    static const QRegularExpression re = [] {
        QStringList words{QStringLiteral("AM"), QStringLiteral("PM"), QStringLiteral("bytes"), QStringLiteral("KiB"),
                          QStringLiteral("MiB"), QStringLiteral("GiB"), QStringLiteral("Folder"), QStringLiteral("Drive"),
                          QStringLiteral("File"), QStringLiteral("Computer")};
        const QLocale c = QLocale::c();
        for (int i = 1; i <= 12; ++i)
            words << c.monthName(i, QLocale::LongFormat) << c.monthName(i, QLocale::ShortFormat);
        for (int i = 1; i <= 7; ++i)
            words << c.dayName(i, QLocale::LongFormat) << c.dayName(i, QLocale::ShortFormat);
        return QRegularExpression(QStringLiteral("\\b(%1)\\b").arg(words.join(QLatin1Char('|'))));
    }();
    return re;
}

// What Qt's own views (a tree with its header, a plain list) show cut or in
// English: header sections narrower than their titles, items wider than
// their column, English dates and words. Names (a tree's first column) are
// the user's and are only measured.
inline QStringList item_view_problems(QAbstractItemView *v)
{
    QStringList out;
    QAbstractItemModel *m = v->model();
    if (!m)
        return out;
    const QModelIndex root = v->rootIndex();
    const int rows = qMin(m->rowCount(root), 200);
    const QStyleOptionViewItem o = view_option(v);
    const auto english = [&](const QModelIndex &index) {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (english_words().match(text).hasMatch())
            out << QStringLiteral("\"%1\" is English").arg(text);
    };
    if (auto *tree = qobject_cast<QTreeView *>(v)) {
        QHeaderView *header = tree->header();
        for (int col = 0; col < m->columnCount(root); ++col) {
            if (tree->isColumnHidden(col))
                continue;
            const QString title = m->headerData(col, Qt::Horizontal).toString();
            if (!header->isHidden() && header->sectionSizeHint(col) > header->sectionSize(col) + 1)
                out << QStringLiteral("header \"%1\" needs %2 px, has %3")
                           .arg(title)
                           .arg(header->sectionSizeHint(col))
                           .arg(header->sectionSize(col));
            const int indent = col == 0 && tree->rootIsDecorated() ? tree->indentation() : 0;
            int need = 0;
            QString widest;
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = m->index(row, col, root);
                const int w = v->itemDelegateForIndex(index)->sizeHint(o, index).width() + indent;
                if (w > need) {
                    need = w;
                    widest = index.data().toString();
                }
                if (col > 0)
                    english(index);
            }
            if (need > tree->columnWidth(col) + 1)
                out << QStringLiteral("column \"%1\" holds \"%2\" of %3 px in %4")
                           .arg(title, widest)
                           .arg(need)
                           .arg(tree->columnWidth(col));
        }
        return out;
    }
    auto *list = qobject_cast<QListView *>(v);
    if (!list || list->isWrapping() || list->viewMode() != QListView::ListMode)
        return out;
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = m->index(row, list->modelColumn(), root);
        if (list->isRowHidden(row))
            continue;
        const int w = v->itemDelegateForIndex(index)->sizeHint(o, index).width();
        if (w > v->viewport()->width() + 1)
            out << QStringLiteral("item \"%1\" needs %2 px, the list shows %3")
                       .arg(index.data().toString())
                       .arg(w)
                       .arg(v->viewport()->width());
        english(index);
    }
    return out;
}

struct Finding
{
    QString path;
    QString text;
    QString problem;
};

inline QList<Finding> check_tree(QWidget *top)
{
    QList<Finding> found;
    auto add = [&found](QWidget *w, const QString &text, const QString &problem) {
        if (!problem.isEmpty())
            found.append({path_of(w), short_text(text), problem});
    };
    const QImage window = grab_image(top);
    const QList<QWidget *> all = top->findChildren<QWidget *>();
    QList<QWidget *> widgets{top};
    for (QWidget *w : all) {
        if (!w->isWindow())
            widgets.append(w);
    }
    for (QWidget *w : widgets) {
        if (!w->isVisible() || w->window() != top)
            continue;
        QWidget *p = w->parentWidget();
        const bool scrolled = inside_scrolled(w);
        if (auto *l = qobject_cast<QLabel *>(w)) {
            add(w, l->text(), label_text_problem(l));
            if (!scrolled && p)
                add(w, l->text(), label_band_problem(l, window, top));
        }
        // A bare row container draws no ground of its own either.
        if (p && !scrolled && w->metaObject() == &QWidget::staticMetaObject && w->layout() && p != top)
            add(w, QString(), label_band_problem(w, window, top));
        // The typed text of a field, an editable drop-down's or a spin box's.
        if (auto *e = qobject_cast<QLineEdit *>(w))
            add(w, e->text(), line_edit_text_problem(e));
        if (auto *c = qobject_cast<QComboBox *>(w))
            add(w, c->currentText(), combo_text_problem(c));
        if (auto *g = qobject_cast<QGroupBox *>(w))
            add(w, g->title(), group_title_problem(g));
        if (auto *bar = qobject_cast<QTabBar *>(w))
            add(w, QString(), tab_bar_problem(bar));
        if (w == top)
            add(w, w->windowTitle(), window_screen_problem(w));
        if (auto *b = qobject_cast<QAbstractButton *>(w); b && !scrolls_children(p)) {
            add(w, b->text(), button_text_problem(b));
            add(w, b->text(), button_contrast_problem(b, window, top));
        }
        if (auto *c = qobject_cast<QCheckBox *>(w))
            add(w, c->text(), check_box_problem(c));
        // Contents the area cuts at its side with no scroll bar to reach them.
        if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget() && area->widget()->isVisible()) {
            const int over = area->widget()->width() - area->viewport()->width();
            if (over > 1 && !area->horizontalScrollBar()->isVisible())
                add(w, QString(),
                    QStringLiteral("contents %1 px wider than the area, no scroll bar").arg(over));
        }
        if (auto *t = qobject_cast<QTableWidget *>(w)) {
            add(w, QString(), table_problems(t).join(QStringLiteral("; ")));
            add(w, QString(), table_header_problem(t));
        } else if (auto *v = qobject_cast<QAbstractItemView *>(w))
            add(w, QString(), item_view_problems(v).join(QStringLiteral("; ")));
        if (p && !w->isWindow() && !scrolls_children(p) && !scrolled) {
            if (!p->rect().adjusted(-1, -1, 1, 1).contains(w->geometry()))
                add(w, w->property("text").toString(),
                    QStringLiteral("at %1,%2 %3 outside its parent's %4")
                        .arg(w->x())
                        .arg(w->y())
                        .arg(size_text(w->size()), size_text(p->size())));
        }
        if (p && !w->isEnabled() && p->isEnabled() && disabled_look_matters(w))
            add(w, w->property("text").toString(), disabled_look_problem(w));
        // Siblings placed by hand must not cover each other either; an
        // overlay over the whole of another, or one that lets the mouse
        // through (a decoration), is meant to lie on top.
        if (!scrolls_children(w)) {
            QList<QWidget *> kids;
            for (QObject *o : w->children()) {
                auto *k = qobject_cast<QWidget *>(o);
                // A size grip lies over its window's corner by design.
                if (k && !k->isWindow() && k->isVisible() && !k->testAttribute(Qt::WA_TransparentForMouseEvents)
                    && !qobject_cast<QSizeGrip *>(k))
                    kids.append(k);
            }
            for (int i = 0; i < kids.size(); ++i)
                for (int j = i + 1; j < kids.size(); ++j) {
                    if (in_layout(w->layout(), kids[i]) && in_layout(w->layout(), kids[j]))
                        continue;  // the layout's own, below
                    const QRect a = kids[i]->geometry(), b = kids[j]->geometry();
                    const QRect overlap = a.intersected(b);
                    if (overlap.width() > 1 && overlap.height() > 1 && !a.contains(b) && !b.contains(a))
                        add(kids[i], kids[i]->property("text").toString(),
                            QStringLiteral("placed over %1 (%2 by %3)")
                                .arg(path_of(kids[j]).section(QLatin1Char('/'), -1))
                                .arg(overlap.width())
                                .arg(overlap.height()));
                }
        }
        if (QLayout *layout = w->layout(); layout && !scrolls_children(w)) {
            // Siblings the layout placed must not cover each other.
            QList<QWidget *> kids;
            for (QObject *o : w->children()) {
                auto *k = qobject_cast<QWidget *>(o);
                if (k && !k->isWindow() && k->isVisible() && in_layout(layout, k))
                    kids.append(k);
            }
            for (int i = 0; i < kids.size(); ++i)
                for (int j = i + 1; j < kids.size(); ++j) {
                    const QRect overlap = kids[i]->geometry().intersected(kids[j]->geometry());
                    if (overlap.width() > 1 && overlap.height() > 1)
                        add(kids[i], kids[i]->property("text").toString(),
                            QStringLiteral("covers %1 (%2 by %3)")
                                .arg(path_of(kids[j]).section(QLatin1Char('/'), -1))
                                .arg(overlap.width())
                                .arg(overlap.height()));
                }
        }
    }
    return found;
}

inline QString report(const QString &where, const QList<Finding> &found)
{
    QStringList lines;
    for (const Finding &f : found)
        lines << QStringLiteral("  %1: %2 \"%3\": %4").arg(where, f.path, f.text, f.problem);
    return lines.join(QLatin1Char('\n'));
}

inline void settle(QWidget *w)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (w->layout())
            w->layout()->activate();
    }
}

// The window's smallest size: the one it sets, else what its layout needs.
inline QSize smallest_size(QWidget *w)
{
    QSize s = w->minimumSize();
    if (s.isEmpty())
        s = w->minimumSizeHint();
    return s.expandedTo(w->minimumSizeHint());
}

}  // namespace screen_check

// Collects findings over a walk: windows checked at their default and minimum
// sizes, and every modal box or dialog that comes up while the walk runs.
class ScreenWalk
{
public:
    // Checks the shown window at its current size, then at its minimum size,
    // then gives it back its size.
    void check_window(QWidget *w, const QString &name)
    {
        w->show();
        (void)QTest::qWaitForWindowExposed(w);
        screen_check::settle(w);
        check_now(w, name + QStringLiteral(" (") + screen_check::size_text(w->size()) + QStringLiteral(")"));
        const QSize was = w->size();
        const QSize min = screen_check::smallest_size(w);
        if (min != was) {
            w->resize(min);
            screen_check::settle(w);
            check_now(w, name + QStringLiteral(" (min ") + screen_check::size_text(w->size()) + QStringLiteral(")"));
            w->resize(was);
            screen_check::settle(w);
        }
    }

    void check_now(QWidget *w, const QString &name)
    {
        screen_check::settle(w);
        // For looking at them: SCREENS_PNG_DIR=/tmp/x keeps a picture of each.
        const QString dir = qEnvironmentVariable("SCREENS_PNG_DIR");
        if (!dir.isEmpty()) {
            QString file = name;
            file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
            w->grab().save(dir + QLatin1Char('/') + file + QStringLiteral(".png"));
        }
        const QList<screen_check::Finding> found = screen_check::check_tree(w);
        if (!found.isEmpty())
            _lines << screen_check::report(name, found);
        _checked << name;
    }

    // Runs call (which opens a modal box or dialog and blocks in it); the
    // first modal widget that shows is checked at its size and its minimum,
    // then closed by close_it (or rejected).
    bool check_modal(const QString &name, const std::function<void()> &call,
                     std::function<void(QWidget *)> close_it = {}, int timeout_ms = 8000)
    {
        auto seen = std::make_shared<bool>(false);
        auto *timer = new QTimer;
        timer->setInterval(20);
        auto ticks = std::make_shared<int>(timeout_ms / 20);
        QObject::connect(timer, &QTimer::timeout, timer, [=, this] {
            if (--*ticks < 0) {
                timer->stop();
                return;
            }
            QWidget *m = QApplication::activeModalWidget();
            if (!m || !m->isVisible())
                return;
            timer->stop();
            *seen = true;
            QString title = name;
            if (auto *box = qobject_cast<QMessageBox *>(m))
                title += QStringLiteral(" [") + box->windowTitle() + QStringLiteral("]");
            check_window(m, title);
            if (close_it)
                close_it(m);
            if (m->isVisible()) {
                if (auto *d = qobject_cast<QDialog *>(m))
                    d->reject();
                else
                    m->close();
            }
        });
        timer->start();
        call();
        timer->stop();
        delete timer;
        if (!*seen)
            _lines << QStringLiteral("  %1: no box or dialog came up").arg(name);
        return *seen;
    }

    // One step of a chain of boxes and dialogs that a call brings up in turn.
    struct ModalStep
    {
        QString name;
        std::function<void(QWidget *)> answer;  // accepts or fills it; rejected when empty
    };

    // Runs call, which brings up the steps' boxes and dialogs one after the
    // other; each is checked at its size and its minimum, then answered.
    // Busy notes (progress dialogs) may come and go between looks: skipped.
    void check_modals(const std::function<void()> &call, const QList<ModalStep> &steps, int timeout_ms = 20000)
    {
        auto done = std::make_shared<int>(0);
        auto last = std::make_shared<QPointer<QWidget>>();
        auto ticks = std::make_shared<int>(timeout_ms / 20);
        auto *timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [=, this] {
            if (--*ticks < 0 || *done >= steps.size()) {
                timer->stop();
                return;
            }
            QWidget *m = QApplication::activeModalWidget();
            if (!m || !m->isVisible() || m == last->data() || qobject_cast<QProgressDialog *>(m))
                return;
            *last = m;
            const ModalStep &step = steps.at(*done);
            ++*done;
            QString title = step.name;
            if (auto *box = qobject_cast<QMessageBox *>(m))
                title += QStringLiteral(" [") + box->windowTitle() + QStringLiteral("]");
            check_window(m, title);
            if (step.answer)
                step.answer(m);
            else if (auto *d = qobject_cast<QDialog *>(m))
                d->reject();
            else
                m->close();
        });
        timer->start();
        call();
        // What the call left running (a read behind a busy note) brings the rest.
        QTRY_VERIFY_WITH_TIMEOUT(*done >= steps.size() || *ticks < 0, timeout_ms + 1000);
        timer->stop();
        delete timer;
        for (int i = *done; i < steps.size(); ++i)
            _lines << QStringLiteral("  %1: no box or dialog came up").arg(steps.at(i).name);
    }

    void note(const QString &line) { _lines << QStringLiteral("  ") + line; }

    QString findings() const { return _lines.join(QLatin1Char('\n')); }
    bool clean() const { return _lines.isEmpty(); }
    QStringList checked() const { return _checked; }

private:
    QStringList _lines;
    QStringList _checked;
};
