// The comparison matrix: rows, cells and colours in both modes, edits that
// reach simulated controllers through double-clicks, the pending banner,
// the store and the CSV report.

#include "folder_test_main.h"
#include "configfile/config_texts.h"
#include "link/number_format.h"
#include "netconfig/net_config_matrix.h"
#include "params/qt_param_dialogs.h"

#include "message_box_helper.h"
#include "support_sim_fleet.h"
#include "test_addresses.h"
#include "grab_folder.h"

#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>
#include "dvk_codes.h"

namespace {

using Kind = DeviceDiffMatrixDialog::RowKind;

// Builds an exception that starts and ends on the same day. The weekday is a fixed 1 and is not
// worked out from the date, and the end hour keeps the record's default. Only the start hour can
// be varied, which lets a test make two records that differ in a field the formatted line does not
// show.
CalendarExceptionRecord exception_on(int day, int month, int mode, int hour = 0)
{
    CalendarExceptionRecord e;
    e.start_day = day, e.start_month = month, e.start_year = 25, e.start_hour = hour, e.start_weekday = 1;
    e.end_day = day, e.end_month = month, e.end_year = 25, e.end_weekday = 1;
    e.mode = mode;
    return e;
}

// Gives the formatted lines in text order, so the order of the records in the list has no
// influence on what an entry holds.
QStringList texts(const CalendarExceptions &list)
{
    QStringList out;
    for (const auto &e : list)
        out << _fmt_exception(e);
    std::sort(out.begin(), out.end());
    return out;
}

// Builds one column's input. Calendars are passed as records and stored twice, as sorted text
// lines and as the raw records. Without a reference, ref_cal and ref_sched are ignored and the
// file side of both diffs stays empty, so a caller cannot make a half-referenced entry by
// accident.
ToolDeviceEntry entry(const QString &ip, const QString &sn, const QString &desc, const QList<ParamCompareRow> &rows,
                      bool has_ref, const CalendarExceptions &dev_cal = {}, const CalendarExceptions &ref_cal = {},
                      const QStringList &dev_sched = {}, const QStringList &ref_sched = {})
{
    ToolDeviceEntry e;
    e.ip = ip;
    e.sn = sn;
    e.desc = desc;
    e.all_params = rows;
    e.has_ref = has_ref;
    LineSetDiff cal;
    cal.device = texts(dev_cal);
    cal.device_raw = dev_cal;
    if (has_ref) {
        cal.file = texts(ref_cal);
        cal.file_raw = ref_cal;
    }
    e.cal_diffs = cal;
    LineSetDiff sched;
    sched.device = dev_sched;
    if (has_ref)
        sched.file = ref_sched;
    e.sched_diffs = sched;
    return e;
}

// Lists the rows from top to bottom in a form that one comparison can check. Section rows get a
// leading "#", so a heading cannot be mistaken for a parameter or a line with the same key.
QStringList row_keys(const DeviceDiffMatrixDialog &m)
{
    QStringList out;
    for (const auto &r : m.rows())
        out << (r.kind == Kind::Section ? "#" + r.key : r.key);
    return out;
}

// Column 0 is the first controller, not the file: the file's values are in the left table. The
// item must exist, as nothing here tests for null.
QString cell_text(const DeviceDiffMatrixDialog &m, int row, int col)
{
    return m.right_table()->item(row, col)->text();
}

QColor cell_bg(const DeviceDiffMatrixDialog &m, int row, int col)
{
    return m.right_table()->item(row, col)->background().color();
}

// The backgrounds the tests expect: values that agree, values that differ, and a cell whose
// controller has no such parameter to compare.
const QColor AGREE(0xD4, 0xED, 0xDA), DIVERGE(0xFC, 0xEB, 0xEB), NONE(0xf2, 0xf2, 0xf2);

// Sends the full mouse sequence to the viewport, whose coordinates visualItemRect uses. The table
// is scrolled first, because a cell out of view has no point that could be clicked. The QVERIFY
// leaves only this helper: the test is marked as failed, but its caller runs on.
void double_click(QTableWidget *t, int row, int col)
{
    QTableWidgetItem *item = t->item(row, col);
    QVERIFY(item);
    t->scrollToItem(item);
    const QPoint at = t->visualItemRect(item).center();
    // A double-click only counts on the cell that took the press before it.
    QTest::mousePress(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
}

// Three double-clicks on `at` of the table, made while the GUI thread is
// held by a blocking write: posted from another thread once the controller
// has the request, which holds its reply (SimFault::hold) until they are.
class ClicksDuringWrite
{
public:
    // Has to be constructed on the GUI thread, before the click that starts the write. The events
    // are built here because mapToGlobal belongs to that thread; the worker only posts them. Each
    // of the three rounds is press, release, double-click, release, so twelve events are queued in
    // all. The viewport, the controller and this object must outlive the worker.
    ClicksDuringWrite(SimController &sim, const SimMatch &write, QTableWidget *t, const QPoint &at)
    {
        QWidget *viewport = t->viewport();
        const QPointF local(at), global(viewport->mapToGlobal(at));
        for (int i = 0; i < 3; ++i) {
            std::vector<std::unique_ptr<QEvent>> click;
            click.push_back(std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                                          Qt::LeftButton, Qt::NoModifier));
            click.push_back(std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                                          Qt::NoButton, Qt::NoModifier));
            click.push_back(std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton,
                                                          Qt::LeftButton, Qt::NoModifier));
            click.push_back(std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                                          Qt::NoButton, Qt::NoModifier));
            m_clicks.push_back(std::move(click));
        }
        m_thread.reset(QThread::create([this, &sim, write, viewport] {
            // Polls every 5 ms, at most 1000 times, so about five seconds. If the request never
            // comes, the loop still ends and the events are posted anyway, which keeps the worker
            // from running for ever.
            for (int i = 0; i < 1000 && sim.count_requests(write) == 0; ++i)
                QThread::msleep(5);
            // postEvent takes ownership of a heap event and deletes it after delivery. release()
            // gives the pointer up, so it is not deleted twice, and leaves null behind, which
            // posted() relies on.
            for (auto &click : m_clicks)
                for (auto &e : click)
                    QCoreApplication::postEvent(viewport, e.release());
            // Comes after the posting, so that the clicks are already queued when the controller
            // replies and the GUI thread goes on. The other way round, they could arrive after the
            // write and prove nothing.
            sim.release_held();
        }));
        m_thread->start();
    }
    // The worker uses m_clicks and the captured references, so the object may not go away before
    // it has finished.
    ~ClicksDuringWrite() { m_thread->wait(); }
    // True once the worker has ended within ten seconds and the very last event was handed over.
    // The wait comes first in the condition, so m_clicks is not read while the worker may still be
    // changing it.
    bool posted() { return m_thread->wait(10000) && !m_clicks.back().back(); }

