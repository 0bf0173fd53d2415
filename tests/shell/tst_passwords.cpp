/*
 * Tests the password store without any dialog: its encoding, loading, saving, the migration of the
 * former plain-text file, and its conduct when files are broken or cannot be written. For every
 * test, init() makes a fresh folder with known defaults, clears the store and starts recording
 * standard error; the test then places its files and calls _load_passwords() itself. Expected
 * encodings are computed here by separate helpers, so an error in the store cannot hide in its own
 * round trip. At the end cleanup() searches the recorded log for the test's registered secrets and
 * fails if one turns up.
 */
#include "folder_test_main.h"
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include "link/app_constants.h"
#include "shell/qt_passwords.h"

namespace {

// Holds characters outside ASCII, so the key comes out right only if the text is hashed as UTF-8.
const QString KEY_TEXT = QStringLiteral("clé de test — BenchKit ✓ 7731");
// The four defaults differ from one another, so a mix-up between levels shows, and they are
// unusual enough not to occur in a log by chance.
const QString DEF_USER = QStringLiteral("Util-Défaut-01");
const QString DEF_TECH = QStringLiteral("Tech-Défaut-02");
const QString DEF_INSTALL = QStringLiteral("Inst-Défaut-03");
const QString DEF_ADMIN = QStringLiteral("Admin-Défaut-04");

// Log phrases that count_in_log() looks for. They have to match the store's wording exactly, or
// the tests that expect zero would pass without checking anything.
const QString LOAD_FAILED = QStringLiteral("Chargement passwords.json échoué");
const QString MIGRATION_FAILED = QStringLiteral("Migration ancien fichier mots de passe échouée");
const QString SAVE_FAILED = QStringLiteral("Sauvegarde passwords.json échouée");

// Builds a defaults file. A null key_text leaves that member out, and levels named in skip_levels
// get no default, which is how the broken variants are made.
QByteArray utf8_defaults_json(const QString &key_text, const QStringList &skip_levels = {})
{
    QJsonObject pw;
    const std::pair<QString, QString> levels[] = {
        {QStringLiteral("user"), DEF_USER},
        {QStringLiteral("tech"), DEF_TECH},
        {QStringLiteral("install"), DEF_INSTALL},
        {QStringLiteral("admin"), DEF_ADMIN},
    };
    for (const auto &[k, v] : levels) {
        if (!skip_levels.contains(k))
            pw.insert(k, v);
    }
    QJsonObject root;
    if (!key_text.isNull())
        root.insert(QStringLiteral("key_text"), key_text);
    root.insert(QStringLiteral("default_passwords"), pw);
    return QJsonDocument(root).toJson();
}

// SHA-256 gives 32 bytes, the length after which scramble() starts over.
QByteArray test_key()
{
    return QCryptographicHash::hash(KEY_TEXT.toUtf8(), QCryptographicHash::Sha256);
}

// XORs each byte with the key byte at the same place, modulo 32: byte 31 uses key byte 31 and byte
// 32 uses key byte 0 again. Applying it twice gives the input back.
QByteArray scramble(QByteArray bytes)
{
    const QByteArray key = test_key();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(static_cast<quint8>(bytes[i]) ^ static_cast<quint8>(key[i % 32]));
    return bytes;
}

// Encoded form worked out independently of the store.
QByteArray expected_encoding(const QByteArray &raw_bytes)
{
    return scramble(raw_bytes).toBase64();
}

// The shortcut for real passwords. expected_encoding() takes raw bytes instead, so that tests can
// also encode sequences that are not valid UTF-8.
QByteArray enc(const QString &password)
{
    return expected_encoding(password.toUtf8());
}

// "@text@" becomes the quoted encoding of text; "#bad#" a Base64 text whose
// bytes end in a truncated UTF-8 sequence.
QByteArray expand(QByteArray tmpl)
{
    // Replaced first. The result consists of Base64 characters and quotes, never an @, so the
    // pattern below cannot mistake it for a placeholder.
    tmpl.replace("#bad#", '"' + expected_encoding(QByteArray("ok\xC3")) + '"');
    static const QRegularExpression re(QStringLiteral("@([^@]*)@"));
    QString text = QString::fromUtf8(tmpl);
    QString out;
    qsizetype last = 0;
    // Copies the text between two placeholders unchanged and puts the quoted encoding in place of
    // each one. For {"admin": @x@} the parts are {"admin": , then enc("x") in quotes, then the
    // closing brace, which is added after the loop.
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += QLatin1Char('"') + QString::fromLatin1(enc(m.captured(1))) + QLatin1Char('"');
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out.toUtf8();
}

// True only when all bytes were accepted; a short write counts as failure. Existing content is
// replaced.
bool write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A missing file and an empty one both give an empty array, so tests that care about the
// difference ask QFile::exists() as well.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything the process writes to its standard error stream (where log
// records go, before and after logging is set up).
class StderrRecorder
{
public:
    // Puts a temporary file in the place of descriptor 2, so output is caught whether it comes
    // through stdio or is written to the descriptor directly. A false result means that nothing is
    // being recorded.
    bool start()
    {
        if (!m_file.open())
            return false;
        // Pushes out what is still buffered, so that earlier output goes to the old stream and not
        // into the recording.
        std::fflush(stderr);
        // The original descriptor has to be duplicated before dup2() replaces it, or there would
        // be nothing to go back to.
        m_saved = ::dup(2);
        return m_saved >= 0 && ::dup2(m_file.handle(), 2) >= 0;
    }
    // Can be called at any moment while recording. It opens the file a second time by name, so the
    // position at which new output is written does not move.
    QString text()
    {
        std::fflush(stderr);
        return QString::fromUtf8(read_file(m_file.fileName()));
    }
    QString stop()
    {
        // Read before the stream is put back, because text() flushes stderr and that last output
        // still belongs in the file.
        const QString out = text();
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
            // Marks the stream as restored. The destructor calls stop() again, and without this it
            // would use a descriptor that is already closed.
            m_saved = -1;
        }
        return out;
    }
    // Puts standard error back even when a test ends without reaching stop().
    ~StderrRecorder() { stop(); }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

}  // namespace

