/*
 * Finds resource files, counts wait-cursor requests, puts logos into labels and builds the
 * gradient window header. The wait cursor rests on one counter changed on the GUI thread alone:
 * calls from elsewhere are queued to the application object, and each busy_cursor needs one
 * matching pop. The header's constructor sets its style sheet, builds the logo badge through
 * _load_logo and leaves content_layout to the caller. Later paints copy a cached pixmap of the
 * styled ground, which is dropped when the look changes.
 */
#include "shell/qt_utils.h"

#include "link/app_constants.h"
#include "shell/qt_styles.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QThread>

#include <algorithm>

// The executable's folder wins only when the file exists there. The working-folder path is
// returned unchecked, so a caller must test for the file itself, as _load_logo does.
QString resource_path(const QString &relative)
{
    if (QDir::isAbsolutePath(relative))
        return QDir::cleanPath(relative);
    if (QCoreApplication::instance() != nullptr) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(relative);
        if (QFileInfo::exists(beside))
            return QDir::cleanPath(beside);
    }
    return QDir::cleanPath(QDir::current().absoluteFilePath(relative));
}

void apply_app_qss(QWidget *widget)
{
    if (widget != nullptr)
        widget->setStyleSheet(QSS());
}

// ---------------------------------------------------------------- wait cursor
namespace {

// The override cursor is set on the step from 0 to 1 and restored on the step from 1 to 0, so this
// code holds at most one entry on Qt's cursor stack.
int _BUSY_COUNT = 0;  // GUI thread only

// Also false when there is no application; the caller then posts, the post is dropped and the
// count stays as it was.
bool on_gui_thread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// A console-only application (some tests) has no cursor to override.
bool has_cursor()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// Runs f on the GUI thread later; dropped when there is no application.
template <typename F>
void post_to_gui(F f)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, f, Qt::QueuedConnection);
}

}  // namespace

// Two nested calls bring the count to 1, then 2, and only the first sets the cursor; it takes two
// pops to remove it.
void busy_cursor()
{
    if (!on_gui_thread()) {
        post_to_gui(&busy_cursor);
        return;
    }
    ++_BUSY_COUNT;
    if (_BUSY_COUNT == 1 && has_cursor())
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void idle_cursor()
{
    if (!on_gui_thread()) {
        post_to_gui(&idle_cursor);
        return;
    }
    if (_BUSY_COUNT <= 0) {  // a stray pop must not remove someone else's override
        _BUSY_COUNT = 0;
        return;
    }
    --_BUSY_COUNT;
    if (_BUSY_COUNT == 0 && has_cursor())
        QApplication::restoreOverrideCursor();
}

void idle_cursor_from_thread()
{
    // Always queued, even from the GUI thread: "later" for every caller.
    post_to_gui(&idle_cursor);
}

int busy_cursor_depth()
{
    return _BUSY_COUNT;
}

// ---------------------------------------------------------------- logo and header
namespace {

// Clears the pixmap first, so a failed load leaves no earlier logo in the label.
void show_logo_fallback(QLabel *label)
{
    label->setPixmap(QPixmap());
    label->setTextFormat(Qt::PlainText);
    label->setText(QStringLiteral("ORVELA"));
    // Dark on purpose: the one caller puts it on the white logo badge.
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 15px; font-weight: 900; background: transparent;")
                             .arg(QLatin1String(C_HG_DEEPER)));
}

}  // namespace

void _load_logo(QLabel *label, const QString &path, int height)
{
    if (label == nullptr)
        return;
    const QString full = resource_path(path);
    if (!QFileInfo(full).isFile() || height <= 0) {
        show_logo_fallback(label);
        return;
    }
    if (full.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(full);
        const QSize svg = renderer.defaultSize();
        // Width from the aspect ratio, multiplied in 64 bits against overflow: a 200 x 50 drawing
        // at height 36 gives 200 * 36 / 50 = 144. The divisor is at least 1, so a drawing of
        // height 0 does not divide by zero.
        const int width = int(qint64(svg.width()) * height / std::max(svg.height(), 1));
        if (!renderer.isValid() || width <= 0) {
            show_logo_fallback(label);
            return;
        }
        QPixmap pixmap(width, height);
        // A new pixmap's content is undefined; without the fill, the drawing's transparent parts
        // would show it.
        pixmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the label takes the pixmap.
            QPainter painter(&pixmap);
            renderer.render(&painter, QRectF(0, 0, width, height));
        }
        label->setPixmap(pixmap);
        label->setMinimumSize(width, height);
        return;
    }
    QPixmap image(full);
    if (image.isNull()) {
        show_logo_fallback(label);
        return;
    }
    const QPixmap scaled = image.scaledToHeight(height, Qt::SmoothTransformation);
    label->setPixmap(scaled);
    label->setMinimumSize(scaled.width(), height);
}

