#include <QtTest>

#include "message_box_helper.h"
#include "network/qt_network.h"
#include "support_sim_lan.h"
#include "test_addresses.h"

#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

constexpr int STORE_DELAY_MS = 300;  // under the store's 0.35 s reply time-out

// Three controllers whose store replies come late, each with a P117 in
// working memory that its flash does not hold yet.
struct SlowStoreLan
{
    SimLan lan;
    QStringList ips;
    QList<SimController *> controllers;

    explicit SlowStoreLan(int subnet)
    {
        for (int i = 1; i <= 3; ++i) {
            ips << test_ip(QStringLiteral("%1.%2").arg(subnet).arg(i));
            SimController &c = lan.add(ips.last(), 0x100u + quint32(i), quint16(20 + i), 10);
            c.add_fault(SimFault::delay(STORE_DELAY_MS, store()));
            controllers << &c;
        }
    }
    static SimMatch store() { return SimMatch{103, 6, {}}; }
    int stores(int i) const { return controllers[i]->count_requests(store()); }
    bool stored(int i) const { return controllers[i]->flash_parameter(117) == controllers[i]->parameter(117); }
};

// The explorer as the home window holds it: shown, deleted once closed.
NetworkWindow *open_explorer(const QStringList &pending)
{
    auto *w = new NetworkWindow(nullptr, 2);
    QObject::connect(w, &QDialog::finished, w, &QObject::deleteLater);
    w->show();
    for (const QString &ip : pending)
        w->_pending_saves.insert(ip);
    return w;
}

// Child process: the program's own end. The explorer starts a store, closes
// at once, and the application quits as soon as the window is gone.
int store_then_quit(int argc, char **argv, const QString &ips)
{
    QApplication app(argc, argv);
    NetworkWindow *w = open_explorer(ips.split(QLatin1Char(',')));
    QObject::connect(w, &QObject::destroyed, &app, &QCoreApplication::quit);
    QTimer::singleShot(0, w, [w] {
        w->_on_save_pending_clicked();
        w->close();
    });
    return app.exec();
}

}  // namespace

class TestNetworkStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A store under way when the window closes still reaches every
    // controller; its result, a failure among them, reaches no window.
    void store_goes_on_after_the_window_closes()
    {
        SlowStoreLan lan(41);
        QVERIFY(lan.lan.ok());
        lan.controllers[1]->add_fault(SimFault::silence(SlowStoreLan::store()));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!lan.stored(i));

        QPointer<NetworkWindow> w = open_explorer(lan.ips);
        auto seen = answer_message_box(QMessageBox::Ok, 20000);
        w->_on_save_pending_clicked();
        QCOMPARE(w->_btn_save->text(), QStringLiteral("⏳  Sauvegarde…"));
        // Waited for without an event loop: the window handles nothing before
        // it closes, however long a loaded machine takes to see the store.
        for (int i = 0; i < 10000 && lan.stores(0) == 0; ++i)
            QThread::msleep(1);
        QCOMPARE(lan.stores(0), 1);
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 10000);

        QTRY_COMPARE_WITH_TIMEOUT(lan.stores(2), 1, 20000);
        // The thread goes once its result is posted, and the runner with it.
        QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QThread *>().isEmpty(), 20000);
        QVERIFY(qApp->findChildren<_StoreRunner *>().isEmpty());
        QVERIFY(lan.stored(0) && lan.stored(2));
        QVERIFY(!lan.stored(1));
        QVERIFY2(!seen->found, qPrintable(seen->text));
    }

    // The program may end right after the close: it waits for the store,
    // which reaches every controller, and ends cleanly.
    void program_end_waits_for_the_store()
    {
        SlowStoreLan lan(42);
        QVERIFY(lan.lan.ok());
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--store-then-quit"), lan.ips.join(QLatin1Char(','))});
        QVERIFY(child.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("Sanitizer")) && !err.contains(QLatin1String("runtime error")),
                 qPrintable(err));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(lan.stores(i), 1);
            QVERIFY(lan.stored(i));
        }
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--store-then-quit") == 0)
        return store_then_quit(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    TestNetworkStore tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_network_store.moc"
