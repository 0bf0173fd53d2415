/*
 * Builds the panel that shows a controller's inputs, outputs and regulation state and sends manual
 * commands to it. Readings arrive through the model's value_changed signal, and _on_value picks
 * the show method by the widget map that holds the key. Commands go the other way as jobs on the
 * device runner, and their results come back to a settled method. When an output or regulation
 * write gets no reply, the job reads the state back; that state enters the model before the
 * widgets are restored and the user is warned. Poll row names are the keys that tie rows, widgets
 * and model values together.
 */
#include "live/qt_peripheriques.h"

#include "link/app_configs.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/number_format.h"
#include "link/qt_workers.h"
#include "live/qt_dashboard_widgets.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_styles.h"
#include "shell/qt_tab_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Variable connector of the regulation state.
constexpr int REGUL_CONNECTOR = 40;
// Peripheral connector of the radio test mode.
constexpr int BLE_TEST_CONNECTOR = 24;

// Stands in the badges and value labels until a reading arrives, and again after reset_display.
const QString kDash = QStringLiteral("--");

QString colour_text(const char *c) { return QString::fromLatin1(c); }

QLabel *periph_label(const QString &text, const QString &style)
{
    // Plain text, so that a description or reading containing markup characters is shown as it is
    // instead of being parsed as rich text.
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    return l;
}

// Capitals with 1 px letter spacing (style sheets ignore letter-spacing).
QLabel *periph_section_title(const QString &text)
{
    auto *l = periph_label(text.toUpper(),
                           QStringLiteral("color: white; font-size: 10px; font-weight: 700; padding: 6px 10px;"
                                          " margin-top: 8px; background: %1; border-bottom: 4px solid %2;"
                                          " border-radius: 6px;")
                               .arg(colour_text(HEADER_GRADIENT), colour_text(C_CON_YELL)));
    QFont f = l->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    l->setFont(f);
    return l;
}

// Returns the card and hands its layout back through lay, for the caller to fill. The layout
// belongs to the card; the card gets its parent when the caller puts it in a layout of its own.
QFrame *periph_card(QVBoxLayout *&lay, int spacing = 6)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("accueil-card"));
    card->setStyleSheet(style_accueil_card());
    lay = new QVBoxLayout(card);
    lay->setContentsMargins(14, 12, 14, 12);
    lay->setSpacing(spacing);
    return card;
}

QHBoxLayout *periph_row(int spacing)
{
    auto *r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(spacing);
    return r;
}

void set_badge(QLabel *badge, const QString &text, const QString &kind)
{
    badge->setText(text);
    // The sheet is compared first because setting one makes Qt restyle the widget, and badges are
    // refreshed with readings whose kind seldom differs from the last.
    const QString sheet = badge_style(kind);
    if (badge->styleSheet() != sheet)
        badge->setStyleSheet(sheet);
}

QLabel *make_badge(int height)
{
    auto *b = periph_label(kDash, badge_style(QStringLiteral("off")));
    b->setAlignment(Qt::AlignCenter);
    // At least the height asked, more where the face Arial is drawn in is taller.
    b->setMinimumHeight(height);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return b;
}

// A row without a description is captioned with its key.
QString desc_of(const PollRow &row) { return row.desc.isEmpty() ? row.name : row.desc; }

QString upper_trimmed(const QString &text) { return text.trimmed().toUpper(); }

// Anything but ON or 1 counts as off, the dash and an empty text included. Case and outer spaces
// do not matter: " on " is on.
bool do_on(const QString &text)
{
    const QString t = upper_trimmed(text);
    return t == QLatin1String("ON") || t == QLatin1String("1");
}

bool di_active(const QString &text)
{
    const QString t = upper_trimmed(text);
    return t == QLatin1String("ACTIF") || t == QLatin1String("1");
}

// Decides how the regulation badge and switch look. It accepts fewer words than regul_running,
// which decides whether a manual command needs a confirmation.
bool regul_shown_on(const QString &text)
{
    const QString t = text.toUpper();
    return t == QLatin1String("ON") || t == QLatin1String("1");
}

QString volt_text(double volts) { return format_fixed(volts, 1) + QStringLiteral(" V"); }

// The conversion to int drops the fraction, so callers that want the nearest step round first:
// 4.56 V gives 45.6, rounded to 46, where the bare conversion would give 45.
int clamp_percent(double v) { return int(std::clamp(v, 0.0, 100.0)); }

QString forcing_question(bool analogue)
{
    return QStringLiteral("La régulation est actuellement active.\n\n"
                          "Le pilotage manuel d'une sortie %1 va\n"
                          "désactiver automatiquement la régulation.\n"
                          "Il faudra la réactiver manuellement.\n\n"
                          "Continuer ?")
        .arg(analogue ? QStringLiteral("analogique") : QStringLiteral("numérique"));
}

using tab_scaffold::ask_yes_no;

int channel_frequency(int num)
{
    switch (num) {
    case 37: return 2402;
    case 38: return 2426;
    case 39: return 2480;
    default: return 2402 + 2 * num;
    }
}

// Returns a reference, not a copy, so the fallback must outlive its use; the callers pass the
// global default tables.
const PollTable &table_or(const PollTable *t, const PollTable &fallback) { return t ? *t : fallback; }

}  // namespace

