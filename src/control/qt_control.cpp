#include "control/qt_control.h"
#include "control/control_log.h"
#include "configfile/qt_config_import.h"
#include "configfile/qt_config_io.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"

#include "control/qt_comm.h"
#include "control/qt_description_dialog.h"
#include "control/qt_events.h"
#include "control/qt_info.h"
#include "control/qt_tab_table.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "shell/qt_screen_fit.h"
#include "shell/qt_help.h"
#include "shell/qt_laid_out_label.h"
#include "shell/qt_settings.h"
#include "shell/qt_steady_slot.h"
#include "shell/qt_styles.h"
#include "shell/qt_tab_contract.h"
#include "shell/qt_menu_keys.h"
#include "shell/qt_utils.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// What a tab's apply may touch of the window.
class ControlWindow::Host : public TabHost
{
public:
    explicit Host(ControlWindow &w) : m_w(w) {}
    DataModel *model() const override { return m_w._model; }
    void show_description(const QString &text) override { m_w._show_description(text); }
    void show_serial(const QString &text) override { m_w._show_serial(text); }

private:
    ControlWindow &m_w;
};

// ---------------------------------------------------------------- construction

ControlWindow::ControlWindow(std::shared_ptr<AppCore> app_core, const QString &mode, bool auto_connect,
                             QWidget *parent)
    : QMainWindow(parent), _app(std::move(app_core)), _auto_connect(auto_connect)
{
    Q_ASSERT(_app);
    // One link mode, the core's: the window is opened for this one.
    _app->set_link_mode(link_mode_from_text(mode));
    // 1. the connection: channel, runner, poll thread, worker and timer
    _session = std::make_unique<ControlSession>(_app);
    _host = std::make_unique<Host>(*this);
    connect(_session.get(), &ControlSession::cycle_queued, this, [this] {
        _set_indicator(PollLight::Busy);
        _sb_status->setText(QStringLiteral("Actualisation…"));
        _paint_poll_step();
    });
    // Shown before the session goes on with the result's history.
    connect(_session.get(), &ControlSession::poll_shown, this, &ControlWindow::_show_poll_result,
            Qt::DirectConnection);
    // Painted once the result's handling is over, the next cycle armed.
    connect(_session.get(), &ControlSession::report_handled, this, [this] {
        if (std::exchange(_poll_paint_due, false))
            _paint_poll_step();
    });

    // 2. model
    _model = new DataModel(this);

    // 3. window
    setWindowTitle(QStringLiteral("ORVELA3 — Supervision et configuration"));
    setMinimumSize(1200, 700);
    setStyleSheet(QSS());
    const QString icon = QCoreApplication::applicationDirPath() + QStringLiteral("/FELDRY_icon.png");
    if (QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));

    // 4. signals
    _connect_channel();

    // 5. central area
    auto *central = new QWidget(this);
    auto *col = new QVBoxLayout(central);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _build_header(central, col);
    col->addSpacing(4);
    _build_tabs(col);
    // A logout or a close waits for the time-program changes under way.
    _session->set_sequences([this] { return _timeprog_sequences(); });
    // And for what those changes then ask the user.
    _session->set_box_shown([this] { return _own_box_awaits_answer(); });
    setCentralWidget(central);

    // 6. menus, status bar, access level, shortcuts, geometry
    _build_menus();
    _build_statusbar();
    _apply_access_level();
    _install_shortcuts();
    restore_geometry(this, QStringLiteral("ControlWindow"));
    fit_to_screen(this, true);

    // 7. displays
    _reset_display();

    // 8. overlay
    if (_auto_connect) {
        _show_loading_overlay();
        _start_init_later();
    } else {
        _show_login_overlay();
    }
}

ControlWindow::~ControlWindow()
{
    _session->window_gone();
    // An import's threads use the tabs: they end before the tabs go.
    wait_config_imports(this);
    // Device jobs still running see their connection stale and end on their
    // own; none of them touches the window or its tabs.
}

