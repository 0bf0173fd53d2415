// The trend export (exact file bytes, the export dialog flow) and the
// annotations put on the plot by a double click.

#include "folder_test_main.h"
#include "link/number_format.h"
#include "live/qt_graph_export.h"
#include "message_box_helper.h"
#include "support_graph_rig.h"
#include "grab_folder.h"

#include "link/safe_file_write.h"

#include <QFile>
#include <QSemaphore>
#include <QInputDialog>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Seconds since the epoch of a local date and time, plus a fraction.
double local_epoch(int y, int mo, int d, int h, int mi, int s, double fraction)
{
    // Built in local time because the expected dates in the tests are local clock times, so they
    // match whatever time zone the machine is in. The time has no milliseconds, so the division by
    // 1000 loses nothing, and the fraction is added afterwards as a double.
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    return double(local.toMSecsSinceEpoch() / 1000) + fraction;
}

struct SaveCall
{
    int calls = 0;
    QString caption;
    QString proposed;
    QString filter;
};

}  // namespace

// Slots whose names end in _data fill the table for the slot of the same name, which Qt Test then
// runs once per row. The tests share no fixture: those that need a window build their own
// GraphRig.
class TestGraphExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void csv_bytes_union_of_times();
    void csv_whole_buffers_and_quoting();
    void csv_date_follows_rounded_stamp_data();
    void csv_date_follows_rounded_stamp();
    void default_name();
    void export_refusals_data();
    void export_refusals();
    void export_writes_file();
    void export_write_failure();
    void export_written_beside_the_window_data();
    void export_written_beside_the_window();
    void annotation_by_double_click();
    void annotation_blank_or_cancelled_data();
    void annotation_blank_or_cancelled();
    void annotations_expire_and_clear();

private:
    // Replaces the save dialog with a callback that records its arguments in call and returns path
    // at once. An empty path stands for a cancelled dialog.
    void set_save(GraphRig &rig, std::shared_ptr<SaveCall> call, const QString &path);
};

void TestGraphExport::csv_bytes_union_of_times()
{
    // The fractions .25, .8125 and 1.75 are exact in binary, so the sums are exact too: t1 is at
    // 9.25 s, t2 at 10.0625 s and t3 at 11 s.
    const double t1 = local_epoch(2025, 1, 31, 14, 25, 9, 0.25);
    const double t2 = t1 + 0.8125;  // .0625 of a second: a tie at three decimals
    const double t3 = t1 + 1.75;
    const QString s1 = format_fixed(t1, 3), s2 = format_fixed(t2, 3), s3 = format_fixed(t3, 3);
    // Guards the fixture: .0625 lies halfway between .062 and .063, and the formatter must settle
    // on the even digit. The expected bytes below reuse these strings.
    QVERIFY(s2.endsWith(QStringLiteral(".062")));

    QHash<QString, HistoryBuffer> history;
    // Another tie, at two decimals this time: 21.125 must come out as 21.12.
    history[QStringLiteral("Tamb")].append(t1, 21.125);
    history[QStringLiteral("Tamb")].append(t2, 21.5);
    // The clock stepped back between two polls: rows still come in time order.
    history[QStringLiteral("PI")].append(t2, 55);
    // Same two times as Tamb but appended in reverse. The export has to sort them and still merge
    // them with Tamb's rows.
    history[QStringLiteral("PI")].append(t1, -0.5);
    history[QStringLiteral("Cons0-10VVanneH")].append(t3, 5);
    history[QStringLiteral("Tco")].append(t1, 99);  // not exported

    // The names are passed unsorted and Tn has no buffer. The header must come out sorted, and Tn
    // must keep its column with empty cells.
    const TrendCsv csv =
        trend_csv(history, {QStringLiteral("Tamb"), QStringLiteral("Tn"), QStringLiteral("PI"),
                            QStringLiteral("Cons0-10VVanneH")});
    // UTF-8 byte order mark, semicolons, CR LF. A cell stays empty where a variable has no point
    // at that time: the first row has PI and Tamb only, the last one only Cons0-10VVanneH.
    const QByteArray expected = QByteArray("\xEF\xBB\xBF") + "Timestamp;Date/Heure;Cons0-10VVanneH;PI;Tamb;Tn\r\n"
                                + s1.toLatin1() + ";31/01/2025 14:25:09;;-0.50;21.12;\r\n" + s2.toLatin1()
                                + ";31/01/2025 14:25:10;;55.00;21.50;\r\n" + s3.toLatin1()
                                + ";31/01/2025 14:25:11;5.00;;;\r\n";
    QCOMPARE(csv.bytes, expected);
    // Rows count distinct times, not points: the five exported points fall on t1, t2 and t3.
    QCOMPARE(csv.rows, 3);
}