// A write to an output or to the regulation, and, when no reply came in
// time, what the controller holds of it: the write may still have been done.
struct OutputWrite
{
    // Meaningful only when answered is false. Unknown is the default, so it also covers a read
    // back that could not start for want of a device or a valid index.
    enum class Held
    {
        Written,  // the value written, read back
        Other,    // another value, read back
        Unknown,  // the read back got no answer either
    };
    // True when the write itself got its reply; the fields below then keep their defaults, as no
    // read back is made.
    bool answered = false;
    Held held = Held::Unknown;
    DataUpdates values;  // the row's group as read back, for the model
    QString text;        // the row's text as read back
};

namespace {

// Reads again after a write without a reply in time, read taking the reply
// time-out. A late reply may land first and take the place of the first
// read's answer: that read then fails at once, and the next, after a pause,
// is answered.
template <typename Read>
auto read_after_silence(const DeviceJob &job, Read read) -> decltype(read(0.0))
{
    // The whole sequence, reads and pauses together, shares one budget of five reply time-outs,
    // with a floor of half a second. A time-out of 0.5 s gives 2.5 s; one of 0.05 s would give
    // 0.25 s and is raised to 0.5 s.
    const qint64 limit_ms = qint64(std::max(0.5, 5.0 * job.tout()) * 1000.0);
    QElapsedTimer since;
    since.start();
    decltype(read(0.0)) got;
    // At most three reads, ending at the first that returns a value. The result stays empty when
    // none does, and callers take that as an unknown state.
    for (int attempt = 0; attempt < 3 && !got; ++attempt) {
        const qint64 left_ms = limit_ms - since.elapsed();
        if (left_ms <= 0)
            break;
        // Each read may use all the time left, so a slow answer is not cut off at the ordinary
        // time-out.
        got = read(double(left_ms) / 1000.0);
        // The pause lasts one reply time-out, cut to what remains of the budget. With nothing
        // left, or when the job's wait returns false, the loop gives up.
        const qint64 pause_ms = std::min<qint64>(qint64(job.tout() * 1000.0), limit_ms - since.elapsed());
        if (!got && (pause_ms <= 0 || !job.wait(double(pause_ms) / 1000.0)))
            break;
    }
    return got;
}

// Reads the row's variable group again after a write without a reply in time.
void read_back(const DeviceJob &job, const PollRow &row, quint16 expected, OutputWrite &out)
{
    DvkDriver *dvk = job.dvk();
    // The index is checked before any traffic because it later subscripts the words of the group.
    // Returning here leaves held at Unknown.
    if (!dvk || row.gp_idx < 0 || row.gp_idx >= 10)
        return;
    const auto words = read_after_silence(job, [dvk, &row](double t) { return dvk->read_group_variable(row.group, t); });
    if (!words)
        return;
    // A table of this one row lets the normal poll decoder produce the same key and text as a
    // regular poll would, so the result can go straight into the model.
    const PollTable one(std::vector<PollRow>{row});
    const std::array<const PollTable *, 5> tables{&one, nullptr, nullptr, nullptr, nullptr};
    const PollUpdate decoded = decode_poll_groups(tables, {{row.group, *words}});
    // Entries whose key starts with two underscores are left out, so that they do not reach the
    // model through set_many.
    for (const auto &item : decoded.items())
        if (!item.first.startsWith(QLatin1String("__")))
            out.values.append(item);
    out.text = decoded.value(row.name).toString();
    // The verdict compares the raw word with the value sent, not the decoded text, so formatting
    // and scaling have no part in it. For an analogue output set to 4.5 V, the word must be
    // exactly 4500.
    out.held = (*words)[size_t(row.gp_idx)] == expected ? OutputWrite::Held::Written : OutputWrite::Held::Other;
}

// The second line of a warning about a write without a reply in time:
// held is the state read back, nothing when the read got no answer either.
QString read_back_line(const std::optional<QString> &held)
{
    if (!held)
        return QStringLiteral("La relecture n'a pas répondu non plus : la commande a peut-être été exécutée.");
    return QStringLiteral("État relu sur le contrôleur : %1 (commande non prise en compte).").arg(*held);
}

QString read_back_line(const OutputWrite &w)
{
    // Written needs no wording of its own here: both settled methods return before asking for this
    // line when the value was found in place.
    return read_back_line(w.held == OutputWrite::Held::Unknown ? std::nullopt : std::optional<QString>(w.text));
}

// The status line of a radio test word: bit 15 the test, bit 14 the antenna,
// bits 0 to 7 the channel.
QString ble_test_status(quint16 word)
{
    // Without bit 15 the channel and antenna bits are ignored. The word 0xC025 has bits 15 and 14
    // set and 0x25 in the low byte, so it reads as an active test on channel 37 with the external
    // antenna.
    if (!(word & 0x8000))
        return QStringLiteral("Mode test désactivé");
    const int channel = word & 0xFF;
    return QStringLiteral("Test actif — Ch %1 (%2 MHz, ant. %3)")
        .arg(channel)
        .arg(channel_frequency(channel))
        .arg(word & 0x4000 ? QStringLiteral("ext") : QStringLiteral("int"));
}

}  // namespace

// A radio test command and, when no reply came in time, the word the
// controller holds on the test connector.
struct BleTestWrite
{
    bool answered = false;
    std::optional<quint16> held;
};

namespace {

// Runs inside a device job. The result has three shapes: answered; not answered but with the word
// held by the controller; or neither, which is also what comes back when there is no device.
BleTestWrite write_ble_test(const DeviceJob &job, quint16 value)
{
    BleTestWrite w;
    DvkDriver *dvk = job.dvk();
    if (!dvk)
        return w;
    w.answered = dvk->write_peripheral(BLE_TEST_CONNECTOR, value, job.tout()).has_value();
    // The connector is read only after silence; an answered write leaves held empty and the caller
    // goes by the value it sent.
    if (!w.answered)
        w.held = read_after_silence(job, [dvk](double t) { return dvk->read_peripheral(BLE_TEST_CONNECTOR, t); });
    return w;
}

}  // namespace

