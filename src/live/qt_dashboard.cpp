/*
 * Builds a dashboard page of chips, cards and gauges and keeps it in step with a DataModel.
 * build() creates the widgets once and keeps the changing ones in members and in maps indexed by
 * key. From then on a value_changed signal reaches _on_value, which finds the handler for the key;
 * handlers show the text they are given or read the parsed number back from the model. Clicks go
 * the other way as button_pressed signals and leave the display alone until the model reports a
 * new value. Ventilation state, mode and speed affect the same widgets, so their handlers also
 * look at each other's last value.
 */
#include "live/qt_dashboard.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/number_format.h"
#include "live/qt_dashboard_icons.h"
#include "live/qt_dashboard_widgets.h"
#include "live/qt_live_text.h"
#include "shell/qt_laid_out_label.h"
#include "shell/qt_steady_slot.h"
#include "shell/qt_styles.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const QString kMinus = QStringLiteral("\u2212");
const QString kGrey = QStringLiteral("#666");
const QString kGreyBg = QStringLiteral("#E0E0E0");

QString hex(const char *c) { return QString::fromLatin1(c); }

QString label_style(const QString &color, int px, int weight = -1, const QString &extra = QString())
{
    // A negative weight leaves font-weight out of the sheet: "#666" with 9 px and no weight gives
    // "color: #666; font-size: 9px;". Extra declarations are added after a space and must bring
    // their own semicolon.
    QString s = QStringLiteral("color: %1; font-size: %2px;").arg(color, QString::number(px));
    if (weight >= 0)
        s += QStringLiteral(" font-weight: %1;").arg(weight);
    if (!extra.isEmpty())
        s += QLatin1Char(' ') + extra;
    return s;
}

QLabel *make_label(const QString &text, const QString &style, Qt::TextFormat format = Qt::PlainText)
{
    auto *l = new QLabel(text);
    // Plain text unless the caller asks otherwise; a QLabel left to itself guesses the format and
    // could read a text with tags in it as HTML.
    l->setTextFormat(format);
    l->setStyleSheet(style);
    return l;
}

// A value the poll changes, in a place that follows its size: each new text
// is measured once and laid out once to be painted.
QLabel *make_value_label(const QString &text, const QString &style)
{
    auto *l = new LaidOutLabel(text);
    l->setStyleSheet(style);
    return l;
}

QLabel *caption(const QString &text, int px, int weight = -1)
{
    return make_label(text, label_style(hex(C_SUBTLE), px, weight));
}

// Upper-case caption with 1 px letter spacing (style sheets ignore letter-spacing).
QLabel *spaced_caption(const QString &text, const QString &style)
{
    auto *l = make_label(text, style);
    QFont f = l->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    l->setFont(f);
    return l;
}

QLabel *section_title(const QString &text, bool first)
{
    // The first title drops the 14 px top margin that sets the later sections apart from the cards
    // above them.
    return spaced_caption(text.toUpper(),
                          QStringLiteral("color: white; font-size: 10px; font-weight: 700; padding: 6px 10px;"
                                         " margin-top: %1px; background: %2; border-bottom: 4px solid %3;"
                                         " border-radius: 6px;")
                              .arg(QString::number(first ? 0 : 14), hex(HEADER_GRADIENT), hex(C_CON_YELL)));
}

QFrame *separator()
{
    auto *f = new QFrame;
    f->setFixedHeight(1);
    f->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(hex(C_BORDER)));
    return f;
}

QFrame *vertical_line()
{
    auto *f = new QFrame;
    f->setFixedWidth(1);
    f->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(hex(C_BORDER)));
    return f;
}

QFrame *make_card(QVBoxLayout *&lay)
{
    // The card comes back as the return value and its layout through `lay`, whose former value is
    // overwritten. The card owns the layout, so callers only add to it.
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("accueil-card"));
    card->setStyleSheet(style_accueil_card());
    lay = new QVBoxLayout(card);
    lay->setContentsMargins(14, 12, 14, 12);
    lay->setSpacing(6);
    return card;
}

QHBoxLayout *hrow(int spacing)
{
    auto *r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(spacing);
    return r;
}

QString upper(const QString &text) { return text.toUpper(); }

QString one_decimal(double v) { return format_fixed(v, 1); }

// std::signbit sees the sign of -0.0 too, where v < 0 would not, so a negative zero gets no plus
// in front of it.
QString signed_one_decimal(double v) { return (std::signbit(v) ? QString() : QStringLiteral("+")) + format_fixed(v, 1); }

// Every offset the controller can report (P10 reaches 9 °C), as it reports
// them: the offset label keeps the width of the widest.
QStringList offset_texts()
{
    QStringList texts{QStringLiteral("--")};
    // Counting in whole tenths keeps rounding errors from adding up as they would with steps of
    // 0.1. The 181 steps give two texts apiece, 363 with the dashes.
    for (int tenths = -90; tenths <= 90; ++tenths) {
        const double v = tenths / 10.0;
        // Both spellings are listed, with and without a plus on positive values, so the width
        // holds whichever one is shown.
        texts << signed_one_decimal(v) + QStringLiteral(" °C") << one_decimal(v) + QStringLiteral(" °C");
    }
    return texts;
}

QString badge_sheet(const QString &style_name)
{
    // The colours set here serve the "default" style and also a name that matches neither test
    // below, so a misspelt name gives a pale badge rather than an error.
    QString bg = hex(C_ECO_PALE), fg = hex(C_TEXT);
    if (style_name == QLatin1String("ok")) {
        bg = QStringLiteral("#EAF3DE");
        fg = QStringLiteral("#3B6D11");
    } else if (style_name == QLatin1String("warn")) {
        bg = QStringLiteral("#FAEEDA");
        fg = QStringLiteral("#854F0B");
    }
    return QStringLiteral("background: %1; color: %2; border-radius: 99px; font-size: 11px; font-weight: 600;"
                          " padding: 3px 10px;")
        .arg(bg, fg);
}

QString sign_button_sheet()
{
    return QStringLiteral("QPushButton { background: %1; color: white; font-size: 11px; font-weight: 700; border: none;"
                          " padding: 0px; border-radius: 8px; }"
                          " QPushButton:hover { background: %2; } QPushButton:pressed { background: %3; }")
        .arg(hex(C_HG_BLUE), hex(C_HG_DARK), hex(C_HG_DEEPER));
}

QString soft_button_sheet(int radius, const QString &padding)
{
    // The padding is inserted right after the radius, so it must be empty or carry its own leading
    // space and closing semicolon, as " padding: 8px;" does.
    return QStringLiteral("QPushButton { background: white; border: 1px solid %1; border-radius: %2px;%3 }"
                          " QPushButton:hover { background: %4; border-color: %5; }"
                          " QPushButton:pressed { background: %6; }")
        .arg(hex(C_BORDER), QString::number(radius), padding, hex(C_ECO_PALE), hex(C_HG_BLUE), hex(C_ECO_LIGHT));
}

QString pi_bar_sheet(const QString &chunk, int radius)
{
    // %3 stands in both rules, so the groove and the filled part get the same corner radius from
    // one argument.
    return QStringLiteral("QProgressBar { background: %1; border: none; border-radius: %3px; }"
                          " QProgressBar::chunk { background: %2; border-radius: %3px; }")
        .arg(hex(C_BORDER), chunk, QString::number(radius));
}

// Speed names by their digit.
QString speed_from_digit(const QString &s)
{
    static const QStringList names = {QStringLiteral("OFF"), QStringLiteral("PV"), QStringLiteral("MV"),
                                      QStringLiteral("GV"), QStringLiteral("POST-VENT")};
    bool ok = false;
    const int d = s.toInt(&ok);
    // The length test turns away texts that toInt would accept, such as "02" or "+2". "3" becomes
    // "GV", while "7" or "PV" comes back unchanged.
    if (ok && s.size() == 1 && d >= 0 && d <= 4)
        return names[d];
    return s;
}

// One measurement chip. `key` is the model's key as well as the index into _temp_vals; `color`
// paints the stripe and, after a logout, the placeholder dashes.
struct ChipDef
{
    const char *key;
    const char *caption;
    const char *color;
};
const ChipDef kChips[] = {
    {"Tamb", "TEMP. AMBIANTE", C_HG_BLUE},
    {"Tre", "TEMP. REPRISE", C_ECO_LIGHT},
    {"Tso", "TEMP. SOUFFLAGE", C_CON_YELL},
    {"Tco", "TEMP. CHANGE-OVER", C_HG_DEEPER},
    {"Tco2", "TAUX CO₂", "#27ae60"},
};

