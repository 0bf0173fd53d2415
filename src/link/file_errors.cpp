#include "link/file_errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

QString french_reason(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists())
        return QStringLiteral("Dossier introuvable");
    if (!folder.isDir())
        return QStringLiteral("Chemin invalide");
    const QStorageInfo storage(folder.absoluteFilePath());
    if (storage.isValid() && storage.isReadOnly())
        return QStringLiteral("Support en lecture seule");
    if ((file.exists() && !file.isWritable()) || (!file.exists() && !folder.isWritable()))
        return QStringLiteral("Accès refusé");
    if (storage.isValid() && storage.bytesAvailable() == 0)
        return QStringLiteral("Disque plein");
    return {};
}

} // namespace

QString describe_file_error(const QString &path, const QString &system_text)
{
    const QString reason = french_reason(path);
    if (reason.isEmpty())
        return system_text;
    if (system_text.isEmpty())
        return reason;
    return QStringLiteral("%1 (%2)").arg(reason, system_text);
}
