// The batch firmware update window, driven through its widgets: the table of
// records, ticks and "Tout sélectionner", the file choice by access level,
// plans per row, forced reinstall, the size limits, whole runs against
// simulated controllers with the row mapping, stop and close, and the
// hand-over of the control window's link.
#include "folder_test_main.h"
#include "tst_batch_rig.h"

#include "firmware/qt_batch_window.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "message_box_helper.h"
#include "test_addresses.h"
#include "grab_folder.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

namespace {

// A lone address gives a controller whose four versions are all unknown, since "--" is the
// placeholder for that. The order is regulation, BLE, then their two bootloaders; all are strings,
// so the compiler does not catch a swap.
BatchTarget target(const QString &ip, const QString &regul = "--", const QString &ble = "--",
                   const QString &boot_regul = "--", const QString &boot_ble = "--")
{
    BatchTarget t;
    t.ip = ip;
    t.fw_regul = regul;
    t.fw_ble = ble;
    t.boot_regul = boot_regul;
    t.boot_ble = boot_ble;
    return t;
}

// Only the first two records differ from the defaults: row 0 is filled in to exercise the
// formatting, row 1 has fields blanked. No simulated controller stands behind these addresses, so
// a test using this list must not confirm a run.
QList<BatchTarget> five_records()
{
    QList<BatchTarget> list;
    // The placeholder goes through test_ip() first and is filled in its result, so i = 3 gives the
    // same address as test_ip("21.3").
    for (int i = 1; i <= 5; ++i)
        list.append(target(test_ip("21.%1").arg(i)));
    list[0].desc = "  Salle  ";
    list[0].sn = "00A1B2C3";
    list[0].fw_regul = "2.3.0";
    list[0].crc_regul = "CAFE0001";
    list[0].fw_ble = "1.4.2";
    list[0].crc_ble = "0xBEEF0002";
    list[0].fw_date = "05/03/25 14:07";
    // Empty strings in place of "--": both forms have to end up as "--" in the table.
    list[1].fw_regul = "";
    list[1].fw_date = "";
    list[1].sn = "";
    return list;
}

// The window shown without modality, so that its own boxes are the modal ones.
std::unique_ptr<BatchFirmwareUpdateWindow> open_window(const QList<BatchTarget> &targets, int level = 3,
                                                       BatchFirmwareUpdateWindow::ReleaseCallback rel = {},
                                                       BatchFirmwareUpdateWindow::ReacquireCallback acq = {})
{
    // Level 3 admits raw images as well as packages, level 2 packages only. The callbacks are
    // optional, and an empty one has to be tolerated by the window.
    auto w = std::make_unique<BatchFirmwareUpdateWindow>(targets, nullptr, rel, acq, level);
    w->setModal(false);
    // Besides the 100 ms pause, this timing carries the random ports that the rigs of this process
    // listen on. Without it a run would not know where to find them. A test that needs another
    // pause calls set_timing() again before it starts the run.
    w->set_timing(fast_batch_timing(100));
    w->show();
    return w;
}

// The cell must already hold an item, because the pointer is used unchecked.
QString cell(const BatchFirmwareUpdateWindow &w, int row, int col) { return w.table()->item(row, col)->text(); }

QColor status_color(const BatchFirmwareUpdateWindow &w, int row)
{
    return w.table()->item(row, BatchFirmwareUpdateWindow::COL_STATUS)->foreground().color();
}

// Clicks the start button and answers the confirmation.
std::shared_ptr<ModalSeen> start_and_answer(BatchFirmwareUpdateWindow &w, QMessageBox::StandardButton answer)
{
    // The answer is armed before the click, because the confirmation is modal and holds up the
    // click until it is closed. The caller can therefore read the title and text of the box as
    // soon as this function returns.
    auto seen = answer_message_box(answer);
    QTest::mouseClick(w.start_button(), Qt::LeftButton);
    return seen;
}

}  // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills the
// table of the slot it is named after, which then runs once per row. Every test opens its own
// window, and those that flash use an address group of their own (22 to 27), so the temporary
// directory is all they share.
class TestBatchWindow : public QObject
{
    Q_OBJECT

private:
    // Shared by all the tests, which reuse names such as "regul.bin" and "img.bin". write_image()
    // opens for writing and so replaces the earlier content, which means a test must write its
    // image itself and not count on one left behind.
    QTemporaryDir tmp;

private Q_SLOTS:
    void opening_shows_every_record();
    void select_all_follows_the_ticks();
    void file_choice_by_level_data();
    void file_choice_by_level();
    void package_plans_tick_the_rows_to_flash();
    void invalid_package_clears_the_choice();
    void forced_reinstall_of_up_to_date_rows();
    void raw_image_size_limits_data();
    void raw_image_size_limits();
    void run_maps_worker_to_ticked_rows();
    void run_plans_from_the_versions_read_now();
    void link_taken_back_only_after_a_release_data();
    void link_taken_back_only_after_a_release();
    void long_failure_cut_in_the_table();
    void stop_in_the_pause_cancels_later_rows();
    void close_during_a_run_asks_and_cancels();
};

