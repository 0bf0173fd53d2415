/*
 * Opens a path for reading and gives back either an open QFile or the text of the refusal. On Unix
 * the descriptor is opened first, then checked, then handed to the QFile; elsewhere the path is
 * checked by name before QFile opens it.
 */
#include "link/regular_file.h"

#include "link/file_errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString not_regular()
{
    return QStringLiteral("Pas un fichier ordinaire (tube, périphérique ou dossier)");
}

}  // namespace

std::optional<QString> open_regular_file(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    // Non-blocking, so that opening a FIFO returns at once; the type is then
    // read from the open descriptor, which no later swap of the name can change.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return describe_file_error(path, code, qt_error_string(code));
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_regular();
    }
    // O_NONBLOCK was needed for the open alone; it is cleared so that the QFile reads from an
    // ordinary descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.setFileName(path);
    // AutoCloseHandle makes the QFile close the descriptor later, but only once this open
    // succeeds; until then it is ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString why = describe_file_error(path, file.errorString());
        ::close(fd);
        return why;
    }
    return std::nullopt;
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return not_regular();
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return describe_file_error(path, file.errorString());
    return std::nullopt;
#endif
}
