// The matrix's writes whose reply comes late or never: a parameter, an
// address (two halves) and a calendar exception. The controller does the
// work at once and holds its reply back until the test lets it go: within
// the time-out, after it, or after the client's next request. The matrix
// shows what the controller holds, says what it read again, and a retried
// exception is never added twice.

#include "folder_test_main.h"
#include "configfile/config_texts.h"
#include "link/number_format.h"
#include "netconfig/net_config_matrix.h"
#include "params/qt_param_dialogs.h"
#include "shell/qt_utils.h"

#include "dvk_codes.h"
#include "message_box_helper.h"
#include "support_matrix_late.h"
#include "support_sim_fleet.h"
#include "test_addresses.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

using Kind = DeviceDiffMatrixDialog::RowKind;

// exception_add silences reads of this object to make the exception list unreadable.
constexpr int OBJ_CALENDAR_COUNT = 21;

const QString LATE_TITLE = QStringLiteral("Réponse tardive");
const QString NO_ANSWER = QStringLiteral("Pas de réponse du contrôleur.");

// A one-day exception, start and end on the same date. The file side of late_entries, the row
// lookup and the count of copies all start from this record, so a change here moves them together.
CalendarExceptionRecord may_day()
{
    CalendarExceptionRecord e;
    e.start_day = 1, e.start_month = 5, e.start_year = 25, e.start_weekday = 4;
    e.end_day = 1, e.end_month = 5, e.end_year = 25, e.end_weekday = 4;
    e.mode = 1;
    return e;
}

// Two controllers compared with a file; the second differs on the
// parameter and the address and lacks the file's exception.
QList<ToolDeviceEntry> late_entries(const QString &ip_a, const QString &ip_b, const QString &param_b, const QString &ip_text_b)
{
    const ParamRow &scaled = scaled_row();
    const ParamRow &lsb = lsb_row();
    // The two halves of an address share one matrix row, named by the LSB code, a hyphen and the
    // code of its peer. address_write builds the same string to find the row.
    const QString pair = lsb.code + "-" + lsb.ip_peer;
    const CalendarExceptions ref{may_day()};
    const QString ref_line = _fmt_exception(may_day());
    QList<ToolDeviceEntry> out;
    for (const QString &ip : {ip_a, ip_b}) {
        // The second controller is told apart by its address alone, so the two addresses must
        // differ.
        const bool second = ip == ip_b;
        ToolDeviceEntry e;
        e.ip = ip;
        e.sn = second ? "00000002" : "00000001";
        e.has_ref = true;
        const QString p = second ? param_b : QStringLiteral("20.0 °C");
        const QString a = second ? ip_text_b : QStringLiteral("192.168.1.10");
        // Each entry holds the code, the controller's text, the file's text and whether the two
        // are equal. A test that passes "20.0 °C" as param_b therefore gets a parameter row
        // without a difference on either controller.
        e.all_params = {{scaled.code, p, "20.0 °C", p == "20.0 °C"}, {pair, a, "192.168.1.10", a == "192.168.1.10"}};
        LineSetDiff cal;
        cal.file = {ref_line};
        cal.file_raw = ref;
        // Only the first controller gets the file's exception. The second keeps an empty device
        // list beside a filled file list, which is why its cell starts as ✗ in exception_add.
        if (!second) {
            cal.device = {ref_line};
            cal.device_raw = ref;
        }
        e.cal_diffs = cal;
        e.sched_diffs = LineSetDiff{};
        out << e;
    }
    return out;
}