private:
    // One inner list per round, in posting order. The pointers are null after posting; events that
    // were not posted are freed with the list.
    std::vector<std::vector<std::unique_ptr<QEvent>>> m_clicks;
    std::unique_ptr<QThread> m_thread;
};

// Closes every modal window that opens while it lives, and keeps its title.
struct ModalRejecter
{
    // Looks for a modal window every 20 ms. The timer also fires inside the event loop that such a
    // window runs, which is why it can close a dialog whose exec() is blocking the test. The
    // lambda holds this, but the connection ends with the timer, which is a member.
    ModalRejecter()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w)
                return;
            // The title is noted before closing, so that a window which should not have opened can
            // be named in the failure message.
            titles << w->windowTitle();
            // A dialog is rejected rather than closed, so it ends with the cancelled result and no
            // edit is accepted.
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
            else
                w->close();
        });
        timer.start();
    }
    QStringList titles;
    QTimer timer;
};

// The rows of a reference-mode matrix over two controllers, the second with
// an edited parameter, a missing line and an extra one.
QList<ToolDeviceEntry> reference_entries(const QString &ip_a, const QString &ip_b)
{
    // The first controller agrees with the file everywhere. The second differs in each section:
    // 22.0 against 20.0, an address ending in 11 against 10, no line for 1 May, an extra one for 9
    // September and no time program. Its 8 May entry starts at hour 7, yet counts as the same
    // line. Its serial and description are empty, so the header has to use substitutes. Several
    // tests rely on these exact differences.
    const ParamRow &scaled = scaled_row();
    const ParamRow &lsb = lsb_row();
    const QString pair = lsb.code + "-" + lsb.ip_peer;
    const CalendarExceptions ref_cal{exception_on(1, 5, 1), exception_on(8, 5, 3)};
    const QList<ParamCompareRow> rows_a{{scaled.code, "20.0 °C", "20.0 °C", true},
                                        {pair, "192.168.1.10", "192.168.1.10", true}};
    const QList<ParamCompareRow> rows_b{{scaled.code, "22.0 °C", "20.0 °C", false},
                                        {pair, "192.168.1.11", "192.168.1.10", false}};
    return {entry(ip_a, "00000001", "Bureau; étage 2", rows_a, true, ref_cal, ref_cal,
                  {"LuMaMeJeVe  06:30  Confort"}, {"LuMaMeJeVe  06:30  Confort"}),
            entry(ip_b, "", "", rows_b, true, {exception_on(8, 5, 3, 7), exception_on(9, 9, 2)}, ref_cal, {},
                  {"LuMaMeJeVe  06:30  Confort"})};
}

}  // namespace

// Tests that write to a controller start a fleet of their own under the addresses they give the
// matrix; the rest only show prepared entries and have nothing listening. In matrices built from
// reference_entries, column 1 is the controller that differs, so most edits are made there.
class TestNetMatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reference_layout();
    void without_reference();
    void duplicates_marked_data();
    void duplicates_marked();
    void empty_calendar_heading();
    void parameter_edit_and_store();
    void ip_edit();
    void ip_edit_half_written_is_put_back();
    void ip_edit_error_gives_the_field_back_data();
    void ip_edit_error_gives_the_field_back();
    void clicks_while_a_write_runs_data();
    void clicks_while_a_write_runs();
    void calendar_add();
    void store_reports_failures_in_text_order();
    void csv_report();
    void look();
};

