// The inputs/outputs tab: model texts in, badges, bars, gauges, switches and
// sliders out; the forcing and regulation writes against the simulated
// controller, with the questions declined and the writes left unanswered.

#include "folder_test_main.h"
#include "exchange_tap.h"
#include "link/data_model.h"
#include "link/dvk_frame.h"
#include "link/qt_workers.h"
#include "live/qt_dashboard_widgets.h"
#include "live/qt_peripheriques.h"
#include "message_box_helper.h"
#include "shell/qt_styles.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"
#include "grab_folder.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {

// Drives the inputs/outputs tab from both ends: texts and readings set on a DataModel must show in
// its widgets, and clicks on those widgets must reach a simulated controller as write requests.
// Each test builds its own PeriphRig; the display tests leave it unconnected, while the forcing,
// regulation and radio tests check the connection first. Answers to message boxes are prepared
// before the action that opens them. The later tests silence or hold the controller's reply, then
// compare the widgets with the state kept by the simulator.
constexpr int OBJ_PERIPHERAL = 3;
// The regulation command is a write to connector 40 of this object; the digital, analogue and
// radio commands are writes to connectors of the object above.
constexpr int OBJ_VARIABLE = 9;

// The tab on a model, talking to a simulated controller on loopback.
struct PeriphRig
{
    // The order of these members matters. The server is built on the simulator, and the tab is
    // given the addresses of the core and the model, so each is declared after what it uses and
    // destroyed before it.
    SimController sim;
    SimTcpServer server{sim};
    AppCore core;
    DataModel model;
    std::unique_ptr<PeripheriquesTab> tab;

    // Without a connection, or when the server cannot start, connected stays false. Tests that
    // write therefore check it before anything else, so a failed setup is not mistaken for a
    // missing write.
    explicit PeriphRig(bool connect = true, bool ble_card = false)
    {
        // Port 0 asks the system for a free port, so parallel runs do not collide; the port really
        // taken is read from the server for the connect.
        if (connect && server.start(QStringLiteral("127.0.0.1"), 0)) {
            core.set_target_ip(QStringLiteral("127.0.0.1"));
            // Room for a sanitizer build on a loaded machine.
            core.set_ack_timeout(0.5);
            connected = core.tcp()->connect(core.target_ip, server.port());
        }
        tab = std::make_unique<PeripheriquesTab>(&core, &model, nullptr, nullptr, ble_card);
        tab->reset_display();
        // The tests click widgets at their centre and compare positions, which needs a tab that is
        // laid out and visible.
        tab->resize(1100, 800);
        tab->show();
    }
    bool connected = false;

    // Values written to a connector of an object, in the order received.
    QList<int> writes(int object, int conn) const
    {
        // The result keeps repeated writes, so comparing it with a one-element list also proves
        // that the command was not sent twice.
        QList<int> out;
        // The value is decoded from two bytes, low byte first, so shorter payloads are skipped:
        // 0xB8 0x0B gives 0x0BB8, which is 3000. The quint8 casts keep a byte above 0x7F from
        // turning negative where char is signed.
        for (const SimRequest &r : sim.requests())
            if (r.valid && r.command == dvk::CMD_WRITE && r.object == object && r.connector == conn
                && r.payload.size() >= 2)
                out << (quint8(r.payload[0]) | quint8(r.payload[1]) << 8);
        return out;
    }
    // Connectors of every output and variable write, in order.
    QList<QPair<int, int>> write_order() const
    {
        // Unlike writes(), this looks at no payload and filters on no object, so comparing the
        // whole list also shows that nothing else was written.
        QList<QPair<int, int>> out;
        for (const SimRequest &r : sim.requests())
            if (r.valid && r.command == dvk::CMD_WRITE)
                out << qMakePair(r.object, r.connector);
        return out;
    }
    // A widget's own change can be checked right after the click, but the write it causes travels
    // over the link and has to be waited for.
    void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
};

// The whole style sheet is compared, so the kind must be one that badge_style knows by the same
// word as the tab uses: "on", "off" or "warn" in these tests.
bool has_look(const QLabel *badge, const char *kind) { return badge->styleSheet() == badge_style(QString::fromLatin1(kind)); }

// The radio test card's buttons and status line.
struct BleCard
{
    QPushButton *start = nullptr;
    QPushButton *stop = nullptr;
    QLabel *status = nullptr;

    // Pointers stay null for what is not found, so the caller has to check them before use.
    explicit BleCard(QFrame *card)
    {
        // Whatever button is not "Lancer test" is taken as the stop button. This holds while the
        // card has two buttons; a third one could overwrite stop.
        for (QPushButton *b : card->findChildren<QPushButton *>())
            (b->text() == QLatin1String("Lancer test") ? start : stop) = b;
        // The status text changes during a test, so the label is recognised by its style sheet.
        // Another label with the same style would be picked in its place if it came later.
        for (QLabel *l : card->findChildren<QLabel *>())
            if (l->styleSheet() == STYLE_LBL_BLE_STATUS)
                status = l;
    }
};

}  // namespace

// Qt Test runs the private slots as tests and calls the slot with the _data suffix first to fill
// the rows. No test relies on another one having run, since the rig is local to each of them.
class TestPeripheriques : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layout_follows_tables();
    void digital_texts_data();
    void digital_texts();
    void analogue_inputs_data();
    void analogue_inputs();
    void analogue_outputs_data();
    void analogue_outputs();
    void analogue_numbers_follow_the_readings();
    void sliders_follow_outputs_read_before_the_regulation_data();
    void sliders_follow_outputs_read_before_the_regulation();
    void reset_puts_everything_back();

    void forcing_a_digital_output();
    void forcing_declined_writes_nothing();
    void analogue_output_apply();
    void regulation_stop_and_restart();
    void unanswered_writes_return_to_controller_state_data();
    void unanswered_writes_return_to_controller_state();
    void held_replies_show_what_the_controller_holds_data();
    void held_replies_show_what_the_controller_holds();
    void ble_test_card();
    void ble_test_reply_held_data();
    void ble_test_reply_held();
};

