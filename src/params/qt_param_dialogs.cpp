/*
 * Builds the modal dialogs that edit a parameter as a choice, a number or an IP address held in
 * two halves, with the message boxes and the factory button they share. _ParamDialogFrame lays out
 * header, panel and buttons; a subclass fills panel() first and calls add_buttons last, because
 * the minimum height is computed there. In ParamEditDialog, _typed_fault judges the typed text and
 * the fault it stores blocks validation until it is cleared. Results are stored just before
 * accept, so a caller reads them only from an accepted dialog. Factory reads block the GUI and
 * then fill the field or the selection.
 */
#include "params/qt_param_dialogs.h"
#include "params/params_log.h"

#include "link/app_constants.h"
#include "link/number_format.h"
#include "link/qt_logging.h"
#include "params/qt_params_codec.h"
#include "shell/qt_styles.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <exception>

namespace {

QString c(const char *colour) { return QString::fromLatin1(colour); }

QString button_style(const QString &normal, const QString &hover, const QString &disabled)
{
    // One arg call with three texts replaces the places in a single pass; chained calls would also
    // rewrite a %1 or %2 found inside a text already put in.
    return QStringLiteral("QPushButton { %1 } QPushButton:hover { %2 } QPushButton:disabled { %3 }")
        .arg(normal, hover, disabled);
}

QLabel *wrapped_label(const QString &text, Qt::TextFormat format, const QString &style, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // The format is stated because the default, AutoText, guesses: a table title that looks like
    // markup would then be shown as HTML.
    l->setTextFormat(format);
    l->setText(text);
    l->setWordWrap(true);
    l->setStyleSheet(style);
    return l;
}

void show_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The text can hold an exception's message, which must appear as it is and not be read as
    // HTML.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString describe(const std::exception_ptr &e)
{
    // An exception_ptr gives no access to its content, so it is thrown again to find its type.
    // Something not derived from std::exception has no what(), hence the fixed text.
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("erreur inconnue");
    }
}

bool is_ip_row(const ParamRow &cfg)
{
    return cfg.type == QLatin1String("ip_lsb") || cfg.type == QLatin1String("ip_msb");
}

}  // namespace

const QString BTN_PRIMARY_STYLE = button_style(
    QStringLiteral("background: %1; color: white; border: none; border-radius: 7px; padding: 8px 18px;"
                   " font-weight: 700; font-size: 12px;")
        .arg(c(C_HG_BLUE)),
    QStringLiteral("background: %1;").arg(c(C_HG_DARK)), QStringLiteral("background: #b8d9ef; color: #eef5fb;"));

const QString BTN_SECONDARY_STYLE = button_style(
    QStringLiteral("background: %1; color: %2; border: 1px solid #b8d9ef; border-radius: 7px; padding: 8px 16px;"
                   " font-weight: 600; font-size: 12px;")
        .arg(c(C_ECO_PALE), c(C_HG_DEEPER)),
    QStringLiteral("background: #9fd6f5;"), QStringLiteral("color: #7a97b0; background: #f3f8fc;"));

const QString BTN_FACTORY_STYLE = button_style(
    QStringLiteral("background: %1; color: %2; border: 1px solid #E8C70F; border-radius: 7px; padding: 8px 14px;"
                   " font-weight: 700; font-size: 12px;")
        .arg(c(C_CON_YELL), c(C_HG_DEEPER)),
    QStringLiteral("background: #FFE94A;"),
    QStringLiteral("background: #FFF4B2; color: #9A7F14; border: 1px solid #F2DA5D;"));

void param_warning(QWidget *parent, const QString &title, const QString &text)
{
    show_box(parent, QMessageBox::Warning, title, text);
}

void param_information(QWidget *parent, const QString &title, const QString &text)
{
    show_box(parent, QMessageBox::Information, title, text);
}

// ---------------------------------------------------------------- header

