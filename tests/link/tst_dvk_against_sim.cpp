// DvkDriver over TcpDriver against the simulated controller: every operation
// end to end, and what the client makes of a misbehaving controller.
#include "folder_test_main.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include "link/dvk_driver.h"
#include "link/tcp_driver.h"

#include <QtTest>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "sim_fault_metatype.h"

namespace {

constexpr double REPLY_S = 1.0;   // generous: the suite also runs under sanitizers
constexpr double SILENT_S = 0.2;  // where no reply is expected

// Takes a two-digit year, as the calendar fields carry it. Qt numbers the days from Monday 1 to
// Sunday 7, so weekday_of(21, 12, 26) is 21 December 2026, a Monday, and gives 1.
int weekday_of(int d, int m, int y) { return QDate(2000 + y, m, d).dayOfWeek(); }

// Bytes that have reached the simulator's end of its connections on `port`
// and that it has not read yet (it reads no further while it holds a reply).
int unread_by_server(quint16 port)
{
    // This table exists on Linux only. Where it cannot be opened the result is -1, so a caller
    // waiting for more than 0 bytes runs into its time-out instead of passing by accident.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int unread = 0;
    table.readLine();  // the heading
    // The loop ends on an empty line rather than on atEnd(), which is unreliable for files under
    // /proc because they report a size of 0.
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // Column 1 is the local address with its port in hexadecimal, column 3 the state, where 01
        // means established. Matching the local port picks the simulator's end: the client's end
        // of the same connection has that port in the remote column.
        if (f.size() < 5 || f[3] != "01" || f[1].split(':').value(1).toUInt(nullptr, 16) != port)
            continue;
        // Column 4 holds the send and receive queues as two hexadecimal numbers around a colon.
        // The second one counts the bytes not yet read, so "00000000:00000015" adds 21.
        unread += int(f[4].split(':').value(1).toUInt(nullptr, 16));
    }
    return unread;
}

}  // namespace

// Fixture that runs the real driver stack over a loopback socket. Qt Test calls init() and
// cleanup() around each test function and each data row, so parameters, calendar entries, faults
// and request counts changed by one test never reach the next.
class TestDvkAgainstSim : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimController> sim;
    std::unique_ptr<SimTcpServer> server;
    // Shared with the DvkDriver. The tests keep their own handle to check the link, and to connect
    // again underneath a driver that stays the same.
    std::shared_ptr<TcpDriver> tcp;
    std::unique_ptr<DvkDriver> dvk;

private Q_SLOTS:
    void init();
    void cleanup();

    void parameters();
    void store_factory_restart();
    void flash_items();
    void group_reads();
    void outputs_variables_room_unit();
    void clock();
    void descriptions();
    void timetable();
    void events();
    void calendar();

    void faulty_replies_give_nothing_data();
    void faulty_replies_give_nothing();
    void late_reply_never_taken_for_another();
    void late_creation_reply_never_shifts_the_ids_data();
    void late_creation_reply_never_shifts_the_ids();
    void split_reply_never_misread();
    void silent_group_only();
    void stop_after_then_close_and_reconnect();
    void concurrent_callers_do_not_mix();
};

// Port 0 lets the system pick a free port, which server->port() then reports, so parallel runs do
// not collide. The server must be listening before the client connects, and the driver is built
// last, on a link that is already up.
void TestDvkAgainstSim::init()
{
    sim = std::make_unique<SimController>();
    server = std::make_unique<SimTcpServer>(*sim);
    QVERIFY(server->start("127.0.0.1", 0));
    tcp = std::make_shared<TcpDriver>(0.1);
    QVERIFY(tcp->connect("127.0.0.1", server->port()));
    dvk = std::make_unique<DvkDriver>(tcp);
}

// Takes things down in the reverse order of init(): the driver, the client link, the server, and
// last the simulator that the server was built on. The test for tcp covers an init() that stopped
// before creating it.
void TestDvkAgainstSim::cleanup()
{
    dvk.reset();
    if (tcp)
        tcp->disconnect();
    tcp.reset();
    server.reset();
    sim.reset();
}

