// The reference selection dialog: sections shown, order, defaults, the
// tick buttons, positions and modes, driven through its widgets.

#include "folder_test_main.h"
#include "netconfig/net_config_select.h"
#include "grab_folder.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest>

namespace {

// Builds the reference from memory, so the dialog can be tested without a file on disk; "ref.txt"
// serves as a name only.
ConfigFile file_of(const QString &text)
{
    return ConfigFile::from_text(QStringLiteral("ref.txt"), text);
}

// The codes are out of order on purpose and mix two and three digits with one that has no number.
// The first two transitions are identical, so that selection by content and selection by position
// give different results.
const QString FULL = QStringLiteral(
    "[SECTION:PARAMETRES]\nP100 | 5\nP10 | 2\nP94 | 1\nP07 | 21.0 °C\nP111 | 192.168\nP117 | 12\nP118 | 10\nPX | 3\n"
    "[SECTION:PROGRAMME_HORAIRE]\n"
    "TR | days_mask=031 | time_sec=23400 | mode=3\n"
    "TR | days_mask=031 | time_sec=23400 | mode=3\n"
    "TR | days_mask=096 | time_sec=30000 | mode=2\n"
    "[SECTION:CALENDRIER]\n"
    "EX | start=22/12/25 08:00 | start_wd=1 | end=02/01/26 18:00 | end_wd=5 | mode=1 | rep=1\n");

}  // namespace

class TestNetSelect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void order_and_defaults();
    void tick_buttons();
    void positions_and_modes();
    void only_parameters();
    void cancel_and_accept();
    void look();
};

