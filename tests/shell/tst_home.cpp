#include "folder_test_main.h"
#include <QtTest>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>

#include "link/app_constants.h"
#include "message_box_helper.h"
#include "shell/qt_home.h"
#include "shell/qt_passwords.h"
#include "shell/qt_settings.h"
#include "shell/qt_styles.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "test_addresses.h"

namespace {

// The three values differ, so a password accepted at the wrong level is noticed. initTestCase
// writes the same constants into the defaults file.
const QString HOME_TECH = QStringLiteral("tech-2468");
const QString HOME_INSTALL = QStringLiteral("inst-1357");
const QString HOME_ADMIN = QStringLiteral("admin-9753");

// Level 0 has no password and gives an empty string, which authenticate takes as nothing to type.
QString password_of(int level)
{
    switch (level) {
    case 1: return HOME_TECH;
    case 2: return HOME_INSTALL;
    case 3: return HOME_ADMIN;
    default: return QString();
    }
}

}  // namespace

// Stands in for the control window: records what it was made with and the
// order in which it was asked to close; may refuse like Cancel would.
class FakeControlWindow : public QMainWindow
{
    Q_OBJECT
public:
    FakeControlWindow(std::shared_ptr<AppCore> c, QString m, bool a, QString n, QStringList *log)
        : core(std::move(c)), mode(std::move(m)), auto_connect(a), name(std::move(n)), close_log(log)
    {
    }

    std::shared_ptr<AppCore> core;
    QString mode;
    bool auto_connect = false;
    QString name;
    // Not owned: it points to one list shared by the windows of a test, which is how the order of
    // closing across them can be seen. The list has to outlive the windows.
    QStringList *close_log;
    // May be changed while the window is open; closing() sets it and later takes it back.
    bool refuse = false;

Q_SIGNALS:
    void closed_to_home();

protected:
    void closeEvent(QCloseEvent *e) override
    {
        // Logged before the decision, so the list tells which windows were asked to close,
        // including one that then refuses.
        close_log->append(name);
        if (refuse) {
            // An ignored event makes close() return false and leaves the window open.
            e->ignore();
            return;
        }
        // Reached only when the window really closes; a refusal has returned above, so nobody
        // hears of a closing that did not take place.
        Q_EMIT closed_to_home();
        e->accept();
    }
};

// The diagnostic: emits the configured request while open, then closes.
class FakeDiagnostic : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;
    QString request;  // "connect", "force", "rs485" or empty
    QString address;
    QVariant *level_seen = nullptr;  // its access level when shown

Q_SIGNALS:
    // The factory hands this object over as a plain QDialog, so the home window can reach these
    // signals only by name and arguments. Renaming one breaks the link without a compile error.
    void connect_requested(const QString &ip);
    void force_update_requested(const QString &ip);
    void rs485_requested();

protected:
    void showEvent(QShowEvent *e) override
    {
        QDialog::showEvent(e);
        // The level arrives as a dynamic property that must be set before the dialog is shown. If
        // it were set later, an invalid QVariant would be stored here and the comparison with the
        // level would fail.
        if (level_seen)
            *level_seen = property("access_level");
        // Deferred to the event loop so that showing is finished first: the request is then sent
        // from an open dialog, and accept() ends it afterwards. An empty request sends no signal
        // and just closes.
        QTimer::singleShot(0, this, [this] {
            if (request == "connect")
                Q_EMIT connect_requested(address);
            else if (request == "force")
                Q_EMIT force_update_requested(address);
            else if (request == "rs485")
                Q_EMIT rs485_requested();
            accept();
        });
    }
};

// The network explorer: keeps its level and provider for the tests to look at. Unlike the other
// two dialogs it does not close itself, so a test can open control windows while it is up.
class FakeExplorer : public QDialog
{
    Q_OBJECT
public:
    FakeExplorer(int level, ControlWindowProvider p) : access_level(level), provider(std::move(p)) {}
    int access_level;
    // Called by the test as the explorer would call it, to ask which control window is open at
    // that moment.
    ControlWindowProvider provider;

Q_SIGNALS:
    void inspect_requested(const QString &ip);
};

// The forced firmware update: records its core and closes at once.
class FakeFirmware : public QDialog
{
    Q_OBJECT
public:
    FakeFirmware(std::shared_ptr<AppCore> c, QWidget *parent) : QDialog(parent), core(std::move(c)) {}
    std::shared_ptr<AppCore> core;

protected:
    void showEvent(QShowEvent *e) override
    {
        QDialog::showEvent(e);
        // Waits for the event loop, so the dialog is fully shown before it ends and the caller
        // gets control back.
        QTimer::singleShot(0, this, &QDialog::accept);
    }
};

class TestHome : public QObject
{
    Q_OBJECT