void TestPeripheriques::layout_follows_tables()
{
    PeriphRig r(false);
    // The accessors are asked by key; passing the key as the message makes a failure name the
    // missing widget.
    for (const char *k : {"AI1_soufflage", "AI1_CO2", "AI2_reprise", "AI3_changeover"})
        QVERIFY2(r.tab->ai_value(QString::fromLatin1(k)), k);
    for (const char *k : {"DI1_porte", "DI2_fenetre", "DI3_pompe", "DI4_defauts"})
        QVERIFY2(r.tab->di_badge(QString::fromLatin1(k)), k);
    // The digital outputs come from the tab's own table, so a row added there is covered here
    // without a change, unlike the keys spelled out in the other loops.
    for (const PollRow &row : DO_CONFIG)
        QVERIFY(r.tab->do_switch(row.name));
    for (const char *k : {"AO1_vanne1", "AO2_vanne2", "AO3_ventil", "AO4_volet"}) {
        QVERIFY2(r.tab->ao_gauge(QString::fromLatin1(k)), k);
        QCOMPARE(r.tab->ao_gauge(QString::fromLatin1(k))->unit(), QStringLiteral("V"));
    }
    QCOMPARE(r.tab->ao_gauge(QStringLiteral("AO4_volet"))->color(), QColor(QStringLiteral("#1D9E75")));
    // The colour lookup must also answer for a name that is none of the outputs above.
    QCOMPARE(PeripheriquesTab::card_color(QStringLiteral("Autre")), QStringLiteral("#0D88D3"));
    // Without the flag there is no radio test card.
    QVERIFY(!r.tab->_ble_card);
    QVERIFY(!r.tab->_ble_sec);
    // The AI cards sit side by side, left to right in table order.
    QVERIFY(r.tab->ai_value(QStringLiteral("AI1_soufflage"))->mapTo(r.tab.get(), QPoint()).x()
            < r.tab->ai_value(QStringLiteral("AI1_CO2"))->mapTo(r.tab.get(), QPoint()).x());
    // The DI column left of the DO column.
    QVERIFY(r.tab->di_badge(QStringLiteral("DI1_porte"))->mapTo(r.tab.get(), QPoint()).x()
            < r.tab->do_badge(QStringLiteral("DO1_batElec"))->mapTo(r.tab.get(), QPoint()).x());
    // This fills the tab with a mix of states for the picture saved below. Nothing compares the
    // picture, so these values are not checked here.
    r.model.set_many(DataUpdates{{QStringLiteral("EtatRegul"), QStringLiteral("ON")},
                                 {QStringLiteral("DO3_ventilMV"), QStringLiteral("ON")},
                                 {QStringLiteral("DI2_fenetre"), QStringLiteral("Actif")},
                                 {QStringLiteral("DI1_porte"), QStringLiteral("Inactif")},
                                 {QStringLiteral("AI1_soufflage"), QStringLiteral("18.5 °C")},
                                 {QStringLiteral("AI1_CO2"), QStringLiteral("650 ppm")},
                                 {QStringLiteral("AO1_vanne1"), QStringLiteral("6.5 %")}});
    // Pending layout and paint events are handled before the grab, so the picture shows the new
    // values.
    QCoreApplication::processEvents();
    r.tab->grab().save(grab_path(QStringLiteral("iotab_tab.png")));
}

// Outputs, inputs and the regulation read the same words differently. An output badge is reduced
// to ON or OFF, while input and regulation badges repeat the text. The switch_on column has no
// effect on rows whose key has no switch.
void TestPeripheriques::digital_texts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("switch_on");

    QTest::newRow("do on") << "DO1_batElec"
                           << "ON"
                           << "ON"
                           << "on" << true;
    // Spaces around the text are ignored, and "1" is shown as ON for an output; the "di one" and
    // "regul one" rows keep the "1" as it came.
    QTest::newRow("do one padded") << "DO2_ventilPV"
                                   << " 1 "
                                   << "ON"
                                   << "on" << true;
    QTest::newRow("do off") << "DO3_ventilMV"
                            << "OFF"
                            << "OFF"
                            << "off" << false;
    // A text that is neither a known on word nor "1" counts as off for an output, even though it
    // contains a number.
    QTest::newRow("do raw value") << "DO1_batElec"
                                  << "Val:7"
                                  << "OFF"
                                  << "off" << false;
    // An active input is something to notice, so it takes the "warn" look, and the inactive one
    // below takes "on". The looks are therefore not the same as for outputs.
    QTest::newRow("di active") << "DI1_porte"
                               << "Actif"
                               << "Actif"
                               << "warn" << false;
    QTest::newRow("di one") << "DI2_fenetre"
                            << "1"
                            << "1"
                            << "warn" << false;
    QTest::newRow("di inactive") << "DI3_pompe"
                                 << "Inactif"
                                 << "Inactif"
                                 << "on" << false;
    // An unknown text on an input is shown unchanged and looks like an inactive input, not like an
    // "off" one.
    QTest::newRow("di raw value") << "DI4_defauts"
                                  << "Val:3"
                                  << "Val:3"
                                  << "on" << false;
    QTest::newRow("regul on") << "EtatRegul"
                              << "ON"
                              << "ON"
                              << "on" << true;
    QTest::newRow("regul one") << "EtatRegul"
                               << "1"
                               << "1"
                               << "on" << true;
    // Running for the forcing question, but not "on" for the badge.
    QTest::newRow("regul marche") << "EtatRegul"
                                  << "Marche"
                                  << "Marche"
                                  << "off" << false;
    QTest::newRow("regul raw value") << "EtatRegul"
                                     << "Val:5"
                                     << "Val:5"
                                     << "off" << false;
}

void TestPeripheriques::digital_texts()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, badge);
    QFETCH(QString, look);
    QFETCH(bool, switch_on);
    PeriphRig r(false);
    // The regulation key is tested first, then the DI prefix; what remains is treated as a digital
    // output, so a new kind of key needs its own branch here.
    QLabel *b = key == QLatin1String("EtatRegul")     ? r.tab->regul_badge()
                : key.startsWith(QLatin1String("DI")) ? r.tab->di_badge(key)
                                                      : r.tab->do_badge(key);
    // The input keys go through do_switch as well; the checks on sw below let a key without a
    // switch pass.
    ToggleSwitch *sw = key == QLatin1String("EtatRegul") ? r.tab->regul_switch() : r.tab->do_switch(key);
    // The opposite state first, so a binding that never moves shows.
    if (sw)
        sw->setOn(!switch_on, false);
    // The spy starts after the switch was put in the opposite state, so it counts only what the
    // model update causes. A switch moved by the model must not report a toggle, because that is
    // what a user's click reports.
    std::unique_ptr<QSignalSpy> toggles;
    if (sw)
        toggles = std::make_unique<QSignalSpy>(sw, &ToggleSwitch::toggled);

    // The checks follow without any wait, so the model has to reach the tab within this call.
    r.model.set(key, text);
    QCOMPARE(b->text(), badge);
    QVERIFY2(has_look(b, look.toLatin1().constData()), qPrintable(b->styleSheet()));
    if (sw) {
        QCOMPARE(sw->isOn(), switch_on);
        QCOMPARE(toggles->count(), 0);
    }
}

