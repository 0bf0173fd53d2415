#include <QtTest>

#include "control_window_access.h"
#include "link/app_constants.h"
#include "message_box_helper.h"
#include "support_window_rig.h"

#include <QStatusBar>

using namespace dvk_obj;

namespace {

struct Req
{
    qint64 at;
    int cmd, obj, conn;
};

QList<Req> log_of(const SimController &sim)
{
    QList<Req> out;
    for (const SimRequest &r : sim.requests())
        out.append({r.at_ms, r.command, r.object, r.connector});
    return out;
}

int first_index(const QList<Req> &log, int cmd, int obj, int conn = -1, int from = 0)
{
    for (int i = from; i < log.size(); ++i)
        if (log[i].cmd == cmd && log[i].obj == obj && (conn < 0 || log[i].conn == conn))
            return i;
    return -1;
}

int last_index(const QList<Req> &log, int cmd, int obj)
{
    for (int i = log.size() - 1; i >= 0; --i)
        if (log[i].cmd == cmd && log[i].obj == obj)
            return i;
    return -1;
}

bool no_box_shown(ControlWindow *w)
{
    for (QMessageBox *b : w->findChildren<QMessageBox *>())
        if (b->isVisible())
            return false;
    return true;
}

}  // namespace

class TestControlPoll : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void requests_after_connecting_come_in_order()
    {
        WindowRig rig;
        QVERIFY(rig.connect());
        rig.win = std::make_unique<ControlWindow>(rig.core, QStringLiteral("tcp"), true);
        // Polling starts before the foreground phase reads the parameter
        // groups: when the first cycle is queued none was asked for. On a
        // loaded machine that cycle's first request may still reach the
        // controller after the first group's.
        int groups_at_first_cycle = -1, startup_reads_at_first_cycle = -1;
        QObject::connect(&ControlWindowTestAccess::session(*rig.win), &ControlSession::cycle_queued, rig.win.get(),
                         [&] {
                             if (groups_at_first_cycle >= 0)
                                 return;
                             groups_at_first_cycle = rig.count(CMD_READ, GROUP_PARAMETER);
                             startup_reads_at_first_cycle = rig.count(CMD_READ, FLASH, CONN_SN) + rig.count(CMD_READ, DESCRIPTION);
                         });
        rig.win->show();
        QVERIFY(rig.wait_loaded());
        QCOMPARE(groups_at_first_cycle, 0);
        QCOMPARE(startup_reads_at_first_cycle, 2);
        const QList<Req> log = log_of(rig.sim);
        QVERIFY(log.size() > 10);
        // Start-up read: serial number, then description.
        QCOMPARE(log[0].obj, FLASH);
        QCOMPARE(log[0].conn, 33);
        QCOMPARE(log[1].obj, DESCRIPTION);
        QCOMPARE(log[1].conn, 1);
        const int first_poll = first_index(log, CMD_READ, DATE_TIME);
        const int first_group = first_index(log, CMD_READ, GROUP_PARAMETER);
        QVERIFY(first_poll > 1);
        QVERIFY(first_group > 1);
        // Setpoints (group 0) first, then every group from 0.
        QCOMPARE(log[first_group].conn, 0);
        const int params_start = first_index(log, CMD_READ, GROUP_PARAMETER, 0, first_group + 1);
        QVERIFY(params_start > first_group);
        // Background: communication, identity, events, after the last group read.
        const int last_group = last_index(log, CMD_READ, GROUP_PARAMETER);
        const int comm = first_index(log, CMD_READ, FLASH, 13, last_group);
        const int info = first_index(log, CMD_READ, FLASH, 33, comm);
        const int events = first_index(log, CMD_COMMAND, EVENTS, 1, info);
        QVERIFY(comm > last_group);
        QVERIFY(info > comm);
        QVERIFY(events > info);

        QCOMPARE(rig.win->_hdr_sn->text(), QStringLiteral("SN: 23040117"));
        QCOMPARE(rig.win->_hdr_desc->text(), QStringLiteral("ORVELA3 Salle 101"));
        QVERIFY(!rig.load_error_box());
    }

    void next_cycle_starts_an_interval_after_the_last_one_ended()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        // Slow cycles: a periodic timer would start the next one at once.
        rig.sim.add_fault(SimFault::delay(60, sim_match(CMD_READ, GROUP_VARIABLE, 5)));
        rig.core->set_ack_timeout(0.3);
        rig.sim.clear_requests();
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= 4, 5000);
        const QList<Req> log = log_of(rig.sim);
        int checked = 0;
        for (int i = 1; i < log.size(); ++i) {
            if (log[i].obj != DATE_TIME)
                continue;
            // Every cycle reads all of its groups before the next date read.
            QVERIFY(i >= 7);
            QCOMPARE(log[i - 1].obj, GROUP_VARIABLE);
            QCOMPARE(log[i - 1].conn, 5);
            // The delayed last reply came back, and only then did the pause begin.
            QVERIFY2(log[i].at - log[i - 1].at >= 60 + WindowRig::POLL_MS - 20,
                     qPrintable(QString::number(log[i].at - log[i - 1].at)));
            ++checked;
        }
        QVERIFY(checked >= 2);
    }

    void silent_date_reads_data()
    {
        QTest::addColumn<int>("silent");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void silent_date_reads()
    {
        QFETCH(int, silent);
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        const QString before = rig.win->_model->get(QStringLiteral("AI2_reprise"));
        QVERIFY(before != QStringLiteral("--"));
        rig.sim.clear_requests();
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, DATE_TIME), silent));
        // Polling goes on past the silent reads, nothing is shown, nothing is lost.
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= silent + 2, 5000);
        QVERIFY(no_box_shown(rig.win.get()));
        QVERIFY(!awaiting_login(*rig.win));
        QVERIFY(rig.core->tcp()->is_connected());
        QCOMPARE(rig.win->_model->get(QStringLiteral("AI2_reprise")), before);
    }

    void third_silent_date_read_ends_the_connection()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        const auto former_tcp = rig.core->tcp();
        const DataModel *former_model = rig.win->_model;
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, DATE_TIME)));
        auto seen = answer_message_box(QMessageBox::Ok, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 8000);
        QCOMPARE(seen->title, QStringLiteral("Connexion perdue"));
        QCOMPARE(seen->text, QStringLiteral("Connexion perdue (erreur réseau).\nVeuillez vous reconnecter."));
        QCOMPARE(seen->icon, QMessageBox::Warning);
        // Logged out without a question: link closed, core fresh, level kept.
        QTRY_VERIFY(awaiting_login(*rig.win));
        QVERIFY(!former_tcp->is_connected());
        QVERIFY(rig.core->target_ip.isEmpty());
        QCOMPARE(rig.core->ui_access_level, 1);
        QVERIFY(rig.core->_history.isEmpty());
        QVERIFY(rig.win->_model != former_model);
        QVERIFY(!rig.win->_poll_active());
        QVERIFY(!rig.win->_closing());
        // Nothing more is sent, whatever asks for polling.
        const int sent = rig.sim.request_count();
        rig.win->_apply_tab_data(QStringLiteral("__resume__"), {});
        rig.win->_apply_tab_data(QStringLiteral("__poll_now__"), {});
        QTest::qWait(3 * WindowRig::POLL_MS);
        QCOMPARE(rig.sim.request_count(), sent);
        QVERIFY(no_box_shown(rig.win.get()));
        // A late failure of a cycle shows nothing while awaiting a login.
        rig.win->_on_poll_error_comm();
        QVERIFY(no_box_shown(rig.win.get()));
    }

    void communication_error_ends_the_connection()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // Ignored while the link is lent or the window tears a connection down.
        QVERIFY(rig.win->release_tcp_for_external());
        rig.win->_on_poll_error_comm();
        QVERIFY(rig.win->reacquire_tcp_after_external());
        QVERIFY(no_box_shown(rig.win.get()));
        QVERIFY(!awaiting_login(*rig.win));

        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);  // no question on this path
        // A real failure comes from the last cycle: no other cycle is under
        // way to turn the light green behind the box.
        QVERIFY(ControlWindowTestAccess::pause_polling(*rig.win));
        auto seen = answer_message_box(QMessageBox::Ok);
        rig.win->_on_poll_error_comm();
        QVERIFY(seen->found);
        QCOMPARE(seen->title, QStringLiteral("Erreur communication"));
        QCOMPARE(seen->text, QStringLiteral("Erreur de communication.\nVeuillez vous reconnecter."));
        QVERIFY(awaiting_login(*rig.win));
        QVERIFY(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown());
        QVERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_ERROR));
        QVERIFY(!indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
    }

    // Left polling, a window restyles and lays out nothing per cycle: the
    // status text and the header's date sit in places of steady size, the
    // indicator is repainted in its new colour rather than restyled, and what
    // the user sees stays the same.
    void a_cycle_lays_out_nothing()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        struct EventCounter : QObject
        {
            QList<QEvent::Type> types;
            int seen = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (types.contains(e->type()))
                    ++seen;
                return false;
            }
        };
        EventCounter layouts, restyles;
        layouts.types = {QEvent::LayoutRequest};
        restyles.types = {QEvent::StyleChange, QEvent::FontChange, QEvent::Polish, QEvent::LayoutRequest};
        QStatusBar *sb = rig.win->statusBar();
        QWidget *central = rig.win->centralWidget();
        for (QObject *o : {static_cast<QObject *>(sb), static_cast<QObject *>(rig.win.get()),
                           static_cast<QObject *>(central)})
            o->installEventFilter(&layouts);
        rig.win->_poll_indicator->installEventFilter(&restyles);
        const QRect conn = rig.win->_sb_conn->geometry();
        const QRect status = rig.win->_sb_status->geometry();
        const QRect date = rig.win->_hdr_dt->geometry();
        const QString date_before = rig.win->_hdr_dt->text();

        // Several cycles, each setting and clearing "Actualisation…" and
        // showing the controller's new time.
        const int dates = rig.count(CMD_READ, DATE_TIME);
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= dates + 3, 10000);
        QTRY_VERIFY(rig.win->_sb_status->text().isEmpty());
        QTRY_VERIFY(rig.win->_hdr_dt->text() != date_before);
        QCoreApplication::processEvents();
        for (QObject *o : {static_cast<QObject *>(sb), static_cast<QObject *>(rig.win.get()),
                           static_cast<QObject *>(central)})
            o->removeEventFilter(&layouts);
        rig.win->_poll_indicator->removeEventFilter(&restyles);
        QCOMPARE(layouts.seen, 0);
        QCOMPARE(restyles.seen, 0);
        QCOMPARE(rig.win->_sb_conn->geometry(), conn);
        QCOMPARE(rig.win->_sb_status->geometry(), status);
        QCOMPARE(rig.win->_hdr_dt->geometry(), date);
        QVERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
    }

    // The light keeps its glyph size in every state, and only a failure pads it.
    void indicator_pads_only_after_a_failure()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        QLabel *light = rig.win->_poll_indicator;
        QCOMPARE(light->font().pixelSize(), 16);
        const QSize ok = light->sizeHint();
        QVERIFY(ControlWindowTestAccess::pause_polling(*rig.win));  // as above
        auto seen = answer_message_box(QMessageBox::Ok);
        rig.win->_on_poll_error_comm();
        QVERIFY(seen->found);
        QVERIFY(indicator_drawn_in(light, C_ERROR));
        QCOMPARE(light->font().pixelSize(), 16);
        QCOMPARE(light->sizeHint(), ok + QSize(12, 0));
        QCoreApplication::processEvents();
        QCOMPARE(light->width(), ok.width() + 12);
    }

    void silent_group_leaves_its_keys()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        const QString ao_before = rig.win->_model->get(QStringLiteral("AO1_vanne1"));
        const QString ai_before = rig.win->_model->get(QStringLiteral("AI2_reprise"));
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, GROUP_VARIABLE, 1)));
        QVERIFY(rig.sim.set_variable(10, quint16(rig.sim.variable(10).value_or(0) + 1000)));  // AO1, group 1
        QVERIFY(rig.sim.set_variable(2, 2345));                                               // AI2, group 0
        QTRY_COMPARE_WITH_TIMEOUT(rig.win->_model->get(QStringLiteral("AI2_reprise")), QStringLiteral("23.4 °C"), 3000);
        QVERIFY(ai_before != QStringLiteral("23.4 °C"));
        QCOMPARE(rig.win->_model->get(QStringLiteral("AO1_vanne1")), ao_before);
        QVERIFY(rig.win->_hdr_dt->text().contains(QLatin1Char('\n')));
        QVERIFY(rig.core->_history.value(QStringLiteral("AI2_reprise")).size() > 0);
    }

    void pause_stops_and_poll_now_waits_for_resume()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        rig.win->_apply_tab_data(QStringLiteral("__pause_poll__"), {});
        QTest::qWait(WindowRig::POLL_MS);  // a cycle under way may end
        const int dates = rig.count(CMD_READ, DATE_TIME);
        rig.win->_apply_tab_data(QStringLiteral("__poll_now__"), {});
        QTest::qWait(3 * WindowRig::POLL_MS);
        QCOMPARE(rig.count(CMD_READ, DATE_TIME), dates);
        rig.win->_apply_tab_data(QStringLiteral("__resume__"), {});
        QTRY_VERIFY(rig.count(CMD_READ, DATE_TIME) > dates);
    }

    // The result handling, fed directly with what a cycle gives.
    void uptime_data()
    {
        QTest::addColumn<QString>("lsb");
        QTest::addColumn<QString>("msb");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative low half") << "-1 s"
                                           << "0 s"
                                           << "18h 12min";
        QTest::newRow("days") << "0 s"
                              << "2 s"
                              << "1j 12h 24min";
        QTest::newRow("under a minute") << "59 s"
                                        << "0 s"
                                        << "0min";
        QTest::newRow("largest words") << "65535 s"
                                       << "65535 s"
                                       << "49710j 6h 28min";
        // Wider than a word (a controller never sends it): no running time rather than an overflow.
        QTest::newRow("half beyond a word") << "1 s"
                                            << "99999999999999 s"
                                            << "--";
    }
    void uptime()
    {
        QFETCH(QString, lsb);
        QFETCH(QString, msb);
        QFETCH(QString, text);
        WindowRig rig;
        rig.open(false);
        PollUpdate u;
        u.set(QStringLiteral("StartTimeLSB"), lsb);
        u.set(QStringLiteral("StartTimeMSB"), msb);
        rig.win->_on_poll_result(QStringLiteral("Mercredi 29/04/26 15:10:05"), u);
        QCOMPARE(rig.win->_model->get(QStringLiteral("UPTIME")), text);
        QCOMPARE(rig.win->_hdr_dt->text(), QStringLiteral("Mer. 29/04/26\n15:10:05"));
        QCOMPARE(rig.win->_model->get(QStringLiteral("DATETIME")), QStringLiteral("Mercredi 29/04/26 15:10:05"));

        // One half alone keeps the former text.
        PollUpdate half;
        half.set(QStringLiteral("StartTimeLSB"), QStringLiteral("5 s"));
        rig.win->_on_poll_result(std::nullopt, half);
        QCOMPARE(rig.win->_model->get(QStringLiteral("UPTIME")), text);
    }

    void history_points_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("point");
        QTest::addColumn<double>("value");
        QTest::newRow("OUVERT") << "OUVERT" << true << 1.0;
        QTest::newRow("FERMÉ") << "FERMÉ" << true << 0.0;
        QTest::newRow("occupé lower case") << "Occupé" << true << 1.0;
        QTest::newRow("comma") << "21,5 °C" << true << 21.5;
        QTest::newRow("map value") << "Val:7" << true << 7.0;
        QTest::newRow("negative") << "-3.5 K" << true << -3.5;
        QTest::newRow("HORS-GEL") << "HORS-GEL" << false << 0.0;
        QTest::newRow("RAS") << "RAS" << false << 0.0;
    }
    void history_points()
    {
        QFETCH(QString, text);
        QFETCH(bool, point);
        QFETCH(double, value);
        WindowRig rig;
        rig.open(false);
        PollUpdate u;
        u.set(QStringLiteral("K"), text);
        u.set(QStringLiteral("__ai_err_K__"), true);
        rig.win->_on_poll_result(std::nullopt, u);
        QCOMPARE(rig.win->_model->get(QStringLiteral("K")), text);
        QCOMPARE(rig.win->_model->get(QStringLiteral("__ai_err_K__")), QStringLiteral("--"));
        QVERIFY(!rig.core->_history.contains(QStringLiteral("__ai_err_K__")));
        const HistoryBuffer h = rig.core->_history.value(QStringLiteral("K"));
        QCOMPARE(h.size(), point ? 1 : 0);
        if (point)
            QCOMPARE(h.at(0)->second, value);
    }

    // The tabs take numbers and sensor flags from the model: a cycle's
    // readings go in beside its texts, also when only a flag changed.
    void readings_reach_the_model()
    {
        WindowRig rig;
        rig.open(false);
        PollUpdate u;
        u.set(QStringLiteral("AI1_CO2"), QStringLiteral("Erreur mesure"));
        u.set(QStringLiteral("__ai_err_AI1_CO2__"), true);
        u.set(QStringLiteral("AO1_vanne1"), QStringLiteral("7.5 V"));
        rig.win->_on_poll_result(std::nullopt, u);
        DataModel *model = rig.win->_model;
        QVERIFY(model->reading(QStringLiteral("AI1_CO2")).sensor_error);
        QVERIFY(!model->reading(QStringLiteral("AI1_CO2")).number);
        QCOMPARE(model->reading(QStringLiteral("AO1_vanne1")).number, std::optional<double>(7.5));

        PollUpdate v;
        v.set(QStringLiteral("AI1_CO2"), QStringLiteral("Erreur mesure"));
        v.set(QStringLiteral("__ai_err_AI1_CO2__"), false);
        rig.win->_on_poll_result(std::nullopt, v);
        QVERIFY(!model->reading(QStringLiteral("AI1_CO2")).sensor_error);
    }

    void frozen_keys_wait_for_their_time()
    {
        WindowRig rig;
        rig.open(false);
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        {
            std::lock_guard<std::mutex> g(rig.win->link()->freeze_lock);
            rig.win->link()->freeze_until.insert(QStringLiteral("Tcons"), now + 60);
            rig.win->link()->freeze_until.insert(QStringLiteral("ModeVentil"), now - 1);
        }
        PollUpdate u;
        u.set(QStringLiteral("Tcons"), QStringLiteral("19.0 °C"));
        u.set(QStringLiteral("ModeVentil"), QStringLiteral("AUTO"));
        rig.win->_on_poll_result(std::nullopt, u);
        QCOMPARE(rig.win->_model->get(QStringLiteral("Tcons")), QStringLiteral("--"));
        QVERIFY(!rig.core->_history.contains(QStringLiteral("Tcons")));
        QCOMPARE(rig.win->_model->get(QStringLiteral("ModeVentil")), QStringLiteral("AUTO"));
        std::lock_guard<std::mutex> g(rig.win->link()->freeze_lock);
        QVERIFY(!rig.win->link()->freeze_until.contains(QStringLiteral("ModeVentil")));
    }

    void date_badge_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("weekday") << "Mercredi 29/04/26 15:10:05"
                                 << "Mer. 29/04/26\n15:10:05";
        QTest::newRow("blanks") << "  Dimanche   01/01/25  00:00:00 "
                                << "Dim. 01/01/25\n00:00:00";
        QTest::newRow("unknown first word") << "Xday 01/01/25 00:00:00"
                                            << "Xday 01/01/25\n00:00:00";
        QTest::newRow("two parts") << "29/04/26 15:10:05"
                                   << "29/04/26 15:10:05";
        QTest::newRow("empty") << ""
                               << "";
    }
    void date_badge()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(ControlWindow::_format_dt_badge(in), out);
    }
};

QTEST_MAIN(TestControlPoll)
#include "tst_control_poll.moc"
