/*
 * Scans an IPv4 range on a worker thread and shows the controllers that answer in a table and a
 * network drawing. Records arrive by signal, wait in a queue and enter `_devices` and the table in
 * short turns of the event loop; a timer then groups the marks, filter and drawing updates. Record
 * i of `_devices` belongs to table row i and `_ip_to_row` maps its address to that row, so
 * whatever reorders the records must rebuild the rows. A run ends in two steps: `_finish_scan`
 * sorts, marks and measures the list, then `_end_scan` gives the controls back, after a stop only
 * once the thread has ended.
 */
#include "network/qt_network.h"
#include "network/network_log.h"

#include "firmware/qt_batch_window.h"
#include "link/app_constants.h"
#include "link/qt_logging.h"
#include "netconfig/net_device_table.h"
#include "netconfig/qt_network_config_tool.h"
#include "network/on_screen_editors.h"
#include "network/qt_network_topology.h"
#include "shell/qt_screen_fit.h"
#include "shell/qt_help.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include "shell/qt_file_dialog.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

QString primary_button_style()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px;"
                          " padding: 0 14px; font-weight: bold; }"
                          " QPushButton:hover { background: #ffe94d; }"
                          " QPushButton:disabled { background: #d5d5d5; color: #8a8a8a; }")
        .arg(QLatin1String(C_CON_YELL), QLatin1String(C_HG_DEEPER));
}

QString secondary_button_style()
{
    return QStringLiteral("QPushButton { background: #e4f4fd; color: %1; border: 1px solid %2; border-radius: 7px;"
                          " padding: 0 12px; font-weight: 600; }"
                          " QPushButton:hover { background: %3; }"
                          " QPushButton:disabled { color: #8a8a8a; }")
        .arg(QLatin1String(C_HG_DEEPER), QLatin1String(C_ECO_LIGHT), QLatin1String(C_ECO_HOVER));
}

// Gives both button kinds one fixed height and differs only in the sheet, so a primary and a
// secondary button line up in the same row.
QPushButton *make_button(const QString &text, bool primary, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFixedHeight(36);
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter typed in an
    // address or filter field would then press one of them.
    b->setAutoDefault(false);
    b->setStyleSheet(primary ? primary_button_style() : secondary_button_style());
    return b;
}

// Shared by the table and the two hidden measuring boxes, so that a width measured on a hidden box
// holds for a choice drawn in a row. A change made for only one of them would break that match.
const char MASTER_CHOICE_SHEET[] = "QComboBox { min-height: 0px; padding: 0px 6px; border-radius: 4px; }";

// A missing id gives an empty text, while id 0 gives "0": the two stay distinct in the filter's
// text.
QString id_text(const std::optional<quint16> &id)
{
    return id ? QString::number(*id) : QString();
}

}  // namespace

