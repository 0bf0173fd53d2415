/*
 * Checks that the running test process has folders and a loopback block of its own. initTestCase
 * runs first and derives m_root from HOME; the folder and settings slots then require their paths
 * to lie below it. The last slot works on addresses from test_ip instead, and probes the block's
 * claim and its ports with real sockets.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "test_addresses.h"

#include <QDir>
#include <QHostAddress>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

// What every test process stands on: folders and loopback addresses of its own.
class TestIsolation : public QObject
{
    Q_OBJECT

    QString m_root;  // the process's own folder

private Q_SLOTS:
    void initTestCase()
    {
        // HOME is "home" in a folder named after this program and process.
        const QFileInfo home(qEnvironmentVariable("HOME"));
        m_root = home.absolutePath();
        QCOMPARE(home.fileName(), QStringLiteral("home"));
        const QString own = QStringLiteral("%1-%2-").arg(QCoreApplication::applicationName(),
                                                         QString::number(QCoreApplication::applicationPid()));
        // Only the start is compared, because more text follows the process number.
        QVERIFY2(QFileInfo(m_root).fileName().startsWith(own), qPrintable(m_root));
    }

    void the_folders_are_fresh_and_the_process_own_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::newRow("home") << "HOME";
        QTest::newRow("configuration") << "XDG_CONFIG_HOME";
        QTest::newRow("data") << "XDG_DATA_HOME";
        QTest::newRow("cache") << "XDG_CACHE_HOME";
        QTest::newRow("temporary") << "TMPDIR";
        QTest::newRow("runtime") << "XDG_RUNTIME_DIR";
    }
    void the_folders_are_fresh_and_the_process_own()
    {
        QFETCH(QString, variable);
        const QString dir = qEnvironmentVariable(variable.toLatin1().constData());
        // The added slash matters: without it a sibling folder whose name merely begins with the
        // same text would pass.
        QVERIFY2(dir.startsWith(m_root + QLatin1Char('/')), qPrintable(dir));
        QVERIFY(QFileInfo(dir).isDir());
    }

    void settings_and_dialog_state_stay_inside()
    {
        // The program's own store and the file dialog's history and last folder.
        const QSettings program(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("FELDRY"),
                                QStringLiteral("ORVELA3 BenchKit"));
        const QSettings dialog(QSettings::UserScope, QStringLiteral("QtProject"));
        for (const QString &file : {program.fileName(), dialog.fileName()})
            QVERIFY2(file.startsWith(m_root + QLatin1Char('/')), qPrintable(file));
        // Creating a QSettings object writes no file, so one found here was there before this
        // test.
        QVERIFY2(!QFile::exists(dialog.fileName()), "left by an earlier run");

        QVERIFY(QDir::homePath().startsWith(m_root));
        QVERIFY(QDir::tempPath().startsWith(m_root));
        QTemporaryDir tmp;
        QVERIFY(tmp.path().startsWith(m_root));
        for (auto where : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                           QStandardPaths::GenericCacheLocation, QStandardPaths::RuntimeLocation})
            QVERIFY(QStandardPaths::writableLocation(where).startsWith(m_root));
    }

    void the_block_is_held_and_nobody_listens_there()
    {
        const QString ip = test_ip(QStringLiteral("0.1"));
        const QStringList octets = ip.split(QLatin1Char('.'));
        QCOMPARE(octets.size(), 4);
        QCOMPARE(octets[0], QStringLiteral("127"));
        QVERIFY(octets[1] != QLatin1String("0"));
        // test_ip puts the text after the block's two octets, so "0.1" gives a full address and
        // "7" a three-part one.
        QCOMPARE(test_ip(QStringLiteral("7")), QStringLiteral("127.%1.7").arg(octets[1]));

        // Another process cannot claim the same block while this one lives.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray name = "orvela3-tests-127." + octets[1].toLatin1();
        // Writing starts at the second byte. The first stays zero from a{}, which on Linux selects
        // the abstract namespace: a name with no file, gone once its socket closes.
        std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s", name.constData());
        // In an abstract name each counted byte is significant, so the length covers the leading
        // zero and the name but no terminator.
        const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // The result is stored so that the socket is closed before QVERIFY can return from the
        // function.
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr *>(&a), size) != 0;
        ::close(fd);
        QVERIFY(taken);

        // The ports the product dials at fixed numbers are free there.
        for (quint16 port : {quint16(5000), quint16(5001)}) {
            QTcpSocket s;
            s.connectToHost(ip, port);
            QVERIFY(!s.waitForConnected(2000));
            // A refusal shows that the address answers and has no listener; a time-out would not
            // show that.
            QCOMPARE(s.error(), QAbstractSocket::ConnectionRefusedError);
            QTcpServer server;
            QVERIFY2(server.listen(QHostAddress(ip), port), qPrintable(server.errorString()));
        }
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestIsolation)
#include "tst_isolation.moc"
