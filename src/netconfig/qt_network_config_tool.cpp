/*
 * Lets a user load a reference configuration, compare it with the ticked controllers and write it
 * to them. The dialog starts at most one run at a time. Each run pairs a worker on its own thread
 * with a _ToolRun object in the GUI thread, which relays the worker's signals back to the window.
 * Every run carries the reference generation it started with, so results that arrive after another
 * reference was loaded do not colour the table. The sequence is always create the run, borrow the
 * control window's link, then start the thread. The run returns the link and deletes itself when
 * its worker has finished.
 */
#include "netconfig/qt_network_config_tool.h"
#include "netconfig/tool_log.h"

#include "link/app_constants.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "netconfig/net_config_select.h"
#include "netconfig/net_config_styles.h"
#include "netconfig/net_device_table.h"
#include "shell/qt_screen_fit.h"
#include "shell/qt_notifications.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include "shell/qt_file_dialog.h"
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString COMPARE_TEXT = QStringLiteral("🔍  Comparer");
const QString APPLY_TEXT = QStringLiteral("📤  Appliquer la config à tous les appareils sélectionnés");
const QString STOP_TEXT = QStringLiteral("⏹  Arrêter");

// Plain text is forced because the messages carry file names, error texts and device notes: left
// to guess, Qt could read a stray tag in them as rich text and drop or reformat it.
void show_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
              const QString &details = QString())
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty()) {
        box.setInformativeText(details);
        // setTextFormat covers the main text only, so the label of the details is looked up by the
        // object name Qt gives it. The label exists only once setInformativeText has run, hence
        // the order; if the name is not found, the box still opens.
        if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    box.exec();
}

// Any mode other than "merge" reads as "remplacer", which agrees with the "replace" that
// _on_unload_clicked sets as the default.
QString mode_word(const QString &mode)
{
    return mode == QLatin1String("merge") ? QStringLiteral("fusionner") : QStringLiteral("remplacer");
}

}  // namespace

// ---------------------------------------------------------------- run