void TestGraphExport::csv_whole_buffers_and_quoting()
{
    QHash<QString, HistoryBuffer> history;
    // Three times 86400 seconds later the local clock shows the same time of day, as long as no
    // clock change falls between 1 and 4 December.
    const double old = local_epoch(2024, 12, 1, 3, 4, 5, 0);
    history[QStringLiteral("a;b")].append(old, 1);
    history[QStringLiteral("a;b")].append(old + 3 * 86400, 2);

    const TrendCsv csv = trend_csv(history, {QStringLiteral("a;b")});
    // Splitting on the line feed alone leaves the carriage return at the end of each line, hence
    // the \r in the comparisons below.
    const QList<QByteArray> rows = csv.bytes.split('\n');
    QCOMPARE(rows.size(), 4);  // header, two rows, the empty piece after the last CR LF
    // A name that contains the separator has to be quoted, or it would read as two columns.
    QCOMPARE(rows[0], QByteArray("\xEF\xBB\xBFTimestamp;Date/Heure;\"a;b\"\r"));
    QVERIFY(rows[1].contains(";01/12/2024 03:04:05;1.00\r"));
    QVERIFY(rows[2].contains(";04/12/2024 03:04:05;2.00\r"));

    // The history has points, but none for the requested name: no rows, rather than rows of empty
    // cells.
    const TrendCsv none = trend_csv(history, {QStringLiteral("Tamb")});
    QCOMPARE(none.rows, 0);
}

void TestGraphExport::csv_date_follows_rounded_stamp_data()
{
    QTest::addColumn<double>("fraction");
    // Seconds within the minute as the stamp shows them, with three decimals.
    QTest::addColumn<QString>("stamp_end");
    QTest::addColumn<QString>("date");
    QTest::newRow("rounds down") << 0.9994 << QStringLiteral("09.999") << QStringLiteral("31/01/2025 14:25:09");
    // 9.9996 s becomes 10.000 in the stamp. A date cut to whole seconds from the raw time would
    // still say 09 and contradict it.
    QTest::newRow("rounds up") << 0.9996 << QStringLiteral("10.000") << QStringLiteral("31/01/2025 14:25:10");
    QTest::newRow("just below") << 0.99995 << QStringLiteral("10.000") << QStringLiteral("31/01/2025 14:25:10");
    // The fraction may exceed one second: 9 + 50.9997 is 59.9997 s, which rounds to 60.000, so the
    // carry has to reach the minute.
    QTest::newRow("up across minute")
        << 50.9997 << QStringLiteral("00.000") << QStringLiteral("31/01/2025 14:26:00");
}

void TestGraphExport::csv_date_follows_rounded_stamp()
{
    QFETCH(double, fraction);
    QFETCH(QString, stamp_end);
    QFETCH(QString, date);
    const double t = local_epoch(2025, 1, 31, 14, 25, 9, fraction);
    QHash<QString, HistoryBuffer> history;
    history[QStringLiteral("Tamb")].append(t, 20);

    // Piece 1 is the first row after the header. If it were missing, value() would give an empty
    // array, and the field count below would fail instead of an index going out of range.
    const QList<QByteArray> fields = trend_csv(history, {QStringLiteral("Tamb")}).bytes.split('\n').value(1).split(';');
    QCOMPARE(fields.size(), 3);
    // The stamp has three decimals, so removing the dot turns seconds into whole milliseconds:
    // 12.345 gives 12345.
    const QString stamp = QString::fromLatin1(fields[0]);
    // The stamp's seconds (within the minute) and the date's seconds are one rounded time.
    const qint64 ms = QString(stamp).remove(QLatin1Char('.')).toLongLong();
    QCOMPARE(QString::fromLatin1(fields[1]), date);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("ss.zzz")), stamp_end);
}

