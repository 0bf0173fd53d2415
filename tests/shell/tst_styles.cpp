/*
 * Checks the application's style sheet and the style texts at three depths: as exact strings, as
 * sheets that Qt parses without complaint, and as pixels of widgets that were really shown.
 * initTestCase installs a message handler and sets the sheet on the application; the parse test
 * then searches the handler's log for Qt's warnings. The log and the application's style are
 * shared by the tests, so the log is emptied before each data row and the order of the tests
 * matters.
 */
#include "folder_test_main.h"
#include "link/app_constants.h"
#include "shell/qt_styles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Filled by capture, searched by parse_failures and emptied by init, so a message from one data
// row is not held against the next.
QStringList g_messages;
QtMessageHandler g_previous = nullptr;

// Stores what is not a debug message, then passes each message on to the earlier handler, so
// capturing hides nothing from the test output.
void capture(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type != QtDebugMsg)
        g_messages << msg;
    if (g_previous)
        g_previous(type, ctx, msg);
}

// Qt words its warning differently for the application's sheet and for a widget's own; both
// contain this phrase.
QStringList parse_failures()
{
    QStringList out;
    for (const QString &m : g_messages)
        if (m.contains(QLatin1String("Could not parse")))
            out << m;
    return out;
}

// Pairs a constant's name, used in messages and to choose a widget, with the address of its text.
// Only addresses are stored, so the table does not depend on the strings being constructed before
// it; they are read when the tests run.
struct Named
{
    const char *name;
    const QString *text;
};
// clang-format off
#define S(x) Named{#x, &x}
// clang-format on
const Named kConstants[] = {
    S(STYLE_MENUBAR_HOME),
    S(STYLE_LBL_HEADER_TITLE),
    S(STYLE_LBL_HEADER_TITLE_SM),
    S(STYLE_BTN_HEADER_GHOST),
    S(STYLE_HSEP_LIGHT),
    S(STYLE_BG_TRANSPARENT),
    S(STYLE_BG_TRANSPARENT_NOBORDER),
    S(STYLE_LBL_LOGO_FALLBACK),
    S(STYLE_LBL_TITLE_MAIN),
    S(STYLE_FRAME_AUTH),
    S(STYLE_LBL_FORM),
    S(STYLE_LINEEDIT_PASSWORD),
    S(STYLE_BTN_TOGGLE_PASS),
    S(STYLE_LBL_ERROR_SMALL),
    S(STYLE_BTN_AUTH_CTA),
    S(STYLE_LBL_LEVEL_DISPLAY),
    S(STYLE_BTN_HOME_YELLOW),
    S(STYLE_BTN_HOME_BLUE),
    S(STYLE_LBL_FOOTER),
    S(STYLE_LBL_DIALOG_TITLE),
    S(STYLE_LBL_FORM_INLINE),
    S(STYLE_LINEEDIT_COMPACT),
    S(STYLE_BTN_RESET_WARN),
    S(STYLE_BTN_DLG_OK),
    S(STYLE_BTN_DLG_CANCEL),
    S(STYLE_LBL_PARAM_NAME),
    S(STYLE_LBL_PARAM_TITLE),
    S(STYLE_HSEP_YELLOW),
    S(STYLE_LBL_WARN_INLINE),
    S(STYLE_LBL_REBOOT_NOTE),
    S(STYLE_LBL_ICON_SEARCH),
    S(STYLE_LINEEDIT_SEARCH),
    S(STYLE_DIALOG_BG_PALE),
    S(STYLE_FRAME_PARAM_HDR),
    S(STYLE_LBL_PARAM_HDR_NAME),
    S(STYLE_FRAME_PARAM_BAND),
    S(STYLE_BG_PALE),
    S(STYLE_LBL_PARAM_DLG_TITLE),
    S(STYLE_LBL_PARAM_DLG_DESC),
    S(STYLE_LBL_PARAM_DLG_RANGE),
    S(STYLE_COMBO_DIALOG),
    S(STYLE_DSPIN_DIALOG),
    S(STYLE_LBL_DESC_SUBTLE_10),
    S(STYLE_LBL_DESC_SUBTLE_11),
    S(STYLE_LBL_DESC_SUBTLE_12),
    S(STYLE_LBL_REGUL_INFO),
    S(STYLE_LBL_VOLT),
    S(STYLE_LBL_BLE_STATE),
    S(STYLE_LBL_BLE_STATUS),
    S(STYLE_BADGE_ON),
    S(STYLE_BADGE_OFF),
    S(STYLE_BADGE_WARN),
    S(STYLE_BADGE_DEFAULT),
    S(STYLE_GBOX),
    S(STYLE_FILE_IDLE),
    S(STYLE_FILE_OK),
    S(STYLE_BTN_CTA),
    S(STYLE_BTN_GHOST),
    S(STYLE_LBL_INFO),
    S(STYLE_CHECK),
    S(STYLE_LINEEDIT),
};
#undef S