// Checks one cell for each way a file and a controller can relate. The symbols for a line are: "✓"
// on both, "✗" in the file only, "＋" on the controller only, "—" on neither.
void TestNetMatrix::reference_layout()
{
    DeviceDiffMatrixDialog m(reference_entries(test_ip("30.1"), test_ip("30.2")), nullptr, true);
    QVERIFY(m.reference_mode());
    QCOMPARE(m.heading()->text(), QStringLiteral("  Comparaison fichier / devices — vue matricielle"));
    QCOMPARE(m.left_table()->columnCount(), 2);
    QCOMPARE(m.left_table()->width(), 452);
    const ParamRow &scaled = scaled_row();
    const QString pair = lsb_row().code + "-" + lsb_row().ip_peer;
    const QString may = _fmt_exception(exception_on(1, 5, 1));
    const QString may8 = _fmt_exception(exception_on(8, 5, 3));
    const QString sept = _fmt_exception(exception_on(9, 9, 2));
    QStringList cal{may, may8, sept};
    // Calendar rows are the union of the lines of the file and of all controllers, in text order
    // and not by date. The 8 May line appears once although the two records have different start
    // hours.
    std::sort(cal.begin(), cal.end());
    const QStringList expected = QStringList{"#PARAMÈTRES", scaled.code, pair, "#CALENDRIER"} + cal
                                 + QStringList{"#PROGRAMME HORAIRE", "LuMaMeJeVe  06:30  Confort"};
    QCOMPARE(row_keys(m), expected);

    const int p = m.row_of(Kind::Param, scaled.code);
    QCOMPARE(m.left_table()->item(p, 0)->text(), scaled.code + " — " + scaled.title);
    QCOMPARE(m.left_table()->item(p, 1)->text(), QStringLiteral("20.0 °C"));
    QCOMPARE(cell_bg(m, p, 0), AGREE);
    QCOMPARE(cell_text(m, p, 1), QStringLiteral("22.0 °C"));
    QCOMPARE(cell_bg(m, p, 1), DIVERGE);
    QVERIFY(m.right_table()->item(p, 1)->toolTip().contains(QStringLiteral("Device  : 22.0 °C")));

    const int r_may = m.row_of(Kind::Calendar, may);
    const int r_sept = m.row_of(Kind::Calendar, sept);
    const int r_may8 = m.row_of(Kind::Calendar, may8);
    // The 9 September line comes from the second controller alone, so the file column has a dash.
    QCOMPARE(m.left_table()->item(r_sept, 1)->text(), QStringLiteral("—"));
    QCOMPARE(cell_text(m, r_may, 0), QStringLiteral("✓"));
    QCOMPARE(cell_text(m, r_may, 1), QStringLiteral("✗"));
    QCOMPARE(cell_bg(m, r_may, 1), DIVERGE);
    QCOMPARE(cell_text(m, r_sept, 0), QStringLiteral("—"));
    // Missing from the file and from this controller means that the two agree, so the dash is on
    // the agreeing colour.
    QCOMPARE(cell_bg(m, r_sept, 0), AGREE);
    QCOMPARE(cell_text(m, r_sept, 1), QStringLiteral("＋"));
    QCOMPARE(cell_text(m, r_may8, 1), QStringLiteral("✓"));  // other start hour, same line
    const int tp = m.row_of(Kind::Schedule, "LuMaMeJeVe  06:30  Confort");
    QCOMPARE(cell_text(m, tp, 1), QStringLiteral("✗"));

    // Headers: address, serial, description, with substitutes.
    QCOMPARE(m.right_table()->horizontalHeaderItem(1)->text(), test_ip("30.2") + QStringLiteral("\n[--]\n—"));
    // Left and right are separate tables shown as one. If their header or row heights differed, a
    // row's label would no longer stand beside its cells.
    QCOMPARE(m.right_table()->horizontalHeader()->height(), m.left_table()->horizontalHeader()->height());
    for (int r = 0; r < int(m.rows().size()); ++r) {
        QCOMPARE(m.left_table()->rowHeight(r), m.right_table()->rowHeight(r));
        QVERIFY(m.left_table()->rowHeight(r) >= 22);
    }
    // A double-click on a time-program cell does nothing, and nothing is pending.
    m._on_cell_double_clicked(tp, 1);
    QVERIFY(m.pending_ips().isEmpty());
    QVERIFY(!m.store_button()->isEnabled());
    QVERIFY(m.banner()->isHidden());
}

// With no file, the controllers are compared with each other. P01 differs because the third has 2.
// P02 is missing from the second, but the two that have it both say "x", so they agree. A calendar
// line is treated more strictly: two of the three have it, and that already counts as a
// difference.
void TestNetMatrix::without_reference()
{
    const QList<ParamCompareRow> a{{"P01", "1", "", true}, {"P02", "x", "", true}};
    const QList<ParamCompareRow> b{{"P01", " 1 ", "", true}, {"P03", "y", "", true}};
    const QList<ParamCompareRow> c{{"P01", "2", "", true}, {"P02", "x", "", true}};
    DeviceDiffMatrixDialog m({entry(test_ip("31.1"), "1", "", a, false, {exception_on(1, 5, 1)}),
                              entry(test_ip("31.2"), "2", "", b, false, {exception_on(1, 5, 1)}),
                              entry(test_ip("31.3"), "3", "", c, false)},
                             nullptr, true);
    QVERIFY(!m.reference_mode());
    QCOMPARE(m.left_table()->columnCount(), 1);
    // The file column is gone, and the left table is 130 pixels narrower than the 452 of reference
    // mode.
    QCOMPARE(m.left_table()->width(), 322);
    QCOMPARE(m.heading()->text(), QStringLiteral("  Comparaison inter-devices — vue matricielle"));
    // P03 exists on the second controller only and still gets a row, as rows are the union over
    // all columns.
    QCOMPARE(row_keys(m).mid(0, 4), (QStringList{"#PARAMÈTRES", "P01", "P02", "P03"}));
    const int p2 = m.row_of(Kind::Param, "P02");
    QCOMPARE(cell_text(m, p2, 1), QStringLiteral("–"));
    // A missing parameter gets a neutral colour and the tooltip says it was not compared, unlike a
    // missing calendar line, which makes the row differ.
    QCOMPARE(cell_bg(m, p2, 1), NONE);
    QVERIFY(m.right_table()->item(p2, 1)->toolTip().contains(QStringLiteral("(non comparé)")));
    QCOMPARE(cell_bg(m, p2, 0), AGREE);  // "x" on both that have it
    const int p1 = m.row_of(Kind::Param, "P01");
    QCOMPARE(cell_bg(m, p1, 0), DIVERGE);
    const int line = m.row_of(Kind::Calendar, _fmt_exception(exception_on(1, 5, 1)));
    QCOMPARE(cell_text(m, line, 2), QStringLiteral("—"));
    QCOMPARE(cell_bg(m, line, 0), DIVERGE);
}