// Sends press, release and double click to the viewport, where an item view takes its mouse
// events. The edit dialog and the boxes run inside these calls, so whatever answers them has to be
// set up before this is called.
void click_twice(QTableWidget *t, int row, int col)
{
    QTableWidgetItem *item = t->item(row, col);
    QVERIFY(item);
    // visualItemRect depends on the scroll position, so the scrolling has to come before the point
    // is computed.
    t->scrollToItem(item);
    const QPoint at = t->visualItemRect(item).center();
    QTest::mousePress(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
}

// Matches on the start date, the end day and month, and the mode; the weekdays take no part. Each
// match adds 1, so an exception added twice gives 2, which the callers' comparisons with 0 or 1
// reject.
int copies_of(const SimController &sim, const CalendarExceptionRecord &e)
{
    int n = 0;
    for (const SimCalendarException &x : sim.calendar())
        n += x.start_day == e.start_day && x.start_month == e.start_month && x.start_year == e.start_year
             && x.end_day == e.end_day && x.end_month == e.end_month && x.mode == e.mode;
    return n;
}

// A fleet of two and the matrix over it, shown.
struct Rig
{
    // The block picks the addresses: "41" gives test_ip("41.1") and test_ip("41.2"). The matrix is
    // not made here: each test first sets the controllers' values, then opens its own.
    explicit Rig(const QString &block)
        : ip_a(test_ip(block + ".1")), ip_b(test_ip(block + ".2")), a(fleet.add(ip_a, 1)), b(fleet.add(ip_b, 2))
    {
    }
    // Members are initialised in the order they are declared. The addresses must come before the
    // fleet's two add calls, and the fleet before the references that those calls return.
    QString ip_a, ip_b;
    SimFleet fleet;
    SimController &a;
    SimController &b;
};

}  // namespace

// Each test sets values on simulated controllers, opens the matrix on entries made by
// late_entries, plants a fault on one kind of request and then works the matrix by mouse. The
// reply holder and the box log live in an inner block around that action, so they exist before the
// first request goes out. Afterwards the test compares both sides: what the controller holds and
// how many writes it received, and what the cell, the boxes and the pending set say. The _data
// methods supply the rows, each run on a fresh Rig.
class TestNetMatrixLate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every data row, failed ones included. Waiting for the depth to come
    // back to 0 keeps a busy cursor left by one row from reaching the next.
    void cleanup() { QTRY_COMPARE(busy_cursor_depth(), 0); }
    void parameter_write_data();
    void parameter_write();
    void address_write_data();
    void address_write();
    void exception_add_data();
    void exception_add();
    void store_data();
    void store();
};

// A held write is done and only its answer is missing, so written is true in all the "hold" rows;
// a silenced write is not done at all. What the user is told depends on the read that follows the
// time-out: it finds the new value, finds the former one, or gets no answer either.
void TestNetMatrixLate::parameter_write_data()
{
    QTest::addColumn<QString>("fault");        // "hold", "silent", "silent, read silent"
    QTest::addColumn<QString>("release");      // where a held reply is let go
    QTest::addColumn<bool>("written");         // the controller holds the new value
    QTest::addColumn<QString>("title");        // the box, "" for none
    QTest::addColumn<QString>("answer");       // the box's line after the write's name
    QTest::addColumn<QString>("informative");  // "%1": the value the controller holds
    const QString late = QStringLiteral("Le contrôleur a répondu après le délai, mais la valeur a bien été écrite.");
    QTest::newRow("reply within the time-out") << "hold"
                                               << "in time" << true << ""
                                               << ""
                                               << "";
    QTest::newRow("reply after the time-out") << "hold"
                                              << "after the time-out" << true << LATE_TITLE << late
                                              << "Valeur relue sur le contrôleur : %1";
    QTest::newRow("reply after the next request") << "hold"
                                                  << "after the next request" << true << LATE_TITLE
                                                  << late << "Valeur relue sur le contrôleur : %1";
    QTest::newRow("no reply, not written") << "silent"
                                           << "" << false << "Écriture échouée" << NO_ANSWER
                                           << "Valeur relue sur le contrôleur : %1 (écriture non prise en compte).";
    // This text has no "%1": with the read silent too, there is no value to quote.
    QTest::newRow("no reply, nothing read again")
        << "silent, read silent"
        << "" << false << "Pas de réponse" << NO_ANSWER
        << "La relecture n'a pas répondu non plus : la valeur a peut-être été écrite. Relancez « Comparer » pour "
           "voir celle que garde le contrôleur.";
}