// A widget of the kind each text is written for, so its rules are really used.
QWidget *widget_for(const QString &name, QWidget *parent)
{
    // The first match wins and the name alone decides, so a new constant whose name has none of
    // these parts is tried on a label.
    if (name.contains(QLatin1String("_BTN_")))
        return new QPushButton(QStringLiteral("OK"), parent);
    if (name.contains(QLatin1String("LINEEDIT")))
        return new QLineEdit(parent);
    if (name.contains(QLatin1String("COMBO")))
        return new QComboBox(parent);
    if (name.contains(QLatin1String("DSPIN")))
        return new QDoubleSpinBox(parent);
    if (name.contains(QLatin1String("GBOX")))
        return new QGroupBox(QStringLiteral("G"), parent);
    if (name.contains(QLatin1String("CHECK")))
        return new QCheckBox(QStringLiteral("C"), parent);
    if (name.contains(QLatin1String("MENUBAR")))
        return new QMenuBar(parent);
    // The longer pattern matters: STYLE_DIALOG_BG_PALE gets a dialog, while STYLE_LBL_DIALOG_TITLE
    // does not match and ends up on a label.
    if (name.contains(QLatin1String("DIALOG_BG")))
        return new QDialog(parent);
    if (name.contains(QLatin1String("FRAME")) || name.contains(QLatin1String("HSEP")))
        return new QFrame(parent);
    return new QLabel(QStringLiteral("x"), parent);
}

QColor pixel_at_centre(QWidget *w)
{
    // Width and height come from the grabbed image and not from the widget, because a screen scale
    // above 1 gives the image more pixels than the widget has units.
    const QImage img = w->grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

}  // namespace

class TestStyles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(capture);
        // A fixed base style keeps the desktop's own one from changing the pixels compared below.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init() { g_messages.clear(); }

    void texts_data();
    void texts();
    void no_placeholder_left();
    void qss_hooks_data();
    void qss_hooks();
    // Slots run in the order of declaration, and this one comes before those that show widgets.
    // Were the application's sheet first used in an earlier test, its warning would be raised
    // there and cleared by init before this test looked.
    void sheets_parse();
    void hooks_reach_widgets_data();
    void hooks_reach_widgets();
    void labels_inside_cards_are_transparent();
};