_ToolRun::_ToolRun(NetworkConfigToolWindow *window, _ToolRunBase *worker, bool compare, quint64 stamp)
    : QObject(nullptr), m_window(window), m_worker(worker), m_thread(new QThread), m_compare(compare), m_stamp(stamp)
{
    // The worker must change threads before the thread starts, so that the queued started signal
    // runs its slot over there. This object stays in the GUI thread and has no parent, so it can
    // outlive the window until the worker ends.
    m_worker->moveToThread(m_thread);
    if (compare) {
        // The cast is unchecked: the compare flag must match the worker's real type. The two
        // callers pass true with a _CompareWorker and false with an _ApplyWorker.
        auto *w = static_cast<_CompareWorker *>(worker);
        connect(m_thread, &QThread::started, w, &_CompareWorker::run);
        // Giving this object as the context makes the lambda run in the GUI thread, through its
        // event queue. Without it, the lambda would touch the window's widgets from the worker's
        // thread.
        connect(w, &_CompareWorker::device_compared, this, [this](const QString &ip, const DeviceCompareResult &r) {
            if (m_window)
                m_window->_on_device_compared(m_stamp, ip, r);
        });
    } else {
        auto *w = static_cast<_ApplyWorker *>(worker);
        connect(m_thread, &QThread::started, w, &_ApplyWorker::run);
        // Carries no stamp, unlike the two result signals: which device is being written matters
        // for the report whatever reference is loaded.
        connect(w, &_ApplyWorker::device_writing, this, [this](const QString &ip) {
            if (m_window)
                m_window->_on_device_writing(ip);
        });
        connect(w, &_ApplyWorker::device_done, this, [this](const QString &ip, const DeviceApplyResult &r) {
            if (m_window)
                m_window->_on_device_done(m_stamp, ip, r);
        });
    }
    connect(worker, &_ToolRunBase::progress, this, [this](int done, int total) {
        if (m_window)
            m_window->_on_progress(m_compare, done, total);
    });
    // Posted to the same receiver as the device reports and from the same thread, so it is
    // delivered after them: the window has each result before it hears that the run is over.
    connect(worker, &_ToolRunBase::finished, this, &_ToolRun::_on_finished);
    // The thread goes only once it has ended, and takes the worker with it.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

// Must be called before start(): the borrow is held in m_borrow until _on_finished gives it back,
// and so covers the worker's whole run.
void _ToolRun::borrow_link(QMainWindow *control, const QList<ToolTarget> &targets)
{
    QStringList ips;
    for (const ToolTarget &t : targets)
        ips << t.ip;
    m_borrow = LinkBorrow::for_addresses(control, ips);
}

void _ToolRun::start()
{
    m_thread->start();
}

void _ToolRun::stop()
{
    m_worker->stop();
}

// Returns false if the thread is still busy after ms milliseconds. quit() only ends the thread's
// event loop, which cannot react until the worker's run() returns, so a long operation has to be
// cut short with stop() first. The calling thread is blocked meanwhile and no queued report is
// delivered.
bool _ToolRun::wait(int ms)
{
    m_thread->quit();
    return m_thread->wait(ms);
}

// Used after wait(), which leaves the reports undelivered. Only queued calls are sent, not
// deferred deletions: if _on_finished is among them, its deleteLater() leaves this object alive
// until control is back in the event loop.
void _ToolRun::deliver_reports()
{
    // The worker's signals reach this object queued; those already sent are
    // waiting in the GUI thread's queue.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void _ToolRun::_give_back_link()
{
    m_borrow.give_back();
}

// The link goes back before the window is told, because _on_apply_finished opens a modal box and
// the link would otherwise stay borrowed until the user closes it. It is given back even when the
// window no longer exists.
void _ToolRun::_on_finished(int ok, int err)
{
    wait(2000);
    _give_back_link();
    if (m_window) {
        if (m_compare)
            m_window->_on_compare_finished(ok, err);
        else
            m_window->_on_apply_finished(ok, err);
    }
    // Deferred, since this slot is still executing on the object, and a caller such as
    // deliver_reports() may be further up the stack.
    deleteLater();
}

// ---------------------------------------------------------------- window

NetworkConfigToolWindow::NetworkConfigToolWindow(const QList<ScannedDevice> &devices, QWidget *parent,
                                                 int access_level, Provider main_win_provider)
    : QDialog(parent), _access_level(access_level), _provider(std::move(main_win_provider))
{
    for (const ScannedDevice &d : devices) {
        ToolDeviceEntry e;
        e.ip = d.ip;
        // The placeholder becomes the entry's serial number from here on: it is shown in the table
        // and the reports, and is also what ticked_targets() hands to the workers.
        e.sn = d.sn.isEmpty() ? QStringLiteral("--") : d.sn;
        e.desc = d.desc;
        // Taken before the append, the size is the index the entry is about to get: the first
        // device maps to row 0, the second to row 1. Table rows and _entries share this numbering
        // throughout.
        _ip_to_row.insert(e.ip, int(_entries.size()));
        _entries << e;
    }
    _build_ui();
}

NetworkConfigToolWindow::~NetworkConfigToolWindow() = default;

void NetworkConfigToolWindow::_build_ui()
{
    setWindowTitle(QStringLiteral("ORVELA3 — Outil de configuration réseau"));
    setModal(true);
    setMinimumSize(1000, 640);
    resize(1080, 680);
    fit_to_screen(this);
    // The selector names the class, so the background applies to the window itself and is not
    // inherited as a style by each child widget.
    setStyleSheet(QStringLiteral("NetworkConfigToolWindow { background: %1; }").arg(QLatin1String(C_WINDOW_BG)));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *header = new HeaderFrame(40, 60, 5, QStringLiteral("assets/FELDRY_icon_logo.svg"), this);
    auto *title = new QLabel(QStringLiteral("🛠  OUTIL DE CONFIGURATION RÉSEAU"), header);
    title->setStyleSheet(STYLE_LBL_HEADER_TITLE);
    header->content_layout->addWidget(title);
    header->content_layout->addStretch(1);
    root->addWidget(header);

    _tabs = new QTabWidget(this);
    _tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { background: #F2FAFE; }"));
    root->addWidget(_tabs, 1);

    auto *config = new QWidget(_tabs);
    // The page's own ground only: its cards' labels show the card's white.
    config->setObjectName(QStringLiteral("netcfg_config_page"));
    config->setStyleSheet(QStringLiteral("QWidget#netcfg_config_page { background: #F2FAFE; }"));
    auto *cl = new QVBoxLayout(config);
    cl->setContentsMargins(16, 14, 16, 14);
    cl->setSpacing(10);

    auto *card = new QFrame(config);
    card->setObjectName(QStringLiteral("ref_card"));
    card->setStyleSheet(QStringLiteral("QFrame#ref_card { background: white; border-radius: 10px; }"));
    auto *rl = new QHBoxLayout(card);
    rl->setContentsMargins(12, 10, 12, 10);
    auto *ref_title = new QLabel(QStringLiteral("Configuration de référence :"), card);
    ref_title->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(C_TEXT)));
    _btn_load = new QPushButton(QStringLiteral("📂  Charger fichier…"), card);
    _btn_load->setStyleSheet(netcfg_secondary_button_style());
    _btn_load->setFixedHeight(32);
    _btn_load->setAutoDefault(false);
    _lbl_ref = new QLabel(card);
    _lbl_ref->setTextFormat(Qt::PlainText);
    _btn_unload = new QPushButton(QStringLiteral("✕"), card);
    _btn_unload->setFixedSize(30, 30);
    // The button is 30 px wide, so 16 px of padding on both sides (32 px) would leave no room for
    // the cross. The replacement looks for that exact text in the shared style and changes nothing
    // if the wording there differs.
    _btn_unload->setStyleSheet(netcfg_secondary_button_style().replace(QLatin1String("padding: 0 16px"),
                                                                       QLatin1String("padding: 0")));
    _btn_unload->setAutoDefault(false);
    rl->addWidget(ref_title);
    rl->addWidget(_btn_load);
    rl->addWidget(_lbl_ref, 1);
    rl->addWidget(_btn_unload);
    cl->addWidget(card);

    QStringList headers;
    for (const auto &c : netcfg::_COLS)
        headers << QString::fromUtf8(c.header);
    _table = make_device_table(int(_entries.size()), headers, config);
    _table->setStyleSheet(device_table_header_style() + QStringLiteral(" QTableWidget { background: white; }"));
    for (int c = 0; c < int(netcfg::_COLS.size()); ++c)
        _table->setColumnWidth(c, netcfg::_COLS[size_t(c)].width);
    // This column absorbs the width the others leave, so the width _COLS gives it does not hold.
    _table->horizontalHeader()->setSectionResizeMode(netcfg::_COL_DESC, QHeaderView::Stretch);
    for (int row = 0; row < _entries.size(); ++row)
        _add_row(row, _entries[row]);
    cl->addWidget(_table, 1);

    auto *pl = new QHBoxLayout();
    _progress = new QProgressBar(config);
    _progress->setFixedHeight(6);
    _progress->setTextVisible(false);
    _progress->setStyleSheet(style_progress_thin(QLatin1String(C_HG_BLUE)));
    _progress->hide();
    _status = new QLabel(config);
    _status->setTextFormat(Qt::PlainText);
    pl->addWidget(_progress, 1);
    pl->addWidget(_status, 2);
    cl->addLayout(pl);
    _set_status(QStringLiteral("Prêt."), false);

    auto *al = new QHBoxLayout();
    _chk_all = new QCheckBox(QStringLiteral("Tout sélectionner"), config);
    // The third state is there to show a partial selection. It also puts that state in the cycle a
    // click goes through, which _on_select_all_clicked corrects.
    _chk_all->setTristate(true);
    _chk_all->setCheckState(Qt::Checked);
    _lbl_count = new QLabel(config);
    _btn_compare = new QPushButton(COMPARE_TEXT, config);
    _btn_compare->setStyleSheet(netcfg_secondary_button_style());
    _btn_apply = new QPushButton(APPLY_TEXT, config);
    _btn_apply->setStyleSheet(netcfg_primary_button_style());
    _btn_close = new QPushButton(QStringLiteral("Fermer"), config);
    _btn_close->setStyleSheet(netcfg_secondary_button_style());
    for (QPushButton *b : {_btn_compare, _btn_apply, _btn_close}) {
        b->setFixedHeight(36);
        // Push buttons in a dialog are auto-default unless told otherwise, so the Return key could
        // launch a comparison or an application by accident.
        b->setAutoDefault(false);
    }
    al->addWidget(_chk_all);
    al->addWidget(_lbl_count);
    al->addStretch(1);
    al->addWidget(_btn_compare);
    al->addWidget(_btn_apply);
    al->addWidget(_btn_close);
    cl->addLayout(al);
    _tabs->addTab(config, QStringLiteral("⚙  Configuration"));

    auto *compare = new QWidget(_tabs);
    // As on the first page, the style is tied to the object name so that the matrix placed here
    // later does not take this background.
    compare->setObjectName(QStringLiteral("netcfg_compare_page"));
    compare->setStyleSheet(QStringLiteral("QWidget#netcfg_compare_page { background: #F2FAFE; }"));
    _compare_layout = new QVBoxLayout(compare);
    _compare_layout->setContentsMargins(10, 10, 10, 10);
    auto *note = new QLabel(QStringLiteral("Lancez « 🔍 Comparer » pour afficher les différences ici."), compare);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(QLatin1String(C_SUBTLE)));
    _compare_note = note;
    _compare_layout->addWidget(note);
    _tabs->addTab(compare, QStringLiteral("🔍  Comparaison"));
    _tabs->setCurrentIndex(0);

    // Has to come after all the widgets are built, since it reaches the table, the reference label
    // and both action buttons. No reference is set yet, so the generation does not move.
    _on_unload_clicked();  // the label and button of "no reference"
    connect(_btn_load, &QPushButton::clicked, this, &NetworkConfigToolWindow::_on_load_clicked);
    connect(_btn_unload, &QPushButton::clicked, this, &NetworkConfigToolWindow::_on_unload_clicked);
    connect(_btn_compare, &QPushButton::clicked, this, &NetworkConfigToolWindow::_on_compare_clicked);
    connect(_btn_apply, &QPushButton::clicked, this, &NetworkConfigToolWindow::_on_apply_clicked);
    // QDialog answers a close by calling reject(), so this button, the title bar and the Escape
    // key all go through the same stop of the runs.
    connect(_btn_close, &QPushButton::clicked, this, &QDialog::close);
    // clicked comes from the user, not from setCheckState(), so the updates made by _update_count
    // do not select or clear all the rows.
    connect(_chk_all, &QCheckBox::clicked, this, &NetworkConfigToolWindow::_on_select_all_clicked);
    connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NetworkConfigToolWindow::_update_action_buttons);
    _update_count();
    // The first "?" of each row is not bold.
    for (int row = 0; row < _entries.size(); ++row)
        _set_diff(row, QStringLiteral("?"), C_SUBTLE, false);
}