void TestBatchWindow::opening_shows_every_record()
{
    auto w = open_window(five_records(), 2);
    QCOMPARE(w->windowTitle(), QString("ORVELA3 — Mise à jour firmware réseau"));
    QCOMPARE(w->summary_label()->text(), QString("5 contrôleur(s) dans le lot"));
    QCOMPARE(w->count_label()->text(), QString("5 / 5 sélectionné(s)"));
    QCOMPARE(w->select_all_box()->checkState(), Qt::Checked);
    // All five rows are ticked at this point, so it is the missing file alone that keeps the
    // button disabled.
    QVERIFY(!w->start_button()->isEnabled());
    QCOMPARE(w->file_label()->text(), QString("Aucun fichier sélectionné"));
    QCOMPARE(w->status_label()->text(), QString("Prêt — sélectionnez un fichier puis lancez la MaJ."));
    QVERIFY(!w->type_row()->isVisible());
    QVERIFY(!w->log_view()->isVisible());
    for (int r = 0; r < 5; ++r) {
        QVERIFY(w->is_ticked(r));
        QCOMPARE(w->status_text(r), QString("⏳  En attente"));
    }
    using W = BatchFirmwareUpdateWindow;
    // The description is trimmed, and a missing one is shown as a long dash, unlike the other
    // columns, which fall back to "--".
    QCOMPARE(cell(*w, 0, W::COL_DESC), QString("Salle"));
    QCOMPARE(cell(*w, 1, W::COL_DESC), QString("—"));
    QCOMPARE(cell(*w, 0, W::COL_SN), QString("00A1B2C3"));
    QCOMPARE(cell(*w, 1, W::COL_SN), QString("--"));
    // "0x" added once to a checksum, none shown where it is unknown.
    QCOMPARE(cell(*w, 0, W::COL_FW_REGUL), QString("2.3.0  ·  0xCAFE0001"));
    QCOMPARE(cell(*w, 0, W::COL_FW_BLE), QString("1.4.2  ·  0xBEEF0002"));
    // Row 1 has an empty version and row 2 the "--" default; both show "--" alone, without the
    // separator that precedes a checksum.
    QCOMPARE(cell(*w, 1, W::COL_FW_REGUL), QString("--"));
    QCOMPARE(cell(*w, 2, W::COL_FW_BLE), QString("--"));
    QCOMPARE(cell(*w, 0, W::COL_DATE), QString("05/03/25 14:07"));
    QCOMPARE(cell(*w, 1, W::COL_DATE), QString("--"));
    QCOMPARE(w->table()->horizontalHeaderItem(W::COL_STATUS)->text(), QString("Statut"));
    QCOMPARE(w->table()->rowHeight(0), 26);

    // The log toggle shows and hides the log; hidden again, it gives its room
    // back and the toggle sits above the footer as it did at first.
    const auto gap_to_footer = [&w] {
        // Both positions are mapped to the window, so the difference does not depend on which
        // nested widgets hold the two buttons.
        return w->start_button()->mapTo(w.get(), QPoint(0, 0)).y() - w->log_toggle()->mapTo(w.get(), QPoint(0, 0)).y();
    };
    // Lets the pending layout work finish, otherwise the reference gap could be measured on
    // geometry that is not final.
    QApplication::processEvents();
    const int first_gap = gap_to_footer();
    QTest::mouseClick(w->log_toggle(), Qt::LeftButton);
    QVERIFY(w->log_view()->isVisible());
    QCOMPARE(w->log_toggle()->text(), QString("▼  Masquer le journal"));
    w->grab().save(grab_path("batch_open.png"));
    QTest::mouseClick(w->log_toggle(), Qt::LeftButton);
    QVERIFY(!w->log_view()->isVisible());
    QCOMPARE(w->log_toggle()->text(), QString("▶  Afficher le journal"));
    // Hiding the log moves the toggle only once the layout events have been handled, hence a
    // retried comparison and not an immediate one.
    QTRY_COMPARE(gap_to_footer(), first_gap);
}

void TestBatchWindow::select_all_follows_the_ticks()
{
    auto w = open_window(five_records());
    QCheckBox *all = w->select_all_box();
    // Counts from the rows themselves, so that the box and the count label are checked against an
    // independent figure.
    const auto ticked = [&] {
        int n = 0;
        for (int r = 0; r < 5; ++r)
            n += w->is_ticked(r) ? 1 : 0;
        return n;
    };
    QTest::mouseClick(all, Qt::LeftButton);  // all were ticked: untick all
    QCOMPARE(ticked(), 0);
    QCOMPARE(all->checkState(), Qt::Unchecked);
    QCOMPARE(w->count_label()->text(), QString("0 / 5 sélectionné(s)"));
    // A plain tristate QCheckBox goes from unchecked to partially checked on a click. Here the
    // click has to lead straight to checked, with all five rows ticked.
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(ticked(), 5);
    QCOMPARE(all->checkState(), Qt::Checked);

    // One row fewer out of five must show both in the box, now partial, and in the label, 4 / 5.
    QTest::mouseClick(w->row_box(2), Qt::LeftButton);
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);
    QCOMPARE(w->count_label()->text(), QString("4 / 5 sélectionné(s)"));
    // From a partial selection a click ticks every row, never cycles to partial.
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(ticked(), 5);
    QCOMPARE(all->checkState(), Qt::Checked);
}

