// The package builder: its version spin boxes, the warnings, the recap, the
// package it writes (read back by the reader), the unified images beside it,
// loading a package into "_loaded_bins", and the window itself.
#include "folder_test_main.h"
#include "tst_builder_modal_script.h"

#include "firmware/fw_merge.h"
#include "firmware/orvela3pkg_format.h"
#include "firmware/qt_builder.h"
#include "firmware/qt_merge_tab.h"
#include "grab_folder.h"
#include "small_disk.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

namespace {

// Stands in for the file dialogs of the builder. Answers are queued beforehand and taken from the
// front, one per call; an exhausted queue answers as a cancelled dialog would, with a null path.
// Titles of both kinds of dialog are logged in call order, proposed names for the save dialog
// alone.
struct FakeDialogs
{
    QStringList open_answers;
    QStringList save_answers;
    QStringList titles;
    QStringList proposals;

    // The lambdas capture this object by pointer, so it must outlive the widget that receives
    // them. Rig gets that by declaring "fake" before "tab", since members are destroyed in reverse
    // order.
    BuilderFileDialogs make()
    {
        BuilderFileDialogs d;
        d.open_file = [this](QWidget *, const QString &title, const QString &) {
            titles << title;
            // takeFirst() needs a non-empty list, hence the test before it.
            return open_answers.isEmpty() ? QString() : open_answers.takeFirst();
        };
        d.save_file = [this](QWidget *, const QString &title, const QString &proposed, const QString &) {
            titles << title;
            proposals << proposed;
            return save_answers.isEmpty() ? QString() : save_answers.takeFirst();
        };
        return d;
    }
};

// Clicks the box on its indicator: a box stretched across its row is not
// hit at its centre.
void tick(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

// Reads the boxes in row order, so a whole version compares in one QCOMPARE, 2.3.0 as {2, 3, 0}.
QList<int> values(const SpinRow &spins)
{
    QList<int> out;
    for (const QSpinBox *s : spins)
        out << s->value();
    return out;
}

// Clicks "Confirmer" of the recap, keeping its text.
std::function<bool(QWidget *)> confirm_recap(QString *text = nullptr)
{
    // Returns false without clicking when the dialog is not the recap. "text" is captured as a
    // pointer and must still exist when the dialog is answered.
    return [text](QWidget *w) {
        auto *dlg = qobject_cast<_RecapDialog *>(w);
        if (!dlg)
            return false;
        // Read before the click, because confirming ends the dialog.
        if (text)
            *text = dlg->text();
        QTest::mouseClick(dlg->confirm_button(), Qt::LeftButton);
        return true;
    };
}

// The counterpart of confirm_recap() for the refusal path; it clicks the cancel button and keeps
// no text.
std::function<bool(QWidget *)> cancel_recap()
{
    return [](QWidget *w) {
        auto *dlg = qobject_cast<_RecapDialog *>(w);
        if (!dlg)
            return false;
        QTest::mouseClick(dlg->cancel_button(), Qt::LeftButton);
        return true;
    };
}

// A package tab on screen with fake dialogs, both applications chosen and
// versions that raise no warning.
struct Rig
{
    // Declared first and so destroyed last: the folder still exists while the tab and its dialogs
    // are torn down.
    QTemporaryDir dir;
    FakeDialogs fake;
    _PackageTab tab;
    // Two sizes and two seeds, so that swapping the two images anywhere on the way would show in a
    // comparison.
    QByteArray regul_bin = pattern(3000, 1);
    QByteArray ble_bin = pattern(1500, 2);

    // The minimum regulation asked by the BLE equals the regulation version, 2.4.0 for both, and
    // equality raises no warning. Tests that change either one must keep this order or expect the
    // Validation box before the recap.
    Rig()
    {
        tab.set_file_dialogs(fake.make());
        tab.resize(760, 900);
        // Shown before any click, so that the buttons are laid out and a simulated mouse press
        // lands on them.
        tab.show();
        tab.regul_box()->set_version("2.4.0");
        tab.regul_box()->set_min_boot("1.2");
        tab.ble_box()->set_version("1.5.0");
        tab.ble_box()->set_min_boot("1.1");
        tab.ble_box()->set_min_regul("2.4.0");
    }
    // Goes through the browse buttons rather than the setters, which also leaves two titles in the
    // log of the fake dialogs.
    void choose_bins()
    {
        // Replaces the whole queue. The order of the paths must be the order of the clicks below,
        // regulation then BLE, since nothing else ties an answer to a button.
        fake.open_answers = {write_bytes(dir.filePath("regul_app.bin"), regul_bin),
                             write_bytes(dir.filePath("ble_app.bin"), ble_bin)};
        QTest::mouseClick(tab.regul_box()->findChild<QPushButton *>("bin_browse"), Qt::LeftButton);
        QTest::mouseClick(tab.ble_box()->findChild<QPushButton *>("bin_browse"), Qt::LeftButton);
    }
    void choose_boots(const QByteArray &regul_boot, const QByteArray &ble_boot)
    {
        // The bootloader rows stay hidden until this box is ticked. It is a toggle: calling this
        // method twice on one rig would hide them again.
        tick(tab.unified_check());
        fake.open_answers = {write_bytes(dir.filePath("regul_boot.bin"), regul_boot),
                             write_bytes(dir.filePath("ble_boot.bin"), ble_boot)};
        QTest::mouseClick(tab.regul_box()->findChild<QPushButton *>("boot_browse"), Qt::LeftButton);
        QTest::mouseClick(tab.ble_box()->findChild<QPushButton *>("boot_browse"), Qt::LeftButton);
    }
    // Gives a path and creates nothing, so tests can also use it to check that no file appeared.
    QString package(const QString &name = QStringLiteral("pkg.orvela3pkg")) const { return dir.filePath(name); }
    QString write_loadable(const PackageSpec &spec, const QString &name = QStringLiteral("in.orvela3pkg"))
    {
        // Calls the writer directly, without the forms. That allows versions the spin boxes would
        // reshape, such as "2.3", which the form shows as 2.3.0.
        build_package(package(name), spec);
        return package(name);
    }
};

// The part counts differ on purpose from the spin rows: "2.3" has two parts for three boxes,
// "2.0.1" three parts for two. The regulation 2.3 is above the minimum 2.2.0, so a loaded sample
// can be generated again without a warning.
PackageSpec sample_spec()
{
    PackageSpec spec;
    spec.pkg_name = "LOADED_PKG";
    spec.downgrade_allowed = true;
    spec.regul_bin = pattern(777, 5);
    spec.regul_version = "2.3";
    spec.regul_min_boot = "2.0.1";
    spec.ble_bin = pattern(333, 6);
    spec.ble_version = "1.9.4";
    spec.ble_min_boot = "1.3";
    spec.ble_min_regul = "2.2.0";
    return spec;
}

}  // namespace

// QtTest pairs each slot with the one of the same name ending in "_data" and runs it once per row.
// The class has no members: each test builds its own widgets and folders, so the tests don't
// depend on their order.
class TestBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void set_spins_data();
    void set_spins();
    void version_tuples_compare();
    void spin_takes_the_wheel_only_when_focused();
    void safe_file_names_data();
    void safe_file_names();

