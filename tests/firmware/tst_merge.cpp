// Unified factory images: the flash maps, the metadata block and the image
// layout at every boundary, the occupancy bars, and the merge page driven
// through its buttons.
#include "folder_test_main.h"
#include "tst_builder_modal_script.h"

#include "firmware/crc32.h"
#include "firmware/fw_merge.h"
#include "firmware/fw_text.h"
#include "firmware/qt_merge_tab.h"
#include "grab_folder.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtEndian>
#include <QtTest>

namespace {

// Reads four bytes at the given offset as a little-endian number, whatever the byte order of the
// host. There is no bounds check, so at + 4 must not pass the end of the array; callers compare
// the size first where it is in doubt.
quint32 word(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }

// Covers the half-open range from..to, so an empty range counts as filled. That matters for "regul
// boot at max", where the bootloader ends exactly at the metadata offset and no gap is left.
bool all_ff(const QByteArray &b, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        if (quint8(b[i]) != 0xFF)
            return false;
    return true;
}

// File dialogs that answer from queues and remember what they were asked.
struct FakeMergeDialogs
{
    // Answers are taken from the front, one per dialog. An empty queue gives a null string, which
    // stands for a cancelled dialog.
    QStringList open_answers;
    QStringList save_answers;
    // Titles of open and save dialogs go into this one list in call order, while proposals are
    // recorded for save dialogs alone.
    QStringList titles;
    QStringList proposals;