QFrame *make_header_separator(int height, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedSize(1, height);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.35); border: none;"));
    return line;
}

HeaderFrame::HeaderFrame(int logo_height, int header_height, int border_px, const QString &logo_path,
                         QWidget *parent)
    : QFrame(parent)
{
    // The sheet below selects by object name: without "header" here and "logo_badge" further down,
    // its rules would match nothing.
    setObjectName(QStringLiteral("header"));
    setFixedHeight(header_height);
    setStyleSheet(QStringLiteral(
                      "QFrame#header { background: %1; border-bottom: %2px solid %3; }"
                      " QFrame#header QLabel { background: transparent; border: none; color: white; }"
                      " QFrame#header QFrame#logo_badge { background: white; border-radius: 8px; }"
                      " QFrame#logo_badge QLabel { background: transparent; }"
                      " QFrame#header QPushButton { background: rgba(255,255,255,0.12); color: white;"
                      " border: 1px solid rgba(255,255,255,0.25); border-radius: 5px; padding: 3px 10px;"
                      " font-size: 10px; font-weight: 600; }"
                      " QFrame#header QPushButton:hover { background: rgba(255,255,255,0.22); }")
                      .arg(QLatin1String(HEADER_GRADIENT), QString::number(border_px), QLatin1String(C_CON_YELL)));

    auto *row = new QHBoxLayout(this);
    // Top and bottom margins add up to 12 + border_px, the same amount badge_height takes off
    // header_height.
    row->setContentsMargins(12, 6, 16, 6 + border_px);
    row->setSpacing(12);

    // With the defaults, the badge is 60 - 5 - 12 = 43 high and the logo min(36, 35) = 35. A very
    // low header still gets a badge of 16.
    const int badge_height = std::max(header_height - border_px - 12, 16);
    const int logo = std::min(logo_height, badge_height - 8);

    auto *badge = new QFrame(this);
    badge->setObjectName(QStringLiteral("logo_badge"));
    badge->setFixedHeight(badge_height);
    auto *badge_row = new QHBoxLayout(badge);
    badge_row->setContentsMargins(8, 0, 8, 0);
    badge_row->setSpacing(0);
    auto *logo_label = new QLabel(badge);
    logo_label->setAlignment(Qt::AlignCenter);
    _load_logo(logo_label, logo_path, logo);
    badge_row->addWidget(logo_label, 0, Qt::AlignCenter);
    row->addWidget(badge, 0, Qt::AlignVCenter);

    row->addWidget(make_header_separator(badge_height - 6, this));

    content_layout = new QHBoxLayout();
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(10);
    row->addLayout(content_layout, 1);

    // Its gradient covers it whole: a badge's new text then repaints from
    // here up, not the window below.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// What Qt paints of a styled ground for a widget that is not opaque, painted
// here since an opaque one paints its own. The gradient is drawn once per
// size and look and then copied, so a badge's new text costs its own part only.
void HeaderFrame::paintEvent(QPaintEvent *event)
{
    const qreal dpr = devicePixelRatioF();
    // Stale when missing, after a resize or on a screen with another scale. The pixmap is in
    // device pixels: 800 x 60 at ratio 1.5 makes 1200 x 90.
    if (m_ground.isNull() || m_ground.size() != size() * dpr || m_ground.devicePixelRatio() != dpr) {
        m_ground = QPixmap(size() * dpr);
        m_ground.setDevicePixelRatio(dpr);
        m_ground.fill(Qt::transparent);
        QPainter g(&m_ground);
        QStyleOption opt;
        opt.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &opt, &g, this);
        ++m_grounds_drawn;
    }
    {
        // This painter must end before QFrame::paintEvent opens its own on the same widget.
        QPainter p(this);
        const QRect r = event->rect();
        // The target is in logical pixels, the source in device pixels: at ratio 1.5, an exposed
        // strip at x 100, 40 wide, is copied from x 150, 60 wide.
        p.drawPixmap(r, m_ground, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
    }
    QFrame::paintEvent(event);
}

void HeaderFrame::changeEvent(QEvent *event)
{
    // These changes can alter the look at an unchanged size, which the test in paintEvent would
    // not notice; an empty pixmap forces a redraw.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::EnabledChange)
        m_ground = QPixmap();
    QFrame::changeEvent(event);
}
