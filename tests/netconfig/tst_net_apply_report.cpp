// The configuration tool's apply as a user meets it, over simulated
// controllers: what a replace writes of a reference whose lines repeat or
// clash, a controller whose read before a merge stays incomplete, and a run
// stopped or closed half-way; each told in the run's final box.

#include "folder_test_main.h"
#include "configfile/config_texts.h"
#include "link/number_format.h"
#include "netconfig/net_config_select.h"
#include "netconfig/qt_network_config_tool.h"

#include "dvk_codes.h"
#include "grab_folder.h"
#include "message_box_helper.h"
#include "sim_fault_metatype.h"
#include "support_sim_fleet.h"
#include "test_addresses.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// Named, not anonymous: the folder's test files share one unit in a unity build.
namespace apply_report {

const QString CONFLICT = QStringLiteral("  Transition 07:00 ignorée : Conflit de transition (un même jour ne peut pas "
                                        "avoir deux modes différents à la même heure)");

std::array<SimSlot, SimController::TIMETABLE_SLOTS> slots_of(const QList<SimSlot> &list)
{
    std::array<SimSlot, SimController::TIMETABLE_SLOTS> t{};
    for (int i = 0; i < list.size(); ++i)
        t[size_t(i)] = list[i];
    return t;
}

QStringList timetable_texts(const SimController &c)
{
    QStringList out;
    for (const SimSlot &s : c.timetable())
        if (s.days != 0 && s.mode >= 1 && s.mode <= 3)
            out << _fmt_transition(ScheduleTransition{s.days, qint64(s.time), s.mode});
    return out;
}

SimCalendarException sim_exception(int day, int month, int mode)
{
    SimCalendarException e;
    e.start_day = quint8(day), e.start_month = quint8(month), e.start_year = 30;
    e.end_day = quint8(day), e.end_month = quint8(month), e.end_year = 30, e.end_hour = 23, e.end_min = 59;
    e.mode = quint8(mode);
    return e;
}

QString ex_line(int day, int month, int mode)
{
    return QStringLiteral("EX | start=%1/%2/30 00:00 | end=%1/%2/30 23:59 | mode=%3\n")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(mode);
}

QString tr_line(int days, int time_sec, int mode)
{
    return QStringLiteral("TR | days_mask=%1 | time_sec=%2 | mode=%3\n").arg(days, 3, 10, QLatin1Char('0')).arg(time_sec).arg(mode);
}

int stores(const SimController &c)
{
    return c.count_requests(SimMatch{CMD_WRITE, OBJ_STORE, std::nullopt});
}

// Controllers on a block of their own, the tool window over them, and the
// reference files it loads.
struct Bench
{
    SimFleet fleet;
    QList<SimController *> sims;
    QStringList ips;
    std::unique_ptr<NetworkConfigToolWindow> w;
    QTemporaryDir dir;

    bool start(const QString &block, int n)
    {
        QList<ScannedDevice> devices;
        for (int i = 1; i <= n; ++i) {
            ips << test_ip(QStringLiteral("%1.%2").arg(block).arg(i));
            sims << &fleet.add(ips.last(), quint32(i));
            ScannedDevice d;
            d.ip = ips.last();
            d.sn = QStringLiteral("0000000%1").arg(i);
            devices << d;
        }
        w = std::make_unique<NetworkConfigToolWindow>(devices);
        w->show();
        return fleet.ok() && QTest::qWaitForWindowExposed(w.get());
    }

    QString head(int i) const { return ips[i] + QStringLiteral("  [SN 0000000%1] :\n").arg(i + 1); }

