/*
 * Checks the logging set-up through its two outputs, the log file and the console on stderr. Each
 * test gets a fresh temporary folder and a reset logging state from init, then calls setup_logging
 * itself, so it can first prefill the file, lower the size limit or log without any set-up.
 * StderrCapture redirects file descriptor 2 so that console output can be compared with the file
 * or kept out of the way. Two tests start this same executable again with a special argument,
 * which main handles before it creates an application object.
 */
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "link/qt_logging.h"

namespace {

const QString LOG_NAME = QStringLiteral("orvela3_benchkit.log");
// Must equal the logger's own default limit, since the tests that use it do not call
// set_max_bytes.
constexpr qint64 LIMIT = 2097152;
// Matches a date and time of 19 characters plus the blank after it.
const QString STAMP = QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");

// Redirects file descriptor 2 into a temporary file while alive.
class StderrCapture
{
public:
    // The flush sends text that is already buffered to the old target. A duplicate of descriptor 2
    // is kept so that stop() can restore it, and replacing the descriptor itself also catches
    // writes that bypass the C stream.
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { stop(); }

    // May be called more than once: m_saved at -1 marks the capture as ended, and later calls,
    // including the destructor's, do no more than return the stored text.
    QByteArray stop()
    {
        if (m_saved >= 0) {
            // Flushed before the descriptor is restored, so that buffered text still lands in the
            // capture file.
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            // Descriptor 2 shares its file position with m_file, which the writes have moved to
            // the end; a second open by name reads from the start.
            QFile f(m_file.fileName());
            f.open(QIODevice::ReadOnly);
            m_text = f.readAll();
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QByteArray m_text;
};

// A file that is absent and one that is empty both give an empty array, so comparing with an empty
// array accepts either.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A failed check here returns from this helper alone: the test is marked as failed, but its caller
// carries on.
void write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// Size in bytes of one formatted record without trace.
qint64 record_size(const QString &logger, const QString &message)
{
    // The terms are the stamp, " [", the padded level, "] ", the logger, ": ", the message and the
    // newline. "qt_home" with "first" gives 19+2+7+2+7+2+5+1 = 45 bytes. It does not hold for
    // CRITICAL, whose eight letters overrun the seven-character level field.
    return 19 + 2 + 7 + 2 + logger.toUtf8().size() + 2 + message.toUtf8().size() + 1;
}

// Not derived from std::exception, so there is no what() to log and only the type name can be
// reported.
class CustomFailure
{
};

}  // namespace

class TestLogging : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    QString log_path() const { return m_dir->filePath(LOG_NAME); }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. It leaves setup_logging to
    // the test, because several tests must prepare the folder or the limit first.
    void init()
    {
        qt_logging_test::reset();
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        qt_logging_test::set_log_folder(m_dir->path());
    }
    void cleanup()
    {
        // The reset takes the log path back to its default before the folder it pointed into is
        // deleted.
        qt_logging_test::reset();
        delete m_dir;
        m_dir = nullptr;
    }

