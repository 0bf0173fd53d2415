/*
 * Checks the built-in help: the HTML pages, the dialog that shows one of them, the functions that
 * open it and the small help button. An opener returns only once its modal dialog is dealt with,
 * so a test first arms a watcher through inspect_next_help and then calls the opener. The watcher
 * copies what the dialog shows into a Shown, runs an action that closes the dialog and notes the
 * outcome; the test compares that copy afterwards. The data functions supply one row per page,
 * opener or way of closing, while dialog_frame builds its dialog directly and needs no watcher.
 */
#include "folder_test_main.h"
#include "shell/qt_help.h"

#include "message_box_helper.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

namespace {

using Opener = void (*)(QWidget *);
using DialogAction = std::function<void(HelpDialog *)>;

// Returns the trimmed contents of the given tag in page order, so comparing the list checks count,
// wording and order at once. A page without the tag gives an empty list.
QStringList headings(const QString &html, const QString &tag)
{
    QStringList out;
    // arg() fills both places, so "h3" gives <h3>(.*?)</h3>. The lazy group stops at the nearest
    // closing tag; a greedy one would swallow everything from the first heading to the last as a
    // single match. The dot option lets a heading run over a line break, and an opening tag with
    // attributes does not match.
    const QRegularExpression re(QStringLiteral("<%1>(.*?)</%1>").arg(tag),
                                QRegularExpression::DotMatchesEverythingOption);
    for (auto it = re.globalMatch(html); it.hasNext();)
        out << it.next().captured(1).trimmed();
    return out;
}

// What a help dialog showed while it was open.
struct Shown
{
    QString window_title;
    QString header;
    QString text;
    bool modal = false;
    // Kept for comparing addresses only. The default equals the answer expected for a dialog
    // without a parent, so a test must first check that the watcher answered.
    QWidget *parent = nullptr;
    bool closed_by_action = false;
    // Starts at a value that is neither Rejected (0) nor Accepted (1), so a dialog that was never
    // inspected cannot pass for a closed one.
    int result = -1;
};

// Arms a watcher that inspects the next help dialog, then runs act on it.
std::shared_ptr<ModalSeen> inspect_next_help(Shown &shown, DialogAction act)
{
    // The lambda holds shown by reference and act by copy: the Shown must outlive the watcher,
    // while the action may be a temporary. The tests keep both as locals of one function, with the
    // Shown declared first.
    return answer_modal([&shown, act](QWidget *w) {
        auto *dlg = qobject_cast<HelpDialog *>(w);
        // Some other modal widget is left alone and reported as not handled; nothing is written to
        // shown in that case.
        if (!dlg)
            return false;
        // The contents are read before act runs, because act closes the dialog and the fields
        // should describe it as the user saw it.
        shown.window_title = dlg->windowTitle();
        shown.header = dlg->header_label()->text();
        shown.text = dlg->browser()->toPlainText();
        shown.modal = dlg->isModal();
        shown.parent = dlg->parentWidget();
        act(dlg);
        // Closing a QDialog hides it and sets its result at once, while the opener's call is still
        // waiting. The dialog therefore still exists here and both values are already final.
        shown.closed_by_action = !dlg->isVisible();
        shown.result = dlg->result();
        return true;
    });
}

// Sends a real mouse click instead of calling accept(), so the wiring of the button is tested too.
void click_close(HelpDialog *dlg)
{
    QTest::mouseClick(dlg->close_button(), Qt::LeftButton);
}

}  // namespace

// Qt Test keeps column values in QVariant, which needs these types registered. The macro has to
// stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Opener)
Q_DECLARE_METATYPE(DialogAction)

class TestHelp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pages_data();
    void pages();
    void openers_data();
    void openers();
    void dialog_frame();
    void dialog_closing_data();
    void dialog_closing();
    void help_button_opens_its_page();
    void help_button_ignores_enter();
};

