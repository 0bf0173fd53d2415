/*
 * Flashes one firmware file to a list of controllers, one table row per controller, with the work
 * done in a separate thread. Choosing a package computes a plan per row and sets the ticks from
 * it, while a raw image leaves the firmware type to the user. Starting asks for confirmation, has
 * the owner release its link, then runs a worker whose queued signals bring progress back to the
 * rows. A close during a run cancels it, waits a while, and hands a still busy thread over to
 * itself. The link is given back after the run, or after the thread when the window goes first.
 */
#include "firmware/qt_batch_window.h"

#include "firmware/fw_bootloader_note.h"
#include "firmware/fw_file_choice.h"
#include "firmware/fw_text.h"
#include "firmware/orvela3pkg_ui_helpers.h"
#include "firmware/tcp_update_driver.h"
#include "link/app_constants.h"
#include "link/qt_logging.h"
#include "shell/qt_access.h"
#include "shell/qt_notifications.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QFontMetricsF>
#include <QStyle>

#include <cmath>

namespace {

const Logger &batch_log() { return get_logger(QStringLiteral("qt_batch_window")); }

const QString FILE_IDLE = QStringLiteral("Aucun fichier sélectionné");
const QString C_GREY = QStringLiteral("#6b7a8d");
const QString HL_RUNNING = QStringLiteral("#eaf4fc");
const QString HL_DONE = QStringLiteral("#e9f7ee");
const QString HL_FAILED = QStringLiteral("#fdecea");

const QString BAR_STYLE = QStringLiteral(
    "QProgressBar { border: 1px solid %1; border-radius: 5px; text-align: center; background: white; }"
    "QProgressBar::chunk { border-radius: 4px; background: %2; }");

// Columns that share the table's free width, each at least as wide as its
// texts: in a narrow window they keep their texts' widths and the table
// scrolls sideways rather than eliding a failure's reason.
class SharedColumnsFit : public QObject
{
public:
    // The table owns this object, which watches the viewport for size changes. The object name
    // matters: the class has no Q_OBJECT, so findChild cannot tell it from another QObject child
    // by type.
    SharedColumnsFit(QTableWidget *table, QList<int> columns) : QObject(table), _table(table), _columns(std::move(columns))
    {
        setObjectName(QStringLiteral("shared_columns_fit"));
        table->viewport()->installEventFilter(this);
    }

    // Call this after a text in a shared column changes; size changes reach it through the event
    // filter.
    void fit()
    {
        QHeaderView *h = _table->horizontalHeader();
        int fixed = 0;
        for (int c = 0; c < _table->columnCount(); ++c)
            if (!_columns.contains(c) && !h->isSectionHidden(c))
                fixed += h->sectionSize(c);
        QList<int> need;
        int widest = 0;
        for (const int c : _columns) {
            int n = h->sectionSizeHint(c);
            for (int row = 0; row < _table->rowCount(); ++row)
                n = qMax(n, text_width(_table->item(row, c)));
            need << n;
            widest = qMax(widest, n);
        }
        // The widest need is multiplied by the number of columns, not the needs summed, because
        // stretching gives equal widths. With 816 pixels fixed in a 1200 pixel viewport, 384 are
        // free: needs of 300 and 80 add up to less, yet each column would get 192 and the longer
        // text would be cut.
        const bool share = _table->viewport()->width() - fixed >= widest * int(_columns.size());
        for (int i = 0; i < _columns.size(); ++i) {
            if (share) {
                h->setSectionResizeMode(_columns[i], QHeaderView::Stretch);
            } else {
                // A stretched section ignores resizeSection, so the mode has to change before the
                // width is set.
                h->setSectionResizeMode(_columns[i], QHeaderView::Interactive);
                h->resizeSection(_columns[i], need[i]);
            }
        }
    }

protected:
    // The view elides a text that overshoots its room by a fraction of a
    // pixel: measured in fractions, with the style's margins beside it.
    int text_width(const QTableWidgetItem *item) const
    {
        if (!item || item->text().isEmpty())
            return 0;
        // An item without a font of its own reports a default font, not the table's, so the
        // table's font is used unless the item holds one.
        const QFont font = item->data(Qt::FontRole).isValid() ? item->font() : _table->font();
        const int margin = _table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, _table) + 1;
        // An advance of 80.3 with a margin of 3 gives 81 + 6 + 1 = 88 pixels.
        return int(std::ceil(QFontMetricsF(font).horizontalAdvance(item->text()))) + 2 * margin + 1;
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        // The resize is only observed; returning true would keep the event from the viewport.
        return false;
    }

private:
    QTableWidget *_table;
    QList<int> _columns;
};

void fit_shared_columns(QTableWidget *table)
{
    if (auto *fit = table->findChild<SharedColumnsFit *>(QStringLiteral("shared_columns_fit"), Qt::FindDirectChildrenOnly))
        fit->fit();
}

// Returns the frame and hands back its inner layout through `body`, already holding the title; the
// frame owns that layout. The selector by object name keeps the white ground and round corners off
// the widgets placed inside.
QFrame *card(const QString &title, QVBoxLayout *&body)
{
    auto *f = new QFrame;
    f->setObjectName("batchCard");
    f->setStyleSheet(QStringLiteral("QFrame#batchCard { background: white; border-radius: 10px; }"));
    body = new QVBoxLayout(f);
    body->setContentsMargins(14, 10, 14, 12);
    auto *t = new QLabel(title);
    t->setStyleSheet(QStringLiteral("font-weight: bold; color: %1; background: transparent;").arg(QLatin1String(C_HG_BLUE)));
    body->addWidget(t);
    return f;
}

const RawImageTexts RAW_TEXTS{
    QStringLiteral("Firmware BLE > 120 Ko (%1 octets)."),
    QStringLiteral("Firmware Régulateur < 160 Ko (%1 octets)."),
    QStringLiteral(" Vérifiez la sélection."),
};

