/*
 * Compares several controllers in one matrix, one column per controller and one row per parameter,
 * calendar exception or schedule line, coloured by agreement with a file or between the
 * controllers. Rows and per-column sets are built once from the compare result; the tables are
 * filled from them, and the cell texts then serve for recolouring and for the CSV report. A
 * double-click opens an edit, which writes over a one-shot link and, when no reply comes, reads
 * the controller again before deciding what to show. A change found done puts the controller's
 * address on a pending list, and the store button empties that list one answered controller at a
 * time.
 */
#include "netconfig/net_config_matrix.h"
#include "netconfig/tool_log.h"

#include "configfile/config_texts.h"
#include "link/app_constants.h"
#include "link/dvk_driver.h"
#include "link/qt_dvk_pool.h"
#include "link/qt_logging.h"
#include "link/safe_file_write.h"
#include "link/tcp_driver.h"
#include "netconfig/net_config_styles.h"
#include "params/param_write_check.h"
#include "params/qt_param_dialogs.h"
#include "shell/qt_notifications.h"
#include "shell/qt_utils.h"
#include "timeprog/calendar_link.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include "shell/qt_file_dialog.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Background and text colours go in pairs: green for agreement, red for divergence, grey for a
// parameter the compare holds no value for on that controller.
const QColor AGREE_BG(0xD4, 0xED, 0xDA), AGREE_FG(0x15, 0x57, 0x24);
const QColor DIVERGE_BG(0xFC, 0xEB, 0xEB), DIVERGE_FG(0xA3, 0x2D, 0x2D);
const QColor NONE_BG(0xf2, 0xf2, 0xf2), NONE_FG(0x99, 0x99, 0x99);

// The two dashes are not interchangeable. The en dash marks a parameter cell without a value, and
// the recolouring and the duplicate check skip a cell by testing for that text. The em dash is for
// display only, for absent lines and empty descriptions.
const QString EN_DASH = QStringLiteral("–");
const QString EM_DASH = QStringLiteral("—");
const QString NOT_SAVED_TIP =
    QStringLiteral("Sauvegarde en flash (store_parameters) sur les contrôleurs modifiés via cette fenêtre.");
const QString NO_ANSWER = QStringLiteral("Pas de réponse du contrôleur.");
const QString LATE_TITLE = QStringLiteral("Réponse tardive");

// The heading becomes the key of a Section row, so section_of() and the first CSV column give back
// this same text. A kind without a heading gives an empty string.
QString row_kind_heading(DeviceDiffMatrixDialog::RowKind kind)
{
    switch (kind) {
    case DeviceDiffMatrixDialog::RowKind::Param: return QStringLiteral("PARAMÈTRES");
    case DeviceDiffMatrixDialog::RowKind::Calendar: return QStringLiteral("CALENDRIER");
    case DeviceDiffMatrixDialog::RowKind::Schedule: return QStringLiteral("PROGRAMME HORAIRE");
    default: return QString();
    }
}

// Enabled is the only flag: the cell can be neither selected nor edited in place, yet the table
// still reports double-clicks on it. The table that receives the item through setItem() owns it.
QTableWidgetItem *cell(const QString &text, Qt::Alignment align = Qt::AlignCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(int(align));
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

void paint(QTableWidgetItem *item, bool agree)
{
    item->setBackground(agree ? AGREE_BG : DIVERGE_BG);
    item->setForeground(agree ? AGREE_FG : DIVERGE_FG);
}

// Goes through a set, so a line held by both sides gives one row. For example {b, a} with {a, c}
// gives a, b, c. The sort is needed because a set has no stable order.
QStringList sorted_union(const QStringList &a, const QSet<QString> &extra)
{
    QSet<QString> all(a.begin(), a.end());
    all.unite(extra);
    QStringList out(all.begin(), all.end());
    std::sort(out.begin(), out.end(), [](const QString &x, const QString &y) { return x < y; });
    return out;
}

// Quotes a field only when it holds the separator, a quote or a line break, and doubles the quotes
// inside. For example a;"b" becomes "a;""b""", while plain text passes unchanged.
QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString t = text;
    t.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

QString plain(const QString &ip)
{
    return ip.isEmpty() ? QStringLiteral("?") : ip;
}

// The text a one-shot write reports for a failure other than silence.
QString failure_text(const std::exception_ptr &e, const QString &log_line)
{
    // Rethrowing lets the handlers sort the failure by type, so the pointer must not be null. The
    // connection failure has its own handler first and gives a fixed text without a log entry; the
    // other failures are logged with log_line.
    try {
        std::rethrow_exception(e);
    } catch (const DvkConnectionError &) {
        return QStringLiteral("Connexion TCP impossible.");
    } catch (const std::exception &ex) {
        tool_log().exception(log_line, ex);
        return QString::fromUtf8(ex.what());
    } catch (...) {
        tool_log().exception(log_line);
        return QStringLiteral("Erreur inconnue");
    }
}

// Runs a nested event loop until the user answers. The callers leave their BlockingWrite scope
// before calling it, so the box opens with the normal cursor and its own clicks are not dropped.
void tell(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
          const QString &informative)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    // After the informative text, so that it is plain too.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A one-shot link for the writes of one edit. Once an exchange has gone
// unanswered it is opened afresh before anything else is sent: the late
// reply, if it still comes, lands on the closed connection and can never
// pass for the answer to a later request.
class WriteLink
{
public:
    // A link that cannot be opened throws, so a WriteLink that exists has been connected at least
    // once. The destructor does not run after that throw; the members release the transport
    // themselves.
    WriteLink(const QString &ip, int port, double timeout) : _ip(ip), _port(port), _timeout(timeout)
    {
        if (!open())
            throw DvkConnectionError(
                QStringLiteral("Connexion TCP impossible sur %1:%2").arg(ip).arg(port).toStdString());
    }
    ~WriteLink() { close(); }
    WriteLink(const WriteLink &) = delete;
    WriteLink &operator=(const WriteLink &) = delete;

    // The driver is destroyed and made again by reopen(), so the reference must not be kept across
    // that call. Ask for it again before each exchange, as write_word_checked() does.
    const DvkDriver &dvk() const { return *_dvk; }
    // False when the controller cannot be reached again; exchanges then give nothing.
    bool reopen()
    {
        close();
        return open();
    }

private:
    // Each opening makes a new transport rather than connecting the old one again. The driver is
    // set before the connection is tried, so dvk() has an object to return even when connect()
    // fails.
    bool open()
    {
        _transport = std::make_shared<TcpDriver>(_timeout);
        _dvk.emplace(_transport);
        return _transport->connect(_ip, _port);
    }
    // The driver goes first because it shares the transport. An exception from disconnect() is
    // logged and kept inside: this also runs from the destructor, where letting it out would end
    // the program. With no transport left there is nothing to do.
    void close()
    {
        _dvk.reset();
        if (!_transport)
            return;
        try {
            _transport->disconnect();
        } catch (...) {
            tool_log().exception(QStringLiteral("Déconnexion TCP échouée (ip=%1)").arg(_ip));
        }
        _transport.reset();
    }

    QString _ip;
    int _port;
    double _timeout;
    // Shared with the driver in _dvk. Being declared before it, the transport pointer is destroyed
    // after the driver.
    std::shared_ptr<TcpDriver> _transport;
    std::optional<DvkDriver> _dvk;
};

// What is known of a write once the reply came or the wait ended. A failure thrown on the way is
// none of these: the callers carry it as an error text and look at that text before the outcome.
enum class WriteOutcome
{
    Answered,  // the reply came in time
    Late,      // no reply in time, but the controller holds what was written
    NotTaken,  // no reply, and the controller holds something else
    Unknown,   // no reply, and nothing could be read again
};

// The outcome of one word write with the value behind it. As write_word_checked() fills it, held
// is empty only with Unknown, which is why the callers read *held after Late or NotTaken without
// testing it.
struct CheckedWord
{
    WriteOutcome outcome = WriteOutcome::Unknown;
    std::optional<quint16> held;  // the word the controller holds (read again unless answered)

    bool written() const { return outcome == WriteOutcome::Answered || outcome == WriteOutcome::Late; }
};

// Writes one parameter word; without a reply in time, reads it again on a
// fresh connection.
CheckedWord write_word_checked(WriteLink &link, int conn, int value, double timeout,
                               const std::function<void()> &after_silence)
{
    // Cut to 16 bits so that it can be compared with the word read back. A negative value takes
    // its two's complement form: -1 becomes 65535, and reading 65535 then counts as the value
    // written.
    const quint16 word = quint16(value & 0xFFFF);
    if (link.dvk().write_parameter(conn, value, timeout))
        return {WriteOutcome::Answered, word};
    if (after_silence)
        after_silence();
    // Starts as Unknown with no held value, and is returned that way when the link cannot be
    // opened again or the read gives nothing. Silence alone therefore does not report a write as
    // refused.
    CheckedWord out;
    if (!link.reopen())
        return out;
    // Read only after the link was reopened. On the old connection the late reply to the write
    // could be taken for the value read, and the comparison below would judge the wrong word.
    out.held = link.dvk().read_parameter(conn, readback_timeout(timeout));
    if (out.held)
        out.outcome = *out.held == word ? WriteOutcome::Late : WriteOutcome::NotTaken;
    return out;
}

// The lines of the controller's calendar, or nothing when the read missed some.
std::optional<QSet<QString>> calendar_lines(const DvkDriver &d, double timeout)
{
    // An incomplete list must not be used: a line missing from it would look like an exception
    // that was not added, and adding it again could make two. The lines are formatted by
    // _fmt_exception(), the same text as the row keys built from the raw records, so membership is
    // a plain string comparison.
    const CalendarReadResult r = read_calendar(d, timeout);
    if (!r.count_answered || !r.gaps().empty())
        return std::nullopt;
    QSet<QString> out;
    for (const CalendarExceptionRecord &e : r.exceptions)
        out.insert(_fmt_exception(e));
    return out;
}

// Swallows the clicks and keys bound for the widgets of one window, and
// keeps the matrix alive while it is still working: a deletion asked for
// meanwhile (a new compare result) is held back.
class InputDrop : public QObject
{
public:
    // The window is the top-level one around the matrix, which is the host window when the matrix
    // is embedded. It is held by a QPointer because events handled while the filter is active
    // could delete it.
    explicit InputDrop(QWidget *matrix) : _matrix(matrix), _window(matrix->window()) {}
    bool deletion_held() const { return _deletion_held; }

private:
    // Installed on the application, so it sees the events of all objects on the GUI thread;
    // returning true stops an event. Input is stopped only for the matrix's window and the widgets
    // inside it. Input for other windows, and for objects that are not widgets, goes through.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel: {
            auto *w = qobject_cast<QWidget *>(watched);
            return w && _window && (w == _window || _window->isAncestorOf(w));
        }
        case QEvent::DeferredDelete:
            if (watched != _matrix)
                return false;
            // Swallowing the event cancels this deletion altogether, so it is only noted here;
            // BlockingWrite asks for it again once the filter is gone.
            _deletion_held = true;
            return true;
        default:
            return false;
        }
    }

    QWidget *_matrix;
    QPointer<QWidget> _window;
    bool _deletion_held = false;
};

