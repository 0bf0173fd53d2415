/*
 * Builds a list of clickable setpoint rows from group 0 of the parameter table and writes the
 * edits to the controller in the background. A click opens the dialog; the accepted raw value goes
 * through the runner to write_parameter_checked, and the result ends in _write_settled, by way of
 * _settle_unknown when the controller gave no answer at all. The labels are filled by _on_value
 * from the model's signal. _model_gen and _pending_epoch let a late result see that the model or
 * the banner changed while it was under way.
 */
#include "params/qt_consignes_tab.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "link/qt_workers.h"
#include "params/param_write_check.h"
#include "params/qt_param_dialogs.h"
#include "params/qt_params_tab.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_styles.h"
#include "shell/tab_model_hook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <map>

namespace {

QString colour_style(const char *colour, const QString &rest)
{
    return QStringLiteral("color: %1; %2").arg(QString::fromLatin1(colour), rest);
}

}  // namespace

ConsignesTab::ConsignesTab(AppCore *core, DataModel *model, DeviceRunner *runner, QWidget *parent)
    : ControlTab(parent), _model(model), _core(core), _runner(runner)
{
    _config = core && core->param_config ? core->param_config : &PARAM_CONFIG;
    // _runner is the plain pointer used for the writes; _own_runner holds ownership and is set
    // only when the caller gave no runner.
    if (!_runner) {
        _own_runner = make_core_runner(core);
        _runner = _own_runner.get();
    }
    // Before the connection: _on_value reads _warn_lbl and _rows, which _build creates.
    _build();
    if (_model)
        connect(_model, &DataModel::value_changed, this, &ConsignesTab::_on_value);
}

// Defined here because the header only declares DeviceRunner, and the unique_ptr needs the
// complete type to delete it.
ConsignesTab::~ConsignesTab() = default;

