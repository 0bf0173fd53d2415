/*
 * Checks the conversion between raw 16-bit parameter words and display text in both directions,
 * then the group read that returns decoded text by parameter code. The conversion tests need only
 * the rows of the configuration table; the group reads go through TCP to a simulated controller
 * shared by the whole class. Only faults are cleared between tests, so a test that counts requests
 * has to empty the log itself.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_configs.h"
#include "link/dvk_driver.h"
#include "link/tcp_driver.h"
#include "params/qt_params_codec.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "dvk_codes.h"

namespace {

// The code must exist in the table. The reference is to the table's own row, so it stays valid as
// long as the table does.
const ParamRow &config_row(const char *code)
{
    const ParamRow *r = PARAM_CONFIG.find(QString::fromLatin1(code));
    Q_ASSERT(r);
    return *r;
}

// Loses the order of the updates, and a repeated code keeps its last value. Order therefore has to
// be checked on the list itself.
QHash<QString, QString> as_hash(const DataUpdates &u)
{
    QHash<QString, QString> h;
    for (const auto &e : u)
        h.insert(e.first, e.second.toString());
    return h;
}

}  // namespace

class TestParamsCodec : public QObject
{
    Q_OBJECT

    SimController *m_sim = nullptr;
    SimTcpServer *m_server = nullptr;
    std::shared_ptr<TcpDriver> m_tcp;
    std::shared_ptr<DvkDriver> m_dvk;

private Q_SLOTS:
    void initTestCase()
    {
        m_sim = new SimController;
        m_server = new SimTcpServer(*m_sim);
        QVERIFY(m_server->start());
        m_tcp = std::make_shared<TcpDriver>(0.5);
        QVERIFY(m_tcp->connect(QStringLiteral("127.0.0.1"), m_server->port()));
        m_dvk = std::make_shared<DvkDriver>(m_tcp);
    }
    void cleanupTestCase()
    {
        // The driver shares the TCP object, so it is released first; the server goes before the
        // simulator it was built on.
        m_dvk.reset();
        m_tcp.reset();
        delete m_server;
        delete m_sim;
    }
    void init() { m_sim->clear_faults(); }

    void decode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("text");
        // 0xFFFF is -1 as a signed word, and one decimal makes it -0.1. The P117 row below takes
        // the same word as unsigned and shows 65535.
        QTest::newRow("P21 -0.1") << "P21" << 0xFFFF << "-0.1";
        QTest::newRow("percent -1") << "P49" << 0xFFFF << "-1 %";
        QTest::newRow("P117 unsigned") << "P117" << 0xFFFF << "65535";
        // 0x8000 is the lowest signed word, -32768, shown with one decimal as -3276.8.
        QTest::newRow("P01 lowest") << "P01" << 0x8000 << "-3276.8 °C";
        QTest::newRow("P118 unsigned") << "P118" << 0x8000 << "32768";
        QTest::newRow("P01 21.5") << "P01" << 215 << "21.5 °C";
        QTest::newRow("P01 zero keeps decimal") << "P01" << 0 << "0.0 °C";
        // 65531 - 65536 = -5, which one decimal turns into -0.5.
        QTest::newRow("P21 -0.5") << "P21" << 65531 << "-0.5";
        // A raw value without a label falls back to "Val:" and the number.
        QTest::newRow("unmapped choice") << "P13" << 0 << "Val:0";
        // 192 * 256 + 168 = 49320, which as a signed word reads -16216.
        QTest::newRow("ip msb signed") << "P112" << (192 * 256 + 168) << QString::number(192 * 256 + 168 - 65536);
        QTest::newRow("ip lsb") << "P111" << (1 * 256 + 10) << "266";
    }
    void decode()
    {
        QFETCH(QString, code);
        QFETCH(int, raw);
        QFETCH(QString, text);
        // The temporary byte array lives until the end of the whole expression, so the pointer
        // into it holds during the lookup.
        QCOMPARE(_decode_param(quint16(raw), config_row(code.toLatin1().constData())), text);
    }

    // Takes both the raw value and the label from the table, so the test follows changes to the
    // choices while still covering the end of the map.
    void decode_last_label_of_p41()
    {
        const ParamRow &r = config_row("P41");
        QVERIFY(!r.map.empty());
        QCOMPARE(_decode_param(quint16(r.map.back().raw), r), r.map.back().label);
    }

    void display_to_raw_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("raw");  // -1: nothing
        QTest::newRow("P01 21.5 °C") << "P01" << true << "21.5 °C" << 215;
        // Scaled by ten this is -1, stored as the two's complement word 65535.
        QTest::newRow("P21 -0.1") << "P21" << true << "-0.1" << 65535;
        QTest::newRow("P117 40000") << "P117" << true << "40000" << 40000;
        QTest::newRow("P30 NC") << "P30" << true << "NC" << 1;
        QTest::newRow("leading blanks") << "P01" << true << "  6.0 °C" << 60;
        // 0.25 scales to 2.5, halfway between two words, and goes to 2 and not 3.
        QTest::newRow("tie rounds to even") << "P21" << true << "0.25" << 2;
        // The fallback text that decoding produces for an unlabelled choice is not taken back as
        // input.
        QTest::newRow("unknown choice") << "P30" << true << "Val:3" << -1;
        QTest::newRow("dashes") << "P01" << true << "--" << -1;
        QTest::newRow("blank") << "P01" << true << "   " << -1;
        // No text at all, as opposed to the blank text above; both give no word.
        QTest::newRow("nothing") << "P01" << false << "" << -1;
        // A unit may follow the number, but other text may not come before it.
        QTest::newRow("no number") << "P01" << true << "abc 21" << -1;
        // This is exactly what decoding 49320 gives, yet the address halves are refused here; they
        // have their own conversion, tested in ip_halves.
        QTest::newRow("ip msb") << "P112" << true << "-16216" << -1;
        QTest::newRow("ip lsb") << "P111" << true << "266" << -1;
    }
    void display_to_raw()
    {
        QFETCH(QString, code);
        QFETCH(bool, given);
        QFETCH(QString, text);
        QFETCH(int, raw);
        const auto got = _display_to_raw(given ? std::optional<QString>(text) : std::nullopt,
                                         config_row(code.toLatin1().constData()));
        // -1 can stand for "nothing" because a 16-bit word is never negative.
        QCOMPARE(got ? int(*got) : -1, raw);
    }

    void ip_halves()
    {
        // Each half packs two address bytes, high byte first: 49320 splits into 192 and 168, and
        // 266 into 1 and 10.
        const quint16 msb = 192 * 256 + 168, lsb = 1 * 256 + 10;
        QCOMPARE(_ip_from_halves(msb, lsb), QStringLiteral("192.168.1.10"));
        // Signed text after a read and unsigned text after a write hold the same half.
        QCOMPARE(_ip_half_from_text(_decode_param(msb, config_row("P112"))), std::optional<quint16>(msb));
        QCOMPARE(_ip_half_from_text(QString::number(msb)), std::optional<quint16>(msb));
        // A half has to be a whole number, so a fraction yields nothing.
        QVERIFY(!_ip_half_from_text(QStringLiteral("12.5")).has_value());
        QVERIFY(_is_reboot_param(QStringLiteral("P117")));
        QVERIFY(!_is_reboot_param(QStringLiteral("P118")));
    }

    void group_read_all_answer()
    {
        // A reply time-out a loaded machine meets: a group missed by load alone
        // would read as a silent one.
        const ParamReadResult r = _read_params_from_device(*m_dvk, PARAM_CONFIG, 0.5);
        QVERIFY(!r.no_response);
        QCOMPARE(r.values.size(), PARAM_CONFIG.size());
        QCOMPARE(r.values.first().first, QStringLiteral("P01"));
        const auto h = as_hash(r.values);
        // The expected text comes from the simulator's present value, so no default is written
        // into the test.
        QCOMPARE(h.value(QStringLiteral("P01")), _decode_param(*m_sim->parameter(1), config_row("P01")));
    }

    void group_read_silences_data()
    {
        QTest::addColumn<QList<int>>("silent");
        QTest::addColumn<bool>("setpoints_only");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("values");  // -1: every row but the silent groups'
        QTest::addColumn<QStringList>("absent");
        // Only group 0 is asked, so a single silence leaves no answer at all and counts as a
        // failed read. The same silence in a full read, two rows below, costs only that group's
        // rows.
        QTest::newRow("setpoints silent") << QList<int>{0} << true << true << 0 << QStringList{};
        QTest::newRow("groups 0 and 1 silent") << QList<int>{0, 1} << false << true << 0 << QStringList{};
        QTest::newRow("group 0 silent only") << QList<int>{0} << false << false << -1 << QStringList{"P01"};
        QTest::newRow("last group silent") << QList<int>{12} << false << false << -1 << QStringList{"P120"};
    }
    void group_read_silences()
    {
        QFETCH(QList<int>, silent);
        QFETCH(bool, setpoints_only);
        QFETCH(bool, failed);
        QFETCH(int, values);
        QFETCH(QStringList, absent);
        for (int g : silent)
            m_sim->add_fault(SimFault::silence(SimMatch{std::nullopt, OBJ_GROUP_PARAMETER, g}));
        // The count for group 2 at the end would otherwise include reads made by earlier tests.
        m_sim->clear_requests();
        const ParamReadResult r = _read_params_from_device(
            *m_dvk, PARAM_CONFIG, 0.5, setpoints_only ? std::optional<std::set<int>>({0}) : std::nullopt);
        QCOMPARE(r.no_response, failed);
        // Every silent group asked is named, so the caller can say which.
        QCOMPARE(QList<int>(r.silent_groups.begin(), r.silent_groups.end()), silent);
        // For -1 the expectation is counted by rows, since groups can hold different numbers of
        // them.
        int expected = values;
        if (expected < 0) {
            expected = 0;
            for (const ParamRow &p : PARAM_CONFIG)
                expected += silent.contains(p.group) ? 0 : 1;
        }
        QCOMPARE(int(r.values.size()), expected);
        const auto h = as_hash(r.values);
        for (const QString &code : absent)
            QVERIFY(!h.contains(code));
        if (silent == QList<int>{0, 1} && !setpoints_only) {
            // Stopped after the second silent group.
            QCOMPARE(m_sim->count_requests(SimMatch{std::nullopt, OBJ_GROUP_PARAMETER, 2}), 0);
        }
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestParamsCodec)
#include "tst_params_codec.moc"
