// The graph tab inside the control window: it plots what the window polls,
// follows the core's history across a logout and stops when the window closes.

#include "folder_test_main.h"
#include "control_window_access.h"
#include "live/qt_graph.h"
#include "support_window_rig.h"
#include "grab_folder.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QRegularExpression>

class TestGraphTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    void plots_polled_values_and_stops_on_close()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded(0));
        auto *tab = qobject_cast<GraphTab *>(rig.win->_tabs->widget(tab_index("GRAPHIQUE")));
        QVERIFY(tab);
        GraphWindow *view = tab->view();
        QVERIFY(view->timer_active());
        rig.win->_tabs->setCurrentIndex(tab_index("GRAPHIQUE"));
        QCOMPARE(rig.win->_tabs->currentIndex(), int(tab_index("GRAPHIQUE")));

        auto *box = view->findChild<QCheckBox *>(QStringLiteral("var_Tamb"));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QCPGraph *curve = view->plot()->graph(0);
        const QRegularExpression live(QStringLiteral("^T\\. ambiante: -?\\d+\\.\\d °C$"));
        QTRY_VERIFY_WITH_TIMEOUT(live.match(curve->name()).hasMatch(), 30000);
        QVERIFY(!curve->data()->isEmpty());
        QVERIFY(rig.win->grab().save(grab_path(QStringLiteral("graph_in_window.png"))));

        // A logout empties the core's history: the view shows it, its choices stay.
        QTest::keyClick(rig.win.get(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(awaiting_login(*rig.win));
        QVERIFY(rig.core->_history.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(curve->name(), QStringLiteral("T. ambiante (--)"), 30000);
        QVERIFY(box->isChecked());

        QVERIFY(rig.win->close());
        QVERIFY(!view->timer_active());
    }
};

ORVELA_TEST_MAIN(TestGraphTab)
#include "tst_graph_tab.moc"
