/*
 * Exercises the parameter dialogs on their own, with no controller: the numeric and choice editor,
 * the address pair editor and the factory value button. Dialogs are built from rows of the real
 * parameter table and opened with show(), so the test keeps control and can type, click and then
 * read the result. That result sits in optional members which stay empty until an entry is
 * accepted. A fake reader stands for the link when a factory value is asked for, and message boxes
 * are answered by a helper armed before the click that raises them.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_configs.h"
#include "message_box_helper.h"
#include "params/qt_param_dialogs.h"
#include "grab_folder.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

namespace {

// Gives a reference into the parameter table. The code must exist there: the assertion stops a
// debug build on a mistyped code, and is compiled out where Qt assertions are off.
const ParamRow &row(const QString &code)
{
    const ParamRow *r = PARAM_CONFIG.find(code);
    Q_ASSERT(r);
    return *r;
}

// A reader that answers from a fixed table and counts what it was asked.
struct FakeReader
{
    // Keyed by connector number. A connector that is not in the table counts as a controller that
    // does not answer.
    QHash<int, quint32> values;
    bool throws = false;
    // Behind a shared pointer so that the copy held by the reader and the object in the test
    // append to the same list.
    std::shared_ptr<QList<int>> asked = std::make_shared<QList<int>>();
    std::function<void()> during;  // runs inside the read

    // The returned function works on a copy taken here, so values, throws and during must be set
    // before this call; later changes to them are not seen. Only the list of asked connectors
    // stays shared.
    FactoryReader reader() const
    {
        return [copy = *this](int conn) -> std::optional<quint32> {
            // Noted before the outcome is decided, so silent and failing reads are counted too.
            copy.asked->append(conn);
            if (copy.during)
                copy.during();
            if (copy.throws)
                throw std::runtime_error("lien coupé");
            if (!copy.values.contains(conn))
                return std::nullopt;
            return copy.values.value(conn);
        };
    }
};

// Selecting first makes the typed keys replace the old number; the suffix is not part of the
// selection. With an empty text no key is sent, and the old number is left selected.
void type_into_spin(QDoubleSpinBox *spin, const QString &text)
{
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, text);
}

}  // namespace

// There is no init() or cleanup(): each test builds its dialogs on the stack, so no state passes
// from one to the next.
class TestParamDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The restart notice depends on the parameter and not on its family: P117 has it, while its
    // neighbour P118 does not.
    void header_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("restart");
        QTest::newRow("setpoint") << "P01" << false;
        QTest::newRow("restart choice") << "P42" << true;
        QTest::newRow("BACnet id") << "P117" << true;
        QTest::newRow("P118 applies at once") << "P118" << false;
    }
    void header()
    {
        QFETCH(QString, code);
        QFETCH(bool, restart);
        ParamEditDialog dlg(code, row(code), QStringLiteral("--"), nullptr);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Modifier ") + code);
        QCOMPARE(dlg.width(), 460);
        QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("param_hdr_name"))->text(), code);
        QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("param_hdr_title"))->text(), row(code).title);
        // Looks for the label itself, so a parameter without restart must not create it at all,
        // not merely hide it.
        QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("param_hdr_restart")) != nullptr, restart);
        // The dialog was given no reader, and without one there is no factory button.
        QVERIFY(!dlg.findChild<QPushButton *>(QStringLiteral("btn_factory")));
        QCOMPARE(dlg.cancel_button()->text(), QStringLiteral("❌ Annuler"));
        QCOMPARE(dlg.ok_button()->text(), QStringLiteral("✅ Valider"));
        // The default button is the one Enter presses in a dialog, which the tests that validate
        // by keyboard count on.
        QVERIFY(dlg.ok_button()->isDefault());
    }

    // The slider position is the number of steps above the lower limit. For P01, (21.5 - 6.0) /
    // 0.5 = 31, and the upper limit 37.5 gives 63. P80 moves by 5 seconds, so 120 is position 24.
    void numeric_opening_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("slider_max");  // -1: no slider
        QTest::addColumn<int>("slider_pos");
        QTest::newRow("P01 shown") << "P01"
                                   << "21.5 °C" << 21.5 << 1 << "  °C" << 63 << 31;
        // A text without a number opens the editor on the lower limit, here 6.0, with the slider
        // at 0.
        QTest::newRow("P01 never read") << "P01"
                                        << "--" << 6.0 << 1 << "  °C" << 63 << 0;
        QTest::newRow("P43 never read") << "P43"
                                        << "--" << 0.0 << 0 << "" << 121 << 0;
        QTest::newRow("P21 no slider") << "P21"
                                       << "-0.3" << -0.3 << 1 << "" << -1 << 0;
        QTest::newRow("P10 no slider") << "P10"
                                       << "4.5 °C" << 4.5 << 1 << "  °C" << -1 << 0;
        // A decimal comma is read like a point. Half steps over a range of 20 give 40 positions,
        // and 5.5 is the eleventh.
        QTest::newRow("P102 range of 20, comma") << "P102"
                                                 << "5,5 °C" << 5.5 << 1 << "  °C" << 40 << 11;
        QTest::newRow("P80 seconds") << "P80"
                                     << "120 sec" << 120.0 << 0 << "  sec" << 60 << 24;
        QTest::newRow("P117 whole word") << "P117"
                                         << "40000" << 40000.0 << 0 << "" << 65535 << 40000;
        // 99.0 is brought down to the upper limit of P05, 39.0, and the slider follows to its end:
        // (39 - 5) / 0.5 = 68.
        QTest::newRow("out of range clamped") << "P05"
                                              << "99.0 °C" << 39.0 << 1 << "  °C" << 68 << 68;
    }
    void numeric_opening()
    {
        QFETCH(QString, code);
        QFETCH(QString, current);
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, suffix);
        QFETCH(int, slider_max);
        QFETCH(int, slider_pos);
        ParamEditDialog dlg(code, row(code), current, nullptr);
        QVERIFY(dlg.spin());
        QVERIFY(!dlg.combo());
        QCOMPARE(dlg.spin()->value(), value);
        QCOMPARE(dlg.spin()->decimals(), decimals);
        QCOMPARE(dlg.spin()->suffix(), suffix);
        // A negative slider_max in the row means that the dialog must have no slider, and
        // slider_pos is then not looked at.
        QCOMPARE(dlg.slider() != nullptr, slider_max >= 0);
        if (dlg.slider()) {
            // The slider starts at 0 whatever the parameter's lower limit is, because it counts
            // steps and not values.
            QCOMPARE(dlg.slider()->minimum(), 0);
            QCOMPARE(dlg.slider()->maximum(), slider_max);
            QCOMPARE(dlg.slider()->value(), slider_pos);
        }
    }

    // The raw value is in tenths when the parameter has one decimal and in units when it has none:
    // 21.5 gives 215, 55 % gives 55. The value is rounded to the parameter's step on validation,
    // not while typing.
    void numeric_validate_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("typed");  // empty: validate as opened
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("display");
        QTest::newRow("unchanged") << "P01"
                                   << "21.5 °C"
                                   << "" << 215 << "21.5 °C";
        // With steps of 5, 12 is 2.4 steps and goes down to 10, while 13 is 2.6 steps and goes up
        // to 15.
        QTest::newRow("P80 12 down to 10") << "P80"
                                           << "0 sec"
                                           << "12" << 10 << "10 sec";
        QTest::newRow("P80 13 up to 15") << "P80"
                                         << "0 sec"
                                         << "13" << 15 << "15 sec";
        QTest::newRow("P03 17.3 to the half") << "P03"
                                              << "--"
                                              << "17.3" << 175 << "17.5 °C";
        QTest::newRow("negative calibration") << "P21"
                                              << "0.0"
                                              << "-0.5" << -5 << "-0.5";
        // A negative zero must lose its sign, otherwise the row would show "-0.0" for a raw value
        // of 0.
        QTest::newRow("tiny negative shows 0.0") << "P21"
                                                 << "-0.0"
                                                 << "" << 0 << "0.0";
        // Above the signed 16-bit limit, so this row fails if the result is wrapped to a negative
        // number on its way out.
        QTest::newRow("BACnet id above 32767") << "P117"
                                               << "1"
                                               << "40000" << 40000 << "40000";
        QTest::newRow("percent") << "P49"
                                 << "--"
                                 << "55" << 55 << "55 %";
    }
    void numeric_validate()
    {
        QFETCH(QString, code);
        QFETCH(QString, current);
        QFETCH(QString, typed);
        QFETCH(int, raw);
        QFETCH(QString, display);
        ParamEditDialog dlg(code, row(code), current, nullptr);
        dlg.show();
        // Left alone when the row types nothing: validating an untouched dialog must give back the
        // value it was opened with.
        if (!typed.isEmpty())
            type_into_spin(dlg.spin(), typed);
        QTest::mouseClick(dlg.ok_button(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.val_int, std::optional<int>(raw));
        // The display text has one space before the unit, unlike the spin box suffix, which has
        // two.
        QCOMPARE(dlg.display_val, std::optional<QString>(display));
    }

    // A value the spin box cannot hold is refused on the dialog's red line,
    // by the button and by Enter; nothing is given back, and a good value
    // typed after it is taken.
    void numeric_refused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("typed");  // empty: the field emptied
        QTest::addColumn<bool>("by_enter");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("good");
        QTest::addColumn<int>("raw");
        // The message quotes the limits with the parameter's own decimals and unit, so it is tied
        // to the 6.0 to 37.5 range of P01.
        const QString p01_range = QStringLiteral("Valeur hors plage : de 6.0 °C à 37.5 °C.");
        QTest::newRow("below the range") << "P01"
                                         << "4" << false << p01_range << "21" << 210;
        QTest::newRow("below the range, Enter") << "P01"
                                                << "4" << true << p01_range << "21" << 210;
        QTest::newRow("empty") << "P01"
                               << "" << false << "Saisissez une valeur."
                               << "7.5" << 75;
        QTest::newRow("empty, Enter") << "P01"
                                      << "" << true << "Saisissez une valeur."
                                      << "7.5" << 75;
        // P21 takes negative values, so a lone minus is the start of a number. It gets its own
        // message, distinct from the one for an empty field.
        QTest::newRow("a sign alone") << "P21"
                                      << "-" << false << "Valeur numérique invalide."
                                      << "-1" << -10;
        // Repeats the empty case on a parameter without decimals; the good value 20 is then also
        // its raw value.
        QTest::newRow("whole numbers") << "P80"
                                       << "" << false << "Saisissez une valeur."
                                       << "20" << 20;
    }
    void numeric_refused()
    {
        QFETCH(QString, code);
        QFETCH(QString, typed);
        QFETCH(bool, by_enter);
        QFETCH(QString, error);
        QFETCH(QString, good);
        QFETCH(int, raw);
        ParamEditDialog dlg(code, row(code), QStringLiteral("--"), nullptr);
        QSignalSpy accepted(&dlg, &QDialog::accepted);
        QSignalSpy rejected(&dlg, &QDialog::rejected);
        dlg.show();
        // The visibility checks below mean something only once the window is really on screen, and
        // the keys need it to take focus.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.error_line()->isHidden());
        type_into_spin(dlg.spin(), typed);
        // Typing nothing only left the old number selected; Backspace then deletes it, which gives
        // a truly empty field.
        if (typed.isEmpty())
            QTest::keyClick(dlg.spin(), Qt::Key_Backspace);
        if (by_enter)
            QTest::keyClick(dlg.spin(), Qt::Key_Return);
        else
            QTest::mouseClick(dlg.ok_button(), Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        // Neither signal may have been sent: a refusal is not a cancel, and the caller must still
        // be waiting.
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(rejected.count(), 0);
        QVERIFY(!dlg.val_int);
        QVERIFY(!dlg.display_val);
        QVERIFY(dlg.error_line()->isVisible());
        QCOMPARE(dlg.error_line()->text(), error);

        // Continues in the same dialog to show that a refusal leaves nothing behind. The count of
        // 1 covers the whole test, so the refused attempt did not add to it.
        type_into_spin(dlg.spin(), good);
        QTest::mouseClick(dlg.ok_button(), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dlg.val_int, std::optional<int>(raw));
    }

    // Leaving the field after a refusal puts the last good value back: the
    // red line goes with the refused text and that value is taken.
    void refusal_ends_when_the_field_reverts_data()
    {
        QTest::addColumn<int>("leave");  // the key that leaves the field
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier);
        // A real Shift+Tab arrives as Backtab with the Shift modifier, so both are given.
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier);
    }
    void refusal_ends_when_the_field_reverts()
    {
        QFETCH(int, leave);
        QFETCH(int, modifiers);
        // Opened on 21.0 °C, which is the last good value that the field has to return to.
        ParamEditDialog dlg(QStringLiteral("P01"), row(QStringLiteral("P01")), QStringLiteral("21.0 °C"), nullptr);
        QSignalSpy accepted(&dlg, &QDialog::accepted);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        type_into_spin(dlg.spin(), QStringLiteral("4"));
        QTest::keyClick(dlg.spin(), Qt::Key_Return);
        QVERIFY(dlg.error_line()->isVisible());
        QCOMPARE(accepted.count(), 0);

        // Sent to the widget that has the focus, as a real key press would be, so that Qt moves
        // the focus on by itself.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(leave), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(!dlg.spin()->hasFocus());
        // The text includes the suffix with its two spaces. The refused 4 has gone, and validating
        // now gives 210, the tenths of 21.0.
        QCOMPARE(dlg.spin()->text(), QStringLiteral("21.0  °C"));
        QVERIFY(dlg.error_line()->isHidden());
        QTest::mouseClick(dlg.ok_button(), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dlg.val_int, std::optional<int>(210));
    }

    // Return reaches the spin box while the OK button is the default one, so there are two
    // possible ways to validate. The dialog must be accepted once, with 13 rounded to 15.
    void enter_in_the_spin_box_validates_once()
    {
        ParamEditDialog dlg(QStringLiteral("P80"), row(QStringLiteral("P80")), QStringLiteral("0 sec"), nullptr);
        QSignalSpy accepted(&dlg, &QDialog::accepted);
        dlg.show();
        type_into_spin(dlg.spin(), QStringLiteral("13"));
        QTest::keyClick(dlg.spin(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dlg.val_int, std::optional<int>(15));
        QCOMPARE(dlg.display_val, std::optional<QString>(QStringLiteral("15 sec")));
    }

    void slider_and_spin_follow_each_other()
    {
        ParamEditDialog dlg(QStringLiteral("P80"), row(QStringLiteral("P80")), QStringLiteral("0 sec"), nullptr);
        dlg.show();
        // Position 7 with steps of 5 seconds is 35.
        dlg.slider()->setValue(7);
        QCOMPARE(dlg.spin()->value(), 35.0);
        type_into_spin(dlg.spin(), QStringLiteral("62"));
        // 62 is 12.4 steps, so the slider settles on 12, which alone would mean 60. The next check
        // makes sure that this is not sent back to the spin box.
        QCOMPARE(dlg.slider()->value(), 12);
        // Moving the spin box never moves it on from where the slider put it.
        QCOMPARE(dlg.spin()->value(), 62.0);
        // One step from position 12 leads to 13, and 13 * 5 = 65: a slider move does put the value
        // back on a step.
        QTest::keyClick(dlg.slider(), Qt::Key_Right);
        QCOMPARE(dlg.spin()->value(), 65.0);
    }

    // The current text may be a bare label or the whole item text. When it matches neither, as
    // with "--" or "Val:5", the first item is selected.
    void choice_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("item");
        QTest::newRow("label") << "P30"
                               << "NC" << 1 << "1: NC";
        QTest::newRow("whole item text") << "P30"
                                         << "0: NO" << 0 << "0: NO";
        QTest::newRow("never read") << "P13"
                                    << "--" << 0 << "1: Affichage consigne";
        QTest::newRow("unmapped") << "P13"
                                  << "Val:5" << 0 << "1: Affichage consigne";
    }
    void choice()
    {
        QFETCH(QString, code);
        QFETCH(QString, current);
        QFETCH(int, index);
        QFETCH(QString, item);
        const ParamRow &cfg = row(code);
        ParamEditDialog dlg(code, cfg, current, nullptr);
        dlg.show();
        QVERIFY(dlg.combo());
        QVERIFY(!dlg.spin());
        // One item for each entry of the map, in the same order, which is what allows the index to
        // be used on the map below.
        QCOMPARE(dlg.combo()->count(), int(cfg.map.size()));
        QCOMPARE(dlg.combo()->currentIndex(), index);
        QCOMPARE(dlg.combo()->currentText(), item);
        QTest::mouseClick(dlg.ok_button(), Qt::LeftButton);
        // The raw value comes from the map entry and not from the index: the first item of P13 is
        // index 0 but raw value 1. The display text is the label without the number in front.
        QCOMPARE(dlg.val_int, std::optional<int>(cfg.map[size_t(index)].raw));
        QCOMPARE(dlg.display_val, std::optional<QString>(cfg.map[size_t(index)].label));
    }

    void cancel_gives_nothing()
    {
        ParamEditDialog dlg(QStringLiteral("P30"), row(QStringLiteral("P30")), QStringLiteral("NC"), nullptr);
        dlg.show();
        // Moves away from the opening choice NC, so there is a real change for the cancel to drop.
        dlg.combo()->setCurrentIndex(0);
        QTest::mouseClick(dlg.cancel_button(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.val_int);
        QVERIFY(!dlg.display_val);
    }

    // The answer is cut to its low 16 bits, then read as signed or unsigned depending on the
    // parameter. 0xFFFB is -5, so P21 shows -0.5, and 0x1FFFB gives the same. P117 and P118 are
    // unsigned, so 0x8000 is 32768 and not a negative number.
    void factory_fills_the_editor_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<quint32>("factory");
        QTest::addColumn<double>("spin");
        QTest::newRow("setpoint") << "P01" << quint32(205) << 20.5;
        // 999 means 99.9 °C, which the spin box holds back to the upper limit 37.5.
        QTest::newRow("beyond the limit, clamped") << "P01" << quint32(999) << 37.5;
        QTest::newRow("signed word") << "P21" << quint32(0xFFFB) << -0.5;
        QTest::newRow("high bits dropped") << "P21" << quint32(0x1FFFB) << -0.5;
        QTest::newRow("P117 unsigned") << "P117" << quint32(0xFFFF) << 65535.0;
        QTest::newRow("P118 unsigned") << "P118" << quint32(0x8000) << 32768.0;
    }
    void factory_fills_the_editor()
    {
        QFETCH(QString, code);
        QFETCH(quint32, factory);
        QFETCH(double, spin);
        const ParamRow &cfg = row(code);
        FakeReader fake;
        fake.values.insert(cfg.conn, factory);
        QString text_during;
        // Starts as true, so the check below also fails if the callback never ran.
        bool enabled_during = true;
        QPushButton *btn = nullptr;
        // Captures by reference because the button does not exist yet: the reader has to be
        // complete before the dialog is built, and btn is filled in only after that.
        fake.during = [&] {
            text_during = btn->text();
            enabled_during = btn->isEnabled();
        };
        ParamEditDialog dlg2(code, cfg, QStringLiteral("--"), fake.reader());
        btn = dlg2.factory_button();
        QVERIFY(btn);
        dlg2.show();
        QCOMPARE(btn->text(), QStringLiteral("🏭  Valeur d'usine"));
        QCOMPARE(btn->toolTip(), QStringLiteral("Demande au contrôleur la valeur par défaut de ce paramètre"));
        QTest::mouseClick(btn, Qt::LeftButton);
        // One click gives one read, of this parameter's connector and no other.
        QCOMPARE(*fake.asked, QList<int>{cfg.conn});
        // Seen from inside the read: the button shows that it is working and is disabled, so
        // another click cannot start a second read meanwhile. Both are restored afterwards.
        QCOMPARE(text_during, QStringLiteral("⏳  Lecture…"));
        QVERIFY(!enabled_during);
        QCOMPARE(btn->text(), QStringLiteral("🏭  Valeur d'usine"));
        QVERIFY(btn->isEnabled());
        QCOMPARE(dlg2.spin()->value(), spin);
        // Only the editor changed.
        QVERIFY(dlg2.isVisible());
        QVERIFY(!dlg2.val_int);
    }

    // A factory value that is in the map selects its item. The value 3 is not in the map of P36,
    // so it is only reported in a box and the selection stays where it was.
    void factory_choice_data()
    {
        QTest::addColumn<quint32>("factory");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("info");  // empty: no box
        QTest::newRow("mapped") << quint32(1) << 1 << "";
        QTest::newRow("unmapped") << quint32(3) << 0 << "Valeur d'usine lue : 3 (non mappée)";
    }
    void factory_choice()
    {
        QFETCH(quint32, factory);
        QFETCH(int, index);
        QFETCH(QString, info);
        FakeReader fake;
        fake.values.insert(36, factory);
        ParamEditDialog dlg(QStringLiteral("P36"), row(QStringLiteral("P36")), QStringLiteral("--"), fake.reader());
        dlg.show();
        // When no box is expected the helper watches for a short time only; otherwise it has 5 s
        // to find one.
        auto seen = answer_message_box(QMessageBox::Ok, info.isEmpty() ? 300 : 5000);
        QTest::mouseClick(dlg.factory_button(), Qt::LeftButton);
        QCOMPARE(seen->found, !info.isEmpty());
        if (!info.isEmpty()) {
            QCOMPARE(seen->title, QStringLiteral("Valeur d'usine"));
            QCOMPARE(seen->text, info);
            QCOMPARE(seen->icon, QMessageBox::Information);
        }
        QCOMPARE(dlg.combo()->currentIndex(), index);
    }

    // A reader that gives nothing and a reader that throws must look the same to the user: one box
    // with the same text, without the exception's own message.
    void factory_without_answer_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("silent") << false;
        QTest::newRow("reader fails") << true;
    }
    void factory_without_answer()
    {
        QFETCH(bool, throws);
        FakeReader fake;
        // Set before reader() is called, which copies it.
        fake.throws = throws;
        ParamEditDialog dlg(QStringLiteral("P01"), row(QStringLiteral("P01")), QStringLiteral("21.5 °C"),
                            fake.reader());
        dlg.show();
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(dlg.factory_button(), Qt::LeftButton);
        QVERIFY(seen->found);
        QCOMPARE(seen->title, QStringLiteral("Valeur d'usine"));
        QCOMPARE(seen->text,
                 QStringLiteral("Impossible de lire la valeur d'usine du paramètre.\nAucune réponse du contrôleur."));
        // The value shown at the opening must survive the failed read, and the dialog stays open
        // with its button usable for another try.
        QCOMPARE(dlg.spin()->value(), 21.5);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.factory_button()->isEnabled());
    }

    // The read succeeds here and the callback that applies the value throws. The exception has to
    // be caught inside the click handler, since Qt does not support exceptions that leave one, and
    // its message ends the text of the box.
    void failing_value_callback_is_reported()
    {
        auto btn = std::unique_ptr<QPushButton>(make_factory_button(
            7, [](int) { return std::optional<quint32>(3); },
            [](int) { throw std::runtime_error("valeur refusée"); }));
        btn->show();
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(btn.get(), Qt::LeftButton);
        QVERIFY(seen->found);
        QCOMPARE(seen->text, QStringLiteral("Erreur lors de l'application de la valeur d'usine : valeur refusée"));
    }

    // The caller's cancel text replaces the default one, which has a single space after the cross.
    // The fake reader knows no value at all: being given a reader is enough for the button to
    // exist.
    void options_change_the_look()
    {
        FakeReader fake;
        ParamEditDialog::Options opt;
        opt.cancel_text = QStringLiteral("❌  Annuler");
        ParamEditDialog dlg(QStringLiteral("P05"), row(QStringLiteral("P05")), QStringLiteral("8.0 °C"),
                            fake.reader(), opt);
        QCOMPARE(dlg.cancel_button()->text(), QStringLiteral("❌  Annuler"));
        QVERIFY(dlg.factory_button());
    }

    void address_parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");  // empty: accepted
        // Blanks around the address are dropped before it is split.
        QTest::newRow("blanks around") << "  10.0.0.1 "
                                       << "";
        QTest::newRow("three parts") << "10.0.0"
                                     << "Format attendu : A.B.C.D  (ex: 192.168.1.10)";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "Format attendu : A.B.C.D  (ex: 192.168.1.10)";
        QTest::newRow("octet too big") << "10.0.0.256"
                                       << "Chaque octet doit être entre 0 et 255.";
        QTest::newRow("negative octet") << "10.-1.0.1"
                                        << "Chaque octet doit être entre 0 et 255.";
        // Two dots in a row still make four parts, so the complaint is about the octet and not
        // about the format.
        QTest::newRow("empty octet") << "10..0.1"
                                     << "Chaque octet doit être entre 0 et 255.";
        QTest::newRow("letters") << "10.a.0.1"
                                 << "Chaque octet doit être entre 0 et 255.";
    }
    void address_parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const IpPairDialog::Parsed p = IpPairDialog::parse_address(text);
        QCOMPARE(p.error, error);
        // A result carries either octets or an error, never both and never neither.
        QCOMPARE(p.octets.has_value(), error.isEmpty());
    }

    // Goes through one dialog from a refused address to an accepted one, with Return as the only
    // way to validate.
    void address_dialog_by_enter()
    {
        IpPairDialog dlg(row(QStringLiteral("P111")), row(QStringLiteral("P112")), QStringLiteral("192.168.1.10"),
                         nullptr);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Modifier P111-P112"));
        QVERIFY(dlg.findChild<QLabel *>(QStringLiteral("param_hdr_restart")));
        QVERIFY(!dlg.factory_button());
        dlg.show();
        QCOMPARE(dlg.field()->text(), QStringLiteral("192.168.1.10"));
        QCOMPARE(dlg.field()->placeholderText(), QStringLiteral("A.B.C.D  (ex: 192.168.1.10)"));

        // A refused address keeps the dialog open, with one box per press.
        dlg.field()->setFocus();
        dlg.field()->setText(QStringLiteral("10.0.0.256"));
        auto first = answer_message_box(QMessageBox::Ok);
        // A second helper waits behind the first. It finds something only if the same key press
        // raises another box, for instance through both the field and the default button.
        auto second = answer_message_box(QMessageBox::Ok, 400);
        QTest::keyClick(dlg.field(), Qt::Key_Return);
        QVERIFY(first->found);
        QCOMPARE(first->title, QStringLiteral("Erreur"));
        QCOMPARE(first->text, QStringLiteral("Chaque octet doit être entre 0 et 255."));
        QTRY_VERIFY_WITH_TIMEOUT(!second->found && dlg.isVisible(), 1000);
        // Longer than the 400 ms of the second helper, so its watch is over when the result is
        // checked again.
        QTest::qWait(450);
        QVERIFY(!second->found);
        QVERIFY(dlg.isVisible());

        dlg.field()->setText(QStringLiteral(" 10.0.0.1 "));
        QTest::keyClick(dlg.field(), Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The octets are stored in the order they are written, and the blanks typed around the
        // address do not matter.
        QCOMPARE(dlg.octets, (std::optional<std::array<int, 4>>({10, 0, 0, 1})));
    }

    // Without a known address the field opens on a valid one, not on the "--" of the row.
    void address_opens_on_zeros_without_address()
    {
        IpPairDialog dlg(row(QStringLiteral("P113")), row(QStringLiteral("P114")), QStringLiteral("--"), nullptr);
        QCOMPARE(dlg.field()->text(), QStringLiteral("0.0.0.0"));
    }

    void address_factory_data()
    {
        QTest::addColumn<bool>("low");
        QTest::addColumn<bool>("high");
        QTest::newRow("both") << true << true;
        QTest::newRow("low silent") << false << true;
        QTest::newRow("high silent") << true << false;
    }
    // The low word holds the last two octets and the high word the first two. 0x1010A cut to 16
    // bits is 0x010A, so 1 and 10; with 192 * 256 + 168 above it, the address is 192.168.1.10.
    void address_factory()
    {
        QFETCH(bool, low);
        QFETCH(bool, high);
        FakeReader fake;
        if (low)
            fake.values.insert(111, 0x1010A);  // high bits dropped: 1.10
        if (high)
            fake.values.insert(112, 192 * 256 + 168);
        IpPairDialog dlg(row(QStringLiteral("P111")), row(QStringLiteral("P112")), QStringLiteral("10.0.0.1"),
                         fake.reader());
        dlg.show();
        QCOMPARE(dlg.factory_button()->toolTip(),
                 QStringLiteral("Demande au contrôleur les valeurs par défaut des deux paramètres IP (LSB + MSB) et "
                                "reconstruit l'adresse."));
        auto seen = answer_message_box(QMessageBox::Ok, low && high ? 300 : 5000);
        QTest::mouseClick(dlg.factory_button(), Qt::LeftButton);
        // Both halves are asked for, low one first, even when the low one has not answered.
        QCOMPARE(*fake.asked, (QList<int>{111, 112}));
        QCOMPARE(seen->found, !(low && high));
        if (low && high) {
            QCOMPARE(dlg.field()->text(), QStringLiteral("192.168.1.10"));
        } else {
            QCOMPARE(seen->text, QStringLiteral("Impossible de lire la valeur d'usine de la paire IP.\n"
                                                "Aucune réponse du contrôleur."));
            // With one half missing the old address stays whole: the half that did answer must not
            // be mixed into it.
            QCOMPARE(dlg.field()->text(), QStringLiteral("10.0.0.1"));
        }
        QVERIFY(dlg.isVisible());
        // Filling the field is not validating, so there is still no result to give back.
        QVERIFY(!dlg.octets);
    }

    void look()
    {
        // Knows no values, but its presence makes the factory buttons appear in the saved
        // pictures.
        FakeReader fake;
        ParamEditDialog num(QStringLiteral("P01"), row(QStringLiteral("P01")), QStringLiteral("21.5 °C"),
                            fake.reader());
        num.show();
        QVERIFY(QTest::qWaitForWindowExposed(&num));
        QVERIFY(num.grab().save(grab_path(QStringLiteral("params_dlg_numeric.png"))));
        ParamEditDialog choice(QStringLiteral("P42"), row(QStringLiteral("P42")), QStringLiteral("--"),
                               fake.reader());
        choice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&choice));
        QVERIFY(choice.grab().save(grab_path(QStringLiteral("params_dlg_choice.png"))));
        IpPairDialog ip(row(QStringLiteral("P111")), row(QStringLiteral("P112")), QStringLiteral("192.168.1.10"),
                        fake.reader());
        ip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ip));
        QVERIFY(ip.grab().save(grab_path(QStringLiteral("params_dlg_ip.png"))));
        // Every part of the frame fits in the fixed width.
        for (QDialog *d : std::initializer_list<QDialog *>{&num, &choice, &ip})
            QVERIFY(d->sizeHint().height() <= d->height());
    }
};

// Supplies the program's main(). The .moc include after it is required because the test class with
// Q_OBJECT is declared in this source file.
ORVELA_TEST_MAIN(TestParamDialogs)
#include "tst_param_dialogs.moc"