NetworkWindow::NetworkWindow(QWidget *parent, int access_level, Provider main_win_provider)
    : QDialog(parent), _access_level(access_level), _provider(std::move(main_win_provider))
{
    // The record is a signal argument that crosses from the scan thread to the window's thread,
    // and a queued delivery needs its type known to Qt's meta-type system.
    qRegisterMetaType<ScannedDevice>();
    _ask_save_name = [this](const QString &title, const QString &proposed, const QString &filters) {
        return ask_save_file_name(this, title, proposed, filters);
    };
    setWindowTitle(QStringLiteral("ORVELA3 — Explorateur réseau"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setMinimumSize(1200, 720);
    resize(1280, 760);
    // Its minimum is the whole of a 1920 × 1080 screen at 150 %: there it
    // gives way, so that the frame and the footer's buttons stay on screen.
    fit_to_screen(this, true);
    _build_ui();
    _master_measure = new QComboBox(this);
    _master_measure->hide();
    _master_measure->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _master_measure->setStyleSheet(QLatin1String(MASTER_CHOICE_SHEET));
    // A hidden widget is normally polished only when it is first shown. Done by hand here, so that
    // the sheet's padding and minimum height already count in its size hints.
    _master_measure->ensurePolished();
    _own_master_measure = new QComboBox(this);
    _own_master_measure->hide();
    _own_master_measure->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _own_master_measure->setStyleSheet(QLatin1String(MASTER_CHOICE_SHEET));
    _own_master_measure->setModel(new QStandardItemModel(_own_master_measure));
    // Comes after `_build_ui`, which creates the table, and before any list or filter update:
    // `_update_editors` and `_mark_duplicates` use the id cells without a null test.
    _make_id_cells();
    // Short enough that the list follows the scan, long enough that a burst
    // of replies makes one update.
    _list_change = new QTimer(this);
    _list_change->setSingleShot(true);
    _list_change->setInterval(50);
    connect(_list_change, &QTimer::timeout, this, &NetworkWindow::_after_list_change);
    _intake = new QTimer(this);
    _intake->setSingleShot(true);
    // A zero interval fires on a later pass of the event loop, so records delivered in one burst
    // are queued together before `_take_records` starts on them.
    _intake->setInterval(0);
    connect(_intake, &QTimer::timeout, this, &NetworkWindow::_take_records);
    _progress_shown = new QTimer(this);
    _progress_shown->setSingleShot(true);
    _progress_shown->setInterval(0);
    connect(_progress_shown, &QTimer::timeout, this, &NetworkWindow::_show_progress);
    const auto [start, mask] = _guess_range();
    _ip_edit->setText(start);
    _mask_edit->setText(mask);
    _refresh_topology();
    _update_action_buttons();
    _update_pending_ui();
}

NetworkWindow::~NetworkWindow()
{
    // Asks the scan to stop without waiting for it. The thread and the worker have no parent and
    // are freed by their own `finished` connections, so a probe still under way does not hold up
    // the destruction.
    _stop_scan_thread(0);
    // Before the table and its editors, which they watch.
    delete _slave_cells;
    delete _master_cells;
}

std::pair<QString, QString> NetworkWindow::_guess_range()
{
    return guess_local_range();
}

QStringList NetworkWindow::_expand_from_mask(const QString &start, const QString &mask)
{
    return expand_range(start, mask);
}

// Builds the window from top to bottom and connects the buttons, fields and views at the end, when
// each widget their slots use exists. The members set here are used without null tests in the rest
// of the class.
void NetworkWindow::_build_ui()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new HeaderFrame(40, 60, 5, QStringLiteral("assets/FELDRY_icon_logo.svg"), this);
    auto *title = new QLabel(QStringLiteral("🌐  EXPLORATEUR RÉSEAU"), header);
    title->setStyleSheet(STYLE_LBL_HEADER_TITLE);
    header->content_layout->addWidget(title);
    header->content_layout->addStretch(1);
    QPushButton *help = make_help_button(header);
    connect(help, &QPushButton::clicked, this, [this] { show_help_network_config(this); });
    header->content_layout->addWidget(help);
    root->addWidget(header);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("net_body"));
    body->setStyleSheet(QStringLiteral("QWidget#net_body { background: #F2FAFE; }"));
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 14, 16, 14);
    bl->setSpacing(10);
    root->addWidget(body, 1);

    // Search card.
    auto *card = new QFrame(body);
    card->setObjectName(QStringLiteral("net_search"));
    card->setStyleSheet(QStringLiteral("QFrame#net_search { background: white; border-radius: 10px; }"));
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(14, 10, 14, 10);
    cl->setSpacing(6);
    auto *row = new QHBoxLayout;
    auto *lbl_search = new QLabel(QStringLiteral("Recherche :"), card);
    lbl_search->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(C_HG_DEEPER)));
    row->addWidget(lbl_search);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("IP de départ"), card));
    _ip_edit = new QLineEdit(card);
    _ip_edit->setFixedWidth(130);
    _ip_edit->setPlaceholderText(QStringLiteral("192.168.1.1"));
    row->addWidget(_ip_edit);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("Masque de sous-réseau"), card));
    _mask_edit = new QLineEdit(card);
    _mask_edit->setFixedWidth(130);
    _mask_edit->setPlaceholderText(QStringLiteral("255.255.255.0"));
    // A whole mask ("255.255.255.248") fits 130 px with a narrower side padding.
    for (QLineEdit *field : {_ip_edit, _mask_edit})
        field->setStyleSheet(QStringLiteral("QLineEdit { padding-left: 4px; padding-right: 4px; }"));
    row->addWidget(_mask_edit);
    row->addStretch(1);
    _btn_scan = make_button(QStringLiteral("🔍  Rechercher"), true, card);
    _btn_refresh = make_button(QStringLiteral("🔄  Actualiser"), false, card);
    _btn_refresh->setToolTip(QStringLiteral("Relit les infos des contrôleurs déjà listés sans rescan complet"));
    _btn_clear = make_button(QStringLiteral("🗑  Vider la liste"), false, card);
    row->addWidget(_btn_scan);
    row->addWidget(_btn_refresh);
    row->addWidget(_btn_clear);
    cl->addLayout(row);
    _progress = new QProgressBar(card);
    _progress->setFixedHeight(6);
    _progress->setTextVisible(false);
    _progress->hide();
    cl->addWidget(_progress);
    _status = new QLabel(card);
    _status->setTextFormat(Qt::PlainText);
    cl->addWidget(_status);
    _set_status(QStringLiteral("Prêt à lancer la recherche."), QLatin1String(C_SUBTLE), false, true);
    bl->addWidget(card);

    // View toggles.
    auto *vrow = new QHBoxLayout;
    vrow->addWidget(new QLabel(QStringLiteral("Affichage :"), body));
    _btn_view_topo = make_button(QStringLiteral("🗺  Architecture réseau"), false, body);
    _btn_view_list = make_button(QStringLiteral("📋  Liste"), false, body);
    const QString toggle = secondary_button_style()
                           + QStringLiteral(" QPushButton:checked { background: %1; color: white; border-color: %1; }")
                                 .arg(QLatin1String(C_HG_BLUE));
    auto *views = new QButtonGroup(this);
    views->setExclusive(true);
    // The button ids double as page indexes: `idClicked` passes 0 or 1 straight to `_show_page`.
    // The order of the buttons in this loop must therefore stay that of the pages added to the
    // stack below.
    int page = 0;
    for (QPushButton *b : {_btn_view_topo, _btn_view_list}) {
        b->setCheckable(true);
        b->setStyleSheet(toggle);
        views->addButton(b, page++);
        vrow->addWidget(b);
    }
    _btn_view_topo->setChecked(true);
    vrow->addStretch(1);
    bl->addLayout(vrow);

    // Pages: 0 architecture, 1 list.
    _stack = new QStackedWidget(body);
    _topo_scroll = new QScrollArea(_stack);
    _topo_scroll->setWidgetResizable(true);
    // Created without a parent, because `setWidget` hands its ownership to the scroll area.
    _topology = new _NetworkTopologyWidget;
    _topo_scroll->setWidget(_topology);
    _stack->addWidget(_topo_scroll);

    auto *list_page = new QWidget(_stack);
    auto *ll = new QVBoxLayout(list_page);
    ll->setContentsMargins(0, 0, 0, 0);
    auto *frow = new QHBoxLayout;
    frow->addWidget(new QLabel(QStringLiteral("🔍"), list_page));
    _filter_edit = new QLineEdit(list_page);
    _filter_edit->setClearButtonEnabled(true);
    _filter_edit->setPlaceholderText(QStringLiteral("Filtrer (description, IP, S/N, FW, ID BACnet)…"));
    frow->addWidget(_filter_edit, 1);
    _filter_count = new QLabel(list_page);
    frow->addWidget(_filter_count);
    ll->addLayout(frow);
    _table = make_device_table(0,
                               {QStringLiteral("Description"), QStringLiteral("IP"), QStringLiteral("S/N"),
                                QStringLiteral("ID BACnet\n(DOI)"), QStringLiteral("ID BACnet\nrégulateur maître"),
                                QStringLiteral("MAC ETH"), QStringLiteral("MAC BLE"), QStringLiteral("FW Régul."),
                                QStringLiteral("FW BLE"), QStringLiteral("Dernière MaJ")},
                               list_page);
    // Without tracking, the viewport's event filter installed below would receive mouse moves only
    // while a button is held down.
    _table->setMouseTracking(true);
    _table->horizontalHeader()->setStyleSheet(device_table_header_style());
    // The master choices within the 30-px rows: not the form fields' height
    // and padding. Given here once rather than to each choice.
    _table->setStyleSheet(QLatin1String(MASTER_CHOICE_SHEET));
    // Starting widths in column order, 1060 px in all, which leaves room within the 1200 px
    // minimum. The fits replace most of them later. Fixed only stops the user from dragging a
    // column; the code can still resize it.
    const int widths[COLUMN_COUNT] = {160, 105, 95, 75, 75, 130, 130, 90, 85, 115};
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        _table->setColumnWidth(c, widths[c]);
        _table->horizontalHeader()->setSectionResizeMode(
            c, c == COL_DESC ? QHeaderView::Stretch : c == COL_BN_M ? QHeaderView::Interactive
                                                                    : QHeaderView::Fixed);
    }
    // The fitted columns change with the rows: the master's column follows.
    connect(
        _table->horizontalHeader(), &QHeaderView::sectionResized, this,
        [this](int column) {
            // The description column takes whatever room is left and the master's column is the
            // one being set, so reacting to either would make the fit answer its own resizes. The
            // queued connection lets the header finish a resize before the next one starts.
            if (column != COL_DESC && column != COL_BN_M)
                _fit_master_column();
        },
        Qt::QueuedConnection);
    ll->addWidget(_table, 1);
    _stack->addWidget(list_page);
    bl->addWidget(_stack, 1);

    _desc_badge = new QLabel(QStringLiteral("✏️"), _table->viewport());
    // The badge lies over the table's viewport: clicks must pass through it, or a double-click on
    // it would not reach the cell that opens the description editor.
    _desc_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    _desc_badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px; padding: 0 2px;")
                                   .arg(QLatin1String(C_ECO_PALE)));
    _desc_badge->setToolTip(QStringLiteral("Double-clic pour modifier la description"));
    _desc_badge->adjustSize();
    _desc_badge->hide();
    _table->viewport()->installEventFilter(this);

    // Actions bar.
    auto *arow = new QHBoxLayout;
    _btn_save = make_button(QStringLiteral("💾  Sauvegarder"), true, body);
    arow->addWidget(_btn_save);
    auto *notices = new QVBoxLayout;
    notices->setSpacing(0);
    _lbl_pending = new QLabel(QStringLiteral("Modifications non sauvegardées"), body);
    _lbl_pending->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(C_WARN)));
    _lbl_reboot = new QLabel(QStringLiteral("⚠ Redémarrage du contrôleur requis pour appliquer le nouvel ID BACnet (DOI)"), body);
    _lbl_reboot->setStyleSheet(QStringLiteral("font-weight: bold; color: #e67e22;"));
    // Between the buttons of a 1200-px window the notice has a quarter of
    // its one-line width: it wraps, and the notices take all the room left.
    _lbl_reboot->setWordWrap(true);
    notices->addWidget(_lbl_pending);
    notices->addWidget(_lbl_reboot);
    arow->addLayout(notices, 1);
    _btn_monitor = make_button(QStringLiteral("🖥️  Ouvrir Monitor"), true, body);
    _btn_tool = make_button(QStringLiteral("⚙️  Outil de config"), true, body);
    _btn_update = make_button(QStringLiteral("⬆️  Mise à jour"), true, body);
    _btn_report = make_button(QStringLiteral("📄  Rapport"), false, body);
    _btn_pdf = make_button(QStringLiteral("🖨️  Export PDF"), false, body);
    _btn_pdf->setToolTip(QStringLiteral("Exporte la vue « Architecture réseau » au format PDF."));
    _btn_close = make_button(QStringLiteral("Fermer"), false, body);
    for (QPushButton *b : {_btn_monitor, _btn_tool, _btn_update, _btn_report, _btn_pdf, _btn_close})
        arow->addWidget(b);
    bl->addLayout(arow);

    connect(_btn_scan, &QPushButton::clicked, this, &NetworkWindow::_on_scan_clicked);
    connect(_btn_refresh, &QPushButton::clicked, this, &NetworkWindow::_on_refresh_clicked);
    connect(_btn_clear, &QPushButton::clicked, this, &NetworkWindow::_on_clear);
    connect(views, &QButtonGroup::idClicked, this, &NetworkWindow::_show_page);
    connect(_filter_edit, &QLineEdit::textChanged, this, &NetworkWindow::_on_table_filter_changed);
    connect(_table, &QTableWidget::itemSelectionChanged, this, &NetworkWindow::_on_table_selection_changed);
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) {
        if (c == COL_DESC)
            _edit_description_dialog(r);
    });
    connect(_topology, &_NetworkTopologyWidget::device_selected, this, &NetworkWindow::_select_row_of);
    connect(_topology, &_NetworkTopologyWidget::device_clicked, this, [this](const QString &ip) {
        // Selects the row first, so that the table already shows the controller when the receiver
        // of `inspect_requested` acts on it. The `device_selected` signal above stops at the
        // selection.
        _select_row_of(ip);
        Q_EMIT inspect_requested(ip);
    });
    connect(_btn_save, &QPushButton::clicked, this, &NetworkWindow::_on_save_pending_clicked);
    connect(_btn_monitor, &QPushButton::clicked, this, &NetworkWindow::_on_monitor_clicked);
    connect(_btn_tool, &QPushButton::clicked, this, &NetworkWindow::_on_tool_clicked);
    connect(_btn_update, &QPushButton::clicked, this, &NetworkWindow::_on_update_clicked);
    connect(_btn_report, &QPushButton::clicked, this, &NetworkWindow::_on_report_clicked);
    connect(_btn_pdf, &QPushButton::clicked, this, &NetworkWindow::_on_export_pdf_clicked);
    connect(_btn_close, &QPushButton::clicked, this, &QWidget::close);
}

