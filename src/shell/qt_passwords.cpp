/*
 * Loads and saves the access levels' passwords as a JSON object whose values are XORed with a key
 * and written in Base64. _load_passwords fills UI_ACCESS_LEVELS from the installed defaults,
 * derives the key from the installed key text, converts a former clear-text file if there is one,
 * and lets the saved file override the defaults. _save_passwords goes the other way, from the
 * table to the file. Key, defaults and folder override sit in one process-wide StoreState. Until a
 * load has installed a key, encoding and decoding return nullopt and saving reports an error.
 */
#include "shell/qt_passwords.h"

#include "shell/qt_access.h"
#include "link/app_constants.h"
#include "link/qt_logging.h"
#include "link/regular_file.h"
#include "link/safe_file_write.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <utility>
#include <vector>

namespace {

// The store belongs to the window utilities module; it logs under that name.
const Logger &logger()
{
    return get_logger(QStringLiteral("qt_utils"));
}

// Length of a SHA-256 digest in bytes, which is how _load_passwords makes the key.
constexpr int KEY_SIZE = 32;

struct StoreState
{
    // Empty means the folder of the executable; see _exe_dir.
    QString exe_dir_override;
    QByteArray key;                    // empty while no key is installed
    QHash<QString, QString> defaults;  // installed default of each level key
};

// The function-local static is built on first use, so it does not depend on the initialisation
// order of other globals.
StoreState &state()
{
    static StoreState s;
    return s;
}

using Members = QList<std::pair<QString, QJsonValue>>;

QString file_in(const QString &dir, const char *name)
{
    return QDir(dir).filePath(QString::fromLatin1(name));
}

// A text nobody can type: it keeps a level closed when it has no installed
// default, instead of leaving it open with an empty password.
QString locked_password()
{
    // 24 random bytes become 32 Base64 characters without padding; with U+0001 in front the text
    // has 33. Each call gives a different one.
    QByteArray noise(24, '\0');
    QRandomGenerator::system()->generate(noise.begin(), noise.end());
    return QChar(0x0001) + QString::fromLatin1(noise.toBase64());
}

// Password files hold a few hundred bytes; anything this big is not one.
constexpr qint64 PASSWORD_FILE_MAX = 64 * 1024;

// Returns the content, or nullopt with a message that starts with the path in *error. An empty
// file is a success with an empty array.
std::optional<QByteArray> read_file(const QString &path, QString *error)
{
    QFile f;
    if (const auto failed = open_regular_file(f, path)) {
        *error = QStringLiteral("%1 : %2").arg(path, *failed);
        return std::nullopt;
    }
    // Asking for one byte more than the limit reveals a longer file without trusting its reported
    // size: 65536 bytes pass, 65537 are refused.
    const QByteArray data = f.read(PASSWORD_FILE_MAX + 1);
    if (data.size() > PASSWORD_FILE_MAX) {
        *error = QStringLiteral("%1 : fichier trop grand (plus de 64 Kio)").arg(path);
        return std::nullopt;
    }
    // A failed read and an empty file can both yield no bytes; the error state tells them apart.
    if (f.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1 : %2").arg(path, f.errorString());
        return std::nullopt;
    }
    return data;
}

// Position just past the JSON string that starts at i (on its opening quote).
qsizetype skip_string(const QByteArray &s, qsizetype i)
{
    ++i;
    while (i < s.size()) {
        const char c = s[i];
        // The character after a backslash is skipped unseen, so an escaped quote does not end the
        // string. For "a\"b" from 0, i goes 1, 2, 4, 5 and the result is 6. A backslash at the
        // very end moves i past the data, which ends the loop and gives -1.
        if (c == '\\')
            i += 2;
        else if (c == '"')
            return i + 1;
        else
            ++i;
    }
    return -1;
}

// Stops at s.size() when only white space is left, so callers must check the bound before they
// index.
qsizetype skip_ws(const QByteArray &s, qsizetype i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
        ++i;
    return i;
}

// Position just past the JSON value that starts at i.
qsizetype skip_value(const QByteArray &s, qsizetype i)
{
    if (i >= s.size())
        return -1;
    if (s[i] == '"')
        return skip_string(s, i);
    if (s[i] == '{' || s[i] == '[') {
        // Braces and brackets share one counter, and whether they pair up by kind is not checked;
        // object_members has the text validated first. Strings are jumped over whole, so a bracket
        // inside one does not count: {"a":[1,"]"]} goes to depth 2 and back to 0, and the result
        // is 13.
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = skip_string(s, i);
                if (i < 0)
                    return -1;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return i + 1;
            }
            ++i;
        }
        return -1;
    }
    // Numbers, true, false and null have no closing mark; they run up to the next separator,
    // closing bracket or white space.
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t'
           && s[i] != '\n' && s[i] != '\r')
        ++i;
    return i;
}

