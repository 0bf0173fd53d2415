/*
 * Reads event records from a controller, shows them in a table with type filters and exports them
 * to CSV. events_window_read gets the announced count, has read_records fetch the records one at a
 * time, and packs the outcome into a map that events_apply_read unpacks into the tab. Inside the
 * tab, _events is the full history and the table only a view of it, rebuilt whenever a filter box
 * changes. Applying a read needs its order kept: clear() first for a full read, then
 * append_event() for the records, then mark_loaded(), which picks the page from what was added.
 */
#include "control/qt_events.h"
#include "control/tab_host.h"
#include "shell/qt_tab_read.h"

#include "link/app_constants.h"
#include "link/dvk_driver.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_styles.h"
#include "link/safe_file_write.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDateTime>
#include "shell/qt_file_dialog.h"
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

QString button_style(const QString &bg, const QString &hover)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                          " padding: 6px 16px; font-weight: 700; font-size: 12px; }"
                          " QPushButton:hover { background: %2; }")
        .arg(bg, hover);
}

QLabel *centred_page_text(const QString &text, QWidget *parent)
{
    auto *lbl = new QLabel(text, parent);
    lbl->setTextFormat(Qt::PlainText);
    lbl->setAlignment(Qt::AlignCenter);
    lbl->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(colors::subtle.name()));
    return lbl;
}

// Plain text keeps a file path or error text from being interpreted as markup. The call blocks
// until the box is closed.
void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Quotes a field only when it holds the separator, a quote or a line break, and doubles the inner
// quotes: a;b"c becomes "a;b""c", while plain text passes unchanged.
QString csv_field(const QString &field)
{
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\r'))
        && !field.contains(QLatin1Char('\n')))
        return field;
    QString quoted = field;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Joins the fields with semicolons as UTF-8 and ends the line with CR LF. The separator must stay
// the same character that csv_field looks for, or fields containing it would split.
void append_csv_line(QByteArray &out, std::initializer_list<QString> fields)
{
    bool first = true;
    for (const QString &f : fields) {
        if (!first)
            out += ';';
        first = false;
        out += csv_field(f).toUtf8();
    }
    out += "\r\n";
}

}  // namespace