void NetworkConfigToolWindow::_add_row(int row, const ToolDeviceEntry &e)
{
    // A cell widget fills its cell, so the box sits in a holder whose layout centres it. row_box()
    // relies on this nesting to find it again.
    auto *holder = new QWidget(_table);
    auto *hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setAlignment(Qt::AlignCenter);
    auto *box = new QCheckBox(holder);
    // Ticked before the signal is connected: the rows are added while _lbl_count, _chk_all and the
    // action buttons do not exist yet, and the handler uses them all.
    box->setChecked(true);
    hl->addWidget(box);
    _table->setCellWidget(row, netcfg::_COL_CHK, holder);
    connect(box, &QCheckBox::toggled, this, [this] {
        _update_count();
        _update_action_buttons();
    });
    auto *desc = new QTableWidgetItem(e.desc.isEmpty() ? QStringLiteral("—") : e.desc);
    desc->setTextAlignment(int(Qt::AlignLeft | Qt::AlignVCenter));
    _table->setItem(row, netcfg::_COL_DESC, desc);
    auto *ip = new QTableWidgetItem(e.ip);
    ip->setTextAlignment(Qt::AlignCenter);
    _table->setItem(row, netcfg::_COL_IP, ip);
    auto *sn = new QTableWidgetItem(e.sn);
    sn->setTextAlignment(Qt::AlignCenter);
    _table->setItem(row, netcfg::_COL_SN, sn);
    // Left empty here, but it must exist, because _set_diff uses the item without testing it.
    auto *diff = new QTableWidgetItem();
    diff->setTextAlignment(Qt::AlignCenter);
    _table->setItem(row, netcfg::_COL_DIFF, diff);
}

