// A login through the form of a window left awaiting one, a logout and a
// login again: what each connection reads and shows, and the restart's
// logout meeting the lost link's in one.
#include "folder_test_main.h"
#include <QtTest>

#include "temp_folder.h"
#include "control_window_access.h"
#include "control/qt_comm.h"
#include "control/qt_info.h"
#include "shell/qt_login.h"
#include "support_login_form.h"
#include "support_window_rig.h"
#include "test_addresses.h"

#include <QComboBox>
#include <QGraphicsBlurEffect>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>

using namespace dvk_obj;

namespace {

// The connection form reaches the controller on the fixed port: an address of this test only.
const QString SIM_IP = test_ip("0.51");

// What the communication and info tabs and the header show, without the
// values that move with time.
QMap<QString, QString> shown_values(ControlWindow *w)
{
    QMap<QString, QString> out;
    for (ModelBoundTab *t : {static_cast<ModelBoundTab *>(comm_tab(*w)), static_cast<ModelBoundTab *>(info_tab(*w))}) {
        const auto labels = t->value_labels();
        for (auto it = labels.cbegin(); it != labels.cend(); ++it)
            if (it.key() != QLatin1String("UPTIME") && it.key() != QLatin1String("DATETIME"))
                out.insert(it.key(), it.value()->text());
    }
    out.insert(QStringLiteral("#desc"), w->_hdr_desc->text());
    out.insert(QStringLiteral("#sn"), w->_hdr_sn->text());
    return out;
}

// Connections out of a model's value signal, one entry each, as Qt lists them.
QStringList *g_dump_sink = nullptr;
QStringList model_receivers(DataModel *m)
{
    QStringList lines;
    g_dump_sink = &lines;
    const QtMessageHandler former = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
        if (g_dump_sink)
            g_dump_sink->append(msg.split(QLatin1Char('\n')));
    });
    m->dumpObjectInfo();
    qInstallMessageHandler(former);
    g_dump_sink = nullptr;
    QStringList out;
    bool in_signal = false;
    for (const QString &l : std::as_const(lines)) {
        const QString t = l.trimmed();
        if (t.startsWith(QLatin1String("signal:")))
            in_signal = t.contains(QLatin1String("value_changed"));
        else if (t.startsWith(QLatin1String("SIGNALS IN")))
            in_signal = false;
        else if (in_signal && !t.isEmpty())
            out << t;
    }
    return out;
}

}  // namespace

class TestControlRelogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedTempFolder> m_tmp;

