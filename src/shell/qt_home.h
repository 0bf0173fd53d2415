#pragma once

// The permanent start window: access level and password, the entry points of
// the tool, the list of open control windows, and the end of the program.
//
// The windows it opens live in higher layers; it reaches them only through
// the factories that main registers. Signals are connected by name so that
// this layer never includes theirs:
//   control window    closed_to_home()
//   diagnostic        connect_requested(QString), force_update_requested(QString), rs485_requested()
//   network explorer  inspect_requested(QString), finished(int)

#include "link/qt_workers.h"
#include "shell/qt_access.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QCloseEvent;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// A new top-level control window on the core, link mode and whether it starts
// reading at once (the core is then already connected).
using ControlWindowFactory =
    std::function<QMainWindow *(std::shared_ptr<AppCore> core, const QString &mode, bool auto_connect)>;
// The network diagnostic, run modally by the caller.
using DiagnosticWindowFactory = std::function<QDialog *(QWidget *parent, const QString &default_ip)>;
// Gives the control window whose TCP link the explorer may borrow, or nothing.
using ControlWindowProvider = std::function<QMainWindow *()>;
// The network explorer, shown without modality.
using NetworkWindowFactory =
    std::function<QDialog *(QWidget *parent, int access_level, ControlWindowProvider provider)>;
// The single-device firmware update over Ethernet on the core, without data
// model and without link callbacks; run modally by the caller.
using FirmwareUpdateFactory = std::function<QDialog *(std::shared_ptr<AppCore> core, QWidget *parent)>;
// The firmware package builder, a top-level window.
using PackageBuilderFactory = std::function<QWidget *()>;

struct HomeFactories
{
    ControlWindowFactory control;
    DiagnosticWindowFactory diagnostic;
    NetworkWindowFactory network;
    FirmwareUpdateFactory firmware_update;
    PackageBuilderFactory package_builder;
};

// What main registers before it makes the home window.
void register_home_factories(const HomeFactories &factories);
const HomeFactories &registered_home_factories();

class HomeWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit HomeWindow(const HomeFactories &factories = registered_home_factories(), QWidget *parent = nullptr);
    ~HomeWindow() override;

    // Logo: the drawing at svg_path, else the image at png_path, 65 pixels
    // high, else the text "FELDRY".
    static void _load_home_logo(QLabel *label, const QString &svg_path, const QString &png_path);

    // Lowest level of each gated entry: the menu shows it and its handler
    // runs it from this level on.
    static constexpr AccessLevel LEVEL_CHANGE_PASSWORD = AccessLevel::Technician;
    static constexpr AccessLevel LEVEL_MANAGE_PASSWORDS = AccessLevel::Administrator;
    static constexpr AccessLevel LEVEL_PACKAGE_BUILDER = AccessLevel::Administrator;
    static constexpr AccessLevel LEVEL_NETWORK = AccessLevel::Installer;
    static constexpr AccessLevel LEVEL_FORCE_UPDATE = AccessLevel::Installer;

    // --- state
    int _access_level = 0;
    QString _access_key = QStringLiteral("user");
    QList<QPointer<QMainWindow>> _control_wins;  // opening order
    QPointer<QMainWindow> _main_win;             // the latest of them
    QPointer<QDialog> _netcfg_win;
    QPointer<QWidget> _pkg_builder_win;

    // Asks the application to quit once the close is accepted (queued);
    // tests replace it.
    std::function<void()> _request_quit;

    // --- widgets
    QAction *_act_logout = nullptr;
    QAction *_act_change_pw = nullptr;
    QAction *_act_manage_pw = nullptr;
    QAction *_act_help = nullptr;
    QAction *_act_pkg_builder = nullptr;
    QPushButton *_hdr_logout = nullptr;
    QLabel *_logo = nullptr;
    QFrame *_auth_card = nullptr;
    QComboBox *_level_combo = nullptr;
    QLabel *_pw_label = nullptr;
    QWidget *_pw_row = nullptr;
    QLineEdit *_pw_edit = nullptr;
    QPushButton *_pw_toggle = nullptr;
    QLabel *_auth_error = nullptr;
    QPushButton *_btn_auth = nullptr;
    QWidget *_actions_panel = nullptr;
    QLabel *_level_display = nullptr;
    QPushButton *_btn_connect = nullptr;
    QPushButton *_btn_network = nullptr;
    QPushButton *_btn_diag = nullptr;
    QLabel *_footer = nullptr;

public Q_SLOTS:
    void _on_level_change(int index);
    void _do_auth();
    void _home_logout();
    void _open_connect();
    void _open_connect_ip(const QString &ip = QString());
    void _open_network_config();
    void _open_diagnostic();
    void _open_force_update(const QString &ip);
    void _open_pkg_builder();
    void _change_password();
    void _manage_passwords_admin();
    void _on_main_closed(QMainWindow *window);
    void _on_netcfg_closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private Q_SLOTS:
    void _on_control_closed_to_home();

private:
    void _build_ui();
    void _build_menus();
    void _apply_level_actions();
    void _not_available(const QString &what);
    QMainWindow *_first_control_window() const;
    void _prune_control_windows();

    HomeFactories _factories;
};
