// In-place edits of the explorer's list, their store to flash, and the two
// reports.

#include "network/qt_network.h"
#include "network/network_log.h"

#include "link/app_constants.h"
#include "link/qt_dvk_pool.h"
#include "link/qt_logging.h"
#include "link/safe_file_write.h"
#include "network/master_choice.h"
#include "network/master_id_model.h"
#include "network/on_screen_editors.h"
#include "network/qt_network_topology.h"
#include "network/qt_store_threads.h"
#include "params/param_write_check.h"
#include "shell/qt_utils.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPicture>
#include <QPushButton>
#include <QBuffer>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Local time down to the minute, with no character a file name could refuse. Both exports use it
// for the name they propose, so two exports of one kind within the same minute propose the same
// name.
QString stamp_for_file()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm"));
}

// Quotes a field only when it holds the separator, a quote or a line break, and doubles the quotes
// inside. Thus a;b becomes "a;b", and say "x" becomes "say ""x""", while plain text comes back
// unchanged.
QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A missing id gives an empty cell, which keeps it apart from the id 0, written as "0".
QString export_id_text(const std::optional<quint16> &id)
{
    return id ? QString::number(*id) : QString();
}

// What an export tells once written or failed; "%1" takes the reason or the path.
struct ExportTexts
{
    // The two failure texts take the reason, the last text takes the path, and the title takes
    // nothing. All four are decoded as UTF-8 where they are used.
    const char *log_failed;
    const char *failed;
    const char *done_title;
    const char *done;
};