PeripheriquesTab::PeripheriquesTab(AppCore *app_core, DataModel *model, DeviceRunner *runner, QWidget *parent,
                                   bool ble_test_card)
    : ControlTab(parent), _app(app_core), _runner(runner), _with_ble_card(ble_test_card)
{
    // Without a runner from the caller the tab makes one from the core and keeps it in
    // _own_runner; _runner is then just a plain pointer to it.
    if (!_runner) {
        _own_runner = make_core_runner(_app);
        _runner = _own_runner.get();
    }
    // The widgets have to exist before the model is connected, because _on_value and the show
    // methods use them without null checks, the optional Bluetooth labels apart.
    build();
    connect(this, &PeripheriquesTab::show_warning, this, &PeripheriquesTab::on_warning);
    set_model(model);
}

PeripheriquesTab::~PeripheriquesTab() = default;

void PeripheriquesTab::set_model(DataModel *model)
{
    // The old model is disconnected first, so its readings stop reaching the panel and setting the
    // same model twice does not connect it twice. The widgets themselves are not touched: values
    // the new model already holds appear once it signals them.
    if (_model)
        disconnect(_model, &DataModel::value_changed, this, &PeripheriquesTab::_on_value);
    _model = model;
    if (_model)
        connect(_model, &DataModel::value_changed, this, &PeripheriquesTab::_on_value);
}

QString PeripheriquesTab::model_text(const QString &key, const QString &fallback) const
{
    return _model ? _model->get(key, fallback) : fallback;
}

// Empty both without a model and when the reading has no number, so callers treat the two alike
// and leave their widgets as they are.
std::optional<double> PeripheriquesTab::model_number(const QString &key) const
{
    return _model ? _model->reading(key).number : std::nullopt;
}

// Looks through the digital outputs, then the analogue ones, and returns the first match or null.
// The pointer leads into the configuration table itself, so code that runs later, such as a job,
// takes a copy of the row.
const PollRow *PeripheriquesTab::row_of(const QString &key) const
{
    const PollTable *tables[] = {
        &table_or(_app ? _app->do_config : nullptr, DO_CONFIG),
        &table_or(_app ? _app->ao_config : nullptr, AO_CONFIG),
    };
    for (const PollTable *t : tables)
        for (const PollRow &row : *t)
            if (row.name == key)
                return &row;
    return nullptr;
}

QString PeripheriquesTab::card_color(const QString &key)
{
    static const QHash<QString, QString> colors = {
        {QStringLiteral("AI1_soufflage"), QStringLiteral("#D85A30")},
        {QStringLiteral("AI1_CO2"), QStringLiteral("#639922")},
        {QStringLiteral("AI2_reprise"), QStringLiteral("#378ADD")},
        {QStringLiteral("AI3_changeover"), QStringLiteral("#534AB7")},
        {QStringLiteral("AO1_vanne1"), QStringLiteral("#BA7517")},
        {QStringLiteral("AO2_vanne2"), QStringLiteral("#888888")},
        {QStringLiteral("AO3_ventil"), QStringLiteral("#378ADD")},
        {QStringLiteral("AO4_volet"), QStringLiteral("#1D9E75")},
    };
    // A key outside the table gets the common blue, so a configuration with other rows still
    // draws.
    return colors.value(key, colour_text(C_HG_BLUE));
}

// Maps a reading to a bar position from 0 to 100. In ppm, 0 to 1000 fills the bar, so 800 gives
// 80. Otherwise the scale runs from -5 to 40: a reading of 20 gives 25 / 45 * 100 = 55.6, floored
// to 55. Readings beyond the ends stop at 0 or 100.
int PeripheriquesTab::ai_bar_value(double v, bool ppm)
{
    const double pos = ppm ? v / 10.0 : (v + 5.0) / 45.0 * 100.0;
    return int(std::floor(std::clamp(pos, 0.0, 100.0)));
}

bool PeripheriquesTab::regul_running(const QString &text)
{
    const QString t = text.toUpper();
    return t == QLatin1String("ON") || t == QLatin1String("1") || t == QLatin1String("ACTIF")
           || t == QLatin1String("MARCHE");
}

// Asks the model, not the switch, since the switch may already have been flipped by a click that
// is not settled. With no model or no reading the regulation counts as off, and no confirmation is
// asked.
bool PeripheriquesTab::regulation_running() const
{
    return regul_running(model_text(QStringLiteral("EtatRegul"), QStringLiteral("OFF")));
}

// ---------------------------------------------------------------- layout

void PeripheriquesTab::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the view; without it the scroll area would keep the
    // content at its own size.
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("tab_content"));
    auto *lay = new QVBoxLayout(content);
    lay->setContentsMargins(12, 8, 12, 8);

    lay->addWidget(periph_section_title(QStringLiteral("Régulation")));
    lay->addWidget(build_regul_card());
    lay->addWidget(periph_section_title(QStringLiteral("Entrées analogiques (AI)")));
    lay->addWidget(build_ai_row());
    lay->addSpacing(10);
    lay->addWidget(build_io_columns());
    lay->addWidget(periph_section_title(QStringLiteral("Sorties analogiques (AO) — 0-10V")));
    lay->addWidget(build_ao_row());
    lay->addSpacing(10);
    // The Bluetooth section is optional, which is why the code that fills _ble_state and
    // _ble_status tests them for null first.
    if (_with_ble_card) {
        _ble_sec = periph_section_title(QStringLiteral("Bluetooth — Test RF"));
        lay->addWidget(_ble_sec);
        _ble_card = build_ble_card();
        lay->addWidget(_ble_card);
    }
    // Takes up the spare height, so that the cards keep their natural size at the top of a tall
    // window.
    lay->addStretch(1);

    scroll->setWidget(content);
    outer->addWidget(scroll);
}

