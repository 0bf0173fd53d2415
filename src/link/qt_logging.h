#pragma once

#include <QString>
#include <exception>

// Named loggers writing to the rotating log file beside the program and to
// standard error, once setup_logging() has run. Before that, records of level
// WARNING and above reach standard error bare; the others are dropped.
enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

class Logger
{
public:
    explicit Logger(QString name) : m_name(std::move(name)) {}

    const QString &name() const { return m_name; }

    void log(LogLevel level, const QString &message, const QString &trace = QString()) const;

    void debug(const QString &m) const { log(LogLevel::Debug, m); }
    void info(const QString &m) const { log(LogLevel::Info, m); }
    void warning(const QString &m) const { log(LogLevel::Warning, m); }
    void error(const QString &m) const { log(LogLevel::Error, m); }
    void critical(const QString &m) const { log(LogLevel::Critical, m); }

    // An ERROR record followed by the exception's description (and trace when known).
    void exception(const QString &message, const std::exception &e) const;
    // The same for a caught exception of unknown kind (catch (...)).
    void exception(const QString &message) const;

private:
    QString m_name;
};

// The logger of that name, made on first use; safe from any thread.
const Logger &get_logger(const QString &name);

// Sets logging up once; a second call does nothing.
void setup_logging(LogLevel level = LogLevel::Info);