QString or_dashes(const QString &s) { return s.isEmpty() ? QStringLiteral("--") : s; }

// "1.2.3  ·  0xCAFE0001", or the version alone without a known checksum.
QString firmware_cell(const QString &version, const QString &crc)
{
    QString text = or_dashes(version);
    // A checksum without its prefix gets one, so "CAFE0001" and "0xCAFE0001" are shown alike.
    if (!crc.isEmpty() && crc != QLatin1String("--"))
        text += QStringLiteral("  ·  ") + (crc.startsWith(QLatin1String("0x")) ? crc : QStringLiteral("0x") + crc);
    return text;
}

QTableWidgetItem *plain_item(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    // Enabled keeps the text from being greyed, and leaving out the other flags makes the cell
    // neither selectable nor editable.
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

}  // namespace

// The order in the body counts: _fill_table needs the table, the counter and the buttons that
// _build creates.
BatchFirmwareUpdateWindow::BatchFirmwareUpdateWindow(const QList<BatchTarget> &targets, QWidget *parent,
                                                     ReleaseCallback on_release_main,
                                                     ReacquireCallback on_reacquire_main, int access_level)
    : QDialog(parent), _targets(targets), _access_level(access_level), _on_release_main(std::move(on_release_main)),
      _on_reacquire_main(std::move(on_reacquire_main))
{
    setWindowTitle(QStringLiteral("ORVELA3 — Mise à jour firmware réseau"));
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    setModal(true);
    _build();
    _fill_table();
    _update_start_button();
}

BatchFirmwareUpdateWindow::~BatchFirmwareUpdateWindow()
{
    // Never destroy a running thread: one still busy keeps itself alive.
    if (_thread) {
        // Cancelling first lets the wait below end early instead of lasting as long as the rest of
        // the batch.
        if (_worker)
            _worker->cancel();
        _end_thread(CLOSE_WAIT_MS);
    }
}

// ---------------------------------------------------------------- layout

void BatchFirmwareUpdateWindow::_build()
{
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(C_ECO_PALE)));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new HeaderFrame(34, 52, 3);
    auto *title = new QLabel(QStringLiteral("⬆️  OUTIL DE MISE À JOUR LOGICIEL RÉSEAU"));
    title->setStyleSheet(STYLE_LBL_HEADER_TITLE_SM);
    header->content_layout->addWidget(title);
    header->content_layout->addStretch();
    _summary = new QLabel(QStringLiteral("%1 contrôleur(s) dans le lot").arg(_targets.size()));
    _summary->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    header->content_layout->addWidget(_summary);
    root->addWidget(header);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 14, 16, 14);
    body->setSpacing(10);
    root->addLayout(body, 1);

    QVBoxLayout *c1 = nullptr;
    body->addWidget(card(QStringLiteral("📦  Firmware à flasher"), c1));
    auto *file_row = new QHBoxLayout;
    _file_label = new QLabel(FILE_IDLE);
    _file_label->setTextFormat(Qt::PlainText);
    _file_label->setStyleSheet(QStringLiteral("color: %1;").arg(C_GREY));
    file_row->addWidget(_file_label, 1);
    _browse = new QPushButton(QStringLiteral("… Parcourir"));
    _browse->setAutoDefault(false);
    connect(_browse, &QPushButton::clicked, this, &BatchFirmwareUpdateWindow::_browse_file);
    file_row->addWidget(_browse);
    c1->addLayout(file_row);
    _info = new QLabel;
    _info->setTextFormat(Qt::PlainText);
    _info->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _info->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C_HG_BLUE)));
    // Keeps room for one line while the label is empty, so the card does not change height when a
    // file is chosen.
    _info->setMinimumHeight(QFontMetrics(_info->font()).lineSpacing() + 4);
    c1->addWidget(_info);
    _type_row = new QWidget;
    // On the white card: no ground of the window's own behind the row.
    _type_row->setObjectName(QStringLiteral("batch_type_row"));
    _type_row->setStyleSheet(
        QStringLiteral("QWidget#batch_type_row, QLabel, QRadioButton { background: transparent; }"));
    auto *type_layout = new QHBoxLayout(_type_row);
    type_layout->setContentsMargins(0, 0, 0, 0);
    type_layout->addWidget(new QLabel(QStringLiteral("Type :")));
    _rb_regul = new QRadioButton(QStringLiteral("FW Régulateur"));
    _rb_ble = new QRadioButton(QStringLiteral("FW BLE"));
    _rb_regul->setChecked(true);
    auto *group = new QButtonGroup(_type_row);
    group->addButton(_rb_regul, FW_TYPE_APP_REGUL);
    group->addButton(_rb_ble, FW_TYPE_APP_BLE);
    type_layout->addWidget(_rb_regul);
    type_layout->addWidget(_rb_ble);
    type_layout->addStretch();
    // Shown for a raw image only, which does not say which part it is for; a package carries both
    // sections.
    _type_row->setVisible(false);
    c1->addWidget(_type_row);

    QVBoxLayout *c2 = nullptr;
    body->addWidget(card(QStringLiteral("📡  Contrôleurs à mettre à jour"), c2), 1);
    auto *select_row = new QHBoxLayout;
    _select_all = new QCheckBox(QStringLiteral("Tout sélectionner"));
    _select_all->setTristate(true);
    _select_all->setStyleSheet(QStringLiteral("QCheckBox { background: transparent; }"));
    _select_all->setCheckState(Qt::Checked);
    // Connected to clicked rather than a state signal: clicked comes from the user, so the states
    // set by _update_selection do not lead back to the handler that ticks the rows.
    connect(_select_all, &QCheckBox::clicked, this, &BatchFirmwareUpdateWindow::_on_select_all_clicked);
    select_row->addWidget(_select_all);
    _count = new QLabel;
    _count->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C_SUBTLE)));
    select_row->addWidget(_count);
    select_row->addStretch();
    c2->addLayout(select_row);

    _table = new QTableWidget(0, COLUMN_COUNT);
    _table->setHorizontalHeaderLabels({QString(), QStringLiteral("IP"), QStringLiteral("Description"), QStringLiteral("S/N"),
                                       QStringLiteral("FW Régul"), QStringLiteral("FW BLE"), QStringLiteral("Dernière MaJ"),
                                       QStringLiteral("Progression"), QStringLiteral("Statut")});
    _table->verticalHeader()->setVisible(false);
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(26);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setFocusPolicy(Qt::NoFocus);
    QHeaderView *h = _table->horizontalHeader();
    // A width of 0 marks a column that takes the free space. These are the same two columns passed
    // to SharedColumnsFit below, and both places must change together.
    const int widths[COLUMN_COUNT] = {36, 120, 0, 95, 155, 155, 115, 140, 0};
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (widths[c] == 0) {
            h->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            h->setSectionResizeMode(c, QHeaderView::Fixed);
            h->resizeSection(c, widths[c]);
        }
    }
    new SharedColumnsFit(_table, {COL_DESC, COL_STATUS});
    // Room for a few rows whatever else the window shows.
    _table->setMinimumHeight(_table->horizontalHeader()->sizeHint().height() + 4 * 26 + 4);
    c2->addWidget(_table, 1);

    QVBoxLayout *c3 = nullptr;
    body->addWidget(card(QStringLiteral("⏳  Progression globale"), c3));
    _overall = new QProgressBar;
    _overall->setRange(0, 100);
    _overall->setValue(0);
    _overall->setStyleSheet(BAR_STYLE.arg(QLatin1String(C_ECO_LIGHT), QLatin1String(C_HG_BLUE)));
    c3->addWidget(_overall);
    _status = new QLabel(QStringLiteral("Prêt — sélectionnez un fichier puis lancez la MaJ."));
    _status->setTextFormat(Qt::PlainText);
    c3->addWidget(_status);

    _log = new FwLogPane;
    body->addWidget(_log);
    connect(_log, &FwLogPane::shown_changed, this, [this] {
        // The log needs room of its own: grow rather than squeeze the table.
        setMinimumHeight(qMax(MIN_HEIGHT, layout()->minimumSize().height()));
        if (height() < minimumHeight())
            resize(width(), minimumHeight());
    });

    auto *footer = new QHBoxLayout;
    footer->addStretch();
    _close = new QPushButton(QStringLiteral("Fermer"));
    _start = new QPushButton(QStringLiteral("⚡  Lancer la mise à jour"));
    // Enter presses neither of these buttons, so a stray key cannot close the window or start a
    // batch.
    _close->setAutoDefault(false);
    _start->setAutoDefault(false);
    _start->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold; border-radius: 7px; padding: 7px 16px; }"
                                         "QPushButton:disabled { background: %2; }")
                              .arg(QLatin1String(C_HG_BLUE), QLatin1String(C_BORDER)));
    footer->addWidget(_close);
    footer->addWidget(_start);
    body->addLayout(footer);
    connect(_close, &QPushButton::clicked, this, &BatchFirmwareUpdateWindow::_on_close_clicked);
    connect(_start, &QPushButton::clicked, this, &BatchFirmwareUpdateWindow::_start_update);
}