void TestPeripheriques::analogue_inputs_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bar");

    QTest::newRow("co2 fills") << "AI1_CO2"
                               << "1500 ppm" << 100;
    // On a scale of 0 to 1000 ppm, 455 is 45.5 percent, and the bar takes the whole part, 45,
    // without rounding up.
    QTest::newRow("co2 half") << "AI1_CO2"
                              << "455 ppm" << 45;
    // A value beyond the scale must be brought to its end first. QProgressBar ignores a value
    // outside its range, so the bar would otherwise stay at the 33 set by the test.
    QTest::newRow("cold empties") << "AI1_soufflage"
                                  << "-12.0 °C" << 0;
    QTest::newRow("hot fills") << "AI2_reprise"
                               << "45.0 °C" << 100;
    // A scale from -5 to 40 °C fits this row: 21.5 lies 26.5 above the bottom of a span of 45,
    // which is 58.9 percent, cut to 58. The row below fits it too, with 22.5 / 45 giving 50.
    QTest::newRow("21.5 C rounded down") << "AI2_reprise"
                                         << "21.5 °C" << 58;
    QTest::newRow("comma decimal") << "AI3_changeover"
                                   << "17,5 °C" << 50;
    // A text without a number leaves the bar where it was (33 below).
    QTest::newRow("measure error") << "AI1_soufflage"
                                   << "Erreur mesure" << 33;
    QTest::newRow("placeholder") << "AI1_CO2"
                                 << "--" << 33;
}

void TestPeripheriques::analogue_inputs()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, bar);
    PeriphRig r(false);
    // No row with a readable number expects 33, so a bar that did not follow its text shows up,
    // and so does one that was reset by a text without a number.
    r.tab->ai_bar(key)->setValue(33);
    r.model.set(key, text);
    // The label repeats the text exactly, including a decimal comma or an error message; only the
    // bar depends on the number.
    QCOMPARE(r.tab->ai_value(key)->text(), text);
    QCOMPARE(r.tab->ai_bar(key)->value(), bar);
}

// An output text runs from 0 to 10, and the gauge and the slider show ten times its number.
// Whatever unit the text carries, the gauge and the label show volts.
void TestPeripheriques::analogue_outputs_data()
{
    QTest::addColumn<QString>("regul");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("gauge");
    QTest::addColumn<QString>("gauge_text");
    QTest::addColumn<QString>("volts");
    QTest::addColumn<int>("slider");

    QTest::newRow("full running") << "ON"
                                  << "10.0 %" << 100.0 << "10.0V"
                                  << "10.0 V" << 100;
    // 6.54 gives a gauge of 65.4, both texts keep one decimal, and the slider, which holds whole
    // steps, stands at 65.
    QTest::newRow("running rounds") << "Actif"
                                    << "6.54 %" << 65.4 << "6.5V"
                                    << "6.5 V" << 65;
    // The gauge and the slider are held at 100, and the gauge's own text at 10.0V, but the volts
    // label still shows the 12.0 that was reported.
    QTest::newRow("over range held") << "1"
                                     << "12.0" << 100.0 << "10.0V"
                                     << "12.0 V" << 100;
    // Stopped: the slider keeps where the user put it (40 below).
    QTest::newRow("stopped keeps slider") << "OFF"
                                          << "7.5 %" << 75.0 << "7.5V"
                                          << "7.5 V" << 40;
    // The regulation text contains a digit but is no running word, so the slider is left alone as
    // when stopped.
    QTest::newRow("raw regul keeps slider") << "Val:5"
                                            << "2.0 %" << 20.0 << "2.0V"
                                            << "2.0 V" << 40;
}

void TestPeripheriques::analogue_outputs()
{
    QFETCH(QString, regul);
    QFETCH(QString, text);
    QFETCH(double, gauge);
    QFETCH(QString, gauge_text);
    QFETCH(QString, volts);
    QFETCH(int, slider);
    PeriphRig r(false);
    const QString key = QStringLiteral("AO1_vanne1");
    // The regulation state has to be known before the output arrives, since it decides whether the
    // slider follows.
    r.model.set(QStringLiteral("EtatRegul"), regul);
    // The slider is placed before the spy exists, so this move is not counted below.
    r.tab->ao_slider(key)->setValue(40);
    QSignalSpy moves(r.tab->ao_slider(key), &QSlider::valueChanged);
    r.model.set(key, text);
    // The gauge value comes from floating-point arithmetic, such as 6.54 times ten, so it is
    // compared with a tolerance.
    QVERIFY(qAbs(r.tab->ao_gauge(key)->value() - gauge) < 1e-9);
    QCOMPARE(r.tab->ao_gauge(key)->display_text(), gauge_text);
    QCOMPARE(r.tab->ao_volt(key)->text(), volts);
    QCOMPARE(r.tab->ao_slider(key)->value(), slider);
    // This holds in the running rows too, where the slider really leaves 40: a move made by the
    // model must not look like one made by the user.
    QCOMPARE(moves.count(), 0);
}

// The bars, gauges and sliders take the number the value came with (the
// poll's reading), not one parsed from the text; the text is shown as it is.
void TestPeripheriques::analogue_numbers_follow_the_readings()
{
    PeriphRig r(false);
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("ON"));
    // Text and reading disagree so that the source of the number shows: 1500 parsed from the text
    // would fill the bar, while the reading of 450 puts it at 45.
    r.model.set(QStringLiteral("AI1_CO2"), QStringLiteral("1500 ppm"), PollReading{450.0, false});
    QCOMPARE(r.tab->ai_value(QStringLiteral("AI1_CO2"))->text(), QStringLiteral("1500 ppm"));
    QCOMPARE(r.tab->ai_bar(QStringLiteral("AI1_CO2"))->value(), 45);

    const QString ao = QStringLiteral("AO2_vanne2");
    // For an output even the volts label follows the reading: 2.5 gives "2.5 V" and a slider at
    // 25, and the 9.0 of the text appears nowhere.
    r.model.set(ao, QStringLiteral("9.0 V"), PollReading{2.5, false});
    QCOMPARE(r.tab->ao_gauge(ao)->display_text(), QStringLiteral("2.5V"));
    QCOMPARE(r.tab->ao_volt(ao)->text(), QStringLiteral("2.5 V"));
    QCOMPARE(r.tab->ao_slider(ao)->value(), 25);

    // A reading without a number leaves the bar where it was.
    r.model.set(QStringLiteral("AI1_CO2"), QStringLiteral("Erreur mesure"), PollReading{std::nullopt, true});
    QCOMPARE(r.tab->ai_bar(QStringLiteral("AI1_CO2"))->value(), 45);
}

