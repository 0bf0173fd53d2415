// The calendar read against a controller that announces more exceptions than
// its table holds: read only as far as the table goes, given up when the
// controller falls silent, cut into slices with poll cycles between them while
// the window holds polling paused, stopped when the connection goes; and the
// banner's summary of what was missed.
#include "folder_test_main.h"
#include "support_sim_link.h"

#include "timeprog/calendar_editor.h"
#include "timeprog/calendar_link.h"
#include "timeprog/qt_calendar.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <functional>
#include <mutex>
#include "dvk_codes.h"

namespace {

// Reads the calendar from a simulated controller that announces up to 65535 exceptions and checks
// how far the reader goes and what it reports as missed. The first tests call a CalendarEditor
// directly; the window tests run CalendarTab::window_read() with a job whose RecordingChannel logs
// the polling messages and can declare the connection stale. Progress is measured at the simulator
// through position_reads(), not from the reader's own account. The last tests turn lists of missed
// positions into the short text of the banner.
constexpr int ANNOUNCED_MAX = 65535;

// A controller that claims every exception a 16-bit count can announce.
void announce(SimController &sim, int count)
{
    // Five days ahead, so that none of the exceptions has expired and the number listed equals the
    // number read.
    const QDate start = QDate::currentDate().addDays(5);
    SimCalendarException e;
    e.start_day = quint8(start.day());
    e.start_month = quint8(start.month());
    e.start_year = quint8(start.year() - 2000);
    e.end_day = e.start_day;
    e.end_month = e.start_month;
    e.end_year = e.start_year;
    e.mode = 2;
    QList<SimCalendarException> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Ids run from 1, so the largest count used, 65535, ends at 65535 and still fits; one more
        // would wrap to 0. All the records share one date and differ by id alone.
        e.id = quint16(i + 1);
        list.append(e);
    }
    sim.set_calendar(list);
}

// The end is excluded: range(11, 14) gives 11, 12, 13, and an end at or below the start gives an
// empty list.
QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i < to; ++i)
        out.append(i);
    return out;
}

// Records the control messages a job sends; goes stale after stale_after_ms,
// and calls went_stale the first time the job finds it so.
class RecordingChannel : public WindowChannel
{
public:
    explicit RecordingChannel(qint64 stale_after_ms = -1, std::function<void()> went_stale = {})
        : m_stale_after_ms(stale_after_ms), m_went_stale(std::move(went_stale))
    {
        // The delay counts from construction, so the time spent building the job is part of it.
        m_clock.start();
    }

    bool stale(int) const override
    {
        // A negative delay, the default, keeps the channel from ever going stale.
        const bool stale = m_stale_after_ms >= 0 && m_clock.elapsed() >= m_stale_after_ms;
        // The callback runs before true is returned, so it sees the state before the job can
        // react. The once flag limits it to the first time, however often the job asks, and is
        // mutable because this method is const.
        if (stale && m_went_stale)
            std::call_once(m_first_stale, m_went_stale);
        return stale;
    }
    void apply(int, const QString &key, const QVariantMap &) override
    {
        // The lock lets a job record from another thread while the test reads; keys() hands out a
        // copy for the same reason.
        std::lock_guard<std::mutex> g(m_lock);
        m_keys.append(key);
    }
    void info(int, const QString &, const QString &) override {}
    void warning(int, const QString &, const QString &) override {}
    void status(int, const QString &) override {}
    // The function handed over is dropped without being run, so a test must take its result from
    // the return value of the read.
    void deliver(int, QPointer<QObject>, std::function<void()>) override {}

    QStringList keys() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_keys;
    }

private:
    qint64 m_stale_after_ms;
    std::function<void()> m_went_stale;
    mutable std::once_flag m_first_stale;
    QElapsedTimer m_clock;
    mutable std::mutex m_lock;
    QStringList m_keys;
};

}  // namespace

class TestCalendarRead : public QObject
{
    Q_OBJECT

private:
    SimLink link;

    // The empty last field matches a read of any position. Requests are counted as the controller
    // receives them, including those it leaves unanswered.
    int position_reads() const { return link.sim->count_requests({CMD_READ, OBJ_CALENDAR, {}}); }

    DeviceJob window_job(const std::shared_ptr<WindowChannel> &channel) const
    {
        // The driver and the time-out are copied as they are now, so the job must be built after
        // the link has been started or restarted.
        DeviceContext ctx;
        ctx.dvk = link.app->dvk();
        ctx.tout = link.app->_ack_timeout;
        return DeviceJob(ctx, channel);
    }

private Q_SLOTS:
    void init() { QVERIFY(link.start()); }
    void cleanup() { link.stop(); }