void NetworkWindow::_set_status(const QString &text, const QString &color, bool bold, bool italic)
{
    _status->setText(text);
    const QString sheet = QStringLiteral("color: %1; font-weight: %2; font-style: %3;")
                              .arg(color, bold ? QStringLiteral("bold") : QStringLiteral("normal"),
                                   italic ? QStringLiteral("italic") : QStringLiteral("normal"));
    // Each address scanned sets the text; a new sheet would polish the label again.
    if (_status->styleSheet() != sheet)
        _status->setStyleSheet(sheet);
}

// ---------------------------------------------------------------- scan

QMainWindow *NetworkWindow::_open_control_window() const
{
    return provided_control_window(_provider, network_log());
}

// One button starts and stops the scan. A stop only sets the flag and asks the worker; the button
// stays disabled until `_end_scan`, so a second click can neither repeat the stop nor start a new
// run while probes are still ending.
void NetworkWindow::_on_scan_clicked()
{
    if (scan_running()) {
        _stopping = true;
        _set_status(QStringLiteral("Annulation en cours…"), QLatin1String(C_SUBTLE), false, true);
        _btn_scan->setEnabled(false);
        _scan_worker->stop();
        return;
    }
    if (_open_control_window()) {
        QMessageBox::warning(this, QStringLiteral("Fenêtre de contrôle ouverte"),
                             QStringLiteral("Une fenêtre de contrôle est ouverte sur un contrôleur.\nFermez-la avant de "
                                            "lancer une recherche réseau : le contrôleur en cours de supervision ne "
                                            "serait pas visible dans les résultats."));
        return;
    }
    const std::optional<Ipv4Range> range = parse_ipv4_range(_ip_edit->text(), _mask_edit->text());
    if (range && range->prefix < SCAN_MIN_PREFIX) {
        QMessageBox::warning(this, QStringLiteral("Plage trop étendue"),
                             QStringLiteral("La recherche est limitée à 65 534 adresses (masque 255.255.0.0 au plus "
                                            "large).\nRéduisez la plage."));
        return;
    }
    const QStringList ips = _expand_from_mask(_ip_edit->text(), _mask_edit->text());
    if (ips.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Plage invalide"),
                             QStringLiteral("IP de départ ou masque de sous-réseau invalide."));
        return;
    }
    _clear_table();
    _refreshing = false;
    _set_status(QStringLiteral("Scan en cours sur %1 adresse(s)…").arg(ips.size()), QLatin1String(C_HG_DEEPER), true);
    _start_worker(ips);
}

