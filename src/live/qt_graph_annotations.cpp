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
#include <QThread>

#include <memory>

namespace {

// The system clock as seconds with a millisecond fraction, the scale on which annotation moments
// are kept.
double epoch_now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // exec() blocks the caller until the box is closed while events still run, so callers settle
    // their state first. Plain text keeps a path or error reason containing markup characters as
    // written.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

// ---------------------------------------------------------------- annotations

void GraphWindow::_on_double_click(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // Clicks on the axes' labels or elsewhere outside the plot area add nothing.
    if (!_plot->axisRect()->rect().contains(pos.toPoint()))
        return;
    const double x = _plot->xAxis->pixelToCoord(pos.x());
    // x counts seconds from now, negative in the past; the moment is fixed at the click, so time
    // spent typing does not shift the note. A click at x = -30 when the clock reads 1000 gives
    // 970.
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
    // A note of blanks only counts as no note, like a cancelled dialog.
    const QString text = dialog.textValue().trimmed();
    if (text.isEmpty())
        return;

    // Worked out again because the dialog took time: moment 970 accepted at 1005 is drawn at -35,
    // not at the -30 clicked.
    const double at = moment - epoch_now_s();
    // The plot owns the items from construction on; _annotations only borrows the pointers.
    auto *line = new QCPItemStraightLine(_plot);
    line->setLayer(QStringLiteral("annotations"));
    line->setSelectable(false);
    line->setPen(QPen(QColor(QString::fromLatin1(C_CON_YELL)), 2));
    // Two points with the same x make the line vertical. It runs on past both, so 0 and 1 only
    // have to differ.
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
    // Only y becomes a ratio of the plot area, 0 being its top edge; x stays in seconds and moves
    // with the line.
    label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    label->position->setCoords(at, 0);

    _annotations.push_back(Annotation{moment, text, line, label});
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

void GraphWindow::_update_annotations(double now, double t_min)
{
    // Both arguments are on the clock of the moments. With now = 1000 and t_min = 400, moment 970
    // moves to x = -30 and moment 399 is dropped for good: choosing a longer span later does not
    // bring it back. One exactly at t_min stays.
    for (auto it = _annotations.begin(); it != _annotations.end();) {
        if (it->moment < t_min) {
            if (!_plot->removeItem(it->line))
                graph_log().warning(QStringLiteral("Annotation non retirée du graphique"));
            if (!_plot->removeItem(it->label))
                graph_log().warning(QStringLiteral("Annotation non retirée du graphique"));
            // removeItem deletes the item, so the entry must go before its pointers are used
            // again; erase gives the next entry, hence no ++it on this path.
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
    // The entries' pointers dangle once their items are removed.
    _annotations.clear();
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------- export

void GraphWindow::_export_csv()
{
    const QString title = QStringLiteral("Export CSV");
    if (_export_thread)
        return;  // one at a time: its button is disabled meanwhile
    if (_curves.empty()) {
        message(this, QMessageBox::Information, title, QStringLiteral("Aucune variable sélectionnée."));
        return;
    }
    // Without a chooser function the path is empty and the export ends silently, as when the user
    // cancels.
    const QString path =
        _save_file_name ? _save_file_name(this, QStringLiteral("Exporter en CSV"),
                                          trend_csv_default_name(QDateTime::currentDateTime()),
                                          QStringLiteral("CSV (*.csv)"))
                        : QString();
    if (path.isEmpty())
        return;

    // The points as they are now, copied: polling goes on appending to the
    // buffers (or a logout replaces them) while the file is written.
    QStringList keys;
    QHash<QString, HistoryBuffer> points;
    bool any = false;
    try {
        for (const auto &[key, curve] : _curves) {
            // Listed before the buffer is looked up: a selected key without history still gets its
            // column, left empty.
            keys << key;
            const auto it = _app->_history.constFind(key);
            if (it == _app->_history.constEnd())
                continue;
            any = any || !it->empty();
            points.insert(key, *it);
        }
    } catch (const std::exception &e) {
        message(this, QMessageBox::Warning, QStringLiteral("Erreur export"), QString::fromLocal8Bit(e.what()));
        return;
    }
    // One point under any key is enough; with none, the file would hold a header only.
    if (!any) {
        message(this, QMessageBox::Information, title, QStringLiteral("Aucune donnée à exporter."));
        return;
    }

    // Formatting and writing 12 h of 28 keys takes most of a second: on a
    // thread of its own, the window answering meanwhile.
    CsvWriteFn write = _csv_write;
    if (!write)
        write = [](const QString &p, const QByteArray &bytes) { return write_file_safely(p, bytes); };
    struct Outcome
    {
        int rows = 0;
        QString error;
    };
    // Shared by the thread, which fills it, and the finished handler, which reads it only after
    // the work has ended; so it needs no lock. A null error means success.
    auto outcome = std::make_shared<Outcome>();
    // Everything is captured by value and nothing through this: the work touches neither the
    // window nor the core's buffers.
    QThread *thread = QThread::create([points = std::move(points), keys, path, write, outcome] {
        // An exception leaving the thread's function would end the program, so each one becomes an
        // error text.
        try {
            const TrendCsv csv = trend_csv(points, keys);
            outcome->rows = csv.rows;
            if (const auto failed = write(path, csv.bytes))
                outcome->error = *failed;
        } catch (const std::exception &e) {
            outcome->error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            outcome->error = QStringLiteral("erreur inconnue");
        }
    });
    // A non-null pointer is what marks an export as running, for the check at the top and for
    // export_running().
    _export_thread.reset(thread);
    // Connected before start(), so that even a very short run is noticed. With this as context the
    // handler runs in the window's thread, and not at all once the window is gone.
    connect(thread, &QThread::finished, this, [this, path, outcome] {
        _on_export_done(path, outcome->rows, outcome->error);
    });
    if (_export_button)
        _export_button->setEnabled(false);
    thread->start();
}

void GraphWindow::_on_export_done(const QString &path, int rows, const QString &error)
{
    if (_export_thread) {
        // finished is emitted just before the thread really ends, and destroying a QThread that
        // still runs is fatal.
        _export_thread->wait();
        _export_thread.reset();
    }
    if (_export_button)
        _export_button->setEnabled(true);
    // Sent once the thread is released and the button is back, so a listener may start another
    // export; the box below would hold it up until closed.
    Q_EMIT csv_export_done(rows, error);
    // Tests for null, not empty: a failure whose reason is an empty text is still a failure.
    if (!error.isNull()) {
        message(this, QMessageBox::Warning, QStringLiteral("Erreur export"), error);
        return;
    }
    message(this, QMessageBox::Information, QStringLiteral("Export CSV"),
            QStringLiteral("Export terminé : ") + QString::number(rows) + QStringLiteral(" lignes.\n") + path);
}