// The path and the reason come from the user and the system: shown as plain text.
void tell_export_outcome(QWidget *parent, const ExportTexts &texts, const QString &path,
                         const std::optional<QString> &error)
{
    // No error means success. A failure goes to the log as well as to the user, a success to the
    // user alone.
    if (error) {
        network_log().error(QString::fromUtf8(texts.log_failed).arg(*error));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur export"), QString::fromUtf8(texts.failed).arg(*error),
                        QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(texts.done_title), QString::fromUtf8(texts.done).arg(path),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

// Which id a cell edits: its parameter, its field in the list, whether the
// controller needs a restart for it, and the title of a failure.
struct NetworkIdEdit
{
    int param;
    // A pointer to the member, so that one write path serves both ids: `record.*field` reaches
    // bn_slave or bn_master depending on the edit.
    std::optional<quint16> ScannedDevice::*field;
    bool reboot;
    const char *title;
};

namespace {

// The parameter number is also half of the key in `_id_writes`, so the two edits must keep
// different numbers. The flag makes a slave id edit ask for a restart, which a master id edit does
// not.
constexpr NetworkIdEdit SLAVE_ID_EDIT{117, &ScannedDevice::bn_slave, true, "Modifier l'esclave BACnet"};
constexpr NetworkIdEdit MASTER_ID_EDIT{118, &ScannedDevice::bn_master, false, "Modifier le maître BACnet"};

QString duplicate_id_sheet()
{
    return QStringLiteral("QSpinBox { background: %1; color: %2; font-weight: bold; }")
        .arg(QLatin1String(NetworkWindow::_C_DUPLICATE_BG), QLatin1String(NetworkWindow::_C_DUPLICATE_FG));
}

}  // namespace

void NetworkWindow::_make_id_cells()
{
    // Gives null for a row outside the list, and the editor is then left as it is rather than
    // filled from a record that does not exist.
    const auto record_of = [this](int row) -> const ScannedDevice * {
        return row >= 0 && row < _devices.size() ? &_devices[row] : nullptr;
    };
    // The three callbacks make an editor, fill it from the record of its row and give the width it
    // needs. The record is looked up at each call, so no pointer into `_devices` outlives a change
    // of the list.
    _slave_cells = new OnScreenEditors(
        _table, COL_BN_S, [this](QWidget *parent) { return _make_bn_slave_spin(parent); },
        [this, record_of](QWidget *editor, int row) {
            if (const ScannedDevice *d = record_of(row))
                _show_bn_slave(static_cast<QSpinBox *>(editor), *d);
        },
        [this](int row) { return _bn_slave_width(row); }, this);
    // The width ignores the row: the whole column has to fit the wider of the shared entries and
    // the masters that are no listed id.
    _master_cells = new OnScreenEditors(
        _table, COL_BN_M, [this](QWidget *parent) { return _make_bn_master_combo(parent); },
        [this, record_of](QWidget *editor, int row) {
            if (const ScannedDevice *d = record_of(row))
                _show_bn_master(static_cast<QComboBox *>(editor), *d);
        },
        [this](int) { return std::max(_master_ids_width, _own_masters_width); }, this);
    _table->setItemDelegateForColumn(COL_BN_S, _slave_cells);
    _table->setItemDelegateForColumn(COL_BN_M, _master_cells);
}

void NetworkWindow::_show_row_editors(int row)
{
    // Callers pass the result of `_row_of` unchecked; a controller that has left the list is
    // dropped here.
    if (row < 0 || row >= _devices.size())
        return;
    _ensure_bn_slave_spin(row, _devices[row]);
    _ensure_bn_master_combo(row, _devices[row]);
}

bool NetworkWindow::_id_write_running(int param, const QString &ip) const
{
    // The key holds the parameter and the address, so a running slave id write does not lock the
    // master cell of the same controller.
    return _id_writes.contains({param, ip});
}

// A copy of the record with the ids now being written put over the listed ones. With 10 in the
// list and a write of 25 running, the cell shows 25 while `_devices` still holds 10. Once the
// entry leaves `_id_writes`, the same call shows the list's value again.
ScannedDevice NetworkWindow::_as_shown(const ScannedDevice &d) const
{
    ScannedDevice shown = d;
    for (const NetworkIdEdit *edit : {&SLAVE_ID_EDIT, &MASTER_ID_EDIT})
        if (const auto it = _id_writes.constFind({edit->param, d.ip}); it != _id_writes.cend())
            shown.*edit->field = quint16(it.value());
    return shown;
}

// ---------------------------------------------------------------- BACnet device id (P117)

QSpinBox *NetworkWindow::_make_bn_slave_spin(QWidget *parent)
{
    // Made on the table: put there later, it would be styled twice.
    auto *spin = new QSpinBox(parent);
    // The range is that of a quint16, the type the list keeps ids in, so the later narrowing loses
    // nothing.
    spin->setRange(0, 65535);
    spin->setAlignment(Qt::AlignCenter);
    // Typed digits commit on Enter or focus loss; arrow steps at once.
    spin->setKeyboardTracking(false);
    // The handler gets the box and not a row: a box can be given another controller, and the "ip"
    // property says which one it shows at the time of the signal.
    connect(spin, &QSpinBox::valueChanged, this, [this, spin] { _on_bn_slave_spin_committed(spin); });
    return spin;
}

void NetworkWindow::_ensure_bn_slave_spin(int row, const ScannedDevice &d)
{
    // A row may have no editor at the moment. The cast then gives null and there is nothing to
    // update.
    if (auto *spin = qobject_cast<QSpinBox *>(_slave_cells->editor(row)))
        _show_bn_slave(spin, d);
}

void NetworkWindow::_show_bn_slave(QSpinBox *spin, const ScannedDevice &d)
{
    // Set along with the value, as `_on_bn_slave_spin_committed` finds the controller to write to
    // by this property and not by the position of the box.
    spin->setProperty("ip", d.ip);
    {
        // Without the blocker, showing a value would emit valueChanged and be taken for an edit by
        // the user, which starts a write to the controller.
        const QSignalBlocker block(spin);
        spin->setValue(_as_shown(d).bn_slave.value_or(0));
    }
    spin->setEnabled(!_id_write_running(SLAVE_ID_EDIT.param, d.ip));
    // The mark is the listed id's.
    _mark_bn_slave(spin, d);
}

void NetworkWindow::_mark_bn_slave(QSpinBox *spin, const ScannedDevice &d)
{
    // An id is a duplicate from the second controller that carries it: two controllers with id 12
    // give a count of 2 and both are marked. A controller without an id counts as 0 and is not
    // marked.
    const int n = d.bn_slave ? _slave_id_count.value(*d.bn_slave) : 0;
    const QString sheet = n > 1 ? duplicate_id_sheet() : QString();
    if (spin->styleSheet() != sheet)  // each change re-polishes the box
        spin->setStyleSheet(sheet);
    spin->setToolTip(n > 1 ? QStringLiteral("ID BACnet (DOI) en double : %1 contrôleurs listés le portent").arg(n)
                           : QString());
}

int NetworkWindow::_bn_slave_width(int row)
{
    // Every box has the same range: its width is its font's, bold when marked.
    const bool marked = row >= 0 && row < _devices.size() && _devices[row].bn_slave
                        && _slave_id_count.value(*_devices[row].bn_slave) > 1;
    // A reference to the stored pointer, so that the box made below is kept. Slot 0 measures the
    // plain look, slot 1 the marked one; each is made once, hidden, and then reused for all rows.
    QSpinBox *&measure = _slave_measure[marked ? 1 : 0];
    if (!measure) {
        measure = new QSpinBox(_table);
        measure->hide();
        measure->setRange(0, 65535);
        measure->setStyleSheet(marked ? duplicate_id_sheet() : QString());
        // The style sheet changes the font, and so the width. It has to be applied before the size
        // hint is read, which a hidden box would not do by itself at this point.
        measure->ensurePolished();
    }
    return measure->sizeHint().width();
}

void NetworkWindow::_on_bn_slave_spin_committed(QSpinBox *spin)
{
    const QString ip = spin->property("ip").toString();
    // The row is searched by address at each commit, because rows may have moved since the box was
    // filled.
    const int row = _row_of(ip);
    if (ip.isEmpty() || row < 0)
        return;
    const int value = spin->value();
    const std::optional<quint16> previous = _devices[row].bn_slave;
    // Nothing is sent when the list already holds the value. A controller whose id is not known
    // has no previous value, so the new one is written whatever it is.
    if (previous && *previous == value)
        return;
    _write_id_from_cell(SLAVE_ID_EDIT, ip, value);
}

// ---------------------------------------------------------------- BACnet master id (P118)

QString NetworkWindow::_format_bn_master_label(quint16 id) const
{
    // The first listed controller with this id gives the name, as in `_fill_master_ids`, so both
    // label a shared id alike. Id 12 described as "Hall" gives "(12) Hall"; a blank description or
    // an id nobody carries gives "(12) Inconnu".
    for (const ScannedDevice &d : _devices) {
        if (d.bn_slave && *d.bn_slave == id) {
            const QString desc = d.desc.trimmed();
            return QStringLiteral("(%1) %2").arg(id).arg(desc.isEmpty() ? QStringLiteral("Inconnu") : desc);
        }
    }
    return QStringLiteral("(%1) Inconnu").arg(id);
}

namespace {

QStandardItem *master_entry(quint16 id, const QString &label)
{
    auto *item = new QStandardItem(label);
    // The id travels in the user role, where `_on_bn_master_combo_changed` reads it. The label is
    // for display and is not parsed.
    item->setData(int(id), Qt::UserRole);
    return item;
}

// The separator and "Autre…" that end every master choice.
QList<QStandardItem *> master_tail()
{
    auto *separator = new QStandardItem;
    // It can be neither picked nor highlighted. It also has no user role data, so should it become
    // current, the change handler finds an invalid value and stops.
    separator->setFlags(separator->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    // Qt's combo box recognises a separator by this text under this role and draws a line instead
    // of an entry.
    separator->setData(QStringLiteral("separator"), Qt::AccessibleDescriptionRole);
    auto *custom = new QStandardItem(QStringLiteral("Autre…"));
    // A marker in the place of an id: the change handler compares with it to open the manual entry
    // instead of writing it.
    custom->setData(NetworkWindow::_BN_CUSTOM_SENTINEL, Qt::UserRole);
    return {separator, custom};
}

}  // namespace

QComboBox *NetworkWindow::_make_bn_master_combo(QWidget *parent)
{
    // Made on the table and styled by the table's sheet: a sheet of its own
    // would make its drop-down at once, which a MasterChoice puts off until
    // it is opened. The column is fitted to the entries once for all rows:
    // no size policy.
    auto *combo = new MasterChoice(parent);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { _on_bn_master_combo_changed(combo); });
    return combo;
}

void NetworkWindow::_ensure_bn_master_combo(int row, const ScannedDevice &d)
{
    if (auto *combo = qobject_cast<QComboBox *>(_master_cells->editor(row)))
        _show_bn_master(combo, d);
}

void NetworkWindow::_show_bn_master(QComboBox *combo, const ScannedDevice &d)
{
    // Asked without making the drop-down of a choice never opened.
    const QWidget *popup = QApplication::activePopupWidget();
    // The parent of the open popup tells whether it is this choice's own. The test comes before
    // the property is changed below, as it needs the address shown until now.
    if (combo->property("ip").toString() != d.ip && popup && popup->parentWidget() == combo) {
        // Its row now shows another controller: a pick in a list still
        // open would go to that one.
        combo->hidePopup();
    }
    combo->setProperty("ip", d.ip);
    // Filled from the record as shown, so that a choice scrolled back during a write displays the
    // id being sent.
    _populate_bn_master_combo(combo, _as_shown(d));
    combo->setEnabled(!_id_write_running(MASTER_ID_EDIT.param, d.ip));
}

bool NetworkWindow::_fill_master_ids()
{
    QHash<quint16, QString> names;
    for (const ScannedDevice &d : std::as_const(_devices)) {
        // For a duplicated id the first controller in the list gives the name, and the id gets a
        // single entry.
        if (d.bn_slave && !names.contains(*d.bn_slave)) {
            const QString desc = d.desc.trimmed();
            names.insert(*d.bn_slave, QStringLiteral("(%1) %2").arg(*d.bn_slave).arg(desc.isEmpty() ? QStringLiteral("Inconnu") : desc));
        }
    }
    QList<quint16> ids = names.keys();
    // The keys of a hash come in no fixed order. Sorting gives the user a stable list and makes
    // the comparison with the previous entries meaningful.
    std::sort(ids.begin(), ids.end());
    QList<QPair<quint16, QString>> entries;
    entries.reserve(ids.size());
    for (quint16 id : ids)
        entries.append({id, names.value(id)});
    // Identical entries leave the model alone, which spares each choice a reset. The first call
    // goes on even with no entry at all, since the model with its separator and "Autre…" still has
    // to be made.
    if (_master_ids && entries == _master_entries)
        return false;
    if (!_master_ids) {
        _master_ids = new MasterIdModel(this);
        // The two closing rows are appended once, when the model is made. Later refills replace
        // just the rows in front of them.
        for (QStandardItem *item : master_tail())
            _master_ids->appendRow(item);
        _master_measure->setModel(_master_ids);
    }
    // Each choice keeps the shared list as its model; the reset leaves it
    // on its first entry until it is set again (`_populate_bn_master_combo`).
    // Its index signals meanwhile are no pick of the user's.
    const QScopedValueRollback<bool> quiet(_filling_masters, true);
    _master_ids->refill([&] {
        // `_master_entries` still describes the old content here, so its size is the number of
        // rows to remove. With 3 old entries and the 2 closing rows, rows 0 to 2 go and the new
        // ones are inserted from 0 on. Updating `_master_entries` earlier would remove the wrong
        // number.
        _master_ids->removeRows(0, int(_master_entries.size()));
        for (int r = 0; r < int(entries.size()); ++r)
            _master_ids->insertRow(r, master_entry(entries[r].first, entries[r].second));
    });
    _master_entries = entries;
    _master_id_rows.clear();
    // Maps an id to its row in the shared list, which is also the test for whether a master is a
    // listed id at all.
    for (int r = 0; r < int(entries.size()); ++r)
        _master_id_rows.insert(entries[r].first, r);
    // Part of the key in "own_list": raising it makes each list copied from the old entries out of
    // date.
    ++_master_ids_made;
    _master_ids_width = _master_measure->sizeHint().width();
    return true;
}

void NetworkWindow::_populate_bn_master_combo(QComboBox *combo, const ScannedDevice &d)
{
    if (!_master_ids)
        _fill_master_ids();
    // Changing the model or the index can signal an index change, which would be handled as a pick
    // by the user and start a write.
    const QSignalBlocker block(combo);
    if (!d.bn_master || _master_id_rows.contains(*d.bn_master)) {
        if (combo->model() != _master_ids)
            combo->setModel(_master_ids);  // drops a list of its own
        combo->setCurrentIndex(d.bn_master ? _master_id_rows.value(*d.bn_master) : 0);
        // Forgets the key of the private list, which was deleted if there was one.
        combo->setProperty("own_list", QVariant());
        return;
    }
    // Its master first, then the shared entries. Made again only when the
    // shared entries or its master's name changed.
    const QString label = _format_bn_master_label(*d.bn_master);
    // After the third refill, an unlisted master 40 gives "3|(40) Inconnu". A new refill or
    // another label changes the key and the private list is built again; otherwise it is kept.
    const QString key = QStringLiteral("%1|%2").arg(_master_ids_made).arg(label);
    if (combo->model() == _master_ids || combo->property("own_list").toString() != key) {
        // Owned by the combo box, which is what makes Qt delete it when another model is set. The
        // shared model belongs to the window and survives the same call.
        auto *own = new QStandardItemModel(combo);
        own->appendRow(master_entry(*d.bn_master, label));
        // An item belongs to one model only, so the shared entries, closing rows included, are
        // cloned and not moved.
        for (int r = 0; r < _master_ids->rowCount(); ++r)
            own->appendRow(_master_ids->item(r)->clone());
        combo->setModel(own);  // deletes the list it had of its own
        combo->setProperty("own_list", key);
    }
    // The controller's own master was put in row 0 above.
    combo->setCurrentIndex(0);
}

void NetworkWindow::_refresh_bn_master_column()
{
    // Must come first: the choices look up their row in the new shared list,
    // `_measure_own_masters` needs it to tell which masters are unlisted, and the fit at the end
    // uses both widths.
    _fill_master_ids();
    // Done even when the entries did not change, since a record's own master may have. After a
    // refill it also puts each existing choice back on its master.
    for (int row = 0; row < _devices.size(); ++row) {
        if (auto *combo = qobject_cast<QComboBox *>(_master_cells->editor(row)))
            _show_bn_master(combo, _devices[row]);
    }
    _measure_own_masters();
    _fit_master_column();
}

void NetworkWindow::_measure_own_masters()
{
    // A master that is no listed id is named "Inconnu": measured once per
    // id, whether its row holds a choice or not.
    QSet<quint16> own;
    for (const ScannedDevice &d : std::as_const(_devices))
        if (d.bn_master && !_master_id_rows.contains(*d.bn_master))
            own.insert(*d.bn_master);
    // Sorted so that the labels can be compared with the last ones: the same set of ids gives the
    // same list, and the measuring below is skipped.
    QList<quint16> ids(own.cbegin(), own.cend());
    std::sort(ids.begin(), ids.end());
    QStringList labels;
    labels.reserve(ids.size());
    for (quint16 id : std::as_const(ids))
        labels.append(_format_bn_master_label(id));
    if (labels == _own_master_labels)
        return;
    _own_master_labels = labels;
    // The measuring box must keep a QStandardItemModel, the kind a combo box has by default; the
    // cast does not check it.
    auto *model = static_cast<QStandardItemModel *>(_own_master_measure->model());
    model->clear();
    for (const QString &label : std::as_const(labels))
        model->appendRow(new QStandardItem(label));
    // Zero when no master is unlisted, so that the shared width alone decides wherever the two are
    // compared.
    _own_masters_width = labels.isEmpty() ? 0 : _own_master_measure->sizeHint().width();
}

// The master's column stretches as the description's does, but never below
// the widest choice of its drop-downs: there the table scrolls instead.
void NetworkWindow::_fit_master_column()
{
    QHeaderView *header = _table->horizontalHeader();
    int others = 0;
    // Adds up the visible columns of other kinds. What the viewport has left is to be shared
    // between the description and the master.
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (c != COL_DESC && c != COL_BN_M && !header->isSectionHidden(c))
            others += header->sectionSize(c);
    int need = header->sectionSizeHint(COL_BN_M);
    // An empty table has no choice to show, and the column then needs no more than its title.
    if (_table->rowCount() > 0)
        need = qMax(need, qMax(_master_ids_width, _own_masters_width));
    // With a viewport of 1000 and 500 taken by the others, half of the rest is 250. If the widest
    // choice needs 300, the column gets 300.
    const int width = qMax(need, (_table->viewport()->width() - others) / 2);
    if (header->sectionSize(COL_BN_M) != width)
        header->resizeSection(COL_BN_M, width);
}

void NetworkWindow::_on_bn_master_combo_changed(QComboBox *combo)
{
    // A refill of the shared model moves the index of the choices that use it; those signals are
    // dropped here.
    if (_filling_masters)
        return;
    const QString ip = combo->property("ip").toString();
    const int row = _row_of(ip);
    if (row < 0)
        return;
    const QVariant data = combo->currentData();
    if (!data.isValid())
        return;
    // Copied before the dialog below: it opens an event loop in which `_devices` may change, and a
    // reference or the row number could then be out of date.
    const std::optional<quint16> previous = _devices[row].bn_master;
    int id = data.toInt();
    if (id == _BN_CUSTOM_SENTINEL) {
        bool ok = false;
        id = QInputDialog::getInt(this, QStringLiteral("Maître BACnet — saisie manuelle"),
                                  QStringLiteral("ID du maître BACnet (0-65535) :"), previous.value_or(0), 0, 65535, 1,
                                  &ok);
        // The dialog waited for the user: the list may have moved meanwhile,
        // and the choice may serve another row by now.
        if (!ok) {
            // Nothing is written, but the choice stands on "Autre…". Showing the row again puts it
            // back on its real master; the row is looked up anew, and -1 is ignored.
            _show_row_editors(_row_of(ip));
            return;
        }
    }
    // Typing the present master by hand ends here too, and the choice must leave "Autre…" in the
    // same way.
    if (previous && *previous == id) {
        _show_row_editors(_row_of(ip));
        return;
    }
    // The earlier row check was made before the dialog. The controller may have left the list
    // since, and then nothing is sent.
    if (ip.isEmpty() || _row_of(ip) < 0)
        return;
    _write_id_from_cell(MASTER_ID_EDIT, ip, id);
}

namespace {

// What a write left on the controller when its reply did not come in time.
enum class WriteOutcome
{
    Answered,  // the reply came in time
    Late,      // no reply in time, but the controller holds what was written
    NotTaken,  // no reply, and the controller holds something else
    Unknown,   // no reply, and the read-back got none either
};

// A write's outcome and what the read-back found, as the job hands them on.
QVariant write_result(WriteOutcome outcome, const QVariant &held = {})
{
    // A list of two: the outcome as a number, then the value read back. The second is an int for
    // an id, a string for a description, and empty when the reply came or the read-back failed.
    return QVariantList{int(outcome), held};
}

WriteOutcome outcome_of(const QVariant &result)
{
    // Meant for a result made by `write_result`. Both completions look at the error first and get
    // here only without one.
    return WriteOutcome(result.toList().value(0).toInt());
}

QVariant held_of(const QVariant &result)
{
    return result.toList().value(1);
}

// Reads again what a write without an answer left. Over a connection of its
// own: a late acknowledgement still due on the write's connection can never
// stand for this reply. Two tries, with the longer time-out of a controller
// that may still be busy with the write. Nothing when it cannot be read.
template <typename T>
std::optional<T> read_back(const QString &ip, int port, double timeout,
                           const std::function<std::optional<T>(DvkDriver &, double)> &read)
{
    const double t = readback_timeout(timeout);
    std::optional<T> held;
    // A failure to read is logged and becomes an empty result, which the callers report as an
    // unknown outcome, not as a failed write.
    try {
        dvk_session(
            ip,
            [&](DvkDriver &dvk) {
                // The second try follows a read that returned nothing. A read that throws leaves
                // the loop at once.
                for (int attempt = 0; attempt < 2 && !held; ++attempt)
                    held = read(dvk, t);
            },
            port, t);
    } catch (const std::exception &e) {
        network_log().exception(QStringLiteral("Relecture après une écriture sans réponse (ip=%1)").arg(ip), e);
    }
    return held;
}

// The description as the controller keeps it: Latin-1, "?" for any other
// character, at most its length.
QString sent_description(const QString &text)
{
    // The read-back has to be compared with this form and not with the typed text: "Café €" is
    // kept as "Café ?", and a plain comparison would report a good write as not taken.
    QString out;
    // Goes by code point, so a character made of two UTF-16 units, such as an emoji, gives one "?"
    // and not two.
    for (char32_t cp : text.toUcs4()) {
        if (out.size() == DvkDriver::DEVICE_DESC_LEN_MAX)
            break;
        out.append(cp <= 0xFF ? QChar(char16_t(cp)) : QLatin1Char('?'));
    }
    return out;
}

}  // namespace

void NetworkWindow::_write_id_from_cell(const NetworkIdEdit &edit, const QString &ip, int value)
{
    // Locked by its controller, not by its widget: the editor that shows
    // it now, or once scrolled back, takes no input until the write ends.
    _id_writes.insert({edit.param, ip}, value);
    _show_row_editors(_row_of(ip));
    // The write may outlive the window. The completion goes through this pointer and does nothing
    // once the window is gone.
    const QPointer<NetworkWindow> self(this);
    // Copied out so that the job captures values only, and no pointer to the window.
    const auto before_readback = _before_readback;
    submit_dvk_action(
        ip,
        [param = edit.param, value, ip, port = _port, timeout = _dvk_timeout,
         before_readback](DvkDriver &dvk) -> QVariant {
            // An answer ends the job without a read-back; the value sent is then taken as the one
            // held.
            if (dvk.write_parameter(param, value, timeout))
                return write_result(WriteOutcome::Answered);
            // No answer in time is no proof the write was not done.
            if (before_readback)
                before_readback(ip);
            const std::optional<quint16> held = read_back<quint16>(
                ip, port, timeout, [param](DvkDriver &d, double t) { return d.read_parameter(param, t); });
            if (!held)
                return write_result(WriteOutcome::Unknown);
            // Holding the wanted value means the write was done and only its reply was missed.
            // Anything else is handed on, so the list can show the real id.
            return write_result(*held == value ? WriteOutcome::Late : WriteOutcome::NotTaken, int(*held));
        },
        [self, ip, value, edit](const QVariant &result, const std::optional<QString> &err) {
            if (!self)
                return;
            // Removed before the branches below, because each of them shows the row again: with
            // the entry still there, the cell would stay locked on the value sent.
            self->_id_writes.remove({edit.param, ip});
            // Looked up now, since the list may have been sorted, refreshed or emptied while the
            // write ran. A negative row still gets its message but updates no record.
            const int r = self->_row_of(ip);
            const QString title = QString::fromUtf8(edit.title);
            if (err) {
                // The row is restored before the message box, which holds this function until the
                // user closes it. The cell falls back to the id in the list, which was not
                // touched.
                self->_show_row_editors(r);
                QMessageBox::warning(self, title, QStringLiteral("Échec : %1").arg(*err));
                return;
            }
            const WriteOutcome outcome = outcome_of(result);
            const QString no_reply = QStringLiteral("Pas de réponse à l'écriture du paramètre P%1").arg(edit.param);
            if (outcome == WriteOutcome::Unknown) {
                self->_show_row_editors(r);
                QMessageBox::warning(self, title,
                                     no_reply
                                         + QStringLiteral(" : elle a peut-être été faite.\nLa relecture n'a pas répondu "
                                                          "non plus : la valeur que garde le contrôleur n'est pas "
                                                          "connue. Actualisez la liste avant de sauvegarder."));
                return;
            }
            // Without a reply in time, the value read back counts. For a late write it equals the
            // one sent; for one not taken it is whatever the controller has.
            const int held = outcome == WriteOutcome::Answered ? value : held_of(result).toInt();
            // The list shows what the controller holds.
            if (r >= 0) {
                self->_devices[r].*edit.field = quint16(held);
                // A write that was not taken changed nothing on the controller, so there is
                // nothing to store in flash for it.
                if (outcome != WriteOutcome::NotTaken)
                    self->_mark_pending_save(ip, edit.reboot);
                self->_show_row_editors(r);
                self->_after_record_edit();
            }
            if (outcome == WriteOutcome::Late)
                QMessageBox::information(self, title,
                                         QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais la valeur a "
                                                        "bien été écrite.\nValeur relue sur le contrôleur : %1")
                                             .arg(held));
            else if (outcome == WriteOutcome::NotTaken)
                QMessageBox::warning(self, title,
                                     QStringLiteral("Échec : %1.\nValeur relue sur le contrôleur : %2 (écriture non "
                                                    "prise en compte).")
                                         .arg(no_reply)
                                         .arg(held));
        },
        _port, _dvk_timeout);
}

void NetworkWindow::_after_record_edit()
{
    // One edit reaches other rows: a controller's id and description make up the label under which
    // the others name it as their master. Hence the whole column is redone, and the duplicates and
    // widths after it.
    _refresh_bn_master_column();
    _mark_duplicates();
    _fit_columns();
    // The drawing is redone only while the stack is on its page 0. `_on_export_pdf_clicked`
    // refreshes it itself before using it.
    if (_stack->currentIndex() == 0)
        _refresh_topology();
}

// ---------------------------------------------------------------- description

void NetworkWindow::_edit_description_dialog(int row)
{
    if (row < 0 || row >= _devices.size() || _devices[row].ip.isEmpty())
        return;
    // The controller is remembered by address, as its row may change while the dialog is open.
    const QString ip = _devices[row].ip;
    // One description write at a time for a controller: a second one could otherwise overlap the
    // first and its read-back.
    if (_desc_writes.contains(ip))
        return;
    const int mn = DvkDriver::DEVICE_DESC_LEN_MIN;
    const int mx = DvkDriver::DEVICE_DESC_LEN_MAX;

    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("Modifier description — %1").arg(ip));
    dlg.setMinimumWidth(460);
    apply_app_qss(&dlg);
    auto *lay = new QVBoxLayout(&dlg);
    lay->addWidget(new QLabel(QStringLiteral("Description du contrôleur (%1 à %2 caractères) :").arg(mn).arg(mx), &dlg));
    auto *edit = new QLineEdit(_devices[row].desc, &dlg);
    edit->setObjectName(QStringLiteral("desc_edit"));
    edit->setMaxLength(mx);
    lay->addWidget(edit);
    auto *counter = new QLabel(&dlg);
    counter->setObjectName(QStringLiteral("desc_counter"));
    counter->setAlignment(Qt::AlignRight);
    lay->addWidget(counter);
    // Captures copies of the pointers and limits. The widgets belong to the dialog, which is also
    // the context of the connection.
    auto update_counter = [=] {
        const int n = int(edit->text().size());
        const int remaining = mx - n;
        counter->setText(QStringLiteral("%1/%2 caractères — %3 restant%4")
                             .arg(n)
                             .arg(mx)
                             .arg(remaining)
                             .arg(remaining > 1 ? QStringLiteral("s") : QString()));
        // Red below the minimum, orange when at most 3 characters are left, subtle otherwise. The
        // minimum is tested first.
        const QString color = n < mn           ? QStringLiteral("#c0392b")
                              : remaining <= 3 ? QStringLiteral("#d67c0c")
                                               : QString::fromLatin1(C_SUBTLE);
        counter->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    };
    connect(edit, &QLineEdit::textChanged, &dlg, update_counter);
    // The signal comes with changes only, so the description already in the field has to be
    // counted once by hand.
    update_counter();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("✅ Valider"), &dlg);
    auto *cancel = new QPushButton(QStringLiteral("❌ Annuler"), &dlg);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);

    QString text;
    // A refused text opens the same dialog again with what was typed still in it. The loop ends
    // with a valid text or a cancel.
    for (;;) {
        if (dlg.exec() != QDialog::Accepted)
            return;
        // The limits apply to the trimmed text, whereas the counter includes outer spaces: a text
        // the counter accepts can still be refused as too short.
        text = edit->text().trimmed();
        if (text.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("Erreur"), QStringLiteral("La description ne peut pas être vide."));
            continue;
        }
        if (text.size() < mn) {
            QMessageBox::warning(this, QStringLiteral("Erreur"),
                                 QStringLiteral("Description trop courte (%1 caractères).\nMinimum : %2.")
                                     .arg(text.size())
                                     .arg(mn));
            continue;
        }
        break;
    }
    // The dialog ran an event loop, so the row is looked up again. A controller no longer listed,
    // or an unchanged text, sends nothing.
    const int r = _row_of(ip);
    if (r < 0 || text == _devices[r].desc)
        return;
    // Set when the write is submitted and cleared first thing in its completion, so that each
    // outcome, errors included, allows a new edit.
    _desc_writes.insert(ip);
    const QPointer<NetworkWindow> self(this);
    const auto before_readback = _before_readback;
    submit_dvk_action(
        ip,
        [text, ip, port = _port, timeout = _dvk_timeout, before_readback](DvkDriver &dvk) -> QVariant {
            if (dvk.write_device_description(text, 1, timeout))
                return write_result(WriteOutcome::Answered);
            if (before_readback)
                before_readback(ip);
            const std::optional<QString> held = read_back<QString>(
                ip, port, timeout, [](DvkDriver &d, double t) { return d.read_device_description(1, t); });
            if (!held)
                return write_result(WriteOutcome::Unknown);
            // Compared in the form the controller can keep. The text handed on is the one really
            // read, which the list then shows.
            return write_result(*held == sent_description(text) ? WriteOutcome::Late : WriteOutcome::NotTaken, *held);
        },
        [self, ip, text](const QVariant &result, const std::optional<QString> &err) {
            if (!self)
                return;
            self->_desc_writes.remove(ip);
            const QString title = QStringLiteral("Modifier description");
            if (err) {
                QMessageBox::warning(self, title, QStringLiteral("Échec : %1").arg(*err));
                return;
            }
            const WriteOutcome outcome = outcome_of(result);
            if (outcome == WriteOutcome::Unknown) {
                QMessageBox::warning(self, title,
                                     QStringLiteral("Pas de réponse à l'écriture de la description : elle a peut-être "
                                                    "été faite.\nLa relecture n'a pas répondu non plus : la "
                                                    "description que garde le contrôleur n'est pas connue."));
                return;
            }
            // The list shows what the controller holds.
            const QString held = outcome == WriteOutcome::Answered ? text : held_of(result).toString();
            const int row = self->_row_of(ip);
            if (row >= 0) {
                self->_devices[row].desc = held;
                // The dash stands for an empty description in the table alone; the record keeps
                // the empty text, which the dialog and the reports use.
                if (QTableWidgetItem *item = self->_table->item(row, COL_DESC))
                    item->setText(held.isEmpty() ? QStringLiteral("—") : held);
                self->_after_record_edit();
            }
            // The controller's text comes back as it is: shown plain.
            if (outcome == WriteOutcome::Late) {
                QMessageBox box(QMessageBox::Information, title,
                                QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais la description a "
                                               "bien été écrite.\nDescription relue sur le contrôleur : « %1 »")
                                    .arg(held),
                                QMessageBox::Ok, self);
                box.setTextFormat(Qt::PlainText);
                box.exec();
            } else if (outcome == WriteOutcome::NotTaken) {
                QMessageBox box(QMessageBox::Warning, title,
                                QStringLiteral("Échec : Pas de réponse à l'écriture de la description.\nDescription "
                                               "relue sur le contrôleur : « %1 » (écriture non prise en compte).")
                                    .arg(held),
                                QMessageBox::Ok, self);
                box.setTextFormat(Qt::PlainText);
                box.exec();
            }
        },
        _port, _dvk_timeout);
}