// One JSON value given as its own source text.
QJsonValue parse_fragment(const QByteArray &fragment)
{
    // QJsonDocument takes an array or object at the top level, so the lone value is wrapped in
    // brackets and taken out again. This also decodes escapes. A fragment that does not parse
    // leaves an empty array, and at(0) is then Undefined.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + fragment + ']');
    return doc.array().at(0);
}

// Members of a JSON object text in file order. QJsonObject sorts its keys, so
// the order comes from the text itself. A repeated name keeps its first place
// and takes its last value.
std::optional<Members> object_members(const QByteArray &data, QString *error)
{
    // Qt checks the syntax of the whole text first; the scan below only has to find the boundaries
    // of names and values, and its own errors are a second line of defence.
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &perr);
    if (perr.error != QJsonParseError::NoError) {
        *error = QStringLiteral("JSON invalide : %1 (position %2)").arg(perr.errorString()).arg(perr.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("la valeur principale n'est pas un objet JSON");
        return std::nullopt;
    }

    Members out;
    QHash<QString, qsizetype> index;  // name -> place in out
    auto bad = [error] {
        *error = QStringLiteral("structure JSON inattendue");
        return std::nullopt;
    };
    qsizetype i = skip_ws(data, 0);
    if (i >= data.size() || data[i] != '{')
        return bad();
    i = skip_ws(data, i + 1);
    if (i < data.size() && data[i] == '}')
        return out;
    while (i < data.size()) {
        if (data[i] != '"')
            return bad();
        const qsizetype key_end = skip_string(data, i);
        if (key_end < 0)
            return bad();
        const QString name = parse_fragment(data.mid(i, key_end - i)).toString();
        i = skip_ws(data, key_end);
        if (i >= data.size() || data[i] != ':')
            return bad();
        i = skip_ws(data, i + 1);
        const qsizetype value_end = skip_value(data, i);
        if (value_end < 0)
            return bad();
        const QJsonValue value = parse_fragment(data.mid(i, value_end - i));
        // For {"a":"1","b":"2","a":"3"} the list ends up as a=3, b=2.
        if (const auto found = index.constFind(name); found != index.cend()) {
            out[*found].second = value;
        } else {
            index.insert(name, out.size());
            out.append({name, value});
        }
        i = skip_ws(data, value_end);
        if (i >= data.size())
            return bad();
        if (data[i] == '}')
            return out;
        if (data[i] != ',')
            return bad();
        i = skip_ws(data, i + 1);
    }
    return bad();
}

void append_json_string(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        // char may be signed; without the cast the bytes of an accented letter would be negative
        // and fall under the c < 0x20 test. As unsigned values they are 0x80 or more and are
        // copied unchanged.
        const auto c = static_cast<quint8>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            if (c < 0x20)
                out.append("\\u00").append(QByteArray::number(c, 16).rightJustified(2, '0'));
            else
                out.append(ch);
        }
    }
    out.append('"');
}

// Two-blank indentation, one member per line, no line break after "}".
QByteArray render_object(const QList<std::pair<QString, QString>> &members)
{
    if (members.isEmpty())
        return QByteArrayLiteral("{}");
    QByteArray out("{\n");
    for (qsizetype i = 0; i < members.size(); ++i) {
        out.append("  ");
        append_json_string(out, members[i].first);
        out.append(": ");
        append_json_string(out, members[i].second);
        // JSON allows no comma after the last member.
        out.append(i + 1 < members.size() ? ",\n" : "\n");
    }
    out.append('}');
    return out;
}