void build_param_header(QVBoxLayout *layout, const QString &name, const ParamRow &cfg)
{
    // The layout must already be installed on a widget, which becomes the parent of the frames
    // made here.
    QWidget *owner = layout->parentWidget();

    auto *band = new QFrame(owner);
    band->setStyleSheet(STYLE_FRAME_PARAM_HDR);
    auto *band_lay = new QVBoxLayout(band);
    band_lay->setContentsMargins(12, 14, 12, 14);
    auto *name_lbl = new QLabel(name, band);
    name_lbl->setObjectName(QStringLiteral("param_hdr_name"));
    name_lbl->setTextFormat(Qt::PlainText);
    name_lbl->setAlignment(Qt::AlignCenter);
    name_lbl->setStyleSheet(STYLE_LBL_PARAM_HDR_NAME);
    // Style sheets ignore letter-spacing.
    QFont f = name_lbl->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    name_lbl->setFont(f);
    band_lay->addWidget(name_lbl);
    layout->addWidget(band);

    auto *strip = new QFrame(owner);
    strip->setFixedHeight(4);
    strip->setStyleSheet(STYLE_FRAME_PARAM_BAND);
    layout->addWidget(strip);

    auto *info = new QFrame(owner);
    info->setStyleSheet(STYLE_BG_PALE);
    auto *info_lay = new QVBoxLayout(info);
    info_lay->setContentsMargins(14, 10, 14, 10);
    info_lay->setSpacing(4);
    auto *title = wrapped_label(cfg.title, Qt::PlainText, STYLE_LBL_PARAM_DLG_TITLE, info);
    title->setObjectName(QStringLiteral("param_hdr_title"));
    info_lay->addWidget(title);
    // Only the caption is markup. The table's own text is escaped, so a "<" in a description or a
    // range stays visible instead of opening a tag.
    if (!cfg.desc.isEmpty())
        info_lay->addWidget(wrapped_label(QStringLiteral("<b>Description :</b> ") + cfg.desc.toHtmlEscaped(),
                                          Qt::RichText, STYLE_LBL_PARAM_DLG_DESC, info));
    if (!cfg.range.isEmpty())
        info_lay->addWidget(wrapped_label(QStringLiteral("<b>Plage de réglage :</b> ") + cfg.range.toHtmlEscaped(),
                                          Qt::RichText, STYLE_LBL_PARAM_DLG_RANGE, info));
    // IpPairDialog passes two codes joined by a hyphen. The whole name is tried first and then
    // each part, so one half that needs a restart is enough to show the warning.
    bool restart = _is_reboot_param(name);
    for (const QString &code : name.split(QLatin1Char('-')))
        restart = restart || _is_reboot_param(code);
    if (restart) {
        auto *warn = wrapped_label(QString::fromUtf8(RESTART_WARNING_HTML), Qt::RichText,
                                   QStringLiteral("background: transparent;"), info);
        warn->setObjectName(QStringLiteral("param_hdr_restart"));
        info_lay->addWidget(warn);
    }
    layout->addWidget(info);

    auto *sep = new QFrame(owner);
    sep->setFixedHeight(1);
    sep->setStyleSheet(STYLE_HSEP_LIGHT);
    layout->addWidget(sep);
}

// ---------------------------------------------------------------- factory button

int factory_word_value(quint32 value, bool unsigned_word)
{
    // Only the low 16 bits count. 0xFFF6 gives 65526 as an unsigned word and -10 as a signed one.
    const quint16 word = quint16(value & 0xFFFF);
    return unsigned_word ? int(word) : int(qint16(word));
}