// Fills the rows in target order and appends to _boxes and _bars as it goes, so one index serves
// for the target, the box, the bar and the table row. The table must not be sorted or have rows
// removed without keeping these lists in step.
void BatchFirmwareUpdateWindow::_fill_table()
{
    _table->setRowCount(int(_targets.size()));
    for (int row = 0; row < _targets.size(); ++row) {
        const BatchTarget &t = _targets[row];
        auto *holder = new QWidget;
        auto *hl = new QHBoxLayout(holder);
        hl->setContentsMargins(0, 0, 0, 0);
        auto *box = new QCheckBox;
        box->setChecked(true);
        hl->addWidget(box, 0, Qt::AlignCenter);
        // Connected after the box is ticked, so no recount runs while the table is half filled; a
        // single one follows the loop.
        connect(box, &QCheckBox::toggled, this, &BatchFirmwareUpdateWindow::_update_selection);
        _table->setCellWidget(row, COL_CHECK, holder);
        _boxes.append(box);

        const QString desc = t.desc.trimmed();
        _table->setItem(row, COL_IP, plain_item(or_dashes(t.ip)));
        _table->setItem(row, COL_DESC, plain_item(desc.isEmpty() ? QStringLiteral("—") : desc));
        _table->setItem(row, COL_SN, plain_item(or_dashes(t.sn)));
        _table->setItem(row, COL_FW_REGUL, plain_item(QString()));
        _table->setItem(row, COL_FW_BLE, plain_item(QString()));
        _table->setItem(row, COL_DATE, plain_item(QString()));
        // The firmware and date items have to exist by now, as this call writes to them without a
        // null test. The same holds for the status item below.
        _redraw_firmware_cells(row);

        auto *bar_holder = new QWidget;
        auto *bl = new QHBoxLayout(bar_holder);
        bl->setContentsMargins(4, 0, 4, 0);
        auto *bar = new QProgressBar;
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setFixedHeight(18);
        bar->setStyleSheet(BAR_STYLE.arg(QLatin1String(C_ECO_LIGHT), QLatin1String(C_HG_BLUE)));
        bl->addWidget(bar);
        _table->setCellWidget(row, COL_PROGRESS, bar_holder);
        _bars.append(bar);

        _table->setItem(row, COL_STATUS, plain_item(QString()));
        _set_status(row, QStringLiteral("⏳  En attente"), C_GREY);
    }
    _update_selection();
}