EvenementsTab::EvenementsTab(QWidget *parent) : ControlTab(parent)
{
    _save_file_name = [](QWidget *p, const QString &caption, const QString &dir, const QString &filter) {
        return ask_save_file_name(p, caption, dir, filter);
    };

    auto *outer = new QVBoxLayout(this);

    // Bar
    auto *bar = new QHBoxLayout();
    _btn_export = new QPushButton(QStringLiteral("⬇️ Export CSV"), this);
    _btn_export->setStyleSheet(button_style(colors::success.name(), QStringLiteral("#1e8449")));
    bar->addWidget(_btn_export);
    bar->addStretch(1);
    auto *filters_lbl = new QLabel(QStringLiteral("Filtres :"), this);
    filters_lbl->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colors::subtle.name()));
    bar->addWidget(filters_lbl);
    _filter_row = new QHBoxLayout();
    _filter_row->setSpacing(8);
    bar->addLayout(_filter_row);
    bar->addSpacing(12);
    _btn_new = new QPushButton(QStringLiteral("🔄 Lire nouveaux"), this);
    _btn_new->setProperty("role", QStringLiteral("refresh"));
    // Stays hidden until a read has finished or a record has been shown; clear() hides it again.
    _btn_new->hide();
    bar->addWidget(_btn_new);
    _btn_all = new QPushButton(QStringLiteral("🔄🔄 Lire tous"), this);
    _btn_all->setStyleSheet(button_style(colors::hg_blue.name(), colors::hg_dark.name()));
    bar->addWidget(_btn_all);
    _btn_clear = new QPushButton(QStringLiteral("🗑️ Effacer"), this);
    _btn_clear->setStyleSheet(button_style(colors::error.name(), QStringLiteral("#c0392b")));
    bar->addWidget(_btn_clear);
    outer->addLayout(bar);

    for (QPushButton *b : {_btn_export, _btn_new, _btn_all, _btn_clear})
        b->setCursor(Qt::PointingHandCursor);

    // These three buttons only forward a signal. Pressing the clear button does not empty the
    // table by itself; that happens when clear() is called.
    connect(_btn_new, &QPushButton::clicked, this, &ControlTab::refresh_requested);
    connect(_btn_all, &QPushButton::clicked, this, &ControlTab::refresh_all_requested);
    connect(_btn_clear, &QPushButton::clicked, this, &ControlTab::clear_requested);
    connect(_btn_export, &QPushButton::clicked, this, &EvenementsTab::_export_csv);

    _unread_lbl = new QLabel(this);
    _unread_lbl->setTextFormat(Qt::PlainText);
    _unread_lbl->setWordWrap(true);
    _unread_lbl->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colors::warn.name()));
    _unread_lbl->hide();
    outer->addWidget(_unread_lbl);

    // Pages
    _stack = new QStackedWidget(this);
    // The pages must be added in the order of the Page enum, because its values are used directly
    // as stack indexes.
    _stack->addWidget(centred_page_text(QStringLiteral("📋  Aucun événement chargé.\n\n"
                                                       "Cliquez sur « 🔄🔄 Lire tous »\n"
                                                       "pour interroger le contrôleur."),
                                        _stack));

    _table = new QTableWidget(0, 4, _stack);
    _table->setHorizontalHeaderLabels({QStringLiteral("Date / Heure"), QStringLiteral("Type"),
                                       QStringLiteral("Description"), QString()});
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setAlternatingRowColors(true);
    _table->verticalHeader()->setVisible(false);
    QHeaderView *hdr = _table->horizontalHeader();
    hdr->setSectionResizeMode(0, QHeaderView::Fixed);
    hdr->setSectionResizeMode(1, QHeaderView::Fixed);
    hdr->setSectionResizeMode(2, QHeaderView::Stretch);
    hdr->setSectionResizeMode(3, QHeaderView::Fixed);
    _table->setColumnWidth(0, 160);
    _table->setColumnWidth(1, 90);
    _table->setColumnWidth(3, 60);
    // No item padding: the global one holds only on the tinted rows (they have a
    // background of their own), which then stand out of line; and the fixed date
    // column has room for the whole date only without it.
    _table->setStyleSheet(QStringLiteral("QTableWidget { alternate-background-color: #f4f8fc; background: white; }"
                                         " QTableWidget::item { padding: 0px; }"
                                         " QTableWidget::item:selected { background: %1; color: %2; }"
                                         " QHeaderView::section { background: %3; color: %4; font-weight: 700;"
                                         " border: none; padding: 4px; }")
                              .arg(colors::eco_light.name(), colors::hg_deeper.name(), colors::eco_pale.name(), colors::hg_blue.name()));
    _stack->addWidget(_table);

    _stack->addWidget(centred_page_text(QStringLiteral("✓  Aucun événement enregistré\nsur le contrôleur."), _stack));
    _stack->setCurrentIndex(PAGE_NOT_READ);
    outer->addWidget(_stack, 1);

    // Creates the usual boxes up front so that they come first and in a fixed order; other types
    // get theirs when a first record brings them. This needs _filter_row to exist already.
    for (const char *type : {"Information", "Warning", "Error"})
        _ensure_filter(QString::fromLatin1(type));
}

int EvenementsTab::current_page() const { return _stack->currentIndex(); }

QCheckBox *EvenementsTab::filter_box(const QString &type) const
{
    for (const auto &[t, box] : _filters)
        if (t == type)
            return box;
    return nullptr;
}

QStringList EvenementsTab::filter_types() const
{
    QStringList out;
    for (const auto &entry : _filters)
        out << entry.first;
    return out;
}

void EvenementsTab::_ensure_filter(const QString &type)
{
    // A type gets one box at most. An empty type gets none, so its records cannot be filtered out.
    if (type.isEmpty() || filter_box(type))
        return;
    // A '&' in a button text would be taken as a shortcut marker.
    QString shown = type;
    shown.replace(QStringLiteral("&"), QStringLiteral("&&"));
    auto *box = new QCheckBox(shown, this);
    // Checked before the signal is connected, so that making a box does not trigger a rebuild of
    // the table.
    box->setChecked(true);
    _filter_row->addWidget(box);
    // The key is the type as received, not the escaped text on the box, since lookups compare it
    // with the type of the records.
    _filters.emplace_back(type, box);
    connect(box, &QCheckBox::toggled, this, &EvenementsTab::_apply_filters);
}

bool EvenementsTab::_is_shown(const QString &type) const
{
    QCheckBox *box = filter_box(type);
    // A type without a box counts as shown.
    return !box || box->isChecked();
}

// Puts the record on top, so callers must pass records oldest first to get the newest in the first
// row. The colour follows the record's tag, not its type text; an unknown tag keeps the normal
// text colour.
void EvenementsTab::_insert_row(const EventRecord &record)
{
    QColor color = colors::text;
    bool bold = false;
    if (record.tag == QLatin1String("INFO")) {
        color = colors::accent;
    } else if (record.tag == QLatin1String("WARNING")) {
        color = colors::warn;
    } else if (record.tag == QLatin1String("ERROR")) {
        color = colors::error;
        bold = true;
    }
    _table->insertRow(0);
    const QString texts[] = {record.date_time, record.type_text, record.description};
    // Only the first three of the four columns get an item; the last one has no header text and
    // stays blank.
    for (int col = 0; col < 3; ++col) {
        auto *item = new QTableWidgetItem(texts[col]);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setForeground(QBrush(color));
        if (bold) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
        _table->setItem(0, col, item);
    }
}