void TestBatchWindow::file_choice_by_level_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("filter");
    // Tells whether a raw .bin handed directly to choose_file() is taken. The access level has to
    // be enforced there too, since the dialog's filter plays no part in such a call.
    QTest::addColumn<bool>("accepted");
    QTest::newRow("installer") << 2 << "Package ORVELA3 (*.orvela3pkg)" << false;
    QTest::newRow("administrator") << 3 << "Package ORVELA3 (*.orvela3pkg);;Fichiers binaires (*.bin);;Tous (*.*)" << true;
}

void TestBatchWindow::file_choice_by_level()
{
    QFETCH(int, level);
    QFETCH(QString, filter);
    QFETCH(bool, accepted);
    auto w = open_window(five_records(), level);
    QCOMPARE(w->file_filter(), filter);
    // 163840 bytes is 160 × 1024, the smallest regulation image that the start button accepts.
    const QString image = write_image(tmp, "regul.bin", 163840);

    // Armed for both levels: the administrator must see no box at all, so there found has to stay
    // false.
    auto seen = answer_message_box(QMessageBox::Ok, 1500);
    w->choose_file(image);
    QCOMPARE(seen->found, !accepted);
    if (!accepted) {
        QCOMPARE(seen->title, QString("Fichier non autorisé"));
        QCOMPARE(seen->text, QString("Seuls les packages .orvela3pkg sont autorisés pour ce niveau d'accès."));
        QCOMPARE(w->file_label()->text(), QString("Aucun fichier sélectionné"));
        QVERIFY(!w->start_button()->isEnabled());
        // The remaining checks describe an accepted image and apply to the administrator row only.
        return;
    }
    QCOMPARE(w->file_label()->text(), QString("regul.bin"));
    QVERIFY(w->type_row()->isVisible());
    QVERIFY(w->regul_choice()->isChecked());
    // The size is grouped by commas, and the CRC is computed again from the bytes on disk, so the
    // label is compared with the real content of the file.
    QCOMPARE(w->info_label()->text(),
             QString("Taille : 163,840 octets  |  CRC32 : 0x%1").arg(format_hex8(crc32(file_bytes(image)))));
    QVERIFY(w->start_button()->isEnabled());
    // A raw image leaves the statuses and ticks as they were.
    QCOMPARE(w->status_text(0), QString("⏳  En attente"));
}

void TestBatchWindow::package_plans_tick_the_rows_to_flash()
{
    // The package holds regulation 2.4.0 (bootloader 1.2 at least) and BLE 1.5.0 (bootloader 1.1
    // and regulation 2.0 at least). Row 0 has 2.3.0 < 2.4.0 and bootloader 1.2, so regulation is
    // due, while BLE 1.5.0 is already equal. Row 2 has bootloader 1.0 < 1.2, which blocks the
    // whole row although its BLE 1.4.0 is older too.
    QList<BatchTarget> t = {
        target(test_ip("21.1"), "2.3.0", "1.5.0", "1.2", "1.1"),  // regulation only
        target(test_ip("21.2"), "2.4.0", "1.5.0", "1.2", "1.1"),  // up to date
        target(test_ip("21.3"), "2.3.0", "1.4.0", "1.0", "1.1"),  // regulation bootloader too old
        target(test_ip("21.4")),                                  // nothing known: both
        target(test_ip("21.5"), "2.4.0", "1.4.0", "1.2", "1.1"),  // BLE only
    };
    t[3].fw_regul = "";  // empty counts as unknown
    auto w = open_window(t, 2);
    // The extension is in capitals on purpose: it has to be recognised whatever its case, even at
    // level 2, where other files are refused.
    w->choose_file(write_test_package(tmp, "lot.ORVELA3PKG"));

    QCOMPARE(w->info_label()->text(), QString("Package : PKG_LOT  |  Régul 2.4.0  |  BLE 1.5.0  |  downgrade non"));
    QVERIFY(!w->type_row()->isVisible());
    // There is a plan for each row, ticked or not, at the same index as the row.
    QCOMPARE(w->plans().size(), 5);
    const QStringList statuses = {"⚡  MaJ Régul requise", "✓  Déjà à jour",
                                  "✘  Bloqué : Bootloader régul actuel 1.0 < minimum requis 1.2",
                                  "⚡  MaJ Régul + BLE requise", "⚡  MaJ BLE requise"};
    // Choosing a package sets the ticks again: rows with something to flash keep theirs, while
    // up-to-date and blocked rows lose it. That leaves rows 0, 3 and 4, the 3 / 5 checked below.
    const QList<bool> ticks = {true, false, false, true, true};
    const QList<QColor> colours = {QColor(C_HG_BLUE), QColor(C_SUCCESS), QColor(C_ERROR), QColor(C_HG_BLUE),
                                   QColor(C_HG_BLUE)};
    for (int r = 0; r < 5; ++r) {
        QCOMPARE(w->status_text(r), statuses[r]);
        QCOMPARE(w->is_ticked(r), ticks[r]);
        QCOMPARE(status_color(*w, r), colours[r]);
    }
    QCOMPARE(w->count_label()->text(), QString("3 / 5 sélectionné(s)"));
    QCOMPARE(w->select_all_box()->checkState(), Qt::PartiallyChecked);
    QVERIFY(w->start_button()->isEnabled());
    w->grab().save(grab_path("batch_plans.png"));
}