void NetworkWindow::_on_refresh_clicked()
{
    if (scan_running())
        return;
    if (_open_control_window()) {
        QMessageBox::warning(this, QStringLiteral("Fenêtre de contrôle ouverte"),
                             QStringLiteral("Une fenêtre de contrôle est ouverte sur un contrôleur.\nFermez-la avant "
                                            "d'actualiser : le contrôleur en cours de supervision ne serait pas visible."));
        return;
    }
    QStringList ips;
    for (const ScannedDevice &d : _devices) {
        if (!d.ip.isEmpty())
            ips.append(d.ip);
    }
    if (ips.isEmpty()) {
        _set_status(QStringLiteral("Aucun contrôleur à actualiser — lancez d'abord une recherche."),
                    QLatin1String(C_SUBTLE), false, true);
        return;
    }
    // The addresses were copied out first, because this empties `_devices`. Each controller is
    // then read afresh, and one that no longer answers does not come back to the list.
    _clear_table();
    _refreshing = true;
    _set_status(QStringLiteral("Actualisation de %1 contrôleur(s)…").arg(ips.size()), QLatin1String(C_HG_DEEPER), true);
    _start_worker(ips);
}

// Common start of a search and a refresh. The caller has already checked that no scan runs and has
// emptied the table: the thread and worker pointers are overwritten here without a test.
void NetworkWindow::_start_worker(const QStringList &ips)
{
    _progress->setRange(0, int(ips.size()));
    _progress->setValue(0);
    _progress_done = {0, int(ips.size())};
    _progress->show();
    _btn_scan->setText(QStringLiteral("⏹  Arrêter"));
    _ip_edit->setEnabled(false);
    _mask_edit->setEnabled(false);
    _btn_refresh->setEnabled(false);
    _stopping = false;

    // Unparented: a thread still running at the window's end deletes itself.
    _scan_thread = new QThread;
    _scan_worker = new _ScanWorker(ips, _port);
    _scan_worker->set_reply_timeout(_scan_timeout);
    // Possible only because the worker has no parent. From here on `run` executes on the scan
    // thread, while the worker's signals reach the window queued and in the order they were sent,
    // so its records come before its `finished`.
    _scan_worker->moveToThread(_scan_thread);
    connect(_scan_worker, &_ScanWorker::device_found, this, &NetworkWindow::_on_scan_record);
    connect(_scan_worker, &_ScanWorker::progress, this, &NetworkWindow::_on_scan_progress);
    connect(_scan_worker, &_ScanWorker::finished, this, &NetworkWindow::_on_scan_finished);
    connect(_scan_thread, &QThread::started, _scan_worker, &_ScanWorker::run);
    // The worker is released as its own thread ends. The thread object belongs to the window's
    // thread, which deletes it afterwards.
    connect(_scan_thread, &QThread::finished, _scan_worker, &QObject::deleteLater);
    connect(_scan_thread, &QThread::finished, _scan_thread, &QObject::deleteLater);
    // The thread ends once the last probe under way has ended: a stopped
    // scan shows its final status only then.
    connect(_scan_thread, &QThread::finished, this, [this, thread = _scan_thread.data()] {
        // The captured pointer tells this run from a later one. After a normal end `_end_scan` has
        // already cleared `_scan_thread`, the comparison fails and nothing is done twice; after a
        // stop it still matches and the final status is shown here.
        if (thread == _scan_thread && _final_old)
            _end_scan();
    });
    // Holds a value only between `_finish_scan` and `_end_scan`. Late records and the thread's end
    // both test it, so a value left from the previous run would make them treat the new run as
    // finished.
    _final_old.reset();
    _update_action_buttons();
    _scan_thread->start();
}

// The worker is stopped first: `quit` only ends the thread's event loop, which cannot happen
// before the worker's `run` has returned. The wait is bounded by `wait_ms`, and 0 returns at once.
// With no scan under way, the call does nothing.
void NetworkWindow::_stop_scan_thread(int wait_ms)
{
    if (_scan_worker)
        _scan_worker->stop();
    if (_scan_thread) {
        _scan_thread->quit();
        _scan_thread->wait(wait_ms);
    }
    // Cleared even if the wait ran out. The handler of the thread's end then finds another pointer
    // than its own and leaves the controls alone.
    _scan_thread = nullptr;
    _scan_worker = nullptr;
}

void NetworkWindow::_on_device_found(const ScannedDevice &record)
{
    _list_records({record});
}

// Appends the records whose address is not yet listed and fills their rows. The first answer of an
// address wins, also within one batch. When nothing new came, it returns before any update is
// scheduled.
void NetworkWindow::_list_records(const QList<ScannedDevice> &records)
{
    // First row to fill. With 3 controllers listed and a batch of two new addresses and a known
    // one, `first` is 3, the table grows to 5 rows and only rows 3 and 4 are filled.
    const int first = int(_devices.size());
    for (const ScannedDevice &record : records) {
        if (_ip_to_row.contains(record.ip))
            continue;
        // The size before the append is the index the record is about to take, so the map must be
        // filled before the list grows.
        _ip_to_row.insert(record.ip, int(_devices.size()));
        _devices.append(record);
    }
    if (_devices.size() == first)
        return;
    // The rows in one insertion: a table on screen places every row's
    // editors again after each.
    _table->setRowCount(int(_devices.size()));
    const QString query = _filter_query();
    for (int row = first; row < _devices.size(); ++row) {
        _add_row(row, _devices[row]);
        _table->setRowHidden(row, !_matches(_devices[row], query));
    }
    // Measured now, a few rows a turn, rather than all at the scan's end.
    _fit_new_rows();
    _update_editors();
    _list_changed();
}

void NetworkWindow::_on_scan_record(const ScannedDevice &record)
{
    // Once the run has ended (a stop's last probes), a record is listed at
    // once, before the final status counts the list.
    if (!scan_running() || _final_old) {
        _on_device_found(record);
        return;
    }
    _incoming.append(record);
    if (!_intake->isActive())
        _intake->start();
}

void NetworkWindow::_take_records()
{
    // Input and painting come in between two turns. The records go in by
    // a few at a time: each insertion into a table on screen places every
    // row's editors again.
    constexpr qint64 TURN_MS = 15;
    constexpr qsizetype BATCH = 8;
    QElapsedTimer turn;
    turn.start();
    // The clock is read between batches, so each turn lists at least one batch and may overrun by
    // the time of the last. Twenty records that go in quickly enter as 8, 8 and 4 in one turn.
    while (!_incoming.isEmpty() && turn.elapsed() < TURN_MS) {
        const qsizetype n = std::min(BATCH, _incoming.size());
        _list_records(_incoming.first(n));
        _incoming.remove(0, n);
    }
    if (!_incoming.isEmpty()) {
        // Goes back to the event loop instead of looping on. A scan end that is waiting stays
        // pending until a later turn empties the queue.
        _intake->start();
        return;
    }
    if (_finish_waiting) {
        _finish_waiting = false;
        _finish_scan();
    } else if (scan_running()) {
        // The updates asked for by `_list_records` may have fired while records were still queued,
        // and `_after_list_change` does nothing then. This one is asked for with the queue empty,
        // so the last records get their marks too.
        _list_changed();
    }
}