void BatchFirmwareUpdateWindow::_redraw_firmware_cells(int row)
{
    const BatchTarget &t = _targets[row];
    _table->item(row, COL_FW_REGUL)->setText(firmware_cell(t.fw_regul, t.crc_regul));
    _table->item(row, COL_FW_BLE)->setText(firmware_cell(t.fw_ble, t.crc_ble));
    _table->item(row, COL_DATE)->setText(or_dashes(t.fw_date));
}

// Gives null for a row outside the list, which is_ticked relies on to answer false.
QCheckBox *BatchFirmwareUpdateWindow::row_box(int row) const { return row >= 0 && row < _boxes.size() ? _boxes[row] : nullptr; }

QProgressBar *BatchFirmwareUpdateWindow::row_bar(int row) const { return row >= 0 && row < _bars.size() ? _bars[row] : nullptr; }

bool BatchFirmwareUpdateWindow::is_ticked(int row) const { return row_box(row) && row_box(row)->isChecked(); }

QString BatchFirmwareUpdateWindow::status_text(int row) const
{
    const QTableWidgetItem *item = _table->item(row, COL_STATUS);
    return item ? item->text() : QString();
}

void BatchFirmwareUpdateWindow::_set_status(int row, const QString &text, const QString &color)
{
    QTableWidgetItem *item = _table->item(row, COL_STATUS);
    item->setText(text);
    item->setForeground(QColor(color));
    // A longer status may need more width than the column has, so the shared columns are measured
    // again at each change.
    fit_shared_columns(_table);
}

// An empty colour removes the tint: a default brush lets the table's own background show again.
void BatchFirmwareUpdateWindow::_highlight(int row, const QString &color)
{
    for (const int c : {int(COL_IP), int(COL_SN), int(COL_FW_REGUL), int(COL_FW_BLE), int(COL_STATUS)}) {
        if (QTableWidgetItem *item = _table->item(row, c))
            item->setBackground(color.isEmpty() ? QBrush() : QBrush(QColor(color)));
    }
}

// ---------------------------------------------------------------- selection

QList<int> BatchFirmwareUpdateWindow::_ticked_rows() const
{
    // Rows come out in ascending order, which becomes the order of the batch and of the worker's
    // indexes.
    QList<int> rows;
    for (int row = 0; row < _boxes.size(); ++row)
        if (_boxes[row]->isChecked())
            rows.append(row);
    return rows;
}

void BatchFirmwareUpdateWindow::_update_selection()
{
    const int total = int(_boxes.size());
    const int nb = int(_ticked_rows().size());
    _count->setText(QStringLiteral("%1 / %2 sélectionné(s)").arg(nb).arg(total));
    const QSignalBlocker block(_select_all);
    // Without the test on total, an empty table would have 0 of 0 ticked and show the box as
    // checked.
    if (total > 0 && nb == total)
        _select_all->setCheckState(Qt::Checked);
    else if (nb == 0)
        _select_all->setCheckState(Qt::Unchecked);
    else
        _select_all->setCheckState(Qt::PartiallyChecked);
    _update_start_button();
}

void BatchFirmwareUpdateWindow::_on_select_all_clicked()
{
    // A click ticks every row unless all were ticked; a tri-state box would
    // otherwise cycle into its partial state.
    const bool all = !_boxes.isEmpty() && _ticked_rows().size() == _boxes.size();
    for (QCheckBox *box : std::as_const(_boxes)) {
        // The rows change silently, so the recount below runs once and not once per row.
        const QSignalBlocker block(box);
        box->setChecked(!all);
    }
    // Also corrects the box just clicked, whose state has already moved on by itself, to match the
    // rows.
    _update_selection();
}

void BatchFirmwareUpdateWindow::_update_start_button()
{
    // The one place that decides whether a run can start. It must be called after a change to the
    // file, the ticks or _running.
    _start->setEnabled(!_file_path.isEmpty() && !_ticked_rows().isEmpty() && !_running);
}

// Locks what a run depends on: the ticks, the select-all box and the file choice. The start and
// close buttons are handled by the callers.
void BatchFirmwareUpdateWindow::_set_boxes_enabled(bool enabled)
{
    for (QCheckBox *box : std::as_const(_boxes))
        box->setEnabled(enabled);
    _select_all->setEnabled(enabled);
    _browse->setEnabled(enabled);
}

// ---------------------------------------------------------------- file choice

QString BatchFirmwareUpdateWindow::file_filter() const
{
    return firmware_file_filter(_access_level, QStringLiteral("Package ORVELA3"));
}

void BatchFirmwareUpdateWindow::_browse_file()
{
    const QString path = ask_firmware_file(this, file_filter());
    if (!path.isEmpty())
        choose_file(path);
}

// Forgets the path, the package and the plans together, since code elsewhere reads an empty
// _package beside a set path as a raw image.
void BatchFirmwareUpdateWindow::_clear_choice()
{
    _file_path.clear();
    _package.reset();
    _plans.clear();
    _file_label->setText(FILE_IDLE);
    _file_label->setStyleSheet(QStringLiteral("color: %1;").arg(C_GREY));
    _info->clear();
    _update_start_button();
}

