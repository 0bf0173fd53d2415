// The start-up language: Qt's own widgets and dialogs speak French (texts,
// day and month names) whatever the desktop's language, while the
// program's numbers keep their point.

#include "folder_test_main.h"
#include "grab_folder.h"
#include "link/number_format.h"
#include "shell/qt_file_dialog.h"
#include "shell/qt_translations.h"

#include <QtTest>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeView>

// The tests read the state that setup_french_ui leaves in the process: the default locale, the
// texts of Qt's widgets and the number formatting that must not follow them.
class TestUiLanguage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Start from an English desktop, as a fresh machine has.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(setup_french_ui(qApp), "Qt's French translations are not installed (qt6-translations-l10n)");
    }

    void day_and_month_names_are_french()
    {
        // A default-constructed QLocale takes the default locale, so this shows that the English
        // one set above was replaced. Months count from 1 for January, days from 1 for Monday.
        QCOMPARE(QLocale().monthName(1), QStringLiteral("janvier"));
        QCOMPARE(QLocale().dayName(1), QStringLiteral("lundi"));
    }

    // The file dialog, as the program opens it.
    void file_dialog_is_french()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // This one subfolder gives the listing exactly one row, whose type column must then read
        // as a folder.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Sauvegardes")));
        FileDialog dialog(nullptr, QStringLiteral("Ouvrir un fichier"), dir.path(), QString());
        // Only Qt's own dialog fills the tree view searched below and takes its texts from Qt's
        // translations; a native one would do neither.
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        dialog.setViewMode(QFileDialog::Detail);
        dialog.resize(760, 480);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(tree);
        const QAbstractItemModel *model = tree->model();
        // Qt's file model lists folders in a background thread, so the count is polled for up to
        // 10 seconds. Reading the row before it arrives would give an invalid index.
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(tree->rootIndex()), 1, 10000);
        const QModelIndex row = model->index(0, 0, tree->rootIndex());
        QCOMPARE(row.data().toString(), QStringLiteral("Sauvegardes"));
        QCOMPARE(row.siblingAtColumn(2).data().toString(), QStringLiteral("Dossier"));
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nom"));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Dernière modification"));
        QTest::qWait(50);  // let the view settle before the look
        QVERIFY(dialog.grab().save(grab_path(QStringLiteral("ui_language_file_dialog.png"))));
    }

    void numbers_keep_the_point_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("offset") << -2.5 << 1 << QStringLiteral("-2.5");
        // One value catches both changes a French locale would make: a comma for the point and a
        // separator after the thousands.
        QTest::newRow("thousands") << 1234.56 << 2 << QStringLiteral("1234.56");
    }
    void numbers_keep_the_point()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(format_fixed(value, decimals), text);
    }
};

ORVELA_TEST_MAIN(TestUiLanguage)
#include "tst_ui_language.moc"