// Null only for a row without a holder. The callers use the result untested, which holds because
// _build_ui passes each row through _add_row before any of them runs.
QCheckBox *NetworkConfigToolWindow::row_box(int row) const
{
    QWidget *holder = _table->cellWidget(row, netcfg::_COL_CHK);
    return holder ? holder->findChild<QCheckBox *>() : nullptr;
}

QList<ToolTarget> NetworkConfigToolWindow::ticked_targets() const
{
    QList<ToolTarget> out;
    // Reads entry and table row under the same index, which is right only while the table keeps
    // its order; make_device_table turns sorting off.
    for (int row = 0; row < _entries.size(); ++row)
        if (row_box(row)->isChecked())
            out << ToolTarget{_entries[row].ip, _entries[row].sn};
    return out;
}

void NetworkConfigToolWindow::_update_count()
{
    const int total = int(_entries.size());
    const int ticked = int(ticked_targets().size());
    _lbl_count->setText(QStringLiteral("%1 / %2 sélectionné(s)").arg(ticked).arg(total));
    const QSignalBlocker block(_chk_all);
    // Zero is tested first so that an empty list (0 of 0) shows as unticked rather than fully
    // ticked. With five devices, 5 gives ticked, 3 gives partial and 0 gives unticked.
    if (ticked == 0)
        _chk_all->setCheckState(Qt::Unchecked);
    else if (ticked == total)
        _chk_all->setCheckState(Qt::Checked);
    else
        _chk_all->setCheckState(Qt::PartiallyChecked);
}

void NetworkConfigToolWindow::_on_select_all_clicked()
{
    // A click moves a three-state box from unticked to partial, then ticked, then unticked. Here
    // the box has already moved: from unticked it arrives as partial and is pushed on to ticked,
    // so one click selects everything. From partial it arrives as ticked, and from ticked as
    // unticked, both used as they are.
    if (_chk_all->checkState() == Qt::PartiallyChecked)
        _chk_all->setCheckState(Qt::Checked);
    const bool on = _chk_all->checkState() == Qt::Checked;
    for (int row = 0; row < _entries.size(); ++row) {
        // Unblocked, each box would recount the whole list as it changes: 50 rows would mean up to
        // 50 full recounts. The count and the buttons are refreshed once after the loop instead.
        const QSignalBlocker block(row_box(row));
        row_box(row)->setChecked(on);
    }
    _update_count();
    _update_action_buttons();
}

