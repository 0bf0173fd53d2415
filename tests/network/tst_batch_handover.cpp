// The explorer's batch firmware update with a control window open: the
// window's TCP link is lent for the run when it supervises a controller of the
// batch and taken back once after it; a window on another controller keeps
// its link throughout.
#include "folder_test_main.h"
#include <QtTest>

#include "control/qt_control.h"
#include "firmware/qt_batch_window.h"
#include "firmware/tcp_update_driver.h"
#include "link/qt_workers.h"
#include "link/tcp_driver.h"
#include "box_sequence.h"
#include "message_box_helper.h"
#include "network/qt_network.h"
#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_tcp_server.h"
#include "test_addresses.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString BATCH_IP = test_ip("27.1");
const QString OTHER_IP = test_ip("27.3");

// One controller's two sides: DVK on port 5000, updates on port 5001.
struct Controller
{
    explicit Controller(const QString &ip, bool with_update)
    {
        ok = dvk_server.start(ip, 5000);
        if (with_update) {
            fw.set_transition_ms(0);
            fw.set_ble_step_ms(0);
            ok = ok && fw_server.start(ip, 5001);
        }
    }
    SimController dvk;
    SimTcpServer dvk_server{dvk};
    SimFwController fw;
    SimFwServer fw_server{fw};
    bool ok = false;
};

// What the run showed of the control window's link.
struct Seen
{
    bool ran = false;
    bool lent_during_run = false;
    bool connected_during_run = false;
    QVariantList result;
};

// A core at access level 3 linked over TCP to the supervised controller, its
// control window shown, and an explorer that found the batch's controller and
// reaches that window.
struct HandoverRig
{
    std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
    std::unique_ptr<ControlWindow> win;
    std::unique_ptr<NetworkWindow> explorer;

    // True once the window polls with its load over.
    bool open(const QString &supervised)
    {
        core->ui_access_level = 3;
        // A reply time-out a loaded machine meets: three late date replies
        // in a row would end the connection.
        core->set_ack_timeout(0.3);
        core->set_poll_interval(150);
        core->set_target_ip(supervised);
        core->set_target_port(5000);
        if (!core->tcp()->connect(supervised, 5000))
            return false;
        win = std::make_unique<ControlWindow>(core, QStringLiteral("tcp"), true);
        win->show();
        if (!QTest::qWaitFor([this] { return win->_poll_active() && !win->_loading_overlay; }, 10000))
            return false;

        explorer = std::make_unique<NetworkWindow>(nullptr, 3, [this]() -> QMainWindow * { return win.get(); });
        ScannedDevice d;
        d.ip = BATCH_IP;
        explorer->_on_device_found(d);
        return true;
    }
};

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(bytes);
    f.close();
    return true;
}

}  // namespace

