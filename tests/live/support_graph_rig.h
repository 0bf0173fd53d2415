#pragma once

// A trend view on a fresh connection core, shown at a fixed size, with
// helpers to put points into the core's history relative to now.

#include "link/qt_workers.h"
#include "live/qt_graph.h"
#include "live/qt_graph_vars.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QDateTime>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

inline double graph_now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

struct GraphRig
{
    AppCore core;
    std::unique_ptr<GraphWindow> view;

    GraphRig()
    {
        view = std::make_unique<GraphWindow>(&core);
        view->resize(1000, 640);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // (age in seconds before now, value) pairs, oldest first. Keys filled
    // with the same now share their times, as the keys of one poll do.
    void fill(const QString &key, const std::vector<std::pair<double, double>> &points, double now = graph_now())
    {
        for (const auto &[age, v] : points)
            core._history[key].append(now - age, v);
    }

    QCustomPlot *plot() const { return view->plot(); }

    QCheckBox *box(const QString &key) const
    {
        return view->findChild<QCheckBox *>(QStringLiteral("var_") + key);
    }

    // Checks or unchecks a variable by a click on its box.
    void click_var(const QString &key)
    {
        QCheckBox *b = box(key);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
    }

    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : view->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    void click(const QString &text)
    {
        QPushButton *b = button(text);
        QVERIFY2(b, qPrintable(text));
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // The curve of a variable, found by its legend name's start.
    QCPGraph *curve(const QString &key) const
    {
        const QString label = ALL_VARS().value(key).label;
        for (int i = 0; i < plot()->graphCount(); ++i) {
            const QString name = plot()->graph(i)->name();
            if (name.startsWith(label + QLatin1Char(':')) || name.startsWith(label + QLatin1Char(' ')))
                return plot()->graph(i);
        }
        return nullptr;
    }

    QComboBox *combo(const char *name) const { return view->findChild<QComboBox *>(QLatin1String(name)); }

    // Widget position of plot coordinate x, halfway down the plot area.
    QPoint plot_point(double x) const
    {
        const QRect r = plot()->axisRect()->rect();
        return QPoint(int(std::lround(plot()->xAxis->coordToPixel(x))), r.center().y());
    }
};