// The status bar's poll light: the same glyph in one colour per state, painted
// by the label itself, so a new state is a repaint and never a new style.
class ControlWindow::PollLamp : public LaidOutLabel
{
public:
    explicit PollLamp(QWidget *parent) : LaidOutLabel(QStringLiteral("●"), parent)
    {
        // Polished once: the window's own sheet would give it a smaller font.
        setStyleSheet(QStringLiteral("QLabel { font-size: 16px; }"));
    }
    void set_look(const QColor &color, int side_padding)
    {
        if (color == m_color && side_padding == m_padding)
            return;
        m_color = color;
        if (side_padding != m_padding) {
            m_padding = side_padding;
            updateGeometry();
        }
        update();
    }
    QSize sizeHint() const override { return QLabel::sizeHint() + QSize(2 * m_padding, 0); }
    QSize minimumSizeHint() const override { return QLabel::minimumSizeHint() + QSize(2 * m_padding, 0); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(m_color);
        draw_text(p, contentsRect().adjusted(m_padding, 0, -m_padding, 0));
    }

private:
    QColor m_color;
    int m_padding = 0;
};

void ControlWindow::_connect_channel()
{
    // The reports that are the window's to show; the session drops those of
    // a former connection and handles its poll cycles and job results itself.
    ControlSession *s = _session.get();
    s->on_report(&ControlSession::info_reported, this,
                 [this](const QString &t, const QString &m) { _box(QMessageBox::Information, t, m, QMessageBox::Ok); });
    s->on_report(&ControlSession::warning_reported, this,
                 [this](const QString &t, const QString &m) { _box(QMessageBox::Warning, t, m, QMessageBox::Ok); });
    s->on_report(&ControlSession::apply_reported, this,
                 [this](const QString &key, const QVariantMap &data) { _apply_tab_data(key, data); });
    s->on_report(&ControlSession::store_reported, this, [this](bool answered) { _store_done(answered); });
    s->on_report(&ControlSession::factory_reported, this, [this](bool answered) { _factory_done(answered); });
    s->on_report(&ControlSession::init_reported, this,
                 [this](const QString &serial, const QString &desc) { _on_init_done(serial, desc); });
    s->on_report(&ControlSession::load_errors_reported, this,
                 [this](const QStringList &labels) { _on_load_errors(labels); });
    s->on_report(&ControlSession::progress_reported, this,
                 [this](int pct, const QString &text) { _on_progress(pct, text); });
    s->on_report(&ControlSession::loading_done_reported, this, [this] { _on_loading_done(); });
    s->on_report(&ControlSession::status_reported, this, [this](const QString &text) { _on_status_change(text); });
    connect(s, &ControlSession::link_failed, this, [this](bool network) {
        if (network)
            _on_poll_error_network();
        else
            _on_poll_error_comm();
    });
}

ControlTab *ControlWindow::tab(int index) const
{
    return qobject_cast<ControlTab *>(_tabs->widget(index));
}