    // The lambdas capture this, so the fake must stay alive and in place for as long as the page
    // can open a dialog.
    BuilderFileDialogs make()
    {
        BuilderFileDialogs d;
        d.open_file = [this](QWidget *, const QString &title, const QString &) {
            titles << title;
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

// Searches all descendants by type and object name. A missing widget ends the whole test program
// through qFatal, so callers can use the pointer without a null check; renaming a widget in the
// page therefore stops the run here.
template <typename T>
T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("missing child %s", name);
    return c;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot ending in
// _data first to fill the rows of its namesake. Each test builds its own page, fake and temporary
// folder, so no state passes from one to the next.
class TestMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flash_maps_fit_together();
    void metadata_block();
    void metadata_block_of_empty_application();
    void image_layout_data();
    void image_layout();
    void oversized_bootloader_refused_data();
    void oversized_bootloader_refused();
    void oversized_application_merged_all_same();
    void occupancy_bar_data();
    void occupancy_bar();

    void tab_choices_and_type_change();
    void tab_merges_and_saves_data();
    void tab_merges_and_saves();
    void tab_overflowing_application_is_flagged();
    void tab_refusals_data();
    void tab_refusals();
    void tab_cancelled_or_failed_save();
};

// Pins both maps to literal values, then checks the relations between their fields. For
// Régulation, 0x28000 plus a page of 0x2000 gives 0x2A000, and the area of 0xD6000 ends at
// 0x100000; for BLE, 0x11000 + 0x3F000 ends at 0x50000.
void TestMerge::flash_maps_fit_together()
{
    QCOMPARE(FW_REGUL.label, QStringLiteral("Régulation"));
    QCOMPARE(FW_BLE.label, QStringLiteral("BLE"));
    QCOMPARE(FW_REGUL.meta_offset(), 0x28000u);
    QCOMPARE(FW_REGUL.app_offset(), 0x2A000u);
    QCOMPARE(FW_REGUL.app_area(), 0xD6000u);
    QCOMPARE(FW_BLE.meta_offset(), 0x10000u);
    QCOMPARE(FW_BLE.app_offset(), 0x11000u);
    QCOMPARE(FW_BLE.app_area(), 0x3F000u);
    for (const FwType &t : FW_TYPES) {
        // The bootloader may fill everything up to the metadata page, and the application starts
        // right after that page, so a change to one address needs matching changes to the others.
        QCOMPARE(t.boot_max, t.meta_offset());
        QCOMPARE(t.app_addr - t.meta_addr, t.meta_page_size);
        // Compares addresses, not contents: the lookup by label must return the table entry itself
        // rather than a copy.
        QCOMPARE(&fw_type(t.label), &t);
    }
}

void TestMerge::metadata_block()
{
    // These nine digits are the customary check input for CRC-32, whose result is 0xCBF43926, so
    // the test does not depend on the project's own crc32 for its expected value.
    const QByteArray m = _build_metadata("123456789");
    QCOMPARE(m.size(), 32);
    // The magic 0xDEADBEEF is stored low byte first, hence the reversed bytes. CRC and size follow
    // at offsets 4 and 8 in the same order, and the rest of the 32 bytes is zero.
    QCOMPARE(m.left(4), QByteArray("\xEF\xBE\xAD\xDE", 4));
    QCOMPARE(word(m, 4), 0xCBF43926u);
    QCOMPARE(word(m, 8), 9u);
    QCOMPARE(word(m, 12), 0u);
    QCOMPARE(m.mid(16), QByteArray(16, '\0'));
}

// The merge function accepts an empty application: CRC and size are both 0 and the image stops
// where the application would begin, at 0x11000 or 69632 bytes. Refusing an empty file is left to
// the page, as tab_refusals shows.
void TestMerge::metadata_block_of_empty_application()
{
    const QByteArray m = _build_metadata(QByteArray());
    QCOMPARE(word(m, 0), APP_FMW_MAGIC);
    QCOMPARE(word(m, 4), 0u);
    QCOMPARE(word(m, 8), 0u);
    const QByteArray image = _merge_boot_app(pattern(10), QByteArray(), FW_BLE);
    QCOMPARE(image.size(), qsizetype(FW_BLE.app_offset()));
}

void TestMerge::image_layout_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("boot_size");
    QTest::addColumn<int>("app_size");
    QTest::newRow("regul small") << "Régulation" << 100 << 1000;
    // A bootloader of exactly the maximum size is accepted; one byte more is the first refused
    // size in the next table.
    QTest::newRow("regul boot at max") << "Régulation" << 0x28000 << 1;
    QTest::newRow("regul empty boot") << "Régulation" << 0 << 17;
    QTest::newRow("ble small") << "BLE" << 100 << 1000;
    QTest::newRow("ble boot at max") << "BLE" << 0x10000 << 4096;
    // Fills the application area to its last byte, so the image is 0x11000 + 0x3F000 = 0x50000
    // bytes long.
    QTest::newRow("ble app fills area") << "BLE" << 2048 << 0x3F000;
}

void TestMerge::image_layout()
{
    QFETCH(QString, type);
    QFETCH(int, boot_size);
    QFETCH(int, app_size);
    const FwType &t = fw_type(type);
    // Makes sure the lookup found the requested map, since the checks below take all their offsets
    // from it.
    QCOMPARE(t.label, type);
    const QByteArray boot = pattern(boot_size, 1);
    const QByteArray app = pattern(app_size, 7);
    const QByteArray image = _merge_boot_app(boot, app, t);

    // The image is not padded after the application. For "regul small" it is 172032 + 1000 =
    // 173032 bytes.
    QCOMPARE(image.size(), qsizetype(t.app_offset()) + app_size);
    QCOMPARE(image.left(boot_size), boot);
    // Unused space is filled with 0xFF, the value of erased flash. With a bootloader of 100 bytes
    // this covers offsets 100 to 163839.
    QVERIFY(all_ff(image, boot_size, t.meta_offset()));
    QCOMPARE(image.mid(t.meta_offset(), METADATA_SIZE), _build_metadata(app));
    // The metadata takes only the first 32 bytes of its page; for Régulation the filler runs from
    // 0x28020 up to 0x2A000.
    QVERIFY(all_ff(image, t.meta_offset() + METADATA_SIZE, t.app_offset()));
    QCOMPARE(image.mid(t.app_offset()), app);
}

void TestMerge::oversized_bootloader_refused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("boot_size");
    QTest::addColumn<QString>("message");
    QTest::newRow("regul one over") << "Régulation" << 163841 << "Bootloader trop grand : 163841 octets > 163840";
    // The limit comes from the chosen type: the largest size Régulation takes is far over the
    // 65536 bytes of BLE.
    QTest::newRow("regul max as ble") << "BLE" << 163840 << "Bootloader trop grand : 163840 octets > 65536";
    QTest::newRow("ble one over") << "BLE" << 65537 << "Bootloader trop grand : 65537 octets > 65536";
}

void TestMerge::oversized_bootloader_refused()
{
    QFETCH(QString, type);
    QFETCH(int, boot_size);
    QFETCH(QString, message);
    try {
        _merge_boot_app(QByteArray(boot_size, 'b'), QByteArray(10, 'a'), fw_type(type));
        // Reached only if the merge did not throw; QFAIL then records the failure. An exception of
        // another type is not caught here and fails the test as well.
        QFAIL("no refusal");
    } catch (const MergeError &e) {
        QCOMPARE(e.message(), message);
    }
}

// Unlike the bootloader, an application over its limit is neither refused nor cut: 0x3F001 bytes
// are one more than the BLE area, and the image grows to 0x50001 bytes. The warning about it
// belongs to the page.
void TestMerge::oversized_application_merged_all_same()
{
    const QByteArray app = pattern(0x3F000 + 1);
    const QByteArray image = _merge_boot_app(pattern(5), app, FW_BLE);
    QCOMPARE(image.size(), qsizetype(0x11000 + 0x3F001));
    QCOMPARE(image.mid(0x11000), app);
}

void TestMerge::occupancy_bar_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::newRow("small") << qint64(1024) << qint64(0x3F000) << 0 << "1.0 Ko / 252 Ko  (0.4 %)"
                           << "#0D88D3";
    // The bar value is cut down while the text is rounded: 74.99 % gives 74 but reads "75.0 %".
    // The colour follows the unrounded ratio, so it is still blue here and turns orange from
    // exactly 75 %.
    QTest::newRow("just below orange") << qint64(7499) << qint64(10000) << 74 << "7.3 Ko / 10 Ko  (75.0 %)"
                                       << "#0D88D3";
    QTest::newRow("orange") << qint64(7500) << qint64(10000) << 75 << "7.3 Ko / 10 Ko  (75.0 %)"
                            << "#cc7a00";
    // Red starts at 90 % inclusive. The maximum is shown without decimals and rounded, so 10000
    // bytes, about 9.77 Ko, read "10 Ko".
    QTest::newRow("red") << qint64(9000) << qint64(10000) << 90 << "8.8 Ko / 10 Ko  (90.0 %)"
                         << "#cc0000";
    // Only the bar value is capped at 100; the text keeps the true 200 %.
    QTest::newRow("over is capped") << qint64(0x28000 * 2) << qint64(0x28000) << 100 << "320.0 Ko / 160 Ko  (200.0 %)"
                                    << "#cc0000";
}