// The sections are listed in the order they have on the page, since pages() compares whole lists.
// Adding, renaming or moving an h3 section in a page means changing its row here.
void TestHelp::pages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("sections");

    // The titles hold accents and long dashes, so the page bytes have to be decoded as UTF-8
    // before they can match.
    QTest::newRow("home") << QString::fromUtf8(HELP_HOME) << QStringLiteral("Accueil — ORVELA3 BenchKit")
                          << QStringList{QStringLiteral("Connexion au contrôleur"), QStringLiteral("Niveaux d'accès"),
                                         QStringLiteral("Autres fonctions")};
    QTest::newRow("control") << QString::fromUtf8(HELP_CONTROL)
                             << QStringLiteral("Fenêtre de configuration — ORVELA3")
                             << QStringList{QStringLiteral("Onglet Accueil (Dashboard)"),
                                            QStringLiteral("Onglet Consignes"),
                                            QStringLiteral("Onglet Paramètres"),
                                            QStringLiteral("Onglet Programme horaire"),
                                            QStringLiteral("Onglet Calendrier"),
                                            QStringLiteral("Onglet Evénements"),
                                            QStringLiteral("Onglet Entrées/Sorties"),
                                            QStringLiteral("Onglet Communication"),
                                            QStringLiteral("Onglet Info"),
                                            QStringLiteral("Menu Fichier"),
                                            QStringLiteral("Menu Device"),
                                            QStringLiteral("Menu Vues")};
    QTest::newRow("network") << QString::fromUtf8(HELP_NETWORK_CONFIG)
                             << QStringLiteral("Configuration réseau — ORVELA3")
                             << QStringList{QStringLiteral("1. Découverte (Scan)"),
                                            QStringLiteral("2. Affichage — Liste / Architecture réseau"),
                                            QStringLiteral("3. Outil de configuration réseau"),
                                            QStringLiteral("4. Mise à jour firmware par lot"),
                                            QStringLiteral("5. Rapport")};
    QTest::newRow("firmware") << QString::fromUtf8(HELP_FIRMWARE_TCP)
                              << QStringLiteral("Mise à jour firmware — Ethernet (TCP)")
                              << QStringList{QStringLiteral("Procédure"), QStringLiteral("Pendant la mise à jour")};
    QTest::newRow("diagnostic") << QString::fromUtf8(HELP_DIAGNOSTIC)
                                << QStringLiteral("Diagnostic et dépannage réseau")
                                << QStringList{QStringLiteral("Diagnostic d'une IP cible"),
                                               QStringLiteral("Verdicts et actions contextuelles"),
                                               QStringLiteral("Table ARP — contrôleurs détectés"),
                                               QStringLiteral("Journal détaillé")};
}

void TestHelp::pages()
{
    QFETCH(QString, page);
    QFETCH(QString, title);
    QFETCH(QStringList, sections);

    // Comparing with a list of one element also demands that the page has exactly one h2.
    QCOMPARE(headings(page, QStringLiteral("h2")), QStringList{title});
    // The title must open the page; openers() relies on this when it expects the rendered text to
    // start with the title.
    QVERIFY(page.trimmed().startsWith(QStringLiteral("<h2>")));
    QCOMPARE(headings(page, QStringLiteral("h3")), sections);
    // Only the control page separates its tabs from its menus by a rule.
    const int rule = page.indexOf(QStringLiteral("<hr>"));
    if (title.startsWith(QStringLiteral("Fenêtre de configuration"))) {
        // The rule has to lie between the last tab section and the first menu section. If it is
        // missing, rule is -1, which is greater than no indexOf result, so this check fails and
        // the next one cannot pass it by accident.
        QVERIFY(rule > page.indexOf(QStringLiteral("<h3>Onglet Info</h3>")));
        QVERIFY(rule < page.indexOf(QStringLiteral("<h3>Menu Fichier</h3>")));
    } else {
        QCOMPARE(rule, -1);
    }
    // The reference file of the network tool is a plain configuration text file.
    QVERIFY(!page.contains(QStringLiteral("ocfg")));
}