    void line_layout_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("logger");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("after_stamp");  // empty: record dropped
        QTest::newRow("error example") << int(LogLevel::Error) << "qt_home"
                                       << QString::fromUtf8("Échec fermeture de ControlWindow.")
                                       << QString::fromUtf8("[ERROR  ] qt_home: Échec fermeture de ControlWindow.");
        QTest::newRow("warning fills the brackets") << int(LogLevel::Warning) << "qt_login"
                                                    << "x"
                                                    << "[WARNING] qt_login: x";
        // Level names are padded to seven characters: INFO gets three blanks, ERROR two and
        // WARNING none, while CRITICAL with its eight stays whole.
        QTest::newRow("info padded with three blanks") << int(LogLevel::Info) << "dvk_driver"
                                                       << "ok"
                                                       << "[INFO   ] dvk_driver: ok";
        QTest::newRow("critical not cut") << int(LogLevel::Critical) << "qt_control"
                                          << "stop"
                                          << "[CRITICAL] qt_control: stop";
        QTest::newRow("debug dropped") << int(LogLevel::Debug) << "qt_home"
                                       << "detail" << QString();
    }
    void line_layout()
    {
        QFETCH(int, level);
        QFETCH(QString, logger);
        QFETCH(QString, message);
        QFETCH(QString, after_stamp);

        StderrCapture cap;
        setup_logging();
        get_logger(logger).log(LogLevel(level), message);
        const QByteArray err = cap.stop();
        const QByteArray file = read_file(log_path());

        // A dropped record must leave no trace on either output. The log file may exist but must
        // then be empty.
        if (after_stamp.isEmpty()) {
            QCOMPARE(file, QByteArray());
            QCOMPARE(err, QByteArray());
            return;
        }
        // Anchored at both ends without multiline matching, so a second record in the file would
        // make the match fail.
        const QRegularExpression re(QStringLiteral("^") + STAMP
                                    + QRegularExpression::escape(after_stamp) + QStringLiteral("\n$"));
        const QString text = QString::fromUtf8(file);
        QVERIFY2(re.match(text).hasMatch(), qPrintable(text));
        // The pattern checks digits only; parsing also rejects impossible values such as month 13.
        QVERIFY(QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
        QCOMPARE(err, file);
    }

    // The exception's description follows on the next line, in the file and on the console.
    void exception_records_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("logger.exception") << 0
                                          << QString::fromUtf8("[ERROR  ] qt_home: Échec lecture\n"
                                                               "std::runtime_error: boum\n");
        QTest::newRow("logger.exception in catch(...)") << 1
                                                        << QString::fromUtf8("[ERROR  ] qt_home: Échec lecture\n"
                                                                             "std::out_of_range: index\n");
        QTest::newRow("guarded std exception") << 2
                                               << QString::fromUtf8("[ERROR  ] uncaught: Exception non gérée\n"
                                                                    "std::logic_error: mauvais état\n");
        QTest::newRow("guarded other value") << 3
                                             << QString::fromUtf8("[ERROR  ] uncaught: Exception non gérée\n"
                                                                  "(anonymous namespace)::CustomFailure\n");
        QTest::newRow("guarded int") << 4
                                     << QString::fromUtf8("[ERROR  ] uncaught: Exception non gérée\nint\n");
    }
    void exception_records()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);

        StderrCapture cap;
        setup_logging();
        const Logger &log = get_logger(QStringLiteral("qt_home"));
        bool ran_after = false;
        switch (kind) {
        case 0:
            log.exception(QString::fromUtf8("Échec lecture"), std::runtime_error("boum"));
            break;
        case 1:
            try {
                throw std::out_of_range("index");
            } catch (...) {
                // Without an exception argument, the logger describes the exception being handled
                // at that moment, so this form belongs inside a catch block.
                log.exception(QString::fromUtf8("Échec lecture"));
            }
            break;
        case 2:
            // run_guarded catches the exception, logs it under the name "uncaught" and returns
            // false. The statement after the throw must stay unreached, which ran_after confirms
            // below.
            QVERIFY(!run_guarded([&] { throw std::logic_error("mauvais état"); ran_after = true; }));
            break;
        case 3:
            QVERIFY(!run_guarded([] { throw CustomFailure(); }));
            break;
        case 4:
            // A thrown value that is not a class still has a type name to log, here "int".
            QVERIFY(!run_guarded([] { throw 42; }));
            break;
        }
        QVERIFY(!ran_after);
        const QByteArray err = cap.stop();
        const QString text = QString::fromUtf8(read_file(log_path()));
        // The expected text already ends with a newline, so just the end anchor is added.
        const QRegularExpression re(QStringLiteral("^") + STAMP + QRegularExpression::escape(expected)
                                    + QStringLiteral("$"));
        QVERIFY2(re.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(QString::fromUtf8(err), text);
    }

    // When the callable does not throw, run_guarded returns true, having called it once and logged
    // nothing.
    void guarded_call_without_exception()
    {
        setup_logging();
        int calls = 0;
        QVERIFY(run_guarded([&] { ++calls; }));
        QCOMPARE(calls, 1);
        QCOMPARE(read_file(log_path()), QByteArray());
    }

    // Calling setup_logging again must not attach the outputs a second time, or each record would
    // appear twice in the file and on the console.
    void second_setup_adds_no_output()
    {
        StderrCapture cap;
        setup_logging();
        setup_logging();
        get_logger(QStringLiteral("qt_home")).info(QStringLiteral("une fois"));
        const QByteArray err = cap.stop();
        QCOMPARE(read_file(log_path()).count("une fois"), 1);
        QCOMPARE(err.count("une fois"), 1);
    }

    void records_before_setup()
    {
        StderrCapture cap;
        // This reference is used again after setup_logging, so a logger handed out early must stay
        // valid and follow the later set-up.
        const Logger &log = get_logger(QStringLiteral("dvk_driver"));
        log.debug(QStringLiteral("debug perdu"));
        log.info(QStringLiteral("info perdue"));
        log.warning(QString::fromUtf8("Délai dépassé"));
        log.exception(QStringLiteral("lecture"), std::runtime_error("coupure"));
        log.critical(QStringLiteral("grave"));
        // Without a set-up, the two records below warning level are dropped, the others appear as
        // bare messages without stamp, level or logger name, and no file is made.
        QCOMPARE(cap.stop(), QString::fromUtf8("Délai dépassé\nlecture\nstd::runtime_error: coupure\ngrave\n").toUtf8());
        QVERIFY(!QFile::exists(log_path()));

        // Set up later, the same logger takes the layout and the file.
        StderrCapture cap2;
        setup_logging();
        log.info(QStringLiteral("après"));
        QVERIFY(cap2.stop().endsWith("[INFO   ] dvk_driver: après\n"));
        QVERIFY(read_file(log_path()).endsWith("[INFO   ] dvk_driver: après\n"));
    }

    void file_unavailable_uses_console_only_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("folder under a plain file") << "under_file";
        QTest::newRow("log name taken by a folder") << "name_is_folder";
    }
    void file_unavailable_uses_console_only()
    {
        QFETCH(QString, case_name);
        if (case_name == QLatin1String("under_file")) {
            // A plain file stands where a parent folder is needed, so "plain/sub" cannot be
            // created.
            write_file(m_dir->filePath(QStringLiteral("plain")), "x");
            qt_logging_test::set_log_folder(m_dir->filePath(QStringLiteral("plain/sub")));
        } else {
            QVERIFY(QDir(m_dir->path()).mkdir(LOG_NAME));
        }
        StderrCapture cap;
        setup_logging();
        get_logger(QStringLiteral("qt_home")).warning(QStringLiteral("console seule"));
        const QByteArray err = cap.stop();
        // Nothing about the missing file, only the record itself.
        QVERIFY2(QRegularExpression(QStringLiteral("^") + STAMP + QStringLiteral("\\[WARNING\\] qt_home: console seule\n$"))
                     .match(QString::fromUtf8(err))
                     .hasMatch(),
                 err.constData());
        // isFile rather than a test for existence, because in the second case the name does exist,
        // as a folder.
        QVERIFY(!QFileInfo(qt_logging_test::log_file_path()).isFile());
    }

    // Rotation happens before a record that would bring the file to the limit or beyond.
    void rotation_at_limit_data()
    {
        // With room_left at 1 the file would end at 2097151 bytes and stays; at 0 it would reach
        // 2097152 and rotates; at -5 it would reach 2097157 and rotates as well.
        QTest::addColumn<qint64>("room_left");  // bytes the record leaves below the limit
        QTest::addColumn<bool>("rotates");
        QTest::newRow("one byte short of the limit") << qint64(1) << false;
        QTest::newRow("exactly the limit") << qint64(0) << true;
        QTest::newRow("beyond the limit") << qint64(-5) << true;
    }
    void rotation_at_limit()
    {
        QFETCH(qint64, room_left);
        QFETCH(bool, rotates);

        const QString logger = QStringLiteral("qt_settings");
        const QString message = QString::fromUtf8("Écriture réglage « dernier »");  // multibyte: sized in bytes
        // Chosen so that prefill plus the new record comes to exactly LIMIT - room_left.
        const qint64 prefill = LIMIT - room_left - record_size(logger, message);
        QByteArray old(prefill, 'o');
        old.back() = '\n';
        write_file(log_path(), old);

        StderrCapture quiet;
        setup_logging();
        get_logger(logger).info(message);

        // Read while logging is still set up, so each record must have been written out to the
        // file by the time the logging call returns.
        const QByteArray current = read_file(log_path());
        QVERIFY(current.endsWith(QString(logger + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8()));
        if (rotates) {
            // The old content must move to the first backup unchanged, with the record that caused
            // the rotation alone in the new file.
            QCOMPARE(read_file(log_path() + QStringLiteral(".1")), old);
            QCOMPARE(current.size(), record_size(logger, message));
        } else {
            QVERIFY(!QFile::exists(log_path() + QStringLiteral(".1")));
            QCOMPARE(qint64(current.size()), LIMIT - room_left);
        }
    }

    // A second running instance appends to the same file: the limit counts
    // what the file holds, not only what this process wrote.
    void rotation_counts_what_another_instance_wrote()
    {
        const QString logger = QStringLiteral("qt_home");
        StderrCapture quiet;
        setup_logging();
        get_logger(logger).info(QStringLiteral("first"));

        QFile other(log_path());
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append));
        // Fills the file so that "second" would bring it exactly to the limit. This process itself
        // has written 45 bytes and is about to add 46, so a logger counting its own bytes would
        // see 91 and not rotate.
        const qint64 fill = LIMIT - other.size() - record_size(logger, QStringLiteral("second"));
        QByteArray theirs(fill, 'x');
        theirs.back() = '\n';
        QCOMPARE(other.write(theirs), fill);
        // Closed before the next record, so the other writer's bytes are in the file when the
        // logger looks at its size.
        other.close();

        get_logger(logger).info(QStringLiteral("second"));
        QVERIFY(QFile::exists(log_path() + QStringLiteral(".1")));
        QVERIFY(read_file(log_path() + QStringLiteral(".1")).endsWith(theirs));
        QCOMPARE(read_file(log_path()).size(), record_size(logger, QStringLiteral("second")));
    }

    void four_rotations_keep_three_backups()
    {
        const QString logger = QStringLiteral("qt_home");
        const QString pad(40, QLatin1Char('-'));
        const qint64 one = record_size(logger, QStringLiteral("record 1 ") + pad);
        // Each record takes 89 bytes and the limit is 133, so two never fit together: each record
        // from the second on rotates first, and five records make four rotations.
        qt_logging_test::set_max_bytes(one + one / 2);  // every second record rotates
        StderrCapture quiet;
        setup_logging();
        for (int i = 1; i <= 5; ++i)
            get_logger(logger).info(QStringLiteral("record %1 ").arg(i) + pad);

        QStringList names = QDir(m_dir->path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names, QStringList({LOG_NAME, LOG_NAME + ".1", LOG_NAME + ".2", LOG_NAME + ".3"}));
        const QStringList suffixes = {QString(), ".1", ".2", ".3"};
        for (int i = 0; i < suffixes.size(); ++i) {
            const QByteArray content = read_file(log_path() + suffixes[i]);
            QCOMPARE(content.count('\n'), 1);
            // The current file holds record 5, and ".1" to ".3" hold 4, 3 and 2; record 1 dropped
            // out at the fourth rotation.
            QVERIFY2(content.contains(QStringLiteral("record %1 ").arg(5 - i).toUtf8()), content.constData());
        }
    }

    // Backups that cannot be replaced (held elsewhere): records go on in the current file.
    void failed_rotation_keeps_records()
    {
        // Each backup name becomes a folder with something inside, which can be neither replaced
        // by a renamed file nor removed as an empty folder.
        for (const char *suffix : {".1", ".2", ".3"}) {
            QVERIFY(QDir(m_dir->path()).mkpath(LOG_NAME + suffix + QStringLiteral("/busy")));
        }
        const QString logger = QStringLiteral("qt_home");
        const qint64 one = record_size(logger, QStringLiteral("record 1"));
        qt_logging_test::set_max_bytes(one + one / 2);
        StderrCapture quiet;
        setup_logging();
        for (int i = 1; i <= 3; ++i)
            get_logger(logger).info(QStringLiteral("record %1").arg(i));
        const QByteArray content = read_file(log_path());
        // A record takes 48 bytes and the limit is 72, so the file has to grow past its limit to
        // 144 bytes rather than lose a record.
        QCOMPARE(content.count('\n'), 3);
        for (int i = 1; i <= 3; ++i)
            QVERIFY(content.contains(QStringLiteral("qt_home: record %1\n").arg(i).toUtf8()));
    }

    void threads_never_interleave()
    {
        constexpr int THREADS = 6;
        constexpr int RECORDS = 150;
        // The shift is done on a qint64 because 1 << 40 does not fit in an int.
        qt_logging_test::set_max_bytes(qint64(1) << 40);  // all records in one file
        StderrCapture cap;
        setup_logging();
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t) {
            // The thread number is captured by value, since t changes while the workers run.
            workers.emplace_back([t] {
                const Logger &log = get_logger(QStringLiteral("worker%1").arg(t));
                // Each thread writes its own letter, in lower case on the first line and upper
                // case on the second. Such long records make a mix-up between threads visible.
                const QString body(3000, QChar(u'a' + t));
                for (int i = 0; i < RECORDS; ++i)
                    log.exception(body, std::runtime_error(QByteArray(500, char('A' + t)).constData()));
            });
        }
        // All workers must be finished before the capture ends, or late records would miss the
        // captured text.
        for (auto &w : workers)
            w.join();
        const QByteArray err = cap.stop();

        // One captured letter plus 2999 repeats of it makes 3000 identical characters; the second
        // pattern does the same for 500. The worker number is matched as a single digit, so
        // THREADS must not exceed 10.
        const QRegularExpression first(QStringLiteral("^") + STAMP + QStringLiteral("\\[ERROR  \\] worker(\\d): ([a-z])\\2{2999}$"));
        const QRegularExpression second(QStringLiteral("^std::runtime_error: ([A-Z])\\1{499}$"));
        for (const QByteArray &output : {read_file(log_path()), err}) {
            const QList<QByteArray> lines = output.split('\n');
            // Six threads with 150 records of two lines give 1800 lines, and the split adds an
            // empty piece after the last newline.
            QCOMPARE(lines.size(), THREADS * RECORDS * 2 + 1);
            QVERIFY(lines.last().isEmpty());
            int per_thread[THREADS] = {};
            // Steps by two because a record's message and its exception line must be neighbours.
            // The digit in the logger name then has to agree with the letters on both lines, and
            // the count per thread shows that none was lost.
            for (int i = 0; i + 1 < lines.size(); i += 2) {
                const auto m1 = first.match(QString::fromLatin1(lines[i]));
                const auto m2 = second.match(QString::fromLatin1(lines[i + 1]));
                QVERIFY2(m1.hasMatch() && m2.hasMatch(), qPrintable(QStringLiteral("record at line %1").arg(i)));
                const int t = m1.captured(1).toInt();
                QCOMPARE(m1.captured(2).at(0), QChar(u'a' + t));
                QCOMPARE(m2.captured(1).at(0), QChar(u'A' + t));
                ++per_thread[t];
            }
            for (int t = 0; t < THREADS; ++t)
                QCOMPARE(per_thread[t], RECORDS);
        }
    }

    // Without an application object the folder still comes from the executable.
    void default_folder_beside_executable()
    {
        // Drops the temporary folder that init set, so the default location applies.
        qt_logging_test::reset();
        const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath(LOG_NAME);
        QCOMPARE(qt_logging_test::log_file_path(), expected);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-log-path")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        // Exact equality works because the child prints the path without a newline.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected);
    }

    // An exception escaping main is logged, then the process ends abnormally.
    void exception_escaping_main()
    {
        QProcess child;
        // The child has a logging state of its own, so it is given the folder in which this test
        // reads the log.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--uncaught-child"), m_dir->path()});
        QVERIFY(child.waitForFinished(30000));
        // An uncaught exception may end the process by a signal or with an error code, depending
        // on the platform, so both count.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        const QString text = QString::fromUtf8(read_file(log_path()));
        // Covers the whole file: the start-up record first, then the error record with its
        // exception line, and nothing after it.
        const QRegularExpression re(QStringLiteral("^") + STAMP
                                    + QRegularExpression::escape(QString::fromUtf8(
                                        "[INFO   ] orvela3_qt: Démarrage\n"))
                                    + STAMP
                                    + QRegularExpression::escape(QString::fromUtf8(
                                        "[ERROR  ] uncaught: Exception non gérée\n"
                                        "std::runtime_error: sortie imprévue\n"))
                                    + QStringLiteral("$"));
        QVERIFY2(re.match(text).hasMatch(), qPrintable(text));
    }
};

namespace {

// Called from main outside any try block, so the exception leaves main and the process terminates.
// Its record has to be written on that way out, by what setup_logging has put in place.
[[noreturn]] void uncaught_child(const char *folder)
{
    qt_logging_test::set_log_folder(QString::fromLocal8Bit(folder));
    setup_logging();
    get_logger(QStringLiteral("orvela3_qt")).info(QString::fromUtf8("Démarrage"));
    throw std::runtime_error("sortie imprévue");
}

}  // namespace

// The child modes come before QCoreApplication is created: --print-log-path has to find its folder
// without an application object, and uncaught_child does not return. The exact argument counts let
// other arguments go through to Qt Test.
int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--uncaught-child") == 0)
        uncaught_child(argv[2]);
    if (argc == 2 && qstrcmp(argv[1], "--print-log-path") == 0) {
        std::fputs(qt_logging_test::log_file_path().toLocal8Bit().constData(), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestLogging tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_logging.moc"
