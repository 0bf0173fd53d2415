/*
 * Shows the parameters as searchable rows grouped in cards, edits a value or an IPv4 pair in a
 * modal dialog and writes the result through device jobs. The outcome of a write decides what
 * follows: an unknown one raises the unsaved-changes banner and is read again once, a refused one
 * drops its undo entry, a written one updates the model, whose value_changed signal refreshes the
 * labels. Completions compare the _model_gen they started with to the current one and leave model,
 * banners and undo stack alone when it differs. Single edits can be undone from a bounded stack;
 * pair edits are not put on it.
 */
#include "params/qt_params_tab.h"
#include "params/params_log.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "params/param_write_check.h"
#include "params/qt_param_dialogs.h"
#include "params/qt_params_codec.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_notifications.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"
#include "shell/tab_model_hook.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>

#include <algorithm>
#include <map>

namespace {

QString esc(const QString &s) { return s.toHtmlEscaped(); }

QPushButton *role_button(const QString &text, const char *role, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    if (role)
        b->setProperty("role", QString::fromLatin1(role));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Entries of a menu label: an "&" would become a mnemonic.
QString menu_text(const QString &s)
{
    QString out = s;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Builds the line of one undo entry for both the rich-text tooltip and the plain menu. Texts are
// escaped only for html, because a menu would show the entities literally. A change of P42 from 10
// to 12 with " : " between gives "P42 : 10 → 12"; an empty new_display leaves out the arrow.
QString entry_line(const _UndoEntry &e, const QString &between, bool html)
{
    const auto f = [html](const QString &s) { return html ? esc(s) : s; };
    QString line = (html ? QStringLiteral("<b>%1</b>") : QStringLiteral("%1")).arg(f(e.name)) + between
                   + f(e.old_display);
    if (!e.new_display.isEmpty())
        line += QStringLiteral(" → ") + f(e.new_display);
    return line;
}

}  // namespace

// ---------------------------------------------------------------- row

_ClickableRow::_ClickableRow(QWidget *parent, const QString &background) : QFrame(parent), _background(background)
{
    setObjectName(QStringLiteral("paramRow"));
    setCursor(Qt::PointingHandCursor);
    _restyle();
}

void _ClickableRow::setSelected(bool on)
{
    // Setting a style sheet makes Qt polish the widget again, so an unchanged state does no work.
    if (_selected == on)
        return;
    _selected = on;
    _restyle();
}

void _ClickableRow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        // The connected handler runs the modal editor, so this call returns only after the dialog
        // has closed.
        Q_EMIT clicked();
        e->accept();
        return;
    }
    QFrame::mousePressEvent(e);
}

void _ClickableRow::enterEvent(QEnterEvent *e)
{
    _hover = true;
    _restyle();
    QFrame::enterEvent(e);
}

void _ClickableRow::leaveEvent(QEvent *e)
{
    _hover = false;
    _restyle();
    QFrame::leaveEvent(e);
}

void _ClickableRow::_restyle()
{
    // Selection wins over hover, so the row being edited keeps its colour when the pointer enters
    // or leaves it.
    const QString bg = _selected ? QString::fromLatin1(C_ECO_LIGHT) : _hover ? QStringLiteral("#bfe4f7")
                                                                             : _background;
    setStyleSheet(style_clickable_row(bg));
}

QString _param_tooltip_html(const QString &code, const ParamRow &cfg)
{
    QStringList lines;
    lines << QStringLiteral("<b>") + esc(code) + QStringLiteral("</b> &mdash; ") + esc(cfg.title);
    if (!cfg.desc.isEmpty())
        lines << esc(cfg.desc);
    lines << QStringLiteral("<b>Plage :</b> ") + esc(cfg.range);
    // The warning is markup already and goes in as it is, while the texts from the table are
    // escaped above.
    if (_is_reboot_param(code))
        lines << QString::fromUtf8(RESTART_WARNING_HTML);
    return lines.join(QStringLiteral("<br>"));
}

