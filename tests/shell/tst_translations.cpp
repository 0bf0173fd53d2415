/*
 * Checks that Qt's standard buttons carry French texts once install_qt_translations has run on the
 * application. The texts are read first from a bare QDialogButtonBox, then from the box that
 * notify_question opens. Both tests depend on the translations that initTestCase installs once,
 * before them.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "message_box_helper.h"
#include "shell/qt_notifications.h"
#include "shell/qt_translations.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

// Qt's own texts (standard buttons) are French once the program has set up
// its translations, whatever the desktop's language.
class TestTranslations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // An English default is set first, so the French texts found later cannot come from a
        // French desktop.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(install_qt_translations(qApp), "Qt's French translations are not installed (qt6-translations-l10n)");
    }

    void standard_buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("yes") << int(QDialogButtonBox::Yes) << QStringLiteral("&Oui");
        QTest::newRow("no") << int(QDialogButtonBox::No) << QStringLiteral("&Non");
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("Annuler");
        QTest::newRow("close") << int(QDialogButtonBox::Close) << QStringLiteral("Fermer");
    }
    void standard_buttons()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        const auto which = QDialogButtonBox::StandardButton(button);
        QDialogButtonBox box{which};
        QCOMPARE(box.button(which)->text(), text);
    }

    // The program's own question box shows "Oui"/"Non", not "Yes"/"No".
    void question_box_is_french()
    {
        // The handler must be in place before notify_question, which returns only when its box has
        // been answered.
        auto seen = answer_modal([](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return false;
            const bool french = box->button(QMessageBox::Yes)->text() == QStringLiteral("&Oui")
                                && box->button(QMessageBox::No)->text() == QStringLiteral("&Non");
            // The click carries the verdict out of the handler: Yes if both texts are French, so
            // notify_question returns true, else No, which fails the check below. Either way the
            // box closes and the test goes on.
            box->button(french ? QMessageBox::Yes : QMessageBox::No)->click();
            return true;
        });
        QVERIFY(notify_question(nullptr, QStringLiteral("Question"), QStringLiteral("Continuer ?")));
        QVERIFY(seen->found);
    }
};

ORVELA_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