class TestPasswords : public QObject
{
    Q_OBJECT

private:
    // Held by pointer because init() and cleanup() replace it for every test and every data row;
    // the folder is deleted along with the object.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StderrRecorder> m_capture;
    // Texts that must not appear in the log. A test adds its own passwords with secret() before
    // the store can handle them.
    QStringList m_secrets;

    QString path(const char *name) const { return QDir(m_dir->path()).filePath(QString::fromLatin1(name)); }
    QString pw(const char *key) const { return UI_ACCESS_LEVELS.password(QString::fromLatin1(key)); }
    void secret(const QString &s) { m_secrets << s; }
    // Counts from the start of the recording in init(), so loads and saves within one test add up.
    int count_in_log(const QString &needle) { return int(m_capture->text().count(needle)); }

    // Lists top-level names in file order, which a QJsonObject would lose since it sorts its keys.
    // The pattern relies on the saved layout: a name after exactly two spaces at the start of a
    // line. For a file written on a single line the list is empty.
    QStringList member_names(const QByteArray &data) const
    {
        QStringList names;
        static const QRegularExpression re(QStringLiteral("^  \"([^\"]*)\": "),
                                           QRegularExpression::MultilineOption);
        for (auto it = re.globalMatch(QString::fromUtf8(data)); it.hasNext();)
            names << it.next().captured(1);
        return names;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qt_passwords_test::set_exe_dir(m_dir->path());
        // Clears what the previous test left in the store. Loading is left to the test, which may
        // first want to add or break files.
        qt_passwords_test::reset();
        QVERIFY(write_file(path(INSTALLED_DEFAULTS_FILE_NAME), utf8_defaults_json(KEY_TEXT)));
        m_secrets = {KEY_TEXT, DEF_USER, DEF_TECH, DEF_INSTALL, DEF_ADMIN};
        // Started last, once the folder and the defaults are in place. The log of a test thus
        // begins with its own actions.
        m_capture = std::make_unique<StderrRecorder>();
        QVERIFY(m_capture->start());
    }