// Takes the first integer found anywhere in the text, modulo 65536, so that signed and unsigned
// writings of a word compare equal. Text without digits, or with a number too large for 64 bits,
// gives nothing.
std::optional<quint16> _first_word(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("-?[0-9]+"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong v = m.captured(0).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // The added 65536 lifts a negative remainder: -1 gives 65535, and 65535 gives 131071, then
    // 65535 again.
    return quint16(qlonglong(v % 65536 + 65536) % 65536);
}

// On the caller's thread, not in a job: the dialogs' factory-value button
// waits for the answer, and the configuration tool hands its own connection
// through the same reader.
FactoryReader core_factory_reader(AppCore *core)
{
    // The reader keeps the bare core pointer, so the core must outlive it. The connection is
    // looked up at each call, not when the reader is made.
    return [core](int conn) -> std::optional<quint32> {
        if (!core)
            return std::nullopt;
        // Holding the shared pointer keeps the driver alive for the whole blocking read, even if
        // the core lets go of it meanwhile.
        const std::shared_ptr<DvkDriver> dvk = core->dvk();
        if (!dvk)
            return std::nullopt;
        // Five acknowledgement timeouts, but at least half a second: 0.2 gives 1.0, while 0.05
        // would give 0.25 and is raised to 0.5.
        const double timeout = std::max(0.5, 5.0 * core->_ack_timeout);
        try {
            // An exception becomes an empty result, so the dialogs treat it like a controller that
            // did not answer.
            return dvk->read_parameter_factory_value(conn, timeout);
        } catch (...) {
            return std::nullopt;
        }
    };
}

// ---------------------------------------------------------------- tab

ParametresTab::ParametresTab(AppCore *core, DataModel *model, DeviceRunner *runner, QWidget *parent)
    : ControlTab(parent), _model(model), _core(core), _runner(runner)
{
    // The core's own table wins over the built-in one. Only the pointer is kept, and rows are
    // looked up in it on every edit, so the table has to live as long as the tab.
    _config = core && core->param_config ? core->param_config : &PARAM_CONFIG;
    if (!_runner) {
        // A runner is made and owned here only when the caller passed none; the rest of the class
        // uses _runner in both cases.
        _own_runner = make_core_runner(core);
        _runner = _own_runner.get();
    }
    // Widgets come before the model connection, because _on_value reads the banners without
    // checking that they exist.
    _build();
    if (_model)
        connect(_model, &DataModel::value_changed, this, &ParametresTab::_on_value);
    auto *undo_key = new QShortcut(QKeySequence::Undo, this);
    // Limits Ctrl+Z to when the focus is in this tab or one of its children, so other pages keep
    // their own undo.
    undo_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undo_key, &QShortcut::activated, this, &ParametresTab::undo_last);
}

ParametresTab::~ParametresTab() = default;

// Lays out the toolbar, the three hidden notes, the search field and the scrolling cards. It needs
// _config, from which the rows are made. The refresh, save and factory buttons are merely passed
// on to ControlTab's members of those names; only undo is handled in this class.
void ParametresTab::_build()
{
    setObjectName(QStringLiteral("tab_content"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(12, 8, 12, 8);
    lay->setSpacing(6);

    auto *bar = new QHBoxLayout;
    _warn_lbl = new QLabel(QStringLiteral("⚠️  Modifications non sauvegardées"), this);
    _warn_lbl->setStyleSheet(STYLE_LBL_WARN_INLINE);
    _warn_lbl->hide();
    bar->addWidget(_warn_lbl);
    bar->addStretch(1);
    _btn_undo = role_button(QStringLiteral("↶ Annuler"), nullptr, this);
    _btn_undo->setObjectName(QStringLiteral("btn_undo"));
    // With this policy a right click arrives as customContextMenuRequested, which opens the list
    // of entries; a left click undoes the newest one.
    _btn_undo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_btn_undo, &QPushButton::clicked, this, &ParametresTab::undo_last);
    connect(_btn_undo, &QWidget::customContextMenuRequested, this, &ParametresTab::_show_undo_menu);
    auto *btn_refresh = role_button(QStringLiteral("🔄 Actualiser"), "refresh", this);
    btn_refresh->setObjectName(QStringLiteral("btn_refresh"));
    auto *btn_save = role_button(QStringLiteral("💾 Enregistrer"), "save", this);
    btn_save->setObjectName(QStringLiteral("btn_save"));
    auto *btn_factory = role_button(QStringLiteral("⚠️ Valeurs usine"), "warn", this);
    btn_factory->setObjectName(QStringLiteral("btn_factory_all"));
    connect(btn_refresh, &QPushButton::clicked, this, &ControlTab::refresh_requested);
    connect(btn_save, &QPushButton::clicked, this, &ControlTab::save_requested);
    connect(btn_factory, &QPushButton::clicked, this, &ControlTab::factory_requested);
    for (QPushButton *b : {_btn_undo, btn_refresh, btn_save, btn_factory})
        bar->addWidget(b);
    lay->addLayout(bar);
    _refresh_undo_button();

    _reboot_lbl = new QLabel(QStringLiteral("ℹ️  Certains paramètres nécessitent un redémarrage de l'ORVELA3 pour être "
                                            "appliqués. (P42, P71, P90, P100, P110→P117)"),
                             this);
    _reboot_lbl->setStyleSheet(STYLE_LBL_REBOOT_NOTE);
    _reboot_lbl->setWordWrap(true);
    _reboot_lbl->hide();
    lay->addWidget(_reboot_lbl);

    _silent_lbl = new QLabel(this);
    _silent_lbl->setObjectName(QStringLiteral("silent_groups"));
    _silent_lbl->setTextFormat(Qt::PlainText);
    _silent_lbl->setStyleSheet(STYLE_LBL_WARN_INLINE);
    _silent_lbl->setWordWrap(true);
    _silent_lbl->hide();
    lay->addWidget(_silent_lbl);

    auto *search_row = new QHBoxLayout;
    auto *icon = new QLabel(QStringLiteral("🔍"), this);
    icon->setStyleSheet(STYLE_LBL_ICON_SEARCH);
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("param_search"));
    _search->setPlaceholderText(QStringLiteral("Rechercher un paramètre (nom, description)..."));
    _search->setStyleSheet(STYLE_LINEEDIT_SEARCH);
    _search->setClearButtonEnabled(true);
    connect(_search, &QLineEdit::textChanged, this, &ParametresTab::_apply_search);
    search_row->addWidget(icon);
    search_row->addWidget(_search, 1);
    lay->addLayout(search_row);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tab_content"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("tab_content"));
    auto *cards = new QVBoxLayout(content);
    cards->setContentsMargins(0, 4, 0, 4);
    cards->setSpacing(0);

    // Numeric order, whatever the table's own order.
    std::map<int, const ParamRow *> ordered;
    // Keyed by the number after the first letter, so P9 comes before P10, which a text order would
    // reverse. When two rows share a number, emplace keeps the first.
    for (const ParamRow &r : *_config)
        ordered.emplace(r.code.mid(1).toInt(), &r);
    Card *card = nullptr;
    int group = -1;
    for (const auto &[number, r] : ordered) {
        Q_UNUSED(number);
        // The high half is shown in the row of its low half. It is skipped before the group test,
        // so it cannot open a card of its own.
        if (r->type == QLatin1String("ip_msb"))
            continue;
        // A new card starts whenever the group differs from the previous row's. The codes of a
        // group therefore have to be consecutive in number order: a group that came back later
        // would get a second card, and _cards would hold only that one.
        if (!card || r->group != group) {
            if (card)
                card->layout()->addStretch(1);
            group = r->group;
            card = new Card(QStringLiteral("Groupe %1 — %2").arg(group).arg(param_group_title(group).value_or(QString())),
                            content);
            _cards.insert(group, card);
            cards->addWidget(card);
        }
        _add_row(card, *r);
    }
    if (card)
        card->layout()->addStretch(1);
    cards->addStretch(1);
    scroll->setWidget(content);
    lay->addWidget(scroll, 1);
}

