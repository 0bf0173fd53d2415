// A label that lays its text out once per text draws the same pixels as a
// plain QLabel under the same style sheet, and a repaint with a text it has
// already laid out lays nothing out.
#include "folder_test_main.h"
#include "shell/qt_laid_out_label.h"
#include "shell/qt_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QtTest>

namespace {

// A QLabel and a LaidOutLabel side by side, alike in all but their class.
struct Pair
{
    // box comes first, so it is built before its two children and destroyed after them. They are
    // members and not heap objects: were box to go first, it would delete them as its children,
    // and they would then be destroyed a second time.
    QWidget box;
    QLabel plain{&box};
    LaidOutLabel laid{QString(), &box};

    // The sheet is set on the parent, so both labels take their look from the same rules. It
    // follows QSS(), so where two rules are equally specific the one from the test row wins.
    Pair(const QString &sheet, const QString &text, Qt::Alignment align, QSize size)
    {
        box.setStyleSheet(QSS() + sheet);
        // The cast gives the list one element type. Through a QLabel pointer these setters are
        // QLabel's own, since they are not virtual, so the laid out label has to pick up the text
        // and alignment from its base class.
        for (QLabel *l : {&plain, static_cast<QLabel *>(&laid)}) {
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(align);
            l->setText(text);
            l->setFixedSize(size);
        }
        // The second label sits under the first with a gap of 4. For a size of 300x14 it starts at
        // y = 18 and the box is 300x32, so both labels are wholly inside the window.
        laid.move(0, size.height() + 4);
        box.resize(size.width(), 2 * size.height() + 4);
    }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table of
// rows for the slot it is named after.
class TestLaidOutLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paints_as_a_label_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("align");
        QTest::addColumn<QSize>("size");
        const QString status = QStringLiteral("QWidget { background: #0B3C5D; } QLabel { color: #D6EAF8; font-size: 11px; }");
        // Border and padding move the text in from the edge: of a label 110x36, 1 + 8 on each side
        // leave 92 across, and 1 above and below leaves 34 down. The half-clear fill and the round
        // corners also show up a background painted twice or not at all.
        const QString badge = QStringLiteral(
            "QWidget { background: #0D5A8E; } QLabel { background: rgba(7,79,130,0.55); border: 1px solid "
            "rgba(255,255,255,0.25); border-radius: 6px; color: white; font-size: 12px; font-weight: 600; padding: 0 8px; }");
        // Alignments travel through the table as int and are turned back into Qt::Alignment by the
        // test.
        const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
        QTest::newRow("status text") << status << QStringLiteral("Actualisation…") << left << QSize(300, 14);
        QTest::newRow("status text, a long one") << status << QStringLiteral("Déconnexion après l'écriture en cours…")
                                                 << left << QSize(300, 14);
        // The text is wider than 60 and its 11px font is taller than the 10 pixels of height, so
        // the overflow has to be clipped on the same pixels as in the plain label.
        QTest::newRow("cut at its place") << status << QStringLiteral("Fermeture après l'écriture en cours…") << left
                                          << QSize(60, 10);
        QTest::newRow("date over time") << badge << QStringLiteral("Mer. 29/04/26\n15:10:05") << int(Qt::AlignCenter)
                                        << QSize(110, 36);
        QTest::newRow("no date yet") << badge << QStringLiteral("--/--/--\n--:--:--") << int(Qt::AlignCenter)
                                     << QSize(110, 36);
        QTest::newRow("right, at the top") << status << QStringLiteral("TCP/IP  127.0.0.1")
                                           << int(Qt::AlignRight | Qt::AlignTop) << QSize(200, 30);
        // With no text there is still the frame and the background to paint.
        QTest::newRow("empty") << badge << QString() << int(Qt::AlignCenter) << QSize(110, 36);
        // The line in the middle has no glyphs but keeps its height, so "15:10" belongs on the
        // third line and the block is centred as three lines.
        QTest::newRow("a blank line between") << badge << QStringLiteral("Mer.\n\n15:10") << int(Qt::AlignCenter)
                                              << QSize(110, 48);
        QTest::newRow("a break at the end") << badge << QStringLiteral("Mer. 29/04/26\n") << int(Qt::AlignCenter)
                                            << QSize(110, 36);
        QTest::newRow("two lines, one with an ellipsis")
            << status << QStringLiteral("Déconnexion en cours…\nAttente") << int(Qt::AlignRight | Qt::AlignVCenter)
            << QSize(200, 30);
        // A tab advances to a tab stop, so its width depends on where it stands in the line and
        // can't be taken as that of a fixed glyph.
        QTest::newRow("a tab, at the left") << status << QStringLiteral("Mer.\t15:10:05") << left << QSize(300, 14);
        QTest::newRow("a tab on each line, at the left")
            << badge << QStringLiteral("Mer.\t29/04/26\nHeure\t15:10:05") << left << QSize(200, 36);
        QTest::newRow("a tab, centred") << badge << QStringLiteral("Mer.\t29/04/26\n15:10:05") << int(Qt::AlignCenter)
                                        << QSize(160, 36);
        // Without Qt::AlignAbsolute, QLabel mirrors a left alignment for text that runs right to
        // left, so the side has to follow the text and not just the flag.
        QTest::newRow("right to left, at the left") << status << QStringLiteral("\u05e9\u05dc\u05d5\u05dd 12") << left
                                                    << QSize(300, 14);
        QTest::newRow("right to left, framed") << badge << QStringLiteral("\u05e9\u05dc\u05d5\u05dd 12") << left
                                               << QSize(160, 36);
        QTest::newRow("a tab, at the right") << status << QStringLiteral("Mer.\t15:10:05")
                                             << int(Qt::AlignRight | Qt::AlignVCenter) << QSize(300, 14);
        QTest::newRow("right to left, two lines") << badge << QStringLiteral("\u05e9\u05dc\u05d5\u05dd\n15:10:05")
                                                  << int(Qt::AlignCenter) << QSize(160, 36);
    }
    void paints_as_a_label()
    {
        QFETCH(QString, sheet);
        QFETCH(QString, text);
        QFETCH(int, align);
        QFETCH(QSize, size);
        Pair pair(sheet, text, Qt::Alignment(align), size);
        pair.box.show();
        // Showing the box polishes the labels, so the fonts and colours of the sheet are in force
        // before any pixels are taken.
        QVERIFY(QTest::qWaitForWindowExposed(&pair.box));
        // Each label is grabbed by itself, in its own coordinates, so their different places in
        // the box don't enter the comparison.
        const QImage plain = pair.plain.grab().toImage();
        const QImage laid = pair.laid.grab().toImage();
        QCOMPARE(laid.size(), plain.size());
        // The images are compared exactly, with no tolerance: a glyph shifted by one pixel fails
        // the row.
        QCOMPARE(laid, plain);
    }

