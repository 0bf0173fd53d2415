/*
 * Keeps the access-level rows and turns packed 32-bit words into display text, with IPv4 also
 * parsed back from text. The table is built with fixed rows and empty passwords; later changes
 * touch passwords only, so rows are neither added nor removed. One mutex guards the rows, and
 * readers get copies that stay usable after it is released. The word formatters and the style
 * sheet builders keep no state.
 */
#include "link/app_constants.h"

#include <QMutexLocker>
#include <QStringList>

AccessLevelTable &AccessLevelTable::instance()
{
    // Built on the first call; C++ runs this initialisation once even when several threads arrive
    // together.
    static AccessLevelTable table;
    return table;
}

AccessLevelTable::AccessLevelTable()
    : m_entries{
        {QStringLiteral("user"), 0, QStringLiteral("Utilisateur"), QString()},
        {QStringLiteral("tech"), 1, QStringLiteral("Technicien"), QString()},
        {QStringLiteral("install"), 2, QStringLiteral("Installateur"), QString()},
        {QStringLiteral("admin"), 3, QStringLiteral("Administrateur"), QString()},
    }
{
}

// Takes no lock itself: m_lock is not recursive, so locking here would deadlock the methods that
// already hold it.
int AccessLevelTable::index_of(const QString &key) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].key == key)
            return i;
    }
    return -1;
}

QList<AccessLevelEntry> AccessLevelTable::entries() const
{
    QMutexLocker locker(&m_lock);
    return m_entries;
}

QStringList AccessLevelTable::keys() const
{
    QMutexLocker locker(&m_lock);
    QStringList out;
    for (const auto &e : m_entries)
        out << e.key;
    return out;
}

int AccessLevelTable::size() const
{
    QMutexLocker locker(&m_lock);
    return int(m_entries.size());
}

std::optional<AccessLevelEntry> AccessLevelTable::entry(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    const int i = index_of(key);
    if (i < 0)
        return std::nullopt;
    return m_entries[i];
}

AccessLevelEntry AccessLevelTable::entry_for_level(int level) const
{
    QMutexLocker locker(&m_lock);
    for (const auto &e : m_entries) {
        if (e.level == level)
            return e;
    }
    // The "user" row is built in and never removed, so the index is valid here. Level 7, for
    // example, matches no row and yields the level 0 one.
    return m_entries[index_of(QStringLiteral("user"))];
}

QString AccessLevelTable::label_for_level(int level) const
{
    return entry_for_level(level).label;
}

QString AccessLevelTable::key_for_level(int level) const
{
    return entry_for_level(level).key;
}

QString AccessLevelTable::password(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    const int i = index_of(key);
    return i < 0 ? QString() : m_entries[i].password;
}

bool AccessLevelTable::set_password(const QString &key, const QString &password)
{
    QMutexLocker locker(&m_lock);
    const int i = index_of(key);
    if (i < 0)
        return false;
    m_entries[i].password = password;
    return true;
}

// ---------------------------------------------------------------- word layouts

static QString two_digits(int v)
{
    // Two is a minimum width: 7 becomes "07", but 124 stays "124".
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString format_fw_version(quint32 version_word, quint32 build_word)
{
    // Major is the low half: 0x00040003 with build word 7 gives "3.4.7". Bits 16-31 of the build
    // word are ignored.
    return QStringLiteral("%1.%2.%3")
        .arg(version_major(version_word))
        .arg(version_minor(version_word))
        .arg(version_build(build_word));
}

QString format_boot_version(quint32 word)
{
    return QStringLiteral("%1.%2").arg(version_major(word)).arg(version_minor(word));
}

QString format_hex8(quint32 word)
{
    return QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0')).toUpper();
}

QString ipv4_from_word(quint32 word)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((word >> 24) & 0xFF)
        .arg((word >> 16) & 0xFF)
        .arg((word >> 8) & 0xFF)
        .arg(word & 0xFF);
}

std::optional<quint32> ipv4_to_word(const QString &text)
{
    // split() keeps empty parts, so "1..2.3" still counts four and is refused by the length check
    // below.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 word = 0;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return std::nullopt;
        // Digits are checked here because toInt() would also accept a sign. With at most three of
        // them it cannot overflow, and "010" reads as decimal 10.
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        const int octet = p.toInt();
        if (octet > 255)
            return std::nullopt;
        word = (word << 8) | quint32(octet);
    }
    return word;
}

QString mac_from_words(quint32 high, quint32 low)
{
    // High 0x0102 with low 0x03040506 gives "01:02:03:04:05:06"; the upper half of the high word
    // is dropped.
    const quint32 octets[6] = {(high >> 8) & 0xFF, high & 0xFF, (low >> 24) & 0xFF,
                               (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF};
    QStringList parts;
    for (quint32 o : octets)
        parts << QStringLiteral("%1").arg(o, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

QString format_fw_date(quint32 word)
{
    const FwDate d = unpack_fw_date(word);
    // 0x01832B87 unpacks to day 5, month 3, year 24, 14 h 07 and prints "05/03/24 14:07".
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(two_digits(d.day), two_digits(d.month), two_digits(d.year), two_digits(d.hour),
             two_digits(d.minute));
}

// ---------------------------------------------------------------- header sheets

QString header_stylesheet(const QString &accent, int border_px)
{
    // The second rule keeps labels transparent so that the gradient shows behind their text.
    return QStringLiteral("QFrame#header { background: %1; border-bottom: %2px solid %3; }\n"
                          "QFrame#header QLabel { background: transparent; }")
        .arg(QLatin1String(HEADER_GRADIENT), QString::number(border_px), accent);
}

QString header_compact_stylesheet(const QString &accent)
{
    return QStringLiteral("background: %1; border-bottom: 3px solid %2;")
        .arg(QLatin1String(HEADER_GRADIENT), accent);
}