bool write_whole_file(const QString &path, const QByteArray &data, QString *error)
{
    // Only the owner reads the passwords, also over a file other users could read.
    if (const auto failed = write_file_safely(path, data, {.owner_only = true})) {
        *error = QStringLiteral("%1 : %2").arg(path, *failed);
        return false;
    }
    return true;
}

struct InstalledDefaults
{
    QString key_text;  // empty when missing
    QHash<QString, QString> passwords;
};

// Returns whatever is usable. A missing key text or level password is logged and does not stop the
// rest from being read; an unreadable or invalid file gives an empty result.
InstalledDefaults read_installed_defaults(const QString &dir)
{
    InstalledDefaults out;
    const QString path = file_in(dir, INSTALLED_DEFAULTS_FILE_NAME);
    const QString failure = QStringLiteral("Réglages installés illisibles");
    QString error;
    const std::optional<QByteArray> data = read_file(path, &error);
    if (!data) {
        logger().log(LogLevel::Error, failure, error);
        return out;
    }
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        logger().log(LogLevel::Error, failure, QStringLiteral("%1 : contenu JSON invalide").arg(path));
        return out;
    }
    const QJsonObject root = doc.object();
    const QJsonValue key_text = root.value(QStringLiteral("key_text"));
    if (key_text.isString() && !key_text.toString().isEmpty())
        out.key_text = key_text.toString();
    else
        logger().log(LogLevel::Error, failure, QStringLiteral("%1 : texte de clé absent").arg(path));

    // A missing or wrongly typed member becomes an empty object here, so the loop then logs each
    // level of the table as absent.
    const QJsonObject passwords = root.value(QStringLiteral("default_passwords")).toObject();
    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries()) {
        const QJsonValue v = passwords.value(e.key);
        if (v.isString())
            out.passwords.insert(e.key, v.toString());
        else
            logger().log(LogLevel::Error, failure,
                         QStringLiteral("%1 : mot de passe par défaut du niveau « %2 » absent").arg(path, e.key));
    }
    return out;
}

// A failed removal is only logged. The next load that reaches migrate_former_file finds the new
// file in place and tries the removal again.
void remove_former_file(const QString &former)
{
    if (QFile::remove(former))
        logger().warning(QStringLiteral("Ancien fichier mots de passe en clair supprimé : %1").arg(former));
    else
        logger().warning(QStringLiteral("Ancien fichier mots de passe non supprimé : %1").arg(former));
}

// Turns the clear-text file into passwords.json, once. It needs an installed key, which
// _load_passwords checks before the call. The former file is removed only after the new one has
// been written or when it already exists; the error returns leave it for the next load.
void migrate_former_file(const QString &dir)
{
    const QString former = file_in(dir, FORMER_PASSWORDS_FILE_NAME);
    const QString target = file_in(dir, PASSWORDS_FILE_NAME);
    // Something other than a regular file under the target name, such as a folder, also stops the
    // migration, and the former file stays.
    if (!QFileInfo::exists(former) || (QFileInfo::exists(target) && !QFileInfo(target).isFile()))
        return;
    if (QFileInfo(target).isFile()) {
        // Never read again once passwords.json exists: no reason to keep it in clear.
        remove_former_file(former);
        return;
    }

    const QString failure = QStringLiteral("Migration ancien fichier mots de passe échouée");
    QString error;
    const std::optional<QByteArray> data = read_file(former, &error);
    if (!data) {
        logger().log(LogLevel::Error, failure, error);
        return;
    }
    const std::optional<Members> members = object_members(*data, &error);
    if (!members) {
        logger().log(LogLevel::Error, failure, QStringLiteral("%1 : %2").arg(former, error));
        return;
    }
    QList<std::pair<QString, QString>> encoded;
    for (qsizetype i = 0; i < members->size(); ++i) {
        const QJsonValue &v = members->at(i).second;
        if (v.isString() && !QStringView(v.toString()).isValidUtf16()) {
            // A lone surrogate would come out as "?": a changed password. Left
            // out, so that level keeps its default.
            logger().log(LogLevel::Error, failure,
                         QStringLiteral("%1 : membre n° %2 : texte invalide, ignoré").arg(former).arg(i + 1));
            continue;
        }
        // One value that is not a string gives up the whole migration before anything is written,
        // unlike the invalid text above, which costs only its own member.
        const std::optional<QString> enc = v.isString() ? _obfuscate(v.toString()) : std::nullopt;
        if (!enc) {
            // The former file's member names are not trusted enough to be logged.
            logger().log(LogLevel::Error, failure,
                         QStringLiteral("%1 : membre n° %2 : valeur non textuelle").arg(former).arg(i + 1));
            return;
        }
        encoded.append({members->at(i).first, *enc});
    }
    if (!write_whole_file(target, render_object(encoded), &error)) {
        logger().log(LogLevel::Error, failure, error);
        return;
    }
    // The clear-text copy has done its job.
    remove_former_file(former);
}