// One row of the alarms card. `initial` is what the badge says until the first value for `key`
// arrives; on_alarm then writes OK or ALARME in its place.
struct AlarmDef
{
    const char *key;
    const char *caption;
    const char *initial;
};
const AlarmDef kAlarms[] = {
    {"OuverPorte", "Porte", "Fermée"},
    {"OuverFenetre", "Fenêtre", "Fermée"},
    {"DefautMoteur", "Défaut moteur", "OK"},
    {"SyntheseDefaut", "Synthèse défauts", "OK"},
};

// The three pairs of valve outputs, one pair for each kind of signal. A change of any of them
// redraws both valve gauges, and _update_vanne_display picks the pair to read from P90.
const char *const kValveKeys[] = {"ConsTORVanneH", "ConsPWMVanneH", "Cons0-10VVanneH",
                                  "ConsTORVanneC", "ConsPWMVanneC", "Cons0-10VVanneC"};

// The ground of the cards and chips.
const QColor kWhite(Qt::white);

// A widget whose value changes with the poll, in a place of steady size on the
// white of its card: a new value repaints that place alone, and lays out the
// card again only when the place's hint changes (never with a fixed hint).
SteadySlot *on_white(QWidget *w, std::optional<QSize> fixed_hint = std::nullopt)
{
    auto *slot = new SteadySlot(w, fixed_hint);
    slot->set_ground(kWhite);
    // Sized as the widget itself would be, also where its size is fixed.
    QSizePolicy policy = w->sizePolicy();
    // A fixed size shows up as equal minimum and maximum, not in the widget's size policy, so it
    // has to be carried over to the slot by hand. The PI bar, fixed at 8 px high, thus gives its
    // slot a fixed vertical policy while its width still stretches.
    if (w->minimumWidth() == w->maximumWidth())
        policy.setHorizontalPolicy(QSizePolicy::Fixed);
    if (w->minimumHeight() == w->maximumHeight())
        policy.setVerticalPolicy(QSizePolicy::Fixed);
    slot->setSizePolicy(policy);
    return slot;
}

// A chip's value: the number as written in large type and the unit after it
// in small type; a text that does not begin with a number, all in large type.
std::vector<ChipRun> chip_runs(const QString &text)
{
    const auto large = [](const QString &t) { return ChipRun{t, 22, std::nullopt, std::nullopt, false, QString()}; };
    // Leading blanks are counted so that the match below can be compared with the first visible
    // character.
    int lead = 0;
    while (lead < text.size() && text[lead].isSpace())
        ++lead;
    const auto m = first_number_match(text);
    // The number has to open the text. In "Err 5" a match at position 4 does not equal a lead of
    // 0, so the whole text stays in large type.
    if (!m || m->start != lead)
        return {large(text)};
    // "21.5 °C" splits into "21.5" at 22 px and "°C" at 12 px. The blank between them is trimmed
    // off and replaced by a no-break space that belongs to the small run.
    std::vector<ChipRun> runs{large(text.mid(m->start, m->length))};
    const QString rest = text.mid(m->start + m->length).trimmed();
    if (!rest.isEmpty())
        runs.push_back(ChipRun{QStringLiteral("\u00a0") + rest, 12, std::nullopt, std::nullopt, false, QString()});
    return runs;
}

std::vector<ChipRun> chip_error_runs()
{
    return {ChipRun{QStringLiteral("Aucune mesure"), 11, QColor(C_SUBTLE), 400, true, QString()}};
}

std::vector<ChipRun> chip_placeholder_runs(const QString &bar_color, bool after_logout)
{
    // After a logout the dashes are smaller, bold and in the chip's own stripe colour; otherwise
    // they look like a value in large type.
    if (after_logout)
        return {ChipRun{QStringLiteral("--"), 18, QColor(bar_color), 700, false, QStringLiteral("Arial")}};
    return {ChipRun{QStringLiteral("--"), 22, std::nullopt, std::nullopt, false, QString()}};
}

// The size a chip's value label asks for with the widest of the texts a
// controller gives it (every digit is as wide as the others in the chips' face).
QSize chip_value_hint(ChipValueLabel *value)
{
    // Applies the style sheet now. Without it the samples could be measured in the default font
    // rather than in the sheet's Arial.
    value->ensurePolished();
    const QString color = value->property("_bar_color").toString();
    QSize hint;
    for (const std::vector<ChipRun> &sample :
         {chip_runs(QStringLiteral("-888.8 °C")), chip_runs(QStringLiteral("8888 ppm")), chip_error_runs(),
          chip_placeholder_runs(color, false), chip_placeholder_runs(color, true)}) {
        // The samples really are set on the label, one after the other, because its own size hint
        // does the measuring. The placeholder has to be put back once the loop is done.
        value->set_runs(sample);
        hint = hint.expandedTo(value->sizeHint());
    }
    value->set_runs(chip_placeholder_runs(color, false));
    // The slot is given this size as its fixed hint, so the label's 28 px minimum height must be
    // part of it even where all the samples are lower.
    return hint.expandedTo(value->minimumSize());
}

// The page under the cards: one opaque colour, painted here so that Qt
// knows it is opaque. A card's value or a turning fan then repaints from
// this page up, not the scroll area, tab widget and window below it too.
class OpaquePage : public QWidget
{
public:
    // With this attribute Qt no longer clears the background first, so paintEvent has to fill
    // whatever it is asked to repaint, and the colour must have no transparency.
    explicit OpaquePage(const QColor &ground) : m_ground(ground) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.fillRect(event->rect(), m_ground);
    }

private:
    QColor m_ground;
};

}  // namespace

AccueilTab::AccueilTab(AppCore *app_core, DataModel *model, QWidget *parent)
    : ControlTab(parent), _app(app_core), _model(model)
{
    // The widgets have to exist before the connection is made, since the handlers use them without
    // checking that they were built.
    build();
    if (_model)
        connect(_model, &DataModel::value_changed, this, &AccueilTab::_on_value);
}

void AccueilTab::set_model(DataModel *model)
{
    // The old model is disconnected first, so setting the same model twice still leaves one
    // connection. Nothing is replayed or cleared here: the page keeps what it shows until the new
    // model signals a value or a reset method is called.
    if (_model)
        disconnect(_model, &DataModel::value_changed, this, &AccueilTab::_on_value);
    _model = model;
    if (_model)
        connect(_model, &DataModel::value_changed, this, &AccueilTab::_on_value);
}

QString AccueilTab::model_text(const QString &key, const QString &fallback) const
{
    return _model ? _model->get(key, fallback) : fallback;
}

std::optional<double> AccueilTab::model_number(const QString &key) const
{
    // Empty both when there is no model and when the reading holds no number. Most numeric
    // handlers then leave their widget as it is, so a gap in the data does not look like a zero.
    return _model ? _model->reading(key).number : std::nullopt;
}

// ---------------------------------------------------------------- page

void AccueilTab::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea;
    // Lets the page follow the width of the viewport; otherwise it would keep its own size hint
    // and the cards would not spread out with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #F2FAFE; border: none; }"));
    auto *content = new OpaquePage(QColor(0xF2, 0xFA, 0xFE));
    content->setObjectName(QStringLiteral("accueil_content"));
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *lay = new QVBoxLayout(content);
    lay->setContentsMargins(14, 0, 14, 14);
    lay->setSpacing(0);

    lay->addWidget(section_title(QStringLiteral("Températures & CO₂"), true));
    auto *chips = hrow(8);
    for (const ChipDef &c : kChips)
        chips->addWidget(build_chip(QLatin1String(c.key), QString::fromUtf8(c.caption), QLatin1String(c.color)), 1);
    lay->addLayout(chips);

    lay->addWidget(section_title(QStringLiteral("État de la régulation"), false));
    auto *cards = hrow(8);
    cards->addWidget(build_setpoints_card(), 1);
    cards->addWidget(build_regime_card(), 1);
    cards->addWidget(build_sequence_card(), 1);
    QFrame *alarms = build_alarms_card();
    // With no stretch and at most 180 px, this card leaves the remaining width to the three
    // others, which share it equally.
    alarms->setMaximumWidth(180);
    cards->addWidget(alarms, 0);
    lay->addLayout(cards);

    lay->addWidget(section_title(QStringLiteral("Ventilation & sorties"), false));
    auto *bottom = hrow(8);
    QFrame *power = build_power_card();
    power->setMaximumWidth(110);
    bottom->addWidget(power, 0);
    bottom->addWidget(build_ventilation_card(), 1);
    _out_card = build_outputs_card();
    // _out_card is assigned before the filter goes on, because eventFilter recognises the card by
    // comparing with that member.
    _out_card->installEventFilter(this);
    bottom->addWidget(_out_card, 1);
    lay->addLayout(bottom);
    lay->addStretch();
}