    void warnings_data();
    void warnings();
    void recap_text();
    void section_info_line_data();
    void section_info_line();

    void generates_a_package_the_reader_accepts();
    void refusals_before_anything_is_written_data();
    void refusals_before_anything_is_written();
    void answering_no_or_cancelling_writes_nothing();
    void writer_refusal_shown_in_error_box();
    void long_name_kept_whole_in_file_name();
    void unified_images_beside_the_package();
    void oversized_bootloader_keeps_the_package_only();

    void loads_a_package_into_loaded_bins();
    void failed_reload_keeps_the_former_package_whole();
    void regenerates_as_loaded_data();
    void regenerates_as_loaded();
    void refused_package_changes_nothing();
    void extraction_folder_must_be_plain_data();
    void extraction_folder_must_be_plain();

    void window_layout_and_quit();
};

void TestBuilder::set_spins_data()
{
    // "count" selects the row under test, three boxes or two, along with the matching setter and
    // formatter.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("expected");
    // Every box starts at 9 so that a box left alone shows.
    QTest::newRow("two parts padded") << 3 << "2.3" << QList<int>{2, 3, 0};
    // The surplus third part is dropped, not rounded into the second.
    QTest::newRow("three parts into two") << 2 << "2.0.1" << QList<int>{2, 0};
    // Each part is clamped on its own: 300 becomes 255, -4 becomes 0, and 7 passes through.
    QTest::newRow("clamped high and low") << 3 << "300.-4.7" << QList<int>{255, 0, 7};
    // The 4 before the bad part is kept, and reading ends at "x": the valid 1 behind it is not
    // used. This differs from a missing part, which is filled with 0.
    QTest::newRow("stops at a non-number") << 3 << "4.x.1" << QList<int>{4, 9, 9};
    QTest::newRow("nothing valid") << 2 << "abc" << QList<int>{9, 9};
    QTest::newRow("empty text") << 2 << "" << QList<int>{9, 9};
}

void TestBuilder::set_spins()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QFETCH(QList<int>, expected);
    SpinRow spins;
    QWidget host;
    // The helper fills "spins" through its reference and returns the widget that holds the boxes.
    // The list holds plain pointers, and "host" is handed over as the parent.
    QWidget *row = count == 3 ? _triple_spin(spins, &host) : _double_spin(spins, &host);
    QVERIFY(row);
    QCOMPARE(spins.size(), count);
    for (QSpinBox *s : spins) {
        // The clamping row of the data relies on these bounds.
        QCOMPARE(s->minimum(), 0);
        QCOMPARE(s->maximum(), 255);
        s->setValue(9);
    }
    count == 3 ? _set_triple(spins, text) : _set_double(spins, text);
    QCOMPARE(values(spins), expected);
    // The expected text is built from the expected numbers, not from the input, so "300.-4.7" has
    // to come back as "255.0.7".
    QCOMPARE(count == 3 ? _fmt3(spins) : _fmt2(spins),
             QStringList([&] { QStringList p; for (int v : expected) p << QString::number(v); return p; }()).join('.'));
}

void TestBuilder::version_tuples_compare()
{
    QVERIFY(_ver_tuple("2.4.0") > _ver_tuple("2.3.9"));
    QVERIFY(!(_ver_tuple("2.3.9") > _ver_tuple("2.3.9")));
    // Parts compare as numbers. As text, "2.10.0" would sort below "2.9.9", because '1' comes
    // before '9'.
    QVERIFY(_ver_tuple("2.10.0") > _ver_tuple("2.9.9"));
    // One bad part turns the whole version into the single value 0, whereas the spin boxes would
    // keep the leading 1.
    QCOMPARE(_ver_tuple("1.x.2"), std::vector<qint64>{0});
}

namespace {

// Sends one wheel notch to the middle of the widget. Qt counts angles in eighths of a degree, so
// 120 is the usual 15 degree step. sendEvent() delivers at once, and the caller can check the
// value right after.
void turn_wheel_up(QWidget *w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
}

}  // namespace

void TestBuilder::spin_takes_the_wheel_only_when_focused()
{
    QWidget page;
    auto *layout = new QHBoxLayout(&page);
    QSpinBox *a = _mk_spin(&page);
    QSpinBox *b = _mk_spin(&page);
    layout->addWidget(a);
    layout->addWidget(b);
    a->setValue(1);
    b->setValue(1);
    page.show();
    // A widget has keyboard focus only in an active window; without this wait the focus checks
    // below would depend on the window system's timing.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    a->setFocus();
    QTRY_VERIFY(a->hasFocus());

    // Over the box without focus: the version stays, and the box takes no focus.
    turn_wheel_up(b);
    QCOMPARE(b->value(), 1);
    QVERIFY(a->hasFocus());
    // Over the focused box: it steps.
    turn_wheel_up(a);
    QCOMPARE(a->value(), 2);
}