void ControlWindow::_build_header(QWidget *central, QVBoxLayout *layout)
{
    auto *header = new HeaderFrame(40, 60, 5, QStringLiteral("assets/FELDRY_icon_logo.svg"), central);
    QHBoxLayout *row = header->content_layout;
    row->setSpacing(12);

    _hdr_title = new QLabel(QStringLiteral("🖥️ SUPERVISION ET CONFIGURATION"), header);
    _hdr_title->setStyleSheet(STYLE_LBL_HEADER_TITLE);
    _hdr_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(_hdr_title, 1);

    const QString ground = QStringLiteral("background: rgba(7,79,130,0.55); border: 1px solid rgba(255,255,255,0.25);"
                                          " border-radius: 6px;");
    auto *badges = new QHBoxLayout();
    badges->setSpacing(6);
    _hdr_desc = new _ClickableHeaderLabel(QStringLiteral("--"), header);
    _hdr_desc->setTextFormat(Qt::PlainText);
    _hdr_desc->setToolTip(QStringLiteral("Modifier la description du contrôleur"));
    _hdr_desc->setStyleSheet(
        QStringLiteral("QLabel { %1 color: %2; font-size: 17px; font-weight: 700; padding: 0 12px; }"
                       " QLabel:hover { background: rgba(13,136,211,0.85); border: 1px solid rgba(255,255,255,0.55); }")
            .arg(ground, colors::con_yell.name()));
    _hdr_dt = new _HeaderDateLabel(QStringLiteral("--/--/--\n--:--:--"), header);
    _hdr_sn = new QLabel(QStringLiteral("SN: --"), header);
    const QString small = QStringLiteral("QLabel { %1 color: white; font-size: 12px; font-weight: 600; padding: 0 8px; }").arg(ground);
    _hdr_dt->setStyleSheet(small);
    _hdr_sn->setStyleSheet(small);
    // The date over the clock takes two lines of whatever face Arial is drawn
    // in; the three badges keep one height.
    int badge_h = 32;
    for (QLabel *l : {static_cast<QLabel *>(_hdr_desc), _hdr_dt, _hdr_sn}) {
        l->setAlignment(Qt::AlignCenter);
        l->setTextFormat(Qt::PlainText);
        l->ensurePolished();
        badge_h = qMax(badge_h, l->sizeHint().height());
    }
    for (QLabel *l : {static_cast<QLabel *>(_hdr_desc), _hdr_dt, _hdr_sn})
        l->setFixedHeight(badge_h);
    badges->addWidget(_hdr_desc);
    // Its text changes every cycle: a steady place keeps that from laying the window out again.
    badges->addWidget(new SteadySlot(_hdr_dt, header));
    badges->addWidget(_hdr_sn);
    row->addLayout(badges);

    auto *btn_col = new QVBoxLayout();
    btn_col->setContentsMargins(0, 4, 0, 4);
    auto *logout = new QPushButton(QStringLiteral("✕ Déconnexion"), header);
    logout->setObjectName(QStringLiteral("btn_logout"));
    logout->setCursor(Qt::PointingHandCursor);
    logout->setStyleSheet(QStringLiteral(
        "QPushButton { color: #F0997B; background: rgba(240,153,123,0.25); border: 1px solid rgba(240,153,123,0.4);"
        " border-radius: 5px; padding: 3px 10px; font-size: 10px; font-weight: 600; }"
        " QPushButton:hover { background: rgba(240,153,123,0.4); color: white; }"));
    connect(logout, &QPushButton::clicked, this, [this] { _logout(false); });
    connect(_hdr_desc, &_ClickableHeaderLabel::clicked, this, &ControlWindow::_on_desc_badge_clicked);
    btn_col->addWidget(logout);
    row->addLayout(btn_col);

    layout->addWidget(header);
}

void ControlWindow::_build_tabs(QVBoxLayout *layout)
{
    _tabs = new QTabWidget(this);
    _tabs->setDocumentMode(true);
    _tabs->tabBar()->setDrawBase(false);

    const TabBuildContext build{_app.get(), _model, runner()};
    for (const TabDescriptor &row : tab_table()) {
        ControlTab *page = row.make(build);
        Q_ASSERT(page && _tabs->count() == tab_index(row));
        _tabs->addTab(page, QString::fromUtf8(row.label));
        // What the window does on its tabs' requests; a tab emits only what its kind asks for.
        if (row.fetch) {
            const QString read = QString::fromUtf8(*row.f5_key ? row.f5_key : row.key);
            const QString all = QString::fromUtf8(row.key);
            connect(page, &ControlTab::refresh_requested, this, [this, read] { _refresh_tab(read); });
            connect(page, &ControlTab::refresh_all_requested, this, [this, all] { _refresh_tab(all); });
        }
        connect(page, &ControlTab::save_requested, this, &ControlWindow::_store_params);
        connect(page, &ControlTab::factory_requested, this, &ControlWindow::_factory_reset);
        connect(page, &ControlTab::clear_requested, this, &ControlWindow::_clear_events);
        connect(page, &ControlTab::restart_requested, this,
                [this](int code) { _reset_controller(code, RestartEntry::TabButton); });
    }
    // The dashboard's room-unit buttons; only that kind of tab emits them.
    for (int i = 0; i < _tabs->count(); ++i)
        connect(tab(i), &ControlTab::button_pressed, this, &ControlWindow::_on_dashboard_button);

    // Hidden tabs are disabled, which keeps keys and the wheel off them;
    // a call that makes one current anyway gives way to the dashboard (the first tab).
    connect(_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && !_tab_allowed(index))
            _tabs->setCurrentIndex(0);
    });
    layout->addWidget(_tabs, 1);
}