// One serial number or one BACnet id on two compared controllers is marked
// on both columns, with or without a file, even where the values agree.
void TestNetMatrix::duplicates_marked_data()
{
    // The two bool lists hold one expected mark per column.
    QTest::addColumn<bool>("with_ref");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<bool>>("sn_marked");
    QTest::addColumn<QList<bool>>("id_marked");
    QTest::newRow("one id on all, no file") << false << QStringList{"1", "2", "3"} << QStringList{"12", "12", "12"}
                                            << QList<bool>{false, false, false} << QList<bool>{true, true, true};
    // The third controller matches the file's 12 and is marked all the same, since the first has
    // 12 as well.
    QTest::newRow("one id twice, file") << true << QStringList{"1", "2", "3"} << QStringList{"12", "13", "12"}
                                        << QList<bool>{false, false, false} << QList<bool>{true, false, true};
    // "00A1" and "00a1" are one serial number: letter case does not tell two controllers apart.
    QTest::newRow("one serial twice") << false << QStringList{"00A1", "2", "00a1"} << QStringList{"11", "12", "13"}
                                      << QList<bool>{true, false, true} << QList<bool>{false, false, false};
    QTest::newRow("all different") << true << QStringList{"1", "2", ""} << QStringList{"11", "12", "13"}
                                   << QList<bool>{false, false, false} << QList<bool>{false, false, false};
}

void TestNetMatrix::duplicates_marked()
{
    QFETCH(bool, with_ref);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, ids);
    QFETCH(QList<bool>, sn_marked);
    QFETCH(QList<bool>, id_marked);
    QList<ToolDeviceEntry> entries;
    // P117 is the row that carries the BACnet id, with 12 as the file's value. The addresses end
    // in 31.1, 31.2 and 31.3 for columns 0 to 2.
    for (int c = 0; c < serials.size(); ++c)
        entries << entry(test_ip("31.%1").arg(c + 1), serials[c], "", {{"P117", ids[c], "12", ids[c] == "12"}},
                         with_ref);
    DeviceDiffMatrixDialog m(entries, nullptr, true);
    const int row = m.row_of(Kind::Param, "P117");
    for (int c = 0; c < serials.size(); ++c) {
        const QTableWidgetItem *h = m.right_table()->horizontalHeaderItem(c);
        // Comparing contains() with the expected flag tests both directions: the mark must be
        // there for a duplicate and must be absent otherwise.
        QCOMPARE(h->text().contains(QStringLiteral("⚠ [")), sn_marked[c]);
        QCOMPARE(h->toolTip().contains(QStringLiteral("S/N en double")), sn_marked[c]);
        QCOMPARE(cell_text(m, row, c), ids[c]);
        QCOMPARE(m.right_table()->item(row, c)->toolTip().contains(QStringLiteral("ID BACnet en double")), id_marked[c]);
        // A duplicate overrides the result of the comparison, so even an id equal to the file's
        // has the differing colour.
        if (id_marked[c])
            QCOMPARE(cell_bg(m, row, c), DIVERGE);
    }
}

// The calendar and time-program headings stay when there is no line under them.
void TestNetMatrix::empty_calendar_heading()
{
    DeviceDiffMatrixDialog m({entry(test_ip("32.1"), "1", "", {{"P01", "1", "1", true}}, true)}, nullptr, true);
    QCOMPARE(row_keys(m), (QStringList{"#PARAMÈTRES", "P01", "#CALENDRIER", "#PROGRAMME HORAIRE"}));
}

