// The header's date badge, a new date each cycle: what reaches the screen is
// what a plain label in its place shows, pixel for pixel, while a new time
// lays out and draws its own line only.
#include "folder_test_main.h"
#include "control/qt_header_label.h"
#include "shell/qt_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <QtTest>

namespace {

const QString badge_sheet = QStringLiteral(
    "QLabel { background: rgba(7,79,130,0.55); border: 1px solid rgba(255,255,255,0.25); border-radius: 6px;"
    " color: white; font-size: 12px; font-weight: 600; padding: 0 8px; }");

// A header as the control window makes it, with its badge in a slot between,
// in a window wider than it (offscreen, a scaled window's grab holds as many
// device pixels as the window has pixels).
struct Header
{
    QWidget window;
    HeaderFrame frame{40, 60, 5, QString(), &window};
    QWidget slot{&frame};
    QLabel *label;

    explicit Header(QLabel *badge) : label(badge)
    {
        frame.content_layout->addWidget(&slot);
        frame.content_layout->addStretch(1);
        auto *row = new QHBoxLayout(&slot);
        row->setContentsMargins(3, 2, 0, 0);
        label->setParent(&slot);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(badge_sheet);
        label->setFixedSize(118, 34);
        row->addWidget(label);
        frame.setGeometry(0, 0, 420, 60);
        window.resize(700, 100);
    }
    // What the screen shows of the badge: the window's own pixels.
    QImage shown() const
    {
        const qreal dpr = label->devicePixelRatioF();
        const QRectF at(QPointF(label->mapTo(&window, QPoint(0, 0))) * dpr, QSizeF(label->size()) * dpr);
        const QImage all =
            window.windowHandle()->screen()->grabWindow(window.winId(), 0, 0, window.width(), window.height()).toImage();
        return all.copy(at.toAlignedRect()).convertToFormat(QImage::Format_ARGB32);
    }
};

}  // namespace

class TestHeaderDateLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a_new_time_draws_its_own_line()
    {
        auto *date = new _HeaderDateLabel(QStringLiteral("--/--/--\n--:--:--"));
        Header badge(date);
        Header plain(new QLabel(QStringLiteral("--/--/--\n--:--:--")));
        plain.window.move(0, 120);
        badge.window.show();
        plain.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&badge.window));
        QVERIFY(QTest::qWaitForWindowExposed(&plain.window));
        const bool kept = date->devicePixelRatioF() == std::floor(date->devicePixelRatioF());

        struct Step
        {
            const char *text;
            int lines_laid;  // by the new text
            int lines_drawn;
        };
        const Step steps[] = {
            {"Mer. 29/04/26\n23:59:58", 2, 2},
            {"Mer. 29/04/26\n23:59:59", 1, 1},
            {"Jeu. 30/04/26\n00:00:00", 2, 2},
            {"Jeu. 30/04/26\n00:00:01", 1, 1},
            {"Jeu. 30/04/26\n00:00:11", 1, 1},
            {"--/--/--\n--:--:--", 2, 2},
            {"Jeu. 30/04/26", 1, 1},
            {"Jeu. 30/04/26\n00:00:12", 1, 2},
        };
        for (const Step &step : steps) {
            const QString text = QString::fromUtf8(step.text);
            const int laid = date->lines_laid_out(), drawn = date->lines_drawn();
            date->setText(text);
            plain.label->setText(text);
            date->repaint();
            plain.label->repaint();
            const QImage got = badge.shown(), want = plain.shown();
            QVERIFY(want.width() >= date->width() && want.height() >= date->height());
            QVERIFY(want.pixel(0, 0) != want.pixel(want.width() / 2, want.height() / 2) || text.isEmpty());
            QCOMPARE(got.size(), want.size());
            QVERIFY2(got == want, step.text);
            QCOMPARE(date->lines_laid_out() - laid, step.lines_laid);
            if (kept)
                QCOMPARE(date->lines_drawn() - drawn, step.lines_drawn);
            // Painted again, the same text lays out and draws nothing new.
            const int laid_once = date->lines_laid_out(), drawn_once = date->lines_drawn();
            date->repaint();
            QCOMPARE(date->lines_laid_out(), laid_once);
            if (kept)
                QCOMPARE(date->lines_drawn() - drawn_once, 1);
            QCOMPARE(badge.shown(), want);
        }

        // Another look draws the kept date again, as the window paints it.
        const QString sheet = badge_sheet + QStringLiteral(" QLabel { color: #F0E68C; }");
        date->setStyleSheet(sheet);
        plain.label->setStyleSheet(sheet);
        date->repaint();
        plain.label->repaint();
        QCOMPARE(badge.shown(), plain.shown());
        date->setText(QStringLiteral("Jeu. 30/04/26\n00:00:13"));
        plain.label->setText(date->text());
        date->repaint();
        plain.label->repaint();
        QCOMPARE(badge.shown(), plain.shown());
    }

    // Moved in its place, the badge shows the header under its new place,
    // not the ground it had drawn at the former one.
    void a_moved_badge_draws_the_header_under_it()
    {
        auto *date = new _HeaderDateLabel(QStringLiteral("Mer. 29/04/26\n23:59:58"));
        Header badge(date);
        Header plain(new QLabel(date->text()));
        plain.window.move(0, 120);
        for (Header *h : {&badge, &plain})
            h->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&badge.window));
        QVERIFY(QTest::qWaitForWindowExposed(&plain.window));
        date->repaint();
        plain.label->repaint();
        QCOMPARE(badge.shown(), plain.shown());
        for (Header *h : {&badge, &plain})
            h->label->move(h->label->pos() + QPoint(-2, 1));
        // What the moves asked for is painted.
        for (int turn = 0; turn < 2; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QCOMPARE(badge.shown(), plain.shown());
    }
};

ORVELA_TEST_MAIN(TestHeaderDateLabel)
#include "tst_header_date_label.moc"
