/*
 * Builds and parses a package: an 80-byte header, then a regulation and a BLE section, each a
 * 72-byte header followed by its binary. Three kinds of check cover it: a CRC over the header
 * fields, a SHA-256 over everything after the header, and a SHA-256 over each binary. Writing
 * checks the versions, builds the sections, then the header that hashes them; reading goes the
 * other way and throws at the first mismatch. Writer and parser share the layout only through
 * matching offsets, so a change to one needs the same change in the other.
 */
#include "firmware/orvela3pkg_format.h"

#include "firmware/crc32.h"
#include "firmware/fw_text.h"
#include "link/file_errors.h"
#include "link/regular_file.h"
#include "link/safe_file_write.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QtEndian>

namespace {

QByteArray sha256(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

// Non-ASCII characters become "?"; cut to the width, filled with zero bytes.
QByteArray ascii_field(const QString &text, int width)
{
    QByteArray out;
    for (const char32_t c : text.toUcs4()) {
        if (out.size() == width)
            break;
        // The loop runs over whole code points, so a character outside the basic plane also gives
        // a single "?".
        out.append(c < 0x80 ? char(c) : '?');
    }
    // A text that fills the width gets no closing zero.
    out.append(QByteArray(width - out.size(), '\0'));
    return out;
}

// Ends at the first zero byte or at the full width, which is how an unterminated field is read
// back whole. The caller must have checked that the field lies within the data.
QString read_ascii_field(const QByteArray &data, qsizetype at, int width)
{
    QString out;
    for (int i = 0; i < width; ++i) {
        const quint8 b = quint8(data[at + i]);
        if (b == 0)
            break;
        out += b < 0x80 ? QChar(b) : QChar(0xFFFD);
    }
    return out;
}

// Shows the bytes in the same b'...' form as the expected magic in the error message; an
// unprintable byte such as zero becomes \x00.
QString magic_text(const QByteArray &magic)
{
    QString out = QStringLiteral("b'");
    for (const char c : magic) {
        const quint8 b = quint8(c);
        if (b >= 0x20 && b < 0x7F)
            out += QChar(b);
        else
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('\'');
}

void put32(QByteArray &b, quint32 v)
{
    char raw[4];
    qToLittleEndian<quint32>(v, raw);
    b.append(raw, 4);
}

// Offsets in the section: type 0, version 4, the two minimum versions 12 and 20, hardware target
// 28, binary size 36, hash 40, binary 72.
QByteArray section_bytes(int type, const QString &fw_version, const QString &min1, const QString &min2,
                         const QString &hw_target, const QByteArray &bin)
{
    QByteArray b;
    b.append(char(type));
    b.append(QByteArray(3, '\0'));
    b.append(ascii_field(fw_version, 8));
    b.append(ascii_field(min1, 8));
    b.append(ascii_field(min2, 8));
    b.append(ascii_field(hw_target, 8));
    put32(b, quint32(bin.size()));
    b.append(sha256(bin));
    b.append(bin);
    return b;
}

// A version of 9 to 11 characters is valid but would be stored cut, and read
// back as another version.
void check_fits(const QString &v)
{
    // "255.255.255" has 11 characters and would be stored as "255.255.".
    if (v.size() > 8)
        throw OrvelaPackageError(QStringLiteral("Version trop longue : '%1' (8 caractères au plus)").arg(v));
}

}  // namespace

QByteArray Section::bin_sha256() const { return sha256(bin_data); }

QString Section::type_name() const
{
    if (type == SECTION_REGUL)
        return QStringLiteral("REGUL");
    if (type == SECTION_BLE)
        return QStringLiteral("BLE");
    return QStringLiteral("?");
}

void validate_version(const QString &v)
{
    const QStringList parts = v.split(QLatin1Char('.'));
    const auto invalid = [&] {
        return OrvelaPackageError(QStringLiteral("Version invalide : '%1' (attendu 'X.Y' ou 'X.Y.Z')").arg(v));
    };
    if (parts.size() < 2 || parts.size() > 3)
        throw invalid();
    for (const QString &p : parts) {
        // split() keeps empty parts, so "1." and "1..2" end here.
        if (p.isEmpty())
            throw invalid();
        // A plain range test, since QChar's own digit test would also take digits of other
        // scripts.
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                throw invalid();
    }
    // A second pass, so that a malformed text is reported as such before any bound: "1.999.x" is
    // invalid, not out of range.
    for (const QString &p : parts) {
        // Any run of digits longer than three is above 255.
        if (p.size() > 3 || p.toInt() > 255)
            throw OrvelaPackageError(QStringLiteral("Version hors borne : '%1'").arg(v));
    }
}

QByteArray package_bytes(const PackageSpec &spec)
{
    for (const QString *v : {&spec.regul_version, &spec.regul_min_boot, &spec.ble_version, &spec.ble_min_boot,
                             &spec.ble_min_regul}) {
        // All five versions are checked before any byte is built; the name and the hardware target
        // are simply cut to their fields.
        validate_version(*v);
        check_fits(*v);
    }
    // The regulation section has no second minimum version; the empty text becomes eight zero
    // bytes and reads back empty.
    QByteArray body = section_bytes(SECTION_REGUL, spec.regul_version, spec.regul_min_boot, QString(), spec.hw_target,
                                    spec.regul_bin);
    body += section_bytes(SECTION_BLE, spec.ble_version, spec.ble_min_boot, spec.ble_min_regul, spec.hw_target,
                          spec.ble_bin);

    // A given timestamp makes the same input yield the same bytes.
    const qint64 ts = spec.created_ts ? *spec.created_ts : QDateTime::currentSecsSinceEpoch();
    QByteArray header;
    header.append(PKG_MAGIC, 4);
    header.append(char(FMT_VERSION));
    header.append(char(spec.downgrade_allowed ? FLAG_DOWNGRADE : 0));
    header.append(char(2));
    header.append(char(0));
    header.append(ascii_field(spec.pkg_name, 32));
    put32(header, quint32(ts));
    // The CRC is computed before put32() appends it, so it covers the 44 bytes written so far. A
    // new header field has to go before this line to be covered.
    put32(header, crc32(header));
    // This hash also covers the section headers, which the hash of each binary leaves out.
    header.append(sha256(body));
    return header + body;
}

void build_package(const QString &output_path, const PackageSpec &spec)
{
    // Built in full first, so a refused version throws before the output file is touched.
    const QByteArray bytes = package_bytes(spec);
    if (const auto error = write_file_safely(output_path, bytes))
        throw PackageFileError(*error);
}

QByteArray read_whole_file(const QString &path, qint64 max_size)
{
    QFile file;
    if (const auto error = open_regular_file(file, path))
        throw PackageFileError(*error);
    // Tested before reading, so an oversized file is never loaded into memory.
    if (file.size() > max_size)
        throw PackageFileError(QStringLiteral("Fichier trop volumineux (%1 octets, au plus %2)")
                                   .arg(group_thousands(file.size()), group_thousands(max_size)));
    QByteArray data = file.readAll();
    // readAll() has no failure result of its own; a partial read shows only in error().
    if (file.error() != QFileDevice::NoError)
        throw PackageFileError(describe_file_error(file.fileName(), file.errorString()));
    return data;
}

OrvelaPackage read_package(const QString &path) { return parse_package(read_whole_file(path)); }

OrvelaPackage parse_package(const QByteArray &data)
{
    // These two readers do not check bounds, so each use must follow a size test that covers its
    // offset.
    const auto u8 = [&](qsizetype at) { return int(quint8(data[at])); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(data.constData() + at); };

    if (data.size() < HEADER_SIZE)
        throw OrvelaPackageError(QStringLiteral("Fichier trop petit pour contenir le header"));
    if (data.left(4) != QByteArray(PKG_MAGIC, 4))
        throw OrvelaPackageError(QStringLiteral("Magic invalide : %1 (attendu b'ORPK')").arg(magic_text(data.left(4))));
    // Format version and section count are tested before the CRC, so a package of another format
    // gets its own message instead of "corrupted".
    if (u8(4) != FMT_VERSION)
        throw OrvelaPackageError(QStringLiteral("Version format non supportée : %1").arg(u8(4)));
    if (u8(6) != 2)
        throw OrvelaPackageError(QStringLiteral("n_sections invalide : %1 (attendu 2)").arg(u8(6)));
    if (crc32(data.left(HEADER_CRC_RANGE)) != u32(44))
        throw OrvelaPackageError(QStringLiteral("CRC header invalide (fichier corrompu)"));
    if (sha256(data.mid(HEADER_SIZE)) != data.mid(48, 32))
        throw OrvelaPackageError(QStringLiteral("SHA256 global invalide (fichier corrompu)"));

    OrvelaPackage pkg;
    pkg.pkg_name = read_ascii_field(data, 8, 32);
    pkg.created_ts = u32(40);
    pkg.downgrade_allowed = (u8(5) & FLAG_DOWNGRADE) != 0;

    qint64 pos = HEADER_SIZE;
    bool seen[3] = {false, false, false};
    for (int k = 0; k < 2; ++k) {
        if (data.size() - pos < SECTION_HDR_SIZE)
            throw OrvelaPackageError(QStringLiteral("Section tronquée"));
        const int stype = u8(pos);
        // The range test comes first because the type is a raw byte up to 255 and seen has three
        // slots. Two rounds with known, distinct types also mean that both sections of the result
        // are filled at the end.
        if (stype >= 1 && stype <= 2 && seen[stype])
            throw OrvelaPackageError(QStringLiteral("Section dupliquée (type %1)").arg(stype));
        if (stype != SECTION_REGUL && stype != SECTION_BLE)
            throw OrvelaPackageError(QStringLiteral("Type de section inconnu : %1").arg(stype));
        seen[stype] = true;
        // Held in 64 bits, a size near 4 GiB stays positive, and the comparison below subtracts
        // instead of adding to the offset.
        const qint64 bin_size = u32(pos + 36);
        const qint64 payload_at = pos + SECTION_HDR_SIZE;
        if (data.size() - payload_at < bin_size)
            throw OrvelaPackageError(QStringLiteral("Payload section tronqué"));
        Section s;
        s.type = stype;
        s.fw_version = read_ascii_field(data, pos + 4, 8);
        s.min_compat_1 = read_ascii_field(data, pos + 12, 8);
        s.min_compat_2 = read_ascii_field(data, pos + 20, 8);
        s.hw_target = read_ascii_field(data, pos + 28, 8);
        s.bin_data = data.mid(payload_at, bin_size);
        if (sha256(s.bin_data) != data.mid(pos + 40, 32))
            throw OrvelaPackageError(QStringLiteral("SHA256 section %1 invalide").arg(stype));
        (stype == SECTION_REGUL ? pkg.regul : pkg.ble) = s;
        // Sections follow each other without padding: a first binary of 100 bytes puts the second
        // section at 80 + 72 + 100 = 252.
        pos = payload_at + bin_size;
    }
    // The sections must end exactly at the end of the data, even when the overall hash matches.
    if (pos != data.size())
        throw OrvelaPackageError(QStringLiteral("Données en surplus après sections (%1 octets)").arg(data.size() - pos));
    return pkg;
}