// Builds one clickable row and files it for the other methods: the value label in _rows, the frame
// in _row_frames and the search texts in _index. The code of the low half is the key of a pair in
// _pairs and _row_frames, whereas _rows leads from either half to the same label.
void ParametresTab::_add_row(Card *card, const ParamRow &cfg)
{
    const bool pair = cfg.type == QLatin1String("ip_lsb");
    const QString name = pair ? cfg.code + QLatin1Char('-') + cfg.ip_peer : cfg.code;

    auto *row = new _ClickableRow(card);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(4, 2, 4, 2);
    h->setSpacing(8);
    auto *code_lbl = new QLabel(name, row);
    code_lbl->setStyleSheet(STYLE_LBL_PARAM_NAME);
    code_lbl->setFixedWidth(pair ? 80 : 52);
    auto *title_lbl = new QLabel(cfg.title, row);
    title_lbl->setTextFormat(Qt::PlainText);
    title_lbl->setStyleSheet(STYLE_LBL_PARAM_TITLE);
    title_lbl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Long titles wrap beside the wide value column instead of widening the page.
    title_lbl->setWordWrap(true);
    auto *value = new ValueLabel(QStringLiteral("--"), row);
    value->setMinimumWidth(pair ? 220 : 560);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *l : {code_lbl, title_lbl, static_cast<QLabel *>(value)}) {
        // Presses pass through the labels to the row beneath, which is the widget that emits
        // clicked().
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(l);
    }
    row->setToolTip(_param_tooltip_html(cfg.code, cfg));
    card->layout()->addWidget(row);
    auto *sep = new QFrame(card);
    sep->setFrameShape(QFrame::HLine);
    sep->setFixedHeight(1);
    // The card's own sheet blanks plain lines: paint this one.
    sep->setStyleSheet(STYLE_HSEP_YELLOW + QStringLiteral(" background: %1; border: none;").arg(QLatin1String(C_CON_YELL)));
    card->layout()->addWidget(sep);

    _rows.insert(cfg.code, value);
    _row_frames.insert(cfg.code, row);
    if (pair) {
        _rows.insert(cfg.ip_peer, value);
        _pairs.insert(cfg.code, {cfg.code, cfg.ip_peer});
        // Both halves lead to the low code, so _on_value can redraw the address whichever half
        // changes.
        _pair_of_half.insert(cfg.code, cfg.code);
        _pair_of_half.insert(cfg.ip_peer, cfg.code);
    }
    // Stored in lower case once, so that a search only has to lower the query.
    _index.push_back({cfg.code.toLower(), cfg.title.toLower(), row, sep, cfg.group});
    // Copied because the lambda outlives the cfg reference.
    const QString code = cfg.code;
    connect(row, &_ClickableRow::clicked, this, [this, code] { _on_row_clicked(code); });
}

// ---------------------------------------------------------------- contract

void ParametresTab::set_model(DataModel *model)
{
    // Everything below runs for each hand-over, whichever model comes in. Raising the generation
    // disowns the writes still running: their completions see another number and return early,
    // which matters because their undo ids and banner state belong to the former model.
    hand_tab_model(this, _model, model, _pending_owner, &ParametresTab::_on_value);
    // A restart asked for on one controller is not owed by another.
    if (!_reboot_lbl->isHidden() && _reboot_owner.new_model(_model))
        _reboot_lbl->hide();
    // A new login may reach another controller: no entry may be rewritten there.
    ++_model_gen;
    clear_undo();
}

