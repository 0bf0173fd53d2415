// Opens the program's windows and dialogs, each at its default and its
// minimum size, and every box they show, and lists what a user would see
// wrong: cut texts, controls outside or over their neighbours, disabled
// controls that look enabled, check boxes whose states look alike.

#include "message_box_helper.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "support_screen_check.h"
#include "temp_folder.h"

#include "link/qt_workers.h"
#include "shell/qt_home.h"
#include "shell/qt_login.h"
#include "shell/qt_notifications.h"
#include "shell/qt_password_dialogs.h"
#include "shell/qt_help.h"
#include "shell/qt_session_lock.h"
#include "shell/qt_styles.h"
#include "shell/qt_translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QtTest>

#include <memory>

class TestScreensWalk : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedTempFolder> m_tmp;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        qApp->setStyleSheet(QSS());
        install_qt_translations(qApp);
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1920, 1080));
        m_tmp = std::make_unique<ScopedTempFolder>();
        QVERIFY(m_tmp->isValid());
    }

    void home_and_login()
    {
        ScreenWalk walk;
        HomeWindow home{HomeFactories{}};
        walk.check_window(&home, QStringLiteral("home"));

        AppCore core;
        LoginDialog login(&core);
        walk.check_window(&login, QStringLiteral("login TCP"));
        if (auto *rs485 = login.findChild<QRadioButton *>(QStringLiteral("login_mode_rs485"))) {
            QTest::mouseClick(rs485, Qt::LeftButton);
            walk.check_window(&login, QStringLiteral("login RS-485"));
        }
        QVERIFY2(walk.clean(), qPrintable(QLatin1Char('\n') + walk.findings()));
    }

    void session_question()
    {
        SimController ctrl;
        SimTcpServer server(ctrl);
        QVERIFY(server.start(QStringLiteral("127.0.0.1"), 0));
        QVERIFY(QDir().mkpath(SessionLock::lock_dir()));
        QLockFile other(QDir(SessionLock::lock_dir()).filePath(SessionLock::lock_file_name(QStringLiteral("127.0.0.1"))));
        QVERIFY(other.tryLock(0));

        ScreenWalk walk;
        AppCore core;
        core.target_port = server.port();
        LoginDialog login(&core);
        login.show();
        auto *ip = login.findChild<QComboBox *>(QStringLiteral("login_ip"));
        QVERIFY(ip);
        ip->setEditText(QStringLiteral("127.0.0.1"));
        auto *connect = login.findChild<QPushButton *>(QStringLiteral("login_connect"));
        QVERIFY(connect);
        walk.check_modal(QStringLiteral("session question"), [&] { QTest::mouseClick(connect, Qt::LeftButton); });
        QVERIFY2(walk.clean(), qPrintable(QLatin1Char('\n') + walk.findings()));
    }

    void password_dialogs()
    {
        ScreenWalk walk;
        _PasswordChangeDialog change(QStringLiteral("Technicien"));
        walk.check_window(&change, QStringLiteral("password change"));
        _PasswordManageDialog manage;
        walk.check_window(&manage, QStringLiteral("password management"));
        HelpDialog help(QStringLiteral("home"));
        walk.check_window(&help, QStringLiteral("help"));
        QVERIFY2(walk.clean(), qPrintable(QLatin1Char('\n') + walk.findings()));
    }
};

// Boxes size themselves from the screen: walk on a desktop's full-HD screen,
// not the offscreen platform's default 800 × 600.
int main(int argc, char **argv)
{
    QTemporaryDir dir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (dir.isValid() && (platform.isEmpty() || platform == "offscreen")) {
        const QString path = dir.filePath(QStringLiteral("screen.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            f.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
        }
    }
    QApplication app(argc, argv);
    TestScreensWalk t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_screens_walk.moc"