bool NetworkWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The events are watched and never consumed: they go on to the base class at the end, and the
    // table still handles its own resize and mouse moves.
    if (watched == _table->viewport()) {
        if (event->type() == QEvent::Resize) {
            // The master's column depends on the viewport width and has to follow it.
            _fit_master_column();
        } else if (event->type() == QEvent::MouseMove) {
            const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
            const QModelIndex index = _table->indexAt(pos);
            if (index.isValid() && index.column() == COL_DESC) {
                const QRect cell = _table->visualRect(index);
                // Leaves two pixels free at the right. QRect::right() is the last pixel inside the
                // cell: with right 199 and a badge 20 wide, x is 178 and the badge covers 178 to
                // 197.
                _desc_badge->move(cell.right() - 2 - _desc_badge->width() + 1, cell.top() + 2);
                _desc_badge->show();
                _desc_badge->raise();
            } else {
                _desc_badge->hide();
            }
        } else if (event->type() == QEvent::Leave) {
            _desc_badge->hide();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- pending stores

namespace {

// Both a message and a marker: `_on_save_pending_done` recognises a missing answer by an error
// that ends with this text. `_store_all` must therefore put nothing after it.
const char STORE_NO_REPLY[] = "pas de réponse (la sauvegarde a peut-être été faite)";

}  // namespace

void NetworkWindow::_mark_pending_save(const QString &ip, bool reboot)
{
    _pending_saves.insert(ip);
    if (reboot)
        _pending_reboot_ips.insert(ip);
    // Each edit gets a number of its own. A store notes the numbers at its start, and a different
    // one at its end tells that the controller was edited meanwhile.
    _edit_gen[ip] = ++_edit_counter;
    _update_pending_ui();
}

void NetworkWindow::_update_pending_ui()
{
    // The button stays off during a store even if new edits arrive; they are counted, and it comes
    // back on when the store has ended.
    _btn_save->setEnabled(!_storing && !_pending_saves.isEmpty());
    _lbl_pending->setVisible(!_pending_saves.isEmpty());
    _lbl_reboot->setVisible(!_pending_reboot_ips.isEmpty());
}

// Runs in the store's thread and touches no window state. Each error must begin with the address
// and " : ", since that prefix is how `_on_save_pending_done` tells which controller failed.
QStringList NetworkWindow::_store_all(const QStringList &ips, int port, double timeout)
{
    QStringList errors;
    for (const QString &ip : ips) {
        // Caught per controller, so that one that fails does not keep the next ones from being
        // stored.
        try {
            bool answered = false;
            dvk_session(
                ip, [&](DvkDriver &dvk) { answered = dvk.store_parameters(timeout).has_value(); }, port, timeout);
            // Flash cannot be read back: a store without an answer may still have been done.
            if (!answered)
                errors << QStringLiteral("%1 : %2").arg(ip, QString::fromUtf8(STORE_NO_REPLY));
        } catch (const DvkConnectionError &) {
            errors << QStringLiteral("%1 : connexion impossible").arg(ip);
        } catch (const std::exception &e) {
            errors << QStringLiteral("%1 : %2").arg(ip, QString::fromUtf8(e.what()));
        } catch (...) {
            errors << QStringLiteral("%1 : erreur inconnue").arg(ip);
        }
    }
    return errors;
}

void NetworkWindow::_on_save_pending_clicked()
{
    // One store at a time: `_storing_gen` describes a single run and would be overwritten by a
    // second.
    if (_pending_saves.isEmpty() || _storing)
        return;
    QStringList ips(_pending_saves.cbegin(), _pending_saves.cend());
    // A set has no order of its own. Sorting fixes the order of the stores, and with it that of
    // the errors shown.
    std::sort(ips.begin(), ips.end());
    _storing = true;
    _storing_gen.clear();
    // The state of the edits as this store begins, compared again in `_on_save_pending_done`.
    for (const QString &ip : ips)
        _storing_gen.insert(ip, _edit_gen.value(ip));
    _btn_save->setEnabled(false);
    _btn_save->setText(QStringLiteral("⏳  Sauvegarde…"));

    auto *runner = new _StoreRunner;
    // The signal is emitted from the store's thread, while the slot changes widgets. The queued
    // connection makes it run in the window's thread.
    connect(runner, &_StoreRunner::done, this, &NetworkWindow::_on_save_pending_done, Qt::QueuedConnection);
    const int port = _port;
    const double timeout = _dvk_timeout;
    // Captures copies and not the window, so the run does not depend on the window staying open.
    QThread *thread = QThread::create([runner, ips, port, timeout] {
        QStringList errors;
        try {
            errors = _store_all(ips, port, timeout);
        } catch (...) {
            network_log().exception(QStringLiteral("Sauvegarde en flash des contrôleurs"));
        }
        Q_EMIT runner->done(ips, errors);
    });
    // The run goes on when the window closes; its result then reaches no one.
    runner->setParent(thread);
    // The thread is created but not started in this function, and from here on it is no longer the
    // window's to manage.
    StoreThreads::adopt(thread);
}

void NetworkWindow::_on_save_pending_done(const QStringList &ips, const QStringList &errors)
{
    _storing = false;
    _btn_save->setText(QStringLiteral("💾  Sauvegarder"));
    for (const QString &ip : ips) {
        // The separator is part of the prefix: without it, an error for an address ending in .12
        // would also count for the one ending in .1.
        const QString prefix = ip + QStringLiteral(" : ");
        const bool failed = std::any_of(errors.cbegin(), errors.cend(), [&](const QString &e) { return e.startsWith(prefix); });
        // An edit that completed while the store ran may not be in flash.
        if (failed || _edit_gen.value(ip) != _storing_gen.value(ip))
            continue;
        _pending_saves.remove(ip);
        _pending_reboot_ips.remove(ip);
    }
    _update_pending_ui();
    if (errors.isEmpty())
        return;
    // Controllers that only gave no answer are not said to have failed.
    const bool only_silent = std::all_of(errors.cbegin(), errors.cend(),
                                         [](const QString &e) { return e.endsWith(QString::fromUtf8(STORE_NO_REPLY)); });
    QMessageBox::warning(this, QStringLiteral("Sauvegarde"),
                         (only_silent ? QStringLiteral("Certains contrôleurs n'ont pas répondu à la sauvegarde :\n\n")
                                      : QStringLiteral("Certains contrôleurs n'ont pas pu être sauvegardés :\n\n"))
                             + errors.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------- CSV report

std::optional<QString> NetworkWindow::_write_csv(const QString &path) const
{
    // The titles and the fields below are matched by position alone: a column added to one must be
    // added to the other at the same place.
    QStringList lines;
    lines << QStringList{QStringLiteral("IP"), QStringLiteral("S/N"), QStringLiteral("Description"),
                         QStringLiteral("ID BACnet (DOI)"), QStringLiteral("ID BACnet régulateur maître"),
                         QStringLiteral("MAC ETH"), QStringLiteral("MAC BLE"), QStringLiteral("FW Regul"),
                         QStringLiteral("FW BLE"), QStringLiteral("Derniere MaJ")}
                 .join(QLatin1Char(';'));
    for (const ScannedDevice &d : _devices) {
        QStringList f{d.ip, d.sn, d.desc, export_id_text(d.bn_slave), export_id_text(d.bn_master), d.mac_eth,
                      d.mac_ble, d.fw_regul, d.fw_ble, d.fw_date};
        for (QString &s : f)
            s = csv_field(s);
        lines << f.join(QLatin1Char(';'));
    }
    QString all;
    // The CRLF ends each line, the last one included.
    for (const QString &l : lines)
        all += l + QStringLiteral("\r\n");
    // Hands back the reason of a failure, or nothing once the file is written, which is what
    // `tell_export_outcome` expects.
    return write_file_safely(path, all.toUtf8());
}

void NetworkWindow::_on_report_clicked()
{
    if (_devices.isEmpty())
        return;
    const QString path = _ask_save_name(QStringLiteral("Enregistrer le rapport"),
                                        QStringLiteral("orvela3_report_%1.csv").arg(stamp_for_file()),
                                        QStringLiteral("Fichier CSV (*.csv);;Tous les fichiers (*.*)"));
    // An empty path means that no name was chosen, and no message is shown.
    if (path.isEmpty())
        return;
    constexpr ExportTexts texts{"Écriture rapport CSV échouée : %1", "Impossible d'écrire le rapport :\n%1",
                                "Export rapport", "Rapport écrit dans :\n%1"};
    tell_export_outcome(this, texts, path, _write_csv(path));
}

// ---------------------------------------------------------------- PDF of the architecture

namespace {

// The tops of the horizontal bands, each at most band_h high, that cut the
// drawing between the rectangles in `keep` rather than through one of them.
QList<int> band_tops(const QList<QRect> &keep, int height, int band_h)
{
    QList<int> tops{0};
    // A drawing that fits in one band gives the single top 0. The end of the drawing is not in the
    // result; the caller adds it.
    while (tops.last() + band_h < height) {
        const int top = tops.last();
        int end = top + band_h;
        // A box that starts inside the band and reaches its end pulls the cut to 4 above the box.
        // With a band of 400 and a box from 380 to 430, the cut moves from 400 to 376. A box that
        // starts at the top of the band is left out, as no cut above it would help.
        for (const QRect &r : keep)
            if (r.top() > top && r.top() < end && r.bottom() >= end)
                end = std::min(end, r.top() - 4);
        // A box starting less than 4 below the top would put the cut at or above that top. One
        // unit of progress at least keeps the loop from running forever.
        tops.append(std::max(end, top + 1));
    }
    return tops;
}

}  // namespace

std::optional<QString> NetworkWindow::_write_pdf(const QString &path)
{
    // Recorded at screen resolution, then replayed scaled, so that the texts
    // keep their place inside the boxes; one picture per page, holding only
    // that page's boxes.
    const auto record = [this](int top, int bottom) {
        auto picture = std::make_unique<QPicture>();
        // The recording ends when this painter is destroyed on return, so the picture is complete
        // when the caller replays it.
        QPainter rec(picture.get());
        _topology->paint_to(rec, top, bottom);
        return picture;
    };
    // At least 1, since both sizes are divisors in the fit below.
    const int w = std::max(1, _topology->width());
    const int h = std::max(1, _topology->height());

    // Made in memory, then written whole: a failed write keeps the old file.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    QPdfWriter writer(&pdf);
    writer.setResolution(150);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                     QPageLayout::Millimeter));
    writer.setTitle(QStringLiteral("ORVELA3 — Architecture réseau"));
    writer.setCreator(QStringLiteral("ORVELA3 BenchKit"));
    // Declared after the writer and the buffer, hence destroyed before them: an early return ends
    // the painting while its device still exists.
    QPainter p;
    if (!p.begin(&writer))
        return QStringLiteral("ouverture du fichier impossible");
    const int page_w = writer.width();
    const int page_h = writer.height();
    // The top 70 units of each page hold the title, the date and the line; the drawing gets the
    // rest.
    const int body_h = page_h - 70;

    // A picture replays itself already scaled from its resolution to the
    // device's: the scale given to the painter is what remains of the fit.
    const double replay = double(writer.logicalDpiY()) / QPicture().logicalDpiY();
    const double fit = std::min(double(page_w) / w, double(body_h) / h);
    // A tall architecture is not shrunk below half its size on screen: it
    // goes on over more pages, each cut between two boxes.
    const double scale = std::min(double(page_w) / w, std::max(fit, replay / 2));
    QList<QRect> keep;
    for (const _NetworkTopologyWidget::Node &n : _topology->_nodes)
        keep << n.rect;
    for (const _NetworkTopologyWidget::Group &g : _topology->_groups)
        keep << QRect(g.rect.left(), g.rect.top(), g.rect.width(), 20);
    // The body height is converted to units of the drawing, in which the boxes are given.
    QList<int> tops = band_tops(keep, h, std::max(1, int(body_h / scale)));
    // Closes the last band, so page i runs from entry i to entry i + 1 and there is one page fewer
    // than entries.
    tops << h;

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    for (int page = 0; page + 1 < tops.size(); ++page) {
        // The first page exists as soon as the painter has begun; a new one is asked for from the
        // second on.
        if (page > 0 && !writer.newPage())
            return QStringLiteral("nouvelle page impossible");
        QFont title(QStringLiteral("Segoe UI"));
        title.setPointSize(14);
        title.setBold(true);
        p.setFont(title);
        p.setPen(QColor(C_HG_DEEPER));
        p.drawText(QRect(0, 0, page_w, 28), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("ORVELA3 — Architecture réseau BACnet"));
        QFont sub(QStringLiteral("Segoe UI"));
        sub.setPointSize(9);
        p.setFont(sub);
        p.setPen(QColor(C_SUBTLE));
        p.drawText(QRect(0, 28, page_w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Généré le %1  ·  %2 contrôleur(s)").arg(stamp).arg(_devices.size()));
        p.setPen(QPen(QColor(C_ECO_LIGHT), 1));
        p.drawLine(0, 64, page_w, 64);

        const int top = tops[page];
        const int bottom = tops[page + 1];
        // The heading is drawn in page units and the drawing in its own; the restore below brings
        // the page units back, without the clip, for the next heading.
        p.save();
        p.translate((page_w - w * scale) / 2.0, 70);
        p.scale(scale, scale);
        // Brings the top of this band to the top of the body. It follows the scale, so it is in
        // units of the drawing.
        p.translate(0, -top);
        // Cuts off the parts of boxes and lines that belong to the neighbouring pages. It must be
        // set before the next scale, while the units are still those of the drawing.
        p.setClipRect(QRect(0, top, w, bottom - top));
        // Takes away the enlargement the picture applies itself; otherwise the drawing would be
        // scaled twice.
        p.scale(1 / replay, 1 / replay);
        // The last page takes whatever starts at its top or below.
        const auto picture = record(top, page + 2 < tops.size() ? bottom : std::numeric_limits<int>::max());
        p.drawPicture(0, 0, *picture);
        p.restore();
    }
    // The painter has to end before the buffer is read, since the closing part of the PDF is
    // written at that moment.
    if (!p.end() || pdf.data().isEmpty())
        return QStringLiteral("écriture du fichier impossible");
    return write_file_safely(path, pdf.data());
}

void NetworkWindow::_on_export_pdf_clicked()
{
    if (_devices.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Export PDF"), QStringLiteral("Aucun appareil à exporter."));
        return;
    }
    // The drawing may be out of date, as edits refresh it only while it is shown. It comes before
    // the size test, which must see the new size.
    _refresh_topology();
    if (_topology->width() <= 0 || _topology->height() <= 0) {
        QMessageBox::warning(this, QStringLiteral("Export PDF"), QStringLiteral("Vue Architecture indisponible."));
        return;
    }
    QString path = _ask_save_name(QStringLiteral("Exporter l'architecture en PDF"),
                                  QStringLiteral("orvela3_architecture_%1.pdf").arg(stamp_for_file()),
                                  QStringLiteral("Fichier PDF (*.pdf);;Tous les fichiers (*.*)"));
    if (path.isEmpty())
        return;
    // The suffix is added when the chosen name lacks it, whatever its case: "plan" becomes
    // "plan.pdf" and "plan.PDF" stays.
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    std::optional<QString> error;
    // An exception while drawing or writing becomes a reason like those `_write_pdf` returns, so
    // both end in the same message and log entry.
    try {
        error = _write_pdf(path);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    constexpr ExportTexts texts{"Export PDF de l'architecture échoué : %1", "Impossible d'exporter le PDF :\n%1",
                                "Export PDF", "Architecture exportée :\n%1"};
    tell_export_outcome(this, texts, path, error);
}