QHash<QString, QLabel *> ParametresTab::value_labels() const { return _rows; }

void ParametresTab::reset_after_logout() { clear_undo(); }

void ParametresTab::show_pending(bool on)
{
    // Counts every call, even one that leaves the banner as it was. A pending recheck compares the
    // number to learn whether anyone else has shown or hidden the banner since.
    ++_pending_epoch;
    _warn_lbl->setVisible(on);
    if (on)
        _pending_owner.shown(_model);
}

// isHidden() reflects only the label's own state. isVisible() would also be false while the whole
// tab is not on screen, and the banner would then seem gone.
bool ParametresTab::pending_shown() const { return !_warn_lbl->isHidden(); }

void ParametresTab::_on_value(const QString &key, const QString &text)
{
    // The owner objects decide whether this value ends a banner. Since any model update can take
    // this path, code that both updates the model and wants the banner has to raise it afterwards.
    if (pending_shown() && _pending_owner.value(key, text))
        show_pending(false);
    if (!_reboot_lbl->isHidden() && _reboot_owner.value(key, text))
        _reboot_lbl->hide();
    const auto pair = _pair_of_half.constFind(key);
    if (pair != _pair_of_half.constEnd()) {
        // The incoming text is only one half, so the address is rebuilt from both halves in the
        // model.
        _rows.value(*pair)->setText(_pair_text(*pair));
        return;
    }
    // The model may announce keys that have no row here; the lookup then gives null and nothing is
    // drawn.
    if (QLabel *l = _rows.value(key))
        l->setText(text);
}

// Joins both halves from the model into one address. A half without a text in the model counts as
// 0, while a half whose text holds no integer turns the whole address into "--".
QString ParametresTab::_pair_text(const QString &low_code) const
{
    const auto it = _pairs.constFind(low_code);
    if (it == _pairs.constEnd() || !_model)
        return QStringLiteral("--");
    const auto low = _first_word(_model->get(it->first, QStringLiteral("0")));
    const auto high = _first_word(_model->get(it->second, QStringLiteral("0")));
    if (!low || !high)
        return QStringLiteral("--");
    return _ip_from_halves(*high, *low);
}

// ---------------------------------------------------------------- search

void ParametresTab::_apply_search(const QString &text)
{
    const QString q = text.trimmed().toLower();
    QHash<int, bool> any;
    for (const SearchEntry &e : _index) {
        // Substring match on code or title, so "p11" finds P11 as well as P110 to P117. A blank
        // query matches everything and brings all rows back.
        const bool show = q.isEmpty() || e.code.contains(q) || e.title.contains(q);
        e.row->setVisible(show);
        e.separator->setVisible(show);
        // Collects whether any row of the group matched; a card with no match is hidden below,
        // title included.
        any[e.group] = any.value(e.group) || show;
    }
    for (auto it = _cards.constBegin(); it != _cards.constEnd(); ++it)
        it.value()->setVisible(any.value(it.key()));
}

// ---------------------------------------------------------------- edits

void ParametresTab::_on_row_clicked(const QString &code)
{
    _ClickableRow *row = _row_frames.value(code);
    if (_selected && _selected != row)
        _selected->setSelected(false);
    _selected = row;
    row->setSelected(true);
    // Both editors block in the dialog's exec(), so the row stays highlighted while the dialog is
    // open. The write itself is finished later by the runner's completion.
    if (_pairs.contains(code))
        _edit_pair(code);
    else
        _edit_param(code);
    if (row)
        row->setSelected(false);
}

// Edits one row in a modal dialog and starts the write. The undo entry is pushed before the write,
// so that the completion can correct or remove it by its id.
void ParametresTab::_edit_param(const QString &code)
{
    const ParamRow *cfg = _config->find(code);
    if (!cfg || !_model)
        return;
    ParamEditDialog::Options opt;
    if (cfg->type == QLatin1String("map"))
        opt.panel_spacing = 12;
    opt.factory_log_suffix = QStringLiteral(" (params)");
    const QString current = _model->get(code, QStringLiteral("--"));
    ParamEditDialog dlg(code, *cfg, current, core_factory_reader(_core), opt,
                        this);
    // exec() runs an event loop in which the model can be replaced or taken away, hence the second
    // check of _model.
    if (dlg.exec() != QDialog::Accepted || !dlg.val_int || !dlg.display_val || !_model)
        return;
    const int raw = *dlg.val_int;
    // Read again after the dialog, because a refresh may have changed the value while it was open;
    // undo has to restore the latest one.
    const QString old_text = _model->get(code, QString());
    const auto old_raw = _display_to_raw(old_text, *cfg);
    quint64 undo_id = 0;
    // Compared as words, since the dialog gives -5 where the old word is 65531. An id of 0 means
    // no entry: the old text had no raw value, or the word is unchanged. The write is made in
    // either case.
    if (old_raw && *old_raw != quint16(raw & 0xFFFF))
        undo_id = _push_undo({code, cfg->conn, *old_raw, old_text, *dlg.display_val, 0});
    _write(*cfg, raw, *dlg.display_val, undo_id);
}

