#include "link/qt_logging.h"

#include "link/link_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif
#if defined(Q_OS_UNIX)
#include <sys/file.h>
#include <sys/stat.h>
#include <cerrno>
#endif
#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#endif

namespace {

constexpr const char *LOG_FILE_NAME = "orvela3_benchkit.log";
constexpr qint64 LOG_MAX_BYTES = 2097152;
constexpr int LOG_BACKUPS = 3;

// One lock for everything written to standard error, before and after set-up.
std::mutex &stderr_mutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

void write_stderr(const QByteArray &record)
{
    std::lock_guard<std::mutex> g(stderr_mutex());
    std::fwrite(record.constData(), 1, size_t(record.size()), stderr);
    std::fflush(stderr);
}

class Output
{
public:
    virtual ~Output() = default;
    virtual void write(const QByteArray &record) = 0;
};

class StderrOutput final : public Output
{
public:
    void write(const QByteArray &record) override { write_stderr(record); }
};

// Two copies of the program may log into the same folder. Each record is
// written under an exclusive lock on the current log file, after checking
// that the file it has open still is the current one: the other copy may have
// rotated it away meanwhile. Elsewhere a rotation cannot rename a file another
// copy holds open, so both keep appending to the same one.
class SharedLogFile
{
public:
    explicit SharedLogFile(QFile &file) : m_fd(file.handle())
    {
#ifdef Q_OS_UNIX
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
#endif
    }
    ~SharedLogFile()
    {
#ifdef Q_OS_UNIX
        ::flock(m_fd, LOCK_UN);
#endif
    }
    SharedLogFile(const SharedLogFile &) = delete;
    SharedLogFile &operator=(const SharedLogFile &) = delete;

    // The open file's size while `path` still names it; nothing once it was
    // renamed or removed.
    std::optional<qint64> current_size(const QString &path, const QFile &file) const
    {
#ifdef Q_OS_UNIX
        Q_UNUSED(file);
        struct stat open_st
        {};
        struct stat path_st
        {};
        if (::fstat(m_fd, &open_st) != 0 || ::stat(QFile::encodeName(path).constData(), &path_st) != 0)
            return std::nullopt;
        if (open_st.st_dev != path_st.st_dev || open_st.st_ino != path_st.st_ino)
            return std::nullopt;
        return qint64(open_st.st_size);
#else
        Q_UNUSED(path);
        return file.size();
#endif
    }

private:
    int m_fd;
};

// Size-limited file with numbered backups; ".1" is the newest backup.
class RotatingFileOutput final : public Output
{
public:
    RotatingFileOutput(QString path, qint64 max_bytes, int backups)
        : m_path(std::move(path)), m_max_bytes(max_bytes), m_backups(backups)
    {
    }

    bool open()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return open_locked();
    }

    void write(const QByteArray &record) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Each turn either writes or moves on to the current file: after the
        // other copy's rotation, or after one of its own.
        for (int turn = 0; turn < 4; ++turn) {
            if (!m_file.isOpen() && !open_locked())
                return;
            if (write_to_current(record, turn == 3))
                return;
            m_file.close();
        }
    }

private:
    bool open_locked()
    {
        m_file.setFileName(m_path);
        // Unbuffered: each record goes out in one append.
        return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }

    // False when the record still has to go to another file.
    bool write_to_current(const QByteArray &record, bool last_turn)
    {
        const SharedLogFile shared(m_file);
        const std::optional<qint64> size = shared.current_size(m_path, m_file);
        if (!size && !last_turn)
            return false;
        // An empty file has nothing to hand over to the backups, even for a
        // record larger than the limit.
        if (size && *size > 0 && *size + record.size() >= m_max_bytes && !last_turn) {
            // Renamed under the lock, so no other copy writes into it meanwhile.
            if (rotate_files())
                return false;
            // The rename failed (a file held elsewhere): the record goes on
            // into the same file.
        }
        m_file.write(record);
        return true;
    }

    QString backup_name(int i) const { return m_path + QLatin1Char('.') + QString::number(i); }

    // True once the log file was renamed to the first backup.
    bool rotate_files()
    {
        for (int i = m_backups - 1; i >= 1; --i) {
            const QString src = backup_name(i);
            if (QFile::exists(src)) {
                const QString dst = backup_name(i + 1);
                QFile::remove(dst);
                QFile::rename(src, dst);
            }
        }
        if (m_backups <= 0)
            return false;
        const QString dst = backup_name(1);
        QFile::remove(dst);
        return QFile::rename(m_path, dst);
    }

    std::mutex m_mutex;
    QString m_path;
    qint64 m_max_bytes;
    int m_backups;
    QFile m_file;
};

struct LogState
{
    std::mutex mutex;
    bool setup_done = false;  // set first: a half-failed set-up is not retried
    bool active = false;      // outputs in place
    LogLevel level = LogLevel::Info;
    std::vector<std::shared_ptr<Output>> outputs;
    QString test_folder;
    qint64 test_max_bytes = 0;
};

// Never destroyed, so records logged during static destruction still work.
LogState &state()
{
    static LogState *s = new LogState;
    return *s;
}

QString log_path_for(const QString &test_folder)
{
    const QString folder = test_folder.isEmpty() ? executable_folder() : test_folder;
    return QDir(folder).filePath(QString::fromLatin1(LOG_FILE_NAME));
}

const char *level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    }
    return "NOTSET";
}