// Edits the second controller's cell through the real dialog while its write reply is held or
// lost, then checks that one write was sent and that the cell agrees with the controller. When the
// value was written, it goes on to store it and reads the flash.
void TestNetMatrixLate::parameter_write()
{
    QFETCH(QString, fault);
    QFETCH(QString, release);
    QFETCH(bool, written);
    QFETCH(QString, title);
    QFETCH(QString, answer);
    QFETCH(QString, informative);

    Rig rig(QStringLiteral("41"));
    QVERIFY(rig.fleet.ok());
    const ParamRow &scaled = scaled_row();
    // The row must have a minimum, as it is dereferenced unchecked. Both values are built from it
    // and lie one degree apart, so a write always changes something. With a minimum of 5, the
    // target is 8.0 and the former value 9.0, held by the controller as the words 80 and 90.
    const double target = *scaled.min + 3;
    const double former = target + 1;
    const QString target_text = format_fixed(target, 1) + " °C";
    const QString former_text = format_fixed(former, 1) + " °C";
    rig.b.set_parameter(scaled.conn, quint16(std::nearbyint(former * 10)));
    // The matrix starts from the same former value as the simulator, so an unwritten value must
    // leave both of them as they were.
    DeviceDiffMatrixDialog m(late_entries(rig.ip_a, rig.ip_b, former_text, "192.168.1.11"), nullptr, true);
    m.resize(1000, 600);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const int row = m.row_of(Kind::Param, scaled.code);

    const SimMatch write{CMD_WRITE, OBJ_PARAMETER, scaled.conn};
    const SimMatch read{CMD_READ, OBJ_PARAMETER, scaled.conn};
    if (fault == "hold")
        rig.b.add_fault(SimFault::hold(write, 1));
    else
        rig.b.add_fault(SimFault::silence(write, 1));
    // This fault is for the read that follows the lost write: with it unanswered, the matrix
    // cannot tell whether the value was written.
    if (fault == "silent, read silent")
        rig.b.add_fault(SimFault::silence(read));
    // The count further down must cover only what the double click causes.
    rig.b.clear_requests();
    {
        HeldReply held(m, rig.b, release, write, read);
        BoxLog boxes;
        // Set up before the double click, because the dialog opens inside it. The function answers
        // false for any window that is not a parameter dialog with a spin box, and true once it
        // has set the value and pressed OK.
        auto dialog = answer_modal([target](QWidget *w) {
            auto *d = qobject_cast<ParamEditDialog *>(w);
            if (!d || !d->spin())
                return false;
            d->spin()->setValue(target);
            QTest::mouseClick(d->ok_button(), Qt::LeftButton);
            return true;
        });
        click_twice(m.right_table(), row, 1);
        // If the dialog never opened, no box would come up either, and the row that expects none
        // would pass the next comparison.
        QVERIFY(dialog->answered);
        QCOMPARE(boxes.titles(), title.isEmpty() ? QStringList{} : QStringList{title});
        if (!title.isEmpty()) {
            QCOMPARE(boxes.last().text, "Écriture de " + scaled.code + " sur " + rig.ip_b + " :\n" + answer);
            const QString value = written ? target_text : former_text;
            // arg() is called only when there is a "%1" to fill, since Qt warns about an argument
            // without a place.
            QCOMPARE(boxes.last().informative, informative.contains("%1") ? informative.arg(value) : informative);
        }
    }
    // A reply still held goes out now, before the comparisons.
    rig.b.release_held();
    const quint16 expected = quint16(std::nearbyint((written ? target : former) * 10));
    QCOMPARE(rig.b.parameter(scaled.conn), std::optional<quint16>(expected));
    // A time-out must lead to a read, not to a second write.
    QCOMPARE(rig.b.count_requests(write), 1);
    QCOMPARE(m.right_table()->item(row, 1)->text(), written ? target_text : former_text);
    // Only a value known to be on the controller makes it pending; the banner follows the same
    // rule.
    QCOMPARE(m.pending_ips(), written ? QSet<QString>{rig.ip_b} : QSet<QString>{});
    QCOMPARE(m.banner()->isVisible(), written);
    if (written) {
        // What the list shows is what flash gets.
        rig.b.clear_faults();
        QTest::mouseClick(m.store_button(), Qt::LeftButton);
        QCOMPARE(rig.b.flash_parameter(scaled.conn), std::optional<quint16>(expected));
        QVERIFY(m.pending_ips().isEmpty());
    }
}