// Follows one parameter from the double-click to the controller's flash, with a failed write in
// between. A successful write changes the cell and makes the controller pending; a failed one
// changes neither; storing empties the pending set again.
void TestNetMatrix::parameter_edit_and_store()
{
    SimFleet fleet;
    SimController &a = fleet.add(test_ip("33.1"), 1);
    SimController &b = fleet.add(test_ip("33.2"), 2);
    QVERIFY(fleet.ok());
    const ParamRow &scaled = scaled_row();
    DeviceDiffMatrixDialog m(reference_entries(test_ip("33.1"), test_ip("33.2")), nullptr, true);
    m.resize(1000, 600);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const int p = m.row_of(Kind::Param, scaled.code);
    // Taken from the row's own minimum, so the value follows the parameter table if its range is
    // changed.
    const double target = *scaled.min + 3;
    auto seen = answer_modal([target](QWidget *w) {
        auto *d = qobject_cast<ParamEditDialog *>(w);
        if (!d || !d->spin())
            return false;
        d->spin()->setValue(target);
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        return true;
    });
    double_click(m.right_table(), p, 1);
    QTRY_VERIFY(seen->found);
    QVERIFY(seen->answered);
    QCOMPARE(seen->title, "Modifier " + scaled.code);
    // The controller keeps this parameter in tenths: a target of 8.0 has to arrive as 80. Rounding
    // keeps a product just under a whole number from being cut to the one below.
    QTRY_COMPARE(b.parameter(scaled.conn), std::optional<quint16>(quint16(std::nearbyint(target * 10))));
    QCOMPARE(cell_text(m, p, 1), format_fixed(target, 1) + " °C");
    // The target depends on the table and may happen to equal the file's 20.0: with a minimum of
    // 17 it would, and the cell would then have to agree.
    QCOMPARE(cell_bg(m, p, 1), target == 20.0 ? AGREE : DIVERGE);
    QCOMPARE(m.pending_ips(), QSet<QString>{test_ip("33.2")});
    QVERIFY(m.banner()->isVisible());
    QCOMPARE(m.banner()->text(), QStringLiteral("⚠️  Modifications non sauvegardées (1 contrôleur)"));
    QVERIFY(m.store_button()->isEnabled());
    // The first controller must see no parameter write, which shows that the edit went to the
    // clicked column only.
    QVERIFY(a.count_requests(SimMatch{CMD_WRITE, OBJ_PARAMETER, std::nullopt}) == 0);

    // A silent controller: the warning, and the cell stays.
    b.add_fault(SimFault::silence(SimMatch{CMD_WRITE, OBJ_PARAMETER, std::nullopt}));
    auto edit = answer_modal([](QWidget *w) {
        auto *d = qobject_cast<ParamEditDialog *>(w);
        if (!d)
            return false;
        d->spin()->setValue(d->spin()->value() + 1);
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        return true;
    });
    // Allows ten seconds, because the warning comes only after the write has given up on a reply.
    auto warning = answer_message_box(QMessageBox::Ok, 10000);
    const QString before = cell_text(m, p, 1);
    double_click(m.right_table(), p, 1);
    QTRY_VERIFY(warning->found);
    QCOMPARE(warning->title, QStringLiteral("Écriture échouée"));
    QCOMPARE(warning->text, "Écriture de " + scaled.code + " sur " + test_ip("33.2") + " :\nPas de réponse du contrôleur.");
    QCOMPARE(cell_text(m, p, 1), before);
    b.clear_faults();

    QTest::mouseClick(m.store_button(), Qt::LeftButton);
    // The edit alone reached only the working value; after storing, flash must hold the same
    // number. The controller was still pending from the first edit, as the failed second one did
    // not clear it.
    QCOMPARE(b.flash_parameter(scaled.conn), b.parameter(scaled.conn));
    QVERIFY(m.pending_ips().isEmpty());
    QVERIFY(m.banner()->isHidden());
    QVERIFY(!m.store_button()->isEnabled());
    QCOMPARE(m.store_button()->text(), QStringLiteral("💾  Enregistrer"));
}

// An address is held in two 16-bit parameters but edited as one text in one row, whose key joins
// both codes with a dash.
void TestNetMatrix::ip_edit()
{
    SimFleet fleet;
    fleet.add(test_ip("34.1"), 1);
    SimController &b = fleet.add(test_ip("34.2"), 2);
    QVERIFY(fleet.ok());
    const ParamRow &lsb = lsb_row();
    const ParamRow &msb = row_of(lsb.ip_peer);
    DeviceDiffMatrixDialog m(reference_entries(test_ip("34.1"), test_ip("34.2")), nullptr, true);
    m.resize(1000, 600);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const int p = m.row_of(Kind::Param, lsb.code + "-" + msb.code);

    // A malformed address keeps the dialog open; then a valid one with leading zeros.
    std::shared_ptr<ModalSeen> error_box;
    // The outer handler works inside the address dialog, and the error box opens on top of it.
    // That box therefore needs its own handler, set up just before the click that brings it up.
    auto seen = answer_modal([&error_box](QWidget *w) {
        auto *d = qobject_cast<_IpEditDialog *>(w);
        if (!d)
            return false;
        d->field()->setText("192.168.1");
        error_box = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        // If the dialog had accepted the malformed text, it would be closed by now; returning
        // false then leaves the edit unanswered and the test fails.
        if (!d->isVisible())
            return false;
        d->field()->clear();
        QTest::keyClicks(d->field(), "192.168.001.010");
        QTest::keyClick(d->field(), Qt::Key_Return);
        return true;
    });
    double_click(m.right_table(), p, 1);
    QTRY_VERIFY(seen->found);
    QVERIFY(seen->answered);
    QCOMPARE(seen->title, "Modifier " + lsb.code + "-" + msb.code + " — " + test_ip("34.2"));
    QVERIFY(error_box && error_box->found);
    QCOMPARE(error_box->text, QStringLiteral("Format attendu : A.B.C.D  (ex: 192.168.1.10)"));
    // Each half packs two octets, the higher one first: 1 * 256 + 10 = 266 for "1.10", and 192 *
    // 256 + 168 = 49320 for "192.168".
    QCOMPARE(b.parameter(lsb.conn), std::optional<quint16>(266));
    QCOMPARE(b.parameter(msb.conn), std::optional<quint16>(49320));
    // The leading zeros typed as "001.010" are gone: the cell shows the normal form, which also
    // makes it equal to the file's text.
    QCOMPARE(cell_text(m, p, 1), QStringLiteral("192.168.1.10"));
    QCOMPARE(cell_bg(m, p, 1), AGREE);
    QCOMPARE(m.pending_ips(), QSet<QString>{test_ip("34.2")});

    // The result is a variant that holds a text on failure. Had the address been accepted,
    // std::get would throw and the test would fail. An octet that is no number gets the range
    // message, not the format one.
    QCOMPARE(std::get<QString>(_IpEditDialog::parse("1.2.3.256")), QStringLiteral("Chaque octet doit être entre 0 et 255."));
    QCOMPARE(std::get<QString>(_IpEditDialog::parse("1.2.x.4")), QStringLiteral("Chaque octet doit être entre 0 et 255."));
}

