/*
 * Drives the home screen: a login card picks an access level, then gives way to a panel of buttons
 * that open the control, network, diagnostic, firmware and package windows. Those windows are
 * built by factories the program registers beforehand, and their signals are connected by name, so
 * no concrete window class is needed here. _do_auth and _home_logout set the level and key; the
 * menu gating, the openers and the password actions read them. Open control windows are tracked in
 * a list in opening order, pruned before it is relied on. Closing the home window asks them first,
 * and a refusal cancels the exit.
 */
#include "shell/qt_home.h"

#include "link/app_constants.h"
#include "link/qt_logging.h"
#include "link/tcp_driver.h"
#include "shell/qt_help.h"
#include "shell/qt_password_dialogs.h"
#include "shell/qt_settings.h"
#include "shell/qt_styles.h"
#include "shell/qt_menu_keys.h"
#include "shell/qt_utils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

const Logger &home_log()
{
    return get_logger(QStringLiteral("qt_home"));
}

// Built on first use, so a registration made during static initialisation of another source file
// still finds a constructed object.
HomeFactories &factory_registry()
{
    static HomeFactories f;
    return f;
}

// In pixels. The SVG and the PNG are both brought to this height, their width following the
// proportions of the image.
constexpr int LOGO_HEIGHT = 65;

// Connects a signal named in the header's comment; a window that lacks it is
// logged, not fatal.
bool connect_by_name(QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    // The string form of connect checks the signature at run time and returns false when the
    // sender has no such signal. The openers hold only base class pointers, for which the
    // compile-time form could not name these signals.
    if (QObject::connect(sender, signal, receiver, slot))
        return true;
    // SIGNAL() puts a one-character code before the signature; signal + 1 skips it, so the log
    // reads closed_to_home() without that prefix.
    home_log().error(QStringLiteral("Signal absent de %1 : %2")
                         .arg(QString::fromLatin1(sender->metaObject()->className()), QString::fromLatin1(signal + 1)));
    return false;
}

}  // namespace

// Replaces the whole set, not just the members filled in: a factory left empty here also empties
// one registered earlier, and its opener then answers that the function is not available.
void register_home_factories(const HomeFactories &factories)
{
    factory_registry() = factories;
}

// Returns a reference to the stored set itself, so a later registration shows through a reference
// already held.
const HomeFactories &registered_home_factories()
{
    return factory_registry();
}

HomeWindow::HomeWindow(const HomeFactories &factories, QWidget *parent) : QMainWindow(parent), _factories(factories)
{
    // Queued, so that quit runs from the event loop once closeEvent has returned, not in the
    // middle of it. closeEvent tests it before the call, so an empty one just means no quit.
    _request_quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };

    setWindowTitle(QStringLiteral("ORVELA3 BenchKit v") + QLatin1String(BENCHKIT_VERSION));
    setFixedSize(520, 540);
    _build_menus();
    _build_ui();
    // Must follow _build_menus, which creates the actions it gates. Without it the restricted
    // entries would be left ungated until the first login or logout.
    _apply_level_actions();

    auto *sc_logout = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), this);
    connect(sc_logout, &QShortcut::activated, this, &HomeWindow::_home_logout);
    auto *sc_quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), this);
    // Goes through close() rather than quitting directly, so that closeEvent can save the geometry
    // and let a control window refuse.
    connect(sc_quit, &QShortcut::activated, this, &QWidget::close);
    auto *sc_help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(sc_help, &QShortcut::activated, this, [this] { show_help_home(this); });

    // The key must stay the same as the one closeEvent saves under.
    restore_geometry(this, QStringLiteral("HomeWindow"));
}

HomeWindow::~HomeWindow() = default;