// Each row pairs a package name with the file name derived from it; several rows isolate a
// character that Windows forbids in file names, so a failure names the one that slipped through.
void TestBuilder::safe_file_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Single dots are kept, otherwise the versions in the automatic names would be unreadable.
    QTest::newRow("ordinary") << "ORVELA3_R2.3.0_B2.0.0"
                              << "ORVELA3_R2.3.0_B2.0.0";
    // Each ".." and each "/" becomes one underscore: "../../" gives four, then "etc", one more for
    // the slash, and "cron".
    QTest::newRow("climbing") << "../../etc/cron"
                              << "____etc_cron";
    // The colon and the backslash after it are replaced separately, which gives two underscores
    // after the C.
    QTest::newRow("backslashes and drive") << "C:\\Windows\\x"
                                           << "C__Windows_x";
    // The literal is cut before "c" because a hexadecimal escape takes every hex digit that
    // follows: "\x01c" in one piece would be a single character.
    QTest::newRow("control characters") << QString("a\nb\x01"
                                                   "c")
                                        << "a_b_c";
    // The pair of dots collapses into one underscore, so the result can't name the parent folder.
    QTest::newRow("dots only") << ".."
                               << "_";
    QTest::newRow("empty") << ""
                           << "package";
    QTest::newRow("less than") << "R<2"
                               << "R_2";
    QTest::newRow("greater than") << "R>2"
                                  << "R_2";
    QTest::newRow("star") << "R*"
                          << "R_";
    QTest::newRow("question mark") << "R?"
                                   << "R_";
    QTest::newRow("double quote") << "\"R\""
                                  << "_R_";
    QTest::newRow("pipe") << "R|B"
                          << "R_B";
}

void TestBuilder::safe_file_names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QString safe = safe_file_name(name);
    QCOMPARE(safe, expected);
    // Holds for every row, whatever its expected text: the result is one path component and can't
    // leave the folder it is joined to.
    QVERIFY(!safe.contains('/') && !safe.contains('\\') && !safe.contains(".."));
}

void TestBuilder::warnings_data()
{
    QTest::addColumn<QStringList>("versions");  // regul, regul boot, ble, ble boot, ble min regul
    QTest::addColumn<QStringList>("expected");
    // Shared by the row that expects it; the numbers in the sentence must match the versions of
    // that row.
    const QString first = "La version min régul exigée par le BLE (2.4.0) est supérieure à la version régul fournie "
                          "(2.3.9). Le BLE refusera cette régul.";
    QTest::newRow("all sound") << QStringList{"2.4.0", "1.2", "1.5.0", "1.1", "2.4.0"} << QStringList{};
    QTest::newRow("ble needs a newer regul") << QStringList{"2.3.9", "1.2", "1.5.0", "1.1", "2.4.0"}
                                             << QStringList{first};
    QTest::newRow("equal is fine") << QStringList{"2.3.9", "1.2", "1.5.0", "1.1", "2.3.9"} << QStringList{};
    // The comparison is strict, and 0.0.0 is not above 0.0.0, so the incompatibility warning is
    // absent. The BLE's minimum regulation is zero as well, yet has no warning of its own.
    QTest::newRow("all zero: four, not the first")
        << QStringList{"0.0.0", "0.0", "0.0.0", "0.0", "0.0.0"}
        << QStringList{"Version régul à 0.0.0 (oubli ?)", "Version BLE à 0.0.0 (oubli ?)",
                       "Version min bootloader régul à 0.0 (oubli ?)", "Version min bootloader BLE à 0.0 (oubli ?)"};
    // Here 0.0.1 is above 0.0.0, so both kinds of warning apply, and the incompatibility must come
    // before the forgotten version. The order matters because the Validation box lists them as
    // they come.
    QTest::newRow("zero regul under a minimum: first comes first")
        << QStringList{"0.0.0", "1.0", "1.0.0", "1.0", "0.0.1"}
        << QStringList{"La version min régul exigée par le BLE (0.0.1) est supérieure à la version régul fournie "
                       "(0.0.0). Le BLE refusera cette régul.",
                       "Version régul à 0.0.0 (oubli ?)"};
}

void TestBuilder::warnings()
{
    QFETCH(QStringList, versions);
    QFETCH(QStringList, expected);
    // A bare tab is enough: _validate() returns its list, and the version forms are all it needs
    // here.
    _PackageTab tab;
    // The indexes follow the order given beside the "versions" column.
    tab.regul_box()->set_version(versions[0]);
    tab.regul_box()->set_min_boot(versions[1]);
    tab.ble_box()->set_version(versions[2]);
    tab.ble_box()->set_min_boot(versions[3]);
    tab.ble_box()->set_min_regul(versions[4]);
    QCOMPARE(tab._validate(), expected);
}

void TestBuilder::recap_text()
{
    Rig rig;
    rig.choose_bins();
    rig.tab.downgrade_check()->setChecked(true);
    // The sizes are arguments and not read from the files. 3000 / 1024 is 2.93, shown as 2.9 Ko;
    // 1500 / 1024 is 1.46, shown as 1.5 Ko.
    const QString plain = rig.tab._build_recap("NAME", 3000, 1500);
    QStringList lines = plain.split('\n');
    // Compared line by line, so a failure points at the first differing line rather than at one
    // long text.
    QCOMPARE(lines, (QStringList{"Nom du package    : NAME",
                                 "Downgrade autorisé : oui",
                                 "",
                                 "── Section Régulation ────────────────────────────",
                                 "  Version firmware    : 2.4.0",
                                 "  Version min boot    : 1.2",
                                 "  Fichier .bin app    : regul_app.bin",
                                 "  Taille .bin app     : 3,000 octets (2.9 Ko)",
                                 "",
                                 "── Section BLE ───────────────────────────────────",
                                 "  Version firmware    : 1.5.0",
                                 "  Version min boot    : 1.1",
                                 "  Version min régul   : 2.4.0",
                                 "  Fichier .bin app    : ble_app.bin",
                                 "  Taille .bin app     : 1,500 octets (1.5 Ko)"}));
    // The box is ticked without choosing any bootloader: the recap then says "(manquant)" instead
    // of failing, and the refusal is left to the generate button.
    tick(rig.tab.unified_check());
    lines = rig.tab._build_recap("NAME", 3000, 1500).split('\n');
    // The unified part is appended at the end and starts with its own blank line, hence four
    // lines.
    QCOMPARE(lines.mid(lines.size() - 4), (QStringList{"", "── .bin unifiés (boot + app) ─────────────────────",
                                                       "  Boot régul : (manquant)", "  Boot BLE   : (manquant)"}));
    // The rule characters fill each heading up to 50 characters, whatever the length of its title.
    // These lines come from the recap with the unified part, so all three headings are covered.
    for (const QString &l : lines)
        if (l.startsWith("──"))
            QCOMPARE(l.size(), 50);
}

