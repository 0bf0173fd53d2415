#include "link/qt_logging.h"

#include <QHash>
#include <cstdio>
#include <memory>
#include <mutex>

// Minimal form: records before set-up only. The file output, rotation and the
// uncaught-exception hook come with the full logging module.
namespace {
std::mutex g_registry_mutex;
std::mutex g_stderr_mutex;
} // namespace

void Logger::log(LogLevel level, const QString &message, const QString &trace) const
{
    if (level < LogLevel::Warning)
        return;
    QByteArray out = message.toUtf8();
    out.append('\n');
    if (!trace.isEmpty()) {
        out.append(trace.toUtf8());
        if (!out.endsWith('\n'))
            out.append('\n');
    }
    std::lock_guard<std::mutex> g(g_stderr_mutex);
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}

void Logger::exception(const QString &message, const std::exception &e) const
{
    log(LogLevel::Error, message, QString::fromUtf8(e.what()));
}

void Logger::exception(const QString &message) const
{
    log(LogLevel::Error, message, QStringLiteral("exception de type inconnu"));
}

const Logger &get_logger(const QString &name)
{
    static QHash<QString, std::shared_ptr<Logger>> registry;
    std::lock_guard<std::mutex> g(g_registry_mutex);
    auto it = registry.find(name);
    if (it == registry.end())
        it = registry.insert(name, std::make_shared<Logger>(name));
    return *it.value();
}

void setup_logging(LogLevel) {}