namespace {

QPushButton *styled_factory_button(const QString &tooltip, QWidget *parent)
{
    auto *btn = new QPushButton(QStringLiteral("🏭  Valeur d'usine"), parent);
    btn->setObjectName(QStringLiteral("btn_factory"));
    btn->setStyleSheet(BTN_FACTORY_STYLE);
    btn->setToolTip(tooltip);
    btn->setCursor(Qt::PointingHandCursor);
    // An auto-default button in a dialog becomes the default one when it has the focus, and would
    // take Enter from Valider.
    btn->setAutoDefault(false);
    return btn;
}

// Shows the reading state while fn blocks; the button comes back as it was.
template <class Fn>
void while_reading(QPushButton *btn, Fn &&fn)
{
    const QString text = btn->text();
    btn->setEnabled(false);
    btn->setText(QStringLiteral("⏳  Lecture…"));
    // Drawn at once: a plain update would wait for the event loop, which fn may hold up until the
    // read is over.
    btn->repaint();
    // If fn lets events run, the dialog and its button may be destroyed meanwhile; the guard is
    // then null and nothing is restored.
    QPointer<QPushButton> guard(btn);
    // fn must catch its own exceptions, as both callers do: one that got out would skip the
    // restore and leave the button disabled with the reading text.
    fn();
    if (guard) {
        guard->setEnabled(true);
        guard->setText(text);
    }
}

}  // namespace

QPushButton *make_factory_button(int connector, FactoryReader reader, std::function<void(int)> on_value,
                                 bool unsigned_word, const QString &log_suffix, QWidget *parent)
{
    auto *btn = styled_factory_button(QStringLiteral("Demande au contrôleur la valeur par défaut de ce paramètre"),
                                      parent);
    // Captured by value, since the parameters are gone at the time of a click. With btn as the
    // context, the connection ends when the button does.
    QObject::connect(btn, &QPushButton::clicked, btn, [btn, connector, reader, on_value, unsigned_word, log_suffix] {
        std::optional<quint32> value;
        while_reading(btn, [&] {
            try {
                // An empty reader gives the same result as a silent controller.
                value = reader ? reader(connector) : std::nullopt;
            } catch (...) {
                params_log().exception(QStringLiteral("Lecture valeur d'usine échouée (conn=%1)").arg(connector));
                value.reset();
            }
        });
        QWidget *box_parent = btn->window();
        if (!value) {
            param_warning(box_parent, QStringLiteral("Valeur d'usine"),
                          QStringLiteral("Impossible de lire la valeur d'usine du paramètre.\n"
                                         "Aucune réponse du contrôleur."));
            return;
        }
        // on_value is the caller's code. An exception must not escape from a slot into Qt's event
        // loop, so it is logged and shown here.
        try {
            on_value(factory_word_value(*value, unsigned_word));
        } catch (...) {
            const QString why = describe(std::current_exception());
            params_log().exception(QStringLiteral("Application de la valeur d'usine échouée") + log_suffix);
            param_warning(box_parent, QStringLiteral("Valeur d'usine"),
                          QStringLiteral("Erreur lors de l'application de la valeur d'usine : ") + why);
        }
    });
    return btn;
}

// ---------------------------------------------------------------- frame

_ParamDialogFrame::_ParamDialogFrame(const QString &name, const ParamRow &header_row, int panel_spacing,
                                     QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    setWindowTitle(QStringLiteral("Modifier ") + name);
    // The height needed by the wrapped texts depends on the width; add_buttons relies on this
    // fixed one.
    setFixedWidth(460);
    setStyleSheet(STYLE_DIALOG_BG_PALE);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    build_param_header(lay, name, header_row);

    auto *bottom = new QFrame(this);
    bottom->setStyleSheet(STYLE_BG_PALE);
    _panel = new QVBoxLayout(bottom);
    _panel->setContentsMargins(16, 14, 16, 16);
    _panel->setSpacing(panel_spacing);
    lay->addWidget(bottom);
}