// A load reads the outputs before the regulation state: once it runs, every
// slider takes its output's value, without reporting a move; stopped, they stay.
void TestPeripheriques::sliders_follow_outputs_read_before_the_regulation_data()
{
    QTest::addColumn<QString>("regul");
    // One slider value per output, in the order of the keys in the test.
    QTest::addColumn<QList<int>>("sliders");
    QTest::newRow("running") << "ON" << QList<int>{66, 30, 99, 0};
    // The regulation counts as running for "MARCHE" as it does for "ON", although the digital rows
    // show that a badge treats the two kinds of word differently.
    QTest::newRow("running, other word") << "MARCHE" << QList<int>{66, 30, 99, 0};
    // The rig resets the tab when it is built, so sliders that do not follow stay at 0.
    QTest::newRow("stopped") << "OFF" << QList<int>{0, 0, 0, 0};
}

void TestPeripheriques::sliders_follow_outputs_read_before_the_regulation()
{
    QFETCH(QString, regul);
    QFETCH(QList<int>, sliders);
    PeriphRig r(false);
    const QStringList keys{"AO1_vanne1", "AO2_vanne2", "AO3_ventil", "AO4_volet"};
    const QStringList texts{"6.6 V", "3.0 V", "9.9 V", "0.0 V"};
    for (int i = 0; i < keys.size(); ++i)
        r.model.set(keys[i], texts[i]);
    // A QSignalSpy is a QObject and cannot be copied into a list, hence the shared pointers. The
    // spies start once the outputs are in, so they count only moves caused by the regulation
    // state.
    QList<std::shared_ptr<QSignalSpy>> moves;
    for (const QString &k : keys)
        moves << std::make_shared<QSignalSpy>(r.tab->ao_slider(k), &QSlider::valueChanged);
    // No output is sent again after this, so the tab has to take the slider values from what it
    // already received: 6.6 V gives 66.
    r.model.set(QStringLiteral("EtatRegul"), regul);
    for (int i = 0; i < keys.size(); ++i) {
        QCOMPARE(r.tab->ao_slider(keys[i])->value(), sliders[i]);
        QCOMPARE(moves[i]->count(), 0);
    }
}

void TestPeripheriques::reset_puts_everything_back()
{
    PeriphRig r(false);
    r.model.set_many(DataUpdates{{QStringLiteral("EtatRegul"), QStringLiteral("ON")},
                                 {QStringLiteral("DO1_batElec"), QStringLiteral("ON")},
                                 {QStringLiteral("DI1_porte"), QStringLiteral("Actif")},
                                 {QStringLiteral("AI1_CO2"), QStringLiteral("800 ppm")},
                                 {QStringLiteral("AO3_ventil"), QStringLiteral("5.0 %")}});
    // This makes sure that the switch was on before the reset; otherwise the checks below would
    // also pass on a tab that had never shown anything.
    QVERIFY(r.tab->do_switch(QStringLiteral("DO1_batElec"))->isOn());
    QSignalSpy toggles(r.tab->do_switch(QStringLiteral("DO1_batElec")), &ToggleSwitch::toggled);
    QSignalSpy moves(r.tab->ao_slider(QStringLiteral("AO3_ventil")), &QSlider::valueChanged);

    r.tab->reset_display();
    QCOMPARE(r.tab->regul_badge()->text(), QStringLiteral("--"));
    QVERIFY(has_look(r.tab->regul_badge(), "off"));
    QVERIFY(!r.tab->regul_switch()->isOn());
    QCOMPARE(r.tab->do_badge(QStringLiteral("DO1_batElec"))->text(), QStringLiteral("--"));
    QVERIFY(!r.tab->do_switch(QStringLiteral("DO1_batElec"))->isOn());
    QCOMPARE(r.tab->di_badge(QStringLiteral("DI1_porte"))->text(), QStringLiteral("--"));
    // An input that is not known yet takes the "off" look, whereas one read as "Inactif" takes
    // "on", so the two can be told apart.
    QVERIFY(has_look(r.tab->di_badge(QStringLiteral("DI1_porte")), "off"));
    QCOMPARE(r.tab->ai_value(QStringLiteral("AI1_CO2"))->text(), QStringLiteral("--"));
    QCOMPARE(r.tab->ai_bar(QStringLiteral("AI1_CO2"))->value(), 0);
    QCOMPARE(r.tab->ao_slider(QStringLiteral("AO3_ventil"))->value(), 0);
    QCOMPARE(r.tab->ao_volt(QStringLiteral("AO3_ventil"))->text(), QStringLiteral("0.0 V"));
    QCOMPARE(r.tab->ao_gauge(QStringLiteral("AO3_ventil"))->display_text(), QStringLiteral("0.0V"));
    // The reset moves the switch and the slider without their signals. A reported toggle here
    // would be indistinguishable from a user forcing the output.
    QCOMPARE(toggles.count(), 0);
    QCOMPARE(moves.count(), 0);

    // Re-attached to a new model, the former one no longer reaches the tab.
    DataModel next;
    r.tab->set_model(&next);
    r.model.set(QStringLiteral("DO1_batElec"), QStringLiteral("ON"));
    QVERIFY(!r.tab->do_switch(QStringLiteral("DO1_batElec"))->isOn());
    next.set(QStringLiteral("DO1_batElec"), QStringLiteral("ON"));
    QVERIFY(r.tab->do_switch(QStringLiteral("DO1_batElec"))->isOn());
}

void TestPeripheriques::forcing_a_digital_output()
{
    PeriphRig r;
    QVERIFY(r.connected);
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("OFF"));
    r.model.set(QStringLiteral("DO1_batElec"), QStringLiteral("OFF"));
    ToggleSwitch *sw = r.tab->do_switch(QStringLiteral("DO1_batElec"));

    // Regulation stopped: no question, the write goes out at once.
    r.click(sw);
    QVERIFY(sw->isOn());
    // The write is sent over the link, so it is waited for. Digital output 1 is connector 1, and
    // on is written as 1.
    QTRY_COMPARE(r.writes(OBJ_PERIPHERAL, 1), QList<int>{1});

    // Regulation running: the question first; Yes writes.
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("Marche"));
    // The answer is prepared before the click because a modal box can hold up the code that opened
    // it until somebody closes it.
    auto seen = answer_message_box(QMessageBox::Yes);
    r.click(r.tab->do_switch(QStringLiteral("DO6_vanne2")));
    QTRY_VERIFY(seen->answered);
    QCOMPARE(seen->title, QStringLiteral("Régulation active"));
    QCOMPARE(seen->text, QStringLiteral("La régulation est actuellement active.\n\nLe pilotage manuel d'une sortie "
                                        "numérique va\ndésactiver automatiquement la régulation.\nIl faudra la "
                                        "réactiver manuellement.\n\nContinuer ?"));
    QTRY_COMPARE(r.writes(OBJ_PERIPHERAL, 6), QList<int>{1});
    // Forcing writes nothing to the regulation itself.
    QCOMPARE(r.writes(OBJ_VARIABLE, 40), QList<int>{});
}