void TestDvkAgainstSim::parameters()
{
    QCOMPARE(dvk->read_parameter(1, REPLY_S), std::optional<quint16>(210));
    // The optional holds the raw acknowledgement, not a decoded value: 8 bytes with the length 08,
    // the command 67, the object 02 and the connector 01 echoed, then the CRC.
    const auto ack = dvk->write_parameter(1, 215, REPLY_S);
    QVERIFY(ack);
    QCOMPARE(ack->toHex(' '), QByteArray("ff 2a 08 67 02 01 f9 ce"));
    QCOMPARE(sim->parameter(1), std::optional<quint16>(215));
    // A negative value goes out in two's complement: 65536 - 5 = 65531, which is 0xFFFB. The
    // caller has to turn it back into -5 after a read.
    QVERIFY(dvk->write_parameter(103, -5, REPLY_S));
    QCOMPARE(sim->parameter(103), std::optional<quint16>(0xFFFB));
    QCOMPARE(dvk->read_parameter(103, REPLY_S), std::optional<quint16>(0xFFFB));  // reads are unsigned
    QCOMPARE(dvk->read_parameter(117, REPLY_S), std::optional<quint16>(1042));
    // a parameter number without a row is not answered
    QCOMPARE(dvk->read_parameter(8, SILENT_S), std::nullopt);
    QVERIFY(tcp->is_connected());
}

// Follows parameter 5 through its working, flash and factory values. 95 is written and stored, the
// factory restore brings the working value back to 80, and the restart returns it to 95. That last
// step shows that the factory restore left the flash copy alone.
void TestDvkAgainstSim::store_factory_restart()
{
    QVERIFY(dvk->write_parameter(5, 95, REPLY_S));
    QCOMPARE(dvk->read_parameter_factory_value(5, REPLY_S), std::optional<quint32>(80));
    QVERIFY(dvk->store_parameters(REPLY_S));
    QCOMPARE(sim->flash_parameter(5), std::optional<quint16>(95));
    QVERIFY(dvk->restore_parameters_factory_value(REPLY_S));
    QCOMPARE(dvk->read_parameter(5, REPLY_S), std::optional<quint16>(80));
    QVERIFY(dvk->reset_controller(1, REPLY_S));
    QCOMPARE(dvk->read_parameter(5, REPLY_S), std::optional<quint16>(95));  // back from flash
    // The two kinds of restart are counted apart, so one call of each must leave both counters at
    // 1.
    QVERIFY(dvk->reset_controller(2, REPLY_S));
    QCOMPARE(sim->restart_count(1), 1);
    QCOMPARE(sim->restart_count(2), 1);
}

void TestDvkAgainstSim::flash_items()
{
    QCOMPARE(dvk->read_flash_parameter(13, REPLY_S), std::optional<quint32>(0xC0A8012A));
    // The shift binds tighter than the OR, so the expected value is 0x00040002: 2 in the low half
    // and 4 in the high half.
    QCOMPARE(dvk->read_flash_parameter(3, REPLY_S), std::optional<quint32>(2 | 4u << 16));
    QCOMPARE(dvk->read_flash_parameter(5, REPLY_S), std::optional<quint32>(0x5A3C91E7));
    QVERIFY(dvk->write_flash_parameter(33, 0x12345678, REPLY_S));
    QCOMPARE(sim->flash_item(33), std::optional<quint32>(0x12345678));
    // The LL suffix keeps the value a positive 64-bit number. The top of the unsigned 32-bit range
    // must pass the driver's range check and read back unchanged.
    QVERIFY(dvk->write_flash_parameter(34, 0xFFFFFFFFLL, REPLY_S));
    QCOMPARE(dvk->read_flash_parameter(34, REPLY_S), std::optional<quint32>(0xFFFFFFFF));
}

void TestDvkAgainstSim::group_reads()
{
    const auto g0 = dvk->read_group_parameter(0, REPLY_S);
    QVERIFY(g0);
    // The position inside group 0 matches the parameter number here: position 1 holds 210, the
    // value that a single read of parameter 1 gives.
    QCOMPARE((*g0)[1], quint16(210));
    QCOMPARE((*g0)[7], quint16(250));
    QCOMPARE((*g0)[9], quint16(0));
    for (int g = 0; g <= 5; ++g) {
        const auto v = dvk->read_group_variable(g, REPLY_S);
        // The group number is the failure message, since a bare QVERIFY in a loop would not tell
        // which of the six groups went unanswered.
        QVERIFY2(v, qPrintable(QString::number(g)));
        if (g != 4)  // group 4 carries the running time
            QCOMPARE(*v, *sim->variable_group(g));
    }
    QCOMPARE(dvk->read_group_variable(6, SILENT_S), std::nullopt);
}