private Q_SLOTS:
    void initTestCase() { use_test_settings_and_lock_folder(m_tmp); }
    void cleanupTestCase() { m_tmp.reset(); }

    void login_logout_and_login_again()
    {
        WindowRig rig;
        QVERIFY(rig.server.start(SIM_IP, 5000));
        rig.core->ui_access_level = 2;
        ControlWindow *w = rig.open(false);
        QCOMPARE(rig.sim.request_count(), 0);

        // First login through the form.
        log_in(w, SIM_IP);
        QVERIFY(!w->_login_overlay);
        QVERIFY(!awaiting_login(*w));
        QVERIFY(w->menuBar()->isEnabled());
        QVERIFY(w->_loading_overlay);
        QCOMPARE(w->_sb_conn->text(), QStringLiteral("TCP/IP  ") + SIM_IP);
        QVERIFY(rig.wait_loaded(15000));
        QTRY_VERIFY(comm_tab(*w)->value_labels().value("MAC_BLE")->text() != QStringLiteral("--"));
        const QMap<QString, QString> first = shown_values(w);
        QCOMPARE(first.value("#sn"), QStringLiteral("SN: 23040117"));
        QCOMPARE(first.value("SN"), QStringLiteral("23040117"));
        QVERIFY(first.value("IP_current") != QStringLiteral("--"));
        const QStringList receivers = model_receivers(w->_model);
        QVERIFY2(receivers.size() >= 2, qPrintable(receivers.join(", ")));  // at least communication and info
        QPointer<DataModel> first_model = w->_model;
        // A banner of this connection goes with the next login.
        w->_show_load_failed_banner(QStringLiteral("comm"));
        QVERIFY(rig.has_banner(comm_tab(*w)));

        // Logout: the form again, over the last values.
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("btn_logout")), Qt::LeftButton);
        QVERIFY(awaiting_login(*w));
        QVERIFY(w->_login_overlay && w->_login_overlay->isVisible());
        QVERIFY(!w->menuBar()->isEnabled());
        QCOMPARE(info_tab(*w)->value_labels().value("SN")->text(), QStringLiteral("23040117"));

        // At the moment of the new login every value is blanked.
        QMap<QString, QString> blanked;
        bool banner_at_login = true;
        connect(w->_login_overlay, &_LoginOverlay::connected, this, [&] {
            blanked = shown_values(w);
            banner_at_login = rig.has_banner(comm_tab(*w));
        });
        rig.sim.clear_requests();
        log_in(w, SIM_IP);
        QVERIFY(!w->_login_overlay);
        QVERIFY(!blanked.isEmpty());
        for (auto it = blanked.cbegin(); it != blanked.cend(); ++it) {
            if (it.key().startsWith(QLatin1Char('#')))
                QVERIFY2(it.value().isEmpty(), qPrintable(it.key()));
            else
                QVERIFY2(it.value() == QStringLiteral("--"), qPrintable(it.key() + " " + it.value()));
        }
        QVERIFY(!banner_at_login);
        QVERIFY(w->_loading_overlay);
        QVERIFY(rig.wait_loaded(15000));
        QTRY_COMPARE(shown_values(w), first);

        // One start-up read and one initial load for this login.
        QTest::qWait(300);
        const QList<SimRequest> log = rig.sim.requests();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.first().object, FLASH);
        QCOMPARE(log.first().connector, 33);
        QCOMPARE(rig.count(CMD_READ, FLASH, 33), 2);       // start-up read, then the identity read
        QCOMPARE(rig.count(CMD_READ, DESCRIPTION, 1), 2);  // the same two
        QCOMPARE(rig.count(CMD_COMMAND, EVENTS, 1), 1);
        QCOMPARE(rig.count(CMD_READ, FLASH, 13), 1);  // one communication read

        // The tabs follow the new model, each connected once; the former model is gone.
        QTRY_VERIFY(first_model.isNull());
        QCOMPARE(model_receivers(w->_model), receivers);
        w->_model->set(QStringLiteral("Tsys"), QStringLiteral("31.5 °C"));
        QCOMPARE(info_tab(*w)->value_labels().value("Tsys")->text(), QStringLiteral("31.5 °C"));
        // The level is the window's own, across logins.
        QCOMPARE(w->_sb_level->text(), QStringLiteral("Accès : Installateur"));
        QVERIFY(w->_tabs->isTabVisible(tab_index("INFO")));
        QVERIFY(rig.core->_session_lock);
    }

    // The restart's delayed logout and the logout of a link found lost end in one.
    void restart_and_lost_link_end_in_one_logout()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        CountedSessionLock lock;
        const auto released = lock.released;
        rig.core->_session_lock = std::make_shared<CountedSessionLock>(lock);
        const int gen = rig.win->generation();
        const auto tcp = rig.core->tcp();
        auto script = answer_boxes({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok});
        rig.win->_act_rst->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(script->seen.size() >= 2 && script->seen[1]->found, 5000);
        QCOMPARE(script->seen[1]->text, QStringLiteral("Commande de redémarrage contrôleur envoyée."));
        QCOMPARE(rig.sim.restart_count(1), 1);
        // The link went at once; the poll loop then reports it lost.
        QVERIFY(!tcp->is_connected());
        // As the poll thread reports a lost link (no link was lent: epoch 0).
        rig.win->channel()->poll_error(gen, 0, true);
        QTRY_VERIFY_WITH_TIMEOUT(awaiting_login(*rig.win), 5000);
        QTest::qWait(700);
        QCOMPARE(*released, 1);
        QCOMPARE(rig.win->generation(), gen + 1);
        QVERIFY(!rig.win->_closing());
        QCOMPARE(found_boxes(*script), 2);  // no "Connexion perdue"
        QVERIFY(rig.win->_login_overlay);
    }
};

ORVELA_TEST_MAIN(TestControlRelogin)
#include "tst_control_relogin.moc"