// The limits follow from the BLE application area of 258,048 bytes. Ninety percent of it is
// 232,243.2, so 232,243 is still below and 232,244 is the first size flagged as near.
void TestBuilder::section_info_line_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::newRow("small") << "BLE" << 1000 << "Taille : 1,000 octets"
                           << "";
    QTest::newRow("just under 90 %") << "BLE" << 232243 << "Taille : 232,243 octets"
                                     << "";
    QTest::newRow("90 % is near") << "BLE" << 232244 << "Taille : 232,244 octets  ⚠ proche de la limite"
                                  << "#cc7a00";
    // A file that fills the area exactly still fits: it is near the limit, and one byte more is
    // over it.
    QTest::newRow("area itself is near") << "BLE" << 258048 << "Taille : 258,048 octets  ⚠ proche de la limite"
                                         << "#cc7a00";
    QTest::newRow("one over") << "BLE" << 258049 << "Taille : 258,049 octets  ⚠ DÉPASSE LA TAILLE MAX !"
                              << "#cc0000";
    QTest::newRow("regul over") << "Régulation" << 876545 << "Taille : 876,545 octets  ⚠ DÉPASSE LA TAILLE MAX !"
                                << "#cc0000";
}

void TestBuilder::section_info_line()
{
    QFETCH(QString, type);
    QFETCH(int, size);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QTemporaryDir dir;
    _SectionBox box("Section", type, type == "BLE", "bootloader BLE");
    // The file really is written at the given size, since the box takes the size from the disk.
    box.set_bin_path(write_bytes(dir.filePath("x.bin"), QByteArray(size, 'x')));
    QCOMPARE(box.findChild<QLabel *>("bin_file")->text(), QStringLiteral("x.bin"));
    const QLabel *info = box.findChild<QLabel *>("bin_info");
    QCOMPARE(info->text(), text);
    // An empty colour in the data means the style is not checked for that row.
    if (!colour.isEmpty())
        QVERIFY(info->styleSheet().contains(colour));
    const QProgressBar *bar = box.findChild<QProgressBar *>("bin_bar");
    // Integer division, capped at 100: 232,243 bytes give 89 and 232,244 give 90. The cap keeps an
    // oversized file within the range of the bar.
    QCOMPARE(bar->value(), int(qMin<qint64>(100, qint64(size) * 100 / fw_type(type).app_area())));

    // An unreadable size empties the line and keeps the bar.
    box.set_bin_path(dir.filePath("gone.bin"));
    // The path is kept although the file is missing; the refusal comes later, when the package is
    // generated.
    QCOMPARE(box.bin_path(), dir.filePath("gone.bin"));
    QCOMPARE(info->text(), QString());
    QCOMPARE(bar->value(), int(qMin<qint64>(100, qint64(size) * 100 / fw_type(type).app_area())));
}

// Follows the normal path from end to end: browse, recap, save dialog, written file, final
// message. The result is checked through the reader instead of comparing raw bytes.
void TestBuilder::generates_a_package_the_reader_accepts()
{
    Rig rig;
    rig.choose_bins();
    QCOMPARE(rig.fake.titles, (QStringList{"Sélectionner firmware Régulation .bin", "Sélectionner firmware BLE .bin"}));
    tick(rig.tab.downgrade_check());
    // Given without an extension, so the builder has to add ".orvela3pkg" itself.
    rig.fake.save_answers = {rig.dir.filePath("out")};

    QString recap;
    // Installed before the click, since the click opens the dialogs the script must answer. The
    // order of the steps is the order of the dialogs.
    auto script = script_modals({confirm_recap(&recap), click_box(QMessageBox::Ok)});
    // Taken just before the click. The creation time must fall between this second and the one of
    // the check, both included, so a slow run still passes.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    // Waits for both dialogs. The size_t is there because QCOMPARE needs the same type on both
    // sides.
    QTRY_COMPARE(script->seen.size(), size_t(2));

    // The empty name field gives the automatic name, proposed as the file name too.
    QCOMPARE(rig.fake.proposals, QStringList{"ORVELA3_R2.4.0_B1.5.0.orvela3pkg"});
    QCOMPARE(script->seen[0].title, QStringLiteral("Vérification avant génération"));
    QVERIFY(recap.startsWith("Nom du package    : ORVELA3_R2.4.0_B1.5.0\nDowngrade autorisé : oui\n"));

    const QString path = rig.dir.filePath("out.orvela3pkg");
    const OrvelaPackage pkg = read_package(path);
    QCOMPARE(pkg.pkg_name, QStringLiteral("ORVELA3_R2.4.0_B1.5.0"));
    QVERIFY(pkg.downgrade_allowed);
    QVERIFY(pkg.created_ts >= before && pkg.created_ts <= QDateTime::currentSecsSinceEpoch());
    QCOMPARE(pkg.regul.fw_version, QStringLiteral("2.4.0"));
    QCOMPARE(pkg.regul.min_compat_1, QStringLiteral("1.2"));
    // The second minimum serves the BLE section alone, where it holds the lowest regulation
    // version accepted; for the regulation it stays empty.
    QCOMPARE(pkg.regul.min_compat_2, QString());
    QCOMPARE(pkg.regul.hw_target, QStringLiteral("ORVELA3"));
    QCOMPARE(pkg.regul.bin_data, rig.regul_bin);
    QCOMPARE(pkg.ble.fw_version, QStringLiteral("1.5.0"));
    QCOMPARE(pkg.ble.min_compat_1, QStringLiteral("1.1"));
    QCOMPARE(pkg.ble.min_compat_2, QStringLiteral("2.4.0"));
    QCOMPARE(pkg.ble.bin_data, rig.ble_bin);

    QCOMPARE(script->seen[1].title, QStringLiteral("Package généré"));
    QCOMPARE(script->seen[1].text, QStringLiteral("Fichier : out.orvela3pkg\nTaille : 4,724 octets\nDowngrade autorisé : oui"));
    // An 80-byte header, then for each section 72 bytes ahead of its image: 80 + 72 + 3000 + 72 +
    // 1500 = 4724, the size shown in the message above.
    QCOMPARE(QFileInfo(path).size(), 80 + 72 + 3000 + 72 + 1500);
    // A generation changes nothing in the forms.
    QVERIFY(rig.tab.name_edit()->text().isEmpty());
}