// With no scan running, the update is immediate. During a scan, a timer already running is left
// alone: restarting it at each record would put the update off as long as records keep coming less
// than 50 ms apart.
void NetworkWindow::_list_changed()
{
    if (!scan_running()) {
        _after_list_change();
        return;
    }
    if (!_list_change->isActive())
        _list_change->start();
}

void NetworkWindow::_after_list_change()
{
    // Records still waiting: the update follows the last of them.
    if (!_incoming.isEmpty())
        return;
    _list_change->stop();
    _refresh_bn_master_column();
    _mark_duplicates();
    // During a scan the columns only widen and only new rows are measured, which keeps the cost of
    // each update low. Otherwise the filter's full path also measures the older rows again.
    if (scan_running()) {
        _apply_filter();
        _fit_new_rows();
    } else {
        _on_table_filter_changed();
    }
    _update_action_buttons();
    // The drawing is refreshed only while its page shows. `_show_page` brings it up to date when
    // the user comes back to it.
    if (_stack->currentIndex() == 0)
        _refresh_topology();
}

void NetworkWindow::_on_scan_progress(int done, int total)
{
    if (!scan_running())
        return;
    // Shown once per turn of the event loop: the bar paints itself at once
    // at each new value, and the reports of a whole range come in a burst.
    _progress_done = {done, total};
    if (!_progress_shown->isActive())
        _progress_shown->start();
}

void NetworkWindow::_show_progress()
{
    if (!scan_running())
        return;
    const auto [done, total] = _progress_done;
    _set_progress_value(done);
    // After a stop the bar still moves with the last reports, but the text keeps saying that the
    // cancellation is under way.
    if (!_stopping)
        _set_status(QStringLiteral("Scan en cours : %1/%2 adresse(s) testée(s)").arg(done).arg(total),
                    QLatin1String(C_HG_DEEPER), true);
}

void NetworkWindow::_set_progress_value(int done)
{
    // A new value paints the bar at once, apart from the window's own paint:
    // it is drawn with the rest of the window instead.
    _progress->setUpdatesEnabled(false);
    _progress->setValue(done);
    _progress->setUpdatesEnabled(true);
}

void NetworkWindow::_on_scan_finished(int)
{
    // A queued `finished` from an earlier worker can arrive late, and must not end the run that
    // has started since. The number it carries is ignored, as the final count is taken from the
    // list.
    if (!scan_running() || sender() != _scan_worker)
        return;
    // Every record of the run came before its end: listed first.
    if (!_incoming.isEmpty()) {
        // Leaves the end to `_take_records`, which calls `_finish_scan` once the queue is empty.
        _finish_waiting = true;
        return;
    }
    _finish_scan();
}

// Puts the complete list in its final state, in an order that matters: sort, rows, marks, filter,
// then widths. The marks need each record at its row, and the measures skip hidden rows and depend
// on the bold of the marks.
void NetworkWindow::_finish_scan()
{
    if (!scan_running())
        return;
    _list_change->stop();
    // The last report can come in the turn of the end: the bar still ends full.
    _progress_shown->stop();
    _set_progress_value(_progress_done.first);
    _progress->hide();
    // Changes the index of the records, so `_ip_to_row` and the rows are out of step with
    // `_devices` until `_rebuild_rows` has run.
    _sort_devices_by_bn_slave();
    // The shared entries first: every row's choice is then set on them.
    _fill_master_ids();
    _rebuild_rows();
    _fit_master_column();
    _highlight_old_firmwares();
    _mark_duplicates();
    _refresh_topology();
    _apply_filter();
    // The rows were measured as they came; only the marks set now widen.
    _fit_new_rows();
    _fit_marked_cells();
    _fit_to_measured();
    // Giving this a value also marks the list as finished: from here `_on_scan_record` lists late
    // records directly, and the thread's end may close the run.
    _final_old = _count_old_firmwares();
    // Never waited for here: after a stop, probes under way still end on
    // their own, and the thread with them.
    if (_scan_thread)
        _scan_thread->quit();
    // After a normal end the controls come back at once. After a stop they wait for the thread's
    // `finished` signal, unless there is no thread left to send it.
    if (!_stopping || !_scan_thread)
        _end_scan();
}

void NetworkWindow::_end_scan()
{
    if (_final_old) {
        // After a stop, controllers reported by the probes still under way
        // are listed too: the count is the list's, never fewer rows than shown.
        const int found = int(_devices.size());
        const int old = *_final_old;
        // With 12 controllers listed and 3 of them outdated, the status reads 12 found, then 3 to
        // update, in the warning colour. With none outdated this part is empty, and the colour
        // depends on whether anything was found.
        const QString extra = old > 0 ? QStringLiteral(" — %1 à mettre à jour").arg(old) : QString();
        _set_status(QStringLiteral("Recherche terminée — %1 contrôleur(s) ORVELA3 trouvé(s)%2.").arg(found).arg(extra),
                    QLatin1String(old > 0 ? C_WARN : found > 0 ? C_SUCCESS
                                                               : C_SUBTLE),
                    true);
    }
    _final_old.reset();
    _progress_shown->stop();
    _btn_scan->setText(QStringLiteral("🔍  Rechercher"));
    _btn_scan->setEnabled(true);
    _ip_edit->setEnabled(true);
    _mask_edit->setEnabled(true);
    _btn_refresh->setEnabled(true);
    // Only the references are dropped. The objects are freed by the connections made in
    // `_start_worker`.
    _scan_thread = nullptr;
    _scan_worker = nullptr;
    _stopping = false;
    _update_action_buttons();
}

void NetworkWindow::_on_clear()
{
    if (scan_running())
        return;
    _clear_table();
    _update_action_buttons();
    _refresh_topology();
}

// Resets together everything tied to a row or to the queue of records. The drawing and the action
// buttons are left to the caller.
void NetworkWindow::_clear_table()
{
    // Without this, `_fit_new_rows` would take the first rows of the next list for rows already
    // measured.
    _fitted_rows = 0;
    _incoming.clear();
    _intake->stop();
    _finish_waiting = false;
    _table->setRowCount(0);
    _content_widths.fill(0);
    _devices.clear();
    _slave_id_count.clear();
    _ip_to_row.clear();
    _desc_badge->hide();
}