void ConsignesTab::_build()
{
    setObjectName(QStringLiteral("tab_content"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(12, 8, 12, 8);
    lay->setSpacing(6);

    auto *bar = new QHBoxLayout;
    _warn_lbl = new QLabel(QStringLiteral("⚠  Modifications non sauvegardées"), this);
    _warn_lbl->setStyleSheet(colour_style(C_WARN, QStringLiteral("font-weight: 600; font-size: 11px;")));
    _warn_lbl->hide();
    bar->addWidget(_warn_lbl);
    bar->addStretch(1);
    auto *btn_refresh = new QPushButton(QStringLiteral("🔄 Actualiser"), this);
    btn_refresh->setObjectName(QStringLiteral("btn_refresh"));
    btn_refresh->setProperty("role", QStringLiteral("refresh"));
    auto *btn_save = new QPushButton(QStringLiteral("💾 Enregistrer"), this);
    btn_save->setObjectName(QStringLiteral("btn_save"));
    btn_save->setProperty("role", QStringLiteral("save"));
    connect(btn_refresh, &QPushButton::clicked, this, &ControlTab::refresh_requested);
    connect(btn_save, &QPushButton::clicked, this, &ControlTab::save_requested);
    bar->addWidget(btn_refresh);
    bar->addWidget(btn_save);
    lay->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tab_content"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("tab_content"));
    auto *content_lay = new QVBoxLayout(content);
    content_lay->setContentsMargins(0, 0, 0, 0);
    content_lay->setSpacing(2);
    auto *card = new Card(param_group_title(0).value_or(QString()), content);
    content_lay->addWidget(card);
    content_lay->addStretch(1);

    // Keyed by the number after the first character, so P2 comes before P10, which text order
    // would swap. Of two rows with the same number, emplace keeps the first.
    std::map<int, const ParamRow *> ordered;
    for (const ParamRow &r : *_config)
        if (r.group == 0)
            ordered.emplace(r.code.mid(1).toInt(), &r);
    for (const auto &[number, r] : ordered) {
        Q_UNUSED(number);
        auto *row = new _ClickableRow(card);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(4, 2, 4, 2);
        h->setSpacing(8);
        auto *code_lbl = new QLabel(r->code, row);
        code_lbl->setStyleSheet(colour_style(C_HEADER, QStringLiteral("font-weight: 700; font-size: 12px;")));
        code_lbl->setFixedWidth(48);
        auto *title_lbl = new QLabel(r->title, row);
        title_lbl->setTextFormat(Qt::PlainText);
        title_lbl->setStyleSheet(colour_style(C_SUBTLE, QStringLiteral("font-size: 12px;")));
        title_lbl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *value = new ValueLabel(QStringLiteral("--"), row);
        value->setFixedWidth(110);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The labels let the mouse through, so a click on any of them reaches the row beneath.
        for (QLabel *l : {code_lbl, title_lbl, static_cast<QLabel *>(value)}) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            h->addWidget(l);
        }
        row->setToolTip(_param_tooltip_html(r->code, *r));
        card->layout()->addWidget(row);
        auto *sep = new QFrame(card);
        sep->setFrameShape(QFrame::HLine);
        sep->setFixedHeight(1);
        // The card's own sheet blanks plain lines: paint this one.
        sep->setStyleSheet(QStringLiteral("background: %1; border: none; margin: 0px;").arg(QLatin1String(C_CON_YELL)));
        card->layout()->addWidget(sep);
        _rows.insert(r->code, value);
        _row_frames.insert(r->code, row);
        // The lambda keeps its own copy of the code, since r is gone by the time of a click.
        const QString code = r->code;
        connect(row, &_ClickableRow::clicked, this, [this, code] { _on_row_clicked(code); });
    }
    card->layout()->addStretch(1);
    scroll->setWidget(content);
    lay->addWidget(scroll, 1);
}

void ConsignesTab::set_model(DataModel *model)
{
    hand_tab_model(this, _model, model, _pending_owner, &ConsignesTab::_on_value);
    // A write still under way keeps the former number; its callback finds the difference and
    // returns, so a value from one controller does not land in the model of another.
    ++_model_gen;
}

QHash<QString, QLabel *> ConsignesTab::value_labels() const { return _rows; }

void ConsignesTab::show_pending(bool on)
{
    // Counted also when the visibility stays the same, so that _settle_unknown notices any call
    // made after its own.
    ++_pending_epoch;
    _warn_lbl->setVisible(on);
    if (on)
        _pending_owner.shown(_model);
}

// isHidden, not isVisible: while the tab is not on screen, isVisible is false even with the banner
// on.
bool ConsignesTab::pending_shown() const { return !_warn_lbl->isHidden(); }

void ConsignesTab::_on_value(const QString &key, const QString &text)
{
    if (pending_shown() && _pending_owner.value(key, text))
        show_pending(false);
    // A key without a row here gives a null label and is ignored.
    if (QLabel *l = _rows.value(key))
        l->setText(text);
}

void ConsignesTab::_on_row_clicked(const QString &code)
{
    _ClickableRow *row = _row_frames.value(code);
    if (_selected && _selected != row)
        _selected->setSelected(false);
    _selected = row;
    row->setSelected(true);
    // _edit blocks while its dialog is open, so the row stays highlighted until the box closes;
    // the write itself goes on afterwards without the highlight.
    _edit(code);
    if (row)
        row->setSelected(false);
}

void ConsignesTab::_edit(const QString &code)
{
    const ParamRow *cfg = _config->find(code);
    if (!cfg || !_model)
        return;
    ParamEditDialog::Options opt;
    opt.cancel_text = QStringLiteral("❌  Annuler");
    opt.factory_log_suffix = QStringLiteral(" (consignes)");
    // The dialog starts from the text the model holds. For a numeric row, "--" contains no number,
    // so the field starts at 0, or at the nearest limit if 0 is out of range.
    ParamEditDialog dlg(code, *cfg, _model->get(code, QStringLiteral("--")),
                        core_factory_reader(_core), opt, this);
    // The dialog stores both results just before it accepts, so past this test raw and display
    // describe the same entry.
    if (dlg.exec() != QDialog::Accepted || !dlg.val_int || !dlg.display_val)
        return;
    const int raw = *dlg.val_int;
    const QString display = *dlg.display_val;
    const int gen = _model_gen;
    // No wait cursor for setpoint writes; a logout waits for them.
    RunOptions run_opt;
    run_opt.writes = true;
    run_opt.failure_log = QStringLiteral("Écriture de consigne échouée");
    // The first lambda runs on a worker thread and captures values only; what touches the tab
    // belongs in the second one.
    _runner->run<CheckedWrite>(
        [code, raw](DeviceJob &job) { return write_parameter_checked(job, code, raw); }, this,
        [this, code, raw, display, gen](CheckedWrite w) {
            if (gen != _model_gen)
                return;
            // Only Unknown needs another read: Late and NotTaken already bring back what the
            // controller holds.
            if (w.outcome == CheckedWrite::Outcome::Unknown)
                _settle_unknown(code, raw, display);
            else
                _write_settled(code, display, w);
        },
        run_opt);
}

void ConsignesTab::_settle_unknown(const QString &code, int raw, const QString &display)
{
    // Until the controller is read, the value may be in its working memory:
    // the banner stands for it, so a logout or a close asks.
    const bool was_shown = pending_shown();
    show_pending(true);
    // Taken after show_pending, which moves the epoch on itself; taken before, the comparison in
    // the callback could not succeed.
    const int epoch = _pending_epoch;
    const int gen = _model_gen;
    RunOptions o;
    o.failure_log = QStringLiteral("Relecture de consigne échouée");
    _runner->run<CheckedWrite>(
        [code, raw](DeviceJob &job) { return recheck_parameter(job, code, raw); }, this,
        [this, code, display, gen, was_shown, epoch](CheckedWrite w) {
            if (gen != _model_gen)
                return;
            // Not taken after all: the banner as it was, unless shown or
            // hidden for another reason since.
            if (w.outcome == CheckedWrite::Outcome::NotTaken && !was_shown && epoch == _pending_epoch)
                show_pending(false);
            // A recheck that still ends in Unknown comes through here too: the user is told, the
            // banner stays on and no further job is started.
            _write_settled(code, display, w);
        },
        o);
}

// Ends a write according to its outcome. Answered puts the entered text in the model and shows the
// banner; Late takes the text from the group read again and shows the banner as well; NotTaken and
// Unknown tell the user and return before the banner is touched.
void ConsignesTab::_write_settled(const QString &code, const QString &display, const CheckedWrite &w)
{
    // What the controller holds, when it was read again.
    if (_model)
        _model->set_many(w.readback);
    if (w.outcome != CheckedWrite::Outcome::Answered) {
        // Queued: the box must not open inside the write's completion.
        QPointer<ConsignesTab> self(this);
        const auto outcome = w.outcome;
        const QString what = code + QStringLiteral(" = ") + w.held;
        QMetaObject::invokeMethod(
            this,
            [self, outcome, what] {
                if (self)
                    tell_unanswered_write(self, outcome, what);
            },
            Qt::QueuedConnection);
    }
    if (!w.written())
        return;
    // Answered comes without a readback, so the entered text is set here. After Late, set_many has
    // already put in the controller's own text, which display must not replace.
    if (_model && w.outcome == CheckedWrite::Outcome::Answered)
        _model->set(code, display);
    // Comes after the model updates: their signals run _on_value, which can hide a banner that is
    // already shown.
    show_pending(true);
}