void ControlWindow::_build_menus()
{
    QMenuBar *bar = menuBar();
    bar->setNativeMenuBar(false);
    bar->setStyleSheet(STYLE_MENUBAR_HOME + STYLE_MENUBAR_DISABLED);

    // Alt and the underlined letter open each menu, F10 the first.
    QMenu *file = bar->addMenu(QStringLiteral("  &Fichier  "));
    _act_import = file->addAction(QStringLiteral("📥 Importer une configuration…"));
    _act_export = file->addAction(QStringLiteral("📤 Exporter une configuration…"));
    file->addSeparator();
    _act_logout = file->addAction(QStringLiteral("🔌 Déconnecter"));
    connect(_act_logout, &QAction::triggered, this, [this] { _logout(false); });
    file->addSeparator();
    _act_quit = file->addAction(QStringLiteral("❌ Quitter"));
    connect(_act_quit, &QAction::triggered, this, &QWidget::close);

    QMenu *dev = bar->addMenu(QStringLiteral("  &Appareil  "));
    _act_desc = dev->addAction(QStringLiteral("✏️ Modifier description…"));
    dev->addSeparator();
    _act_sync = dev->addAction(QStringLiteral("🕒 Synchroniser date / heure"));
    if constexpr (MODIF_MAC_SN_VISIBLE) {
        dev->addSeparator();
        _act_sn = dev->addAction(QStringLiteral("✏️ Modifier numéro de série…"));
        _act_mac = dev->addAction(QStringLiteral("✏️ Modifier adresse MAC…"));
    }
    dev->addSeparator();
    _act_fw_tcp = dev->addAction(QStringLiteral("🌐 Mise à jour du logiciel"));
    dev->addSeparator();
    _act_rst = dev->addAction(QStringLiteral("🔄 Redémarrer le contrôleur"));
    _act_ble = dev->addAction(QStringLiteral("🔄 Redémarrer le BLE"));
    connect(_act_import, &QAction::triggered, this, &ControlWindow::_on_import);
    connect(_act_export, &QAction::triggered, this, &ControlWindow::_on_export);
    connect(_act_desc, &QAction::triggered, this, &ControlWindow::_change_description);
    connect(_act_sync, &QAction::triggered, this, &ControlWindow::_sync_datetime);
    connect(_act_rst, &QAction::triggered, this, [this] { _reset_controller(1); });
    connect(_act_ble, &QAction::triggered, this, [this] { _reset_controller(2); });
    connect(_act_fw_tcp, &QAction::triggered, this, &ControlWindow::_open_firmware_tcp_window);

    QMenu *help = bar->addMenu(QStringLiteral("  A&ide  "));
    _act_help = help->addAction(QStringLiteral("❓ Aide — Configuration ORVELA3"));
    // F1 is bound here only, once for the whole window.
    _act_help->setShortcut(QKeySequence(Qt::Key_F1));
    _act_help->setShortcutContext(Qt::WindowShortcut);
    // Held by the window too, so F1 still works while the login overlay
    // disables the menu bar.
    addAction(_act_help);
    connect(_act_help, &QAction::triggered, this, [this] { show_help_control(this); });
    bind_menu_bar_key(this, bar);
}

void ControlWindow::_build_statusbar()
{
    QStatusBar *sb = statusBar();
    sb->setStyleSheet(QStringLiteral("QStatusBar { background: %1; color: %2; } QStatusBar QLabel { color: %2; }")
                          .arg(colors::hg_deeper.name(), colors::eco_light.name()));
    _poll_indicator = new PollLamp(sb);
    _set_indicator(PollLight::Idle);
    _indicator_slot = new SteadySlot(_poll_indicator, sb);
    // Its text comes and goes twice a cycle: each text is laid out once.
    _sb_status = new LaidOutLabel(QString());
    _sb_status->setStyleSheet(QStringLiteral("font-size: 11px;"));
    _sb_status->ensurePolished();
    auto *status_slot = new SteadySlot(_sb_status, QSize(0, _sb_status->fontMetrics().height()), sb);
    status_slot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The light and the text change twice a cycle: on the bar's own colour,
    // their places repaint without the bar and the window below.
    _indicator_slot->set_ground(colors::hg_deeper);
    status_slot->set_ground(colors::hg_deeper);
    sb->addWidget(_indicator_slot);
    sb->addWidget(status_slot, 1);
    _sb_conn = new QLabel(sb);
    _sb_conn->setTextFormat(Qt::PlainText);
    _sb_level = new QLabel(sb);
    auto *version = new QLabel(QStringLiteral("v") + QLatin1String(BENCHKIT_VERSION), sb);
    version->setStyleSheet(QStringLiteral("font-style: italic;"));
    sb->addPermanentWidget(_sb_conn);
    sb->addPermanentWidget(_sb_level);
    sb->addPermanentWidget(version);
    _update_statusbar_conn();
}

