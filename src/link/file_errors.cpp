#include "link/file_errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>

namespace {

// The system error behind a file device's text: Qt builds that text from the
// error number, so the same number gives the same text here.
int system_error_of(const QString &system_text)
{
    static const int codes[] = {ENOSPC, EROFS, ENOENT, EACCES, EPERM, ENOTDIR, EISDIR};
    for (const int code : codes) {
        const QString text = qt_error_string(code);
        if (!text.isEmpty() && system_text.contains(text))
            return code;
    }
    return 0;
}

QString reason_of_error(int code, const QFileInfo &folder)
{
    switch (code) {
    case ENOSPC:
        return QStringLiteral("Disque plein");
    case EROFS:
        return QStringLiteral("Support en lecture seule");
    case ENOENT:
        return folder.exists() ? QStringLiteral("Fichier ou dossier introuvable") : QStringLiteral("Dossier introuvable");
    case EACCES:
    case EPERM:
        return QStringLiteral("Accès refusé");
    case ENOTDIR:
    case EISDIR:
        return QStringLiteral("Chemin invalide");
    default:
        return {};
    }
}

// Without a known system error, what the folder itself tells. Free space is
// no sign: pseudo file systems report none.
QString reason_of_place(const QFileInfo &file, const QFileInfo &folder)
{
    if (!folder.exists())
        return QStringLiteral("Dossier introuvable");
    if (!folder.isDir())
        return QStringLiteral("Chemin invalide");
    const QStorageInfo storage(folder.absoluteFilePath());
    if (storage.isValid() && storage.isReadOnly())
        return QStringLiteral("Support en lecture seule");
    if ((file.exists() && !file.isWritable()) || (!file.exists() && !folder.isWritable()))
        return QStringLiteral("Accès refusé");
    return {};
}

}  // namespace

QString describe_file_error(const QString &path, const QString &system_text)
{
    return describe_file_error(path, 0, system_text);
}

QString describe_file_error(const QString &path, int error_code, const QString &system_text)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    QString text = system_text;
    int code = system_error_of(text);
    if (code == 0 && error_code != 0) {
        // The device's text is generic ("Unknown error"): the number says more.
        code = error_code;
        text = qt_error_string(code);
    }
    QString reason = reason_of_error(code, folder);
    if (reason.isEmpty())
        reason = reason_of_place(file, folder);
    if (reason.isEmpty())
        return text;
    if (text.isEmpty())
        return reason;
    return QStringLiteral("%1 (%2)").arg(reason, text);
}
