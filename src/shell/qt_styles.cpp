/*
 * Builds the program's Qt style sheets and three small widgets. Templates name palette values
 * between '@' signs and fill() replaces them from kPalette, so a palette shade is changed in one
 * place. QSS() expands the general sheet on its first call, while the STYLE_ constants are built
 * during static initialisation; the builder functions add run-time colours and sizes through
 * QString::arg(). Card and ValueLabel set such sheets in their constructors. ToggleSwitch uses
 * none: a press changes _state at once, an animation moves _position, and paintEvent() draws from
 * _position alone.
 */
#include "shell/qt_styles.h"

#include "link/app_constants.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResource>
#include <QVBoxLayout>

#include <cmath>

namespace {

struct PaletteName
{
    // Written without the '@' signs and compared exactly, case included.
    const char *name;
    // Inserted as it stands: fill() does not scan a value again, so a placeholder inside a value
    // would stay unexpanded.
    const char *value;
};

// Names that sheet templates may use between '@' signs.
constexpr PaletteName kPalette[] = {
    {"C_HG_BLUE", C_HG_BLUE},
    {"C_ECO_LIGHT", C_ECO_LIGHT},
    {"C_CON_YELL", C_CON_YELL},
    {"C_HG_DARK", C_HG_DARK},
    {"C_HG_DEEPER", C_HG_DEEPER},
    {"C_ECO_PALE", C_ECO_PALE},
    {"C_ECO_HOVER", C_ECO_HOVER},
    {"C_TAB_INACT", C_TAB_INACT},
    {"C_SUCCESS", C_SUCCESS},
    {"C_WARN", C_WARN},
    {"C_ERROR", C_ERROR},
    {"C_TEXT", C_TEXT},
    {"C_SUBTLE", C_SUBTLE},
    {"C_WHITE", C_WHITE},
    {"C_WINDOW_BG", C_WINDOW_BG},
    {"C_BORDER", C_BORDER},
    {"C_CARD", C_CARD},
    {"C_BG", C_BG},
    {"C_HEADER", C_HEADER},
    {"C_ACCENT", C_ACCENT},
    {"HEADER_GRADIENT", HEADER_GRADIENT},
    {"HEADER_TITLE_FONT", "\"Bahnschrift SemiCondensed\", \"Bahnschrift Condensed\", \"Bahnschrift\", "
                          "\"DIN Alternate\", \"DIN Condensed\", \"Tahoma\", \"Segoe UI\", sans-serif"},
    {"BADGE_BASE", "font-size: 11px; font-weight: 600; padding: 3px 10px; border-radius: 99px;"},
};

// Replaces every @NAME@ of the template by its palette value.
QString fill(const char *tmpl)
{
    const QString in = QString::fromUtf8(tmpl);
    QString out;
    // Values are mostly longer than their placeholders; the spare room only saves reallocations
    // and is no limit.
    out.reserve(in.size() + 256);
    qsizetype i = 0;
    while (i < in.size()) {
        const qsizetype at = in.indexOf(QLatin1Char('@'), i);
        if (at < 0) {
            out += QStringView(in).mid(i);
            break;
        }
        out += QStringView(in).mid(i, at - i);
        // A missing closing sign gives -1 and therefore an empty name. Two adjacent signs give an
        // empty name as well. No palette entry is called that, so both cases end in the branch
        // that keeps the sign.
        const qsizetype end = in.indexOf(QLatin1Char('@'), at + 1);
        const QString name = end > at ? in.mid(at + 1, end - at - 1) : QString();
        const char *value = nullptr;
        for (const auto &p : kPalette) {
            if (name == QLatin1String(p.name)) {
                value = p.value;
                break;
            }
        }
        // Only the opening sign is consumed, because the sign that closed the unknown name may
        // open a real one. In "a@b@C_BG@" the name "b" is not found, so "@" is copied and the scan
        // resumes at "b"; the next sign then starts C_BG, and the result is "a@b" followed by that
        // colour. A misspelt name thus stays visible in the sheet instead of vanishing.
        if (value == nullptr) {  // not a placeholder: keep the sign
            out += QLatin1Char('@');
            i = at + 1;
            continue;
        }
        out += QString::fromUtf8(value);
        i = end + 1;
    }
    return out;
}

// Rule order matters here: of two matching rules with equal specificity the later one wins,
// property by property. The first rule gives every widget a background, which the more specific or
// later rules, such as the one for QLabel, take back. frameShape 4 and 5 are QFrame's HLine and
// VLine. A '@' pair may surround only a palette name, and the images come from the compiled-in
// resource registered by init_style_resources().
const char kQss[] = R"(
QMainWindow, QDialog, QWidget { background: @C_BG@; color: @C_TEXT@; font-family: Arial; font-size: 13px; }
QLabel { background: transparent; }
QToolTip { background: #FFFCE6; color: @C_HG_DEEPER@; border: 1px solid @C_HG_BLUE@; border-radius: 4px; padding: 5px 8px; font-size: 11px; font-weight: 600; }

QWidget#header { background: @C_HG_DEEPER@; border-bottom: 5px solid @C_CON_YELL@; }
QFrame#header QLabel { color: white; background: transparent; border: none; }
QFrame#header QPushButton { border: 1px solid rgba(255,255,255,0.3); }

QTabWidget::pane { border: none; background: @C_BG@; padding: 8px; }
QTabBar::tab { background: @C_TAB_INACT@; color: @C_HG_DEEPER@; padding: 8px 6px; margin-right: 3px; border-top-left-radius: 6px; border-top-right-radius: 6px; border-bottom-left-radius: 0px; border-bottom-right-radius: 0px; font-weight: 700; font-size: 11px; letter-spacing: 0.3px; }
QTabBar::tab:selected { background: @C_HG_BLUE@; color: white; }
QTabBar::tab:hover:!selected { background: @C_ECO_HOVER@; color: @C_HG_DEEPER@; }

QPushButton { background: @C_HG_BLUE@; color: white; border: none; border-radius: 7px; padding: 7px 18px; font-weight: 700; font-size: 12px; }
QPushButton:hover { background: @C_HG_DARK@; }
QPushButton:pressed { background: @C_HG_DEEPER@; }
QPushButton:disabled { background: @C_ECO_LIGHT@; color: #7ab3d0; }
QPushButton[danger="true"] { background: @C_ERROR@; }
QPushButton[danger="true"]:hover { background: #c0392b; }
QPushButton[success="true"] { background: @C_SUCCESS@; }
QPushButton[success="true"]:hover { background: #219a52; }
QPushButton[role="refresh"] { background: @C_HG_BLUE@; color: white; border: none; border-radius: 7px; padding: 6px 16px; font-weight: 700; font-size: 12px; }
QPushButton[role="refresh"]:hover { background: @C_HG_DARK@; }
QPushButton[role="save"] { background: @C_SUCCESS@; color: white; border: none; border-radius: 7px; padding: 6px 16px; font-weight: 700; font-size: 12px; }
QPushButton[role="save"]:hover { background: #219a52; }
QPushButton[role="erase"] { background: @C_ERROR@; color: white; border: none; border-radius: 7px; padding: 6px 16px; font-weight: 700; font-size: 12px; }
QPushButton[role="erase"]:hover { background: #c0392b; }
QPushButton[role="warn"] { background: @C_WARN@; color: white; border: none; border-radius: 7px; padding: 6px 16px; font-weight: 700; font-size: 12px; }
QPushButton[role="warn"]:hover { background: #ca6f1e; }
QPushButton[role="flat"] { background: @C_ECO_PALE@; color: @C_HG_DEEPER@; border: 1px solid @C_BORDER@; border-radius: 7px; padding: 6px 16px; font-weight: 600; font-size: 12px; }
QPushButton[role="flat"]:hover { background: @C_ECO_HOVER@; }

QLineEdit, QComboBox { border: 1.5px solid @C_BORDER@; border-radius: 7px; padding: 6px 10px; background: white; font-size: 13px; min-height: 32px; color: @C_TEXT@; }
QLineEdit:focus, QComboBox:focus { border-color: @C_HG_BLUE@; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox::down-arrow { image: url(:/shell/combo_arrow.svg); width: 10px; height: 6px; }
QComboBox QAbstractItemView { border: 1px solid @C_BORDER@; border-radius: 6px; background: white; selection-background-color: @C_ECO_LIGHT@; selection-color: @C_HG_DEEPER@; }

QStatusBar { background: @C_HG_DEEPER@; color: @C_ECO_LIGHT@; font-size: 11px; border: none; }
QStatusBar QLabel { color: @C_ECO_LIGHT@; background: transparent; border: none; padding: 0px 6px; }
QStatusBar::item { border: none; }
QMenuBar { background: @C_HG_DEEPER@; color: @C_ECO_LIGHT@; padding: 2px; }
QMenuBar::item { padding: 4px 12px; border-radius: 4px; }
QMenuBar::item:selected { background: @C_HG_BLUE@; color: white; }
QMenuBar:disabled, QMenuBar::item:disabled { color: #5b86a6; }
QMenu { background: white; border: 1px solid @C_BORDER@; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 7px 20px; border-radius: 5px; color: @C_TEXT@; }
QMenu::item:selected { background: @C_ECO_LIGHT@; color: @C_HG_DEEPER@; }
QMenu::separator { height: 1px; background: @C_BORDER@; margin: 3px 8px; }

QScrollArea { border: none; background: @C_BG@; }
QScrollBar:vertical { width: 8px; background: @C_ECO_PALE@; border-radius: 4px; }
QScrollBar::handle:vertical { background: @C_ECO_LIGHT@; border-radius: 4px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: @C_HG_BLUE@; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; width: 0px; }
QScrollBar:horizontal { height: 8px; background: @C_ECO_PALE@; border-radius: 4px; }
QScrollBar::handle:horizontal { background: @C_ECO_LIGHT@; border-radius: 4px; }
QScrollBar::handle:horizontal:hover { background: @C_HG_BLUE@; }

QFrame[frameShape="4"], QFrame[frameShape="5"] { color: @C_BORDER@; }
QFrame#card QLabel, QFrame#card QFrame { background: transparent; border: none; }
QWidget#tab_content { background: white; }
QWidget#login_body { background: white; }
QWidget#login_row { background: transparent; }
QFrame#exc_panel QFrame, QFrame#tr_panel QFrame { border: none; background: transparent; }
QFrame#exc_row, QFrame#tr_row { border: none; }
QFrame#exc_row QFrame, QFrame#tr_row QFrame { border: none; background: transparent; }
QRadioButton { spacing: 8px; color: @C_TEXT@; }
QRadioButton::indicator { width: 16px; height: 16px; border-radius: 8px; border: 2px solid @C_BORDER@; background: white; }
QRadioButton::indicator:checked { border-color: @C_HG_BLUE@; background: @C_HG_BLUE@; }
QCheckBox { spacing: 8px; color: @C_TEXT@; }
QWidget#accueil-chip QLabel { background: transparent; border: none; }
QFrame#accueil-card QLabel, QFrame#accueil-card QFrame { background: transparent; border: none; }
QFrame#accueil-card QProgressBar { border: none; }
QCheckBox::indicator { width: 15px; height: 15px; border-radius: 3px; border: 2px solid @C_BORDER@; background: white; }
QCheckBox::indicator:checked { background: @C_HG_BLUE@; border-color: @C_HG_BLUE@; image: url(:/shell/check_tick.svg); }
QCheckBox::indicator:indeterminate { background: @C_HG_BLUE@; border-color: @C_HG_BLUE@; image: url(:/shell/check_partial.svg); }
QCheckBox:disabled, QRadioButton:disabled { color: #7ab3d0; }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { background: @C_ECO_PALE@; border-color: @C_BORDER@; }
QCheckBox::indicator:checked:disabled, QCheckBox::indicator:indeterminate:disabled, QRadioButton::indicator:checked:disabled { background: @C_ECO_LIGHT@; border-color: @C_ECO_LIGHT@; }

QGroupBox { font-weight: 700; color: @C_SUBTLE@; border: 1.5px solid @C_BORDER@; border-radius: 8px; margin-top: 8px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; color: @C_HG_BLUE@; }
QTableWidget { border: none; background: white; border-radius: 8px; gridline-color: @C_ECO_PALE@; color: @C_TEXT@; }
/* An item padding holds only on rows with a ground of their own (the tinted ones): none, so all rows line up. */
QTableWidget::item { padding: 0px; }
QTableWidget::item:selected { background: @C_ECO_LIGHT@; color: @C_HG_DEEPER@; }
QTableView QHeaderView::section { background: @C_ECO_PALE@; color: @C_HG_BLUE@; font-weight: 700; font-size: 11px; border: none; padding: 6px 8px; border-bottom: 2px solid @C_ECO_LIGHT@; }
QTableWidget::item:alternate { background: #f0f8fe; }
)";

// Same text as the QToolTip rule of kQss; change both together, or tooltips of rows styled by
// style_clickable_row() will differ from the others.
const char kTooltipRule[] =
    "QToolTip { background: #FFFCE6; color: @C_HG_DEEPER@; border: 1px solid @C_HG_BLUE@; border-radius: 4px; "
    "padding: 5px 8px; font-size: 11px; font-weight: 600; }";

// The QString::arg() overload that fills several places at once takes strings only, so numbers are
// converted first.
QString num(int v) { return QString::number(v); }

}  // namespace

// The drop-down arrow drawn for the combo boxes: a rule for the drop-down
// button alone makes Qt draw none.
static bool init_style_resources()
{
    // When the code is linked as a static library, the linker may drop a resource nobody refers
    // to; this call is the reference that keeps it. The macro declares an external function and
    // cannot be used inside a namespace, which is why the function is static at file scope and not
    // in the anonymous namespace above.
    Q_INIT_RESOURCE(qt_styles);
    return true;
}
// Exists for its initialiser alone, which registers the resource during static initialisation,
// before a sheet that names one of its images is applied. The value itself is never read.
[[maybe_unused]] static const bool style_resources_ready = init_style_resources();

const QString &QSS()
{
    // Expanded once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The template and the palette are constant data, which makes the call usable
    // even from another static initialiser.
    static const QString sheet = fill(kQss);
    return sheet;
}

// ---------------------------------------------------------------- shared by several windows
const QString STYLE_MENUBAR_HOME = fill(
    "QMenuBar { background: @HEADER_GRADIENT@; color: white; font-size: 11px; padding: 2px; border: none; }"
    " QMenuBar::item { background: transparent; color: white; padding: 4px 8px; border-radius: 4px; }"
    " QMenuBar::item:selected { background: rgba(255,255,255,0.18); color: white; }"
    " QMenuBar::item:pressed { background: rgba(255,255,255,0.28); color: white; }"
    " QMenu { background: white; color: @C_TEXT@; border: 1px solid @C_ECO_LIGHT@; }"
    " QMenu::item:selected { background: @C_HG_BLUE@; color: white; }");
// Under the login overlay the bar is disabled: its entries must show it.
const QString STYLE_MENUBAR_DISABLED = QStringLiteral(
    " QMenuBar:disabled, QMenuBar::item:disabled { color: rgba(255,255,255,0.4); }");
// Like the other STYLE_ constants, this is a namespace-scope object built at start-up. The order
// of such initialisation between source files is unspecified, so a static object elsewhere must
// not read it; code running after main() has begun can.
const QString STYLE_LBL_HEADER_TITLE = fill(
    "color: white; background: transparent; font-family: @HEADER_TITLE_FONT@; font-size: 18px; font-weight: 700;");
const QString STYLE_LBL_HEADER_TITLE_SM = fill(
    "color: white; background: transparent; font-family: @HEADER_TITLE_FONT@; font-size: 15px; font-weight: 700;");
// Translucent white rather than a palette colour: the header's own ground shows through, and the
// button gets lighter by going from 0.15 to 0.25 opacity under the mouse.
const QString STYLE_BTN_HEADER_GHOST = fill(
    "QPushButton { background: rgba(255,255,255,0.15); color: white; border: 1px solid rgba(255,255,255,0.3);"
    " border-radius: 6px; padding: 5px 12px; font-size: 11px; font-weight: 600; }"
    " QPushButton:hover { background: rgba(255,255,255,0.25); }");
// The line is the widget's background, and max-height keeps a layout from stretching it beyond one
// pixel.
const QString STYLE_HSEP_LIGHT = fill("background: @C_BORDER@; border: none; max-height: 1px;");

// ---------------------------------------------------------------- home window and password dialogs
const QString STYLE_BG_TRANSPARENT = fill("background: transparent;");
// Declarations without a selector apply to the widget and also to its descendants, as if written
// under "*". Set on a container, this one therefore removes the borders of the children too,
// unless a more specific rule gives them back.
const QString STYLE_BG_TRANSPARENT_NOBORDER = fill("background: transparent; border: none;");
const QString STYLE_LBL_LOGO_FALLBACK = fill(
    "color: @C_HG_BLUE@; font-size: 28px; font-weight: 800; background: transparent;");
const QString STYLE_LBL_TITLE_MAIN = fill(
    "color: @C_TEXT@; font-size: 16px; font-weight: 700; background: transparent;");
// The QFrame selector also matches derived classes, and QLabel is one of them. Without the QLabel
// rule after it, each label in the frame would get the white box and its border. Both selectors
// have the same specificity, so the QLabel rule has to stay second.
const QString STYLE_FRAME_AUTH = fill(
    "QFrame { background: white; border-radius: 10px; border: 1px solid @C_ECO_LIGHT@; }"
    " QLabel { color: @C_TEXT@; background: transparent; border: none; }"
    " QComboBox { background: white; color: @C_TEXT@; border: 1px solid @C_ECO_LIGHT@; border-radius: 6px;"
    " padding: 6px 10px; font-size: 12px; }"
    " QComboBox::drop-down { border: none; width: 24px; }"
    " QComboBox::down-arrow { image: url(:/shell/combo_arrow.svg); width: 10px; height: 6px; }"
    " QComboBox QAbstractItemView { background: white; color: @C_TEXT@; selection-background-color: @C_HG_BLUE@;"
    " selection-color: white; }");
const QString STYLE_LBL_FORM = fill("color: @C_TEXT@; font-weight: 600; font-size: 12px;");
const QString STYLE_LINEEDIT_PASSWORD = fill(
    "background: white; color: @C_TEXT@; padding: 8px; border: 1px solid @C_ECO_LIGHT@; border-radius: 6px;"
    " font-size: 12px;");
const QString STYLE_BTN_TOGGLE_PASS = fill(
    "QPushButton { background: @C_ECO_PALE@; color: @C_HG_BLUE@; border: 1px solid @C_BORDER@; border-radius: 7px;"
    " font-size: 11px; font-weight: 600; padding: 4px 10px; }"
    " QPushButton:checked { background: @C_HG_BLUE@; color: @C_WHITE@; }"
    " QPushButton:hover { background: @C_ECO_HOVER@; }");
const QString STYLE_LBL_ERROR_SMALL = fill("color: @C_ERROR@; font-size: 11px;");
// The disabled rule comes last so that it wins over the hover rule, which has the same
// specificity, when the pointer rests on a disabled button.
const QString STYLE_BTN_AUTH_CTA = fill(
    "QPushButton { background: @C_CON_YELL@; color: @C_HG_DEEPER@; border: none; border-radius: 8px;"
    " font-size: 14px; font-weight: 700; }"
    " QPushButton:hover { background: #e8cf0f; }"
    " QPushButton:disabled { background: @C_ECO_LIGHT@; color: #7ab3d0; }");
const QString STYLE_LBL_LEVEL_DISPLAY = fill(
    "color: @C_HG_BLUE@; font-size: 12px; font-weight: 600; background: transparent;");
// A button being pressed is normally hovered as well. Both rules then match with equal
// specificity, so the pressed one must follow the hover one for its darker yellow to show.
const QString STYLE_BTN_HOME_YELLOW = fill(
    "QPushButton { background: @C_CON_YELL@; color: @C_HG_DEEPER@; border: none; border-radius: 10px;"
    " padding: 14px 24px; font-weight: 700; font-size: 15px; }"
    " QPushButton:hover { background: #e6c900; }"
    " QPushButton:pressed { background: #ccb200; }");
// Hovers to the same yellow as the main actions, on purpose.
const QString STYLE_BTN_HOME_BLUE = fill(
    "QPushButton { background: @C_ECO_LIGHT@; color: @C_HG_DEEPER@; border: none; border-radius: 10px;"
    " padding: 14px 24px; font-weight: 700; font-size: 13px; }"
    " QPushButton:hover { background: #e6c900; }"
    " QPushButton:pressed { background: #ccb200; }");
const QString STYLE_LBL_FOOTER = fill(
    "color: @C_SUBTLE@; font-size: 10px; font-style: italic; padding: 8px; background: transparent;");
const QString STYLE_LBL_DIALOG_TITLE = fill("color: @C_HG_BLUE@; font-weight: 700; font-size: 14px;");
const QString STYLE_LBL_FORM_INLINE = fill("color: @C_TEXT@; font-weight: 600;");
const QString STYLE_LINEEDIT_COMPACT = fill("padding: 6px; border: 1px solid @C_BORDER@; border-radius: 6px;");
// The family list begins with the emoji fonts of the usual desktop platforms, so that an emoji
// caption finds a glyph on each; sans-serif is the last resort.
const QString STYLE_BTN_RESET_WARN = fill(
    "QPushButton { background: #fff3cd; border: 1px solid #ffc107; border-radius: 6px; font-size: 14px;"
    " font-family: \"Segoe UI Emoji\", \"Apple Color Emoji\", \"Noto Color Emoji\", sans-serif; }"
    " QPushButton:hover { background: #ffc107; }");
const QString STYLE_BTN_DLG_OK = fill(
    "QPushButton { background: @C_HG_BLUE@; color: @C_WHITE@; border: none; border-radius: 7px; padding: 6px 16px;"
    " font-weight: 700; }"
    " QPushButton:hover { background: @C_HG_DARK@; }");
const QString STYLE_BTN_DLG_CANCEL = fill(
    "QPushButton { background: @C_ECO_PALE@; color: @C_HG_DEEPER@; border: 1px solid @C_BORDER@; border-radius: 7px;"
    " padding: 6px 16px; font-weight: 600; }"
    " QPushButton:hover { background: @C_ECO_HOVER@; }");

// ---------------------------------------------------------------- parameters tab and edit dialogs
const QString STYLE_LBL_PARAM_NAME = fill("color: @C_HEADER@; font-weight: 700; font-size: 12px;");
const QString STYLE_LBL_PARAM_TITLE = fill("color: @C_SUBTLE@; font-size: 11px;");
// Sets the foreground colour, where STYLE_HSEP_LIGHT sets the background and a height limit, so
// the two are not interchangeable on the same kind of widget.
const QString STYLE_HSEP_YELLOW = fill("color: @C_CON_YELL@; margin: 0px;");
const QString STYLE_LBL_WARN_INLINE = fill("color: @C_WARN@; font-weight: 600; font-size: 11px;");
const QString STYLE_LBL_REBOOT_NOTE = fill(
    "background: #fff8e7; color: #8a6000; font-size: 11px; padding: 6px 10px; border-radius: 6px;"
    " border: 1px solid #f0d090;");
const QString STYLE_LBL_ICON_SEARCH = fill("font-size: 13px;");
const QString STYLE_LINEEDIT_SEARCH = fill(
    "background: white; border: 1px solid @C_ECO_LIGHT@; border-radius: 6px; padding: 5px 10px; font-size: 11px;"
    " color: @C_TEXT@;");
// The QDialog selector keeps the pale ground to the dialog itself. STYLE_BG_PALE has the same
// colour but no selector, so it reaches the children of the widget it is set on.
const QString STYLE_DIALOG_BG_PALE = fill("QDialog { background: @C_ECO_PALE@; }");
const QString STYLE_FRAME_PARAM_HDR = fill("background: @C_HG_DEEPER@;");
const QString STYLE_LBL_PARAM_HDR_NAME = fill(
    "color: white; font-size: 26px; font-weight: 800; background: transparent; letter-spacing: 3px;");
const QString STYLE_FRAME_PARAM_BAND = fill("background: @C_CON_YELL@; border: none;");
const QString STYLE_BG_PALE = fill("background: @C_ECO_PALE@;");
const QString STYLE_LBL_PARAM_DLG_TITLE = fill(
    "color: @C_HG_DEEPER@; font-weight: 700; font-size: 13px; background: transparent;");
const QString STYLE_LBL_PARAM_DLG_DESC = fill("color: @C_SUBTLE@; font-size: 11px; background: transparent;");
const QString STYLE_LBL_PARAM_DLG_RANGE = fill("color: #7a5800; font-size: 11px; background: transparent;");
// The drop-down list is a view of its own inside the combo box, so its colours need the descendant
// selector; the properties of the QComboBox rule do not style it. The frame colour #b8d9ef stands
// in both rules and should be changed in both.
const QString STYLE_COMBO_DIALOG = fill(
    "QComboBox { background: white; color: @C_TEXT@; border: 1px solid #b8d9ef; border-radius: 6px;"
    " padding: 6px 10px; font-size: 12px; min-height: 26px; }"
    " QComboBox::drop-down { border: none; width: 24px; }"
    " QComboBox::down-arrow { image: url(:/shell/combo_arrow.svg); width: 10px; height: 6px; }"
    " QComboBox QAbstractItemView { background: white; color: @C_TEXT@; selection-background-color: @C_ECO_LIGHT@;"
    " selection-color: @C_HG_DEEPER@; border: 1px solid #b8d9ef; }");
const QString STYLE_DSPIN_DIALOG = fill(
    "QDoubleSpinBox { background: white; color: @C_TEXT@; border: 1px solid #b8d9ef; border-radius: 6px;"
    " padding: 6px 10px; font-size: 13px; min-height: 26px; }"
    " QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { width: 22px; }");

// ---------------------------------------------------------------- inputs/outputs tab
const QString STYLE_LBL_DESC_SUBTLE_10 = fill("color: @C_SUBTLE@; font-size: 10px;");
const QString STYLE_LBL_DESC_SUBTLE_11 = fill("color: @C_SUBTLE@; font-size: 11px;");
const QString STYLE_LBL_DESC_SUBTLE_12 = fill("color: @C_SUBTLE@; font-size: 12px;");
const QString STYLE_LBL_REGUL_INFO = fill("color: @C_SUBTLE@; font-size: 10px; font-style: italic;");
const QString STYLE_LBL_VOLT = fill("color: @C_TEXT@; font-weight: 500; font-size: 11px; min-width: 36px;");
const QString STYLE_LBL_BLE_STATE = fill("color: @C_HG_BLUE@; font-weight: 500;");
const QString STYLE_LBL_BLE_STATUS = fill("color: @C_SUCCESS@; font-size: 11px;");
// The four badge styles differ only in their two colours. Font, padding and radius come from
// BADGE_BASE, so a badge that changes state keeps its shape; the colour declarations before it
// must end with a semicolon.
const QString STYLE_BADGE_ON = fill("background: #EAF3DE; color: #3B6D11; @BADGE_BASE@");
const QString STYLE_BADGE_OFF = fill("background: @C_ECO_PALE@; color: @C_SUBTLE@; @BADGE_BASE@");
const QString STYLE_BADGE_WARN = fill("background: #FAEEDA; color: #854F0B; @BADGE_BASE@");
const QString STYLE_BADGE_DEFAULT = fill("background: @C_ECO_PALE@; color: @C_TEXT@; @BADGE_BASE@");

// ---------------------------------------------------------------- package builder
const QString STYLE_GBOX = fill(
    "QGroupBox { font-weight: 700; color: @C_HG_DEEPER@; border: 1px solid @C_ECO_LIGHT@; border-radius: 8px;"
    " margin-top: 14px; padding: 10px; background: white; }"
    " QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0px 6px; }");
const QString STYLE_FILE_IDLE = fill(
    "color: @C_SUBTLE@; background: @C_ECO_PALE@; border: 1px solid @C_ECO_LIGHT@; border-radius: 6px;"
    " padding: 4px 8px;");
// Padding, border width and radius equal those of STYLE_FILE_IDLE, so exchanging the two sheets
// changes colours and font weight but not the frame around the text.
const QString STYLE_FILE_OK = fill(
    "color: @C_TEXT@; background: white; border: 1px solid @C_HG_BLUE@; border-radius: 6px; padding: 4px 8px;"
    " font-weight: 600;");
const QString STYLE_BTN_CTA = fill(
    "QPushButton { background: @C_HG_BLUE@; color: white; border: none; border-radius: 7px; padding: 8px 20px;"
    " font-weight: 700; font-size: 12px; }"
    " QPushButton:hover { background: @C_HG_DARK@; }"
    " QPushButton:disabled { background: @C_BORDER@; color: @C_SUBTLE@; }");
const QString STYLE_BTN_GHOST = fill(
    "QPushButton { background: @C_ECO_PALE@; color: @C_HG_DARK@; border: 1px solid @C_ECO_LIGHT@; border-radius: 7px;"
    " padding: 6px 16px; font-weight: 600; }"
    " QPushButton:hover { background: @C_ECO_LIGHT@; }");
const QString STYLE_LBL_INFO = fill("color: @C_SUBTLE@; font-size: 10px;");
// Rules with two pseudo-states, such as :checked:disabled, are more specific than those with one,
// so they decide the colours of a box that is both. They set no image, and the tick or partial
// mark of the one-state rule therefore remains on a disabled box.
const QString STYLE_CHECK = fill(
    "QCheckBox { color: @C_TEXT@; font-weight: 600; spacing: 8px; }"
    " QCheckBox::indicator { width: 16px; height: 16px; border: 2px solid @C_ECO_LIGHT@; border-radius: 3px;"
    " background: white; }"
    " QCheckBox::indicator:hover { border-color: @C_HG_BLUE@; }"
    " QCheckBox::indicator:checked { background: @C_HG_BLUE@; border-color: @C_HG_BLUE@;"
    " image: url(:/shell/check_tick.svg); }"
    " QCheckBox::indicator:indeterminate { background: @C_HG_BLUE@; border-color: @C_HG_BLUE@;"
    " image: url(:/shell/check_partial.svg); }"
    " QCheckBox:disabled { color: #7ab3d0; }"
    " QCheckBox::indicator:disabled { background: @C_ECO_PALE@; border-color: @C_BORDER@; }"
    " QCheckBox::indicator:checked:disabled { background: @C_ECO_LIGHT@; border-color: @C_ECO_LIGHT@; }");
const QString STYLE_LINEEDIT = fill(
    "background: white; border: 1px solid @C_ECO_LIGHT@; border-radius: 6px; padding: 4px 8px;");

// ---------------------------------------------------------------- builders
QString style_ai_value(const QString &color, bool error)
{
    // The colour is inserted unchecked in both cases, so it must be text that a Qt style sheet
    // accepts, such as "#27ae60".
    if (error)
        return QStringLiteral("color: %1; font-size: 14px; font-weight: 700;").arg(color);
    return QStringLiteral("color: %1; font-size: 20px; font-weight: 500;").arg(color);
}

QString style_progress_thin(const QString &color)
{
    // The call to arg() binds to the second literal alone. The expanded first part is thus never
    // searched for "%1", and the run-time colour never passes through fill().
    return fill("QProgressBar { border: none; background: @C_BORDER@; border-radius: 2px; }")
           + QStringLiteral(" QProgressBar::chunk { background: %1; border-radius: 2px; }").arg(color);
}

QString style_slider_color(const QString &color, bool big)
{
    // The handle is taller than the groove and sticks out through its negative margin of 5 pixels
    // on both sides. For the big slider 6 + 2 * 5 gives exactly the 16 of the handle; for the
    // normal one 5 + 2 * 5 = 15 is one more than its 14. Changing either size calls for another
    // look at the margin.
    const int groove = big ? 6 : 5;
    const int handle = big ? 16 : 14;
    // Integer halves: radius 2 for the normal groove, 3 for the big one.
    return fill("QSlider::groove:horizontal { height: ") + num(groove)
           + fill("px; background: @C_BORDER@; border-radius: ") + num(groove / 2) + QStringLiteral("px; }")
           + QStringLiteral(" QSlider::handle:horizontal { width: %1px; height: %1px; margin: -5px 0px; background: %2;"
                            " border-radius: %3px; }")
                 .arg(num(handle), color, num(handle / 2))
           + QStringLiteral(" QSlider::sub-page:horizontal { background: %1; border-radius: %2px; }")
                 .arg(color, num(groove / 2));
}

// The row must have the object name "paramRow", otherwise the background rule does not match.
// Naming it also keeps the colour away from frames nested in the row.
QString style_clickable_row(const QString &background)
{
    // A widget with a sheet of its own would show system tooltips without this.
    return QStringLiteral("QFrame#paramRow { background: %1; border: none; } ").arg(background) + fill(kTooltipRule);
}

QString badge_style(const QString &kind)
{
    // Holds pointers to the constants, so building the table on each call copies no sheet.
    const std::pair<const char *, const QString *> kinds[] = {
        {"on", &STYLE_BADGE_ON}, {"off", &STYLE_BADGE_OFF}, {"warn", &STYLE_BADGE_WARN}};
    for (const auto &[name, style] : kinds)
        if (kind == QLatin1String(name))
            return *style;
    // Reached for an empty kind and for anything not spelt exactly as in the table, "ON" for
    // instance.
    return STYLE_BADGE_DEFAULT;
}

QString style_accueil_card(const QString &accent)
{
    // The braces stay open so that the accent line can still join the frame's own rule; they are
    // closed after the test.
    QString frame = fill("QFrame#accueil-card { background: white; border: 0.5px solid @C_BORDER@; border-radius: 10px;");
    // Has to follow the "border" declaration, which sets all four sides: the later border-top
    // replaces one of them, while the reverse order would wipe out the accent.
    if (!accent.isEmpty())
        frame += QStringLiteral(" border-top: 4px solid %1;").arg(accent);
    frame += QStringLiteral(" }");
    QString sheet = frame
                    + QStringLiteral(" QFrame#accueil-card QLabel, QFrame#accueil-card QFrame { background: transparent; border: none; }");
    // QProgressBar does not derive from QFrame, so the rule for frames inside the card does not
    // reach it and its border is removed separately.
    if (!accent.isEmpty())
        sheet += QStringLiteral(" QFrame#accueil-card QProgressBar { border: none; }");
    return sheet;
}

// Derives all tints of the button from one colour. With "#3498db" the parts are 52, 152 and 219,
// giving a background of rgba(52,152,219,0.1), a border at 0.3 and a hover at 0.2, while the text
// takes the colour string as passed.
QString style_btn_soft(const QString &color, const QString &size)
{
    const QString hex = color.startsWith(QLatin1Char('#')) ? color.mid(1) : color;
    auto component = [&hex](int at) {
        bool ok = false;
        const int v = hex.mid(at, 2).toInt(&ok, 16);
        // Anything that is not a full pair of hex digits counts as 0. For "abc" the first pair
        // gives 171; "c" alone would parse as 12 but fails the length test, and the third pair is
        // empty and fails to parse, so the result is 171,0,0.
        return (ok && hex.size() >= at + 2) ? v : 0;
    };
    const QString rgb = QStringLiteral("%1,%2,%3").arg(num(component(0)), num(component(2)), num(component(4)));
    struct Size
    {
        const char *name;
        int font;
        const char *padding;
    };
    static constexpr Size sizes[] = {{"sm", 10, "3px 8px"}, {"md", 11, "4px 10px"}};
    // Used for every size name other than "sm" and "md": the font of "md" with wider padding.
    int font = 11;
    QString padding = QStringLiteral("5px 12px");
    for (const Size &s : sizes)
        if (size == QLatin1String(s.name)) {
            font = s.font;
            padding = QLatin1String(s.padding);
        }
    // All four values are put in during a single pass, so "%1" can be used three times and a
    // percent sign inside a value is not taken for a place marker.
    return QStringLiteral("QPushButton { background: rgba(%1,0.1); color: %2; border: 1px solid rgba(%1,0.3);"
                          " border-radius: 5px; font-weight: 600; font-size: %3px; padding: %4; }"
                          " QPushButton:hover { background: rgba(%1,0.2); }")
        .arg(rgb, color, num(font), padding);
}

// ---------------------------------------------------------------- Card
Card::Card(const QString &title, QWidget *parent) : QFrame(parent)
{
    // The selectors below and the QFrame#card rules of the general sheet depend on this name. A
    // card given another name loses its white ground, border and rounded corners.
    setObjectName(QStringLiteral("card"));
    // The white box is bound to the object name because a plain QFrame rule would also draw it
    // around every label and separator inside. The frameShape values 4 and 5 are the horizontal
    // and vertical lines, whose own border is removed here.
    setStyleSheet(QStringLiteral(
        "QFrame#card { background: white; border-radius: 10px; border: 1px solid #e0e6ef; }"
        " QFrame#card QLabel { background: transparent; border: none; }"
        " QFrame#card QFrame[frameShape=\"4\"], QFrame#card QFrame[frameShape=\"5\"] { background: transparent;"
        " border: none; color: #e0e6ef; }"));
    // Passing the card as parent installs the layout and hands over its ownership, so it is
    // deleted with the card.
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(14, 10, 14, 12);
    _layout->setSpacing(6);
    // An empty title creates no label at all, so no coloured band is left and the content starts
    // at the top margin.
    if (!title.isEmpty()) {
        _title = new QLabel(title.toUpper(), this);
        // The default format would guess, and a title that looks like markup would be rendered as
        // rich text.
        _title->setTextFormat(Qt::PlainText);
        _title->setStyleSheet(fill("color: white; font-weight: 700; font-size: 12px; letter-spacing: 0.5px;"
                                   " padding: 6px 10px; background: @HEADER_GRADIENT@;"
                                   " border-bottom: 4px solid @C_CON_YELL@; border-radius: 6px; margin-bottom: 4px;"));
        _layout->addWidget(_title);
    }
}

// ---------------------------------------------------------------- ValueLabel
ValueLabel::ValueLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    // Values come from the controller: never read as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setStyleSheet(fill("color: @C_ACCENT@; font-weight: 700; font-size: 13px;"));
}

// ---------------------------------------------------------------- ToggleSwitch
ToggleSwitch::ToggleSwitch(QWidget *parent, const QColor &off_color, const QColor &on_color)
    : QWidget(parent), _off(off_color), _on(on_color)
{
    setFixedSize(44, 24);
    setCursor(Qt::PointingHandCursor);
    // The property is addressed by its name as text, so renaming it elsewhere still compiles but
    // stops the knob from moving. One animation object, owned by the switch, serves every change.
    _anim = new QPropertyAnimation(this, "position", this);
    _anim->setDuration(150);
    _anim->setEasingCurve(QEasingCurve::InOutCubic);
}

void ToggleSwitch::setPosition(qreal p)
{
    // Moves the drawing only and leaves _state alone. The value is not limited to 0..1, which
    // paintEvent() and track_color() rely on. update() merely schedules a repaint, so several
    // steps may share one.
    _position = p;
    update();
}

// Does not emit toggled(): that signal comes only from a mouse press, so code that mirrors a value
// into the switch causes no echo.
void ToggleSwitch::setOn(bool on, bool animate)
{
    const qreal target = on ? 1.0 : 0.0;
    // The same state alone is not enough to return, as the knob may still be sliding. If the
    // switch was turned on and stands at 0.4, setOn(true, false) goes on and jumps to 1.0. The
    // tolerance of 0.01 avoids an exact comparison of floating-point values.
    if (_state == on && std::abs(_position - target) <= 0.01)
        return;
    _state = on;
    // A running animation would otherwise keep writing the position and override the value set
    // directly below.
    _anim->stop();
    if (animate) {
        // Starting from the present position lets a switch reversed halfway slide back from there
        // instead of first jumping to an end. The duration stays the full 150 ms however short the
        // way.
        _anim->setStartValue(_position);
        _anim->setEndValue(target);
        _anim->start();
    } else {
        setPosition(target);
    }
}

QColor ToggleSwitch::track_color(qreal p) const
{
    // Linear blend of one channel, with the fraction dropped: from 200 to 101 at 0.5 gives 150.5
    // and thus 150. Positions 0 and 1 return the two end colours exactly. Alpha is not blended, so
    // the track is opaque.
    auto mix = [p](int a, int b) { return int(a + p * (b - a)); };
    return QColor(mix(_off.red(), _on.red()), mix(_off.green(), _on.green()), mix(_off.blue(), _on.blue()));
}

void ToggleSwitch::mousePressEvent(QMouseEvent *event)
{
    const bool next = !_state;
    setOn(next, true);
    event->accept();
    // Sent last, when _state already holds the new value, so a receiver may read the switch or set
    // it back. The knob may still be at its old place, as the animation has only begun.
    Q_EMIT toggled(next);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(track_color(_position));
    // A radius of half the height makes both ends full semicircles.
    painter.drawRoundedRect(QRectF(0, 0, w, h), h / 2.0, h / 2.0);

    // Leaves a margin of 2 pixels at both ends. With the fixed size of 44 by 24 the travel is 20,
    // so x runs from 2 to 22, and the knob of 20 pixels ends at 42 when the switch is on. At 0.5
    // it starts at 12.
    const int x = 2 + int(_position * (w - h));
    // Black at an alpha of 25 out of 255 gives the white knob a faint outline that keeps it
    // distinct on a light track.
    painter.setPen(QPen(QColor(0, 0, 0, 25), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, 2, h - 4, h - 4));
}
