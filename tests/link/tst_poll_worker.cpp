/*
 * Drives PollWorker one cycle at a time against a simulated controller over a loopback TCP link,
 * and checks the decoding of the words it reads. A cycle asks for the date, then for groups 0 to
 * 5, and ends in one signal: a result or an error. Faults planted in the simulator silence,
 * corrupt or cut chosen answers to show which signal follows and how the count of missed dates
 * moves. The decoding tests need no link: they build group words by hand and compare PollDecoder,
 * which keeps texts between cycles, with a fresh decode_poll_groups.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_constants.h"
#include "link/qt_workers.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

namespace {

// With a connector number, which for a group read is the group, these form the key that picks the
// requests a fault acts on.
constexpr int kRead = 102;
constexpr int kGroupObject = 10;
constexpr int kDateObject = 13;

// A core connected over TCP to a simulated controller, and a worker on it.
struct Rig
{
    // Member order matters: the server is built on sim, the worker on core and the spies on the
    // worker, so each must be declared after what it uses and is destroyed before it.
    SimController sim;
    SimTcpServer server{sim};
    AppCore core;
    PollWorker worker{&core};
    QSignalSpy results{&worker, &PollWorker::result_ready};
    QSignalSpy network{&worker, &PollWorker::error_network};
    QSignalSpy comm{&worker, &PollWorker::error_comm};

    bool start()
    {
        // Port 0 lets the system pick a free port, so runs side by side do not collide; the
        // connection below asks the server which one it got.
        if (!server.start(QStringLiteral("127.0.0.1"), 0))
            return false;
        core.set_target_ip(QStringLiteral("127.0.0.1"));
        return core.tcp()->connect(core.target_ip, server.port());
    }
    int signals_total() const { return int(results.size() + network.size() + comm.size()); }
    // Valid only once a result has arrived, since last() needs a non-empty list. The signal
    // carries the date as argument 0 and the update as argument 1.
    PollUpdate last_update() const { return results.last().at(1).value<PollUpdate>(); }
    std::optional<QString> last_date() const { return results.last().at(0).value<std::optional<QString>>(); }
};

// The name must exist in the table: the assertion stops a debug build before a null row is
// dereferenced. The reference points into the table itself.
const PollRow &row(const PollTable &table, const char *name)
{
    const PollRow *r = table.find(QString::fromLatin1(name));
    Q_ASSERT(r);
    return *r;
}

// With every word zero the status word reports no error, so a test sees only the effect of the
// words it then sets.
DvkDriver::GroupValues zeros()
{
    DvkDriver::GroupValues v{};
    v.fill(0);
    return v;
}

// Two results alike in every key, value (type and text) and reading, in order.
QString difference(const PollUpdate &got, const PollUpdate &want)
{
    if (got.size() != want.size())
        return QStringLiteral("%1 keys, %2 wanted").arg(got.size()).arg(want.size());
    for (int i = 0; i < want.size(); ++i) {
        const auto &g = got.items()[i];
        const auto &w = want.items()[i];
        // The types are compared on their own because QVariant equality may convert between
        // numeric types and call two differently typed values equal.
        if (g.first != w.first || g.second.metaType() != w.second.metaType() || g.second != w.second)
            return QStringLiteral("item %1: %2=%3, wanted %4=%5")
                .arg(i)
                .arg(g.first, g.second.toString(), w.first, w.second.toString());
        const PollReading rg = got.reading(w.first), rw = want.reading(w.first);
        if (rg.number != rw.number || rg.sensor_error != rw.sensor_error)
            return QStringLiteral("reading of %1").arg(w.first);
        // The reading is that of the text and the flags given with it.
        if (!g.first.startsWith(QLatin1String("__")) && rg.number != poll_text_number(g.second.toString()))
            return QStringLiteral("number of %1").arg(g.first);
        // A flag's key is the prefix, the measurement's name and two underscores; when such a flag
        // is present it must agree with the error state of the reading.
        for (const char *prefix : {"__ai_err_", "__temp_err_"}) {
            const QString flag = QLatin1String(prefix) + g.first + QLatin1String("__");
            if (got.contains(flag) && got.value(flag).toBool() != rg.sensor_error)
                return QStringLiteral("error flag of %1").arg(g.first);
        }
    }
    // The loop above visits only keys that hold a value. This one asks for every row of the
    // tables, so that a name left out of both updates must still give the same reading.
    for (const PollTable *table : CONFIGS_LIST)
        for (const PollRow &r : *table) {
            const PollReading rg = got.reading(r.name), rw = want.reading(r.name);
            if (rg.number != rw.number || rg.sensor_error != rw.sensor_error)
                return QStringLiteral("reading of %1").arg(r.name);
        }
    return QString();
}

// Every text of `later` that `earlier` gave with the same content, given
// again without a copy of its own: the count of those that were not.
int texts_made_again(const PollUpdate &earlier, const PollUpdate &later, QStringList *made = nullptr)
{
    int again = 0;
    for (const auto &item : later.items()) {
        if (item.first.startsWith(QLatin1String("__")))
            continue;
        const QVariant before = earlier.value(item.first);
        const QString now = item.second.toString();
        // QString shares its buffer between copies, so equal content at a different address means
        // the text was built again. constData reads the address without detaching.
        if (before.toString() == now && before.toString().constData() != now.constData()) {
            ++again;
            if (made)
                *made << item.first;
        }
    }
    return again;
}

using Cycles = QList<QHash<int, DvkDriver::GroupValues>>;

}  // namespace

// Lets the type travel through a test data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Cycles)

class TestPollWorker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answered_cycle_reads_date_and_every_group()
    {
        Rig rig;
        QVERIFY(rig.start());
        const PollRow &tamb = row(REG_CONFIG, "Tamb");
        // The simulator numbers its variables as ten per group plus the index in the group. Raw
        // 2150 is in hundredths and shows as 21.5 °C.
        rig.sim.set_variable(10 * tamb.group + tamb.gp_idx, 2150);
        // A set bit in the status word could replace the measured text with an error text, so it
        // is cleared first.
        rig.sim.set_variable(10 * row(REG_CONFIG, "StatusWord").group + row(REG_CONFIG, "StatusWord").gp_idx, 0);
        // Drops whatever was logged before, so that the log checked below holds this cycle alone.
        rig.sim.clear_requests();

        rig.worker.run_one_cycle();

        QCOMPARE(rig.signals_total(), 1);
        QCOMPARE(rig.results.size(), 1);
        QVERIFY(rig.last_date().has_value());
        QVERIFY(!rig.last_date()->isEmpty());
        const PollUpdate u = rig.last_update();
        QCOMPARE(u.value(QStringLiteral("Tamb")).toString(), QStringLiteral("21.5 °C"));
        QCOMPARE(u.value(QStringLiteral("__temp_err_Tamb__")).toBool(), false);
        // The status word is used up by the decoding: it yields flags and error texts but no entry
        // under its own name.
        QVERIFY(!u.contains(QStringLiteral("StatusWord")));
        for (const PollTable *table : CONFIGS_LIST)
            for (const PollRow &r : *table)
                if (r.type != QLatin1String("status_word"))
                    QVERIFY2(u.contains(r.name), qPrintable(r.name));

        // The date first, then groups 0 to 5 in ascending order.
        const QList<SimRequest> log = rig.sim.requests();
        // One date request plus six group requests; group g is therefore found at position g + 1.
        QCOMPARE(log.size(), 7);
        QCOMPARE(log[0].object, kDateObject);
        for (int g = 0; g < 6; ++g) {
            QCOMPARE(log[g + 1].object, kGroupObject);
            QCOMPARE(log[g + 1].connector, g);
        }
        QCOMPARE(rig.worker.consecutive_failures(), 0);
    }

    void three_silent_dates_end_the_link()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.core.set_ack_timeout(0.05);
        // Given without a count, the fault holds for all three cycles.
        rig.sim.add_fault(SimFault::silence({kRead, kDateObject, 0}));
        rig.sim.clear_requests();

        rig.worker.run_one_cycle();
        rig.worker.run_one_cycle();
        // The first two misses still give a result each, with no date and an empty update; only
        // the count shows that something is wrong.
        QCOMPARE(rig.results.size(), 2);
        QCOMPARE(rig.network.size(), 0);
        QVERIFY(!rig.last_date().has_value());
        QVERIFY(rig.last_update().isEmpty());
        QCOMPARE(rig.worker.consecutive_failures(), 2);

        rig.worker.run_one_cycle();
        // The third miss sends the network error in place of a result and puts the count back to
        // 0.
        QCOMPARE(rig.results.size(), 2);
        QCOMPARE(rig.network.size(), 1);
        QCOMPARE(rig.worker.consecutive_failures(), 0);
        // A silent date read reads no group.
        QCOMPARE(rig.sim.count_requests({kRead, kGroupObject, std::nullopt}), 0);
        // The socket itself is still up, so the error came from the count of misses and not from a
        // lost connection.
        QVERIFY(rig.core.tcp()->is_connected());
    }

    void an_answer_resets_the_count()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.core.set_ack_timeout(0.05);
        // The last argument limits the fault to one request: this cycle misses its date and the
        // next one is answered.
        rig.sim.add_fault(SimFault::silence({kRead, kDateObject, 0}, 1));
        rig.worker.run_one_cycle();
        QCOMPARE(rig.worker.consecutive_failures(), 1);
        rig.worker.run_one_cycle();
        QCOMPARE(rig.worker.consecutive_failures(), 0);
        // The count runs 1, 0, 1, 2 over the four cycles. Without the reset the fourth would be
        // the third miss and would send a network error instead of a result.
        rig.sim.add_fault(SimFault::silence({kRead, kDateObject, 0}, 2));
        rig.worker.run_one_cycle();
        rig.worker.run_one_cycle();
        QCOMPARE(rig.worker.consecutive_failures(), 2);
        QCOMPARE(rig.network.size(), 0);
        QCOMPARE(rig.results.size(), 4);
    }

    void a_new_connection_starts_a_fresh_count()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.core.set_ack_timeout(0.05);
        rig.sim.add_fault(SimFault::silence({kRead, kDateObject, 0}));
        rig.worker.run_one_cycle();
        rig.worker.run_one_cycle();
        QCOMPARE(rig.worker.consecutive_failures(), 2);

        // Logout, then a new login on the same core: a new transport and client.
        rig.core.reinit();
        // The client is built on the same shared driver that the core receives, so both use the
        // one connection.
        auto tcp = std::make_shared<TcpDriver>(ACK_TIMEOUT);
        QVERIFY(tcp->connect(QStringLiteral("127.0.0.1"), rig.server.port()));
        rig.core.set_tcp(tcp);
        rig.core.set_dvk(std::make_shared<DvkDriver>(tcp));
        // Set again because the new driver was built with ACK_TIMEOUT, and the silence fault still
        // planted in the simulator would make the next read wait that long.
        rig.core.set_ack_timeout(0.05);

        // The misses of the former connection do not count against this one.
        rig.worker.run_one_cycle();
        // The counts went 1, 2 and now 1. Carried over, this miss would have been the third and
        // would have ended the new link.
        QCOMPARE(rig.network.size(), 0);
        QCOMPARE(rig.results.size(), 3);
        QCOMPARE(rig.worker.consecutive_failures(), 1);
    }

    void a_silent_group_is_skipped_for_that_cycle()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.core.set_ack_timeout(0.05);
        const PollRow &tamb = row(REG_CONFIG, "Tamb");
        // The answer does arrive but with a bad checksum; the worker treats the group as not read
        // and still delivers the others.
        rig.sim.add_fault(SimFault::bad_crc({kRead, kGroupObject, tamb.group}, 1));

        rig.worker.run_one_cycle();
        QCOMPARE(rig.signals_total(), 1);
        const PollUpdate u = rig.last_update();
        // Names the status word may write whatever their own group did.
        QSet<QString> status_names;
        // When the status word sits in another group it is still read, and its error texts may
        // create entries for names whose own group failed. Those names cannot be judged by their
        // group and are left out below.
        if (row(REG_CONFIG, "StatusWord").group != tamb.group) {
            for (const StatusAiError &e : status_ai_errors())
                for (const QString &k : e.keys)
                    status_names.insert(k);
            for (const StatusTempError &e : status_temp_errors())
                status_names.insert(e.key);
        }
        for (const PollTable *table : CONFIGS_LIST)
            for (const PollRow &r : *table) {
                if (r.type == QLatin1String("status_word") || status_names.contains(r.name))
                    continue;
                // Checks both directions: names of the failed group must be absent and names of
                // the other groups present.
                QVERIFY2(u.contains(r.name) == (r.group != tamb.group), qPrintable(r.name));
            }

        // The fault was good for one request, so the same group is read again and its values
        // return.
        rig.worker.run_one_cycle();
        QVERIFY(rig.last_update().contains(QStringLiteral("Tamb")));
    }

    void link_dropped_mid_cycle_gives_network_error_only()
    {
        Rig rig;
        QVERIFY(rig.start());
        // The close ends the wait at once; a short time-out would, on a loaded
        // machine, run out before the simulator closed and count as a silent group.
        rig.core.set_ack_timeout(2.0);
        // The date and group 0 are answered before the cut at group 1, yet nothing of this partial
        // cycle may be delivered.
        rig.sim.add_fault(SimFault::close({kRead, kGroupObject, 1}, 1));
        rig.worker.run_one_cycle();
        QCOMPARE(rig.results.size(), 0);
        QCOMPARE(rig.network.size(), 1);
        QCOMPARE(rig.comm.size(), 0);
    }

    void unconnected_transport_gives_network_error()
    {
        // A bare core is enough here: its transport was never connected, and the first cycle must
        // report that at once, without waiting for three misses.
        AppCore core;
        PollWorker worker(&core);
        QSignalSpy network(&worker, &PollWorker::error_network);
        QSignalSpy results(&worker, &PollWorker::result_ready);
        worker.run_one_cycle();
        QCOMPARE(network.size(), 1);
        QCOMPARE(results.size(), 0);
    }

    void watched_transport_follows_the_mode()
    {
        // Date answered over TCP, but the core says rs485: its serial link is down.
        Rig rig;
        QVERIFY(rig.start());
        rig.core.set_link_mode(LinkMode::Rs485);
        rig.worker.run_one_cycle();
        QCOMPARE(rig.network.size(), 1);
        QCOMPARE(rig.results.size(), 0);
    }

    void decode_values_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tenths") << "Tamb" << 2150 << "21.5 °C";
        // Words are signed 16-bit: 65535 is -1, or -0.01 °C, which rounds to zero at one decimal
        // but keeps its sign. In the next row 65506 is -30, so -0.3.
        QTest::newRow("minus zero") << "Tamb" << 65535 << "-0.0 °C";
        QTest::newRow("negative") << "Tamb" << 65506 << "-0.3 °C";
        QTest::newRow("scale one") << "AI1_CO2" << 450 << "450 ppm";
        // 2125 is 21.25, an exact tie between 21.2 and 21.3, and goes to the even digit.
        QTest::newRow("tie rounds to even") << "AI1_soufflage" << 2125 << "21.2 °C";
    }
    void decode_values()
    {
        QFETCH(QString, name);
        QFETCH(int, raw);
        QFETCH(QString, expected);
        const PollRow *r = nullptr;
        // Searches the tables in order and keeps the first row that bears the name.
        for (const PollTable *t : CONFIGS_LIST)
            if (!r)
                r = t->find(name);
        QVERIFY(r);
        QHash<int, DvkDriver::GroupValues> groups;
        for (int g = 0; g < 6; ++g)
            groups.insert(g, zeros());
        groups[r->group][size_t(r->gp_idx)] = quint16(raw);
        QCOMPARE(decode_poll_groups(CONFIGS_LIST, groups).value(name).toString(), expected);
    }

    void decode_maps_and_bits()
    {
        QHash<int, DvkDriver::GroupValues> groups;
        for (int g = 0; g < 6; ++g)
            groups.insert(g, zeros());
        for (const PollTable *t : CONFIGS_LIST)
            for (const PollRow &r : *t) {
                if (r.type == QLatin1String("map")) {
                    // Counts up from 0 to the first raw value without a label. A map that covers
                    // 0, 1 and 2 gives 3, which must show as Val:3; an empty map stops at 0.
                    int unmapped = 0;
                    while (choice_label(r.map, unmapped))
                        ++unmapped;
                    // Works on a copy, so the word set for one row cannot affect the next.
                    auto g = groups;
                    g[r.group][size_t(r.gp_idx)] = quint16(unmapped);
                    QCOMPARE(decode_poll_groups(CONFIGS_LIST, g).value(r.name).toString(),
                             QStringLiteral("Val:%1").arg(unmapped));
                    if (!r.map.empty()) {
                        g[r.group][size_t(r.gp_idx)] = quint16(r.map.front().raw);
                        QCOMPARE(decode_poll_groups(CONFIGS_LIST, g).value(r.name).toString(), r.map.front().label);
                    }
                } else if (r.type == QLatin1String("bit")) {
                    auto g = groups;
                    const int bit = r.bit.value_or(0);
                    // First every bit but the row's own, then that bit alone: for bit 3 the words
                    // are 0xFFF7 and 0x0008. A decoder that looked at any other bit would fail one
                    // of the two.
                    g[r.group][size_t(r.gp_idx)] = quint16(0xFFFF & ~(1 << bit));
                    QCOMPARE(decode_poll_groups(CONFIGS_LIST, g).value(r.name).toString(), QStringLiteral("RAS"));
                    g[r.group][size_t(r.gp_idx)] = quint16(1 << bit);
                    QCOMPARE(decode_poll_groups(CONFIGS_LIST, g).value(r.name).toString(), QStringLiteral("ALERTE"));
                }
            }
    }

    void status_word_errors()
    {
        const PollRow &sw = row(REG_CONFIG, "StatusWord");
        QHash<int, DvkDriver::GroupValues> groups;
        for (int g = 0; g < 6; ++g)
            groups.insert(g, zeros());
        // Bits 0 and 6 make 0x41. Between them they mark Tamb as having no measurement and put
        // both AI1 names in error, while AI2_reprise must stay untouched.
        groups[sw.group][size_t(sw.gp_idx)] = quint16((1 << 0) | (1 << 6));
        PollUpdate u = decode_poll_groups(CONFIGS_LIST, groups);
        QCOMPARE(u.value(QStringLiteral("Tamb")).toString(), QStringLiteral("Aucune mesure"));
        QCOMPARE(u.value(QStringLiteral("__temp_err_Tamb__")).toBool(), true);
        QCOMPARE(u.value(QStringLiteral("AI1_soufflage")).toString(), QStringLiteral("Erreur mesure"));
        QCOMPARE(u.value(QStringLiteral("AI1_CO2")).toString(), QStringLiteral("Erreur mesure"));
        QCOMPARE(u.value(QStringLiteral("__ai_err_AI1_CO2__")).toBool(), true);
        QCOMPARE(u.value(QStringLiteral("__ai_err_AI2_reprise__")).toBool(), false);
        QVERIFY(u.value(QStringLiteral("AI2_reprise")).toString() != QStringLiteral("Erreur mesure"));

        // Error texts are applied even when the name's own group was not read.
        QHash<int, DvkDriver::GroupValues> only_status;
        only_status.insert(sw.group, groups[sw.group]);
        PollUpdate partial = decode_poll_groups(CONFIGS_LIST, only_status);
        QCOMPARE(partial.value(QStringLiteral("AI1_soufflage")).toString(), QStringLiteral("Erreur mesure"));
    }

    // A still room: the second cycle gives each value the text the first
    // made; a word that changes makes its row's text, and only that one.
    void a_still_room_makes_no_text_again()
    {
        Rig rig;
        QVERIFY(rig.start());
        const PollRow &tamb = row(REG_CONFIG, "Tamb");
        rig.sim.set_variable(10 * tamb.group + tamb.gp_idx, 2150);
        rig.worker.run_one_cycle();
        rig.worker.run_one_cycle();
        QCOMPARE(rig.results.size(), 2);
        const PollUpdate first = rig.results.at(0).at(1).value<PollUpdate>();
        const PollUpdate second = rig.last_update();
        QCOMPARE(difference(second, first), QString());
        QStringList made;
        // The content was found equal just above, so this checks only whether the second update
        // shares the buffers of the first.
        QCOMPARE(texts_made_again(first, second, &made), 0);
        QVERIFY2(made.isEmpty(), qPrintable(made.join(QLatin1Char(' '))));

        rig.sim.set_variable(10 * tamb.group + tamb.gp_idx, 2160);
        rig.worker.run_one_cycle();
        const PollUpdate third = rig.last_update();
        QCOMPARE(third.value(QStringLiteral("Tamb")).toString(), QStringLiteral("21.6 °C"));
        QCOMPARE(third.reading(QStringLiteral("Tamb")).number, std::optional<double>(21.6));
        // Tamb is not counted, since its text differs from the one before; all the other texts
        // must still be the shared ones.
        QCOMPARE(texts_made_again(second, third), 0);
        QCOMPARE(third.size(), second.size());
    }

    // Cycle after cycle, the decoder that keeps the texts of the cycle before
    // gives what a fresh decoding of the same words gives.
    void kept_texts_follow_every_change_data()
    {
        QTest::addColumn<Cycles>("cycles");
        const PollRow &sw = row(REG_CONFIG, "StatusWord");
        const PollRow &tamb = row(REG_CONFIG, "Tamb");
        QHash<int, DvkDriver::GroupValues> still;
        for (int g = 0; g < 6; ++g)
            still.insert(g, zeros());
        // Takes the groups by value and returns the changed copy, so the still set can be used
        // again for each row.
        const auto with = [&](const PollRow &r, quint16 raw, QHash<int, DvkDriver::GroupValues> g) {
            g[r.group][size_t(r.gp_idx)] = raw;
            return g;
        };
        // Covers a word that changes, holds and returns. The last step goes from 0 to -0.01 °C:
        // the two numbers compare equal, yet the text gains a minus sign and must be made anew.
        QTest::newRow("a word there and back")
            << Cycles{still, with(tamb, 2150, still), with(tamb, 2150, still), still, with(tamb, 65535, still)};
        // The measured words never move here; only the status word does. Error texts must appear
        // and later give way to the measured texts, although each row's own word is unchanged.
        QTest::newRow("status word set, then cleared")
            << Cycles{still, with(sw, 0x41, still), with(sw, 0x41, still), still, with(sw, 0x01, still)};
        QHash<int, DvkDriver::GroupValues> without_one = with(tamb, 2150, still);
        without_one.remove(tamb.group);
        // Values of the missing group must vanish rather than linger from the cycle before, then
        // come back both for the same word and for a new one.
        QTest::newRow("a group missing, then back")
            << Cycles{with(tamb, 2150, still), without_one, with(tamb, 2150, still), with(tamb, 2140, still)};
        QHash<int, DvkDriver::GroupValues> only_status;
        only_status.insert(sw.group, with(sw, 0x40, still)[sw.group]);
        QTest::newRow("only the status word") << Cycles{still, only_status, with(sw, 0x40, still), only_status};
        Cycles noisy;
        // A fixed seed makes the sequence the same on every run, so a failing cycle number can be
        // reproduced.
        quint32 seed = 7;
        QHash<int, DvkDriver::GroupValues> g = still;
        for (int c = 0; c < 40; ++c) {
            // Sensor jitter on some words, 0/1 steps on others, the rest still.
            for (int i = 0; i < 12; ++i) {
                seed = seed * 1103515245u + 12345u;
                const int group = int((seed >> 8) % 6), idx = int((seed >> 12) % 10);
                const quint16 old = g[group][size_t(idx)];
                // Either flips the lowest bit or adds -2 to +2. The cast wraps below zero, so 0
                // can become 65535, which decodes as a small negative value. Changes pile up, as g
                // carries over from cycle to cycle.
                g[group][size_t(idx)] = (seed >> 20) % 3 == 0 ? quint16(old ^ 1) : quint16(old + (seed >> 24) % 5 - 2);
            }
            noisy << g;
        }
        QTest::newRow("jitter and steps") << noisy;
    }
    void kept_texts_follow_every_change()
    {
        QFETCH(Cycles, cycles);
        // One decoder lives through all the cycles of a row; made anew inside the loop, it would
        // have no earlier texts to keep and the test would prove nothing.
        PollDecoder decoder;
        for (int c = 0; c < cycles.size(); ++c) {
            const PollUpdate got = decoder.decode(CONFIGS_LIST, cycles[c]);
            QVERIFY2(difference(got, decode_poll_groups(CONFIGS_LIST, cycles[c])).isEmpty(),
                     qPrintable(QStringLiteral("cycle %1: ").arg(c)
                                + difference(got, decode_poll_groups(CONFIGS_LIST, cycles[c]))));
        }
    }

    void results_cross_threads_queued()
    {
        Rig rig;
        QVERIFY(rig.start());
        QThread thread;
        PollWorker worker(&rig.core);
        // Moving the worker makes its queued calls run on the other thread. It has to be done from
        // the thread that owns the worker now.
        worker.moveToThread(&thread);
        thread.start();
        std::optional<QString> date;
        PollUpdate update;
        bool on_gui = false;
        // Passing this as context has the lambda run on the test's thread through a queued
        // delivery, so it may write the locals without a lock. Without a context object it would
        // run on the worker's thread.
        QObject::connect(&worker, &PollWorker::result_ready, this,
                         [&](const std::optional<QString> &d, const PollUpdate &u) {
                             on_gui = QThread::currentThread() == thread_of_test();
                             date = d;
                             update = u;
                         });
        QMetaObject::invokeMethod(&worker, "run_one_cycle", Qt::QueuedConnection);
        // Runs the event loop while it waits; the queued result could not be delivered otherwise.
        QTRY_VERIFY_WITH_TIMEOUT(date.has_value(), 5000);
        QVERIFY(on_gui);
        QVERIFY(update.contains(QStringLiteral("Tamb")));
        // The thread must have ended before the locals go out of scope, because destroying a
        // running QThread aborts the program.
        thread.quit();
        QVERIFY(thread.wait(3000));
    }

private:
    // The application object lives on the main thread, where the test slots run.
    QThread *thread_of_test() const { return QCoreApplication::instance()->thread(); }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestPollWorker)
#include "tst_poll_worker.moc"