QFrame *PeripheriquesTab::build_regul_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = periph_card(lay, 4);
    auto *row = periph_row(6);
    row->addWidget(periph_label(QStringLiteral("État régulation"), STYLE_LBL_DESC_SUBTLE_12));
    row->addStretch(1);
    _regul_badge = make_badge(22);
    _regul_badge->setObjectName(QStringLiteral("regul_badge"));
    row->addWidget(_regul_badge);
    _regul_switch = new ToggleSwitch(nullptr, QColor(QStringLiteral("#e74c3c")), QColor(QStringLiteral("#27ae60")));
    _regul_switch->setObjectName(QStringLiteral("regul_switch"));
    connect(_regul_switch, &ToggleSwitch::toggled, this, [this](bool on) {
        // Asked outside the mouse handler that flipped the switch.
        QTimer::singleShot(0, this, [this, on] { on_regul_clicked(on); });
    });
    row->addWidget(_regul_switch);
    lay->addLayout(row);
    auto *info = periph_label(QStringLiteral("Le pilotage manuel d'une sortie DO ou AO désactive automatiquement la "
                                             "régulation sur le contrôleur. Il faut la réactiver manuellement."),
                              STYLE_LBL_REGUL_INFO);
    info->setWordWrap(true);
    lay->addWidget(info);
    return card;
}

// Makes one card for each row of the analogue input table, the core's own if it has one and the
// default otherwise. The label and bar are filed under the row's name, where show_ai finds them.
QWidget *PeripheriquesTab::build_ai_row()
{
    auto *w = new QWidget;
    auto *row = periph_row(8);
    w->setLayout(row);
    for (const PollRow &entry : table_or(_app ? _app->ai_config : nullptr, AI_CONFIG)) {
        const QString color = card_color(entry.name);
        QVBoxLayout *lay = nullptr;
        QFrame *card = periph_card(lay, 2);
        lay->setContentsMargins(10, 6, 10, 6);
        lay->setAlignment(Qt::AlignCenter);
        auto *desc = periph_label(desc_of(entry), STYLE_LBL_DESC_SUBTLE_10);
        desc->setAlignment(Qt::AlignCenter);
        lay->addWidget(desc);
        auto *val = periph_label(kDash, style_ai_value(color));
        val->setAlignment(Qt::AlignCenter);
        val->setObjectName(QStringLiteral("ai_value_") + entry.name);
        lay->addWidget(val);
        auto *bar = new QProgressBar;
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        bar->setStyleSheet(style_progress_thin(color));
        lay->addWidget(bar);
        _ai_vals.insert(entry.name, val);
        _ai_bars.insert(entry.name, bar);
        row->addWidget(card);
    }
    return w;
}

// Adds a separator and one line to a digital input or output card. The map that receives the badge
// matters: _on_value tests _do_badges and _di_badges to choose between show_do and show_di.
void PeripheriquesTab::add_badge_row(QVBoxLayout *card, const PollRow &entry, bool with_switch)
{
    auto *sep = new QFrame;
    sep->setFixedHeight(1);
    sep->setStyleSheet(STYLE_HSEP_LIGHT);
    card->addWidget(sep);
    auto *row = periph_row(6);
    auto *desc = periph_label(desc_of(entry), STYLE_LBL_DESC_SUBTLE_12);
    desc->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(desc);
    QLabel *badge = make_badge(20);
    row->addWidget(badge);
    const QString key = entry.name;
    if (with_switch) {
        _do_badges.insert(key, badge);
        auto *sw = new ToggleSwitch;
        sw->setObjectName(QStringLiteral("do_switch_") + key);
        // The key is captured by value because entry is gone from scope when the switch is used.
        // As with the regulation switch, the zero timer lets the click handler finish before a
        // question box can open, and the call is dropped if the tab is destroyed first.
        connect(sw, &ToggleSwitch::toggled, this, [this, key](bool on) {
            QTimer::singleShot(0, this, [this, key, on] { on_do_clicked(key, on); });
        });
        _do_switches.insert(key, sw);
        row->addWidget(sw);
    } else {
        _di_badges.insert(key, badge);
    }
    card->addLayout(row);
}

QWidget *PeripheriquesTab::build_io_columns()
{
    auto *w = new QWidget;
    auto *row = periph_row(8);
    w->setLayout(row);

    // Shared by both columns; it captures row by reference and is used only within this method.
    // The equal stretch gives the two columns the same width and lets the shorter card grow to the
    // height of the other.
    const auto column = [&](const QString &title, const PollTable &table, bool with_switch) {
        auto *col = new QVBoxLayout;
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(periph_section_title(title));
        QVBoxLayout *lay = nullptr;
        QFrame *card = periph_card(lay, 2);
        lay->setAlignment(Qt::AlignTop);
        for (const PollRow &entry : table)
            add_badge_row(lay, entry, with_switch);
        col->addWidget(card, 1);
        row->addLayout(col, 1);
    };
    column(QStringLiteral("Entrées numériques (DI)"), table_or(_app ? _app->di_config : nullptr, DI_CONFIG), false);
    column(QStringLiteral("Sorties numériques (DO) — Pilotage"), table_or(_app ? _app->do_config : nullptr, DO_CONFIG),
           true);
    return w;
}