    QTemporaryDir m_exe;
    QTemporaryDir m_config;
    QStringList m_close_log;
    // In order of creation: index 0 is the window named "w1". A QPointer turns null when its
    // window is deleted, which lets tests wait for the deletion and keeps cleanup from deleting a
    // window twice.
    QList<QPointer<FakeControlWindow>> m_made;
    QList<QPointer<FakeExplorer>> m_explorers;
    QList<QPointer<QWidget>> m_builders;
    // Shares ownership, so the core can still be examined after the firmware dialog is gone.
    std::shared_ptr<AppCore> m_fw_core;
    int m_fw_runs = 0;
    // This and the address are copied into the dialog when it is created, so a test sets them
    // before pressing the diagnostic button.
    QString m_next_diag_request;
    QString m_next_diag_address;
    QVariant m_diag_level;
    int m_quit_calls = 0;

    // Builds a full set of factories. The lambdas hold this object's address, so a home window
    // made with them must not outlive the test object; a test may blank single entries before use.
    HomeFactories factories()
    {
        HomeFactories f;
        f.control = [this](std::shared_ptr<AppCore> core, const QString &mode, bool auto_connect) -> QMainWindow * {
            // The name is formed before the window joins the list, so with an empty list it is
            // "w1", then "w2", and so on.
            auto *w = new FakeControlWindow(std::move(core), mode, auto_connect,
                                            QStringLiteral("w%1").arg(m_made.size() + 1), &m_close_log);
            m_made.append(w);
            return w;
        };
        f.diagnostic = [this](QWidget *parent, const QString &default_ip) -> QDialog * {
            auto *d = new FakeDiagnostic(parent);
            d->request = m_next_diag_request;
            d->address = m_next_diag_address;
            d->level_seen = &m_diag_level;
            d->setProperty("default_ip", default_ip);
            return d;
        };
        f.network = [this](QWidget *parent, int level, ControlWindowProvider provider) -> QDialog * {
            auto *d = new FakeExplorer(level, std::move(provider));
            d->setParent(parent);
            m_explorers.append(d);
            return d;
        };
        f.firmware_update = [this](std::shared_ptr<AppCore> core, QWidget *parent) -> QDialog * {
            // The copy must come before the move below, which leaves the parameter empty.
            m_fw_core = core;
            ++m_fw_runs;
            return new FakeFirmware(std::move(core), parent);
        };
        f.package_builder = [this]() -> QWidget * {
            auto *w = new QWidget;
            m_builders.append(w);
            return w;
        };
        return f;
    }

    std::unique_ptr<HomeWindow> make_home(const HomeFactories &f)
    {
        auto h = std::make_unique<HomeWindow>(f);
        // Replaces the real quitting with a counter, so closing the home window neither ends the
        // test program nor goes unnoticed.
        h->_request_quit = [this] { ++m_quit_calls; };
        h->show();
        return h;
    }
    std::unique_ptr<HomeWindow> make_home() { return make_home(factories()); }

    // Logs in as a user would. The index in the level list equals the level. The level is chosen
    // before typing, because choosing level 0 empties the password field.
    static void authenticate(HomeWindow &h, int level, const QString &typed)
    {
        h._level_combo->setCurrentIndex(level);
        h._pw_edit->clear();
        if (!typed.isEmpty())
            QTest::keyClicks(h._pw_edit, typed);
        QTest::mouseClick(h._btn_auth, Qt::LeftButton);
    }

    // Clicks a button whose answer is a message box and gives what it showed.
    static std::shared_ptr<ModalSeen> click_for_box(QPushButton *button)
    {
        // Armed first, since the click blocks while the box is open and nothing could answer it
        // afterwards.
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(button, Qt::LeftButton);  // returns once the box is answered
        return seen;
    }

