#pragma once

// Telling the user something in the program's look: a styled modal Yes/No
// question and short toasts that fade in over a window and fade out by
// themselves.

#include "link/app_constants.h"

#include <QLabel>
#include <QPoint>
#include <QSize>
#include <QString>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QWidget;

// Own sheet of the question box.
const QString &_MSGBOX_STYLE();

struct _ToastColor
{
    const char *kind;
    const char *background;
    const char *text;
};

inline constexpr _ToastColor _TOAST_COLORS[] = {
    {"success", C_SUCCESS, C_WHITE},
    {"info", C_HG_BLUE, C_WHITE},
    {"warn", C_WARN, C_WHITE},
    {"error", C_ERROR, C_WHITE},
};

// Colours of a kind; an unknown kind takes those of "info".
const _ToastColor &_toast_colors(const QString &kind);

// Modal Yes/No question on parent (may be null). True only when the user
// chose Yes; Escape and the close button answer No.
bool notify_question(QWidget *parent, const QString &title, const QString &message, bool default_yes = false);

// Shows a toast over parent and returns at once; nothing without a parent.
void show_toast(QWidget *parent, const QString &message, const QString &kind = QStringLiteral("success"),
                int duration_ms = 3000);

// Top-left of a toast of size toast over a parent whose contents start at
// origin (screen coordinates): centred (rounding down, also when the toast is
// wider than the parent), bottom edge 30 above the parent's bottom edge.
QPoint _toast_position(const QPoint &origin, const QSize &parent, const QSize &toast);

// One toast: owned by its parent window, placed once, deletes itself after
// its fade-out.
class _Toast : public QLabel
{
    Q_OBJECT
public:
    static constexpr qreal PEAK_OPACITY = 0.95;
    static constexpr int FADE_IN_MS = 220;
    static constexpr int FADE_OUT_MS = 300;

    _Toast(QWidget *parent, const QString &message, const QString &kind, int duration_ms);

    QGraphicsOpacityEffect *opacity_effect() const { return _effect; }
    QPropertyAnimation *fade_in() const { return _fade_in; }
    QPropertyAnimation *fade_out() const { return _fade_out; }

private:
    void _start_fade_out();

    QGraphicsOpacityEffect *_effect = nullptr;
    QPropertyAnimation *_fade_in = nullptr;
    QPropertyAnimation *_fade_out = nullptr;
};
