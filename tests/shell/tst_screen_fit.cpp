// Windows opened on a small or scaled screen (1366 × 768; 1920 × 1080 at
// 150 %, which leaves 1280 × 720): cut to the screen's available area,
// never below their minimum, and placed inside it.

#include "folder_test_main.h"
#include "screen_choice.h"
#include "shell/qt_help.h"
#include "shell/qt_screen_fit.h"
#include "shell/qt_styles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QStyleFactory>
#include <QHBoxLayout>
#include <QtTest>

class TestScreenFit : public QObject
{
    Q_OBJECT

    QRect m_room;

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
        m_room = QGuiApplication::primaryScreen()->availableGeometry();
        if (const QSize want = screen_choice::expected_room(); !want.isEmpty())
            QCOMPARE(m_room.size(), want);
    }

    void fits_the_room_data()
    {
        QTest::addColumn<QSize>("opening");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("taller") << QSize(700, 1140) << QSize(0, 0) << QPoint(0, 0);
        QTest::newRow("wider and taller") << QSize(1920, 1140) << QSize(600, 400) << QPoint(0, 0);
        QTest::newRow("fits already") << QSize(520, 540) << QSize(520, 540) << QPoint(0, 0);
        QTest::newRow("placed past the edge") << QSize(600, 500) << QSize(0, 0) << QPoint(5000, 5000);
    }
    void fits_the_room()
    {
        QFETCH(QSize, opening);
        QFETCH(QSize, minimum);
        QFETCH(QPoint, at);
        QWidget w;
        w.setMinimumSize(minimum);
        w.resize(opening);
        w.move(at);
        fit_to_screen(&w);
        QVERIFY2(m_room.contains(w.geometry()),
                 qPrintable(QStringLiteral("%1,%2 %3×%4 in %5×%6")
                                .arg(w.x())
                                .arg(w.y())
                                .arg(w.width())
                                .arg(w.height())
                                .arg(m_room.width())
                                .arg(m_room.height())));
        // What fitted already stays as it was; what did not takes all the room there is.
        QCOMPARE(w.width(), qMin(opening.width(), m_room.width()));
        QCOMPARE(w.height(), qMin(opening.height(), m_room.height()));
    }

    // The minimum wins over the screen: the window is never made smaller
    // than it can be laid out.
    void keeps_its_minimum()
    {
        QWidget w;
        w.setMinimumSize(m_room.width() + 10, 100);
        w.resize(m_room.width() + 50, 200);
        fit_to_screen(&w);
        QCOMPARE(w.width(), m_room.width() + 10);
    }

    // Where the minimum may give way: down to the screen, never below what
    // the layout needs.
    void minimum_gives_way_data()
    {
        QTest::addColumn<int>("layout_extra");  // the layout's need over the screen's width
        QTest::addColumn<int>("width");         // over the screen's width
        QTest::newRow("to the screen") << -100 << 0;
        QTest::newRow("not below the layout") << 10 << 10;
    }
    void minimum_gives_way()
    {
        QFETCH(int, layout_extra);
        QFETCH(int, width);
        QWidget w;
        auto *row = new QHBoxLayout(&w);
        row->setContentsMargins(0, 0, 0, 0);
        auto *inside = new QWidget;
        inside->setMinimumSize(m_room.width() + layout_extra, 100);
        row->addWidget(inside);
        w.setMinimumSize(m_room.width() + 30, m_room.height() + 30);
        w.resize(m_room.width() + 50, m_room.height() + 50);
        fit_to_screen(&w, true);
        QCOMPARE(w.width(), m_room.width() + width);
        QCOMPARE(w.minimumWidth(), m_room.width() + width);
        QCOMPARE(w.height(), m_room.height());
    }

    // The help opens with all of it and its buttons on screen.
    void help_opens_inside()
    {
        HelpDialog help(QStringLiteral("home"));
        help.show();
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        QVERIFY(m_room.contains(help.frameGeometry()));
        for (QAbstractButton *b : help.findChildren<QAbstractButton *>())
            if (b->isVisibleTo(&help))
                QVERIFY2(m_room.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())), qPrintable(b->text()));
    }
};

ORVELA_TEST_MAIN(TestScreenFit)
#include "tst_screen_fit.moc"
