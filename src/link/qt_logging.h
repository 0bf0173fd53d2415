#pragma once

#include <QString>
#include <exception>
#include <utility>

// Named loggers writing to the rotating log file beside the program and to
// standard error, once setup_logging() has run. Before that, records of level
// WARNING and above reach standard error bare; the others are dropped.
enum class LogLevel
{
    Debug = 10,
    Info = 20,
    Warning = 30,
    Error = 40,
    Critical = 50
};

class Logger
{
public:
    explicit Logger(QString name) : m_name(std::move(name)) {}

    const QString &name() const { return m_name; }

    // Never throws; a record that cannot be written is lost, not the caller.
    void log(LogLevel level, const QString &message, const QString &trace = QString()) const;

    void debug(const QString &m) const { log(LogLevel::Debug, m); }
    void info(const QString &m) const { log(LogLevel::Info, m); }
    void warning(const QString &m) const { log(LogLevel::Warning, m); }
    void error(const QString &m) const { log(LogLevel::Error, m); }
    void critical(const QString &m) const { log(LogLevel::Critical, m); }

    // An ERROR record followed by the exception's description (type and what()).
    void exception(const QString &message, const std::exception &e) const;
    // The same for the exception being handled (inside catch (...)); its type
    // is named when it can be found out.
    void exception(const QString &message) const;

private:
    QString m_name;
};

// The logger of that name, made on first use; safe from any thread.
const Logger &get_logger(const QString &name);

// The folder of the running executable, found without needing an application object.
QString executable_folder();

// Sets logging up once; a second call does nothing. Also installs the
// terminate hook that logs an exception nothing caught before the process ends.
void setup_logging(LogLevel level = LogLevel::Info);

// "std::runtime_error: message" for an exception, its type name for other
// thrown values, "exception de type inconnu" when nothing is known.
QString describe_exception(const std::exception_ptr &e);

// Logs an exception nothing else handled: ERROR on logger "uncaught",
// "Exception non gérée" plus its description. Call it from a catch block at a
// boundary (slot, thread body, QRunnable::run, QApplication::notify, main).
void log_uncaught_exception(const std::exception_ptr &e = std::current_exception()) noexcept;

// Runs f and keeps any exception from going further: it is logged as uncaught.
// Gives false when f threw. For a QApplication::notify override:
//   bool r = false;
//   run_guarded([&] { r = QApplication::notify(o, e); });
//   return r;
template <typename F>
bool run_guarded(F &&f) noexcept
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        log_uncaught_exception(std::current_exception());
        return false;
    }
}

// Hooks for tests only; the program never calls them.
namespace qt_logging_test {
// Folder of the log file for the next setup_logging(); empty = beside the executable.
void set_log_folder(const QString &folder);
// Size limit for the next setup_logging(); 0 = the built-in limit.
void set_max_bytes(qint64 bytes);
// Closes the outputs and clears the set-up flag (folder and limit back to defaults).
void reset();
// Path of the log file setup_logging() uses (or would use).
QString log_file_path();
}  // namespace qt_logging_test
