/*
 * Builds the network diagnostic dialog and runs up to three jobs from it at once: the diagnosis of
 * one address, the scan for controllers and the relaunch of a controller's application. Each job
 * is a worker object moved to a QThread of its own. Signals bring its progress and outcome back to
 * the GUI thread, where the slots first check that the sender is still the current worker. A
 * finished diagnosis sets _diagnosed_ip, which decides the verdict text, the buttons offered and
 * the address the actions use. Whichever way the dialog ends, _shutdown lets go of the runs that
 * remain.
 */
#include "network/qt_diagnostic_window.h"
#include "shell/qt_screen_fit.h"

#include "firmware/tcp_update_driver.h"
#include "link/app_constants.h"
#include "shell/qt_access.h"
#include "shell/qt_help.h"
#include "shell/qt_styles.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// Fills the normal and hover colours only. The disabled colours are fixed in the sheet, so the
// three kinds of button look the same once they are greyed out.
QString button_style(const QString &background, const QString &text, const QString &hover)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                          " padding: 7px 14px; font-weight: 600; }"
                          "QPushButton:hover { background: %3; }"
                          "QPushButton:disabled { background: #c9d6df; color: #7a8a96; }")
        .arg(background, text, hover);
}

QPushButton *primary_button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setStyleSheet(button_style(QLatin1String(C_HG_BLUE), QStringLiteral("white"), QLatin1String(C_HG_DARK)));
    // In a QDialog push buttons are auto-default unless told otherwise, and Enter would then click
    // one of them. The address field handles Enter itself through returnPressed, so a button left
    // auto-default could fire on the same key press.
    b->setAutoDefault(false);
    return b;
}

QPushButton *warning_button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setStyleSheet(button_style(QLatin1String(C_CON_YELL), QStringLiteral("#1b2a36"), QStringLiteral("#f5d400")));
    b->setAutoDefault(false);
    return b;
}

QPushButton *secondary_button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setStyleSheet(button_style(QLatin1String(C_ECO_PALE), QLatin1String(C_HG_DARK), QStringLiteral("#cfeafb")));
    b->setAutoDefault(false);
    return b;
}

// A white rounded card whose first line is its title.
QFrame *make_card(const QString &title, QWidget *parent, QVBoxLayout **content)
{
    // The parent owns the card and the card owns its layout. The caller gets the layout through
    // `content`, with the title already in it, and adds its own rows below.
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("diag_card"));
    // The selector names the object because labels, text views and tables are QFrames too: a plain
    // QFrame rule would give the white background and the rounded corners to the card's children
    // as well.
    card->setStyleSheet(QStringLiteral("QFrame#diag_card { background: white; border-radius: 8px; }"));
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(14, 10, 14, 12);
    l->setSpacing(8);
    auto *t = new QLabel(title, card);
    t->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; font-size: 13px; background: transparent;")
                         .arg(QLatin1String(C_HG_BLUE)));
    l->addWidget(t);
    *content = l;
    return card;
}

// Boxes that show addresses the user typed: plain text only.
QMessageBox::StandardButton run_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    // exec() runs an event loop of its own, so worker signals are still delivered while the box is
    // open. Callers must have their state in order before they call this, and must treat an answer
    // other than the one they want as a refusal.
    return QMessageBox::StandardButton(box.exec());
}

// The match is exact and case-sensitive. "INFO" and unknown levels fall through to the last
// colour, which is also the journal's own text colour.
QString level_colour(const QString &level)
{
    if (level == QLatin1String("OK"))
        return QStringLiteral("#6fe87c");
    if (level == QLatin1String("WARN"))
        return QStringLiteral("#f2c16b");
    if (level == QLatin1String("ERR"))
        return QStringLiteral("#ff6f61");
    return QStringLiteral("#e0e6ed");
}

}  // namespace

using namespace qt_diagnostic;