void TestMerge::occupancy_bar()
{
    QFETCH(qint64, size);
    QFETCH(qint64, max);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QProgressBar bar;
    clear_occupancy(&bar);
    QCOMPARE(bar.value(), 0);
    QCOMPARE(bar.text(), QStringLiteral("—"));
    set_occupancy(&bar, size, max);
    QCOMPARE(bar.value(), value);
    QCOMPARE(bar.text(), text);
    // Looks for the colour inside the chunk rule, because a match anywhere in the sheet would not
    // prove that the filled part has it.
    QVERIFY2(bar.styleSheet().contains(QStringLiteral("::chunk { background: ") + colour), qPrintable(bar.styleSheet()));
}

void TestMerge::tab_choices_and_type_change()
{
    QTemporaryDir dir;
    // 70000 bytes lie between the two bootloader limits, 65536 and 163840, so the same file fits
    // Régulation and exceeds BLE.
    const QString boot = write_bytes(dir.filePath("boot.bin"), pattern(70000));
    const QString app = write_bytes(dir.filePath("app.bin"), "123456789");
    FakeMergeDialogs fake;
    _MergeTab tab;
    tab.set_file_dialogs(fake.make());
    tab.show();

    QCOMPARE(child<QLabel>(&tab, "boot_file")->text(), QStringLiteral("(aucun)"));
    // A new page starts on Régulation. The addresses shown are the offsets of the map added to
    // 0x08000000, so 0x2A000 reads 0x0802A000.
    QCOMPARE(child<QLabel>(&tab, "boot_max")->text(), QStringLiteral("160 Ko  (0x28000)"));
    QCOMPARE(child<QLabel>(&tab, "app_addr")->text(), QStringLiteral("0x0802A000"));
    QCOMPARE(child<QLabel>(&tab, "app_max")->text(), QStringLiteral("856 Ko  (0xD6000)"));
    QCOMPARE(child<QLabel>(&tab, "meta_addr")->text(), QStringLiteral("0x08028000  (page dédiée)"));
    QCOMPARE(child<QLabel>(&tab, "meta_magic")->text(), QStringLiteral("0xDEADBEEF  (fixe)"));
    QCOMPARE(child<QLabel>(&tab, "meta_crc")->text(), QStringLiteral("—"));
    QCOMPARE(child<QLabel>(&tab, "merge_result")->text(), QStringLiteral("En attente…"));

    // A cancelled dialog changes nothing.
    QTest::mouseClick(child<QPushButton>(&tab, "boot_browse"), Qt::LeftButton);
    QCOMPARE(fake.titles.last(), QStringLiteral("Sélectionner le bootloader .bin"));
    QVERIFY(tab.boot_path().isEmpty());

    // The order matters: the first click takes the bootloader path, the second the application
    // path.
    fake.open_answers = {boot, app};
    QTest::mouseClick(child<QPushButton>(&tab, "boot_browse"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&tab, "app_browse"), Qt::LeftButton);
    QCOMPARE(fake.titles.last(), QStringLiteral("Sélectionner l'application .bin"));
    QCOMPARE(child<QLabel>(&tab, "boot_file")->text(), QStringLiteral("boot.bin"));
    QCOMPARE(child<QLabel>(&tab, "boot_info")->text(), QStringLiteral("70,000 octets"));
    // The preview is filled as soon as the application is chosen, before any merge.
    QCOMPARE(child<QLabel>(&tab, "meta_crc")->text(), QStringLiteral("0xCBF43926"));
    QCOMPARE(child<QLabel>(&tab, "meta_size")->text(), QStringLiteral("9 octets  (0.0 Ko)"));

    // The same bootloader is too big for the BLE map: everything follows the type.
    QTest::mouseClick(child<QRadioButton>(&tab, "rb_ble"), Qt::LeftButton);
    QCOMPARE(tab.type_label(), QStringLiteral("BLE"));
    QCOMPARE(child<QLabel>(&tab, "boot_max")->text(), QStringLiteral("64 Ko  (0x10000)"));
    QCOMPARE(child<QLabel>(&tab, "app_addr")->text(), QStringLiteral("0x08011000"));
    QCOMPARE(child<QLabel>(&tab, "app_max")->text(), QStringLiteral("252 Ko  (0x3F000)"));
    QCOMPARE(child<QLabel>(&tab, "meta_addr")->text(), QStringLiteral("0x08010000  (page dédiée)"));
    // Changing the type checks the already chosen file again, without a new selection. 70000 of
    // 65536 bytes is about 107 %, so the bar stands at its cap of 100.
    QCOMPARE(child<QLabel>(&tab, "boot_info")->text(), QStringLiteral("70,000 octets  ⚠ DÉPASSE LA LIMITE !"));
    QCOMPARE(child<QProgressBar>(&tab, "boot_bar")->value(), 100);

    // An application that cannot be read shows it in the preview.
    tab.choose_app(dir.filePath("missing.bin"));
    QCOMPARE(child<QLabel>(&tab, "meta_crc")->text(), QStringLiteral("Erreur lecture"));
    QCOMPARE(child<QLabel>(&tab, "meta_size")->text(), QStringLiteral("Erreur lecture"));
    // Saves a picture of the page in its last state: BLE, bootloader over the limit, application
    // unreadable.
    tab.grab().save(grab_path(QStringLiteral("builder_merge_tab.png")));
}