    // Loads the reference with every line ticked, merging both lists when asked.
    bool load(const QString &text, bool merge = false)
    {
        const QString path = dir.filePath(QStringLiteral("reference.txt"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
            return false;
        f.close();
        w->_ask_open_name = [path](const QString &, const QString &, const QString &) { return path; };
        auto seen = answer_modal([merge](QWidget *m) {
            auto *d = qobject_cast<_ImportSelectDialog *>(m);
            if (!d)
                return false;
            if (merge) {
                if (d->sched_merge_button())
                    d->sched_merge_button()->click();
                if (d->cal_merge_button())
                    d->cal_merge_button()->click();
            }
            QTest::mouseClick(d->ok_button(), Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(w->_btn_load, Qt::LeftButton);
        return seen->answered && w->_reference;
    }

    bool start_apply()
    {
        auto yes = answer_message_box(QMessageBox::Yes);
        QTest::mouseClick(w->_btn_apply, Qt::LeftButton);
        return yes->answered && w->apply_running();
    }
};

// The run's last box, looked at (NETCONFIG_GRAB) and closed with its OK.
std::shared_ptr<ModalSeen> watch_last_box(const QString &picture)
{
    return watch_modal(
        [picture](QWidget *m) {
            auto *box = static_cast<QMessageBox *>(m);
            if (qEnvironmentVariableIsSet("NETCONFIG_GRAB") && !picture.isEmpty())
                box->grab().save(grab_path(picture));
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            if (!ok)
                return false;
            QTest::mouseClick(ok, Qt::LeftButton);
            return true;
        },
        true, 90000);
}

void wait_idle(const NetworkConfigToolWindow &w)
{
    QTRY_VERIFY_WITH_TIMEOUT(!w.apply_running(), 60000);
}

class TestNetApplyReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replace_writes_by_the_program_rules_data();
    void replace_writes_by_the_program_rules();
    void incomplete_read_is_not_written_data();
    void incomplete_read_is_not_written();
    void stop_or_close_names_what_it_left_data();
    void stop_or_close_names_what_it_left();
};

// A replace writes each line once, refuses a second mode for a day at one
// time before anything is erased, and names each refused line once for the
// run; a controller that got a refused line is not counted configured.
void TestNetApplyReport::replace_writes_by_the_program_rules_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("program");
    QTest::addColumn<int>("exceptions");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("report");
    const QString lines = QStringLiteral("[SECTION:PROGRAMME_HORAIRE]\n");
    QTest::newRow("a transition twice")
        << lines + tr_line(31, 25200, 3) + tr_line(96, 30000, 1) + tr_line(31, 25200, 3)
        << QStringList{"LuMaMeJeVe  07:00  Confort", "SaDi  08:20  Hors-gel"} << 0
        << "2 appareil(s) configuré(s) avec succès.\n0 erreur(s)." << QString();
    QTest::newRow("same days and time, another mode")
        << lines + tr_line(31, 25200, 3) + tr_line(31, 25200, 1) << QStringList{"LuMaMeJeVe  07:00  Confort"} << 0
        << "0 appareil(s) configuré(s) avec succès.\n2 erreur(s)."
        << "Lignes de la référence refusées, écrites sur aucun appareil :\n" + CONFLICT;
    QTest::newRow("another mode on one of the days")
        << lines + tr_line(31, 25200, 3) + tr_line(1, 25200, 2) + tr_line(96, 25200, 2)
        << QStringList{"LuMaMeJeVe  07:00  Confort", "SaDi  07:00  Eco"} << 0
        << "0 appareil(s) configuré(s) avec succès.\n2 erreur(s)."
        << "Lignes de la référence refusées, écrites sur aucun appareil :\n" + CONFLICT;
    QTest::newRow("an exception twice")
        << "[SECTION:CALENDRIER]\n" + ex_line(10, 6, 2) + ex_line(10, 6, 2) + ex_line(11, 6, 2)
        << QStringList{"LuMaMeJeVe  05:33  Eco"} << 2 << "2 appareil(s) configuré(s) avec succès.\n0 erreur(s)."
        << QString();
}

void TestNetApplyReport::replace_writes_by_the_program_rules()
{
    QFETCH(QString, reference);
    QFETCH(QStringList, program);
    QFETCH(int, exceptions);
    QFETCH(QString, counts);
    QFETCH(QString, report);
    Bench b;
    QVERIFY(b.start(QStringLiteral("60"), 2));
    for (SimController *c : b.sims) {
        c->set_timetable(slots_of({SimSlot{31, 20000, 2}}));
        c->set_calendar({sim_exception(1, 3, 1)});
    }
    QVERIFY(b.load(QStringLiteral("# CONFIG_FORMAT_VERSION : 1\n") + reference));
    QVERIFY(b.start_apply());
    auto last = watch_last_box(QStringLiteral("netconfig_apply_refused_%1.png").arg(QTest::currentDataTag()));
    wait_idle(*b.w);
    QTRY_VERIFY(last->found);
    QCOMPARE(last->title, QStringLiteral("Application terminée"));
    QCOMPARE(last->text, counts);
    QCOMPARE(last->informative, report);
    for (SimController *c : b.sims) {
        QCOMPARE(timetable_texts(*c), program);
        if (exceptions > 0)
            QCOMPARE(c->calendar().size(), exceptions);
        QCOMPARE(stores(*c), 1);
    }
}

// A part whose read before a merge misses an answer (silent, or late past
// its time-out) is neither erased nor written; the box names the part and
// the controller, which is not counted configured. The other part, and the
// other controller, are written.
void TestNetApplyReport::incomplete_read_is_not_written_data()
{
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<QString>("note");
    const QString sched = QStringLiteral("  Programme horaire non lu en entier : ni effacé ni écrit.");
    const QString cal = QStringLiteral("  Calendrier non lu en entier : ni effacé ni écrit.");
    QTest::newRow("slot silent") << SimFault::silence(SimMatch{CMD_READ, OBJ_TIMETABLE, 2}) << sched;
    // Its reply comes well after the time-out, while later slots are read.
    QTest::newRow("slot late") << SimFault::delay(1000, SimMatch{CMD_READ, OBJ_TIMETABLE, 2}, 1) << sched;
    QTest::newRow("calendar count silent") << SimFault::silence(SimMatch{CMD_READ, 21, 0}) << cal;
    QTest::newRow("exception silent") << SimFault::silence(SimMatch{CMD_READ, OBJ_CALENDAR, 1}) << cal;
}

void TestNetApplyReport::incomplete_read_is_not_written()
{
    QFETCH(SimFault, fault);
    QFETCH(QString, note);
    Bench b;
    QVERIFY(b.start(QStringLiteral("61"), 2));
    const QList<SimSlot> held = {SimSlot{31, 20000, 2}, SimSlot{31, 30000, 1}, SimSlot{31, 40000, 3}};
    const QList<SimCalendarException> held_cal = {sim_exception(1, 3, 1), sim_exception(2, 3, 2)};
    for (SimController *c : b.sims) {
        c->set_timetable(slots_of(held));
        c->set_calendar(held_cal);
    }
    b.sims[0]->add_fault(fault);
    QVERIFY(b.load(QStringLiteral("[SECTION:PROGRAMME_HORAIRE]\n") + tr_line(64, 5000, 1)
                       + QStringLiteral("[SECTION:CALENDRIER]\n") + ex_line(8, 5, 3),
                   true));
    QVERIFY(b.start_apply());
    auto last = watch_last_box(QStringLiteral("netconfig_apply_unread.png"));
    wait_idle(*b.w);
    QTRY_VERIFY(last->found);
    QCOMPARE(last->text, QStringLiteral("1 appareil(s) configuré(s) avec succès.\n1 erreur(s)."));
    QCOMPARE(last->informative, b.head(0) + note);
    QCOMPARE(b.w->_table->item(0, netcfg::_COL_DIFF)->text(), QStringLiteral("✗"));
    QCOMPARE(b.w->_table->item(1, netcfg::_COL_DIFF)->text(), QStringLiteral("✓"));

    const bool sched_unread = note.startsWith(QStringLiteral("  Programme"));
    SimController &a = *b.sims[0];
    // The unread part is as it was; the other one took the file's entry.
    QCOMPARE(timetable_texts(a).size(), sched_unread ? 3 : 4);
    QCOMPARE(a.calendar().size(), sched_unread ? 3 : 2);
    if (!sched_unread) {
        QCOMPARE(int(a.calendar()[0].start_day), 1);
        QCOMPARE(int(a.calendar()[1].start_day), 2);
    }
    QCOMPARE(stores(a), 1);
    QCOMPARE(timetable_texts(*b.sims[1]).size(), 4);
    QCOMPARE(b.sims[1]->calendar().size(), 3);
}

// "Arrêter" or "Fermer" while the controllers are rewriting their time
// program: each one is named with what it was sent, and that its working
// memory differs from its flash, which keeps the old configuration.
void TestNetApplyReport::stop_or_close_names_what_it_left_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("Arrêter") << false;
    QTest::newRow("Fermer") << true;
}

void TestNetApplyReport::stop_or_close_names_what_it_left()
{
    QFETCH(bool, close);
    const ParamRow &scaled = scaled_row();
    Bench b;
    QVERIFY(b.start(QStringLiteral("62"), 2));
    const std::optional<quint16> old = b.sims[0]->flash_parameter(scaled.conn);
    QVERIFY(old);
    double shown = *scaled.min + 2;
    if (quint16(std::nearbyint(shown * 10)) == *old)
        shown += 1;
    const auto raw = quint16(std::nearbyint(shown * 10));
    QString text = QStringLiteral("[SECTION:PARAMETRES]\n%1 | %2 °C\n[SECTION:PROGRAMME_HORAIRE]\n")
                       .arg(scaled.code, format_fixed(shown, 1));
    for (int i = 1; i <= 10; ++i)
        text += tr_line(31, 3000 * i, 2);
    text += QStringLiteral("[SECTION:CALENDRIER]\n") + ex_line(8, 5, 3);
    for (SimController *c : b.sims) {
        c->set_timetable(slots_of({SimSlot{96, 20000, 2}}));
        c->set_calendar({sim_exception(1, 3, 1)});
        QCOMPARE(c->flash_parameter(scaled.conn), old);
        // The first slot's reply stays back, and with it every later reply.
        c->add_fault(SimFault::hold(SimMatch{CMD_COMMAND, OBJ_TIMETABLE, 1}, 1));
    }
    QVERIFY(b.load(text));
    QVERIFY(b.start_apply());
    for (SimController *c : b.sims)
        QTRY_VERIFY_WITH_TIMEOUT(c->count_requests(SimMatch{CMD_COMMAND, OBJ_TIMETABLE, 1}) >= 1, 30000);

    auto last = watch_last_box(close ? QStringLiteral("netconfig_apply_closed.png")
                                     : QStringLiteral("netconfig_apply_stopped.png"));
    QTest::mouseClick(close ? b.w->_btn_close : b.w->_btn_apply, Qt::LeftButton);
    if (close) {
        QVERIFY(last->found);  // said before the window went
        QVERIFY(!b.w->isVisible());
    }
    QTRY_VERIFY_WITH_TIMEOUT(last->found, 60000);

    // When the run outlived the close's wait, its end is still told later.
    const bool ended = last->title == QStringLiteral("Application terminée");
    if (!ended) {
        QVERIFY(close);
        QCOMPARE(last->title, QStringLiteral("Application interrompue"));
        auto late = answer_message_box(QMessageBox::Ok, 60000);
        wait_idle(*b.w);
        QTRY_VERIFY(late->found);
    }
    wait_idle(*b.w);
    if (ended)
        QCOMPARE(last->text, QStringLiteral("0 appareil(s) configuré(s) avec succès.\n2 erreur(s)."));
    QVERIFY2(last->informative.startsWith(
                 QStringLiteral("⚠ 2 appareil(s) laissé(s) à moitié écrit(s), sans sauvegarde en flash :\n\n")),
             qPrintable(last->informative));
    const QString left = QStringLiteral("  Arrêté en cours d'écriture : 1 paramètre(s) sur 1 envoyé(s), programme "
                                        "horaire effacé, 0 transition(s) sur 10 confirmée(s).\n  Rien n'est "
                                        "sauvegardé : sa mémoire de travail diffère de sa flash, qui garde "
                                        "l'ancienne configuration.");
    const QString cut = QStringLiteral("  Écriture interrompue par la fermeture : sa mémoire de travail peut différer "
                                       "de sa flash, qui garde l'ancienne configuration.");
    for (int i = 0; i < 2; ++i)
        QVERIFY2(last->informative.contains(b.head(i) + (ended ? left : cut)), qPrintable(last->informative));

    for (SimController *c : b.sims) {
        // New parameter and erased program in working memory, the old ones in flash.
        QCOMPARE(c->parameter(scaled.conn), std::optional<quint16>(raw));
        QCOMPARE(c->flash_parameter(scaled.conn), old);
        QVERIFY(!timetable_texts(*c).contains(QStringLiteral("SaDi  05:33  Eco")));
        QCOMPARE(c->calendar().size(), 1);
        QCOMPARE(stores(*c), 0);
    }
}

}  // namespace apply_report

ORVELA_TEST_MAIN(apply_report::TestNetApplyReport)
#include "tst_net_apply_report.moc"
