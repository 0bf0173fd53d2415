#include <QtTest>

#include "control/qt_info.h"
#include "link/data_model.h"

#include <QLabel>
#include <QPushButton>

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
    void rows_are_those_of_the_two_cards()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        QStringList keys = tab.value_labels().keys();
        keys.sort();
        QStringList expected{"SN", "DEV_DESC", "Tsys", "UPTIME",
                             "DATETIME", "FMW_REGUL_VER", "FMW_REGUL_CRC", "FMW_REGUL_BOOT",
                             "FMW_BLE_VER", "FMW_BLE_CRC", "FMW_BLE_BOOT", "FMW_DATE"};
        expected.sort();
        QCOMPARE(keys, expected);  // the combined FMW_REGUL / FMW_BLE texts are not shown
        for (QLabel *label : tab.value_labels()) {
            QCOMPARE(label->text(), QStringLiteral("--"));
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(tab.tab_layout());
        QCOMPARE(tab.objectName(), QStringLiteral("tab_content"));
    }

    void poll_values_follow_before_any_info_read()
    {
        DataModel first;
        InfoTab tab(nullptr, &first);
        first.set(QStringLiteral("Tsys"), QStringLiteral("41.5 °C"));
        first.set(QStringLiteral("UPTIME"), QStringLiteral("1j 12h 24min"));
        first.set(QStringLiteral("DATETIME"), QStringLiteral("Vendredi 14/03/25 09:30:15"));
        first.set(QStringLiteral("FMW_REGUL"), QStringLiteral("1.2.7 (0x0000ABCD) - boot 3.0"));
        QCOMPARE(field(tab, "Tsys"), QStringLiteral("41.5 °C"));
        QCOMPARE(field(tab, "UPTIME"), QStringLiteral("1j 12h 24min"));
        QCOMPARE(field(tab, "DATETIME"), QStringLiteral("Vendredi 14/03/25 09:30:15"));
        QCOMPARE(field(tab, "FMW_REGUL_VER"), QStringLiteral("--"));

        DataModel second;
        tab.set_model(&second);
        first.set(QStringLiteral("Tsys"), QStringLiteral("99.0 °C"));
        QCOMPARE(field(tab, "Tsys"), QStringLiteral("41.5 °C"));
        second.set(QStringLiteral("Tsys"), QStringLiteral("40.0 °C"));
        QCOMPARE(field(tab, "Tsys"), QStringLiteral("40.0 °C"));
    }

    void update_field_fills_what_was_read()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        tab.update_field(QStringLiteral("FMW_REGUL_VER"), QStringLiteral("1.2.7"));
        tab.update_field(QStringLiteral("FMW_REGUL_CRC"), QStringLiteral("0x0000ABCD"));
        // A read that got the serial number but no firmware word leaves the rest as it was.
        tab.update_field(QStringLiteral("SN"), QStringLiteral("0012ABCD"));
        tab.update_field(QStringLiteral("DEV_DESC"), QStringLiteral("<i>Bureau</i> & co"));
        tab.update_field(QStringLiteral("FMW_BLE"), QStringLiteral("ignored"));
        QCOMPARE(field(tab, "FMW_REGUL_VER"), QStringLiteral("1.2.7"));
        QCOMPARE(field(tab, "FMW_REGUL_CRC"), QStringLiteral("0x0000ABCD"));
        QCOMPARE(field(tab, "SN"), QStringLiteral("0012ABCD"));
        QCOMPARE(field(tab, "DEV_DESC"), QStringLiteral("<i>Bureau</i> & co"));
        QCOMPARE(field(tab, "FMW_BLE_VER"), QStringLiteral("--"));

        for (QLabel *label : tab.value_labels())
            label->setText(QStringLiteral("--"));
        QCOMPARE(field(tab, "SN"), QStringLiteral("--"));
    }

    void refresh_button_asks_the_window()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        tab.show();
        QSignalSpy refresh(&tab, &ControlTab::refresh_requested);
        QTest::mouseClick(tab.refresh_button(), Qt::LeftButton);
        QCOMPARE(refresh.size(), 1);
    }

    // The window asks, sends and reports (tst_control_restart): the button
    // only hands the restart of the controller to it.
    void restart_button_asks_the_window()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        tab.show();
        QSignalSpy restart(&tab, &ControlTab::restart_requested);
        QTest::mouseClick(tab.restart_button(), Qt::LeftButton);
        QCOMPARE(restart.size(), 1);
        QCOMPARE(restart.first().first().toInt(), 1);
    }
};

QTEST_MAIN(TestInfoTab)
#include "tst_info_tab.moc"