// Overlays the saved passwords on the table. No file is a normal case and is not logged. Levels
// the file does not mention, or whose value cannot be decoded, keep what _load_passwords set
// before: the installed default or a locked text.
void load_passwords_file(const QString &dir)
{
    const QString path = file_in(dir, PASSWORDS_FILE_NAME);
    if (!QFileInfo::exists(path))
        return;

    const QString failure = QStringLiteral("Chargement passwords.json échoué");
    QString error;
    const std::optional<QByteArray> data = read_file(path, &error);
    if (!data) {
        logger().log(LogLevel::Error, failure, error);
        return;
    }
    const std::optional<Members> members = object_members(*data, &error);
    if (!members) {
        logger().log(LogLevel::Error, failure, QStringLiteral("%1 : %2").arg(path, error));
        return;
    }
    const QStringList keys = UI_ACCESS_LEVELS.keys();
    for (const auto &[name, value] : *members) {
        // Names that are no level key are passed over silently, so they never reach set_password.
        if (!keys.contains(name))
            continue;
        // Each member on its own: one bad value does not cost the others.
        const std::optional<QString> password = value.isString() ? _deobfuscate(value.toString()) : std::nullopt;
        if (!password) {
            logger().log(LogLevel::Error, failure,
                         QStringLiteral("%1 : membre « %2 » non décodable, ignoré").arg(path, name));
            continue;
        }
        UI_ACCESS_LEVELS.set_password(name, *password);
    }
}

// XOR is its own inverse, so encoding and decoding share this function. The key repeats every 32
// bytes: byte 32 meets key[0] again. The key must hold KEY_SIZE bytes, which both callers check.
QByteArray xor_with_key(QByteArray data, const QByteArray &key)
{
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(static_cast<quint8>(data[i]) ^ static_cast<quint8>(key[i % KEY_SIZE]));
    return data;
}

}  // namespace

// Returns nullopt only when no key is installed. The Base64 text depends on the UTF-8 length, not
// the character count: "été" has 5 bytes and gives 8 characters.
std::optional<QString> _obfuscate(const QString &password)
{
    const QByteArray &key = state().key;
    if (key.size() != KEY_SIZE)
        return std::nullopt;
    return QString::fromLatin1(xor_with_key(password.toUtf8(), key).toBase64());
}

