// What the COMMUNICATION and INFO tabs share, one row per tab: their rows,
// the model they follow, the fields a window read fills, and their two
// buttons, which only hand the request to the window. What is a tab's own
// (the BACnet rows, the firmware texts) is in tst_comm_tab and tst_info_tab.
#include "folder_test_main.h"
#include <QtTest>

#include "control/qt_comm.h"
#include "control/qt_info.h"
#include "link/data_model.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

enum class FieldTabKind
{
    Communication,
    Info,
};

// One tab on its own, seen through what the window calls.
struct FieldTabRig
{
    std::unique_ptr<ControlTab> page;
    ModelBoundTab *bound = nullptr;
    FieldTab *fields = nullptr;
    QPushButton *refresh = nullptr;
    QPushButton *restart = nullptr;

    QString field(const QString &key) const
    {
        QLabel *label = bound->value_labels().value(key);
        return label ? label->text() : QStringLiteral("<no label>");
    }
};

template <class T>
FieldTabRig make_field_tab_rig(DataModel *model)
{
    auto tab = std::make_unique<T>(nullptr, model);
    FieldTabRig rig;
    rig.bound = tab.get();
    rig.fields = tab.get();
    rig.refresh = tab->refresh_button();
    rig.restart = tab->restart_button();
    rig.page = std::move(tab);
    return rig;
}

FieldTabRig open_field_tab(int kind, DataModel *model)
{
    return FieldTabKind(kind) == FieldTabKind::Communication ? make_field_tab_rig<CommunicationTab>(model) : make_field_tab_rig<InfoTab>(model);
}

// "key=value" pairs.
QList<std::pair<QString, QString>> key_values(const QStringList &texts)
{
    QList<std::pair<QString, QString>> out;
    for (const QString &t : texts) {
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        out.append({t.left(eq), t.mid(eq + 1)});
    }
    return out;
}

// The table every test of this file runs: one row per tab.
void add_field_tab_cases()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("rows");      // every value row's key
    QTest::addColumn<QStringList>("followed");  // model values the tab shows as they come
    QTest::addColumn<QStringList>("read");      // fields a window read fills
    QTest::addColumn<QString>("not_a_row");     // a read key the tab has no row for
    QTest::addColumn<int>("restart_code");
    QTest::newRow("communication")
        << int(FieldTabKind::Communication)
        << QStringList{"BACNETid_val", "BACNETlink_val", "BACNETmode_val", "BLEclient", "EtatBLE", "IP_current",
                       "IP_gateway", "IP_mask", "MAC_BLE", "MAC_ETH"}
        << QStringList{"EtatBLE=ON", "IP_current=192.168.1.10"} << QStringList{"MAC_ETH=11:22:33:44:55:66"}
        << "UNKNOWN" << 2;
    // The combined FMW_REGUL / FMW_BLE texts have no row of their own.
    QTest::newRow("info") << int(FieldTabKind::Info)
                          << QStringList{"SN", "DEV_DESC", "Tsys", "UPTIME", "DATETIME", "FMW_REGUL_VER",
                                         "FMW_REGUL_CRC", "FMW_REGUL_BOOT", "FMW_BLE_VER", "FMW_BLE_CRC",
                                         "FMW_BLE_BOOT", "FMW_DATE"}
                          << QStringList{"Tsys=41.5 °C", "UPTIME=1j 12h 24min",
                                         "DATETIME=Vendredi 14/03/25 09:30:15"}
                          << QStringList{"FMW_REGUL_VER=1.2.7", "FMW_REGUL_CRC=0x0000ABCD", "SN=0012ABCD",
                                         "DEV_DESC=<i>Bureau</i> & co"}
                          << "FMW_BLE" << 1;
}

}  // namespace

class TestFieldTabs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rows_start_blank_in_plain_text_data() { add_field_tab_cases(); }
    void rows_start_blank_in_plain_text()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, rows);
        DataModel model;
        const FieldTabRig rig = open_field_tab(kind, &model);
        QStringList keys = rig.bound->value_labels().keys();
        keys.sort();
        rows.sort();
        QCOMPARE(keys, rows);
        for (QLabel *label : rig.bound->value_labels()) {
            QCOMPARE(label->text(), QStringLiteral("--"));
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(rig.page->tab_layout());
        QCOMPARE(rig.page->objectName(), QStringLiteral("tab_content"));
        QCOMPARE(rig.refresh->property("role").toString(), QStringLiteral("refresh"));
    }

    // Values follow the model the tab is attached to, and only that one.
    void values_follow_the_attached_model_data() { add_field_tab_cases(); }
    void values_follow_the_attached_model()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, followed);
        DataModel first;
        const FieldTabRig rig = open_field_tab(kind, &first);
        for (const auto &[key, value] : key_values(followed)) {
            first.set(key, value);
            QCOMPARE(rig.field(key), value);
        }

        DataModel second;
        rig.bound->set_model(&second);
        const auto [key, value] = key_values(followed).first();
        first.set(key, QStringLiteral("ancien modèle"));
        QCOMPARE(rig.field(key), value);
        second.set(key, QStringLiteral("nouveau modèle"));
        QCOMPARE(rig.field(key), QStringLiteral("nouveau modèle"));
    }

    // A read fills its own rows and leaves the others as they were; a key
    // without a row changes nothing.
    void a_read_fills_its_rows_only_data() { add_field_tab_cases(); }
    void a_read_fills_its_rows_only()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, read);
        QFETCH(QString, not_a_row);
        DataModel model;
        const FieldTabRig rig = open_field_tab(kind, &model);
        QVERIFY(!rig.bound->value_labels().contains(not_a_row));
        rig.fields->update_field(not_a_row, QStringLiteral("ignoré"));
        QHash<QString, QString> expected;
        for (const QString &key : rig.bound->value_labels().keys())
            expected.insert(key, QStringLiteral("--"));
        for (const auto &[key, value] : key_values(read)) {
            rig.fields->update_field(key, value);
            expected.insert(key, value);
        }
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            QCOMPARE(rig.field(it.key()), it.value());
    }

    void refresh_button_asks_the_window_data() { add_field_tab_cases(); }
    void refresh_button_asks_the_window()
    {
        QFETCH(int, kind);
        DataModel model;
        const FieldTabRig rig = open_field_tab(kind, &model);
        rig.page->show();
        QSignalSpy refresh(rig.page.get(), &ControlTab::refresh_requested);
        QSignalSpy restart(rig.page.get(), &ControlTab::restart_requested);
        QTest::mouseClick(rig.refresh, Qt::LeftButton);
        QCOMPARE(refresh.size(), 1);
        QCOMPARE(restart.size(), 0);
    }

    // The window asks, sends and reports (tst_control_restart): the button
    // only hands the restart to it, the controller's (1) or its Bluetooth LE
    // module's (2).
    void restart_button_asks_the_window_data() { add_field_tab_cases(); }
    void restart_button_asks_the_window()
    {
        QFETCH(int, kind);
        QFETCH(int, restart_code);
        DataModel model;
        const FieldTabRig rig = open_field_tab(kind, &model);
        rig.page->show();
        QSignalSpy refresh(rig.page.get(), &ControlTab::refresh_requested);
        QSignalSpy restart(rig.page.get(), &ControlTab::restart_requested);
        QTest::mouseClick(rig.restart, Qt::LeftButton);
        QCOMPARE(restart.size(), 1);
        QCOMPARE(restart.first().first().toInt(), restart_code);
        QCOMPARE(refresh.size(), 0);
    }
};

ORVELA_TEST_MAIN(TestFieldTabs)
#include "tst_field_tabs.moc"
