// The package file: layout, round trip, text fields, and the reader's checks
// in their order, each with a fixture that passes every earlier check.
#include "folder_test_main.h"
#include "firmware/crc32.h"
#include "firmware/orvela3pkg_format.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Fixture shared by most tests here. Its versions fit their 8-byte fields and its two payloads
// differ in length (20 and 3 bytes), so a mixed-up section or offset shows in the comparisons.
PackageSpec format_spec()
{
    PackageSpec s;
    s.pkg_name = "ORVELA3_R2.4.0_B1.5.0";
    s.downgrade_allowed = true;
    // The explicit length keeps the bytes after the text: 17 characters plus 01, 02 and ff make
    // 20, the last one above 0x7F.
    s.regul_bin = QByteArray("regulation image \x01\x02\xff", 20);
    s.regul_version = "2.4.0";
    s.regul_min_boot = "1.2";
    s.ble_bin = QByteArray("ble");
    s.ble_version = "1.5.0";
    s.ble_min_boot = "1.1";
    s.ble_min_regul = "2.4.0";
    s.created_ts = 1700000000;
    return s;
}

QByteArray sha(const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); }

// Builds one section by hand, so a test can give it a type, order or length that the package
// writer would not produce. The fields from byte 12 to 35 stay zero, and the version must be at
// most 8 characters or the memcpy runs into the next field.
QByteArray section(int type, const QByteArray &bin, const char *version = "1.0.0")
{
    QByteArray h(SECTION_HDR_SIZE, '\0');
    h[0] = char(type);
    memcpy(h.data() + 4, version, qstrlen(version));
    qToLittleEndian<quint32>(quint32(bin.size()), h.data() + 36);
    h.replace(40, 32, sha(bin));
    return h + bin;
}

// The CRC covers bytes 0 to 43 and is stored right behind them. A test that edits the magic,
// format, section count, name or timestamp must call this, or the reader stops at the CRC instead
// of the check under test.
void refresh_header_crc(QByteArray &f) { qToLittleEndian<quint32>(crc32(f.left(44)), f.data() + 44); }
void refresh_file_sha(QByteArray &f) { f.replace(48, 32, sha(f.mid(HEADER_SIZE))); }

// A header of the sample package over another body, with both checks made right.
QByteArray with_body(const QByteArray &body)
{
    // The header CRC stays right without a refresh, because the body digest at bytes 48 to 79 lies
    // outside the 44 bytes it covers.
    QByteArray f = package_bytes(format_spec()).left(HEADER_SIZE) + body;
    refresh_file_sha(f);
    return f;
}

}  // namespace

// Qt Test runs the private slots in order of declaration and calls a slot ending in _data first,
// to supply the rows for the slot of the same name.
class TestOrvela3PkgFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crc32_check_value();
    void crc32_matches_the_bitwise_form_data();
    void crc32_matches_the_bitwise_form();
    void header_and_section_layout();
    void round_trip_through_a_file();
    void text_fields_data();
    void text_fields();
    void ble_section_first_reads_as_valid();
    void empty_payload_is_valid();

    void reader_checks_in_order_data();
    void reader_checks_in_order();

    void validate_version_data();
    void validate_version();
    void writer_refuses_versions_that_do_not_fit();
    void file_errors_are_their_own_kind();
};

void TestOrvela3PkgFormat::crc32_check_value()
{
    QCOMPARE(crc32("123456789"), 0xCBF43926u);
    // With no input the initial all-ones register is simply inverted, which gives 0.
    QCOMPARE(crc32(QByteArray()), 0u);
    Crc32 split;
    split.update(QByteArray("1234"));
    split.update(QByteArray("56789"));
    QCOMPARE(split.value(), 0xCBF43926u);
}

