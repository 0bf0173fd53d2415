// Arbitrary bytes as "passwords.json" (or as the former plain-text file,
// chosen by the first byte) beside installed defaults, then the start-up load.
#include "shell/qt_passwords.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <cstddef>

namespace {

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray defaults_json()
{
    QJsonObject pw;
    pw.insert(QStringLiteral("user"), QStringLiteral("u-1"));
    pw.insert(QStringLiteral("tech"), QStringLiteral("t-2"));
    pw.insert(QStringLiteral("install"), QStringLiteral("i-3"));
    pw.insert(QStringLiteral("admin"), QStringLiteral("a-4"));
    QJsonObject root;
    root.insert(QStringLiteral("key_text"), QStringLiteral("clé de fuzz"));
    root.insert(QStringLiteral("default_passwords"), pw);
    return QJsonDocument(root).toJson();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_password_file";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    if (!dir.isValid() || size == 0)
        return 0;

    const QDir d(dir.path());
    QFile::remove(d.filePath(QString::fromLatin1(PASSWORDS_FILE_NAME)));
    QFile::remove(d.filePath(QString::fromLatin1(FORMER_PASSWORDS_FILE_NAME)));
    write_file(d.filePath(QString::fromLatin1(INSTALLED_DEFAULTS_FILE_NAME)), defaults_json());
    const char *target = (data[0] & 1) ? FORMER_PASSWORDS_FILE_NAME : PASSWORDS_FILE_NAME;
    write_file(d.filePath(QString::fromLatin1(target)),
               QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));

    qt_passwords_test::set_exe_dir(dir.path());
    qt_passwords_test::reset();
    _load_passwords();
    return 0;
}
