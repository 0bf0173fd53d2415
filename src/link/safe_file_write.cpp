#include "link/safe_file_write.h"

#include "link/file_errors.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_flush_failure{0};

// What a failed step leaves to report: the error number at the call and the
// device's text, both taken before anything else can change them.
struct StepError
{
    int code = 0;
    QString text;
};

StepError error_of(const QFileDevice &file, int code)
{
    return {code, file.errorString()};
}

// Runs one step with errno cleared first, so a number seen afterwards is the step's own.
template <typename F>
std::optional<StepError> step(const QFileDevice &file, F &&call)
{
    errno = 0;
    if (call())
        return std::nullopt;
    return error_of(file, errno);
}

std::optional<StepError> flush_step(QFileDevice &file)
{
    if (const int injected = g_flush_failure.load()) {
        // As the device reports a flush refused by the system.
        return StepError{injected, qt_error_string(injected)};
    }
    return step(file, [&] { return file.flush(); });
}

std::optional<StepError> write_all(QFileDevice &file, const QByteArray &bytes)
{
    if (auto e = step(file, [&] { return file.write(bytes) == bytes.size(); }))
        return e;
    return flush_step(file);
}

}  // namespace

std::optional<QString> write_file_safely(const QString &path, const QByteArray &bytes, FileWriteOptions options)
{
    QSaveFile file(path);
    std::optional<StepError> failed = step(file, [&] { return file.open(QIODevice::WriteOnly); });
    if (!failed && options.owner_only) {
        // Set before anything is written, also over a file others could read.
        failed = step(file, [&] { return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
    }
    if (!failed)
        failed = write_all(file, bytes);
    if (failed) {
        file.cancelWriting();
        return describe_file_error(path, failed->code, failed->text);
    }
    if (auto e = step(file, [&] { return file.commit(); }))
        return describe_file_error(path, e->code, e->text);
    return std::nullopt;
}

UniqueFileWrite write_unique_file(const QString &name_template, const QByteArray &bytes)
{
    QTemporaryFile file(name_template);
    file.setAutoRemove(false);
    if (auto e = step(file, [&] { return file.open(); }))
        return {{}, describe_file_error(name_template, e->code, e->text)};
    const QString path = file.fileName();
    std::optional<StepError> failed =
        step(file, [&] { return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
    if (!failed)
        failed = write_all(file, bytes);
    file.close();
    if (failed) {
        QFile::remove(path);
        return {{}, describe_file_error(path, failed->code, failed->text)};
    }
    return {path, std::nullopt};
}

namespace safe_file_write_test {

void set_flush_failure(int error_code)
{
    g_flush_failure.store(error_code);
}

}  // namespace safe_file_write_test