void NetworkWindow::_add_row(int row, const ScannedDevice &d)
{
    // `setItem` takes ownership of the new item and deletes the one it replaces, so calling this
    // again on a filled row is enough to show another record there.
    auto put = [&](int col, const QString &text) {
        auto *item = new QTableWidgetItem(text);
        item->setTextAlignment(col == COL_DESC ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter));
        _table->setItem(row, col, item);
    };
    put(COL_DESC, d.desc.isEmpty() ? QStringLiteral("—") : d.desc);
    put(COL_IP, d.ip);
    put(COL_SN, d.sn);
    put(COL_MAC_E, d.mac_eth);
    put(COL_MAC_B, d.mac_ble);
    put(COL_FW_R, d.fw_regul);
    put(COL_FW_B, d.fw_ble);
    put(COL_DATE, d.fw_date);
    _ensure_bn_slave_spin(row, d);
    _ensure_bn_master_combo(row, d);
}

void NetworkWindow::_rebuild_rows()
{
    // The rows' widgets stay and take the record now at their row: made
    // again for every row, a whole building's list would stall the window.
    _table->clearSelection();
    // The sort moved the records under the rows: a row left current would now stand for another
    // controller, and the monitor button acts on the current row.
    _table->setCurrentIndex(QModelIndex());
    _ip_to_row.clear();
    _table->setRowCount(int(_devices.size()));
    for (int i = 0; i < _devices.size(); ++i) {
        _ip_to_row.insert(_devices[i].ip, i);
        // A row that shows this record already keeps its texts; its marks
        // are set again after, and its editors, whose master choice a refill
        // of the shared entries left on their first, now.
        const QTableWidgetItem *ip = _table->item(i, COL_IP);
        // The address is enough to recognise a record, since each one is listed once.
        if (ip && ip->text() == _devices[i].ip)
            _show_row_editors(i);
        else
            _add_row(i, _devices[i]);
    }
}

// Orders by BACnet id and puts controllers without one last. Ids 7, none, 3, none become 3, 7,
// none, none, and the stable sort keeps the two without an id in the order they came.
void NetworkWindow::_sort_devices_by_bn_slave()
{
    std::stable_sort(_devices.begin(), _devices.end(), [](const ScannedDevice &a, const ScannedDevice &b) {
        if (a.bn_slave.has_value() != b.bn_slave.has_value())
            return a.bn_slave.has_value();
        return a.bn_slave && *a.bn_slave < *b.bn_slave;
    });
}

// ---------------------------------------------------------------- obsolete firmware

std::optional<std::array<int, 3>> NetworkWindow::_parse_fw_version(const QString &text)
{
    // Reads three numbers separated by dots after optional leading spaces and ignores what follows
    // the third: " 1.12.3b" gives {1, 12, 3}. A missing part, as in "1.2", or any text before the
    // first digit gives no version at all.
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    std::array<int, 3> out{};
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != QLatin1Char('.'))
                return std::nullopt;
            ++i;
        }
        const int from = i;
        qint64 value = 0;
        // Nine digits at most keep the value at 999999999 or less, which fits an int. A tenth
        // digit in the first or second part then stands where a dot is expected and the text is
        // refused.
        while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9') && i - from < 9)
            value = value * 10 + (text[i++].unicode() - '0');
        if (i == from)
            return std::nullopt;
        out[size_t(part)] = int(value);
    }
    return out;
}

namespace {

struct Highest
{
    std::optional<std::array<int, 3>> regul;
    std::optional<std::array<int, 3>> ble;
};

// The two firmware kinds are compared apart, each with its own maximum. A maximum stays empty when
// none of its texts can be parsed.
Highest highest_versions(const QList<ScannedDevice> &devices)
{
    Highest h;
    for (const ScannedDevice &d : devices) {
        // Arrays compare part by part as numbers, so 1.10.0 ranks above 1.9.9, which a comparison
        // of the texts would reverse.
        if (auto v = NetworkWindow::_parse_fw_version(d.fw_regul); v && (!h.regul || *v > *h.regul))
            h.regul = v;
        if (auto v = NetworkWindow::_parse_fw_version(d.fw_ble); v && (!h.ble || *v > *h.ble))
            h.ble = v;
    }
    return h;
}

// A text that is not a version is never called old, nor is anything while no highest version is
// known. The highest one itself is not older, so a lone controller gets no mark.
bool is_older(const QString &text, const std::optional<std::array<int, 3>> &highest)
{
    const auto v = NetworkWindow::_parse_fw_version(text);
    return v && highest && *v < *highest;
}

QString version_text(const std::array<int, 3> &v)
{
    return QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
}

}  // namespace

// "Old" is relative to the list: with 2.4.0 and 2.10.1 present, the 2.4.0 cells are marked, while
// a list where all have 2.4.0 shows no mark. It runs at the end of a scan, when the highest
// version is known.
void NetworkWindow::_highlight_old_firmwares()
{
    const Highest h = highest_versions(_devices);
    for (int row = 0; row < _devices.size(); ++row) {
        const ScannedDevice &d = _devices[row];
        const struct
        {
            int col;
            const QString &text;
            const std::optional<std::array<int, 3>> &highest;
            QString tip;
        } cells[] = {
            {COL_FW_R, d.fw_regul, h.regul, QStringLiteral("Firmware régul. obsolète — version la plus haute du réseau : ")},
            {COL_FW_B, d.fw_ble, h.ble, QStringLiteral("Firmware BLE obsolète — version la plus haute du réseau : ")},
        };
        for (const auto &c : cells) {
            QTableWidgetItem *item = _table->item(row, c.col);
            if (!item)
                continue;
            QFont f = item->font();
            if (is_older(c.text, c.highest)) {
                // The text is built from the record, not from the cell, so running this again does
                // not pile up warning signs.
                item->setText(QStringLiteral("⚠ ") + c.text);
                item->setBackground(QColor(QLatin1String(_C_FW_OLD_BG)));
                item->setForeground(QColor(QLatin1String(_C_FW_OLD_FG)));
                f.setBold(true);
                item->setToolTip(c.tip + version_text(*c.highest));
            } else {
                // Rows are reused for other records after a sort, so a cell that needs no mark
                // must have each trace of an earlier one taken off.
                item->setText(c.text);
                item->setBackground(QBrush());
                item->setForeground(QColor(QLatin1String(C_TEXT)));
                f.setBold(false);
                item->setToolTip(QString());
            }
            item->setFont(f);
        }
    }
}

// ---------------------------------------------------------------- duplicates