// Must be called after any change to the ticks, the reference or the runs. The button of the
// active run turns into its stop button and the other is disabled, which keeps comparing and
// applying from overlapping.
void NetworkConfigToolWindow::_update_action_buttons()
{
    const int ticked = int(ticked_targets().size());
    const bool has_ref = _reference != nullptr;
    if (compare_running()) {
        _btn_compare->setText(STOP_TEXT);
        _btn_compare->setEnabled(true);
    } else {
        _btn_compare->setText(COMPARE_TEXT);
        // One device is enough when there is a reference to compare it with; without one, at least
        // two are needed. Three ticked devices and no reference therefore allow a comparison but
        // not an application.
        _btn_compare->setEnabled(!apply_running() && ((ticked >= 1 && has_ref) || ticked >= 2));
    }
    if (apply_running()) {
        _btn_apply->setText(STOP_TEXT);
        _btn_apply->setEnabled(true);
    } else {
        _btn_apply->setText(APPLY_TEXT);
        _btn_apply->setEnabled(!compare_running() && ticked >= 1 && has_ref);
    }
}

void NetworkConfigToolWindow::_set_diff(int row, const QString &text, const char *color, bool bold)
{
    QTableWidgetItem *item = _table->item(row, netcfg::_COL_DIFF);
    item->setText(text);
    item->setForeground(QColor(QLatin1String(color)));
    QFont f = item->font();
    f.setBold(bold);
    item->setFont(f);
}

// Forgets the stored comparison data along with the marks, so the next matrix holds only devices
// read since. The matrix already on screen is left alone until _rebuild_matrix replaces it.
void NetworkConfigToolWindow::_clear_results()
{
    for (int row = 0; row < _entries.size(); ++row) {
        ToolDeviceEntry &e = _entries[row];
        e.all_params.clear();
        e.has_ref.reset();
        e.sched_diffs.reset();
        e.cal_diffs.reset();
        _set_diff(row, QStringLiteral("?"), C_SUBTLE);
    }
}

void NetworkConfigToolWindow::_set_status(const QString &text, bool emphasised)
{
    _status->setText(text);
    _status->setStyleSheet(emphasised
                               ? QStringLiteral("color: %1; font-weight: 600;").arg(QLatin1String(C_HG_DEEPER))
                               : QStringLiteral("color: %1; font-style: italic;").arg(QLatin1String(C_SUBTLE)));
}

void NetworkConfigToolWindow::_show_progress(int total)
{
    // Both callers return early on an empty target list, so total is at least 1; a range of 0 to 0
    // would make Qt show an endless busy bar.
    _progress->setRange(0, total);
    _progress->setValue(0);
    _progress->show();
}

// ---------------------------------------------------------------- reference

void NetworkConfigToolWindow::_on_load_clicked()
{
    // All checks and questions come before the first change to the window: each early return
    // leaves the current reference, its modes and the results as they were.
    const QString title = QStringLiteral("Charger un fichier de configuration");
    const QString filter = QStringLiteral("Fichiers texte (*.txt);;Tous les fichiers (*.*)");
    // _ask_open_name, when set, replaces the file dialog; an empty path from either counts as a
    // cancel.
    const QString path = _ask_open_name ? _ask_open_name(title, QDir::currentPath(), filter)
                                        : ask_open_file_name(this, title, QDir::currentPath(), filter);
    if (path.isEmpty())
        return;
    std::unique_ptr<ConfigFile> file;
    try {
        file = std::make_unique<ConfigFile>(path);
    } catch (const ConfigFileError &e) {
        show_box(this, QMessageBox::Critical, QStringLiteral("Erreur"),
                 QStringLiteral("Impossible de lire le fichier :\n") + e.text());
        return;
    }
    // Only a newer format is refused. A file with an older version, or with none at all, goes on.
    if (file->format_ver && *file->format_ver > CONFIG_FORMAT_VERSION) {
        show_box(this, QMessageBox::Critical, QStringLiteral("Version incompatible"),
                 QStringLiteral("Format v%1 (outil supporte v%2).").arg(*file->format_ver).arg(CONFIG_FORMAT_VERSION));
        return;
    }
    if (!file->has_params() && !file->has_schedule() && !file->has_calendar()) {
        show_box(this, QMessageBox::Warning, QStringLiteral("Fichier vide"),
                 QStringLiteral("Le fichier ne contient aucune donnée importable."));
        return;
    }
    _ImportSelectDialog dialog(*file, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The choices are copied out while the file is still whole, because the indices refer to its
    // full lists, which are cut down below.
    const QSet<QString> codes = dialog.selected_params();
    const QList<int> sched = dialog.selected_sched_indices();
    const QList<int> cal = dialog.selected_cal_indices();
    if (codes.isEmpty() && sched.isEmpty() && cal.isEmpty()) {
        show_box(this, QMessageBox::Information, QStringLiteral("Rien à importer"),
                 QStringLiteral("Aucun élément n'est sélectionné pour l'import."));
        return;
    }
    OrderedTexts kept;
    // Walks the file's parameters rather than the chosen set, because a QSet has no order and the
    // kept parameters should stay in the order of the file.
    for (const auto &[code, value] : file->params.items())
        if (codes.contains(code))
            kept.set(code, value);
    file->params = kept;
    // Builds a new list instead of removing entries in place, which would shift the remaining
    // indices. Choosing 0 and 2 out of three transitions leaves two, now numbered 0 and 1.
    ScheduleTransitions transitions;
    for (const int i : sched)
        transitions << file->transitions[i];
    file->transitions = transitions;
    CalendarExceptions exceptions;
    for (const int i : cal)
        exceptions << file->exceptions[i];
    file->exceptions = exceptions;

    _sched_mode = dialog.sched_mode();
    _cal_mode = dialog.cal_mode();
    // From here on the reference is read-only and shared with the workers. Loading another file
    // swaps the window's pointer and does not alter the object a run was given.
    _reference = std::shared_ptr<const ConfigFile>(std::move(file));
    // Makes the results of a run already under way out of date: if it was stamped 3 and this
    // raises the count to 4, its later reports no longer match.
    ++_ref_generation;
    _lbl_ref->setText(QStringLiteral("📄 ") + QFileInfo(path).fileName() + QStringLiteral("  —  ")
                      + _reference->summary());
    _lbl_ref->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(QLatin1String(C_HG_DEEPER)));
    _btn_unload->show();
    _clear_results();
    _update_action_buttons();
}

