// The simulated controller's moving live values: repeatable, within a room's
// ranges, outputs held while regulation is stopped, and still unless asked.

#include "folder_test_main.h"
#include "link/dvk_driver.h"
#include "link/tcp_driver.h"
#include "sim_controller.h"
#include "sim_state.h"
#include "sim_tcp_server.h"

#include <QtTest>

namespace {

using Vars = std::array<std::array<quint16, 10>, 6>;

double signed_word(quint16 w) { return double(qint16(w)); }

}  // namespace

class TestSimDrift : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void repeatable_for_a_seed();
    void values_stay_in_range_data();
    void values_stay_in_range();
    void outputs_follow_only_while_regulating();
    void controller_is_still_unless_asked();
};

void TestSimDrift::repeatable_for_a_seed()
{
    Vars a = sim_variable_defaults(), b = a, c = a;
    SimRoomDrift(7).apply(a, 1234.5);
    SimRoomDrift(7).apply(b, 1234.5);
    SimRoomDrift(8).apply(c, 1234.5);
    QCOMPARE(a, b);
    QVERIFY(a != c);
    // It moves with time.
    Vars later = sim_variable_defaults();
    SimRoomDrift(7).apply(later, 1234.5 + 120);
    QVERIFY(later[2][1] != a[2][1]);
}

void TestSimDrift::values_stay_in_range_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    QTest::newRow("supply air") << 0 << 0 << 1600.0 << 2100.0;
    QTest::newRow("co2") << 0 << 1 << 400.0 << 800.0;
    QTest::newRow("return air") << 0 << 2 << 2050.0 << 2250.0;
    QTest::newRow("room") << 2 << 1 << 2050.0 << 2250.0;
    QTest::newRow("valve mV") << 1 << 0 << 0.0 << 10000.0;
    QTest::newRow("fan mV") << 1 << 2 << 0.0 << 10000.0;
    QTest::newRow("pi") << 3 << 7 << 0.0 << 100.0;
    QTest::newRow("analogue fan") << 5 << 1 << 0.0 << 100.0;
}

void TestSimDrift::values_stay_in_range()
{
    QFETCH(int, group);
    QFETCH(int, index);
    QFETCH(double, low);
    QFETCH(double, high);
    const SimRoomDrift drift(3);
    double seen_low = 1e9, seen_high = -1e9;
    for (int t = 0; t < 86400; t += 37) {
        Vars v = sim_variable_defaults();
        drift.apply(v, t);
        const double x = signed_word(v[size_t(group)][size_t(index)]);
        seen_low = std::min(seen_low, x);
        seen_high = std::max(seen_high, x);
    }
    QVERIFY2(seen_low >= low && seen_high <= high, qPrintable(QStringLiteral("%1 .. %2").arg(seen_low).arg(seen_high)));
    // It really moves.
    QVERIFY(seen_high - seen_low > (high - low) * 0.2);
}

void TestSimDrift::outputs_follow_only_while_regulating()
{
    Vars v = sim_variable_defaults();
    const Vars before = v;
    v[4][0] = 0;  // regulation stopped (a forced output)
    SimRoomDrift().apply(v, 500);
    QCOMPARE(v[1], before[1]);                                    // analogue outputs as forced
    QCOMPARE(v[3][7], before[3][7]);                              // PI
    QVERIFY(v[2][1] != before[2][1] || v[0][0] != before[0][0]);  // the room still drifts
    // Digital outputs, setpoints and states are never touched.
    v[4][0] = 1;
    SimRoomDrift().apply(v, 500);
    for (int i = 4; i < 10; ++i)
        QCOMPARE(v[0][size_t(i)], before[0][size_t(i)]);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(v[3][size_t(i)], before[3][size_t(i)]);
}

void TestSimDrift::controller_is_still_unless_asked()
{
    SimController sim;
    SimTcpServer server(sim);
    QVERIFY(server.start(QStringLiteral("127.0.0.1"), 0));
    auto tcp = std::make_shared<TcpDriver>();
    QVERIFY(tcp->connect(QStringLiteral("127.0.0.1"), server.port()));
    DvkDriver dvk(tcp);
    const auto read = [&dvk](int group) { return dvk.read_group_variable(group, 1.0); };

    // A fresh controller holds its values: what a test sets is what it reads.
    QCOMPARE(read(2), std::optional(sim_variable_defaults()[2]));
    sim.set_variable(21, 1999);
    QCOMPARE(read(2)->at(1), quint16(1999));

    // Drifting, a read brings the room's values of the moment.
    sim.set_drift(true, 5);
    const auto moved = read(2);
    QVERIFY(moved);
    QVERIFY(moved->at(1) != 1999);
    QVERIFY(signed_word(moved->at(1)) > 2000 && signed_word(moved->at(1)) < 2300);

    // Held again: the last values stay.
    sim.set_drift(false);
    sim.set_variable(21, 1999);
    QCOMPARE(read(2)->at(1), quint16(1999));
}

ORVELA_TEST_MAIN(TestSimDrift)
#include "tst_sim_drift.moc"