std::optional<QString> _deobfuscate(const QString &encoded)
{
    const QByteArray &key = state().key;
    if (key.size() != KEY_SIZE)
        return std::nullopt;
    // toLatin1 cannot represent every character, so anything outside ASCII is refused before the
    // conversion can alter it.
    for (const QChar c : encoded) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    const QByteArray ascii = encoded.toLatin1();
    // Padded Base64 comes in groups of four characters, so a value cut from 8 to 7 is refused
    // here.
    if (ascii.size() % 4 != 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    // Stateless: a truncated final sequence is an error, not silently dropped.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a lazy object; converting it to QString runs the decoder, so hasError()
    // means something only afterwards. The flags keep a leading U+FEFF as part of the password.
    // Bytes that are not valid UTF-8, as a different key can produce, end in nullopt.
    const QString text = utf8.decode(xor_with_key(decoded.decoded, key));
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

QString _exe_dir()
{
    const QString &over = state().exe_dir_override;
    return over.isEmpty() ? executable_folder() : over;
}

// The order matters: defaults first, then the key, then the migration, and the saved file last so
// that its passwords win.
void _load_passwords()
{
    StoreState &st = state();
    // Dropping the old key first means a load that finds no key text leaves the store not ready,
    // instead of working on with the former key.
    st.key.clear();
    st.defaults.clear();
    const QString dir = _exe_dir();

    InstalledDefaults installed = read_installed_defaults(dir);
    // Each entry is overwritten, so nothing from an earlier load survives. A level without an
    // installed default gets a locked text.
    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries())
        UI_ACCESS_LEVELS.set_password(e.key, installed.passwords.contains(e.key) ? installed.passwords.value(e.key)
                                                                                 : locked_password());
    if (!installed.key_text.isEmpty())
        st.key = QCryptographicHash::hash(installed.key_text.toUtf8(), QCryptographicHash::Sha256);
    installed.key_text.fill(QChar(0));

    // Runs before load_passwords_file so that passwords just migrated are read back in this same
    // load.
    if (!st.key.isEmpty())
        migrate_former_file(dir);
    // Only real defaults are kept, not the locked texts, so a reset button finds nothing for a
    // level that has none.
    st.defaults = installed.passwords;
    if (!st.key.isEmpty())
        load_passwords_file(dir);
}

// Rewrites the complete file from the table, not just the changed level. The path and technical
// detail go to the log; result.error carries the sentence for the user. The table is not touched,
// so its passwords stay in force when saving fails.
PasswordSaveResult _save_passwords()
{
    const QString failure = QStringLiteral("Sauvegarde passwords.json échouée");
    const QString path = file_in(_exe_dir(), PASSWORDS_FILE_NAME);
    PasswordSaveResult result;

    QList<std::pair<QString, QString>> members;
    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries()) {
        if (!level_needs_password(e.level))
            continue;
        // Without a key the function returns before writing, and an existing file stays as it was.
        const std::optional<QString> enc = _obfuscate(e.password);
        if (!enc) {
            logger().log(LogLevel::Error, failure, QStringLiteral("%1 : clé de brouillage non installée").arg(path));
            result.error = QStringLiteral("Les mots de passe n'ont pas pu être enregistrés : réglages installés "
                                          "illisibles. Le changement vaut jusqu'à la fermeture du programme.");
            return result;
        }
        members.append({e.key, *enc});
    }
    QString error;
    if (!write_whole_file(path, render_object(members), &error)) {
        logger().log(LogLevel::Error, failure, error);
        result.error = QStringLiteral("Les mots de passe n'ont pas pu être enregistrés (%1). Le changement vaut "
                                      "jusqu'à la fermeture du programme.")
                           .arg(error);
        return result;
    }
    result.ok = true;
    return result;
}

// Refers to the live state, so the content changes with the next _load_passwords.
const QHash<QString, QString> &_DEFAULT_PASSWORDS()
{
    return state().defaults;
}

// Tells only that a key is installed, not that defaults or saved passwords were found.
bool password_store_ready()
{
    return state().key.size() == KEY_SIZE;
}

namespace qt_passwords_test {

// Takes effect at the next load or save, since _exe_dir is asked each time; an empty folder
// restores the executable's own.
void set_exe_dir(const QString &folder)
{
    state().exe_dir_override = folder;
}

// Leaves the folder override alone. The levels get an empty password here, where a load without
// defaults would lock them.
void reset()
{
    StoreState &st = state();
    st.key.clear();
    st.defaults.clear();
    for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries())
        UI_ACCESS_LEVELS.set_password(e.key, QString());
}

}  // namespace qt_passwords_test