// Makes one card for each analogue output. The gauge shows the reading, while the slider holds the
// value to be sent, which goes out only when the button is pressed.
QWidget *PeripheriquesTab::build_ao_row()
{
    auto *w = new QWidget;
    auto *row = periph_row(8);
    w->setLayout(row);
    for (const PollRow &entry : table_or(_app ? _app->ao_config : nullptr, AO_CONFIG)) {
        const QString key = entry.name;
        const QString color = card_color(key);
        QVBoxLayout *lay = nullptr;
        QFrame *card = periph_card(lay);
        lay->addWidget(periph_label(desc_of(entry), STYLE_LBL_DESC_SUBTLE_10));
        auto *body = periph_row(6);
        auto *gauge = new _GaugeWidget(QColor(color), 64, QStringLiteral("V"), 10.0);
        body->addWidget(gauge);
        auto *col = new QVBoxLayout;
        col->setContentsMargins(0, 0, 0, 0);
        col->setAlignment(Qt::AlignVCenter);
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(QStringLiteral("ao_slider_") + key);
        // One step is a tenth of a volt, so 0 to 100 covers 0 to 10 V. The volt label, show_ao and
        // on_ao_apply all count on this scale.
        slider->setRange(0, 100);
        slider->setValue(0);
        slider->setFixedWidth(100);
        slider->setStyleSheet(style_slider_color(color));
        col->addWidget(slider);
        auto *volt = periph_label(QStringLiteral("0.0 V"), STYLE_LBL_VOLT);
        volt->setAlignment(Qt::AlignCenter);
        col->addWidget(volt);
        auto *apply = new QPushButton(QStringLiteral("Appliquer"));
        apply->setObjectName(QStringLiteral("ao_apply_") + key);
        apply->setStyleSheet(style_btn_soft(colour_text(C_HG_BLUE), QStringLiteral("sm")));
        col->addWidget(apply);
        body->addLayout(col);
        lay->addLayout(body);

        // While the user drags, the label follows the slider: position 45 shows 4.5 V. The code
        // that moves a slider from a reading blocks this signal and writes the label itself, so
        // the reading is not replaced by the slider's coarser step.
        connect(slider, &QSlider::valueChanged, volt, [volt](int p) { volt->setText(volt_text(p / 10.0)); });
        connect(apply, &QPushButton::clicked, this, [this, key] { on_ao_apply(key); });
        _ao_gauges.insert(key, gauge);
        _ao_volts.insert(key, volt);
        _ao_sliders.insert(key, slider);
        _ao_apply.insert(key, apply);
        row->addWidget(card);
    }
    return w;
}

QFrame *PeripheriquesTab::build_ble_card()
{
    QVBoxLayout *lay = nullptr;
    QFrame *card = periph_card(lay);
    auto *row = periph_row(6);
    row->addWidget(periph_label(QStringLiteral("État :"), STYLE_LBL_DESC_SUBTLE_11));
    _ble_state = periph_label(kDash, STYLE_LBL_BLE_STATE);
    row->addWidget(_ble_state);
    row->addWidget(periph_label(QStringLiteral("Canal :"), STYLE_LBL_DESC_SUBTLE_11));
    _ble_channel = new QComboBox;
    _ble_channel->setFixedWidth(180);
    for (int num = 0; num < 40; ++num) {
        const QString tag = num >= 37 ? QStringLiteral(" (ADV)") : QString();
        // The channel number is stored as the item's data, and start_ble_test reads it from there,
        // so the caption can change without affecting the command.
        _ble_channel->addItem(QStringLiteral("Ch %1 — %2 MHz%3")
                                  .arg(num, 2, 10, QLatin1Char(' '))
                                  .arg(channel_frequency(num))
                                  .arg(tag),
                              num);
    }
    row->addWidget(_ble_channel);
    row->addWidget(periph_label(QStringLiteral("Antenne :"), STYLE_LBL_DESC_SUBTLE_11));
    _ble_antenna = new QButtonGroup(this);
    auto *internal = new QRadioButton(QStringLiteral("Int."));
    auto *external = new QRadioButton(QStringLiteral("Ext."));
    // One antenna is chosen from the start. The button ids, 0 for internal and 1 for external, are
    // used directly as bit 14 of the test word.
    internal->setChecked(true);
    _ble_antenna->addButton(internal, 0);
    _ble_antenna->addButton(external, 1);
    row->addWidget(internal);
    row->addWidget(external);
    row->addStretch(1);
    _ble_status = periph_label(QString(), STYLE_LBL_BLE_STATUS);
    row->addWidget(_ble_status);
    auto *start = new QPushButton(QStringLiteral("Lancer test"));
    start->setStyleSheet(style_btn_soft(colour_text(C_HG_BLUE), QStringLiteral("md")));
    auto *stop = new QPushButton(QStringLiteral("Arrêter"));
    stop->setStyleSheet(style_btn_soft(QStringLiteral("#e74c3c"), QStringLiteral("md")));
    connect(start, &QPushButton::clicked, this, &PeripheriquesTab::start_ble_test);
    connect(stop, &QPushButton::clicked, this, &PeripheriquesTab::stop_ble_test);
    row->addWidget(start);
    row->addWidget(stop);
    lay->addLayout(row);
    return card;
}

