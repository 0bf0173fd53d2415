// What the user sees of the connection form at its fixed size: the header's
// title whole, a disabled connect button that looks disabled, and the
// combo boxes' drop-down arrow.

#include "link/qt_workers.h"
#include "shell/qt_login.h"
#include "shell/qt_styles.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestVisibleStates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qApp->setStyleSheet(QSS()); }

    void header_title_is_whole()
    {
        AppCore core;
        LoginDialog dlg(&core, false);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *title = dlg.findChild<QLabel *>(QStringLiteral("login_title"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("ORVELA3  —  CONNEXION"));
        const int right = title->mapTo(&dlg, QPoint(0, 0)).x() + title->width();
        QVERIFY2(title->width() >= title->fontMetrics().horizontalAdvance(title->text()),
                 qPrintable(QStringLiteral("%1 < %2").arg(title->width()).arg(title->fontMetrics().horizontalAdvance(title->text()))));
        QVERIFY(right <= dlg.width());
        dlg.grab().save(QStringLiteral("/tmp/iotab_login_tcp.png"));
    }

    void disabled_connect_button_looks_disabled()
    {
        AppCore core;
        LoginDialog dlg(&core, false);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *button = dlg.findChild<QPushButton *>(QStringLiteral("login_connect"));
        auto *ip = dlg.findChild<QComboBox *>(QStringLiteral("login_ip"));
        QVERIFY(button && ip);
        QVERIFY(button->isEnabled());
        const QImage enabled = button->grab().toImage();
        ip->lineEdit()->clear();
        QVERIFY(!button->isEnabled());
        const QImage disabled = button->grab().toImage();
        // The same button, same text: only its look can tell the states apart.
        QCOMPARE(button->text(), QStringLiteral("🔐 Se connecter"));
        QVERIFY(enabled != disabled);
        QVERIFY(enabled.pixelColor(4, enabled.height() / 2) != disabled.pixelColor(4, disabled.height() / 2));
    }

    void combo_boxes_show_their_arrow()
    {
        QVERIFY(!QImage(QStringLiteral(":/shell/combo_arrow.svg")).isNull());
        for (const QString &sheet : {QSS(), STYLE_FRAME_AUTH, STYLE_COMBO_DIALOG})
            QVERIFY(sheet.contains(QStringLiteral("QComboBox::down-arrow { image: url(:/shell/combo_arrow.svg);")));
        // Drawn: the drop-down end of a combo differs from its empty middle.
        QComboBox combo;
        combo.addItem(QString());
        combo.resize(200, 40);
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo));
        const QImage img = combo.grab().toImage();
        const QColor ground = img.pixelColor(img.width() / 2, img.height() / 2);
        bool arrow = false;
        for (int x = img.width() - 24; x < img.width() - 4 && !arrow; ++x)
            for (int y = 8; y < img.height() - 8 && !arrow; ++y)
                arrow = img.pixelColor(x, y) != ground;
        QVERIFY(arrow);
    }
};

QTEST_MAIN(TestVisibleStates)
#include "tst_visible_states.moc"