void TestNetSelect::order_and_defaults()
{
    _ImportSelectDialog d(file_of(FULL));
    // Codes sort by number, not as text: P94 comes before P100, which plain text order would
    // reverse. PX has no number and goes first.
    QCOMPARE(d.param_order(), (QStringList{"PX", "P07", "P10", "P94", "P100", "P111", "P117", "P118"}));
    QCOMPARE(d.param_table()->item(0, 1)->text(), QStringLiteral("PX"));
    QCOMPARE(d.param_table()->item(4, 2)->text(), QStringLiteral("5"));  // as written
    // These rows start unticked, because a network setting copied from one controller to others
    // would give them the same identity. They stay in the table, in italics and with a tooltip
    // that says why.
    for (const QString code : {"P111", "P117", "P118"}) {
        QVERIFY(!d.param_box(code)->isChecked());
        const int row = int(d.param_order().indexOf(code));
        QVERIFY(d.param_table()->item(row, 1)->font().italic());
        QCOMPARE(d.param_table()->item(row, 2)->toolTip(), QStringLiteral("Paramètre réseau spécifique au contrôleur"));
    }
    QVERIFY(d.param_box("P07")->isChecked());
    QVERIFY(!d.param_table()->item(1, 1)->font().italic());
    // Eight parameters less the three network ones leaves five ticked at the start.
    QCOMPARE(d.selected_params(), (QSet<QString>{"PX", "P07", "P10", "P94", "P100"}));
    QCOMPARE(d.sched_boxes().size(), 3);  // two identical transitions, two rows
    QCOMPARE(d.cal_boxes().size(), 1);
    QCOMPARE(d.sched_mode(), QStringLiteral("replace"));
    QCOMPARE(d.cal_mode(), QStringLiteral("replace"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Sélection des éléments à importer"));
}

void TestNetSelect::tick_buttons()
{
    _ImportSelectDialog d(file_of(FULL));
    QTest::mouseClick(d.check_all_params_button(), Qt::LeftButton);
    // The button ticks the network rows too, so the default protection lasts only until the user
    // asks for all of them.
    QCOMPARE(d.selected_params().size(), 8);
    QVERIFY(d.param_box("P118")->isChecked());
    QTest::mouseClick(d.uncheck_all_params_button(), Qt::LeftButton);
    QVERIFY(d.selected_params().isEmpty());
    // A network box can be ticked like the others.
    d.param_box("P111")->click();
    QCOMPARE(d.selected_params(), QSet<QString>{"P111"});

    // These buttons have no accessor, so they are found by their caption. Two matches are
    // expected, one for each of the two line sections; the parameter buttons must carry other
    // captions.
    const auto buttons = d.findChildren<QPushButton *>();
    QList<QPushButton *> nothing, all;
    for (QPushButton *b : buttons) {
        if (b->text() == QStringLiteral("☐ Rien"))
            nothing << b;
        if (b->text() == QStringLiteral("☑ Tout"))
            all << b;
    }
    QCOMPARE(nothing.size(), 2);
    // Index 0 relies on the time program's buttons being created before the calendar's, since
    // findChildren lists siblings in the order they were added.
    QTest::mouseClick(nothing[0], Qt::LeftButton);  // the time program's
    QVERIFY(d.selected_sched_indices().isEmpty());
    // The calendar's single line is still ticked, so each button acts on its own section.
    QCOMPARE(d.selected_cal_indices(), QList<int>{0});
    QTest::mouseClick(all[0], Qt::LeftButton);
    QCOMPARE(d.selected_sched_indices(), (QList<int>{0, 1, 2}));
}

void TestNetSelect::positions_and_modes()
{
    _ImportSelectDialog d(file_of(FULL));
    d.sched_boxes()[0]->click();
    // Positions in the file identify the lines. Rows 0 and 1 have the same text, and only the
    // position shows that the first was left out.
    QCOMPARE(d.selected_sched_indices(), (QList<int>{1, 2}));
    // The two modes are separate choices: each click must change one and leave the other as it
    // was.
    d.cal_merge_button()->click();
    QCOMPARE(d.cal_mode(), QStringLiteral("merge"));
    QCOMPARE(d.sched_mode(), QStringLiteral("replace"));
    d.sched_merge_button()->click();
    QCOMPARE(d.sched_mode(), QStringLiteral("merge"));
}

void TestNetSelect::only_parameters()
{
    _ImportSelectDialog d(file_of("[SECTION:PARAMETRES]\nP01 | 1\n"));
    QVERIFY(d.sched_boxes().isEmpty() && d.cal_boxes().isEmpty());
    // A section missing from the file has no widgets, so its accessors give null and callers must
    // test them. The modes still answer "replace".
    QVERIFY(!d.sched_merge_button() && !d.cal_merge_button());
    QCOMPARE(d.sched_mode(), QStringLiteral("replace"));
    QCOMPARE(d.cal_mode(), QStringLiteral("replace"));
    for (QLabel *l : d.findChildren<QLabel *>())
        QVERIFY2(!l->text().startsWith(QStringLiteral("Programme horaire")), qPrintable(l->text()));

    // The reverse case: without parameters there is no table, and the selection is an empty set
    // rather than an error.
    _ImportSelectDialog lines_only(file_of("[SECTION:PROGRAMME_HORAIRE]\nTR | days_mask=1 | time_sec=0 | mode=2\n"));
    QVERIFY(!lines_only.param_table());
    QVERIFY(lines_only.selected_params().isEmpty());
}

void TestNetSelect::cancel_and_accept()
{
    {
        _ImportSelectDialog d(file_of(FULL));
        // Queued before exec(), which blocks until the dialog closes; the click is delivered once
        // the dialog's own event loop runs. Passing &d as context drops the call if the dialog is
        // gone.
        QTimer::singleShot(0, &d, [&d] { QTest::mouseClick(d.cancel_button(), Qt::LeftButton); });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
    }
    _ImportSelectDialog d(file_of(FULL));
    QTimer::singleShot(0, &d, [&d] {
        QTest::mouseClick(d.uncheck_all_params_button(), Qt::LeftButton);
        QTest::mouseClick(d.ok_button(), Qt::LeftButton);
    });
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    // OK is accepted with no parameter ticked. Refusing a selection that leaves nothing to import
    // is up to the window that opened the dialog.
    QVERIFY(d.selected_params().isEmpty());  // the dialog itself checks nothing
}

void TestNetSelect::look()
{
    _ImportSelectDialog d(file_of(FULL));
    d.show();
    // Sizes are checked after exposure because the layout has not settled before the window is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QVERIFY(d.width() >= 720 && d.height() >= 600);
    QVERIFY(d.param_table()->height() >= 260);
    // The picture is saved on request only, so a normal run writes no file.
    if (qEnvironmentVariableIsSet("NETCONFIG_GRAB"))
        d.grab().save(grab_path(QStringLiteral("netconfig_select.png")));
}

ORVELA_TEST_MAIN(TestNetSelect)
#include "tst_net_select.moc"