void TestBatchWindow::invalid_package_clears_the_choice()
{
    auto w = open_window(five_records(), 2);
    const QString good = write_test_package(tmp, "good.orvela3pkg");
    // QFile::copy() does not overwrite an existing file, so an earlier copy has to go first.
    QFile::remove(tmp.filePath("bad.orvela3pkg"));
    QFile::copy(good, tmp.filePath("bad.orvela3pkg"));
    QFile bad(tmp.filePath("bad.orvela3pkg"));
    QVERIFY(bad.open(QIODevice::Append));
    // One extra byte at the end is enough for the package to be refused. The file is closed before
    // it is chosen so that the byte has reached the disk.
    bad.write("x");
    bad.close();

    // A valid package comes first, so that the failed one has a choice to clear: label, details,
    // path and start button all have to go back to the empty state.
    w->choose_file(good);
    QVERIFY(w->start_button()->isEnabled());
    auto seen = answer_message_box(QMessageBox::Ok);
    w->choose_file(bad.fileName());
    QCOMPARE(seen->title, QString("Package invalide"));
    // Only the fixed beginning is compared; the reason for the failure follows on the next line.
    QVERIFY(seen->text.startsWith("Lecture du package impossible :\n"));
    QCOMPARE(w->file_label()->text(), QString("Aucun fichier sélectionné"));
    QVERIFY(w->info_label()->text().isEmpty());
    QVERIFY(w->file_path().isEmpty());
    QVERIFY(!w->start_button()->isEnabled());
}

void TestBatchWindow::forced_reinstall_of_up_to_date_rows()
{
    QList<BatchTarget> t = {
        target(test_ip("21.1"), "2.3.0", "1.5.0", "1.2", "1.1"),
        target(test_ip("21.2"), "2.4.0", "1.5.0", "1.2", "1.1"),  // up to date
        target(test_ip("21.3"), "2.3.0", "1.4.0", "1.0", "1.1"),  // refused
    };
    auto w = open_window(t, 2);
    w->choose_file(write_test_package(tmp, "lot.orvela3pkg"));
    QTest::mouseClick(w->row_box(1), Qt::LeftButton);  // tick the up-to-date row again
    QTest::mouseClick(w->row_box(2), Qt::LeftButton);  // and the refused one

    // Cancelling the reinstall dialog starts nothing: no question follows.
    auto dialog = answer_modal([](QWidget *d) { return qobject_cast<AlreadyUpToDateDialog *>(d) != nullptr; });
    // Armed although no question is expected: if one did open, it would be answered and recorded
    // in found instead of holding up the test.
    auto question = answer_message_box(QMessageBox::No, 1000);
    QTest::mouseClick(w->start_button(), Qt::LeftButton);
    QVERIFY(dialog->found);
    QCOMPARE(dialog->class_name, QString("AlreadyUpToDateDialog"));
    QVERIFY(!question->found);
    QVERIFY(!w->is_running());
    QCOMPARE(w->status_text(1), QString("✓  Déjà à jour"));

    // Forcing the regulation section: the plan flashes it, the ticks stay, and
    // the question counts the rows.
    dialog = answer_modal([](QWidget *d) {
        // Any modal widget may be offered to this callback; returning false says it is not the
        // dialog being waited for.
        auto *dlg = qobject_cast<AlreadyUpToDateDialog *>(d);
        if (!dlg)
            return false;
        // On the box's indicator: the box itself spans the dialog's width.
        QTest::mouseClick(dlg->regul_box(), Qt::LeftButton, {}, QPoint(6, dlg->regul_box()->height() / 2));
        QTest::mouseClick(dlg->force_button(), Qt::LeftButton);
        return true;
    });
    // The single click below opens the reinstall dialog and then the question, so both answers
    // must be armed before it.
    question = answer_message_box(QMessageBox::No);
    QTest::mouseClick(w->start_button(), Qt::LeftButton);
    QVERIFY(dialog->answered);
    QCOMPARE(question->title, QString("Confirmation"));
    // The three ticked rows split into row 0, planned from the start, and row 1, now forced, which
    // makes 2 to flash; none is left up to date, and row 2 is still blocked by its bootloader.
    QCOMPARE(question->text, QString("Package « PKG_LOT »\n3 contrôleur(s) sélectionné(s) :\n  • 2 à flasher\n"
                                     "  • 0 déjà à jour (seront sautés)\n  • 1 bloqués (seront sautés)\n\nContinuer ?"));
    QVERIFY(!w->is_running());
    // Answering "No" prevents the run but does not undo the forcing: the row keeps its new status
    // and the plan its update action.
    QCOMPARE(w->status_text(1), QString("⚡  MaJ Régul requise"));
    for (int r = 0; r < 3; ++r)
        QVERIFY(w->is_ticked(r));
    QCOMPARE(w->plans()[1].regul.action, QString(ACTION_UPDATE));
}

