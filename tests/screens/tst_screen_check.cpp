// The screen walk's checker against small windows that each carry one fault
// a user sees: every one must be listed, and a window without any must not.

#include "folder_test_main.h"
#include "font_set.h"
#include "support_screen_check.h"

#include "shell/qt_styles.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

#include "support_make_window.h"

namespace {

// Far wider than the widths the fault rows impose, yet shown whole in the fitting window, where
// layouts give it room.
const QString long_text = QStringLiteral("Salle de réunion du troisième étage");

// One widget of a fixed width in a window of its own.
QWidget *alone(QWidget *w, int width)
{
    // The layout makes the widget a child of the new window, so deleting the returned window
    // deletes both. The fixed width overrides the size the widget asks for, and the stretch takes
    // up the rest of the row.
    auto *top = new QWidget;
    auto *row = new QHBoxLayout(top);
    w->setFixedWidth(width);
    row->addWidget(w);
    row->addStretch();
    return top;
}

}  // namespace

// Proves the checker both ways. Each fault row carries a function that builds a window and the
// widget class expected in the findings; the test builds it, shows it, lets it settle and runs the
// checker over the tree. The last test sends one window with comparable widgets at their natural
// sizes through the same steps and expects an empty list, so a checker that reports everything
// fails as surely as one that reports nothing.
class TestScreenCheck : public QObject
{
    Q_OBJECT