// A write that blocks the event loop, under the busy cursor. What the user
// clicked or typed meanwhile waits in the queue, aimed at values the write
// was changing: it is dropped when the write ends.
struct BlockingWrite
{
    // Give it a scope that holds only the exchange. The end of that scope drops the waiting input
    // and restores the cursor, and this must happen before a message box opens.
    explicit BlockingWrite(QWidget *matrix) : matrix(matrix) { busy_cursor(); }
    ~BlockingWrite()
    {
        // The filter must be in place before processEvents() delivers the waiting input, and stays
        // only for that one pass. Input arriving later is handled as usual.
        InputDrop drop(matrix);
        qApp->installEventFilter(&drop);
        QCoreApplication::processEvents();
        // Removed before deleteLater() is called again, or the new request would be swallowed as
        // well. Qt runs such a deletion when control is back in the loop that was current at the
        // call, so a message box opened afterwards by the same handler does not destroy the matrix
        // under it.
        qApp->removeEventFilter(&drop);
        // Once the caller has returned to the event loop.
        if (drop.deletion_held())
            matrix->deleteLater();
        idle_cursor();
    }
    BlockingWrite(const BlockingWrite &) = delete;
    BlockingWrite &operator=(const BlockingWrite &) = delete;

    QWidget *matrix;
};

}  // namespace

// ---------------------------------------------------------------- IP dialog

_IpEditDialog::_IpEditDialog(const QString &pair_name, const QString &ip, const QString &title,
                             const QString &current, QWidget *parent)
    : QDialog(parent)
{
    // The dialog starts with the address shown in the cell and stays open until that field parses
    // or the user cancels. It writes nothing itself: the caller reads octets after an accepted
    // exec().
    setWindowTitle(QStringLiteral("Modifier ") + pair_name + QStringLiteral(" — ") + ip);
    setModal(true);
    setFixedWidth(360);
    auto *l = new QVBoxLayout(this);
    auto *t = new QLabel(title, this);
    // The title is shown as plain text, so characters such as < or & in it appear as they are
    // instead of being read as markup.
    t->setTextFormat(Qt::PlainText);
    t->setWordWrap(true);
    t->setStyleSheet(QStringLiteral("font-weight: bold;"));
    l->addWidget(t);
    _field = new QLineEdit(current, this);
    _field->setPlaceholderText(QStringLiteral("A.B.C.D  (ex: 192.168.1.10)"));
    _field->setAlignment(Qt::AlignCenter);
    l->addWidget(_field);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("❌ Annuler"), this);
    // Push buttons in a dialog are auto-default, so a focused Cancel would take over the Return
    // key. With this off, Return stays with the confirm button.
    cancel->setAutoDefault(false);
    _ok = new QPushButton(QStringLiteral("✅ Valider"), this);
    _ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(_ok);
    l->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Return in the field reaches the default button through the dialog:
    // binding returnPressed as well would check the address twice.
    connect(_ok, &QPushButton::clicked, this, &_IpEditDialog::_on_validate);
}

std::variant<std::array<int, 4>, QString> _IpEditDialog::parse(const QString &text)
{
    const QStringList pieces = text.trimmed().split(QLatin1Char('.'));
    if (pieces.size() != 4)
        return QStringLiteral("Format attendu : A.B.C.D  (ex: 192.168.1.10)");
    // The pattern settles the form of a piece and the conversion settles its value. "-1" matches
    // the pattern and fails the range, while a run of digits too long for 64 bits matches too and
    // is refused through ok.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const qint64 v = pieces[i].trimmed().toLongLong(&ok);
        if (!number.match(pieces[i]).hasMatch() || !ok || v < 0 || v > 255)
            return QStringLiteral("Chaque octet doit être entre 0 et 255.");
        out[size_t(i)] = int(v);
    }
    return out;
}

