#include "folder_test_main.h"
#include <QtTest>

#include "font_set.h"
#include "message_box_helper.h"
#include "shell/qt_file_dialog.h"
#include "shell/qt_translations.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTreeView>

// The program's file dialog, opened on a desktop whose language is English:
// what it shows of a folder is French, every column reads whole, and the
// path the user picks comes back.
class TestFileDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    const QDateTime m_when{QDate(2025, 9, 28), QTime(23, 58)};

    bool make_file(const QString &name, qint64 size)
    {
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.resize(size) && f.setFileTime(m_when, QFileDevice::FileModificationTime);
    }

    // The dialog's list of files, once it shows the folder with its dates.
    static QTreeView *loaded_tree(FileDialog &d, int rows)
    {
        auto *tree = d.findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!tree)
            return nullptr;
        const bool ok = QTest::qWaitFor(
            [&] {
                QAbstractItemModel *m = tree->model();
                if (m->rowCount(tree->rootIndex()) < rows)
                    return false;
                for (int row = 0; row < rows; ++row)
                    if (m->index(row, 3, tree->rootIndex()).data().toString().isEmpty())
                        return false;
                return true;
            },
            10000);
        return ok ? tree : nullptr;
    }

    static QString cell(QTreeView *tree, const QString &name, int col)
    {
        QAbstractItemModel *m = tree->model();
        for (int row = 0; row < m->rowCount(tree->rootIndex()); ++row)
            if (m->index(row, 0, tree->rootIndex()).data().toString() == name)
                return m->index(row, col, tree->rootIndex()).data().toString();
        return QStringLiteral("<%1 not listed>").arg(name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_FONT_SET();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Archives")));
        QVERIFY(make_file(QStringLiteral("vide.txt"), 0));
        QVERIFY(make_file(QStringLiteral("orvela3_config.txt"), 12345));
        QVERIFY(make_file(QStringLiteral("orvela3_diff_20250928_2358.csv"), 3000000));
        // The program's French, on a desktop set to English.
        QVERIFY(setup_french_ui(qApp));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void folder_shown_in_french_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("date") << "orvela3_config.txt" << 3 << "28/09/2025 23:58";
        QTest::newRow("size in Kio") << "orvela3_config.txt" << 1 << "12,06 Kio";
        QTest::newRow("size in Mio") << "orvela3_diff_20250928_2358.csv" << 1 << "2,86 Mio";
        QTest::newRow("empty file") << "vide.txt" << 1 << "0 octets";
        QTest::newRow("folder has no size") << "Archives" << 1 << "";
        QTest::newRow("folder type") << "Archives" << 2 << "Dossier";
    }
    void folder_shown_in_french()
    {
        QFETCH(QString, name);
        QFETCH(int, column);
        QFETCH(QString, text);
        FileDialog d(nullptr, QStringLiteral("Ouvrir"), m_dir.path(), QString());
        d.show();
        QTreeView *tree = loaded_tree(d, 4);
        QVERIFY(tree);
        QCOMPARE(cell(tree, name, column), text);
    }

    // At the size it opens with, the four columns show side by side, each
    // as wide as its title and its texts; made narrower, they keep their
    // widths and the list scrolls sideways.
    void columns_read_whole()
    {
        FileDialog d(nullptr, QStringLiteral("Ouvrir"), m_dir.path(), QString());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTreeView *tree = loaded_tree(d, 4);
        QVERIFY(tree);
        QHeaderView *header = tree->header();
        // The first column narrower than its title or a text, in words; empty
        // when every column reads whole.
        const auto shortfall = [&](const char *where) {
            for (int col = 0; col < 4; ++col) {
                int need = header->sectionSizeHint(col);
                for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
                    const QModelIndex index = tree->model()->index(row, col, tree->rootIndex());
                    QStyleOptionViewItem o;
                    o.initFrom(tree->viewport());
                    o.decorationSize = QSize(16, 16);
                    need = qMax(need, tree->itemDelegateForIndex(index)->sizeHint(o, index).width());
                }
                if (header->sectionSize(col) < need)
                    return QStringLiteral("%1: column %2 is %3 px, needs %4")
                        .arg(QLatin1String(where))
                        .arg(col)
                        .arg(header->sectionSize(col))
                        .arg(need);
            }
            return QString();
        };
        // The sizes and types come in after the names; the fit follows each.
        const auto check_columns = [&](const char *where) {
            QTRY_VERIFY2_WITH_TIMEOUT(shortfall(where).isEmpty(), qPrintable(shortfall(where)), 5000);
        };
        QTRY_VERIFY_WITH_TIMEOUT(header->length() <= tree->viewport()->width() + 1, 5000);
        check_columns("default size");
        QCOMPARE(header->length(), tree->viewport()->width());
        QVERIFY(!tree->horizontalScrollBar()->isVisible());

        d.resize(d.minimumSize().expandedTo(d.minimumSizeHint()));
        QTRY_VERIFY_WITH_TIMEOUT(tree->horizontalScrollBar()->isVisible(), 5000);
        check_columns("minimum size");
    }

    // After the first fit, the user drags a column's right edge: the column
    // takes the new width and keeps it when the list is fitted again (the
    // dialog resized, the folder reloaded).
    void columns_widened_by_the_user_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("name") << 0;
        QTest::newRow("size") << 1;
        QTest::newRow("type") << 2;
    }
    void columns_widened_by_the_user()
    {
        QFETCH(int, column);
        FileDialog d(nullptr, QStringLiteral("Ouvrir"), m_dir.path(), QString());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTreeView *tree = loaded_tree(d, 4);
        QVERIFY(tree);
        QHeaderView *header = tree->header();
        QTRY_VERIFY_WITH_TIMEOUT(header->length() == tree->viewport()->width(), 5000);
        const int before = header->sectionSize(column);
        const int edge = header->sectionViewportPosition(column) + before - 1;
        const int y = header->height() / 2;
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
        for (int dx = 10; dx <= 60; dx += 10)
            QTest::mouseMove(header->viewport(), QPoint(edge + dx, y));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 60, y));
        QVERIFY2(qAbs(header->sectionSize(column) - (before + 60)) <= 1,
                 qPrintable(QStringLiteral("%1 px after a drag of 60 from %2").arg(header->sectionSize(column)).arg(before)));
        d.resize(d.width() + 80, d.height());
        d.setDirectory(m_dir.filePath(QStringLiteral("Archives")));
        d.setDirectory(m_dir.path());
        QVERIFY(loaded_tree(d, 4));
        for (int i = 0; i < 3; ++i)  // the refit that the reload posted runs
            QCoreApplication::processEvents();
        QVERIFY(qAbs(header->sectionSize(column) - (before + 60)) <= 1);
    }

    // Qt's own dialog, never the desktop's: that one speaks the desktop's language.
    void paths_come_back_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("open, typed name") << false << "orvela3_config.txt"
                                          << "orvela3_config.txt";
        QTest::newRow("save, proposed name") << true << ""
                                             << "rapport.csv";
        QTest::newRow("save, typed name") << true << "nouveau.csv"
                                          << "nouveau.csv";
    }
    void paths_come_back()
    {
        QFETCH(bool, save);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        auto seen = answer_modal([typed](QWidget *w) {
            auto *d = qobject_cast<FileDialog *>(w);
            if (!d || !d->testOption(QFileDialog::DontUseNativeDialog))
                return false;
            auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // As a user does, once the folder shows.
            if (!name || !loaded_tree(*d, 4))
                return false;
            if (!typed.isEmpty()) {
                // Typed over the proposed name.
                name->selectAll();
                QTest::keyClicks(name, typed);
            }
            QTest::keyClick(name, Qt::Key_Return);
            return true;
        });
        const QString filter = QStringLiteral("Tous les fichiers (*.*)");
        const QString path = save ? ask_save_file_name(nullptr, QStringLiteral("Enregistrer sous"),
                                                       m_dir.filePath(QStringLiteral("rapport.csv")), filter)
                                  : ask_open_file_name(nullptr, QStringLiteral("Ouvrir"), m_dir.path(), filter);
        QVERIFY(seen->found);
        QVERIFY(seen->answered);
        QCOMPARE(path, m_dir.filePath(chosen));
    }

    void cancel_gives_no_path()
    {
        auto seen = answer_modal([](QWidget *w) {
            QTest::keyClick(w, Qt::Key_Escape);
            return true;
        });
        QCOMPARE(ask_open_file_name(nullptr, QStringLiteral("Ouvrir"), m_dir.path(), QString()), QString());
        QVERIFY(seen->found);
    }
};

ORVELA_TEST_MAIN(TestFileDialog)
#include "tst_file_dialog.moc"