void TestNetMatrixLate::address_write_data()
{
    QTest::addColumn<QString>("half");     // the half whose reply is held or lost: "LSB", "MSB"
    QTest::addColumn<QString>("fault");    // "hold", "silent", "silent, read silent"
    QTest::addColumn<QString>("release");  // where a held reply is let go
    QTest::addColumn<QString>("held");     // the address the controller holds afterwards
    QTest::addColumn<QString>("shown");    // the cell afterwards
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QString>("title");  // the box, "" for none
    QTest::addColumn<QString>("text");
    const QString written = QStringLiteral("10.0.5.6"), former = QStringLiteral("192.168.1.11");
    const QString late = QStringLiteral("Le contrôleur a répondu après le délai (%1), mais la valeur relue montre "
                                        "qu'elle a bien été écrite.\nAdresse écrite : 10.0.5.6");
    const QString unknown = QStringLiteral("La relecture n'a pas répondu non plus : l'écriture a peut-être été "
                                           "exécutée. Relancez « Comparer » pour voir l'adresse que garde le "
                                           "contrôleur.");
    for (const QString half : {"LSB", "MSB"}) {
        const QByteArray h = half.toLatin1();
        // A reply in time is the same undisturbed write for either half, so one row covers it.
        if (half == "LSB")
            QTest::addRow("%s: reply within the time-out", h.data())
                << half << "hold"
                << "in time" << written << written << true << ""
                << "";
        QTest::addRow("%s: reply after the time-out", h.data())
            << half << "hold"
            << "after the time-out" << written << written << true << LATE_TITLE << late.arg(half);
        QTest::addRow("%s: reply after the next request", h.data())
            << half << "hold"
            << "after the next request" << written << written << true << LATE_TITLE
            << late.arg(half);
    }
    QTest::newRow("LSB: no reply, not written")
        << "LSB"
        << "silent"
        << "" << former << former << false << "Erreur écriture"
        << "Pas de réponse (LSB).\nValeur relue : l'adresse du contrôleur n'a pas été modifiée.";
    QTest::newRow("LSB: no reply, nothing read again") << "LSB"
                                                       << "silent, read silent"
                                                       << "" << former << former
                                                       << false << "Pas de réponse"
                                                       << "Pas de réponse (LSB).\n" + unknown;
    QTest::newRow("MSB: no reply, nothing read again")
        << "MSB"
        << "silent, read silent"
        << ""
        << "192.168.5.6" << former << false << "Pas de réponse"
        << "Pas de réponse (MSB).\n" + unknown + "\nL'adresse du contrôleur est peut-être incomplète.";
}

void TestNetMatrixLate::address_write()
{
    QFETCH(QString, half);
    QFETCH(QString, fault);
    QFETCH(QString, release);
    QFETCH(QString, held);
    QFETCH(QString, shown);
    QFETCH(bool, pending);
    QFETCH(QString, title);
    QFETCH(QString, text);

    Rig rig(QStringLiteral("42"));
    QVERIFY(rig.fleet.ok());
    const ParamRow &lsb = lsb_row();
    const ParamRow &msb = row_of(lsb.ip_peer);
    rig.b.set_parameter(lsb.conn, 1 * 256 + 11);
    rig.b.set_parameter(msb.conn, 192 * 256 + 168);
    DeviceDiffMatrixDialog m(late_entries(rig.ip_a, rig.ip_b, "20.0 °C", "192.168.1.11"), nullptr, true);
    m.resize(1000, 600);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const int row = m.row_of(Kind::Param, lsb.code + "-" + msb.code);

    // The fault, the read and the request count all follow the row's half; the other half is
    // answered normally.
    const int conn = half == "LSB" ? lsb.conn : msb.conn;
    const SimMatch write{CMD_WRITE, OBJ_PARAMETER, conn};
    const SimMatch read{CMD_READ, OBJ_PARAMETER, conn};
    if (fault == "hold")
        rig.b.add_fault(SimFault::hold(write, 1));
    else
        rig.b.add_fault(SimFault::silence(write, 1));
    if (fault == "silent, read silent")
        rig.b.add_fault(SimFault::silence(read));
    rig.b.clear_requests();
    {
        HeldReply late(m, rig.b, release, write, read);
        BoxLog boxes;
        auto dialog = answer_modal([](QWidget *w) {
            auto *d = qobject_cast<_IpEditDialog *>(w);
            if (!d)
                return false;
            d->field()->setText("10.0.5.6");
            QTest::mouseClick(d->ok_button(), Qt::LeftButton);
            return true;
        });
        click_twice(m.right_table(), row, 1);
        QVERIFY(dialog->answered);
        QCOMPARE(boxes.titles(), title.isEmpty() ? QStringList{} : QStringList{title});
        if (!title.isEmpty())
            QCOMPARE(boxes.last().text, text);
    }
    rig.b.release_held();
    const auto o = std::get<std::array<int, 4>>(_IpEditDialog::parse(held));
    QCOMPARE(rig.b.parameter(lsb.conn), std::optional<quint16>(quint16(o[2] * 256 + o[3])));
    QCOMPARE(rig.b.parameter(msb.conn), std::optional<quint16>(quint16(o[0] * 256 + o[1])));
    QCOMPARE(rig.b.count_requests(write), 1);
    QCOMPARE(m.right_table()->item(row, 1)->text(), shown);
    QCOMPARE(m.pending_ips(), pending ? QSet<QString>{rig.ip_b} : QSet<QString>{});
}

