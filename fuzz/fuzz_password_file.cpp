// Arbitrary bytes as "passwords.json" (or as the former plain-text file,
// chosen by the first byte) beside installed defaults, then the start-up load.
// The rule: a level keeps its installed default unless the file gives it a
// password; from "passwords.json" that is the member's text read as strict
// Base64, XOR-ed with the SHA-256 of the key text (repeating every 32 bytes),
// and valid UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF, no
// cut sequence); from the former file it is the member's text as it stands.
// A file that is one JSON object whose level members all read so gives each
// of them its password. The harness decodes by its own reading and traps on
// any password that the rule does not allow.
#include "shell/qt_passwords.h"

#include "link/app_constants.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <cstddef>
#include <optional>

namespace {

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

const char KEY_TEXT[] = "clé de fuzz";

// RFC 4648 Base64 with "=" padding, nothing else allowed.
std::optional<QByteArray> strict_base64(const QString &text)
{
    static const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    if (text.size() % 4 != 0)
        return std::nullopt;
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        quint32 bits = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const QChar c = text[i + k];
            if (c == QLatin1Char('=') && last && k >= 2) {
                ++pad;
                bits <<= 6;
                continue;
            }
            const qsizetype v = c.unicode() < 0x80 ? alphabet.indexOf(char(c.unicode())) : -1;
            if (v < 0 || pad > 0)
                return std::nullopt;
            bits = bits << 6 | quint32(v);
        }
        // Padding bits must be zero for the text to be the encoding of its bytes.
        if ((pad == 1 && (bits & 0xFF)) || (pad == 2 && (bits & 0xFFFF)))
            return std::nullopt;
        out.append(char(bits >> 16));
        if (pad < 2)
            out.append(char(bits >> 8 & 0xFF));
        if (pad < 1)
            out.append(char(bits & 0xFF));
    }
    return out;
}

std::optional<QString> strict_utf8(const QByteArray &b)
{
    QList<char32_t> points;
    for (qsizetype i = 0; i < b.size();) {
        const auto c0 = quint8(b[i]);
        int n = 0;
        char32_t cp = 0, min = 0;
        if (c0 < 0x80)
            n = 0, cp = c0;
        else if (c0 >= 0xC2 && c0 <= 0xDF)
            n = 1, cp = c0 & 0x1F, min = 0x80;
        else if (c0 >= 0xE0 && c0 <= 0xEF)
            n = 2, cp = c0 & 0x0F, min = 0x800;
        else if (c0 >= 0xF0 && c0 <= 0xF4)
            n = 3, cp = c0 & 0x07, min = 0x10000;
        else
            return std::nullopt;
        if (i + n >= b.size())
            return std::nullopt;  // a cut sequence
        for (int k = 1; k <= n; ++k) {
            const auto c = quint8(b[i + k]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            cp = cp << 6 | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        points << cp;
        i += 1 + n;
    }
    return QString::fromUcs4(points.constData(), points.size());
}

std::optional<QString> decode_password(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const auto bytes = strict_base64(value.toString());
    if (!bytes)
        return std::nullopt;
    const QByteArray key = QCryptographicHash::hash(QByteArray(KEY_TEXT), QCryptographicHash::Sha256);
    QByteArray plain = *bytes;
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = char(quint8(plain[i]) ^ quint8(key[i % 32]));
    return strict_utf8(plain);
}

QByteArray defaults_json()
{
    QJsonObject pw;
    pw.insert(QStringLiteral("user"), QStringLiteral("u-1"));
    pw.insert(QStringLiteral("tech"), QStringLiteral("t-2"));
    pw.insert(QStringLiteral("install"), QStringLiteral("i-3"));
    pw.insert(QStringLiteral("admin"), QStringLiteral("a-4"));
    QJsonObject root;
    root.insert(QStringLiteral("key_text"), QString::fromUtf8(KEY_TEXT));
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
    auto load = [&](const char *target, const QByteArray &bytes) {
        QFile::remove(d.filePath(QString::fromLatin1(PASSWORDS_FILE_NAME)));
        QFile::remove(d.filePath(QString::fromLatin1(FORMER_PASSWORDS_FILE_NAME)));
        write_file(d.filePath(QString::fromLatin1(INSTALLED_DEFAULTS_FILE_NAME)), defaults_json());
        if (target)
            write_file(d.filePath(QString::fromLatin1(target)), bytes);
        qt_passwords_test::set_exe_dir(dir.path());
        qt_passwords_test::reset();
        _load_passwords();
    };
    // Each level's password with no file at all.
    static const QHash<QString, QString> defaults = [&] {
        load(nullptr, {});
        QHash<QString, QString> out;
        for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries())
            out.insert(e.key, e.password);
        return out;
    }();

    const bool former = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    load(former ? FORMER_PASSWORDS_FILE_NAME : PASSWORDS_FILE_NAME, bytes);

    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &perr);
    const QJsonObject root = doc.object();
    const bool object = perr.error == QJsonParseError::NoError && doc.isObject();
    auto wanted = [&](const QString &key) -> std::optional<QString> {
        if (!object || !root.contains(key))
            return std::nullopt;
        const QJsonValue v = root.value(key);
        if (former)
            return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
        return decode_password(v);
    };
    bool all_read = object;
    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries())
        if (object && root.contains(e.key) && !wanted(e.key))
            all_read = false;
    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries()) {
        const auto want = wanted(e.key);
        require(e.password == defaults.value(e.key) || (want && e.password == *want));
        if (all_read && want && !former)
            require(e.password == *want);
    }
    return 0;
}
