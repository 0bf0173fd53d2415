#pragma once

// The program's look: the global style sheet, the named style texts that single
// widgets take as their own sheet, the style builders, and the small styled and
// painted widgets that several tabs share.

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "link/app_constants.h"

class QPropertyAnimation;
class QVBoxLayout;

// The palette as colours, so widgets neither parse nor spell colour texts.
// Painters take them as they are; a style sheet takes name() ("#rrggbb").
namespace colors {
inline const QColor hg_blue{C_HG_BLUE};
inline const QColor eco_light{C_ECO_LIGHT};
inline const QColor con_yell{C_CON_YELL};
inline const QColor hg_dark{C_HG_DARK};
inline const QColor hg_deeper{C_HG_DEEPER};
inline const QColor eco_pale{C_ECO_PALE};
inline const QColor eco_hover{C_ECO_HOVER};
inline const QColor tab_inact{C_TAB_INACT};
inline const QColor success{C_SUCCESS};
inline const QColor warn{C_WARN};
inline const QColor error{C_ERROR};
inline const QColor text{C_TEXT};
inline const QColor subtle{C_SUBTLE};
inline const QColor white{C_WHITE};
inline const QColor window_bg{C_WINDOW_BG};
inline const QColor border{C_BORDER};
inline const QColor card{C_CARD};
inline const QColor past{C_PAST};
inline const QColor accent{C_ACCENT};
}  // namespace colors

// The global sheet, laid over the Fusion style. Built on first use, never changed.
const QString &QSS();

// Named style texts. Built from the palette (compile-time constants) when the
// program loads; do not use them in another file's static initialisers.
// Shared by several windows.
extern const QString STYLE_MENUBAR_HOME;
extern const QString STYLE_MENUBAR_DISABLED;  // added to a bar styled with STYLE_MENUBAR_HOME
extern const QString STYLE_LBL_HEADER_TITLE;
extern const QString STYLE_LBL_HEADER_TITLE_SM;
extern const QString STYLE_BTN_HEADER_GHOST;
extern const QString STYLE_HSEP_LIGHT;
// Home window and its password dialogs.
extern const QString STYLE_BG_TRANSPARENT;
extern const QString STYLE_BG_TRANSPARENT_NOBORDER;
extern const QString STYLE_LBL_LOGO_FALLBACK;
extern const QString STYLE_LBL_TITLE_MAIN;
extern const QString STYLE_FRAME_AUTH;
extern const QString STYLE_LBL_FORM;
extern const QString STYLE_LINEEDIT_PASSWORD;
extern const QString STYLE_BTN_TOGGLE_PASS;
extern const QString STYLE_LBL_ERROR_SMALL;
extern const QString STYLE_BTN_AUTH_CTA;
extern const QString STYLE_LBL_LEVEL_DISPLAY;
extern const QString STYLE_BTN_HOME_YELLOW;
extern const QString STYLE_BTN_HOME_BLUE;
extern const QString STYLE_LBL_FOOTER;
extern const QString STYLE_LBL_DIALOG_TITLE;
extern const QString STYLE_LBL_FORM_INLINE;
extern const QString STYLE_LINEEDIT_COMPACT;
extern const QString STYLE_BTN_RESET_WARN;
extern const QString STYLE_BTN_DLG_OK;
extern const QString STYLE_BTN_DLG_CANCEL;
// Parameters tab and parameter edit dialogs.
extern const QString STYLE_LBL_PARAM_NAME;
extern const QString STYLE_LBL_PARAM_TITLE;
extern const QString STYLE_HSEP_YELLOW;
extern const QString STYLE_LBL_WARN_INLINE;
extern const QString STYLE_LBL_REBOOT_NOTE;
extern const QString STYLE_LBL_ICON_SEARCH;
extern const QString STYLE_LINEEDIT_SEARCH;
extern const QString STYLE_DIALOG_BG_PALE;
extern const QString STYLE_FRAME_PARAM_HDR;
extern const QString STYLE_LBL_PARAM_HDR_NAME;
extern const QString STYLE_FRAME_PARAM_BAND;
extern const QString STYLE_BG_PALE;
extern const QString STYLE_LBL_PARAM_DLG_TITLE;
extern const QString STYLE_LBL_PARAM_DLG_DESC;
extern const QString STYLE_LBL_PARAM_DLG_RANGE;
extern const QString STYLE_COMBO_DIALOG;
extern const QString STYLE_DSPIN_DIALOG;
// Inputs/outputs tab.
extern const QString STYLE_LBL_DESC_SUBTLE_10;
extern const QString STYLE_LBL_DESC_SUBTLE_11;
extern const QString STYLE_LBL_DESC_SUBTLE_12;
extern const QString STYLE_LBL_REGUL_INFO;
extern const QString STYLE_LBL_VOLT;
extern const QString STYLE_LBL_BLE_STATE;
extern const QString STYLE_LBL_BLE_STATUS;
extern const QString STYLE_BADGE_ON;
extern const QString STYLE_BADGE_OFF;
extern const QString STYLE_BADGE_WARN;
extern const QString STYLE_BADGE_DEFAULT;
// Package builder.
extern const QString STYLE_GBOX;
extern const QString STYLE_FILE_IDLE;
extern const QString STYLE_FILE_OK;
extern const QString STYLE_BTN_CTA;
extern const QString STYLE_BTN_GHOST;
extern const QString STYLE_LBL_INFO;
extern const QString STYLE_CHECK;
extern const QString STYLE_LINEEDIT;

// Style builders: pure, no side effects.
QString style_ai_value(const QString &color, bool error = false);
QString style_progress_thin(const QString &color);
QString style_slider_color(const QString &color, bool big = false);
QString style_clickable_row(const QString &background);
// "on", "off", "warn"; anything else gives the neutral badge.
QString badge_style(const QString &kind);
// An empty accent means none.
QString style_accueil_card(const QString &accent = QString());
// color as "#RRGGBB"; size "sm", "md" or anything else.
QString style_btn_soft(const QString &color, const QString &size = QStringLiteral("sm"));

// White rounded panel with an optional upper-case title strip.
class Card : public QFrame
{
    Q_OBJECT
public:
    explicit Card(const QString &title = QString(), QWidget *parent = nullptr);

    // The inner vertical layout (also the frame's own layout): callers add
    // their rows, separators and a final stretch to it.
    QVBoxLayout *layout() const { return _layout; }
    // Null for a card without title.
    QLabel *title_label() const { return _title; }

private:
    QVBoxLayout *_layout = nullptr;
    QLabel *_title = nullptr;
};

// Bold value text at the right end of a setpoint or parameter row.
class ValueLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ValueLabel(const QString &text = QStringLiteral("--"), QWidget *parent = nullptr);
};

// Painted on/off slide switch. setOn() never emits; a mouse press flips the
// state, animates and emits toggled().
class ToggleSwitch : public QWidget
{
    Q_OBJECT
    // Not "pos": QWidget already has that property.
    Q_PROPERTY(qreal position READ position WRITE setPosition)
public:
    explicit ToggleSwitch(QWidget *parent = nullptr, const QColor &off_color = QColor(0xbd, 0xc3, 0xc7),
                          const QColor &on_color = QColor(0x27, 0xae, 0x60));

    bool isOn() const { return _state; }
    void setOn(bool on, bool animate = true);

    qreal position() const { return _position; }
    void setPosition(qreal p);

    // Track colour at position p, each channel truncated.
    QColor track_color(qreal p) const;

Q_SIGNALS:
    void toggled(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool _state = false;
    qreal _position = 0.0;
    QColor _off;
    QColor _on;
    QPropertyAnimation *_anim = nullptr;
};