// ---------------------------------------------------------------- values

void PeripheriquesTab::_on_value(const QString &key, const QString &text)
{
    // The tests run in order and stop at the first match, so the two state keys come before the
    // widget maps. A key that matches none is ignored.
    if (key == QLatin1String("EtatBLE")) {
        if (_ble_state)
            _ble_state->setText(text);
    } else if (key == QLatin1String("EtatRegul")) {
        show_regul(text);
        // Outputs read before the regulation state: their sliders follow now.
        if (regul_running(text))
            for (auto it = _ao_gauges.cbegin(); it != _ao_gauges.cend(); ++it)
                show_ao(it.key());
    } else if (_do_badges.contains(key)) {
        // For a digital output the switch follows the badge, so a change made by the regulation or
        // elsewhere also moves the switch.
        show_do(key, text);
    } else if (_di_badges.contains(key)) {
        show_di(key, text);
    } else if (_ai_vals.contains(key)) {
        show_ai(key, text);
    } else if (_ao_gauges.contains(key)) {
        // Only the key is passed on: show_ao takes the number from the model, not from the text of
        // the signal.
        show_ao(key);
    }
}

void PeripheriquesTab::show_regul(const QString &text)
{
    const bool on = regul_shown_on(text);
    // The badge repeats the controller's text as received, while the colour and the switch depend
    // on regul_shown_on. A text such as MARCHE is therefore shown as it is, in the off style.
    set_badge(_regul_badge, text, on ? QStringLiteral("on") : QStringLiteral("off"));
    _regul_switch->setOn(on);
}

void PeripheriquesTab::show_do(const QString &key, const QString &text)
{
    const bool on = do_on(text);
    // The badge text is reduced to ON or OFF, so a reading of "1" shows as ON; digital inputs keep
    // the text they were given.
    set_badge(_do_badges.value(key), on ? QStringLiteral("ON") : QStringLiteral("OFF"),
              on ? QStringLiteral("on") : QStringLiteral("off"));
    _do_switches.value(key)->setOn(on);
}

void PeripheriquesTab::show_di(const QString &key, const QString &text)
{
    // An active input is drawn in the warning style and an inactive one in the "on" style, so for
    // inputs the style does not mean the contact is on.
    set_badge(_di_badges.value(key), text, di_active(text) ? QStringLiteral("warn") : QStringLiteral("on"));
}

void PeripheriquesTab::show_ai(const QString &key, const QString &text)
{
    // The text is shown even when it holds no number; in that case the bar stays at its last
    // position.
    _ai_vals.value(key)->setText(text);
    const auto v = model_number(key);
    if (!v)
        return;
    bool ppm = false;
    // The unit in the input table chooses the bar scale. A key not found there keeps the scale
    // from -5 to 40.
    for (const PollRow &entry : table_or(_app ? _app->ai_config : nullptr, AI_CONFIG))
        if (entry.name == key)
            ppm = entry.unit == QLatin1String("ppm");
    _ai_bars.value(key)->setValue(ai_bar_value(*v, ppm));
}

// Draws one analogue output from the model's number and does nothing without one. Called for each
// new reading, and for all outputs when the regulation is reported running.
void PeripheriquesTab::show_ao(const QString &key)
{
    const auto volts = model_number(key);
    if (!volts)
        return;
    // Volts times ten gives the percentage: 4.56 V puts the gauge at 45.6, held within 0 to 100
    // for readings outside 0 to 10 V.
    _ao_gauges.value(key)->setValue(std::clamp(*volts * 10.0, 0.0, 100.0));
    _ao_volts.value(key)->setText(volt_text(*volts));
    // The slider follows readings only while the regulation drives the output. In manual mode it
    // is the user's setting, and moving it at each poll would undo a value chosen but not yet
    // applied.
    if (regulation_running()) {
        QSlider *slider = _ao_sliders.value(key);
        const QSignalBlocker block(slider);
        slider->setValue(clamp_percent(std::nearbyint(*volts * 10.0)));
    }
}

// Puts the widgets back to their state before the first reading. The model is left alone, so
// model_text and model_number still return what it holds.
void PeripheriquesTab::reset_display()
{
    for (auto it = _ai_vals.cbegin(); it != _ai_vals.cend(); ++it) {
        it.value()->setText(kDash);
        it.value()->setStyleSheet(style_ai_value(card_color(it.key())));
    }
    for (QProgressBar *bar : std::as_const(_ai_bars))
        bar->setValue(0);
    for (QLabel *b : std::as_const(_di_badges))
        set_badge(b, kDash, QStringLiteral("off"));
    for (QLabel *b : std::as_const(_do_badges))
        set_badge(b, kDash, QStringLiteral("off"));
    for (ToggleSwitch *sw : std::as_const(_do_switches))
        sw->setOn(false, false);
    for (QSlider *s : std::as_const(_ao_sliders)) {
        // Blocked because the labels are set below in any case, and a slider already at 0 would
        // not signal and so would not reset its label.
        const QSignalBlocker block(s);
        s->setValue(0);
    }
    for (QLabel *l : std::as_const(_ao_volts))
        l->setText(QStringLiteral("0.0 V"));
    for (_GaugeWidget *g : std::as_const(_ao_gauges))
        g->setValue(0);
    set_badge(_regul_badge, kDash, QStringLiteral("off"));
    _regul_switch->setOn(false, false);
    if (_ble_state)
        _ble_state->setText(kDash);
    if (_ble_status)
        _ble_status->clear();
}