void TestBatchWindow::raw_image_size_limits_data()
{
    QTest::addColumn<bool>("ble");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Expected in the regulation confirmation only; the BLE one ends after the file name. The 5 s
    // is part of the wording and does not follow the 100 ms set by open_window().
    const QString pause = "\n\nUne temporisation de 5s sera appliquée entre chaque contrôleur.";
    // The two types are limited in opposite directions: regulation needs at least 160 × 1024 =
    // 163840 bytes, BLE at most 120 × 1024 = 122880. Each limit is tried at the exact value, which
    // passes, and one byte beyond it, which does not.
    QTest::newRow("regulation one byte short") << false << 163839 << "Fichier invalide"
                                               << "Firmware Régulateur < 160 Ko (163,839 octets). Vérifiez la sélection.";
    QTest::newRow("regulation at the limit")
        << false << 163840 << "Confirmation"
        << "Démarrer la mise à jour de 2 contrôleur(s) avec Application régulateur ?\n\nFichier : img.bin" + pause;
    QTest::newRow("BLE one byte over") << true << 122881 << "Fichier invalide"
                                       << "Firmware BLE > 120 Ko (122,881 octets). Vérifiez la sélection.";
    QTest::newRow("BLE at the limit") << true << 122880 << "Confirmation"
                                      << "Démarrer la mise à jour de 2 contrôleur(s) avec Application BLE ?\n\nFichier : img.bin";
    // Zero bytes is within the BLE maximum, so an empty file needs a refusal of its own.
    QTest::newRow("BLE empty") << true << 0 << "Fichier invalide"
                               << "Le fichier firmware est vide. Vérifiez la sélection.";
    // size -1: a unified factory image of that type, within its size limit.
    const QString factory = "Ce fichier est une image usine unifiée (bootloader et application) : elle ne s'envoie pas "
                            "par mise à jour. Vérifiez la sélection.";
    QTest::newRow("BLE factory image") << true << -1 << "Fichier invalide" << factory;
    QTest::newRow("regulation factory image") << false << -1 << "Fichier invalide" << factory;
}

void TestBatchWindow::raw_image_size_limits()
{
    QFETCH(bool, ble);
    QFETCH(int, size);
    QFETCH(QString, title);
    QFETCH(QString, text);
    auto w = open_window(five_records(), 3);
    w->choose_file(size < 0 ? write_factory_image(tmp, "img.bin", ble) : write_image(tmp, "img.bin", size));
    // Unticking three of the five rows leaves the 2 controllers named in the confirmation texts.
    QTest::mouseClick(w->row_box(0), Qt::LeftButton);
    QTest::mouseClick(w->row_box(1), Qt::LeftButton);
    QTest::mouseClick(w->row_box(2), Qt::LeftButton);
    QTest::mouseClick(ble ? w->ble_choice() : w->regul_choice(), Qt::LeftButton);

    // An error box is acknowledged with "OK", while a confirmation is declined, because nothing
    // listens at these addresses.
    auto seen = start_and_answer(*w, title == "Confirmation" ? QMessageBox::No : QMessageBox::Ok);
    QCOMPARE(seen->title, title);
    QCOMPARE(seen->text, text);
    QVERIFY(!w->is_running());
    QVERIFY(w->start_button()->isEnabled());
}