void BatchFirmwareUpdateWindow::choose_file(const QString &path)
{
    // A refused file returns before anything is changed, so the earlier choice stays valid.
    if (!firmware_file_allowed(this, _access_level, path))
        return;
    _file_path = path;
    _package.reset();
    _plans.clear();
    _file_label->setText(QFileInfo(path).fileName());
    _file_label->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(C_TEXT)));

    if (is_package_name(path)) {
        // A package that cannot be read clears the whole choice; keeping the path alone would make
        // the start treat it as a raw image.
        _package = read_package_or_warn(this, path);
        if (!_package) {
            _clear_choice();
            return;
        }
        // Each target gets a plan, ticked or not, so that _plans keeps the row index. An empty
        // version becomes "--", which the plan logic reads as unknown and therefore as something
        // to flash.
        for (const BatchTarget &t : std::as_const(_targets))
            _plans.append(compute_plan(*_package, or_dashes(t.fw_regul), or_dashes(t.fw_ble), or_dashes(t.boot_regul),
                                       or_dashes(t.boot_ble)));
        _type_row->setVisible(false);
        _info->setText(QStringLiteral("Package : %1  |  Régul %2  |  BLE %3  |  downgrade %4")
                           .arg(_package->pkg_name, _package->regul.fw_version, _package->ble.fw_version,
                                _package->downgrade_allowed ? QStringLiteral("oui") : QStringLiteral("non")));
        _show_plans();
    } else {
        _type_row->setVisible(true);
        // An unreadable file empties the information.
        const std::optional<QString> info = raw_image_info(path);
        _info->setText(info.value_or(QString()));
        if (!info)
            batch_log().error(QStringLiteral("Calcul taille/CRC32 du fichier firmware échoué"));
    }
    _update_start_button();
}

// Puts each plan into words in the status column and resets the ticks to match, so a caller that
// wants to keep the user's ticks has to save them first.
void BatchFirmwareUpdateWindow::_show_plans()
{
    const auto is_update = [](const SectionPlan &s) { return s.action == QLatin1String(ACTION_UPDATE); };
    for (int row = 0; row < _plans.size() && row < _boxes.size(); ++row) {
        const UpdatePlan &p = _plans[row];
        if (p.has_blocker()) {
            // The regulation reason is shown first because a BLE block can follow from it, when
            // BLE needs the regulation version that was refused.
            const QString reason = p.regul.action == QLatin1String(ACTION_BLOCKED) ? p.regul.reason : p.ble.reason;
            _set_status(row, QStringLiteral("✘  Bloqué : %1").arg(reason), QLatin1String(C_ERROR));
        } else if (is_update(p.regul) && is_update(p.ble)) {
            _set_status(row, QStringLiteral("⚡  MaJ Régul + BLE requise"), QLatin1String(C_HG_BLUE));
        } else if (is_update(p.regul)) {
            _set_status(row, QStringLiteral("⚡  MaJ Régul requise"), QLatin1String(C_HG_BLUE));
        } else if (is_update(p.ble)) {
            _set_status(row, QStringLiteral("⚡  MaJ BLE requise"), QLatin1String(C_HG_BLUE));
        } else {
            _set_status(row, QStringLiteral("✓  Déjà à jour"), QLatin1String(C_SUCCESS));
        }
        const QSignalBlocker block(_boxes[row]);
        // One blocked section unticks the row even when the other could be updated. The signal is
        // held back, as the count is redone once after the loop.
        _boxes[row]->setChecked(p.has_update() && !p.has_blocker());
    }
    _update_selection();
}

// ---------------------------------------------------------------- start

void BatchFirmwareUpdateWindow::_start_update()
{
    if (_running || _file_path.isEmpty())
        return;
    _fw_type = _rb_ble->isChecked() ? FW_TYPE_APP_BLE : FW_TYPE_APP_REGUL;
    // Taken before the confirmations, which keep the ticks as they are, so this list still agrees
    // with the boxes when _launch reads both.
    const QList<int> rows = _ticked_rows();
    if (rows.isEmpty()) {
        show_plain_box(this, QMessageBox::Information, QStringLiteral("Aucune sélection"),
                       QStringLiteral("Cochez au moins un contrôleur à mettre à jour."));
        return;
    }
    // The package confirmation can rewrite plans with a forced reinstall, so the run's copies are
    // made only afterwards, in _launch.
    if (_package ? !_confirm_package(rows) : !_confirm_raw(int(rows.size())))
        return;
    _launch(rows);
}

bool BatchFirmwareUpdateWindow::_confirm_raw(int n)
{
    // The image is checked against the chosen type before the question, so a refused file never
    // reaches it.
    if (!raw_image_acceptable(this, _file_path, _fw_type, RAW_TEXTS))
        return false;
    const bool ble = is_ble_fw(_fw_type);
    // The type name and file name go in through one arg() call, so a file name that contains "%2"
    // is shown as it is and not filled in.
    QString text = QStringLiteral("Démarrer la mise à jour de %1 contrôleur(s) avec %2 ?\n\nFichier : %3")
                       .arg(n)
                       .arg(code_text(FW_TYPE_NAMES, _fw_type).value_or(QStringLiteral("?")), QFileInfo(_file_path).fileName());
    if (!ble)
        text += QStringLiteral("\n\nUne temporisation de 5s sera appliquée entre chaque contrôleur.");
    return notify_question(this, QStringLiteral("Confirmation"), text);
}