// The second half of an address gets no reply. The controller must not be left with a mix of the
// old and the new address, so the low half has to be 267 at the end, and neither the cell nor the
// pending set may change.
void TestNetMatrix::ip_edit_half_written_is_put_back()
{
    SimFleet fleet;
    fleet.add(test_ip("35.1"), 1);
    SimController &b = fleet.add(test_ip("35.2"), 2);
    QVERIFY(fleet.ok());
    const ParamRow &lsb = lsb_row();
    const ParamRow &msb = row_of(lsb.ip_peer);
    b.set_parameter(lsb.conn, 1 * 256 + 11);
    // Only the high half is silent; a write to the low half is still answered.
    b.add_fault(SimFault::silence(SimMatch{CMD_WRITE, OBJ_PARAMETER, msb.conn}));
    DeviceDiffMatrixDialog m(reference_entries(test_ip("35.1"), test_ip("35.2")), nullptr, true);
    const int p = m.row_of(Kind::Param, lsb.code + "-" + msb.code);
    auto seen = answer_modal([](QWidget *w) {
        auto *d = qobject_cast<_IpEditDialog *>(w);
        if (!d)
            return false;
        d->field()->setText("10.0.5.6");
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        return true;
    });
    auto warning = answer_message_box(QMessageBox::Ok, 10000);
    // Called directly, so the window need not be shown. The call returns after the dialog has run,
    // which is why the answer can be checked at once.
    m._on_cell_double_clicked(p, 1);
    QVERIFY(seen->answered);
    QTRY_VERIFY(warning->found);
    QCOMPARE(warning->title, QStringLiteral("Erreur écriture"));
    QVERIFY(warning->text.startsWith(QStringLiteral("Pas de réponse (MSB).")));
    QCOMPARE(b.parameter(lsb.conn), std::optional<quint16>(1 * 256 + 11));  // put back
    QCOMPARE(cell_text(m, p, 1), QStringLiteral("192.168.1.11"));
    QVERIFY(m.pending_ips().isEmpty());
}

// After the warning the keyboard is on the address again, its text selected
// for typing over, not on the button that was clicked.
void TestNetMatrix::ip_edit_error_gives_the_field_back_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");
    QTest::newRow("three octets") << "192.168.1"
                                  << "Format attendu : A.B.C.D  (ex: 192.168.1.10)";
    QTest::newRow("octet above 255") << "192.168.1.256"
                                     << "Chaque octet doit être entre 0 et 255.";
}

void TestNetMatrix::ip_edit_error_gives_the_field_back()
{
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    _IpEditDialog d(QStringLiteral("P111-P112"), test_ip("34.9"), QStringLiteral("Adresse IP"), QStringLiteral("192.168.1.10"));
    // Shown without exec(), so the test goes on running beside the open dialog.
    d.setModal(false);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // A widget gets the keyboard focus only in the active window, and a test window is not sure to
    // become active by itself.
    QApplication::setActiveWindow(&d);
    d.field()->setText(typed);
    auto box = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(d.ok_button(), Qt::LeftButton);
    QVERIFY(box->found);
    QCOMPARE(box->text, warning);
    QVERIFY(d.isVisible());
    // As the desktop does once the box has gone: the dialog is active again.
    QApplication::setActiveWindow(&d);
    // Used for the failure message only: names the class and object that have the focus instead,
    // or "none".
    const auto focus_name = [] {
        QWidget *f = QApplication::focusWidget();
        return f ? QString::fromLatin1(f->metaObject()->className()) + QLatin1Char(' ') + f->objectName() : QStringLiteral("none");
    };
    // Retried, since the focus may come back only when the event loop has run.
    QTRY_VERIFY2(QApplication::focusWidget() == d.field(), qPrintable(QStringLiteral("focus on ") + focus_name()));
    // The whole text is selected and unchanged, so the next key replaces it and nothing typed has
    // been lost.
    QCOMPARE(d.field()->selectedText(), typed);
}

// Clicks that come while an edit's write holds the matrix are dropped: the
// cell takes no second edit and the controller gets the one write.
void TestNetMatrix::clicks_while_a_write_runs_data()
{
    // The second column is the number of requests one complete edit needs; an address takes two,
    // one for each half.
    QTest::addColumn<QString>("edit");  // "param", "ip", "exception"
    QTest::addColumn<int>("writes");
    QTest::newRow("parameter") << "param" << 1;
    QTest::newRow("IP address, two halves") << "ip" << 2;
    QTest::newRow("calendar exception") << "exception" << 1;
}