void TestBatchWindow::run_maps_worker_to_ticked_rows()
{
    // Declared before the window, so that the window is destroyed first, while the simulated
    // servers still exist. The other tests with rigs keep the same order.
    Rigs rigs = make_rigs(test_ip("22"), 3);
    QVERIFY(all_ok(rigs));
    // The unticked first row shifts the numbering: the worker's controller 0 is table row 1. A
    // mix-up of the two indexes would show in every check per row below.
    QList<BatchTarget> t = {target(test_ip("22.9"))};  // nothing there: left unticked
    for (const auto &r : rigs)
        t.append(target(r->ip));
    // Both variables are captured by reference in the callbacks, so they must outlive the window
    // and are declared ahead of it.
    QStringList released_ips;
    int reacquired = 0;
    auto w = open_window(
        t, 3, [&](const QStringList &ips) {
        released_ips = ips;
        return true; }, [&] { ++reacquired; });
    w->choose_file(write_image(tmp, "regul.bin", 163840));
    QTest::mouseClick(w->row_box(0), Qt::LeftButton);
    // Created before the start, so that the end of the run cannot be missed.
    QSignalSpy ended(w.get(), &BatchFirmwareUpdateWindow::run_ended);

    auto seen = start_and_answer(*w, QMessageBox::Yes);
    QCOMPARE(seen->title, QString("Confirmation"));
    QVERIFY(w->is_running());
    QCOMPARE(w->close_button()->text(), QString("Arrêter"));
    QVERIFY(!w->start_button()->isEnabled());
    QVERIFY(!w->row_box(1)->isEnabled());
    QVERIFY(!w->select_all_box()->isEnabled());
    QCOMPARE(w->status_text(0), QString("—  Non sélectionné"));
    // The release callback has been called by the time the click returns, with the ticked
    // addresses only, in row order.
    QCOMPARE(released_ips, QStringList({test_ip("22.1"), test_ip("22.2"), test_ip("22.3")}));
    QCOMPARE(reacquired, 0);

    QVERIFY(ended.wait(60000));
    // The arguments are the controllers that succeeded and those that failed.
    QCOMPARE(ended.first(), QVariantList({3, 0}));
    QCOMPARE(reacquired, 1);
    QVERIFY(!w->released());
    QCOMPARE(w->status_label()->text(), QString("✔  Terminé — 3/3 OK"));
    QCOMPARE(w->overall_bar()->value(), 100);
    QCOMPARE(w->overall_bar()->text(), QString("3/3 (100%)"));
    QCOMPARE(w->close_button()->text(), QString("Fermer"));
    QVERIFY(w->start_button()->isEnabled());
    QVERIFY(w->row_box(1)->isEnabled());

    using W = BatchFirmwareUpdateWindow;
    QCOMPARE(w->status_text(0), QString("—  Non sélectionné"));
    QCOMPARE(w->row_bar(0)->value(), 0);
    const QRegularExpression stamp("^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}$");
    for (int r = 1; r <= 3; ++r) {
        QCOMPARE(w->status_text(r), QString("✔  OK"));
        QCOMPARE(status_color(*w, r), QColor(C_SUCCESS));
        QCOMPARE(w->row_bar(r)->value(), 100);
        QCOMPARE(w->table()->item(r, W::COL_IP)->background().color(), QColor("#e9f7ee"));
        // The read-back redraws the row: each controller reports its own versions.
        QCOMPARE(cell(*w, r, W::COL_FW_REGUL), QString("2.%1.%2  ·  0xC0DE000%1").arg(r).arg(10 + r));
        // Row 2, for example, is the rig given n = 2: version item 1 | (2 << 16) with revision 22
        // reads "1.2.22", and its checksum 0xB1E00000 + 2 ends in 2 as well.
        QCOMPARE(cell(*w, r, W::COL_FW_BLE), QString("1.%1.%2  ·  0xB1E0000%1").arg(r).arg(20 + r));
        QVERIFY(stamp.match(cell(*w, r, W::COL_DATE)).hasMatch());
        // Row r belongs to rig r - 1 because of the extra first row. A raw image is one section,
        // hence one installation.
        QCOMPARE(rigs[r - 1]->fw.installed_count(), 1);
    }
    const QString log = w->log_view()->toPlainText();
    // The number in brackets is the position in the batch counted from 1, not the table row. The
    // text names port 5001 whatever random port the rigs use.
    QVERIFY(log.contains("[1] Mise à jour firmware via TCP (" + test_ip("22.1") + ":5001)"));
    QVERIFY(log.contains("[3] Mise à jour firmware via TCP (" + test_ip("22.3") + ":5001)"));
    QVERIFY(log.contains("\n━━━ [2/3] " + test_ip("22.2") + " ━━━\n"));
    QVERIFY(log.endsWith("Bilan : 3 OK / 0 échec(s)"));

    QTest::mouseClick(w->log_toggle(), Qt::LeftButton);
    w->grab().save(grab_path("batch_run.png"));
    QTest::mouseClick(w->close_button(), Qt::LeftButton);
    QVERIFY(!w->isVisible());
    // The link was already taken back at the end of the run, so closing afterwards must not do it
    // a second time.
    QCOMPARE(reacquired, 1);
}

// Opened with the versions of an earlier scan while the controller has been
// updated since: the row is planned from them, the run from what it reads.
void TestBatchWindow::run_plans_from_the_versions_read_now()
{
    Rigs rigs = make_rigs(test_ip("27"), 1);
    QVERIFY(all_ok(rigs));
    // The low half of the item is the major number and the high half the minor one; the revision
    // item supplies the third.
    rigs[0]->dvk.set_flash_item(CONN_REGUL_VERS, 2u | (4u << 16));  // 2.4.0 by now
    rigs[0]->dvk.set_flash_item(CONN_REGUL_REV, 0);
    rigs[0]->dvk.set_flash_item(CONN_BLE_VERS, 1u | (5u << 16));  // 1.5.0
    rigs[0]->dvk.set_flash_item(CONN_BLE_REV, 0);
    PackageSpec spec;
    spec.pkg_name = "PKG_2_3_20";
    spec.regul_bin = QByteArray(3000, 'R');
    // Newer than the recorded 2.3.10, so the row is planned as an update, but older than the 2.4.0
    // the controller really reports, so the run has to refuse it as a downgrade. BLE is 1.5.0 on
    // all sides and plays no part.
    spec.regul_version = "2.3.20";
    spec.regul_min_boot = "1.2";
    spec.ble_bin = QByteArray(1500, 'B');
    spec.ble_version = "1.5.0";
    spec.ble_min_boot = "1.0";
    spec.ble_min_regul = "2.0.0";
    const QString path = tmp.filePath("down.orvela3pkg");
    build_package(path, spec);

    auto w = open_window({target(rigs[0]->ip, "2.3.10", "1.5.0", "1.2", "1.0")}, 2);
    w->choose_file(path);
    QCOMPARE(w->status_text(0), QString("⚡  MaJ Régul requise"));
    QVERIFY(w->is_ticked(0));
    QSignalSpy ended(w.get(), &BatchFirmwareUpdateWindow::run_ended);
    auto seen = start_and_answer(*w, QMessageBox::Yes);
    QVERIFY(ended.wait(60000));
    QCOMPARE(seen->title, QString("Confirmation"));
    // A row that the revised plan blocks counts as a failure, not as skipped.
    QCOMPARE(ended.first(), QVariantList({0, 1}));

    QCOMPARE(w->status_text(0), QString("✘  Bloqué : Downgrade Régul 2.4.0 -> 2.3.20 interdit"));
    QCOMPARE(cell(*w, 0, BatchFirmwareUpdateWindow::COL_FW_REGUL), QString("2.4.0"));
    QVERIFY(w->log_view()->toPlainText().contains("[1] Versions actuelles : Régul 2.4.0  |  BLE 1.5.0 — plan revu"));
    // The refusal comes before anything is sent: the update side of the controller has not
    // received a single request.
    QVERIFY(rigs[0]->fw.requests().isEmpty());
    QTest::mouseClick(w->log_toggle(), Qt::LeftButton);
    w->grab().save(grab_path("batch_plan_from_versions_read.png"));
}