void TestGraphExport::default_name()
{
    QCOMPARE(trend_csv_default_name(QDateTime(QDate(2025, 1, 31), QTime(14, 25, 9))),
             QStringLiteral("orvela3_graph_20250131_142509.csv"));
    // One-digit month, day, hour, minute and second: each must be padded to two digits, so that
    // names sort by time.
    QCOMPARE(trend_csv_default_name(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
             QStringLiteral("orvela3_graph_20260304_050607.csv"));
}

void TestGraphExport::set_save(GraphRig &rig, std::shared_ptr<SaveCall> call, const QString &path)
{
    // The callback holds its own reference to the record, so the record lives as long as either
    // the view or the test needs it.
    rig.view->set_save_file_name_fn([call, path](QWidget *, const QString &caption, const QString &proposed,
                                                 const QString &filter) {
        ++call->calls;
        call->caption = caption;
        call->proposed = proposed;
        call->filter = filter;
        return path;
    });
}

void TestGraphExport::export_refusals_data()
{
    QTest::addColumn<bool>("check");
    QTest::addColumn<bool>("cancel");
    // How many times the save dialog must have been asked. It tells a refusal made before the
    // dialog from one made after it.
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QString>("box");
    // Refused before a file name is asked for.
    QTest::newRow("nothing checked") << false << false << 0 << "Aucune variable sélectionnée.";
    // Here the dialog comes first, and the lack of data is reported only once a name has been
    // chosen.
    QTest::newRow("empty buffers") << true << false << 1 << "Aucune donnée à exporter.";
    // The buffers are empty in this row too, yet no message may appear: cancelling ends the export
    // before the data is looked at.
    QTest::newRow("cancelled") << true << true << 1 << "";
}

void TestGraphExport::export_refusals()
{
    QFETCH(bool, check);
    QFETCH(bool, cancel);
    QFETCH(int, dialogs);
    QFETCH(QString, box);

    GraphRig rig;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    auto call = std::make_shared<SaveCall>();
    set_save(rig, call, cancel ? QString() : path);
    // Indexing the hash is enough to create the entry.
    rig.core._history[QStringLiteral("Tamb")];    // a buffer, but empty
    rig.fill(QStringLiteral("Tco"), {{10, 18}});  // not checked
    if (check) {
        rig.click_var(QStringLiteral("Tamb"));
        rig.click_var(QStringLiteral("PI"));
    }

    // Set up before the click, since the box can open while the click is still being handled. When
    // no box is expected the watch is short, and the 400 ms wait below outlasts it.
    auto seen = answer_message_box(QMessageBox::Ok, box.isEmpty() ? 300 : 5000);
    rig.click(QStringLiteral("📁 Exporter CSV"));
    QCOMPARE(call->calls, dialogs);
    if (box.isEmpty()) {
        QTest::qWait(400);
        QVERIFY(!seen->found);
    } else {
        QTRY_VERIFY(seen->found);
        QCOMPARE(seen->title, QStringLiteral("Export CSV"));
        QCOMPARE(seen->text, box);
        QCOMPARE(seen->icon, QMessageBox::Information);
    }
    // Holds for all rows: no refusal may leave a file behind, not even an empty one.
    QVERIFY(!QFile::exists(path));
}

void TestGraphExport::export_writes_file()
{
    GraphRig rig;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    {
        // The block ends the QFile's life, which flushes and closes it before the export writes to
        // the same path.
        QFile old(path);  // replaced, not appended to
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than nothing\r\n");
    }
    auto call = std::make_shared<SaveCall>();
    set_save(rig, call, path);
    // Older than the 5 min span shown: exported all the same.
    const double now = graph_now();
    // Pairs of age in seconds and value. Both fills get the same now, so the two points aged 20 s
    // have exactly the same time and share one row. With a clock reading for each fill there could
    // be three rows instead of two.
    rig.fill(QStringLiteral("Tamb"), {{3000, 19}, {20, 21}}, now);
    rig.fill(QStringLiteral("PI"), {{20, 40}}, now);
    rig.combo("span_combo")->setCurrentIndex(0);
    rig.click_var(QStringLiteral("Tamb"));
    rig.click_var(QStringLiteral("PI"));

    auto seen = answer_message_box(QMessageBox::Ok);
    rig.click(QStringLiteral("📁 Exporter CSV"));
    QTRY_VERIFY(seen->found);
    QCOMPARE(call->caption, QStringLiteral("Exporter en CSV"));
    QCOMPARE(call->filter, QStringLiteral("CSV (*.csv)"));
    QVERIFY2(QRegularExpression(QStringLiteral("^orvela3_graph_\\d{8}_\\d{6}\\.csv$")).match(call->proposed).hasMatch(),
             qPrintable(call->proposed));
    QCOMPARE(seen->title, QStringLiteral("Export CSV"));
    QCOMPARE(seen->text, QStringLiteral("Export terminé : 2 lignes.\n") + path);

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The variables were checked in the other order; the columns are sorted, so that makes no
    // difference to the bytes.
    QCOMPARE(bytes, trend_csv(rig.core._history, {QStringLiteral("PI"), QStringLiteral("Tamb")}).bytes);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFTimestamp;Date/Heure;PI;Tamb\r\n"));
    // The point aged 3000 s exists only for Tamb, so the PI cell before it is empty.
    QVERIFY(bytes.contains(";;19.00\r\n"));
    QVERIFY(bytes.endsWith(";40.00;21.00\r\n"));
}

void TestGraphExport::export_write_failure()
{
    GraphRig rig;
    QTemporaryDir dir;
    auto call = std::make_shared<SaveCall>();
    // The parent folders do not exist in the fresh temporary directory, so the file cannot be
    // created there.
    set_save(rig, call, dir.filePath(QStringLiteral("missing/folder/trend.csv")));
    rig.fill(QStringLiteral("Tamb"), {{20, 21}});
    rig.click_var(QStringLiteral("Tamb"));
    auto seen = answer_message_box(QMessageBox::Ok);
    rig.click(QStringLiteral("📁 Exporter CSV"));
    QTRY_VERIFY(seen->found);
    QCOMPARE(seen->title, QStringLiteral("Erreur export"));
    QCOMPARE(seen->icon, QMessageBox::Warning);
    // Only the presence of a reason is checked, not its wording.
    QVERIFY(!seen->text.isEmpty());
}

void TestGraphExport::export_written_beside_the_window_data()
{
    // What the window does while the file is being written.
    QTest::addColumn<QString>("meanwhile");
    // An empty value matches none of the branches in the queued event, which then only lets the
    // writer go on.
    QTest::newRow("nothing else") << QString();
    QTest::newRow("a poll appends") << QStringLiteral("poll");
    QTest::newRow("the history cleared") << QStringLiteral("clear");
    QTest::newRow("the view closed") << QStringLiteral("close");
}

void TestGraphExport::export_written_beside_the_window()
{
    QFETCH(QString, meanwhile);
    GraphRig rig;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    auto call = std::make_shared<SaveCall>();
    set_save(rig, call, path);
    const double now = graph_now();
    rig.fill(QStringLiteral("Tamb"), {{3000, 19}, {20, 21}}, now);
    rig.fill(QStringLiteral("PI"), {{20, 40}}, now);
    rig.click_var(QStringLiteral("Tamb"));
    rig.click_var(QStringLiteral("PI"));
    // The points as they were at the click, whatever happens to the buffers after it.
    const QByteArray expected = trend_csv(rig.core._history, {QStringLiteral("PI"), QStringLiteral("Tamb")}).bytes;

    // The file is written only once the window has handled an event queued
    // after the click: an export that held the window would wait in vain.
    QSemaphore handled;
    // Set by the writer and read only once the export is over: after its message box, or after the
    // view has been destroyed.
    bool waited = false;
    rig.view->set_csv_write_fn([&](const QString &p, const QByteArray &bytes) -> std::optional<QString> {
        // The limit turns an export that blocks the window into a failed check on waited instead
        // of a test that hangs.
        waited = handled.tryAcquire(1, 10000);
        return write_file_safely(p, bytes);
    });
    QStringList order;
    // A null error means success. The entries in order show whether the window handled its event
    // before the export was reported done.
    connect(rig.view.get(), &GraphWindow::csv_export_done, this, [&order](int rows, const QString &error) {
        order << QStringLiteral("done %1 %2").arg(rows).arg(error.isNull() ? QStringLiteral("ok") : error);
    });
    QPushButton *button = rig.button(QStringLiteral("📁 Exporter CSV"));
    QVERIFY(button);
    // When the view closes no box is expected, so the watch is shorter than the 1200 ms waited
    // below.
    auto seen = answer_message_box(QMessageBox::Ok, meanwhile == QStringLiteral("close") ? 1000 : 5000);
    rig.click(QStringLiteral("📁 Exporter CSV"));
    // Starts as true, so the final check also fails if the queued event never ran.
    bool enabled_meanwhile = true;
    QObject scope;  // an event still queued when the test ends goes with it
    QMetaObject::invokeMethod(
        &scope,
        [&] {
            order << QStringLiteral("event");
            // Read before the semaphore is released: the writer is still waiting, so the export is
            // certain to be running and the button must be disabled.
            enabled_meanwhile = button->isEnabled();
            if (meanwhile == QStringLiteral("poll")) {
                // Appends a newer point to both buffers. If the export read them again later, the
                // file would have a third row.
                rig.fill(QStringLiteral("Tamb"), {{0, 22}});
                rig.fill(QStringLiteral("PI"), {{0, 41}});
            } else if (meanwhile == QStringLiteral("clear")) {
                rig.click(QStringLiteral("Effacer historique"));
            }
            // Released only after the buffers have changed, so the file is written after the
            // change and must still match expected. It also has to come before the view is closed:
            // closing waits for the writer, which would otherwise sit out its 10 s and leave
            // waited false.
            handled.release();
            if (meanwhile == QStringLiteral("close"))
                rig.view.reset();  // waits for the file, shows nothing
        },
        Qt::QueuedConnection);

    if (meanwhile == QStringLiteral("close")) {
        QTRY_VERIFY(!rig.view);
        QTest::qWait(1200);
        QVERIFY(!seen->found);
        // A view that is closed must not report the end of its export.
        QCOMPARE(order, QStringList{QStringLiteral("event")});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 15000);
        // Two rows even after a poll or a clear: the count, like the bytes, belongs to the moment
        // of the click.
        QCOMPARE(order, (QStringList{QStringLiteral("event"), QStringLiteral("done 2 ok")}));
        QCOMPARE(seen->title, QStringLiteral("Export CSV"));
        QCOMPARE(seen->text, QStringLiteral("Export terminé : 2 lignes.\n") + path);
        QVERIFY(button->isEnabled());
        QVERIFY(!rig.view->export_running());
    }
    QVERIFY(waited);
    QVERIFY(!enabled_meanwhile);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected);
}