void EvenementsTab::append_event(const QString &date, const QString &type, const QString &description,
                                 const QString &level)
{
    // Stored before the filter is consulted, so that a hidden record is still exported and
    // reappears when its box is checked again. While hidden, it changes neither the page nor the
    // buttons.
    _events.push_back(EventRecord{date, type, description, level});
    _ensure_filter(type);
    if (!_is_shown(type))
        return;
    _stack->setCurrentIndex(PAGE_TABLE);
    _btn_new->show();
    _insert_row(_events.back());
    _table->scrollToTop();
}

void EvenementsTab::_apply_filters()
{
    // Rebuilds the view from nothing, walking the history oldest first because each insertion goes
    // on top.
    _table->setRowCount(0);
    for (const EventRecord &record : _events)
        if (_is_shown(record.type_text))
            _insert_row(record);
    // With records held, the table page stays even if the filters hide them all. With none, the
    // current page is kept, be it "not read" or "empty".
    if (!_events.empty())
        _stack->setCurrentIndex(PAGE_TABLE);
}

void EvenementsTab::clear()
{
    _table->setRowCount(0);
    _events.clear();
    for (const auto &entry : _filters) {
        // Without the blocker, each box checked again would emit toggled and run _apply_filters.
        // The boxes themselves survive a clear, including those added for other types.
        const QSignalBlocker block(entry.second);
        entry.second->setChecked(true);
    }
    _stack->setCurrentIndex(PAGE_NOT_READ);
    _btn_new->hide();
    _unread_lbl->hide();
}

void EvenementsTab::show_unread(int unread, int announced)
{
    // Zero or less hides the notice. Otherwise the wording follows the number: 1 takes the
    // singular text, while 3 out of 120 reads "3 événements sur 120".
    if (unread <= 0) {
        _unread_lbl->hide();
        return;
    }
    const QString total = QString::number(announced);
    _unread_lbl->setText(unread == 1 ? QStringLiteral("⚠️ 1 événement sur %1 n'a pas pu être lu"
                                                      " (réponse absente ou altérée).")
                                           .arg(total)
                                     : QStringLiteral("⚠️ %1 événements sur %2 n'ont pas pu être lus"
                                                      " (réponse absente ou altérée).")
                                           .arg(QString::number(unread), total));
    _unread_lbl->show();
}

void EvenementsTab::mark_loaded()
{
    // "Nothing recorded" only when nothing is held: records hidden by the
    // filters keep the table page, as filtering does.
    if (_table->rowCount() == 0)
        _stack->setCurrentIndex(_events.empty() ? PAGE_EMPTY : PAGE_TABLE);
    // Shown even when the read brought no record, so that new ones can be asked for afterwards.
    _btn_new->show();
}

QByteArray EvenementsTab::csv_bytes() const
{
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding and show accented
    // letters correctly.
    QByteArray out("\xEF\xBB\xBF");
    append_csv_line(out, {QStringLiteral("Date / Heure"), QStringLiteral("Type"), QStringLiteral("Description"),
                          QStringLiteral("Niveau")});
    // Walks the history backwards to write the newest first, as in the table, but ignores the
    // filters: hidden records are written too.
    for (auto it = _events.rbegin(); it != _events.rend(); ++it)
        append_csv_line(out, {it->date_time, it->type_text, it->description, it->tag});
    return out;
}