// ---------------------------------------------------------------- the controller's state back

void PeripheriquesTab::restore_do(const QString &key)
{
    // Without a reading the switch falls back to off.
    if (ToggleSwitch *sw = _do_switches.value(key))
        sw->setOn(do_on(model_text(key, QStringLiteral("OFF"))));
}

// Unlike show_ao, moves the slider whether or not the regulation runs, because here the user's
// setting was refused or lost and must give way to the known state. Without a reading the slider
// stays where it is.
void PeripheriquesTab::restore_ao(const QString &key)
{
    const auto volts = model_number(key);
    if (!volts)
        return;
    QSlider *slider = _ao_sliders.value(key);
    const QSignalBlocker block(slider);
    slider->setValue(clamp_percent(std::nearbyint(*volts * 10.0)));
    _ao_volts.value(key)->setText(volt_text(*volts));
}

void PeripheriquesTab::restore_regul()
{
    _regul_switch->setOn(regul_shown_on(model_text(QStringLiteral("EtatRegul"), QStringLiteral("OFF"))));
}

// ---------------------------------------------------------------- writes

bool PeripheriquesTab::ask_forcing(bool analogue)
{
    return ask_yes_no(this, QStringLiteral("Régulation active"), forcing_question(analogue));
}

// Sends a switch click to the controller. The switch has already moved, so a refused confirmation
// turns it back; after that, _output_settled corrects it if the write fails.
void PeripheriquesTab::on_do_clicked(const QString &key, bool on)
{
    const PollRow *row = row_of(key);
    // A row without a connector cannot be written, so no job is started.
    if (!row || !row->conn)
        return;
    if (regulation_running() && !ask_forcing(false)) {
        _do_switches.value(key)->setOn(!on);
        return;
    }
    const int conn = *row->conn;
    const int value = on ? 1 : 0;
    // The job gets copies of the connector, value and row and nothing of the tab, so it does not
    // depend on the configuration table while it runs.
    const PollRow checked = *row;
    _runner->run<OutputWrite>(
        [conn, value, checked](DeviceJob &job) {
            OutputWrite w;
            // A missing device gives the same result as a missing reply: answered is false and the
            // read back returns at once with the state unknown.
            w.answered = job.dvk() && job.dvk()->write_peripheral(conn, value, job.tout()).has_value();
            if (!w.answered)
                read_back(job, checked, quint16(value), w);
            return w;
        },
        this, [this, key](OutputWrite w) { _output_settled(key, w, false); });
}

// Ends a digital or analogue output command; analogue selects which widget to restore. An answered
// write needs nothing more here, as the next reading updates the display.
void PeripheriquesTab::_output_settled(const QString &key, const OutputWrite &w, bool analogue)
{
    if (w.answered)
        return;
    // Goes before the restore, which reads the model: the other way round, the widget would be set
    // from the value held before the command. When the read back failed, values is empty and the
    // last known state is used.
    if (_model)
        _model->set_many(w.values);
    // Done after all: a late reply is no failure.
    if (w.held == OutputWrite::Held::Written)
        return;
    // The model signals only changes: without this the switch or the slider could stay wrong for good.
    if (analogue)
        restore_ao(key);
    else
        restore_do(key);
    warn_read_back(QStringLiteral("Erreur pilotage"), QStringLiteral("Sortie %1 : pas de réponse du device.").arg(key),
                   read_back_line(w));
}

void PeripheriquesTab::on_ao_apply(const QString &key)
{
    const PollRow *row = row_of(key);
    if (!row || !row->conn)
        return;
    // A slider step is 100 mV: position 45 sends 4500, and the full range is 0 to 10000. The value
    // is taken before the question, so what is sent is what stood there when the button was
    // pressed.
    const int millivolts = _ao_sliders.value(key)->value() * 100;
    // A refusal leaves the slider alone, so the chosen value can still be applied later.
    if (regulation_running() && !ask_forcing(true))
        return;
    const int conn = *row->conn;
    const PollRow checked = *row;
    _runner->run<OutputWrite>(
        [conn, millivolts, checked](DeviceJob &job) {
            OutputWrite w;
            w.answered = job.dvk() && job.dvk()->write_peripheral(conn, millivolts, job.tout()).has_value();
            if (!w.answered)
                read_back(job, checked, quint16(millivolts), w);
            return w;
        },
        this, [this, key](OutputWrite w) { _output_settled(key, w, true); });
}

// Null when the regulation table has no such row; on_regul_clicked then writes without a read
// back.
const PollRow *PeripheriquesTab::regul_row() const
{
    return table_or(_app ? _app->reg_config : nullptr, REG_CONFIG).find(QStringLiteral("EtatRegul"));
}

// Same order as _output_settled: store what was read back, stop if the command was carried out
// after all, otherwise restore the switch and warn. The argument what names the command in the
// message.
void PeripheriquesTab::_regul_settled(const OutputWrite &w, const QString &what)
{
    if (w.answered)
        return;
    if (_model)
        _model->set_many(w.values);
    if (w.held == OutputWrite::Held::Written)
        return;
    restore_regul();
    warn_read_back(QStringLiteral("Erreur"), what + QStringLiteral(" : pas de réponse."), read_back_line(w));
}