    void announced_count_bounded_by_the_table_data();
    void announced_count_bounded_by_the_table();
    void silent_controller_ends_the_read();
    void window_read_lets_polling_run_between_slices();
    void window_read_stops_when_the_connection_goes();

    void positions_summarised_data();
    void positions_summarised();
    void banner_text_stays_short();
};

void TestCalendarRead::announced_count_bounded_by_the_table_data()
{
    QTest::addColumn<int>("announced");
    QTest::newRow("within the table") << 12;
    QTest::newRow("the whole table") << CAL_TABLE_SIZE;
    QTest::newRow("one beyond") << CAL_TABLE_SIZE + 1;
    // An index kept in one byte would wrap here, position 256 becoming 0 again; the read has to
    // stop at the table's end well before that.
    QTest::newRow("beyond a one-byte index") << 300;
    QTest::newRow("every 16-bit count") << ANNOUNCED_MAX;
}

void TestCalendarRead::announced_count_bounded_by_the_table()
{
    QFETCH(int, announced);
    announce(*link.sim, announced);
    CalendarEditor editor(link.app.get());
    QSignalSpy gaps(&editor, &CalendarEditor::unread_changed);

    editor.refresh_calendar();

    // 12 announced gives 12 reads, while 51, 300 and 65535 all give the 50 of the table.
    const int readable = std::min(announced, CAL_TABLE_SIZE);
    QCOMPARE(position_reads(), readable);
    QCOMPARE(editor.cal_exceptions().size(), readable);
    QVERIFY(editor.unread_positions().isEmpty());
    // Exceptions beyond the table are a gap of their own: the unread positions stay empty, and the
    // announced and readable counts tell the difference. A calendar that fits gives the empty
    // gaps.
    const CalendarReadGaps want = announced > readable ? CalendarReadGaps{{}, announced, readable} : CalendarReadGaps{};
    QCOMPARE(editor.read_gaps(), want);
    // Gaps that stay empty must not be signalled as a change, hence 0 when everything fits.
    QTRY_COMPARE(gaps.count(), announced > readable ? 1 : 0);
}

void TestCalendarRead::silent_controller_ends_the_read()
{
    announce(*link.sim, ANNOUNCED_MAX);
    link.sim->add_fault(SimFault::silence({CMD_READ, OBJ_CALENDAR, {}}));
    CalendarEditor editor(link.app.get());

    QElapsedTimer t;
    t.start();
    editor.refresh_calendar();

    // The reader gives up after this many unanswered positions instead of trying all 50.
    QCOMPARE(position_reads(), CAL_SILENT_MAX);
    QVERIFY(editor.cal_exceptions().isEmpty());
    // Every position is missed, those not asked for too.
    QCOMPARE(editor.read_gaps(), (CalendarReadGaps{range(0, CAL_TABLE_SIZE), ANNOUNCED_MAX, CAL_TABLE_SIZE}));
    // The time-out is in seconds and the timer in milliseconds. The limit is 20 time-outs, so
    // waiting out one for each of the 50 positions would fail here.
    QVERIFY2(t.elapsed() < 20 * 1000 * link.app->_ack_timeout, qPrintable(QString::number(t.elapsed())));
}

void TestCalendarRead::window_read_lets_polling_run_between_slices()
{
    // Every position is read: a loaded machine must not turn a slow answer
    // into a silent one, so the time-out is far above the delay.
    link.stop();
    // Restarted with a time-out of 2 seconds against a delay of 80 ms. The job is built afterwards
    // because it copies the time-out.
    QVERIFY(link.start(2.0));
    announce(*link.sim, ANNOUNCED_MAX);
    // Slow answers stretch the read over more than one slice.
    link.sim->add_fault(SimFault::delay(80, {CMD_READ, OBJ_CALENDAR, {}}));
    auto channel = std::make_shared<RecordingChannel>();
    const DeviceJob job = window_job(channel);

    bool failed = true;
    const QVariantMap data = CalendarTab::window_read(job, failed);

    QVERIFY(!failed);
    QCOMPARE(position_reads(), CAL_TABLE_SIZE);
    const QStringList keys = channel->keys();
    QVERIFY2(keys.count(QStringLiteral("__poll_now__")) >= 1, qPrintable(keys.join(u',')));
    // Each cycle between a resume and a pause, so the read ends as paused as it began.
    for (qsizetype i = 0; i < keys.size(); i += 3) {
        QCOMPARE(keys.mid(i, 3), (QStringList{QStringLiteral("__resume__"), QStringLiteral("__poll_now__"),
                                              QStringLiteral("__pause_poll__")}));
    }
    const CalendarReadResult r = data.first().value<CalendarReadResult>();
    QCOMPARE(r.exceptions.size(), CAL_TABLE_SIZE);
    QCOMPARE(r.gaps(), (CalendarReadGaps{{}, ANNOUNCED_MAX, CAL_TABLE_SIZE}));
}