QWidget *AccueilTab::build_chip(const QString &key, const QString &caption_text, const QString &color)
{
    auto *chip = new QWidget;
    chip->setObjectName(QStringLiteral("accueil-chip"));
    chip->setAttribute(Qt::WA_StyledBackground);
    chip->setStyleSheet(QStringLiteral("QWidget#accueil-chip { background: white; border-radius: 8px;"
                                       " border: 0.5px solid %1; }")
                            .arg(hex(C_BORDER)));
    chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chip->setFixedHeight(70);
    auto *v = new QVBoxLayout(chip);
    v->setContentsMargins(10, 6, 9, 6);
    v->setSpacing(3);
    v->addWidget(caption(caption_text, 10, 700));
    auto *value = new ChipValueLabel;
    value->setStyleSheet(QStringLiteral("color: %1; font-family: Arial;").arg(hex(C_HG_BLUE)));
    value->setMinimumHeight(28);
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Must be set before the next two calls: both the placeholder and the measuring of the samples
    // read the colour back from this property.
    value->setProperty("_bar_color", color);
    set_chip_placeholder(value, false);
    // The hint is measured once and then fixed, so a longer or shorter value does not make the
    // whole row of chips lay itself out again.
    v->addWidget(on_white(value, chip_value_hint(value)));
    auto *stripe = new QFrame;
    stripe->setFixedHeight(3);
    stripe->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 1px;").arg(color));
    v->addWidget(stripe);
    _temp_vals.insert(key, value);
    return chip;
}

QPushButton *AccueilTab::make_sign_button(const QString &sign, const QString &tooltip, DashboardButton bit)
{
    auto *b = new QPushButton(sign);
    b->setFixedSize(16, 16);
    b->setStyleSheet(sign_button_sheet());
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tooltip);
    // Without focus the button cannot be set off by a stray space key; the other command buttons
    // of the page do the same.
    b->setFocusPolicy(Qt::NoFocus);
    // Only reports the click. The setpoint pair and the offset pair send the same Plus and Minus,
    // and just one pair is visible at a time, as _apply_p14_button_placement decides.
    connect(b, &QPushButton::clicked, this, [this, bit] { Q_EMIT button_pressed(int(bit)); });
    return b;
}

QLabel *AccueilTab::make_icon_label(const QByteArray &svg, int label_size, int icon_size, const QString &background,
                                    const QString &tooltip)
{
    auto *l = new QLabel;
    l->setFixedSize(label_size, label_size);
    l->setAlignment(Qt::AlignCenter);
    if (!background.isEmpty())
        l->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(background));
    if (!tooltip.isEmpty())
        l->setToolTip(tooltip);
    const QPixmap pm = _svg_to_pixmap(svg, icon_size, icon_size);
    // An icon that cannot be drawn leaves an empty label of the same fixed size, so its neighbours
    // do not move.
    if (!pm.isNull())
        l->setPixmap(pm);
    return l;
}

QFrame *AccueilTab::build_setpoints_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = make_card(lay);

    auto *measured = hrow(6);
    measured->addWidget(caption(QStringLiteral("Température mesurée"), 9));
    measured->addStretch();
    _tn_hero_lbl = make_value_label(QStringLiteral("--"), label_style(hex(C_ERROR), 16, 400));
    _tn_hero_lbl->setObjectName(QStringLiteral("_tn_hero_lbl"));
    measured->addWidget(on_white(_tn_hero_lbl));
    lay->addLayout(measured);

    auto *setpoint = hrow(0);
    setpoint->addWidget(caption(QStringLiteral("Température de consigne"), 9));
    setpoint->addStretch();
    _btn_cons_minus = make_sign_button(kMinus, QStringLiteral("Diminuer la consigne"), DashboardButton::Minus);
    _btn_cons_minus->setObjectName(QStringLiteral("_btn_cons_minus"));
    _cons_hero_lbl = make_label(QStringLiteral("--"), label_style(QStringLiteral("#8e44ad"), 16, 400));
    _cons_hero_lbl->setObjectName(QStringLiteral("_cons_hero_lbl"));
    _cons_hero_lbl->setAlignment(Qt::AlignCenter);
    _btn_cons_plus = make_sign_button(QStringLiteral("+"), QStringLiteral("Augmenter la consigne"), DashboardButton::Plus);
    _btn_cons_plus->setObjectName(QStringLiteral("_btn_cons_plus"));
    setpoint->addWidget(_btn_cons_minus);
    setpoint->addSpacing(2);
    setpoint->addWidget(_cons_hero_lbl);
    setpoint->addSpacing(2);
    setpoint->addWidget(_btn_cons_plus);
    lay->addLayout(setpoint);

    _scale_temp = new _ScaleBar(8, 35, 48);
    _scale_temp->setObjectName(QStringLiteral("_scale_temp"));
    lay->addWidget(on_white(_scale_temp));
    lay->addSpacing(10);
    lay->addWidget(separator());

    auto *offset = hrow(0);
    offset->addWidget(caption(QStringLiteral("Offset consigne"), 9));
    offset->addStretch();
    _btn_off_minus = make_sign_button(kMinus, QStringLiteral("Diminuer le décalage"), DashboardButton::Minus);
    _btn_off_minus->setObjectName(QStringLiteral("_btn_off_minus"));
    _lbl_offset = new _SteadyLabel(offset_texts());
    _lbl_offset->setText(QStringLiteral("--"));
    _lbl_offset->setTextFormat(Qt::PlainText);
    _lbl_offset->setStyleSheet(label_style(hex(C_HG_BLUE), 16, 500));
    _lbl_offset->setObjectName(QStringLiteral("_lbl_offset"));
    _lbl_offset->setAlignment(Qt::AlignCenter);
    _btn_off_plus = make_sign_button(QStringLiteral("+"), QStringLiteral("Augmenter le décalage"), DashboardButton::Plus);
    _btn_off_plus->setObjectName(QStringLiteral("_btn_off_plus"));
    // The page starts with the buttons on the setpoint row. The first P14 text that is not empty
    // settles which row has them, and the other pair is hidden.
    _btn_off_minus->hide();
    _btn_off_plus->hide();
    offset->addWidget(_btn_off_minus);
    offset->addSpacing(2);
    offset->addWidget(_lbl_offset);
    offset->addSpacing(2);
    offset->addWidget(_btn_off_plus);
    lay->addLayout(offset);

    // The range of -9 to 9 holds until on_p10 receives a positive limit and sets the scale to plus
    // and minus that value.
    _scale_offset = new _ScaleBar(-9, 9, 36);
    _scale_offset->setObjectName(QStringLiteral("_scale_offset"));
    lay->addWidget(_scale_offset);
    lay->addStretch();
    return card;
}