void NetworkConfigToolWindow::_on_unload_clicked()
{
    // The generation moves only when a reference really goes away, so calling this with nothing
    // loaded does not discard the results of a running comparison.
    if (_reference)
        ++_ref_generation;
    _reference.reset();
    _sched_mode = _cal_mode = QStringLiteral("replace");
    _lbl_ref->setText(QStringLiteral("Aucun fichier chargé"));
    _lbl_ref->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(QLatin1String(C_SUBTLE)));
    _btn_unload->hide();
    _clear_results();
    _update_action_buttons();
}

// ---------------------------------------------------------------- runs

QMainWindow *NetworkConfigToolWindow::_control_window() const
{
    return provided_control_window(_provider, tool_log());
}

void NetworkConfigToolWindow::_on_compare_clicked()
{
    // While a run is active the same button means stop. This only asks the worker to end: the
    // button keeps its stop label until _on_compare_finished clears the run.
    if (compare_running()) {
        _compare_run->stop();
        return;
    }
    if (apply_running())
        return;
    const QList<ToolTarget> targets = ticked_targets();
    if (targets.isEmpty())
        return;
    // _reference may be null here, when two or more devices are compared without a reference file.
    auto *worker = new _CompareWorker(targets, _reference, PARAM_CONFIG, _port);
    // The window does not delete the run, which disposes of itself once finished. The stamp is
    // taken now so that results can be matched with the reference in use at the start.
    _compare_run = new _ToolRun(this, worker, true, _ref_generation);
    _show_progress(int(targets.size()));
    _set_status(QStringLiteral("Comparaison en cours sur %1 appareil(s)…").arg(targets.size()), true);
    _compare_run->borrow_link(_control_window(), targets);
    _update_action_buttons();
    _compare_run->start();
}

// Needs a loaded reference, which _on_apply_clicked checks first.
QString NetworkConfigToolWindow::_apply_confirmation(const QList<ToolTarget> &targets) const
{
    QStringList pieces;
    if (_reference->has_params())
        pieces << QStringLiteral("%1 paramètre(s)").arg(_reference->params.size());
    if (_reference->has_schedule())
        pieces << QStringLiteral("%1 transition(s) [%2]").arg(_reference->transitions.size()).arg(mode_word(_sched_mode));
    if (_reference->has_calendar())
        pieces << QStringLiteral("%1 exception(s) [%2]").arg(_reference->exceptions.size()).arg(mode_word(_cal_mode));
    QStringList lines;
    // Long lists are cut to keep the question on the screen: with 18 targets, 15 are named and the
    // last line reads "… et 3 autre(s)".
    for (int i = 0; i < targets.size() && i < 15; ++i)
        lines << QStringLiteral("  • ") + targets[i].ip + QStringLiteral("  [SN ") + targets[i].sn + QLatin1Char(']');
    if (targets.size() > 15)
        lines << QStringLiteral("  … et %1 autre(s)").arg(targets.size() - 15);
    QString text = QStringLiteral("Vous allez appliquer :\n   ") + pieces.join(QStringLiteral(" · "))
                   + QStringLiteral("\n\nsur %1 appareil(s) :\n\n").arg(targets.size()) + lines.join(QLatin1Char('\n'));
    // One address or BACnet id for several controllers would clash on the network.
    QStringList network;
    for (const QString &code : _ImportSelectDialog::DEFAULT_UNCHECKED_PARAMS)
        if (_reference->params.contains(code))
            network << code;
    // A single target cannot share these values with another one of the selection, so the warning
    // needs at least two.
    if (targets.size() >= 2 && !network.isEmpty())
        text += QStringLiteral("\n\n⚠ %1 : la même adresse IP ou le même identifiant BACnet irait à %2 "
                               "contrôleurs.")
                    .arg(network.join(QStringLiteral(", ")))
                    .arg(targets.size());
    text += QStringLiteral("\n\nCette opération écrit en flash et ne peut pas être annulée.\nContinuer ?");
    return text;
}