void TestDvkAgainstSim::outputs_variables_room_unit()
{
    QVERIFY(dvk->write_peripheral(2, 1, REPLY_S));
    QCOMPARE(sim->variable_group(0)->at(7), quint16(1));  // DO2 sits at position 7
    QVERIFY(dvk->write_peripheral(7, 5700, REPLY_S));
    QCOMPARE(sim->variable_group(1)->at(0), quint16(5700));
    // The value is 0x8000 + 0x4000 + 0x25 = 0xC025. With its top bit set, it also shows that the
    // read back is not sign-extended.
    QVERIFY(dvk->write_peripheral(24, 0x8000 | 1 << 14 | 37, REPLY_S));
    QCOMPARE(sim->peripheral(24), std::optional<quint16>(0xC025));
    QCOMPARE(dvk->read_peripheral(24, REPLY_S), std::optional<quint16>(0xC025));
    QCOMPARE(dvk->read_peripheral(7, REPLY_S), std::optional<quint16>(5700));
    QVERIFY(dvk->write_variable(40, 1, REPLY_S));
    QCOMPARE(sim->variable(40), std::optional<quint16>(1));

    // Each call presses one button, given as one bit of the mask, and the reply carries the state
    // after the press. The state builds up from call to call, so the order of these calls matters.
    auto state = dvk->write_main_parameters(1 << 0, REPLY_S);  // plus: offset +0.5 °C
    QVERIFY(state);
    QCOMPARE((*state)[1], 50);
    QCOMPARE((*state)[2], 0);  // auto
    QCOMPARE((*state)[3], 2);  // medium
    QCOMPARE((*state)[4], 1);  // ventilation on
    QCOMPARE((*state)[5], 0);  // heating
    QCOMPARE((*state)[6], 1);  // occupied
    // Two presses are needed because the offset stands at 50: the first takes it to 0, the second
    // to -50. Only the second reply is examined.
    state = dvk->write_main_parameters(1 << 1, REPLY_S);
    state = dvk->write_main_parameters(1 << 1, REPLY_S);
    QVERIFY(state);
    // The driver hands the offset over as an unsigned 16-bit number, so -50 arrives as 65486. The
    // cast to qint16 restores the sign.
    QCOMPARE(qint16((*state)[1]), qint16(-50));
    state = dvk->write_main_parameters(1 << 2, REPLY_S);
    QCOMPARE((*state)[6], 0);  // unoccupied
    // This press changes two fields at once: the mode goes from 0 (auto) to 1, and the speed from
    // 2 to 1.
    state = dvk->write_main_parameters(1 << 4, REPLY_S);
    QCOMPARE((*state)[2], 1);
    QCOMPARE((*state)[3], 1);
}

void TestDvkAgainstSim::clock()
{
    sim->set_clock(QDateTime(QDate(2025, 3, 14), QTime(9, 30, 15), Qt::UTC), false);
    QCOMPARE(dvk->read_date_time(REPLY_S), std::optional<QString>("Vendredi 14/03/25 09:30:15"));
    // The arguments run from seconds up to the year, with the weekday between day and month, and
    // the year is given in full. 31/12/2024 is a Tuesday, hence the 2.
    QVERIFY(dvk->write_date_time(58, 59, 23, 31, 2, 12, 2024, REPLY_S));
    QCOMPARE(sim->clock().date(), QDate(2024, 12, 31));
    QCOMPARE(sim->clock().time().hour(), 23);
    // a date that does not exist is not accepted
    QCOMPARE(dvk->write_date_time(0, 0, 0, 30, 7, 2, 2025, SILENT_S), std::nullopt);
}

void TestDvkAgainstSim::descriptions()
{
    QCOMPARE(dvk->read_device_description(1, REPLY_S), std::optional<QString>("ORVELA3 Salle 101"));
    QCOMPARE(dvk->read_device_description(2, REPLY_S), std::optional<QString>("ORVELA3-BAC-101"));
    QVERIFY(dvk->write_device_description(QString::fromUtf8("Bureau 12 €"), 1, REPLY_S));
    // The euro sign does not exist in Latin-1 and becomes a question mark. The 11 characters are
    // then filled up with 11 NULs to the fixed field of 22 bytes.
    QCOMPARE(sim->description(1), QByteArray("Bureau 12 ?") + QByteArray(11, '\0'));
    QVERIFY(dvk->write_device_description(QString(30, QChar('x')), 2, REPLY_S));
    QCOMPARE(dvk->read_device_description(2, REPLY_S), std::optional<QString>(QString(22, QChar('x'))));
}