    void cleanup()
    {
        // Standard error is restored first, so that a failure reported below reaches the real
        // stream.
        const QString log = m_capture->stop();
        m_capture.reset();
        for (const QString &s : std::as_const(m_secrets)) {
            // Any text contains the empty string, so an empty entry would fail every test. The
            // message gives only the length, as printing the secret would put it in the log after
            // all.
            if (!s.isEmpty() && log.contains(s))
                QFAIL(qPrintable(QStringLiteral("a secret reached the log (%1 characters)").arg(s.size())));
        }
        // Hands the recording on to the real stream. QFAIL returns from the function, so a log
        // that holds a secret is not printed.
        std::fputs(log.toUtf8().constData(), stderr);
        qt_passwords_test::set_exe_dir(QString());
        qt_passwords_test::reset();
        m_dir.reset();
    }

    void encoding_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("abc123");
        QTest::newRow("accented") << QStringLiteral("Mot-dé-passe àçèô");
        // 10 digits, 26 small letters and 4 capitals make 40 bytes, so the last 8 are combined
        // with key bytes 0 to 7 for the second time.
        QTest::newRow("40 bytes, key repeats") << QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
        // The key symbol takes two UTF-16 units in a QString but four bytes in UTF-8.
        QTest::newRow("outside the BMP") << QStringLiteral("clé 🔑 ok");
        // A decoder that treats the leading mark as a signature would drop it and give back "abc",
        // a different password.
        QTest::newRow("leading byte-order mark kept") << QStringLiteral("\uFEFFabc");
    }

    void encoding()
    {
        QFETCH(QString, password);
        // The key comes from the installed defaults, so nothing can be encoded before this call.
        _load_passwords();
        QVERIFY(password_store_ready());
        const std::optional<QString> encoded = _obfuscate(password);
        QVERIFY(encoded);
        // Compared with the separate calculation first. The round trip below would also succeed
        // with a wrong key or a different scheme, as long as both directions agreed.
        QCOMPARE(encoded->toLatin1(), enc(password));
        if (password.isEmpty())
            QCOMPARE(*encoded, QString());
        QCOMPARE(_deobfuscate(*encoded), std::optional<QString>(password));
    }

    void decoding_rejects_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::newRow("not Base64") << QStringLiteral("@@@@");
        // Three characters do not fill a Base64 group of four, and the missing "=" is not quietly
        // added.
        QTest::newRow("missing padding") << QStringLiteral("YWJ");
        QTest::newRow("non-ASCII") << QStringLiteral("YWJj\u00e9AAA");
        // This row and the next two are correct Base64 and fail one step later, when the bytes are
        // read as UTF-8. Here 0xC3 announces a second byte between 0x80 and 0xBF, but 0x28
        // follows.
        QTest::newRow("invalid UTF-8") << QString::fromLatin1(expected_encoding(QByteArray("\xC3\x28")));
        QTest::newRow("truncated UTF-8") << QString::fromLatin1(expected_encoding(QByteArray("ab\xC3")));
        QTest::newRow("lone continuation byte") << QString::fromLatin1(expected_encoding(QByteArray("\x80")));
    }

    void decoding_rejects()
    {
        QFETCH(QString, encoded);
        _load_passwords();
        // An empty optional, and not an empty string, which would be the valid decoding of an
        // empty password.
        QCOMPARE(_deobfuscate(encoded), std::nullopt);
    }

    void save_layout_and_round_trip()
    {
        _load_passwords();
        const QString tech = QStringLiteral("Tech-Nouveau-11");
        // Holds a quote and a backslash. Neither needs escaping in the file, because only the
        // Base64 form is written there.
        const QString install = QStringLiteral("Inst-Nouvé \"q\" \\ 12");
        const QString admin = QStringLiteral("Admin-Nouveau-13");
        secret(tech), secret(install), secret(admin);
        // Changed like the others, yet it must not turn up in the file: level 0 is left out of
        // every save.
        UI_ACCESS_LEVELS.set_password(QStringLiteral("user"), QStringLiteral("User-Nouveau-10"));
        UI_ACCESS_LEVELS.set_password(QStringLiteral("tech"), tech);
        UI_ACCESS_LEVELS.set_password(QStringLiteral("install"), install);
        UI_ACCESS_LEVELS.set_password(QStringLiteral("admin"), admin);

        const PasswordSaveResult r = _save_passwords();
        QVERIFY(r.ok);
        QVERIFY(r.error.isEmpty());
        // The exact bytes: two spaces of indent, the levels in the order tech, install, admin, and
        // no line break after the closing brace.
        const QByteArray expected = "{\n  \"tech\": \"" + enc(tech) + "\",\n  \"install\": \"" + enc(install)
                                    + "\",\n  \"admin\": \"" + enc(admin) + "\"\n}";
        QCOMPARE(read_file(path(PASSWORDS_FILE_NAME)), expected);

        // A fresh start gives the saved passwords back; level 0 was not saved.
        qt_passwords_test::reset();
        _load_passwords();
        QCOMPARE(pw("user"), DEF_USER);
        QCOMPARE(pw("tech"), tech);
        QCOMPARE(pw("install"), install);
        QCOMPARE(pw("admin"), admin);
        // The loaded password must not replace the installed default, which is what a reset goes
        // back to.
        QCOMPARE(_DEFAULT_PASSWORDS().value(QStringLiteral("admin")), DEF_ADMIN);
        QCOMPARE(count_in_log(LOAD_FAILED), 0);
    }

    void load_members_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("tech");
        QTest::addColumn<QString>("install");
        QTest::addColumn<QString>("admin");
        QTest::addColumn<int>("failures");

        const QString T = QStringLiteral("Tech-Fichier-21");
        const QString A = QStringLiteral("Admin-Fichier-23");
        // Levels that the file does not mention keep their installed default.
        QTest::newRow("only admin") << QByteArray("{\n  \"admin\": @Admin-Fichier-23@\n}") << DEF_USER << DEF_TECH
                                    << DEF_INSTALL << A << 0;
        // Level 0 is accepted from a file although saving never writes it.
        QTest::newRow("level 0 member") << QByteArray("{\"user\": @User-Fichier-20@, \"tech\": @Tech-Fichier-21@}")
                                        << QStringLiteral("User-Fichier-20") << T << DEF_INSTALL << DEF_ADMIN << 0;
        QTest::newRow("unknown member skipped") << QByteArray("{\"guest\": @Invité-Fichier-29@, \"tech\": @Tech-Fichier-21@}")
                                                << DEF_USER << T << DEF_INSTALL << DEF_ADMIN << 0;
        // A bad member costs only itself: install keeps its default, while tech before it and
        // admin after it are still loaded. One failure is logged.
        QTest::newRow("number among good members")
            << QByteArray("{\"tech\": @Tech-Fichier-21@, \"install\": 42, \"admin\": @Admin-Fichier-23@}") << DEF_USER
            << T << DEF_INSTALL << A << 1;
        QTest::newRow("bad UTF-8 among good members")
            << QByteArray("{\"tech\": @Tech-Fichier-21@, \"install\": #bad#, \"admin\": @Admin-Fichier-23@}")
            << DEF_USER << T << DEF_INSTALL << A << 1;
        QTest::newRow("not Base64 first") << QByteArray("{\"tech\": \"***\", \"admin\": @Admin-Fichier-23@}")
                                          << DEF_USER << DEF_TECH << DEF_INSTALL << A << 1;
        // When the file as a whole is not a JSON object nothing is taken from it, and there is one
        // failure for the file.
        QTest::newRow("not JSON") << QByteArray("{\"tech\": ") << DEF_USER << DEF_TECH << DEF_INSTALL << DEF_ADMIN
                                  << 1;
        QTest::newRow("top level array") << QByteArray("[\"tech\"]") << DEF_USER << DEF_TECH << DEF_INSTALL
                                         << DEF_ADMIN << 1;
        QTest::newRow("escaped member name") << QByteArray("{\"te\\u0063h\": @Tech-Fichier-21@}") << DEF_USER << T
                                             << DEF_INSTALL << DEF_ADMIN << 0;
        // The skipped value has a closing brace and an escaped quote inside a string. Code that
        // merely counted braces would end the value there and never get to admin.
        QTest::newRow("nested value skipped")
            << QByteArray("{\"x\": {\"a\": [1, \"}\\\"\"]}, \"y\": null, \"admin\": @Admin-Fichier-23@}") << DEF_USER
            << DEF_TECH << DEF_INSTALL << A << 0;
        QTest::newRow("repeated member, last wins")
            << QByteArray("{\"admin\": @Admin-Ancien-22@, \"admin\": @Admin-Fichier-23@}") << DEF_USER << DEF_TECH
            << DEF_INSTALL << A << 0;
    }

    void load_members()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, user);
        QFETCH(QString, tech);
        QFETCH(QString, install);
        QFETCH(QString, admin);
        QFETCH(int, failures);
        // All passwords that occur in any row are registered, whichever row is running; those not
        // in use cost nothing.
        secret(QStringLiteral("Tech-Fichier-21")), secret(QStringLiteral("Admin-Fichier-23"));
        secret(QStringLiteral("User-Fichier-20")), secret(QStringLiteral("Invité-Fichier-29"));
        secret(QStringLiteral("Admin-Ancien-22"));

        QVERIFY(write_file(path(PASSWORDS_FILE_NAME), expand(file)));
        _load_passwords();
        QCOMPARE(pw("user"), user);
        QCOMPARE(pw("tech"), tech);
        QCOMPARE(pw("install"), install);
        QCOMPARE(pw("admin"), admin);
        // Counted before the save and the second load, so the number belongs to the first load
        // alone.
        QCOMPARE(count_in_log(LOAD_FAILED), failures);
        // Resets use what was installed, not what the file held.
        QCOMPARE(_DEFAULT_PASSWORDS().value(QStringLiteral("tech")), DEF_TECH);
        QCOMPARE(_DEFAULT_PASSWORDS().value(QStringLiteral("admin")), DEF_ADMIN);

        // The next save writes the three levels above 0 only, with what is in memory.
        QVERIFY(_save_passwords().ok);
        const QByteArray saved = read_file(path(PASSWORDS_FILE_NAME));
        QCOMPARE(member_names(saved), (QStringList{"tech", "install", "admin"}));
        // The second load sees a file written by the store itself. A level whose member was bad
        // has been saved with its default by now and loads cleanly. The user level is not
        // compared, because the save dropped it.
        qt_passwords_test::reset();
        _load_passwords();
        QCOMPARE(pw("tech"), tech);
        QCOMPARE(pw("install"), install);
        QCOMPARE(pw("admin"), admin);
    }

    void migration_data()
    {
        // Null and empty arrays are kept apart here: isNull() decides whether a file is created or
        // expected at all.
        QTest::addColumn<QByteArray>("former");    // null: absent
        QTest::addColumn<QByteArray>("current");   // template; null: absent
        QTest::addColumn<QByteArray>("expected");  // template of passwords.json; null: absent
        QTest::addColumn<bool>("former_kept");
        QTest::addColumn<QString>("tech");
        QTest::addColumn<QString>("admin");
        QTest::addColumn<int>("failures");

        // The former file holds plain text. Each string member is carried over in encoded form,
        // even the unknown guest, and the former file is then removed. install is in neither file
        // and keeps its default.
        QTest::newRow("former only")
            << QByteArray("{\"admin\": \"Admin-Clair-31\", \"guest\": \"Invité-Clair-39\", \"tech\": \"Tech-Clair-32\"}")
            << QByteArray()
            << QByteArray("{\n  \"admin\": @Admin-Clair-31@,\n  \"guest\": @Invité-Clair-39@,\n"
                          "  \"tech\": @Tech-Clair-32@\n}")
            << false << QStringLiteral("Tech-Clair-32") << QStringLiteral("Admin-Clair-31") << 0;
        // An existing passwords.json wins: its bytes stay as they are, and the former file is
        // removed without its admin password being used.
        QTest::newRow("both present")
            << QByteArray("{\"admin\": \"Admin-Clair-31\"}") << QByteArray("{\n  \"admin\": @Admin-Json-33@\n}")
            << QByteArray("{\n  \"admin\": @Admin-Json-33@\n}") << false << DEF_TECH << QStringLiteral("Admin-Json-33")
            << 0;
        // Kept as is, "?" in place of the surrogate would be a new password nobody typed.
        QTest::newRow("former with a lone surrogate")
            << QByteArray("{\"admin\": \"Admin-\\ud800-31\", \"tech\": \"Tech-Clair-32\"}") << QByteArray()
            << QByteArray("{\n  \"tech\": @Tech-Clair-32@\n}") << false << QStringLiteral("Tech-Clair-32") << DEF_ADMIN
            << 1;
        QTest::newRow("neither present") << QByteArray() << QByteArray() << QByteArray() << false << DEF_TECH
                                         << DEF_ADMIN << 0;
        // A value that is not a string stops the whole migration: no new file is written, the
        // former one stays, and even its readable admin password is not used. The lone surrogate
        // above costs only its own member.
        QTest::newRow("former unreadable")
            << QByteArray("{\"admin\": \"Admin-Clair-31\", \"tech\": 7}") << QByteArray() << QByteArray() << true
            << DEF_TECH << DEF_ADMIN << 1;
        QTest::newRow("former not JSON") << QByteArray("admin=Admin-Clair-31") << QByteArray() << QByteArray() << true
                                         << DEF_TECH << DEF_ADMIN << 1;
    }

    void migration()
    {
        QFETCH(QByteArray, former);
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        QFETCH(bool, former_kept);
        QFETCH(QString, tech);
        QFETCH(QString, admin);
        QFETCH(int, failures);
        for (const char *s : {"Admin-Clair-31", "Invité-Clair-39", "Tech-Clair-32", "Admin-Json-33"})
            secret(QString::fromUtf8(s));

        const QString former_path = path(FORMER_PASSWORDS_FILE_NAME);
        if (!former.isNull())
            QVERIFY(write_file(former_path, former));
        if (!current.isNull())
            QVERIFY(write_file(path(PASSWORDS_FILE_NAME), expand(current)));

        // Migration is part of loading, so this one call both converts the former file and reads
        // the result.
        _load_passwords();
        if (expected.isNull())
            QVERIFY(!QFile::exists(path(PASSWORDS_FILE_NAME)));
        else
            QCOMPARE(read_file(path(PASSWORDS_FILE_NAME)), expand(expected));
        QCOMPARE(QFile::exists(former_path), former_kept);
        // A kept file must also be unchanged, byte for byte, so that a later start can try again.
        if (former_kept)
            QCOMPARE(read_file(former_path), former);
        QCOMPARE(pw("tech"), tech);
        QCOMPARE(pw("install"), DEF_INSTALL);
        QCOMPARE(pw("admin"), admin);
        QCOMPARE(count_in_log(MIGRATION_FAILED), failures);
        // A migration that fails is reported under its own phrase and not as a failed load as
        // well.
        QCOMPARE(count_in_log(LOAD_FAILED), 0);
    }

    // Written for its owner alone: a new file, one over a file every user
    // could read, and the file a migration writes.
    void written_owner_only_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("migration");
        QTest::newRow("new file") << false << false;
        // A save that reused the old file with its modes would leave the passwords readable for
        // everyone.
        QTest::newRow("over a world-readable file") << true << false;
        QTest::newRow("migration") << false << true;
    }

    void written_owner_only()
    {
#ifndef Q_OS_UNIX
        QSKIP("owner-only modes are a Unix matter");
#endif
        QFETCH(bool, existing);
        QFETCH(bool, migration);
        secret(QStringLiteral("Admin-Clair-31"));
        const QString file = path(PASSWORDS_FILE_NAME);
        // Mode 0644 in Unix terms: the owner may read and write, everybody else may read.
        const auto world = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                           | QFileDevice::ReadOther;
        if (existing) {
            QVERIFY(write_file(file, "{}"));
            QVERIFY(QFile::setPermissions(file, world));
        }
        if (migration) {
            QVERIFY(write_file(path(FORMER_PASSWORDS_FILE_NAME), "{\"admin\": \"Admin-Clair-31\"}"));
            QVERIFY(QFile::setPermissions(path(FORMER_PASSWORDS_FILE_NAME), world));
        }
        _load_passwords();
        // In the migration row the load has already written the file. Saving again would hide the
        // modes that the migration gave it.
        if (!migration)
            QVERIFY(_save_passwords().ok);
        QVERIFY(QFile::exists(file));
        // A mask is used instead of comparing with a full set, because Qt may also report separate
        // flags for the current user. With mode 0644, ReadGroup and ReadOther would remain after
        // the mask; with 0600 nothing does.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions got = QFile::permissions(file);
        QCOMPARE(int(got & others), 0);
        QVERIFY(got.testFlag(QFileDevice::ReadOwner) && got.testFlag(QFileDevice::WriteOwner));
    }

    // The new file cannot be written: the former one stays, whole, for the next start.
    void migration_write_failure_keeps_former()
    {
        secret(QStringLiteral("Admin-Clair-31"));
        const QString former_path = path(FORMER_PASSWORDS_FILE_NAME);
        const QByteArray former("{\"admin\": \"Admin-Clair-31\"}");
        QVERIFY(write_file(former_path, former));
        // A link into a folder that does not exist: the name is free, the write cannot succeed.
        const QString nowhere = QDir(m_dir->path()).filePath(QStringLiteral("absent/passwords.json"));
        // exists() follows links, so passwords.json counts as absent and the migration goes ahead,
        // only to fail when it writes.
        QVERIFY(QFile::link(nowhere, path(PASSWORDS_FILE_NAME)));
        _load_passwords();
        // The missing folder was not created on the way either.
        QVERIFY(!QFile::exists(nowhere));
        QCOMPARE(read_file(former_path), former);
        QCOMPARE(count_in_log(MIGRATION_FAILED), 1);
        // The password from the former file is not used for this run, since its migration did not
        // succeed.
        QCOMPARE(pw("admin"), DEF_ADMIN);
    }

    // A passwords file of this size is not ours: refused whole, unparsed.
    void oversize_file_refused()
    {
        QByteArray big("{\n  \"admin\": \"QUJD\"");
        // The current size goes into each name, and as it keeps growing no name occurs twice. The
        // loop stops just above 65536 bytes, and the closing brace keeps the text valid JSON,
        // leaving the size as the reason to refuse it.
        while (big.size() <= 64 * 1024)
            big += ",\n  \"x" + QByteArray::number(big.size()) + "\": \"QUJD\"";
        big += "\n}";
        QVERIFY(write_file(path(PASSWORDS_FILE_NAME), big));
        _load_passwords();
        QCOMPARE(count_in_log(LOAD_FAILED), 1);
        // Refused for its size, before a byte of it is parsed.
        QCOMPARE(count_in_log(QStringLiteral("fichier trop grand (plus de 64 Kio)")), 1);
        QCOMPARE(pw("admin"), DEF_ADMIN);
    }

    void installed_defaults_file()
    {
        // The file the build puts beside every executable.
        const QString installed = QDir(QCoreApplication::applicationDirPath()).filePath(INSTALLED_DEFAULTS_FILE_NAME);
        const QByteArray data = read_file(installed);
        QVERIFY2(!data.isEmpty(), "defaults file missing beside the executable");
        const QJsonObject root = QJsonDocument::fromJson(data).object();
        const QString key_text = root.value(QStringLiteral("key_text")).toString();
        const QJsonObject defaults = root.value(QStringLiteral("default_passwords")).toObject();
        QVERIFY(!key_text.isEmpty());
        // Registered before loading, so that cleanup() also checks the log for the real key text
        // and defaults.
        secret(key_text);
        for (const QString &k : defaults.keys())
            secret(defaults.value(k).toString());
        // Replaces the made-up defaults from init() in the test folder, so the store is tested
        // with the real content but still works away from the program folder.
        QVERIFY(write_file(path(INSTALLED_DEFAULTS_FILE_NAME), data));

        _load_passwords();
        QVERIFY(password_store_ready());
        for (const char *k : {"user", "tech", "install", "admin"}) {
            const QString key = QString::fromLatin1(k);
            QVERIFY2(defaults.value(key).isString(), k);
            QCOMPARE(pw(k), defaults.value(key).toString());
            QCOMPARE(_DEFAULT_PASSWORDS().value(key), defaults.value(key).toString());
        }
        // The user level is left out, so an empty default is tolerated for level 0 alone.
        for (const char *k : {"tech", "install", "admin"})
            QVERIFY2(!pw(k).isEmpty(), k);
        // Equal passwords would merge in the set, so a size of 3 means that the three differ.
        QCOMPARE(QSet<QString>({pw("tech"), pw("install"), pw("admin")}).size(), 3);

        // The real folder when no test folder is set.
        qt_passwords_test::set_exe_dir(QString());
        // Canonical paths are compared, so a symbolic link or another spelling of the same folder
        // makes no difference.
        QCOMPARE(QDir(_exe_dir()).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    }

    void broken_defaults_data()
    {
        QTest::addColumn<QByteArray>("defaults");  // null: no file
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QStringList>("locked");  // levels without an installed default

        const QStringList all{"user", "tech", "install", "admin"};
        QTest::newRow("no defaults file") << QByteArray() << false << all;
        QTest::newRow("not JSON") << QByteArray("key_text=x") << false << all;
        // The defaults themselves are readable, so no level is locked, but without a key the store
        // is not ready.
        QTest::newRow("no key text") << utf8_defaults_json(QString()) << false << QStringList();
        // The opposite case: the key is there and the store is ready, while install alone has no
        // default and is locked.
        QTest::newRow("one level missing") << utf8_defaults_json(KEY_TEXT, {"install"}) << true
                                           << QStringList{"install"};
    }

    void broken_defaults()
    {
        QFETCH(QByteArray, defaults);
        QFETCH(bool, ready);
        QFETCH(QStringList, locked);

        QFile::remove(path(INSTALLED_DEFAULTS_FILE_NAME));
        if (!defaults.isNull())
            QVERIFY(write_file(path(INSTALLED_DEFAULTS_FILE_NAME), defaults));
        // Stands for a file the user already has; its bytes are compared again after the refused
        // save.
        const QByteArray before = "{\n  \"admin\": \"QUJD\"\n}";
        QVERIFY(write_file(path(PASSWORDS_FILE_NAME), before));

        _load_passwords();
        QCOMPARE(password_store_ready(), ready);
        // Expected in every row, even where a single level is missing and the store is otherwise
        // ready.
        QVERIFY(m_capture->text().contains(QStringLiteral("Réglages installés illisibles")));
        for (const AccessLevelEntry &e : UI_ACCESS_LEVELS.entries()) {
            if (locked.contains(e.key)) {
                // Closed: no empty password, nothing anyone could type.
                QVERIFY2(e.password.size() > 8 && e.password.at(0) == QChar(0x0001), qPrintable(e.key));
                // There is no entry at all for a locked level, so a reset cannot take the locking
                // text for a default.
                QVERIFY(!_DEFAULT_PASSWORDS().contains(e.key));
            } else {
                // Only emptiness is checked, as the admin entry in the file may or may not decode
                // with the test key.
                QVERIFY(!e.password.isEmpty());
            }
        }
        if (!ready) {
            // Without the key nothing may be written over the user's file.
            const PasswordSaveResult r = _save_passwords();
            QVERIFY(!r.ok);
            QVERIFY(!r.error.isEmpty());
            QCOMPARE(read_file(path(PASSWORDS_FILE_NAME)), before);
            QCOMPARE(count_in_log(SAVE_FAILED), 1);
            // Encoding also refuses to work without a key instead of returning a text that could
            // not be read back.
            QCOMPARE(_obfuscate(QStringLiteral("x")), std::nullopt);
        }
    }

    void failed_save_data()
    {
        QTest::addColumn<bool>("target_is_folder");
        QTest::newRow("passwords.json is a folder") << true;
        QTest::newRow("program folder gone") << false;
    }

    void failed_save()
    {
        QFETCH(bool, target_is_folder);
        // Loaded while the folder is still good, so the key is known and the save fails for no
        // other reason than the target.
        _load_passwords();
        const QString changed = QStringLiteral("Admin-Change-41");
        secret(changed);
        UI_ACCESS_LEVELS.set_password(QStringLiteral("admin"), changed);
        // Either way the write has no place to go: a folder already has the file's name, or the
        // folder that should receive the file does not exist.
        if (target_is_folder)
            QVERIFY(QDir(m_dir->path()).mkdir(QString::fromLatin1(PASSWORDS_FILE_NAME)));
        else
            qt_passwords_test::set_exe_dir(QDir(m_dir->path()).filePath(QStringLiteral("gone/deeper")));

        const PasswordSaveResult r = _save_passwords();
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
        // The error text may be shown to the user, so it must not carry the password.
        QVERIFY(!r.error.contains(changed));
        // The cause in French before the system's text.
        if (!target_is_folder)
            QVERIFY2(r.error.contains(QStringLiteral(" : Dossier introuvable (")), qPrintable(r.error));
        QCOMPARE(pw("admin"), changed);  // holds for the rest of the run
        QCOMPARE(count_in_log(SAVE_FAILED), 1);
    }
};

// The tests open no window, so this program uses the variant of the main macro that does without
// widgets.
ORVELA_TEST_MAIN_NO_WIDGETS(TestPasswords)
#include "tst_passwords.moc"