void TestCalendarRead::window_read_stops_when_the_connection_goes()
{
    announce(*link.sim, ANNOUNCED_MAX);
    link.sim->add_fault(SimFault::delay(80, {CMD_READ, OBJ_CALENDAR, {}}));
    // Stays at -1 if the job never finds the channel stale, which the check after the read turns
    // into a failure.
    std::atomic<int> asked_when_stale{-1};
    // At 600 ms with 80 ms an answer, about seven positions have been read: past the start, and
    // far from the half of the table allowed below. The callback refers to a local of this test,
    // so the channel must not be used after it returns.
    auto channel = std::make_shared<RecordingChannel>(600, [&] { asked_when_stale = position_reads(); });
    const DeviceJob job = window_job(channel);

    bool failed = true;
    const QVariantMap data = CalendarTab::window_read(job, failed);

    // Stopped at once: at most the exchange under way when the connection went.
    const int asked = position_reads();
    QVERIFY(asked_when_stale.load() >= 0);
    QVERIFY2(asked <= asked_when_stale.load() + 1, qPrintable(QStringLiteral("%1 %2").arg(asked).arg(asked_when_stale.load())));
    QVERIFY2(asked > 0 && asked < CAL_TABLE_SIZE / 2, qPrintable(QString::number(asked)));
    const CalendarReadResult r = data.first().value<CalendarReadResult>();
    // Each position is either read or listed as missed, including those not yet asked for when the
    // read stopped; the last missed one is therefore 49.
    QCOMPARE(r.exceptions.size() + r.unread_positions.size(), CAL_TABLE_SIZE);
    QCOMPARE(r.unread_positions.last(), CAL_TABLE_SIZE - 1);
    // Gives a read that went on in the background time to show itself as extra requests.
    QTest::qWait(300);
    QCOMPARE(position_reads(), asked);
}

void TestCalendarRead::positions_summarised_data()
{
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QString>("text");
    // Positions count from 0 and the text from 1, so {11, 12, 13} reads as 12–14. Neighbours are
    // joined into a run, while 0 and 2 stay apart.
    QTest::newRow("one") << QList<int>{1} << QStringLiteral("2");
    QTest::newRow("two apart") << QList<int>{0, 2} << QStringLiteral("1, 3");
    QTest::newRow("a run") << QList<int>{11, 12, 13} << QStringLiteral("12–14");
    QTest::newRow("mixed") << (QList<int>{1, 4, 5, 6} + range(11, 40)) << QStringLiteral("2, 5–7, 12–40");
    QTest::newRow("the whole table") << range(0, CAL_TABLE_SIZE) << QStringLiteral("1–50");
    QList<int> every_other;
    // Gives 0, 2, 4 up to 48: 25 positions with no two adjacent, so no run can shorten the text.
    // Eight are shown, then the total.
    for (int p = 0; p < CAL_TABLE_SIZE; p += 2)
        every_other.append(p);
    QTest::newRow("more runs than shown") << every_other
                                          << QStringLiteral("1, 3, 5, 7, 9, 11, 13, 15 … (25 en tout)");
}

void TestCalendarRead::positions_summarised()
{
    QFETCH(QList<int>, positions);
    QFETCH(QString, text);
    QCOMPARE(calendar_positions_text(positions), text);
}

void TestCalendarRead::banner_text_stays_short()
{
    QList<int> every_other;
    for (int p = 0; p < CAL_TABLE_SIZE; p += 2)
        every_other.append(p);
    // The worst case for length: 25 separate positions plus a large surplus. The surplus in the
    // text is 65535 less the 50 of the table, which is 65485.
    const QString text = calendar_unread_text({every_other, ANNOUNCED_MAX, CAL_TABLE_SIZE});
    QVERIFY2(text.size() < 300, qPrintable(text));
    QVERIFY(text.startsWith(QStringLiteral("⚠  Lecture incomplète : exception(s) n° 1, 3,")));
    QVERIFY(text.contains(QStringLiteral("65485 exception(s) annoncée(s) au-delà des 50 que le contrôleur peut contenir")));
    QVERIFY(text.endsWith(QStringLiteral("Actualisez l’onglet.")));
}

ORVELA_TEST_MAIN(TestCalendarRead)
#include "tst_calendar_read.moc"