namespace {

// The wait cursor is the runner's: popped when the job ends, also when its
// result is dropped for a former connection. A logout waits for these writes.
RunOptions busy_write()
{
    RunOptions o;
    o.busy_cursor = true;
    o.writes = true;
    o.failure_log = QStringLiteral("Écriture de paramètre échouée");
    return o;
}

}  // namespace

void ParametresTab::_tell_unanswered(CheckedWrite::Outcome outcome, const QString &what)
{
    if (outcome == CheckedWrite::Outcome::Answered)
        return;
    // A late write did reach the controller, so it is reported to the user but does not count as
    // failed.
    if (outcome != CheckedWrite::Outcome::Late)
        Q_EMIT _write_failed();
    // Queued: the box must not open inside the write's completion.
    QPointer<ParametresTab> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, outcome, what] {
            if (self)
                tell_unanswered_write(self, outcome, what);
        },
        Qt::QueuedConnection);
}

// Hands a checked write to the runner. The job works on copies of code and raw and does not touch
// the tab; all changes to widgets, model and undo stack are made in the completion.
void ParametresTab::_write(const ParamRow &cfg, int raw, const QString &display, quint64 undo_id)
{
    const QString code = cfg.code;
    const int gen = _model_gen;
    _runner->run<CheckedWrite>(
        [code, raw](DeviceJob &job) { return write_parameter_checked(job, code, raw); }, this,
        [this, code, raw, display, undo_id, gen](CheckedWrite w) {
            // Emitted before the generation test, so listeners learn that the write ended even
            // when its result is dropped.
            Q_EMIT _write_finished();
            if (gen != _model_gen)
                return;
            // An unknown outcome keeps the undo entry until the second read has settled whether
            // the value was taken.
            if (w.outcome == CheckedWrite::Outcome::Unknown)
                _settle_unknown(code, raw, display, undo_id);
            else
                _write_settled(code, display, undo_id, w);
        },
        busy_write());
}

void ParametresTab::_settle_unknown(const QString &code, int raw, const QString &display, quint64 undo_id)
{
    // Until the controller is read, the value may be in its working memory:
    // the banner stands for it, so a logout or a close asks.
    const bool was_shown = pending_shown();
    show_pending(true);
    // Taken after show_pending(true), which raises the counter itself; a number taken before it
    // would never match in the completion.
    const int epoch = _pending_epoch;
    const int gen = _model_gen;
    RunOptions o;
    o.failure_log = QStringLiteral("Relecture de paramètre échouée");
    // This job only reads, so it runs without the busy cursor and the writes flag of busy_write().
    _runner->run<CheckedWrite>(
        [code, raw](DeviceJob &job) { return recheck_parameter(job, code, raw); }, this,
        [this, code, display, undo_id, gen, was_shown, epoch](CheckedWrite w) {
            if (gen != _model_gen)
                return;
            // Not taken after all: the banner as it was, unless shown or
            // hidden for another reason since.
            if (w.outcome == CheckedWrite::Outcome::NotTaken && !was_shown && epoch == _pending_epoch)
                show_pending(false);
            // The recheck is not repeated: whatever it found, a second unknown included, is
            // settled here.
            _write_settled(code, display, undo_id, w);
        },
        o);
}

// Common end of an edit, reached directly or after a recheck. The order matters: first the words
// read back, then the undo entry and the model text, and the banners last, because _on_value may
// hide them while the model is being updated.
void ParametresTab::_write_settled(const QString &code, const QString &display, quint64 undo_id,
                                   const CheckedWrite &w)
{
    // What the controller holds, when it was read again.
    if (_model)
        _model->set_many(w.readback);
    // The old value was not replaced, so there is nothing to undo and the entry goes.
    if (!w.written()) {
        _remove_undo(undo_id);
        _tell_unanswered(w.outcome, code + QStringLiteral(" = ") + w.held);
        return;
    }
    // For a late write the model already has its text from the readback, so the typed text is not
    // set; the undo entry takes the held text too, to show what was really stored.
    if (w.outcome == CheckedWrite::Outcome::Late) {
        _set_undo_new_display(undo_id, w.held);
        _tell_unanswered(w.outcome, code + QStringLiteral(" = ") + w.held);
    } else if (_model) {
        _model->set(code, display);
    }
    show_pending(true);
    if (_is_reboot_param(code))
        _show_reboot_banner();
}

// Edits an address shown as one row but stored as two words. Only halves that differ are queued,
// and PairWrite carries the progress through the chain of jobs that follows.
void ParametresTab::_edit_pair(const QString &low_code)
{
    const auto names = _pairs.value(low_code);
    const ParamRow *low = _config->find(names.first);
    const ParamRow *high = _config->find(names.second);
    if (!low || !high || !_model)
        return;
    IpPairDialog dlg(*low, *high, _pair_text(low_code), core_factory_reader(_core),
                     this);
    if (dlg.exec() != QDialog::Accepted || !dlg.octets || !_model)
        return;
    const auto &o = *dlg.octets;
    const quint16 new_high = quint16(o[0] * 256 + o[1]);
    const quint16 new_low = quint16(o[2] * 256 + o[3]);
    // A half whose text holds no number counts as changed.
    const auto old_low = _first_word(_model->get(low->code, QStringLiteral("0")));
    const auto old_high = _first_word(_model->get(high->code, QStringLiteral("0")));

    PairWrite p;
    p.low = low->code;
    p.high = high->code;
    p.gen = _model_gen;
    // The low half first; a half not written stops before the next.
    if (!old_low || *old_low != new_low)
        p.halves.emplace_back(p.low, new_low);
    if (!old_high || *old_high != new_high)
        p.halves.emplace_back(p.high, new_high);
    // With no changed half the job loop does not run, and _pair_finished returns without banner or
    // message.
    _write_pair(p);
}