void TestPeripheriques::forcing_declined_writes_nothing()
{
    PeriphRig r;
    QVERIFY(r.connected);
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("ON"));
    r.model.set(QStringLiteral("DO2_ventilPV"), QStringLiteral("OFF"));
    ToggleSwitch *sw = r.tab->do_switch(QStringLiteral("DO2_ventilPV"));
    // The spy is placed before the click so that it would also see a second toggle when the switch
    // goes back.
    QSignalSpy toggles(sw, &ToggleSwitch::toggled);

    auto seen = answer_message_box(QMessageBox::No);
    r.click(sw);
    QTRY_VERIFY(seen->answered);
    // The click has already turned the switch on; after the refusal the tab has to turn it back by
    // itself, possibly a moment after the box has closed.
    QTRY_VERIFY(!sw->isOn());
    QCOMPARE(toggles.count(), 1);  // the click only, not the way back

    // Declined "Appliquer": nothing written, the slider stays moved.
    QSlider *slider = r.tab->ao_slider(QStringLiteral("AO2_vanne2"));
    // Moving the slider by itself changes only the volts label, 57 giving 5.7 V; the write waits
    // for the "Appliquer" button.
    slider->setValue(57);
    QCOMPARE(r.tab->ao_volt(QStringLiteral("AO2_vanne2"))->text(), QStringLiteral("5.7 V"));
    auto seen_ao = answer_message_box(QMessageBox::No);
    r.click(r.tab->ao_apply(QStringLiteral("AO2_vanne2")));
    QVERIFY(seen_ao->answered);
    QVERIFY(seen_ao->text.contains(QStringLiteral("d'une sortie analogique va")));
    QCOMPARE(slider->value(), 57);

    // Then an accepted write: it is the only one the controller saw.
    auto yes = answer_message_box(QMessageBox::Yes);
    r.click(r.tab->do_switch(QStringLiteral("DO5_vanne1")));
    QTRY_VERIFY(yes->answered);
    QTRY_COMPARE(r.writes(OBJ_PERIPHERAL, 5), QList<int>{1});
    // A write that must not happen cannot be waited for. The accepted one serves as a marker: by
    // the time it has arrived, an earlier declined write would be in the list as well.
    QCOMPARE(r.write_order(), (QList<QPair<int, int>>{{OBJ_PERIPHERAL, 5}}));
}

void TestPeripheriques::analogue_output_apply()
{
    PeriphRig r;
    QVERIFY(r.connected);
    // With the regulation stopped, the button writes without a question, so no answer is prepared
    // in this test.
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("OFF"));
    QSlider *slider = r.tab->ao_slider(QStringLiteral("AO4_volet"));
    slider->setFocus();
    slider->setValue(0);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_PageUp);  // 10 a step
    QCOMPARE(slider->value(), 30);
    QCOMPARE(r.tab->ao_volt(QStringLiteral("AO4_volet"))->text(), QStringLiteral("3.0 V"));
    r.click(r.tab->ao_apply(QStringLiteral("AO4_volet")));
    // One slider step is written as 100: 30 steps show 3.0 V and go out as 3000. The analogue
    // outputs follow the digital ones on the same object, with AO1 to AO4 on connectors 7 to 10.
    QTRY_COMPARE(r.writes(OBJ_PERIPHERAL, 10), QList<int>{3000});

    slider->setValue(100);
    r.click(r.tab->ao_apply(QStringLiteral("AO4_volet")));
    // Both writes are expected in order, which also shows that applying again sends exactly one
    // more. The end of the slider, 100, goes out as 10000.
    QTRY_COMPARE(r.writes(OBJ_PERIPHERAL, 10), (QList<int>{3000, 10000}));
}

void TestPeripheriques::regulation_stop_and_restart()
{
    PeriphRig r;
    QVERIFY(r.connected);
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("ON"));
    ToggleSwitch *sw = r.tab->regul_switch();
    // The model has to put the switch on first, since the click below is read as a stop only from
    // that state.
    QVERIFY(sw->isOn());

    // Declined stop: the switch back on, nothing written.
    auto no = answer_message_box(QMessageBox::No);
    r.click(sw);
    QTRY_VERIFY(no->answered);
    QCOMPARE(no->title, QStringLiteral("Désactiver la régulation"));
    QCOMPARE(no->text, QStringLiteral("Êtes-vous sûr de vouloir désactiver la régulation ?"));
    QTRY_VERIFY(sw->isOn());

    auto yes = answer_message_box(QMessageBox::Yes);
    r.click(sw);
    QTRY_VERIFY(yes->answered);
    QTRY_COMPARE(r.writes(OBJ_VARIABLE, 40), QList<int>{0});
    // Stopping writes the regulation alone; no output is touched, unlike at the restart.
    QCOMPARE(r.write_order().size(), 1);

    // Restart: no question; every analogue output to 0 in table order, even
    // those already at 0, then the regulation. Digital outputs untouched.
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("OFF"));
    // The stop's write is dropped from the record, so the order and the timing below start with
    // the restart.
    r.sim.clear_requests();
    // This watches for a box that must not come, and its found flag is checked at the end. If one
    // did come, it would be closed with No rather than block the test.
    auto none = answer_message_box(QMessageBox::No, 500);
    r.click(sw);
    // The regulation is written last, so once this value is there the four outputs have been
    // written too and can be compared without waiting.
    QTRY_COMPARE(r.writes(OBJ_VARIABLE, 40), QList<int>{1});
    QCOMPARE(r.write_order(), (QList<QPair<int, int>>{{OBJ_PERIPHERAL, 7},
                                                      {OBJ_PERIPHERAL, 8},
                                                      {OBJ_PERIPHERAL, 9},
                                                      {OBJ_PERIPHERAL, 10},
                                                      {OBJ_VARIABLE, 40}}));
    for (int conn = 7; conn <= 10; ++conn)
        QCOMPARE(r.writes(OBJ_PERIPHERAL, conn), QList<int>{0});
    // The pauses: 3 × 20 ms after the first three writes, then 20 + 100 ms.
    const QList<SimRequest> reqs = r.sim.requests();
    // The pauses add up to 60 + 120 = 180 ms between the first and last request; the limit of 170
    // leaves 10 ms for timers and timestamps that are slightly off.
    QVERIFY(reqs.last().at_ms - reqs.first().at_ms >= 170);
    QVERIFY(!none->found);
}

