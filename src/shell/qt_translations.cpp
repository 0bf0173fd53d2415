#include "shell/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "link/qt_logging.h"

namespace {

// Qt 6 asks for the file types of its file dialog ("Folder", "File"...)
// under QAbstractFileIconProvider, while its French catalogue still files
// them under QFileDialog: this hands the old entries on.
class FileTypeTranslator : public QTranslator
{
public:
    FileTypeTranslator(const QTranslator *catalogue, QObject *parent) : QTranslator(parent), _catalogue(catalogue) {}

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *source, const char *disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        return _catalogue->translate("QFileDialog", source, nullptr, n);
    }

private:
    const QTranslator *_catalogue;
};

}  // namespace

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
            QCoreApplication::installTranslator(new FileTypeTranslator(translator, app));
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

bool setup_french_ui(QCoreApplication *app)
{
    // Numbers in the program's texts have their own formatting and keep
    // the point; only Qt's own widgets follow the default locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    return install_qt_translations(app);
}