// What one job learnt of the halves it wrote or read again.
struct ParametresTab::PairStep
{
    // Also the amount by which _pair_step_done advances p.done, so it must count only halves
    // written without a gap.
    size_t written = 0;  // halves written, from the first of the job
    std::vector<std::pair<QString, quint16>> answered;
    bool late = false;
    // Answered when every half of the job was written.
    CheckedWrite::Outcome stop = CheckedWrite::Outcome::Answered;
    DataUpdates readback;

    // Adds the outcome of one half. The readback is kept even for a half that was not written,
    // since it shows what the controller holds. A late half is left out of answered: its text
    // comes from the readback, not from the word that was sent.
    void add(const CheckedWrite &w, const std::pair<QString, quint16> &half)
    {
        readback += w.readback;
        if (!w.written()) {
            stop = w.outcome;
            return;
        }
        ++written;
        if (w.outcome == CheckedWrite::Outcome::Answered)
            answered.push_back(half);
        else
            late = true;
    }
};

void ParametresTab::_write_pair(const PairWrite &p)
{
    const auto halves = p.halves;
    // The job resumes at the first half not yet written, so a half that the recheck found in place
    // is not sent twice.
    const size_t from = p.done;
    _runner->run<PairStep>(
        [halves, from](DeviceJob &job) {
            PairStep s;
            // The first half that is not written sets stop and ends the loop, which leaves the
            // following one untouched.
            for (size_t i = from; i < halves.size() && s.stop == CheckedWrite::Outcome::Answered; ++i)
                s.add(write_parameter_checked(job, halves[i].first, halves[i].second), halves[i]);
            return s;
        },
        this,
        [this, p](PairStep s) {
            Q_EMIT _write_finished();
            _pair_step_done(p, s, false);
        },
        busy_write());
}

void ParametresTab::_recheck_pair(const PairWrite &p)
{
    // p.done counts the written halves, so it is also the index of the half whose write stayed
    // unknown.
    const auto half = p.halves[p.done];
    RunOptions o;
    o.failure_log = QStringLiteral("Relecture de paramètre échouée");
    _runner->run<PairStep>(
        [half](DeviceJob &job) {
            PairStep s;
            s.add(recheck_parameter(job, half.first, half.second), half);
            return s;
        },
        this, [this, p](PairStep s) { _pair_step_done(p, s, true); }, o);
}

// Picks the next step after a write or a recheck: read an unknown half again, write the remaining
// one, or finish. For example, low answered and high unknown gives done 1 and a recheck of
// halves[1]; if that is late, done becomes 2 and the pair finishes as written but late.
void ParametresTab::_pair_step_done(PairWrite p, const PairStep &s, bool rechecked)
{
    if (p.gen != _model_gen)
        return;
    // What the controller holds, when it was read again.
    if (_model) {
        _model->set_many(s.readback);
        // Stored as an unsigned number, such as "2560"; _first_word reads signed and unsigned
        // texts alike. The readback goes in first, so an answered half ends with the word just
        // sent.
        for (const auto &[code, word] : s.answered)
            _model->set(code, QString::number(word));
    }
    p.done += s.written;
    p.late = p.late || s.late;
    if (p.done > 0)
        _show_reboot_banner();
    // The rechecked flag stops a half that is still unknown from being read over and over; it goes
    // on to _pair_finished instead.
    if (s.stop == CheckedWrite::Outcome::Unknown && !rechecked) {
        // Until the controller is read, the half may be in its working
        // memory: the banner stands for it, so a logout or a close asks.
        if (p.banner_epoch < 0)
            p.banner_was_shown = pending_shown();
        show_pending(true);
        // Taken after the call that raised the counter. The earlier visibility is recorded only
        // while banner_epoch is negative: when a second half is unknown as well, the banner on
        // screen is this edit's own and says nothing about the state before it.
        p.banner_epoch = _pending_epoch;
        _recheck_pair(p);
        return;
    }
    // A half found written late by the later read: on with the next one.
    if (s.stop == CheckedWrite::Outcome::Answered && p.done < p.halves.size()) {
        _write_pair(p);
        return;
    }
    _pair_finished(p, s.stop);
}

