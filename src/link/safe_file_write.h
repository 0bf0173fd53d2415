#pragma once

// Writing a file whole or not at all. Every file the program writes goes
// through here: the reports, exports, passwords, firmware files.
//
// A replaced file stays whole unless the new one is entirely on disk. Each
// step is checked where it fails (open, write, flush, rename), because a
// small write only fills a buffer and Qt 6.4's QSaveFile::commit() misses the
// flush's error: it would rename an empty file over the old one.

#include <QByteArray>
#include <QString>

#include <optional>

struct FileWriteOptions
{
    bool owner_only = false;  // read and write for the owner alone (passwords)
};

// Replaces `path` with `bytes` through a temporary file beside it. Nothing on
// success; else the reason (describe_file_error: "Disque plein (…)"), the old
// file unchanged and nothing left in the folder.
std::optional<QString> write_file_safely(const QString &path, const QByteArray &bytes, FileWriteOptions options = {});

struct UniqueFileWrite
{
    QString path;                  // the new file, on success
    std::optional<QString> error;  // the reason, on failure (then no file is left)
};

// A new file, readable by the owner alone, named from `name_template` (a full
// path whose "XXXXXX" is made unique), holding `bytes`.
UniqueFileWrite write_unique_file(const QString &name_template, const QByteArray &bytes);

// Hooks for tests only; the program never calls them.
namespace safe_file_write_test {
// Every later flush fails with this system error, as on a full disk
// (ENOSPC), until called again with 0.
void set_flush_failure(int error_code);
}  // namespace safe_file_write_test