void TestStyles::texts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    // The hex colour turns into decimal parts for rgba: e7 is 231, 4c is 76 and 3c is 60. The same
    // triple serves at three opacities, 0.1 for the ground, 0.3 for the border and 0.2 on hover.
    QTest::newRow("soft md red") << style_btn_soft(QStringLiteral("#e74c3c"), QStringLiteral("md"))
                                 << "QPushButton { background: rgba(231,76,60,0.1); color: #e74c3c; border: 1px solid rgba(231,76,60,0.3);"
                                    " border-radius: 5px; font-weight: 600; font-size: 11px; padding: 4px 10px; }"
                                    " QPushButton:hover { background: rgba(231,76,60,0.2); }";
    // With no size given the result has 10px text and 3px 8px padding. The colour keeps its upper
    // case in the color property.
    QTest::newRow("soft sm blue (default size)") << style_btn_soft(QLatin1String(C_HG_BLUE))
                                                 << "QPushButton { background: rgba(13,136,211,0.1); color: #0D88D3; border: 1px solid rgba(13,136,211,0.3);"
                                                    " border-radius: 5px; font-weight: 600; font-size: 10px; padding: 3px 8px; }"
                                                    " QPushButton:hover { background: rgba(13,136,211,0.2); }";
    // A size such as "lg" is accepted too: the text stays at 11px as for "md", with a wider
    // padding of 5px 12px.
    QTest::newRow("soft other size") << style_btn_soft(QStringLiteral("#00ff80"), QStringLiteral("lg"))
                                     << "QPushButton { background: rgba(0,255,128,0.1); color: #00ff80; border: 1px solid rgba(0,255,128,0.3);"
                                        " border-radius: 5px; font-weight: 600; font-size: 11px; padding: 5px 12px; }"
                                        " QPushButton:hover { background: rgba(0,255,128,0.2); }";
    QTest::newRow("ai value") << style_ai_value(QStringLiteral("#123456"))
                              << "color: #123456; font-size: 20px; font-weight: 500;";
    // The error flag changes size and weight, not only the colour passed in: 20px at 500 becomes
    // 14px at 700.
    QTest::newRow("ai value error") << style_ai_value(QLatin1String(C_ERROR), true)
                                    << "color: #e74c3c; font-size: 14px; font-weight: 700;";
    QTest::newRow("progress thin") << style_progress_thin(QStringLiteral("#27ae60"))
                                   << "QProgressBar { border: none; background: #b8d9ef; border-radius: 2px; }"
                                      " QProgressBar::chunk { background: #27ae60; border-radius: 2px; }";
    QTest::newRow("slider normal") << style_slider_color(QStringLiteral("#e67e22"))
                                   << "QSlider::groove:horizontal { height: 5px; background: #b8d9ef; border-radius: 2px; }"
                                      " QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0px; background: #e67e22; border-radius: 7px; }"
                                      " QSlider::sub-page:horizontal { background: #e67e22; border-radius: 2px; }";
    // The big variant changes sizes that belong together: the handle grows from 14px to 16px and
    // its radius from 7px to 8px, half the width, which keeps it round.
    QTest::newRow("slider big") << style_slider_color(QLatin1String(C_HG_BLUE), true)
                                << "QSlider::groove:horizontal { height: 6px; background: #b8d9ef; border-radius: 3px; }"
                                   " QSlider::handle:horizontal { width: 16px; height: 16px; margin: -5px 0px; background: #0D88D3; border-radius: 8px; }"
                                   " QSlider::sub-page:horizontal { background: #0D88D3; border-radius: 3px; }";
    // A tooltip takes the style sheet of the widget it belongs to, so the row's sheet carries a
    // QToolTip rule. The #paramRow selector keeps the ground off other frames nested in the row.
    QTest::newRow("clickable row") << style_clickable_row(QStringLiteral("#bfe4f7"))
                                   << "QFrame#paramRow { background: #bfe4f7; border: none; }"
                                      " QToolTip { background: #FFFCE6; color: #074F82; border: 1px solid #0D88D3; border-radius: 4px;"
                                      " padding: 5px 8px; font-size: 11px; font-weight: 600; }";
    const QString badge_geometry = QStringLiteral("font-size: 11px; font-weight: 600; padding: 3px 10px; border-radius: 99px;");
    QTest::newRow("badge on") << badge_style(QStringLiteral("on")) << "background: #EAF3DE; color: #3B6D11; " + badge_geometry;
    QTest::newRow("badge off") << badge_style(QStringLiteral("off")) << "background: #E4F4FD; color: #3a6b8a; " + badge_geometry;
    QTest::newRow("badge warn") << badge_style(QStringLiteral("warn")) << "background: #FAEEDA; color: #854F0B; " + badge_geometry;
    QTest::newRow("badge default") << badge_style(QStringLiteral("default")) << "background: #E4F4FD; color: #0a2a45; " + badge_geometry;
    QTest::newRow("badge empty kind") << badge_style(QString()) << STYLE_BADGE_DEFAULT;
    QTest::newRow("accueil card") << style_accueil_card()
                                  << "QFrame#accueil-card { background: white; border: 0.5px solid #b8d9ef; border-radius: 10px; }"
                                     " QFrame#accueil-card QLabel, QFrame#accueil-card QFrame { background: transparent; border: none; }";
    // The accent's border-top has to follow the border shorthand, which would otherwise set the
    // top edge again. The accent also brings a rule that takes the border off progress bars in the
    // card.
    QTest::newRow("accueil card accent") << style_accueil_card(QStringLiteral("#27ae60"))
                                         << "QFrame#accueil-card { background: white; border: 0.5px solid #b8d9ef; border-radius: 10px;"
                                            " border-top: 4px solid #27ae60; }"
                                            " QFrame#accueil-card QLabel, QFrame#accueil-card QFrame { background: transparent; border: none; }"
                                            " QFrame#accueil-card QProgressBar { border: none; }";
    // A few constants, for the palette and the shared pieces that went in.
    QTest::newRow("home blue hovers yellow") << STYLE_BTN_HOME_BLUE
                                             << "QPushButton { background: #80CDF2; color: #074F82; border: none; border-radius: 10px; padding: 14px 24px;"
                                                " font-weight: 700; font-size: 13px; } QPushButton:hover { background: #e6c900; }"
                                                " QPushButton:pressed { background: #ccb200; }";
    QTest::newRow("header title font list") << STYLE_LBL_HEADER_TITLE_SM
                                            << "color: white; background: transparent; font-family: \"Bahnschrift SemiCondensed\", \"Bahnschrift Condensed\","
                                               " \"Bahnschrift\", \"DIN Alternate\", \"DIN Condensed\", \"Tahoma\", \"Segoe UI\", sans-serif;"
                                               " font-size: 15px; font-weight: 700;";
    // The stops at 0.55 and 1 have the same colour, so the gradient ends at 55% of the width and
    // the rest is plain.
    QTest::newRow("menubar home") << STYLE_MENUBAR_HOME
                                  << "QMenuBar { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0D88D3, stop:0.55 #074F82,"
                                     " stop:1 #074F82); color: white; font-size: 11px; padding: 2px; border: none; }"
                                     " QMenuBar::item { background: transparent; color: white; padding: 4px 8px; border-radius: 4px; }"
                                     " QMenuBar::item:selected { background: rgba(255,255,255,0.18); color: white; }"
                                     " QMenuBar::item:pressed { background: rgba(255,255,255,0.28); color: white; }"
                                     " QMenu { background: white; color: #0a2a45; border: 1px solid #80CDF2; }"
                                     " QMenu::item:selected { background: #0D88D3; color: white; }";
    QTest::newRow("param name") << STYLE_LBL_PARAM_NAME << "color: #0D88D3; font-weight: 700; font-size: 12px;";
    QTest::newRow("hsep light") << STYLE_HSEP_LIGHT << "background: #b8d9ef; border: none; max-height: 1px;";
}