// Returns false when the user backs out of either dialog. Rows that are up to date are offered a
// reinstall first, and only then is the batch summed up, so the figures include what was forced.
bool BatchFirmwareUpdateWindow::_confirm_package(const QList<int> &rows)
{
    const auto up_to_date = [this](int row) { return !_plans[row].has_update() && !_plans[row].has_blocker(); };
    QList<int> current;
    for (const int row : rows)
        if (up_to_date(row))
            current.append(row);
    if (!current.isEmpty()) {
        // One dialog serves all these rows: their plans come from the same package, so the target
        // versions it shows from the first are the same for the others.
        AlreadyUpToDateDialog dlg(this, _plans[current.first()], current.size() > 1);
        // A cancel here gives up the whole start, including the rows that do need an update.
        if (dlg.exec() != QDialog::Accepted)
            return false;
        for (const int row : std::as_const(current))
            force_plan_sections(_plans[row], dlg.force_regul, dlg.force_ble);
        // Redraw the plans but keep the user's ticks as they were.
        QList<bool> ticks;
        for (QCheckBox *box : std::as_const(_boxes))
            ticks.append(box->isChecked());
        // This resets every tick from its plan, which could tick a row the user left out; hence
        // the copy taken above and put back below.
        _show_plans();
        for (int row = 0; row < _boxes.size(); ++row) {
            const QSignalBlocker block(_boxes[row]);
            _boxes[row]->setChecked(ticks[row]);
        }
        _update_selection();
    }
    int nb_upd = 0;
    int nb_skip = 0;
    int nb_block = 0;
    for (const int row : rows) {
        const UpdatePlan &p = _plans[row];
        // The blocker test comes first, so a plan with one section to update and one blocked
        // counts as blocked. Five ticked rows, of which one is such a plan and two are up to date
        // and not forced, give 2 to flash, 2 up to date and 1 blocked.
        if (p.has_blocker())
            ++nb_block;
        else if (p.has_update())
            ++nb_upd;
        else
            ++nb_skip;
    }
    const QString text = QStringLiteral("Package « %1 »\n%2 contrôleur(s) sélectionné(s) :\n  • %3 à flasher\n"
                                        "  • %4 déjà à jour (seront sautés)\n  • %5 bloqués (seront sautés)\n\nContinuer ?")
                             .arg(_package->pkg_name)
                             .arg(rows.size())
                             .arg(nb_upd)
                             .arg(nb_skip)
                             .arg(nb_block);
    return notify_question(this, QStringLiteral("Confirmation"), text);
}

// Prepares the window, releases the link, then starts the worker, in that order. `rows` must not
// be empty and, with a package, each row needs its plan.
void BatchFirmwareUpdateWindow::_launch(const QList<int> &rows)
{
    _running = true;
    _left_boot.clear();
    // The worker counts from 0 within the run. With rows 0, 2 and 5 ticked, its index 1 means row
    // 2, and _row_of makes that translation for the reports.
    _row_map = rows;
    _overall->setValue(0);
    _overall->setFormat(QStringLiteral("%p%"));
    _status->setStyleSheet(QString());
    _status->setText(QStringLiteral("Mise à jour en cours — 0/%1…").arg(rows.size()));
    for (int row = 0; row < _boxes.size(); ++row) {
        _bars[row]->setValue(0);
        _highlight(row, QString());
        _set_status(row, _boxes[row]->isChecked() ? QStringLiteral("⏳  En attente") : QStringLiteral("—  Non sélectionné"), C_GREY);
    }
    _set_boxes_enabled(false);
    _start->setEnabled(false);
    // The same button now asks to stop the run; _on_close_clicked picks its meaning from _running.
    _close->setText(QStringLiteral("Arrêter"));

    QStringList ips;
    QList<BatchTarget> run_targets;
    QList<UpdatePlan> run_plans;
    for (const int row : rows) {
        ips.append(_targets[row].ip);
        // With the versions shown: the run plans again from those it reads.
        run_targets.append(_targets[row]);
        // Plans are added in step with the targets so that both share the worker's index. For a
        // raw image the list stays empty.
        if (_package)
            run_plans.append(_plans[row]);
    }
    // Has to happen before the thread starts talking to the controllers. If the callback throws,
    // the batch still runs, and _released stays false so that a link never given up is not taken
    // back.
    if (_on_release_main) {
        try {
            _released = _on_release_main(ips);
        } catch (...) {
            _released = false;
            batch_log().error(QStringLiteral("Libération du lien de la fenêtre de contrôle échouée"));
        }
    }

    // No parent is passed: the worker and its thread are freed by _end_thread, either at once or
    // when the thread finishes.
    auto *worker = new _BatchFwWorker(run_targets, _file_path, _fw_type, _package, run_plans);
    worker->set_timing(_timing);
    // The thread only runs the batch: it ends when run() returns.
    QThread *thread = QThread::create([worker] { worker->run(); });
    // The worker emits from the other thread, so the connections are queued and the handlers run
    // in the window's own thread, where widgets may be touched. A queued report can arrive after a
    // close has begun, which is why the handlers test _closed and _closing.
    connect(worker, &_BatchFwWorker::device_started, this, &BatchFirmwareUpdateWindow::_on_device_started, Qt::QueuedConnection);
    connect(worker, &_BatchFwWorker::device_progress, this, &BatchFirmwareUpdateWindow::_on_device_progress, Qt::QueuedConnection);
    connect(worker, &_BatchFwWorker::device_status, this, &BatchFirmwareUpdateWindow::_on_device_status, Qt::QueuedConnection);
    connect(worker, &_BatchFwWorker::device_finished, this, &BatchFirmwareUpdateWindow::_on_device_finished, Qt::QueuedConnection);
    connect(worker, &_BatchFwWorker::device_refreshed, this, &BatchFirmwareUpdateWindow::_on_device_refreshed, Qt::QueuedConnection);
    connect(worker, &_BatchFwWorker::log_msg, this, &BatchFirmwareUpdateWindow::_on_log, Qt::QueuedConnection);
    connect(worker, &_BatchFwWorker::overall_progress, this, &BatchFirmwareUpdateWindow::_on_overall_progress, Qt::QueuedConnection);
    connect(worker, &_BatchFwWorker::finished, this, &BatchFirmwareUpdateWindow::_on_finished, Qt::QueuedConnection);
    _worker = worker;
    _thread = thread;
    // Started last, once all reports are connected; a report sent earlier would be lost.
    thread->start();
}

// ---------------------------------------------------------------- worker reports

int BatchFirmwareUpdateWindow::_row_of(int idx) const
{
    // An index outside the map is returned unchanged, so -1 stays -1, and the callers check the
    // row before using it.
    return idx >= 0 && idx < _row_map.size() ? _row_map[idx] : idx;
}