// Each row describes two tries. The added column is what the controller holds after the first,
// shown is what the matrix could confirm; they differ when the list could not be read. The retry
// column then follows: the question again if the list lacks the exception, "Exception déjà
// présente" if it has it, "Liste non relue" if it still cannot be read.
void TestNetMatrixLate::exception_add_data()
{
    QTest::addColumn<QString>("fault");    // "hold", "silent", "hold, list silent"
    QTest::addColumn<QString>("release");  // where a held reply is let go
    QTest::addColumn<bool>("added");       // the first try left the exception on the controller
    QTest::addColumn<bool>("shown");       // the cell shows it there after the first try
    QTest::addColumn<QString>("title");    // the first try's last box, after the question
    QTest::addColumn<QString>("informative");
    QTest::addColumn<bool>("list_again");    // the list is still unread on the second try
    QTest::addColumn<QStringList>("retry");  // the boxes of a second try
    const QString asked = QStringLiteral("Ajouter l'exception");
    const QString present = QStringLiteral("Exception déjà présente");
    QTest::newRow("reply within the time-out") << "hold"
                                               << "in time" << true << true << ""
                                               << ""
                                               << false << QStringList{present};
    QTest::newRow("reply after the time-out") << "hold"
                                              << "after the time-out" << true << true << LATE_TITLE
                                              << "Liste des exceptions relue sur le contrôleur : l'exception y est."
                                              << false << QStringList{present};
    QTest::newRow("reply after the next request")
        << "hold"
        << "after the next request" << true << true << LATE_TITLE
        << "Liste des exceptions relue sur le contrôleur : l'exception y est." << false << QStringList{present};
    QTest::newRow("no reply, not added") << "silent"
                                         << "" << false << false << "Écriture échouée"
                                         << "Liste des exceptions relue sur le contrôleur : l'exception n'y est pas."
                                         << false << QStringList{asked};
    // Done, but neither answered nor read: the second try reads the list
    // before it writes, and finds it there.
    QTest::newRow("no reply, list not read") << "hold, list silent"
                                             << "" << true << false << "Pas de réponse"
                                             << "La liste des exceptions n'a pas pu être relue : l'exception a "
                                                "peut-être été ajoutée. Elle sera relue avant tout nouvel ajout sur "
                                                "ce contrôleur."
                                             << false << QStringList{present};
    // Same first try as the row above, but the list stays silent for the second. With no way to
    // know, the matrix must refuse to add rather than risk a copy.
    QTest::newRow("no reply, list not read, twice")
        << "hold, list silent"
        << "" << true << false << "Pas de réponse"
        << "La liste des exceptions n'a pas pu être relue : l'exception a peut-être été ajoutée. Elle sera relue "
           "avant tout nouvel ajout sur ce contrôleur."
        << true << QStringList{"Liste non relue"};
}