// Keeps the actions in members because _apply_level_actions gates three of them after each level
// change. Changing level and help stay open to everyone.
void HomeWindow::_build_menus()
{
    QMenuBar *bar = menuBar();
    bar->setStyleSheet(STYLE_MENUBAR_HOME + STYLE_MENUBAR_DISABLED);

    // Alt and the underlined letter open each menu, F10 the first.
    QMenu *level_menu = bar->addMenu(QStringLiteral("  &Niveau d'accès  "));
    _act_logout = level_menu->addAction(QStringLiteral("🔄 Changer de niveau d'accès"));
    connect(_act_logout, &QAction::triggered, this, &HomeWindow::_home_logout);
    _act_change_pw = level_menu->addAction(QStringLiteral("✏️ Modifier le mot de passe…"));
    connect(_act_change_pw, &QAction::triggered, this, &HomeWindow::_change_password);
    _act_manage_pw = level_menu->addAction(QStringLiteral("📋 Gérer les mots de passe (admin)…"));
    connect(_act_manage_pw, &QAction::triggered, this, &HomeWindow::_manage_passwords_admin);

    QMenu *help_menu = bar->addMenu(QStringLiteral("  A&ide  "));
    _act_help = help_menu->addAction(QStringLiteral("❓ Aide — Accueil"));
    connect(_act_help, &QAction::triggered, this, [this] { show_help_home(this); });
    _act_pkg_builder = help_menu->addAction(QStringLiteral("📦 Gestion des paquets de MaJ (admin)…"));
    _act_pkg_builder->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    // Also on the window, so the shortcut works with the menus closed.
    addAction(_act_pkg_builder);
    connect(_act_pkg_builder, &QAction::triggered, this, &HomeWindow::_open_pkg_builder);
    bind_menu_bar_key(this, bar);
}