// Ends a pair edit with its label, banner and message. One written half is enough to keep the
// banner, because the controller's address has then changed, even if the other half failed.
void ParametresTab::_pair_finished(const PairWrite &p, CheckedWrite::Outcome stop)
{
    const QString what = p.low + QLatin1Char('-') + p.high + QStringLiteral(" = ") + _pair_text(p.low);
    if (p.done > 0) {
        _rows.value(p.low)->setText(_pair_text(p.low));
        show_pending(true);
    } else if (stop == CheckedWrite::Outcome::NotTaken && !p.banner_was_shown && p.banner_epoch == _pending_epoch) {
        show_pending(false);  // not taken after all, and nothing shown or hidden since
    }
    if (stop == CheckedWrite::Outcome::Answered) {
        // All halves are in place; the user is told only when one of them was confirmed late.
        if (p.late)
            _tell_unanswered(CheckedWrite::Outcome::Late, what);
        return;
    }
    // Past this branch p.done is 1, as there are at most two halves and one of them stopped:
    // halves[0] was written and halves[1] is the one named as unanswered.
    if (p.done == 0) {
        _tell_unanswered(stop, what);
        return;
    }
    // The controller holds the first half.
    const QString text = QStringLiteral("Écriture partielle de l'adresse : %1 écrit, %2 sans réponse du device.")
                             .arg(p.halves[0].first, p.halves[p.done].first);
    QPointer<ParametresTab> self(this);
    // Queued for the same reason as in _tell_unanswered: the box must wait until the completion
    // has returned.
    QMetaObject::invokeMethod(
        this,
        [self, stop, what, text] {
            if (self)
                tell_unanswered_write(self, stop, what, text);
        },
        Qt::QueuedConnection);
}

// Replaces the note with the result of the latest read: groups 2 and 5 give "2, 5" in the text,
// and an empty list hides the note.
void ParametresTab::show_silent_groups(const QList<int> &groups)
{
    if (groups.isEmpty()) {
        _silent_lbl->hide();
        return;
    }
    QStringList names;
    for (int g : groups)
        names << QString::number(g);
    _silent_lbl->setText(QStringLiteral("⚠️  Sans réponse à la dernière lecture : groupe(s) %1 — valeurs affichées non "
                                        "actualisées.")
                             .arg(names.join(QStringLiteral(", "))));
    _silent_lbl->show();
}

void ParametresTab::_show_reboot_banner()
{
    _reboot_lbl->show();
    // Remembers the model the note was raised for, which set_model and _on_value consult before
    // hiding it.
    _reboot_owner.shown(_model);
}

// ---------------------------------------------------------------- undo

quint64 ParametresTab::_push_undo(_UndoEntry entry)
{
    // Entries are found by id, not by position, because the stack can grow, shrink or be cleared
    // while a write is running. The id passed in by the caller is overwritten.
    entry.id = _next_undo_id++;
    _undo.push_back(entry);
    // The oldest entry goes first. A write still holding its id then finds no match, and removing
    // or renaming it does nothing.
    while (int(_undo.size()) > UNDO_MAX)
        _undo.erase(_undo.begin());
    _refresh_undo_button();
    return entry.id;
}

void ParametresTab::_remove_undo(quint64 id)
{
    // 0 is what _edit_param passes when it pushed no entry.
    if (id == 0)
        return;
    _undo.erase(std::remove_if(_undo.begin(), _undo.end(), [id](const _UndoEntry &e) { return e.id == id; }),
                _undo.end());
    _refresh_undo_button();
}

void ParametresTab::_set_undo_new_display(quint64 id, const QString &text)
{
    for (_UndoEntry &e : _undo)
        if (id != 0 && e.id == id)
            e.new_display = text;
    _refresh_undo_button();
}

void ParametresTab::clear_undo()
{
    _undo.clear();
    _refresh_undo_button();
}

void ParametresTab::_refresh_undo_button()
{
    _btn_undo->setEnabled(!_undo.empty());
    if (_undo.empty()) {
        _btn_undo->setToolTip(QStringLiteral("Annuler la dernière écriture de paramètre (Ctrl+Z)"));
        return;
    }
    QStringList lines;
    // Newest first, the order in which undo works. The marker stands on the entry that the next
    // click takes, and the other lines are padded with non-breaking spaces, since html collapses
    // ordinary ones.
    for (auto it = _undo.rbegin(); it != _undo.rend(); ++it)
        lines << (it == _undo.rbegin() ? QStringLiteral("▸ ") : QStringLiteral("\u00a0\u00a0"))
                     + entry_line(*it, QStringLiteral(" : "), true);
    // The counts are filled in before the lines are appended, so a "%1" inside a parameter's text
    // is not taken for a placeholder.
    _btn_undo->setToolTip(QStringLiteral("<b>Pile d'annulation</b> (%1/%2) — clic pour annuler la 1ʳᵉ, clic droit pour "
                                         "la liste<br><span style='color:#3a6b8a;font-size:10px;'>▸ prochaine "
                                         "annulation (Ctrl+Z)</span><br>")
                              .arg(_undo.size())
                              .arg(UNDO_MAX)
                          + lines.join(QStringLiteral("<br>")));
}

// Lists the entries newest first, numbered from 1. Choosing one undoes it and all newer ones: the
// third line undoes three entries, because an older value is reached only by going back through
// the later ones.
QMenu *ParametresTab::_build_undo_menu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    int position = 1;
    for (auto it = _undo.rbegin(); it != _undo.rend(); ++it, ++position) {
        QAction *a = menu->addAction(menu_text(QStringLiteral("%1. ").arg(position)
                                               + entry_line(*it, QStringLiteral(" : "), false)));
        // position is captured by value, as the loop goes on changing it.
        connect(a, &QAction::triggered, this, [this, position] { undo_many(position); });
    }
    menu->addSeparator();
    QAction *clear = menu->addAction(QStringLiteral("Vider la pile (sans réécrire)"));
    connect(clear, &QAction::triggered, this, &ParametresTab::clear_undo);
    return menu;
}