// Adds the file's exception to the second controller by a double click, then does the same again
// once the faults are cleared. Unlike a parameter write, repeating this command could leave two
// entries, so copies are counted after each try.
void TestNetMatrixLate::exception_add()
{
    QFETCH(QString, fault);
    QFETCH(QString, release);
    QFETCH(bool, added);
    QFETCH(bool, shown);
    QFETCH(QString, title);
    QFETCH(QString, informative);
    QFETCH(bool, list_again);
    QFETCH(QStringList, retry);

    Rig rig(QStringLiteral("43"));
    QVERIFY(rig.fleet.ok());
    // An empty calendar agrees with the empty device list that late_entries gives the second
    // controller.
    rig.b.set_calendar({});
    DeviceDiffMatrixDialog m(late_entries(rig.ip_a, rig.ip_b, "20.0 °C", "192.168.1.11"), nullptr, true);
    m.resize(1000, 600);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const int row = m.row_of(Kind::Calendar, _fmt_exception(may_day()));
    QCOMPARE(m.right_table()->item(row, 1)->text(), QStringLiteral("✗"));

    const SimMatch write{CMD_COMMAND, OBJ_CALENDAR, std::nullopt};
    const SimMatch list{CMD_READ, OBJ_CALENDAR_COUNT, std::nullopt};
    // Both "hold" and "hold, list silent" do the addition and keep the answer back; only plain
    // "silent" leaves it undone.
    if (fault.startsWith("hold"))
        rig.b.add_fault(SimFault::hold(write, 1));
    else
        rig.b.add_fault(SimFault::silence(write, 1));
    if (fault == "hold, list silent")
        rig.b.add_fault(SimFault::silence(list));
    rig.b.clear_requests();
    const QString asked = QStringLiteral("Ajouter l'exception");
    {
        HeldReply late(m, rig.b, release, write, list);
        // The question is answered Yes, so any addition that is missing later was not stopped by
        // the user.
        BoxLog boxes({{asked, QMessageBox::Yes}});
        click_twice(m.right_table(), row, 1);
        // The question always comes first; a row with an empty title expects nothing after it.
        const QStringList titles = title.isEmpty() ? QStringList{asked} : QStringList{asked, title};
        QCOMPARE(boxes.titles(), titles);
        if (!title.isEmpty()) {
            QCOMPARE(boxes.last().text, "Ajout de l'exception sur " + rig.ip_b + " :\n"
                                            + (title == LATE_TITLE ? QStringLiteral("Le contrôleur a répondu après le "
                                                                                    "délai, mais l'exception a bien été "
                                                                                    "ajoutée.")
                                                                   : NO_ANSWER));
            QCOMPARE(boxes.last().informative, informative);
        }
    }
    rig.b.release_held();
    QCOMPARE(rig.b.count_requests(write), 1);
    QCOMPARE(copies_of(rig.b, may_day()), added ? 1 : 0);
    // The cell follows what was confirmed, not what was done: in the rows with an unread list the
    // controller holds one copy and the cell still says ✗.
    QCOMPARE(m.right_table()->item(row, 1)->text(), shown ? QStringLiteral("✓") : QStringLiteral("✗"));
    QCOMPARE(m.pending_ips(), shown ? QSet<QString>{rig.ip_b} : QSet<QString>{});

    // The user tries again: never a second copy.
    rig.b.clear_faults();
    // Clearing the faults made the list readable again, so the row that wants it unread has to
    // silence it anew.
    if (list_again)
        rig.b.add_fault(SimFault::silence(list));
    {
        BoxLog boxes({{asked, QMessageBox::Yes}});
        click_twice(m.right_table(), row, 1);
        QCOMPARE(boxes.titles(), retry);
    }
    // Requests were not cleared between the tries, so this is the total of both. It is 2 only
    // where the first try added nothing and the second could see that; in the other rows the
    // second try must send no addition.
    QCOMPARE(rig.b.count_requests(write), list_again || added ? 1 : 2);
    QCOMPARE(copies_of(rig.b, may_day()), 1);
    // With the list still unread, the second try confirms nothing, so the cell and the pending set
    // stay as the first try left them.
    QCOMPARE(m.right_table()->item(row, 1)->text(), list_again ? QStringLiteral("✗") : QStringLiteral("✓"));
    QCOMPARE(m.pending_ips(), list_again ? QSet<QString>{} : QSet<QString>{rig.ip_b});
}

// The two flags are independent. In the late rows both are true: the flash has the new value, yet
// the controller is still pending. Only a reply in time clears it.
void TestNetMatrixLate::store_data()
{
    QTest::addColumn<QString>("fault");    // on the first controller's store: "hold", "silent"
    QTest::addColumn<QString>("release");  // where a held reply is let go
    QTest::addColumn<bool>("stored");      // its flash holds the new value
    QTest::addColumn<bool>("pending");     // it is still to be stored
    QTest::newRow("reply within the time-out") << "hold"
                                               << "in time" << true << false;
    QTest::newRow("reply after the time-out") << "hold"
                                              << "after the time-out" << true << true;
    QTest::newRow("reply after the next request") << "hold"
                                                  << "after the next request" << true << true;
    QTest::newRow("no reply") << "silent"
                              << "" << false << true;
}