void ControlWindow::_update_statusbar_conn()
{
    QString text;
    switch (_app->link_mode()) {
    case LinkMode::Rs485:
        text = QStringLiteral("RS485  ") + _app->_serial_port;
        break;
    case LinkMode::Ble: {
        QString where = _app->_ble_address;
        if (where.isEmpty())
            where = _app->target_ip;
        if (where.isEmpty())
            where = QStringLiteral("?");
        text = QStringLiteral("Bluetooth  ") + where;
        break;
    }
    case LinkMode::Tcp:
        text = QStringLiteral("TCP/IP  ") + _app->target_ip;
        break;
    }
    _sb_conn->setText(text);
}

AccessLevel ControlWindow::_tab_min_level(int index)
{
    const auto rows = tab_table();
    return index >= 0 && index < int(rows.size()) ? rows[size_t(index)].min_level : AccessLevel::User;
}

bool ControlWindow::_tab_allowed(int index) const
{
    return _allows(_tab_min_level(index));
}

bool ControlWindow::_allows(AccessLevel need) const
{
    return access_allows(_app->ui_access_level, need);
}

void ControlWindow::_apply_access_level()
{
    const int level = _app->ui_access_level;
    const int current = _tabs->currentIndex();
    for (int i = 0; i < _tabs->count(); ++i) {
        const bool shown = _tab_allowed(i);
        // Hidden tabs keep their index; disabled so no key or wheel reaches them.
        _tabs->setTabEnabled(i, shown);
        _tabs->setTabVisible(i, shown);
    }
    // Hiding the current tab lets Qt pick a neighbour; the dashboard takes its place.
    if (!_tab_allowed(current) || !_tab_allowed(_tabs->currentIndex()))
        _tabs->setCurrentIndex(0);

    const std::pair<QAction *, AccessLevel> actions[] = {
        {_act_import, LEVEL_IMPORT},
        {_act_export, LEVEL_EXPORT},
        {_act_desc, LEVEL_DESCRIPTION},
        {_act_sync, LEVEL_SYNC},
        {_act_sn, LEVEL_SERIAL_MAC},
        {_act_mac, LEVEL_SERIAL_MAC},
        {_act_fw_tcp, LEVEL_FIRMWARE},
        {_act_rst, LEVEL_RESTART},
        {_act_ble, LEVEL_RESTART},
    };
    for (const auto &[act, need] : actions)
        gate_action(act, level, need);
    _sb_level->setText(QStringLiteral("Accès : ") + UI_ACCESS_LEVELS.label_for_level(level));
}

void ControlWindow::_install_shortcuts()
{
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, &ControlWindow::_on_f5);
    auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(save, &QShortcut::activated, this, &ControlWindow::_on_shortcut_store);
    auto *logout = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(logout, &QShortcut::activated, this, [this] { _logout(false); });
}

void ControlWindow::_on_f5()
{
    // No link while the login form is up.
    if (_login_overlay || _awaiting_login())
        return;
    const int index = _tabs->currentIndex();
    const auto rows = tab_table();
    if (index < 0 || index >= int(rows.size()))
        return;
    const TabDescriptor &row = rows[size_t(index)];
    switch (row.f5) {
    case TabF5::Read:
        _refresh_tab(QString::fromUtf8(*row.f5_key ? row.f5_key : row.key));
        break;
    case TabF5::OwnRefresh:
        if (auto *t = tab_as<RefreshableTab>(_tab_of(row)))
            t->_on_refresh();
        break;
    case TabF5::None:
        break;
    }
}

// ---------------------------------------------------------------- overlays

void ControlWindow::_show_loading_overlay()
{
    if (_loading_overlay)
        return;
    _loading_overlay = new _LoadingOverlay(centralWidget());
    _loading_overlay->fit_parent();
    _loading_overlay->show();
    _loading_overlay->raise();
    _blur_fx = new QGraphicsBlurEffect();
    _blur_fx->setBlurRadius(6);
    _tabs->setGraphicsEffect(_blur_fx);
}

void ControlWindow::_on_progress(int pct, const QString &text)
{
    if (_loading_overlay)
        _loading_overlay->set_progress(pct, text);
}

void ControlWindow::_on_loading_done()
{
    if (_loading_overlay) {
        _loading_overlay->hide();
        _loading_overlay->deleteLater();
        _loading_overlay = nullptr;
    }
    _tabs->setGraphicsEffect(nullptr);
    _blur_fx = nullptr;
}