class TestBatchHandover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void link_lent_for_the_run_data()
    {
        QTest::addColumn<QString>("supervised");
        QTest::addColumn<bool>("lent");
        QTest::newRow("window on a controller of the batch") << BATCH_IP << true;
        QTest::newRow("window on another controller") << OTHER_IP << false;
    }

    void link_lent_for_the_run()
    {
        QFETCH(QString, supervised);
        QFETCH(bool, lent);
        Controller target(BATCH_IP, true);
        Controller other(OTHER_IP, false);
        QVERIFY(target.ok && other.ok);

        HandoverRig rig;
        QVERIFY(rig.open(supervised));
        QTemporaryDir tmp;
        const QString image = tmp.filePath("ble.bin");
        QVERIFY(write_file(image, QByteArray(4000, 'B')));

        Seen seen;
        auto batch_seen = answer_modal([&](QWidget *w) {
            auto *batch = qobject_cast<BatchFirmwareUpdateWindow *>(w);
            if (!batch)
                return false;
            batch->choose_file(image);
            QTest::mouseClick(batch->ble_choice(), Qt::LeftButton);
            QSignalSpy ended(batch, &BatchFirmwareUpdateWindow::run_ended);
            auto confirm = answer_message_box(QMessageBox::Yes);
            QTest::mouseClick(batch->start_button(), Qt::LeftButton);
            seen.ran = batch->is_running();
            seen.lent_during_run = rig.win->_tcp_released();
            seen.connected_during_run = rig.core->tcp()->is_connected();
            if (!ended.wait(30000))
                return false;
            seen.result = ended.first();
            QTest::mouseClick(batch->close_button(), Qt::LeftButton);
            return !batch->isVisible();
        });
        QTest::mouseClick(rig.explorer->_btn_update, Qt::LeftButton);
        QVERIFY(batch_seen->answered);
        QVERIFY(seen.ran);
        QCOMPARE(seen.result, QVariantList({1, 0}));
        QCOMPARE(target.fw.installed_count(), 1);

        QCOMPARE(seen.lent_during_run, lent);
        QCOMPARE(seen.connected_during_run, !lent);
        // Taken back once the run is over, polling again.
        QVERIFY(!rig.win->_tcp_released());
        QVERIFY(rig.core->tcp()->is_connected());
        QTRY_VERIFY_WITH_TIMEOUT(rig.win->_poll_active(), 5000);
        QCOMPARE(rig.win->reacquire_tcp_after_external(), false);  // nothing left lent
        rig.win->close();
    }

    // A batch closed while it uploads to the supervised controller: the
    // batch names the controller left in its bootloader, then the control
    // window takes its link back saying so, and polls nothing that would
    // only report a network failure.
    void retake_after_a_batch_closed_during_the_upload()
    {
        Controller target(BATCH_IP, true);
        QVERIFY(target.ok);
        target.fw.set_state(simfw::BOOTLOADER);
        target.fw.add_fault(SimFwFault::delay(simfw::UPDATE_DATA, 800).after(3));

        HandoverRig rig;
        QVERIFY(rig.open(BATCH_IP));
        QTemporaryDir tmp;
        const QString image = tmp.filePath("regul.bin");
        QVERIFY(write_file(image, QByteArray(163840, 'R')));

        std::shared_ptr<BoxSequence> boxes;
        bool lent = false;
        auto batch_seen = answer_modal([&](QWidget *w) {
            auto *batch = qobject_cast<BatchFirmwareUpdateWindow *>(w);
            if (!batch)
                return false;
            batch->choose_file(image);
            QTest::mouseClick(batch->regul_choice(), Qt::LeftButton);
            boxes = answer_boxes({{QStringLiteral("Confirmation"), QMessageBox::Yes},
                                  {QStringLiteral("Mise à jour en cours"), QMessageBox::Yes}});
            QTest::mouseClick(batch->start_button(), Qt::LeftButton);
            lent = rig.win->_tcp_released();
            for (int i = 0; i < 3000 && !batch->log_view()->toPlainText().contains("[1] Étape 3/5 : Envoi des données");
                 ++i)
                QTest::qWait(10);
            batch->close();
            return !batch->isVisible();
        });
        QTest::mouseClick(rig.explorer->_btn_update, Qt::LeftButton);
        QVERIFY(batch_seen->answered);
        QVERIFY(lent);
        QVERIFY(boxes);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->titles().size(), 4, 10000);
        QCOMPARE(boxes->titles(), (QStringList{"Confirmation", "Mise à jour en cours", "Contrôleur en bootloader",
                                               "Contrôleur en bootloader"}));
        QVERIFY2(boxes->boxes.at(2).text.contains("  • " + BATCH_IP + " : sans application"),
                 qPrintable(boxes->boxes.at(2).text));
        const QString said = boxes->boxes.at(3).text;
        QVERIFY2(said.startsWith("Le contrôleur " + BATCH_IP + " est resté en bootloader, sans application, jusqu'à "
                                                               "une nouvelle mise à jour."),
                 qPrintable(said));
        QCOMPARE(target.fw.aborts(), 1);
        // The link is back and stays connected; polling stays off.
        QVERIFY(!rig.win->_tcp_released());
        QVERIFY(rig.core->tcp()->is_connected());
        QVERIFY(!rig.win->_poll_active());
        QTest::qWait(3 * 150);
        QCOMPARE(boxes->titles().size(), 4);
        rig.win->close();
    }
};

ORVELA_TEST_MAIN(TestBatchHandover)
#include "tst_batch_handover.moc"