namespace {

// The text items on the "annotations" layer, in the plot's item order. The layer check leaves out
// other texts, and the cast leaves out the annotation's second item, which is not a text. The plot
// keeps ownership of the pointers.
std::vector<QCPItemText *> annotation_labels(QCustomPlot *plot)
{
    std::vector<QCPItemText *> out;
    for (int i = 0; i < plot->itemCount(); ++i)
        if (auto *t = qobject_cast<QCPItemText *>(plot->item(i)); t && t->layer()->name() == "annotations")
            out.push_back(t);
    return out;
}

// Types text into the next input box and accepts it; records its label.
std::shared_ptr<ModalSeen> answer_input(const QString &text, std::shared_ptr<QString> label, bool accept = true)
{
    // The callback returns false for a widget that is not the expected input box, and true once it
    // has typed and closed it. The label is copied first, while the dialog is certain to be open.
    return answer_modal([text, label, accept](QWidget *w) {
        auto *dlg = qobject_cast<QInputDialog *>(w);
        if (!dlg)
            return false;
        *label = dlg->labelText();
        auto *edit = dlg->findChild<QLineEdit *>();
        if (!edit)
            return false;
        // Characters go in one by one as key events. Those outside ASCII, such as é, have no plain
        // char key to click, so they are sent as an event that carries the text itself.
        for (QChar c : text) {
            if (c.unicode() < 128)
                QTest::keyClick(edit, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        if (accept)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::keyClick(edit, Qt::Key_Escape);
        return true;
    });
}

}  // namespace

void TestGraphExport::annotation_by_double_click()
{
    GraphRig rig;
    rig.fill(QStringLiteral("Tamb"), {{900, 20}, {10, 22}});
    rig.click_var(QStringLiteral("Tamb"));
    // Counted before the annotation, because the plot may already hold items of its own; later
    // checks compare with this number.
    const int items = rig.plot()->itemCount();

    auto label = std::make_shared<QString>();
    // The blanks around the text must be gone from the label shown on the plot.
    auto seen = answer_input(QStringLiteral("  Filtre changé  "), label);
    QTest::mouseDClick(rig.plot(), Qt::LeftButton, {}, rig.plot_point(-600));
    QTRY_COMPARE(rig.view->annotation_count(), 1);
    QCOMPARE(seen->title, QStringLiteral("Annotation"));
    // The click lands on a whole pixel, which may stand for a time slightly off 600 s, hence the
    // range from 597 to 603.
    QVERIFY2(QRegularExpression(QStringLiteral("^Note à t = -(59[7-9]|60[0-3]) s :$")).match(*label).hasMatch(),
             qPrintable(*label));
    // One annotation is two plot items, one of them the text.
    QCOMPARE(rig.plot()->itemCount(), items + 2);

    const auto labels = annotation_labels(rig.plot());
    QCOMPARE(labels.size(), size_t(1));
    QCOMPARE(labels[0]->text(), QStringLiteral("Filtre changé"));
    QVERIFY(qAbs(labels[0]->position->coords().x() + 600) < 4);

    // It slides with time and stays inside the plot, at the top of the y range.
    rig.view->refresh();
    // The pixel positions compared below have to come from the layout after the refresh.
    rig.plot()->replot();
    const QRect area = rig.plot()->axisRect()->rect();
    QVERIFY(qAbs(labels[0]->topLeft->pixelPosition().y() - area.top()) <= 1);
    QVERIFY(area.contains(labels[0]->topLeft->pixelPosition().toPoint()));
    QVERIFY(area.contains(labels[0]->bottomRight->pixelPosition().toPoint()));
    QVERIFY(rig.view->grab().save(grab_path(QStringLiteral("graph_annotation.png"))));

    // A double click outside the plot area asks nothing.
    auto none = answer_input(QStringLiteral("x"), std::make_shared<QString>());
    // This corner lies in the margin, outside the axis rect.
    QTest::mouseDClick(rig.plot(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::qWait(300);
    QVERIFY(!none->found);
    QCOMPARE(rig.view->annotation_count(), 1);
}

void TestGraphExport::annotation_blank_or_cancelled_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accept");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blanks") << "   " << true;
    // Text was typed but the box was dismissed with Escape: it must be dropped.
    QTest::newRow("cancelled") << "note" << false;
}

void TestGraphExport::annotation_blank_or_cancelled()
{
    QFETCH(QString, text);
    QFETCH(bool, accept);
    GraphRig rig;
    const int items = rig.plot()->itemCount();
    auto seen = answer_input(text, std::make_shared<QString>(), accept);
    QTest::mouseDClick(rig.plot(), Qt::LeftButton, {}, rig.plot_point(-300));
    QTRY_VERIFY(seen->found);
    QVERIFY(seen->answered);
    // The expected count is zero from the start, so there is nothing to poll for. The short wait
    // gives a wrongly added annotation time to appear.
    QTest::qWait(50);
    QCOMPARE(rig.view->annotation_count(), 0);
    QCOMPARE(rig.plot()->itemCount(), items);
}

void TestGraphExport::annotations_expire_and_clear()
{
    GraphRig rig;
    const int items = rig.plot()->itemCount();
    // 20 minutes and 100 seconds ago: one on each side of the 5 min limit used below.
    for (double x : {-1200.0, -100.0}) {
        auto seen = answer_input(QStringLiteral("n"), std::make_shared<QString>());
        QTest::mouseDClick(rig.plot(), Qt::LeftButton, {}, rig.plot_point(x));
        QTRY_VERIFY(seen->found);
    }
    QTRY_COMPARE(rig.view->annotation_count(), 2);

    // A shorter span drops the older one for good.
    rig.combo("span_combo")->setCurrentIndex(0);  // 5 min
    // 5 min is 300 s: the note at 1200 s goes and the one at 100 s stays. Its two plot items must
    // go with it, which the item count checks.
    QCOMPARE(rig.view->annotation_count(), 1);
    QCOMPARE(rig.plot()->itemCount(), items + 2);
    rig.combo("span_combo")->setCurrentIndex(2);  // 30 min
    // 30 min would cover the note at 1200 s again, yet it must not come back.
    QCOMPARE(rig.view->annotation_count(), 1);

    rig.click(QStringLiteral("Effacer annotations"));
    QCOMPARE(rig.view->annotation_count(), 0);
    // Back to the count from before the first annotation: clearing removes the plot items as well
    // as the entries.
    QCOMPARE(rig.plot()->itemCount(), items);
}

ORVELA_TEST_MAIN(TestGraphExport)
#include "tst_graph_export.moc"