void NetworkConfigToolWindow::_on_apply_clicked()
{
    if (apply_running()) {
        _apply_run->stop();
        return;
    }
    if (compare_running() || !_reference)
        return;
    const QList<ToolTarget> targets = ticked_targets();
    if (targets.isEmpty())
        return;
    // The targets were read before the question, so the list the user confirms is exactly the one
    // given to the worker.
    if (!notify_question(this, QStringLiteral("Confirmation"), _apply_confirmation(targets)))
        return;
    // Everything in the reference is sent: the user's choice was already applied at load time,
    // when the unselected items were dropped. Hence all the codes here, and all indices from 0 to
    // size - 1 below.
    QSet<QString> codes;
    for (const QString &code : _reference->params.names())
        codes.insert(code);
    QList<int> sched, cal;
    for (int i = 0; i < _reference->transitions.size(); ++i)
        sched << i;
    for (int i = 0; i < _reference->exceptions.size(); ++i)
        cal << i;
    // Cleared only once the user has agreed, so that the report of this run does not mix with
    // devices from an earlier one.
    _applied.clear();
    _writing.clear();
    auto *worker = new _ApplyWorker(targets, _reference, PARAM_CONFIG, codes, sched, cal, _sched_mode, _cal_mode, _port);
    _apply_run = new _ToolRun(this, worker, false, _ref_generation);
    _show_progress(int(targets.size()));
    _set_status(QStringLiteral("Application en cours sur %1 appareil(s)…").arg(targets.size()), true);
    _apply_run->borrow_link(_control_window(), targets);
    _update_action_buttons();
    _apply_run->start();
}

void NetworkConfigToolWindow::_on_device_compared(quint64 stamp, const QString &ip, const DeviceCompareResult &r)
{
    // A result read against another reference than the one now loaded is not shown.
    if (stamp != _ref_generation)
        return;
    const auto it = _ip_to_row.constFind(ip);
    if (it == _ip_to_row.constEnd())
        return;
    ToolDeviceEntry &e = _entries[*it];
    e.all_params = r.all_params;
    // A result that does not say whether it had a reference is taken as having had one.
    e.has_ref = r.has_ref.value_or(true);
    e.sched_diffs = r.sched_diffs;
    e.cal_diffs = r.cal_diffs;
    // Three statuses have their own mark and any other shows as an error. A "diff" with three
    // differences reads "⚠ 3", or "⚠ 0" if the count is missing.
    if (r.status == QLatin1String("ok"))
        _set_diff(*it, QStringLiteral("✓"), C_SUCCESS);
    else if (r.status == QLatin1String("diff"))
        _set_diff(*it, QStringLiteral("⚠ %1").arg(r.diff_count.value_or(0)), C_WARN);
    else if (r.status == QLatin1String("read"))
        _set_diff(*it, QStringLiteral("●"), C_HG_BLUE);
    else
        _set_diff(*it, QStringLiteral("✗"), C_ERROR);
    _update_action_buttons();
}

void NetworkConfigToolWindow::_on_device_writing(const QString &ip)
{
    // The address stays here until _on_device_done removes it. What is left when the report is
    // built is therefore a write that began and whose outcome never arrived.
    _writing.insert(ip);
}

void NetworkConfigToolWindow::_on_device_done(quint64 stamp, const QString &ip, const DeviceApplyResult &r)
{
    // The report tells what the run did, whatever reference is loaded now.
    _writing.remove(ip);
    _applied.insert(ip, r);
    // Only the mark in the table depends on the stamp; the result has already been kept for the
    // report.
    if (stamp != _ref_generation)
        return;
    const auto it = _ip_to_row.constFind(ip);
    if (it == _ip_to_row.constEnd())
        return;
    if (r.status == QLatin1String("ok"))
        _set_diff(*it, QStringLiteral("✓"), C_SUCCESS);
    else
        _set_diff(*it, QStringLiteral("✗"), C_ERROR);
}

void NetworkConfigToolWindow::_on_progress(bool compare, int done, int total)
{
    _progress->setValue(done);
    _set_status((compare ? QStringLiteral("Comparaison : %1/%2 appareil(s) traité(s)")
                         : QStringLiteral("Application : %1/%2 appareil(s) traité(s)"))
                    .arg(done)
                    .arg(total),
                true);
}

void NetworkConfigToolWindow::_on_compare_finished(int ok, int err)
{
    _progress->hide();
    _set_status(QStringLiteral("Comparaison terminée — %1 OK, %2 erreur(s).").arg(ok).arg(err), true);
    // Cleared before the buttons are refreshed, so that the compare button gets its normal text
    // back and applying becomes possible again.
    _compare_run = nullptr;
    _update_action_buttons();
    _rebuild_matrix();
}