    // The same for an operation called directly, which gets past hidden or disabled buttons and
    // menu entries and so tests the check inside the operation.
    template <typename F>
    static std::shared_ptr<ModalSeen> call_for_box(F &&f)
    {
        auto seen = answer_message_box(QMessageBox::Ok);
        f();
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_exe.isValid());
        QVERIFY(m_config.isValid());
        // Has to be set before settings are first used: QSettings then reads and writes under the
        // temporary folder and not in the configuration of whoever runs the tests.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // QSettings objects made without arguments find their store by these two names.
        QCoreApplication::setOrganizationName(QStringLiteral("FELDRY"));
        QCoreApplication::setApplicationName(QStringLiteral("ORVELA3 BenchKit"));
        QJsonObject pw{{"user", "u"}, {"tech", HOME_TECH}, {"install", HOME_INSTALL}, {"admin", HOME_ADMIN}};
        QFile f(m_exe.filePath(QString::fromLatin1(INSTALLED_DEFAULTS_FILE_NAME)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"key_text", "clé des tests de l'accueil"}, {"default_passwords", pw}})
                    .toJson());
        // Closing flushes the file, so the passwords are on disk when _load_passwords reads them
        // below.
        f.close();
        // The folder must be changed before loading, otherwise the passwords would come from
        // another place than the file just written.
        qt_passwords_test::set_exe_dir(m_exe.path());
        _load_passwords();
    }

    void cleanupTestCase()
    {
        qt_passwords_test::set_exe_dir(QString());
        qt_passwords_test::reset();
    }

    // Qt Test calls this before each test and each data row. The lists are only emptied, as
    // cleanup has already deleted the windows, and the names start again at "w1".
    void init()
    {
        m_close_log.clear();
        m_made.clear();
        m_explorers.clear();
        m_builders.clear();
        m_fw_core.reset();
        m_fw_runs = 0;
        m_next_diag_request.clear();
        m_next_diag_address.clear();
        m_quit_calls = 0;
    }

    // Runs after a failed check too. The test's own home window is gone by then, along with
    // whatever it owned; pointers to deleted windows are null, and deleting null does nothing.
    void cleanup()
    {
        for (const auto &w : m_made)
            delete w.data();
        for (const auto &w : m_explorers)
            delete w.data();
        for (const auto &w : m_builders)
            delete w.data();
        m_fw_core.reset();
    }

    void start_state()
    {
        auto h = make_home();
        QCOMPARE(h->windowTitle(), QStringLiteral("ORVELA3 BenchKit v1.2.5"));
        QCOMPARE(h->size(), QSize(520, 540));
        QCOMPARE(h->_level_combo->count(), 4);
        QCOMPARE(h->_level_combo->currentText(), QStringLiteral("Utilisateur"));
        // The starting level has no password, so there is nothing to ask for.
        QVERIFY(!h->_pw_row->isVisible());
        QVERIFY(h->_auth_card->isVisible());
        QVERIFY(!h->_actions_panel->isVisible());
        QVERIFY(!h->_hdr_logout->isVisible());
        QVERIFY(h->_footer->text().endsWith(QStringLiteral("v1.2.5")));
        QVERIFY(!h->_act_change_pw->isVisible());
    }

    // Changing a password begins at level 1, managing passwords and building packages at level 3.
    void level_gates_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("change_pw");
        QTest::addColumn<bool>("admin_actions");
        QTest::newRow("user") << 0 << "Connecté en tant que : Utilisateur (niveau 0)" << false << false;
        QTest::newRow("tech") << 1 << "Connecté en tant que : Technicien (niveau 1)" << true << false;
        QTest::newRow("install") << 2 << "Connecté en tant que : Installateur (niveau 2)" << true << false;
        QTest::newRow("admin") << 3 << "Connecté en tant que : Administrateur (niveau 3)" << true << true;
    }

    void level_gates()
    {
        QFETCH(int, level);
        QFETCH(QString, display);
        QFETCH(bool, change_pw);
        QFETCH(bool, admin_actions);

        auto h = make_home();
        // Chosen ahead of the login, because the password row has to be checked while the login
        // card is still shown.
        h->_level_combo->setCurrentIndex(level);
        QCOMPARE(h->_pw_row->isVisible(), level > 0);
        authenticate(*h, level, password_of(level));
        QCOMPARE(h->_access_level, level);
        QCOMPARE(h->_level_display->text(), display);
        QVERIFY(!h->_auth_card->isVisible());
        QVERIFY(h->_actions_panel->isVisible());
        QVERIFY(h->_hdr_logout->isVisible());
        // Shown and usable go together.
        QCOMPARE(h->_act_change_pw->isVisible(), change_pw);
        QCOMPARE(h->_act_change_pw->isEnabled(), change_pw);
        QCOMPARE(h->_act_manage_pw->isVisible(), admin_actions);
        QCOMPARE(h->_act_manage_pw->isEnabled(), admin_actions);
        QCOMPARE(h->_act_pkg_builder->isVisible(), admin_actions);
        QCOMPARE(h->_act_pkg_builder->isEnabled(), admin_actions);
        // The button is visible at each level; a level that is too low is refused only when it is
        // pressed, as tested next.
        QVERIFY(h->_btn_network->isVisible());

        // The explorer's gate is on the operation.
        if (level < 2) {
            auto seen = click_for_box(h->_btn_network);
            QCOMPARE(seen->title, QStringLiteral("Accès restreint"));
            QCOMPARE(seen->text, QStringLiteral("La configuration réseau est réservée aux niveaux\n"
                                                "Installateur et Administrateur."));
            QVERIFY(m_explorers.isEmpty());
        } else {
            QTest::mouseClick(h->_btn_network, Qt::LeftButton);
            QCOMPARE(m_explorers.size(), 1);
            // The explorer gets the level of the present login at the moment it is opened.
            QCOMPARE(m_explorers[0]->access_level, level);
            QVERIFY(m_explorers[0]->isVisible());
            // It must leave the home window usable, since control windows can be opened while it
            // is up.
            QVERIFY(!m_explorers[0]->isModal());
            QCOMPARE(h->_netcfg_win.data(), m_explorers[0].data());
        }

        // The operations check again, whatever the menus show.
        if (level < 3) {
            // Called directly because the menu entry is hidden at these levels. For the installer
            // row this means that the explorer opens above, yet both administrator operations are
            // refused here.
            auto seen = call_for_box([&] { h->_open_pkg_builder(); });
            QCOMPARE(seen->title, QStringLiteral("Accès refusé"));
            QCOMPARE(seen->text, QStringLiteral("Réservé aux administrateurs."));
            seen = call_for_box([&] { h->_manage_passwords_admin(); });
            QCOMPARE(seen->title, QStringLiteral("Accès refusé"));
            QVERIFY(m_builders.isEmpty());
        }
        // At level 0 this is a plain notice with the information icon, not a refusal: there is no
        // password to change.
        if (level == 0) {
            auto seen = call_for_box([&] { h->_change_password(); });
            QCOMPARE(seen->title, QStringLiteral("Mot de passe"));
            QCOMPARE(seen->text, QStringLiteral("Le niveau Utilisateur n'a pas de mot de passe."));
            QCOMPARE(seen->icon, QMessageBox::Information);
        }
    }

    void builder_shortcut_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("builders");
        QTest::newRow("installer: nothing") << 2 << 0;
        QTest::newRow("admin: one builder, raised again") << 3 << 1;
    }

    void builder_shortcut()
    {
        QFETCH(int, level);
        QFETCH(int, builders);
        auto h = make_home();
        authenticate(*h, level, password_of(level));
        // A shortcut works only in the active window, so the key presses must wait until the
        // window has become active.
        h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.get()));
        // Below level 3 the shortcut must not even reach the refusal box.
        auto box = answer_message_box(QMessageBox::Ok, 1000);
        // Pressed twice on purpose: at level 3 the second press has to bring back the existing
        // builder, so the count stays at 1 and not 2.
        QTest::keyClick(h.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(h.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!box->found);
        QCOMPARE(m_builders.size(), builders);
        if (builders)
            QVERIFY(m_builders[0]->isVisible());
    }

    void password_check_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        // Blanks at either end are dropped before the comparison, but a blank inside is not, as
        // the last row shows.
        QTest::newRow("tech with trailing blank") << 1 << HOME_TECH + " " << true;
        QTest::newRow("admin with blanks around") << 3 << "  " + HOME_ADMIN + "  " << true;
        // A valid password counts only for its own level, even when the level chosen is the next
        // one up.
        QTest::newRow("another level's password") << 2 << HOME_TECH << false;
        QTest::newRow("empty") << 3 << "" << false;
        QTest::newRow("inner blank") << 1 << "tech- 2468" << false;
    }

    void password_check()
    {
        QFETCH(int, level);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        auto h = make_home();
        authenticate(*h, level, typed);
        if (accepted) {
            QCOMPARE(h->_access_level, level);
            // The level and its key are stored separately and must change together.
            QCOMPARE(h->_access_key, UI_ACCESS_LEVELS.key_for_level(level));
            QVERIFY(!h->_auth_error->isVisible());
            // A successful login empties the field, so the password does not stay behind on the
            // hidden card.
            QVERIFY(h->_pw_edit->text().isEmpty());
        } else {
            QCOMPARE(h->_access_level, 0);
            QCOMPARE(h->_access_key, QStringLiteral("user"));
            QVERIFY(h->_auth_error->isVisible());
            QCOMPARE(h->_auth_error->text(), QStringLiteral("Mot de passe incorrect."));
            // After a refusal the text stays exactly as typed, blanks included, so it can be
            // corrected.
            QCOMPARE(h->_pw_edit->text(), typed);
            QVERIFY(h->_auth_card->isVisible());
            QVERIFY(!h->_actions_panel->isVisible());
        }
    }

    void password_row_and_logout()
    {
        auto h = make_home();
        h->_level_combo->setCurrentIndex(2);
        QTest::keyClicks(h->_pw_edit, "abc");
        QTest::mouseClick(h->_pw_toggle, Qt::LeftButton);
        QCOMPARE(h->_pw_edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(h->_pw_toggle->text(), QStringLiteral("Masquer"));
        // Going back to level 0 has to empty the field and mask it again. Otherwise the typed text
        // would be readable as soon as another level is chosen.
        h->_level_combo->setCurrentIndex(0);
        QVERIFY(!h->_pw_row->isVisible());
        QVERIFY(h->_pw_edit->text().isEmpty());
        QVERIFY(!h->_pw_toggle->isChecked());
        QCOMPARE(h->_pw_edit->echoMode(), QLineEdit::Password);

        authenticate(*h, 3, HOME_ADMIN);
        QCOMPARE(h->_access_level, 3);
        QTest::mouseClick(h->_hdr_logout, Qt::LeftButton);
        // Logging out returns to the state checked in start_state: lowest level, login card shown,
        // protected menu entries gone.
        QCOMPARE(h->_access_level, 0);
        QCOMPARE(h->_access_key, QStringLiteral("user"));
        QCOMPARE(h->_level_combo->currentIndex(), 0);
        QVERIFY(h->_auth_card->isVisible());
        QVERIFY(!h->_actions_panel->isVisible());
        QVERIFY(!h->_hdr_logout->isVisible());
        QVERIFY(!h->_pw_row->isVisible());
        QVERIFY(!h->_auth_error->isVisible());
        QVERIFY(!h->_act_manage_pw->isVisible());
        QVERIFY(!h->_act_pkg_builder->isEnabled());
        QVERIFY(!h->_act_change_pw->isVisible());
    }

    void control_windows_and_their_gates()
    {
        auto h = make_home();
        authenticate(*h, 2, HOME_INSTALL);
        QTest::mouseClick(h->_btn_connect, Qt::LeftButton);
        QCOMPARE(m_made.size(), 1);
        QCOMPARE(m_made[0]->mode, QStringLiteral("tcp"));
        QVERIFY(!m_made[0]->auto_connect);
        // The level is written into the core when the window is opened; the rest of the test shows
        // that it stays as it was.
        QCOMPARE(m_made[0]->core->ui_access_level, 2);
        QVERIFY(m_made[0]->isVisible());

        // Level 2 passes the explorer's level gate, so the open control window is the only reason
        // for both refusals.
        auto seen = click_for_box(h->_btn_diag);
        QCOMPARE(seen->title, QStringLiteral("Fenêtre de contrôle ouverte"));
        QCOMPARE(seen->text, QStringLiteral("Veuillez fermer la fenêtre de contrôle ORVELA3\navant de lancer le diagnostic."));
        seen = click_for_box(h->_btn_network);
        QCOMPARE(seen->title, QStringLiteral("Fenêtre de contrôle ouverte"));
        QCOMPARE(seen->text,
                 QStringLiteral("Veuillez fermer la fenêtre de contrôle ORVELA3\navant de lancer la recherche réseau."));
        QVERIFY(m_explorers.isEmpty());

        // A logout closes nothing; the next window takes the new level.
        h->_home_logout();
        authenticate(*h, 1, HOME_TECH);
        QTest::mouseClick(h->_btn_connect, Qt::LeftButton);
        QCOMPARE(m_made.size(), 2);
        // The first window keeps level 2 while the second gets 1: a later login does not reach
        // windows that are already open.
        QCOMPARE(m_made[0]->core->ui_access_level, 2);
        QCOMPARE(m_made[1]->core->ui_access_level, 1);
        QCOMPARE(h->_control_wins.size(), 2);
        // _main_win follows the newest open window, while _control_wins keeps them all in order of
        // opening.
        QCOMPARE(h->_main_win.data(), m_made[1].data());

        // Closing the newer makes the older the latest.
        QVERIFY(m_made[1]->close());
        // The lists are brought up to date within close() itself, but the window object goes later
        // from the event loop, hence the waiting check for the null pointer below.
        QCOMPARE(h->_control_wins.size(), 1);
        QCOMPARE(h->_main_win.data(), m_made[0].data());
        QTRY_VERIFY(m_made[1].isNull());  // closed windows go
        QVERIFY(m_made[0]->close());
        QVERIFY(h->_main_win.isNull());
        QVERIFY(h->_control_wins.isEmpty());
    }

    void explorer_provider_gives_the_oldest()
    {
        auto h = make_home();
        authenticate(*h, 3, HOME_ADMIN);
        QTest::mouseClick(h->_btn_network, Qt::LeftButton);
        QCOMPARE(m_explorers.size(), 1);
        const ControlWindowProvider provider = m_explorers[0]->provider;
        // With no control window open the provider gives null, so its user has to be ready for
        // that.
        QVERIFY(provider() == nullptr);
        // Two windows opened from the explorer while it is open.
        Q_EMIT m_explorers[0]->inspect_requested(QString());
        h->_open_connect();
        QCOMPARE(m_made.size(), 2);
        // With "w1" and "w2" open the provider gives "w1", whereas _main_win is "w2". Once "w1" is
        // closed the provider moves on to "w2".
        QCOMPARE(provider(), m_made[0].data());
        QCOMPARE(h->_main_win.data(), m_made[1].data());
        QVERIFY(m_made[0]->close());
        QCOMPARE(provider(), m_made[1].data());

        // A finished explorer is forgotten.
        m_explorers[0]->reject();
        QVERIFY(h->_netcfg_win.isNull());
    }

    // An empty box_title means that no message box is expected in that row.
    void diagnostic_requests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("windows");
        QTest::addColumn<int>("firmware_runs");
        QTest::addColumn<QString>("box_title");
        QTest::newRow("rs485 opens a window with its dialog") << "rs485" << 0 << 1 << 0 << "";
        QTest::newRow("forced update refused below 2") << "force" << 1 << 0 << 0 << "Accès restreint";
        QTest::newRow("forced update at 2") << "force" << 2 << 0 << 1 << "";
        QTest::newRow("nothing asked") << "" << 0 << 0 << 0 << "";
    }

    void diagnostic_requests()
    {
        QFETCH(QString, request);
        QFETCH(int, level);
        QFETCH(int, windows);
        QFETCH(int, firmware_runs);
        QFETCH(QString, box_title);

        auto h = make_home();
        authenticate(*h, level, password_of(level));
        m_next_diag_request = request;
        m_next_diag_address = test_ip("0.61");
        auto seen = answer_message_box(QMessageBox::Ok, 3000);
        QTest::mouseClick(h->_btn_diag, Qt::LeftButton);
        // Shows that the home window passed its level to the dialog before showing it.
        QCOMPARE(m_diag_level, QVariant(level));
        QCOMPARE(m_made.size(), windows);
        if (windows)
            QVERIFY(!m_made[0]->auto_connect);
        QCOMPARE(m_fw_runs, firmware_runs);
        if (firmware_runs) {
            // The update gets a core of its own that knows the address and the level but is not
            // connected yet.
            QCOMPARE(m_fw_core->target_ip, test_ip("0.61"));
            QCOMPARE(m_fw_core->ui_access_level, level);
            QVERIFY(!m_fw_core->tcp()->is_connected());
        }
        if (!box_title.isEmpty()) {
            QTRY_VERIFY(seen->found);
            QCOMPARE(seen->title, box_title);
        }
    }

    void direct_connection()
    {
        SimController controller;
        SimTcpServer server(controller);
        QVERIFY(server.start(test_ip("0.42"), 5000));
        // Starts from an empty history, so the check further down shows that a direct connection
        // adds nothing to it.
        set_ip_history_empty();

        auto h = make_home();
        authenticate(*h, 2, HOME_INSTALL);
        h->_open_connect_ip(test_ip("0.42"));
        QCOMPARE(m_made.size(), 1);
        const auto &core = m_made[0]->core;
        // Unlike a window opened with the connect button, this one is told to connect by itself.
        QVERIFY(m_made[0]->auto_connect);
        QCOMPARE(core->_conn_mode, QStringLiteral("tcp"));
        QCOMPARE(core->target_ip, test_ip("0.42"));
        QCOMPARE(core->ui_access_level, 2);
        // The core has to carry the timing constants for TCP, as this way in sets them without the
        // user choosing a mode.
        QCOMPARE(core->_ack_timeout, ACK_TIMEOUT);
        QCOMPARE(core->_poll_interval_ms, TCP_POLL_INTERVAL_MS);
        QVERIFY(core->tcp()->is_connected());
        QVERIFY(core->dvk());
        QVERIFY(!core->_session_lock);
        QVERIFY(ip_history().isEmpty());

        // Nothing listens there.
        auto seen = call_for_box([&] { h->_open_connect_ip(test_ip("0.43")); });
        QCOMPARE(seen->title, QStringLiteral("Connexion impossible"));
        QCOMPARE(seen->text, QStringLiteral("Impossible de contacter ") + test_ip("0.43") + QStringLiteral(":5000"));
        // A failed connection must leave no half-made window: the counts still show only the one
        // opened before.
        QCOMPARE(m_made.size(), 1);
        QCOMPARE(h->_control_wins.size(), 1);
    }

    // Windows are asked from the newest to the oldest, and the first refusal stops the round. If
    // "w3" refuses, the others are not asked and 3 remain; if "w1" refuses, "w3" and "w2" are
    // already closed and 1 remains.
    void closing_data()
    {
        QTest::addColumn<int>("refusing");  // index of the refusing window, -1 none
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("home_closed");
        QTest::addColumn<int>("windows_left");
        QTest::newRow("none refuses") << -1 << QStringList{"w3", "w2", "w1"} << true << 0;
        QTest::newRow("newest refuses") << 2 << QStringList{"w3"} << false << 3;
        QTest::newRow("oldest refuses") << 0 << QStringList{"w3", "w2", "w1"} << false << 1;
    }

    void closing()
    {
        QFETCH(int, refusing);
        QFETCH(QStringList, asked);
        QFETCH(bool, home_closed);
        QFETCH(int, windows_left);

        auto h = make_home();
        authenticate(*h, 3, HOME_ADMIN);
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(h->_btn_connect, Qt::LeftButton);
        QCOMPARE(m_made.size(), 3);
        // The index follows the order of creation, so 2 is "w3", the first to be asked.
        if (refusing >= 0)
            m_made[refusing]->refuse = true;
        // An open builder shows whether the home window tidies up too early: it may go only when
        // the home window really closes.
        h->_open_pkg_builder();
        QCOMPARE(m_builders.size(), 1);

        QCOMPARE(h->close(), home_closed);
        QCOMPARE(m_close_log, asked);
        QCOMPARE(h->isVisible(), !home_closed);
        QCOMPARE(m_quit_calls, home_closed ? 1 : 0);
        QCOMPARE(h->_control_wins.size(), windows_left);
        // After closing, the builder may be either deleted or just hidden; after a refusal it must
        // still exist and be visible.
        QCOMPARE(!m_builders[0].isNull() && m_builders[0]->isVisible(), !home_closed);
        if (!home_closed) {
            QCOMPARE(h->_main_win.data(), h->_control_wins.last().data());
            // Once the window gives in, the home window closes.
            m_made[refusing]->refuse = false;
            QVERIFY(h->close());
            // Still 1 in total, since the refused attempt did not count as quitting.
            QCOMPARE(m_quit_calls, 1);
        }
        QTRY_VERIFY(std::all_of(m_made.cbegin(), m_made.cend(), [](const auto &w) { return w.isNull(); }));
    }

    // The rows name the four entries whose factory is left out; each must show a text of its own.
    void windows_not_built_yet_say_so_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("text");  // named with the words of its button or menu entry
        QTest::newRow("troubleshooting") << "diag"
                                         << "Le dépannage n'est pas encore disponible dans cette version.";
        QTest::newRow("explorer") << "network"
                                  << "L'explorateur réseau n'est pas encore disponible dans cette version.";
        QTest::newRow("package builder")
            << "builder"
            << "La gestion des paquets de MaJ n'est pas encore disponible dans cette version.";
        QTest::newRow("forced update") << "force"
                                       << "La mise à jour firmware n'est pas encore disponible dans cette version.";
    }

    void windows_not_built_yet_say_so()
    {
        QFETCH(QString, entry);
        QFETCH(QString, text);
        HomeFactories f = factories();
        // An empty std::function throws when called, so the home window has to test for it and
        // show a message. The control factory stays in place.
        f.diagnostic = {};
        f.network = {};
        f.package_builder = {};
        f.firmware_update = {};
        auto h = make_home(f);
        // The highest level passes the level gates, so the missing factory is the only reason left
        // for a box.
        authenticate(*h, 3, HOME_ADMIN);
        std::shared_ptr<ModalSeen> seen;
        if (entry == QLatin1String("diag"))
            seen = click_for_box(h->_btn_diag);
        else if (entry == QLatin1String("network"))
            seen = click_for_box(h->_btn_network);
        else if (entry == QLatin1String("builder"))
            seen = call_for_box([&] { h->_open_pkg_builder(); });
        else
            seen = call_for_box([&] { h->_open_force_update(test_ip("0.61")); });
        QCOMPARE(seen->title, QStringLiteral("Fonction non disponible"));
        QCOMPARE(seen->text, text);
    }

    void logo_fallbacks()
    {
        QTemporaryDir dir;
        const QString svg = dir.filePath("logo.svg");
        const QString png = dir.filePath("logo.png");
        QLabel label;

        // Neither file exists yet, so the name appears as text.
        HomeWindow::_load_home_logo(&label, svg, png);
        QCOMPARE(label.text(), QStringLiteral("FELDRY"));

        QImage img(40, 20, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(png));
        HomeWindow::_load_home_logo(&label, svg, png);
        // Scaled to a height of 65 with the proportions kept: 65 / 20 = 3.25, and 40 x 3.25 = 130.
        QCOMPARE(label.pixmap().size(), QSize(130, 65));

        QFile f(svg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='50'><rect width='200' height='50'/></svg>");
        f.close();
        HomeWindow::_load_home_logo(&label, svg, png);
        // The PNG is still there, so this also shows that the SVG comes first. Its width is 200 x
        // 65 / 50 = 260.
        QCOMPARE(label.pixmap().size(), QSize(260, 65));
    }

    // Under the program's global sheet every plain widget gets the pale window
    // ground; the password row, the logo and the actions panel must not show it.
    void body_parts_are_transparent()
    {
        // The sheet belongs to the whole application, so it is kept and put back before the colour
        // is compared; a failing comparison leaves the function at once.
        const QString saved = qApp->styleSheet();
        qApp->setStyleSheet(QSS());
        auto h = make_home();
        // A level with a password makes the row visible, otherwise there would be no gap to look
        // at.
        h->_level_combo->setCurrentIndex(1);
        QVERIFY(QTest::qWaitForWindowExposed(h.get()));

        // The gap between the password field and its show button lies on the row itself.
        const QRect field = h->_pw_edit->geometry();
        // Just past the right edge of the field at half its height, where neither the field nor
        // the button paints.
        const QPoint gap_in_row(field.right() + 3, field.center().y());
        const QPoint gap = h->_pw_row->mapTo(h->_auth_card, gap_in_row);
        const QImage card = h->_auth_card->grab().toImage();
        // The grabbed image is in device pixels: at a ratio of 2 the point (10, 5) is found at
        // (20, 10).
        const QColor seen = card.pixelColor(gap * card.devicePixelRatio());
        qApp->setStyleSheet(saved);
        QCOMPARE(seen.name(), QStringLiteral("#ffffff"));

        for (QWidget *w : {static_cast<QWidget *>(h->_logo), h->_actions_panel}) {
            QVERIFY2(w->styleSheet().contains(QStringLiteral("background: transparent")),
                     qPrintable(w->objectName() + w->styleSheet()));
        }
    }

    void geometry_saved_on_close()
    {
        {
            auto h = make_home();
            h->move(37, 41);
            QVERIFY(h->close());
        }
        // Opens the store named in initTestCase, the same one the home window uses.
        QSettings s;
        QVERIFY(s.contains(QStringLiteral("geom/HomeWindow")));
    }

    void program_exits_with_zero()
    {
        // The program keeps its log and passwords beside itself: it runs from
        // a folder of the test's own, so the build's folder gets nothing.
        const QDir built(QCoreApplication::applicationDirPath());
        const QString exe_name = QStringLiteral("orvela3_benchkit");
        // Reports a missing program plainly, before the start fails for a less obvious reason.
        QVERIFY2(QFileInfo::exists(built.filePath(exe_name)), qPrintable(built.filePath(exe_name) + " is not built"));
        const QString built_log = built.filePath(QStringLiteral("orvela3_benchkit.log"));
        // Taken before the run; the last check compares it to prove that the log in the build's
        // folder was left alone.
        const QDateTime built_log_time = QFileInfo(built_log).lastModified();

        QTemporaryDir program_dir;
        QTemporaryDir config;
        QVERIFY(program_dir.isValid() && config.isValid());
        const QDir own(program_dir.path());
        QVERIFY(place_program(built, own, exe_name));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the program run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("ORVELA3_TEST_CLOSE_HOME", "1");
        p.setProcessEnvironment(env);
        p.start(own.filePath(exe_name), {});
        QVERIFY(p.waitForStarted());
        // Allows two minutes, as waitForFinished otherwise gives up after 30 seconds.
        QVERIFY2(p.waitForFinished(120000), "the program did not end");
        // Checked first, because the exit code means something only after a normal exit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        QFile log(own.filePath(QStringLiteral("orvela3_benchkit.log")));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Démarrage ORVELA3 BenchKit")));
        QCOMPARE(QFileInfo(built_log).lastModified(), built_log_time);
    }

private:
    // The program as deployed: executable (a hard link, else a copy: a
    // symbolic link would lead it back to the build's folder), installed
    // defaults and assets.
    static bool place_program(const QDir &from, const QDir &to, const QString &exe_name)
    {
        const QString exe = from.filePath(exe_name);
        const QString placed = to.filePath(exe_name);
        // link() gives 0 on success. It fails across file systems, for instance, and the copy then
        // takes its place; only if both fail is the program not placed.
        if (::link(QFile::encodeName(exe).constData(), QFile::encodeName(placed).constData()) != 0
            && !QFile::copy(exe, placed))
            return false;
        const QString defaults = QStringLiteral("orvela3_defaults.json");
        // A build without a defaults file is accepted; one that exists but cannot be copied is a
        // failure.
        if (QFileInfo::exists(from.filePath(defaults)) && !QFile::copy(from.filePath(defaults), to.filePath(defaults)))
            return false;
        const QString assets = QStringLiteral("assets");
        // The assets are reached through a symbolic link, which avoids copying the folder. Having
        // no assets counts as success.
        return !QFileInfo::exists(from.filePath(assets)) || QFile::link(from.filePath(assets), to.filePath(assets));
    }

    static void set_ip_history_empty()
    {
        QSettings s;
        // Removing the key leaves no stored history. It touches only the temporary configuration
        // chosen in initTestCase.
        s.remove(QStringLiteral("login/ip_history"));
    }
};

// The fakes and the test class carry Q_OBJECT in this source file, so the moc output is included
// below.
ORVELA_TEST_MAIN(TestHome)
#include "tst_home.moc"