// Adds the last row of the panel, so the fields must be in place before. factory may be null; the
// stretch then still pushes the other two buttons to the right.
void _ParamDialogFrame::add_buttons(QPushButton *factory, const QString &cancel_text)
{
    auto *row = new QHBoxLayout;
    _btn_factory = factory;
    if (factory)
        row->addWidget(factory);
    row->addStretch(1);
    _btn_cancel = new QPushButton(cancel_text, this);
    _btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    _btn_cancel->setStyleSheet(BTN_SECONDARY_STYLE);
    _btn_cancel->setAutoDefault(false);
    _btn_ok = new QPushButton(QStringLiteral("✅ Valider"), this);
    _btn_ok->setObjectName(QStringLiteral("btn_ok"));
    _btn_ok->setStyleSheet(BTN_PRIMARY_STYLE);
    // Enter in a field triggers this button, so _on_validate is the way in for the keyboard and
    // for the mouse.
    _btn_ok->setDefault(true);
    row->addWidget(_btn_cancel);
    row->addWidget(_btn_ok);
    _panel->addLayout(row);
    connect(_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Wrapped texts need their height at the fixed width; a shorter window
    // would lay the value field over the buttons.
    layout()->activate();
    // setFixedWidth made minimumWidth 460, so this is the height with the texts wrapped at 460
    // pixels. A layout that does not depend on the width gives -1, and qMax then takes the size
    // hint.
    const int wrapped = hasHeightForWidth() ? heightForWidth(minimumWidth()) : -1;
    setMinimumHeight(qMax(wrapped, minimumSizeHint().height()));
}

// ---------------------------------------------------------------- choice and numeric dialog

ParamEditDialog::ParamEditDialog(const QString &name, const ParamRow &cfg, const QString &current_value,
                                 FactoryReader factory_reader, QWidget *parent)
    : ParamEditDialog(name, cfg, current_value, std::move(factory_reader), Options{}, parent)
{
}

ParamEditDialog::ParamEditDialog(const QString &name, const ParamRow &cfg, const QString &current_value,
                                 FactoryReader factory_reader, const Options &options, QWidget *parent)
    : _ParamDialogFrame(name, cfg, options.panel_spacing, parent), _cfg(cfg)
{
    // Any type other than "map" gets the number field, so just one of _combo and _spin is created.
    // _on_validate and the destructor test these pointers to know which kind of dialog they are
    // in.
    const bool is_map = cfg.type == QLatin1String("map");
    if (is_map)
        _build_choice(current_value);
    else
        _build_numeric(current_value);

    QPushButton *factory = nullptr;
    if (factory_reader && cfg.conn > 0) {
        // A maximum above 32767 does not fit a signed word, so the factory word of such a row is
        // read as unsigned: with a maximum of 65535, 0xFFFF is 65535 and not -1.
        const bool unsigned_word = cfg.max && *cfg.max > 32767;
        auto apply = is_map ? std::function<void(int)>([this](int v) { _factory_choice(v); })
                            : std::function<void(int)>([this](int v) { _factory_numeric(v); });
        factory = make_factory_button(cfg.conn, std::move(factory_reader), std::move(apply), unsigned_word,
                                      options.factory_log_suffix, this);
    }
    add_buttons(factory, options.cancel_text);
    connect(ok_button(), &QPushButton::clicked, this, &ParamEditDialog::_on_validate);
}

// A row without limits can be set from -9999 to 9999.
double ParamEditDialog::row_min(const ParamRow &cfg) { return cfg.min.value_or(-9999.0); }
double ParamEditDialog::row_max(const ParamRow &cfg) { return cfg.max.value_or(9999.0); }

// A positive step in the table wins. Otherwise the step is one raw unit: 0.1 for a scale of 10,
// and 1.0 for a scale of 1 or less. The result is above zero, as the slider and _on_validate need,
// since they divide by it.
double ParamEditDialog::row_step(const ParamRow &cfg)
{
    if (cfg.step && *cfg.step > 0)
        return *cfg.step;
    return cfg.scale > 1 ? 1.0 / cfg.scale : 1.0;
}

int ParamEditDialog::step_decimals(double step)
{
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // 0.1 therefore counts one decimal, 0.25 two, and 1.0 is written "1" and counts none.
    const auto res = std::to_chars(buf, buf + sizeof buf, step, std::chars_format::fixed);
    if (res.ec != std::errc())
        return 0;
    const std::string_view text(buf, size_t(res.ptr - buf));
    const auto dot = text.find('.');
    return dot == std::string_view::npos ? 0 : int(text.size() - dot - 1);
}

double ParamEditDialog::first_number(const QString &text)
{
    // Takes the first number in a displayed text and accepts a decimal comma: "12,5 °C" gives
    // 12.5. A text without digits, such as "--", gives 0.
    static const QRegularExpression re(QStringLiteral("[-+]?[0-9]+(?:[.,][0-9]+)?"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0.0;
    QString number = m.captured(0);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    return parse_number(number).value_or(0.0);
}

void ParamEditDialog::_build_choice(const QString &current)
{
    _combo = new QComboBox(this);
    _combo->setStyleSheet(STYLE_COMBO_DIALOG);
    int selected = 0;
    bool found = false;
    const QString wanted = current.trimmed();
    for (const ChoiceEntry &e : _cfg.map) {
        const QString item = QStringLiteral("%1: %2").arg(e.raw).arg(e.label);
        // The current text may be the whole item, as in "2: Auto", or the label alone. The first
        // match wins, and without a match the first entry is selected.
        if (!found && (item == wanted || e.label == wanted)) {
            selected = _combo->count();
            found = true;
        }
        _combo->addItem(item);
    }
    _combo->setCurrentIndex(selected);
    panel()->addWidget(_combo);
}

void ParamEditDialog::_factory_choice(int value)
{
    for (int i = 0; i < int(_cfg.map.size()); ++i) {
        // Items were added in map order, so an index in the map is also the index in the combo
        // box.
        if (_cfg.map[size_t(i)].raw == value) {
            _combo->setCurrentIndex(i);
            return;
        }
    }
    // No entry has this raw value: the selection stays as it was and the user is shown the number.
    param_information(this, QStringLiteral("Valeur d'usine"),
                      QStringLiteral("Valeur d'usine lue : %1 (non mappée)").arg(value));
}

void ParamEditDialog::_build_numeric(const QString &current)
{
    _min = row_min(_cfg);
    _max = row_max(_cfg);
    _step = row_step(_cfg);
    _decimals = step_decimals(_step);

    _spin = new QDoubleSpinBox(this);
    _spin->setStyleSheet(STYLE_DSPIN_DIALOG);
    // The C locale keeps the decimal point whatever the system's language; _typed_fault parses
    // with the same locale.
    _spin->setLocale(QLocale::c());
    // Decimals first: range and value are rounded to them.
    _spin->setDecimals(_decimals);
    _spin->setRange(_min, _max);
    _spin->setSingleStep(_step);
    if (!_cfg.unit.isEmpty())
        _spin->setSuffix(QStringLiteral("  ") + _cfg.unit);
    // The spin box brings a number outside the range to the nearest limit. Its signals are
    // connected further down, so this first value sets off nothing.
    _spin->setValue(first_number(current));

    const bool timed_or_percent = _cfg.unit == QLatin1String("%") || _cfg.unit == QLatin1String("sec")
                                  || _cfg.unit == QLatin1String("min");
    // A slider is added for a span of 20 or more, and for %, sec and min whatever the span: 0 to
    // 10 °C has none, 0 to 10 min has one.
    if (_max - _min >= 20.0 || timed_or_percent) {
        _slider = new QSlider(Qt::Horizontal, this);
        _slider->setStyleSheet(style_slider_color(c(C_HG_BLUE), true));
        // The slider counts steps from the minimum, not values: 5 to 30 by 0.5 gives positions 0
        // to 50.
        _slider->setRange(0, _slider_position(_max));
        _slider->setValue(_slider_position(_spin->value()));
        panel()->addWidget(_slider);
        connect(_slider, &QSlider::valueChanged, this, [this](int pos) {
            // Each side is silenced while the other sets it. Otherwise a spin value between two
            // steps would be changed by its own echo: with a minimum of 0 and a step of 0.5, 7.3
            // floors to position 14 and would come back as 7.0. As the spin box is silent here,
            // the fault is cleared by hand below.
            const QSignalBlocker block(_spin);
            _spin->setValue(_slider_value(pos));
            _set_fault(std::nullopt);
        });
        connect(_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            const QSignalBlocker block(_slider);
            _slider->setValue(_slider_position(v));
        });
    }
    panel()->addWidget(_spin);

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("param_error"));
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->setStyleSheet(STYLE_LBL_ERROR_SMALL);
    _error->hide();
    panel()->addWidget(_error);
    // The fault follows the field's text, also when the spin box puts its
    // last value back (without a signal) as the field loses focus.
    if (auto *edit = _spin->findChild<QLineEdit *>()) {
        // textEdited reports the user's typing and not text set by the program. The fault is only
        // stored here; _refuse_typed shows it when the user validates.
        connect(edit, &QLineEdit::textEdited, this, [this](const QString &text) { _set_fault(_typed_fault(text)); });
        // Left by the keyboard: what the field now shows is what Valider takes.
        // A click on Valider leaves it too, and must still refuse what was typed.
        connect(_spin, &QAbstractSpinBox::editingFinished, this, [this, edit] {
            if (!_left_by_mouse)
                _set_fault(_typed_fault(edit->text()));
        });
    }
    // Arrows, wheel and the factory value set a valid value.
    connect(_spin, &QDoubleSpinBox::valueChanged, this, [this] { _set_fault(std::nullopt); });
    // Enter makes the spin box put its last value back (and announce it)
    // before the default button sees the press: refuse the text first.
    _spin->installEventFilter(this);
}

// The field loses its focus while the base classes tear the children down:
// its signals must not reach this part of the dialog, already gone by then.
ParamEditDialog::~ParamEditDialog()
{
    // Null in a choice dialog, where there is nothing to detach.
    if (_spin) {
        _spin->removeEventFilter(this);
        disconnect(_spin, nullptr, this, nullptr);
        if (auto *edit = _spin->findChild<QLineEdit *>())
            disconnect(edit, nullptr, this, nullptr);
    }
}

bool ParamEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A filter sees the event before the spin box does, so the flag is up to date when the loss of
    // focus makes it emit editingFinished.
    if (watched == _spin && event->type() == QEvent::FocusOut)
        _left_by_mouse = static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason;
    if (watched == _spin && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // The key is swallowed only when there is a fault to show; otherwise the press goes on to
        // the spin box and the default button.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && _refuse_typed())
            return true;
    }
    return _ParamDialogFrame::eventFilter(watched, event);
}