void TestMerge::tab_merges_and_saves_data()
{
    QTest::addColumn<bool>("ble");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("proposal");
    // A name without the suffix gets ".bin" appended. The proposed name is built from the type
    // label in lower case, accent included.
    QTest::newRow("regul, suffix added") << false << "out"
                                         << "out.bin"
                                         << "firmware_régulation_unified.bin";
    // The suffix is recognised whatever its case, so "OUT.BIN" does not become "OUT.BIN.bin".
    QTest::newRow("ble, upper case kept") << true << "OUT.BIN"
                                          << "OUT.BIN"
                                          << "firmware_ble_unified.bin";
}

void TestMerge::tab_merges_and_saves()
{
    QFETCH(bool, ble);
    QFETCH(QString, answer);
    QFETCH(QString, written);
    QFETCH(QString, proposal);
    QTemporaryDir dir;
    const QByteArray boot = pattern(100, 3);
    const QByteArray app = pattern(1000, 9);
    FakeMergeDialogs fake;
    _MergeTab tab;
    tab.set_file_dialogs(fake.make());
    tab.show();
    if (ble)
        QTest::mouseClick(child<QRadioButton>(&tab, "rb_ble"), Qt::LeftButton);
    tab.choose_boot(write_bytes(dir.filePath("b.bin"), boot));
    tab.choose_app(write_bytes(dir.filePath("a.bin"), app));
    fake.save_answers = {dir.filePath(answer)};

    // The script must be in place before the click, so that the message box the page opens is
    // answered with Ok instead of waiting for a user.
    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(child<QPushButton>(&tab, "btn_merge"), Qt::LeftButton);
    QCOMPARE(fake.proposals, QStringList{proposal});
    const FwType &t = ble ? FW_BLE : FW_REGUL;
    // Uses the same merge function as the page, so this proves that the page passes the right
    // files and type and writes the result unchanged; the layout itself is proved by image_layout.
    const QByteArray expected = _merge_boot_app(boot, app, t);
    QCOMPARE(file_bytes(dir.filePath(written)), expected);

    // Waits for the box to be recorded before seen[0] is read. The size_t cast is there because
    // QCOMPARE wants both sides of one type.
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, QStringLiteral("Fusion réussie"));
    QCOMPARE(script->seen[0].text, QStringLiteral("Fichier : %1\nType : %2\nTaille : %3 octets\nCRC32 appli : %4")
                                       .arg(dir.filePath(written), t.label, group_thousands(expected.size()),
                                            hex8(crc32(app))));
    const QLabel *result = child<QLabel>(&tab, "merge_result");
    // The 0.1 Ko and 1.0 Ko are the 100 and 1000 bytes divided by 1024 and rounded.
    QCOMPARE(result->text(), QStringLiteral("✓ %1 — %2 octets  (Boot 0.1 Ko, App 1.0 Ko)  CRC32 %3")
                                 .arg(written, group_thousands(expected.size()),
                                      hex8(crc32(app))));
    QVERIFY(result->styleSheet().contains(QStringLiteral("#1a7a1a")));
}

