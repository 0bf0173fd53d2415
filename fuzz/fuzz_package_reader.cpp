// Arbitrary bytes as a ".orvela3pkg" package. The rule: the reader accepts a
// file only when every check passes (size, magic, format, section count,
// header CRC-32, file SHA-256, then two sections of distinct known types,
// whole, with matching SHA-256, and nothing after them), refuses it otherwise
// with the message of the first check that fails, and an accepted package
// holds exactly the file's fields. The harness checks against its own reading.
//
// The first input byte is not part of the file: its bits ask the harness to
// mend the digests after the fuzzer's changes (bit 0 the sections' SHA-256,
// bit 1 the file SHA-256, bit 2 the header CRC), so the later checks are
// reached.
#include "firmware/orvela3pkg_format.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

quint32 crc32_bitwise(const QByteArray &d, qsizetype n)
{
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= quint8(d[i]);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

quint32 le32(const QByteArray &d, qsizetype at)
{
    return quint32(quint8(d[at])) | quint32(quint8(d[at + 1])) << 8 | quint32(quint8(d[at + 2])) << 16
           | quint32(quint8(d[at + 3])) << 24;
}

void put32(QByteArray &d, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        d[at + i] = char((v >> (8 * i)) & 0xFF);
}

QByteArray sha256(const QByteArray &d) { return QCryptographicHash::hash(d, QCryptographicHash::Sha256); }

QString text_field(const QByteArray &d, qsizetype at, int width)
{
    QString out;
    for (int i = 0; i < width; ++i) {
        const quint8 c = quint8(d[at + i]);
        if (c == 0)
            break;
        out.append(c > 0x7F ? QChar(0xFFFD) : QChar(c));
    }
    return out;
}

QString magic_text(const QByteArray &m)
{
    QString out = QStringLiteral("b'");
    for (char ch : m) {
        const quint8 c = quint8(ch);
        if (c >= 0x20 && c < 0x7F)
            out += QChar(c);
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('\'');
}

struct Outcome
{
    QString error;  // empty: accepted
    OrvelaPackage pkg;
};

// The reading of the format, step by step.
Outcome expected(const QByteArray &d)
{
    Outcome o;
    if (d.size() < 80) {
        o.error = QStringLiteral("Fichier trop petit pour contenir le header");
        return o;
    }
    if (d.left(4) != "ORPK") {
        o.error = QStringLiteral("Magic invalide : %1 (attendu b'ORPK')").arg(magic_text(d.left(4)));
        return o;
    }
    if (quint8(d[4]) != 1) {
        o.error = QStringLiteral("Version format non supportée : %1").arg(quint8(d[4]));
        return o;
    }
    if (quint8(d[6]) != 2) {
        o.error = QStringLiteral("n_sections invalide : %1 (attendu 2)").arg(quint8(d[6]));
        return o;
    }
    if (crc32_bitwise(d, 44) != le32(d, 44)) {
        o.error = QStringLiteral("CRC header invalide (fichier corrompu)");
        return o;
    }
    if (sha256(d.mid(80)) != d.mid(48, 32)) {
        o.error = QStringLiteral("SHA256 global invalide (fichier corrompu)");
        return o;
    }
    o.pkg.downgrade_allowed = (quint8(d[5]) & 1) != 0;
    o.pkg.pkg_name = text_field(d, 8, 32);
    o.pkg.created_ts = le32(d, 40);
    qint64 pos = 80;
    bool seen[3] = {false, false, false};
    for (int n = 0; n < 2; ++n) {
        if (d.size() - pos < 72) {
            o.error = QStringLiteral("Section tronquée");
            return o;
        }
        const int type = quint8(d[pos]);
        if ((type == 1 || type == 2) && seen[type]) {
            o.error = QStringLiteral("Section dupliquée (type %1)").arg(type);
            return o;
        }
        if (type != 1 && type != 2) {
            o.error = QStringLiteral("Type de section inconnu : %1").arg(type);
            return o;
        }
        seen[type] = true;
        const qint64 bin_size = le32(d, pos + 36);
        if (d.size() - pos - 72 < bin_size) {
            o.error = QStringLiteral("Payload section tronqué");
            return o;
        }
        const QByteArray bin = d.mid(pos + 72, bin_size);
        if (sha256(bin) != d.mid(pos + 40, 32)) {
            o.error = QStringLiteral("SHA256 section %1 invalide").arg(type);
            return o;
        }
        Section &s = type == 1 ? o.pkg.regul : o.pkg.ble;
        s.type = type;
        s.fw_version = text_field(d, pos + 4, 8);
        s.min_compat_1 = text_field(d, pos + 12, 8);
        s.min_compat_2 = text_field(d, pos + 20, 8);
        s.hw_target = text_field(d, pos + 28, 8);
        s.bin_data = bin;
        pos += 72 + bin_size;
    }
    if (pos != d.size())
        o.error = QStringLiteral("Données en surplus après sections (%1 octets)").arg(d.size() - pos);
    return o;
}

// Digests made right again where the mode byte asks.
void mend(QByteArray &d, quint8 mode)
{
    if (d.size() < 80)
        return;
    if (mode & 1) {
        qint64 pos = 80;
        for (int n = 0; n < 2 && d.size() - pos >= 72; ++n) {
            const qint64 bin_size = le32(d, pos + 36);
            if (d.size() - pos - 72 < bin_size)
                break;
            d.replace(pos + 40, 32, sha256(d.mid(pos + 72, bin_size)));
            pos += 72 + bin_size;
        }
    }
    if (mode & 2)
        d.replace(48, 32, sha256(d.mid(80)));
    if (mode & 4)
        put32(d, 44, crc32_bitwise(d, 44));
}

bool same_section(const Section &a, const Section &b)
{
    return a.type == b.type && a.fw_version == b.fw_version && a.min_compat_1 == b.min_compat_1
           && a.min_compat_2 == b.min_compat_2 && a.hw_target == b.hw_target && a.bin_data == b.bin_data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    mend(file, data[0]);
    const Outcome want = expected(file);
    try {
        const OrvelaPackage got = parse_package(file);
        require(want.error.isEmpty());
        require(got.pkg_name == want.pkg.pkg_name && got.created_ts == want.pkg.created_ts
                && got.downgrade_allowed == want.pkg.downgrade_allowed);
        require(same_section(got.regul, want.pkg.regul) && same_section(got.ble, want.pkg.ble));
        require(got.regul.type_name() == QLatin1String("REGUL") && got.ble.type_name() == QLatin1String("BLE"));
    } catch (const OrvelaPackageError &e) {
        require(e.message() == want.error);
    }
    return 0;
}