// The three flags say which inputs are filled in before the click, and "regul_boot" is a file name
// to create, empty for none. Each row must stop at a single message box.
void TestBuilder::refusals_before_anything_is_written_data()
{
    QTest::addColumn<bool>("regul");
    QTest::addColumn<bool>("ble");
    QTest::addColumn<bool>("unified");
    QTest::addColumn<QString>("regul_boot");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no regul") << false << true << false << ""
                              << "Section Régul incomplète"
                              << "Sélectionnez le fichier .bin de la régulation.";
    QTest::newRow("no ble") << true << false << false << ""
                            << "Section BLE incomplète"
                            << "Sélectionnez le fichier .bin BLE.";
    // Both bootloaders are missing here, and the regulation one is reported first; the next row
    // supplies it to reach the BLE message.
    QTest::newRow("no regul boot") << true << true << true << ""
                                   << "Bootloader régul manquant"
                                   << "L'option « .bin unifiés » nécessite le bootloader régul.";
    QTest::newRow("no ble boot") << true << true << true << "b.bin"
                                 << "Bootloader BLE manquant"
                                 << "L'option « .bin unifiés » nécessite le bootloader BLE.";
    // The text is left empty and not compared: it depends on the system's reason for the failed
    // read.
    QTest::newRow("unreadable regul") << true << true << false << ""
                                      << "Lecture impossible"
                                      << "";
    QTest::newRow("empty regul") << true << true << false << ""
                                 << "Section Régul incomplète"
                                 << "Le fichier .bin de la régulation est vide.";
}

void TestBuilder::refusals_before_anything_is_written()
{
    QFETCH(bool, regul);
    QFETCH(bool, ble);
    QFETCH(bool, unified);
    QFETCH(QString, regul_boot);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Rig rig;
    // Two row names steer the setup below. Renaming "unreadable regul" or "empty regul" in the
    // data means changing them here too.
    const QString tag = QTest::currentDataTag();
    if (regul) {
        const QString p = rig.dir.filePath("r.bin");
        // For the unreadable row the path is set but no file is created; for the empty row the
        // file exists with zero bytes. The two cases end in different messages.
        if (tag != "unreadable regul")
            write_bytes(p, tag == "empty regul" ? QByteArray() : rig.regul_bin);
        rig.tab.regul_box()->set_bin_path(p);
    }
    if (ble)
        rig.tab.ble_box()->set_bin_path(write_bytes(rig.dir.filePath("b_app.bin"), rig.ble_bin));
    if (unified)
        tick(rig.tab.unified_check());
    if (!regul_boot.isEmpty())
        rig.tab.regul_box()->set_boot_path(write_bytes(rig.dir.filePath(regul_boot), pattern(10)));
    // An answer is ready although no save dialog is expected: if the builder went too far, it
    // would write this file and the last check would catch it.
    rig.fake.save_answers = {rig.package()};

    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, title);
    if (!text.isEmpty())
        QCOMPARE(script->seen[0].text, text);
    // An empty log shows that the save dialog was not even opened.
    QVERIFY(rig.fake.proposals.isEmpty());
    QVERIFY(!QFileInfo::exists(rig.package()));
}

void TestBuilder::answering_no_or_cancelling_writes_nothing()
{
    Rig rig;
    rig.choose_bins();
    // Regulation 0.0.0 under the BLE's minimum of 2.4.0 raises two warnings at once, which also
    // shows how the box lays out a list.
    for (QSpinBox *s : rig.tab.regul_box()->version_spins())
        s->setValue(0);
    rig.fake.save_answers = {rig.package()};

    // The question's default is No: Return answers it.
    bool default_no = false;
    // The step captures "default_no" by reference, so the variable is declared before the script
    // and outlives it.
    auto script = script_modals({[&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        default_no = box && box->defaultButton() == box->button(QMessageBox::No);
        // The key is pressed instead of clicking No, so the default button itself decides the
        // outcome.
        QTest::keyClick(w, Qt::Key_Return);
        return true;
    }});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, QStringLiteral("Validation"));
    QCOMPARE(script->seen[0].text,
             QStringLiteral("Incohérences détectées :\n\n"
                            "  • La version min régul exigée par le BLE (2.4.0) est supérieure à la version régul "
                            "fournie (0.0.0). Le BLE refusera cette régul.\n"
                            "  • Version régul à 0.0.0 (oubli ?)\n\nContinuer quand même ?"));
    QVERIFY(default_no);
    QVERIFY(rig.fake.proposals.isEmpty());

    // Yes goes on to the recap; Annuler there ends it too.
    auto script2 = script_modals({click_box(QMessageBox::Yes), cancel_recap()});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script2->seen.size(), size_t(2));
    QCOMPARE(script2->seen[1].title, QStringLiteral("Vérification avant génération"));
    QVERIFY(rig.fake.proposals.isEmpty());
    QVERIFY(!QFileInfo::exists(rig.package()));
}