// Nothing reads a store back: without an answer it may have been done, and
// the controller stays to be stored.
void TestNetMatrixLate::store()
{
    QFETCH(QString, fault);
    QFETCH(QString, release);
    QFETCH(bool, stored);
    QFETCH(bool, pending);

    Rig rig(QStringLiteral("45"));
    QVERIFY(rig.fleet.ok());
    const ParamRow &scaled = scaled_row();
    const double target = *scaled.min + 3;
    // The controller holds tenths of a degree, so the + 10 below starts both controllers one
    // degree above the target. A target of 8.0 is the word 80, and they start at 90.
    const quint16 word = quint16(std::nearbyint(target * 10));
    rig.a.set_parameter(scaled.conn, word + 10);
    rig.b.set_parameter(scaled.conn, word + 10);
    DeviceDiffMatrixDialog m(late_entries(rig.ip_a, rig.ip_b, "20.0 °C", "192.168.1.11"), nullptr, true);
    m.resize(1000, 600);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const int row = m.row_of(Kind::Param, scaled.code);
    // A store covers only pending controllers, so the same value is first written to both, one
    // column each. Every double click opens its own dialog and needs its own answer.
    for (int column : {0, 1}) {
        auto dialog = answer_modal([target](QWidget *w) {
            auto *d = qobject_cast<ParamEditDialog *>(w);
            if (!d || !d->spin())
                return false;
            d->spin()->setValue(target);
            QTest::mouseClick(d->ok_button(), Qt::LeftButton);
            return true;
        });
        click_twice(m.right_table(), row, column);
        QVERIFY(dialog->answered);
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(m.pending_ips(), (QSet<QString>{rig.ip_a, rig.ip_b}));

    // The first in text order is held back; the second answers.
    QVERIFY(rig.ip_a < rig.ip_b);
    const SimMatch store{CMD_WRITE, OBJ_STORE, std::nullopt};
    // Taken after the writes and before the store. The check below it proves that a write alone
    // does not reach flash; without it, finding the new word there later would prove nothing.
    const auto flash_before = rig.a.flash_parameter(scaled.conn);
    QVERIFY(flash_before != std::optional<quint16>(word));
    rig.a.add_fault(fault == "hold" ? SimFault::hold(store, 1) : SimFault::silence(store, 1));
    rig.a.clear_requests();
    rig.b.clear_requests();
    {
        // No read follows a store, so the store match is given in both places, and the second
        // controller is passed as well because the next request goes to it.
        HeldReply held(m, rig.a, release, store, store, &rig.b);
        BoxLog boxes;
        QTest::mouseClick(m.store_button(), Qt::LeftButton);
        // Only the first controller is named in the box: the second has answered and must not be
        // listed.
        if (pending) {
            QCOMPARE(boxes.titles(), QStringList{"Enregistrement"});
            QCOMPARE(boxes.last().text, "Certains contrôleurs n'ont pas répondu à l'enregistrement :\n\n" + rig.ip_a
                                            + " : pas de réponse\n\nL'enregistrement a peut-être été exécuté ; "
                                              "ces contrôleurs restent à enregistrer.");
        } else {
            QCOMPARE(boxes.titles(), QStringList{});
        }
    }
    rig.a.release_held();
    QCOMPARE(rig.a.count_requests(store), 1);
    QCOMPARE(rig.a.flash_parameter(scaled.conn), stored ? std::optional<quint16>(word) : flash_before);
    // The second controller is stored in every row, so a missing answer from the first must not
    // end the round.
    QCOMPARE(rig.b.flash_parameter(scaled.conn), std::optional<quint16>(word));
    QCOMPARE(m.pending_ips(), pending ? QSet<QString>{rig.ip_a} : QSet<QString>{});
    // The banner stays for as long as a controller is pending, and its text must count just the
    // one left.
    QCOMPARE(m.banner()->isVisible(), pending);
    if (pending)
        QCOMPARE(m.banner()->text(), QStringLiteral("⚠️  Modifications non sauvegardées (1 contrôleur)"));
}

ORVELA_TEST_MAIN(TestNetMatrixLate)
#include "tst_net_matrix_late.moc"