void TestDvkAgainstSim::timetable()
{
    const auto s1 = dvk->read_timetable(1, REPLY_S);
    QVERIFY(s1);
    // The start time is seconds since midnight, low byte first: 0x6270 = 25200 = 7 * 3600. 0x1F
    // sets the five bits for Monday to Friday.
    QCOMPARE(*s1, (DvkDriver::TimetableSlot{0x1F, 0x70, 0x62, 0, 0, 3}));  // 07:00 comfort
    const auto s10 = dvk->read_timetable(10, REPLY_S);
    QVERIFY(s10);
    QCOMPARE((*s10)[5], 255);  // empty
    // The result is the status byte the controller answers with. Status 1 and status 5 arrive as
    // filled optionals just like status 0, so a caller must look at the number and not merely test
    // that there is one.
    QCOMPARE(dvk->write_timetable(5, 0x1F, 23 * 3600, 1, REPLY_S), std::optional<int>(0));
    QCOMPARE(dvk->write_timetable(6, 0x1F, 6 * 3600, 1, REPLY_S), std::optional<int>(1));
    QCOMPARE(dvk->write_timetable(6, 0x1F, 86399, 9, REPLY_S), std::optional<int>(5));
    // Slots are numbered from 1 on the wire but from 0 in the simulator's list, so slot 5 is at
    // index 4.
    QCOMPARE(sim->timetable()[4].time, quint32(23 * 3600));
    QVERIFY(dvk->erase_timetable(REPLY_S));
    for (const SimSlot &s : sim->timetable())
        QCOMPARE(s.days, quint8(0));
    QCOMPARE(dvk->write_timetable(1, 0x7F, 0, 2, REPLY_S), std::optional<int>(0));
}

// A command prepares the events and returns their count, then each read takes the next one.
// Command 2 announces two, so the third read meets silence. After command 0, command 1 counts 0
// events.
void TestDvkAgainstSim::events()
{
    QCOMPARE(dvk->write_events_command(2, REPLY_S), std::optional<quint16>(2));
    const auto first = dvk->read_events_data(REPLY_S);
    QVERIFY(first);
    QCOMPARE(*first, (EventRecord{"14/03/25 09:30:05", "Information", QString::fromUtf8("Sauvegarde des paramètres."), "INFO"}));
    const auto second = dvk->read_events_data(REPLY_S);
    QVERIFY(second);
    QCOMPARE(*second, (EventRecord{"14/03/25 23:59:59", "Error", QString::fromUtf8("Défaut de connexion avec le réseau."), "ERROR"}));
    QCOMPARE(dvk->read_events_data(SILENT_S), std::nullopt);

    QCOMPARE(dvk->write_events_command(1, REPLY_S), std::optional<quint16>(4));
    const auto oldest = dvk->read_events_data(REPLY_S);
    QVERIFY(oldest);
    QCOMPARE(oldest->description, QString::fromUtf8("Défaut de mesure de la sonde d’ambiance."));
    QCOMPARE(oldest->tag, QString("WARNING"));

    QVERIFY(dvk->write_events_command(0, REPLY_S));
    QCOMPARE(dvk->write_events_command(1, REPLY_S), std::optional<quint16>(0));
}