void TestBatchWindow::link_taken_back_only_after_a_release_data()
{
    QTest::addColumn<int>("release");  // 0 absent, 1 answers false, 2 answers true, 3 throws
    QTest::addColumn<int>("reacquired");
    QTest::newRow("no release callback") << 0 << 0;
    QTest::newRow("nothing released") << 1 << 0;
    QTest::newRow("released") << 2 << 1;
    QTest::newRow("release raises") << 3 << 0;
}

void TestBatchWindow::link_taken_back_only_after_a_release()
{
    QFETCH(int, release);
    QFETCH(int, reacquired);
    Rigs rigs = make_rigs(test_ip("23"), 1);
    QVERIFY(all_ok(rigs));
    int calls = 0;
    // Left empty for case 0, which is how the window is told that there is no release callback.
    BatchFirmwareUpdateWindow::ReleaseCallback rel;
    if (release > 0)
        rel = [release](const QStringList &) -> bool {
            // An exception from the callback must not stop the run: this row expects the same
            // successful flash as the others, and nothing to take back.
            if (release == 3)
                throw std::runtime_error("boom");
            return release == 2;
        };
    // A package whose name looks like markup: the log shows it as it is.
    auto w = open_window({target(rigs[0]->ip)}, 2, rel, [&] { ++calls; });
    w->choose_file(write_test_package(tmp, "p.orvela3pkg", "<b>Lot</b>"));
    QSignalSpy ended(w.get(), &BatchFirmwareUpdateWindow::run_ended);
    auto seen = start_and_answer(*w, QMessageBox::Yes);
    QVERIFY(seen->text.startsWith("Package « <b>Lot</b> »\n1 contrôleur(s) sélectionné(s) :\n  • 1 à flasher\n"));
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.first(), QVariantList({1, 0}));
    QCOMPARE(w->status_text(0), QString("✔  OK"));
    QVERIFY(w->log_view()->toPlainText().startsWith("Lot : 1 contrôleur(s) — Package « <b>Lot</b> »\n"));
    // The rig reports 2.1.11 and 1.1.21, both older than the package's 2.4.0 and 1.5.0, so both
    // sections are installed.
    QCOMPARE(rigs[0]->fw.installed_count(), 2);
    QVERIFY(w->close());
    // Counted after the window is closed, so that a call at the end of the run and another on
    // closing would both show up.
    QCOMPARE(calls, reacquired);
}

void TestBatchWindow::long_failure_cut_in_the_table()
{
    Rigs rigs = make_rigs(test_ip("24"), 1);
    QVERIFY(all_ok(rigs));
    // The controller never leaves the transition, so the polling for the bootloader has to run
    // out. Its 30 rounds of one nominal second take 10 ms each with the test timing, about 300 ms
    // in all.
    rigs[0]->fw.set_stuck_in_transition(true);
    auto w = open_window({target(rigs[0]->ip)}, 3);
    w->choose_file(write_image(tmp, "regul.bin", 163840));
    QSignalSpy ended(w.get(), &BatchFirmwareUpdateWindow::run_ended);
    auto seen = start_and_answer(*w, QMessageBox::Yes);
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.first(), QVariantList({0, 1}));

    const QString message = "Timeout Polling basculement bootloader (30s) — état cible : Bootloader, dernier état lu : "
                            "Transition → Bootloader";
    // Guards the next check: with a message of 60 characters or fewer, left(60) would return it
    // whole and prove nothing about the cut.
    QVERIFY(message.size() > 60);
    QCOMPARE(w->status_text(0), "✘  " + message.left(60));
    QCOMPARE(status_color(*w, 0), QColor(C_ERROR));
    QCOMPARE(w->table()->item(0, BatchFirmwareUpdateWindow::COL_IP)->background().color(), QColor("#fdecea"));
    // The log keeps the full message, so the cut loses nothing for the user.
    QVERIFY(w->log_view()->toPlainText().contains("[1] ✘  ERREUR : " + message));
    QCOMPARE(w->status_label()->text(), QString("⚠  Terminé — 0 OK, 1 échec(s)"));
    QVERIFY(w->close());
}