// The connector also selects the action in the test: 1 clicks the digital switch, 7 applies the
// analogue output, and any other value restarts the regulation.
void TestPeripheriques::unanswered_writes_return_to_controller_state_data()
{
    QTest::addColumn<int>("object");
    QTest::addColumn<int>("conn");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");  // what was read back

    QTest::newRow("digital output") << OBJ_PERIPHERAL << 1 << "Erreur pilotage"
                                    << "Sortie DO1_batElec : pas de réponse du device."
                                    << "État relu sur le contrôleur : OFF (commande non prise en compte).";
    QTest::newRow("analogue output") << OBJ_PERIPHERAL << 7 << "Erreur pilotage"
                                     << "Sortie AO1_vanne1 : pas de réponse du device."
                                     << "État relu sur le contrôleur : 2.0 % (commande non prise en compte).";
    QTest::newRow("regulation restart") << OBJ_VARIABLE << 40 << "Erreur"
                                        << "Relance régulation : pas de réponse."
                                        << "État relu sur le contrôleur : OFF (commande non prise en compte).";
}

void TestPeripheriques::unanswered_writes_return_to_controller_state()
{
    QFETCH(int, object);
    QFETCH(int, conn);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    PeriphRig r;
    QVERIFY(r.connected);
    r.model.set(QStringLiteral("EtatRegul"), QStringLiteral("OFF"));
    r.model.set(QStringLiteral("DO1_batElec"), QStringLiteral("OFF"));
    r.model.set(QStringLiteral("AO1_vanne1"), QStringLiteral("2.0 %"));
    // What the controller holds: the same.
    r.sim.set_variable(40, 0);
    // The read back uses other numbers than the writes: variable 4 holds the state of DO1_batElec,
    // written through connector 1, and variable 10 that of AO1_vanne1, written through connector
    // 7.
    r.sim.set_variable(4, 0);
    // The analogue state is held in thousandths, so 2000 is read back as "2.0 %".
    r.sim.set_variable(10, 2000);
    // The fault matches only the write. The command is neither done nor answered, while the read
    // that follows still gets its reply and finds the old state.
    r.sim.add_fault(SimFault::silence({int(dvk::CMD_WRITE), object, conn}));

    auto seen = watch_modal(
        [conn](QWidget *w) {
            w->grab().save(grab_path(QStringLiteral("iotab_unanswered_%1.png").arg(conn)));
            // The cast holds only for a message box, so no other kind of modal window may reach
            // this callback. Pressing Ok lets the tab continue after the warning.
            QTest::mouseClick(static_cast<QMessageBox *>(w)->button(QMessageBox::Ok), Qt::LeftButton);
            return true;
        },
        true, 10000);
    if (conn == 1) {
        r.click(r.tab->do_switch(QStringLiteral("DO1_batElec")));
        // Until the outcome is known the switch shows what the user asked for; it goes back only
        // after the read.
        QVERIFY(r.tab->do_switch(QStringLiteral("DO1_batElec"))->isOn());
    } else if (conn == 7) {
        // 80 is far from the reported 2.0, so the return to 20 checked at the end cannot be
        // missed.
        r.tab->ao_slider(QStringLiteral("AO1_vanne1"))->setValue(80);
        r.click(r.tab->ao_apply(QStringLiteral("AO1_vanne1")));
    } else {
        r.click(r.tab->regul_switch());
        QVERIFY(r.tab->regul_switch()->isOn());
    }
    // The box comes only after the reply has timed out and the state has been read back, so the
    // wait is far longer than the 0.5 s timeout.
    QTRY_VERIFY_WITH_TIMEOUT(seen->answered, 10000);
    QCOMPARE(seen->title, title);
    QCOMPARE(seen->text, message);
    QCOMPARE(seen->informative, informative);
    QCOMPARE(seen->icon, QMessageBox::Warning);
    // Back to what the controller last reported, at once: the model sends
    // nothing while its text stays the same.
    QVERIFY(!r.tab->do_switch(QStringLiteral("DO1_batElec"))->isOn());
    QCOMPARE(r.tab->do_badge(QStringLiteral("DO1_batElec"))->text(), QStringLiteral("OFF"));
    QVERIFY(!r.tab->regul_switch()->isOn());
    if (conn == 7) {
        // With the regulation stopped a slider normally keeps the user's position. After a write
        // that was not done it is put back all the same, from 80 to the 20 that stands for 2.0.
        QCOMPARE(r.tab->ao_slider(QStringLiteral("AO1_vanne1"))->value(), 20);
        QCOMPARE(r.tab->ao_volt(QStringLiteral("AO1_vanne1"))->text(), QStringLiteral("2.0 V"));
    }
}

// The controller does the forcing or the regulation command and holds its
// reply until the row lets it go. Whatever the moment, the tab ends on what
// the controller holds and never calls the command unanswered.
void TestPeripheriques::held_replies_show_what_the_controller_holds_data()
{
    QTest::addColumn<QString>("writer");  // "digital", "analogue", "restart", "stop"
    QTest::addColumn<int>("at");          // ReleaseAt
    // The first word selects the action in the test and the second names the row. Four writers
    // with three release moments give twelve rows.
    const QList<QPair<const char *, const char *>> writers{{"digital", "digital output"},
                                                           {"analogue", "analogue output"},
                                                           {"restart", "regulation restart"},
                                                           {"stop", "regulation stop"}};
    for (const auto &[writer, name] : writers)
        for (const ReleaseAt at : {ReleaseAt::BeforeTimeout, ReleaseAt::BeforeNext, ReleaseAt::AfterNext})
            QTest::addRow("%s, %s", name, release_name(at)) << QString::fromLatin1(writer) << int(at);
}