void TestStyles::texts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    // simplified() trims the ends and turns runs of white space into one space, so line breaks in
    // a sheet do not count, but letter case and the order of the rules do.
    QCOMPARE(actual.simplified(), expected.simplified());
}

void TestStyles::no_placeholder_left()
{
    QVERIFY(!QSS().contains(QLatin1Char('@')));
    for (const Named &c : kConstants) {
        // An empty text would pass the '@' check without proving anything.
        QVERIFY2(!c.text->isEmpty(), c.name);
        QVERIFY2(!c.text->contains(QLatin1Char('@')), c.name);
    }
}

void TestStyles::qss_hooks_data()
{
    QTest::addColumn<QString>("selector");
    for (const char *s : {"#header", "QFrame#card", "#tab_content", "#login_body", "QFrame#exc_panel", "QFrame#exc_row",
                          "QFrame#tr_panel", "QFrame#tr_row", "#accueil-chip", "QFrame#accueil-card",
                          "[role=\"refresh\"]", "[role=\"save\"]", "[role=\"erase\"]", "[role=\"warn\"]",
                          "[danger=\"true\"]", "[success=\"true\"]", "QTabBar::tab:selected",
                          "QScrollBar::add-line", "QRadioButton::indicator:checked",
                          "QCheckBox::indicator:checked", "QHeaderView::section", "QMenu::separator", "QToolTip",
                          "QStatusBar::item", "QTableWidget::item:alternate", "QGroupBox::title"})
        QTest::newRow(s) << QString::fromUtf8(s);
}