QFrame *AccueilTab::build_regime_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = make_card(lay);

    auto *header = hrow(8);
    header->addWidget(make_icon_label(dashboard_icons::regime(), 32, 32, QString(), QString()));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(caption(QStringLiteral("Régime actuel"), 10));
    _reg_lbl_regime = make_label(QStringLiteral("--"), label_style(hex(C_TEXT), 18, 500));
    _reg_lbl_regime->setObjectName(QStringLiteral("_reg_lbl_regime"));
    titles->addWidget(_reg_lbl_regime);
    header->addLayout(titles);
    header->addStretch();
    lay->addLayout(header);
    lay->addWidget(separator());

    auto *columns = hrow(10);
    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    // Adds a caption with its badge and files the badge in _reg_vals. on_regime_prog and
    // on_etat_regul look it up under the same key and use it without a null check, so a key
    // renamed here must be renamed there too.
    auto info_row = [this, left](const QString &text, const QString &key) {
        auto *r = hrow(4);
        r->addWidget(caption(text, 12));
        r->addStretch();
        QLabel *b = _badge(QStringLiteral("--"), QStringLiteral("default"));
        b->setFixedHeight(24);
        b->setObjectName(QStringLiteral("badge_") + key);
        r->addWidget(b);
        _reg_vals.insert(key, b);
        left->addLayout(r);
    };
    info_row(QStringLiteral("Programmé"), QStringLiteral("RegimeProg"));
    left->addWidget(separator());
    info_row(QStringLiteral("État régulation"), QStringLiteral("EtatRegul"));
    left->addWidget(separator());
    auto *co2 = hrow(6);
    co2->addWidget(caption(QStringLiteral("Niveau CO₂"), 12));
    co2->addStretch();
    _co2_badge = new QLabel(QStringLiteral("CO₂"));
    _co2_badge->setObjectName(QStringLiteral("_co2_badge"));
    _co2_badge->setTextFormat(Qt::PlainText);
    _co2_badge->setAlignment(Qt::AlignCenter);
    set_pill(_co2_badge, kGreyBg, kGrey);
    co2->addWidget(_co2_badge);
    left->addLayout(co2);
    left->addStretch();
    columns->addLayout(left, 1);
    columns->addWidget(vertical_line());

    _presence_btn = new QPushButton;
    _presence_btn->setObjectName(QStringLiteral("_presence_btn"));
    _presence_btn->setFixedWidth(90);
    _presence_btn->setMinimumHeight(110);
    _presence_btn->setCursor(Qt::PointingHandCursor);
    _presence_btn->setToolTip(QStringLiteral("Basculer présence / absence"));
    _presence_btn->setStyleSheet(soft_button_sheet(10, QStringLiteral(" padding: 8px;")));
    _presence_btn->setFocusPolicy(Qt::NoFocus);
    // The icon and the caption are laid out inside the button itself. They are labels of their
    // own, so each is made transparent to the mouse; a click on either then counts as a click on
    // the button.
    auto *inner = new QVBoxLayout(_presence_btn);
    inner->setContentsMargins(6, 8, 6, 8);
    inner->setSpacing(6);
    _presence_icon = new QLabel;
    _presence_icon->setObjectName(QStringLiteral("_presence_icon"));
    _presence_icon->setFixedSize(48, 48);
    _presence_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    _set_presence_icon(false);
    auto *presence_caption = make_label(QStringLiteral("Présence"), label_style(hex(C_TEXT), 12, 600));
    presence_caption->setAlignment(Qt::AlignCenter);
    presence_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addStretch();
    inner->addWidget(_presence_icon, 0, Qt::AlignHCenter);
    inner->addWidget(presence_caption, 0, Qt::AlignHCenter);
    inner->addStretch();
    // The icon does not flip on the click. It changes when the model reports a new Presence value,
    // so it shows the reported state and not the requested one.
    connect(_presence_btn, &QPushButton::clicked, this, [this] { Q_EMIT button_pressed(int(DashboardButton::Presence)); });
    columns->addWidget(_presence_btn, 0, Qt::AlignVCenter);
    lay->addLayout(columns);
    return card;
}

QFrame *AccueilTab::build_sequence_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = make_card(lay);

    auto *header = hrow(8);
    _seq_icon = new QLabel;
    _seq_icon->setObjectName(QStringLiteral("_seq_icon"));
    _seq_icon->setFixedSize(32, 32);
    _seq_icon->setAlignment(Qt::AlignCenter);
    _set_seq_icon(QStringLiteral("CHAUD"));
    header->addWidget(_seq_icon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(caption(QStringLiteral("Séquence"), 10));
    _reg_lbl_seq = make_label(QStringLiteral("--"), label_style(QStringLiteral("#993C1D"), 18, 500));
    _reg_lbl_seq->setObjectName(QStringLiteral("_reg_lbl_seq"));
    titles->addWidget(_reg_lbl_seq);
    header->addLayout(titles);
    header->addStretch();
    lay->addLayout(header);
    lay->addWidget(separator());

    auto *co = hrow(6);
    co->addWidget(caption(QStringLiteral("Change-over"), 12));
    co->addStretch();
    _co_hot = make_icon_label(dashboard_icons::water_hot(), 32, 22, QStringLiteral("#FAECE7"), QStringLiteral("Eau chaude"));
    _co_cold = make_icon_label(dashboard_icons::water_cold(), 32, 22, QStringLiteral("#E6F1FB"), QStringLiteral("Eau froide"));
    // The stops at 0.5 and 0.501 lie so close together that the gradient has a hard diagonal edge:
    // half in the hot icon's background, half in the cold one's.
    _co_luke = make_icon_label(dashboard_icons::water_lukewarm(), 32, 22,
                               QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #FAECE7, stop:0.5 #FAECE7,"
                                              " stop:0.501 #E6F1FB, stop:1 #E6F1FB)"),
                               QStringLiteral("Eau tiède"));
    _co_hot->setObjectName(QStringLiteral("_co_hot"));
    _co_cold->setObjectName(QStringLiteral("_co_cold"));
    _co_luke->setObjectName(QStringLiteral("_co_luke"));
    // Hidden until on_changeover gets a text, so that no water state is shown before one is known.
    for (QLabel *l : {_co_hot, _co_cold, _co_luke}) {
        l->hide();
        co->addWidget(l);
    }
    lay->addLayout(co);

    // Kept in a member, unlike the other separators, because on_auth hides it together with the
    // caption when no authorisation is given.
    _auth_sep = separator();
    _auth_sep->setObjectName(QStringLiteral("_auth_sep"));
    lay->addWidget(_auth_sep);
    auto *auth = hrow(6);
    _auth_caption = caption(QStringLiteral("Autorisations"), 12);
    _auth_caption->setObjectName(QStringLiteral("_auth_caption"));
    auth->addWidget(_auth_caption);
    auth->addStretch();
    _auth_hot = make_icon_label(dashboard_icons::auth_heating(), 32, 22, QStringLiteral("#FAECE7"),
                                QStringLiteral("Autorisation chaud"));
    _auth_cold = make_icon_label(dashboard_icons::auth_cooling(), 32, 22, QStringLiteral("#E6F1FB"),
                                 QStringLiteral("Autorisation froid"));
    _auth_heat = make_icon_label(dashboard_icons::auth_electric(), 32, 22, QStringLiteral("#FFF7CC"),
                                 QStringLiteral("Autorisation batterie électrique"));
    _auth_hot->setObjectName(QStringLiteral("_auth_hot"));
    _auth_cold->setObjectName(QStringLiteral("_auth_cold"));
    _auth_heat->setObjectName(QStringLiteral("_auth_heat"));
    for (QLabel *l : {_auth_hot, _auth_cold, _auth_heat}) {
        l->hide();
        auth->addWidget(l);
    }
    lay->addLayout(auth);

    lay->addWidget(separator());
    lay->addWidget(caption(QStringLiteral("Demande PI"), 10));
    auto *pi = hrow(8);
    _pi_bar = new QProgressBar;
    _pi_bar->setObjectName(QStringLiteral("_pi_bar"));
    // The demand may go past 100 %, and on_pi limits it to this same range. A demand of 100
    // therefore fills five sixths of the bar, not all of it.
    _pi_bar->setRange(0, 120);
    _pi_bar->setValue(0);
    _pi_bar->setFixedHeight(8);
    _pi_bar->setTextVisible(false);
    _pi_bar->setStyleSheet(pi_bar_sheet(QStringLiteral("#D85A30"), 4));
    pi->addWidget(on_white(_pi_bar), 1);
    _pi_val = make_value_label(QStringLiteral("--"),
                               label_style(QStringLiteral("#993C1D"), 14, 500, QStringLiteral("min-width: 40px;")));
    _pi_val->setObjectName(QStringLiteral("_pi_val"));
    pi->addWidget(on_white(_pi_val));
    lay->addLayout(pi);
    lay->addStretch();
    return card;
}

QFrame *AccueilTab::build_alarms_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = make_card(lay);
    auto *header = hrow(6);
    header->addWidget(make_icon_label(dashboard_icons::alarm_header(), 28, 28, QString(), QString()));
    header->addWidget(caption(QStringLiteral("Alarmes"), 10));
    header->addStretch();
    lay->addLayout(header);
    for (const AlarmDef &a : kAlarms) {
        // The same key names the two widgets and files them in the maps that on_alarm reads. The
        // handlers are registered from kAlarms as well, so a new row there needs no other code.
        const QString key = QLatin1String(a.key);
        lay->addWidget(separator());
        auto *r = hrow(6);
        auto *icon = new QLabel;
        icon->setFixedSize(16, 16);
        icon->setObjectName(QStringLiteral("alarm_icon_") + key);
        _set_alarm_icon(icon, false);
        r->addWidget(icon);
        QLabel *cap = caption(QString::fromUtf8(a.caption), 11);
        cap->setWordWrap(true);  // the card is at most 180 px wide
        r->addWidget(cap, 1);
        QLabel *badge = _badge(QString::fromUtf8(a.initial), QStringLiteral("ok"));
        badge->setFixedHeight(22);
        badge->setObjectName(QStringLiteral("alarm_badge_") + key);
        r->addWidget(badge);
        lay->addLayout(r);
        _alarm_icons.insert(key, icon);
        _alarm_bdgs.insert(key, badge);
    }
    lay->addStretch();
    return card;
}

