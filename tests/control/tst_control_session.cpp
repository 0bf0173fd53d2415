// A logout of a control window with unsaved changes: the question, the
// store, and what is logged out (tst_control_session_drop.cpp: a
// plain logout and the former connection's results).
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "support_window_boxes.h"
#include "support_window_rig.h"

#include <QGraphicsBlurEffect>

using namespace dvk_obj;

// Each row logs out of a loaded window that shows unsaved changes and answers the question
// differently. The checks then compare the boxes shown, the store requests sent, the state of the
// window and its former link, and whether the unsaved banner remains.
class TestControlSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void logout_question_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("store_answers");
        QTest::addColumn<bool>("logged_out");
        QTest::addColumn<QString>("second_box");  // text of the box after the store, if any
        QTest::addColumn<bool>("banner_after");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << true << false << QString() << true;
        QTest::newRow("no") << int(QMessageBox::No) << true << true << QString() << true;
        QTest::newRow("yes") << int(QMessageBox::Yes) << true << true << QStringLiteral("Paramètres sauvegardés.") << false;
        // With no reply the store is unconfirmed: the logout still goes ahead, but the banner
        // stays, unlike in the "yes" row.
        QTest::newRow("yes, silent store") << int(QMessageBox::Yes) << false << true
                                           << QStringLiteral("Pas de réponse du contrôleur à la sauvegarde en flash : "
                                                             "elle a peut-être été faite.")
                                           << true;
    }
    void logout_question()
    {
        QFETCH(int, answer);
        QFETCH(bool, store_answers);
        QFETCH(bool, logged_out);
        QFETCH(QString, second_box);
        QFETCH(bool, banner_after);
        WindowRig rig;
        QVERIFY(rig.open_loaded(2));
        // The fault silences the reply, not the request, so the simulator still counts one store
        // write in this row.
        if (!store_answers)
            rig.sim.add_fault(SimFault::silence(sim_match(CMD_WRITE, STORE)));
        tab_as<EditingTab>(params_tab(*rig.win))->show_pending(true);
        // Taken before the logout so that this same link can be asked afterwards whether it was
        // closed.
        const auto former_tcp = rig.core->tcp();

        // Answers are given in order: the row's button for the question, then Ok if the row
        // expects a second box.
        QList<QMessageBox::StandardButton> buttons{QMessageBox::StandardButton(answer)};
        if (!second_box.isEmpty())
            buttons << QMessageBox::Ok;
        auto seen = answer_boxes(buttons);
        // The checks below follow without waiting, so the question, the store and the logout must
        // all be over when the click returns.
        QTest::mouseClick(logout_button(rig.win.get()), Qt::LeftButton);
        QVERIFY(seen->seen[0]->found);
        QCOMPARE(seen->seen[0]->title, QStringLiteral("Modifications non sauvegardées"));
        QCOMPARE(seen->seen[0]->text, UNSAVED_TEXT + QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?"));
        QCOMPARE(found_boxes(*seen), second_box.isEmpty() ? 1 : 2);
        if (!second_box.isEmpty())
            QCOMPARE(seen->seen[1]->text, second_box);
        QCOMPARE(rig.count(CMD_WRITE, STORE), answer == QMessageBox::Yes ? 1 : 0);
        QCOMPARE(awaiting_login(*rig.win), logged_out);
        QCOMPARE(former_tcp->is_connected(), !logged_out);
        QCOMPARE(tab_as<EditingTab>(params_tab(*rig.win))->pending_shown(), banner_after);
        if (!logged_out) {
            // After a cancel the poll cycles must go on: a date read beyond this count shows that
            // another one has started.
            const int dates = rig.count(CMD_READ, DATE_TIME);
            QTRY_VERIFY(rig.count(CMD_READ, DATE_TIME) > dates);
        }
    }
};

ORVELA_TEST_MAIN(TestControlSession)
#include "tst_control_session.moc"