void TestBuilder::writer_refusal_shown_in_error_box()
{
    Rig rig;
    rig.choose_bins();
    // Nine characters, one more than a version field of the package takes; "10.20.30" with eight
    // passes in regenerates_as_loaded(). The form accepts the number, so the refusal comes from
    // the writer, after the recap.
    rig.tab.regul_box()->set_version("100.20.30");
    rig.tab.ble_box()->set_min_regul("1.0.0");
    const QByteArray former = "former contents";
    // The target already exists, so the test can tell whether a refused write damages the file it
    // was to replace.
    write_bytes(rig.package(), former);
    rig.fake.save_answers = {rig.package()};
    auto script = script_modals({confirm_recap(), click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(2));
    QCOMPARE(script->seen[1].title, QStringLiteral("Erreur"));
    QVERIFY2(script->seen[1].text.startsWith(QStringLiteral("Échec génération package :\nVersion trop longue : '100.20.30'")),
             qPrintable(script->seen[1].text));
    QCOMPARE(file_bytes(rig.package()), former);
}

// The 40 characters survive in the proposed file name, while the name stored in the package is cut
// to its first 32.
void TestBuilder::long_name_kept_whole_in_file_name()
{
    Rig rig;
    rig.choose_bins();
    const QString name = QStringLiteral("A_PACKAGE_NAME_OF_FORTY_CHARACTERS_LONG!");
    QCOMPARE(name.size(), 40);
    // Typed with spaces around it, which must be gone from the proposed name.
    QTest::keyClicks(rig.tab.name_edit(), "  " + name + " ");
    // The extension is recognised whatever its case: the file is read back under this exact name,
    // with no second extension added.
    rig.fake.save_answers = {rig.dir.filePath("long.ORVELA3PKG")};
    auto script = script_modals({confirm_recap(), click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(2));
    QCOMPARE(rig.fake.proposals, QStringList{name + ".orvela3pkg"});
    QCOMPARE(read_package(rig.dir.filePath("long.ORVELA3PKG")).pkg_name, name.left(32));
}

void TestBuilder::unified_images_beside_the_package()
{
    Rig rig;
    rig.choose_bins();
    // 0x28000 is 163,840 bytes, the largest regulation bootloader accepted; the next test goes one
    // byte over.
    const QByteArray regul_boot = pattern(0x28000, 3);
    const QByteArray ble_boot = pattern(500, 4);
    QVERIFY(!rig.tab.regul_box()->boot_visible());
    rig.choose_boots(regul_boot, ble_boot);
    QVERIFY(rig.tab.regul_box()->boot_visible() && rig.tab.ble_box()->boot_visible());
    // Skips the two titles left by choose_bins().
    QCOMPARE(rig.fake.titles.mid(2), (QStringList{"Sélectionner bootloader Régulation .bin",
                                                  "Sélectionner bootloader BLE .bin"}));
    // Two dots in the name: just the last suffix is removed for the images, which gives
    // "fab.v1_regul_unified.bin" and not "fab_regul_unified.bin".
    rig.fake.save_answers = {rig.dir.filePath("fab.v1.orvela3pkg")};

    auto script = script_modals({confirm_recap(), click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(2));
    // The expected bytes come from the merge function itself. What is tested here is that the tab
    // passes it the right bootloader, application and type, not the merge.
    QCOMPARE(file_bytes(rig.dir.filePath("fab.v1_regul_unified.bin")), _merge_boot_app(regul_boot, rig.regul_bin, FW_REGUL));
    QCOMPARE(file_bytes(rig.dir.filePath("fab.v1_ble_unified.bin")), _merge_boot_app(ble_boot, rig.ble_bin, FW_BLE));
    QVERIFY(script->seen[1].text.endsWith(
        "\n\n.bin unifiés générés :\n  • fab.v1_regul_unified.bin\n  • fab.v1_ble_unified.bin"));

    // Unticking hides the rows but keeps the files.
    tick(rig.tab.unified_check());
    QVERIFY(!rig.tab.regul_box()->boot_visible());
    QCOMPARE(rig.tab.regul_box()->boot_path(), rig.dir.filePath("regul_boot.bin"));
}

void TestBuilder::oversized_bootloader_keeps_the_package_only()
{
    Rig rig;
    rig.choose_bins();
    // Only the regulation bootloader breaks its limit, by one byte: 163,841 against 163,840. The
    // BLE one has 10 bytes.
    rig.choose_boots(pattern(163841), pattern(10));
    rig.fake.save_answers = {rig.package()};
    auto script = script_modals({confirm_recap(), click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(2));
    QCOMPARE(script->seen[1].title, QStringLiteral("Package OK, .bin unifiés KO"));
    QCOMPARE(script->seen[1].text, QStringLiteral("Le package a été généré, mais les .bin unifiés ont échoué :\n"
                                                  "Bootloader trop grand : 163841 octets > 163840"));
    // The package doesn't contain the bootloaders, so it stays valid and is kept when the merge
    // fails.
    QCOMPARE(read_package(rig.package()).regul.bin_data, rig.regul_bin);
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("pkg_regul_unified.bin")));
    // The BLE image must be absent too, although the failure concerns the regulation: the two
    // images come together or not at all.
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("pkg_ble_unified.bin")));
}

void TestBuilder::loads_a_package_into_loaded_bins()
{
    Rig rig;
    // A package holds no bootloader, so a path chosen beforehand must survive the loading.
    rig.tab.regul_box()->set_boot_path(write_bytes(rig.dir.filePath("kept_boot.bin"), pattern(4)));
    PackageSpec spec = sample_spec();
    // A name that would climb two folders if it were used as a path.
    spec.pkg_name = "../../x";
    const QString path = rig.write_loadable(spec);
    // A former extraction is replaced.
    QVERIFY(QDir(rig.dir.path()).mkdir("_loaded_bins"));
    write_bytes(rig.dir.filePath("_loaded_bins/regul.bin"), "old");

    rig.fake.open_answers = {path};
    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.load_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(rig.fake.titles, QStringList{"Charger un package .orvela3pkg"});
    const QString folder = rig.dir.filePath("_loaded_bins");
    QCOMPARE(script->seen[0].title, QStringLiteral("Package chargé"));
    // The message quotes the versions as the package holds them, "2.3" and "2.0.1", while the spin
    // boxes below show them fitted to their part counts.
    QCOMPARE(script->seen[0].text, QStringLiteral("Package : ../../x\nRégul : v2.3 (min boot 2.0.1)\n"
                                                  "BLE : v1.9.4 (min boot 1.3, min régul 2.2.0)\n"
                                                  "Downgrade : oui\n\n.bin extraits dans : ")
                                       + folder);

    // The name field keeps the name as it was loaded; it is cleaned when a file name is made from
    // it.
    QCOMPARE(rig.tab.name_edit()->text(), QStringLiteral("../../x"));
    QVERIFY(rig.tab.downgrade_check()->isChecked());
    QCOMPARE(values(rig.tab.regul_box()->version_spins()), (QList<int>{2, 3, 0}));
    // The regulation's minimum bootloader "2.0.1" loses its third part, as the form has two boxes
    // for it.
    QCOMPARE(values(rig.tab.regul_box()->min_boot_spins()), (QList<int>{2, 0}));
    QCOMPARE(rig.tab.ble_box()->version(), QStringLiteral("1.9.4"));
    QCOMPARE(rig.tab.ble_box()->min_boot(), QStringLiteral("1.3"));
    QCOMPARE(rig.tab.ble_box()->min_regul(), QStringLiteral("2.2.0"));
    // The form now points at the extracted copy, so a later generation reads its image from that
    // folder.
    QCOMPARE(rig.tab.regul_box()->bin_path(), folder + "/regul.bin");
    QCOMPARE(file_bytes(folder + "/regul.bin"), spec.regul_bin);
    QCOMPARE(file_bytes(folder + "/ble.bin"), spec.ble_bin);
    QCOMPARE(rig.tab.regul_box()->boot_path(), rig.dir.filePath("kept_boot.bin"));
    QVERIFY(!rig.tab.unified_check()->isChecked());

    // Rebuilt as loaded, the proposed file name stays inside the chosen folder.
    auto script2 = script_modals({confirm_recap()});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script2->seen.size(), size_t(1));
    QTRY_COMPARE(rig.fake.proposals.size(), 1);
    QCOMPARE(rig.fake.proposals[0], QStringLiteral("____x.orvela3pkg"));
}

