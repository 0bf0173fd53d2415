// The diagnostic window driven through its widgets: the address check, the
// verdict card and its actions, the three requests to the home window, the
// relaunch, the ARP panel and closing while work runs.

#include "folder_test_main.h"
#include "network/qt_diagnostic_window.h"
#include "support_diag.h"

#include "firmware/tcp_update_driver.h"
#include "link/app_constants.h"
#include "message_box_helper.h"
#include "test_addresses.h"
#include "grab_folder.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

// The count is left out because it varies: tests compare the whole label by putting "0 ", "1 " or
// "3 " in front, while open_window uses endsWith to accept whatever number the scan found. If the
// window's wording changes, open_window gives up after its 5 s and returns null, so nearly all the
// tests fail at once.
const QString SCAN_DONE_TAIL = QStringLiteral("contrôleur(s) détecté(s) — double-cliquez pour pré-remplir l'IP.");

// The visible action buttons, as letters: C connect, R relaunch, F forced update, S RS-485.
QString shown_actions(DiagnosticWindow &w)
{
    // isVisibleTo asks whether a button would show if the window itself were shown, so a hidden
    // window does not falsify the answer. Letters are added in the fixed order C, R, F, S, which
    // the expected strings must follow: a bootloader verdict gives "RF" and a failed relaunch
    // gives "FS".
    QString s;
    if (w._btn_connect->isVisibleTo(&w))
        s += 'C';
    if (w._btn_boot2app->isVisibleTo(&w))
        s += 'R';
    if (w._btn_force_upd->isVisibleTo(&w))
        s += 'F';
    if (w._btn_rs485->isVisibleTo(&w))
        s += 'S';
    return s;
}

QStringList log_lines(DiagnosticWindow &w)
{
    // Splitting an empty text still gives one empty string, so the size of this list cannot show
    // that the journal is empty. Tests for an untouched journal check toPlainText().isEmpty()
    // instead.
    return w._log_view->toPlainText().split(QLatin1Char('\n'));
}

// A window whose automatic ARP scan has ended, opened at the installer's level
// unless told otherwise.
std::unique_ptr<DiagnosticWindow> open_window(const QString &default_ip = QString(), int level = 2)
{
    auto w = std::make_unique<DiagnosticWindow>(nullptr, default_ip);
    // The level goes in as a dynamic property before the window is shown, so it is in place for
    // whatever the window does from then on.
    w->setProperty("access_level", level);
    w->show();
    // QVERIFY leaves its function with a plain return, which does not suit a function that returns
    // a value. Failures are therefore reported as a null pointer, and each caller must follow with
    // QVERIFY(w) before using the window.
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    QElapsedTimer t;
    t.start();
    // qWait keeps the event loop turning, which the scan needs to start and to bring its results
    // back to the label. A plain sleep here would freeze the window until the time ran out.
    while (!w->_scan_lbl->text().endsWith(SCAN_DONE_TAIL) && t.elapsed() < 5000)
        QTest::qWait(20);
    // The loop also ends on its 5 s limit, so the label is read again to tell a finished scan from
    // a timeout.
    if (!w->_scan_lbl->text().endsWith(SCAN_DONE_TAIL))
        return nullptr;
    return w;
}

void diagnose_typed(DiagnosticWindow &w, const QString &typed)
{
    // The field may hold a default address or the one diagnosed before. Without the clear, the
    // typed characters would be added to it.
    w._ip_edit->clear();
    // Real key events are sent instead of setText, so the field treats the text as it would a
    // user's typing. An empty string sends no key and leaves the field blank.
    QTest::keyClicks(w._ip_edit, typed);
    QTest::mouseClick(w._btn_diag, Qt::LeftButton);
}

bool wait_verdict(DiagnosticWindow &w)
{
    QElapsedTimer t;
    t.start();
    // Both conditions are needed. On a second diagnosis the card of the first may still be up, but
    // the click disables the button at once, so the wait cannot end on the old verdict. The caller
    // must have started a diagnosis already.
    while (!(w._btn_diag->isEnabled() && w._actions_card->isVisibleTo(&w)) && t.elapsed() < 20000)
        QTest::qWait(20);
    return w._btn_diag->isEnabled() && w._actions_card->isVisibleTo(&w);
}

// One controller of the given kind at `ip`, with the stand-ins told about it.
struct Scenario
{
    // The node lives as long as the Scenario, so the result of set_up has to be kept in a local
    // for the whole test. Dropped, it would destroy the simulated controller at the end of the
    // statement. The pointer also lets the Scenario be returned without moving the node.
    std::unique_ptr<DiagNode> node;
};

Scenario set_up(CommandStubs &stubs, const QString &ip, const QString &kind)
{
    Scenario s;
    // A node is built for each kind, even those that start no server. "unreachable" matches none
    // of the branches below: the node exists but nothing listens, and neither ping nor ARP is told
    // about it.
    s.node = std::make_unique<DiagNode>(ip);
    DiagNode &n = *s.node;
    // Both kinds answer the ping, appear in the ARP listing and run the firmware server. They
    // differ in the state reported and in the second server, which is started for "app" alone.
    if (kind == QLatin1String("app") || kind == QLatin1String("boot")) {
        stubs.answer_ping({ip});
        stubs.set_arp_output(linux_arp_line(ip, MAKER + "B0:10"));
        n.fw.set_state(kind == QLatin1String("app") ? STATE_APP : STATE_BOOTLOADER);
        n.start_fw();
        if (kind == QLatin1String("app"))
            n.start_dvk();
    } else if (kind == QLatin1String("ports_closed")) {
        // The host answers the ping while no server runs, which is what separates closed ports
        // from an unreachable address.
        stubs.answer_ping({ip});
    } else if (kind == QLatin1String("partial")) {
        // The opposite mix: the address is in the ARP listing but is not made to answer the ping,
        // and no server runs. The evidence contradicts itself, hence the partial verdict.
        stubs.set_arp_output(linux_arp_line(ip, MAKER + "B0:11"));
    }
    return s;
}

}  // namespace

class TestDiagWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot once, before the others. Test mode sends QStandardPaths to separate
    // locations, which keeps the user's own files out of reach, and the diagnostic types are
    // registered before any window exists to send them through signals.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        register_diagnostic_types();
    }

    void frame()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window(test_ip("40.1"));
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("ORVELA3 — Diagnostic & dépannage réseau"));
        QVERIFY(w->minimumWidth() >= 960 && w->minimumHeight() >= 660);
        QVERIFY(w->isModal());
        QCOMPARE(w->_ip_edit->text(), test_ip("40.1"));
        QCOMPARE(w->_ip_edit->placeholderText(), QStringLiteral("ex: 192.168.1.100"));
        QCOMPARE(w->_verdict_lbl->text(), QStringLiteral("En attente — saisissez une IP puis cliquez sur Diagnostiquer."));
        QVERIFY(w->_step_lbl->text().isEmpty());
        QVERIFY(!w->_actions_card->isVisibleTo(w.get()));
        QVERIFY(w->_log_view->isReadOnly());
        // This is the height after layout, not a configured minimum, so it holds only because
        // open_window has already shown the window.
        QVERIFY(w->_log_view->height() >= 220);
        // The ARP panel started by itself and ran the listing once.
        QCOMPARE(w->_scan_lbl->text(), QStringLiteral("0 ") + SCAN_DONE_TAIL);
        QCOMPARE(w->_btn_scan->text(), QStringLiteral("🔄  Actualiser"));
        // Comparing the whole list checks both the arguments and the count: a second automatic
        // scan would add an entry and fail here.
        QCOMPARE(stubs.arp_calls(), QStringList{QStringLiteral("-a -n")});
        // Left column two thirds, right one third.
        QWidget *left = w->_log_view->parentWidget();
        QWidget *right = w->_table->parentWidget();
        // The bound is one and a half times, not two, to leave room for margins and rounding. With
        // a right column of 320, the left must exceed 480, and an exact two-to-one split would
        // give 640.
        QVERIFY(left->width() > right->width() * 3 / 2);
        QVERIFY(left->geometry().right() < right->geometry().left());
        QCOMPARE(w->_table->columnCount(), 4);
        QCOMPARE(w->_table->horizontalHeaderItem(3)->text(), QStringLiteral("État"));
        w->grab().save(grab_path(QStringLiteral("diag_window_start.png")));
    }

    void address_check_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("ipv6") << "fe80::1";
        QTest::newRow("octet over 255") << "192.168.1.300";
        QTest::newRow("leading zero") << "192.168.01.2";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("short form") << "127.1";
    }
    void address_check()
    {
        QFETCH(QString, typed);
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        // The answer has to be arranged before the click. A modal box that runs its own event loop
        // would hold mouseClick until someone answers, and the test would hang. The returned
        // record is filled in when the box appears, so found is checked before title and text.
        auto seen = answer_message_box(QMessageBox::Ok);
        diagnose_typed(*w, typed);
        QTRY_VERIFY(seen->found);
        QCOMPARE(seen->title, QStringLiteral("IP invalide"));
        QCOMPARE(seen->text, QStringLiteral("Veuillez saisir une adresse IPv4 valide (ex: 192.168.1.10)."));
        QCOMPARE(seen->icon, QMessageBox::Warning);
        QVERIFY(w->_btn_diag->isEnabled());
        // A refused address must leave no trace: the journal stays empty, the verdict keeps its
        // waiting text and no ping is launched. Together these show that the check comes before
        // any work starts.
        QVERIFY(w->_log_view->toPlainText().isEmpty());
        QCOMPARE(w->_verdict_lbl->text(), QStringLiteral("En attente — saisissez une IP puis cliquez sur Diagnostiquer."));
        QVERIFY(stubs.ping_calls().isEmpty());
    }

    void verdict_card_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colour");
        // The hint is compared by its beginning, so the advice that follows can be reworded
        // without touching these rows.
        QTest::addColumn<QString>("hint_start");
        QTest::addColumn<QString>("actions");
        // Each row has its own address, from 41.1 to 41.5, so no row depends on what an earlier
        // one left behind. The last column uses the letters of shown_actions, in that function's
        // order.
        QTest::newRow("application") << test_ip("41.1") << "app"
                                     << "✓ Contrôleur ORVELA3 fonctionnel (mode Application)"
                                     << C_SUCCESS << "Le contrôleur répond correctement."
                                     << "C";
        QTest::newRow("bootloader") << test_ip("41.2") << "boot"
                                    << "⚠ Contrôleur en BOOTLOADER" << C_WARN
                                    << "Le contrôleur est figé dans le bootloader"
                                    << "RF";
        QTest::newRow("ports closed") << test_ip("41.3") << "ports_closed"
                                      << "✗ Ports FELDRY fermés" << C_ERROR
                                      << "L'hôte répond au ping mais ni 5000 ni 5001"
                                      << "S";
        QTest::newRow("unreachable") << test_ip("41.4") << "unreachable"
                                     << "✗ IP injoignable" << C_ERROR
                                     << "Aucune trace de " + test_ip("41.4") + " sur le réseau local (ni ping ni ARP)."
                                     << "S";
        QTest::newRow("partial") << test_ip("41.5") << "partial"
                                 << "⚠ Réponse partielle" << C_WARN
                                 << "Comportement inhabituel."
                                 << "S";
    }
    void verdict_card()
    {
        QFETCH(QString, ip);
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        QFETCH(QString, hint_start);
        QFETCH(QString, actions);
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        // The scenario is set up after open_window, so the automatic scan has already ended on an
        // empty listing and has not contacted the node. Set up earlier, the scan could reach the
        // same controller before the diagnosis does.
        const Scenario s = set_up(stubs, ip, kind);
        // Typed with blanks around: diagnosed without them.
        diagnose_typed(*w, QStringLiteral("  ") + ip + QStringLiteral(" "));
        // The click handler has just returned and no event loop has run since, so these two checks
        // see the state it set itself: button off, waiting text shown. Moved after a wait, they
        // could meet a finished diagnosis.
        QVERIFY(!w->_btn_diag->isEnabled());
        QCOMPARE(w->_verdict_lbl->text(), QStringLiteral("Diagnostic en cours…"));
        QVERIFY(wait_verdict(*w));
        QCOMPARE(w->_verdict_lbl->text(), label);
        QVERIFY(w->_verdict_lbl->styleSheet().contains(colour));
        QVERIFY(w->_verdict_lbl->styleSheet().contains(QStringLiteral("bold")));
        QVERIFY2(w->_hint_lbl->text().startsWith(hint_start), qPrintable(w->_hint_lbl->text()));
        QCOMPARE(shown_actions(*w), actions);
        QVERIFY(w->_step_lbl->text().isEmpty());
        const QStringList lines = log_lines(*w);
        // Only the end of the line is compared, because it starts with a time stamp that changes
        // from run to run. The address appears here without the blanks that were typed around it.
        QVERIFY(lines.first().endsWith(QStringLiteral("] ━━━  Diagnostic de ") + ip + QStringLiteral("  ━━━")));
        QVERIFY(lines.last().contains(QStringLiteral("━━━  Verdict : ")));
        // One entry means one ping per diagnosis, and its address is the trimmed one. The full
        // argument string is pinned, so a change of ping options must be repeated here.
        QCOMPARE(stubs.ping_calls(), QStringList{QStringLiteral("-c 1 -W 1 ") + ip});
        w->grab().save(grab_path(QStringLiteral("diag_window_%1.png").arg(kind)));
    }

    void step_line_follows_the_worker()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        // The delay holds the first step open. Without it the ping could be over before the
        // polling comparison below sees "Étape 1/5" on the label.
        stubs.delay_ping(1);
        auto w = open_window();
        QVERIFY(w);
        // No scenario is set up for this address, so the diagnosis runs through its steps with
        // nothing answering and still has to end with a card.
        diagnose_typed(*w, test_ip("42.1"));
        QTRY_COMPARE(w->_step_lbl->text(), QStringLiteral("Étape 1/5 — Ping ICMP"));
        QVERIFY(!w->_actions_card->isVisibleTo(w.get()));
        QVERIFY(wait_verdict(*w));
        QVERIFY(w->_step_lbl->text().isEmpty());
    }

    // Each request goes out while the window is still open, then it accepts.
    void requests_to_the_home_window_data()
    {
        // The kind in each row is chosen so that its button is on the card: "app" shows connect,
        // "boot" shows the forced update and "unreachable" shows RS-485.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("button");
        QTest::newRow("connect") << test_ip("43.1") << "app"
                                 << "connect";
        QTest::newRow("forced update") << test_ip("43.2") << "boot"
                                       << "force";
        QTest::newRow("rs485") << test_ip("43.3") << "unreachable"
                               << "rs485";
    }
    void requests_to_the_home_window()
    {
        QFETCH(QString, ip);
        QFETCH(QString, kind);
        QFETCH(QString, button);
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        const Scenario s = set_up(stubs, ip, kind);
        diagnose_typed(*w, ip);
        QVERIFY(wait_verdict(*w));

        QStringList heard;
        bool open_when_heard = false;
        DiagnosticWindow *win = w.get();
        // Sender and receiver are in the same thread, so the lambda runs inside the emit and
        // isVisible tells the window's state at that very moment. Read after the click, it would
        // give false, since the window has closed by then.
        connect(win, &DiagnosticWindow::connect_requested, this, [&](const QString &a) {
            heard << QStringLiteral("connect ") + a;
            open_when_heard = win->isVisible();
        });
        connect(win, &DiagnosticWindow::force_update_requested, this, [&](const QString &a) {
            heard << QStringLiteral("force ") + a;
            open_when_heard = win->isVisible();
        });
        connect(win, &DiagnosticWindow::rs485_requested, this, [&] {
            heard << QStringLiteral("rs485");
            open_when_heard = win->isVisible();
        });
        QPushButton *b = button == QLatin1String("connect") ? w->_btn_connect
                         : button == QLatin1String("force") ? w->_btn_force_upd
                                                            : w->_btn_rs485;
        QTest::mouseClick(b, Qt::LeftButton);
        // The button names in the data double as the prefixes written by the lambdas, so "force"
        // gives "force " plus the address. Comparing the whole list also catches a request sent
        // twice or a second kind sent along with it.
        QCOMPARE(heard, QStringList{button == QLatin1String("rs485") ? QStringLiteral("rs485") : button + ' ' + ip});
        QVERIFY(open_when_heard);
        QCOMPARE(w->result(), int(QDialog::Accepted));
        QVERIFY(!w->isVisible());
    }

    // A repair acts on the address diagnosed; a field changed since is asked about.
    void edited_field_asks_first()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        const Scenario s = set_up(stubs, test_ip("44.1"), QStringLiteral("app"));
        diagnose_typed(*w, test_ip("44.1"));
        QVERIFY(wait_verdict(*w));
        QSignalSpy spy(w.get(), &DiagnosticWindow::connect_requested);
        // The field now differs from the diagnosed address while the card still shows the verdict
        // for 44.1, which is the case the question exists for.
        w->_ip_edit->clear();
        QTest::keyClicks(w->_ip_edit, test_ip("44.9"));

        auto no = answer_message_box(QMessageBox::No);
        QTest::mouseClick(w->_btn_connect, Qt::LeftButton);
        QVERIFY(no->found);
        QCOMPARE(no->title, QStringLiteral("Adresse modifiée"));
        QVERIFY(no->text.contains(test_ip("44.1")) && no->text.contains(test_ip("44.9")));
        QCOMPARE(spy.size(), 0);
        QVERIFY(w->isVisible());

        auto yes = answer_message_box(QMessageBox::Yes);
        QTest::mouseClick(w->_btn_connect, Qt::LeftButton);
        QVERIFY(yes->found);
        QCOMPARE(spy.size(), 1);
        // Yes confirms the address of the diagnosis: 44.1 is sent, not the 44.9 now in the field.
        QCOMPARE(spy.at(0).at(0).toString(), test_ip("44.1"));

        // The same address with blanks around is no change.
        auto w2 = open_window();
        QVERIFY(w2);
        diagnose_typed(*w2, test_ip("44.1"));
        QVERIFY(wait_verdict(*w2));
        QSignalSpy spy2(w2.get(), &DiagnosticWindow::connect_requested);
        QTest::keyClicks(w2->_ip_edit, QStringLiteral("  "));
        QTest::mouseClick(w2->_btn_connect, Qt::LeftButton);
        // The request is already there when the click returns and no answer was arranged, so no
        // question came in between. The comparison must therefore trim the field before it decides
        // that the address changed.
        QCOMPARE(spy2.size(), 1);
    }

    void relaunch_success()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        // The short pass wait has to be set before the relaunch is clicked. It keeps the whole
        // relaunch well inside the 10 s allowed below.
        w->_boot_pass_wait = std::chrono::milliseconds(5);
        const Scenario s = set_up(stubs, test_ip("45.1"), QStringLiteral("boot"));
        s.node->fw.set_transition_reports(2);
        diagnose_typed(*w, test_ip("45.1"));
        QVERIFY(wait_verdict(*w));
        // The hint is kept because a successful relaunch replaces the verdict and the actions but
        // leaves this text as the diagnosis wrote it.
        const QString hint = w->_hint_lbl->text();

        auto question = answer_message_box(QMessageBox::Yes);
        QTest::mouseClick(w->_btn_boot2app, Qt::LeftButton);
        QVERIFY(question->found);
        QCOMPARE(question->title, QStringLiteral("Relancer l'application"));
        QCOMPARE(question->text, QStringLiteral("Demander au contrôleur ") + test_ip("45.1")
                                     + QStringLiteral(" de repasser en mode Application ?\n"
                                                      "(STATE_WRITE APP puis attente du reboot, jusqu'à 20 s)"));
        // While the relaunch runs, neither repair can be started on the controller a second time.
        // Diagnosing stays open, which is what lets another address be checked in the meantime.
        QVERIFY(!w->_btn_boot2app->isEnabled());
        QVERIFY(!w->_btn_force_upd->isEnabled());
        QVERIFY(w->_btn_diag->isEnabled());

        // The second answer is arranged only once the question has been dealt with, so the two
        // cannot be confused. No event loop has run since the click returned, so the result box
        // cannot have appeared yet.
        auto info = answer_message_box(QMessageBox::Ok, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(info->found, 10000);
        QCOMPARE(info->title, QStringLiteral("Relance réussie"));
        QCOMPARE(info->text, QStringLiteral("Relance de l'application réussie."));
        QCOMPARE(w->_verdict_lbl->text(), QStringLiteral("✓ Application relancée"));
        QVERIFY(w->_verdict_lbl->styleSheet().contains(QLatin1String(C_SUCCESS)));
        QCOMPARE(shown_actions(*w), QStringLiteral("C"));
        QCOMPARE(w->_hint_lbl->text(), hint);
        QVERIFY(w->_btn_boot2app->isEnabled());
        QVERIFY(log_lines(*w).join('\n').contains(QStringLiteral("→ Tentative de relance de l'application…")));
        // This asks the simulated controller itself, so the success on screen is backed by a real
        // change of state.
        QCOMPARE(s.node->fw.state(), STATE_APP);
        w->grab().save(grab_path(QStringLiteral("diag_window_relaunched.png")));
    }

    void relaunch_failure()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        w->_boot_pass_wait = std::chrono::milliseconds(5);
        const Scenario s = set_up(stubs, test_ip("45.2"), QStringLiteral("boot"));
        diagnose_typed(*w, test_ip("45.2"));
        QVERIFY(wait_verdict(*w));
        // The fault is added after the verdict, so the diagnosis runs against a normal bootloader
        // and the refusal hits the relaunch. The error code comes back to the user as "Erreur
        // état" in the warning box.
        s.node->fw.add_fault(SimFwFault::refuse(simfw::STATE_WRITE, ACK_ERR_STATE));

        // No: nothing is sent.
        auto no = answer_message_box(QMessageBox::No);
        QTest::mouseClick(w->_btn_boot2app, Qt::LeftButton);
        QVERIFY(no->found);
        QVERIFY(w->_btn_boot2app->isEnabled());
        // The pause gives a request sent by mistake time to arrive. Checked at once, the count
        // would be 0 even if one were on its way.
        QTest::qWait(100);
        QCOMPARE(s.node->fw.count(simfw::STATE_WRITE), 0);

        auto yes = answer_message_box(QMessageBox::Yes);
        QTest::mouseClick(w->_btn_boot2app, Qt::LeftButton);
        QVERIFY(yes->found);
        auto warning = answer_message_box(QMessageBox::Ok, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(warning->found, 10000);
        QCOMPARE(warning->title, QStringLiteral("Relance échouée"));
        QCOMPARE(warning->text, QStringLiteral("Basculement refusé : Erreur état"));
        QCOMPARE(w->_verdict_lbl->text(), QStringLiteral("✗ Application corrompue"));
        QVERIFY(w->_verdict_lbl->styleSheet().contains(QLatin1String(C_ERROR)));
        QCOMPARE(w->_hint_lbl->text(), QStringLiteral("La relance a échoué — l'application est probablement corrompue. "
                                                      "Forcez une mise à jour firmware pour la réécrire."));
        // The relaunch is withdrawn since it has just failed, the forced update stays, and RS-485
        // joins it: "RF" becomes "FS".
        QCOMPARE(shown_actions(*w), QStringLiteral("FS"));
        QVERIFY(w->_btn_force_upd->isEnabled());
        w->grab().save(grab_path(QStringLiteral("diag_window_relaunch_failed.png")));

        // The forced update must still know the address after the failure. The window was opened
        // at level 2, so no access refusal gets in the way.
        QSignalSpy force(w.get(), &DiagnosticWindow::force_update_requested);
        QTest::mouseClick(w->_btn_force_upd, Qt::LeftButton);
        QCOMPARE(force.size(), 1);
        QCOMPARE(force.at(0).at(0).toString(), test_ip("45.2"));
    }

    // A relaunch that ends once another controller's diagnosis is on the card
    // leaves that card alone: its outcome comes with its own address, and the
    // journal names the address of each line's run.
    void relaunch_outcome_stays_with_its_controller_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("relaunch succeeds") << true;
        QTest::newRow("relaunch fails") << false;
    }
    void relaunch_outcome_stays_with_its_controller()
    {
        QFETCH(bool, succeeds);
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        // The longer pass wait and the stuck transition keep the first relaunch alive while a
        // whole second diagnosis runs. With the 5 ms of the other tests it could end early and the
        // overlap would not be tested.
        w->_boot_pass_wait = std::chrono::milliseconds(250);
        const QString first = test_ip("47.1");
        const QString second = test_ip("47.2");
        const Scenario a = set_up(stubs, first, QStringLiteral("boot"));
        a.node->fw.set_stuck_in_transition(true);
        diagnose_typed(*w, first);
        QVERIFY(wait_verdict(*w));
        auto yes = answer_message_box(QMessageBox::Yes);
        QTest::mouseClick(w->_btn_boot2app, Qt::LeftButton);
        QVERIFY(yes->found);

        // Both Scenarios stay in scope, so the first controller goes on answering its relaunch
        // while the second is diagnosed.
        const Scenario b = set_up(stubs, second, QStringLiteral("app"));
        diagnose_typed(*w, second);
        QVERIFY(wait_verdict(*w));
        // The relaunch is still under way when the second verdict comes.
        QVERIFY(!w->_btn_boot2app->isEnabled());
        // The card is recorded now, with the relaunch still running, and compared once its outcome
        // has come. Both outcomes must leave these texts as they are.
        const QString label = w->_verdict_lbl->text();
        const QString hint = w->_hint_lbl->text();
        QCOMPARE(label, QStringLiteral("✓ Contrôleur ORVELA3 fonctionnel (mode Application)"));

        // The answer is arranged before the controller is released, since the outcome may follow
        // quickly. The 30 s leave room for the failing row, where the relaunch has to use up its
        // own wait, announced to the user as up to 20 s.
        auto outcome = answer_message_box(QMessageBox::Ok, 30000);
        if (succeeds)
            a.node->fw.set_stuck_in_transition(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->found, 30000);
        QCOMPARE(outcome->title, succeeds ? QStringLiteral("Relance réussie") : QStringLiteral("Relance échouée"));
        // The outcome opens with the controller's address because the card now shows another one.
        // In relaunch_success, where the card is still that controller's, the text has no such
        // prefix.
        QVERIFY2(outcome->text.startsWith(QStringLiteral("Contrôleur ") + first + QStringLiteral(" : ")),
                 qPrintable(outcome->text));
        QCOMPARE(w->_verdict_lbl->text(), label);
        QCOMPARE(w->_hint_lbl->text(), hint);
        QCOMPARE(shown_actions(*w), QStringLiteral("C"));
        QVERIFY(w->_btn_boot2app->isEnabled());

        // Each line of either run carries its address.
        const QStringList lines = log_lines(*w);
        // Lines written during a run carry the address inside the stamp, as in "[12:34:56 ·
        // address] text". The closing bracket is part of the mark, so an address that appears only
        // in the message does not count.
        const QString mark_first = QStringLiteral(" · ") + first + QStringLiteral("] ");
        const QString mark_second = QStringLiteral(" · ") + second + QStringLiteral("] ");
        int of_first = 0;
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("━━━  Diagnostic de ") + second))
                QVERIFY2(line.contains(mark_second), qPrintable(line));
            // The three texts cover both rows: the transition and the arrival in application mode,
            // or the controller staying in its bootloader.
            if (line.contains(QStringLiteral(" — Transition → Application")) || line.contains(QStringLiteral("Mode Application atteint"))
                || line.contains(QStringLiteral("le contrôleur reste en bootloader"))) {
                QVERIFY2(line.contains(mark_first), qPrintable(line));
                ++of_first;
            }
        }
        // Without this count the loop would pass even if none of the relaunch lines had been
        // written.
        QVERIFY(of_first > 0);

        // The card's action goes to the controller it was found on, unasked.
        QSignalSpy spy(w.get(), &DiagnosticWindow::connect_requested);
        // The field still holds the second address, the one on the card, so there is no change to
        // ask about and the click sends its request directly.
        QTest::mouseClick(w->_btn_connect, Qt::LeftButton);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), second);
    }

    // The forced update needs the installer's level: refused, the window and
    // its diagnosis stay; allowed, the request goes out and the window closes.
    void forced_update_by_level_data()
    {
        // The limit lies between 1 and 2, and the rows cover both sides of it as well as the two
        // ends.
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("user") << 0 << false;
        QTest::newRow("technician") << 1 << false;
        QTest::newRow("installer") << 2 << true;
        QTest::newRow("administrator") << 3 << true;
    }
    void forced_update_by_level()
    {
        QFETCH(int, level);
        QFETCH(bool, allowed);
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window(QString(), level);
        QVERIFY(w);
        const Scenario s = set_up(stubs, test_ip("48.1"), QStringLiteral("boot"));
        diagnose_typed(*w, test_ip("48.1"));
        QVERIFY(wait_verdict(*w));
        QSignalSpy force(w.get(), &DiagnosticWindow::force_update_requested);
        // The answer is arranged for each row, but an allowed update opens no box. That branch
        // therefore returns without looking at the record.
        auto box = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w->_btn_force_upd, Qt::LeftButton);
        if (allowed) {
            QCOMPARE(force.size(), 1);
            QCOMPARE(force.at(0).at(0).toString(), test_ip("48.1"));
            QCOMPARE(w->result(), int(QDialog::Accepted));
            QVERIFY(!w->isVisible());
            return;
        }
        QVERIFY(box->found);
        QCOMPARE(box->title, QStringLiteral("Accès restreint"));
        QCOMPARE(box->text, QStringLiteral("La mise à jour firmware est réservée aux niveaux\nInstallateur et Administrateur."));
        // Refusal must cost the user nothing: no request goes out, the window stays open, and the
        // verdict and both bootloader actions remain usable.
        QCOMPARE(force.size(), 0);
        QVERIFY(w->isVisible());
        QCOMPARE(w->_verdict_lbl->text(), QStringLiteral("⚠ Contrôleur en BOOTLOADER"));
        QCOMPARE(shown_actions(*w), QStringLiteral("RF"));
    }

    // The relaunch writes to the controller's state: it needs the forced
    // update's level, and a refusal leaves the window open with nothing sent.
    void relaunch_needs_the_installer_level_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("user") << 0 << false;
        QTest::newRow("technician") << 1 << false;
        QTest::newRow("installer") << 2 << true;
        QTest::newRow("administrator") << 3 << true;
    }
    void relaunch_needs_the_installer_level()
    {
        QFETCH(int, level);
        QFETCH(bool, allowed);
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window(QString(), level);
        QVERIFY(w);
        const Scenario s = set_up(stubs, test_ip("45.3"), QStringLiteral("boot"));
        diagnose_typed(*w, test_ip("45.3"));
        QVERIFY(wait_verdict(*w));
        // The button is shown whatever the level. Access is decided on the click, so a refused
        // user gets an explanation instead of a missing button.
        QVERIFY(w->_btn_boot2app->isVisibleTo(w.get()));

        // An allowed user gets the confirmation question and answers No; the others get the
        // refusal and close it. Neither path sends anything, so the checks after the branch hold
        // for each row.
        auto box = answer_message_box(allowed ? QMessageBox::No : QMessageBox::Ok);
        QTest::mouseClick(w->_btn_boot2app, Qt::LeftButton);
        QVERIFY(box->found);
        if (allowed) {
            QCOMPARE(box->title, QStringLiteral("Relancer l'application"));
        } else {
            QCOMPARE(box->title, QStringLiteral("Accès restreint"));
            QCOMPARE(box->text, QStringLiteral("La relance de l'application est réservée aux niveaux\n"
                                               "Installateur et Administrateur."));
            QCOMPARE(box->icon, QMessageBox::Warning);
        }
        QTest::qWait(100);
        QCOMPARE(s.node->fw.count(simfw::STATE_WRITE), 0);
        QVERIFY(w->isVisible());
        // Rejected is 0, which is also the result of a dialog that has not been closed. It shows
        // that the window did not accept, and isVisible just above shows that it is still open.
        QCOMPARE(w->result(), int(QDialog::Rejected));
        QVERIFY(w->_btn_boot2app->isEnabled());
        QVERIFY(w->_btn_force_upd->isEnabled());
        QVERIFY(!log_lines(*w).join('\n').contains(QStringLiteral("→ Tentative de relance")));
    }

    void arp_panel()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        DiagNode app(test_ip("46.1"));
        app.fw.set_serial(0x00ABCDEFu);
        QVERIFY(app.start_fw());
        DiagNode boot(test_ip("46.2"));
        boot.fw.set_state(STATE_BOOTLOADER);
        QVERIFY(boot.start_fw());
        DiagNode going(test_ip("46.3"));
        going.fw.set_state(STATE_GOING_APP);
        // This controller stays silent when asked to identify itself but still reports its state.
        // Its row must appear with "--" for the serial instead of being dropped.
        going.fw.add_fault(SimFwFault::silence(simfw::IDENTIFICATION));
        QVERIFY(going.start_fw());
        // The fourth entry has a hardware address outside the MAKER prefix and no node behind it.
        // Four lines in the listing must give three rows. All of this is set before the window
        // opens because its own scan reads it.
        stubs.set_arp_output(linux_arp_line(app.ip, MAKER + "B0:01") + linux_arp_line(boot.ip, MAKER + "B0:02") + linux_arp_line(going.ip, MAKER + "B0:03") + linux_arp_line(test_ip("46.4"), QStringLiteral("00:11:22:33:B0:04")));
        auto w = open_window();
        QVERIFY(w);
        QCOMPARE(w->_scan_lbl->text(), QStringLiteral("3 ") + SCAN_DONE_TAIL);
        QCOMPARE(w->_table->rowCount(), 3);
        QCOMPARE(w->_table->item(0, 0)->text(), app.ip);
        QVERIFY(w->_table->item(0, 0)->font().bold());
        QCOMPARE(w->_table->item(0, 1)->text(), MAKER + "B0:01");
        // The serial is shown as eight hexadecimal digits with its leading zeros, so 0x00ABCDEF
        // reads "00ABCDEF" and not "ABCDEF".
        QCOMPARE(w->_table->item(0, 2)->text(), QStringLiteral("00ABCDEF"));
        QCOMPARE(w->_table->item(0, 3)->text(), QStringLiteral("Application"));
        QCOMPARE(w->_table->item(0, 3)->foreground().color(), QColor(QLatin1String(C_SUCCESS)));
        QCOMPARE(w->_table->item(1, 3)->text(), QStringLiteral("Bootloader"));
        QCOMPARE(w->_table->item(1, 3)->foreground().color(), QColor(QLatin1String(C_WARN)));
        QCOMPARE(w->_table->item(2, 2)->text(), QStringLiteral("--"));
        QCOMPARE(w->_table->item(2, 3)->text(), QStringLiteral("Transition → Application"));
        // No brush means that no colour was set: a transition keeps the table's default, unlike
        // the two settled states above.
        QCOMPARE(w->_table->item(2, 3)->foreground().style(), Qt::NoBrush);
        QVERIFY(!(w->_table->item(0, 0)->flags() & Qt::ItemIsEditable));
        w->grab().save(grab_path(QStringLiteral("diag_window_arp.png")));

        // A double-click fills the field and starts nothing.
        const QRect cell = w->_table->visualItemRect(w->_table->item(1, 1));
        QTest::mouseClick(w->_table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(w->_table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(w->_ip_edit->text(), boot.ip);
        QVERIFY(w->_table->selectionModel()->isRowSelected(1, {}));
        QVERIFY(w->_log_view->toPlainText().isEmpty());
        QVERIFY(stubs.ping_calls().isEmpty());

        // Actualiser runs the listing again and refills the table.
        QTest::mouseClick(w->_btn_scan, Qt::LeftButton);
        // The rows are cleared within the click, before any result can arrive, so old entries are
        // not mixed with those of the new scan.
        QCOMPARE(w->_table->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w->_scan_lbl->text(), QStringLiteral("3 ") + SCAN_DONE_TAIL, 10000);
        QCOMPARE(w->_table->rowCount(), 3);
        // One listing is the automatic scan and the other is the click; the double-click added
        // none.
        QCOMPARE(stubs.arp_calls().size(), 2);
    }

    // Arrêter lets the candidate under way finish.
    void arp_scan_stop()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        // A list keeps its elements in place as it grows, so references to earlier nodes stay
        // valid and DiagNode need not be movable. Declared before the window, the nodes also
        // outlive it.
        std::list<DiagNode> nodes;
        QString listing;
        for (int i = 1; i <= 3; ++i) {
            DiagNode &n = nodes.emplace_back(test_ip("47.%1").arg(i));
            // Each state read takes 300 ms, long enough for the test to see "Scan 1/3…" and click
            // while the first candidate is under way.
            n.fw.add_fault(SimFwFault::delay(simfw::STATE_READ, 300));
            QVERIFY(n.start_fw());
            listing += linux_arp_line(n.ip, MAKER + QStringLiteral("B0:0%1").arg(i));
        }
        stubs.set_arp_output(listing);
        // open_window cannot be used here, because it returns only when the scan is over.
        DiagnosticWindow w(nullptr, QString());
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(w._scan_lbl->text(), QStringLiteral("Scan 1/3…"), 5000);
        QCOMPARE(w._btn_scan->text(), QStringLiteral("⏹  Arrêter"));
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        // The button does not change back on the click. It keeps its text until the candidate
        // under way is finished and the scan has really ended.
        QCOMPARE(w._btn_scan->text(), QStringLiteral("⏹  Arrêter"));
        QTRY_COMPARE_WITH_TIMEOUT(w._scan_lbl->text(), QStringLiteral("1 ") + SCAN_DONE_TAIL, 5000);
        QCOMPARE(w._btn_scan->text(), QStringLiteral("🔄  Actualiser"));
        QCOMPARE(w._table->rowCount(), 1);
        // The second node was not even connected to, so the stop took effect between candidates
        // and the first result was kept.
        QCOMPARE(std::next(nodes.begin())->fw_server.connections_accepted(), 0);
    }

    // Closing while a scan runs stops it before its next candidate.
    void closing_stops_the_scan()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        std::list<DiagNode> nodes;
        QString listing;
        for (int i = 1; i <= 3; ++i) {
            DiagNode &n = nodes.emplace_back(test_ip("48.%1").arg(i));
            n.fw.add_fault(SimFwFault::delay(simfw::STATE_READ, 300));
            QVERIFY(n.start_fw());
            listing += linux_arp_line(n.ip, MAKER + QStringLiteral("B0:0%1").arg(i));
        }
        stubs.set_arp_output(listing);
        auto w = std::make_unique<DiagnosticWindow>(nullptr, QString());
        w->show();
        QTRY_COMPARE_WITH_TIMEOUT(w->_scan_lbl->text(), QStringLiteral("Scan 1/3…"), 5000);
        // The clock covers the click alone. The closing work happens inside it, so the time
        // measured is how long the user would see the window hang.
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(w->_btn_close, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QCOMPARE(w->result(), int(QDialog::Rejected));
        // The close waits for each of its three runs at most 2 s, never for the scan.
        QVERIFY2(t.elapsed() < 3 * 2000, qPrintable(QString::number(t.elapsed())));
        // The window is destroyed while the nodes are still listening. The pause that follows
        // gives any connection that escaped the stop time to be counted.
        w.reset();
        QTest::qWait(200);
        QCOMPARE(std::next(nodes.begin())->fw_server.connections_accepted(), 0);
        QCOMPARE(nodes.back().fw_server.connections_accepted(), 0);
    }

    // Closed before its scan was due: the listing never runs.
    void closed_at_once_scans_nothing()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        DiagnosticWindow w(nullptr, QString());
        w.show();
        // No event loop runs between show and reject, so the delayed scan has not had a chance to
        // start. The window stays alive during the wait, so a start that was not cancelled would
        // be seen in arp_calls.
        w.reject();
        QTest::qWait(700);
        QVERIFY(stubs.arp_calls().isEmpty());
        QCOMPARE(w._btn_scan->text(), QStringLiteral("🔄  Actualiser"));
    }

    void escape_rejects()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        QSignalSpy connect_spy(w.get(), &DiagnosticWindow::connect_requested);
        // Escape must end like the close button, as a rejection, and must not send a connection
        // request on the way out.
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QCOMPARE(w->result(), int(QDialog::Rejected));
        QCOMPARE(connect_spy.size(), 0);
    }

    // Lines are stamped, coloured by level and shown literally.
    void log_view()
    {
        CommandStubs stubs;
        QVERIFY(stubs.ok());
        auto w = open_window();
        QVERIFY(w);
        // The message looks like markup on purpose: if the journal took it as HTML, the tags would
        // vanish and the ampersand could change.
        w->_log(QStringLiteral("<b>réponse</b> & co"), QStringLiteral("ERR"));
        // An empty message gives a blank line with no stamp, but it still takes a place: the
        // messages are in blocks 0, 2, 3 and 4.
        w->_log(QString(), QStringLiteral("INFO"));
        w->_log(QStringLiteral("ok"), QStringLiteral("OK"));
        w->_log(QStringLiteral("w"), QStringLiteral("WARN"));
        w->_log(QStringLiteral("i"), QStringLiteral("DEBUG"));
        const QStringList lines = log_lines(*w);
        QCOMPARE(lines.size(), 5);
        // No diagnosis is running, so the stamp holds the time alone, with no address before the
        // bracket.
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
        QVERIFY(stamp.match(lines.at(0)).hasMatch());
        QVERIFY(lines.at(0).endsWith(QStringLiteral("] <b>réponse</b> & co")));
        QCOMPARE(lines.at(1), QString());
        // Qt splits a block into fragments where the format changes, so the first fragment is the
        // stamp and the second the message. This relies on the two having different formats. Block
        // 1 is empty and has no fragment, so it must not be asked for.
        auto colour_of_message = [&](int block) {
            QTextBlock b = w->_log_view->document()->findBlockByNumber(block);
            QTextBlock::iterator it = b.begin();
            const QColor stamp_colour = it.fragment().charFormat().foreground().color();
            ++it;
            return std::make_pair(stamp_colour, it.fragment().charFormat().foreground().color());
        };
        QCOMPARE(colour_of_message(0).first, QColor(QStringLiteral("#6b8aa0")));
        QCOMPARE(colour_of_message(0).second, QColor(QStringLiteral("#ff6f61")));
        QCOMPARE(colour_of_message(2).second, QColor(QStringLiteral("#6fe87c")));
        QCOMPARE(colour_of_message(3).second, QColor(QStringLiteral("#f2c16b")));
        QCOMPARE(colour_of_message(4).second, QColor(QStringLiteral("#e0e6ed")));
    }
};

// The moc include comes after the class because Q_OBJECT is used in a .cpp file: the generated
// code needs the full class definition above it.
ORVELA_TEST_MAIN(TestDiagWindow)
#include "tst_diag_window.moc"
