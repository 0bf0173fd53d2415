/*
 * Drives the event-log tab alone, with no window or controller behind it: records go in through
 * append_event, and the tests read back the page, the table rows, the filter boxes and the
 * exported file. The tab holds the full record list and a table that leaves out the unchecked
 * types, and many checks turn on the difference between the two. A full read is played as clear,
 * then the records oldest first, then mark_loaded, which settles between the table page and the
 * empty page.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "control/qt_events.h"
#include "link/app_constants.h"
#include "message_box_helper.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// Plain pointers to string literals, in the argument order of append_event; nothing is owned or
// freed.
struct Ev
{
    const char *date;
    const char *type;
    const char *desc;
    const char *level;
};

// Appends in list order. The tab puts each record on top, so the last one listed ends up in row 0.
void feed(EvenementsTab &tab, std::initializer_list<Ev> events)
{
    for (const Ev &e : events)
        tab.append_event(QString::fromUtf8(e.date), QString::fromUtf8(e.type), QString::fromUtf8(e.desc),
                         QString::fromUtf8(e.level));
}

// Table contents, top row first, as "date|type|description".
QStringList rows(const EvenementsTab &tab)
{
    QStringList out;
    QTableWidget *t = tab.table();
    // Only the three filled columns are read: the fourth has no item, and asking a null item for
    // its text would crash. Records of an unchecked type have no row and so do not appear here.
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, 0)->text() + QLatin1Char('|') + t->item(r, 1)->text() + QLatin1Char('|')
                   + t->item(r, 2)->text();
    return out;
}

// One hour apart, in the order the tests feed them, so newest first is the reverse of this list.
const Ev kInfo1{"01/03/25 08:00:00", "Information", "Modification des paramètres.", "INFO"};
const Ev kWarn1{"01/03/25 09:00:00", "Warning", "Défaut sonde de reprise.", "WARNING"};
const Ev kInfo2{"01/03/25 10:00:00", "Information", "Modification du calendrier.", "INFO"};
const Ev kErr1{"01/03/25 11:00:00", "Error", "Défaut moteur.", "ERROR"};

// Must build the same text as rows(), since the tests compare the two directly.
QString row_of(const Ev &e)
{
    return QString::fromUtf8(e.date) + QLatin1Char('|') + QString::fromUtf8(e.type) + QLatin1Char('|')
           + QString::fromUtf8(e.desc);
}

}  // namespace

class TestEventsTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void starts_unread_with_the_three_known_types()
    {
        EvenementsTab tab;
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_NOT_READ));
        // isHidden rather than isVisible, because the tab itself is never shown here and isVisible
        // would be false for every child.
        QVERIFY(tab.read_new_button()->isHidden());
        QCOMPARE(tab.filter_types(), (QStringList{"Information", "Warning", "Error"}));
        for (const QString &type : tab.filter_types())
            QVERIFY(tab.filter_box(type)->isChecked());
        QVERIFY(tab.tab_layout());
        QCOMPARE(tab.table()->columnCount(), 4);
        QCOMPARE(tab.table()->horizontalHeaderItem(0)->text(), QStringLiteral("Date / Heure"));
        QCOMPARE(tab.table()->horizontalHeaderItem(3)->text(), QString());
    }

    void reads_put_newest_on_top()
    {
        EvenementsTab tab;
        // A read of all events: clear, the records in the order read, mark_loaded.
        tab.clear();
        // kInfo1 is read first and kWarn1 second, so kWarn1 ends in row 0. The read-new button,
        // hidden at first, must be there after mark_loaded.
        feed(tab, {kInfo1, kWarn1});
        tab.mark_loaded();
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_TABLE));
        QVERIFY(!tab.read_new_button()->isHidden());
        QCOMPARE(rows(tab), (QStringList{row_of(kWarn1), row_of(kInfo1)}));

        // New events come above the first batch.
        feed(tab, {kInfo2, kErr1});
        tab.mark_loaded();
        // Without clear the second batch stacks on the first: kInfo2 goes above kWarn1, then kErr1
        // above kInfo2.
        QCOMPARE(rows(tab), (QStringList{row_of(kErr1), row_of(kInfo2), row_of(kWarn1), row_of(kInfo1)}));
        QCOMPARE(tab.events().size(), size_t(4));
        QCOMPARE(tab.events().front().description, QString::fromUtf8(kErr1.desc));
        QCOMPARE(tab.table()->item(0, 3), nullptr);
        QVERIFY(!(tab.table()->item(0, 2)->flags() & Qt::ItemIsEditable));
    }

    void empty_reads()
    {
        EvenementsTab tab;
        // A read of all events that finds none.
        tab.clear();
        // mark_loaded is what tells a log read and found empty from one not read yet: with no
        // record held, the page moves from not read to empty.
        tab.mark_loaded();
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_EMPTY));
        QVERIFY(!tab.read_new_button()->isHidden());

        // A read of new events that finds none changes only the loaded state.
        feed(tab, {kInfo1});
        tab.mark_loaded();
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_TABLE));
        QCOMPARE(rows(tab).size(), 1);
    }

    void filters_hide_and_restore_in_place()
    {
        EvenementsTab tab;
        tab.show();
        feed(tab, {kInfo1, kWarn1, kInfo2, kErr1});
        const QStringList all = rows(tab);

        QTest::mouseClick(tab.filter_box(QStringLiteral("Information")), Qt::LeftButton);
        QVERIFY(!tab.filter_box(QStringLiteral("Information"))->isChecked());
        QCOMPARE(rows(tab), (QStringList{row_of(kErr1), row_of(kWarn1)}));
        QCOMPARE(tab.events().size(), size_t(4));  // hidden, not forgotten

        // A record of a hidden type arrives: kept, not shown.
        const Ev info3{"01/03/25 12:00:00", "Information", "Info 3", "INFO"};
        feed(tab, {info3});
        QCOMPARE(rows(tab).size(), 2);

        QTest::mouseClick(tab.filter_box(QStringLiteral("Information")), Qt::LeftButton);
        // Checking the box again puts the rows back in their old places, and info3, which came
        // while its type was hidden, takes the top: five rows in all.
        QCOMPARE(rows(tab), QStringList{row_of(info3)} + all);

        // Every type hidden: the table page stays, even with no row.
        for (const QString &type : tab.filter_types())
            tab.filter_box(type)->setChecked(false);
        QCOMPARE(tab.table()->rowCount(), 0);
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_TABLE));
        // ...and the end of a read does not claim the log is empty.
        tab.mark_loaded();
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_TABLE));
    }

    void hidden_records_only_do_not_show_an_empty_log()
    {
        EvenementsTab tab;
        tab.filter_box(QStringLiteral("Warning"))->setChecked(false);
        feed(tab, {kWarn1});
        // A record of an unchecked type adds no row, and the page stays on not read until
        // mark_loaded. Then the tab goes by the record held, not by the zero rows, and picks the
        // table page.
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_NOT_READ));
        tab.mark_loaded();
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_TABLE));
        tab.filter_box(QStringLiteral("Warning"))->setChecked(true);
        QCOMPARE(rows(tab), QStringList{row_of(kWarn1)});
    }

    void new_types_get_a_checked_box_at_the_end()
    {
        EvenementsTab tab;
        // Four records, two new boxes: Unknown (7) comes twice and gets one box, and the empty
        // type gets none. With the three known types that makes five.
        feed(tab, {{"01/03/25 08:00:00", "Unknown (7)", "Événement inconnu", "INFO"},
                   {"01/03/25 08:01:00", "", "Sans type", "INFO"},
                   {"01/03/25 08:02:00", "Unknown (7)", "Événement inconnu", "INFO"},
                   {"01/03/25 08:03:00", "A&B", "Esperluette", "INFO"}});
        QCOMPARE(tab.filter_types(), (QStringList{"Information", "Warning", "Error", "Unknown (7)", "A&B"}));
        QVERIFY(tab.filter_box(QStringLiteral("Unknown (7)"))->isChecked());
        // In Qt button text a single ampersand marks the shortcut letter, so it is doubled to be
        // shown. The filter is still looked up by the plain type.
        QCOMPARE(tab.filter_box(QStringLiteral("A&B"))->text(), QStringLiteral("A&&B"));
        QCOMPARE(rows(tab).size(), 4);  // a record without type is always shown
    }

    // One and several differ in wording, not only in the number, since French changes the noun and
    // the verb; zero shows no notice.
    void unread_notice_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("text");  // empty: no notice
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1
                             << QStringLiteral("⚠️ 1 événement sur 8 n'a pas pu être lu (réponse absente ou altérée).");
        QTest::newRow("several") << 3
                                 << QStringLiteral("⚠️ 3 événements sur 8 n'ont pas pu être lus"
                                                   " (réponse absente ou altérée).");
    }
    void unread_notice()
    {
        QFETCH(int, unread);
        QFETCH(QString, text);
        EvenementsTab tab;
        tab.resize(900, 400);
        tab.show();
        // The label's width and position are measured below, so the layout must have been applied
        // in a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // An earlier notice is set first: the later call must replace it, and with 0 unread must
        // hide it.
        tab.show_unread(2, 5);
        feed(tab, {kInfo1, kErr1});
        tab.show_unread(unread, 8);
        QCOMPARE(tab.unread_label()->isVisible(), !text.isEmpty());
        if (!text.isEmpty()) {
            QCOMPARE(tab.unread_label()->text(), text);
            // Whole on one line above the table.
            QVERIFY(tab.unread_label()->fontMetrics().horizontalAdvance(text) <= tab.unread_label()->width());
            // mapTo gives the table's top edge in the tab's own coordinates, wherever the table
            // sits among nested widgets.
            QVERIFY(tab.unread_label()->geometry().bottom() < tab.table()->mapTo(&tab, QPoint(0, 0)).y());
        }
        // Emptied with the records it was about.
        tab.clear();
        QVERIFY(!tab.unread_label()->isVisible());
    }

    void clear_rechecks_filters_and_keeps_known_types()
    {
        EvenementsTab tab;
        // The None type adds a fourth box. After clear its record is gone but the box stays, and
        // every box is checked again so that no filter hides part of the next read.
        feed(tab, {kInfo1, {"01/03/25 08:00:00", "None", "x", "INFO"}});
        tab.mark_loaded();
        tab.filter_box(QStringLiteral("None"))->setChecked(false);
        tab.filter_box(QStringLiteral("Information"))->setChecked(false);

        tab.clear();
        QCOMPARE(tab.current_page(), int(EvenementsTab::PAGE_NOT_READ));
        QVERIFY(tab.read_new_button()->isHidden());
        QCOMPARE(tab.table()->rowCount(), 0);
        QVERIFY(tab.events().empty());
        QCOMPARE(tab.filter_types(), (QStringList{"Information", "Warning", "Error", "None"}));
        for (const QString &type : tab.filter_types())
            QVERIFY(tab.filter_box(type)->isChecked());
    }

    void row_colour_by_level_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("bold");
        QTest::newRow("info") << "INFO" << QString::fromLatin1(C_ACCENT) << false;
        QTest::newRow("warning") << "WARNING"
                                 << "#e67e22" << false;
        QTest::newRow("error") << "ERROR"
                               << "#e74c3c" << true;
        QTest::newRow("other") << "DEBUG" << QString::fromLatin1(C_TEXT) << false;
    }
    void row_colour_by_level()
    {
        QFETCH(QString, level);
        QFETCH(QString, colour);
        QFETCH(bool, bold);
        EvenementsTab tab;
        // The type is Information in every row, so colour and weight can only follow the level.
        tab.append_event(QStringLiteral("01/03/25 08:00:00"), QStringLiteral("Information"), QStringLiteral("d"),
                         level);
        for (int col = 0; col < 3; ++col) {
            QTableWidgetItem *item = tab.table()->item(0, col);
            QCOMPARE(item->foreground().color(), QColor(colour));
            QCOMPARE(item->font().bold(), bold);
        }
    }

    void buttons_ask_the_window()
    {
        EvenementsTab tab;
        tab.show();
        feed(tab, {kInfo1});
        tab.mark_loaded();
        QSignalSpy news(&tab, &ControlTab::refresh_requested);
        QSignalSpy all(&tab, &ControlTab::refresh_all_requested);
        QSignalSpy clear(&tab, &ControlTab::clear_requested);

        QTest::mouseClick(tab.read_new_button(), Qt::LeftButton);
        QTest::mouseClick(tab.read_all_button(), Qt::LeftButton);
        QCOMPARE(news.size(), 1);
        QCOMPARE(all.size(), 1);
        QCOMPARE(clear.size(), 0);

        // Clearing asks nothing; the list goes only when the window calls clear().
        QTest::mouseClick(tab.clear_button(), Qt::LeftButton);
        QCOMPARE(clear.size(), 1);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(tab.events().size(), size_t(1));
    }

    void csv_export_writes_every_record_newest_first()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("out.csv"));
        EvenementsTab tab;
        tab.show();
        // Each of the first three descriptions needs quoting for another reason: the separator,
        // double quotes, and line breaks of both kinds. The fourth needs none.
        feed(tab, {{"01/03/25 08:00:00", "Information", "Température ; élevée", "INFO"},
                   {"01/03/25 09:00:00", "Warning", "Sonde \"TRE\" absente", "WARNING"},
                   {"01/03/25 10:00:00", "Error", "Ligne 1\r\nLigne 2\nfin", "ERROR"},
                   {"01/03/25 11:00:00", "None", "Événement inconnu", "INFO"}});
        // Filters do not limit the export.
        tab.filter_box(QStringLiteral("Warning"))->setChecked(false);
        tab.filter_box(QStringLiteral("None"))->setChecked(false);

        QStringList asked;
        QWidget *dialog_parent = nullptr;
        // Stands in for the save dialog and keeps what it was asked; it captures locals by
        // reference, so they must outlive the click on export.
        tab.set_save_file_name_fn([&](QWidget *parent, const QString &caption, const QString &name,
                                      const QString &filter) {
            asked << caption << name << filter;
            dialog_parent = parent;
            return path;
        });
        auto done = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(tab.export_button(), Qt::LeftButton);

        QCOMPARE(asked.size(), 3);
        QCOMPARE(dialog_parent, &tab);
        QCOMPARE(asked[0], QStringLiteral("Exporter les événements (CSV)"));
        QVERIFY2(QRegularExpression(QStringLiteral("^evenements_\\d{8}_\\d{6}\\.csv$")).match(asked[1]).hasMatch(),
                 qPrintable(asked[1]));
        // evenements_ is 11 characters and the stamp is 8 + 1 + 6 = 15, so from
        // evenements_20250301_080000.csv this takes 20250301_080000. Parsing also refuses what the
        // pattern lets through, such as month 13.
        QVERIFY(QDateTime::fromString(asked[1].mid(11, 15), QStringLiteral("yyyyMMdd_HHmmss")).isValid());
        QCOMPARE(asked[2], QStringLiteral("Fichiers CSV (*.csv)"));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte order mark, heading, then the records, each ended by CR LF, while line breaks
        // inside a quoted field stay as they came. Inner quotes are doubled. The text is split
        // after a hex escape, before Date and before the last e, because the compiler would read
        // those letters as more hex digits.
        const QByteArray expected = QByteArray("\xEF\xBB\xBF")
                                    + "Date / Heure;Type;Description;Niveau\r\n"
                                      "01/03/25 11:00:00;None;\xC3\x89v\xC3\xA9nement inconnu;INFO\r\n"
                                      "01/03/25 10:00:00;Error;\"Ligne 1\r\nLigne 2\nfin\";ERROR\r\n"
                                      "01/03/25 09:00:00;Warning;\"Sonde \"\"TRE\"\" absente\";WARNING\r\n"
                                      "01/03/25 08:00:00;Information;\"Temp\xC3\xA9rature ; \xC3\xA9lev\xC3\xA9"
                                      "e\";INFO\r\n";
        QCOMPARE(file.readAll(), expected);

        QVERIFY(done->found);
        QCOMPARE(done->title, QStringLiteral("Export CSV"));
        QCOMPARE(done->icon, QMessageBox::Information);
        // Four, counting the two records whose types are unchecked.
        QCOMPARE(done->text, QStringLiteral("4 événement(s) exporté(s) vers :\n") + path);
    }

    void csv_export_refusals_data()
    {
        QTest::addColumn<bool>("with_records");
        QTest::addColumn<QString>("target");  // "" cancels the dialog; "bad" an unwritable path
        QTest::addColumn<bool>("dialog_shown");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text_start");
        QTest::newRow("nothing to export") << false << "x.csv" << false << int(QMessageBox::Information)
                                           << "Aucun événement à exporter.";
        // NoIcon stands for no box at all, and sends the test into its first branch.
        QTest::newRow("cancelled") << true << "" << true << int(QMessageBox::NoIcon) << "";
        QTest::newRow("write failure") << true << "bad" << true << int(QMessageBox::Critical)
                                       << "Impossible d'écrire le fichier :\n";
    }
    void csv_export_refusals()
    {
        QFETCH(bool, with_records);
        QFETCH(QString, target);
        QFETCH(int, icon);
        QFETCH(QString, text_start);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // bad points into folders that do not exist, so opening the file fails; an empty target
        // gives the empty path that a cancelled dialog returns.
        const QString path = target == QLatin1String("bad") ? dir.filePath(QStringLiteral("missing/sub/out.csv"))
                             : target.isEmpty()             ? QString()
                                                            : dir.filePath(target);
        EvenementsTab tab;
        tab.show();
        if (with_records)
            feed(tab, {kInfo1});
        bool dialog = false;
        tab.set_save_file_name_fn([&](QWidget *, const QString &, const QString &, const QString &) {
            dialog = true;
            return path;
        });

        if (icon == QMessageBox::NoIcon) {
            // Any box would run its loop inside the click, where this fires.
            bool modal_seen = false;
            // With a box open, the timer fires in the box's loop, notes it and closes it, so the
            // test fails instead of hanging. With none, processEvents fires it while modal_seen
            // still exists.
            QTimer::singleShot(0, &tab, [&] {
                if (QWidget *w = QApplication::activeModalWidget()) {
                    modal_seen = true;
                    w->close();
                }
            });
            QTest::mouseClick(tab.export_button(), Qt::LeftButton);
            QCoreApplication::processEvents();
            QVERIFY(!modal_seen);
            QTEST(dialog, "dialog_shown");
        } else {
            auto box = answer_message_box(QMessageBox::Ok);
            QTest::mouseClick(tab.export_button(), Qt::LeftButton);
            QTEST(dialog, "dialog_shown");
            QVERIFY(box->found);
            QCOMPARE(box->title, QStringLiteral("Export CSV"));
            QCOMPARE(int(box->icon), icon);
            QVERIFY2(box->text.startsWith(text_start), qPrintable(box->text));
            if (icon == QMessageBox::Critical) {
                QVERIFY(box->text.size() > text_start.size());  // the system's reason follows
                // In French first: the folder chosen does not exist.
                QVERIFY2(box->text.mid(text_start.size()).startsWith(QStringLiteral("Dossier introuvable (")),
                         qPrintable(box->text));
            }
        }
        // No row may leave a file behind: not the one with nothing to export, nor the failed
        // write. A cancelled dialog has no path to look at.
        if (!path.isEmpty())
            QVERIFY(!QFile::exists(path));
    }
};

ORVELA_TEST_MAIN(TestEventsTab)
#include "tst_events_tab.moc"