void HomeWindow::_build_ui()
{
    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header band with the logout button at its right end.
    auto *header = new QFrame(central);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(60);
    header->setStyleSheet(header_stylesheet());
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(20, 0, 20, 0);
    hl->addStretch(1);
    _hdr_logout = new QPushButton(QStringLiteral("🔄 Changer niveau d'accès"), header);
    _hdr_logout->setStyleSheet(STYLE_BTN_HEADER_GHOST);
    _hdr_logout->setCursor(Qt::PointingHandCursor);
    // Stays hidden until _do_auth succeeds; _home_logout hides it again.
    _hdr_logout->setVisible(false);
    connect(_hdr_logout, &QPushButton::clicked, this, &HomeWindow::_home_logout);
    hl->addWidget(_hdr_logout);
    outer->addWidget(header);

    auto *body = new QWidget(central);
    body->setObjectName(QStringLiteral("home_body"));
    // Has Qt paint the sheet's background for this plain widget. The #home_body selector below
    // keeps that colour from spreading to the child widgets.
    body->setAttribute(Qt::WA_StyledBackground, true);
    body->setStyleSheet(QStringLiteral("QWidget#home_body { background: #F2FAFE; }"));
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(40, 20, 40, 20);
    bl->setSpacing(12);

    _logo = new QLabel(body);
    _logo->setAlignment(Qt::AlignCenter);
    _logo->setStyleSheet(STYLE_BG_TRANSPARENT);
    _load_home_logo(_logo, resource_path(QStringLiteral("assets/FELDRY_logo.svg")),
                    resource_path(QStringLiteral("assets/FELDRY_logo.png")));
    bl->addWidget(_logo, 0, Qt::AlignHCenter);

    auto *title = new QLabel(QStringLiteral("Outil de configuration ORVELA3"), body);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(STYLE_LBL_TITLE_MAIN);
    bl->addWidget(title);

    // Authentication card.
    _auth_card = new QFrame(body);
    _auth_card->setStyleSheet(STYLE_FRAME_AUTH);
    auto *al = new QVBoxLayout(_auth_card);
    al->setContentsMargins(20, 16, 20, 16);
    al->setSpacing(10);
    auto *level_lbl = new QLabel(QStringLiteral("Niveau d'accès :"), _auth_card);
    level_lbl->setStyleSheet(STYLE_LBL_FORM);
    al->addWidget(level_lbl);
    _level_combo = new QComboBox(_auth_card);
    // Row i of the combo is entry i of UI_ACCESS_LEVELS. _on_level_change and _do_auth look the
    // level up by row number, so sorting or filtering the rows here would log the user in at the
    // wrong level.
    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries())
        _level_combo->addItem(e.label);
    _level_combo->setCurrentIndex(0);
    // The global sheet's minimum height would leave the fixed window no room
    // for the error line in faces taller than DejaVu (Nimbus Sans).
    _level_combo->setStyleSheet(QStringLiteral("QComboBox { min-height: 24px; }"));
    al->addWidget(_level_combo);

    _pw_label = new QLabel(QStringLiteral("Mot de passe :"), _auth_card);
    _pw_label->setStyleSheet(STYLE_LBL_FORM);
    al->addWidget(_pw_label);
    _pw_row = new QWidget(_auth_card);
    // Otherwise the global sheet paints the window ground inside the white card.
    _pw_row->setStyleSheet(STYLE_BG_TRANSPARENT_NOBORDER);
    auto *pl = new QHBoxLayout(_pw_row);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(6);
    _pw_edit = new QLineEdit(_pw_row);
    _pw_edit->setEchoMode(QLineEdit::Password);
    _pw_edit->setPlaceholderText(QStringLiteral("Mot de passe"));
    // As high as the button beside it. The global sheet's minimum height would
    // make it taller, and the error line of a wrong password then finds no room
    // left in the fixed window: the field is squeezed out of its frame.
    _pw_edit->setStyleSheet(STYLE_LINEEDIT_PASSWORD + QStringLiteral(" min-height: 18px;"));
    _pw_edit->setFixedHeight(36);
    _pw_toggle = new QPushButton(QStringLiteral("Afficher"), _pw_row);
    _pw_toggle->setCheckable(true);
    _pw_toggle->setFixedHeight(36);
    _pw_toggle->setStyleSheet(STYLE_BTN_TOGGLE_PASS);
    // Checked means shown in clear. Calls to setChecked(false) elsewhere rely on this handler to
    // mask the field and restore the button text.
    connect(_pw_toggle, &QPushButton::toggled, this, [this](bool shown) {
        _pw_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        _pw_toggle->setText(shown ? QStringLiteral("Masquer") : QStringLiteral("Afficher"));
    });
    // Return in the field logs in, as in any login form.
    connect(_pw_edit, &QLineEdit::returnPressed, this, &HomeWindow::_do_auth);
    pl->addWidget(_pw_edit, 1);
    pl->addWidget(_pw_toggle);
    al->addWidget(_pw_row);
    // Hidden by hand, since _on_level_change is not connected yet and has not run for row 0. This
    // fits a list whose first entry needs no password; _home_logout makes the same assumption.
    _pw_label->setVisible(false);
    _pw_row->setVisible(false);

    _auth_error = new QLabel(_auth_card);
    _auth_error->setStyleSheet(STYLE_LBL_ERROR_SMALL);
    _auth_error->setVisible(false);
    al->addWidget(_auth_error);

    _btn_auth = new QPushButton(QStringLiteral("🔐 Se connecter"), _auth_card);
    _btn_auth->setFixedHeight(44);
    _btn_auth->setStyleSheet(STYLE_BTN_AUTH_CTA);
    _btn_auth->setCursor(Qt::PointingHandCursor);
    al->addWidget(_btn_auth);
    bl->addWidget(_auth_card);

    // Connected only now: adding the first item to an empty combo already moves its index from -1
    // to 0, and _on_level_change would then have used the password widgets before they were
    // created.
    connect(_level_combo, &QComboBox::currentIndexChanged, this, &HomeWindow::_on_level_change);
    connect(_btn_auth, &QPushButton::clicked, this, &HomeWindow::_do_auth);

    // Actions panel.
    _actions_panel = new QWidget(body);
    _actions_panel->setStyleSheet(STYLE_BG_TRANSPARENT);
    auto *ap = new QVBoxLayout(_actions_panel);
    ap->setContentsMargins(0, 0, 0, 0);
    ap->setSpacing(12);
    _level_display = new QLabel(_actions_panel);
    _level_display->setAlignment(Qt::AlignCenter);
    _level_display->setStyleSheet(STYLE_LBL_LEVEL_DISPLAY);
    ap->addWidget(_level_display);
    // Needs _actions_panel to exist already. The buttons are its children, so hiding the panel
    // hides them all and none has to be toggled alone.
    auto make_button = [this](const QString &text, const QString &style, int height) {
        auto *b = new QPushButton(text, _actions_panel);
        b->setStyleSheet(style);
        b->setFixedHeight(height);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    _btn_connect = make_button(QStringLiteral("🖥️ Se connecter à un ORVELA3"), STYLE_BTN_HOME_YELLOW, 52);
    _btn_network = make_button(QStringLiteral("🌐  Explorateur réseau"), STYLE_BTN_HOME_YELLOW, 52);
    _btn_diag = make_button(QStringLiteral("🛠️  Dépannage"), STYLE_BTN_HOME_BLUE, 45);
    ap->addWidget(_btn_connect);
    ap->addWidget(_btn_network);
    ap->addWidget(_btn_diag);
    connect(_btn_connect, &QPushButton::clicked, this, &HomeWindow::_open_connect);
    connect(_btn_network, &QPushButton::clicked, this, &HomeWindow::_open_network_config);
    connect(_btn_diag, &QPushButton::clicked, this, &HomeWindow::_open_diagnostic);
    // The card and this panel are never meant to show together: the fixed window height has to
    // hold whichever is visible. _do_auth and _home_logout swap them.
    _actions_panel->setVisible(false);
    bl->addWidget(_actions_panel);

    bl->addStretch(1);
    _footer = new QLabel(QStringLiteral("FELDRY — ORVELA3 BenchKit v") + QLatin1String(BENCHKIT_VERSION), body);
    _footer->setAlignment(Qt::AlignCenter);
    _footer->setStyleSheet(STYLE_LBL_FOOTER);
    bl->addWidget(_footer);

    outer->addWidget(body, 1);
    setCentralWidget(central);
}

