#pragma once

// Password store: the passwords of the access-level table, the passwords file
// beside the program, the one-time migration of the former plain-text file and
// the installed defaults.
//
// The default passwords and the text the scramble key is derived from are not
// part of the program: they come from the installed defaults file
// "orvela3_defaults.json" beside the executable. None of these values, nor a
// decoded password, is ever written to the log.

#include <QHash>
#include <QString>

#include <optional>

// File names, all in _exe_dir().
inline constexpr char PASSWORDS_FILE_NAME[] = "passwords.json";
inline constexpr char FORMER_PASSWORDS_FILE_NAME[] = ".orvela3_passwords.json";
inline constexpr char INSTALLED_DEFAULTS_FILE_NAME[] = "orvela3_defaults.json";

// Encoded form of a password: UTF-8 bytes XOR-ed with the scramble key
// (repeating every 32 bytes), in standard Base64. Nothing while no key is
// installed.
std::optional<QString> _obfuscate(const QString &password);
// Reverse of _obfuscate; nothing for text that is not strict Base64, for bytes
// that are not valid UTF-8, or while no key is installed.
std::optional<QString> _deobfuscate(const QString &encoded);

// Folder of the program's executable, known before the application object
// exists.
QString _exe_dir();

// Start-up set-up of the store, run once before logging and before any window:
// reads the installed defaults into the level table, derives the key,
// migrates a former plain-text file, remembers the defaults and loads
// "passwords.json". Failures are logged and the program goes on.
void _load_passwords();

struct PasswordSaveResult
{
    bool ok = false;
    QString error;  // short French description for a warning box; never a password
};

// Writes "passwords.json" from the level table (levels above 0, table order).
// On failure the table keeps its values for the rest of the run.
PasswordSaveResult _save_passwords();

// Installed default password of each level key, copied at start before the
// passwords file is read; a level without an installed default is absent.
const QHash<QString, QString> &_DEFAULT_PASSWORDS();

// True once the installed defaults file gave a key: without it nothing can be
// loaded or saved, and the levels above 0 stay locked.
bool password_store_ready();

// Hooks for tests only; the program never calls them.
namespace qt_passwords_test {
// Folder used as _exe_dir(); empty = the real folder of the executable.
void set_exe_dir(const QString &folder);
// Forgets key and defaults and empties every password of the level table.
void reset();
}  // namespace qt_passwords_test