// Ties each opener to its own page and window title. The facts are searched for in the rendered
// text, so they are written without markup and must match the wording of the page to the letter,
// including spaces and accents.
void TestHelp::openers_data()
{
    QTest::addColumn<Opener>("opener");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("page_title");
    QTest::addColumn<QStringList>("facts");

    // The cast gives the value the exact type of its column. Qt Test rejects a row whose value has
    // another type, and a bare function name would not be deduced as the pointer type.
    QTest::newRow("home") << Opener(show_help_home) << QStringLiteral("Aide — Accueil")
                          << QStringLiteral("Accueil — ORVELA3 BenchKit")
                          << QStringList{QStringLiteral("TCP / IP"), QStringLiteral("port 5000"),
                                         QStringLiteral("RS485"), QStringLiteral("Bluetooth"),
                                         QStringLiteral("Utilisateur (sans mot de passe)"),
                                         QStringLiteral("Technicien"), QStringLiteral("Installateur"),
                                         QStringLiteral("Administrateur"), QStringLiteral(".orvela3pkg"),
                                         QStringLiteral(".bin"), QStringLiteral("Explorateur réseau (Installateur et Administrateur)"),
                                         QStringLiteral("ports TCP 5000 et 5001"),
                                         QStringLiteral("Gérer les mots de passe (admin)")};
    QTest::newRow("control") << Opener(show_help_control) << QStringLiteral("Aide — Configuration ORVELA3")
                             << QStringLiteral("Fenêtre de configuration — ORVELA3")
                             << QStringList{QStringLiteral("P01 consigne confort chauffage : 6 à 37.5 °C"),
                                            QStringLiteral("P04 consigne économie refroidissement : 8.5 à 40 °C"),
                                            QStringLiteral("P05 consigne hors-gel : 5 à 39 °C"),
                                            QStringLiteral("85 paramètres"), QStringLiteral("13 groupes"),
                                            QStringLiteral("au plus 10 transitions"),
                                            QStringLiteral("Au plus 50 exceptions"),
                                            QStringLiteral("Fichiers texte (*.txt)"),
                                            QStringLiteral("orvela3_config.txt"), QStringLiteral("Appareil"),
                                            QStringLiteral("P110 sur « Statique »"), QStringLiteral("GRAPHIQUE"),
                                            QStringLiteral("de 5 à 22 caractères")};
    QTest::newRow("network") << Opener(show_help_network_config) << QStringLiteral("Aide — Configuration réseau")
                             << QStringLiteral("Configuration réseau — ORVELA3")
                             << QStringList{QStringLiteral("port 5000"), QStringLiteral("P117"),
                                            QStringLiteral("P118"), QStringLiteral("Fichiers texte (*.txt)"),
                                            QStringLiteral("P111 à P118"), QStringLiteral("port TCP 5001"),
                                            QStringLiteral("Au niveau Administrateur seulement"),
                                            QStringLiteral("au moins 160 Ko"), QStringLiteral("au plus 120 Ko"),
                                            QStringLiteral("pause de 5 s"), QStringLiteral("CSV")};
    QTest::newRow("firmware") << Opener(show_help_firmware_tcp) << QStringLiteral("Aide — Mise à jour firmware TCP")
                              << QStringLiteral("Mise à jour firmware — Ethernet (TCP)")
                              << QStringList{QStringLiteral("port TCP 5001"), QStringLiteral(".orvela3pkg"),
                                             QStringLiteral("Seul le niveau Administrateur"), QStringLiteral(".bin"),
                                             QStringLiteral("Fichier non autorisé"),
                                             QStringLiteral("Pour une image .bin seulement"),
                                             QStringLiteral("bootloader"), QStringLiteral("P110 sur « Statique »")};
    QTest::newRow("diagnostic") << Opener(show_help_diagnostic) << QStringLiteral("Aide — Diagnostic réseau")
                                << QStringLiteral("Diagnostic et dépannage réseau")
                                << QStringList{QStringLiteral("ping ICMP"), QStringLiteral("résolution ARP"),
                                               QStringLiteral("port TCP 5000"), QStringLiteral("port TCP 5001"),
                                               QStringLiteral("Relancer l'application"),
                                               QStringLiteral("Forcer MaJ firmware"),
                                               QStringLiteral("Essayer en RS485"),
                                               QStringLiteral("Un double clic sur une ligne recopie son IP")};
}

