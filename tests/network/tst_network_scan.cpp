/*
 * Tests the network scan from its address arithmetic up to whole sweeps. The table-driven tests
 * call the range, range guess and MAC text functions directly. The sweep tests build a SimLan, set
 * faults on its controllers, then hand the addresses to a ScanRun, which collects the worker's
 * signals in plain fields. Those fields fill only while the test's event loop turns, which the
 * QTRY macros see to. A held serial number reply keeps a read under way until the test releases
 * it, so stopping and thread use are checked in a known state.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "network/qt_network_scan.h"
#include "support_sim_lan.h"
#include "test_addresses.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <vector>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#endif

namespace {

// Runs a worker on its own thread the way the explorer does.
struct ScanRun
{
    QThread thread;
    _ScanWorker *worker;
    QList<ScannedDevice> found;
    QList<int> done_values;
    // Stays at -1 until the end is reported, since 0 is a valid result for a range where nothing
    // answers.
    int finished = -1;
    int total = -1;

    // Everything is connected before the thread starts, so no early signal is lost. The timeout is
    // set while the worker still belongs to the calling thread.
    explicit ScanRun(const QStringList &ips, double reply_timeout = _ScanWorker::DVK_TIMEOUT)
        : worker(new _ScanWorker(ips))
    {
        worker->set_reply_timeout(reply_timeout);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &_ScanWorker::run);
        // The worker is deleted as its thread ends, so the pointer must not be used once the
        // thread has finished.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        // The context object is the QThread itself, which lives in the thread that created it, not
        // in the one it runs. The queued lambdas therefore run in the test's thread, and the lists
        // need no lock.
        QObject::connect(
            worker, &_ScanWorker::device_found, &thread, [this](const ScannedDevice &d) { found << d; },
            Qt::QueuedConnection);
        QObject::connect(
            worker, &_ScanWorker::progress, &thread,
            [this](int done, int t) {
                done_values << done;
                total = t;
            },
            Qt::QueuedConnection);
        QObject::connect(
            worker, &_ScanWorker::finished, &thread,
            [this](int n) {
                finished = n;
                // Ends the thread's event loop, which would otherwise go on after the scan is
                // over.
                thread.quit();
            },
            Qt::QueuedConnection);
        thread.start();
    }
    // Also covers a test that returned early on a failed check, with the scan still going. The
    // wait is needed because destroying a QThread that is still running aborts the program.
    ~ScanRun()
    {
        thread.quit();
        thread.wait(15000);
    }
    // Returns nullptr for an address without a record. The pointer leads into the list itself, so
    // it holds only until another record is added; the tests call this after the thread has
    // stopped.
    const ScannedDevice *by_ip(const QString &ip) const
    {
        for (const ScannedDevice &d : found) {
            if (d.ip == ip)
                return &d;
        }
        return nullptr;
    }
};

// Linux shows each thread of the process as a directory named after its id. Where there is no such
// directory the list is empty.
QStringList thread_ids()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The nice values of the process's pool threads now.
QList<int> pool_thread_nices()
{
    QList<int> nices;
#if defined(Q_OS_LINUX)
    for (const QString &tid : thread_ids()) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        // The kernel ends the name with a newline, hence the trim, and keeps 15 characters of it,
        // which this name just fits. A thread that ended since the listing fails to open and is
        // skipped.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Thread (pooled)")
            continue;
        // A nice value of -1 is legitimate, so only errno tells it from a failure, and it has to
        // be cleared first.
        errno = 0;
        // Linux keeps a nice value per thread, so a thread id is accepted here as well as a
        // process id.
        const int nice = ::getpriority(PRIO_PROCESS, id_t(tid.toInt()));
        if (errno == 0)
            nices << nice;
    }
#endif
    return nices;
}

}  // namespace

class TestNetworkScan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void range_expansion_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("dotted /24") << "192.168.1.57"
                                    << "255.255.255.0" << 254 << "192.168.1.1"
                                    << "192.168.1.254";
        // Same range as above: spaces around either field are ignored, and 24 stands for
        // 255.255.255.0.
        QTest::newRow("prefix") << " 192.168.1.57 "
                                << " 24 " << 254 << "192.168.1.1"
                                << "192.168.1.254";
        // An inverted mask is read as its complement, here 255.255.255.0.
        QTest::newRow("host mask") << "192.168.1.57"
                                   << "0.0.0.255" << 254 << "192.168.1.1"
                                   << "192.168.1.254";
        QTest::newRow("/30") << "10.0.0.6"
                             << "255.255.255.252" << 2 << "10.0.0.5"
                             << "10.0.0.6";
        // 65536 addresses less the network and broadcast ones make 65534.
        QTest::newRow("/16 is the widest") << "10.3.2.1"
                                           << "16" << 65534 << "10.3.0.1"
                                           << "10.3.255.254";
        QTest::newRow("/31 no host") << "10.0.0.6"
                                     << "255.255.255.254" << 0 << ""
                                     << "";
        QTest::newRow("/32 no host") << "10.0.0.6"
                                     << "255.255.255.255" << 0 << ""
                                     << "";
        QTest::newRow("non-contiguous") << "10.0.0.6"
                                        << "255.0.255.0" << 0 << ""
                                        << "";
        QTest::newRow("not an address") << "ordinateur"
                                        << "24" << 0 << ""
                                        << "";
        QTest::newRow("short form refused") << "127.1"
                                            << "24" << 0 << ""
                                            << "";
        QTest::newRow("hex refused") << "0x7f.0.0.1"
                                     << "24" << 0 << ""
                                     << "";
        QTest::newRow("octet above 255") << "192.168.1.256"
                                         << "24" << 0 << ""
                                         << "";
        QTest::newRow("prefix above 32") << "192.168.1.5"
                                         << "33" << 0 << ""
                                         << "";
        // This mask is a /15, one bit past the widest range accepted, so it yields nothing rather
        // than a shortened list.
        QTest::newRow("wider than /16 refused") << "10.0.0.1"
                                                << "255.254.0.0" << 0 << ""
                                                << "";
        QTest::newRow("empty mask") << "10.0.0.1"
                                    << "" << 0 << ""
                                    << "";
    }
    void range_expansion()
    {
        QFETCH(QString, start);
        QFETCH(QString, mask);
        QFETCH(int, count);
        const QStringList hosts = expand_range(start, mask);
        QCOMPARE(hosts.size(), count);
        // An empty list has no first or last element to read, so refused ranges stop at the count.
        if (count > 0) {
            QFETCH(QString, first);
            QFETCH(QString, last);
            QCOMPARE(hosts.first(), first);
            QCOMPARE(hosts.last(), last);
        }
    }

    void range_guess_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("netmask");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("mask");
        QTest::newRow("interface /24") << "192.168.4.37"
                                       << "255.255.255.0"
                                       << "192.168.4.1"
                                       << "255.255.255.0";
        QTest::newRow("interface /26 kept") << "10.1.2.70"
                                            << "255.255.255.192"
                                            << "10.1.2.1"
                                            << "255.255.255.192";
        // A /8 holds over 16 million addresses, far more than expand_range accepts, so the guess
        // falls back to a /24 around the local address.
        QTest::newRow("wide interface capped") << "10.1.2.70"
                                               << "255.0.0.0"
                                               << "10.1.2.1"
                                               << "255.255.255.0";
        // The interface is listed but its mask is empty: the local address still gives the start,
        // with a /24 assumed.
        QTest::newRow("no netmask") << "10.1.2.70"
                                    << ""
                                    << "10.1.2.1"
                                    << "255.255.255.0";
        QTest::newRow("no interface holds it") << "172.16.9.9"
                                               << "-"
                                               << "192.168.1.1"
                                               << "255.255.255.0";
        QTest::newRow("no route") << ""
                                  << "-"
                                  << "192.168.1.1"
                                  << "255.255.255.0";
    }
    void range_guess()
    {
        QFETCH(QString, local);
        QFETCH(QString, netmask);
        // Loopback is listed in each case, so the fallback rows also show that it is not picked as
        // the range to scan.
        QList<LocalInterfaceAddress> ifaces{{QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")}};
        // A dash means the local address belongs to no listed interface, unlike an empty mask,
        // which is passed on as it is.
        if (netmask != QLatin1String("-"))
            ifaces.append({local, netmask});
        const auto [start, mask] = guess_range_from(local, ifaces);
        QTEST(start, "start");
        QTEST(mask, "mask");
    }

    // The result depends on the machine running the test, so only its usability is checked: at
    // least one host and no more than a /24 holds.
    void range_guess_never_fails()
    {
        const auto [start, mask] = guess_local_range();
        QVERIFY(!expand_range(start, mask).isEmpty());
        QVERIFY(expand_range(start, mask).size() <= 254);
    }

    void mac_text_data()
    {
        QTest::addColumn<quint32>("low");
        QTest::addColumn<quint32>("high");
        QTest::addColumn<QString>("text");
        // The low 16 bits of the high word give 00:1E, then the low word follows from its top byte
        // down: C0:4A:2B:91.
        QTest::newRow("octet order") << 0xC04A2B91u << 0x0000001Eu << "00:1E:C0:4A:2B:91";
        QTest::newRow("high bits above 16 ignored") << 0x01020304u << 0xFFFFA1B2u << "A1:B2:01:02:03:04";
        QTest::newRow("zero") << 0u << 0u << "00:00:00:00:00:00";
    }
    void mac_text()
    {
        QFETCH(quint32, low);
        QFETCH(quint32, high);
        QTEST(_ScanWorker::_fmt_mac(low, high), "text");
    }

    // One sweep over a small range: a full controller, one answering only
    // its serial number, one accepting and never answering, closed ports.
    void scan_of_a_small_range()
    {
        SimLan lan;
        SimController &full = lan.add(test_ip("1.1"), 0x00A1B2C3u, 10, 10, QStringLiteral("Salle de réunion 1"));
        // Low half 1, high half 2, then the 10 of item 4: together they read 1.2.10 below.
        full.set_flash_item(3, 1u | (2u << 16));
        full.set_flash_item(4, 10);
        full.set_flash_item(11, 1u | (3u << 16));
        // Packed from the top: year 124, month 7, day 3, hour 14, minute 5. It reads 03/07/124
        // 14:05, the year being printed as stored.
        full.set_flash_item(34, (124u << 20) | (7u << 16) | (3u << 11) | (14u << 6) | 5u);
        // With both items at zero the BLE address reads as two dashes, whereas a zero Ethernet
        // address, tried on 1.5 below, is printed in full.
        full.set_flash_item(14, 0);
        full.set_flash_item(15, 0);
        full.set_flash_item(5, 0x0000ABCDu);
        SimController &sn_only = lan.add(test_ip("1.2"), 0x11u, 11, 10);
        // One answer and then a closed connection: the serial number is the first thing read, so
        // it is all the scan gets.
        sn_only.stop_after(1, SimStopMode::Close);
        SimController &mute = lan.add(test_ip("1.3"), 0x12u, 12, 10);
        // Connects but never replies, so the read runs into the reply timeout. The address is
        // counted as done yet gives no record.
        mute.stop_after(0, SimStopMode::Silence);
        SimController &zero_mac = lan.add(test_ip("1.5"), 0x13u, 13, 10);
        zero_mac.set_flash_item(36, 0);
        zero_mac.set_flash_item(37, 0);
        zero_mac.set_flash_item(34, 0);
        QVERIFY(lan.ok());

        // A /29 gives hosts 1 to 6. Nothing was added at 4 and 6, which stand for the closed
        // ports.
        const QStringList ips = expand_range(test_ip("1.0"), QStringLiteral("29"));
        QCOMPARE(ips.size(), 6);
        ScanRun run(ips);
        QTRY_COMPARE_WITH_TIMEOUT(run.finished, 3, 20000);
        QTRY_VERIFY(!run.thread.isRunning());

        // Every address counted once; every record posted before the end.
        QCOMPARE(run.total, 6);
        QCOMPARE(run.done_values, (QList<int>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(run.found.size(), 3);
        QVERIFY(!run.by_ip(test_ip("1.3")));

        const ScannedDevice *a = run.by_ip(test_ip("1.1"));
        QVERIFY(a);
        QCOMPARE(a->sn, QStringLiteral("00A1B2C3"));
        QCOMPARE(a->desc, QStringLiteral("Salle de réunion 1"));
        QCOMPARE(a->mac_eth, QStringLiteral("00:1E:C0:4A:2B:91"));
        QCOMPARE(a->mac_ble, QStringLiteral("--"));
        QCOMPARE(a->fw_regul, QStringLiteral("1.2.10"));
        QCOMPARE(a->boot_regul, QStringLiteral("1.3"));
        QCOMPARE(a->fw_ble, QStringLiteral("1.3.8"));
        QCOMPARE(a->boot_ble, QStringLiteral("1.0"));
        QCOMPARE(a->fw_date, QStringLiteral("03/07/124 14:05"));
        QCOMPARE(a->crc_regul, QStringLiteral("0000ABCD"));
        QCOMPARE(a->crc_ble, QStringLiteral("1B2C3D4E"));
        QCOMPARE(a->bn_slave, std::optional<quint16>(10));
        QCOMPARE(a->bn_master, std::optional<quint16>(10));

        const ScannedDevice *b = run.by_ip(test_ip("1.2"));
        QVERIFY(b);
        // The fields left alone keep their defaults, so the comparison also proves that a cut-off
        // read leaves nothing half filled.
        ScannedDevice expected;
        expected.ip = test_ip("1.2");
        expected.sn = QStringLiteral("00000011");
        QCOMPARE(*b, expected);

        const ScannedDevice *c = run.by_ip(test_ip("1.5"));
        QVERIFY(c);
        QCOMPARE(c->mac_eth, QStringLiteral("00:00:00:00:00:00"));
        QCOMPARE(c->fw_date, QStringLiteral("00/00/00 00:00"));
        QCOMPARE(c->mac_ble, QStringLiteral("D4:3D:7E:12:34:56"));
    }

    // A stop ends the run at once, though slow controllers are still being
    // read; their late records may follow, and no address counts twice.
    void stop_during_a_sweep()
    {
        SimLan lan;
        // The slow ones keep their serial number's reply until after the end.
        std::vector<SimController *> slow;
        for (int i : {10, 20, 30}) {
            slow.push_back(&lan.add(test_ip("2.%1").arg(i), quint32(i), quint16(i), 10));
            slow.back()->add_fault(SimFault::hold(SimLan::SN_READ, 1));
        }
        QVERIFY(lan.ok());
        const QStringList ips = expand_range(test_ip("2.0"), QStringLiteral("255.255.255.0"));
        // The 30 second timeout outlasts the 20 second wait below, so the held reads do not give
        // up by themselves before the stop.
        ScanRun run(ips, 30.0);
        // 254 hosts less the 3 held ones leave 251 counts that can arrive before the stop.
        QTRY_VERIFY_WITH_TIMEOUT(run.done_values.size() >= 251, 20000);
        QCOMPARE(run.finished, -1);
        // Called straight from the test's thread while the scan is under way on others, not queued
        // to the worker.
        run.worker->stop();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished >= 0, 20000);
        // The end came before the slow controllers' counts: the run did not
        // wait for their reads.
        QCOMPARE(run.done_values.size(), 251);
        for (SimController *c : slow)
            c->release_held();
        QTRY_VERIFY_WITH_TIMEOUT(!run.thread.isRunning(), 15000);
        // The wait above returns as soon as the thread has stopped, so counts may still be queued;
        // this delivers them before the checks.
        QCoreApplication::processEvents();
        const QSet<int> distinct(run.done_values.cbegin(), run.done_values.cend());
        QCOMPARE(distinct.size(), run.done_values.size());
        // The counts reach the window in order: the bar never steps back.
        QVERIFY(std::is_sorted(run.done_values.cbegin(), run.done_values.cend()));
        QCOMPARE(run.done_values.size(), 254);
        QCOMPARE(run.total, 254);
    }

    // Where nobody listens, an address costs its connect, not a thread of
    // its own; the threads reading the ones that answered give way to the
    // window's. While three controllers hold a /24's scan, the process runs
    // threads for their reads only, and the range is still counted whole.
    void only_listeners_get_a_thread_below_the_window()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads the process's threads in /proc");
#endif
        SimLan lan;
        std::vector<SimController *> held;
        for (int i : {40, 41, 200}) {
            held.push_back(&lan.add(test_ip("3.%1").arg(i), quint32(i), quint16(i), 40));
            held.back()->add_fault(SimFault::hold(SimLan::SN_READ, 1));
        }
        QVERIFY(lan.ok());
        // Taken once the simulator is set up, so the threads it already has are not charged to the
        // scan.
        const qsizetype before = thread_ids().size();
        const QStringList ips = expand_range(test_ip("3.0"), QStringLiteral("24"));
        ScanRun run(ips, 30.0);
        QTRY_VERIFY_WITH_TIMEOUT(run.done_values.size() >= 251, 20000);
        const qsizetype during = thread_ids().size() - before;
        // Read while the replies are still held, because the reading threads are sure to be busy
        // only until the release.
        const QList<int> nices = pool_thread_nices();
        errno = 0;
        // Zero means the caller, so this is the nice value of the test's own thread, which stands
        // in for the window's.
        const int window_nice = ::getpriority(PRIO_PROCESS, 0);
        for (SimController *c : held)
            c->release_held();
        QTRY_COMPARE_WITH_TIMEOUT(run.finished, 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!run.thread.isRunning(), 15000);
        // The scan's own thread, one reading each controller, the
        // simulator's one serving each read and, on a loaded machine, its
        // one for each bare connect still ending; a thread per address
        // would be hundreds.
        QVERIFY2(during <= 1 + 3 * 3 + 4, qPrintable(QStringLiteral("%1 threads more").arg(during)));
        QCOMPARE(run.done_values.size(), 254);
        QCOMPARE(run.found.size(), 3);
        // One pooled thread for each of the three held controllers; without this check an empty
        // list would pass the loop below.
        QVERIFY(nices.size() >= 3);
        // 19 is the highest nice value on Linux, so from there no thread could be ranked any
        // lower.
        if (window_nice < 19) {
            for (int nice : nices)
                QVERIFY2(nice > window_nice, qPrintable(QStringLiteral("nice %1, window %2").arg(nice).arg(window_nice)));
        }
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestNetworkScan)
#include "tst_network_scan.moc"
