// How a control window handles a poll result: what goes to the model and
// the history, the header's texts, and that a cycle lays out nothing.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "link/app_constants.h"
#include "message_box_helper.h"
#include "control/qt_header_label.h"
#include "live/qt_dashboard.h"
#include "shell/qt_laid_out_label.h"
#include "support_session_access.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

#include <QProxyStyle>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStyleFactory>

#include <map>

using namespace dvk_obj;

namespace {

// Counts the paints each watched widget receives.
struct PaintCounter : QObject
{
    std::map<QObject *, int> seen;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++seen[o];
        return false;
    }
};

}  // namespace

class TestPollResults : public QObject
{
    Q_OBJECT

    // One window awaiting its login for the results fed directly whose
    // handling does not depend on a fresh window; each key is a row's own.
    std::unique_ptr<WindowRig> m_idle;
    WindowRig &idle_rig()
    {
        if (!m_idle) {
            m_idle = std::make_unique<WindowRig>();
            m_idle->open(false);
        }
        return *m_idle;
    }

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }
    void cleanupTestCase() { m_idle.reset(); }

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
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= dates + 3, 30000);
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
        // Looked at right after a result: a loaded machine may have queued the
        // next cycle since, which shows the light busy.
        QVERIFY(rig.wait_loaded());
        QVERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
    }

    // A cycle's new date, light and status text repaint their own places:
    // the window and its central widget below the header and the status bar
    // are not painted again.
    void a_cycle_repaints_nothing_below_the_header()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        QCoreApplication::processEvents();
        PaintCounter paints;
        QWidget *const watched[] = {rig.win.get(), rig.win->centralWidget(), rig.win->statusBar(), rig.win->_hdr_dt,
                                    rig.win->_poll_indicator};
        for (QWidget *w : watched)
            w->installEventFilter(&paints);
        const QString date_before = rig.win->_hdr_dt->text();
        const int dates = rig.count(CMD_READ, DATE_TIME);
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= dates + 3, 30000);
        QTRY_VERIFY(rig.win->_hdr_dt->text() != date_before);
        QTRY_VERIFY(paints.seen[rig.win->_hdr_dt] >= 1 && paints.seen[rig.win->_poll_indicator] >= 1);
        QCoreApplication::processEvents();
        for (QWidget *w : watched)
            w->removeEventFilter(&paints);
        QCOMPARE(paints.seen[rig.win.get()], 0);
        QCOMPARE(paints.seen[rig.win->centralWidget()], 0);
        QCOMPARE(paints.seen[rig.win->statusBar()], 0);
    }

    // The status text and the header's date, new at every cycle, are drawn by
    // their labels from a layout of their own: the style draws none of their
    // texts, so a cycle lays out only the new date once.
    void a_cycle_draws_its_texts_without_the_style()
    {
        struct TextCountingStyle : QProxyStyle
        {
            TextCountingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
            mutable std::map<const QPaintDevice *, int> drawn;
            void drawItemText(QPainter *p, const QRect &r, int flags, const QPalette &pal, bool enabled,
                              const QString &text, QPalette::ColorRole role) const override
            {
                ++drawn[p->device()];
                QProxyStyle::drawItemText(p, r, flags, pal, enabled, text, role);
            }
        };
        const QString former = QApplication::style()->name();
        auto *style = new TextCountingStyle;
        QApplication::setStyle(style);
        const auto restore = qScopeGuard([&] { QApplication::setStyle(QStyleFactory::create(former)); });
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        QCoreApplication::processEvents();
        PaintCounter paints;
        QLabel *const texts[] = {rig.win->_sb_status, rig.win->_hdr_dt};
        for (QLabel *l : texts)
            l->installEventFilter(&paints);
        style->drawn.clear();
        const auto *status = qobject_cast<LaidOutLabel *>(rig.win->_sb_status);
        const auto *light = qobject_cast<LaidOutLabel *>(rig.win->_poll_indicator);
        QVERIFY(status && light);
        const int status_layouts = status->layouts_made(), light_layouts = light->layouts_made();
        const QString date_before = rig.win->_hdr_dt->text();
        const int dates = rig.count(CMD_READ, DATE_TIME);
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= dates + 3, 30000);
        QTRY_VERIFY(rig.win->_hdr_dt->text() != date_before);
        QTRY_VERIFY(paints.seen[rig.win->_hdr_dt] >= 1 && paints.seen[rig.win->_sb_status] >= 2);
        QCoreApplication::processEvents();
        for (QLabel *l : texts)
            l->removeEventFilter(&paints);
        QCOMPARE(style->drawn[rig.win->_sb_status], 0);
        QCOMPARE(style->drawn[rig.win->_hdr_dt], 0);
        // "Actualisation…" and the light's dot are laid out once for all cycles.
        QVERIFY(status->layouts_made() <= status_layouts + 1);
        QCOMPARE(light->layouts_made(), light_layouts);
    }

    // Each cycle's changes are painted once each where they are: the light
    // and the status text twice (set and cleared), the date at each new text,
    // on a ground kept from before, so the header below it paints no more.
    // The date looks as the window would paint it without that ground.
    void a_cycle_paints_each_change_once()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        auto *date = qobject_cast<_HeaderDateLabel *>(rig.win->_hdr_dt);
        QVERIFY(date);
        // The controller's clock stands still from here on: a cycle under way
        // can bring no date but the one shown before the count starts.
        QDateTime when = rig.sim.clock().addSecs(60);
        rig.sim.set_clock(when, false);
        QTRY_VERIFY_WITH_TIMEOUT(date->text().endsWith(when.toString(QStringLiteral("HH:mm:ss"))), 30000);
        const int settled = rig.count(CMD_READ, DATE_TIME);
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= settled + 2, 30000);
        QVERIFY(rig.wait_loaded());
        QCoreApplication::processEvents();
        PaintCounter paints;
        QWidget *const header = date->parentWidget()->parentWidget();
        QWidget *const watched[] = {header, date->parentWidget(), date, rig.win->_poll_indicator,
                                    rig.win->_sb_status};
        for (QWidget *w : watched)
            w->installEventFilter(&paints);
        const int grounds = date->grounds_drawn();
        const int cycles_before = rig.count(CMD_READ, DATE_TIME);
        // Each step is one new date.
        const int steps = 3;
        for (int i = 0; i < steps; ++i) {
            when = when.addSecs(1);
            rig.sim.set_clock(when, false);
            const QString time = when.toString(QStringLiteral("HH:mm:ss"));
            QTRY_VERIFY_WITH_TIMEOUT(date->text().endsWith(time), 30000);
            // A cycle or two more on the same date.
            const int now = rig.count(CMD_READ, DATE_TIME);
            QTRY_VERIFY_WITH_TIMEOUT(rig.count(CMD_READ, DATE_TIME) >= now + 2, 30000);
            QVERIFY(rig.wait_loaded());
            QCoreApplication::processEvents();
        }
        const int cycles = rig.count(CMD_READ, DATE_TIME) - cycles_before;
        for (QWidget *w : watched)
            w->removeEventFilter(&paints);
        QCOMPARE(paints.seen[date], steps);
        QCOMPARE(date->grounds_drawn(), grounds);
        QCOMPARE(paints.seen[header], 0);
        QCOMPARE(paints.seen[date->parentWidget()], 0);
        // Set and cleared each cycle; a busy machine may paint both at once.
        QVERIFY(paints.seen[rig.win->_poll_indicator] >= 1);
        QVERIFY(paints.seen[rig.win->_poll_indicator] <= 2 * cycles);
        QVERIFY(paints.seen[rig.win->_sb_status] <= 2 * cycles);

        const QRect place(date->mapTo(header, QPoint(0, 0)), date->size());
        const QImage kept = header->grab(place).toImage();
        date->setAttribute(Qt::WA_OpaquePaintEvent, false);
        const QImage painted = header->grab(place).toImage();
        date->setAttribute(Qt::WA_OpaquePaintEvent, true);
        QCOMPARE(kept.size(), painted.size());
        QCOMPARE(kept.convertToFormat(QImage::Format_ARGB32), painted.convertToFormat(QImage::Format_ARGB32));
    }

    // The light, the status text and the dashboard's chips repaint from
    // themselves, so no paint of theirs starts from the window: the steady
    // places they sit in paint nothing per cycle, and the status text's place
    // hears of no new text's size.
    void a_cycle_repaints_its_changes_from_them()
    {
        WindowRig rig;
        rig.sim.set_drift(true, 7);
        QVERIFY(rig.open_loaded());
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        QCoreApplication::processEvents();
        auto *dash = rig.win->find_tab<AccueilTab>();
        QVERIFY(dash);
        QCOMPARE(rig.win->_tabs->currentWidget(), dash);
        std::vector<QWidget *> shown{rig.win->_poll_indicator, rig.win->_sb_status};
        for (const char *key : {"Tamb", "Tre", "Tso", "Tco", "Tco2"})
            shown.push_back(dash->chip_value(QLatin1String(key)));
        std::vector<QWidget *> places;
        for (QWidget *w : shown) {
            QVERIFY(w);
            places.push_back(w->parentWidget());
        }
        QWidget *const status_place = rig.win->_sb_status->parentWidget();
        struct Counter : QObject
        {
            std::map<std::pair<QObject *, QEvent::Type>, int> seen;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                ++seen[{o, e->type()}];
                return false;
            }
            int of(QObject *o, QEvent::Type t) const
            {
                const auto it = seen.find({o, t});
                return it == seen.end() ? 0 : it->second;
            }
        } counter;
        for (QWidget *w : shown)
            w->installEventFilter(&counter);
        for (QWidget *w : places)
            w->installEventFilter(&counter);
        const auto chips_painted = [&] {
            int n = 0;
            for (size_t i = 2; i < shown.size(); ++i)
                n += counter.of(shown[i], QEvent::Paint);
            return n;
        };
        // The drifting room changes a chip within a few cycles.
        const int cycles_before = rig.count(CMD_READ, DATE_TIME);
        QTRY_VERIFY_WITH_TIMEOUT(chips_painted() >= 2 && rig.count(CMD_READ, DATE_TIME) >= cycles_before + 3, 60000);
        QVERIFY(rig.wait_loaded());
        QCoreApplication::processEvents();
        for (QWidget *w : shown)
            w->removeEventFilter(&counter);
        for (QWidget *w : places)
            w->removeEventFilter(&counter);
        QVERIFY(counter.of(rig.win->_poll_indicator, QEvent::Paint) >= 2);
        QVERIFY(counter.of(rig.win->_sb_status, QEvent::Paint) >= 1);
        for (QWidget *w : places)
            QVERIFY2(counter.of(w, QEvent::Paint) == 0, w->parentWidget()->metaObject()->className());
        QCOMPARE(counter.of(status_place, QEvent::LayoutRequest), 0);
    }

    // A cycle's start is painted as it starts: the light and "Actualisation…"
    // are on screen even when the GUI thread is kept busy until the result
    // has come, and a result waiting in the queue does not clear the text
    // before it was ever shown.
    void a_cycle_start_is_painted_before_its_result()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        QTRY_VERIFY(indicator_drawn_in(rig.win->_poll_indicator, C_SUCCESS));
        struct Painted : QObject
        {
            QLabel *status = nullptr;
            QStringList texts;  // the status text at each of its paints
            int lamp = 0;
            QObject *lamp_widget = nullptr;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (e->type() == QEvent::Paint) {
                    if (o == status)
                        texts << status->text();
                    else if (o == lamp_widget)
                        ++lamp;
                }
                return false;
            }
        } painted;
        painted.status = rig.win->_sb_status;
        painted.lamp_widget = rig.win->_poll_indicator;
        rig.win->_sb_status->installEventFilter(&painted);
        rig.win->_poll_indicator->installEventFilter(&painted);
        ControlSession &session = ControlWindowTestAccess::session(*rig.win);
        constexpr int cycles = 3;
        int started = 0, shown = 0;
        QList<int> lamp_at_start, lamp_at_shown;
        QList<qsizetype> texts_at_start;
        const auto on_start = QObject::connect(&session, &ControlSession::cycle_queued, rig.win.get(), [&] {
            if (started == cycles)
                return;
            ++started;
            lamp_at_start << painted.lamp;
            texts_at_start << painted.texts.size();
            // Busy until the cycle's result is queued for this thread.
            QVERIFY(session.wait_cycle_end(std::chrono::seconds(10)));
        });
        const auto on_shown = QObject::connect(&session, &ControlSession::poll_shown, rig.win.get(), [&] {
            if (started > shown) {
                ++shown;
                lamp_at_shown << painted.lamp;
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(shown, cycles, 30000);
        QObject::disconnect(on_start);
        QObject::disconnect(on_shown);
        QTRY_VERIFY(painted.texts.size() > texts_at_start.last());
        rig.win->_sb_status->removeEventFilter(&painted);
        rig.win->_poll_indicator->removeEventFilter(&painted);
        for (int c = 0; c < cycles; ++c) {
            // The light of the result before, then its turn to busy.
            const int lamp_before = c == 0 ? -1 : lamp_at_shown[c - 1];
            QVERIFY2(lamp_at_start[c] >= lamp_before + 2, qPrintable(QStringLiteral("cycle %1").arg(c)));
            const qsizetype at = texts_at_start[c];
            QVERIFY2(at > 0 && painted.texts[at - 1] == QStringLiteral("Actualisation…"),
                     qPrintable(QStringLiteral("cycle %1: %2").arg(c).arg(painted.texts.join(QLatin1Char('|')))));
        }
        // Each start is cleared once its result is shown.
        QCOMPARE(painted.texts.last(), QString());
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
        // A fresh window: a half beyond a word leaves the running time as it was.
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
        WindowRig &rig = idle_rig();
        // A key of this row's own: the window's history holds the other rows'.
        const QString key = QStringLiteral("K_") + QString::fromUtf8(QTest::currentDataTag());
        const QString flag = QStringLiteral("__ai_err_%1__").arg(key);
        QVERIFY(!rig.core->_history.contains(key));
        PollUpdate u;
        u.set(key, text);
        u.set(flag, true);
        rig.win->_on_poll_result(std::nullopt, u);
        QCOMPARE(rig.win->_model->get(key), text);
        QCOMPARE(rig.win->_model->get(flag), QStringLiteral("--"));
        QVERIFY(!rig.core->_history.contains(flag));
        const HistoryBuffer h = rig.core->_history.value(key);
        QCOMPARE(h.size(), point ? 1 : 0);
        if (point)
            QCOMPARE(h.at(0)->second, value);
    }

    // The tabs take numbers and sensor flags from the model: a cycle's
    // readings go in beside its texts, also when only a flag changed.
    void readings_reach_the_model()
    {
        WindowRig &rig = idle_rig();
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
        WindowRig &rig = idle_rig();
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        ControlSession &session = ControlWindowTestAccess::session(*rig.win);
        ControlSessionTestAccess::freeze(session, QStringLiteral("Tcons"), now + 60);
        ControlSessionTestAccess::freeze(session, QStringLiteral("ModeVentil"), now - 1);
        PollUpdate u;
        u.set(QStringLiteral("Tcons"), QStringLiteral("19.0 °C"));
        u.set(QStringLiteral("ModeVentil"), QStringLiteral("AUTO"));
        rig.win->_on_poll_result(std::nullopt, u);
        QCOMPARE(rig.win->_model->get(QStringLiteral("Tcons")), QStringLiteral("--"));
        QVERIFY(!rig.core->_history.contains(QStringLiteral("Tcons")));
        QCOMPARE(rig.win->_model->get(QStringLiteral("ModeVentil")), QStringLiteral("AUTO"));
        QVERIFY(!ControlSessionTestAccess::frozen(session, QStringLiteral("ModeVentil")));
    }

    void date_badge_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("weekday") << "Mercredi 29/04/26 15:10:05"
                                 << "Mer. 29/04/26\n15:10:05";
        QTest::newRow("blanks") << "  Dimanche   01/01/25  00:00:00 "
                                << "Dim. 01/01/25\n00:00:00";
        // Split at ASCII blanks only; a no-break space stays inside its word.
        QTest::newRow("tab and no-break space") << "Lundi\t02/02/26\u00a0x\r\n10:00:00 extra"
                                                << "Lun. 02/02/26\u00a0x\n10:00:00";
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

ORVELA_TEST_MAIN(TestPollResults)
#include "tst_poll_results.moc"