void TestOrvela3PkgFormat::crc32_matches_the_bitwise_form_data()
{
    // The fast form takes eight bytes a round: lengths and starts around that.
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("split");
    QTest::newRow("one byte") << 0 << 1 << 0;
    QTest::newRow("seven") << 0 << 7 << 3;
    // A split equal to the size makes the second update empty, as a split of 0 makes the first one
    // empty in the one-byte row; neither may change the value.
    QTest::newRow("eight") << 0 << 8 << 8;
    QTest::newRow("nine, odd start") << 1 << 9 << 4;
    QTest::newRow("sixteen, odd start") << 3 << 16 << 5;
    QTest::newRow("seventeen") << 0 << 17 << 9;
    QTest::newRow("4 KiB and 3, odd start, odd split") << 5 << 4099 << 1001;
}

// Compares three computations over the same bytes: crc32() on a copy, a plain bit-by-bit loop as
// reference, and two chained updates reading from the chosen start inside the larger buffer.
void TestOrvela3PkgFormat::crc32_matches_the_bitwise_form()
{
    QFETCH(int, start);
    QFETCH(int, size);
    QFETCH(int, split);
    QByteArray buffer(start + size, '\0');
    // A fixed seed gives the same bytes on each run, so a failing row can be repeated. The
    // unsigned arithmetic wraps by definition, and the top byte of each state is the one kept.
    quint32 x = 0x9E3779B9u;
    for (char &c : buffer) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    const QByteArray data = buffer.mid(start);
    quint32 bitwise = 0xFFFFFFFFu;
    for (const char c : data) {
        bitwise ^= quint8(c);
        // Subtracting the low bit from 0 gives a mask of all zeros or all ones, so the polynomial
        // is applied just when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            bitwise = (bitwise >> 1) ^ (0xEDB88320u & (0u - (bitwise & 1u)));
    }
    bitwise = ~bitwise;

    QCOMPARE(crc32(data), bitwise);
    Crc32 unaligned;
    // Reads from the buffer itself, not from data, because mid() with a nonzero start copies the
    // bytes and would lose the odd offset.
    unaligned.update(buffer.constData() + start, split);
    unaligned.update(buffer.constData() + start + split, size - split);
    QCOMPARE(unaligned.value(), bitwise);
}

// Pins the layout with literal offsets, so a change in the writer and reader together, which a
// round trip would not notice, still fails here. For the sample the size is 80 + 2 * 72 + 20 + 3 =
// 247 bytes.
void TestOrvela3PkgFormat::header_and_section_layout()
{
    const PackageSpec spec = format_spec();
    const QByteArray f = package_bytes(spec);
    QCOMPARE(f.size(), HEADER_SIZE + 2 * SECTION_HDR_SIZE + spec.regul_bin.size() + spec.ble_bin.size());
    // Magic ORPK, then format 1, downgrade flag 1, section count 2 and a zero byte.
    QCOMPARE(f.left(8).toHex(), QByteArray("4f52504b01010200"));
    // The name has 21 characters, and 11 zero bytes fill the 32-byte field.
    QCOMPARE(f.mid(8, 32), QByteArray("ORVELA3_R2.4.0_B1.5.0").append(QByteArray(11, '\0')));
    QCOMPARE(qFromLittleEndian<quint32>(f.constData() + 40), 1700000000u);
    QCOMPARE(qFromLittleEndian<quint32>(f.constData() + 44), crc32(f.left(44)));
    QCOMPARE(f.mid(48, 32), sha(f.mid(80)));

    const QByteArray r = f.mid(80, SECTION_HDR_SIZE);
    QCOMPARE(r.left(4).toHex(), QByteArray("01000000"));
    // The length argument is needed because a QByteArray built from a bare literal ends at the
    // first zero byte.
    QCOMPARE(r.mid(4, 8), QByteArray("2.4.0\0\0\0", 8));
    QCOMPARE(r.mid(12, 8), QByteArray("1.2\0\0\0\0\0", 8));
    // The regulation section leaves its second minimum empty; the BLE section uses the same field
    // for the minimum regulation version, checked below.
    QCOMPARE(r.mid(20, 8), QByteArray(8, '\0'));
    QCOMPARE(r.mid(28, 8), QByteArray("ORVELA3\0", 8));
    QCOMPARE(qFromLittleEndian<quint32>(r.constData() + 36), quint32(spec.regul_bin.size()));
    QCOMPARE(r.mid(40, 32), sha(spec.regul_bin));
    QCOMPARE(f.mid(80 + 72, spec.regul_bin.size()), spec.regul_bin);

    // The second section follows the first payload without padding: 80 + 72 + 20 = 172.
    const QByteArray b = f.mid(80 + 72 + spec.regul_bin.size(), SECTION_HDR_SIZE);
    QCOMPARE(quint8(b[0]), quint8(2));
    QCOMPARE(b.mid(20, 8), QByteArray("2.4.0\0\0\0", 8));
    QVERIFY(f.endsWith("ble"));

    PackageSpec no_downgrade = spec;
    no_downgrade.downgrade_allowed = false;
    QCOMPARE(quint8(package_bytes(no_downgrade)[5]), quint8(0));
}