// The message, then the trace on the following lines; always ends with one newline.
QByteArray with_trace(QByteArray first_line, const QString &trace)
{
    first_line.append('\n');
    if (!trace.isEmpty()) {
        QByteArray t = trace.toUtf8();
        if (t.endsWith('\n'))
            t.chop(1);
        first_line.append(t);
        first_line.append('\n');
    }
    return first_line;
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate()
{
    static std::atomic<bool> entered{false};
    const std::exception_ptr e = std::current_exception();
    if (e && !entered.exchange(true)) {
        log_uncaught_exception(e);
        std::abort();
    }
    if (g_previous_terminate)
        g_previous_terminate();
    std::abort();
}

void install_terminate_hook()
{
    const std::terminate_handler previous = std::set_terminate(on_terminate);
    if (previous != on_terminate)
        g_previous_terminate = previous;
}

}  // namespace

QString executable_folder()
{
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        if (!dir.isEmpty())
            return dir;
    }
#if defined(Q_OS_WIN)
    std::vector<wchar_t> buf(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n > 0 && n < buf.size())
        return QFileInfo(QString::fromWCharArray(buf.data(), int(n))).absolutePath();
#elif defined(Q_OS_MACOS)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) == 0)
        return QFileInfo(QString::fromUtf8(buf.data())).canonicalPath();
#else
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
#endif
    return QDir::currentPath();
}

void Logger::log(LogLevel level, const QString &message, const QString &trace) const
{
    try {
        LogState &st = state();
        std::vector<std::shared_ptr<Output>> outputs;
        LogLevel threshold;
        {
            std::lock_guard<std::mutex> g(st.mutex);
            if (st.active)
                outputs = st.outputs;
            threshold = st.active ? st.level : LogLevel::Warning;
        }
        if (level < threshold)
            return;
        if (outputs.empty()) {
            // Not set up yet: bare message, standard error only.
            write_stderr(with_trace(message.toUtf8(), trace));
            return;
        }
        QByteArray line = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss").toUtf8();
        line.append(" [");
        line.append(QByteArray(level_name(level)).leftJustified(7, ' ', false));
        line.append("] ");
        line.append(m_name.toUtf8());
        line.append(": ");
        line.append(message.toUtf8());
        const QByteArray record = with_trace(std::move(line), trace);
        for (const auto &out : outputs)
            out->write(record);
    } catch (...) {
        // A logger must never take its caller down.
    }
}

void Logger::exception(const QString &message, const std::exception &e) const
{
    QString trace;
    try {
        trace = link_support::type_name(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        trace = QStringLiteral("exception de type inconnu");
    }
    log(LogLevel::Error, message, trace);
}

void Logger::exception(const QString &message) const
{
    QString trace;
    try {
        trace = describe_exception(std::current_exception());
    } catch (...) {
        trace = QStringLiteral("exception de type inconnu");
    }
    log(LogLevel::Error, message, trace);
}

const Logger &get_logger(const QString &name)
{
    static std::mutex *mutex = new std::mutex;
    static auto *registry = new QHash<QString, std::shared_ptr<Logger>>;
    std::lock_guard<std::mutex> g(*mutex);
    auto it = registry->find(name);
    if (it == registry->end())
        it = registry->insert(name, std::make_shared<Logger>(name));
    return *it.value();
}

void setup_logging(LogLevel level)
{
    LogState &st = state();
    QString test_folder;
    qint64 max_bytes = LOG_MAX_BYTES;
    {
        std::lock_guard<std::mutex> g(st.mutex);
        if (st.setup_done)
            return;
        st.setup_done = true;
        test_folder = st.test_folder;
        if (st.test_max_bytes > 0)
            max_bytes = st.test_max_bytes;
    }

    auto file = std::make_shared<RotatingFileOutput>(log_path_for(test_folder), max_bytes, LOG_BACKUPS);
    if (!file->open())
        file.reset();  // no file output, silently: the console still gets everything
    auto console = std::make_shared<StderrOutput>();
    {
        std::lock_guard<std::mutex> g(st.mutex);
        st.level = level;
        if (file)
            st.outputs.push_back(file);
        st.outputs.push_back(console);
        st.active = true;
    }
    install_terminate_hook();
}

QString describe_exception(const std::exception_ptr &e)
{
    if (!e)
        return QStringLiteral("exception de type inconnu");
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return link_support::type_name(typeid(ex)) + QStringLiteral(": ") + QString::fromUtf8(ex.what());
    } catch (...) {
#if defined(__GNUG__)
        if (const std::type_info *t = abi::__cxa_current_exception_type())
            return link_support::type_name(*t);
#endif
    }
    return QStringLiteral("exception de type inconnu");
}

void log_uncaught_exception(const std::exception_ptr &e) noexcept
{
    try {
        get_logger(QStringLiteral("uncaught"))
            .log(LogLevel::Error, QStringLiteral("Exception non gérée"), describe_exception(e));
    } catch (...) {
    }
}

namespace qt_logging_test {

void set_log_folder(const QString &folder)
{
    std::lock_guard<std::mutex> g(state().mutex);
    state().test_folder = folder;
}

void set_max_bytes(qint64 bytes)
{
    std::lock_guard<std::mutex> g(state().mutex);
    state().test_max_bytes = bytes;
}

void reset()
{
    std::vector<std::shared_ptr<Output>> old;
    {
        LogState &st = state();
        std::lock_guard<std::mutex> g(st.mutex);
        old.swap(st.outputs);
        st.setup_done = false;
        st.active = false;
        st.level = LogLevel::Info;
        st.test_folder.clear();
        st.test_max_bytes = 0;
    }
    // The outputs close here, outside the state lock.
}

QString log_file_path()
{
    QString folder;
    {
        std::lock_guard<std::mutex> g(state().mutex);
        folder = state().test_folder;
    }
    return log_path_for(folder);
}

}  // namespace qt_logging_test
