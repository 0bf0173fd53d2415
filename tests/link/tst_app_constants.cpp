/*
 * Pins the values and pure helper functions of the link constants: access levels, timings,
 * connector numbers, address, date and version words, colours and header style sheets. Qt Test
 * runs the private slots in declaration order and feeds a slot from the rows of its namesake
 * ending in _data. Most slots compare literals with a helper's result and are independent. The
 * password slot is different, because it writes to the shared access level table and has to put it
 * back.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_constants.h"

class TestAppConstants : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void access_levels_order_and_labels()
    {
        const auto entries = UI_ACCESS_LEVELS.entries();
        QCOMPARE(entries.size(), 4);
        const QStringList keys = {"user", "tech", "install", "admin"};
        const QStringList labels = {"Utilisateur", "Technicien", "Installateur", "Administrateur"};
        // The position in the table must equal the level number, so reordering entries or leaving
        // a gap fails here: "install" is third and must have level 2.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(entries[i].key, keys[i]);
            QCOMPARE(entries[i].level, i);
            QCOMPARE(entries[i].label, labels[i]);
        }
        QCOMPARE(UI_ACCESS_LEVELS.keys(), keys);
    }

    void label_for_level_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("key");
        QTest::newRow("user") << 0 << "Utilisateur"
                              << "user";
        QTest::newRow("tech") << 1 << "Technicien"
                              << "tech";
        QTest::newRow("install") << 2 << "Installateur"
                                 << "install";
        QTest::newRow("admin") << 3 << "Administrateur"
                               << "admin";
        // A level outside 0 to 3, on either side, must fall back to the lowest entry, so an
        // unexpected number does not yield a higher access level.
        QTest::newRow("unknown high") << 7 << "Utilisateur"
                                      << "user";
        QTest::newRow("unknown negative") << -1 << "Utilisateur"
                                          << "user";
    }
    void label_for_level()
    {
        QFETCH(int, level);
        QFETCH(QString, label);
        QFETCH(QString, key);
        QCOMPARE(UI_ACCESS_LEVELS.label_for_level(level), label);
        QCOMPARE(UI_ACCESS_LEVELS.key_for_level(level), key);
    }

    // Defaults come from the installed settings file, never from the source.
    void passwords_start_empty_and_change_in_place()
    {
        // This needs a table nobody has written to yet in this process, so a slot that sets
        // passwords must not run earlier without clearing them.
        for (const auto &e : UI_ACCESS_LEVELS.entries())
            QVERIFY(e.password.isEmpty());

        QVERIFY(UI_ACCESS_LEVELS.set_password("tech", "t-secret"));
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), QStringLiteral("t-secret"));
        // Same instance wherever it is reached from.
        QCOMPARE(AccessLevelTable::instance().entry("tech")->password, QStringLiteral("t-secret"));
        QCOMPARE(UI_ACCESS_LEVELS.entry_for_level(1).password, QStringLiteral("t-secret"));

        // An unknown key must be refused without adding an entry: the write returns false, lookups
        // give no value or an empty string, and the size stays 4.
        QVERIFY(!UI_ACCESS_LEVELS.set_password("nobody", "x"));
        QVERIFY(!UI_ACCESS_LEVELS.entry("nobody").has_value());
        QVERIFY(UI_ACCESS_LEVELS.password("nobody").isEmpty());
        QCOMPARE(UI_ACCESS_LEVELS.size(), 4);

        // The table outlives this slot, so the password is emptied again for whatever runs next. A
        // failed check above returns early and skips this step.
        QVERIFY(UI_ACCESS_LEVELS.set_password("tech", QString()));
    }

    void scalar_constants()
    {
        QCOMPARE(QString::fromLatin1(BENCHKIT_VERSION), QStringLiteral("1.2.5"));
        QCOMPARE(CONFIG_FORMAT_VERSION, 1);
        // QCOMPARE on doubles is a fuzzy comparison, so these decimal fractions need not match bit
        // for bit.
        QCOMPARE(ACK_TIMEOUT, 0.1);
        QCOMPARE(RS485_ACK_TIMEOUT, 0.3);
        QCOMPARE(BLE_ACK_TIMEOUT, 1.2);
        QCOMPARE(TCP_POLL_INTERVAL_MS, 800);
        QCOMPARE(RS485_POLL_INTERVAL_MS, 1000);
        QCOMPARE(BLE_POLL_INTERVAL_MS, 2500);
        // Checked at compile time: turning either flag on stops the build of this test instead of
        // failing at run time.
        static_assert(!BLE_TEST_CARD_VISIBLE && !MODIF_MAC_SN_VISIBLE);
    }

    void connectors()
    {
        const int got[] = {CONN_REGUL_VERS, CONN_REGUL_REV, CONN_REGUL_CHECKSUM, CONN_BLE_VERS,
                           CONN_BLE_REV, CONN_BLE_CHECKSUM, CONN_REGUL_BOOT_VERS, CONN_BLE_BOOT_VERS,
                           CONN_IP_ADDR, CONN_BLE_MAC_ADDR_L, CONN_BLE_MAC_ADDR_H, CONN_NETMASK_IP,
                           CONN_GATEWAY_IP, CONN_SN, CONN_DATE_MAJ_FMW, CONN_MAC_ADDR_L, CONN_MAC_ADDR_H};
        // Paired by position with the list above, so both must be edited together. The numbers are
        // not contiguous: 6, 7, 18 to 32 and 35 are absent.
        const int want[] = {3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 33, 34, 36, 37};
        for (size_t i = 0; i < std::size(want); ++i)
            QCOMPARE(got[i], want[i]);
    }

    void mac_text()
    {
        // The first argument supplies the two leading bytes, A1:B2, and the second the remaining
        // four, most significant byte first.
        QCOMPARE(mac_from_words(0xA1B2u, 0xC3D4E5F6u), QStringLiteral("A1:B2:C3:D4:E5:F6"));
        // Bits above 15 of the high word are not part of the address.
        QCOMPARE(mac_from_words(0xFFFF0102u, 0x0304050Au), QStringLiteral("01:02:03:04:05:0A"));
    }

    void ipv4_data()
    {
        QTest::addColumn<quint32>("word");
        QTest::addColumn<QString>("text");
        // The first octet sits in the top byte: 0x0A, 0x00, 0x00, 0x0F reads as 10.0.0.15.
        QTest::newRow("10.0.0.15") << quint32(0x0A00000Fu) << "10.0.0.15";
        QTest::newRow("192.168.1.10") << quint32(0xC0A8010Au) << "192.168.1.10";
        QTest::newRow("all ones") << quint32(0xFFFFFFFFu) << "255.255.255.255";
        QTest::newRow("zero") << quint32(0) << "0.0.0.0";
    }
    void ipv4()
    {
        QFETCH(quint32, word);
        QFETCH(QString, text);
        QCOMPARE(ipv4_from_word(word), text);
        // Parsing the text must give back the same word. Zero is a valid result, so failure has to
        // be told apart by an empty optional and not by the value 0.
        QCOMPARE(ipv4_to_word(text), std::optional<quint32>(word));
    }

    void ipv4_rejects_data()
    {
        QTest::addColumn<QString>("text");
        // Each row breaks one rule of the dotted form, and parsing must reject it outright instead
        // of clamping, trimming or filling in an octet.
        QTest::newRow("empty") << "";
        QTest::newRow("three octets") << "10.0.0";
        QTest::newRow("five octets") << "10.0.0.1.2";
        QTest::newRow("octet too big") << "10.0.0.256";
        QTest::newRow("empty octet") << "10..0.1";
        QTest::newRow("sign") << "10.0.-0.1";
        QTest::newRow("letters") << "10.0.a.1";
        QTest::newRow("inner blank") << "10.0. 0.1";
    }
    void ipv4_rejects()
    {
        QFETCH(QString, text);
        QVERIFY(!ipv4_to_word(text).has_value());
    }

    void fw_date_word()
    {
        // The fields are year from bit 20, month in bits 16-19, day in 11-15, hour in 6-10 and
        // minute in 0-5. The year is stored as 25 for 2025, so this date packs to 0x01937A5E.
        const quint32 w = pack_fw_date(2025, 3, 15, 9, 30);
        QCOMPARE(w >> 20, 25u);
        QCOMPARE((w >> 16) & 0x0Fu, 3u);
        QCOMPARE((w >> 11) & 0x1Fu, 15u);
        QCOMPARE((w >> 6) & 0x1Fu, 9u);
        QCOMPARE(w & 0x3Fu, 30u);
        const FwDate d = unpack_fw_date(w);
        QCOMPARE(d.year, 25);
        QCOMPARE(d.month, 3);
        QCOMPARE(d.day, 15);
        QCOMPARE(d.hour, 9);
        QCOMPARE(d.minute, 30);
        QCOMPARE(format_fw_date(w), QStringLiteral("15/03/25 09:30"));
        // Year field as read is bits 20-31, whatever the writer stored.
        QCOMPARE(unpack_fw_date(quint32(125) << 20).year, 125);
        // Month 12, day 31, hour 23 and minute 59 are the largest values for their fields; none
        // may spill into its neighbour.
        QCOMPARE(format_fw_date(pack_fw_date(2031, 12, 31, 23, 59)), QStringLiteral("31/12/31 23:59"));
    }

    void version_words()
    {
        // The minor number goes in the high half and the major in the low half: 17 is 0x11 and 2
        // is 0x02, hence 0x00110002.
        const quint32 vers = pack_version(2, 17);
        QCOMPARE(vers, 0x00110002u);
        QCOMPARE(version_major(vers), quint16(2));
        QCOMPARE(version_minor(vers), quint16(17));
        // The third part comes from the low 16 bits of the second word: 0x0105 is 261, and the
        // 0xABCD above it is ignored.
        QCOMPARE(format_fw_version(vers, 0xABCD0105u), QStringLiteral("2.17.261"));
        QCOMPARE(format_boot_version(pack_version(1, 4)), QStringLiteral("1.4"));
        QCOMPARE(format_hex8(0x00ABCDEFu), QStringLiteral("00ABCDEF"));
        QCOMPARE(format_hex8(0xFFFFFFFFu), QStringLiteral("FFFFFFFF"));
    }

    void palette_and_aliases()
    {
        QCOMPARE(QString(C_HG_BLUE), QStringLiteral("#0D88D3"));
        QCOMPARE(QString(C_CON_YELL), QStringLiteral("#FEE011"));
        QCOMPARE(QString(C_HG_DEEPER), QStringLiteral("#074F82"));
        QCOMPARE(QString(C_PAST), QStringLiteral("#c8c8c8"));
        QCOMPARE(QString(C_WINDOW_BG), QStringLiteral("#F2FAFE"));
        // Addresses are compared, not text: an alias must be the very same object as its base
        // colour. A separate constant holding an equal string would fail.
        QCOMPARE(&C_HEADER, &C_HG_BLUE);
        QCOMPARE(&C_ACCENT, &C_HG_BLUE);
        QCOMPARE(&C_GRAPH_BTN, &C_HG_BLUE);
        QCOMPARE(&C_ACCENT2, &C_ECO_LIGHT);
        QCOMPARE(&C_HIGHLIGHT, &C_CON_YELL);
        QCOMPARE(&C_GRAPH_TITLE, &C_CON_YELL);
        QCOMPARE(&C_BG, &C_WINDOW_BG);
        QCOMPARE(&C_GRAPH_BG, &C_HG_DEEPER);
        QCOMPARE(&C_GRAPH_PANEL, &C_HG_DEEPER);
        QCOMPARE(&C_GRAPH_BTN_HV, &C_HG_DARK);
    }

    void header_sheets()
    {
        const QString grad = QString::fromLatin1(HEADER_GRADIENT);
        QVERIFY(grad.startsWith("qlineargradient(x1:0, y1:0, x2:1, y2:0,"));
        QVERIFY(grad.contains(QStringLiteral("stop:0 ") + C_HG_BLUE));
        QVERIFY(grad.contains(QStringLiteral("stop:0.55 ") + C_HG_DEEPER));
        QVERIFY(grad.contains(QStringLiteral("stop:1 ") + C_HG_DEEPER));

        const QString def = header_stylesheet();
        QVERIFY(def.contains("#header {"));
        QVERIFY(def.contains(grad));
        QVERIFY(def.contains(QStringLiteral("border-bottom: 5px solid ") + C_CON_YELL));
        QVERIFY(def.contains("#header QLabel { background: transparent; }"));
        // The arguments replace the border colour and width, which default to the yellow and 5 px
        // checked above.
        QVERIFY(header_stylesheet("#123456", 2).contains("border-bottom: 2px solid #123456"));

        QCOMPARE(header_compact_stylesheet(),
                 QStringLiteral("background: ") + grad + "; border-bottom: 3px solid " + C_CON_YELL + ";");
        // The compact form is bare declarations with no selector block, so a brace would mean the
        // wrong form was returned. Its default border is 3 px.
        QVERIFY(!header_compact_stylesheet().contains('{'));
        QVERIFY(header_compact_stylesheet("#abcdef").contains("3px solid #abcdef"));
    }
};

// The class is declared in a source file, so the moc output has to be included after it for
// Q_OBJECT to link.
ORVELA_TEST_MAIN_NO_WIDGETS(TestAppConstants)
#include "tst_app_constants.moc"