void TestDvkAgainstSim::calendar()
{
    QCOMPARE(dvk->read_calendar_exception_number(REPLY_S), std::optional<quint16>(3));
    const auto e0 = dvk->read_calendar_exception(0, REPLY_S);
    QVERIFY(e0);
    // The layout is minute, hour, day, weekday, month and year for the start, the same six for the
    // end, then mode, repetition and id.
    const DvkDriver::CalendarException expected{0, 0, 21, weekday_of(21, 12, 26), 12, 26,
                                                59, 23, 3, weekday_of(3, 1, 27), 1, 27, 1, 0, 1};
    QCOMPARE(*e0, expected);
    QCOMPARE((*dvk->read_calendar_exception(1, REPLY_S))[13], 1);  // the yearly one

    const int wd = weekday_of(24, 12, 26);
    // A first argument of 0 creates an entry and the id passed in is 0; the controller chooses the
    // id and returns it. Three entries exist already, so this one gets 4.
    const auto id = dvk->write_calendar_exception(0, 0, 0, 24, wd, 12, 26, 59, 23, 26, wd + 2, 12, 26, 3, 1, 0, REPLY_S);
    QCOMPARE(id, std::optional<quint16>(4));
    // Reading goes by position counted from 0, unlike changing and deleting, which go by id. The
    // entry with id 4 is therefore read at position 3.
    const auto back = dvk->read_calendar_exception(3, REPLY_S);
    QVERIFY(back);
    QCOMPARE(*back, (DvkDriver::CalendarException{0, 0, 24, wd, 12, 26, 59, 23, 26, wd + 2, 12, 26, 3, 1, 4}));

    // A first argument of 1 changes the entry whose id is given and returns that id. An id that
    // does not exist, such as 99 below, is not answered.
    QCOMPARE(dvk->write_calendar_exception(1, 0, 0, 1, 5, 5, 25, 59, 23, 2, 6, 5, 25, 2, 0, 2, REPLY_S),
             std::optional<quint16>(2));
    QCOMPARE(sim->calendar().at(1).end_day, quint8(2));
    QCOMPARE(dvk->write_calendar_exception(1, 0, 0, 1, 5, 5, 25, 59, 23, 2, 6, 5, 25, 2, 0, 99, SILENT_S), std::nullopt);

    // Kind 0 deletes the one entry with the given id, taking the count from 4 to 3. Kind 1 empties
    // the calendar and is sent with id 0.
    QVERIFY(dvk->erase_calendar_exception(0, 2, REPLY_S));
    QCOMPARE(dvk->read_calendar_exception_number(REPLY_S), std::optional<quint16>(3));
    QVERIFY(dvk->erase_calendar_exception(1, 0, REPLY_S));
    QCOMPARE(dvk->read_calendar_exception_number(REPLY_S), std::optional<quint16>(0));
    QCOMPARE(dvk->read_calendar_exception(0, SILENT_S), std::nullopt);
}

void TestDvkAgainstSim::faulty_replies_give_nothing_data()
{
    QTest::addColumn<SimFault>("fault");
    QTest::newRow("silence") << SimFault::silence();
    QTest::newRow("bad crc") << SimFault::bad_crc();
    // The last argument is the position of the altered byte in the reply: 1 is the source, 3 the
    // command, 4 the object and 5 the connector. Each must match the request before the driver may
    // accept the reply.
    QTest::newRow("wrong object echo") << SimFault::wrong_echo({}, -1, 4);
    QTest::newRow("wrong connector echo") << SimFault::wrong_echo({}, -1, 5);
    QTest::newRow("wrong command echo") << SimFault::wrong_echo({}, -1, 3);
    QTest::newRow("wrong source") << SimFault::wrong_echo({}, -1, 1);
    // The delay is 600 ms against a time-out of 200 ms, so the reply arrives while a later
    // exchange may already be waiting.
    QTest::newRow("late") << SimFault::delay(int(SILENT_S * 1000) + 400);
}

void TestDvkAgainstSim::faulty_replies_give_nothing()
{
    QFETCH(SimFault, fault);
    sim->add_fault(fault);
    QCOMPARE(dvk->read_parameter(1, SILENT_S), std::nullopt);
    QCOMPARE(dvk->read_date_time(SILENT_S), std::nullopt);
    QCOMPARE(dvk->write_parameter(1, 200, SILENT_S), std::nullopt);
    QVERIFY(tcp->is_connected());  // a controller that does not answer leaves the link up
    // Recovery is checked with parameter 2, which no earlier request in this test asked for. A
    // leftover reply about parameter 1 or the clock therefore cannot produce the expected 240.
    sim->clear_faults();
    // the link still serves once the controller behaves (late replies may still be in flight;
    // a loaded machine takes a while to drain them)
    QTRY_VERIFY_WITH_TIMEOUT(dvk->read_parameter(2, REPLY_S) == std::optional<quint16>(240), 15000);
}

