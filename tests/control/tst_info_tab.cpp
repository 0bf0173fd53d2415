// The INFO tab's own rule: the firmware rows come from the window's read.
// What it shares with the COMMUNICATION tab is in tst_field_tabs.
#include "folder_test_main.h"
#include <QtTest>

#include "control/qt_info.h"
#include "link/data_model.h"

#include <QLabel>

namespace {

QString field(const InfoTab &tab, const char *key)
{
    QLabel *label = tab.value_labels().value(QString::fromLatin1(key));
    return label ? label->text() : QStringLiteral("<no label>");
}

}  // namespace

class TestInfoTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The model's combined firmware texts are not taken apart by the tab:
    // only the window's read fills the firmware rows.
    void combined_firmware_texts_fill_no_row()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        model.set(QStringLiteral("FMW_REGUL"), QStringLiteral("1.2.7 (0x0000ABCD) - boot 3.0"));
        model.set(QStringLiteral("FMW_BLE"), QStringLiteral("2.0.1 (0x00001234) - boot 1.0"));
        tab.update_field(QStringLiteral("FMW_REGUL"), QStringLiteral("1.2.7 (0x0000ABCD) - boot 3.0"));
        for (const char *key : {"FMW_REGUL_VER", "FMW_REGUL_CRC", "FMW_REGUL_BOOT", "FMW_BLE_VER", "FMW_BLE_CRC",
                                "FMW_BLE_BOOT"})
            QCOMPARE(field(tab, key), QStringLiteral("--"));
    }
};

ORVELA_TEST_MAIN(TestInfoTab)
#include "tst_info_tab.moc"