void TestPeripheriques::held_replies_show_what_the_controller_holds()
{
    QFETCH(QString, writer);
    QFETCH(int, at);
    const ReleaseAt when = ReleaseAt(at);
    PeriphRig r;
    QVERIFY(r.connected);
    // The tap is put on the exchanges of the open connection, so it is installed after the connect
    // and before the reply to be held is chosen.
    auto tap = ExchangeTap::install(r.core, r.core.tcp());
    // Long enough for the reply released at once to come in time.
    if (when == ReleaseAt::BeforeTimeout)
        r.core.set_ack_timeout(5.0);
    // The stop starts from a running regulation and the other writers from a stopped one, so the
    // command really changes something and the other writers meet no question.
    const bool stop = writer == QLatin1String("stop");
    r.sim.set_variable(40, stop ? 1 : 0);
    r.sim.set_variable(4, 0);
    r.sim.set_variable(10, 2000);
    r.model.set(QStringLiteral("EtatRegul"), stop ? QStringLiteral("ON") : QStringLiteral("OFF"));
    r.model.set(QStringLiteral("DO1_batElec"), QStringLiteral("OFF"));
    r.model.set(QStringLiteral("AO1_vanne1"), QStringLiteral("2.0 %"));

    // The match starts as the digital output, and the other writers replace its connector or the
    // whole of it. It must name the write that the click below causes, or no reply would be held.
    SimMatch match{int(dvk::CMD_WRITE), OBJ_PERIPHERAL, 1};
    if (writer == QLatin1String("analogue"))
        match.connector = 7;
    else if (writer != QLatin1String("digital"))
        match = SimMatch{int(dvk::CMD_WRITE), OBJ_VARIABLE, 40};
    hold_reply(*tap, r.sim, match, when);
    // The stop's question, then no box at all.
    auto question = answer_message_box(QMessageBox::Yes, 5000);
    if (writer == QLatin1String("digital")) {
        r.click(r.tab->do_switch(QStringLiteral("DO1_batElec")));
    } else if (writer == QLatin1String("analogue")) {
        r.tab->ao_slider(QStringLiteral("AO1_vanne1"))->setValue(80);
        r.click(r.tab->ao_apply(QStringLiteral("AO1_vanne1")));
    } else {
        r.click(r.tab->regul_switch());
        // The question has to be answered before the next watcher is set up, or it would be taken
        // for the failure box that must not appear.
        if (stop)
            QTRY_VERIFY(question->answered);
    }
    auto warning = answer_message_box(QMessageBox::Ok, 20000);
    // The result is kept and checked last, so that a wrong display or an unexpected box is
    // reported first.
    const bool reached = release_reply(*tap, r.sim, match, when);

    if (writer == QLatin1String("digital")) {
        // The simulator carries the command out although its reply is held, which is why the new
        // state can be seen here whatever the release moment.
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.variable(4), std::optional<quint16>(1), 10000);
        // Settled: a reply, or the read back.
        QTRY_COMPARE_WITH_TIMEOUT(r.model.get(QStringLiteral("DO1_batElec")) == QStringLiteral("ON")
                                      || when == ReleaseAt::BeforeTimeout,
                                  true, 20000);
        QVERIFY(r.tab->do_switch(QStringLiteral("DO1_batElec"))->isOn());
    } else if (writer == QLatin1String("analogue")) {
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.variable(10), std::optional<quint16>(8000), 10000);
        // A reply in time confirms the command by itself, and the model may still hold its former
        // text. Only the two later moments wait for the model: 80 steps are written as 8000 and
        // read back as "8.0 %".
        QTRY_COMPARE_WITH_TIMEOUT(r.model.get(QStringLiteral("AO1_vanne1")) == QStringLiteral("8.0 %")
                                      || when == ReleaseAt::BeforeTimeout,
                                  true, 20000);
        QCOMPARE(r.tab->ao_slider(QStringLiteral("AO1_vanne1"))->value(), 80);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.variable(40), std::optional<quint16>(stop ? 0 : 1), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(r.model.get(QStringLiteral("EtatRegul")) == (stop ? QStringLiteral("OFF") : QStringLiteral("ON"))
                                      || when == ReleaseAt::BeforeTimeout,
                                  true, 20000);
        // The switch must end on the commanded state, off after a stop and on after a restart,
        // even when the reply came too late to be counted.
        QCOMPARE(r.tab->regul_switch()->isOn(), !stop);
    }
    // Settled, and nothing was said about a failure.
    QTRY_VERIFY_WITH_TIMEOUT(tap->watched_ended(), 20000);
    // A failure box could still open just after the exchange has ended, so a little more time
    // passes before its absence is checked.
    QTest::qWait(200);
    QVERIFY2(!warning->found, qPrintable(warning->title + QLatin1Char(' ') + warning->text));
    QVERIFY(reached);
}

void TestPeripheriques::ble_test_card()
{
    // The second argument adds the radio test card, which the other rigs leave out.
    PeriphRig r(true, true);
    QVERIFY(r.connected);
    QVERIFY(r.tab->_ble_card);
    QCOMPARE(r.tab->_ble_sec->text(), QStringLiteral("BLUETOOTH — TEST RF"));
    auto *combo = r.tab->_ble_card->findChild<QComboBox *>();
    // One entry per channel, 0 to 39, so the list index is the channel number and index 38 selects
    // channel 38.
    QCOMPARE(combo->count(), 40);
    QCOMPARE(combo->itemText(5), QStringLiteral("Ch  5 — 2412 MHz"));
    QCOMPARE(combo->itemText(38), QStringLiteral("Ch 38 — 2426 MHz (ADV)"));
    combo->setCurrentIndex(38);
    const auto buttons = r.tab->_ble_card->findChildren<QPushButton *>();
    QPushButton *start = nullptr, *stop = nullptr;
    for (QPushButton *b : buttons)
        (b->text() == QLatin1String("Lancer test") ? start : stop) = b;
    QVERIFY(start && stop);
    auto radios = r.tab->_ble_card->findChildren<QRadioButton *>();
    for (QRadioButton *b : radios)
        if (b->text() == QLatin1String("Ext."))
            r.click(b);
    r.click(start);
    // The channel sits in the low bits: 38 is 0x26, so the whole word is 0xC026, the value that
    // appears again after the stop.
    QTRY_COMPARE(r.writes(OBJ_PERIPHERAL, 24), QList<int>{0x8000 | 0x4000 | 38});
    QLabel *status = nullptr;
    for (QLabel *l : r.tab->_ble_card->findChildren<QLabel *>())
        if (l->styleSheet() == STYLE_LBL_BLE_STATUS)
            status = l;
    QVERIFY(status);
    QTRY_COMPARE(status->text(), QStringLiteral("Test actif — Ch 38 (2426 MHz, ant. ext)"));
    r.click(stop);
    QTRY_COMPARE(status->text(), QStringLiteral("Mode test désactivé"));
    // The stop writes a word of 0 to the same connector, so the list holds the start and the stop,
    // each sent once.
    QCOMPARE(r.writes(OBJ_PERIPHERAL, 24), (QList<int>{0xC026, 0}));
    QLabel *state = nullptr;
    for (QLabel *l : r.tab->_ble_card->findChildren<QLabel *>())
        if (l->styleSheet() == STYLE_LBL_BLE_STATE)
            state = l;
    QVERIFY(state);
    // Starting and stopping the test changed only the status line. This second label belongs to
    // the model and moves only when EtatBLE arrives.
    QCOMPARE(state->text(), QStringLiteral("--"));
    r.model.set(QStringLiteral("EtatBLE"), QStringLiteral("Test RF"));
    QCOMPARE(state->text(), QStringLiteral("Test RF"));
}