void TestDvkAgainstSim::late_reply_never_taken_for_another()
{
    // Matches reads and writes of parameter 1 alone, so the requests for parameter 2 further down
    // are answered without delay.
    SimMatch p1;
    p1.object = 2;
    p1.connector = 1;
    sim->add_fault(SimFault::delay(400, p1, 1));
    QCOMPARE(dvk->read_parameter(1, SILENT_S), std::nullopt);
    QTRY_COMPARE(sim->request_count(), 1);
    // the late reply to P01 (210) must never pass for P02's
    for (int i = 0; i < 5; ++i) {
        const auto v = dvk->read_parameter(2, SILENT_S);
        // Losing an exchange while the late reply is drained is acceptable; returning 210 is not.
        // This is why an empty result passes here.
        QVERIFY(!v || *v == 240);
    }
    QTRY_VERIFY_WITH_TIMEOUT(dvk->read_parameter(2, REPLY_S) == std::optional<quint16>(240), 15000);
}

// Replies to two creations have the same command, object and connector and differ only in the id
// they carry. Checking the echoed bytes cannot tell them apart, so a late one could hand its id to
// the next creation.
void TestDvkAgainstSim::late_creation_reply_never_shifts_the_ids_data()
{
    QTest::addColumn<int>("released");  // when the held reply to the first creation is let go
    QTest::addColumn<bool>("first_answered");
    // The values travel through the table as int, and the test function declares the same enum
    // again. Both lists must keep the same order.
    enum
    {
        in_time,
        before_next,
        after_next
    };
    QTest::newRow("before the time-out") << int(in_time) << true;
    QTest::newRow("after the time-out, before the next creation") << int(before_next) << false;
    QTest::newRow("after the next creation went out") << int(after_next) << false;
}

void TestDvkAgainstSim::late_creation_reply_never_shifts_the_ids()
{
    QFETCH(int, released);
    QFETCH(bool, first_answered);
    enum
    {
        in_time,
        before_next,
        after_next
    };

    // Three exceptions created in a row, as an import does; the controller is
    // late with its answer to the first one, which it still creates.
    SimMatch creation;
    creation.command = 101;
    creation.object = 22;
    creation.connector = 0;
    sim->add_fault(SimFault::hold(creation, 1));
    const QList<int> days{10, 15, 20};
    // Creates an entry that covers one whole day of April 2027, from 00:00 to 23:59. For day 10
    // the weekday is 6, a Saturday. The lambda is also run on other threads, so it takes
    // everything but the driver as arguments.
    const auto create = [this](int day, double timeout) {
        const int wd = weekday_of(day, 4, 27);
        return dvk->write_calendar_exception(0, 0, 0, day, wd, 4, 27, 59, 23, day, wd, 4, 27, 2, 0, 0, timeout);
    };
    const int before = sim->calendar().size();

    QList<std::optional<quint16>> ids;
    if (released == in_time) {
        // The call blocks until its reply is let go, so it needs a thread of its own. The launch
        // policy matters: a deferred call would not start before get(), and the wait for its
        // request would time out.
        auto first = std::async(std::launch::async, create, days[0], 10.0);
        QTRY_COMPARE(sim->count_requests(creation), 1);
        sim->release_held();
        ids << first.get();
    } else {
        // Its time-out is also how long the next exchange listens behind its
        // reply: far longer than the controller takes with it.
        ids << create(days[0], 1.0);
    }
    // The first call has given up by now and the second has not been sent, so the old reply lies
    // on the connection when the second creation starts.
    if (released == before_next)
        sim->release_held();
    if (released == after_next) {
        auto second = std::async(std::launch::async, create, days[1], 10.0);
        QTRY_VERIFY(unread_by_server(server->port()) > 0);  // the second creation is there, unread
        sim->release_held();
        ids << second.get();
    } else {
        ids << create(days[1], 10.0);
    }
    ids << create(days[2], 10.0);

    QCOMPARE(ids.first().has_value(), first_answered);
    const QList<SimCalendarException> held = sim->calendar();
    // A creation whose reply came too late still took place. The caller has no id for it, yet the
    // calendar holds all three new entries.
    QCOMPARE(held.size(), before + 3);
    // Every id the client got is the one the controller gave that exception.
    for (int i = 0; i < 3; ++i) {
        if (!ids[i])
            continue;
        // The entry is found by its start date, independently of any id the client believes it
        // has.
        const auto it = std::find_if(held.begin(), held.end(), [&](const SimCalendarException &e) {
            return e.start_day == days[i] && e.start_month == 4;
        });
        QVERIFY(it != held.end());
        QCOMPARE(*ids[i], it->id);
    }
    // Only the first creation may go unanswered. The two after it must each get an id in all three
    // rows.
    QVERIFY(ids[1] && ids[2]);

    // So deleting the second by the id held deletes that one, and only that one.
    QVERIFY(dvk->erase_calendar_exception(0, *ids[1], 10.0));
    QList<int> left;
    for (const SimCalendarException &e : sim->calendar())
        if (e.start_month == 4)
            left << e.start_day;
    QCOMPARE(left, (QList<int>{days[0], days[2]}));
}

