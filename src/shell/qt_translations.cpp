#include "shell/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "link/qt_logging.h"

bool install_qt_translations(QCoreApplication *app)
{
    // The user interface is French whatever the desktop's language, so Qt's
    // own texts follow it rather than the system locale.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool any = false;
    for (const char *catalogue : {"qtbase", "qt"}) {
        auto *translator = new QTranslator(app);
        if (translator->load(QLocale(QLocale::French, QLocale::France), QString::fromLatin1(catalogue),
                             QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            any = true;
            // qtbase holds every text of the modules we use; "qt" is the
            // meta catalogue and would only load it again.
            break;
        }
        delete translator;
    }
    if (!any)
        get_logger(QStringLiteral("orvela3_qt"))
            .warning(QStringLiteral("Traductions françaises de Qt introuvables dans %1").arg(folder));
    return any;
}