// Clearing hides the message at once, while setting a fault does not show it, so a half-typed
// number raises no error under the user's fingers.
void ParamEditDialog::_set_fault(std::optional<QString> fault)
{
    _edit_fault = std::move(fault);
    if (!_edit_fault)
        _error->hide();
}

bool ParamEditDialog::_refuse_typed()
{
    if (!_edit_fault)
        return false;
    _error->setText(*_edit_fault);
    _error->show();
    return true;
}

QString ParamEditDialog::_number_text(double value) const
{
    // With no decimals the value is written as a whole number. trimmed removes the space left over
    // when the row has no unit.
    const QString number = _decimals > 0 ? format_fixed(value, _decimals) : QString::number(qint64(std::nearbyint(value)));
    return (number + QLatin1Char(' ') + _cfg.unit).trimmed();
}

std::optional<QString> ParamEditDialog::_typed_fault(const QString &text) const
{
    QString t = text;
    // The edit's text carries the suffix set in _build_numeric, two spaces and the unit, unless
    // the user deleted part of it. "12.5  °C" is cut to "12.5" before it is parsed.
    if (!_spin->suffix().isEmpty() && t.endsWith(_spin->suffix()))
        t.chop(_spin->suffix().size());
    t = t.trimmed();
    if (t.isEmpty())
        return QStringLiteral("Saisissez une valeur.");
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok)
        return QStringLiteral("Valeur numérique invalide.");
    // The same rounding as the spin box's, so that its own limits pass.
    const double scale = std::pow(10.0, _decimals);
    // With one decimal and a maximum of 99.9, a typed 99.94 becomes 99.9 and passes, while 99.96
    // becomes 100.0 and is refused.
    const double rounded = std::nearbyint(v * scale) / scale;
    if (rounded < _min || rounded > _max)
        return QStringLiteral("Valeur hors plage : de %1 à %2.").arg(_number_text(_min), _number_text(_max));
    return std::nullopt;
}