// Tries the SVG, then the PNG, then falls back to plain text. A file that exists but cannot be
// read as an image drops to the next choice, so the label never stays empty.
void HomeWindow::_load_home_logo(QLabel *label, const QString &svg_path, const QString &png_path)
{
    if (QFileInfo::exists(svg_path)) {
        QSvgRenderer renderer(svg_path);
        if (renderer.isValid()) {
            const QSize def = renderer.defaultSize();
            // Width in proportion to the fixed height: a 300 x 120 drawing gives 300 * 65 / 120 =
            // 162 after integer division. The product is taken in 64 bits so it cannot overflow,
            // and qMax keeps a zero height from dividing by zero.
            const int width = int(qint64(def.width()) * LOGO_HEIGHT / qMax(def.height(), 1));
            // At least one pixel wide, as a zero width would make a null pixmap that cannot be
            // painted on.
            QPixmap pix(qMax(width, 1), LOGO_HEIGHT);
            // A new pixmap has undefined content; without this fill, stray pixels could show
            // wherever the drawing is transparent.
            pix.fill(Qt::transparent);
            QPainter painter(&pix);
            renderer.render(&painter);
            // Ends painting before the pixmap is shared with the label.
            painter.end();
            label->setPixmap(pix);
            return;
        }
    }
    if (QFileInfo::exists(png_path)) {
        const QPixmap img(png_path);
        if (!img.isNull()) {
            label->setPixmap(img.scaledToHeight(LOGO_HEIGHT, Qt::SmoothTransformation));
            return;
        }
    }
    label->setText(QStringLiteral("FELDRY"));
    label->setStyleSheet(STYLE_LBL_LOGO_FALLBACK);
}

// ---------------------------------------------------------------- access level

void HomeWindow::_on_level_change(int index)
{
    const QList<AccessLevelEntry> levels = UI_ACCESS_LEVELS.entries();
    // The index is -1 when nothing is selected; the range test comes first so that at() is not
    // called outside the list, and such an index counts as needing no password.
    const bool needs_password = index >= 0 && index < levels.size() && level_needs_password(levels.at(index).level);
    _pw_label->setVisible(needs_password);
    _pw_row->setVisible(needs_password);
    // Going back to a level without a password wipes what was typed and masks the field again, so
    // neither reappears when a protected level is picked next.
    if (!needs_password) {
        _pw_edit->clear();
        _pw_toggle->setChecked(false);
    }
}