// octets is set here only, after a successful parse and just before accept(), so an accepted
// dialog holds a full address. On an error the dialog stays open and octets is left as it was.
void _IpEditDialog::_on_validate()
{
    const auto parsed = parse(_field->text());
    if (const auto *error = std::get_if<QString>(&parsed)) {
        param_warning(this, QStringLiteral("Erreur"), *error);
        // Back on the address, ready to be typed over, not on the button clicked.
        _field->setFocus(Qt::OtherFocusReason);
        _field->selectAll();
        return;
    }
    octets = std::get<std::array<int, 4>>(parsed);
    accept();
}

// ---------------------------------------------------------------- matrix

DeviceDiffMatrixDialog::DeviceDiffMatrixDialog(const QList<ToolDeviceEntry> &entries, QWidget *parent, bool as_widget)
    : QDialog(parent)
{
    // Controllers without compared parameters are left out. From here on an index in _entries is a
    // column of the right table and also the index in _params_by_column, _cal_sets and
    // _sched_sets, so the four must keep the same order and length.
    for (const ToolDeviceEntry &e : entries)
        if (!e.all_params.isEmpty())
            _entries << e;
    // The first kept entry decides the mode for the whole matrix; without a flag it counts as a
    // comparison with a file.
    if (!_entries.isEmpty())
        _ref_mode = _entries.first().has_ref.value_or(true);
    // The order matters: the tables are sized from _rows, the cells need the tables, and the
    // pending state needs the banner and the store button.
    _build_rows();
    _build_ui(as_widget);
    _fill_cells();
    _update_pending_ui();
}

// Prepares everything the tables are filled from: the file's values, one lookup per controller,
// the raw exceptions and the row list. An exception added later changes the sets, but the rows
// stay as built here.
void DeviceDiffMatrixDialog::_build_rows()
{
    QStringList names;
    if (!_entries.isEmpty()) {
        const ToolDeviceEntry &first = _entries.first();
        for (const ParamCompareRow &r : first.all_params)
            _ref_values.insert(r.name, r.reference);
        if (_ref_mode) {
            for (const ParamCompareRow &r : first.all_params)
                if (!names.contains(r.name))
                    names << r.name;
        } else {
            // Between controllers the rows are the union of the names in order of first
            // appearance: with P1, P2 on one and P2, P3 on the next, the rows are P1, P2, P3. In
            // reference mode the first entry alone gives P1, P2.
            for (const ToolDeviceEntry &e : _entries)
                for (const ParamCompareRow &r : e.all_params)
                    if (!names.contains(r.name))
                        names << r.name;
        }
        // The file's side of the calendar and of the schedule is taken from the first entry and
        // serves for the whole matrix.
        if (first.cal_diffs)
            _cal_ref_set = QSet<QString>(first.cal_diffs->file.begin(), first.cal_diffs->file.end());
        if (first.sched_diffs)
            _sched_ref_set = QSet<QString>(first.sched_diffs->file.begin(), first.sched_diffs->file.end());
    }
    QSet<QString> cal_all, sched_all;
    for (const ToolDeviceEntry &e : _entries) {
        // When a name occurs twice for one controller, the first row is the one kept and
        // displayed.
        QHash<QString, ParamCompareRow> by_name;
        for (const ParamCompareRow &r : e.all_params)
            if (!by_name.contains(r.name))
                by_name.insert(r.name, r);
        _params_by_column << by_name;
        // Both sets are appended below even when the controller has no calendar or schedule
        // result. An empty set keeps the column indexes aligned, and its lines then show as
        // absent.
        QSet<QString> cal, sched;
        if (e.cal_diffs) {
            cal = QSet<QString>(e.cal_diffs->device.begin(), e.cal_diffs->device.end());
            // Keeps the raw record behind each displayed line, from the controllers and from the
            // file, because _add_exception() needs the separate fields and cannot get them from
            // the text. Records from all columns go into one table, so an exception seen on one
            // controller can be added to another. The first record of a line is kept.
            for (const auto &raw : e.cal_diffs->device_raw)
                if (!_cal_line_to_dict.contains(_fmt_exception(raw)))
                    _cal_line_to_dict.insert(_fmt_exception(raw), raw);
            for (const auto &raw : e.cal_diffs->file_raw)
                if (!_cal_line_to_dict.contains(_fmt_exception(raw)))
                    _cal_line_to_dict.insert(_fmt_exception(raw), raw);
        }
        if (e.sched_diffs)
            sched = QSet<QString>(e.sched_diffs->device.begin(), e.sched_diffs->device.end());
        cal_all.unite(cal);
        sched_all.unite(sched);
        _cal_sets << cal;
        _sched_sets << sched;
    }

    if (!names.isEmpty()) {
        _rows.push_back({RowKind::Section, row_kind_heading(RowKind::Param)});
        for (const QString &n : names)
            _rows.push_back({RowKind::Param, n});
    }
    // The calendar section exists only when the first entry has a calendar result. Its rows are
    // the file's lines plus the lines of all controllers, so an exception held by a single
    // controller still gets a row.
    if (!_entries.isEmpty() && _entries.first().cal_diffs) {
        _rows.push_back({RowKind::Section, row_kind_heading(RowKind::Calendar)});
        for (const QString &l : sorted_union(_entries.first().cal_diffs->file, cal_all))
            _rows.push_back({RowKind::Calendar, l});
    }
    if (!_entries.isEmpty() && _entries.first().sched_diffs) {
        _rows.push_back({RowKind::Section, row_kind_heading(RowKind::Schedule)});
        for (const QString &l : sorted_union(_entries.first().sched_diffs->file, sched_all))
            _rows.push_back({RowKind::Schedule, l});
    }
}

