#include "shell/qt_notifications.h"

#include "shell/palette_text.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QSpacerItem>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

// Integer half that rounds toward minus infinity (a toast wider than its
// window gives an odd negative difference).
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

const QString &_MSGBOX_STYLE()
{
    static const QString style =
        QStringLiteral("QMessageBox { background-color: %1; color: %2; }"
                       // On the box's own ground, not the window's.
                       "QMessageBox QLabel { color: %2; background: transparent; font-size: 12px; padding: 4px; }"
                       // An unseen border as wide as the default button's keeps the
                       // buttons of one size.
                       "QMessageBox QPushButton { background-color: %3; color: white; border: 2px solid transparent;"
                       " border-radius: 6px; padding: 6px 16px; font-weight: 600; min-width: 80px; }"
                       "QMessageBox QPushButton:hover { background-color: %4; }"
                       "QMessageBox QPushButton:default { border: 2px solid %5; }"
                       "QMessageBox QPushButton:default:hover { background-color: %4; }")
            .arg(palette_text(C_WHITE), palette_text(C_TEXT), palette_text(C_HG_BLUE), palette_text(C_HG_DARK),
                 palette_text(C_HG_DEEPER));
    return style;
}

const _ToastColor &_toast_colors(const QString &kind)
{
    for (const _ToastColor &entry : _TOAST_COLORS) {
        if (kind == QLatin1String(entry.kind))
            return entry;
    }
    return _TOAST_COLORS[1];  // "info"
}

namespace {
constexpr int MSGBOX_TEXT_MIN_WIDTH = 320;
}  // namespace

bool notify_question(QWidget *parent, const QString &title, const QString &message, bool default_yes)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(title);
    // Messages carry addresses and names typed by the user or read from a device.
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(default_yes ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setStyleSheet(_MSGBOX_STYLE());
    // A floor under the text's column, not a minimum width on its label: the
    // box wraps a long text only while its label reports the width it needs.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (grid && label && grid->indexOf(label) >= 0) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
        grid->addItem(new QSpacerItem(MSGBOX_TEXT_MIN_WIDTH, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), column);
    }
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

QPoint _toast_position(const QPoint &origin, const QSize &parent, const QSize &toast)
{
    return QPoint(origin.x() + floor_half(parent.width() - toast.width()),
                  origin.y() + parent.height() - toast.height() - 30);
}

_Toast::_Toast(QWidget *parent, const QString &message, const QString &kind, int duration_ms)
    : QLabel(parent)
{
    const _ToastColor &colors = _toast_colors(kind);
    setTextFormat(Qt::PlainText);
    setText(message);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("background-color: %1; color: %2; border-radius: 8px; padding: 10px 20px;"
                                 " font-size: 12px; font-weight: 600;")
                      .arg(palette_text(colors.background), palette_text(colors.text)));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);

    _effect = new QGraphicsOpacityEffect(this);
    _effect->setOpacity(0.0);
    setGraphicsEffect(_effect);

    // The size the text needs, not adjustSize(): that caps windows at part of the screen.
    ensurePolished();
    resize(sizeHint());
    if (parent)
        move(_toast_position(parent->mapToGlobal(QPoint(0, 0)), parent->size(), size()));

    _fade_in = new QPropertyAnimation(_effect, "opacity", this);
    _fade_in->setDuration(FADE_IN_MS);
    _fade_in->setStartValue(0.0);
    _fade_in->setEndValue(PEAK_OPACITY);
    _fade_in->setEasingCurve(QEasingCurve::OutCubic);

    _fade_out = new QPropertyAnimation(_effect, "opacity", this);
    _fade_out->setDuration(FADE_OUT_MS);
    _fade_out->setStartValue(PEAK_OPACITY);
    _fade_out->setEndValue(0.0);
    _fade_out->setEasingCurve(QEasingCurve::InCubic);
    connect(_fade_out, &QPropertyAnimation::finished, this, &QObject::deleteLater);

    // The toast is the timer's context: a toast deleted with its window takes the timer along.
    QTimer::singleShot(qMax(0, duration_ms), this, [this] { _start_fade_out(); });

    show();
    _fade_in->start();
}

void _Toast::_start_fade_out()
{
    // A hold shorter than the fade-in: only one animation may drive the opacity.
    _fade_in->stop();
    _fade_out->start();
}

void show_toast(QWidget *parent, const QString &message, const QString &kind, int duration_ms)
{
    if (!parent)
        return;
    new _Toast(parent, message, kind, duration_ms);
}