QFrame *AccueilTab::build_power_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = make_card(lay);
    const QString cap_style = label_style(hex(C_SUBTLE), 9, 700);
    lay->addWidget(spaced_caption(QStringLiteral("DÉMARRAGE"), cap_style));
    lay->addStretch();
    _power_btn = new QPushButton;
    _power_btn->setObjectName(QStringLiteral("_power_btn"));
    // The sheet below gives a radius of 26 px, half of this size, which makes the button round. A
    // change to one needs a change to the other.
    _power_btn->setFixedSize(52, 52);
    _power_btn->setStyleSheet(soft_button_sheet(26, QString()));
    _power_btn->setCursor(Qt::PointingHandCursor);
    _power_btn->setToolTip(QStringLiteral("Arrêt / démarrage contrôleur"));
    _power_btn->setIconSize(QSize(28, 28));
    _power_btn->setFocusPolicy(Qt::NoFocus);
    // Shown as running, with ON underneath, until the first Ventilation value arrives.
    _set_power_icon(true);
    connect(_power_btn, &QPushButton::clicked, this, [this] { Q_EMIT button_pressed(int(DashboardButton::OnOff)); });
    lay->addWidget(_power_btn, 0, Qt::AlignHCenter);
    _power_lbl = make_label(QStringLiteral("ON"), label_style(hex(C_TEXT), 11, 500));
    _power_lbl->setObjectName(QStringLiteral("_power_lbl"));
    _power_lbl->setAlignment(Qt::AlignCenter);
    lay->addWidget(_power_lbl);
    lay->addStretch();
    return card;
}

QFrame *AccueilTab::build_ventilation_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = make_card(lay);
    lay->addWidget(spaced_caption(QStringLiteral("VENTILATION"), label_style(hex(C_SUBTLE), 9, 700)));
    _fans_container = new QWidget;
    _fans_container->setObjectName(QStringLiteral("_fans_container"));
    // The selector names this one widget, so the transparent background does not spread to the
    // tiles inside it.
    _fans_container->setStyleSheet(QStringLiteral("QWidget#_fans_container { background: transparent; }"));
    auto *row = new QHBoxLayout(_fans_container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch();

    struct TileDef
    {
        const char *key;
        double period;
        int count;
        DashboardButton bit;
    };
    // Makes a tile, files it under its key and adds it to the row. A tile without a button bit is
    // not connected to anything and so sends no command when clicked.
    auto add_tile = [this, row](const QString &key, QWidget *inner, std::optional<DashboardButton> bit) {
        auto *tile = new _SpeedTile(key, inner);
        _speed_tiles.insert(key, tile);
        if (bit)
            connect(tile, &_SpeedTile::clicked, this, [this, b = *bit] { Q_EMIT button_pressed(int(b)); });
        row->addWidget(tile, 0, Qt::AlignVCenter);
        return tile;
    };
    add_tile(QStringLiteral("AUTO"), new _AutoWidget, DashboardButton::Auto);
    const TileDef fans[] = {{"PV", 2.2, 1, DashboardButton::LowSpeed},
                            {"MV", 1.2, 2, DashboardButton::MediumSpeed},
                            {"GV", 0.55, 3, DashboardButton::HighSpeed}};
    for (const TileDef &t : fans) {
        const QString key = QLatin1String(t.key);
        auto *fan = new _FanWidget(key, 58, t.period, t.count, nullptr, QString());
        // The fan and its tile share a speed name as key. on_speed compares that key with the
        // current speed to decide which fan turns, so the names must stay those speed_from_digit
        // returns.
        _fan_widgets.insert(key, fan);
        add_tile(key, fan, t.bit);
    }
    const QString post = QStringLiteral("POST-VENT");
    auto *post_fan = new _FanWidget(post, 58, 3.5, 1);
    _fan_widgets.insert(post, post_fan);
    _SpeedTile *post_tile = add_tile(post, post_fan, std::nullopt);
    // Post-ventilation cannot be chosen by hand, so its tile has the plain cursor. on_speed shows
    // it while that speed is reported and hides it again afterwards.
    post_tile->setCursor(Qt::ArrowCursor);
    post_tile->hide();
    row->addStretch();
    lay->addWidget(_fans_container, 1);
    return card;
}

QFrame *AccueilTab::build_outputs_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = make_card(lay);
    lay->addWidget(spaced_caption(QStringLiteral("CONSIGNES SORTIES"), label_style(hex(C_SUBTLE), 9, 700)));
    _out_content = new QWidget;
    _out_content->setObjectName(QStringLiteral("_out_content"));
    _out_content->setStyleSheet(QStringLiteral("QWidget#_out_content { background: transparent; }"));
    auto *row = new QHBoxLayout(_out_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch();
    struct GaugeDef
    {
        const char *key;
        const char *caption;
        bool valve;
    };
    // The two keys with a leading underscore are not model keys. They name gauges that
    // _update_vanne_display feeds from one of the kValveKeys pairs; the other three keys are read
    // from the model as they stand.
    const GaugeDef defs[] = {{"VitesseVentAna", "Ventilateur", false},
                             {"ConsAirDamper", "Volet d'air", false},
                             {"ConsBatElec", "Bat. élec.", false},
                             {"_vanneH", "Vanne 1", true},
                             {"_vanneC", "Vanne 2", true}};
    for (const GaugeDef &d : defs) {
        const QString key = QLatin1String(d.key);
        auto *col = new QVBoxLayout;
        col->setSpacing(2);
        auto *g = new _GaugeWidget(QColor(C_HG_BLUE), 46, QStringLiteral("%"));
        g->setObjectName(QStringLiteral("gauge_") + key);
        // The fan gauge has a member of its own and is not in _output_gauges, so code that goes
        // through that map has to add it separately, as update_gauge_size does.
        if (key == QLatin1String("VitesseVentAna"))
            _gauge_ventana = g;
        else
            _output_gauges.insert(key, g);
        // Not on a ground of its own: the row is dimmed through an opacity
        // effect, which draws no opaque place under it right.
        col->addWidget(g, 0, Qt::AlignHCenter);
        auto *cap = caption(QString::fromUtf8(d.caption), 9);
        cap->setAlignment(Qt::AlignCenter);
        col->addWidget(cap);
        if (d.valve) {
            auto *type = make_label(QStringLiteral("--"), label_style(hex(C_SUBTLE), 8, -1, QStringLiteral("font-style: italic;")));
            type->setAlignment(Qt::AlignCenter);
            // on_p90 writes the kind of valve signal into these labels.
            _vanne_type_lbls << type;
            col->addWidget(type);
        }
        col->addStretch();  // captions on one line whether a type line follows or not
        row->addLayout(col);
    }
    row->addStretch();
    lay->addWidget(_out_content, 1);
    // The gauges follow the card's width, so their own size must not hold the
    // card wide once they have grown: the card keeps room for 60 px gauges only.
    _out_content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Five gauges of 60 px, the four 6 px gaps between them and the card's two 14 px side margins:
    // 352 px. The 60 is also the smallest size gauge_size_for returns.
    card->setMinimumWidth(5 * 60 + 4 * 6 + 14 + 14);
    return card;
}

_GaugeWidget *AccueilTab::gauge(const QString &key) const
{
    if (key == QLatin1String("VitesseVentAna"))
        return _gauge_ventana;
    // A key that has no gauge gives a null pointer.
    return _output_gauges.value(key);
}

// ---------------------------------------------------------------- sizing

int AccueilTab::gauge_size_for(int card_width, int tab_height)
{
    const int n = 5;
    // 60 px of the card are set aside for margins and gaps, and the rest is shared among the five
    // gauges: a 500 px card leaves 440, so 88 apiece.
    const int width_budget = std::max(46, int(std::floor((card_width - 60) / double(n))));
    // Height counts only above 500 px, and 18 % of the excess goes to the gauges. A tab 710 px
    // high allows 60 + 37 = 97, while at 500 px or less the limit is 60 however wide the card is.
    const int height_budget = 60 + std::max(0, int(std::floor((tab_height - 500) * 0.18)));
    // The tightest limit wins, with 140 px at most: a width budget of 88 and a height budget of 97
    // give 88. At the card's minimum of 352 px the width budget is 58, which is raised to 60.
    return std::max(60, std::min({140, width_budget, height_budget}));
}

void AccueilTab::resizeEvent(QResizeEvent *event)
{
    ControlTab::resizeEvent(event);
    update_gauge_size();
}

// The card's width can settle after the tab's resize (first show, scroll bar
// coming or going): follow it too, or the gauges would overflow the card.
bool AccueilTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _out_card && event->type() == QEvent::Resize)
        update_gauge_size();
    // The event is only watched, not consumed: the base class decides what is returned, so the
    // card still gets its own resize.
    return ControlTab::eventFilter(watched, event);
}

