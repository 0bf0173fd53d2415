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
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace screen_check {

inline QString path_of(const QWidget *w)
{
    QStringList parts;
    for (const QObject *o = w; o; o = o->parent()) {
        QString name = o->objectName();
        parts.prepend(QString::fromLatin1(o->metaObject()->className()) +
                      (name.isEmpty() ? QString() : QStringLiteral("#") + name));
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
    if (qobject_cast<const QTabBar *>(p) || qobject_cast<const QComboBox *>(p) ||
        qobject_cast<const QAbstractSpinBox *>(p))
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

inline QImage grab_image(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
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
        problems << QStringLiteral("partly ticked looks like %1").arg(part == off ? QStringLiteral("unticked")
                                                                                   : QStringLiteral("ticked"));
    return problems.join(QStringLiteral("; "));
}

inline bool disabled_look_matters(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QMenuBar *>(w) ||
           qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QAbstractSpinBox *>(w);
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
        if (auto *l = qobject_cast<QLabel *>(w))
            add(w, l->text(), label_text_problem(l));
        if (auto *b = qobject_cast<QAbstractButton *>(w); b && !scrolls_children(p))
            add(w, b->text(), button_text_problem(b));
        if (auto *c = qobject_cast<QCheckBox *>(w))
            add(w, c->text(), check_box_problem(c));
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

} // namespace screen_check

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

    QString findings() const { return _lines.join(QLatin1Char('\n')); }
    bool clean() const { return _lines.isEmpty(); }
    QStringList checked() const { return _checked; }

private:
    QStringList _lines;
    QStringList _checked;
};
