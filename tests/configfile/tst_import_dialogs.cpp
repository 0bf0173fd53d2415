/*
 * Checks the comparison dialog and the progress dialog of the import directly, without a window or
 * controller behind them. The comparison gets its rows and lists as plain data, and the tests
 * click boxes and buttons, then read labels, ticks and the choice handed over by its
 * accepted_import signal. A small recorder keeps that choice, including how often it was emitted.
 * The progress dialog is fed through its own signals, once from another thread, and its lines are
 * read after the event loop has handled them. Several tests also save a picture of the dialog.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "configfile/qt_import_dialogs.h"
#include "grab_folder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QThread>

#include <tuple>

namespace {

// Gives the first button with exactly this text. Where two parts carry the same label, that is the
// time program's button, and the calendar's has to be picked out by position.
QPushButton *button(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Collects the texts of hidden labels too, so a test that depends on visibility has to look up the
// label itself.
QStringList label_texts(QWidget *w)
{
    QStringList out;
    for (QLabel *l : w->findChildren<QLabel *>())
        out << l->text();
    return out;
}

// What the comparison handed over. The lists hold positions in the file's lists, not texts, and a
// count of 0 tells a cancelled dialog from one applied with nothing ticked.
struct Applied
{
    QSet<QString> codes;
    QList<int> transitions, exceptions;
    QString schedule_mode, calendar_mode;
    int count = 0;
};

// The record is captured by reference, so it must still exist whenever the dialog can emit. With
// the dialog as context object, the connection ends when the dialog is destroyed.
void watch(ImportDiffDialog &d, Applied &a)
{
    QObject::connect(&d, &ImportDiffDialog::accepted_import, &d,
                     [&a, &d](const QSet<QString> &c, const QList<int> &t, const QList<int> &e, const QString &sm,
                              const QString &cm) {
                         // Emitted before the dialog closes.
                         QVERIFY(d.result() != QDialog::Accepted);
                         // The whole record is replaced, so nothing of an earlier emission remains
                         // except the count, which is carried over plus one.
                         a = {c, t, e, sm, cm, a.count + 1};
                     });
}

// Two rows that differ and one marked as the same, P12. The row with "?" counts as a difference,
// which gives the "2 diff. / 3" heading.
QList<ParamDiffRow> rows()
{
    return {{"P10", "4.5 °C", "5.0 °C", false}, {"P12", "CONFORT->ECO", "CONFORT->ECO", true}, {"P13", "?", "1", false}};
}

}  // namespace

class TestImportDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void comparison_counts_and_preticks()
    {
        // The doubled Monday line tests the counting. As distinct texts only Ma is missing on one
        // side and Di on the other, which makes 2 differences, while the total 3 is the length of
        // the file's list with the double included.
        const QStringList file_tr{"Lu  06:00  Confort", "Lu  06:00  Confort", "Ma  07:00  Eco"};
        const QStringList dev_tr{"Lu  06:00  Confort", "Di  08:00  Hors-gel"};
        ImportDiffDialog d(rows(), file_tr, dev_tr, {"mer 24/12/2025 → ven 02/01/2026  [Hors-gel]"}, {},
                           {true, true, true}, {QStringLiteral("calendrier")});
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Comparaison avant import"));
        // Its opening size, where the screen has room for it.
        const QSize room = d.screen()->availableGeometry().size();
        QVERIFY(d.width() >= 1000 || d.frameGeometry().width() >= room.width());
        QVERIFY(d.height() >= 750 || d.frameGeometry().height() >= room.height());

        const QStringList labels = label_texts(&d);
        QVERIFY(labels.contains(QStringLiteral("  Comparaison fichier / device")));
        QVERIFY(labels.contains(QStringLiteral("Paramètres — 2 diff. / 3")));
        // A text counted once per side; the longer list gives the total.
        QVERIFY(labels.contains(QStringLiteral("Programme horaire — 2 différence(s) / 3")));
        QVERIFY(labels.contains(QStringLiteral("Calendrier — 1 différence(s) / 1")));
        // A failed read only warns: the calendar's exception is still ticked further down and can
        // be applied.
        QVERIFY(labels.contains(QStringLiteral("⚠ Lecture échouée : calendrier\nComparaison partielle. L'import peut "
                                               "quand même être appliqué.")));
        QVERIFY(labels.contains(QStringLiteral("(vide)")));

        QList<bool> ticks;
        for (const auto &[code, box] : d.param_boxes())
            ticks << box->isChecked();
        // Rows that differ open ticked, and the one with equal values does not.
        QCOMPARE(ticks, (QList<bool>{true, false, true}));
        // Doubled lines are not merged, so box positions match the positions in the file's list.
        QCOMPARE(d.transition_boxes().size(), 3);
        // Replace: the controller ends as the file says, every line ticked.
        for (QCheckBox *b : d.transition_boxes())
            QVERIFY(b->isChecked());
        QVERIFY(d.exception_boxes()[0]->isChecked());
        // Merge: only the lines the controller lacks.
        QTest::mouseClick(d.schedule_mode_group()->button(1), Qt::LeftButton);
        // Both copies of the Monday line are on the controller already, so neither is ticked; only
        // the Tuesday line is new.
        QVERIFY(!d.transition_boxes()[0]->isChecked() && !d.transition_boxes()[1]->isChecked());
        QVERIFY(d.transition_boxes()[2]->isChecked());
        // On the indicator: the button is wider than its text.
        QAbstractButton *replace = d.schedule_mode_group()->button(0);
        QTest::mouseClick(replace, Qt::LeftButton, {}, QPoint(8, replace->height() / 2));
        for (QCheckBox *b : d.transition_boxes())
            QVERIFY(b->isChecked());

        auto *table = d.findChild<QTableWidget *>(QStringLiteral("diff_params_table"));
        QVERIFY(table->minimumHeight() >= 280);
        // Row 0 differs and gets the warning colours; row 1 has equal values and is greyed.
        QCOMPARE(table->item(0, 2)->foreground().color(), QColor(QStringLiteral("#A32D2D")));
        QCOMPARE(table->item(0, 3)->background().color(), QColor(QStringLiteral("#D4EDDA")));
        QCOMPARE(table->item(0, 1)->background().color(), QColor(QStringLiteral("#FFF3CD")));
        QCOMPARE(table->item(1, 2)->foreground().color(), QColor(QStringLiteral("#999999")));
        d.grab().save(grab_path(QStringLiteral("configimport_diff.png")));
    }

    // Held rows open unticked with the reason above the table; the user can
    // still tick them and they are then imported.
    void held_rows_open_unticked()
    {
        // The fifth field marks a row as held. P74 and P111 differ just as P10 does, so without
        // that mark they would open ticked.
        const QList<ParamDiffRow> held_rows{{"P10", "4.5 °C", "5.0 °C", false},
                                            {"P74", "NON", "2", false, true},
                                            {"P111", "1.10", "1.20", false, true}};
        const QString note = QStringLiteral("⚠ Fichier d'un autre contrôleur : P110 à P118 non cochés.");
        ImportDiffDialog d(held_rows, {}, {}, {}, {}, {true, false, false}, {}, note);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *why = d.findChild<QLabel *>(QStringLiteral("diff_params_note"));
        QVERIFY(why && why->isVisible());
        QCOMPARE(why->text(), note);
        QCOMPARE(d.param_boxes().size(), 3);
        QVERIFY(d.param_boxes()[0].second->isChecked());
        QVERIFY(!d.param_boxes()[1].second->isChecked());
        QVERIFY(!d.param_boxes()[2].second->isChecked());
        // One held row is ticked by hand and the other left alone, so the result shows both that a
        // held row can be imported and that it is not imported unasked.
        QTest::mouseClick(d.param_boxes()[2].second, Qt::LeftButton);
        Applied a;
        watch(d, a);
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("diff_apply")), Qt::LeftButton);
        QCOMPARE(a.codes, (QSet<QString>{"P10", "P111"}));

        // Without a note the label is not created at all, so no empty space is left above the
        // table.
        ImportDiffDialog plain_dialog(rows(), {}, {}, {}, {}, {true, false, false});
        QVERIFY(!plain_dialog.findChild<QLabel *>(QStringLiteral("diff_params_note")));
    }

    // The ticks each mode opens with, and what the replace says it will take
    // off the controller before anything is applied.
    void list_ticks_and_removal_data()
    {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<int>("unlisted");
        QTest::addColumn<bool>("merge");
        QTest::addColumn<QList<bool>>("ticks");
        QTest::addColumn<QString>("removal");
        QTest::addColumn<QString>("first_clicked");  // after a click on the first box
        const QStringList device{"a", "b", "c"};
        // A replace takes off whatever is not among the ticked lines. With a, b and c2 ticked only
        // c goes, 1 removal; after the click unticks a, both a and c go, 2 removals.
        QTest::newRow("replace, one line changed")
            << QStringList{"a", "b", "c2"} << device << 0 << false << QList<bool>{true, true, true}
            << "Remplacer supprimera 1 exception(s) du contrôleur."
            << "Remplacer supprimera 2 exception(s) du contrôleur.";
        // Order does not count as a difference, so nothing is ticked and nothing would be erased.
        // Ticking c alone starts a real replace that keeps c and drops a and b.
        QTest::newRow("replace, same lines in another order")
            << QStringList{"c", "a", "b"} << device << 0 << false << QList<bool>{false, false, false}
            << "Aucune ligne cochée : rien ne sera effacé sur le contrôleur."
            << "Remplacer supprimera 2 exception(s) du contrôleur.";
        // b and c are missing from the file and 2 unlisted ones go with them, 4 in all. Unticking
        // a adds a fifth, while the unlisted part stays at 2.
        QTest::newRow("replace, ended ones on the controller")
            << QStringList{"a", "d"} << device << 2 << false << QList<bool>{true, true}
            << "Remplacer supprimera 4 exception(s) du contrôleur (dont 2 non listée(s) : terminée(s) ou hors format)."
            << "Remplacer supprimera 5 exception(s) du contrôleur (dont 2 non listée(s) : terminée(s) ou hors format).";
        // A merge removes nothing, so no removal text is expected before or after the click.
        QTest::newRow("merge, one line changed") << QStringList{"a", "b", "c2"} << device << 0 << true
                                                 << QList<bool>{false, false, true} << QString() << QString();
    }

    void list_ticks_and_removal()
    {
        QFETCH(QStringList, file);
        QFETCH(QStringList, device);
        QFETCH(int, unlisted);
        QFETCH(bool, merge);
        QFETCH(QList<bool>, ticks);
        QFETCH(QString, removal);
        QFETCH(QString, first_clicked);
        ImportDiffDialog d({}, {}, {}, file, device, {false, false, true});
        // The number of unlisted entries cannot be worked out from the two lists, so it is passed
        // separately, before the dialog is shown.
        d.set_calendar_unlisted(unlisted);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (merge)
            QTest::mouseClick(d.calendar_mode_group()->button(1), Qt::LeftButton);
        QList<bool> got;
        for (QCheckBox *b : d.exception_boxes())
            got << b->isChecked();
        QCOMPARE(got, ticks);
        auto *note = d.findChild<QLabel *>(QStringLiteral("diff_calendar_removal"));
        QVERIFY(note);
        // A hidden note is compared as an empty string, which lets one column express both a text
        // and no note.
        QCOMPARE(note->isVisible() ? note->text() : QString(), removal);
        QTest::mouseClick(d.exception_boxes()[0], Qt::LeftButton);
        QCOMPARE(note->isVisible() ? note->text() : QString(), first_clicked);
        // Ticked by hand: a change of mode keeps the ticks.
        const bool first = d.exception_boxes()[0]->isChecked();
        QAbstractButton *other = d.calendar_mode_group()->button(merge ? 0 : 1);
        // The click goes near the left edge, where the indicator is, since the middle of a wide
        // button may lie outside its clickable area.
        QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(8, other->height() / 2));
        // Confirms that the mode really changed; had the click missed, the unchanged tick below
        // would prove nothing.
        QVERIFY(other->isChecked());
        QCOMPARE(d.exception_boxes()[0]->isChecked(), first);
        d.grab().save(grab_path(QStringLiteral("configimport_removal.png")));
    }

    // A value of any length reaches the view at once, cut to a readable size.
    // A part whose read missed entries is named above the parts, none of its
    // lines can be ticked, and applying hands back nothing of it.
    void parts_read_in_part_cannot_be_ticked_data()
    {
        QTest::addColumn<bool>("schedule");
        QTest::addColumn<bool>("calendar");
        QTest::addColumn<QString>("band");
        QTest::newRow("time program")
            << true << false
            << "⚠ Lecture incomplète : programme horaire (slot(s) 2 sans réponse)\nCette partie ne peut pas être "
               "importée : le contrôleur garde ce qu'il contient. Relancez l'import pour la relire.";
        QTest::newRow("calendar") << false << true
                                  << "⚠ Lecture incomplète : calendrier (exception(s) n° 3 sans réponse)\nCette partie "
                                     "ne peut pas être importée : le contrôleur garde ce qu'il contient. Relancez "
                                     "l'import pour la relire.";
        // With both parts affected they share one band, joined by a comma, and the sentences
        // change to the plural.
        QTest::newRow("both") << true << true
                              << "⚠ Lecture incomplète : programme horaire (slot(s) 2 sans réponse), calendrier "
                                 "(exception(s) n° 3 sans réponse)\nCes parties ne peuvent pas être importées : le "
                                 "contrôleur garde ce qu'il contient. Relancez l'import pour les relire.";
    }

    void parts_read_in_part_cannot_be_ticked()
    {
        QFETCH(bool, schedule);
        QFETCH(bool, calendar);
        QFETCH(QString, band);
        // Naming the parameters as a failed read brings up the other warning band, which the
        // position check below needs. Both lists differ from the controller's, so an unlocked part
        // opens with ticks.
        ImportDiffDialog d({}, {QStringLiteral("Lu  06:30  Confort")}, {QStringLiteral("Lu  07:00  Confort")},
                           {QStringLiteral("lun 01/06/2026 → lun 01/06/2026  [Eco]")}, {}, ConfigSections{true, true, true},
                           {QStringLiteral("paramètres")});
        QStringList texts;
        if (schedule)
            texts << QStringLiteral("programme horaire (slot(s) 2 sans réponse)");
        if (calendar)
            texts << QStringLiteral("calendrier (exception(s) n° 3 sans réponse)");
        // The flags follow the order parameters, time program, calendar. The texts feed the band
        // and the flags do the locking, so the two have to name the same parts.
        d.set_read_incomplete(texts, {false, schedule, calendar});
        Applied a;
        watch(d, a);
        d.show();
        auto *warn = d.findChild<QLabel *>(QStringLiteral("diff_read_incomplete"));
        QVERIFY(warn);
        QCOMPARE(warn->text(), band);
        // Below the band of the reads that failed, above the parts.
        QVERIFY(d.findChild<QLabel *>(QStringLiteral("diff_read_failed"))->geometry().bottom() <= warn->geometry().top());
        // Runs the same checks on both parts, so in the single rows the unaffected part is shown
        // to stay usable.
        for (auto [locked, boxes, group] : {std::tuple{schedule, d.transition_boxes(), d.schedule_mode_group()},
                                            std::tuple{calendar, d.exception_boxes(), d.calendar_mode_group()}}) {
            for (QCheckBox *box : boxes) {
                QCOMPARE(box->isEnabled(), !locked);
                if (locked) {
                    // Clicking a disabled box must leave it unticked, which also shows that it did
                    // not open with a tick.
                    QTest::mouseClick(box, Qt::LeftButton);
                    QVERIFY(!box->isChecked());
                }
            }
            QCOMPARE(group->button(1)->isEnabled(), !locked);
        }
        // The tick-all button of the time program must not get around the lock: for a locked part
        // the handed-over list is still expected to be empty.
        QTest::mouseClick(button(&d, QStringLiteral("☑ Tout")), Qt::LeftButton);
        d.grab().save(grab_path(QStringLiteral("configimport_incomplete.png")));
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("diff_apply")), Qt::LeftButton);
        QCOMPARE(a.count, 1);
        // Each comparison works both ways: a locked part hands over nothing, and an unlocked one
        // must hand over its line.
        QCOMPARE(a.transitions.isEmpty(), schedule);
        QCOMPARE(a.exceptions.isEmpty(), calendar);
    }

    void long_values_are_cut_in_the_view()
    {
        // 1024 * 1024 is 1048576 characters, the number the cut text has to state at its end.
        const QString huge(1024 * 1024, QLatin1Char('7'));
        ImportDiffDialog d({{"P10", "4.5 °C", huge, false}}, {}, {}, {}, {}, {true, false, false});
        auto *table = d.findChild<QTableWidget *>(QStringLiteral("diff_params_table"));
        const QString shown = table->item(0, 3)->text();
        QVERIFY(shown.size() < 200);
        // The first 100 characters are kept, so the start of a bad value can still be recognised.
        QVERIFY(shown.startsWith(huge.left(100)));
        QVERIFY(shown.endsWith(QStringLiteral("… (1048576 caractères)")));

        ImportProgressDialog p;
        Q_EMIT p.log_line(QStringLiteral("  P10 : non numérique: '") + huge + QLatin1Char('\''), QStringLiteral("err"));
        // The line goes through the signal before it is stored, so its arrival is polled. The "✗ "
        // mark comes before the line's own two spaces, which explains the three spaces expected
        // below.
        QTRY_COMPARE(p.lines().size(), 1);
        QVERIFY(p.lines()[0].size() < 200);
        QVERIFY(p.lines()[0].startsWith(QStringLiteral("✗   P10 : non numérique: '777")));
    }

    // Each tick button acts on its own part; the footer hands the choice over.
    void comparison_buttons_and_choice()
    {
        // The lists differ, so in replace mode both transitions open ticked, the one already on
        // the controller included. The later checks rely on that starting state.
        ImportDiffDialog d(rows(), {"Lu  06:00  Confort", "Ma  07:00  Eco"}, {"Lu  06:00  Confort"},
                           {"a", "b", "c"}, {"b"}, {true, true, true});
        d.show();
        Applied a;
        watch(d, a);
        QTest::mouseClick(button(&d, QStringLiteral("☐ Tout décocher")), Qt::LeftButton);
        for (const auto &[code, box] : d.param_boxes())
            QVERIFY(!box->isChecked());
        QVERIFY(d.transition_boxes()[1]->isChecked());  // untouched
        QTest::mouseClick(button(&d, QStringLiteral("☑ Tout cocher")), Qt::LeftButton);
        // Tick-all also takes the row with equal values, so P12 has to be unticked here to be
        // absent from the result.
        QTest::mouseClick(d.param_boxes()[1].second, Qt::LeftButton);  // P12 off by hand

        // The calendar's "Rien" is the second of its kind.
        QList<QPushButton *> nothing;
        // Relies on the children being listed in the order the parts were built, time program
        // first and calendar second. The size check guards against an index beyond the list.
        for (QPushButton *b : d.findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("☐ Rien"))
                nothing << b;
        QCOMPARE(nothing.size(), 2);
        QTest::mouseClick(nothing[1], Qt::LeftButton);
        for (QCheckBox *b : d.exception_boxes())
            QVERIFY(!b->isChecked());
        // After everything is cleared, one tick at the last position shows that the result carries
        // the index 2 and not a count or a text.
        QTest::mouseClick(d.exception_boxes()[2], Qt::LeftButton);
        QTest::mouseClick(button(&d, QStringLiteral("☑ Tout")), Qt::LeftButton);  // the time program's
        QTest::mouseClick(d.schedule_mode_group()->button(1), Qt::LeftButton);

        QTest::mouseClick(button(&d, QStringLiteral("↓ Appliquer import")), Qt::LeftButton);
        QCOMPARE(a.count, 1);
        QCOMPARE(a.codes, (QSet<QString>{"P10", "P13"}));
        QCOMPARE(a.transitions, (QList<int>{0, 1}));
        QCOMPARE(a.exceptions, QList<int>{2});
        QCOMPARE(a.schedule_mode, QStringLiteral("merge"));
        // The calendar's mode was never touched, so this also shows that each part keeps its own
        // mode and starts with replace.
        QCOMPARE(a.calendar_mode, QStringLiteral("replace"));
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // Lines are passed for the time program and the calendar although those sections are switched
    // off. They must neither appear nor be handed over, and the missing mode groups are reported
    // as replace.
    void comparison_with_nothing_shown()
    {
        ImportDiffDialog d({}, {"x"}, {}, {"y"}, {}, {true, false, false});
        d.show();
        QVERIFY(d.findChildren<QCheckBox *>().isEmpty());
        // A part that is switched off has no mode group, so callers have to expect null from these
        // two accessors.
        QVERIFY(!d.schedule_mode_group() && !d.calendar_mode_group());
        Applied a;
        watch(d, a);
        QTest::mouseClick(button(&d, QStringLiteral("↓ Appliquer import")), Qt::LeftButton);
        QCOMPARE(a.count, 1);
        QVERIFY(a.codes.isEmpty() && a.transitions.isEmpty() && a.exceptions.isEmpty());
        QCOMPARE(a.schedule_mode, QStringLiteral("replace"));
        QCOMPARE(a.calendar_mode, QStringLiteral("replace"));
    }

    // A part that is switched on but empty on both sides still gets its heading, with 0 of 0, and
    // a text in place of each list. The labels can be read before the dialog is shown.
    void comparison_of_empty_lists()
    {
        ImportDiffDialog d({}, {}, {}, {}, {}, {false, true, false});
        const QStringList labels = label_texts(&d);
        QVERIFY(labels.contains(QStringLiteral("Programme horaire — 0 différence(s) / 0")));
        QVERIFY(labels.contains(QStringLiteral("(vide)")));
        QVERIFY(labels.contains(QStringLiteral("(aucune transition)")));
        Applied a;
        watch(d, a);
        d.show();
        QTest::mouseClick(button(&d, QStringLiteral("✕ Annuler")), Qt::LeftButton);
        // Cancelling must not emit the choice at all, not even an empty one.
        QCOMPARE(a.count, 0);
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // Lines from another thread arrive in order, each with its status' look.
    void progress_log_and_end()
    {
        ImportProgressDialog p;
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        QCOMPARE(p.windowTitle(), QStringLiteral("Import en cours..."));
        QCOMPARE(p.size(), QSize(500, 400));
        auto *close = p.findChild<QPushButton *>(QStringLiteral("progress_close"));
        // The close button stays hidden until the import has reported its end.
        QVERIFY(close->isHidden());

        // Signals emitted in this thread are queued for the dialog's own thread. The lambda uses
        // the dialog by reference, so the thread must have ended before the dialog goes out of
        // scope.
        QThread *t = QThread::create([&p] {
            Q_EMIT p.log_line(QStringLiteral("Import des paramètres..."), QStringLiteral("info"));
            Q_EMIT p.log_line(QStringLiteral("  Écriture P10 = 4.5 °C  (1/1)"), QStringLiteral("progress"));
            Q_EMIT p.log_line(QStringLiteral("  P13 : map inconnue: Val:7"), QStringLiteral("err"));
            Q_EMIT p.log_line(QStringLiteral("Sauvegarde flash... OK"), QStringLiteral("ok"));
            // A status the dialog does not know still gets its line, with no mark but with the
            // separating space.
            Q_EMIT p.log_line(QStringLiteral("sans statut"), QStringLiteral("autre"));
            Q_EMIT p.log_line(QStringLiteral("\nImportation terminée avec 1 erreur(s)."), QStringLiteral("err"));
            Q_EMIT p.import_finished(false, QStringLiteral("1 erreur(s)"));
        });
        t->start();
        // Blocks the main thread, so the queued lines are handled only afterwards. It also makes
        // the deletion on the next line valid, since a QThread must not be destroyed while it
        // runs.
        QVERIFY(t->wait(5000));
        delete t;
        // The end was emitted last and queued signals keep their order, so once it has arrived all
        // the lines are in.
        QTRY_VERIFY(p.finished());
        QCOMPARE(p.lines(), (QStringList{"→ Import des paramètres...", "⏳   Écriture P10 = 4.5 °C  (1/1)",
                                         "✗   P13 : map inconnue: Val:7", "✓ Sauvegarde flash... OK", " sans statut",
                                         "✗ \nImportation terminée avec 1 erreur(s)."}));
        // The title follows the success flag, false here, and not the statuses of the lines.
        QCOMPARE(p.windowTitle(), QStringLiteral("Import partiel"));
        QVERIFY(!close->isHidden());
        QLabel *err = nullptr;
        // The loop keeps the last match, so the style is checked on the closing error line.
        for (QLabel *l : p.findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("✗ ")))
                err = l;
        QVERIFY(err && err->styleSheet().contains(QStringLiteral("#e74c3c")) && err->styleSheet().contains("bold"));
        p.grab().save(grab_path(QStringLiteral("configimport_progress.png")));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(p.isHidden());
    }

    // The counterpart with the flag set to true. No log line is needed for the dialog to reach its
    // finished state.
    void progress_success_title()
    {
        ImportProgressDialog p;
        Q_EMIT p.import_finished(true, QStringLiteral("OK"));
        QTRY_VERIFY(p.finished());
        QCOMPARE(p.windowTitle(), QStringLiteral("Import terminé"));
    }
};

ORVELA_TEST_MAIN(TestImportDialogs)
#include "tst_import_dialogs.moc"