void TestStyles::qss_hooks()
{
    QFETCH(QString, selector);
    // Looks only for the selector's characters in the sheet; whether a role or flag changes a real
    // button is left to hooks_reach_widgets.
    QVERIFY2(QSS().contains(selector), qPrintable(selector));
}

// Every sheet parses once it is really used (the application's one on the first
// polish); the detector itself is checked last.
void TestStyles::sheets_parse()
{
    // The window gathers many kinds of widget, since sub-control rules such as the tab or header
    // ones are used only when such a widget is there.
    QMainWindow window;
    auto *central = new QWidget;
    auto *col = new QVBoxLayout(central);
    auto *tabs = new QTabWidget;
    tabs->addTab(new QLabel(QStringLiteral("a")), QStringLiteral("A"));
    tabs->addTab(new QLabel(QStringLiteral("b")), QStringLiteral("B"));
    col->addWidget(tabs);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("1"), QStringLiteral("2")});
    col->addWidget(combo);
    col->addWidget(new QLineEdit);
    col->addWidget(new QRadioButton(QStringLiteral("r")));
    col->addWidget(new QCheckBox(QStringLiteral("c")));
    auto *group = new QGroupBox(QStringLiteral("g"));
    new QVBoxLayout(group);
    group->layout()->addWidget(new QLabel(QStringLiteral("in group")));
    col->addWidget(group);
    auto *table = new QTableWidget(3, 2);
    table->setAlternatingRowColors(true);
    col->addWidget(table);
    auto *area = new QScrollArea;
    auto *tall = new QWidget;
    // Made large so that the scroll area needs its scroll bars and their rules come into use.
    tall->setMinimumSize(800, 800);
    area->setWidget(tall);
    col->addWidget(area);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    auto *own = new QWidget;
    auto *own_col = new QVBoxLayout(own);
    for (const Named &c : kConstants) {
        QWidget *w = widget_for(QString::fromLatin1(c.name), own);
        // Qt's warning includes the object name, so a failure points to the constant.
        w->setObjectName(QString::fromLatin1(c.name));
        w->setStyleSheet(*c.text);
        // A QDialog is a window even with a parent, so it is left out of the layout; own still
        // owns and deletes it.
        if (!w->isWindow())
            own_col->addWidget(w);
    }
    // The positions matter below: 1 is the progress bar's sheet and 2 the slider's, and the other
    // four go on plain frames.
    const QStringList built = {style_ai_value(QStringLiteral("#123456")), style_progress_thin(QStringLiteral("#123456")),
                               style_slider_color(QStringLiteral("#123456"), true), style_clickable_row(QStringLiteral("transparent")),
                               style_accueil_card(QStringLiteral("#27ae60")), style_btn_soft(QStringLiteral("#e74c3c"), QStringLiteral("md"))};
    auto *slider = new QSlider(Qt::Horizontal, own);
    slider->setStyleSheet(built[2]);
    own_col->addWidget(slider);
    auto *bar = new QProgressBar(own);
    bar->setStyleSheet(built[1]);
    own_col->addWidget(bar);
    for (const QString &sheet : {built[0], built[3], built[4], built[5]}) {
        auto *f = new QFrame(own);
        f->setStyleSheet(sheet);
        own_col->addWidget(f);
    }
    col->addWidget(own);
    window.setCentralWidget(central);
    window.menuBar()->addMenu(QStringLiteral("Fichier"))->addAction(QStringLiteral("Quitter"));
    window.statusBar()->addPermanentWidget(new QLabel(QStringLiteral("v1")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.grab();  // paints every widget, so every rule is resolved
    const QStringList failures = parse_failures();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));

    // An empty list could also mean that Qt's wording has changed, so a sheet with a missing brace
    // must be reported. It comes after the check above, which it would otherwise fail, and
    // ensurePolished makes Qt parse the sheet of a label that is never shown.
    QLabel broken;
    broken.setStyleSheet(QStringLiteral("QLabel { color: red; "));
    broken.ensurePolished();
    QVERIFY2(!parse_failures().isEmpty(), "the parse-failure detector does not fire");
}