// Checks the chosen level and, on success, swaps the card for the actions panel. Reached from the
// button and from Return in the field. A failure leaves the level and key as they were.
void HomeWindow::_do_auth()
{
    _auth_error->setVisible(false);
    const QList<AccessLevelEntry> levels = UI_ACCESS_LEVELS.entries();
    const int index = _level_combo->currentIndex();
    if (index < 0 || index >= levels.size())
        return;
    // Refers into the local list above, which must therefore live until the end of the method.
    const AccessLevelEntry &chosen = levels.at(index);
    // The stored password is looked up only for a level that needs one. Spaces around the typed
    // text are dropped before comparing, so "abc " is read as "abc"; case still counts.
    if (level_needs_password(chosen.level) && _pw_edit->text().trimmed() != UI_ACCESS_LEVELS.password(chosen.key)) {
        _auth_error->setText(QStringLiteral("Mot de passe incorrect."));
        _auth_error->setVisible(true);
        // Back to the field, its text selected: the next try is typed over it.
        _pw_edit->setFocus(Qt::OtherFocusReason);
        _pw_edit->selectAll();
        return;
    }
    // The password is of no use once checked; leave nothing to read back.
    _pw_edit->clear();

    // Level and key are set together and before _apply_level_actions, which reads the level. The
    // key is what _change_password later passes on to say whose password is changed.
    _access_level = chosen.level;
    _access_key = chosen.key;
    _auth_card->setVisible(false);
    _actions_panel->setVisible(true);
    _hdr_logout->setVisible(true);
    _level_display->setText(QStringLiteral("Connecté en tant que : ") + chosen.label + QStringLiteral(" (niveau ")
                            + QString::number(chosen.level) + QStringLiteral(")"));
    _apply_level_actions();
}

// Has to be called after each change of _access_level. The slots behind these actions test the
// same constants again, so a level limit changed in one place only would leave menu and slot in
// disagreement.
void HomeWindow::_apply_level_actions()
{
    gate_action(_act_change_pw, _access_level, LEVEL_CHANGE_PASSWORD);
    gate_action(_act_manage_pw, _access_level, LEVEL_MANAGE_PASSWORDS);
    gate_action(_act_pkg_builder, _access_level, LEVEL_PACKAGE_BUILDER);
}

// Returns to the state before login. Also reachable by Ctrl+L when nobody is logged in, in which
// case it just resets the card.
void HomeWindow::_home_logout()
{
    _access_level = 0;
    _access_key = QStringLiteral("user");
    _actions_panel->setVisible(false);
    _hdr_logout->setVisible(false);
    _auth_card->setVisible(true);
    // Emits a change only if the row was not already 0, so _on_level_change cannot be counted on
    // to clear and hide the password field; the next lines do it in every case.
    _level_combo->setCurrentIndex(0);
    _pw_edit->clear();
    _pw_toggle->setChecked(false);
    _pw_label->setVisible(false);
    _pw_row->setVisible(false);
    _auth_error->setVisible(false);
    _apply_level_actions();
}

// ---------------------------------------------------------------- control windows

void HomeWindow::_open_connect()
{
    // An empty address means no connection is tried beforehand: the control window opens with
    // direct false. The diagnostic's rs485_requested takes this path too.
    _open_connect_ip(QString());
}