void BatchFirmwareUpdateWindow::_on_device_started(int idx)
{
    const int row = _row_of(idx);
    // Reports still in the queue when the window closes are dropped, so they do not overwrite the
    // closing messages.
    if (_closed || _closing || row < 0 || row >= _targets.size())
        return;
    _set_status(row, QStringLiteral("⚡  En cours…"), QLatin1String(C_HG_BLUE));
    _highlight(row, HL_RUNNING);
    const QString ip = _targets[row].ip.isEmpty() ? QStringLiteral("?") : _targets[row].ip;
    // Counts within the run and not by table row: with rows 0, 2 and 5, the second controller
    // reads "2/3" though it sits on the third line.
    _status->setText(QStringLiteral("Cible %1/%2 : %3").arg(idx + 1).arg(_row_map.size()).arg(ip));
}

void BatchFirmwareUpdateWindow::_on_device_progress(int idx, int percent)
{
    const int row = _row_of(idx);
    // row_bar gives null for a row out of range, which covers the bounds here.
    if (!_closed && !_closing && row_bar(row))
        row_bar(row)->setValue(percent);
}

void BatchFirmwareUpdateWindow::_on_device_status(int idx, const QString &text)
{
    const int row = _row_of(idx);
    if (_closed || _closing || row < 0 || row >= _targets.size())
        return;
    // Sets the text only, keeping the colour given when the controller started. As _set_status is
    // bypassed, the columns are refitted here.
    _table->item(row, COL_STATUS)->setText(text);
    fit_shared_columns(_table);
}

void BatchFirmwareUpdateWindow::_on_device_finished(int idx, bool success, const QString &message)
{
    const int row = _row_of(idx);
    if (_closed || _closing || row < 0 || row >= _targets.size())
        return;
    if (success) {
        // The bar is filled by hand, as the last progress report need not have been 100. After a
        // failure it stays where it stopped.
        _bars[row]->setValue(100);
        _set_status(row, QStringLiteral("✔  OK"), QLatin1String(C_SUCCESS));
        _highlight(row, HL_DONE);
    } else {
        // The reason is cut to 60 characters, which bounds the width the status column can ask
        // for.
        _set_status(row, message.isEmpty() ? QStringLiteral("✘  Échec") : QStringLiteral("✘  ") + message.left(60),
                    QLatin1String(C_ERROR));
        _highlight(row, HL_FAILED);
    }
}

// Overwrites only the fields that were reported and ignores other keys. The new values go into
// _targets, so a file chosen later is planned from them and not from the versions the window
// opened with.
void BatchFirmwareUpdateWindow::_on_device_refreshed(int idx, const BatchRefresh &fields)
{
    const int row = _row_of(idx);
    if (_closed || _closing || row < 0 || row >= _targets.size())
        return;
    BatchTarget &t = _targets[row];
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (it.key() == QLatin1String("fw_date"))
            t.fw_date = it.value();
        else if (it.key() == QLatin1String("fw_regul"))
            t.fw_regul = it.value();
        else if (it.key() == QLatin1String("fw_ble"))
            t.fw_ble = it.value();
        else if (it.key() == QLatin1String("crc_regul"))
            t.crc_regul = it.value();
        else if (it.key() == QLatin1String("crc_ble"))
            t.crc_ble = it.value();
    }
    _redraw_firmware_cells(row);
}

void BatchFirmwareUpdateWindow::_on_log(int idx, const QString &text, const QString &level)
{
    if (_closed || _closing)
        return;
    // A negative index marks a message about the batch as a whole and gets no number. Index 1
    // gives the prefix "[2] ", the place in the run.
    _log->append(idx >= 0 ? QStringLiteral("[%1] ").arg(idx + 1) + text : text, level);
}

void BatchFirmwareUpdateWindow::_on_overall_progress(int done, int total)
{
    if (_closed || _closing)
        return;
    // Integer division rounds down, so 1 of 3 shows 33%. qMax avoids dividing by zero when the
    // total is 0.
    const int pct = 100 * done / qMax(1, total);
    _overall->setValue(pct);
    _overall->setFormat(QStringLiteral("%1/%2 (%3%)").arg(done).arg(total).arg(pct));
}

void BatchFirmwareUpdateWindow::_on_finished(int nb_ok, int nb_err)
{
    // A run the close already ended comes here while the close's own boxes
    // are up: the close takes the link back, after them.
    if (_closed || _closing || !_running)
        return;
    // Cleared before _update_start_button is called, which would otherwise keep the start button
    // off.
    _running = false;
    // Read before _end_thread, which clears the pointer and may delete the worker.
    if (_worker)
        _left_boot = _worker->left_in_bootloader();
    // The signal is sent from inside run(), so the thread may still be returning when it is
    // handled; this short wait lets it end.
    _end_thread(FINISH_WAIT_MS);
    _set_boxes_enabled(true);
    _update_start_button();
    _close->setText(QStringLiteral("Fermer"));
    if (nb_err == 0) {
        _status->setText(QStringLiteral("✔  Terminé — %1/%2 OK").arg(nb_ok).arg(nb_ok + nb_err));
        _status->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(C_SUCCESS)));
    } else {
        _status->setText(QStringLiteral("⚠  Terminé — %1 OK, %2 échec(s)").arg(nb_ok).arg(nb_err));
        _status->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(C_WARN)));
    }
    _reacquire_if_released();
    // Sent last, once the buttons, the status and the link are back, so that a receiver finds the
    // window ready for another run.
    Q_EMIT run_ended(nb_ok, nb_err);
}

// ---------------------------------------------------------------- stop and close