void TestStyles::hooks_reach_widgets_data()
{
    // role is the value of a property named "role"; flag is itself the name of a property that is
    // set to true. An empty string means that none is set.
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("background");
    QTest::newRow("plain") << QString() << QString() << true << QColor(C_HG_BLUE);
    QTest::newRow("disabled") << QString() << QString() << false << QColor(C_ECO_LIGHT);
    QTest::newRow("danger") << QString() << "danger" << true << QColor(C_ERROR);
    QTest::newRow("success") << QString() << "success" << true << QColor(C_SUCCESS);
    QTest::newRow("refresh") << "refresh" << QString() << true << QColor(C_HG_BLUE);
    QTest::newRow("save") << "save" << QString() << true << QColor(C_SUCCESS);
    QTest::newRow("erase") << "erase" << QString() << true << QColor(C_ERROR);
    QTest::newRow("warn") << "warn" << QString() << true << QColor(C_WARN);
    // Role and flag ask for the same colour here, so it must come out whichever rule wins.
    QTest::newRow("erase + danger") << "erase"
                                    << "danger" << true << QColor(C_ERROR);
}

void TestStyles::hooks_reach_widgets()
{
    QFETCH(QString, role);
    QFETCH(QString, flag);
    QFETCH(bool, enabled);
    QFETCH(QColor, background);
    QWidget page;
    auto *row = new QHBoxLayout(&page);
    auto *button = new QPushButton;  // no text: the centre shows the background
    button->setFixedSize(80, 30);
    // Both properties are set before the button is first shown: Qt does not look at property
    // selectors again when a property changes later.
    if (!role.isEmpty())
        button->setProperty("role", role);
    if (!flag.isEmpty())
        button->setProperty(flag.toLatin1().constData(), true);
    button->setEnabled(enabled);
    row->addWidget(button);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(pixel_at_centre(button).name(), background.name());
}

void TestStyles::labels_inside_cards_are_transparent()
{
    QWidget page;
    page.resize(400, 300);
    auto *col = new QVBoxLayout(&page);

    auto *card = new Card;
    auto *in_card = new QLabel;
    in_card->setFixedSize(60, 20);
    card->layout()->addWidget(in_card);
    col->addWidget(card);

    auto *accueil = new QFrame;
    // The sheet's selectors start with QFrame#accueil-card, so without this name the frame would
    // get none of its rules.
    accueil->setObjectName(QStringLiteral("accueil-card"));
    accueil->setStyleSheet(style_accueil_card());
    auto *in_accueil = new QLabel(accueil);
    in_accueil->setFixedSize(60, 20);
    (new QVBoxLayout(accueil))->addWidget(in_accueil);
    col->addWidget(accueil);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("tab_content"));
    content->setFixedSize(60, 20);
    col->addWidget(content);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);

    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QImage img = page.grab().toImage();
    auto at = [&img, &page](QWidget *w) {
        const QPoint c = w->mapTo(&page, w->rect().center());
        return img.pixelColor(c).name();
    };
    QCOMPARE(at(in_card), QStringLiteral("#ffffff"));
    QCOMPARE(at(in_accueil), QStringLiteral("#ffffff"));
    QCOMPARE(at(content), QStringLiteral("#ffffff"));
    // This point lies in the layout's margin, where no child paints. It shows that the page's own
    // ground is C_BG, to set against the white read above.
    QCOMPARE(img.pixelColor(2, 2).name(), QColor(C_BG).name());
    // The line's colour is read from the palette, where Qt puts the sheet's color property; so
    // thin a line would be hard to hit with a pixel.
    QCOMPARE(line->palette().color(QPalette::WindowText).name(), QColor(C_BORDER).name());
}

ORVELA_TEST_MAIN(TestStyles)
#include "tst_styles.moc"
