#include "shell/qt_settings.h"

#include "link/qt_logging.h"

#include <QByteArray>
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
    if (const auto s = open_settings_store())
        s->setValue(geometry_key(name), window->saveGeometry());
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
    if (const auto s = open_settings_store())
        s->setValue(IP_HISTORY_KEY, history);
}