void EvenementsTab::_export_csv()
{
    if (_events.empty()) {
        message(this, QMessageBox::Information, QStringLiteral("Export CSV"),
                QStringLiteral("Aucun événement à exporter."));
        return;
    }
    // The time down to the second gives successive exports different default names.
    const QString default_name =
        QStringLiteral("evenements_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))
        + QStringLiteral(".csv");
    const QString path = _save_file_name ? _save_file_name(this, QStringLiteral("Exporter les événements (CSV)"),
                                                           default_name, QStringLiteral("Fichiers CSV (*.csv)"))
                                         : QString();
    // Covers a cancelled dialog as well as an unset file name function; both end the export
    // without a message.
    if (path.isEmpty())
        return;

    // Taken after the dialog has closed, together with the bytes: records may come or go while it
    // is open, and the number reported must match what is written.
    const int count = int(_events.size());
    const QByteArray bytes = csv_bytes();
    // A value here is the error text; no value means the file was written.
    if (const auto error = write_file_safely(path, bytes)) {
        message(this, QMessageBox::Critical, QStringLiteral("Export CSV"),
                QStringLiteral("Impossible d'écrire le fichier :\n") + *error);
        return;
    }
    message(this, QMessageBox::Information, QStringLiteral("Export CSV"),
            QString::number(count) + QStringLiteral(" événement(s) exporté(s) vers :\n") + path);
}

// ---------------------------------------------------------------- reading

QVariantList event_read::read_records(const DeviceJob &job, int count)
{
    // Whatever stops the read early, the records gathered so far are returned, so the caller must
    // compare their number with the count. Without a driver the list is empty.
    QVariantList records;
    const DvkDriver *dvk = job.dvk();
    if (!dvk)
        return records;
    const double tout = job.tout();
    PausedReadSlices slices(job, SLICE_S);
    int silent_in_row = 0;
    bool asked_again = false;
    // The loop header does not advance the place: that happens only once a record has come or its
    // second request has failed too.
    for (int place = 0; place < count;) {
        // Either call returning false ends the read. The wait spaces the requests, repeated ones
        // included.
        if (!slices.next() || !job.wait(PACING_S))
            break;
        const auto rec = dvk->read_events_data(tout);
        if (!rec) {
            // Counts failed requests, not places, and a record that arrives resets it. With a
            // limit of 5 and two requests per place, a controller gone silent is given up at the
            // first request for the third place.
            if (++silent_in_row >= SILENT_MAX)
                break;
            // Asked for once more: a request the controller never saw brings
            // this record; one whose reply was spoiled or late brings the next,
            // and the last place then stays empty, so the count of records
            // missing comes out right either way.
            if (!std::exchange(asked_again, true))
                continue;
        } else {
            silent_in_row = 0;
            records.append(QVariant(QStringList{rec->date_time, rec->type_text, rec->description, rec->tag}));
        }
        asked_again = false;
        // Example with 3 announced: the reply with the second record is spoiled, so the repeat
        // brings the third one in its place. The last place then fails twice, leaving 2 records
        // and 1 missing.
        ++place;
    }
    return records;
}

// ---------------------------------------------------------------- the window's read

using namespace tab_read;

namespace {
const QString EVENTS_ANNOUNCED = QStringLiteral("__events_announced__");
const QString EVENTS_UNREAD = QStringLiteral("__events_unread__");
}  // namespace

QVariantMap events_window_read(const QString &key, const DeviceJob &job)
{
    // The exact key "events" asks for the whole log with command value 1; any other key asks for
    // the new records with 2.
    const bool all = key == QLatin1String("events");
    const auto count = job.dvk()->write_events_command(all ? 1 : 2, job.tout());
    // No count means that the command got no usable answer, so no record is requested.
    if (!count)
        return no_response();
    QVariantMap out;
    out.insert(EVENTS_MODE, all ? QStringLiteral("all") : QStringLiteral("new"));
    const QVariantList records = event_read::read_records(job, int(*count));
    out.insert(EVENTS, records);
    out.insert(EVENTS_ANNOUNCED, int(*count));
    // Covers records given up one by one as well as those never asked for after an early stop: 120
    // announced and 117 read gives 3.
    out.insert(EVENTS_UNREAD, int(*count) - int(records.size()));
    return out;
}

void events_apply_read(TabHost &, ControlTab *tab, const QString &, const QVariantMap &data)
{
    EventLogTab *log = tab_as<EventLogTab>(tab);
    if (!log)
        return;
    // A full read replaces what is held, otherwise its records would appear twice. A read of new
    // ones adds to the list.
    if (data.value(EVENTS_MODE).toString() == QLatin1String("all"))
        log->clear();
    const QVariantList records = data.value(EVENTS).toList();
    for (const QVariant &r : records) {
        const QStringList f = r.toStringList();
        // The four strings must keep the order in which read_records wrote them: date and time,
        // type, description, level. An entry of another size is skipped.
        if (f.size() == 4)
            log->append_event(f[0], f[1], f[2], f[3]);
    }
    // Has to follow the appends, since it chooses between the table and the "nothing recorded"
    // page by what the tab now holds.
    log->mark_loaded();
    // A read of the new records leaves standing what an earlier read missed:
    // the controller does not offer those again as new.
    const int unread = data.value(EVENTS_UNREAD).toInt();
    // The notice is not part of the EventLogTab interface, so another kind of log tab gets its
    // records but no notice. For a read of new records, 2 missing replaces the notice, while 0
    // leaves the earlier one in place.
    auto *events_tab = dynamic_cast<EvenementsTab *>(tab);
    if (events_tab && (unread > 0 || data.value(EVENTS_MODE).toString() == QLatin1String("all")))
        events_tab->show_unread(unread, data.value(EVENTS_ANNOUNCED).toInt());
}
