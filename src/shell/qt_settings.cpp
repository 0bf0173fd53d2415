#include "shell/qt_settings.h"

#include <QByteArray>
#include <QSettings>
#include <QVariant>
#include <QWidget>

namespace {

constexpr int IP_HISTORY_MAX = 10;
const QString IP_HISTORY_KEY = QStringLiteral("login/ip_history");

// Names given explicitly: the store is the same whether or not the
// application object has its names yet.
QSettings open_store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("FELDRY"),
                     QStringLiteral("ORVELA3 BenchKit"));
}

QString geometry_key(const QString &name)
{
    return QStringLiteral("geom/") + name;
}

}  // namespace

void save_geometry(QWidget *window, const QString &name)
{
    if (!window)
        return;
    QSettings s = open_store();
    s.setValue(geometry_key(name), window->saveGeometry());
}

bool restore_geometry(QWidget *window, const QString &name)
{
    if (!window)
        return false;
    QSettings s = open_store();
    const QVariant value = s.value(geometry_key(name));
    if (value.typeId() != QMetaType::QByteArray)
        return false;
    const QByteArray geometry = value.toByteArray();
    if (geometry.isEmpty())
        return false;
    return window->restoreGeometry(geometry);
}

QStringList ip_history()
{
    QSettings s = open_store();
    const QVariant value = s.value(IP_HISTORY_KEY);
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
    QSettings s = open_store();
    s.setValue(IP_HISTORY_KEY, history);
}
