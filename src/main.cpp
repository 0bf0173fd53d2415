#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>

#include <exception>

#include "control/qt_control.h"
#include "firmware/qt_builder.h"
#include "firmware/qt_firmware_tcp.h"
#include "link/qt_dvk_pool.h"
#include "link/qt_logging.h"
#include "network/qt_diagnostic_window.h"
#include "network/qt_network.h"
#include "shell/qt_home.h"
#include "shell/qt_passwords.h"
#include "shell/qt_styles.h"
#include "shell/qt_translations.h"
#include "shell/qt_utils.h"

namespace {

const Logger &log()
{
    return get_logger(QStringLiteral("orvela3_qt"));
}

// An exception that escapes an event handler is logged and the loop goes on.
class OrvelaApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        bool result = false;
        run_guarded([&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

// A toolkit deployed beside the program (the macOS bundle) is found through
// these variables; they must be set before the application object exists.
void prepare_toolkit_environment()
{
    try {
        const QDir qt_dir(QDir(_exe_dir()).filePath(QStringLiteral("Qt6")));
        const QString platforms = qt_dir.filePath(QStringLiteral("plugins/platforms"));
        if (QFileInfo(platforms).isDir())
            qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", QFile::encodeName(platforms));
        const QString lib = qt_dir.filePath(QStringLiteral("lib"));
        if (QFileInfo(lib).isDir()) {
            QByteArray value = QFile::encodeName(lib) + ':' + qgetenv("DYLD_LIBRARY_PATH");
            while (value.endsWith(':'))
                value.chop(1);
            qputenv("DYLD_LIBRARY_PATH", value);
        }
    } catch (...) {
        log().exception(QStringLiteral("Préparation de l'environnement Qt échouée"));
    }
}

void register_windows()
{
    HomeFactories f;
    f.control = [](std::shared_ptr<AppCore> core, const QString &mode, bool auto_connect) -> QMainWindow * {
        return new ControlWindow(std::move(core), mode, auto_connect);
    };
    f.network = [](QWidget *parent, int access_level, ControlWindowProvider provider) -> QDialog * {
        return new NetworkWindow(parent, access_level, std::move(provider));
    };
    // The forced update of a controller the diagnostic could not reach: no
    // model, no link to lend.
    f.firmware_update = [](std::shared_ptr<AppCore> core, QWidget *parent) -> QDialog * {
        return new FirmwareTcpWindow(std::move(core), nullptr, parent);
    };
    f.package_builder = []() -> QWidget * { return new BuilderWindow(); };
    f.diagnostic = [](QWidget *parent, const QString &default_ip) -> QDialog * {
        return new DiagnosticWindow(parent, default_ip);
    };
    register_home_factories(f);
}

int run(int argc, char **argv)
{
    prepare_toolkit_environment();
    _load_passwords();

    setup_logging();
    log().info(QStringLiteral("Démarrage ORVELA3 BenchKit"));

    OrvelaApplication app(argc, argv);
    setup_french_ui(&app);
    QApplication::setWindowIcon(QIcon(resource_path(QStringLiteral("assets/FELDRY_icon.ico"))));
    QApplication::setApplicationName(QStringLiteral("ORVELA3 BenchKit"));
    QApplication::setOrganizationName(QStringLiteral("FELDRY"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(QSS());
    QApplication::setQuitOnLastWindowClosed(false);

    register_windows();
    HomeWindow home;
    home.show();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { shutdown_pool(); });

    // Test hook: the program's own tests start it and have it close its home
    // window once the event loop runs.
    if (qEnvironmentVariableIsSet("ORVELA3_TEST_CLOSE_HOME"))
        QTimer::singleShot(0, &home, &QWidget::close);

    return app.exec();
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (...) {
        log_uncaught_exception(std::current_exception());
        return 1;
    }
}