void PeripheriquesTab::on_regul_clicked(bool on)
{
    const PollRow *found = regul_row();
    // Without the row nothing can be read back.
    const std::optional<PollRow> checked = found ? std::optional<PollRow>(*found) : std::nullopt;
    // Only switching off asks for confirmation. A refusal puts the switch back on, and nothing is
    // sent.
    if (!on) {
        if (!ask_yes_no(this, QStringLiteral("Désactiver la régulation"),
                        QStringLiteral("Êtes-vous sûr de vouloir désactiver la régulation ?"))) {
            _regul_switch->setOn(true);
            return;
        }
        _runner->run<OutputWrite>(
            [checked](DeviceJob &job) {
                OutputWrite w;
                w.answered = job.dvk() && job.dvk()->write_variable(REGUL_CONNECTOR, 0, job.tout()).has_value();
                // The word expected is the value just written, 0 here and 1 for the restart below,
                // so a write whose reply was lost still counts as done.
                if (!w.answered && checked)
                    read_back(job, *checked, 0, w);
                return w;
            },
            this, [this](OutputWrite w) { _regul_settled(w, QStringLiteral("Désactivation régulation")); });
        return;
    }

    std::vector<int> outputs;
    // The connectors are collected before the job starts, so that it carries its own list. Outputs
    // without a connector are skipped.
    for (const PollRow &entry : table_or(_app ? _app->ao_config : nullptr, AO_CONFIG))
        if (entry.conn)
            outputs.push_back(*entry.conn);
    _runner->run<OutputWrite>(
        [outputs, checked](DeviceJob &job) {
            OutputWrite w;
            if (!job.dvk())
                return w;
            // Every analogue output back to 0 V first; only the restart itself is checked.
            for (int conn : outputs) {
                // The reply is not looked at, so an output that stays silent does not keep the
                // regulation from being restarted.
                job.dvk()->write_peripheral(conn, 0, job.tout());
                // A pause of 20 ms follows each output and 100 ms more comes before the restart.
                // When a wait returns false the job ends there, without sending the restart.
                if (!job.wait(0.02))
                    return w;
            }
            if (!job.wait(0.1))
                return w;
            w.answered = job.dvk()->write_variable(REGUL_CONNECTOR, 1, job.tout()).has_value();
            if (!w.answered && checked)
                read_back(job, *checked, 1, w);
            return w;
        },
        this, [this](OutputWrite w) { _regul_settled(w, QStringLiteral("Relance régulation")); });
}

void PeripheriquesTab::start_ble_test()
{
    const int channel = _ble_channel->currentData().toInt();
    // checkedId is -1 when no button is checked; shifted left by 14, that would also set bit 15
    // and leave no valid antenna bit, so it is raised to 0, the internal antenna.
    const int antenna = std::max(0, _ble_antenna->checkedId());
    // Packs the word that ble_test_status unpacks: channel 37 with the external antenna gives
    // 0x8000 + 0x4000 + 0x25 = 0xC025.
    const quint16 value = quint16(0x8000 | (antenna << 14) | (channel & 0xFF));
    _runner->run<BleTestWrite>([value](DeviceJob &job) { return write_ble_test(job, value); }, this,
                               [this, value](BleTestWrite w) { _ble_test_settled(w, value); });
}

// Stopping writes a zero word, which clears the test bit together with the antenna and channel.
void PeripheriquesTab::stop_ble_test()
{
    _runner->run<BleTestWrite>([](DeviceJob &job) { return write_ble_test(job, 0); }, this,
                               [this](BleTestWrite w) { _ble_test_settled(w, 0); });
}

// Ends a start or a stop; the test bit of the value sent tells which. The status line is updated
// first in each case, so it is already right while the modal warning is open.
void PeripheriquesTab::_ble_test_settled(const BleTestWrite &w, quint16 value)
{
    const bool start = value & 0x8000;
    if (w.answered) {
        // The reserved title sends the text to the status line in on_warning instead of a message
        // box. The line is built from the word sent, since an answered write is not read back.
        Q_EMIT show_warning(QStringLiteral("__status__"), ble_test_status(value));
        return;
    }
    if (!w.held) {
        // The test may or may not run now: the line no longer says which.
        Q_EMIT show_warning(QStringLiteral("__status__"), QString());
        warn_read_back(QStringLiteral("Erreur"),
                       start ? QStringLiteral("Lancement du mode test BLE : pas de réponse.")
                             : QStringLiteral("Arrêt du mode test BLE : pas de réponse."),
                       read_back_line(std::nullopt));
        return;
    }
    const QString held = ble_test_status(*w.held);
    Q_EMIT show_warning(QStringLiteral("__status__"), held);
    // A stop is done whatever channel the controller kept.
    const bool done = start ? *w.held == value : !(*w.held & 0x8000);
    if (done)
        return;
    warn_read_back(QStringLiteral("Erreur"),
                   start ? QStringLiteral("Impossible de lancer le mode test BLE (pas de réponse).")
                         : QStringLiteral("Impossible d'arrêter le mode test BLE (pas de réponse)."),
                   read_back_line(held));
}

// Shows the failure as the main text and the result of the read back beneath it. exec blocks the
// caller until the box is closed, so callers do their updates first.
void PeripheriquesTab::warn_read_back(const QString &title, const QString &text, const QString &line)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setInformativeText(line);
    // After the informative text, so that it is plain too.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void PeripheriquesTab::on_warning(const QString &title, const QString &message)
{
    // Status texts end here even without a Bluetooth card, so they do not turn into a message box.
    // An empty message clears the line.
    if (title == QLatin1String("__status__")) {
        if (_ble_status)
            _ble_status->setText(message);
        return;
    }
    tab_scaffold::warning_box(this, title, message);
}