namespace {

// Width the detected-controllers table needs: IP and MAC whole, and the two
// shared columns each as wide as their longest word (they wrap at blanks, a
// serial number never). The right column then holds it at the window's
// smallest size instead of eliding SN and state to one letter.
int detected_table_width(QTableWidget *t)
{
    // Example: with a longest word of 80 px margins included, a frame of 1 px and a scroll bar of
    // 16 px, the two shared columns need 2 * (80 + 2) + 2 + 16 = 182 px. An IP column of 100 px
    // and a MAC column of 120 px bring the result to 402 px. The scroll bar is counted whether it
    // shows or not, so its arrival takes no room from the words.
    const QFontMetrics fm(t->font());
    const QFontMetricsF fmf(t->font());
    // Starting from the headers keeps the result meaningful for an empty table and stops short
    // cell texts from making a column narrower than its title.
    int word = qMax(t->horizontalHeader()->sectionSizeHint(2), t->horizontalHeader()->sectionSizeHint(3));
    for (int row = 0; row < t->rowCount(); ++row)
        for (int col = 2; col <= 3; ++col) {
            const QTableWidgetItem *item = t->item(row, col);
            if (!item)
                continue;
            // The item's own margins: the delegate's one-line width less the text's.
            const int margin = t->sizeHintForIndex(t->model()->index(row, col)).width() - fm.horizontalAdvance(item->text());
            // Only the longest word counts, since the cell can break at the blanks between words.
            // The fractional width is rounded up, 40.2 becoming 41, because rounding down would
            // leave the word a little short of room.
            for (const QString &w : item->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                word = qMax(word, int(std::ceil(fmf.horizontalAdvance(w))) + margin);
        }
    // A pixel or two over the word: the two stretched columns share what is
    // left in whole pixels, and the view elides a word that overshoots by a fraction.
    int width = 2 * (word + 2) + 2 * t->frameWidth() + t->verticalScrollBar()->sizeHint().width();
    // IP and MAC are measured whole, as the wider of header and cells, because these columns are
    // resized to their contents and do not share the leftover width.
    for (int col = 0; col <= 1; ++col) {
        int whole = t->horizontalHeader()->sectionSizeHint(col);
        for (int row = 0; row < t->rowCount(); ++row)
            whole = qMax(whole, t->sizeHintForIndex(t->model()->index(row, col)).width());
        width += whole;
    }
    return width;
}

}  // namespace

DiagnosticWindow::DiagnosticWindow(QWidget *parent, const QString &default_ip_text)
    : QDialog(parent), default_ip(default_ip_text)
{
    // Comes before any worker is connected: the results cross threads through queued connections,
    // and Qt can queue a record type only once it is registered.
    register_diagnostic_types();
    setWindowTitle(QStringLiteral("ORVELA3 — Diagnostic & dépannage réseau"));
    setMinimumSize(960, 660);
    setModal(true);
    _build_ui();
    // Room for the detected controllers' four columns; the minimum stays usable.
    resize(1180, 720);
    fit_to_screen(this);
    // _start_scan acts as a toggle, so the check on _scan.active() matters: without it, a scan the
    // user had begun by hand within the first 400 ms would be stopped here. Passing `this` as
    // context cancels the timer if the window is destroyed first.
    QTimer::singleShot(400, this, [this] {
        // A window closed within its first moments starts no scan.
        if (!_scan.active() && !_closed)
            _start_scan();
    });
}

// Covers a window deleted without going through done(). After done() the runs are already emptied,
// and this second call finds nothing left to stop.
DiagnosticWindow::~DiagnosticWindow()
{
    _shutdown();
}

void DiagnosticWindow::_build_ui()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(52);
    header->setStyleSheet(header_stylesheet(QString::fromLatin1(C_CON_YELL), 5));
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(16, 0, 12, 5);
    auto *title = new QLabel(QStringLiteral("🛠️  Diagnostic et dépannage réseau"), header);
    title->setStyleSheet(STYLE_LBL_HEADER_TITLE_SM);
    hl->addWidget(title);
    hl->addStretch(1);
    QPushButton *help = make_help_button(header);
    connect(help, &QPushButton::clicked, this, [this] { show_help_diagnostic(this); });
    hl->addWidget(help);
    root->addWidget(header);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("diag_body"));
    body->setStyleSheet(QStringLiteral("QWidget#diag_body { background: #F2FAFE; }"));
    auto *columns = new QHBoxLayout(body);
    columns->setContentsMargins(14, 14, 14, 14);
    columns->setSpacing(14);
    auto *left = new QVBoxLayout;
    left->setSpacing(12);
    auto *right = new QVBoxLayout;
    // The left column gets two thirds of the width and the right one a third. At 1180 px, less two
    // margins and one gap of 14 px each, 1138 px remain, about 759 and 379, until the table's
    // minimum width claims more for the right side.
    columns->addLayout(left, 2);
    columns->addLayout(right, 1);
    root->addWidget(body, 1);

    // Target card.
    QVBoxLayout *tl = nullptr;
    QFrame *target = make_card(QStringLiteral("📡  Cible à diagnostiquer"), body, &tl);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Adresse IP :"), target));
    _ip_edit = new QLineEdit(target);
    _ip_edit->setPlaceholderText(QStringLiteral("ex: 192.168.1.100"));
    // Only a pre-fill: the text is trimmed and checked when a diagnosis starts, so an empty or
    // malformed default does no more than bring up the usual warning.
    _ip_edit->setText(default_ip);
    row->addWidget(_ip_edit, 1);
    _btn_diag = primary_button(QStringLiteral("🔍  Diagnostiquer"), target);
    row->addWidget(_btn_diag);
    tl->addLayout(row);
    _verdict_lbl = new QLabel(QStringLiteral("En attente — saisissez une IP puis cliquez sur Diagnostiquer."), target);
    _verdict_lbl->setTextFormat(Qt::PlainText);
    _verdict_lbl->setWordWrap(true);
    _verdict_lbl->setStyleSheet(QStringLiteral("color: %1; font-style: italic; background: transparent;").arg(QLatin1String(C_SUBTLE)));
    tl->addWidget(_verdict_lbl);
    _step_lbl = new QLabel(target);
    _step_lbl->setTextFormat(Qt::PlainText);
    _step_lbl->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C_SUBTLE)));
    tl->addWidget(_step_lbl);
    left->addWidget(target);
    connect(_btn_diag, &QPushButton::clicked, this, &DiagnosticWindow::_start_diag);
    // Enter does the same as the button but bypasses its disabled state, hence the explicit test
    // while a diagnosis is running.
    connect(_ip_edit, &QLineEdit::returnPressed, this, [this] {
        if (_btn_diag->isEnabled())
            _start_diag();
    });

    // Log card.
    QVBoxLayout *ll = nullptr;
    QFrame *log_card = make_card(QStringLiteral("📋  Journal"), body, &ll);
    _log_view = new QTextEdit(log_card);
    _log_view->setReadOnly(true);
    _log_view->setAcceptRichText(false);
    _log_view->setMinimumHeight(220);
    _log_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _log_view->setStyleSheet(QStringLiteral("QTextEdit { background: #0D1B2A; color: #e0e6ed; border-radius: 6px; padding: 6px; }"));
    ll->addWidget(_log_view, 1);
    left->addWidget(log_card, 1);

    // Actions card.
    QVBoxLayout *al = nullptr;
    _actions_card = make_card(QStringLiteral("🛠  Actions proposées"), body, &al);
    auto *buttons = new QHBoxLayout;
    _btn_connect = primary_button(QStringLiteral("🖥  Se connecter"), _actions_card);
    _btn_boot2app = warning_button(QStringLiteral("▶  Relancer l'application"), _actions_card);
    _btn_force_upd = warning_button(QStringLiteral("📥  Forcer MaJ firmware"), _actions_card);
    _btn_rs485 = secondary_button(QStringLiteral("🔌  Essayer en RS485"), _actions_card);
    // A child hidden explicitly stays hidden when its parent is shown. Showing the card later
    // therefore reveals just the buttons that _apply_actions_visibility has turned on.
    for (QPushButton *b : {_btn_connect, _btn_boot2app, _btn_force_upd, _btn_rs485}) {
        b->setVisible(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    al->addLayout(buttons);
    _hint_lbl = new QLabel(_actions_card);
    // The hint can contain the diagnosed address. Plain text keeps QLabel from guessing that a
    // string is markup.
    _hint_lbl->setTextFormat(Qt::PlainText);
    _hint_lbl->setWordWrap(true);
    _hint_lbl->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-style: italic; background: transparent;").arg(QLatin1String(C_SUBTLE)));
    al->addWidget(_hint_lbl);
    _actions_card->setVisible(false);
    left->addWidget(_actions_card);
    connect(_btn_connect, &QPushButton::clicked, this, &DiagnosticWindow::_on_action_connect);
    connect(_btn_boot2app, &QPushButton::clicked, this, &DiagnosticWindow::_on_action_boot2app);
    connect(_btn_force_upd, &QPushButton::clicked, this, &DiagnosticWindow::_on_action_force_upd);
    connect(_btn_rs485, &QPushButton::clicked, this, &DiagnosticWindow::_on_action_rs485);

    // Detected controllers.
    QVBoxLayout *rl = nullptr;
    QFrame *detected = make_card(QStringLiteral("🌐  Contrôleurs détectés"), body, &rl);
    auto *scan_hint = new QLabel(QStringLiteral("Liste les IP locales avec MAC connue, puis teste la connexion avec le contrôleur"),
                                 detected);
    scan_hint->setWordWrap(true);
    scan_hint->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(QLatin1String(C_SUBTLE)));
    rl->addWidget(scan_hint);
    auto *scan_row = new QHBoxLayout;
    _btn_scan = secondary_button(QStringLiteral("🔄  Actualiser"), detected);
    scan_row->addWidget(_btn_scan);
    _scan_lbl = new QLabel(detected);
    _scan_lbl->setTextFormat(Qt::PlainText);
    _scan_lbl->setWordWrap(true);
    _scan_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(QLatin1String(C_SUBTLE)));
    scan_row->addWidget(_scan_lbl, 1);
    rl->addLayout(scan_row);
    _table = new QTableWidget(0, 4, detected);
    _table->setHorizontalHeaderLabels(
        {QStringLiteral("IP"), QStringLiteral("MAC"), QStringLiteral("SN"), QStringLiteral("État")});
    _table->verticalHeader()->setVisible(false);
    _table->setWordWrap(true);
    _table->setStyleSheet(QStringLiteral("QTableWidget { font-size: 11px; }"));
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The first two columns follow their contents and the last two share what is left equally, the
    // layout that detected_table_width assumes. Changing a resize mode here means changing that
    // calculation too.
    _table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    _table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    rl->addWidget(_table, 1);
    // Wrapped states need more lines when their column narrows.
    connect(_table->horizontalHeader(), &QHeaderView::sectionResized, _table, &QTableView::resizeRowsToContents,
            Qt::QueuedConnection);
    right->addWidget(detected, 1);
    // The same button starts and stops: _start_scan looks at the current run to decide which, and
    // the button's text follows.
    connect(_btn_scan, &QPushButton::clicked, this, &DiagnosticWindow::_start_scan);
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { _on_row_double_clicked(r); });

    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("diag_footer"));
    footer->setFixedHeight(44);
    footer->setStyleSheet(QStringLiteral("QFrame#diag_footer { background: white; }"));
    auto *fl = new QHBoxLayout(footer);
    fl->setContentsMargins(14, 0, 14, 0);
    fl->addStretch(1);
    _btn_close = secondary_button(QStringLiteral("Fermer"), footer);
    fl->addWidget(_btn_close);
    root->addWidget(footer);
    // Leads to done() by way of reject(), as closing the window does, so the runs are wound up on
    // this path too.
    connect(_btn_close, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------- log

void DiagnosticWindow::_log(const QString &text, const QString &level) { _append_log(QString(), text, level); }

// Used for lines that belong to a run on one controller. The address comes from the caller, not
// from the field, which may have been edited since the run began.
void DiagnosticWindow::_log_run(const QString &ip, const QString &text, const QString &level)
{
    _append_log(ip, text, level);
}

void DiagnosticWindow::_append_log(const QString &ip, const QString &text, const QString &level)
{
    // A cursor of its own on the document leaves the user's selection in the view alone. The first
    // entry goes into the block an empty document already has; later ones open a new block. An
    // empty text adds a bare line without a time stamp, which serves as a separator, and shows
    // nothing if the journal is still empty.
    QTextCursor cursor(_log_view->document());
    cursor.movePosition(QTextCursor::End);
    if (!_log_view->document()->isEmpty())
        cursor.insertBlock();
    if (!text.isEmpty()) {
        QTextCharFormat stamp;
        stamp.setForeground(QColor(QStringLiteral("#6b8aa0")));
        // Runs on several controllers share the journal: each line names its own.
        const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        cursor.insertText(ip.isEmpty() ? QStringLiteral("[%1] ").arg(time) : QStringLiteral("[%1 · %2] ").arg(time, ip), stamp);
        QTextCharFormat message;
        message.setForeground(QColor(level_colour(level)));
        // Inserted as text, never as markup: device and user texts stay literal.
        cursor.insertText(text, message);
    }
    // Follows the newest line after each entry, even when the user had scrolled up to read an
    // earlier one.
    _log_view->verticalScrollBar()->setValue(_log_view->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------- workers

DiagnosticWindow::Run DiagnosticWindow::_start_worker(QObject *worker)
{
    // The worker must have no parent, or moveToThread would refuse it. The thread has none either,
    // so that it can outlive this window. Both are deleted through the thread's finished signal,
    // so nobody else may delete them. The thread is returned unstarted: the caller connects the
    // worker's signals and its run() first, then calls start(), so that no early signal is missed.
    auto *thread = new QThread;
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return Run{thread, worker};
}

void DiagnosticWindow::_end_run(Run &run, int wait_ms)
{
    if (QThread *thread = run.thread) {
        // quit() only asks the thread's event loop to end, and the loop can obey only once the
        // worker's blocking run() has returned. The wait is therefore bounded by wait_ms, and it
        // blocks the GUI thread for that long at worst.
        thread->quit();
        // A run that cannot be cut short goes on alone; its results reach no one
        // once this window is gone, and its thread frees itself when it ends.
        thread->wait(wait_ms);
    }
    // Emptied whether or not the thread ended in time. From here on the slots' comparison with
    // sender() turns away signals of the old worker that were already queued.
    run = Run{};
}

void DiagnosticWindow::_shutdown()
{
    // The scan is told to stop before the loop waits for anything, so it can wind down while the
    // diagnosis is still being waited for.
    if (auto *scan = qobject_cast<_ArpScanWorker *>(_scan.worker.data()))
        scan->stop();
    // The waits follow one another, so three stubborn runs can hold the GUI thread for up to 3 *
    // 2000 ms = 6 s. Disconnecting comes first because _end_run forgets the worker. It also
    // removes the journal lambdas, since `this` is their context object.
    for (Run *run : {&_diag, &_scan, &_boot}) {
        if (run->worker)
            run->worker->disconnect(this);
        _end_run(*run, 2000);
    }
}

// accept(), reject() and closing the window all end up here, which makes it the one place to wind
// up the runs. _closed is set first so that the delayed first scan does not start afterwards.
void DiagnosticWindow::done(int result)
{
    _closed = true;
    _shutdown();
    QDialog::done(result);
}

// ---------------------------------------------------------------- diagnostic

void DiagnosticWindow::_start_diag()
{
    if (_diag.active())
        return;
    // Blanks are stripped here because is_strict_ipv4 accepts none. A refused address leaves the
    // previous verdict, journal and actions on screen, as nothing has been reset yet.
    const QString ip = _ip_edit->text().trimmed();
    if (!is_strict_ipv4(ip)) {
        run_box(this, QMessageBox::Warning, QStringLiteral("IP invalide"),
                QStringLiteral("Veuillez saisir une adresse IPv4 valide (ex: 192.168.1.10)."), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // From here on the old diagnosis is wiped. A relaunch still under way keeps writing into the
    // cleared journal, its lines marked with its own address.
    _log_view->clear();
    _verdict_lbl->setText(QStringLiteral("Diagnostic en cours…"));
    _verdict_lbl->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(QLatin1String(C_HG_DARK)));
    _step_lbl->clear();
    _actions_card->setVisible(false);
    for (QPushButton *b : {_btn_connect, _btn_boot2app, _btn_force_upd, _btn_rs485})
        b->setVisible(false);
    // The card shows no one's verdict until this run gives its own.
    _diagnosed_ip.clear();
    // Stays disabled until _on_diag_done enables it again, which also keeps Enter in the address
    // field from starting a second run.
    _btn_diag->setEnabled(false);
    _log_run(ip, QStringLiteral("━━━  Diagnostic de %1  ━━━").arg(ip), QStringLiteral("INFO"));

    auto *worker = new _DiagWorker(ip);
    _diag = _start_worker(worker);
    // The address is captured by value, so the lines keep naming the controller under diagnosis
    // even if the field changes meanwhile. With `this` as context, the lambda runs on the GUI
    // thread and may touch the journal.
    connect(worker, &_DiagWorker::log_msg, this,
            [this, ip](const QString &text, const QString &level) { _log_run(ip, text, level); });
    connect(worker, &_DiagWorker::step, this, &DiagnosticWindow::_on_step);
    connect(worker, &_DiagWorker::finished, this, &DiagnosticWindow::_on_diag_done);
    // run() executes on the new thread because the worker has been moved there. Calling it
    // directly would block the window for the whole diagnosis.
    connect(_diag.thread, &QThread::started, worker, &_DiagWorker::run);
    _diag.thread->start();
}

void DiagnosticWindow::_on_step(int number, const QString &label)
{
    // The label is inserted last, so a percent sign followed by a digit in it is not taken for a
    // placeholder.
    _step_lbl->setText(QStringLiteral("Étape %1/5 — %2").arg(number).arg(label));
}

void DiagnosticWindow::_on_diag_done(const DiagnosticResult &result)
{
    // This test has to come before _end_run, which empties the very worker it compares with.
    if (sender() != _diag.worker)
        return;  // a run this window has already let go
    _btn_diag->setEnabled(true);
    _step_lbl->clear();
    _end_run(_diag, 1500);
    // Must be set before _verdict_ui, which puts this address into the hint. The result's own
    // address is used rather than the field's, which may have been edited during the run.
    _diagnosed_ip = result.ip;
    _verdict_ui(result.verdict);
    _apply_actions_visibility(result.verdict);
    _actions_card->setVisible(true);
}

// Codes without a branch of their own, V_PARTIAL and V_BOOT_AFTER_FAIL among them, get the partial
// answer at the end. A failed relaunch does not rely on this: _on_boot2app_done writes its line
// and hint itself. Only the unreachable hint uses `ip`.
DiagnosticWindow::VerdictView DiagnosticWindow::_verdict_view(const QString &code, const QString &ip)
{
    const QString success = QString::fromLatin1(C_SUCCESS);
    const QString warning = QString::fromLatin1(C_WARN);
    const QString error = QString::fromLatin1(C_ERROR);
    if (code == QLatin1String(V_APP_OK))
        return {QStringLiteral("✓ Contrôleur ORVELA3 fonctionnel (mode Application)"), success,
                QStringLiteral("Le contrôleur répond correctement. Vous pouvez vous connecter.")};
    if (code == QLatin1String(V_BOOT))
        return {QStringLiteral("⚠ Contrôleur en BOOTLOADER"), warning,
                QStringLiteral("Le contrôleur est figé dans le bootloader : l'application ne s'exécute pas. Essayez de la relancer. "
                               "Si cela échoue, l'application est probablement corrompue — forcez une MaJ.")};
    if (code == QLatin1String(V_PORTS_CLOSED))
        return {QStringLiteral("✗ Ports FELDRY fermés"), error,
                QStringLiteral("L'hôte répond au ping mais ni 5000 ni 5001 n'acceptent de connexion. Possibles causes : un autre "
                               "équipement a cette IP, firewall bloquant, ou contrôleur inactif. Essayez RS485 pour confirmer "
                               "l'état du contrôleur.")};
    if (code == QLatin1String(V_UNREACHABLE))
        return {QStringLiteral("✗ IP injoignable"), error,
                QStringLiteral("Aucune trace de %1 sur le réseau local (ni ping ni ARP). Vérifiez câble / IP du poste / subnet. "
                               "Consultez la liste ARP à droite ou essayez RS485 pour lire les paramètres IP du contrôleur.")
                    .arg(ip)};
    return {QStringLiteral("⚠ Réponse partielle"), warning,
            QStringLiteral("Comportement inhabituel. Consultez le journal et les contrôleurs détectés à droite.")};
}

// Connecting is offered only for a running application, and relaunching only for a bootloader not
// yet tried. After a failed relaunch the forced update remains and RS485 joins it. Closed ports,
// an unreachable address and a partial answer leave RS485 alone.
DiagnosticWindow::Actions DiagnosticWindow::_actions_for(const QString &code)
{
    if (code == QLatin1String(V_APP_OK))
        return {.connect = true};
    if (code == QLatin1String(V_BOOT))
        return {.relaunch = true, .force_update = true};
    if (code == QLatin1String(V_BOOT_AFTER_FAIL))
        return {.force_update = true, .rs485 = true};
    return {.rs485 = true};
}

void DiagnosticWindow::_set_verdict_line(const QString &text, const QString &colour)
{
    _verdict_lbl->setText(text);
    _verdict_lbl->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: bold; background: transparent;").arg(colour));
}

void DiagnosticWindow::_verdict_ui(const QString &code)
{
    const VerdictView view = _verdict_view(code, _diagnosed_ip);
    _set_verdict_line(view.label, view.colour);
    _hint_lbl->setText(view.hint);
}

void DiagnosticWindow::_apply_actions_visibility(const QString &code)
{
    const Actions a = _actions_for(code);
    _btn_connect->setVisible(a.connect);
    _btn_boot2app->setVisible(a.relaunch);
    _btn_force_upd->setVisible(a.force_update);
    _btn_rs485->setVisible(a.rs485);
}

// ---------------------------------------------------------------- actions

std::optional<QString> DiagnosticWindow::_action_address()
{
    const QString typed = _ip_edit->text().trimmed();
    if (_diagnosed_ip.isEmpty())
        return typed;
    if (typed == _diagnosed_ip)
        return _diagnosed_ip;
    const QString shown = typed.isEmpty() ? QStringLiteral("(vide)") : typed;
    const auto answer = run_box(this, QMessageBox::Question, QStringLiteral("Adresse modifiée"),
                                QStringLiteral("Le diagnostic portait sur %1, mais le champ indique maintenant %2.\n"
                                               "Agir sur %1, l'adresse diagnostiquée ?")
                                    .arg(_diagnosed_ip, shown),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return std::nullopt;
    return _diagnosed_ip;
}

void DiagnosticWindow::_on_action_connect()
{
    const std::optional<QString> ip = _action_address();
    if (!ip)
        return;
    // Emitted before accept(), which closes the dialog and may wait in _shutdown for runs still
    // going. A declined address question returns earlier and leaves the window open.
    Q_EMIT connect_requested(*ip);
    accept();
}

void DiagnosticWindow::_on_action_force_upd()
{
    // The home window refuses it below this level: refused here, the
    // diagnosis stays on screen.
    if (!access_allows(_access_level, AccessLevel::Installer)) {
        run_box(this, QMessageBox::Warning, QStringLiteral("Accès restreint"),
                QStringLiteral("La mise à jour firmware est réservée aux niveaux\n"
                               "Installateur et Administrateur."),
                QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    const std::optional<QString> ip = _action_address();
    if (!ip)
        return;
    Q_EMIT force_update_requested(*ip);
    accept();
}

void DiagnosticWindow::_on_action_rs485()
{
    // Carries no address and asks no question about one, unlike the connect and update actions.
    Q_EMIT rs485_requested();
    accept();
}

void DiagnosticWindow::_on_action_boot2app()
{
    // The checks run from cheapest to most intrusive: a relaunch under way, access level, address,
    // then confirmation. Nothing is changed until the user has said Yes, so each early return
    // leaves the window as it was.
    if (_boot.active())
        return;
    // A state write reaches the controller as a forced update does: the same level.
    if (!access_allows(_access_level, AccessLevel::Installer)) {
        run_box(this, QMessageBox::Warning, QStringLiteral("Accès restreint"),
                QStringLiteral("La relance de l'application est réservée aux niveaux\n"
                               "Installateur et Administrateur."),
                QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    const std::optional<QString> ip = _action_address();
    if (!ip)
        return;
    const auto answer = run_box(this, QMessageBox::Question, QStringLiteral("Relancer l'application"),
                                QStringLiteral("Demander au contrôleur %1 de repasser en mode Application ?\n"
                                               "(STATE_WRITE APP puis attente du reboot, jusqu'à 20 s)")
                                    .arg(*ip),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Both buttons are blocked until the outcome arrives, so that a forced update is not requested
    // from here while the relaunch is still talking to the controller.
    _btn_boot2app->setEnabled(false);
    _btn_force_upd->setEnabled(false);
    _log(QString(), QStringLiteral("INFO"));
    const QString target = *ip;
    // The worker's finished signal carries no address, so it is kept here for _on_boot2app_done to
    // compare with the diagnosis shown by then.
    _boot_ip = target;
    _log_run(target, QStringLiteral("→ Tentative de relance de l'application…"), QStringLiteral("INFO"));

    auto *worker = new _BootToAppWorker(target, _boot_pass_wait);
    _boot = _start_worker(worker);
    connect(worker, &_BootToAppWorker::log_msg, this,
            [this, target](const QString &text, const QString &level) { _log_run(target, text, level); });
    connect(worker, &_BootToAppWorker::finished, this, &DiagnosticWindow::_on_boot2app_done);
    connect(_boot.thread, &QThread::started, worker, &_BootToAppWorker::run);
    _boot.thread->start();
}

void DiagnosticWindow::_on_boot2app_done(bool success, const QString &message)
{
    if (sender() != _boot.worker)
        return;  // a run this window has already let go
    // The buttons and the run are settled before any box opens, since a box lets other events
    // through while it waits.
    _btn_boot2app->setEnabled(true);
    _btn_force_upd->setEnabled(true);
    _end_run(_boot, 1500);
    const QString ip = std::exchange(_boot_ip, QString());
    if (ip != _diagnosed_ip) {
        // The card belongs to another controller's diagnosis (or one under
        // way): this outcome is told apart, with its address.
        const QString text = QStringLiteral("Contrôleur %1 : %2").arg(ip, message);
        if (success)
            run_box(this, QMessageBox::Information, QStringLiteral("Relance réussie"), text, QMessageBox::Ok, QMessageBox::Ok);
        else
            run_box(this, QMessageBox::Warning, QStringLiteral("Relance échouée"), text, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (success) {
        _set_verdict_line(QStringLiteral("✓ Application relancée"), QString::fromLatin1(C_SUCCESS));
        // Treated like a fresh diagnosis that found the application running: connecting becomes
        // the one action offered.
        _apply_actions_visibility(QString::fromLatin1(V_APP_OK));
        run_box(this, QMessageBox::Information, QStringLiteral("Relance réussie"), message, QMessageBox::Ok, QMessageBox::Ok);
    } else {
        _set_verdict_line(QStringLiteral("✗ Application corrompue"), QString::fromLatin1(C_ERROR));
        _hint_lbl->setText(QStringLiteral("La relance a échoué — l'application est probablement corrompue. "
                                          "Forcez une mise à jour firmware pour la réécrire."));
        // Withdraws the relaunch that has just failed and offers the forced update and RS485
        // instead.
        _apply_actions_visibility(QString::fromLatin1(V_BOOT_AFTER_FAIL));
        run_box(this, QMessageBox::Warning, QStringLiteral("Relance échouée"), message, QMessageBox::Ok, QMessageBox::Ok);
    }
}

// ---------------------------------------------------------------- ARP scan

void DiagnosticWindow::_start_scan()
{
    // A second click only raises the worker's stop flag. The run stays current, and the button
    // keeps its stop text, until the finished signal reaches _on_scan_done; this click does not
    // start a new scan.
    if (_scan.active()) {
        if (auto *worker = qobject_cast<_ArpScanWorker *>(_scan.worker.data()))
            worker->stop();
        return;
    }
    // Rows are appended as controllers are found, so without this a repeated scan would list them
    // twice.
    _table->setRowCount(0);
    _scan_lbl->setText(QStringLiteral("Scan ARP + IDENTIFICATION 5001…"));
    _btn_scan->setText(QStringLiteral("⏹  Arrêter"));
    auto *worker = new _ArpScanWorker;
    _scan = _start_worker(worker);
    connect(worker, &_ArpScanWorker::progress, this, &DiagnosticWindow::_on_scan_progress);
    connect(worker, &_ArpScanWorker::device_found, this, &DiagnosticWindow::_on_device_found);
    connect(worker, &_ArpScanWorker::finished, this, &DiagnosticWindow::_on_scan_done);
    connect(_scan.thread, &QThread::started, worker, &_ArpScanWorker::run);
    _scan.thread->start();
}

void DiagnosticWindow::_on_scan_progress(int done, int total)
{
    // Without this test, a count still queued from a scan already let go could overwrite the label
    // of the one that followed.
    if (sender() != _scan.worker)
        return;  // a run this window has already let go
    _scan_lbl->setText(QStringLiteral("Scan %1/%2…").arg(done).arg(total));
}

void DiagnosticWindow::_on_device_found(const DetectedController &c)
{
    if (sender() != _scan.worker)
        return;  // a run this window has already let go
    const int row = _table->rowCount();
    _table->insertRow(row);
    auto *ip = new QTableWidgetItem(c.ip);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    ip->setFont(mono);
    _table->setItem(row, 0, ip);
    _table->setItem(row, 1, new QTableWidgetItem(c.mac));
    // Eight hexadecimal digits, padded with zeros and in upper case: 6699 shows as 00001A2B. A
    // serial number that was not read shows as "--", which keeps it apart from a real zero.
    _table->setItem(row, 2,
                    new QTableWidgetItem(c.sn ? QStringLiteral("%1").arg(*c.sn, 8, 16, QLatin1Char('0')).toUpper()
                                              : QStringLiteral("--")));
    auto *state = new QTableWidgetItem(c.state ? state_label(*c.state) : QStringLiteral("--"));
    // An empty optional equals neither constant, so an unread state keeps the default colour, as
    // other states do.
    if (c.state == STATE_APP)
        state->setForeground(QColor(QLatin1String(C_SUCCESS)));
    else if (c.state == STATE_BOOTLOADER)
        state->setForeground(QColor(QLatin1String(C_WARN)));
    _table->setItem(row, 3, state);
    // Leaves out the editable flag. The tooltip repeats the whole text for cells that the column
    // width cuts short.
    for (int col = 0; col < 4; ++col) {
        QTableWidgetItem *item = _table->item(row, col);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setToolTip(item->text());
    }
    // Measured once the row's four items are in place, since the width is computed from their
    // texts. The value is a minimum, so the layout may still give the table more.
    _table->setMinimumWidth(detected_table_width(_table));
    // The right column is narrow: a long state name wraps rather than being cut.
    _table->resizeRowToContents(row);
}

void DiagnosticWindow::_on_scan_done(int found)
{
    if (sender() != _scan.worker)
        return;  // a run this window has already let go
    _btn_scan->setText(QStringLiteral("🔄  Actualiser"));
    _scan_lbl->setText(QStringLiteral("%1 contrôleur(s) détecté(s) — double-cliquez pour pré-remplir l'IP.").arg(found));
    // Comes last because it empties _scan, which makes the next click on the button start a scan
    // instead of stopping one.
    _end_run(_scan, 1500);
}

void DiagnosticWindow::_on_row_double_clicked(int row)
{
    // Only fills the field; no diagnosis starts. If another address has been diagnosed,
    // _action_address notices the difference and asks before an action that needs an address.
    if (QTableWidgetItem *item = _table->item(row, 0))
        _ip_edit->setText(item->text());
}