void TestHelp::openers()
{
    QFETCH(Opener, opener);
    QFETCH(QString, title);
    QFETCH(QString, page_title);
    QFETCH(QStringList, facts);

    QWidget parent;
    parent.show();
    Shown shown;
    // Has to be armed before the opener is called, because that call does not come back while the
    // dialog is open.
    auto seen = inspect_next_help(shown, click_close);
    opener(&parent);

    QVERIFY(seen->found);
    QVERIFY(seen->answered);
    QCOMPARE(shown.window_title, title);
    // The header repeats the window title behind a question mark and two spaces, so both must be
    // changed together.
    QCOMPARE(shown.header, QStringLiteral("❓  ") + title);
    QVERIFY(shown.modal);
    QCOMPARE(shown.parent, &parent);
    QVERIFY(shown.closed_by_action);
    // Accepted is what the close button gives; dialog_closing covers the other ways out.
    QCOMPARE(shown.result, int(QDialog::Accepted));
    // The page is shown rendered, not as markup.
    QVERIFY(shown.text.startsWith(page_title));
    QVERIFY(!shown.text.contains(QStringLiteral("<h3>")));
    // The message names the phrase that is missing. The first missing one ends the test for this
    // row, so later ones are not reported in the same run.
    for (const QString &fact : facts)
        QVERIFY2(shown.text.contains(fact), qPrintable(fact));

    // Without a parent the opener works the same.
    Shown free;
    // The first watcher served the first dialog, so the second call gets a new one, with a fresh
    // Shown that carries nothing over.
    auto seen_free = inspect_next_help(free, click_close);
    opener(nullptr);
    QVERIFY(seen_free->answered);
    QCOMPARE(free.window_title, title);
    QCOMPARE(free.parent, nullptr);
}

