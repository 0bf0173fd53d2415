// The dashboard tab: its buttons and the bits they emit, the P14 placement,
// the ventilation block, the fan tiles, the two resets, the gauge sizing and
// the value bindings (model text in, widget state out).

#include "folder_test_main.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "live/qt_dashboard.h"
#include "live/qt_dashboard_widgets.h"
#include "shell/qt_styles.h"
#include "grab_folder.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace {

using KeyTexts = QList<QPair<QString, QString>>;

QString plain(const QLabel *l)
{
    if (l->textFormat() != Qt::RichText)
        return l->text();
    QTextDocument doc;
    doc.setHtml(l->text());
    return doc.toRawText();
}

// "background" or "color" of a widget's own sheet, lower-cased.
QString sheet_colour(const QWidget *w, const QString &property)
{
    // The property must follow the start, a semicolon, a brace or a space, and its colon must come
    // right after it. So "color" does not match inside "background-color", nor "background" in
    // front of "-color". The first match wins, and only hexadecimal colours are seen.
    const QRegularExpression re(QStringLiteral("(?:^|[;{ ])") + property + QStringLiteral(":\\s*(#[0-9A-Fa-f]+)"));
    const auto m = re.match(w->styleSheet());
    // An empty result stands for "not set as a hex colour", which makes a comparison with an
    // expected colour fail instead of crash.
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// Brings the program's colour constants to the lower case that sheet_colour returns, so that the
// two compare equal whatever case either was written in.
QString lower(const char *c) { return QString::fromLatin1(c).toLower(); }

// A dashboard on a model, shown at a fixed size.
struct Rig
{
    // Declared before the tab so that it is destroyed after it: the tab is given a pointer to this
    // model.
    DataModel model;
    std::unique_ptr<AccueilTab> tab;
    // Pass false where only widget state is read. Tests that send clicks through the window, or
    // depend on real layout, need the tab shown and wait for its exposure themselves.
    Rig(bool show = true)
    {
        tab = std::make_unique<AccueilTab>(nullptr, &model);
        // Tests start from the reset look, with gauges at 0%, and not from the dashes that a tab
        // has straight after construction.
        tab->reset_display();
        if (show) {
            tab->resize(1100, 800);
            tab->show();
        }
    }
    // Applies the pairs one by one in list order. A key may come twice, which is how data rows
    // describe a change such as ON and then OFF; a map would lose both the order and the repeats.
    void set(const KeyTexts &values)
    {
        for (const auto &kv : values)
            model.set(kv.first, kv.second);
    }
    // Looks up a child by object name and type together. It gives null when either does not fit:
    // numbers_follow_the_readings uses that to find out what kind of widget a name belongs to,
    // while other callers use the result unchecked and so need a name that exists.
    template <class T = QWidget>
    T *find(const QString &name) const
    {
        return tab->findChild<T *>(name);
    }
    QLabel *label(const QString &name) const { return find<QLabel>(name); }
    QPushButton *button(const QString &name) const { return find<QPushButton>(name); }
    // isVisibleTo asks whether the widget would show if the tab did, so this also works in a rig
    // that was built with show = false, where isVisible() would be false throughout.
    bool shown(const QString &name) const { return find(name)->isVisibleTo(tab.get()); }
};

}  // namespace

// Needed for KeyTexts as a data column, and placed here because the macro has to be used at global
// scope.
Q_DECLARE_METATYPE(KeyTexts)

class TestDashboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sheet goes on the application before the first rig is built, so that the widgets get the
    // fonts and sizes of the running program; several tests measure those.
    void initTestCase() { qApp->setStyleSheet(QSS()); }

    // ------------------------------------------------------------ look at start
    void built_and_reset_look()
    {
        Rig rig;
        AccueilTab &t = *rig.tab;
        // Chips hold rich text, so they are read through plain(); the labels in the next loop hold
        // their dashes as ordinary text and are read directly.
        for (const char *k : {"Tamb", "Tre", "Tso", "Tco", "Tco2"})
            QCOMPARE(plain(t.chip_value(QLatin1String(k))), QStringLiteral("--"));
        for (const char *n : {"_tn_hero_lbl", "_cons_hero_lbl", "_lbl_offset", "_reg_lbl_regime", "_reg_lbl_seq", "_pi_val"})
            QCOMPARE(rig.label(QLatin1String(n))->text(), QStringLiteral("--"));
        QCOMPARE(t.reg_badge(QStringLiteral("RegimeProg"))->text(), QStringLiteral("--"));
        QCOMPARE(t.reg_badge(QStringLiteral("EtatRegul"))->text(), QStringLiteral("--"));
        QCOMPARE(t.valve_type_label(0)->text(), QStringLiteral("--"));
        QCOMPARE(t.valve_type_label(1)->text(), QStringLiteral("--"));
        // With no value received the power shows ON, in step with vent_block_enabled() being true
        // further down.
        QCOMPARE(rig.label(QStringLiteral("_power_lbl"))->text(), QStringLiteral("ON"));
        QCOMPARE(rig.button(QStringLiteral("_power_btn"))->property("on").toBool(), true);
        QVERIFY(!rig.button(QStringLiteral("_power_btn"))->icon().isNull());
        for (const char *g : {"VitesseVentAna", "ConsAirDamper", "ConsBatElec", "_vanneH", "_vanneC"})
            QCOMPARE(t.gauge(QLatin1String(g))->display_text(), QStringLiteral("0%"));
        QLabel *co2 = rig.label(QStringLiteral("_co2_badge"));
        QCOMPARE(co2->text(), QStringLiteral("CO₂"));
        QCOMPARE(sheet_colour(co2, QStringLiteral("background")), QStringLiteral("#e0e0e0"));
        // Door and window badges reset to "Fermée" but fault badges to "OK". The special word
        // belongs to the reset only: once a clear value arrives, the door badge reads "OK" too, as
        // the badges test shows.
        QCOMPARE(t.alarm_badge(QStringLiteral("OuverPorte"))->text(), QStringLiteral("Fermée"));
        QCOMPARE(t.alarm_badge(QStringLiteral("OuverFenetre"))->text(), QStringLiteral("Fermée"));
        QCOMPARE(t.alarm_badge(QStringLiteral("DefautMoteur"))->text(), QStringLiteral("OK"));
        QCOMPARE(t.alarm_badge(QStringLiteral("SyntheseDefaut"))->text(), QStringLiteral("OK"));
        QVERIFY(!t.alarm_icon(QStringLiteral("OuverPorte"))->property("alarmed").toBool());
        QVERIFY(!t.alarm_icon(QStringLiteral("OuverPorte"))->pixmap().isNull());
        QVERIFY(rig.shown(QStringLiteral("_btn_cons_plus")) && rig.shown(QStringLiteral("_btn_cons_minus")));
        // Without a P14 value the plus and minus buttons sit on the setpoint, so the offset pair
        // is hidden.
        QVERIFY(!rig.shown(QStringLiteral("_btn_off_plus")) && !rig.shown(QStringLiteral("_btn_off_minus")));
        QVERIFY(!t.is_cmd_on_offset());
        // No tile is marked yet, although fan_mode_auto() is true below: the marks wait for a mode
        // or speed value, and the default mode alone does not check AUTO.
        for (const char *k : {"AUTO", "PV", "MV", "GV", "POST-VENT"}) {
            QVERIFY(!t.speed_tile(QLatin1String(k))->isChecked());
            QVERIFY(!t.speed_tile(QLatin1String(k))->isUnderlined());
        }
        QVERIFY(!t.speed_tile(QStringLiteral("POST-VENT"))->isVisibleTo(&t));
        for (const char *n : {"_co_hot", "_co_cold", "_co_luke", "_auth_hot", "_auth_cold", "_auth_heat"})
            QVERIFY(!rig.shown(QLatin1String(n)));
        // The caption and the separator show before any Auth value has come, while the icons
        // beside them are hidden. The icons test relies on this when it leaves the two out of its
        // Changeover rows.
        QVERIFY(rig.shown(QStringLiteral("_auth_caption")) && rig.shown(QStringLiteral("_auth_sep")));
        QCOMPARE(rig.find<QProgressBar>(QStringLiteral("_pi_bar"))->value(), 0);
        QVERIFY(t.fan_mode_auto());
        QVERIFY(t.vent_block_enabled());
        QVERIFY(!rig.label(QStringLiteral("_presence_icon"))->property("occupied").toBool());
        // Heating is the state that the sequence icon starts in, even though the sequence text is
        // still "--".
        QVERIFY(rig.label(QStringLiteral("_seq_icon"))->property("heating").toBool());
    }

    // Builds the tab by hand because Rig calls reset_display() in its constructor, which would
    // hide the state before the reset.
    void gauges_show_dashes_until_reset()
    {
        DataModel model;
        AccueilTab tab(nullptr, &model);
        QCOMPARE(tab.gauge(QStringLiteral("_vanneH"))->display_text(), QStringLiteral("--"));
        QCOMPARE(tab.gauge(QStringLiteral("VitesseVentAna"))->display_text(), QStringLiteral("--"));
        tab.reset_display();
        QCOMPARE(tab.gauge(QStringLiteral("_vanneH"))->display_text(), QStringLiteral("0%"));
    }

    // ------------------------------------------------------------ buttons
    void buttons_emit_their_bits_data()
    {
        // A "tile:" prefix marks a speed tile, found through speed_tile(); other entries are
        // object names of push buttons.
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("offset_mode");
        QTest::addColumn<int>("bit");
        QTest::newRow("setpoint +") << "_btn_cons_plus" << false << 0;
        QTest::newRow("setpoint −") << "_btn_cons_minus" << false << 1;
        // The offset pair emits the same bits 0 and 1 as the setpoint pair. Only one pair shows at
        // a time, and P14 decides which, hence the offset_mode column.
        QTest::newRow("offset +") << "_btn_off_plus" << true << 0;
        QTest::newRow("offset −") << "_btn_off_minus" << true << 1;
        QTest::newRow("presence") << "_presence_btn" << false << 2;
        QTest::newRow("AUTO tile") << "tile:AUTO" << false << 3;
        QTest::newRow("PV tile") << "tile:PV" << false << 4;
        QTest::newRow("MV tile") << "tile:MV" << false << 5;
        QTest::newRow("GV tile") << "tile:GV" << false << 6;
        QTest::newRow("power") << "_power_btn" << false << 7;
    }
    void buttons_emit_their_bits()
    {
        QFETCH(QString, what);
        QFETCH(bool, offset_mode);
        QFETCH(int, bit);
        Rig rig;
        // The tiles are clicked through the native window, which has to be exposed before it can
        // take the events.
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        if (offset_mode)
            rig.model.set(QStringLiteral("P14"), QStringLiteral("Affichage décalage + barre graphe"));
        // Created after P14 is set, so that it counts nothing but what the click causes.
        QSignalSpy spy(rig.tab.get(), &ControlTab::button_pressed);
        // The tile's centre is mapped to window coordinates and the click sent to the window
        // handle. It then goes through Qt's own hit test, so a child lying over the tile takes
        // part as it would under a real mouse.
        if (what.startsWith(QLatin1String("tile:"))) {
            _SpeedTile *tile = rig.tab->speed_tile(what.mid(5));
            QTest::mouseClick(tile->window()->windowHandle(), Qt::LeftButton, {},
                              tile->mapTo(tile->window(), tile->rect().center()));
        } else {
            QPushButton *b = rig.button(what);
            // Guards the data row itself: an offset button without offset_mode would be hidden,
            // and the click would then prove nothing about what a user can do.
            QVERIFY(b->isVisibleTo(rig.tab.get()));
            QTest::mouseClick(b, Qt::LeftButton);
        }
        // A press and a release together must make one signal; a second would send the command
        // twice.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), bit);
    }

    void minus_buttons_carry_the_minus_sign()
    {
        Rig rig(false);
        // U+2212 is the true minus sign, as wide as the plus in most fonts, and not the ASCII
        // hyphen. The two look alike in an editor, so the test names the code point.
        QCOMPARE(rig.button(QStringLiteral("_btn_cons_minus"))->text(), QStringLiteral("\u2212"));
        QCOMPARE(rig.button(QStringLiteral("_btn_off_minus"))->text(), QStringLiteral("\u2212"));
        QCOMPARE(rig.button(QStringLiteral("_btn_cons_plus"))->toolTip(), QStringLiteral("Augmenter la consigne"));
        QCOMPARE(rig.button(QStringLiteral("_btn_off_minus"))->toolTip(), QStringLiteral("Diminuer le décalage"));
    }

    // POST-VENT reports a state and cannot be chosen. Its tile is brought on screen first, since a
    // hidden tile would pass without showing anything.
    void post_vent_tile_emits_nothing()
    {
        Rig rig;
        rig.set({{QStringLiteral("Ventilation"), QStringLiteral("OFF")}, {QStringLiteral("VitesseVentil"), QStringLiteral("POST-VENT")}});
        _SpeedTile *tile = rig.tab->speed_tile(QStringLiteral("POST-VENT"));
        QVERIFY(tile->isVisibleTo(rig.tab.get()));
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        QSignalSpy spy(rig.tab.get(), &ControlTab::button_pressed);
        // Two routes are tried: through the window, where a child of the tile may get the event,
        // and straight to the tile. Neither may emit.
        QTest::mouseClick(tile->window()->windowHandle(), Qt::LeftButton, {}, tile->mapTo(tile->window(), tile->rect().center()));
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(spy.count(), 0);
        // The plain arrow tells the user that the tile is not clickable.
        QCOMPARE(tile->cursor().shape(), Qt::ArrowCursor);
    }

    // ------------------------------------------------------------ P14
    void p14_placement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("on_offset");
        QTest::newRow("not shown") << "Pas affichée" << true;
        QTest::newRow("offset and bar") << "Affichage décalage + barre graphe" << true;
        QTest::newRow("setpoint and bar") << "Affichage consigne + barre graphe" << false;
        QTest::newRow("setpoint change") << "Modification consigne" << false;
        // A raw value that matches no known label falls on the setpoint side, so the buttons stay
        // usable in one place.
        QTest::newRow("raw value") << "Val:9" << false;
        // Leading blanks and capitals, the accented É included, must not matter.
        QTest::newRow("upper case offset") << "  AFFICHAGE DÉCALAGE" << true;
    }
    void p14_placement()
    {
        QFETCH(QString, text);
        QFETCH(bool, on_offset);
        Rig rig;
        // Start from the opposite mode so that each row shows a change.
        rig.model.set(QStringLiteral("P14"), on_offset ? QStringLiteral("Modification consigne") : QStringLiteral("Pas affichée"));
        QCOMPARE(rig.tab->is_cmd_on_offset(), !on_offset);
        rig.model.set(QStringLiteral("P14"), text);
        QCOMPARE(rig.tab->is_cmd_on_offset(), on_offset);
        QCOMPARE(rig.shown(QStringLiteral("_btn_off_plus")), on_offset);
        QCOMPARE(rig.shown(QStringLiteral("_btn_off_minus")), on_offset);
        QCOMPARE(rig.shown(QStringLiteral("_btn_cons_plus")), !on_offset);
        QCOMPARE(rig.shown(QStringLiteral("_btn_cons_minus")), !on_offset);
        // An empty text changes nothing.
        rig.model.set(QStringLiteral("P14"), QString());
        // An empty text must not be read as an unknown label: in the offset rows that would send
        // the buttons back to the setpoint.
        QCOMPARE(rig.tab->is_cmd_on_offset(), on_offset);
        QCOMPARE(rig.shown(QStringLiteral("_btn_off_plus")), on_offset);
    }

    // The offset's buttons stay put whatever width its text takes.
    void offset_buttons_stay_put()
    {
        Rig rig;
        rig.model.set(QStringLiteral("P14"), QStringLiteral("Affichage décalage + barre graphe"));
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        QLabel *text = rig.label(QStringLiteral("_lbl_offset"));
        QPushButton *minus = rig.button(QStringLiteral("_btn_off_minus"));
        QPushButton *plus = rig.button(QStringLiteral("_btn_off_plus"));
        // Returns a button's left edge in tab coordinates, after letting the pending layout
        // requests run; read at once, the position would still be the one before the text changed.
        const auto x_of = [&](QWidget *w) {
            QApplication::processEvents();  // let the row lay out again
            return w->mapTo(rig.tab.get(), QPoint(0, 0)).x();
        };
        // Sets the reference positions with a signed value, against which the texts below are
        // compared to within 1 px.
        rig.model.set(QStringLiteral("OffsetCons"), QStringLiteral("+0.5 °C"));
        const int minus_x = x_of(minus);
        const int plus_x = x_of(plus);
        // Covers narrow and wide texts: negative, unsigned, signed and the two dashes left by a
        // reset. Each one changes the natural width of the label between the buttons.
        for (const char *shown : {"-9.0 °C", "1.5 °C", "+8.5 °C", "--", "-0.5 °C"}) {
            rig.model.set(QStringLiteral("OffsetCons"), QString::fromUtf8(shown));
            QVERIFY2(qAbs(x_of(minus) - minus_x) <= 1, shown);
            QVERIFY2(qAbs(x_of(plus) - plus_x) <= 1, shown);
            // Still buttons would be easy to get by cutting the text, so the label's inner width
            // must also hold the whole text at its current font.
            QVERIFY2(text->contentsRect().width() >= text->fontMetrics().horizontalAdvance(text->text()), shown);
        }
        QVERIFY(rig.tab->grab().save(grab_path(QStringLiteral("live_dashboard_offset.png"))));
        // A text beyond the range still shows whole: the label grows for it.
        rig.model.set(QStringLiteral("OffsetCons"), QStringLiteral("-327.68 °C"));
        QApplication::processEvents();
        QVERIFY(text->contentsRect().width() >= text->fontMetrics().horizontalAdvance(text->text()));
    }

    // ------------------------------------------------------------ ventilation block
    void ventilation_block_data()
    {
        // Each row is a sequence of values and the state that it ends in. The block is on when
        // ventilation is on, or when the speed is POST-VENT.
        QTest::addColumn<KeyTexts>("values");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << KeyTexts{{"Ventilation", "ON"}, {"VitesseVentil", "PV"}} << true;
        // The speed stays at PV when ventilation goes off. A remembered speed other than POST-VENT
        // must not keep the block alive, whether it came before the OFF or, as in the next row,
        // after it.
        QTest::newRow("off with a speed") << KeyTexts{{"Ventilation", "ON"}, {"VitesseVentil", "PV"}, {"Ventilation", "OFF"}} << false;
        QTest::newRow("speed after off") << KeyTexts{{"Ventilation", "OFF"}, {"VitesseVentil", "GV"}} << false;
        QTest::newRow("post-vent keeps it") << KeyTexts{{"Ventilation", "OFF"}, {"VitesseVentil", "POST-VENT"}} << true;
        // "4" is the raw form of POST-VENT. It arrives before the OFF here, so the state has to be
        // worked out from both values and not from the latest one.
        QTest::newRow("post-vent by digit") << KeyTexts{{"VitesseVentil", "4"}, {"Ventilation", "OFF"}} << true;
        // Ventilation stays OFF throughout; the end of post-ventilation alone must disable the
        // block.
        QTest::newRow("post-vent ends") << KeyTexts{{"Ventilation", "OFF"}, {"VitesseVentil", "POST-VENT"}, {"VitesseVentil", "OFF"}}
                                        << false;
        QTest::newRow("lower-case on") << KeyTexts{{"Ventilation", "OFF"}, {"Ventilation", "on"}} << true;
    }
    void ventilation_block()
    {
        QFETCH(KeyTexts, values);
        QFETCH(bool, enabled);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        // Puts the offset pair on show, since its plus button is clicked below. The setpoint
        // buttons are hidden by this, but their enabled state and effect can still be read.
        rig.model.set(QStringLiteral("P14"), QStringLiteral("Pas affichée"));
        rig.set(values);
        QCOMPARE(rig.tab->vent_block_enabled(), enabled);
        for (const char *n : {"_fans_container", "gauge_VitesseVentAna", "_presence_btn", "_btn_cons_plus", "_btn_cons_minus",
                              "_out_content"}) {
            QWidget *w = rig.find(QLatin1String(n));
            QCOMPARE(w->isEnabled(), enabled);
            // The dimming is an effect on each widget, and it must be gone when the block is
            // enabled: the test asks for no effect at all, not for one at full opacity.
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
            if (enabled) {
                QVERIFY2(!effect, n);
            } else {
                QVERIFY2(effect, n);
                QCOMPARE(effect->opacity(), 0.4);
            }
        }
        // The power button and the offset pair stay live; the block emits only when enabled.
        QSignalSpy spy(rig.tab.get(), &ControlTab::button_pressed);
        // A click only emits its bit. Nothing feeds it back into the model here, so the power
        // click does not change whether the block is enabled for the clicks after it.
        QTest::mouseClick(rig.button(QStringLiteral("_power_btn")), Qt::LeftButton);
        QTest::mouseClick(rig.button(QStringLiteral("_btn_off_plus")), Qt::LeftButton);
        QTest::mouseClick(rig.button(QStringLiteral("_presence_btn")), Qt::LeftButton);
        _SpeedTile *gv = rig.tab->speed_tile(QStringLiteral("GV"));
        QTest::mouseClick(gv->window()->windowHandle(), Qt::LeftButton, {}, gv->mapTo(gv->window(), gv->rect().center()));
        QList<int> bits;
        for (const auto &args : spy)
            bits << args.at(0).toInt();
        // Clicked in the order power 7, offset plus 0, presence 2, GV 6. With the block disabled
        // the last two drop out, which leaves 7 and 0; comparing the whole list also catches a
        // wrong order or a repeat.
        QCOMPARE(bits, enabled ? (QList<int>{7, 0, 2, 6}) : (QList<int>{7, 0}));
    }

    // ------------------------------------------------------------ fan tiles
    void fan_tiles_data()
    {
        // A tile is checked when it is the user's choice, underlined when it is the speed that
        // AUTO has picked, and its fan turns when that speed is running. OFF has no tile, so it
        // shows as no mark.
        QTest::addColumn<KeyTexts>("values");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QStringList>("underlined");
        QTest::addColumn<QStringList>("turning");
        QTest::newRow("manual MV") << KeyTexts{{"ModeVentil", "MANUEL"}, {"VitesseVentil", "MV"}} << QStringList{"MV"}
                                   << QStringList{} << QStringList{"MV"};
        // In AUTO the check stays on the AUTO tile and the running speed gets the underline
        // instead, so that the two marks tell the mode and the speed apart.
        QTest::newRow("auto GV") << KeyTexts{{"ModeVentil", "AUTO"}, {"VitesseVentil", "GV"}} << QStringList{"AUTO"}
                                 << QStringList{"GV"} << QStringList{"GV"};
        QTest::newRow("auto OFF") << KeyTexts{{"VitesseVentil", "OFF"}, {"ModeVentil", "AUTO"}} << QStringList{"AUTO"}
                                  << QStringList{} << QStringList{};
        // "0" is the raw form of AUTO. POST-VENT turns its fan but gets no underline, because it
        // is not a speed that AUTO selected.
        QTest::newRow("auto POST-VENT") << KeyTexts{{"ModeVentil", "0"}, {"VitesseVentil", "POST-VENT"}} << QStringList{"AUTO"}
                                        << QStringList{} << QStringList{"POST-VENT"};
        // The speed comes as the digit 1, for PV, while the mode is still the default AUTO. The
        // later MANUEL must mark the PV tile again from the stored speed.
        QTest::newRow("manual by digit, mode after speed") << KeyTexts{{"VitesseVentil", "1"}, {"ModeVentil", "MANUEL"}}
                                                           << QStringList{"PV"} << QStringList{} << QStringList{"PV"};
        QTest::newRow("manual OFF") << KeyTexts{{"ModeVentil", "MANUEL"}, {"VitesseVentil", "OFF"}} << QStringList{}
                                    << QStringList{} << QStringList{};
        // A raw value with no known meaning stops the fans and clears the marks, so no tile claims
        // a speed that was not reported.
        QTest::newRow("unknown speed counts as OFF") << KeyTexts{{"ModeVentil", "MANUEL"}, {"VitesseVentil", "Val:7"}}
                                                     << QStringList{} << QStringList{} << QStringList{};
        // Leaving MANUEL moves the check from PV to AUTO and leaves an underline on PV; its fan
        // turns on without a break in the speed.
        QTest::newRow("back to auto") << KeyTexts{{"ModeVentil", "MANUEL"}, {"VitesseVentil", "PV"}, {"ModeVentil", "AUTO"}}
                                      << QStringList{"AUTO"} << QStringList{"PV"} << QStringList{"PV"};
    }
    void fan_tiles()
    {
        QFETCH(KeyTexts, values);
        QFETCH(QStringList, checked);
        QFETCH(QStringList, underlined);
        QFETCH(QStringList, turning);
        Rig rig(false);
        rig.set(values);
        // Goes through all five tiles, so that a mark left on a tile the row does not name fails
        // as well.
        for (const char *k : {"AUTO", "PV", "MV", "GV", "POST-VENT"}) {
            const QString key = QLatin1String(k);
            QVERIFY2(rig.tab->speed_tile(key)->isChecked() == checked.contains(key), k);
            QVERIFY2(rig.tab->speed_tile(key)->isUnderlined() == underlined.contains(key), k);
            // AUTO is a mode and not a speed, so no fan is looked up for it.
            if (key != QLatin1String("AUTO"))
                QVERIFY2(rig.tab->fan_widget(key)->isActive() == turning.contains(key), k);
        }
        // The POST-VENT tile is on screen exactly while its fan is expected to turn.
        QCOMPARE(rig.tab->speed_tile(QStringLiteral("POST-VENT"))->isVisibleTo(rig.tab.get()), turning.contains("POST-VENT"));
    }

    // ------------------------------------------------------------ resets
    void reset_after_logout_blanks_what_the_connection_left()
    {
        Rig rig(false);
        AccueilTab &t = *rig.tab;
        // Gives almost every widget a value different from its reset look, so that each check
        // below can tell a cleared widget from one that was left alone.
        rig.set({{"Tamb", "21.5 °C"}, {"Tn", "19.4 °C"}, {"Tcons", "21.0 °C"}, {"OffsetCons", "+1.5 °C"}, {"RegimeActuel", "Confort"}, {"Sequence", "FROID"}, {"PI", "40 %"}, {"RegimeProg", "ECO"}, {"EtatRegul", "ON"}, {"OuverPorte", "ALERTE"}, {"ConsAirDamper", "55 %"}, {"VitesseVentAna", "70 %"}, {"NiveauCO2", "MOYEN"}, {"Presence", "OCCUPÉ"}, {"VitesseVentil", "MV"}, {"P14", "Pas affichée"}, {"ModeVentil", "MANUEL"}});

        t.reset_after_logout();
        QLabel *chip = t.chip_value(QStringLiteral("Tamb"));
        QCOMPARE(plain(chip), QStringLiteral("--"));
        // After a logout the dashes are drawn at 18 px in a colour of the chip's own, blue for
        // Tamb and green for Tco2, unlike the 22 px used for live values.
        QVERIFY(chip->text().contains(QStringLiteral("font-size:18px")));
        QVERIFY(chip->text().contains(lower(C_HG_BLUE), Qt::CaseInsensitive));
        QVERIFY(t.chip_value(QStringLiteral("Tco2"))->text().contains(QStringLiteral("#27ae60")));
        for (const char *n : {"_tn_hero_lbl", "_cons_hero_lbl", "_lbl_offset", "_reg_lbl_regime", "_reg_lbl_seq", "_pi_val"})
            QCOMPARE(rig.label(QLatin1String(n))->text(), QStringLiteral("--"));
        QCOMPARE(t.reg_badge(QStringLiteral("RegimeProg"))->text(), QStringLiteral("--"));
        QCOMPARE(t.alarm_badge(QStringLiteral("OuverPorte"))->text(), QStringLiteral("--"));
        // The damper gauge goes back to 0% here while the fan gauge below keeps its 70%: this
        // reset does not treat the gauges alike.
        QCOMPARE(t.gauge(QStringLiteral("ConsAirDamper"))->display_text(), QStringLiteral("0%"));
        // Kept until new values replace them; badges keep their colours.
        QCOMPARE(sheet_colour(t.reg_badge(QStringLiteral("RegimeProg")), QStringLiteral("background")), lower(C_ECO_LIGHT));
        QCOMPARE(t.gauge(QStringLiteral("VitesseVentAna"))->display_text(), QStringLiteral("70%"));
        QCOMPARE(rig.find<QProgressBar>(QStringLiteral("_pi_bar"))->value(), 40);
        QVERIFY(t.fan_widget(QStringLiteral("MV"))->isActive());
        QCOMPARE(rig.label(QStringLiteral("_co2_badge"))->text(), QStringLiteral("MOYEN"));
        QVERIFY(rig.label(QStringLiteral("_presence_icon"))->property("occupied").toBool());
        // Two markers are the setpoint and the measurement, from Tcons and Tn; they stay although
        // the labels with the same numbers read "--".
        QCOMPARE(rig.find<_ScaleBar>(QStringLiteral("_scale_temp"))->markers().size(), 2);
        QVERIFY(t.is_cmd_on_offset());
        QVERIFY(!t.fan_mode_auto());
        QVERIFY(t.speed_tile(QStringLiteral("MV"))->isChecked());

        // The other reset: regime and sequence texts and alarm badges stay,
        // fan gauge, PI bar, presence, markers, CO₂ badge and fans go back.
        rig.set({{"RegimeActuel", "Eco"}, {"Sequence", "CHAUD"}, {"OuverPorte", "RAS"}});
        t.reset_display();
        QCOMPARE(rig.label(QStringLiteral("_reg_lbl_regime"))->text(), QStringLiteral("Eco"));
        QCOMPARE(rig.label(QStringLiteral("_reg_lbl_seq"))->text(), QStringLiteral("CHAUD"));
        QCOMPARE(t.alarm_badge(QStringLiteral("OuverPorte"))->text(), QStringLiteral("OK"));
        QCOMPARE(t.gauge(QStringLiteral("VitesseVentAna"))->display_text(), QStringLiteral("0%"));
        QCOMPARE(rig.find<QProgressBar>(QStringLiteral("_pi_bar"))->value(), 0);
        QVERIFY(!rig.label(QStringLiteral("_presence_icon"))->property("occupied").toBool());
        QVERIFY(rig.find<_ScaleBar>(QStringLiteral("_scale_temp"))->markers().isEmpty());
        QCOMPARE(rig.label(QStringLiteral("_co2_badge"))->text(), QStringLiteral("CO₂"));
        QVERIFY(!t.fan_widget(QStringLiteral("MV"))->isActive());
        // The button placement and the tile marks survive both resets. MV therefore stays checked
        // although its fan has stopped: the two are cleared separately.
        QVERIFY(t.is_cmd_on_offset());
        QVERIFY(t.speed_tile(QStringLiteral("MV"))->isChecked());
    }

    // After set_model the tab must follow the second model only, both for the changes it is told
    // about and for the values it looks up on its own.
    void set_model_moves_the_bindings()
    {
        Rig rig(false);
        DataModel second;
        rig.tab->set_model(&second);
        // A change in the former model must leave the label as it was, which shows that the old
        // connection was cut and not just joined by a second one.
        rig.model.set(QStringLiteral("RegimeActuel"), QStringLiteral("Ancien"));
        QCOMPARE(rig.label(QStringLiteral("_reg_lbl_regime"))->text(), QStringLiteral("--"));
        second.set(QStringLiteral("RegimeActuel"), QStringLiteral("Nouveau"));
        QCOMPARE(rig.label(QStringLiteral("_reg_lbl_regime"))->text(), QStringLiteral("Nouveau"));
        // Keys read from the model come from the new one too.
        second.set(QStringLiteral("P90"), QStringLiteral("PWM"));
        second.set(QStringLiteral("ConsPWMVanneH"), QStringLiteral("35 %"));
        QCOMPARE(rig.tab->gauge(QStringLiteral("_vanneH"))->display_text(), QStringLiteral("35%"));
    }

    // ------------------------------------------------------------ gauge sizing
    void gauge_size_data()
    {
        // Each row gives the width of a card and the height of the tab, with the gauge side that
        // must follow. The smaller allowance of the two rules, held between 60 and 140.
        QTest::addColumn<int>("card_width");
        QTest::addColumn<int>("tab_height");
        QTest::addColumn<int>("size");
        // The width rules here. Going by the 900 and 800 px rows, height adds 18 px of gauge per
        // 100 px of tab, so 700 px would allow 96, and the 68 must come from the 400 px card.
        QTest::newRow("400 x 700") << 400 << 700 << 68;
        QTest::newRow("300 x 600") << 300 << 600 << 60;
        QTest::newRow("1000 x 900") << 1000 << 900 << 132;
        QTest::newRow("700 x 800") << 700 << 800 << 114;
        // Just reaches the cap: at 18 px per 100 px of height, 945 gives 132 + 8.1 = 140.1. The
        // next row shows that more height adds nothing.
        QTest::newRow("tall tab, wide card") << 2000 << 945 << 140;
        QTest::newRow("taller still") << 2000 << 1400 << 140;
        QTest::newRow("short tab") << 2000 << 300 << 60;
    }
    void gauge_size()
    {
        QFETCH(int, card_width);
        QFETCH(int, tab_height);
        QFETCH(int, size);
        // A static function of two numbers, so its limits can be checked without building a tab.
        QCOMPARE(AccueilTab::gauge_size_for(card_width, tab_height), size);
    }

    // Real resizes: the height budget rules a short tab, the 140 px cap a tall
    // wide one, and the 60 px floor a narrow one.
    void gauges_follow_the_tab_size_data()
    {
        QTest::addColumn<QSize>("tab");
        QTest::addColumn<int>("size");
        // The height rules: 340 px less than the 900 px row takes 61.2 off 132, and the 70.8 left
        // is cut to 70.
        QTest::newRow("short") << QSize(1100, 560) << 70;
        QTest::newRow("tall and wide") << QSize(1800, 1000) << 140;
        QTest::newRow("narrow") << QSize(700, 900) << 60;
    }
    void gauges_follow_the_tab_size()
    {
        QFETCH(QSize, tab);
        QFETCH(int, size);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        rig.tab->resize(tab);
        // The window system may apply the new size later, so the test waits for it before reading
        // sizes that derive from it.
        QTRY_COMPARE(rig.tab->size(), tab);
        // The five gauges share one size and are square, whichever card they sit in.
        for (const char *g : {"VitesseVentAna", "ConsAirDamper", "ConsBatElec", "_vanneH", "_vanneC"})
            QCOMPARE(rig.tab->gauge(QLatin1String(g))->size(), QSize(size, size));
    }

    // ------------------------------------------------------------ bindings
    void chips_data()
    {
        // "shown" is what a user reads, "html_has" lists fragments of the markup that must be
        // there, such as a font size or an escaped character.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("html_has");
        const QString nbsp = QStringLiteral("\u00a0");
        // The text is split at the number: 21.5 at 22 px, then the unit at 12 px. The ordinary
        // space of the model text becomes a no-break one.
        QTest::newRow("temperature") << "Tamb"
                                     << "21.5 °C" << (QStringLiteral("21.5") + nbsp + QStringLiteral("°C"))
                                     << QStringList{"font-size:22px;\">21.5<", "font-size:12px;\">&nbsp;°C<"};
        QTest::newRow("CO2") << "Tco2"
                             << "800 ppm" << (QStringLiteral("800") + nbsp + QStringLiteral("ppm"))
                             << QStringList{">800<", "&nbsp;ppm"};
        // The number is shown as it was written, with its comma and its last zero; it is not
        // parsed and formatted again.
        QTest::newRow("number kept as written") << "Tre"
                                                << "-3,50 °C" << (QStringLiteral("-3,50") + nbsp + QStringLiteral("°C"))
                                                << QStringList{">-3,50<"};
        QTest::newRow("number alone") << "Tso"
                                      << "18"
                                      << "18" << QStringList{"font-size:22px;\">18<"};
        QTest::newRow("no measurement") << "Tco"
                                        << "Aucune mesure"
                                        << "Aucune mesure" << QStringList{"italic", "font-size:11px"};
        // A text that contains "mesure" in whatever case is replaced by the one wording "Aucune
        // mesure", in small italics. The next row has the word in capitals and at the front.
        QTest::newRow("measurement error") << "Tamb"
                                           << "Erreur mesure"
                                           << "Aucune mesure" << QStringList{"italic"};
        QTest::newRow("any case of mesure") << "Tamb"
                                            << "MESURE KO"
                                            << "Aucune mesure" << QStringList{"italic"};
        // The text holds a digit but does not start with a number, so it is not split and stays
        // whole at the large size.
        QTest::newRow("text, no number first") << "Tamb"
                                               << "Val:7"
                                               << "Val:7" << QStringList{"font-size:22px;\">Val:7<"};
        // Tags in a value must show as characters. The chip is a rich-text label, so an unescaped
        // text would be taken as markup.
        QTest::newRow("escaped") << "Tamb"
                                 << "<b>x</b>"
                                 << "<b>x</b>" << QStringList{"&lt;b&gt;"};
    }
    void chips()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QStringList, html_has);
        Rig rig(false);
        // Sets a text without a reading, so that the wording itself decides how the chip looks;
        // the test after this one adds the sensor flag.
        rig.model.set(key, text);
        QLabel *l = rig.tab->chip_value(key);
        QCOMPARE(l->textFormat(), Qt::RichText);
        QCOMPARE(plain(l), shown);
        for (const QString &part : html_has)
            QVERIFY2(l->text().contains(part), qPrintable(l->text()));
    }

    // A probe in error is known by the poll's flag, not by the text: a
    // reading that says otherwise than its text wins.
    void chips_follow_the_sensor_flag_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("italic");
        // Text and flag disagree on purpose in this row and in "not flagged": a flagged 21.5 is
        // hidden, while an unflagged "Aucune mesure" is shown as an ordinary value, without
        // italics.
        QTest::newRow("flagged under a number") << "21.5 °C" << true << "Aucune mesure" << true;
        QTest::newRow("flagged") << "Aucune mesure" << true << "Aucune mesure" << true;
        QTest::newRow("not flagged") << "Aucune mesure" << false << "Aucune mesure" << false;
        QTest::newRow("measured") << "21.5 °C" << false << (QStringLiteral("21.5\u00a0°C")) << false;
    }
    void chips_follow_the_sensor_flag()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        QFETCH(QString, shown);
        QFETCH(bool, italic);
        Rig rig(false);
        // The reading's number is taken from the text by poll_text_number, so the flag is the only
        // part that can contradict what the text says.
        rig.model.set(QStringLiteral("Tamb"), text, PollReading{poll_text_number(text), error});
        QLabel *l = rig.tab->chip_value(QStringLiteral("Tamb"));
        QCOMPARE(plain(l), shown);
        QCOMPARE(l->text().contains(QLatin1String("italic")), italic);

        // The flag clears with the next reading: the measurement is back.
        rig.model.set(QStringLiteral("Tamb"), QStringLiteral("19.0 °C"), PollReading{19.0, false});
        QCOMPARE(plain(l), QStringLiteral("19.0\u00a0°C"));
    }

    void badges_data()
    {
        QTest::addColumn<QString>("badge");
        QTest::addColumn<KeyTexts>("values");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("color");
        // Regime badges keep the text as it came and choose only their colours from it. Case does
        // not matter, and frost protection is known with a hyphen or an underscore.
        QTest::newRow("regime none") << "RegimeProg" << KeyTexts{{"RegimeProg", "Aucun"}} << "Aucun" << lower(C_ECO_PALE) << lower(C_SUBTLE);
        QTest::newRow("regime frost") << "RegimeProg" << KeyTexts{{"RegimeProg", "HORS-GEL"}} << "HORS-GEL" << lower(C_HG_BLUE) << "#ffffff";
        QTest::newRow("regime frost underscore") << "RegimeProg" << KeyTexts{{"RegimeProg", "hors_gel"}} << "hors_gel" << lower(C_HG_BLUE) << "#ffffff";
        QTest::newRow("regime eco") << "RegimeProg" << KeyTexts{{"RegimeProg", "Eco"}} << "Eco" << lower(C_ECO_LIGHT) << "#1a3a5c";
        QTest::newRow("regime comfort") << "RegimeProg" << KeyTexts{{"RegimeProg", "Confort"}} << "Confort" << lower(C_CON_YELL) << "#2c3e50";
        QTest::newRow("regulation on") << "EtatRegul" << KeyTexts{{"EtatRegul", "ON"}} << "ON" << lower(C_SUCCESS) << "#ffffff";
        // Unlike the regime badge, this one rewrites its text: "ON" and "1" give ON, and the
        // values in the next two rows give OFF in the error colour.
        QTest::newRow("regulation 1") << "EtatRegul" << KeyTexts{{"EtatRegul", "1"}} << "ON" << lower(C_SUCCESS) << "#ffffff";
        QTest::newRow("regulation raw value") << "EtatRegul" << KeyTexts{{"EtatRegul", "Val:3"}} << "OFF" << lower(C_ERROR) << "#ffffff";
        QTest::newRow("regulation 'ON ' is not on") << "EtatRegul" << KeyTexts{{"EtatRegul", "MARCHE"}} << "OFF" << lower(C_ERROR) << "#ffffff";
        // The surrounding blanks go and the case is ignored for the choice of colour, but the
        // badge keeps the spelling "Haut". A level other than high or medium is green.
        QTest::newRow("CO2 high") << "_co2_badge" << KeyTexts{{"NiveauCO2", " Haut "}} << "Haut"
                                  << "#c0392b"
                                  << "#ffffff";
        QTest::newRow("CO2 medium") << "_co2_badge" << KeyTexts{{"NiveauCO2", "MOYEN"}} << "MOYEN"
                                    << "#e67e22"
                                    << "#ffffff";
        QTest::newRow("CO2 other") << "_co2_badge" << KeyTexts{{"NiveauCO2", "Bas"}} << "Bas"
                                   << "#27ae60"
                                   << "#ffffff";
        QTest::newRow("alarm raised") << "alarm:OuverPorte" << KeyTexts{{"OuverPorte", "ALERTE"}} << "ALARME"
                                      << "#faeeda"
                                      << "#854f0b";
        // Raises the alarm first, because a clear value on a fresh badge could not show that the
        // alarm look is taken back.
        QTest::newRow("alarm clear") << "alarm:OuverPorte" << KeyTexts{{"OuverPorte", "ALERTE"}, {"OuverPorte", "RAS"}} << "OK"
                                     << "#eaf3de"
                                     << "#3b6d11";
        QTest::newRow("alarm open") << "alarm:OuverFenetre" << KeyTexts{{"OuverFenetre", " OUVERT "}} << "ALARME"
                                    << "#faeeda"
                                    << "#854f0b";
        QTest::newRow("alarm by digit") << "alarm:DefautMoteur" << KeyTexts{{"DefautMoteur", "1"}} << "ALARME"
                                        << "#faeeda"
                                        << "#854f0b";
        QTest::newRow("alarm active") << "alarm:SyntheseDefaut" << KeyTexts{{"SyntheseDefaut", "ACTIF"}} << "ALARME"
                                      << "#faeeda"
                                      << "#854f0b";
        // Alarm words are matched by case: "alerte" in small letters is no alarm, although
        // "ALERTE" is. The regime and CO₂ badges are more lenient, so the two ways of matching
        // must not be merged.
        QTest::newRow("alarm, other text") << "alarm:SyntheseDefaut" << KeyTexts{{"SyntheseDefaut", "alerte"}} << "OK"
                                           << "#eaf3de"
                                           << "#3b6d11";
    }
    void badges()
    {
        QFETCH(QString, badge);
        QFETCH(KeyTexts, values);
        QFETCH(QString, text);
        QFETCH(QString, background);
        QFETCH(QString, color);
        Rig rig(false);
        rig.set(values);
        QLabel *b = nullptr;
        // The prefix in the data row says which accessor finds the badge; mid(6) drops the six
        // characters of "alarm:" and leaves the key.
        if (badge.startsWith(QLatin1String("alarm:"))) {
            b = rig.tab->alarm_badge(badge.mid(6));
            QCOMPARE(b->height(), 22);
            // Icon and badge show the same state and must not drift apart, so the icon's flag is
            // derived from the expected badge text.
            QCOMPARE(rig.tab->alarm_icon(badge.mid(6))->property("alarmed").toBool(), text == QLatin1String("ALARME"));
        } else if (badge == QLatin1String("_co2_badge")) {
            b = rig.label(badge);
        } else {
            b = rig.tab->reg_badge(badge);
        }
        QCOMPARE(b->text(), text);
        // Checks the widget's own sheet and not painted pixels, so a colour that came from the
        // application's sheet would not count.
        QCOMPARE(sheet_colour(b, QStringLiteral("background")), background);
        QCOMPARE(sheet_colour(b, QStringLiteral("color")), color);
    }

    void pi_demand_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("color");
        // The demand is held between 0 and 120, for the bar and for the text alike: 130 becomes
        // 120, and -5 further down becomes 0.
        QTest::newRow("above 100") << "130 %" << 120 << "120%"
                                   << "#d85a30";
        QTest::newRow("101") << "101 %" << 101 << "101%"
                             << "#d85a30";
        // The boundary of the colour change: 100 is still blue and 101 is already orange.
        QTest::newRow("100") << "100 %" << 100 << "100%" << lower(C_HG_BLUE);
        QTest::newRow("negative") << "-5 %" << 0 << "0%" << lower(C_HG_BLUE);
        // The decimal comma is understood, and the fraction is dropped: 55.9 gives 55, where
        // rounding would give 56.
        QTest::newRow("cut toward zero") << "55,9 %" << 55 << "55%" << lower(C_HG_BLUE);
    }
    void pi_demand()
    {
        QFETCH(QString, text);
        QFETCH(int, bar);
        QFETCH(QString, shown);
        QFETCH(QString, color);
        Rig rig(false);
        rig.model.set(QStringLiteral("PI"), text);
        auto *pb = rig.find<QProgressBar>(QStringLiteral("_pi_bar"));
        QCOMPARE(pb->value(), bar);
        QLabel *val = rig.label(QStringLiteral("_pi_val"));
        QCOMPARE(val->text(), shown);
        QCOMPARE(sheet_colour(val, QStringLiteral("color")), color);
        // The bar's filled part must take the same colour as the figure beside it, so both change
        // at the same threshold.
        QVERIFY(pb->styleSheet().contains(QStringLiteral("chunk { background: ") + color, Qt::CaseInsensitive));
        // A text without a number leaves both as they were.
        rig.model.set(QStringLiteral("PI"), QStringLiteral("--"));
        // The last known demand stays when a text holds no number; falling to 0 would look like a
        // real absence of demand.
        QCOMPARE(pb->value(), bar);
        QCOMPARE(val->text(), shown);
    }

    void icons_data()
    {
        QTest::addColumn<KeyTexts>("values");
        QTest::addColumn<QStringList>("visible");
        // Lists whatever must be visible at the end, so an icon missing from the list has to be
        // hidden.
        QTest::newRow("three authorisations") << KeyTexts{{"Auth", "HOT/COLD/HEAT"}}
                                              << QStringList{"_auth_hot", "_auth_cold", "_auth_heat", "_auth_caption", "_auth_sep"};
        QTest::newRow("cooling only") << KeyTexts{{"Auth", " cold "}} << QStringList{"_auth_cold", "_auth_caption", "_auth_sep"};
        // HOT first brings up one icon, then "Aucune" has to remove it together with the caption
        // and the separator, which would otherwise stand there with nothing beside them.
        QTest::newRow("no authorisation") << KeyTexts{{"Auth", "HOT"}, {"Auth", "Aucune"}} << QStringList{};
        // Lukewarm water is known with and without its accent, in capitals or not; both spellings
        // lead to the same icon.
        QTest::newRow("lukewarm") << KeyTexts{{"Changeover", "EAU TIEDE"}} << QStringList{"_co_luke"};
        QTest::newRow("lukewarm, accented") << KeyTexts{{"Changeover", "Eau tiède"}} << QStringList{"_co_luke"};
        QTest::newRow("hot water") << KeyTexts{{"Changeover", "Eau chaude"}} << QStringList{"_co_hot"};
        QTest::newRow("cold water") << KeyTexts{{"Changeover", "EAU FROIDE"}} << QStringList{"_co_cold"};
    }
    void icons()
    {
        QFETCH(KeyTexts, values);
        QFETCH(QStringList, visible);
        Rig rig(false);
        rig.set(values);
        const QStringList all{"_auth_hot", "_auth_cold", "_auth_heat", "_co_hot", "_co_cold", "_co_luke"};
        for (const QString &n : all)
            QVERIFY2(rig.shown(n) == visible.contains(n), qPrintable(n));
        // The caption and the separator follow Auth only. In the Changeover rows they still show
        // from the start and are not listed, so they are checked in the Auth rows alone.
        if (values.first().first == QLatin1String("Auth")) {
            QCOMPARE(rig.shown(QStringLiteral("_auth_caption")), visible.contains(QStringLiteral("_auth_caption")));
            QCOMPARE(rig.shown(QStringLiteral("_auth_sep")), visible.contains(QStringLiteral("_auth_sep")));
        }
        // Hidden icons are checked as well, because a picture that failed to load would otherwise
        // go unnoticed until its state came up.
        for (const QString &n : all)
            QVERIFY2(!rig.label(n)->pixmap().isNull(), qPrintable(n));
    }

    void presence_and_sequence_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("state");
        QTest::newRow("occupied") << "Presence"
                                  << "OCCUPÉ" << true;
        QTest::newRow("occupied, lower case") << "Presence"
                                              << "occupé" << true;
        // "INOCCUPÉ" contains "OCCUPÉ", so a plain search for the shorter word would report an
        // empty room as occupied.
        QTest::newRow("unoccupied is not occupied") << "Presence"
                                                    << "INOCCUPÉ" << false;
        QTest::newRow("heating") << "Sequence"
                                 << "CHAUD" << true;
        // "0" is the raw form of heating. The icon and colour follow it, while the text label
        // shows the "0" as received.
        QTest::newRow("heating by digit") << "Sequence"
                                          << "0" << true;
        QTest::newRow("cooling") << "Sequence"
                                 << "FROID" << false;
    }
    void presence_and_sequence()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, state);
        Rig rig(false);
        // From the opposite state first.
        if (key == QLatin1String("Presence")) {
            rig.model.set(key, state ? QStringLiteral("INOCCUPÉ") : QStringLiteral("OCCUPÉ"));
            rig.model.set(key, text);
            QCOMPARE(rig.label(QStringLiteral("_presence_icon"))->property("occupied").toBool(), state);
            QVERIFY(!rig.label(QStringLiteral("_presence_icon"))->pixmap().isNull());
        } else {
            rig.model.set(key, state ? QStringLiteral("FROID") : QStringLiteral("CHAUD"));
            rig.model.set(key, text);
            QCOMPARE(rig.label(QStringLiteral("_seq_icon"))->property("heating").toBool(), state);
            QLabel *seq = rig.label(QStringLiteral("_reg_lbl_seq"));
            QCOMPARE(seq->text(), text);
            // Red-brown for heating and blue for cooling: the colour must follow the same decision
            // as the icon, also when the text is a bare digit.
            QCOMPARE(sheet_colour(seq, QStringLiteral("color")), state ? QStringLiteral("#993c1d") : QStringLiteral("#185fa5"));
        }
    }

    void power_follows_ventilation()
    {
        Rig rig(false);
        // OFF comes first because a new rig already shows ON; the return to ON below is then a
        // real change. Label, colour and the button's "on" property must move together.
        rig.model.set(QStringLiteral("Ventilation"), QStringLiteral("OFF"));
        QLabel *lbl = rig.label(QStringLiteral("_power_lbl"));
        QCOMPARE(lbl->text(), QStringLiteral("OFF"));
        QCOMPARE(sheet_colour(lbl, QStringLiteral("color")), QStringLiteral("#a32d2d"));
        QCOMPARE(rig.button(QStringLiteral("_power_btn"))->property("on").toBool(), false);
        rig.model.set(QStringLiteral("Ventilation"), QStringLiteral("ON"));
        QCOMPARE(lbl->text(), QStringLiteral("ON"));
        QCOMPARE(sheet_colour(lbl, QStringLiteral("color")), lower(C_TEXT));
        QCOMPARE(rig.button(QStringLiteral("_power_btn"))->property("on").toBool(), true);
    }

    void gauges_and_valves_data()
    {
        QTest::addColumn<KeyTexts>("values");
        QTest::addColumn<QString>("gauge");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fan gauge") << KeyTexts{{"VitesseVentAna", "70 %"}} << "VitesseVentAna"
                                   << "70%";
        // Gauges stop at 100, unlike the PI demand, which runs up to 120.
        QTest::newRow("damper clamped") << KeyTexts{{"ConsAirDamper", "130 %"}} << "ConsAirDamper"
                                        << "100%";
        QTest::newRow("heater") << KeyTexts{{"ConsBatElec", "12 %"}} << "ConsBatElec"
                                << "12%";
        // A text without a number keeps the last figure, so a short gap in the data does not make
        // the gauge drop to zero.
        QTest::newRow("no number leaves it") << KeyTexts{{"ConsBatElec", "12 %"}, {"ConsBatElec", "--"}} << "ConsBatElec"
                                             << "12%";
        QTest::newRow("PWM valve 1") << KeyTexts{{"P90", "PWM"}, {"ConsPWMVanneH", "35 %"}} << "_vanneH"
                                     << "35%";
        // The command arrives before its type. When P90 changes, the gauge has to look up the
        // stored value of the key that now counts, or it would stay at 0% until the next change.
        QTest::newRow("PWM, P90 last") << KeyTexts{{"ConsPWMVanneH", "35 %"}, {"P90", "PWM"}} << "_vanneH"
                                       << "35%";
        // An on/off valve reports 0 or 1, so 1 means fully open: the gauge shows 100% although the
        // text says "1 %".
        QTest::newRow("TOR valve 2 at 1") << KeyTexts{{"P90", "TOR"}, {"ConsTORVanneC", "1 %"}} << "_vanneC"
                                          << "100%";
        // No P90 is set here or in the next row, and the TOR keys already count: that is the type
        // assumed until told otherwise.
        QTest::newRow("TOR default") << KeyTexts{{"ConsTORVanneH", "0 %"}} << "_vanneH"
                                     << "0%";
        // Both kinds of command have a value. The 60% belongs to a type that is not active, so it
        // must not reach the gauge.
        QTest::newRow("TOR ignores PWM keys") << KeyTexts{{"ConsTORVanneC", "0 %"}, {"ConsPWMVanneC", "60 %"}} << "_vanneC"
                                              << "0%";
        QTest::newRow("0-10 V") << KeyTexts{{"P90", "0/10V"}, {"Cons0-10VVanneC", "42 %"}} << "_vanneC"
                                << "42%";
        // "Analogique" and "0/10V" name the same type and lead to the same "Cons0-10V" key.
        QTest::newRow("analogue label") << KeyTexts{{"Cons0-10VVanneH", "80 %"}, {"P90", "Analogique"}} << "_vanneH"
                                        << "80%";
        // The new type's key has no value yet, so the gauge keeps the 100% it had from the TOR
        // command until one arrives.
        QTest::newRow("P90 switch to keys without value") << KeyTexts{{"ConsTORVanneH", "1 %"}, {"P90", "PWM"}} << "_vanneH"
                                                          << "100%";
    }
    void gauges_and_valves()
    {
        QFETCH(KeyTexts, values);
        QFETCH(QString, gauge);
        QFETCH(QString, shown);
        Rig rig(false);
        rig.set(values);
        QCOMPARE(rig.tab->gauge(gauge)->display_text(), shown);
    }

    // The numbers come with the values (the poll's readings), not from the
    // texts: a reading that says otherwise than its text wins.
    void numbers_follow_the_readings_data()
    {
        // Each row pairs a text with a number that contradicts it; the "shown" column can only be
        // met by using the number. "probe" names the widget to read.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fan gauge") << "VitesseVentAna"
                                   << "70 %" << 40.0 << "VitesseVentAna"
                                   << "40%";
        QTest::newRow("damper") << "ConsAirDamper"
                                << "--" << 25.0 << "ConsAirDamper"
                                << "25%";
        // The number 1.0 goes through the same on/off conversion as a text would: the gauge shows
        // 100%, not 1%.
        QTest::newRow("TOR valve") << "ConsTORVanneH"
                                   << "0 %" << 1.0 << "_vanneH"
                                   << "100%";
        QTest::newRow("PI") << "PI"
                            << "130 %" << 90.0 << "_pi_val"
                            << "90%";
        // The scale marker's label is built from the number with one decimal, 18.0, and owes
        // nothing to the 19.4 in the text.
        QTest::newRow("measurement marker") << "Tn"
                                            << "19.4 °C" << 18.0 << "_scale_temp"
                                            << "18.0°C Tmesure";
        QTest::newRow("offset marker") << "OffsetCons"
                                       << "+1.5 °C" << -0.5 << "_scale_offset"
                                       << "-0.5°C";
    }
    void numbers_follow_the_readings()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(double, number);
        QFETCH(QString, probe);
        QFETCH(QString, shown);
        Rig rig(false);
        rig.model.set(key, text, PollReading{number, false});
        QString got;
        // Finds the kind of widget by trying the types in turn: a scale bar, then a label, and
        // otherwise a gauge, whose names here are keys for gauge(). Marker labels are joined, so
        // an unexpected second marker would make the comparison fail.
        if (auto *bar = rig.find<_ScaleBar>(probe)) {
            for (const auto &m : bar->markers())
                got += m.label;
        } else if (QLabel *l = rig.label(probe)) {
            got = l->text();
        } else {
            got = rig.tab->gauge(probe)->display_text();
        }
        QCOMPARE(got, shown);
    }

    void valve_type_lines_follow_p90()
    {
        Rig rig(false);
        // One P90 value feeds the type line of both valves, and the blanks around it are removed
        // for display.
        rig.model.set(QStringLiteral("P90"), QStringLiteral(" 0/10V "));
        QCOMPARE(rig.tab->valve_type_label(0)->text(), QStringLiteral("0/10V"));
        QCOMPARE(rig.tab->valve_type_label(1)->text(), QStringLiteral("0/10V"));
    }

    void scales_data()
    {
        QTest::addColumn<KeyTexts>("values");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QStringList>("labels");
        // Setpoint before measurement is the order in which the bar lists its markers, whichever
        // value came first; the checks on position and colour below go by index.
        QTest::newRow("setpoint and measurement") << KeyTexts{{"Tcons", "21.0 °C"}, {"Tn", "19.4 °C"}} << "_scale_temp" << 8.0 << 35.0
                                                  << QStringList{"21.0°C Consigne", "19.4°C Tmesure"};
        // The double nearest to 19.45 lies just below it, so one decimal gives 19.4 and not 19.5.
        QTest::newRow("measurement only") << KeyTexts{{"Tn", "19.45 °C"}} << "_scale_temp" << 8.0 << 35.0
                                          << QStringList{"19.4°C Tmesure"};
        // Here a text without a number does remove the marker, where a gauge would keep its last
        // figure: a measurement that is gone must not stay on the scale.
        QTest::newRow("neither") << KeyTexts{{"Tn", "19.4 °C"}, {"Tn", "Aucune mesure"}} << "_scale_temp" << 8.0 << 35.0
                                 << QStringList{};
        QTest::newRow("offset signed") << KeyTexts{{"OffsetCons", "+1.5 °C"}} << "_scale_offset" << -9.0 << 9.0
                                       << QStringList{"+1.5°C"};
        // A positive offset gets its plus sign from the label even when the text has none, so both
        // spellings look the same.
        QTest::newRow("offset, poll form") << KeyTexts{{"OffsetCons", "1.5 °C"}} << "_scale_offset" << -9.0 << 9.0
                                           << QStringList{"+1.5°C"};
        QTest::newRow("offset negative") << KeyTexts{{"OffsetCons", "-2.0 °C"}} << "_scale_offset" << -9.0 << 9.0
                                         << QStringList{"-2.0°C"};
        // P10 sets the reach of the offset scale on both sides of zero: 2.5 gives -2.5 to 2.5 in
        // place of the default -9 to 9.
        QTest::newRow("P10 2.5") << KeyTexts{{"P10", "2.5 °C"}} << "_scale_offset" << -2.5 << 2.5 << QStringList{};
        // A limit of 0 would leave a scale without any width, so the range before it is kept.
        QTest::newRow("P10 0 leaves it") << KeyTexts{{"P10", "2.5 °C"}, {"P10", "0.0 °C"}} << "_scale_offset" << -2.5 << 2.5
                                         << QStringList{};
        QTest::newRow("P10 without number") << KeyTexts{{"P10", "--"}} << "_scale_offset" << -9.0 << 9.0 << QStringList{};
    }
    void scales()
    {
        QFETCH(KeyTexts, values);
        QFETCH(QString, scale);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QStringList, labels);
        Rig rig(false);
        rig.set(values);
        auto *bar = rig.find<_ScaleBar>(scale);
        QCOMPARE(bar->minimum(), min);
        QCOMPARE(bar->maximum(), max);
        QStringList got;
        for (const auto &m : bar->markers())
            got << m.label;
        QCOMPARE(got, labels);
        // Only the row with both markers can check how they are told apart: the setpoint goes
        // above the line and the measurement below, so that their labels do not collide when the
        // values are close.
        if (scale == QLatin1String("_scale_temp") && labels.size() == 2) {
            QCOMPARE(bar->markers()[0].above, std::optional<bool>(true));
            QCOMPARE(bar->markers()[1].above, std::optional<bool>(false));
            QCOMPARE(bar->markers()[0].color, QColor(0x8e, 0x44, 0xad));
            QCOMPARE(bar->markers()[1].color, QColor(0xe7, 0x4c, 0x3c));
        }
    }

    // These texts come from the model as they are. With the label's automatic format Qt would take
    // the tags for markup, so the labels have to be set to plain text.
    void plain_texts_are_not_markup()
    {
        Rig rig(false);
        rig.model.set(QStringLiteral("RegimeActuel"), QStringLiteral("<i>Confort</i>"));
        QCOMPARE(rig.label(QStringLiteral("_reg_lbl_regime"))->textFormat(), Qt::PlainText);
        rig.model.set(QStringLiteral("RegimeProg"), QStringLiteral("<b>Eco</b>"));
        QCOMPARE(rig.tab->reg_badge(QStringLiteral("RegimeProg"))->textFormat(), Qt::PlainText);
    }

    // ------------------------------------------------------------ look
    void grab_live_page()
    {
        // Saves pictures of the page for a person to look at. The test fails only if a picture
        // cannot be written; it compares nothing.
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
        // Fills each part of the page, with a missing probe and a window alarm among ordinary
        // values, so that the special looks are in the picture too.
        rig.set({{"Tamb", "21.5 °C"}, {"Tre", "22.0 °C"}, {"Tso", "Aucune mesure"}, {"Tco", "16.4 °C"}, {"Tco2", "800 ppm"}, {"Tn", "21.5 °C"}, {"Tcons", "22.0 °C"}, {"OffsetCons", "+1.5 °C"}, {"P10", "3.0 °C"}, {"RegimeActuel", "Confort"}, {"RegimeProg", "Confort"}, {"EtatRegul", "ON"}, {"NiveauCO2", "MOYEN"}, {"Presence", "OCCUPÉ"}, {"Sequence", "CHAUD"}, {"Changeover", "EAU TIEDE"}, {"Auth", "HOT/COLD/HEAT"}, {"PI", "64 %"}, {"OuverFenetre", "ALERTE"}, {"Ventilation", "ON"}, {"ModeVentil", "AUTO"}, {"VitesseVentil", "MV"}, {"VitesseVentAna", "55 %"}, {"ConsAirDamper", "30 %"}, {"ConsBatElec", "0 %"}, {"P90", "PWM"}, {"ConsPWMVanneH", "64 %"}, {"ConsPWMVanneC", "0 %"}});
        QTest::qWait(50);  // let the layouts settle
        QVERIFY(rig.tab->grab().save(grab_path(QStringLiteral("live_dashboard.png"))));
        // The second picture shows the page with ventilation off: the block is dimmed and the plus
        // and minus buttons have moved to the offset.
        rig.set({{"Ventilation", "OFF"}, {"VitesseVentil", "OFF"}, {"P14", "Pas affichée"}});
        QTest::qWait(50);
        QVERIFY(rig.tab->grab().save(grab_path(QStringLiteral("live_dashboard_off.png"))));
    }
};

ORVELA_TEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