// Undoes _slider_position for values that lie on a step: with a minimum of 5 and a step of 0.5,
// position 14 is 12.0, and 12.0 gives 14 again.
double ParamEditDialog::_slider_value(int position) const { return _min + position * _step; }

int ParamEditDialog::_slider_position(double value) const
{
    // A hair of slack: 31.0 / 0.5 must not come out as 61.999.
    return int(std::floor((value - _min) / _step + 1e-9));
}

void ParamEditDialog::_factory_numeric(int value)
{
    // The raw word is divided by the scale, so 125 with a scale of 10 shows as 12.5. A scale of 0
    // is treated like 1 to avoid a division by zero.
    const double v = _cfg.scale != 1 && _cfg.scale != 0 ? double(value) / _cfg.scale : double(value);
    _spin->setValue(v);
    // setValue emits nothing when the value does not change, so the fault of a typed text has to
    // be cleared here as well.
    _set_fault(std::nullopt);
}

void ParamEditDialog::_on_validate()
{
    if (_combo) {
        const QString item = _combo->currentText();
        std::optional<int> key;
        // The raw number stands before the first colon: "2: Auto" gives 2, which must also be in
        // the map. If either test fails, the whole text goes to choice_raw.
        const int colon = item.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int before = colon >= 0 ? item.left(colon).trimmed().toInt(&ok) : 0;
        if (ok && choice_label(_cfg.map, before))
            key = before;
        else
            key = choice_raw(_cfg.map, item);
        if (!key) {
            // No raw value was found: the dialog closes as if cancelled and its results stay
            // empty.
            reject();
            return;
        }
        val_int = *key;
        display_val = choice_label(_cfg.map, *key).value_or(QString());
        accept();
        return;
    }
    // After a click the spin box may already have put its last value back, so the field looks
    // valid. The stored fault still tells that the typed text was not.
    if (_refuse_typed())
        return;
    // Goes to the nearest multiple of the step, then rounds to the step's decimals to remove
    // binary noise. With a step of 0.5 and a scale of 10, 7.3 becomes 7.5, the raw value 75 and
    // the text "7.5" with its unit.
    const double snapped = std::nearbyint(_spin->value() / _step) * _step;
    const double scale = std::pow(10.0, _decimals);
    // + 0.0 turns a -0.0 into 0.0, as the codec would show it.
    const double value = std::nearbyint(snapped * scale) / scale + 0.0;
    val_int = int(std::nearbyint(value * _cfg.scale));
    const QString number = _decimals > 0 ? format_fixed(value, _decimals) : QString::number(qint64(value));
    display_val = (number + QLatin1Char(' ') + _cfg.unit).trimmed();
    accept();
}

