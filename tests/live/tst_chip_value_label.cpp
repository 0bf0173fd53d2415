// A chip's value label draws the same pixels as a rich-text QLabel of the same
// spans under the program's style sheet, and lays a value out once.
#include "folder_test_main.h"
#include "live/qt_chip_value_label.h"
#include "shell/qt_styles.h"

#include <QLabel>
#include <QTextDocument>
#include <QtTest>

#include <vector>

// Lets the vector of runs pass through QVariant, as addColumn<Runs> and QFETCH need. The macro
// specialises a Qt template, so it has to stand at global scope and not inside the unnamed
// namespace below.
Q_DECLARE_METATYPE(std::vector<ChipRun>)

namespace {

using Runs = std::vector<ChipRun>;

// Set on both labels alike, so that runs which name no colour or family of their own take the same
// ones on either side.
const QString kSheet = QStringLiteral("color: #1F6FB2; font-family: Arial;");

// A rich-text QLabel and a ChipValueLabel side by side on a chip's white.
struct Pair
{
    // Declared before the two labels, which take its address as their parent. Members go in
    // reverse order, so the labels leave the box before it is destroyed and it does not try to
    // delete them.
    QWidget box;
    QLabel rich{&box};
    ChipValueLabel chip{&box};

    Pair(const Runs &runs, QSize size)
    {
        box.setStyleSheet(QSS() + QStringLiteral("QWidget { background: white; }"));
        // The runs go in first because the rich label takes its markup from chip.text() below;
        // both then show the same spans by construction.
        chip.set_runs(runs);
        rich.setTextFormat(Qt::RichText);
        rich.setText(chip.text());
        // The cast gives both list entries one type; without it the braces hold a QLabel * and a
        // ChipValueLabel *, and the list's type cannot be deduced.
        for (QLabel *l : {&rich, static_cast<QLabel *>(&chip)}) {
            l->setStyleSheet(kSheet);
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            l->setFixedSize(size);
        }
        // Stacks the chip under the rich label with 4 px between: for a height of 28 it starts at
        // y = 32 and the box is 60 high, so neither covers the other.
        chip.move(0, size.height() + 4);
        box.resize(size.width(), 2 * size.height() + 4);
    }
};

ChipRun large(const QString &text) { return ChipRun{text, 22, std::nullopt, std::nullopt, false, QString()}; }
ChipRun unit(const QString &text)
{
    // The no-break space keeps the unit on its number's line; text() writes it as &nbsp;.
    return ChipRun{QStringLiteral("\u00a0") + text, 12, std::nullopt, std::nullopt, false, QString()};
}

}  // namespace

class TestChipValueLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paints_as_a_rich_text_label_data()
    {
        QTest::addColumn<Runs>("runs");
        QTest::addColumn<QSize>("size");
        const QSize chip(220, 28);
        QTest::newRow("temperature") << Runs{large(QStringLiteral("21.5")), unit(QStringLiteral("°C"))} << chip;
        QTest::newRow("negative, widest") << Runs{large(QStringLiteral("-888.8")), unit(QStringLiteral("°C"))}
                                          << chip;
        QTest::newRow("CO2") << Runs{large(QStringLiteral("8888")), unit(QStringLiteral("ppm"))} << chip;
        QTest::newRow("number alone") << Runs{large(QStringLiteral("18"))} << chip;
        QTest::newRow("text, escaped") << Runs{large(QStringLiteral("<b>x</b> & ’"))} << chip;
        QTest::newRow("no measurement")
            << Runs{ChipRun{QStringLiteral("Aucune mesure"), 11, QColor(0x5F, 0x6B, 0x7A), 400, true, QString()}}
            << chip;
        QTest::newRow("placeholder") << Runs{large(QStringLiteral("--"))} << chip;
        QTest::newRow("after a logout")
            << Runs{ChipRun{QStringLiteral("--"), 18, QColor(0x27, 0xae, 0x60), 700, false, QStringLiteral("Arial")}}
            << chip;
        // The same runs as the widest row, in a place too small for them, so that the clipping has
        // to match as well as the glyphs.
        QTest::newRow("cut at its place") << Runs{large(QStringLiteral("-888.8")), unit(QStringLiteral("°C"))}
                                          << QSize(50, 20);
        QTest::newRow("taller place") << Runs{large(QStringLiteral("21.5")), unit(QStringLiteral("°C"))}
                                      << QSize(120, 41);
    }
    void paints_as_a_rich_text_label()
    {
        QFETCH(Runs, runs);
        QFETCH(QSize, size);
        Pair pair(runs, size);
        pair.box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pair.box));
        const QImage rich = pair.rich.grab().toImage();
        const QImage chip = pair.chip.grab().toImage();
        // Sizes are compared first so that a geometry difference is reported as such. The image
        // comparison below is exact, with no tolerance.
        QCOMPARE(chip.size(), rich.size());
        QCOMPARE(chip, rich);
    }

    // The label's text is the rich text that the spans make.
    void holds_the_rich_text_of_its_runs()
    {
        ChipValueLabel l;
        // The trailing < shows that each run's text is escaped before it goes into its span.
        l.set_runs({large(QStringLiteral("21.5")), unit(QStringLiteral("°C<"))});
        QCOMPARE(l.textFormat(), Qt::RichText);
        QCOMPARE(l.text(), QStringLiteral("<span style=\"font-size:22px;\">21.5</span>"
                                          "<span style=\"font-size:12px;\">&nbsp;°C&lt;</span>"));
        // One run with every property set, which fixes the order in the style: colour, size,
        // weight, slant, family.
        l.set_runs({ChipRun{QStringLiteral("--"), 18, QColor(0x27, 0xae, 0x60), 700, true, QStringLiteral("Arial")}});
        QCOMPARE(l.text(), QStringLiteral("<span style=\"color:#27ae60; font-size:18px; font-weight:700; "
                                          "font-style:italic; font-family:Arial;\">--</span>"));
    }

    // Values that come and go are laid out once each, and never through a
    // text document.
    void a_value_is_laid_out_once_without_a_document()
    {
        ChipValueLabel l;
        l.setStyleSheet(kSheet);
        l.resize(200, 28);
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        for (const char *v : {"21.5", "21.6", "21.6", "21.7"}) {
            l.set_runs({large(QLatin1String(v)), unit(QStringLiteral("°C"))});
            // repaint() paints at once, so the counter is settled when it is read. The second call
            // would raise it if a layout were made per paint.
            l.repaint();
            l.repaint();
        }
        // Four values are set and eight paints forced, but 21.6 comes twice in a row: three
        // distinct values, three layouts.
        QCOMPARE(l.layouts_made(), 3);
        // A document may exist as a child of the label, but one that holds text would mean that
        // QLabel had taken over the layout.
        for (const QTextDocument *doc : l.findChildren<QTextDocument *>())
            QVERIFY2(doc->isEmpty(), qPrintable(doc->toPlainText()));
        // The value stays the same here; the new font alone must make the kept layout stale, which
        // takes the count from 3 to 4.
        l.setStyleSheet(kSheet + QStringLiteral(" font-size: 15px;"));
        l.repaint();
        QCOMPARE(l.layouts_made(), 4);
        // And another width, as when the chips share a wider window.
        l.resize(260, 28);
        l.repaint();
        QCOMPARE(l.layouts_made(), 5);
    }
};

ORVELA_TEST_MAIN(TestChipValueLabel)
#include "tst_chip_value_label.moc"