void AccueilTab::update_gauge_size()
{
    // A resize that comes before the outputs card is built has nothing to size.
    if (!_out_card)
        return;
    const int size = gauge_size_for(_out_card->width(), height());
    QList<_GaugeWidget *> gauges = _output_gauges.values();
    gauges << _gauge_ventana;
    // Gauges that already have the size are left alone, so that the layout pass following a resize
    // does not set off another one.
    for (_GaugeWidget *g : gauges)
        if (g->width() != size)
            g->setFixedSize(size, size);
}

// ---------------------------------------------------------------- operations

QLabel *AccueilTab::_badge(const QString &text, const QString &style_name)
{
    auto *b = new QLabel(text);
    b->setTextFormat(Qt::PlainText);
    b->setAlignment(Qt::AlignCenter);
    b->setStyleSheet(badge_sheet(style_name));
    return b;
}

void AccueilTab::set_badge_look(QLabel *badge, const QString &style_name, int height)
{
    badge->setStyleSheet(badge_sheet(style_name));
    badge->setFixedHeight(height);
}

void AccueilTab::set_pill(QLabel *label, const QString &background, const QString &color)
{
    const QString sheet = QStringLiteral("background: %1; color: %2; font-size: 12px; font-weight: 700;"
                                         " padding: 4px 16px; border-radius: 14px;")
                              .arg(background, color);
    // Setting a style sheet makes Qt restyle the label even if the sheet is the same, so a polled
    // value that keeps its colours skips that work.
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
    // Replaces the height the label was built with: the badges of the regime card start at 24 px
    // and become 28 px with their first pill.
    label->setFixedHeight(28);
}

void AccueilTab::_apply_p14_button_placement(const QString &text)
{
    // An empty text says nothing about the placement, so the pair now on show stays.
    if (text.isEmpty())
        return;
    const QString t = text.trimmed().toLower();
    // A text containing "décalage", in any case, or beginning with "pas affich" puts the buttons
    // on the offset row. Anything else puts them on the setpoint row.
    const bool on_offset = t.contains(QStringLiteral("décalage")) || t.startsWith(QStringLiteral("pas affich"));
    // Records which row has the buttons, since the click signals are the same for both rows.
    _p14_on_offset.store(on_offset);
    _btn_cons_plus->setVisible(!on_offset);
    _btn_cons_minus->setVisible(!on_offset);
    _btn_off_plus->setVisible(on_offset);
    _btn_off_minus->setVisible(on_offset);
}

void AccueilTab::_refresh_speed_buttons(const std::optional<QString> &active_speed)
{
    // on_speed passes the name it has just cleaned up. Without an argument, as from
    // on_mode_ventil, the speed is read from the model and put into the same form: trimmed,
    // upper-cased and turned from digit to name.
    const QString speed = active_speed ? *active_speed
                                       : speed_from_digit(model_text(QStringLiteral("VitesseVentil"), QStringLiteral("OFF"))
                                                              .trimmed()
                                                              .toUpper());
    // Only the three speeds that have a selectable tile can be underlined; OFF and POST-VENT
    // underline nothing.
    const bool underline_speed = speed == QLatin1String("PV") || speed == QLatin1String("MV") || speed == QLatin1String("GV");
    for (auto it = _speed_tiles.cbegin(); it != _speed_tiles.cend(); ++it) {
        const QString &key = it.key();
        _SpeedTile *tile = it.value();
        if (key == QLatin1String("POST-VENT")) {
            tile->setChecked(false);
            tile->setUnderline(false);
            continue;
        }
        // In automatic mode the AUTO tile is checked and the speed now running is underlined. In
        // manual mode the speed's own tile is checked and nothing is underlined. With the speed at
        // "2", MV is therefore underlined in the first case and checked in the second.
        if (_fan_auto) {
            tile->setChecked(key == QLatin1String("AUTO"));
            tile->setUnderline(underline_speed && key == speed);
        } else {
            // The test on the key keeps AUTO unchecked in manual mode, even if the speed text
            // itself should read "AUTO".
            tile->setChecked(key != QLatin1String("AUTO") && key == speed);
            tile->setUnderline(false);
        }
    }
}

void AccueilTab::_set_vent_block_enabled(bool on)
{
    // Both on_ventilation and on_speed call this with each value they get. Returning here keeps a
    // repeated state from building new opacity effects every time.
    if (on == _vent_enabled)
        return;
    _vent_enabled = on;
    // The power button must stay out of this list: it is what switches a stopped controller on
    // again.
    const QList<QWidget *> block = {_fans_container, _gauge_ventana, _presence_btn, _btn_cons_plus, _btn_cons_minus,
                                    _out_content};
    for (QWidget *w : block) {
        w->setEnabled(on);
        if (on) {
            // Removing the effect also deletes it, as the widget owns the effect it was given. The
            // widget is then drawn directly again, at full opacity.
            w->setGraphicsEffect(nullptr);
        } else {
            auto *effect = new QGraphicsOpacityEffect(w);
            effect->setOpacity(0.4);
            w->setGraphicsEffect(effect);
        }
    }
}

void AccueilTab::_set_presence_icon(bool occupied)
{
    const QPixmap pm = _svg_to_pixmap(dashboard_icons::presence(occupied), 48, 48);
    _presence_icon->setPixmap(pm);
    // The property keeps the state the picture stands for, so it can be read back without
    // comparing pixmaps. The sequence, power and alarm icons do the same.
    _presence_icon->setProperty("occupied", occupied);
}

void AccueilTab::_set_seq_icon(const QString &text)
{
    const QString t = upper(text);
    // Any text other than CHAUD or 0 gives the cooling icon. on_sequence makes the same test for
    // the colour of its text, so the two must be changed together.
    const bool heating = t == QLatin1String("CHAUD") || t == QLatin1String("0");
    _seq_icon->setPixmap(_svg_to_pixmap(dashboard_icons::sequence(heating), 28, 28));
    _seq_icon->setProperty("heating", heating);
}

void AccueilTab::_set_power_icon(bool on)
{
    const QPixmap pm = _svg_to_pixmap(dashboard_icons::power(on), 28, 28);
    // If the drawing fails, the button gets an empty icon and keeps its size and its function.
    _power_btn->setIcon(pm.isNull() ? QIcon() : QIcon(pm));
    _power_btn->setProperty("on", on);
}

void AccueilTab::_set_alarm_icon(QLabel *label, bool alarmed)
{
    label->setPixmap(_svg_to_pixmap(dashboard_icons::alarm_state(alarmed), 16, 16));
    label->setProperty("alarmed", alarmed);
}

void AccueilTab::set_chip_placeholder(ChipValueLabel *label, bool after_logout)
{
    label->set_runs(chip_placeholder_runs(label->property("_bar_color").toString(), after_logout));
}

void AccueilTab::set_pi_color(const QString &color)
{
    // on_pi calls this with each reading, but the colour changes only when the demand crosses 100,
    // so most calls end here without restyling anything.
    if (color == _pi_color)
        return;
    _pi_color = color;
    _pi_bar->setStyleSheet(pi_bar_sheet(color, 3));
    _pi_val->setStyleSheet(label_style(color, 13, 600, QStringLiteral("min-width: 36px;")));
}

// ---------------------------------------------------------------- resets

void AccueilTab::reset_display()
{
    // Puts placeholders back without touching the model. The next value signalled for a key fills
    // its place again through the usual handler.
    _tn_hero_lbl->setText(QStringLiteral("--"));
    _cons_hero_lbl->setText(QStringLiteral("--"));
    _lbl_offset->setText(QStringLiteral("--"));
    _pi_bar->setValue(0);
    _pi_val->setText(QStringLiteral("--"));
    // std::as_const keeps the range-for from detaching the Qt container, which would copy it if
    // its data were shared.
    for (QLabel *b : std::as_const(_reg_vals))
        b->setText(QStringLiteral("--"));
    _co2_badge->setText(QStringLiteral("CO₂"));
    set_pill(_co2_badge, kGreyBg, kGrey);
    _set_presence_icon(false);
    _gauge_ventana->setValue(0);
    for (_GaugeWidget *g : std::as_const(_output_gauges))
        g->setValue(0);
    for (_FanWidget *f : std::as_const(_fan_widgets))
        f->setActive(false);
    // An empty list takes both temperature markers off the scale; the next Tn or Tcons value
    // rebuilds them.
    _scale_temp->setMarkers({});
    for (ChipValueLabel *l : std::as_const(_temp_vals))
        set_chip_placeholder(l, false);
}

