// What the technician sees of the control window at its smallest size: every
// tab label whole, without the tab bar's scroll arrows; the inputs/outputs
// tab in the window; the loading card's texts on the card's ground; the event
// table's tinted rows in line with the plain ones.

#include "folder_test_main.h"
#include "font_set.h"
#include "control_window_access.h"
#include "control/qt_description_dialog.h"
#include "control/qt_events.h"
#include "live/qt_peripheriques.h"
#include "shell/qt_styles.h"
#include "support_window_rig.h"
#include "grab_folder.h"
#include "screen_choice.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>

namespace {

// The program's look for one test: Fusion and the global sheet.
class ProgramLook
{
public:
    ProgramLook() : m_sheet(qApp->styleSheet()), m_style(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
    }
    ~ProgramLook()
    {
        qApp->setStyleSheet(m_sheet);
        QApplication::setStyle(QStyleFactory::create(m_style));
    }

private:
    QString m_sheet;
    QString m_style;
};

// First column from the left, inside r, where a pixel differs clearly from the
// ground taken at the right end of r; -1 when there is none.
int first_ink_column(const QImage &img, const QRect &r)
{
    const QColor ground = img.pixelColor(r.right() - 1, r.center().y());
    for (int x = r.left(); x < r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const QColor c = img.pixelColor(x, y);
            if (qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue()) > 90)
                return x;
        }
    return -1;
}

}  // namespace

class TestVisibleWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Drawn in the font set of the run.
    void initTestCase() { REQUIRE_FONT_SET(); }

    void tab_labels_fit_at_the_minimum_size()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(3));
        rig.win->resize(rig.win->minimumSize());
        QCOMPARE(rig.win->size(), QSize(1200, 700));
        QCoreApplication::processEvents();
        QTabBar *bar = rig.win->_tabs->tabBar();
        int shown = 0;
        for (int i = 0; i < bar->count(); ++i) {
            if (!bar->isTabVisible(i))
                continue;
            ++shown;
            const QRect r = bar->tabRect(i);
            QVERIFY2(r.left() >= 0 && r.right() < bar->width(), qPrintable(bar->tabText(i)));
            QVERIFY2(r.width() >= bar->fontMetrics().horizontalAdvance(bar->tabText(i)), qPrintable(bar->tabText(i)));
        }
        QCOMPARE(shown, 10);
        for (QToolButton *arrow : bar->findChildren<QToolButton *>())
            QVERIFY(!arrow->isVisible());
        QVERIFY(bar->mapTo(rig.win.get(), QPoint(bar->width(), 0)).x() <= rig.win->width());
        rig.win->grab().save(grab_path(QStringLiteral("iotab_window.png")));
    }

    void refused_description_gives_the_field_back_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("too short") << "abc"
                                   << "Description trop courte (3 caractères).\nMinimum : 5.";
        QTest::newRow("blank") << "   "
                               << "La description ne peut pas être vide.";
    }

    void refused_description_gives_the_field_back()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        _DescriptionDialog dlg(QStringLiteral("ORVELA3 Salle 101"));
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QPushButton *ok = nullptr;
        for (QPushButton *b : dlg.findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("✅ Valider"))
                ok = b;
        QVERIFY(ok);
        desc_field(&dlg)->selectAll();
        QTest::keyClicks(desc_field(&dlg), typed);
        // By the keyboard on the button: a space presses it.
        ok->setFocus();
        auto box = answer_message_box(QMessageBox::Ok);
        QTest::keyClick(ok, Qt::Key_Space);
        QTRY_VERIFY(box->answered);
        QCOMPARE(box->text, refusal);
        QVERIFY(dlg.isVisible());
        QCOMPARE(desc_field(&dlg)->text(), typed);
        QTRY_COMPARE(dlg.focusWidget(), static_cast<QWidget *>(desc_field(&dlg)));
    }

    // The card is white; its title and step line must not carry another ground.
    void loading_card_texts_sit_on_the_card()
    {
        ProgramLook look;
        QWidget host;
        host.resize(900, 500);
        _LoadingOverlay overlay(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        overlay.set_progress(50, QStringLiteral("Lecture des paramètres…"));
        auto *card = overlay.findChild<QFrame *>(QStringLiteral("loadingCard"));
        QVERIFY(card);
        const QImage img = card->grab().toImage();
        img.save(grab_path(QStringLiteral("visual_loading_card.png")));
        const QColor card_ground = img.pixelColor(card->width() / 2, 4);
        QCOMPARE(card_ground, QColor(Qt::white));
        const QList<QLabel *> labels = card->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        for (QLabel *label : labels) {
            // The right end of a label is free of text: only its ground shows there.
            const QPoint p = label->mapTo(card, QPoint(label->width() - 3, label->height() / 2));
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) < label->width() - 6, qPrintable(label->text()));
            QCOMPARE(img.pixelColor(p), card_ground);
        }
    }

    // Alternate rows are tinted; their texts start where the plain rows' do,
    // and the fixed date column holds the whole date.
    void event_rows_line_up()
    {
        ProgramLook look;
        EvenementsTab tab;
        tab.resize(900, 400);
        for (int i = 0; i < 4; ++i)
            tab.append_event(QStringLiteral("01/02/2026 10:00:00"), QStringLiteral("Information"),
                             QStringLiteral("Démarrage du contrôleur"), QStringLiteral("INFO"));
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        auto *table = tab.findChild<QTableWidget *>();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 4);
        // No current cell, whose focus frame would be taken for text.
        table->setCurrentIndex(QModelIndex());
        table->clearFocus();
        const QImage img = table->viewport()->grab().toImage();
        tab.grab().save(grab_path(QStringLiteral("visual_event_rows.png")));
        for (int col = 0; col < 3; ++col) {
            QList<int> starts;
            for (int row = 0; row < 4; ++row) {
                const QRect cell = table->visualRect(table->model()->index(row, col));
                starts << first_ink_column(img, cell);
                QVERIFY2(starts.last() >= cell.left(), qPrintable(QStringLiteral("row %1 col %2").arg(row).arg(col)));
            }
            for (int row = 1; row < 4; ++row)
                QVERIFY2(qAbs(starts[row] - starts[0]) <= 1,
                         qPrintable(QStringLiteral("col %1: %2 vs %3").arg(col).arg(starts[row]).arg(starts[0])));
        }
        const QRect date_cell = table->visualRect(table->model()->index(1, 0));
        const int date_start = first_ink_column(img, date_cell);
        QVERIFY2(date_start + table->fontMetrics().horizontalAdvance(table->item(1, 0)->text()) <= date_cell.right(),
                 qPrintable(QString::number(date_start)));
        // The tint is there all the same.
        const QRect plain = table->visualRect(table->model()->index(0, 2));
        const QRect tinted = table->visualRect(table->model()->index(1, 2));
        QVERIFY(img.pixelColor(plain.right() - 1, plain.center().y()) != img.pixelColor(tinted.right() - 1, tinted.center().y()));
    }

    void inputs_outputs_tab_follows_the_poll()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(1));
        auto *tab = qobject_cast<PeripheriquesTab *>(rig.win->_tabs->widget(tab_index("ENTRÉES/SORTIES")));
        QVERIFY(tab);
        QVERIFY(rig.win->_tabs->isTabVisible(tab_index("ENTRÉES/SORTIES")));
        rig.win->_tabs->setCurrentIndex(tab_index("ENTRÉES/SORTIES"));
        // The simulated controller's AO1 word is 6500 mV.
        QTRY_COMPARE(tab->ao_volt(QStringLiteral("AO1_vanne1"))->text(), QStringLiteral("6.5 V"));
        QTRY_VERIFY(tab->regul_switch()->isOn());
        rig.sim.set_variable(10, 2500);
        QTRY_COMPARE(tab->ao_volt(QStringLiteral("AO1_vanne1"))->text(), QStringLiteral("2.5 V"));
        rig.win->grab().save(grab_path(QStringLiteral("iotab_window_io.png")));
    }

    // The three live tabs at the window's smallest size, on a controller whose
    // values move: nothing needs a sideways scroll and the graph shows curves.
    void live_tabs_fit_at_the_minimum_size()
    {
        WindowRig rig;
        rig.sim.set_drift(true, 3);
        QVERIFY(rig.open_loaded(1));
        rig.win->resize(rig.win->minimumSize());
        QCOMPARE(rig.win->size(), QSize(1200, 700));
        QTRY_VERIFY(rig.core->_history.value(QStringLiteral("Tamb")).size() >= 3);
        const struct
        {
            int index;
            const char *png;
        } tabs[] = {{tab_index("ACCUEIL"), "live_accueil.png"},
                    {tab_index("ENTRÉES/SORTIES"), "live_periph.png"},
                    {tab_index("GRAPHIQUE"), "live_graph.png"}};
        for (const auto &t : tabs) {
            rig.win->_tabs->setCurrentIndex(t.index);
            QWidget *page = rig.win->_tabs->widget(t.index);
            QTRY_VERIFY(page->isVisible());
            if (t.index == tab_index("GRAPHIQUE")) {
                // Two curves, their legends reading the polled values.
                for (const char *key : {"var_Tamb", "var_Tcons"}) {
                    auto *box = page->findChild<QCheckBox *>(QString::fromLatin1(key));
                    QVERIFY2(box, key);
                    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
                }
                auto *plot = page->findChild<QCustomPlot *>();
                QVERIFY(plot);
                QCOMPARE(plot->graphCount(), 2);
                const QString tamb = rig.win->_model->get(QStringLiteral("Tamb"));
                QVERIFY2(plot->graph(0)->name().startsWith(QStringLiteral("T. ambiante: ")), qPrintable(plot->graph(0)->name()));
                QVERIFY(tamb.endsWith(QStringLiteral(" °C")));
            }
            QCoreApplication::processEvents();
            for (QScrollArea *area : page->findChildren<QScrollArea *>()) {
                if (!area->isVisible())
                    continue;
                QVERIFY2(!area->horizontalScrollBar()->isVisible(), t.png);
                QVERIFY2(area->widget()->width() <= area->viewport()->width(), t.png);
            }
            rig.win->grab().save(grab_path(QString::fromLatin1(t.png)));
        }
    }
};

ORVELA_TEST_MAIN(TestVisibleWindow)
#include "tst_visible_window.moc"