void BatchFirmwareUpdateWindow::_on_close_clicked()
{
    if (!_running) {
        close();
        return;
    }
    // Events are still handled while the question is open, so the run may end meanwhile; its state
    // is tested again before the stop is asked for.
    if (!notify_question(this, QStringLiteral("Arrêter la mise à jour"),
                         QStringLiteral("Une mise à jour est en cours. Arrêter après la cible en cours ?")))
        return;
    // The controller under way is left to finish: stopping it halfway could
    // leave it in its bootloader.
    if (_running && _worker) {
        // The window stays open. The run ends through _on_finished, like a complete one, which
        // turns the button back into a plain close.
        _worker->stop_after_current();
        _status->setText(QStringLiteral("⏹  Arrêt demandé…"));
    }
}

// Gives up the thread and the worker in one of two ways. If the thread ends within the wait, both
// are deleted and null is returned; otherwise both delete themselves when it finishes, and the
// thread is returned so that a caller can act on its end.
QThread *BatchFirmwareUpdateWindow::_end_thread(int wait_ms)
{
    QThread *thread = _thread;
    _BatchFwWorker *worker = _worker;
    // Cleared before the wait, so a second call finds nothing to do and cannot free the same
    // objects twice.
    _thread = nullptr;
    _worker = nullptr;
    if (!thread)
        return nullptr;
    if (thread->wait(wait_ms)) {
        // Deleted only after the thread has ended, as run() works on this object until then.
        delete worker;
        delete thread;
        return nullptr;
    }
    // Still busy past the wait: it finishes on its own, then both go.
    if (worker) {
        // Cuts the worker off from the window, which may be gone by the time the run ends.
        disconnect(worker, nullptr, this, nullptr);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    }
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return thread;
}

void BatchFirmwareUpdateWindow::_reacquire_if_released()
{
    if (!_released)
        return;
    // Cleared before the callback runs, so one release is matched by one take-back even if the
    // callback throws. An exception is logged and goes no further, leaving a close free to
    // continue.
    _released = false;
    if (!_on_reacquire_main)
        return;
    try {
        _on_reacquire_main();
    } catch (...) {
        batch_log().error(QStringLiteral("Reprise du lien de la fenêtre de contrôle échouée"));
    }
}

// Expects cancel() to have been called already; it only waits and keeps the status line up to
// date.
void BatchFirmwareUpdateWindow::_await_run_for_close()
{
    if (!_thread || !_worker)
        return;
    _start->setEnabled(false);
    _close->setEnabled(false);
    _browse->setEnabled(false);
    _status->setStyleSheet(QString());
    _status->setText(QStringLiteral("⏹  Annulation : attente de la fin de l'échange en cours…"));
    // When the time runs out and no controller is known to be in its bootloader, the close goes on
    // with the thread still busy, and _end_thread then lets it finish by itself.
    if (wait_for_run_end(_thread, CLOSE_WAIT_MS))
        return;
    // A controller that stays in its bootloader is named once the run says so.
    if (const std::optional<QString> ip = _worker->current_known_in_bootloader()) {
        _status->setText(QStringLiteral("⏹  Annulation : %1 en bootloader, attente de la fin de l'échange en cours "
                                        "pour le confirmer…")
                             .arg(*ip));
        wait_for_run_end(_thread, -1);
    }
}

// Tells whether the window may close, ending the run first if there is one. Both done() and
// closeEvent() pass through here, and one close can reach it twice, because QDialog::closeEvent
// calls reject() and so done(); the test on _closed makes the second pass immediate.
bool BatchFirmwareUpdateWindow::_prepare_close()
{
    if (_closed)
        return true;
    // A second attempt while the first is still ending the run is refused, so the steps below
    // never overlap.
    if (_closing)
        return false;
    // A guarded pointer, because the thread may finish and delete itself while the message box
    // below is open. It then reads null, and the link is given back directly.
    QPointer<QThread> still_running;
    if (_running) {
        const FwStage stage = _worker ? _worker->current_stage() : FwStage::Untouched;
        if (!notify_question(this, QStringLiteral("Mise à jour en cours"),
                             QStringLiteral("Fermer la fenêtre annulera la MaJ. Confirmer ?") + stop_consequence(stage)))
            return false;
        // The run may have ended while the question was open.
        if (_running) {
            _closing = true;
            BootloaderLeft left;
            if (_worker) {
                // Cancel, wait, read the record, then end the thread: the order matters, since the
                // wait lets the record settle and _end_thread clears the pointer it is read
                // through.
                _worker->cancel();
                _await_run_for_close();
                // What the run recorded: a controller under way still waiting
                // on an answer that may change where it stands is not named.
                left = _worker->left_in_bootloader();
            }
            // No further wait here: the thread has either ended and is freed, or it is returned to
            // be followed below.
            still_running = _end_thread(0);
            _running = false;
            _left_boot = left;
            show_left_in_bootloader(this, left);
        }
    }
    if (_released && still_running && _on_reacquire_main) {
        // The link goes back once the worker no longer talks to the controllers.
        _released = false;
        // A copy of the callback, with qApp as the context instead of this window: the window may
        // be destroyed before the thread finishes, and the link must still be given back.
        const ReacquireCallback reacquire = _on_reacquire_main;
        connect(
            still_running, &QThread::finished, qApp, [reacquire] {
                try {
                    reacquire();
                } catch (...) {
                    batch_log().error(QStringLiteral("Reprise du lien de la fenêtre de contrôle échouée"));
                }
            },
            Qt::QueuedConnection);
    }
    // Does nothing when the branch above has taken charge, as the flag is already cleared.
    _reacquire_if_released();
    _closed = true;
    return true;
}

// Accepting, rejecting and the Escape key end here; when the close is refused, the dialog simply
// stays open.
void BatchFirmwareUpdateWindow::done(int r)
{
    if (_prepare_close())
        QDialog::done(r);
}

void BatchFirmwareUpdateWindow::closeEvent(QCloseEvent *event)
{
    if (!_prepare_close()) {
        // Without this the event would stay accepted and the window would be hidden although the
        // run goes on.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