// Opens a control window, first connecting over TCP if an address is given. The network explorer
// and the diagnostic reach it by its name in a SLOT() string, so renaming it here breaks them at
// run time, not at compile time.
void HomeWindow::_open_connect_ip(const QString &ip)
{
    if (!_factories.control) {
        _not_available(QStringLiteral("La fenêtre de contrôle"));
        return;
    }
    // Each control window gets a core of its own, which is given the access level before the
    // factory receives it.
    auto core = std::make_shared<AppCore>();
    core->ui_access_level = _access_level;

    const bool direct = !ip.isEmpty();
    if (direct) {
        const std::shared_ptr<TcpDriver> tcp = core->setup_tcp(ip);
        core->set_mode_timings(LinkMode::Tcp);
        // Connects before any window is built, so a controller that does not answer costs only a
        // message and leaves no window to undo.
        if (!tcp->connect(ip, core->target_port)) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Connexion impossible"),
                            QStringLiteral("Impossible de contacter %1:%2").arg(ip).arg(core->target_port),
                            QMessageBox::Ok, this);
            // The text holds an address received from elsewhere; plain text keeps Qt from
            // interpreting it as markup.
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
    }

    QMainWindow *win = nullptr;
    try {
        // A factory may fail by throwing or by returning null. An exception is logged and leaves
        // win null, so both cases meet in the test below.
        win = _factories.control(core, QStringLiteral("tcp"), direct);
    } catch (...) {
        home_log().exception(QStringLiteral("Ouverture de ControlWindow échouée"));
    }
    if (!win) {
        // On the direct path the connection is already up and no window will take charge of it, so
        // it is closed here. Without an address there may be no TCP driver at all, hence the test.
        if (const auto tcp = core->tcp())
            tcp->disconnect();
        return;
    }
    // Nobody else holds it: it goes when its close is accepted.
    win->setAttribute(Qt::WA_DeleteOnClose, true);
    connect_by_name(win, SIGNAL(closed_to_home()), this, SLOT(_on_control_closed_to_home()));
    _main_win = win;
    // Appended last, so the list runs from oldest to newest. _prune_control_windows takes the last
    // entry as _main_win and closeEvent walks the list backwards.
    _control_wins.append(win);
    win->show();
}

void HomeWindow::_on_control_closed_to_home()
{
    // sender() is valid only while a slot runs in answer to a signal; a direct call gives null and
    // does nothing.
    if (auto *win = qobject_cast<QMainWindow *>(sender()))
        _on_main_closed(win);
}

void HomeWindow::_on_main_closed(QMainWindow *window)
{
    // Removed by pointer, because a window that deletes itself on close is destroyed a little
    // later and its QPointer is not null yet; pruning alone would miss it. With A and B open,
    // closing B leaves A as _main_win.
    _control_wins.removeAll(QPointer<QMainWindow>(window));
    _prune_control_windows();
    // The explorer is not modal and may be where the closed window was opened from, so the user is
    // brought back to it.
    if (_netcfg_win) {
        _netcfg_win->raise();
        _netcfg_win->activateWindow();
    }
}

void HomeWindow::_prune_control_windows()
{
    // A QPointer whose window was destroyed equals a default one, so this drops all the dead
    // entries at once. _main_win is then recomputed, and is null exactly when no control window
    // remains.
    _control_wins.removeAll(QPointer<QMainWindow>());
    _main_win = _control_wins.isEmpty() ? nullptr : _control_wins.last().data();
}

QMainWindow *HomeWindow::_first_control_window() const
{
    // Returns the oldest window still alive, skipping dead entries without removing them since the
    // method is const.
    for (const QPointer<QMainWindow> &w : _control_wins) {
        if (w)
            return w.data();
    }
    return nullptr;
}

// ---------------------------------------------------------------- neighbouring windows

void HomeWindow::_not_available(const QString &what)
{
    // The argument starts the sentence, so it needs its article and a capital: "Le dépannage"
    // gives "Le dépannage n'est pas encore disponible dans cette version."
    QMessageBox::information(this, QStringLiteral("Fonction non disponible"),
                             what + QStringLiteral(" n'est pas encore disponible dans cette version."));
}

