#include <QtTest>

#include "temp_folder.h"
#include "control_window_access.h"
#include "control/qt_comm.h"
#include "control/qt_info.h"
#include "shell/qt_login.h"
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

// Centred as the eye sees it: the margins on each side differ by a pixel at
// most (an odd free space cannot be split evenly).
bool centred_within_a_pixel(const QRect &inner, const QRect &outer)
{
    const int dx = (inner.left() - outer.left()) - (outer.right() - inner.right());
    const int dy = (inner.top() - outer.top()) - (outer.bottom() - inner.bottom());
    return qAbs(dx) <= 1 && qAbs(dy) <= 1;
}

// The connection form reaches the controller on the fixed port: an address of this test only.
const QString SIM_IP = test_ip("0.51");

QComboBox *ip_field(_LoginOverlay *ov) { return ov->dialog()->findChild<QComboBox *>(QStringLiteral("login_ip")); }
QPushButton *connect_button(_LoginOverlay *ov)
{
    return ov->dialog()->findChild<QPushButton *>(QStringLiteral("login_connect"));
}

// Types the address into the embedded form and presses its connect button.
void log_in(ControlWindow *w, const QString &ip)
{
    _LoginOverlay *ov = w->_login_overlay;
    QVERIFY(ov);
    QLineEdit *edit = ip_field(ov)->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, ip);
    QTest::mouseClick(connect_button(ov), Qt::LeftButton);
}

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

class TestControlLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedTempFolder> m_tmp;

private Q_SLOTS:
    void initTestCase()
    {
        use_test_settings();
        // Session locks go to a folder of this test only.
        m_tmp = std::make_unique<ScopedTempFolder>();
        QVERIFY(m_tmp->isValid());
    }
    void cleanupTestCase() { m_tmp.reset(); }

    void overlay_covers_the_window_until_a_login()
    {
        WindowRig rig;
        QVERIFY(rig.connect(2));  // the core could talk, but nobody logged in
        ControlWindow *w = rig.open(false);
        QPointer<_LoginOverlay> ov = w->_login_overlay;
        QVERIFY(ov && ov->isVisible());
        QVERIFY(awaiting_login(*w));
        QCOMPARE(ov->parentWidget(), w->centralWidget());
        QCOMPARE(ov->geometry(), w->centralWidget()->rect());
        QVERIFY(!w->menuBar()->isEnabled());
        QVERIFY(w->statusBar()->isVisible());
        auto *blur = qobject_cast<QGraphicsBlurEffect *>(w->_tabs->graphicsEffect());
        QVERIFY(blur);
        QCOMPARE(blur->blurRadius(), 6.0);
        // The connection form, as a plain child in the middle of the veil.
        LoginDialog *form = ov->dialog();
        QVERIFY(!form->isWindow());
        QVERIFY(form->isVisible());
        QCOMPARE(form->size(), QSize(400, 340));
        QVERIFY(centred_within_a_pixel(form->geometry(), ov->rect()));
        QVERIFY(ov->isAncestorOf(QApplication::focusWidget()));

        // It follows the window's size.
        w->resize(w->width() + 160, w->height() + 80);
        QTRY_COMPARE(ov->geometry(), w->centralWidget()->rect());
        QTRY_VERIFY(centred_within_a_pixel(form->geometry(), ov->rect()));

        // Asked again, it stays the one overlay.
        w->_show_login_overlay();
        QCOMPARE(w->_login_overlay.data(), ov.data());
        QCOMPARE(w->centralWidget()->findChildren<_LoginOverlay *>().size(), 1);

        // Clicks on the veil reach no tab.
        const int before = w->_tabs->currentIndex();
        QTabBar *bar = w->_tabs->tabBar();
        const QPoint on_tab = ov->mapFromGlobal(bar->mapToGlobal(bar->tabRect(tab_index("GRAPHIQUE")).center()));
        QVERIFY(!form->geometry().contains(on_tab));
        QTest::mouseClick(ov, Qt::LeftButton, Qt::NoModifier, on_tab);
        QCOMPARE(w->_tabs->currentIndex(), before);

        // F5 and Ctrl+S do nothing without a login, whatever the tab behind.
        w->_tabs->setCurrentIndex(tab_index("COMMUNICATION"));
        QTest::keyClick(w, Qt::Key_F5);
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        QTest::qWait(400);
        QCOMPARE(rig.sim.request_count(), 0);
        QVERIFY(w->_sb_status->text().isEmpty());
        QVERIFY(ov->isVisible());
    }

    void escape_closes_the_window_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("veil") << "veil";
        QTest::newRow("address field") << "ip";
        QTest::newRow("connect button") << "button";
        QTest::newRow("mode choice") << "mode";
    }
    void escape_closes_the_window()
    {
        QFETCH(QString, where);
        WindowRig rig;
        ControlWindow *w = rig.open(false);
        _LoginOverlay *ov = w->_login_overlay;
        QWidget *target = ov;
        if (where == "ip")
            target = ip_field(ov);
        else if (where == "button")
            target = connect_button(ov);
        else if (where == "mode")
            target = ov->dialog()->findChild<QRadioButton *>(QStringLiteral("login_mode_tcp"));
        QVERIFY(target);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QSignalSpy closed(w, &ControlWindow::closed_to_home);
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!w->isVisible());
        // The form never hid itself on the veil.
        QVERIFY(!ov->dialog()->isHidden());
    }

    void escape_with_a_refused_close_keeps_the_form()
    {
        WindowRig rig;
        ControlWindow *w = rig.open(false);
        tab_as<EditingTab>(params_tab(*w))->show_pending(true);
        _LoginOverlay *ov = w->_login_overlay;
        QLineEdit *edit = ip_field(ov)->lineEdit();
        edit->setFocus();
        QSignalSpy closed(w, &ControlWindow::closed_to_home);
        auto seen = answer_boxes({QMessageBox::Cancel});
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(seen->seen[0]->found);
        QCOMPARE(seen->seen[0]->title, QStringLiteral("Modifications non sauvegardées"));
        QCOMPARE(closed.count(), 0);
        QVERIFY(w->isVisible());
        QCOMPARE(w->_login_overlay.data(), ov);
        QVERIFY(ov->isVisible() && ov->dialog()->isVisible());
        // Typing goes on in the form.
        QTest::keyClicks(edit, QStringLiteral("x"));
        QVERIFY(edit->text().endsWith(QLatin1Char('x')));
    }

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

QTEST_MAIN(TestControlLogin)
#include "tst_control_login.moc"