// ---------------------------------------------------------------- address pair dialog

IpPairDialog::IpPairDialog(const ParamRow &low_row, const ParamRow &high_row, const QString &current_address,
                           FactoryReader factory_reader, QWidget *parent)
    : _ParamDialogFrame(low_row.code + QLatin1Char('-') + high_row.code, low_row, 10, parent),
      _reader(std::move(factory_reader)), _low_conn(low_row.conn), _high_conn(high_row.conn)
{
    // Checked in debug builds only: the caller must pass the low half first, then the high one.
    Q_ASSERT(is_ip_row(low_row) && is_ip_row(high_row));
    _field = new QLineEdit(this);
    _field->setStyleSheet(STYLE_DSPIN_DIALOG);
    _field->setAlignment(Qt::AlignCenter);
    _field->setPlaceholderText(QStringLiteral("A.B.C.D  (ex: 192.168.1.10)"));
    // A text that does not parse is replaced, so the field opens on a valid address.
    _field->setText(parse_address(current_address).octets ? current_address.trimmed() : QStringLiteral("0.0.0.0"));
    panel()->addWidget(_field);

    QPushButton *factory = nullptr;
    // One half alone cannot rebuild an address, so both connectors are required.
    if (_reader && _low_conn > 0 && _high_conn > 0) {
        factory = styled_factory_button(
            QStringLiteral("Demande au contrôleur les valeurs par défaut des deux paramètres IP (LSB + MSB) et "
                           "reconstruit l'adresse."),
            this);
        connect(factory, &QPushButton::clicked, this, &IpPairDialog::_on_factory);
    }
    add_buttons(factory, QStringLiteral("❌ Annuler"));
    // Enter in the field reaches the default button: one validation per press.
    connect(ok_button(), &QPushButton::clicked, this, &IpPairDialog::_on_validate);
}