// The reply is held back while three more double-clicks are queued on the same cell. The count of
// writes is checked twice, right after the edit and again once the queue has been worked off,
// because a late click could still start something then.
void TestNetMatrix::clicks_while_a_write_runs()
{
    QFETCH(QString, edit);
    QFETCH(int, writes);
    SimFleet fleet;
    fleet.add(test_ip("39.1"), 1);
    SimController &b = fleet.add(test_ip("39.2"), 2);
    QVERIFY(fleet.ok());
    // The controller starts with no exceptions, in line with the missing 1 May line that the
    // calendar case is going to add.
    b.set_calendar({});
    DeviceDiffMatrixDialog m(reference_entries(test_ip("39.1"), test_ip("39.2")), nullptr, true);
    m.resize(1000, 600);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const ParamRow &scaled = scaled_row();
    const QString pair = lsb_row().code + "-" + lsb_row().ip_peer;
    const QString may = _fmt_exception(exception_on(1, 5, 1));
    const int row = edit == "param" ? m.row_of(Kind::Param, scaled.code)
                    : edit == "ip"  ? m.row_of(Kind::Param, pair)
                                    : m.row_of(Kind::Calendar, may);
    // An exception is added with a command, not with a parameter write, so this case has to hold
    // and count another kind of request.
    const SimMatch write = edit == "exception" ? SimMatch{CMD_COMMAND, OBJ_CALENDAR, std::nullopt}
                                               : SimMatch{CMD_WRITE, OBJ_PARAMETER, std::nullopt};
    b.add_fault(SimFault::hold(write, 1));
    // ClicksDuringWrite posts as soon as it counts a matching request. One left over from before
    // would set it off too early, and it would also spoil the totals below.
    b.clear_requests();
    QTableWidgetItem *item = m.right_table()->item(row, 1);
    m.right_table()->scrollToItem(item);
    const QPoint at = m.right_table()->visualItemRect(item).center();
    const QString before = item->text();

    std::unique_ptr<ClicksDuringWrite> clicks;
    // One handler serves all three cases by finding out which window came up: the number dialog,
    // the address dialog or the question box. Any other window gives no button and is not
    // answered.
    auto first = answer_modal([&](QWidget *w) {
        QAbstractButton *ok = nullptr;
        if (auto *d = qobject_cast<ParamEditDialog *>(w); d && d->spin()) {
            d->spin()->setValue(*scaled.min + 3);
            ok = d->ok_button();
        } else if (auto *d = qobject_cast<_IpEditDialog *>(w)) {
            d->field()->setText("192.168.1.20");
            ok = d->ok_button();
        } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
            ok = box->button(QMessageBox::Yes);
        }
        if (!ok)
            return false;
        // Must exist before OK is clicked: that click blocks this thread in the write until the
        // worker lets the reply go. Created afterwards, nothing would release it.
        clicks = std::make_unique<ClicksDuringWrite>(b, write, m.right_table(), at);
        QTest::mouseClick(ok, Qt::LeftButton);
        return true;
    });
    double_click(m.right_table(), row, 1);
    QVERIFY(first->answered);
    // Without this check the test could pass with no clicks queued at all.
    QVERIFY(clicks && clicks->posted());
    QCOMPARE(b.count_requests(write), writes);
    QCOMPARE(m.pending_ips(), QSet<QString>{test_ip("39.2")});
    // What queued meanwhile is handled now; none of it may open an edit.
    {
        // Should a queued click open an edit, its modal loop would block processEvents. The
        // rejecter closes the window, so the test fails with the title instead of hanging.
        ModalRejecter opened;
        QCoreApplication::processEvents();
        QVERIFY2(opened.titles.isEmpty(), qPrintable("opened: " + opened.titles.join(", ")));
    }
    QCOMPARE(b.count_requests(write), writes);

    // Afterwards the cell takes a new double-click.
    auto later = answer_modal([](QWidget *) { return true; });
    double_click(m.right_table(), row, 1);
    QVERIFY(later->found);
}

// A double-click on a calendar cell can only add the row's exception. The three outcomes are tried
// in turn: already there, refused, and accepted with a write.
void TestNetMatrix::calendar_add()
{
    SimFleet fleet;
    fleet.add(test_ip("36.1"), 1);
    SimController &b = fleet.add(test_ip("36.2"), 2);
    QVERIFY(fleet.ok());
    b.set_calendar({});
    DeviceDiffMatrixDialog m(reference_entries(test_ip("36.1"), test_ip("36.2")), nullptr, true);
    const int r_may = m.row_of(Kind::Calendar, _fmt_exception(exception_on(1, 5, 1)));
    const int r_sept = m.row_of(Kind::Calendar, _fmt_exception(exception_on(9, 9, 2)));

    // Already on the controller: only told so.
    auto info = answer_message_box(QMessageBox::Ok);
    m._on_cell_double_clicked(r_may, 0);
    QVERIFY(info->found);
    QCOMPARE(info->title, QStringLiteral("Exception déjà présente"));
    QCOMPARE(info->text, QStringLiteral("Cette exception est déjà présente sur ") + test_ip("36.1") + QStringLiteral("."));

    // No: nothing written.
    auto no = answer_message_box(QMessageBox::No);
    m._on_cell_double_clicked(r_may, 1);
    QVERIFY(no->found);
    QCOMPARE(no->title, QStringLiteral("Ajouter l'exception"));
    // Read from the simulated controller, not from the cell, so a write made in spite of "No"
    // would be found.
    QVERIFY(b.calendar().isEmpty());

    auto yes = answer_message_box(QMessageBox::Yes);
    m._on_cell_double_clicked(r_may, 1);
    QVERIFY(yes->found);
    QCOMPARE(b.calendar().size(), 1);
    // The text row is turned back into a full record: the day and mode come from the file's
    // exception for 1 May.
    QCOMPARE(int(b.calendar().front().start_day), 1);
    QCOMPARE(int(b.calendar().front().mode), 1);
    QCOMPARE(cell_text(m, r_may, 1), QStringLiteral("✓"));
    QCOMPARE(cell_bg(m, r_may, 1), AGREE);
    QCOMPARE(m.pending_ips(), QSet<QString>{test_ip("36.2")});

    // A line the reference lacks, added to the first controller: "＋".
    auto yes2 = answer_message_box(QMessageBox::Yes);
    m._on_cell_double_clicked(r_sept, 0);
    QVERIFY(yes2->found);
    QCOMPARE(cell_text(m, r_sept, 0), QStringLiteral("＋"));
    QCOMPARE(cell_bg(m, r_sept, 0), DIVERGE);
    QCOMPARE(m.pending_ips().size(), 2);
    // With two controllers pending, the noun takes its plural; the other tests cover the singular.
    QCOMPARE(m.banner()->text(), QStringLiteral("⚠️  Modifications non sauvegardées (2 contrôleurs)"));
}