void HomeWindow::_open_network_config()
{
    if (!access_allows(_access_level, LEVEL_NETWORK)) {
        QMessageBox::warning(this, QStringLiteral("Accès restreint"),
                             QStringLiteral("La configuration réseau est réservée aux niveaux\n"
                                            "Installateur et Administrateur."));
        return;
    }
    // Must come before the test: a control window destroyed since the last update would otherwise
    // still block the search.
    _prune_control_windows();
    if (_main_win) {
        QMessageBox::warning(this, QStringLiteral("Fenêtre de contrôle ouverte"),
                             QStringLiteral("Veuillez fermer la fenêtre de contrôle ORVELA3\n"
                                            "avant de lancer la recherche réseau."));
        return;
    }
    if (!_factories.network) {
        _not_available(QStringLiteral("L'explorateur réseau"));
        return;
    }
    // The explorer keeps this provider and may call it later. Through the QPointer it gets null,
    // not a dangling pointer, once the home window is gone.
    const QPointer<HomeWindow> self(this);
    ControlWindowProvider provider = [self]() -> QMainWindow * { return self ? self->_first_control_window() : nullptr; };
    QDialog *dlg = nullptr;
    try {
        dlg = _factories.network(nullptr, _access_level, provider);
    } catch (...) {
        home_log().exception(QStringLiteral("Ouverture de NetworkWindow échouée"));
    }
    if (!dlg)
        return;
    connect_by_name(dlg, SIGNAL(inspect_requested(QString)), this, SLOT(_open_connect_ip(QString)));
    connect(dlg, &QDialog::finished, this, &HomeWindow::_on_netcfg_closed);
    // Deletion is deferred because finished is emitted from inside the dialog's own code; deleting
    // it at once would pull the object from under that call.
    connect(dlg, &QDialog::finished, dlg, &QObject::deleteLater);
    _netcfg_win = dlg;
    // Shown without blocking, so inspect_requested can open a control window while the explorer
    // stays up.
    dlg->setModal(false);
    dlg->show();
}

void HomeWindow::_on_netcfg_closed()
{
    _netcfg_win = nullptr;
}

// Asks for no access level itself; it passes the current one to the dialog as a property. Like the
// explorer, it will not start while a control window is open.
void HomeWindow::_open_diagnostic()
{
    _prune_control_windows();
    if (_main_win) {
        QMessageBox::warning(this, QStringLiteral("Fenêtre de contrôle ouverte"),
                             QStringLiteral("Veuillez fermer la fenêtre de contrôle ORVELA3\n"
                                            "avant de lancer le diagnostic."));
        return;
    }
    if (!_factories.diagnostic) {
        _not_available(QStringLiteral("Le dépannage"));
        return;
    }
    // exec() runs a nested event loop in which the dialog may be destroyed, for instance along
    // with its parent. The QPointer then turns null and the final delete does nothing.
    QPointer<QDialog> dlg;
    try {
        dlg = _factories.diagnostic(this, QString());
    } catch (...) {
        home_log().exception(QStringLiteral("Ouverture de DiagnosticWindow échouée"));
    }
    if (!dlg)
        return;
    // Set before exec() so the value is there while the dialog runs. A dynamic property needs no
    // knowledge of the concrete class.
    dlg->setProperty("access_level", _access_level);
    // These slots run while exec() is still on the stack, so windows they open appear inside the
    // dialog's event loop.
    connect_by_name(dlg, SIGNAL(connect_requested(QString)), this, SLOT(_open_connect_ip(QString)));
    connect_by_name(dlg, SIGNAL(force_update_requested(QString)), this, SLOT(_open_force_update(QString)));
    connect_by_name(dlg, SIGNAL(rs485_requested()), this, SLOT(_open_connect()));
    dlg->exec();
    delete dlg.data();
}

void HomeWindow::_open_force_update(const QString &ip)
{
    // Every other road to flashing needs level 2; a typed address is no exception.
    if (!access_allows(_access_level, LEVEL_FORCE_UPDATE)) {
        QMessageBox::warning(this, QStringLiteral("Accès restreint"),
                             QStringLiteral("La mise à jour firmware est réservée aux niveaux\n"
                                            "Installateur et Administrateur."));
        return;
    }
    if (!_factories.firmware_update) {
        _not_available(QStringLiteral("La mise à jour firmware"));
        return;
    }
    auto core = std::make_shared<AppCore>();
    core->ui_access_level = _access_level;
    // An empty address leaves the core's own target untouched. No connection is opened here,
    // unlike in _open_connect_ip.
    if (!ip.isEmpty())
        core->set_target_ip(ip);
    QPointer<QDialog> dlg;
    try {
        dlg = _factories.firmware_update(core, this);
    } catch (...) {
        home_log().exception(QStringLiteral("Ouverture de FirmwareTcpWindow échouée"));
    }
    if (!dlg)
        return;
    dlg->exec();
    delete dlg.data();
}