// Writes and reads through a real file, then compares the fields one by one. The hardware target
// is not set in the spec, so the writer has to supply it.
void TestOrvela3PkgFormat::round_trip_through_a_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.orvela3pkg");
    const PackageSpec spec = format_spec();
    build_package(path, spec);
    const OrvelaPackage p = read_package(path);
    QCOMPARE(p.pkg_name, spec.pkg_name);
    QCOMPARE(p.created_ts, qint64(1700000000));
    QVERIFY(p.downgrade_allowed);
    QCOMPARE(p.regul.type, SECTION_REGUL);
    QCOMPARE(p.regul.fw_version, QString("2.4.0"));
    QCOMPARE(p.regul.min_compat_1, QString("1.2"));
    QCOMPARE(p.regul.min_compat_2, QString());
    QCOMPARE(p.regul.hw_target, QString("ORVELA3"));
    QCOMPARE(p.regul.bin_data, spec.regul_bin);
    QCOMPARE(p.ble.type, SECTION_BLE);
    QCOMPARE(p.ble.fw_version, QString("1.5.0"));
    QCOMPARE(p.ble.min_compat_1, QString("1.1"));
    QCOMPARE(p.ble.min_compat_2, QString("2.4.0"));
    QCOMPARE(p.ble.bin_data, spec.ble_bin);
    QCOMPARE(p.ble.type_name(), QString("BLE"));
    QCOMPARE(p.sections().size(), 2);
}

void TestOrvela3PkgFormat::text_fields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("regul_version");
    QTest::addColumn<QString>("name_read");
    // Text is stored as ASCII: a character outside it becomes one question mark, however many
    // bytes it takes in UTF-8, so the loss already happens on writing.
    QTest::newRow("accented letter") << "Régul"
                                     << "1.2.3"
                                     << "R?gul";
    QTest::newRow("emoji is one character") << "a⚡b"
                                            << "1.2.3"
                                            << "a?b";
    // A name of 32 characters, like a version of 8 below, fills its field with no zero byte at the
    // end, so the reader must stop at the field width.
    QTest::newRow("long name cut to 32") << QString(40, 'n') << "1.2.3" << QString(32, 'n');
    QTest::newRow("version of 8 characters") << "x"
                                             << "10.20.30"
                                             << "x";
}

void TestOrvela3PkgFormat::text_fields()
{
    QFETCH(QString, name);
    QFETCH(QString, regul_version);
    QFETCH(QString, name_read);
    PackageSpec spec = format_spec();
    spec.pkg_name = name;
    spec.regul_version = regul_version;
    const OrvelaPackage p = parse_package(package_bytes(spec));
    QCOMPARE(p.pkg_name, name_read);
    QCOMPARE(p.regul.fw_version, regul_version);

    // A byte above 0x7F reads as the replacement character.
    QByteArray f = package_bytes(spec);
    // Byte 8 is the first byte of the name. It is inside the range of the header CRC, hence the
    // refresh. Read as Latin-1 it would give an accented letter, which this comparison rules out.
    f[8] = char(0xE9);
    refresh_header_crc(f);
    QCOMPARE(parse_package(f).pkg_name.at(0), QChar(0xFFFD));
}