// Of two pending controllers one does not answer the store. It has to be named in the warning and
// stay pending, while the other is cleared.
void TestNetMatrix::store_reports_failures_in_text_order()
{
    SimFleet fleet;
    SimController &a = fleet.add(test_ip("37.10"), 1);
    SimController &b = fleet.add(test_ip("37.9"), 2);
    QVERIFY(fleet.ok());
    // Only the store request goes unanswered, so adding the exception to this controller still
    // works.
    b.add_fault(SimFault::silence(SimMatch{CMD_WRITE, OBJ_STORE, std::nullopt}));
    const QList<ParamCompareRow> rows{{"P01", "1", "1", true}};
    // Two controllers made pending by adding an exception to each.
    CalendarExceptions one{exception_on(3, 3, 2)};
    // The third controller is not edited and has no simulator behind it. It is not pending, so the
    // warning must not name it.
    DeviceDiffMatrixDialog m2({entry(test_ip("37.9"), "2", "", rows, true, {}, one),
                               entry(test_ip("37.10"), "1", "", rows, true, {}, one),
                               entry(test_ip("37.11"), "3", "", rows, true, {}, one)},
                              nullptr, true);
    const int r = m2.row_of(Kind::Calendar, _fmt_exception(one.front()));
    for (int c : {0, 1}) {
        auto yes = answer_message_box(QMessageBox::Yes);
        m2._on_cell_double_clicked(r, c);
        QVERIFY(yes->found);
    }
    QCOMPARE(m2.pending_ips().size(), 2);
    // The additions left requests behind. After clearing, the first entry of each list belongs to
    // the store run, and that is what the time check below needs.
    a.clear_requests();
    b.clear_requests();
    auto warning = answer_message_box(QMessageBox::Ok, 10000);
    QTest::mouseClick(m2.store_button(), Qt::LeftButton);
    QVERIFY(warning->found);
    QCOMPARE(warning->title, QStringLiteral("Enregistrement"));
    QCOMPARE(warning->text, QStringLiteral("Certains contrôleurs n'ont pas répondu à l'enregistrement :\n\n") + test_ip("37.9")
                                + QStringLiteral(" : pas de réponse\n\nL'enregistrement a peut-être été exécuté ; ces "
                                                 "contrôleurs restent à enregistrer."));
    QCOMPARE(m2.pending_ips(), QSet<QString>{test_ip("37.9")});
    QCOMPARE(m2.banner()->text(), QStringLiteral("⚠️  Modifications non sauvegardées (1 contrôleur)"));
    // ".37.10" sorts before ".37.9" as text.
    QVERIFY(!a.requests().isEmpty() && !b.requests().isEmpty());
    // 37.9 has the first column and was edited first, so neither of these orders can explain the
    // result. Equal times are accepted.
    QVERIFY(a.requests().front().at_ms <= b.requests().front().at_ms);
}

// Compares the report byte for byte, then exports again to a path that cannot be opened.
void TestNetMatrix::csv_report()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The quote in this value and the semicolon in the description below each force a quoted
    // field: a"b has to come out as "a""b".
    const QList<ParamCompareRow> rows{{"P01", "a\"b", "1", false}};
    const CalendarExceptions cal{exception_on(3, 3, 2)};
    DeviceDiffMatrixDialog m({entry(test_ip("38.1"), "0A", "Salle; 3", rows, true, cal, cal)}, nullptr, true);
    QString asked_title, asked_name;
    const QString path = dir.filePath("r.csv");
    // Stands in for the file dialog: notes the title and the suggested name, then returns the path
    // to write to.
    m._ask_save_name = [&](const QString &t, const QString &n, const QString &) {
        asked_title = t;
        asked_name = n;
        return path;
    };
    auto info = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(m.report_button(), Qt::LeftButton);
    QVERIFY(info->found);
    QCOMPARE(info->title, QStringLiteral("Export terminé"));
    QCOMPARE(info->text, "Rapport enregistré :\n" + path);
    QCOMPARE(asked_title, QStringLiteral("Exporter le rapport"));
    QVERIFY(QRegularExpression("^orvela3_diff_\\d{8}_\\d{4}\\.csv$").match(asked_name).hasMatch());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString line = _fmt_exception(cal.front());
    // The three leading bytes are the UTF-8 mark, added after the conversion as they are not text.
    // Every line names its section in the first field, so the empty time program leaves no line at
    // all. The three-argument arg() fills all places in one pass, so a "%" in a title cannot be
    // taken for another place.
    const QByteArray expected = "\xEF\xBB\xBF" + QStringLiteral("Section;Élément;Fichier;\"%3 [0A] Salle; 3\"\r\n"
                                                                "PARAMÈTRES;P01 — %1;1;\"a\"\"b\"\r\n"
                                                                "CALENDRIER;%2;✓;✓\r\n")
                                                     .arg(PARAM_CONFIG.find("P01")->title, line, test_ip("38.1"))
                                                     .toUtf8();
    QCOMPARE(f.readAll(), expected);

    auto failure = answer_message_box(QMessageBox::Ok);
    // The directory does not exist, so the file cannot be created, and the export must say so in a
    // box.
    m._ask_save_name = [&](const QString &, const QString &, const QString &) { return dir.filePath("no/such/r.csv"); };
    QTest::mouseClick(m.report_button(), Qt::LeftButton);
    QVERIFY(failure->found);
    QCOMPARE(failure->title, QStringLiteral("Export impossible"));
}

// Checks only that the window can be shown. With NETCONFIG_GRAB set, it also saves a picture for
// looking at by eye.
void TestNetMatrix::look()
{
    DeviceDiffMatrixDialog m(reference_entries(test_ip("39.1"), test_ip("39.2")), nullptr, true);
    m.resize(1040, 560);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    if (qEnvironmentVariableIsSet("NETCONFIG_GRAB"))
        m.grab().save(grab_path(QStringLiteral("netconfig_matrix.png")));
}

ORVELA_TEST_MAIN(TestNetMatrix)
#include "tst_net_matrix.moc"