void AccueilTab::reset_after_logout()
{
    // The dashes in the stripe's colour tell a logged-out page from one that is still waiting for
    // its first values.
    for (ChipValueLabel *l : std::as_const(_temp_vals))
        set_chip_placeholder(l, true);
    for (QLabel *l : {_tn_hero_lbl, _cons_hero_lbl, _lbl_offset, _reg_lbl_regime, _reg_lbl_seq, _pi_val})
        l->setText(QStringLiteral("--"));
    // Only the text is replaced here and in the alarm badges below; their colours stay as the last
    // value left them until a handler sets them again.
    for (QLabel *b : std::as_const(_reg_vals))
        b->setText(QStringLiteral("--"));
    for (QLabel *b : std::as_const(_alarm_bdgs))
        b->setText(QStringLiteral("--"));
    for (_GaugeWidget *g : std::as_const(_output_gauges))
        g->setValue(0);
}

// ---------------------------------------------------------------- bindings

void AccueilTab::_on_value(const QString &key, const QString &text)
{
    using Handler = std::function<void(AccueilTab *, const QString &)>;
    // Built on the first call and then shared by all tabs of the program. That is why a handler
    // receives the tab as an argument: one that captured `this` would go on acting on the tab that
    // happened to build the table.
    static const QHash<QString, Handler> handlers = [] {
        QHash<QString, Handler> h;
        for (const ChipDef &c : kChips) {
            const QString chip = QLatin1String(c.key);
            // The key is captured by value, since the loop variable is gone by the time the
            // handler runs.
            h.insert(chip, [chip](AccueilTab *t, const QString &v) { t->on_temp_chip(chip, v); });
        }
        h.insert(QStringLiteral("Tn"), &AccueilTab::on_tn);
        h.insert(QStringLiteral("Tcons"), &AccueilTab::on_tcons);
        h.insert(QStringLiteral("OffsetCons"), &AccueilTab::on_offset);
        h.insert(QStringLiteral("P10"), &AccueilTab::on_p10);
        h.insert(QStringLiteral("P14"), &AccueilTab::_apply_p14_button_placement);
        h.insert(QStringLiteral("RegimeActuel"), [](AccueilTab *t, const QString &v) { t->_reg_lbl_regime->setText(v); });
        h.insert(QStringLiteral("RegimeProg"), &AccueilTab::on_regime_prog);
        h.insert(QStringLiteral("EtatRegul"), &AccueilTab::on_etat_regul);
        h.insert(QStringLiteral("NiveauCO2"), &AccueilTab::on_co2_level);
        h.insert(QStringLiteral("Presence"), &AccueilTab::on_presence);
        h.insert(QStringLiteral("Sequence"), &AccueilTab::on_sequence);
        h.insert(QStringLiteral("Changeover"), &AccueilTab::on_changeover);
        h.insert(QStringLiteral("Auth"), &AccueilTab::on_auth);
        h.insert(QStringLiteral("PI"), &AccueilTab::on_pi);
        for (const AlarmDef &a : kAlarms) {
            const QString alarm = QLatin1String(a.key);
            h.insert(alarm, [alarm](AccueilTab *t, const QString &v) { t->on_alarm(alarm, v); });
        }
        h.insert(QStringLiteral("Ventilation"), &AccueilTab::on_ventilation);
        h.insert(QStringLiteral("ModeVentil"), &AccueilTab::on_mode_ventil);
        h.insert(QStringLiteral("VitesseVentil"), &AccueilTab::on_speed);
        // The text is ignored on purpose: on_gauge reads the parsed number from the model. The
        // gauge is looked up through the tab at call time, for the same reason as above.
        h.insert(QStringLiteral("VitesseVentAna"), [](AccueilTab *t, const QString &) {
            t->on_gauge(t->_gauge_ventana, QStringLiteral("VitesseVentAna"));
        });
        for (const char *g : {"ConsAirDamper", "ConsBatElec"}) {
            const QString gk = QLatin1String(g);
            h.insert(gk, [gk](AccueilTab *t, const QString &) { t->on_gauge(t->_output_gauges.value(gk), gk); });
        }
        // All six valve keys lead to the same redraw, so a change in a pair that P90 does not
        // select simply shows the selected pair again.
        for (const char *valve : kValveKeys)
            h.insert(QLatin1String(valve), [](AccueilTab *t, const QString &) { t->_update_vanne_display(); });
        h.insert(QStringLiteral("P90"), &AccueilTab::on_p90);
        return h;
    }();
    // A key without a handler is passed over, so the model may signal values this page does not
    // show.
    const auto it = handlers.constFind(key);
    if (it != handlers.constEnd())
        (*it)(this, text);
}

void AccueilTab::on_temp_chip(const QString &key, const QString &text)
{
    ChipValueLabel *label = _temp_vals.value(key);
    if (!label)
        return;
    // The poll flags a probe in error beside the text it shows for it.
    if (_model && _model->reading(key).sensor_error) {
        // The error text takes the place of the value, and the next reading without the flag
        // brings the number back.
        label->set_runs(chip_error_runs());
        return;
    }
    label->set_runs(chip_runs(text));
}

void AccueilTab::on_tn(const QString &text)
{
    _tn_hero_lbl->setText(text);
    _update_temp_scale();
}

void AccueilTab::on_tcons(const QString &text)
{
    _cons_hero_lbl->setText(text);
    _update_temp_scale();
}

void AccueilTab::_update_temp_scale()
{
    // Both markers are rebuilt whichever value changed, because the scale takes them as one list.
    // A value without a number leaves its marker out, so the scale may show two, one or none.
    QList<_ScaleBar::Marker> markers;
    if (const auto v = model_number(QStringLiteral("Tcons")))
        markers << _ScaleBar::Marker{*v, QColor(0x8e, 0x44, 0xad), one_decimal(*v) + QStringLiteral("°C Consigne"), true};
    if (const auto v = model_number(QStringLiteral("Tn")))
        markers << _ScaleBar::Marker{*v, QColor(0xe7, 0x4c, 0x3c), one_decimal(*v) + QStringLiteral("°C Tmesure"), false};
    _scale_temp->setMarkers(markers);
}

void AccueilTab::on_offset(const QString &text)
{
    _lbl_offset->setText(text);
    // The label takes any text, but the marker moves only for a readable number; otherwise it
    // stays where it was.
    if (const auto v = model_number(QStringLiteral("OffsetCons")))
        _scale_offset->setMarkers({{*v, QColor(C_HG_BLUE), signed_one_decimal(*v) + QStringLiteral("°C"), true}});
}

void AccueilTab::on_p10(const QString &)
{
    const auto v = model_number(QStringLiteral("P10"));
    // The limit is used on both sides: 3 gives a scale from -3 to 3. Zero, a negative or a missing
    // number would leave no usable range, so the old one is kept.
    if (v && *v > 0)
        _scale_offset->setRange(-*v, *v);
}

void AccueilTab::on_regime_prog(const QString &text)
{
    QLabel *b = _reg_vals.value(QStringLiteral("RegimeProg"));
    b->setText(text);
    // Matching is on parts of the upper-cased text, so a longer wording still finds its colour,
    // and frost protection is known with a hyphen or an underscore. A regime that matches nothing
    // gets the pale pill.
    const QString t = upper(text);
    if (t.contains(QStringLiteral("HORS-GEL")) || t.contains(QStringLiteral("HORS_GEL")))
        set_pill(b, hex(C_HG_BLUE), QStringLiteral("#ffffff"));
    else if (t.contains(QStringLiteral("ECO")))
        set_pill(b, hex(C_ECO_LIGHT), QStringLiteral("#1a3a5c"));
    else if (t.contains(QStringLiteral("CONFORT")))
        set_pill(b, hex(C_CON_YELL), QStringLiteral("#2c3e50"));
    else
        set_pill(b, hex(C_ECO_PALE), hex(C_SUBTLE));
}

void AccueilTab::on_etat_regul(const QString &text)
{
    QLabel *b = _reg_vals.value(QStringLiteral("EtatRegul"));
    const QString t = upper(text);
    // Only ON and 1 count as on. Any other text, an empty one included, is shown as OFF in the
    // error colour.
    const bool on = t == QLatin1String("ON") || t == QLatin1String("1");
    b->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    set_pill(b, on ? hex(C_SUCCESS) : hex(C_ERROR), QStringLiteral("#ffffff"));
}