void NetworkWindow::_mark_duplicates()
{
    // Two controllers with one serial number or one BACnet id cannot both be
    // right: both rows say so, whatever the order they came in.
    QHash<QString, int> serials;
    // Counted again from the whole list at each call. The member outlives the call because
    // `_fit_marked_cells` reads it to find the id boxes that carry a mark.
    _slave_id_count.clear();
    for (const ScannedDevice &d : _devices) {
        // An empty serial number and "--" are left out, or controllers without a serial would be
        // marked as duplicates of one another. Upper case makes "ab12" and "AB12" the same serial.
        if (!d.sn.isEmpty() && d.sn != QLatin1String("--"))
            ++serials[d.sn.toUpper()];
        if (d.bn_slave)
            ++_slave_id_count[*d.bn_slave];
    }
    for (int row = 0; row < _devices.size(); ++row) {
        const ScannedDevice &d = _devices[row];
        if (QTableWidgetItem *item = _table->item(row, COL_SN)) {
            // "--" was not counted above, so its lookup gives 0 and the cell stays unmarked.
            const int n = d.sn.isEmpty() ? 0 : serials.value(d.sn.toUpper());
            QFont f = item->font();
            f.setBold(n > 1);
            item->setFont(f);
            if (n > 1) {
                item->setText(QStringLiteral("⚠ ") + d.sn);
                item->setBackground(QColor(QLatin1String(_C_DUPLICATE_BG)));
                item->setForeground(QColor(QLatin1String(_C_DUPLICATE_FG)));
                item->setToolTip(QStringLiteral("S/N en double : %1 contrôleurs listés le portent").arg(n));
            } else {
                item->setText(d.sn);
                item->setBackground(QBrush());
                item->setForeground(QColor(QLatin1String(C_TEXT)));
                item->setToolTip(QString());
            }
        }
        // The cast gives null when the row has no spin box at the moment, and there is then
        // nothing to mark.
        if (auto *spin = qobject_cast<QSpinBox *>(_slave_cells->editor(row)))
            _mark_bn_slave(spin, d);
    }
}

// Uses the same test as the highlighting, so the count agrees with the marked rows. A controller
// with both firmwares old counts once.
int NetworkWindow::_count_old_firmwares() const
{
    const Highest h = highest_versions(_devices);
    return int(std::count_if(_devices.cbegin(), _devices.cend(), [&](const ScannedDevice &d) {
        return is_older(d.fw_regul, h.regul) || is_older(d.fw_ble, h.ble);
    }));
}

// ---------------------------------------------------------------- filter, views, selection

void NetworkWindow::_on_table_filter_changed()
{
    _apply_filter();
    // The fitted columns were measured on the rows shown then: measure again,
    // or a scan that ended behind a filter leaves them cut once it is cleared.
    _fit_columns();
}

QString NetworkWindow::_filter_query() const
{
    return _filter_edit->text().trimmed().toLower();
}

// Expects the query already trimmed and in lower case, as `_filter_query` returns it, since only
// the record's side is lowered here.
bool NetworkWindow::_matches(const ScannedDevice &d, const QString &query)
{
    if (query.isEmpty())
        return true;
    // The space keeps the end of one field from joining the start of the next: an address ending
    // in 1 followed by serial 23 does not match "123". Matching is by substring, so "42" also
    // finds id 142.
    const QString hay = QStringList{d.desc, d.ip, d.sn,
                                    d.fw_regul, d.fw_ble, d.mac_eth,
                                    d.mac_ble, id_text(d.bn_slave), id_text(d.bn_master)}
                            .join(QLatin1Char(' '))
                            .toLower();
    return hay.contains(query);
}

void NetworkWindow::_apply_filter()
{
    const QString query = _filter_query();
    int visible = 0;
    for (int row = 0; row < _devices.size(); ++row) {
        const bool show = _matches(_devices[row], query);
        _table->setRowHidden(row, !show);
        visible += show ? 1 : 0;
    }
    const int total = int(_devices.size());
    // The count shows only when the filter hides something, for example "3/12". A query that
    // matches every row leaves it blank.
    _filter_count->setText(!query.isEmpty() && visible < total ? QStringLiteral("%1/%2").arg(visible).arg(total)
                                                               : QString());
    _update_editors();
}

void NetworkWindow::_update_editors()
{
    _slave_cells->update();
    _master_cells->update();
}

void NetworkWindow::_fit_columns()
{
    // Measured here, once per change of the list, rather than by the header
    // after every row added: over a whole building that is every row again
    // for each one.
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (c != COL_DESC && c != COL_BN_M)
            _table->resizeColumnToContents(c);
    // The widths just fitted become the base from which `_fit_new_rows` widens, and all present
    // rows count as measured.
    for (int c = 0; c < COLUMN_COUNT; ++c)
        _content_widths[size_t(c)] = _table->horizontalHeader()->sectionSize(c);
    _fitted_rows = _table->rowCount();
}

void NetworkWindow::_fit_new_rows()
{
    // While a scan lists its records the columns only widen, to the rows
    // added since they were last fitted.
    QHeaderView *header = _table->horizontalHeader();
    // A cell gives one pixel to the grid line, so a content of 96 px needs a section of 97 or its
    // text would be cut.
    const int grid = _table->showGrid() ? 1 : 0;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (c == COL_DESC || c == COL_BN_M)
            continue;
        int &widest = _content_widths[size_t(c)];
        for (int r = _fitted_rows; r < _table->rowCount(); ++r) {
            // Hidden rows are skipped yet still count as fitted at the end. They are measured when
            // the filter changes, which fits each of these columns again in full.
            if (_table->isRowHidden(r))
                continue;
            // The id box's column asks the width of the box the row would hold.
            widest = qMax(widest, _table->sizeHintForIndex(_table->model()->index(r, c)).width() + grid);
        }
        const int need = widest;
        if (need > header->sectionSize(c))
            header->resizeSection(c, need);
    }
    _fitted_rows = _table->rowCount();
}

void NetworkWindow::_fit_marked_cells()
{
    // The marks of old firmwares and duplicates are bold, so wider; the
    // id box's width follows its duplicate mark.
    const int grid = _table->showGrid() ? 1 : 0;
    // The columns whose text or box changes with a mark. This only raises the recorded widths;
    // `_fit_to_measured` applies them.
    for (const int c : {COL_SN, COL_FW_R, COL_FW_B, COL_BN_S}) {
        int &widest = _content_widths[size_t(c)];
        // Alike marked cells measure alike: many controllers share a firmware.
        QSet<QString> measured;
        for (int r = 0; r < _table->rowCount(); ++r) {
            if (_table->isRowHidden(r))
                continue;
            const QTableWidgetItem *item = _table->item(r, c);
            if (c == COL_BN_S) {
                const ScannedDevice &d = _devices[r];
                if (!d.bn_slave || _slave_id_count.value(*d.bn_slave) < 2)
                    continue;
            } else if (!item || !item->font().bold()) {
                continue;
            }
            // A cell without an item gives an empty text, so among such id boxes the first marked
            // one measured stands for the others.
            const QString text = item ? item->text() : QString();
            if (measured.contains(text))
                continue;
            measured.insert(text);
            widest = qMax(widest, _table->sizeHintForIndex(_table->model()->index(r, c)).width() + grid);
        }
    }
}