    static QList<screen_check::Finding> findings_of(QWidget *top)
    {
        top->show();
        // A window that never appears gives one finding instead of an empty list. It names none of
        // the expected classes, so the fault rows and the fitting window all fail on it.
        if (!QTest::qWaitForWindowExposed(top))
            return {{QStringLiteral("window"), QString(), QStringLiteral("never shown")}};
        screen_check::settle(top);
        return screen_check::check_tree(top);
    }

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_FONT_SET();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
    }

    void faults_are_listed_data()
    {
        // The row holds a maker and not a widget, so the window is built inside the test that
        // deletes it.
        QTest::addColumn<MakeWindow>("make");
        QTest::addColumn<QString>("kind");  // the widget class the finding names
        QTest::newRow("drop-down's current text") << MakeWindow([] {
            auto *c = new QComboBox;
            c->addItem(long_text);
            return alone(c, 90);
        }) << "QComboBox";
        // An editable drop-down shows its text in an inner line edit, so the finding is expected
        // on that child. The same goes for the spin box below.
        QTest::newRow("editable drop-down's text") << MakeWindow([] {
            auto *c = new QComboBox;
            c->setEditable(true);
            c->setEditText(QStringLiteral("192.168.100.200 — ") + long_text);
            return alone(c, 110);
        }) << "QLineEdit";
        QTest::newRow("spin box's value") << MakeWindow([] {
            auto *s = new QSpinBox;
            s->setRange(0, 999999999);
            s->setValue(123456789);
            return alone(s, 60);
        }) << "QLineEdit";
        QTest::newRow("group box title") << MakeWindow([] {
            auto *g = new QGroupBox(long_text);
            auto *in = new QVBoxLayout(g);
            in->addWidget(new QLabel(QStringLiteral("A")));
            return alone(g, 80);
        }) << "QGroupBox";
        // Column 1 is 40 px wide: enough for the cell's single letter, too narrow for its header,
        // so the header alone is at fault.
        QTest::newRow("table header") << MakeWindow([] {
            auto *t = new QTableWidget(2, 2);
            t->setHorizontalHeaderLabels({QStringLiteral("N°"), long_text});
            t->setItem(0, 1, new QTableWidgetItem(QStringLiteral("a")));
            t->setColumnWidth(1, 40);
            return alone(t, 300);
        }) << "QTableWidget";
        // Six padded titles cannot fit in 260 px, which makes the tab bar fall back on its scroll
        // arrows.
        QTest::newRow("tabs behind scroll arrows") << MakeWindow([] {
            auto *tabs = new QTabWidget;
            for (int i = 0; i < 6; ++i)
                tabs->addTab(new QWidget, QStringLiteral("  ÉVÈNEMENTS %1  ").arg(i));
            return alone(tabs, 260);
        }) << "QTabBar";
        // With no layout to part them, the buttons share 50 × 16 px: the first spans x 10 to 129
        // and y 10 to 45, the second starts at 80, 30.
        QTest::newRow("placed over each other by hand") << MakeWindow([] {
            auto *top = new QWidget;
            top->resize(300, 120);
            auto *a = new QPushButton(QStringLiteral("Lire"), top);
            a->setGeometry(10, 10, 120, 36);
            auto *b = new QPushButton(QStringLiteral("Écrire"), top);
            b->setGeometry(80, 30, 120, 36);
            return top;
        }) << "QPushButton";
        // Half the screen's width keeps the width out of it; the height passes the available room
        // by 200 px.
        QTest::newRow("window taller than the screen") << MakeWindow([] {
            auto *top = new QWidget;
            const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
            top->resize(room.width() / 2, room.height() + 200);
            return top;
        }) << "QWidget";
    }
    void faults_are_listed()
    {
        QFETCH(MakeWindow, make);
        QFETCH(QString, kind);
        // Owns the window and through it the child widgets, also when a check ends the test early.
        std::unique_ptr<QWidget> top(make());
        const QList<screen_check::Finding> found = findings_of(top.get());
        QStringList seen;
        bool named = false;
        for (const screen_check::Finding &f : found) {
            seen << f.path + QStringLiteral(": ") + f.problem;
            // Takes the class from the path's last step: "QWidget/QGroupBox#box" gives
            // "QGroupBox#box", then "QGroupBox". One match is enough; further findings are
            // allowed.
            named = named || f.path.section(QLatin1Char('/'), -1).section(QLatin1Char('#'), 0, 0) == kind;
        }
        QVERIFY2(named, qPrintable(QStringLiteral("no finding on a %1; found: %2").arg(kind, seen.join(QStringLiteral(" | ")))));
    }

    // The same widgets, each given what it asks for: nothing to list.
    void fitting_window_is_clean()
    {
        auto top = std::make_unique<QWidget>();
        auto *col = new QVBoxLayout(top.get());
        auto *c = new QComboBox;
        c->addItem(long_text);
        col->addWidget(c);
        auto *e = new QComboBox;
        e->setEditable(true);
        e->setEditText(QStringLiteral("192.168.100.200"));
        col->addWidget(e);
        auto *s = new QSpinBox;
        s->setRange(0, 999999999);
        s->setValue(123456789);
        col->addWidget(s);
        auto *g = new QGroupBox(long_text);
        (new QVBoxLayout(g))->addWidget(new QLabel(QStringLiteral("A")));
        col->addWidget(g);
        auto *tabs = new QTabWidget;
        for (int i = 0; i < 2; ++i)
            tabs->addTab(new QLabel(long_text), QStringLiteral("  ÉVÈNEMENTS %1  ").arg(i));
        col->addWidget(tabs);
        auto *t = new QTableWidget(1, 1);
        t->setHorizontalHeaderLabels({long_text});
        // Takes the header's width into account as well as the cells', so the long title is shown
        // whole.
        t->resizeColumnsToContents();
        col->addWidget(t);
        // A column fitted to a serial number whose item names only its weight,
        // as the explorer's do: the rest of its font is the table's.
        auto *sn = new QTableWidget(1, 1);
        sn->setHorizontalHeaderLabels({QStringLiteral("S/N")});
        auto *serial = new QTableWidgetItem(QStringLiteral("00987651"));
        // An item without a font of its own returns a default one; setBold() then marks the weight
        // alone as chosen, and family and size still come from the table.
        QFont plain = serial->font();
        plain.setBold(false);
        serial->setFont(plain);
        sn->setItem(0, 0, serial);
        sn->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        col->addWidget(sn);
        // Takes the larger value in each direction: a hint of 450 × 820 becomes 600 × 820.
        top->resize(top->sizeHint().expandedTo(QSize(600, 700)));
        const QList<screen_check::Finding> found = findings_of(top.get());
        QVERIFY2(found.isEmpty(), qPrintable(screen_check::report(QStringLiteral("fitting"), found)));
    }
};

ORVELA_TEST_MAIN(TestScreenCheck)
#include "tst_screen_check.moc"