// A reload on a disk with room for one image but not for both: the former
// package stays whole, versions and images, and is generated as it was.
void TestBuilder::failed_reload_keeps_the_former_package_whole()
{
    Rig rig;
    SmallDisk disk;
    QVERIFY(disk.valid());
    PackageSpec former = sample_spec();
    former.pkg_name = "FORMER";
    // Each image has its own seed, so the checks at the end can tell a former file from a new one.
    former.regul_bin = pattern(4096, 7);
    former.ble_bin = pattern(4096, 8);
    former.ble_version = "1.7.0";
    PackageSpec next = sample_spec();
    next.pkg_name = "NEXT";
    next.regul_bin = pattern(4096, 9);
    next.regul_version = "2.5.0";
    // The next package needs 4096 + 12288 = 16,384 bytes once extracted. Its larger image is the
    // BLE one, so the space runs out when part of the work is already done.
    next.ble_bin = pattern(12288, 10);
    next.ble_version = "1.8.0";
    const QString former_path = disk.filePath("former.orvela3pkg");
    const QString next_path = disk.filePath("next.orvela3pkg");
    // Both packages are written before the disk is filled, while there is still room for them.
    build_package(former_path, former);
    build_package(next_path, next);

    rig.fake.open_answers = {former_path};
    auto loaded = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.load_button(), Qt::LeftButton);
    QTRY_COMPARE(loaded->seen.size(), size_t(1));
    QCOMPARE(loaded->seen[0].title, QStringLiteral("Package chargé"));

    // Room for the next regulation image, not for its BLE image as well.
    QVERIFY(disk.fill(8192));
    rig.fake.open_answers = {next_path};
    auto failed = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.load_button(), Qt::LeftButton);
    QTRY_COMPARE(failed->seen.size(), size_t(1));
    QCOMPARE(failed->seen[0].title, QStringLiteral("Extraction impossible"));
    QVERIFY2(failed->seen[0].text.contains("Disque plein"), qPrintable(failed->seen[0].text));
    QVERIFY(failed->seen[0].text.endsWith("Les versions et les fichiers restent ceux d'avant."));

    // The extraction folder lies beside the loaded package, hence on the small disk and not in the
    // folder of the rig.
    const QString folder = disk.filePath("_loaded_bins");
    QCOMPARE(rig.tab.name_edit()->text(), QStringLiteral("FORMER"));
    QCOMPARE(rig.tab.regul_box()->version(), QStringLiteral("2.3.0"));
    QCOMPARE(rig.tab.ble_box()->version(), QStringLiteral("1.7.0"));
    QCOMPARE(file_bytes(folder + "/regul.bin"), former.regul_bin);
    QCOMPARE(file_bytes(folder + "/ble.bin"), former.ble_bin);
    // The exact listing also rules out temporary or half-written files left behind by the failed
    // attempt.
    QCOMPARE(disk.entries(folder), (QStringList{"ble.bin", "regul.bin"}));

    // Saved in the folder of the rig, since the small disk no longer has room for a package.
    rig.fake.save_answers = {rig.package(QStringLiteral("again.orvela3pkg"))};
    auto script = script_modals({confirm_recap(), click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(2));
    QCOMPARE(script->seen[1].title, QStringLiteral("Package généré"));
    const OrvelaPackage again = read_package(rig.package(QStringLiteral("again.orvela3pkg")));
    QCOMPARE(again.ble.fw_version, QStringLiteral("1.7.0"));
    QCOMPARE(again.ble.bin_data, former.ble_bin);
    QCOMPARE(again.regul.fw_version, QStringLiteral("2.3.0"));
    // Versions and images must belong to the same package: new numbers over the former images, or
    // the reverse, would pass unnoticed by the user.
    QCOMPARE(again.regul.bin_data, former.regul_bin);
}

// A loaded package is generated again with the versions it holds; a
// three-part version that would not fit the package is its two-part form.
void TestBuilder::regenerates_as_loaded_data()
{
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("written");
    QTest::newRow("highest two parts") << "255.255"
                                       << "255.255"
                                       << "255.255";
    // The name of the row refers to the padded form: "100.200.0" has nine characters and a version
    // field takes eight, so the two-part form is kept. "2.3.0" has five, so the next row is
    // padded.
    QTest::newRow("nine characters") << "100.200"
                                     << "100.200"
                                     << "100.200";
    QTest::newRow("short two parts") << "2.3"
                                     << "2.3.0"
                                     << "2.3.0";
    QTest::newRow("eight characters") << "10.20.30"
                                      << "10.20.30"
                                      << "10.20.30";
}

void TestBuilder::regenerates_as_loaded()
{
    QFETCH(QString, loaded);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    Rig rig;
    PackageSpec spec = sample_spec();
    // The same text for all three, so the minimum regulation equals the regulation version and the
    // Validation box doesn't come before the recap.
    spec.regul_version = loaded;
    spec.ble_version = loaded;
    spec.ble_min_regul = loaded;
    const QString in = rig.write_loadable(spec);
    rig.fake.open_answers = {in};
    auto load = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.load_button(), Qt::LeftButton);
    QTRY_COMPARE(load->seen.size(), size_t(1));
    QCOMPARE(load->seen[0].title, QStringLiteral("Package chargé"));
    QCOMPARE(rig.tab.regul_box()->version(), shown);
    QCOMPARE(rig.tab.ble_box()->min_regul(), shown);

    // A new name, so that the check reads the package just generated and not the one that was
    // loaded.
    rig.fake.save_answers = {rig.package(QStringLiteral("again.orvela3pkg"))};
    auto script = script_modals({confirm_recap(), click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.generate_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(2));
    QCOMPARE(script->seen[1].title, QStringLiteral("Package généré"));
    const OrvelaPackage pkg = read_package(rig.package(QStringLiteral("again.orvela3pkg")));
    QCOMPARE(pkg.regul.fw_version, written);
    QCOMPARE(pkg.ble.fw_version, written);
    QCOMPARE(pkg.ble.min_compat_2, written);
    QCOMPARE(pkg.regul.bin_data, spec.regul_bin);
}