void TestBatchWindow::stop_in_the_pause_cancels_later_rows()
{
    Rigs rigs = make_rigs(test_ip("25"), 3);
    QVERIFY(all_ok(rigs));
    QList<BatchTarget> t;
    for (const auto &r : rigs)
        t.append(target(r->ip));
    auto w = open_window(t, 3);
    BatchTiming timing = fast_batch_timing(0);
    timing.inter_delay_ms = 60000;  // longer than any test takes under load: the run stays in the pause
    w->set_timing(timing);
    w->choose_file(write_image(tmp, "regul.bin", 163840));
    QSignalSpy ended(w.get(), &BatchFirmwareUpdateWindow::run_ended);
    auto seen = start_and_answer(*w, QMessageBox::Yes);
    // This text on row 1 shows that the first controller is done and the pause of 60000 ms has
    // begun, which is the state the stop has to be tested in.
    QTRY_COMPARE_WITH_TIMEOUT(w->status_text(1), QString("Attente 60s…"), 20000);

    // "No" goes on; "Yes" stops before the next controller.
    auto stop = answer_message_box(QMessageBox::No);
    // While a run is on, the close button is labelled "Arrêter" and asks about stopping; it does
    // not close the window.
    QTest::mouseClick(w->close_button(), Qt::LeftButton);
    QCOMPARE(stop->title, QString("Arrêter la mise à jour"));
    QCOMPARE(stop->text, QString("Une mise à jour est en cours. Arrêter après la cible en cours ?"));
    QVERIFY(w->is_running());
    stop = answer_message_box(QMessageBox::Yes);
    QTest::mouseClick(w->close_button(), Qt::LeftButton);
    QVERIFY(stop->answered);
    QCOMPARE(w->status_label()->text(), QString("⏹  Arrêt demandé…"));
    QVERIFY(w->isVisible());

    // Three seconds against a pause of sixty: the run can end in time only if the stop interrupts
    // the pause.
    QVERIFY(ended.wait(3000));
    // Cancelled rows count neither as successes nor as failures. The closing status therefore says
    // 1/1, while the overall bar keeps the whole batch as its total, 1/3 or 33%.
    QCOMPARE(ended.first(), QVariantList({1, 0}));
    QCOMPARE(w->status_text(0), QString("✔  OK"));
    QCOMPARE(w->status_text(1), QString("✘  Annulé"));
    QCOMPARE(w->status_text(2), QString("✘  Annulé"));
    QCOMPARE(w->status_label()->text(), QString("✔  Terminé — 1/1 OK"));
    QCOMPARE(w->overall_bar()->text(), QString("1/3 (33%)"));
    QVERIFY(rigs[1]->fw.requests().isEmpty());
    QVERIFY(w->close());
}

void TestBatchWindow::close_during_a_run_asks_and_cancels()
{
    Rigs rigs = make_rigs(test_ip("26"), 2);
    QVERIFY(all_ok(rigs));
    int reacquired = 0;
    auto w = open_window(
        {target(rigs[0]->ip), target(rigs[1]->ip)}, 3,
        [](const QStringList &) { return true; }, [&] { ++reacquired; });
    BatchTiming timing = fast_batch_timing(0);
    timing.inter_delay_ms = 60000;  // longer than any test takes under load: the run stays in the pause
    w->set_timing(timing);
    w->choose_file(write_image(tmp, "regul.bin", 163840));
    auto seen = start_and_answer(*w, QMessageBox::Yes);
    QTRY_COMPARE_WITH_TIMEOUT(w->status_text(1), QString("Attente 60s…"), 20000);

    // The close box and Escape both ask; "No" keeps the window and the run.
    for (const bool escape : {false, true}) {
        // An answer serves one box, so each way of closing arms its own.
        auto ask = answer_message_box(QMessageBox::No);
        if (escape)
            QTest::keyClick(w.get(), Qt::Key_Escape);
        else
            w->close();
        QCOMPARE(ask->title, QString("Mise à jour en cours"));
        QCOMPARE(ask->text, QString("Fermer la fenêtre annulera la MaJ. Confirmer ?"));
        QVERIFY(w->isVisible());
        QVERIFY(w->is_running());
    }
    auto ask = answer_message_box(QMessageBox::Yes);
    QVERIFY(w->close());
    QVERIFY(ask->answered);
    QVERIFY(!w->isVisible());
    // The release callback answered true, so the link has to be handed back, and this must have
    // happened by the time close() returns.
    QCOMPARE(reacquired, 1);
    QVERIFY(rigs[1]->fw.requests().isEmpty());
    // Late reports of the ended run leave the closed window alone.
    QCoreApplication::sendPostedEvents();
    // Delivers whatever the worker had still queued, so that the two checks below would notice a
    // late report.
    QCoreApplication::processEvents();
    // The row keeps the text it had when the window closed; after a stop with the window open it
    // would read "Annulé".
    QCOMPARE(w->status_text(1), QString("Attente 60s…"));
    QCOMPARE(reacquired, 1);
}

// The class carrying Q_OBJECT is defined in a .cpp, so the generated moc source has to be included
// after it.
ORVELA_TEST_MAIN(TestBatchWindow)
#include "tst_batch_window.moc"