void TestMerge::tab_overflowing_application_is_flagged()
{
    QTemporaryDir dir;
    // Ten bytes over the BLE area: 258048 + 10 = 258058, the figure expected in the label and in
    // the box.
    const QByteArray app = pattern(0x3F000 + 10);
    _MergeTab tab;
    FakeMergeDialogs fake;
    tab.set_file_dialogs(fake.make());
    tab.show();
    QTest::mouseClick(child<QRadioButton>(&tab, "rb_ble"), Qt::LeftButton);
    tab.choose_boot(write_bytes(dir.filePath("b.bin"), pattern(10)));
    tab.choose_app(write_bytes(dir.filePath("a.bin"), app));
    QCOMPARE(child<QLabel>(&tab, "app_info")->text(), QStringLiteral("258,058 octets  ⚠ DÉPASSE LA LIMITE !"));
    QCOMPARE(child<QProgressBar>(&tab, "app_bar")->value(), 100);
    QVERIFY(child<QProgressBar>(&tab, "app_bar")->styleSheet().contains(QStringLiteral("#cc0000")));

    fake.save_answers = {dir.filePath("big.bin")};
    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(child<QPushButton>(&tab, "btn_merge"), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, QStringLiteral("Fusion réussie"));
    // The merge still succeeds and the warning is added to the success box, so the title alone
    // does not tell an overflow from a normal result.
    QVERIFY2(script->seen[0].text.contains(QStringLiteral("⚠ L'application dépasse la zone flash : 258,058 octets > 258,048 octets.")),
             qPrintable(script->seen[0].text));
    // The file holds the whole application, surplus included: 69632 + 258058 = 327690 bytes.
    QCOMPARE(file_bytes(dir.filePath("big.bin")).size(), qsizetype(0x11000 + app.size()));
}

