// A controller that announces 65,535 events: the window's event read goes in
// slices with poll cycles between them, and stops at once when the window
// logs out or closes.
#include "folder_test_main.h"
#include <QtTest>

#include "grab_folder.h"
#include "support_window_rig.h"

#include <QFile>
#include <QLabel>

#include <algorithm>
#include <mutex>

using namespace dvk_obj;

namespace {

constexpr int EVENT_COUNT_MAX = 65535;

void announce_every_event(SimController &sim)
{
    SimEvent e;
    e.code = 3;
    for (qsizetype n = sim.events().size(); n < EVENT_COUNT_MAX; ++n)
        sim.add_event(e);
}

// Records read when each slice of the read ended.
class SliceEnds
{
public:
    void add(int records)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ends << records;
    }
    QList<int> ends() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ends;
    }

private:
    mutable std::mutex m_lock;
    QList<int> m_ends;
};

// Date reads (one per poll cycle) between the first and the last record read.
int cycles_among_records(const SimController &sim)
{
    const QList<SimRequest> log = sim.requests();
    qint64 first = -1, last = -1;
    for (qsizetype i = 0; i < log.size(); ++i)
        if (log[i].command == CMD_READ && log[i].object == EVENTS) {
            if (first < 0)
                first = i;
            last = i;
        }
    int cycles = 0;
    for (qsizetype i = first + 1; first >= 0 && i < last; ++i)
        cycles += log[i].command == CMD_READ && log[i].object == DATE_TIME ? 1 : 0;
    return cycles;
}

// Bytes that have reached the simulator's end of its connections on `port`
// and that it has not read yet (it reads no further while it holds a reply).
int unread_at_simulator(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int unread = 0;
    table.readLine();  // the heading
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5 || f[3] != "01" || f[1].split(':').value(1).toUInt(nullptr, 16) != port)
            continue;
        unread += int(f[4].split(':').value(1).toUInt(nullptr, 16));
    }
    return unread;
}

}  // namespace

class TestEventRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void record_not_read_is_asked_again_then_counted_data()
    {
        QTest::addColumn<int>("fault");  // on the first record read
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("notice");
        enum
        {
            silent,
            spoiled,
            late
        };
        const QString one_lost =
            QStringLiteral("⚠️ 1 événement sur 8 n'a pas pu être lu (réponse absente ou altérée).");
        // The controller never saw the request: asked again, the record comes.
        QTest::newRow("request lost") << int(silent) << 8 << QString();
        // The controller sent it, spoiled or late: asking again brings the next one.
        QTest::newRow("reply spoiled") << int(spoiled) << 7 << one_lost;
        QTest::newRow("reply after the next request went out") << int(late) << 7 << one_lost;
    }

    void record_not_read_is_asked_again_then_counted()
    {
        QFETCH(int, fault);
        QFETCH(int, shown);
        QFETCH(QString, notice);
        enum
        {
            silent,
            spoiled,
            late
        };

        WindowRig rig;
        rig.sim.clear_events();
        QVERIFY(rig.open_loaded());
        EvenementsTab *tab = events_tab(*rig.win);
        QCOMPARE(tab->current_page(), int(EvenementsTab::PAGE_EMPTY));
        rig.win->_tabs->setCurrentIndex(tab_index("ÉVÈNEMENTS"));

        // Eight records, told apart by their seconds; the last the log's only error.
        for (int i = 0; i < 8; ++i) {
            SimEvent e;
            e.seconds = quint8(10 + i);
            e.code = 8;
            e.type = i == 7 ? 3 : 1;
            rig.sim.add_event(e);
        }
        const SimMatch record_read = sim_match(CMD_READ, EVENTS);
        rig.sim.add_fault(fault == silent    ? SimFault::silence(record_read, 1)
                          : fault == spoiled ? SimFault::bad_crc(record_read, 1)
                                             : SimFault::hold(record_read, 1));
        // How long an exchange after a missed one listens behind its reply:
        // far longer than the controller takes with it.
        rig.core->set_ack_timeout(1.0);
        const int reads_before = rig.count(CMD_READ, EVENTS);
        QTest::mouseClick(tab->read_all_button(), Qt::LeftButton);
        if (fault == late) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, EVENTS) > reads_before, 20000);
            // The controller answers only once the next request has reached it.
            QTRY_VERIFY_WITH_TIMEOUT(unread_at_simulator(rig.server.port()) > 0, 20000);
            rig.sim.release_held();
        }

        QTRY_COMPARE_WITH_TIMEOUT(int(tab->events().size()), shown, 30000);
        const std::vector<EventRecord> held = tab->events();
        QSet<QString> times;
        for (const EventRecord &r : held)
            times.insert(r.date_time);
        QCOMPARE(int(times.size()), shown);  // no record twice
        // A record that could not be read is the first one, the only one missing.
        QCOMPARE(std::any_of(held.begin(), held.end(),
                             [](const EventRecord &r) { return r.date_time.endsWith(QLatin1String(":10")); }),
                 shown == 8);
        QCOMPARE(held.front().tag, QStringLiteral("ERROR"));
        QCOMPARE(tab->unread_label()->isVisible(), !notice.isEmpty());
        if (!notice.isEmpty())
            QCOMPARE(tab->unread_label()->text(), notice);
        QVERIFY(rig.win->runner()->wait_idle(20000));
        QVERIFY(tab->grab().save(grab_path(QStringLiteral("events_tab_unread_%1.png").arg(fault))));
    }

    void long_log_read_in_slices_and_stopped_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("logout") << false;
        QTest::newRow("close") << true;
    }

    void long_log_read_in_slices_and_stopped()
    {
        QFETCH(bool, close);
        WindowRig rig;
        announce_every_event(rig.sim);
        QVERIFY(rig.connect(1));
        // Nothing is dropped here: a reply time-out a loaded machine meets, so
        // one late reply in the start-up does not leave the log unread.
        rig.core->set_ack_timeout(0.3);
        rig.open();
        auto slices = std::make_shared<SliceEnds>();
        // Direct: the read's own thread, at the moment it ends a slice.
        QObject::connect(
            &ControlWindowTestAccess::session(*rig.win), &ControlSession::apply_reported, rig.win.get(),
            [slices, sim = &rig.sim](int, const QString &key, const QVariantMap &) {
                // The start-up's other slice reads come before the first record.
                const int records = sim->count_requests(sim_match(CMD_READ, EVENTS));
                if (key == QLatin1String("__poll_now__") && records > 0)
                    slices->add(records);
            },
            Qt::DirectConnection);
        // The start-up load reaches the event log last.
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, EVENTS) > 0, 120000);  // a loaded machine
        // Several slices, polling between them: each slice's end is where the
        // read asks for a cycle, and those cycles' date reads come in between.
        QTRY_VERIFY_WITH_TIMEOUT(slices->ends().size() >= 3 && cycles_among_records(rig.sim) >= 2, 90000);

        // A slice holds at most what its length allows at the read's pace,
        // however slowly the machine reads.
        const int per_slice = int(event_read::SLICE_S / event_read::PACING_S) + 1;
        const QList<int> ends = slices->ends();
        QVERIFY2(ends.first() <= per_slice, qPrintable(QString::number(ends.first())));
        for (qsizetype i = 1; i < ends.size(); ++i)
            QVERIFY2(ends[i] - ends[i - 1] <= per_slice, qPrintable(QString::number(ends[i] - ends[i - 1])));

        // Stopped at once: at most the record under way after the window let go.
        if (close)
            rig.win->close();
        else
            rig.win->_logout(true);
        const int records = rig.count(CMD_READ, EVENTS);
        QTest::qWait(600);
        QVERIFY(rig.count(CMD_READ, EVENTS) <= records + 1);
        QVERIFY(rig.win->runner()->wait_idle(20000));
    }
};

ORVELA_TEST_MAIN(TestEventRead)
#include "tst_event_read.moc"
