// The matrix's address dialog at the keyboard: one Return in the field
// checks the address once, whatever it holds.

#include "folder_test_main.h"
#include "netconfig/net_config_matrix.h"

#include "box_sequence.h"
#include "test_addresses.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

// Types an address into a shown _IpEditDialog with simulated keys, presses Return once and looks
// at what followed. Each data row gives the text, the titles of the boxes expected in order, the
// first box's text and the number of accepts. Comparing the whole title list is what catches a
// double check: "192.168.1" checked twice would log "Erreur" twice.
class TestNetMatrixIpKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void one_return_one_check_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("boxes");  // titles, in order
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("accepted");
        QTest::newRow("three octets") << "192.168.1" << QStringList{"Erreur"}
                                      << "Format attendu : A.B.C.D  (ex: 192.168.1.10)" << 0;
        QTest::newRow("octet above 255") << "192.168.1.256" << QStringList{"Erreur"}
                                         << "Chaque octet doit être entre 0 et 255." << 0;
        QTest::newRow("valid address") << "10.0.5.6" << QStringList{} << "" << 1;
    }
    void one_return_one_check()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, boxes);
        QFETCH(QString, warning);
        QFETCH(int, accepted);
        _IpEditDialog d(QStringLiteral("P111-P112"), test_ip("44.2"), QStringLiteral("Adresse IP"),
                        QStringLiteral("192.168.1.10"));
        d.setModal(false);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QApplication::setActiveWindow(&d);
        d.field()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(d.field()->hasFocus());
        // With everything selected, the first typed key replaces what the field held, so only the
        // row's text is checked.
        d.field()->selectAll();
        QTest::keyClicks(d.field(), typed);
        QSignalSpy accepts(&d, &QDialog::accepted);
        // In place before the key press, because the box comes up while Return is being handled.
        auto seen = answer_boxes({});
        QTest::keyClick(d.field(), Qt::Key_Return);
        QCOMPARE(seen->titles(), boxes);
        // front() needs a logged box; the title comparison above has already returned if the
        // expected one is missing.
        if (!warning.isEmpty())
            QCOMPARE(seen->boxes.front().text, warning);
        QCOMPARE(accepts.count(), accepted);
        QCOMPARE(d.isVisible(), accepted == 0);
    }
};

ORVELA_TEST_MAIN(TestNetMatrixIpKeys)
#include "tst_net_matrix_ip_keys.moc"