// The reader assigns sections by their type byte, not by position: type 2 comes first here and
// still lands in ble.
void TestOrvela3PkgFormat::ble_section_first_reads_as_valid()
{
    const OrvelaPackage p = parse_package(with_body(section(2, "B", "1.5.0") + section(1, "RR", "2.4.0")));
    QCOMPARE(p.regul.bin_data, QByteArray("RR"));
    QCOMPARE(p.ble.bin_data, QByteArray("B"));
    QCOMPARE(p.ble.fw_version, QString("1.5.0"));
}

void TestOrvela3PkgFormat::empty_payload_is_valid()
{
    PackageSpec spec = format_spec();
    spec.ble_bin.clear();
    QCOMPARE(parse_package(package_bytes(spec)).ble.bin_size(), 0);
}

// The number in each row name is the rank of the check. A fixture breaks its own check and repairs
// the sums that come earlier, so moving a check in the reader changes which message appears.
void TestOrvela3PkgFormat::reader_checks_in_order_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QByteArray good = package_bytes(format_spec());

    QTest::newRow("1 empty") << QByteArray() << "Fichier trop petit pour contenir le header";
    QTest::newRow("1 79 bytes") << good.left(79) << "Fichier trop petit pour contenir le header";

    QByteArray f = good;
    f.replace(0, 4, "ORPX");
    QTest::newRow("2 magic, CRC wrong too") << f << "Magic invalide : b'ORPX' (attendu b'ORPK')";
    // Printable bytes appear as they are and the others as two hex digits, a newline included. The
    // length is given because the second byte is zero.
    f.replace(0, 4, QByteArray("O\x00\xff\n", 4));
    QTest::newRow("2 magic bytes escaped") << f << "Magic invalide : b'O\\x00\\xff\\x0a' (attendu b'ORPK')";

    f = good;
    f[4] = 2;
    refresh_header_crc(f);
    QTest::newRow("3 format") << f << "Version format non supportée : 2";

    f = good;
    f[6] = 3;
    refresh_header_crc(f);
    QTest::newRow("4 sections") << f << "n_sections invalide : 3 (attendu 2)";

    f = good;
    // Flips one bit in the top byte of the timestamp, a value no other check looks at, and leaves
    // the CRC stale on purpose.
    f[43] = char(f[43] ^ 1);
    QTest::newRow("5 header CRC") << f << "CRC header invalide (fichier corrompu)";

    // The extra byte is caught by the digest before the surplus check; row 12 reaches that one by
    // including the surplus in the digest.
    QTest::newRow("6 one byte appended") << good + QByteArray(1, '\0') << "SHA256 global invalide (fichier corrompu)";

    // 71 bytes is one short of a section header, so the type byte is not judged yet.
    QTest::newRow("7 section header truncated") << with_body(QByteArray(71, '\1')) << "Section tronquée";
    QTest::newRow("7 second section missing") << with_body(section(1, "R")) << "Section tronquée";
    // The second header announces one payload byte that is cut off. Getting the duplicate message
    // shows that the type is checked before the payload length.
    QTest::newRow("8 duplicate before its payload")
        << with_body(section(1, "R") + section(1, "R").left(72)) << "Section dupliquée (type 1)";
    QTest::newRow("9 unknown type") << with_body(section(3, "R") + section(2, "B")) << "Type de section inconnu : 3";
    QTest::newRow("9 type zero") << with_body(section(0, "R") + section(2, "B")) << "Type de section inconnu : 0";
    // The second header announces four payload bytes and three are there.
    QTest::newRow("10 payload truncated")
        << with_body(section(1, "R") + section(2, "BBBB").left(72 + 3)) << "Payload section tronqué";

    QByteArray bad_payload = section(1, "RRRR");
    // Index 72 is the first payload byte. with_body() computes the file digest after this change,
    // so the section digest is the one that fails.
    bad_payload[72] = 'X';
    QTest::newRow("11 payload digest") << with_body(bad_payload + section(2, "B")) << "SHA256 section 1 invalide";

    QTest::newRow("12 surplus covered by the digest")
        << with_body(section(1, "R") + section(2, "B") + "xyz") << "Données en surplus après sections (3 octets)";
}