// The controller does the radio test command and holds its reply until the
// row lets it go, or never, or drops the command: the status line ends on
// what the controller holds and a failure is told only when it was found
// not done.
void TestPeripheriques::ble_test_reply_held_data()
{
    QTest::addColumn<bool>("start");      // "Lancer test", else "Arrêter" after a test was started
    QTest::addColumn<int>("at");          // ReleaseAt; -1 never; -2 the command dropped, not done
    QTest::addColumn<quint16>("held");    // the test word on the controller afterwards
    QTest::addColumn<QString>("status");  // the status line afterwards
    QTest::addColumn<QString>("text");    // the box ("Erreur"), empty: none
    QTest::addColumn<QString>("informative");

    const quint16 test_word = 0x8000 | 0x4000 | 38;
    const QString active = QStringLiteral("Test actif — Ch 38 (2426 MHz, ant. ext)");
    const QString off = QStringLiteral("Mode test désactivé");
    const QString unread = QStringLiteral("La relecture n'a pas répondu non plus : la commande a peut-être été "
                                          "exécutée.");
    // Both commands go through the same five cases: three release moments, a reply that never
    // comes and a command that is dropped.
    for (const bool start : {true, false}) {
        const char *name = start ? "start" : "stop";
        // This is the word the controller holds once the command has been done. For a dropped
        // command the row uses the opposite one, the state from before.
        const quint16 done = start ? test_word : 0;
        for (const ReleaseAt at : {ReleaseAt::BeforeTimeout, ReleaseAt::BeforeNext, ReleaseAt::AfterNext})
            QTest::addRow("%s, %s", name, release_name(at))
                << start << int(at) << done << (start ? active : off) << QString() << QString();
        // The command was done, so the controller holds the new word, but neither the reply nor
        // the read back says so. The status line stays empty and the box says that the command may
        // have been carried out.
        QTest::addRow("%s, no reply ever", name)
            << start << -1 << done << QString()
            << (start ? QStringLiteral("Lancement du mode test BLE : pas de réponse.")
                      : QStringLiteral("Arrêt du mode test BLE : pas de réponse."))
            << unread;
        // The read back works here and finds the former state, so the status line shows that state
        // and the box can say that the command was not done.
        QTest::addRow("%s, not done", name)
            << start << -2 << (start ? quint16(0) : test_word) << (start ? off : active)
            << (start ? QStringLiteral("Impossible de lancer le mode test BLE (pas de réponse).")
                      : QStringLiteral("Impossible d'arrêter le mode test BLE (pas de réponse)."))
            << QStringLiteral("État relu sur le contrôleur : %1 (commande non prise en compte).")
                   .arg(start ? off : active);
    }
}

void TestPeripheriques::ble_test_reply_held()
{
    QFETCH(bool, start);
    QFETCH(int, at);
    QFETCH(quint16, held);
    QFETCH(QString, status);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    PeriphRig r(true, true);
    QVERIFY(r.connected);
    auto tap = ExchangeTap::install(r.core, r.core.tcp());
    // Long enough for the reply released at once to come in time.
    if (at == int(ReleaseAt::BeforeTimeout))
        r.core.set_ack_timeout(5.0);
    BleCard card(r.tab->_ble_card);
    QVERIFY(card.start && card.stop && card.status);
    r.tab->_ble_card->findChild<QComboBox *>()->setCurrentIndex(38);
    for (QRadioButton *b : r.tab->_ble_card->findChildren<QRadioButton *>())
        if (b->text() == QLatin1String("Ext."))
            r.click(b);
    // A stop needs a running test. It is started before the fault or the hold is set up, so this
    // first write is answered normally, and the status line is awaited to be sure that it is
    // finished.
    if (!start) {
        r.click(card.start);
        QTRY_COMPARE_WITH_TIMEOUT(card.status->text(), QStringLiteral("Test actif — Ch 38 (2426 MHz, ant. ext)"),
                                  10000);
        // The requests the row counts are the stop's.
        r.sim.clear_requests();
    }

    const SimMatch write{int(dvk::CMD_WRITE), OBJ_PERIPHERAL, 24};
    // Dropping the write once leaves the read back free to answer. For -1 the reply is held as for
    // AfterNext but release_reply is not called below, so it stays held and the read back goes
    // unanswered too.
    if (at == -2)
        r.sim.add_fault(SimFault::silence(write, 1));
    else
        hold_reply(*tap, r.sim, write, at == -1 ? ReleaseAt::AfterNext : ReleaseAt(at));
    const QString grab = QStringLiteral("iotab_ble_%1.png").arg(QString::fromLatin1(QTest::currentDataTag()));
    auto box = watch_modal(
        [grab](QWidget *w) {
            // The row name becomes part of a file name, so its comma is removed and its spaces
            // replaced: "start, not done" gives iotab_ble_start_not_done.png.
            w->grab().save(grab_path(grab.simplified().remove(QLatin1Char(',')).replace(QLatin1Char(' '), QLatin1Char('_'))));
            QTest::mouseClick(static_cast<QMessageBox *>(w)->button(QMessageBox::Ok), Qt::LeftButton);
            return true;
        },
        true, 60000);
    r.click(start ? card.start : card.stop);
    // For the negative values the call is skipped and reached is simply true, as those rows have
    // no reply to let go.
    const bool reached = at < 0 || release_reply(*tap, r.sim, write, ReleaseAt(at));

    // An empty text means that no box may appear, so the test waits for the exchange to end and a
    // little longer before it checks that.
    if (text.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(card.status->text(), status, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tap->watched_ended(), 20000);
        QTest::qWait(200);
        QVERIFY2(!box->found, qPrintable(box->text));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 30000);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->text, text);
        QCOMPARE(box->informative, informative);
        QCOMPARE(box->icon, QMessageBox::Warning);
    }
    QCOMPARE(card.status->text(), status);
    // A connector that the simulator has no value for counts as 0, the same as a stopped test.
    QCOMPARE(r.sim.peripheral(24).value_or(0), held);
    // Never sent again.
    QCOMPARE(r.writes(OBJ_PERIPHERAL, 24), QList<int>{start ? 0x8000 | 0x4000 | 38 : 0});
    QVERIFY(reached);
}

// The class with Q_OBJECT is declared in this source file, so the generated moc code has to be
// included after it.
ORVELA_TEST_MAIN(TestPeripheriques)
#include "tst_peripheriques.moc"