void ControlWindow::_on_status_change(const QString &text)
{
    _sb_status->setText(text);
}

void ControlWindow::_reset_display()
{
    _hdr_desc->setText(QStringLiteral("--"));
    _hdr_sn->setText(QStringLiteral("SN: --"));
    for (int i = 0; i < _tabs->count(); ++i) {
        if (auto *t = tab_as<ModelBoundTab>(tab(i))) {
            try {
                t->reset_display();
            } catch (...) {
                control_log().exception(QStringLiteral("reset_display a échoué"));
            }
        }
    }
}

void ControlWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (_loading_overlay && _loading_overlay->isVisible())
        _loading_overlay->fit_parent();
}

// ---------------------------------------------------------------- helpers

void ControlWindow::_set_indicator(PollLight light)
{
    // Twice a cycle: a repaint of the light alone.
    if (_light == light)
        return;
    _light = light;
    struct Look
    {
        QColor color;
        int side_padding;
    };
    static const Look looks[] = {
        {colors::eco_light, 0}, {QColor(0x5d, 0x6d, 0x7e), 0}, {colors::success, 0}, {colors::error, 6}};
    const Look &look = looks[int(light)];
    static_cast<PollLamp *>(_poll_indicator)->set_look(look.color, look.side_padding);
}

void ControlWindow::_paint_poll_step()
{
    // What the loop would do in its next turn: a cycle then wakes the GUI
    // thread twice (its start and its result) and turns its loop no more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

void ControlWindow::_show_datetime_badge(const QString &text)
{
    if (_hdr_dt->text() != text)
        _hdr_dt->setText(text);
}

void ControlWindow::_show_description(const QString &text)
{
    _hdr_desc->setText(text.isEmpty() ? QStringLiteral("--") : text);
}

void ControlWindow::_show_serial(const QString &text)
{
    _hdr_sn->setText(QStringLiteral("SN: ") + (text.isEmpty() ? QStringLiteral("--") : text));
}

int ControlWindow::_box(int icon, const QString &title, const QString &text, int buttons, const QString &informative)
{
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text,
                    static_cast<QMessageBox::StandardButtons>(buttons), this);
    box.setInformativeText(informative);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

bool ControlWindow::_own_box_awaits_answer() const
{
    // Modal only: the start-up load's list of failures may stay up as long as it likes.
    const auto boxes = findChildren<QMessageBox *>();
    return std::any_of(boxes.cbegin(), boxes.cend(),
                       [](const QMessageBox *box) { return box->isVisible() && box->isModal(); });
}

void ControlWindow::_close_own_message_boxes(bool load_error_box_only)
{
    // Only this window's boxes: another window's question stays.
    const auto boxes = findChildren<QMessageBox *>();
    for (QMessageBox *box : boxes) {
        if (load_error_box_only && box->objectName() != QLatin1String("_load_error_box"))
            continue;
        if (box->isVisible())
            box->done(0);
    }
    // The description editor too: what it would write belongs to this connection.
    if (!load_error_box_only)
        for (_DescriptionDialog *dlg : findChildren<_DescriptionDialog *>())
            if (dlg->isVisible())
                dlg->reject();
}

void ControlWindow::_on_export()
{
    if (!_allows(LEVEL_EXPORT))
        return;
    // What the window holds goes to the file as it is; the export reads nothing.
    std::optional<ScheduleTransitions> schedule;
    if (auto *tab = find_tab<ScheduleTab>())
        schedule = tab->sched_transitions();
    std::optional<CalendarExceptions> calendar;
    if (auto *tab = find_tab<CalendarTab>())
        calendar = tab->cal_exceptions();
    do_export(*_app, *_model, std::move(schedule), std::move(calendar), this);
}

void ControlWindow::_on_import()
{
    if (!_allows(LEVEL_IMPORT))
        return;
    ConfigImportHost host;
    host.park = [this](QObject *worker, QThread *thread) {
        _import_worker = worker;
        _import_qthread = thread;
    };
    // Redraws go through the window's channel, for this connection only.
    host.send = [channel = channel(), gen = generation()](const QString &key) {
        channel->apply(gen, key, QVariantMap());
    };
    do_import(*_app, *_model, find_tab<ScheduleTab>(), find_tab<CalendarTab>(), this, std::move(host));
}