void ParametresTab::_show_undo_menu(const QPoint &pos)
{
    if (_undo.empty())
        return;
    QMenu *menu = _build_undo_menu(this);
    // popup() returns at once, so the menu cannot be deleted here and frees itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(_btn_undo->mapToGlobal(pos));
}

void ParametresTab::undo_last() { _undo_one(0); }

// Undoes up to k entries, one after another: 3 starts the newest with two left in the chain. Zero
// or a negative k does nothing.
void ParametresTab::undo_many(int k)
{
    if (k > 0)
        _undo_one(k - 1);
}

// Takes the newest entry and writes its old word back, with the same recheck as an edit.
// chain_left travels through the completions, because the next entry may start only once this one
// has settled.
void ParametresTab::_undo_one(int chain_left)
{
    if (_undo.empty())
        return;
    const _UndoEntry entry = _undo.back();
    // Removed before the write starts, so another Ctrl+Z in the meantime takes the next entry
    // rather than this one again. A failed write puts it back.
    _undo.pop_back();
    _refresh_undo_button();
    const ParamRow *cfg = _config->find(entry.name);
    // Decoded afresh from the raw word, so text and word agree; a name without a row gives an
    // empty text, which the toast shows as "?".
    const QString target = cfg ? _decode_param(entry.old_raw, *cfg) : QString();
    const int gen = _model_gen;
    const QString code = entry.name;
    const int old_raw = entry.old_raw;
    _runner->run<CheckedWrite>(
        [code, old_raw](DeviceJob &job) { return write_parameter_checked(job, code, old_raw); }, this,
        [this, entry, target, gen, chain_left, code, old_raw](CheckedWrite w) {
            Q_EMIT _write_finished();
            if (gen != _model_gen)
                return;
            if (w.outcome != CheckedWrite::Outcome::Unknown) {
                _undo_settled(entry, target, chain_left, w);
                return;
            }
            // As for an edit: the banner until the controller is read again.
            const bool was_shown = pending_shown();
            show_pending(true);
            const int epoch = _pending_epoch;
            RunOptions o;
            o.failure_log = QStringLiteral("Relecture de paramètre échouée");
            _runner->run<CheckedWrite>(
                [code, old_raw](DeviceJob &job) { return recheck_parameter(job, code, old_raw); }, this,
                [this, entry, target, gen, chain_left, was_shown, epoch](CheckedWrite later) {
                    if (gen != _model_gen)
                        return;
                    // Same rule as for an edit: the banner goes only if this undo raised it and
                    // nobody has touched it since.
                    if (later.outcome == CheckedWrite::Outcome::NotTaken && !was_shown && epoch == _pending_epoch)
                        show_pending(false);
                    _undo_settled(entry, target, chain_left, later);
                },
                o);
        },
        busy_write());
}

void ParametresTab::_undo_settled(const _UndoEntry &entry, const QString &target, int chain_left,
                                  const CheckedWrite &w)
{
    if (_model)
        _model->set_many(w.readback);
    const QString what = entry.name + QStringLiteral(" = ") + w.held;
    if (!w.written()) {
        // Back on top, with what the controller holds; the rest of a
        // chain is not tried.
        _UndoEntry back = entry;
        // Only a refused write changes the entry's new text, to the value still held; with another
        // outcome the earlier text stays.
        if (w.outcome == CheckedWrite::Outcome::NotTaken)
            back.new_display = w.held;
        _undo.push_back(back);
        // An edit made while the undo was running may have filled the stack, so putting the entry
        // back can exceed the limit.
        while (int(_undo.size()) > UNDO_MAX)
            _undo.erase(_undo.begin());
        _refresh_undo_button();
        _tell_unanswered(w.outcome, what);
        return;
    }
    _tell_unanswered(w.outcome, what);
    // A late write takes its model text from the readback above instead.
    if (_model && w.outcome == CheckedWrite::Outcome::Answered)
        _model->set(entry.name, target);
    // Undoing is itself a write that has not been saved, so the banner appears even when the old
    // value is back. It follows the model updates, which may hide it.
    show_pending(true);
    try {
        // The three-argument arg() fills all places in one pass, so a "%2" inside a value is left
        // alone. The toast is only a courtesy: if it throws, the error is logged and the chain
        // goes on.
        show_toast(window(),
                   QStringLiteral("↶ %1 : %2 → %3")
                       .arg(entry.name, entry.new_display.isEmpty() ? QStringLiteral("?") : entry.new_display,
                            target.isEmpty() ? QStringLiteral("?") : target),
                   QStringLiteral("info"), 2500);
    } catch (...) {
        params_log().exception(QStringLiteral("Affichage toast d'annulation échoué"));
    }
    // The next undo starts only here, after a successful write; an emptied stack ends the chain
    // early.
    if (chain_left > 0)
        _undo_one(chain_left - 1);
}
