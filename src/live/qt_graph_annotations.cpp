// The trend view's annotations and its CSV export.

#include "live/qt_graph.h"
#include "live/graph_log.h"

#include "link/app_constants.h"
#include "link/qt_logging.h"
#include "link/safe_file_write.h"
#include "link/qt_workers.h"
#include "live/qt_graph_export.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QInputDialog>
#include <QMessageBox>

namespace {

double epoch_now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

// ---------------------------------------------------------------- annotations

void GraphWindow::_on_double_click(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!_plot->axisRect()->rect().contains(pos.toPoint()))
        return;
    const double x = _plot->xAxis->pixelToCoord(pos.x());
    const double moment = epoch_now_s() + x;
    // Asked once the mouse handling has returned, not from inside it.
    QTimer::singleShot(0, this, [this, x, moment] { _ask_annotation(x, moment); });
}

void GraphWindow::_ask_annotation(double x, double moment)
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Annotation"));
    dialog.setLabelText(QStringLiteral("Note à t = ") + signed_seconds(x) + QStringLiteral(" s :"));
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString text = dialog.textValue().trimmed();
    if (text.isEmpty())
        return;

    const double at = moment - epoch_now_s();
    auto *line = new QCPItemStraightLine(_plot);
    line->setLayer(QStringLiteral("annotations"));
    line->setSelectable(false);
    line->setPen(QPen(QColor(QString::fromLatin1(C_CON_YELL)), 2));
    line->point1->setCoords(at, 0);
    line->point2->setCoords(at, 1);

    // Hung from the top of the y range: a label standing on it would lie
    // outside the plot, where nothing is drawn. The top is taken as the plot
    // area's edge, so it stays there whatever the y range does meanwhile.
    auto *label = new QCPItemText(_plot);
    label->setLayer(QStringLiteral("annotations"));
    label->setSelectable(false);
    label->setPositionAlignment(Qt::AlignTop | Qt::AlignLeft);
    label->setText(text);
    label->setColor(QColor(QString::fromLatin1(C_TEXT)));
    label->setBrush(QColor(QString::fromLatin1(C_CON_YELL)));
    label->setPen(QPen(QColor(QString::fromLatin1(C_HG_DEEPER))));
    label->setPadding(QMargins(4, 2, 4, 2));
    label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    label->position->setCoords(at, 0);

    _annotations.push_back(Annotation{moment, text, line, label});
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

void GraphWindow::_update_annotations(double now, double t_min)
{
    for (auto it = _annotations.begin(); it != _annotations.end();) {
        if (it->moment < t_min) {
            if (!_plot->removeItem(it->line))
                graph_log().warning(QStringLiteral("Annotation non retirée du graphique"));
            if (!_plot->removeItem(it->label))
                graph_log().warning(QStringLiteral("Annotation non retirée du graphique"));
            it = _annotations.erase(it);
            continue;
        }
        const double x = it->moment - now;
        it->line->point1->setCoords(x, 0);
        it->line->point2->setCoords(x, 1);
        it->label->position->setCoords(x, 0);
        ++it;
    }
}

void GraphWindow::_clear_annotations()
{
    for (const Annotation &a : _annotations) {
        _plot->removeItem(a.line);
        _plot->removeItem(a.label);
    }
    _annotations.clear();
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------- export

void GraphWindow::_export_csv()
{
    const QString title = QStringLiteral("Export CSV");
    if (_curves.empty()) {
        message(this, QMessageBox::Information, title, QStringLiteral("Aucune variable sélectionnée."));
        return;
    }
    const QString path =
        _save_file_name ? _save_file_name(this, QStringLiteral("Exporter en CSV"),
                                          trend_csv_default_name(QDateTime::currentDateTime()),
                                          QStringLiteral("CSV (*.csv)"))
                        : QString();
    if (path.isEmpty())
        return;

    QString error;
    int rows = 0;
    try {
        QStringList keys;
        for (const auto &[key, curve] : _curves)
            keys << key;
        const TrendCsv csv = trend_csv(_app->_history, keys);
        if (csv.rows == 0) {
            message(this, QMessageBox::Information, title, QStringLiteral("Aucune donnée à exporter."));
            return;
        }
        if (const auto failed = write_file_safely(path, csv.bytes))
            error = *failed;
        rows = csv.rows;
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("erreur inconnue");
    }
    if (!error.isNull()) {
        message(this, QMessageBox::Warning, QStringLiteral("Erreur export"), error);
        return;
    }
    message(this, QMessageBox::Information, title,
            QStringLiteral("Export terminé : ") + QString::number(rows) + QStringLiteral(" lignes.\n") + path);
}
