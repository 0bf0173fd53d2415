/*
 * Exercises a paced read of grouped parameters end to end: a real TCP and DVK driver pair talks
 * over loopback to a simulated controller. That link is built once and shared by every test, while
 * faults and the request log are cleared before each one. The tests set values or silence groups
 * in the simulator, run the read, then check both the returned words and the requests the
 * simulator logged. Parameter values set by one test stay in the simulator for the next.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_configs.h"
#include "link/dvk_driver.h"
#include "link/tcp_driver.h"
#include "params/param_group_read.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <set>
#include <vector>
#include "dvk_codes.h"

using namespace std::chrono_literals;

namespace {

// Given to every read here as its reply limit. An answering group that misses it would count as
// silent and upset the expected counts.
constexpr double TIMEOUT = 0.15;

// The set drops duplicates and sorts, so rows in groups 3, 0, 3 give {0, 3}. Tests use the size as
// the number of requests expected and the index as a group's place.
std::vector<int> table_groups(const ParamTable &table)
{
    std::set<int> groups;
    for (const ParamRow &row : table)
        groups.insert(row.group);
    return {groups.begin(), groups.end()};
}

}  // namespace

class TestParamGroupRead : public QObject
{
    Q_OBJECT

    SimController *m_sim = nullptr;
    SimTcpServer *m_server = nullptr;
    std::shared_ptr<TcpDriver> m_tcp;
    std::shared_ptr<DvkDriver> m_dvk;

    // Keeps the order of the log, so entry i is the i-th group asked. Requests that are invalid or
    // for another command or object are left out and cannot shift the counts.
    QList<SimRequest> group_requests() const
    {
        QList<SimRequest> out;
        for (const SimRequest &r : m_sim->requests())
            if (r.valid && r.command == CMD_READ && r.object == OBJ_GROUP_PARAMETER)
                out.append(r);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_sim = new SimController;
        m_server = new SimTcpServer(*m_sim);
        // Port 0 lets the system pick a free port, so the client has to ask the server for the
        // number afterwards.
        QVERIFY(m_server->start(QStringLiteral("127.0.0.1"), 0));
        m_tcp = std::make_shared<TcpDriver>();
        QVERIFY(m_tcp->connect(QStringLiteral("127.0.0.1"), m_server->port()));
        m_dvk = std::make_shared<DvkDriver>(m_tcp);
    }
    void cleanupTestCase()
    {
        m_tcp->disconnect();
        m_dvk.reset();
        m_tcp.reset();
        // The server was built on the simulator, so it goes first, after the client side has let
        // go of the connection.
        delete m_server;
        delete m_sim;
    }
    // Runs before each data row as well, so request counts start from zero every time.
    void init()
    {
        m_sim->clear_faults();
        m_sim->clear_requests();
    }

    // Every group asked once in ascending order, each request at least the
    // caller's pause after the one before.
    void pause_between_requests_data()
    {
        QTest::addColumn<int>("pause_ms");
        QTest::newRow("10 ms") << 10;
        QTest::newRow("20 ms") << 20;
        QTest::newRow("45 ms") << 45;
    }
    void pause_between_requests()
    {
        QFETCH(int, pause_ms);
        const auto words = read_param_words_paced(*m_dvk, PARAM_CONFIG, TIMEOUT, std::chrono::milliseconds(pause_ms));
        QVERIFY(words);
        QCOMPARE(words->size(), PARAM_CONFIG.size());

        const QList<SimRequest> asked = group_requests();
        const std::vector<int> groups = table_groups(PARAM_CONFIG);
        // Must hold before the loop, which uses one index for both lists.
        QCOMPARE(asked.size(), qsizetype(groups.size()));
        for (qsizetype i = 0; i < asked.size(); ++i) {
            QCOMPARE(asked[i].connector, groups[size_t(i)]);
            if (i > 0)
                QVERIFY2(asked[i].at_ms - asked[i - 1].at_ms >= pause_ms,
                         qPrintable(QStringLiteral("request %1 came %2 ms after the one before")
                                        .arg(i)
                                        .arg(asked[i].at_ms - asked[i - 1].at_ms)));
        }
    }

    // The words land on their rows, in table order.
    void words_follow_the_table()
    {
        QVERIFY(m_sim->set_parameter(10, 45));
        // Above 32767 on purpose: read as a signed word, 50000 would come back as -15536.
        QVERIFY(m_sim->set_parameter(117, 50000));
        const auto words = read_param_words_paced(*m_dvk, PARAM_CONFIG, TIMEOUT, 0ms);
        QVERIFY(words);
        // Compares addresses, not contents: each word must point at the table's own row, not at a
        // copy.
        for (qsizetype i = 0; i < words->size(); ++i)
            QCOMPARE((*words)[i].row, &PARAM_CONFIG.rows()[size_t(i)]);
        // A missing code gives no value instead of 0, so an absent row fails the comparison.
        const auto word_of = [&](const char *code) -> std::optional<quint16> {
            for (const ParamRowWord &w : *words)
                if (w.row->code == QLatin1String(code))
                    return w.raw;
            return std::nullopt;
        };
        QCOMPARE(word_of("P10"), std::optional<quint16>(45));
        QCOMPARE(word_of("P117"), std::optional<quint16>(50000));
    }

    // Silent groups, by their place among the table's ascending groups: two in
    // a row end the read with nothing; apart, only their rows are missing.
    void silent_groups_data()
    {
        QTest::addColumn<QList<int>>("silent");
        QTest::addColumn<bool>("gives_words");
        QTest::addColumn<int>("requests");  // -1: every group
        QTest::newRow("none") << QList<int>{} << true << -1;
        QTest::newRow("first") << QList<int>{0} << true << -1;
        QTest::newRow("first two") << QList<int>{0, 1} << false << 2;
        // The first group answers, then two stay silent in a row, so the read ends after three
        // requests.
        QTest::newRow("second and third") << QList<int>{1, 2} << false << 3;
        // An answering group between the silent ones restarts the run, so three silences still
        // give words.
        QTest::newRow("one apart") << QList<int>{0, 2, 4} << true << -1;
        // The second silence in a row falls on the last group, so all groups have been asked
        // although the read fails.
        QTest::newRow("last two") << QList<int>{-2, -1} << false << -1;
        QTest::newRow("last") << QList<int>{-1} << true << -1;
    }
    void silent_groups()
    {
        QFETCH(QList<int>, silent);
        QFETCH(bool, gives_words);
        QFETCH(int, requests);
        const std::vector<int> groups = table_groups(PARAM_CONFIG);
        QSet<int> silent_groups;
        for (const int place : silent) {
            // Negative places count from the end: with 5 groups, -2 becomes index 3.
            const int group = groups[size_t(place < 0 ? int(groups.size()) + place : place)];
            silent_groups.insert(group);
            m_sim->add_fault(SimFault::silence({CMD_READ, OBJ_GROUP_PARAMETER, group}));
        }

        const auto words = read_param_words_paced(*m_dvk, PARAM_CONFIG, TIMEOUT, 0ms);
        QCOMPARE(bool(words), gives_words);
        // Also shows that a silent group is not asked again, as a repeat would raise the count.
        QCOMPARE(group_requests().size(), requests < 0 ? qsizetype(groups.size()) : qsizetype(requests));
        if (!words)
            return;
        int expected = 0;
        for (const ParamRow &row : PARAM_CONFIG)
            if (!silent_groups.contains(row.group))
                ++expected;
        QCOMPARE(words->size(), expected);
        // The size alone would accept the right number of wrong rows.
        for (const ParamRowWord &w : *words)
            QVERIFY(!silent_groups.contains(w.row->group));
    }

    // A table of one group that stays silent: nothing, though no second
    // group was silent after it.
    void nothing_when_no_group_answers()
    {
        std::vector<ParamRow> rows;
        for (const ParamRow &row : PARAM_CONFIG)
            if (row.group == 3)
                rows.push_back(row);
        QVERIFY(!rows.empty());
        // The words returned below point into this table, so it has to outlive them.
        const ParamTable one_group(rows);
        m_sim->add_fault(SimFault::silence({CMD_READ, OBJ_GROUP_PARAMETER, 3}));
        QVERIFY(!read_param_words_paced(*m_dvk, one_group, TIMEOUT, 0ms));
        QCOMPARE(group_requests().size(), 1);

        // The same table must now read in full, which ties the empty result above to the silence
        // and not to the table.
        m_sim->clear_faults();
        const auto words = read_param_words_paced(*m_dvk, one_group, TIMEOUT, 0ms);
        QVERIFY(words);
        QCOMPARE(words->size(), one_group.size());
        QCOMPARE(words->first().row, &one_group.rows().front());
    }
};

ORVELA_TEST_MAIN_NO_APP(TestParamGroupRead)
#include "tst_param_group_read.moc"