void AccueilTab::on_co2_level(const QString &text)
{
    _co2_badge->setText(text.trimmed());
    const QString t = upper(text);
    // Green is the starting point, so a text with neither HAUT nor MOYEN stays green. HAUT is
    // tested first and wins if both occur.
    QString bg = QStringLiteral("#27AE60");
    if (t.contains(QStringLiteral("HAUT")))
        bg = QStringLiteral("#C0392B");
    else if (t.contains(QStringLiteral("MOYEN")))
        bg = QStringLiteral("#E67E22");
    set_pill(_co2_badge, bg, QStringLiteral("#ffffff"));
}

// The whole word must match, accent included; upper-casing turns "occupé" into "OCCUPÉ".
// Everything else shows the unoccupied icon.
void AccueilTab::on_presence(const QString &text) { _set_presence_icon(upper(text) == QStringLiteral("OCCUPÉ")); }

void AccueilTab::on_sequence(const QString &text)
{
    const QString t = upper(text);
    const bool heating = t == QLatin1String("CHAUD") || t == QLatin1String("0");
    _reg_lbl_seq->setText(text);
    _reg_lbl_seq->setStyleSheet(label_style(heating ? QStringLiteral("#993C1D") : QStringLiteral("#185FA5"), 16, 600));
    _set_seq_icon(text);
}

void AccueilTab::on_changeover(const QString &text)
{
    const QString t = upper(text);
    // Each icon is decided on its own, so a text naming none of the states hides all three.
    // Upper-casing keeps the accent of "tiède", hence the two spellings for lukewarm.
    _co_hot->setVisible(t.contains(QStringLiteral("CHAUDE")));
    _co_cold->setVisible(t.contains(QStringLiteral("FROIDE")));
    _co_luke->setVisible(t.contains(QStringLiteral("TIEDE")) || t.contains(QStringLiteral("TIÈDE")));
}

void AccueilTab::on_auth(const QString &text)
{
    const QString t = text.trimmed().toUpper();
    // One text can carry several authorisations: "HOT COLD" shows two icons. HEAT stands for the
    // electric battery and is separate from HOT.
    const bool hot = t.contains(QStringLiteral("HOT"));
    const bool cold = t.contains(QStringLiteral("COLD"));
    const bool heat = t.contains(QStringLiteral("HEAT"));
    _auth_hot->setVisible(hot);
    _auth_cold->setVisible(cold);
    _auth_heat->setVisible(heat);
    // With no authorisation at all, the caption and the line above it go too, so that no empty row
    // is left in the card.
    _auth_caption->setVisible(hot || cold || heat);
    _auth_sep->setVisible(hot || cold || heat);
}

void AccueilTab::on_pi(const QString &)
{
    const auto n = model_number(QStringLiteral("PI"));
    if (!n)
        return;
    // The inner clamp comes before the conversion because turning a double beyond the range of int
    // into an int is undefined. Decimals are then cut off and the result held to the bar's range:
    // 99.9 becomes 99, 134.6 becomes 120 and -5 becomes 0.
    const int v = std::clamp(int(std::trunc(std::clamp(*n, -1e9, 1e9))), 0, 120);
    // The colour follows the truncated value, so 100.7 still counts as 100 and stays blue; orange
    // starts at 101.
    set_pi_color(v > 100 ? QStringLiteral("#D85A30") : hex(C_HG_BLUE));
    _pi_bar->setValue(v);
    _pi_val->setText(QString::number(v) + QStringLiteral("%"));
}

void AccueilTab::on_alarm(const QString &key, const QString &text)
{
    const QString t = text.trimmed();
    // The words are compared as written, capitals included, after trimming. Whatever is not one of
    // these four is shown as OK.
    const bool alarmed = t == QLatin1String("1") || t == QLatin1String("ACTIF") || t == QLatin1String("OUVERT")
                         || t == QLatin1String("ALERTE");
    _set_alarm_icon(_alarm_icons.value(key), alarmed);
    QLabel *badge = _alarm_bdgs.value(key);
    badge->setText(alarmed ? QStringLiteral("ALARME") : QStringLiteral("OK"));
    // The look is set again with each value, at the height of 22 px the badge was built with, so
    // that the row does not move.
    set_badge_look(badge, alarmed ? QStringLiteral("warn") : QStringLiteral("ok"), 22);
}

void AccueilTab::on_ventilation(const QString &text)
{
    const bool on = upper(text) == QLatin1String("ON");
    _power_lbl->setText(text);
    _power_lbl->setStyleSheet(label_style(on ? hex(C_TEXT) : QStringLiteral("#A32D2D"), 12, 600));
    _set_power_icon(on);
    const QString speed = model_text(QStringLiteral("VitesseVentil"), QStringLiteral("OFF")).trimmed().toUpper();
    // While the fan runs on after a stop, the block stays enabled although ventilation is off. The
    // speed has not been through speed_from_digit here, so both the name and the digit 4 are
    // tested. on_speed applies the same rule from its side, as either value may arrive first.
    _set_vent_block_enabled(on || speed == QLatin1String("POST-VENT") || speed == QLatin1String("4"));
}

void AccueilTab::on_mode_ventil(const QString &text)
{
    const QString t = upper(text);
    // The mode must be stored before the refresh, which reads _fan_auto to choose between checking
    // and underlining.
    _fan_auto = t == QLatin1String("AUTO") || t == QLatin1String("0");
    _refresh_speed_buttons();
}

void AccueilTab::on_speed(const QString &text)
{
    static const QStringList names = {QStringLiteral("OFF"), QStringLiteral("PV"), QStringLiteral("MV"),
                                      QStringLiteral("GV"), QStringLiteral("POST-VENT")};
    QString speed = speed_from_digit(text.trimmed().toUpper());
    // An unknown name is treated as OFF, so that no fan is shown turning for a speed the page has
    // no widget for.
    if (!names.contains(speed))
        speed = QStringLiteral("OFF");
    // Goes through all the fans, so the one that was turning stops as the new one starts. OFF
    // matches no key and stops them all.
    for (auto it = _fan_widgets.cbegin(); it != _fan_widgets.cend(); ++it)
        it.value()->setActive(it.key() == speed);
    const bool post_vent = speed == QLatin1String("POST-VENT");
    _speed_tiles.value(QStringLiteral("POST-VENT"))->setVisible(post_vent);
    // Passes the cleaned name rather than letting the refresh read the model, so that an unknown
    // speed is OFF for the tiles as well.
    _refresh_speed_buttons(speed);
    const bool vent_on = model_text(QStringLiteral("Ventilation"), QStringLiteral("OFF")).trimmed().toUpper()
                         == QLatin1String("ON");
    _set_vent_block_enabled(vent_on || post_vent);
}

void AccueilTab::on_gauge(_GaugeWidget *gauge, const QString &key)
{
    // The lookup in _output_gauges gives null for a key without a gauge.
    if (!gauge)
        return;
    // Readings outside 0 to 100 are held at the nearer end. One without a number leaves the gauge
    // at its last value.
    if (const auto v = model_number(key))
        gauge->setValue(std::clamp(*v, 0.0, 100.0));
}

void AccueilTab::on_p90(const QString &text)
{
    for (QLabel *l : std::as_const(_vanne_type_lbls))
        l->setText(text.trimmed());
    // P90 decides which pair of outputs the valve gauges read, so they must be redrawn even though
    // no output has changed.
    _update_vanne_display();
}

void AccueilTab::_update_vanne_display()
{
    const QString p90 = model_text(QStringLiteral("P90"), QStringLiteral("TOR")).toUpper();
    // The on/off pair is the default, used both when P90 is not known yet and when its text
    // matches neither test below. "0-10V" is caught by the part "10V".
    QString first = QStringLiteral("ConsTORVanneH"), second = QStringLiteral("ConsTORVanneC");
    bool on_off = true;
    if (p90.contains(QStringLiteral("PWM"))) {
        first = QStringLiteral("ConsPWMVanneH");
        second = QStringLiteral("ConsPWMVanneC");
        on_off = false;
    } else if (p90.contains(QStringLiteral("10V")) || p90.contains(QStringLiteral("ANA"))) {
        first = QStringLiteral("Cons0-10VVanneH");
        second = QStringLiteral("Cons0-10VVanneC");
        on_off = false;
    }
    const auto show = [this, on_off](_GaugeWidget *g, const QString &key) {
        const auto v = model_number(key);
        if (!v)
            return;
        // An on/off output has just two states, so 1 or more fills the gauge and anything less
        // empties it. The other two kinds are shown as a percentage: 37.5 stays 37.5 and 130 is
        // held at 100.
        g->setValue(on_off ? (*v >= 1 ? 100.0 : 0.0) : std::clamp(*v, 0.0, 100.0));
    };
    show(_output_gauges.value(QStringLiteral("_vanneH")), first);
    show(_output_gauges.value(QStringLiteral("_vanneC")), second);
}