IpPairDialog::Parsed IpPairDialog::parse_address(const QString &text)
{
    // split keeps empty parts: "1.2..4" has four of them and passes the count, then fails the
    // digit test below.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return {std::nullopt, QStringLiteral("Format attendu : A.B.C.D  (ex: 192.168.1.10)")};
    std::array<int, 4> out{};
    // Refuses what toInt would accept, such as "+5", and at three digits the number cannot
    // overflow. "256" matches the pattern and is stopped by the range test.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    for (int i = 0; i < 4; ++i) {
        const QString p = parts[i].trimmed();
        // -1 marks a part that is not made of one to three digits, so the single test below covers
        // both errors. Blanks around a part were trimmed and are allowed.
        const int v = digits.match(p).hasMatch() ? p.toInt() : -1;
        if (v < 0 || v > 255)
            return {std::nullopt, QStringLiteral("Chaque octet doit être entre 0 et 255.")};
        out[size_t(i)] = v;
    }
    return {out, QString()};
}

void IpPairDialog::_on_factory()
{
    std::optional<quint32> low, high;
    while_reading(factory_button(), [&] {
        // Both halves are asked, whatever the first one gives.
        try {
            low = _reader(_low_conn);
        } catch (...) {
            params_log().exception(QStringLiteral("Lecture valeur d'usine paire IP (LSB/MSB) échouée"));
            low.reset();
        }
        try {
            high = _reader(_high_conn);
        } catch (...) {
            params_log().exception(QStringLiteral("Lecture valeur d'usine paire IP (LSB/MSB) échouée"));
            high.reset();
        }
    });
    // The field is replaced only when both halves came, so it does not mix a factory half with a
    // typed one.
    if (!low || !high) {
        param_warning(this, QStringLiteral("Valeur d'usine"),
                      QStringLiteral("Impossible de lire la valeur d'usine de la paire IP.\n"
                                     "Aucune réponse du contrôleur."));
        return;
    }
    _field->setText(_ip_from_halves(quint16(*high & 0xFFFF), quint16(*low & 0xFFFF)));
}

void IpPairDialog::_on_validate()
{
    const Parsed p = parse_address(_field->text());
    // The dialog stays open with the text as typed, so it can be corrected.
    if (!p.octets) {
        param_warning(this, QStringLiteral("Erreur"), p.error);
        return;
    }
    octets = p.octets;
    accept();
}