void TestDvkAgainstSim::split_reply_never_misread()
{
    // The 10-byte reply arrives in pieces. The driver may give up on it, but it must neither build
    // a wrong value from the first piece nor take the rest for the start of the next reply.
    sim->add_fault(SimFault::split(5, 50, {}, 1));
    const auto first = dvk->read_parameter(1, REPLY_S);
    QVERIFY(!first || *first == 210);
    const auto next = dvk->read_parameter(2, REPLY_S);
    QVERIFY(!next || *next == 240);
    QVERIFY(tcp->is_connected());
    QTRY_VERIFY_WITH_TIMEOUT(dvk->read_parameter(2, REPLY_S) == std::optional<quint16>(240), 15000);
}

void TestDvkAgainstSim::silent_group_only()
{
    SimMatch g2;
    g2.object = 10;
    g2.connector = 2;
    sim->add_fault(SimFault::silence(g2));
    QVERIFY(dvk->read_group_variable(1, REPLY_S));
    QCOMPARE(dvk->read_group_variable(2, SILENT_S), std::nullopt);
    QVERIFY(dvk->read_group_variable(3, REPLY_S));
    SimMatch any_g2 = g2;
    // Exactly one request for group 2 shows that the driver does not ask again after a silence.
    QCOMPARE(sim->count_requests(any_g2), 1);
}

void TestDvkAgainstSim::stop_after_then_close_and_reconnect()
{
    // Two requests are answered and the third is not, but the connection stays open. The Close
    // mode used next drops the connection instead.
    sim->stop_after(2);
    QVERIFY(dvk->read_parameter(1, REPLY_S));
    QVERIFY(dvk->read_parameter(2, REPLY_S));
    QCOMPARE(dvk->read_parameter(3, SILENT_S), std::nullopt);
    QVERIFY(tcp->is_connected());

    sim->stop_after(0, SimStopMode::Close);
    QCOMPARE(dvk->read_parameter(1, SILENT_S), std::nullopt);
    QTRY_COMPARE(server->connections_open(), 0);

    sim->stop_after(-1);
    // The same TcpDriver object is connected again, and the DvkDriver built on it works on without
    // being recreated. The total of 2 accepted connections is the one from init() plus this one.
    QVERIFY(tcp->connect("127.0.0.1", server->port()));
    QCOMPARE(dvk->read_parameter(1, REPLY_S), std::optional<quint16>(210));
    QCOMPARE(server->connections_accepted(), 2);
}

void TestDvkAgainstSim::concurrent_callers_do_not_mix()
{
    std::atomic<int> wrong{0}, missing{0};
    // Results are counted rather than checked in place, because a failing QCOMPARE would only
    // return from this lambda on its own thread. The counters are atomic since three threads raise
    // them.
    auto worker = [&](int number, quint16 expected) {
        for (int i = 0; i < 40; ++i) {
            const auto v = dvk->read_parameter(number, REPLY_S);
            if (!v)
                ++missing;
            else if (*v != expected)
                ++wrong;
        }
    };
    // Each thread expects a different value, so a reply delivered to the wrong caller shows up as
    // wrong and not as a lucky match.
    std::thread a(worker, 1, 210), b(worker, 2, 240), c(worker, 117, 1042);
    a.join();
    b.join();
    c.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(missing.load(), 0);
    SimMatch params;
    params.object = 2;
    // Three threads with 40 reads each make 120. The match names only the object, so it counts all
    // three parameters, and an exact total rules out hidden repeats.
    QCOMPARE(sim->count_requests(params), 120);
}

ORVELA_TEST_MAIN_NO_WIDGETS(TestDvkAgainstSim)
#include "tst_dvk_against_sim.moc"