void NetworkWindow::_fit_to_measured()
{
    // As a fit of every row would set them, narrower too when the list
    // before was wider.
    QHeaderView *header = _table->horizontalHeader();
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (c == COL_DESC || c == COL_BN_M)
            continue;
        // The header's own need is the lower limit: with a title of 95 px and contents of 80, the
        // column gets 95.
        const int width = qMax(header->sectionSizeHint(c), _content_widths[size_t(c)]);
        if (header->sectionSize(c) != width)
            header->resizeSection(c, width);
    }
}

void NetworkWindow::_show_page(int index)
{
    _stack->setCurrentIndex(index);
    if (index == 0)
        _refresh_topology();
}

void NetworkWindow::_refresh_topology()
{
    _topology->set_devices(_devices);
    const int row = _table->currentRow();
    // A row can stay current after its selection was cleared, so both are tested before the
    // drawing is told to highlight it.
    if (row >= 0 && row < _devices.size() && _table->selectionModel()->isRowSelected(row, QModelIndex()))
        _topology->set_selected_ip(_devices[row].ip);
}

void NetworkWindow::_on_table_selection_changed()
{
    const int row = _table->currentRow();
    if (row >= 0 && row < _devices.size())
        _topology->set_selected_ip(_devices[row].ip);
    _update_action_buttons();
}

void NetworkWindow::_select_row_of(const QString &ip)
{
    const int row = _row_of(ip);
    if (row < 0)
        return;
    // The selection often comes from the drawing itself. With the table's signals blocked,
    // `_on_table_selection_changed` does not send the same address back to it.
    const QSignalBlocker block(_table);
    _table->selectRow(row);
    // The current row matters as much as the selected one: `_on_monitor_clicked` and
    // `_refresh_topology` both start from it.
    _table->setCurrentCell(row, COL_IP);
}

int NetworkWindow::_row_of(const QString &ip) const
{
    return _ip_to_row.value(ip, -1);
}

// The report needs only listed rows and stays available during a scan; the other three also wait
// until the scan is over. It must be called after each change of the row count or of the scan's
// state.
void NetworkWindow::_update_action_buttons()
{
    const bool rows = _table->rowCount() > 0;
    const bool idle = !scan_running();
    _btn_monitor->setEnabled(rows && idle);
    _btn_tool->setEnabled(rows && idle);
    _btn_update->setEnabled(rows && idle);
    _btn_report->setEnabled(rows);
}

// ---------------------------------------------------------------- actions

void NetworkWindow::_on_monitor_clicked()
{
    const int row = _table->currentRow();
    if (row < 0 || row >= _devices.size() || !_table->selectionModel()->isRowSelected(row, QModelIndex())) {
        QMessageBox::information(this, QStringLiteral("Sélection"), QStringLiteral("Sélectionnez un contrôleur."));
        return;
    }
    Q_EMIT inspect_requested(_devices[row].ip);
}

void NetworkWindow::_on_tool_clicked()
{
    if (_devices.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Aucun appareil"),
                                 QStringLiteral("Lancez d'abord une recherche pour détecter des appareils."));
        return;
    }
    // The tool lives on the stack and `exec` blocks until it is closed, so the port and the
    // forwarded signal have to be set before that call.
    NetworkConfigToolWindow tool(_devices, this, _access_level, _provider);
    tool._port = _port;
    connect(&tool, &NetworkConfigToolWindow::inspect_requested, this, &NetworkWindow::inspect_requested);
    tool.exec();
}

void NetworkWindow::_on_update_clicked()
{
    if (_devices.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Aucun appareil"),
                                 QStringLiteral("Lancez d'abord une recherche pour détecter des appareils."));
        return;
    }
    // Fields the scan left empty are passed on as "--", except the description, which goes as it
    // is.
    const auto known = [](const QString &s) { return s.isEmpty() ? QStringLiteral("--") : s; };
    QList<BatchTarget> targets;
    for (const ScannedDevice &d : std::as_const(_devices)) {
        BatchTarget t;
        t.ip = d.ip;
        t.sn = known(d.sn);
        t.desc = d.desc;
        t.fw_regul = known(d.fw_regul);
        t.fw_ble = known(d.fw_ble);
        t.boot_regul = known(d.boot_regul);
        t.boot_ble = known(d.boot_ble);
        t.fw_date = known(d.fw_date);
        t.crc_regul = known(d.crc_regul);
        t.crc_ble = known(d.crc_ble);
        targets.append(t);
    }
    // A reacquire that comes after a close must not reach a closed explorer.
    const QPointer<NetworkWindow> self(this);
    // The callbacks are constructor arguments, so they exist before the dialog they need to ask.
    // This shared holder receives its address just after construction. Being a QPointer, it turns
    // null when the dialog is destroyed, and the callback then passes an empty list.
    const auto batch = std::make_shared<QPointer<BatchFirmwareUpdateWindow>>();
    BatchFirmwareUpdateWindow dlg(
        targets, this, [self](const QStringList &ips) { return self && self->_release(ips); },
        [self, batch] {
            if (self)
                self->_reacquire_main_if_released(*batch ? (*batch)->left_in_bootloader() : BootloaderLeft{});
        },
        _access_level);
    *batch = &dlg;
    dlg.exec();
}

// True when the control window's link is on loan, from now or from an earlier call; false when no
// loan could be made for these addresses. The loan is kept in `_main_borrow` until
// `_reacquire_main_if_released` gives it back.
bool NetworkWindow::_release(const QStringList &ip_list)
{
    QMainWindow *win = _open_control_window();
    // A borrow already held stands for this one too.
    if (_main_borrow.holds(win))
        return true;
    LinkBorrow borrow = LinkBorrow::for_addresses(win, ip_list);
    if (!borrow.active())
        return false;
    _main_borrow = std::move(borrow);
    return true;
}

void NetworkWindow::_reacquire_main_if_released(const QList<QPair<QString, bool>> &in_bootloader)
{
    _main_borrow.give_back(in_bootloader);
}

// ---------------------------------------------------------------- closing

void NetworkWindow::closeEvent(QCloseEvent *event)
{
    // Gives a running probe up to three seconds to end, during which the window does not respond.
    // Past that the window closes and the thread finishes on its own.
    _stop_scan_thread(3000);
    QDialog::closeEvent(event);
}

// Escape comes here without a close event, so the scan has to be stopped on this path too. A close
// passes through both, since QDialog answers it by calling `reject`; the second stop then finds
// null pointers and returns at once.
void NetworkWindow::reject()
{
    _stop_scan_thread(3000);
    QDialog::reject();
}