void DeviceDiffMatrixDialog::_build_ui(bool as_widget)
{
    // A QDialog is a window of its own even when it has a parent. The plain widget flag lets it
    // sit inside the host's layout, and the outer margins go as well.
    if (as_widget)
        setWindowFlags(Qt::Widget);
    else
        setWindowTitle(QStringLiteral("Comparaison — vue matricielle"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(as_widget ? 0 : 10, as_widget ? 0 : 10, as_widget ? 0 : 10, as_widget ? 0 : 10);
    root->setSpacing(6);

    _heading = netcfg_band(_ref_mode ? QStringLiteral("  Comparaison fichier / devices — vue matricielle")
                                     : QStringLiteral("  Comparaison inter-devices — vue matricielle"),
                           QLatin1String(C_HG_BLUE), this);
    root->addWidget(_heading);
    auto *hint = new QLabel(
        _ref_mode ? QStringLiteral("  Colonnes « Élément » et « Fichier » fixes. Survolez une case pour le détail · "
                                   "double-clic sur un paramètre pour le modifier, sur une exception pour l'ajouter "
                                   "sur le contrôleur.")
                  : QStringLiteral("  Colonne « Élément » fixe. Vert = valeur identique sur tous les devices · Rouge = "
                                   "divergence. Survolez pour le détail · double-clic sur paramètre pour modifier, sur "
                                   "exception pour ajouter."),
        this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(QLatin1String(C_SUBTLE)));
    root->addWidget(hint);

    // The matrix is two tables side by side, so that the element and file columns stay in view
    // while the controllers scroll sideways. Both have the same number of rows, and row n of one
    // belongs to row n of the other.
    const int left_cols = _ref_mode ? 2 : 1;
    _left = new QTableWidget(int(_rows.size()), left_cols, this);
    _right = new QTableWidget(int(_rows.size()), int(_entries.size()), this);
    for (QTableWidget *t : {_left, _right}) {
        t->verticalHeader()->setVisible(false);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionMode(QAbstractItemView::NoSelection);
        t->setAlternatingRowColors(false);
        t->setShowGrid(true);
        t->setWordWrap(true);
        t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    }
    _left->setHorizontalHeaderLabels(_ref_mode ? QStringList{QStringLiteral("Élément"), QStringLiteral("Fichier")}
                                               : QStringList{QStringLiteral("Élément")});
    _left->setColumnWidth(0, 320);
    if (_ref_mode)
        _left->setColumnWidth(1, 130);
    // The width is that of the columns plus 2 pixels: 320 + 130 + 2 = 452 with the file column,
    // 320 + 2 = 322 without it.
    _left->setFixedWidth(_ref_mode ? 452 : 322);
    _left->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _left->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _right->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _right->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Both tables must scroll by pixel. Their scroll bars exchange raw values, and a value counted
    // in rows on one side would put the other side at a different place.
    _left->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Counts the serial numbers without regard to case, so "ab12" and "AB12" count as 2 and both
    // headers get the warning mark. Empty and "--" serials are left out, since controllers without
    // a known serial are not duplicates.
    QHash<QString, int> serials;
    for (const ToolDeviceEntry &e : _entries)
        if (!e.sn.isEmpty() && e.sn != QLatin1String("--"))
            ++serials[e.sn.toUpper()];
    for (int c = 0; c < _entries.size(); ++c) {
        const ToolDeviceEntry &e = _entries[c];
        const QString sn = e.sn.isEmpty() ? QStringLiteral("--") : e.sn;
        const QString desc = e.desc.isEmpty() ? EM_DASH : e.desc;
        // Two controllers with one serial number: both columns say so.
        const int same_sn = e.sn.isEmpty() ? 0 : serials.value(e.sn.toUpper());
        const QString mark = same_sn > 1 ? QStringLiteral("⚠ ") : QString();
        auto *h = new QTableWidgetItem(plain(e.ip) + QLatin1Char('\n') + mark + QLatin1Char('[') + sn + QLatin1Char(']')
                                       + QLatin1Char('\n') + desc);
        QString tip = QStringLiteral("IP : ") + plain(e.ip) + QStringLiteral("\nSN : ") + sn
                      + QStringLiteral("\nDescription : ") + desc;
        if (same_sn > 1)
            tip += QStringLiteral("\n⚠ S/N en double : %1 contrôleurs comparés le portent").arg(same_sn);
        // Escape first, then turn the line breaks into <br>: in the other order the tags would be
        // escaped and shown as text. The tooltips of the cells are built the same way.
        h->setToolTip(tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
        _right->setHorizontalHeaderItem(c, h);
        _right->setColumnWidth(c, 130);
    }

    // The two halves scroll as one.
    connect(_right->verticalScrollBar(), &QScrollBar::valueChanged, _left->verticalScrollBar(), &QScrollBar::setValue);
    // The two connections do not run in circles, because a scroll bar emits valueChanged only when
    // its value really changes. The hidden bar of the left table still carries its value.
    connect(_left->verticalScrollBar(), &QScrollBar::valueChanged, _right->verticalScrollBar(), &QScrollBar::setValue);
    _left->viewport()->installEventFilter(this);
    connect(_right, &QTableWidget::cellDoubleClicked, this, &DeviceDiffMatrixDialog::_on_cell_double_clicked);

    auto *tables = new QHBoxLayout();
    tables->setSpacing(0);
    tables->addWidget(_left);
    tables->addWidget(_right, 1);
    root->addLayout(tables, 1);

    auto *footer = new QHBoxLayout();
    _btn_report = new QPushButton(QStringLiteral("📄  Rapport"), this);
    _btn_report->setStyleSheet(netcfg_secondary_button_style());
    _btn_report->setFixedHeight(32);
    _btn_report->setAutoDefault(false);
    _banner = new QLabel(this);
    _banner->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(C_WARN)));
    _banner->hide();
    _btn_store = new QPushButton(QStringLiteral("💾  Enregistrer"), this);
    _btn_store->setStyleSheet(netcfg_primary_button_style());
    _btn_store->setFixedHeight(32);
    _btn_store->setToolTip(NOT_SAVED_TIP);
    _btn_store->setAutoDefault(false);
    _btn_close = new QPushButton(QStringLiteral("Fermer"), this);
    _btn_close->setStyleSheet(netcfg_secondary_button_style());
    _btn_close->setFixedHeight(32);
    _btn_close->setAutoDefault(false);
    footer->addWidget(_btn_report);
    footer->addWidget(_banner);
    footer->addStretch(1);
    footer->addWidget(_btn_store);
    footer->addWidget(_btn_close);
    root->addLayout(footer);
    connect(_btn_report, &QPushButton::clicked, this, &DeviceDiffMatrixDialog::_on_report_clicked);
    connect(_btn_store, &QPushButton::clicked, this, &DeviceDiffMatrixDialog::_on_store_clicked);
    // Closes the top-level window, so when the matrix is embedded the button closes the host
    // window and not just the matrix.
    connect(_btn_close, &QPushButton::clicked, this, [this] { window()->close(); });
}

// A wheel turn over the fixed columns is handed to the right table, and the left one follows
// through the scroll bar connection. Returning true keeps the left table from scrolling a second
// time for the same event.
bool DeviceDiffMatrixDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _left->viewport() && event->type() == QEvent::Wheel) {
        QApplication::sendEvent(_right->viewport(), event);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Fills both tables once, row by row. A section row becomes one dark band across each table; the
// other rows go to the function for their kind. The heights come last because they depend on the
// texts.
void DeviceDiffMatrixDialog::_fill_cells()
{
    const QColor deeper{QLatin1String(C_HG_DEEPER)};
    for (int row = 0; row < int(_rows.size()); ++row) {
        const Row &r = _rows[size_t(row)];
        if (r.kind == RowKind::Section) {
            auto *title = cell(r.key, Qt::AlignLeft | Qt::AlignVCenter);
            QFont f = title->font();
            f.setBold(true);
            title->setFont(f);
            title->setBackground(deeper);
            title->setForeground(Qt::white);
            _left->setItem(row, 0, title);
            if (_left->columnCount() > 1)
                _left->setSpan(row, 0, 1, _left->columnCount());
            auto *band = cell(QString());
            band->setBackground(deeper);
            _right->setItem(row, 0, band);
            if (_right->columnCount() > 1)
                _right->setSpan(row, 0, 1, _right->columnCount());
            continue;
        }
        if (r.kind == RowKind::Param)
            _fill_param_row(row, r.key);
        else
            _fill_line_row(row, r.kind, r.key);
    }
    _match_heights();
}

// Builds one parameter row. The configuration is looked up by the part of the name before the
// first dash, so a row named A-B uses the title of A. Without a configuration or a title the name
// stands alone.
void DeviceDiffMatrixDialog::_fill_param_row(int row, const QString &name)
{
    const ParamRow *cfg = PARAM_CONFIG.find(name.section(QLatin1Char('-'), 0, 0));
    const QString label = cfg && !cfg->title.isEmpty() ? name + QStringLiteral(" — ") + cfg->title : name;
    auto *element = cell(label, Qt::AlignLeft | Qt::AlignVCenter);
    QFont f = element->font();
    f.setBold(true);
    element->setFont(f);
    element->setToolTip(label.toHtmlEscaped());
    _left->setItem(row, 0, element);
    if (_ref_mode) {
        auto *file = cell(_ref_values.value(name));
        file->setForeground(QColor(0x55, 0x55, 0x55));
        _left->setItem(row, 1, file);
    }
    for (int c = 0; c < _entries.size(); ++c) {
        const auto it = _params_by_column[c].constFind(name);
        if (it == _params_by_column[c].constEnd()) {
            // A parameter this controller has no value for stays neutral grey: it counts neither
            // as agreeing nor as diverging, and later recolouring passes over it.
            auto *none = cell(EN_DASH);
            none->setBackground(NONE_BG);
            none->setForeground(NONE_FG);
            none->setToolTip((name + QStringLiteral("\n(non comparé)")).toHtmlEscaped().replace('\n', "<br>"));
            _right->setItem(row, c, none);
        } else {
            _right->setItem(row, c, cell(it->device));
        }
    }
    // Sets the tooltips and a first colour from the texts. In reference mode the compare's own
    // flag then replaces the colour, which can turn a duplicated id green again; that is why the
    // duplicate marking is run once more after it.
    _recolor_param_row(row);
    // The same flag of the compare decides the first colouring in reference mode.
    if (_ref_mode) {
        for (int c = 0; c < _entries.size(); ++c) {
            const auto it = _params_by_column[c].constFind(name);
            if (it != _params_by_column[c].constEnd())
                paint(_right->item(row, c), it->same);
        }
        _mark_duplicate_ids(row);
    }
}

void DeviceDiffMatrixDialog::_mark_duplicate_ids(int row)
{
    // One BACnet id on two controllers is a conflict, even where every
    // controller, or the file, agrees on it.
    if (_rows[size_t(row)].key != QLatin1String("P117"))
        return;
    // Counts the controllers for each trimmed value. With 5, 5 and 7 the two cells holding 5 turn
    // red with a count of 2, and the 7 keeps its colour.
    QHash<QString, int> count;
    for (int c = 0; c < _right->columnCount(); ++c)
        if (const QTableWidgetItem *item = _right->item(row, c); item && item->text() != EN_DASH)
            ++count[item->text().trimmed()];
    for (int c = 0; c < _right->columnCount(); ++c) {
        QTableWidgetItem *item = _right->item(row, c);
        if (!item || item->text() == EN_DASH || count.value(item->text().trimmed()) < 2)
            continue;
        paint(item, false);
        const QString line = QStringLiteral("<br>⚠ ID BACnet en double : %1 contrôleurs comparés le portent")
                                 .arg(count.value(item->text().trimmed()));
        // The row can be marked twice in a row without new tooltips in between, as happens when it
        // is first filled. The test keeps the line from being added again. The line carries its
        // own <br>, so it is appended after the escaping was done.
        if (!item->toolTip().endsWith(line))
            item->setToolTip(item->toolTip() + line);
    }
}

// Recolours the whole row, since between controllers one changed value can change the verdict of
// every column. The first pass collects the columns that have a value and the distinct values; the
// second paints. With 20, 20 and 21 there are two distinct values and all three cells turn red.
// With a file, each cell is judged alone against the file's value.
void DeviceDiffMatrixDialog::_recolor_param_row(int row)
{
    const QString name = _rows[size_t(row)].key;
    QSet<QString> distinct;
    QList<int> columns;
    for (int c = 0; c < _right->columnCount(); ++c) {
        QTableWidgetItem *item = _right->item(row, c);
        if (!item || item->text() == EN_DASH)
            continue;
        columns << c;
        distinct.insert(item->text().trimmed());
    }
    const QString ref = _ref_values.value(name);
    for (const int c : columns) {
        QTableWidgetItem *item = _right->item(row, c);
        const QString text = item->text();
        QString tip;
        if (_ref_mode) {
            paint(item, text.trimmed() == ref.trimmed());
            tip = name + QStringLiteral("\nDevice  : ") + text + QStringLiteral("\nFichier : ") + ref;
        } else {
            paint(item, distinct.size() <= 1);
            tip = name + QStringLiteral("\nDevice : ") + text;
        }
        // Replaces the tooltip completely, including a duplicate warning from before the edit. The
        // marking below adds it again if it still applies.
        item->setToolTip(tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    }
    _mark_duplicate_ids(row);
}

// A kind other than Calendar is read as the schedule, so call it for line rows only, with a valid
// column. The reference is to the stored set and follows later changes to it.
const QSet<QString> &DeviceDiffMatrixDialog::line_set(RowKind kind, int column) const
{
    return kind == RowKind::Calendar ? _cal_sets[column] : _sched_sets[column];
}

bool DeviceDiffMatrixDialog::line_in_reference(RowKind kind, const QString &line) const
{
    return (kind == RowKind::Calendar ? _cal_ref_set : _sched_ref_set).contains(line);
}

void DeviceDiffMatrixDialog::_fill_line_row(int row, RowKind kind, const QString &line)
{
    auto *element = cell(line, Qt::AlignLeft | Qt::AlignVCenter);
    element->setToolTip(line.toHtmlEscaped());
    _left->setItem(row, 0, element);
    if (_ref_mode) {
        const bool held = line_in_reference(kind, line);
        auto *file = cell(held ? QStringLiteral("✓") : EM_DASH);
        if (!held)
            file->setForeground(QColor(0x99, 0x99, 0x99));
        _left->setItem(row, 1, file);
    }
    for (int c = 0; c < _entries.size(); ++c)
        _set_line_cell(row, c, kind, line);
}

// With a file there are four cases: ✓ in both, ＋ on the controller only, ✗ in the file only, and a
// dash in neither, which counts as agreement. Such a line has its row because another controller
// holds it.
void DeviceDiffMatrixDialog::_set_line_cell(int row, int column, RowKind kind, const QString &line)
{
    const bool on_device = line_set(kind, column).contains(line);
    QString text;
    bool agree = true;
    QString tip = line + QStringLiteral("\nDevice") + (_ref_mode ? QStringLiteral("  : ") : QStringLiteral(" : "))
                  + (on_device ? QStringLiteral("présent") : QStringLiteral("absent"));
    if (_ref_mode) {
        const bool in_ref = line_in_reference(kind, line);
        text = on_device ? (in_ref ? QStringLiteral("✓") : QStringLiteral("＋")) : (in_ref ? QStringLiteral("✗") : EM_DASH);
        agree = on_device == in_ref;
        tip += QStringLiteral("\nFichier : ") + (in_ref ? QStringLiteral("présent") : QStringLiteral("absent"));
    } else {
        text = on_device ? QStringLiteral("✓") : EM_DASH;
        // Between controllers a line agrees only when every column holds it. Held by two of three,
        // it shows ✓, ✓ and a dash, all red. After a change in one column the cells of the other
        // columns must therefore be set again, as the callers do.
        for (int c = 0; c < _entries.size(); ++c)
            agree = agree && line_set(kind, c).contains(line);
    }
    auto *item = cell(text);
    paint(item, agree);
    item->setToolTip(tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    // The table deletes the item it held at this place, so a pointer to a line cell must not be
    // kept across this call.
    _right->setItem(row, column, item);
}

// Gives both halves the same row and header heights, or the rows would drift apart while the
// scroll bars agree. Each row takes the larger of its two heights, with 22 as the minimum: 30 and
// 24 give 30, 18 and 20 give 22.
void DeviceDiffMatrixDialog::_match_heights()
{
    _left->resizeRowsToContents();
    _right->resizeRowsToContents();
    for (int row = 0; row < int(_rows.size()); ++row) {
        const int h = std::max({_left->rowHeight(row), _right->rowHeight(row), 22});
        _left->setRowHeight(row, h);
        _right->setRowHeight(row, h);
    }
    const int header = std::max(_left->horizontalHeader()->sizeHint().height(),
                                _right->horizontalHeader()->sizeHint().height());
    _left->horizontalHeader()->setFixedHeight(header);
    _right->horizontalHeader()->setFixedHeight(header);
}

// Looks for kind and key together, because the key alone does not say which section a line belongs
// to. Gives -1 when there is no such row.
int DeviceDiffMatrixDialog::row_of(RowKind kind, const QString &key) const
{
    for (int i = 0; i < int(_rows.size()); ++i)
        if (_rows[size_t(i)].kind == kind && _rows[size_t(i)].key == key)
            return i;
    return -1;
}

// Walks up to the nearest section heading; a section row gives its own text. The result is empty
// when no heading stands above the row.
QString DeviceDiffMatrixDialog::section_of(int row) const
{
    for (int i = row; i >= 0; --i)
        if (_rows[size_t(i)].kind == RowKind::Section)
            return _rows[size_t(i)].key;
    return QString();
}

// ---------------------------------------------------------------- edits

void DeviceDiffMatrixDialog::_on_cell_double_clicked(int row, int column)
{
    // Row and column are checked before they are used as indexes into _rows and _entries. The
    // handler then sorts by kind; section and schedule rows have no edit and end here without a
    // message.
    if (row < 0 || row >= int(_rows.size()) || column < 0 || column >= _entries.size())
        return;
    const Row &r = _rows[size_t(row)];
    if (r.kind == RowKind::Calendar) {
        _add_exception(row, column);
        return;
    }
    if (r.kind != RowKind::Param)
        return;
    const ParamRow *cfg = PARAM_CONFIG.find(r.key.section(QLatin1Char('-'), 0, 0));
    // A parameter without a configuration, or whose conn is 0, is not opened for editing.
    if (!cfg || cfg->conn == 0)
        return;
    if (cfg->type == QLatin1String("ip_lsb") || cfg->type == QLatin1String("ip_msb"))
        _edit_ip(row, column, *cfg);
    else
        _edit_param(row, column, *cfg);
}

void DeviceDiffMatrixDialog::_edit_param(int row, int column, const ParamRow &cfg)
{
    const QString ip = _entries[column].ip;
    const QString name = _rows[size_t(row)].key;
    // Port and timeout are copied so that the reader given to the dialog stands on its own values
    // and does not reach back into the matrix.
    const int port = _port;
    const double timeout = _timeout;
    FactoryReader factory = [ip, port, timeout](int connector) -> std::optional<quint32> {
        try {
            return dvk_session_result<std::optional<quint32>>(
                ip,
                [connector, timeout](DvkDriver &d) {
                    // The factory value gets five times the normal timeout, and at least 0.5: a
                    // timeout of 0.05 gives 0.5, one of 0.2 gives 1.0. A failed session is logged
                    // and gives no value, so no exception reaches the dialog.
                    return d.read_parameter_factory_value(connector, std::max(5 * timeout, 0.5));
                },
                port, timeout);
        } catch (...) {
            tool_log().exception(QStringLiteral("Lecture valeur d'usine échouée (ip=%1)").arg(ip));
            return std::nullopt;
        }
    };
    ParamEditDialog dialog(name, cfg, _right->item(row, column)->text(), factory, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.val_int)
        return;
    QString error;
    CheckedWord result;
    {
        // The scope covers the exchange alone. The outcome is kept in result and error, and the
        // messages are shown after it has closed.
        BlockingWrite busy(this);
        try {
            WriteLink link(ip, _port, _timeout);
            result = write_word_checked(link, cfg.conn, *dialog.val_int, _timeout, _after_silence);
        } catch (...) {
            error = failure_text(std::current_exception(),
                                 QStringLiteral("Écriture paramètre %1 sur %2 échouée").arg(name, ip));
        }
    }
    const QString head = QStringLiteral("Écriture de ") + name + QStringLiteral(" sur ") + ip + QStringLiteral(" :\n");
    // Checked before the outcome: when the link could not be opened, result still holds its
    // initial Unknown, which would wrongly report a write that may have been done.
    if (!error.isEmpty()) {
        param_warning(this, QStringLiteral("Écriture échouée"), head + error);
        return;
    }
    switch (result.outcome) {
    case WriteOutcome::Answered:
    case WriteOutcome::Late:
        break;
    case WriteOutcome::NotTaken:
        // The cell shows what the controller holds, read again.
        _right->item(row, column)->setText(config_param_display(*result.held, cfg));
        _recolor_param_row(row);
        tell(this, QMessageBox::Warning, QStringLiteral("Écriture échouée"), head + NO_ANSWER,
             QStringLiteral("Valeur relue sur le contrôleur : %1 (écriture non prise en compte).")
                 .arg(config_param_display(*result.held, cfg)));
        return;
    case WriteOutcome::Unknown:
        tell(this, QMessageBox::Warning, QStringLiteral("Pas de réponse"), head + NO_ANSWER,
             QStringLiteral("La relecture n'a pas répondu non plus : la valeur a peut-être été écrite. Relancez "
                            "« Comparer » pour voir celle que garde le contrôleur."));
        return;
    }
    // Reached when the write was answered or was found done by the second read. Both put the new
    // value in the cell and list the controller as changed but not yet stored.
    _right->item(row, column)->setText(dialog.display_val.value_or(QString()));
    _recolor_param_row(row);
    _mark_pending(ip);
    if (result.outcome == WriteOutcome::Late)
        tell(this, QMessageBox::Information, LATE_TITLE,
             head + QStringLiteral("Le contrôleur a répondu après le délai, mais la valeur a bien été écrite."),
             QStringLiteral("Valeur relue sur le contrôleur : %1").arg(config_param_display(*result.held, cfg)));
}

// Writes an address as two words. The parameter passed in is used as the low half and the one
// named by its ip_peer as the high half; without that peer nothing is opened. The low half goes
// first, and the high half is sent only once the low one is known to be written.
void DeviceDiffMatrixDialog::_edit_ip(int row, int column, const ParamRow &low)
{
    const ParamRow *high = PARAM_CONFIG.find(low.ip_peer);
    if (!high)
        return;
    const QString ip = _entries[column].ip;
    const QString name = _rows[size_t(row)].key;
    const QString former = _right->item(row, column)->text();
    _IpEditDialog dialog(low.code + QLatin1Char('-') + high->code, ip, low.title, former, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.octets)
        return;
    const auto o = *dialog.octets;
    const int low_value = o[2] * 256 + o[3];
    const int high_value = o[0] * 256 + o[1];
    const QString address = QStringLiteral("%1.%2.%3.%4").arg(o[0]).arg(o[1]).arg(o[2]).arg(o[3]);
    // The low half as it stood, to put back if the high half is refused.
    std::optional<int> former_low;
    // The old low half comes from the text in the cell, not from a new read. If that text is not a
    // full address, former_low stays empty and there is nothing to put back.
    const auto former_parsed = _IpEditDialog::parse(former);
    if (const auto *f = std::get_if<std::array<int, 4>>(&former_parsed))
        former_low = (*f)[2] * 256 + (*f)[3];
    const QString unknown = QStringLiteral("La relecture n'a pas répondu non plus : l'écriture a peut-être été "
                                           "exécutée. Relancez « Comparer » pour voir l'adresse que garde le "
                                           "contrôleur.");

    QString title = QStringLiteral("Erreur écriture");
    QString error;
    QStringList late;
    {
        BlockingWrite busy(this);
        try {
            WriteLink link(ip, _port, _timeout);
            // If this half is not taken or its state is unknown, the branches below stop before
            // the high half is sent, so this edit cannot combine a new high half with a doubtful
            // low one.
            const CheckedWord lo = write_word_checked(link, low.conn, low_value, _timeout, _after_silence);
            if (lo.outcome == WriteOutcome::NotTaken) {
                error = QStringLiteral("Pas de réponse (LSB).\nValeur relue : l'adresse du contrôleur n'a pas été "
                                       "modifiée.");
            } else if (lo.outcome == WriteOutcome::Unknown) {
                title = QStringLiteral("Pas de réponse");
                error = QStringLiteral("Pas de réponse (LSB).\n") + unknown;
            } else {
                if (lo.outcome == WriteOutcome::Late)
                    late << QStringLiteral("LSB");
                // Uses the same link, which write_word_checked() has already reopened if the low
                // half was late. The high half therefore starts on a connection with no reply
                // outstanding.
                const CheckedWord hi = write_word_checked(link, high->conn, high_value, _timeout, _after_silence);
                if (hi.outcome == WriteOutcome::Late)
                    late << QStringLiteral("MSB");
                if (hi.outcome == WriteOutcome::NotTaken) {
                    // The controller now holds the new low half with a high half that was not
                    // taken. Restoring goes through the same checked write, so a late restore
                    // still counts as done. The message says which of the two states was left.
                    error = QStringLiteral("Pas de réponse (MSB).");
                    // Never leave half an address behind.
                    if (former_low
                        && write_word_checked(link, low.conn, *former_low, _timeout, _after_silence).written())
                        error += QStringLiteral("\nL'ancienne valeur de %1 a été rétablie.").arg(low.code);
                    else
                        error += QStringLiteral("\n%1 a été écrit mais n'a pas pu être rétabli : l'adresse du "
                                                "contrôleur est incomplète.")
                                     .arg(low.code);
                } else if (hi.outcome == WriteOutcome::Unknown) {
                    // The low half is not put back here: the high half may have been written after
                    // all, and restoring the low one would then split an address that is complete.
                    title = QStringLiteral("Pas de réponse");
                    error = QStringLiteral("Pas de réponse (MSB).\n") + unknown
                            + QStringLiteral("\nL'adresse du contrôleur est peut-être incomplète.");
                }
            }
        } catch (...) {
            error = failure_text(std::current_exception(),
                                 QStringLiteral("Écriture paramètre %1 sur %2 échouée").arg(name, ip));
        }
    }
    if (!error.isEmpty()) {
        param_warning(this, title, error);
        return;
    }
    _right->item(row, column)->setText(address);
    _recolor_param_row(row);
    _mark_pending(ip);
    if (!late.isEmpty())
        param_information(this, LATE_TITLE,
                          QStringLiteral("Le contrôleur a répondu après le délai (%1), mais la valeur relue montre "
                                         "qu'elle a bien été écrite.\nAdresse écrite : %2")
                              .arg(late.join(QStringLiteral(", ")), address));
}

// Takes over a list read from the controller, which must be complete, as calendar_lines() gives
// it. All calendar cells are redrawn because agreement between controllers depends on every
// column. A line that has no row yet is kept in the set but gets no row.
void DeviceDiffMatrixDialog::_take_calendar(int column, const QSet<QString> &lines)
{
    _cal_sets[column] = lines;
    // An add that went unanswered, found done.
    const QSet<QString> tried = _cal_unsure.take(column);
    if (tried.intersects(lines))
        _mark_pending(_entries[column].ip);
    // By now take() has removed the column's unanswered adds, whether they were found done or not:
    // the list just read settles them all. If at least one is there, the controller has a change
    // still to be stored.
    for (int row = 0; row < int(_rows.size()); ++row)
        if (_rows[size_t(row)].kind == RowKind::Calendar)
            for (int c = 0; c < _entries.size(); ++c)
                _set_line_cell(row, c, RowKind::Calendar, _rows[size_t(row)].key);
}

// Adds one exception to one controller. Earlier unanswered adds are settled first, then the line
// is looked for on the controller, and only then is the user asked, so the question comes up only
// for a line that is really absent from the known list.
void DeviceDiffMatrixDialog::_add_exception(int row, int column)
{
    const QString line = _rows[size_t(row)].key;
    const QString ip = _entries[column].ip;
    const auto it = _cal_line_to_dict.constFind(line);
    if (it == _cal_line_to_dict.constEnd()) {
        param_warning(this, QStringLiteral("Exception introuvable"),
                      QStringLiteral("Impossible de retrouver les détails de cette exception (données brutes "
                                     "manquantes — relancez « Comparer »)."));
        return;
    }
    const QString head = QStringLiteral("Ajout de l'exception sur ") + ip + QStringLiteral(" :\n");
    // An earlier add may have been done without an answer: adding again
    // before reading the list could make two of it.
    if (_cal_unsure.contains(column)) {
        std::optional<QSet<QString>> lines;
        {
            BlockingWrite busy(this);
            try {
                const double timeout = readback_timeout(_timeout);
                lines = dvk_session_result<std::optional<QSet<QString>>>(
                    ip, [timeout](DvkDriver &d) { return calendar_lines(d, timeout); }, _port, _timeout);
            } catch (...) {
                // Called for its log entry; the text it returns is not used. lines stays empty,
                // and the add stops below with its own message.
                failure_text(std::current_exception(),
                             QStringLiteral("Lecture calendrier sur %1 échouée").arg(ip));
            }
        }
        if (!lines) {
            param_warning(this, QStringLiteral("Liste non relue"),
                          head + QStringLiteral("La liste des exceptions du contrôleur n'a pas pu être relue. "
                                                "L'ajout n'est pas renvoyé, pour ne pas créer l'exception en "
                                                "double."));
            return;
        }
        // This can bring in the very line the user wants to add, left by the earlier attempt. The
        // test that follows then ends the call without a second write.
        _take_calendar(column, *lines);
    }
    if (_cal_sets[column].contains(line)) {
        param_information(this, QStringLiteral("Exception déjà présente"),
                          QStringLiteral("Cette exception est déjà présente sur ") + ip + QLatin1Char('.'));
        return;
    }
    if (!notify_question(this, QStringLiteral("Ajouter l'exception"),
                         QStringLiteral("Ajouter cette exception sur ") + ip + QStringLiteral(" ?\n\n") + line))
        return;
    const CalendarExceptionRecord e = *it;
    QString error;
    // Stays Unknown unless the write is answered or a complete list is read. lines is filled in
    // the last two known cases, Late and NotTaken, which is why the switch reads *lines there
    // without a test.
    WriteOutcome outcome = WriteOutcome::Unknown;
    std::optional<QSet<QString>> lines;
    {
        BlockingWrite busy(this);
        try {
            WriteLink link(ip, _port, _timeout);
            if (link.dvk().write_calendar_exception(0, e.start_min, e.start_hour, e.start_day, e.start_weekday,
                                                    e.start_month, e.start_year, e.end_min, e.end_hour, e.end_day,
                                                    e.end_weekday, e.end_month, e.end_year, e.mode, e.repetition, 0,
                                                    _timeout)) {
                outcome = WriteOutcome::Answered;
            } else {
                if (_after_silence)
                    _after_silence();
                // As with a parameter word, the list is read only on a fresh connection. Here the
                // proof of the write is the line's presence in the whole list, not one value.
                if (link.reopen())
                    lines = calendar_lines(link.dvk(), readback_timeout(_timeout));
                if (lines)
                    outcome = lines->contains(line) ? WriteOutcome::Late : WriteOutcome::NotTaken;
            }
        } catch (...) {
            error = failure_text(std::current_exception(),
                                 QStringLiteral("Écriture exception calendrier sur %1 échouée").arg(ip));
        }
    }
    if (!error.isEmpty()) {
        param_warning(this, QStringLiteral("Écriture échouée"), head + error);
        return;
    }
    switch (outcome) {
    case WriteOutcome::Answered:
        // An answered add is entered in the set without reading the calendar again. The whole row
        // is then redrawn, since the other columns may now agree.
        _cal_sets[column].insert(line);
        for (int c = 0; c < _entries.size(); ++c)
            _set_line_cell(row, c, RowKind::Calendar, line);
        _mark_pending(ip);
        return;
    case WriteOutcome::Late:
        _take_calendar(column, *lines);
        // Needed beside _take_calendar(), which marks the controller only for adds left open by an
        // earlier attempt; this line was not among them.
        _mark_pending(ip);
        tell(this, QMessageBox::Information, LATE_TITLE,
             head + QStringLiteral("Le contrôleur a répondu après le délai, mais l'exception a bien été ajoutée."),
             QStringLiteral("Liste des exceptions relue sur le contrôleur : l'exception y est."));
        return;
    case WriteOutcome::NotTaken:
        _take_calendar(column, *lines);
        tell(this, QMessageBox::Warning, QStringLiteral("Écriture échouée"), head + NO_ANSWER,
             QStringLiteral("Liste des exceptions relue sur le contrôleur : l'exception n'y est pas."));
        return;
    case WriteOutcome::Unknown:
        // Remembered by column. The next add on this controller, for whatever line, must first
        // read the list successfully, and this entry goes away only through _take_calendar().
        _cal_unsure[column].insert(line);
        tell(this, QMessageBox::Warning, QStringLiteral("Pas de réponse"), head + NO_ANSWER,
             QStringLiteral("La liste des exceptions n'a pas pu être relue : l'exception a peut-être été ajoutée. "
                            "Elle sera relue avant tout nouvel ajout sur ce contrôleur."));
        return;
    }
}

// ---------------------------------------------------------------- store and report

void DeviceDiffMatrixDialog::_mark_pending(const QString &ip)
{
    // The list is a set of addresses, so several changes to one controller count once. An entry
    // without an address cannot be reached for a store and is not listed.
    if (!ip.isEmpty())
        _pending_ips.insert(ip);
    _update_pending_ui();
}

// Follows _pending_ips alone, so call it after each change to that set. One controller gives the
// singular text, three give the plural; with none the banner is hidden and the store button
// disabled.
void DeviceDiffMatrixDialog::_update_pending_ui()
{
    const int n = int(_pending_ips.size());
    _banner->setVisible(n > 0);
    _banner->setText(QStringLiteral("⚠️  Modifications non sauvegardées (%1 contrôleur%2)").arg(n).arg(n == 1 ? "" : "s"));
    _btn_store->setEnabled(n > 0);
}

void DeviceDiffMatrixDialog::_on_store_clicked()
{
    if (_pending_ips.isEmpty())
        return;
    const QString label = _btn_store->text();
    _btn_store->setEnabled(false);
    _btn_store->setText(QStringLiteral("⏳  Enregistrement…"));
    QStringList errors, silent;
    {
        BlockingWrite busy(this);
        // Lets the disabled button and its waiting text be painted before the stores block the
        // event loop.
        QCoreApplication::processEvents();
        // Works on a sorted copy because the loop removes addresses from _pending_ips. The order
        // also fixes the order of the lines in the report.
        QStringList ips(_pending_ips.begin(), _pending_ips.end());
        std::sort(ips.begin(), ips.end(), [](const QString &a, const QString &b) { return a < b; });
        for (const QString &ip : ips) {
            try {
                const bool answered = dvk_session_result<bool>(
                    ip, [this](DvkDriver &d) { return d.store_parameters(_timeout).has_value(); }, _port,
                    _timeout);
                // Only an answered store takes the controller off the list. A silent or failing
                // one stays pending, so the next click tries it again, and the loop goes on with
                // the remaining controllers.
                if (answered) {
                    _pending_ips.remove(ip);
                } else {
                    silent << ip + QStringLiteral(" : pas de réponse");
                    if (_after_silence)
                        _after_silence();
                }
            } catch (const DvkConnectionError &) {
                errors << ip + QStringLiteral(" : connexion impossible");
            } catch (const std::exception &e) {
                tool_log().exception(QStringLiteral("store_parameters échoué (ip=%1)").arg(ip), e);
                errors << ip + QStringLiteral(" : ") + QString::fromUtf8(e.what());
            } catch (...) {
                tool_log().exception(QStringLiteral("store_parameters échoué (ip=%1)").arg(ip));
                errors << ip + QStringLiteral(" : erreur inconnue");
            }
        }
    }
    _btn_store->setText(label);
    // Enables the button again if controllers remain, which is why the handler does not do it
    // itself.
    _update_pending_ui();
    // A store is never read back: without an answer it may have been done.
    QStringList parts;
    if (!errors.isEmpty())
        parts << QStringLiteral("Certains contrôleurs n'ont pas pu enregistrer :\n\n") + errors.join('\n');
    if (!silent.isEmpty())
        parts << QStringLiteral("Certains contrôleurs n'ont pas répondu à l'enregistrement :\n\n") + silent.join('\n')
                     + QStringLiteral("\n\nL'enregistrement a peut-être été exécuté ; ces contrôleurs restent à "
                                      "enregistrer.");
    if (!parts.isEmpty())
        param_warning(this, QStringLiteral("Enregistrement"), parts.join(QStringLiteral("\n\n")));
}

// Writes the table as it is displayed, edits included, and gives an error text or nothing on
// success. The columns are section, element, the file's value in reference mode, then one per
// controller; the header is built in that same order.
std::optional<QString> DeviceDiffMatrixDialog::_write_csv(const QString &path) const
{
    QStringList records;
    QStringList head{QStringLiteral("Section"), QStringLiteral("Élément")};
    if (_ref_mode)
        head << QStringLiteral("Fichier");
    for (const ToolDeviceEntry &e : _entries) {
        QString h = plain(e.ip) + QStringLiteral(" [") + (e.sn.isEmpty() ? QStringLiteral("--") : e.sn)
                    + QLatin1Char(']');
        if (!e.desc.isEmpty())
            h += QLatin1Char(' ') + e.desc;
        head << h;
    }
    const auto join = [](const QStringList &fields) {
        QStringList out;
        for (const QString &f : fields)
            out << csv_field(f);
        return out.join(QLatin1Char(';'));
    };
    records << join(head);
    for (int row = 0; row < int(_rows.size()); ++row) {
        // A section row has no record of its own; its heading is repeated as the first field of
        // each record below it.
        if (_rows[size_t(row)].kind == RowKind::Section)
            continue;
        QStringList fields{section_of(row), _left->item(row, 0)->text()};
        if (_ref_mode)
            fields << _left->item(row, 1)->text();
        for (int c = 0; c < _right->columnCount(); ++c)
            fields << (_right->item(row, c) ? _right->item(row, c)->text() : QString());
        records << join(fields);
    }
    // Starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding
    // of the accented headings and symbols. Each record ends with CR LF.
    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString &r : records)
        bytes += r.toUtf8() + "\r\n";
    return write_file_safely(path, bytes);
}

void DeviceDiffMatrixDialog::_on_report_clicked()
{
    const QString name = QStringLiteral("orvela3_diff_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm"))
                         + QStringLiteral(".csv");
    const QString title = QStringLiteral("Exporter le rapport");
    const QString filter = QStringLiteral("CSV (*.csv)");
    // When _ask_save_name is set it replaces the file dialog and receives the same title, name and
    // filter. An empty path means no file was chosen, and nothing is written or reported.
    const QString path = _ask_save_name ? _ask_save_name(title, name, filter)
                                        : ask_save_file_name(this, title, name, filter);
    if (path.isEmpty())
        return;
    if (const auto error = _write_csv(path)) {
        param_warning(this, QStringLiteral("Export impossible"), *error);
        return;
    }
    param_information(this, QStringLiteral("Export terminé"), QStringLiteral("Rapport enregistré :\n") + path);
}
