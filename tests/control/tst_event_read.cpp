// A controller that announces 65,535 events: the window's event read goes in
// slices with poll cycles between them, and stops at once when the window
// logs out or closes.
#include "folder_test_main.h"
#include <QtTest>

#include "support_window_rig.h"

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

}  // namespace

class TestEventRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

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
            rig.win.get(), &ControlWindow::_sig_apply, rig.win.get(),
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