void TestOrvela3PkgFormat::reader_checks_in_order()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    try {
        parse_package(file);
        QFAIL("no error raised");
    } catch (const OrvelaPackageError &e) {
        QCOMPARE(e.message(), message);
    }
}

void TestOrvela3PkgFormat::validate_version_data()
{
    QTest::addColumn<QString>("v");
    QTest::addColumn<QString>("message");
    // Builds the expected message for a malformed version; a number out of range has its own
    // wording in the last two rows.
    const auto invalid = [](const QString &v) {
        return QStringLiteral("Version invalide : '%1' (attendu 'X.Y' ou 'X.Y.Z')").arg(v);
    };
    QTest::newRow("1.2") << "1.2"
                         << "";
    QTest::newRow("1.2.3") << "1.2.3"
                           << "";
    QTest::newRow("leading zeros") << "01.2"
                                   << "";
    QTest::newRow("255.255.255") << "255.255.255"
                                 << "";
    QTest::newRow("1") << "1" << invalid("1");
    QTest::newRow("1.2.3.4") << "1.2.3.4" << invalid("1.2.3.4");
    QTest::newRow("1..2") << "1..2" << invalid("1..2");
    QTest::newRow("leading blank") << " 1.2" << invalid(" 1.2");
    QTest::newRow("1.2a") << "1.2a" << invalid("1.2a");
    QTest::newRow("empty") << "" << invalid("");
    // A digit in Unicode but not in ASCII, which a test such as QChar::isDigit would let through.
    QTest::newRow("arabic-indic digit") << "1.\u0662" << invalid("1.\u0662");
    QTest::newRow("256.0") << "256.0"
                           << "Version hors borne : '256.0'";
    // Too large for 32 bits: it must be reported as out of range, not wrap round to a small number
    // or count as malformed.
    QTest::newRow("long digits") << "1.99999999999"
                                 << "Version hors borne : '1.99999999999'";
}

void TestOrvela3PkgFormat::validate_version()
{
    QFETCH(QString, v);
    QFETCH(QString, message);
    // An empty message marks a version that must be accepted. The call is qualified with ::
    // because the slot has the same name and would hide the free function.
    try {
        ::validate_version(v);
        QCOMPARE(QString(), message);
    } catch (const OrvelaPackageError &e) {
        QCOMPARE(e.message(), message);
    }
}

// A refused package must leave the file already at that path untouched, so the versions have to be
// checked before it is opened for writing.
void TestOrvela3PkgFormat::writer_refuses_versions_that_do_not_fit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.orvela3pkg");
    const QByteArray before("previous content");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    PackageSpec spec = format_spec();
    // Each number is within 255, but the text has 9 characters and the field holds 8.
    spec.ble_version = "100.20.30";
    QVERIFY_THROWS_EXCEPTION(OrvelaPackageError, build_package(path, spec));
    spec = format_spec();
    spec.ble_min_regul = "";
    try {
        build_package(path, spec);
        QFAIL("an empty minimum was accepted");
    } catch (const OrvelaPackageError &e) {
        QCOMPARE(e.message(), QString("Version invalide : '' (attendu 'X.Y' ou 'X.Y.Z')"));
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// A file that cannot be opened, or is too large, raises PackageFileError, while bad contents or
// versions raise OrvelaPackageError.
void TestOrvela3PkgFormat::file_errors_are_their_own_kind()
{
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(PackageFileError, read_package(dir.filePath("missing.orvela3pkg")));
    QVERIFY_THROWS_EXCEPTION(PackageFileError, build_package(dir.filePath("no/such/folder/p.orvela3pkg"), format_spec()));

    // A file over the limit is refused before it is read: a sparse file costs nothing.
    const QString big = dir.filePath("big.orvela3pkg");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(MAX_PACKAGE_FILE_SIZE + 1));
    }
    QVERIFY_THROWS_EXCEPTION(PackageFileError, read_package(big));
}

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp file and
// not in a header.
ORVELA_TEST_MAIN_NO_WIDGETS(TestOrvela3PkgFormat)
#include "tst_orvela3pkg_format.moc"
