#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QScopeGuard>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <iostream>
#include <string>

#include "link/qt_logging.h"

// Two copies of the program logging into one folder: this test is the busy
// copy, which rotates the log again and again; a child process of the same
// executable is the quiet one, which logs one record whenever it is told to.
// Each of the quiet copy's records must reach the log file that is current
// when it is written, not a backup the busy copy rotated away.

namespace {

const QString LOGGER = QStringLiteral("qt_home");
constexpr qint64 LIMIT = 4096;

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The quiet copy: one record per line read, then "ok".
int quiet_copy(const char *folder)
{
    qt_logging_test::set_log_folder(QString::fromLocal8Bit(folder));
    qt_logging_test::set_max_bytes(LIMIT);
    // The records' console copy is of no use here.
    if (!std::freopen("/dev/null", "w", stderr))
        return 2;
    setup_logging();
    std::string line;
    while (std::getline(std::cin, line)) {
        get_logger(LOGGER).info(QString::fromStdString(line));
        std::cout << "ok" << std::endl;
    }
    return 0;
}

}  // namespace

class TestLogTwoCopies : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString log_path() const { return m_dir.filePath(QStringLiteral("orvela3_benchkit.log")); }

    static bool ask(QProcess &copy, const QByteArray &line)
    {
        copy.write(line + '\n');
        while (!copy.canReadLine()) {
            if (!copy.waitForReadyRead(30000))
                return false;
        }
        return copy.readLine() == "ok\n";
    }

private Q_SLOTS:
    void quiet_copy_records_reach_the_current_log()
    {
        QVERIFY(m_dir.isValid());
        qt_logging_test::set_log_folder(m_dir.path());
        qt_logging_test::set_max_bytes(LIMIT);
        // The console copy of some five hundred records is of no use either.
        std::fflush(stderr);
        const int saved_stderr = ::dup(2);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
        ::close(null_fd);
        const auto restore_stderr = qScopeGuard([saved_stderr] {
            std::fflush(stderr);
            ::dup2(saved_stderr, 2);
            ::close(saved_stderr);
        });
        setup_logging();

        QProcess quiet;
        quiet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        quiet.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quiet-copy"), m_dir.path()});
        QVERIFY(quiet.waitForStarted(30000));

        // Records of the busy copy, longer than the quiet one's, so that the
        // file the quiet copy holds open still has room after a rotation.
        const QString pad(300, QLatin1Char('#'));
        QStringList lost;
        for (int i = 0; i < 30; ++i) {
            const QByteArray record = QByteArrayLiteral("copie discrète n° ") + QByteArray::number(i);
            QVERIFY(ask(quiet, record));
            if (!read_file(log_path()).contains(record))
                lost << QString::fromUtf8(record);
            for (int n = 0; n < 16; ++n)  // more than one file's worth: at least one rotation
                get_logger(LOGGER).info(QStringLiteral("copie active %1-%2 ").arg(i).arg(n) + pad);
        }
        quiet.closeWriteChannel();
        QVERIFY(quiet.waitForFinished(30000));
        QCOMPARE(quiet.exitCode(), 0);
        qt_logging_test::reset();

        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of 30 lost: ").arg(lost.size()) + lost.join(", ")));
        // The busy copy's own records still rotate as before: three backups.
        QVERIFY(QFile::exists(log_path() + QStringLiteral(".3")));
        QVERIFY(!QFile::exists(log_path() + QStringLiteral(".4")));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--quiet-copy") == 0)
        return quiet_copy(argv[2]);
    QCoreApplication app(argc, argv);
    TestLogTwoCopies tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_log_two_copies.moc"