void NetworkConfigToolWindow::_on_apply_finished(int ok, int err)
{
    _progress->hide();
    _set_status(QStringLiteral("Application terminée — %1 OK, %2 erreur(s).").arg(ok).arg(err), true);
    _apply_run = nullptr;
    _update_action_buttons();
    // Comes last because the box runs its own event loop until it is closed: the run and the
    // buttons must already be in their final state.
    show_box(this, QMessageBox::Information, QStringLiteral("Application terminée"),
             QStringLiteral("%1 appareil(s) configuré(s) avec succès.\n%2 erreur(s).").arg(ok).arg(err),
             _apply_report());
}

// Lists only what needs attention, in this order: refused reference lines, devices left half
// written, then other notes. A run without any of these gives an empty text, and show_box then
// adds no details.
QString NetworkConfigToolWindow::_apply_report() const
{
    QStringList refused;
    QStringList half_written, others;
    for (const ToolDeviceEntry &e : _entries) {
        const QString head = e.ip + QStringLiteral("  [SN ") + e.sn + QStringLiteral("] :\n");
        // Tested before the results, as a device whose write is still open has none from this run.
        // After a run reported in full the set is empty and this branch is not taken.
        if (_writing.contains(e.ip)) {
            half_written << head
                                + QStringLiteral("  Écriture interrompue par la fermeture : sa mémoire de travail "
                                                 "peut différer de sa flash, qui garde l'ancienne configuration.");
            continue;
        }
        const auto it = _applied.constFind(e.ip);
        if (it == _applied.constEnd())
            continue;
        // Several devices can refuse the same line of the reference, so each distinct line is kept
        // once, in the order first met.
        for (const QString &line : it->refused)
            if (!refused.contains(line))
                refused << line;
        // A device with notes is counted as half written if its result is marked unsaved; one
        // without notes is not listed.
        if (!it->notes.isEmpty())
            (it->unsaved ? half_written : others) << head + it->notes.join(QLatin1Char('\n'));
    }
    QStringList blocks;
    if (!refused.isEmpty())
        blocks << QStringLiteral("Lignes de la référence refusées, écrites sur aucun appareil :\n")
                      + refused.join(QLatin1Char('\n'));
    if (!half_written.isEmpty())
        blocks << QStringLiteral("⚠ %1 appareil(s) laissé(s) à moitié écrit(s), sans sauvegarde en flash :")
                      .arg(half_written.size());
    blocks << half_written << others;
    return blocks.join(QStringLiteral("\n\n"));
}

void NetworkConfigToolWindow::_rebuild_matrix()
{
    QList<ToolDeviceEntry> with_rows;
    for (const ToolDeviceEntry &e : _entries)
        if (!e.all_params.isEmpty())
            with_rows << e;
    // Nothing was read, or the results were dropped because the reference changed during the run:
    // the tab keeps what it shows and does not come to the front.
    if (with_rows.isEmpty())
        return;
    if (_compare_note) {
        _compare_note->hide();
        // The hint goes away with the first matrix; clearing the pointer makes later rebuilds skip
        // this step.
        _compare_note->deleteLater();
        _compare_note = nullptr;
    }
    if (_matrix) {
        // Hidden at once because deleteLater() acts only when the event loop resumes, and until
        // then the old matrix would still show beside the new one.
        _matrix->hide();
        _matrix->deleteLater();
    }
    // Tab 1 is the comparison page, by the order in which _build_ui adds the tabs; the
    // setCurrentIndex below relies on the same order.
    _matrix = new DeviceDiffMatrixDialog(with_rows, _tabs->widget(1), true);
    _matrix->_port = _port;
    _compare_layout->addWidget(_matrix);
    _matrix->show();
    _tabs->setCurrentIndex(1);
}

// ---------------------------------------------------------------- closing

void NetworkConfigToolWindow::_stop_runs(int wait_ms)
{
    // The wait applies to each run in turn, but the two do not overlap, so closing normally takes
    // one wait at most. A run still busy afterwards is left to finish on its own, having no parent
    // to delete it.
    for (const QPointer<_ToolRun> &run : {_compare_run, _apply_run}) {
        if (!run)
            continue;
        run->stop();
        run->wait(wait_ms);
    }
}

void NetworkConfigToolWindow::reject()
{
    // Noted before the stop, so that closing after a mere comparison skips the reports below.
    const bool applying = apply_running();
    _stop_runs(3000);
    if (applying && _apply_run) {
        // Said before the window goes, while it is still there to say it: the
        // end of the run when it came within the wait, else what is known.
        _apply_run->deliver_reports();
        // If the end of the run was among the delivered reports, _on_apply_finished has already
        // shown its summary and cleared the run, and this warning is skipped. Otherwise the report
        // names the devices whose write was still open.
        if (apply_running())
            show_box(this, QMessageBox::Warning, QStringLiteral("Application interrompue"),
                     QStringLiteral("La fenêtre se ferme avant la fin de l'application : les écritures en cours "
                                    "s'arrêtent sans sauvegarde en flash."),
                     _apply_report());
    }
    QDialog::reject();
}