void TestBuilder::refused_package_changes_nothing()
{
    Rig rig;
    rig.tab.name_edit()->setText("typed");
    const QString path = rig.write_loadable(sample_spec());
    QByteArray bytes = file_bytes(path);
    // Changes the first byte of the magic, from "ORPK" to "XRPK"; the rest of the file stays as
    // the writer made it.
    bytes[0] = 'X';
    write_bytes(path, bytes);
    rig.fake.open_answers = {path};
    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.load_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, QStringLiteral("Lecture impossible"));
    QCOMPARE(script->seen[0].text, QStringLiteral("Magic invalide : b'XRPK' (attendu b'ORPK')"));
    QCOMPARE(rig.tab.name_edit()->text(), QStringLiteral("typed"));
    // The value set by Rig, not the 2.3.0 the sample would have given.
    QCOMPARE(rig.tab.regul_box()->version(), QStringLiteral("2.4.0"));
    // The package is refused while being read, before any folder is created for its images.
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("_loaded_bins")));
}

void TestBuilder::extraction_folder_must_be_plain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file of that name") << "file";
    QTest::newRow("a link to another folder") << "link";
    QTest::newRow("a link inside it") << "inner link";
}

void TestBuilder::extraction_folder_must_be_plain()
{
    QFETCH(QString, kind);
    Rig rig;
    rig.choose_bins();
    // Noted before the load, to prove afterwards that the form still points at the file chosen by
    // hand.
    const QString former = rig.tab.regul_box()->bin_path();
    const QString path = rig.write_loadable(sample_spec());
    QTemporaryDir elsewhere;
    const QString folder = rig.dir.filePath("_loaded_bins");
    if (kind == "file") {
        write_bytes(folder, "not a folder");
    } else if (kind == "link") {
        // QFile::link() takes the target first and the link second.
        QVERIFY(QFile::link(elsewhere.path(), folder));
    } else {
        QVERIFY(QDir(rig.dir.path()).mkdir("_loaded_bins"));
        // The target does not exist. Writing through the link would create "target.bin" in the
        // other folder, which the last check would find.
        QVERIFY(QFile::link(elsewhere.filePath("target.bin"), folder + "/ble.bin"));
    }

    rig.fake.open_answers = {path};
    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(rig.tab.load_button(), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, QStringLiteral("Extraction impossible"));
    QVERIFY2(script->seen[0].text.startsWith("Package non chargé, extraction des .bin impossible :\n"),
             qPrintable(script->seen[0].text));
    // Versions and application files as before, nothing written through the link.
    QCOMPARE(rig.tab.regul_box()->version(), QStringLiteral("2.4.0"));
    QCOMPARE(rig.tab.regul_box()->bin_path(), former);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

void TestBuilder::window_layout_and_quit()
{
    // On the heap because closing deletes it, by the attribute set below; a window on the stack
    // would be destroyed twice. The QPointer turns null on deletion, which makes the end
    // observable.
    auto *win = new BuilderWindow;
    QPointer<BuilderWindow> guard(win);
    win->setAttribute(Qt::WA_DeleteOnClose);
    QVERIFY(!win->parent());
    QCOMPARE(win->windowTitle(), QStringLiteral("Générateur firmware ORVELA3"));
    // Its pages scroll: a low screen (1366 × 768 and its panels) may take it
    // well below the 800 px it opens with where there is room.
    QVERIFY(win->minimumWidth() >= 760 && win->minimumHeight() <= 600);
    QCOMPARE(win->tabs()->count(), 2);
    QCOMPARE(win->tabs()->tabText(0), QStringLiteral("🔗  Fusion Boot + App (.bin unifié)"));
    QCOMPARE(win->tabs()->tabText(1), QStringLiteral("📦  Package (.orvela3pkg)"));
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win));

    QTemporaryDir dir;
    // Both files are given to the tab directly, without dialogs, so that the captured page has
    // content.
    win->merge_tab()->choose_boot(write_bytes(dir.filePath("boot_regul.bin"), pattern(40000)));
    win->merge_tab()->choose_app(write_bytes(dir.filePath("app_regul.bin"), pattern(300000)));
    win->grab().save(grab_path("builder_window_merge.png"));

    FakeDialogs fake;
    win->set_file_dialogs(fake.make());
    // The package page must be the current one before its buttons are clicked, since a hidden page
    // receives no proper mouse input.
    win->tabs()->setCurrentIndex(1);
    _PackageTab *tab = win->package_tab();
    // 240,000 bytes lie above the 232,244 from which a BLE image counts as near its limit, so the
    // captures show that warning.
    fake.open_answers = {write_bytes(dir.filePath("regul.bin"), pattern(800000)),
                         write_bytes(dir.filePath("ble.bin"), pattern(240000))};
    QTest::mouseClick(tab->regul_box()->findChild<QPushButton *>("bin_browse"), Qt::LeftButton);
    QTest::mouseClick(tab->ble_box()->findChild<QPushButton *>("bin_browse"), Qt::LeftButton);
    QCOMPARE(tab->ble_box()->bin_path(), dir.filePath("ble.bin"));
    tick(tab->unified_check());
    win->grab().save(grab_path("builder_window_package.png"));
    // Grabs the page widget itself, so the picture isn't limited to what the scroll area shows in
    // the window.
    tab->grab().save(grab_path("builder_package_page.png"));

    QTest::mouseClick(win->quit_button(), Qt::LeftButton);
    // Deletion on close goes through the event loop, so the pointer is polled instead of being
    // checked right after the click.
    QTRY_VERIFY(guard.isNull());
}

// Q_OBJECT is used in a .cpp file, so the moc output has to be included below for the class to
// link.
ORVELA_TEST_MAIN(TestBuilder)
#include "tst_builder.moc"