void TestHelp::dialog_frame()
{
    // Only the page is passed, so the title and header below are the dialog's defaults.
    HelpDialog dlg(QStringLiteral("<h2>Titre</h2><p>Texte <a href=\"https://example.invalid\">lien</a></p>"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Aide"));
    QCOMPARE(dlg.header_label()->text(), QStringLiteral("❓  Aide"));
    QCOMPARE(dlg.minimumSize(), QSize(640, 520));
    QCOMPARE(dlg.size(), QSize(720, 600));

    auto *header = dlg.findChild<QFrame *>(QStringLiteral("header"));
    QVERIFY(header);
    // Equal minimum and maximum fix the header at 48 pixels, so it does not grow with the dialog.
    QCOMPARE(header->minimumHeight(), 48);
    QCOMPARE(header->maximumHeight(), 48);
    QVERIFY(header->isAncestorOf(dlg.header_label()));
    QVERIFY(header->styleSheet().contains(QStringLiteral("border-bottom: 5px solid")));

    QVERIFY(dlg.browser()->openExternalLinks());
    // The heading and the paragraph are separate blocks, which toPlainText joins with a line
    // break; of the link only its words remain.
    QCOMPARE(dlg.browser()->toPlainText(), QStringLiteral("Titre\nTexte lien"));
    QCOMPARE(dlg.close_button()->text(), QStringLiteral("Fermer"));

    // Header, body taking the spare height, footer; no margins or spacing.
    auto *root = qobject_cast<QVBoxLayout *>(dlg.layout());
    // QVERIFY leaves the test on failure, so the lines below never use a null layout.
    QVERIFY(root);
    QCOMPARE(root->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(root->spacing(), 0);
    QCOMPARE(root->count(), 3);
    QCOMPARE(root->itemAt(0)->widget(), header);
    QCOMPARE(root->itemAt(1)->widget(), dlg.browser());
    QCOMPARE(root->stretch(1), 1);

    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Both sides lie under the minimum, so the request for 300 by 200 ends at 640 by 520.
    dlg.resize(300, 200);
    QCOMPARE(dlg.size(), QSize(640, 520));
}

void TestHelp::dialog_closing_data()
{
    QTest::addColumn<DialogAction>("action");
    QTest::addColumn<int>("result");

    // Each action is wrapped in DialogAction because a function and two different lambdas must
    // share one column type.
    QTest::newRow("Fermer") << DialogAction(click_close) << int(QDialog::Accepted);
    QTest::newRow("Escape") << DialogAction([](HelpDialog *d) { QTest::keyClick(d, Qt::Key_Escape); })
                            << int(QDialog::Rejected);
    // QDialog treats the closing of its window as a rejection, the same as Escape, so only the
    // button gives Accepted.
    QTest::newRow("window close") << DialogAction([](HelpDialog *d) { d->close(); }) << int(QDialog::Rejected);
}

void TestHelp::dialog_closing()
{
    QFETCH(DialogAction, action);
    QFETCH(int, result);

    Shown shown;
    auto seen = inspect_next_help(shown, action);
    // The firmware page stands for them all here: the test is about the dialog's ending, not about
    // its contents.
    show_help_firmware_tcp(nullptr);
    QVERIFY(seen->answered);
    QVERIFY(shown.closed_by_action);
    QCOMPARE(shown.result, result);
}

void TestHelp::help_button_opens_its_page()
{
    QWidget window;
    auto *button = make_help_button(&window);
    QCOMPARE(button->text(), QStringLiteral("?"));
    // Equal limits fix the button at 28 by 28; the radius of 14 checked below is half of that,
    // which makes it a circle.
    QCOMPARE(button->minimumSize(), QSize(28, 28));
    QCOMPARE(button->maximumSize(), QSize(28, 28));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default unless told otherwise, which would let Enter
    // press them. help_button_ignores_enter checks the effect.
    QVERIFY(!button->autoDefault());
    QVERIFY(!button->isDefault());
    QVERIFY(button->styleSheet().contains(QStringLiteral("border-radius: 14px")));
    // make_help_button gets no page, so the window that owns the button connects it to the opener
    // it wants.
    QObject::connect(button, &QPushButton::clicked, &window, [&window] { show_help_diagnostic(&window); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    Shown shown;
    auto seen = inspect_next_help(shown, click_close);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(seen->answered);
    QCOMPARE(shown.window_title, QStringLiteral("Aide — Diagnostic réseau"));
    QCOMPARE(shown.header, QStringLiteral("❓  Aide — Diagnostic réseau"));
    QCOMPARE(shown.parent, &window);
}

void TestHelp::help_button_ignores_enter()
{
    // The help button is the only button in this dialog, so no other one can take the Enter key
    // and hide a wrong default.
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *button = make_help_button(&dialog);
    layout->addWidget(button);
    QSignalSpy clicked(button, &QPushButton::clicked);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Focus is what turns an auto-default button into the dialog's default, so the check is made
    // in the case most likely to go wrong.
    button->setFocus();

    // Enter on the dialog, then on the focused button: no help, and the
    // dialog is not taken for confirmed either.
    QTest::keyClick(&dialog, Qt::Key_Return);
    // A button that does not take the key lets it pass up to the dialog, which then looks for a
    // default button to press. Return is the main key, Enter the one on the number pad.
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    QCOMPARE(clicked.size(), 0);
    QVERIFY(!button->isDefault());
    QVERIFY(dialog.isVisible());
    QCOMPARE(accepted.size(), 0);
}

// The moc output included below is needed because a class with Q_OBJECT is defined in a source
// file and not in a header.
ORVELA_TEST_MAIN(TestHelp)
#include "tst_help.moc"