void HomeWindow::_open_pkg_builder()
{
    // Checked here as well as in the menu, so the slot refuses whichever way it is called.
    if (!access_allows(_access_level, LEVEL_PACKAGE_BUILDER)) {
        QMessageBox::warning(this, QStringLiteral("Accès refusé"), QStringLiteral("Réservé aux administrateurs."));
        return;
    }
    // A builder already on screen is brought forward, not doubled. One that exists but is hidden
    // falls through and is replaced below.
    if (_pkg_builder_win && _pkg_builder_win->isVisible()) {
        _pkg_builder_win->raise();
        _pkg_builder_win->activateWindow();
        return;
    }
    if (!_factories.package_builder) {
        _not_available(QStringLiteral("La gestion des paquets de MaJ"));
        return;
    }
    QWidget *win = nullptr;
    try {
        // The factory takes no parent, so the builder is independent of this window and closeEvent
        // has to close it explicitly.
        win = _factories.package_builder();
    } catch (...) {
        home_log().exception(QStringLiteral("Ouverture du package builder échouée"));
    }
    if (!win)
        return;
    // A hidden former builder is replaced; it must not stay behind.
    if (_pkg_builder_win)
        _pkg_builder_win->deleteLater();
    win->setAttribute(Qt::WA_DeleteOnClose, true);
    _pkg_builder_win = win;
    win->show();
}

// ---------------------------------------------------------------- passwords

void HomeWindow::_change_password()
{
    if (!access_allows(_access_level, LEVEL_CHANGE_PASSWORD)) {
        QMessageBox::information(this, QStringLiteral("Mot de passe"),
                                 QStringLiteral("Le niveau Utilisateur n'a pas de mot de passe."));
        return;
    }
    // _access_key is the entry chosen at login, so users can change only the password of their own
    // level from here.
    run_change_password(this, _access_key);
}

void HomeWindow::_manage_passwords_admin()
{
    if (!access_allows(_access_level, LEVEL_MANAGE_PASSWORDS)) {
        QMessageBox::warning(this, QStringLiteral("Accès refusé"), QStringLiteral("Réservé aux administrateurs."));
        return;
    }
    run_manage_passwords(this);
}

// ---------------------------------------------------------------- closing

void HomeWindow::closeEvent(QCloseEvent *event)
{
    // Saved before anything can refuse, so the position is kept even when the exit is then
    // cancelled.
    save_geometry(this, QStringLiteral("HomeWindow"));

    // Ask the control windows first, newest first: one that refuses (Cancel on
    // its unsaved-changes question) keeps the program, and this window, alive.
    const QList<QPointer<QMainWindow>> wins = _control_wins;
    for (auto it = wins.crbegin(); it != wins.crend(); ++it) {
        const QPointer<QMainWindow> win = *it;
        if (!win)
            continue;
        // Starts as true so that a window whose close() throws is logged and passed over instead
        // of blocking the exit for good.
        bool closed = true;
        try {
            closed = win->close();
        } catch (...) {
            home_log().exception(QStringLiteral("Échec fermeture de ControlWindow"));
        }
        // A window destroyed during close() is not a refusal, whatever close() returned. With A, B
        // and C open, if C accepts and B refuses, A is not asked; C stays closed and the program
        // goes on.
        if (!closed && win) {
            _prune_control_windows();
            event->ignore();
            return;
        }
    }
    _control_wins.clear();
    _main_win = nullptr;

    // From here on the exit can no longer be cancelled: the results of these close() calls are not
    // looked at.
    if (_netcfg_win) {
        try {
            _netcfg_win->close();
        } catch (...) {
            home_log().exception(QStringLiteral("Échec fermeture de NetworkWindow"));
        }
        _netcfg_win = nullptr;
    }
    if (_pkg_builder_win) {
        try {
            _pkg_builder_win->close();
        } catch (...) {
            home_log().exception(QStringLiteral("Échec fermeture du package builder"));
        }
        _pkg_builder_win = nullptr;
    }

    event->accept();
    // Quits explicitly instead of counting on the last window closing, as another top-level window
    // still open would keep the event loop running.
    if (_request_quit)
        _request_quit();
}