    // The hints are those of a QLabel with the same look and text, for each
    // new text, measured once per text.
    void hints_as_a_label_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("align");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("indent");
        QTest::addColumn<bool>("framed");
        const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
        const QString hero = QStringLiteral("color: #E24B4A; font-size: 16px; font-weight: 400;");
        // A text as short as "7%" is narrower than 40px, so here the sheet and not the text sets
        // the least width.
        const QString pi = QStringLiteral("color: #993C1D; font-size: 14px; font-weight: 500; min-width: 40px;");
        QTest::newRow("a hero value") << hero << left << 0 << -1 << false;
        QTest::newRow("a value with a least width") << pi << left << 0 << -1 << false;
        QTest::newRow("padded, centred") << QStringLiteral("font-size: 12px; padding: 4px 16px;") << int(Qt::AlignCenter)
                                         << 0 << -1 << false;
        // A margin counts on both sides: 3 adds 6 to the width and 6 to the height.
        QTest::newRow("a margin, right, at the top")
            << QStringLiteral("font-size: 11px;") << int(Qt::AlignRight | Qt::AlignTop) << 3 << -1 << false;
        // An indent counts once, on the edge the text is aligned to. Left and bottom together add
        // 7 to the width and 7 to the height, while a vertically centred label would gain width
        // only.
        QTest::newRow("an indent at the bottom")
            << QStringLiteral("font-size: 11px;") << int(Qt::AlignLeft | Qt::AlignBottom) << 0 << 7 << false;
        // An indent of -1 leaves the choice to QLabel, which derives one from the font as soon as
        // there is a frame. The unframed rows with -1 get none.
        QTest::newRow("framed, no indent") << QStringLiteral("font-size: 13px;") << left << 2 << -1 << true;
        QTest::newRow("framed, right") << QStringLiteral("font-size: 13px;") << int(Qt::AlignRight | Qt::AlignTop) << 0
                                       << -1 << true;
    }
    void hints_as_a_label()
    {
        QFETCH(QString, sheet);
        QFETCH(int, align);
        QFETCH(int, margin);
        QFETCH(int, indent);
        QFETCH(bool, framed);
        QWidget box;
        box.setStyleSheet(QSS());
        QLabel plain(&box);
        LaidOutLabel laid(QString(), &box);
        for (QLabel *l : {&plain, static_cast<QLabel *>(&laid)}) {
            l->setTextFormat(Qt::PlainText);
            // The sheet has no selector, so it applies to the label it is set on and overrides
            // what the box hands down.
            l->setStyleSheet(sheet);
            l->setAlignment(Qt::Alignment(align));
            l->setMargin(margin);
            l->setIndent(indent);
            if (framed)
                l->setFrameStyle(QFrame::Box | QFrame::Plain);
        }
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // All eight texts differ, so each setText is a real change and the count of one measure
        // per text holds even if earlier measures are kept.
        const QStringList texts{QStringLiteral("--"), QStringLiteral("21.5 °C"), QStringLiteral("105%"),
                                QStringLiteral("7%"), QString(), QStringLiteral("Mer. 29/04/26\n15:10:05"),
                                QStringLiteral("Attente…"), QStringLiteral("  a  ")};
        for (const QString &text : texts) {
            const int before = laid.texts_measured();
            plain.setText(text);
            laid.setText(text);
            // The two rounds ask for four hints in all, yet the count may rise by one only: both
            // hints share one measure, and the second round reuses it.
            for (int twice = 0; twice < 2; ++twice) {
                QCOMPARE(laid.sizeHint(), plain.sizeHint());
                QCOMPARE(laid.minimumSizeHint(), plain.minimumSizeHint());
            }
            QCOMPARE(laid.texts_measured() - before, 1);
        }
        // Word wrap is QLabel's own measure, at several widths.
        for (QLabel *l : {&plain, static_cast<QLabel *>(&laid)}) {
            l->setWordWrap(true);
            l->setText(QStringLiteral("Déconnexion après l'écriture en cours, attente de la réponse"));
        }
        // Taken after the wrapped text is set, so an unchanged count shows that neither hint went
        // through the label's own measure.
        const int before = laid.texts_measured();
        QCOMPARE(laid.sizeHint(), plain.sizeHint());
        QCOMPARE(laid.minimumSizeHint(), plain.minimumSizeHint());
        QCOMPARE(laid.texts_measured(), before);
    }

    // A new text lays out the lines it does not share, at their place, with
    // the text before, and still paints as a label does.
    void a_new_text_lays_out_its_new_lines_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("laid");  // lines laid out by each text
        // The first text lays out both lines. At midnight only the time changes, then only the
        // date does, so each later text costs one line.
        QTest::newRow("time under a date") << QStringList{QStringLiteral("Mer. 29/04/26\n23:59:59"),
                                                          QStringLiteral("Mer. 29/04/26\n00:00:00"),
                                                          QStringLiteral("Jeu. 30/04/26\n00:00:00")}
                                           << QList<int>{2, 1, 1};
        // "c" is the one new line of the second text, and "a" alone needs none. "b\na" needs two:
        // the text just before had "a" first and no second line, and the "b" of two texts ago no
        // longer counts.
        QTest::newRow("a line more, a line less")
            << QStringList{QStringLiteral("a\nb"), QStringLiteral("a\nb\nc"), QStringLiteral("a"), QStringLiteral("b\na")}
            << QList<int>{2, 1, 0, 2};
        // Beyond the Latin letters a text is laid out whole, as one.
        QTest::newRow("an ellipsis") << QStringList{QStringLiteral("Attente…\n12"), QStringLiteral("Attente…\n13")}
                                     << QList<int>{1, 1};
    }
    void a_new_text_lays_out_its_new_lines()
    {
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, laid);
        const QString badge = QStringLiteral(
            "QWidget { background: #0D5A8E; } QLabel { color: white; font-size: 12px; font-weight: 600; }");
        Pair pair(badge, QString(), Qt::AlignCenter, QSize(110, 50));
        pair.box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pair.box));
        for (int i = 0; i < texts.size(); ++i) {
            const int before = pair.laid.lines_laid_out();
            pair.plain.setText(texts[i]);
            pair.laid.setText(texts[i]);
            // The grab paints at once, and painting is what lays the lines out, so it has to come
            // before the count is read.
            QCOMPARE(pair.laid.grab().toImage(), pair.plain.grab().toImage());
            QCOMPARE(pair.laid.lines_laid_out() - before, laid[i]);
        }
    }

    // A status text set, cleared and set again, as each poll cycle does, is
    // laid out once; a new text once more.
    void a_text_is_laid_out_once()
    {
        LaidOutLabel label;
        label.resize(300, 20);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        for (int cycle = 0; cycle < 3; ++cycle) {
            label.setText(QStringLiteral("Actualisation…"));
            // repaint() paints right away. With update() the clear below would replace the text
            // before it was ever painted.
            label.repaint();
            label.clear();
            label.repaint();
        }
        // Six paints made one layout: the cleared label makes none, and the layout of the text
        // outlives the clear.
        QCOMPARE(label.layouts_made(), 1);
        label.setText(QStringLiteral("Déconnexion après l'écriture en cours…"));
        label.repaint();
        label.repaint();
        QCOMPARE(label.layouts_made(), 2);
        // Another font is another layout.
        label.setStyleSheet(QStringLiteral("font-size: 15px;"));
        label.repaint();
        QCOMPARE(label.layouts_made(), 3);
    }
};

ORVELA_TEST_MAIN(TestLaidOutLabel)
#include "tst_laid_out_label.moc"