void TestMerge::tab_refusals_data()
{
    QTest::addColumn<bool>("with_boot");
    QTest::addColumn<bool>("with_app");
    QTest::addColumn<int>("boot_size");
    QTest::addColumn<int>("app_size");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    // A missing choice is reported under its own title and leaves the result line alone, whereas
    // the "Erreur" rows below also write their text there after "✗ Échec : ".
    QTest::newRow("no bootloader") << false << true << 10 << 10 << "Bootloader manquant"
                                   << "Sélectionnez le fichier bootloader .bin."
                                   << "En attente…";
    QTest::newRow("no application") << true << false << 10 << 10 << "Application manquante"
                                    << "Sélectionnez le fichier application .bin."
                                    << "En attente…";
    QTest::newRow("empty application") << true << true << 10 << 0 << "Erreur"
                                       << "Application vide : le fichier ne contient aucun octet."
                                       << "✗ Échec : Application vide : le fichier ne contient aucun octet.";
    // One byte over the Régulation limit, which applies because this test never changes the type.
    QTest::newRow("bootloader too big") << true << true << 163841 << 10 << "Erreur"
                                        << "Bootloader trop grand : 163841 octets > 163840"
                                        << "✗ Échec : Bootloader trop grand : 163841 octets > 163840";
}

void TestMerge::tab_refusals()
{
    QFETCH(bool, with_boot);
    QFETCH(bool, with_app);
    QFETCH(int, boot_size);
    QFETCH(int, app_size);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, result);
    QTemporaryDir dir;
    FakeMergeDialogs fake;
    // An answer is queued on purpose: if the page did ask where to save, it would get a usable
    // path and the last two checks would notice.
    fake.save_answers = {dir.filePath("never.bin")};
    _MergeTab tab;
    tab.set_file_dialogs(fake.make());
    tab.show();
    if (with_boot)
        tab.choose_boot(write_bytes(dir.filePath("b.bin"), pattern(boot_size)));
    if (with_app)
        tab.choose_app(write_bytes(dir.filePath("a.bin"), pattern(app_size)));
    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(child<QPushButton>(&tab, "btn_merge"), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, title);
    QCOMPARE(script->seen[0].text, text);
    QCOMPARE(child<QLabel>(&tab, "merge_result")->text(), result);
    // Refusals come before the save dialog, so the user is never asked for a name that cannot be
    // used.
    QVERIFY(fake.proposals.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("never.bin")));
}

void TestMerge::tab_cancelled_or_failed_save()
{
    QTemporaryDir dir;
    FakeMergeDialogs fake;
    _MergeTab tab;
    tab.set_file_dialogs(fake.make());
    tab.show();
    tab.choose_boot(write_bytes(dir.filePath("b.bin"), pattern(10)));
    tab.choose_app(write_bytes(dir.filePath("a.bin"), pattern(10)));

    // Cancelled: no box, nothing written, the line as it was.
    QTest::mouseClick(child<QPushButton>(&tab, "btn_merge"), Qt::LeftButton);
    // The recorded proposal shows that the click got as far as the save dialog; the empty queue
    // then cancels it.
    QCOMPARE(fake.proposals.size(), 1);
    QCOMPARE(child<QLabel>(&tab, "merge_result")->text(), QStringLiteral("En attente…"));

    // A folder cannot be written into: "Écriture impossible".
    fake.save_answers = {dir.filePath("no_such_folder/out.bin")};
    auto script = script_modals({click_box(QMessageBox::Ok)});
    QTest::mouseClick(child<QPushButton>(&tab, "btn_merge"), Qt::LeftButton);
    QTRY_COMPARE(script->seen.size(), size_t(1));
    QCOMPARE(script->seen[0].title, QStringLiteral("Erreur"));
    // Only the beginning is compared; what follows the line break is left open.
    QVERIFY2(script->seen[0].text.startsWith(QStringLiteral("Écriture impossible :\n")), qPrintable(script->seen[0].text));
    // A failed write is reported in the box alone and leaves the result line untouched, unlike a
    // merge error.
    QCOMPARE(child<QLabel>(&tab, "merge_result")->text(), QStringLiteral("En attente…"));
}

// The .moc include below is needed because TestMerge declares Q_OBJECT in a source file; without
// it the meta-object code of the class would be missing when linking.
ORVELA_TEST_MAIN(TestMerge)
#include "tst_merge.moc"
