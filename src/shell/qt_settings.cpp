#include "shell/qt_settings.h"

#include "link/qt_logging.h"
#include "link/regular_file.h"
#include "link/safe_file_write.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace {

constexpr int IP_HISTORY_MAX = 10;
// Window geometries and ten addresses take a few kilobytes.
constexpr qint64 SETTINGS_FILE_MAX_BYTES = 1024 * 1024;
const QString IP_HISTORY_KEY = QStringLiteral("login/ip_history");

// The user's files that QSettings reads (the application's, then the
// organisation's fallback), in its native format on this platform; none
// where that format is not a file of ours.
QStringList user_settings_files()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return {base + QStringLiteral("/FELDRY/ORVELA3 BenchKit.conf"), base + QStringLiteral("/FELDRY.conf")};
#else
    return {};
#endif
}

// Why a settings file must not be read: QSettings reads it whole at every
// opening, and a FIFO would hold it for good.
std::optional<QString> unusable_settings_file()
{
    for (const QString &path : user_settings_files()) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (!info.isFile())
            return QStringLiteral("%1 : pas un fichier ordinaire").arg(path);
        if (info.size() > SETTINGS_FILE_MAX_BYTES)
            return QStringLiteral("%1 : fichier trop volumineux (%2 octets)").arg(path).arg(info.size());
    }
    return std::nullopt;
}

QString geometry_key(const QString &name)
{
    return QStringLiteral("geom/") + name;
}

// The file's bytes, empty when there is none to read.
QByteArray settings_bytes(const QString &path)
{
    QFile file;
    return open_regular_file(file, path) ? QByteArray() : file.read(SETTINGS_FILE_MAX_BYTES);
}

// QSettings writes its file at sync() and reports a failure only in its
// status. On a full disk, Qt 6.4's commit misses the flush's error and puts an
// empty file in place of the old one: then the old bytes go back, and the
// failure is logged either way.
void store_value(const QString &key, const QVariant &value)
{
    const auto s = open_settings_store();
    if (!s)
        return;
    const QString path = s->fileName();
    const QByteArray before = settings_bytes(path);
    s->setValue(key, value);
    s->sync();
    const QFileInfo written(path);
    const bool emptied = written.isFile() && written.size() == 0;
    if (s->status() == QSettings::NoError && !emptied)
        return;
    QString why = QStringLiteral("écriture refusée");
    if (emptied) {
        why = QStringLiteral("le fichier écrit est resté vide");
        if (before.isEmpty())
            QFile::remove(path);
        else if (const auto error = write_file_safely(path, before))
            why += QStringLiteral(" ; ancien fichier non rétabli : ") + *error;
    }
    get_logger(QStringLiteral("qt_settings"))
        .warning(QStringLiteral("Sauvegarde des réglages utilisateur échouée : %1 (%2)").arg(path, why));
}

}  // namespace

std::unique_ptr<QSettings> open_settings_store()
{
    if (const auto why = unusable_settings_file()) {
        get_logger(QStringLiteral("qt_settings")).warning(QStringLiteral("Réglages utilisateur ignorés : ") + *why);
        return nullptr;
    }
    // Names given explicitly: the store is the same whether or not the
    // application object has its names yet.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("FELDRY"),
                                       QStringLiteral("ORVELA3 BenchKit"));
}

void save_geometry(QWidget *window, const QString &name)
{
    if (!window)
        return;
    store_value(geometry_key(name), window->saveGeometry());
}

bool restore_geometry(QWidget *window, const QString &name)
{
    if (!window)
        return false;
    const auto s = open_settings_store();
    if (!s)
        return false;
    const QVariant value = s->value(geometry_key(name));
    if (value.typeId() != QMetaType::QByteArray)
        return false;
    const QByteArray geometry = value.toByteArray();
    if (geometry.isEmpty())
        return false;
    return window->restoreGeometry(geometry);
}

QStringList ip_history()
{
    const auto s = open_settings_store();
    if (!s)
        return {};
    const QVariant value = s->value(IP_HISTORY_KEY);
    QStringList entries;
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &v : value.toList())
            entries.append(v.toString());
    } else if (value.isValid()) {
        // The INI backend gives a one-item list back as a plain text.
        entries.append(value.toString());
    }
    QStringList out;
    for (const QString &e : entries) {
        if (!e.trimmed().isEmpty())
            out.append(e);
    }
    return out;
}

void push_ip_history(const QString &ip)
{
    const QString address = ip.trimmed();
    if (address.isEmpty())
        return;
    QStringList history = ip_history();
    history.removeAll(address);
    history.prepend(address);
    if (history.size() > IP_HISTORY_MAX)
        history = history.mid(0, IP_HISTORY_MAX);
    store_value(IP_HISTORY_KEY, history);
}
