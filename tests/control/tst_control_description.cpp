// The control window's description of the controller: the editor's counter
// and refusals, the write, and the header badge each level may click.
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_description_dialog.h"
#include "support_window_rig.h"
#include "link/app_constants.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

using namespace dvk_obj;

namespace {

// Null for any other widget, so it serves both to reach the dialog and to tell it from a message
// box.
_DescriptionDialog *desc_dialog(QWidget *w) { return qobject_cast<_DescriptionDialog *>(w); }

}  // namespace

// Covers the editor from both ends: the dialog alone for its counter, and the whole window for the
// way from a typed text through refusals to the bytes held by the simulated controller.
class TestControlDescription : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    // The counter shows 22 minus the length: 4 typed leaves 18. The colour marks a text below the
    // minimum of 5, then a neutral range, then one close to the limit, as with 19 typed and 3
    // left. The plural is dropped at 1 and at 0.
    void description_counter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<QString>("color");
        QTest::newRow("4") << "abcd"
                           << "4/22 caractères — 18 restants"
                           << "#c0392b";
        QTest::newRow("10") << "abcdefghij"
                            << "10/22 caractères — 12 restants" << QString::fromLatin1(C_SUBTLE);
        QTest::newRow("19") << QString(19, QLatin1Char('x')) << "19/22 caractères — 3 restants"
                            << "#d67c0c";
        QTest::newRow("21") << QString(21, QLatin1Char('x')) << "21/22 caractères — 1 restant"
                            << "#d67c0c";
        // The last 8 of the 30 characters are refused by the field, so the counter stops at 22
        // with 0 left instead of going negative.
        QTest::newRow("30 cut to 22") << QString(30, QLatin1Char('x')) << "22/22 caractères — 0 restant"
                                      << "#d67c0c";
    }

    void description_counter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, counter);
        QFETCH(QString, color);
        // The braces matter: with QString() in their place the line would declare a function, not
        // a dialog.
        _DescriptionDialog dlg(QString{});
        dlg.show();
        QTest::keyClicks(desc_field(&dlg), typed);
        QCOMPARE(desc_counter(&dlg)->text(), counter);
        QVERIFY2(desc_counter(&dlg)->styleSheet().contains(color), qPrintable(desc_counter(&dlg)->styleSheet()));
    }

    // One opening of the dialog goes through two refusals and a success. The work is done inside
    // the handler given to answer_modal, because the dialog is only there while it runs; what it
    // sees is kept in Seen and checked after the dialog has gone.
    void description_refusals_then_write()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        struct Seen
        {
            QStringList warnings;
            QString kept;
            bool done = false;
            std::shared_ptr<ModalSeen> info;
        };
        // Shared with the handler, which holds its own reference, so the record stays valid even
        // if a failed check ends the test early.
        auto seen = std::make_shared<Seen>();
        // Empty, then four characters with blanks around, then a good text;
        // each refusal leaves the dialog open with the field as typed.
        auto good = answer_modal([seen](QWidget *w) {
            auto *dlg = desc_dialog(w);
            if (!dlg)
                return false;
            // Refusals first, on the same dialog.
            for (const QString &t : {QString(), QStringLiteral("  abcd  ")}) {
                // The second text is 8 characters long with its blanks but 4 without them. The
                // refusal quotes 4, so the length is taken after trimming.
                desc_field(dlg)->setText(t);
                // Set up before the key press, since the warning has to be answered before the
                // next line can read it.
                auto box = answer_message_box(QMessageBox::Ok, 3000);
                // Return presses the default "✅ Valider".
                QTest::keyClick(desc_field(dlg), Qt::Key_Return);
                seen->warnings << (box->found ? box->text : QStringLiteral("<none>"));
                // A refusal that closed the dialog ends the handler here; done stays false and the
                // test fails.
                if (!dlg->isVisible())
                    return false;
                // Overwritten on each pass, so the value checked later is the one from "  abcd  ",
                // blanks included.
                seen->kept = desc_field(dlg)->text();
            }
            desc_field(dlg)->setText(QStringLiteral("  Salle 12 étage 3  "));
            // The success box comes once the dialog is gone.
            seen->info = answer_message_box(QMessageBox::Ok, 8000);
            QTest::mouseClick(desc_ok(dlg), Qt::LeftButton);
            seen->done = true;
            return true;
        });
        rig.win->_act_desc->trigger();
        QTRY_VERIFY(good->found);
        // Checked before seen->info is used: the pointer is filled only on the handler's way to
        // this flag.
        QVERIFY(seen->done);
        QCOMPARE(seen->warnings, (QStringList{QStringLiteral("La description ne peut pas être vide."),
                                              QStringLiteral("Description trop courte (4 caractères).\nMinimum : 5.")}));
        QCOMPARE(seen->kept, QStringLiteral("  abcd  "));
        const auto info = seen->info;
        QTRY_VERIFY_WITH_TIMEOUT(info->found, 5000);
        QCOMPARE(info->title, QStringLiteral("Succès"));
        QCOMPARE(info->text, QStringLiteral("Description device mise à jour :\nSalle 12 étage 3"));
        QCOMPARE(rig.win->_hdr_desc->text(), QStringLiteral("Salle 12 étage 3"));
        // The controller holds a field of fixed size: the trimmed text takes 16 bytes in Latin-1,
        // where "é" is a single byte, and 6 zero bytes fill it up to 22.
        QByteArray expected = QStringLiteral("Salle 12 étage 3").toLatin1();
        expected.append(QByteArray(22 - expected.size(), '\0'));
        QCOMPARE(rig.sim.description(1), expected);
    }

    void description_badge_follows_the_level_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("opens");
        QTest::newRow("level 1") << 1 << false;
        QTest::newRow("level 2") << 2 << true;
    }

    void description_badge_follows_the_level()
    {
        QFETCH(int, level);
        QFETCH(bool, opens);
        WindowRig rig;
        QVERIFY(rig.open_loaded(level));
        // Only the description dialog counts as found, so some other box would not pass for it at
        // level 2.
        auto seen = answer_modal([](QWidget *w) { return desc_dialog(w) != nullptr; }, 600);
        QTest::mouseClick(rig.win->_hdr_desc, Qt::LeftButton);
        // Gives a dialog that should not open at level 1 the time to appear before its absence is
        // accepted.
        QTest::qWait(300);
        QCOMPARE(seen->found, opens);
    }
};

ORVELA_TEST_MAIN(TestControlDescription)
#include "tst_control_description.moc"
