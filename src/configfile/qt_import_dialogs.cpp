/*
 * Builds the two dialogs of a configuration import: one compares file and controller so the user
 * can tick what to write, the other logs progress. The comparison dialog gets ready-made texts in
 * its constructor, builds a part for each chosen section, and passes the ticks and the replace or
 * merge modes on through one signal; it writes nothing to the controller itself. Schedule and
 * calendar share the same building, ticking and locking code, each with its own ListPart member as
 * state. The progress dialog is driven by its own signals and reveals its close button once the
 * end is signalled.
 */
#include "configfile/qt_import_dialogs.h"
#include "shell/qt_screen_fit.h"

#include "link/app_constants.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel *band(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(12, 10, 12, 10);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; font-weight: bold; font-size: 14px; }")
                             .arg(QLatin1String(C_HG_BLUE)));
    return label;
}

// Used for texts that come from the file or the controller as well as for fixed ones, so the
// format is forced to plain text: a value holding something like <b> is shown as typed and not
// rendered as markup.
QLabel *plain(const QString &text, QWidget *parent, const QString &style = {})
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QPushButton *small_button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter would then
    // press one of them. Switching it off here and on the footer buttons means that nothing is
    // ticked, applied or cancelled by a stray Enter.
    b->setAutoDefault(false);
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 8px; font-size: 11px; }"));
    return b;
}

// A value of a file can be a whole line of any length; the view shows its
// start and how long it is.
constexpr qsizetype VIEW_TEXT_MAX = 160;

// Shortens for display only; comparisons and ticks work on the full texts. A text of exactly 160
// characters passes unchanged, one of 500 becomes its first 160 characters followed by "… (500
// caractères)", so the number is the full length and not what was cut.
QString view_text(const QString &text)
{
    if (text.size() <= VIEW_TEXT_MAX)
        return text;
    return text.left(VIEW_TEXT_MAX) + QStringLiteral("… (%1 caractères)").arg(text.size());
}

// Distinct texts on one side only, both ways.
int difference_count(const QStringList &a, const QStringList &b)
{
    // Sets drop duplicates and order, so a line repeated on one side is not a difference. With a =
    // {A, B, B} and b = {B, C}, A is only in a and C only in b, which gives 2.
    const QSet<QString> sa(a.begin(), a.end()), sb(b.begin(), b.end());
    return int((sa - sb).size() + (sb - sa).size());
}

struct StatusLook
{
    const char *icon;
    const char *colour;
    bool bold;
};

// Maps the status word sent with a log line to its icon, colour and weight. An unknown word is not
// an error: it gets no icon and the normal text colour.
StatusLook look_of(const QString &status)
{
    if (status == QLatin1String("ok"))
        return {"✓", C_SUCCESS, true};
    if (status == QLatin1String("err"))
        return {"✗", C_ERROR, true};
    if (status == QLatin1String("info"))
        return {"→", C_HG_BLUE, false};
    if (status == QLatin1String("progress"))
        return {"⏳", C_TEXT, false};
    return {"", C_TEXT, false};
}

}  // namespace

// ---------------------------------------------------------------- comparison

ImportDiffDialog::ImportDiffDialog(const QList<ParamDiffRow> &param_diffs, const QStringList &file_transitions,
                                   const QStringList &device_transitions, const QStringList &file_exceptions,
                                   const QStringList &device_exceptions, const ConfigSections &sections,
                                   const QStringList &read_failed, const QString &params_note,
                                   QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Comparaison avant import"));
    setMinimumSize(900, 700);
    resize(1000, 750);
    fit_to_screen(this, true);
    setModal(true);

    auto *outer = new QVBoxLayout(this);
    _outer = outer;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(band(QStringLiteral("  Comparaison fichier / device"), this));

    // A failed read only warns here and locks nothing; set_read_incomplete() is the one that
    // blocks a part. _bands counts the banner so that one inserted later lands below it and not
    // above.
    if (!read_failed.isEmpty()) {
        ++_bands;
        auto *warn = plain(QStringLiteral("⚠ Lecture échouée : ") + read_failed.join(QStringLiteral(", "))
                               + QStringLiteral("\nComparaison partielle. L'import peut quand même être appliqué."),
                           this,
                           QStringLiteral("QLabel { background: #FFF3CD; color: #856404; padding: 8px 12px; }"));
        warn->setObjectName(QStringLiteral("diff_read_failed"));
        outer->addWidget(warn);
    }

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("diff_body"));
    body->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector limits the white background to this widget; a bare background rule would
    // cascade to the labels and buttons inside it.
    body->setStyleSheet(QStringLiteral("#diff_body { background: white; }"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(14);
    if (sections.params && !param_diffs.isEmpty())
        col->addWidget(_build_params(param_diffs, params_note));
    if (sections.schedule) {
        // The member is filled before the build call because _build_list_part() reads the texts
        // from it and writes the mode group, the controls and the removal label back into it. It
        // has to be a member: the slots connected there keep a reference to it for as long as the
        // dialog lives. The initialiser is positional, so it must follow the field order of
        // ListPart.
        _schedule_part = {file_transitions, device_transitions, QStringLiteral("transition(s)"), 0, false,
                          &_tr_boxes, &_schedule_mode, nullptr, QList<QWidget *>(), false};
        // The title sets the distinct differences against the length of the longer list. A file
        // with A, B and a controller with B, C, D give 3 differences (A, C, D) out of 3.
        col->addWidget(_build_list_part(
            QStringLiteral("Programme horaire — %1 différence(s) / %2")
                .arg(difference_count(file_transitions, device_transitions))
                .arg(std::max(file_transitions.size(), device_transitions.size())),
            QStringLiteral("Remplacer — Efface les transitions existantes puis écrit celles cochées"),
            QStringLiteral("Fusionner — Conserve les transitions existantes et ajoute celles cochées (doublons "
                           "remplacés si mode différent)"),
            QStringLiteral("(aucune transition)"), _schedule_part));
        // Possible only after the build call, which creates the label.
        _schedule_part.removal->setObjectName(QStringLiteral("diff_schedule_removal"));
    }
    if (sections.calendar) {
        _calendar_part = {file_exceptions, device_exceptions, QStringLiteral("exception(s)"), 0, false,
                          &_ex_boxes, &_calendar_mode, nullptr, QList<QWidget *>(), false};
        col->addWidget(_build_list_part(
            QStringLiteral("Calendrier — %1 différence(s) / %2")
                .arg(difference_count(file_exceptions, device_exceptions))
                .arg(std::max(file_exceptions.size(), device_exceptions.size())),
            QStringLiteral("Remplacer — Efface les exceptions existantes puis écrit celles cochées"),
            QStringLiteral("Fusionner — Conserve les exceptions existantes et ajoute celles cochées (doublons "
                           "remplacés si mode différent)"),
            QStringLiteral("(aucune exception)"), _calendar_part));
        _calendar_part.removal->setObjectName(QStringLiteral("diff_calendar_removal"));
    }
    col->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *footer = new QWidget(this);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 8, 14, 10);
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("✕ Annuler"), footer);
    cancel->setObjectName(QStringLiteral("diff_cancel"));
    cancel->setAutoDefault(false);
    auto *apply = new QPushButton(QStringLiteral("↓ Appliquer import"), footer);
    apply->setObjectName(QStringLiteral("diff_apply"));
    apply->setAutoDefault(false);
    row->addWidget(cancel);
    row->addWidget(apply);
    outer->addWidget(footer);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &ImportDiffDialog::_apply);
}

// Builds the parameter table, one row per entry whether it differs or not, and fills _param_boxes,
// from which _apply() later collects the ticked codes. The title counts the rows not marked equal,
// so 40 rows with 3 differing read "3 diff. / 40".
QWidget *ImportDiffDialog::_build_params(const QList<ParamDiffRow> &rows, const QString &note)
{
    auto *part = new QWidget(this);
    auto *col = new QVBoxLayout(part);
    col->setContentsMargins(0, 0, 0, 0);

    int differing = 0;
    for (const ParamDiffRow &r : rows)
        differing += r.equal ? 0 : 1;
    auto *head = new QHBoxLayout;
    auto *title = plain(QStringLiteral("Paramètres — %1 diff. / %2").arg(differing).arg(rows.size()), part,
                        QStringLiteral("QLabel { font-weight: bold; font-size: 13px; }"));
    title->setObjectName(QStringLiteral("diff_params_title"));
    head->addWidget(title, 1);
    auto *all = small_button(QStringLiteral("☑ Tout cocher"), part);
    auto *none = small_button(QStringLiteral("☐ Tout décocher"), part);
    head->addWidget(all);
    head->addWidget(none);
    col->addLayout(head);
    if (!note.isEmpty()) {
        auto *why = plain(note, part, QStringLiteral("QLabel { color: #856404; }"));
        why->setObjectName(QStringLiteral("diff_params_note"));
        col->addWidget(why);
    }

    auto *table = new QTableWidget(int(rows.size()), 4, part);
    table->setObjectName(QStringLiteral("diff_params_table"));
    table->setHorizontalHeaderLabels({QStringLiteral("✓  "), QStringLiteral("Param"), QStringLiteral("Avant (device)"),
                                      QStringLiteral("Après (fichier)")});
    table->setMinimumHeight(280);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->verticalHeader()->setVisible(false);
    QHeaderView *h = table->horizontalHeader();
    // The tick and code columns take the width of their content, and the two value columns share
    // what is left, so a change of window width changes how the values wrap.
    h->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(2, QHeaderView::Stretch);
    h->setSectionResizeMode(3, QHeaderView::Stretch);

    for (int i = 0; i < rows.size(); ++i) {
        const ParamDiffRow &r = rows[i];
        auto *holder = new QWidget(table);
        auto *hl = new QHBoxLayout(holder);
        hl->setContentsMargins(6, 0, 6, 0);
        auto *box = new QCheckBox(holder);
        // Only a row that differs and is not held starts ticked. A held row is still coloured as a
        // difference and its box stays enabled, so the user can choose to include it.
        box->setChecked(!r.equal && !r.held);
        hl->addWidget(box);
        table->setCellWidget(i, 0, holder);
        // The code is stored beside its box, so _apply() does not depend on the table's items or
        // on the shortened texts shown in them.
        _param_boxes.append({r.code, box});

        auto *code = new QTableWidgetItem(r.code);
        auto *device = new QTableWidgetItem(view_text(r.device));
        auto *file = new QTableWidgetItem(view_text(r.file));
        if (!r.equal) {
            code->setBackground(QColor(QStringLiteral("#FFF3CD")));
            device->setForeground(QColor(QStringLiteral("#A32D2D")));
            device->setBackground(QColor(QStringLiteral("#FCEBEB")));
            file->setForeground(QColor(QStringLiteral("#155724")));
            file->setBackground(QColor(QStringLiteral("#D4EDDA")));
            QFont bold = device->font();
            bold.setBold(true);
            device->setFont(bold);
            file->setFont(bold);
        } else {
            device->setForeground(QColor(QStringLiteral("#999999")));
            file->setForeground(QColor(QStringLiteral("#999999")));
        }
        table->setItem(i, 1, code);
        table->setItem(i, 2, device);
        table->setItem(i, 3, file);
    }
    // A long choice text wraps onto a second line in a narrow window: rows
    // grow to hold it, never below their usual height.
    table->verticalHeader()->setMinimumSectionSize(table->verticalHeader()->defaultSectionSize());
    table->resizeRowsToContents();
    // Resizing the window resizes both value columns, and each sends this signal while the header
    // is still laying itself out. The queued call measures the rows once that is over, with the
    // final widths.
    connect(h, &QHeaderView::sectionResized, table, &QTableView::resizeRowsToContents, Qt::QueuedConnection);
    col->addWidget(table);

    // Acts on all rows, including equal and held ones that start unticked. It is therefore not a
    // way back to the initial selection.
    connect(all, &QPushButton::clicked, this, [this] {
        for (const auto &[code, box] : _param_boxes)
            box->setChecked(true);
    });
    connect(none, &QPushButton::clicked, this, [this] {
        for (const auto &[code, box] : _param_boxes)
            box->setChecked(false);
    });
    return part;
}

// Builds the part shared by schedule and calendar: controller lines on the left, file lines with
// tick boxes on the right, and the mode choice above. On entry lp must hold the texts and valid
// pointers for the box list and the mode group, and it must outlive the widgets, since the slots
// capture it by reference.
QWidget *ImportDiffDialog::_build_list_part(const QString &title, const QString &replace_text,
                                            const QString &merge_text, const QString &empty_file, ListPart &lp)
{
    auto *part = new QWidget(this);
    auto *col = new QVBoxLayout(part);
    col->setContentsMargins(0, 0, 0, 0);

    auto *head = new QHBoxLayout;
    head->addWidget(plain(title, part, QStringLiteral("QLabel { font-weight: bold; font-size: 13px; }")), 1);
    auto *all = small_button(QStringLiteral("☑ Tout"), part);
    auto *none = small_button(QStringLiteral("☐ Rien"), part);
    head->addWidget(all);
    head->addWidget(none);
    col->addLayout(head);

    auto *frame = new QGroupBox(QStringLiteral("Mode d'import :"), part);
    auto *fl = new QVBoxLayout(frame);
    auto *replace = new QRadioButton(replace_text, frame);
    auto *merge = new QRadioButton(merge_text, frame);
    replace->setChecked(true);
    fl->addWidget(replace);
    fl->addWidget(merge);
    QButtonGroup *mode = new QButtonGroup(part);
    // The ids carry meaning: 0 is replace and 1 is merge. _default_ticks(), _show_removal() and
    // _apply() all test for 1, so the ids must change together with those tests.
    mode->addButton(replace, 0);
    mode->addButton(merge, 1);
    *lp.mode = mode;
    col->addWidget(frame);
    // Kept so that _lock() can disable them along with the line boxes.
    lp.controls = {all, none, replace, merge};

    lp.removal = plain(QString(), part, QStringLiteral("QLabel { color: #856404; font-weight: bold; }"));
    col->addWidget(lp.removal);

    auto *columns = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(plain(QStringLiteral("Device"), part, QStringLiteral("QLabel { font-weight: bold; }")));
    const QString device_style = QStringLiteral("QLabel { background: #FDEBD0; border-radius: 4px; padding: 3px 6px; }");
    if (lp.device_texts.isEmpty())
        left->addWidget(plain(QStringLiteral("(vide)"), part));
    for (const QString &t : lp.device_texts)
        left->addWidget(plain(view_text(t), part, device_style));
    left->addStretch(1);

    auto *right = new QVBoxLayout;
    right->addWidget(plain(QStringLiteral("Fichier (à importer)"), part, QStringLiteral("QLabel { font-weight: bold; }")));
    const QString file_style = QStringLiteral("QLabel { background: #D4EDDA; border-radius: 4px; padding: 3px 6px; }");
    if (lp.file_texts.isEmpty())
        right->addWidget(plain(empty_file, part));
    for (const QString &t : lp.file_texts) {
        auto *line = new QHBoxLayout;
        auto *box = new QCheckBox(part);
        line->addWidget(box);
        line->addWidget(plain(view_text(t), part, file_style), 1);
        right->addLayout(line);
        // Boxes are appended in the order of file_texts, so box i belongs to line i. The default
        // ticks, the removal count and the positions sent by _apply() all rely on this.
        lp.boxes->append(box);
        // Two signals on purpose: clicked comes from the user alone and marks the part as touched,
        // while toggled also follows setChecked() and keeps the removal text current. Marking on
        // toggled would make the default ticks count as a user choice.
        connect(box, &QCheckBox::clicked, this, [&lp] { lp.touched = true; });
        connect(box, &QCheckBox::toggled, this, [&lp] { _show_removal(lp); });
    }
    right->addStretch(1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    col->addLayout(columns);

    connect(all, &QPushButton::clicked, this, [&lp] {
        // setChecked() does not emit clicked, so the flag is set by hand here; otherwise the next
        // change of mode would overwrite this choice with the defaults.
        lp.touched = true;
        for (QCheckBox *b : *lp.boxes)
            b->setChecked(true);
    });
    connect(none, &QPushButton::clicked, this, [&lp] {
        lp.touched = true;
        for (QCheckBox *b : *lp.boxes)
            b->setChecked(false);
    });
    connect(mode, &QButtonGroup::idToggled, this, [&lp](int, bool on) {
        // A change of mode arrives twice, once for the button going off and once for the one going
        // on; only the second is handled.
        if (!on)
            return;
        // Defaults are worked out again for the new mode only while the user has not ticked
        // anything. After that the ticks survive a change of mode.
        if (!lp.touched)
            _default_ticks(lp);
        _show_removal(lp);
    });
    // The mode was preset before its signal was connected, so the first ticks and the first
    // removal text have to be produced explicitly.
    _default_ticks(lp);
    _show_removal(lp);
    return part;
}

// Replace leaves the controller as the file says, so a part that differs
// starts with every line ticked; merge starts with the lines it lacks.
void ImportDiffDialog::_default_ticks(ListPart &lp)
{
    const bool merge = *lp.mode && (*lp.mode)->checkedId() == 1;
    const bool differs = difference_count(lp.file_texts, lp.device_texts) > 0;
    // With A, B on the controller and B, C in the file, replace ticks both B and C, while merge
    // ticks C alone. If both sides hold the same lines, neither mode ticks anything.
    for (qsizetype i = 0; i < lp.boxes->size(); ++i)
        (*lp.boxes)[i]->setChecked(merge ? !lp.device_texts.contains(lp.file_texts[i]) : differs);
}

// What the replace takes off the controller with the ticks as they stand.
void ImportDiffDialog::_show_removal(ListPart &lp)
{
    // The label is null while the part has not been built, as when its section was not chosen.
    // Once the part is locked, its message must not be replaced by a count.
    if (!lp.removal || lp.locked)
        return;
    const bool merge = *lp.mode && (*lp.mode)->checkedId() == 1;
    lp.removal->setVisible(!merge);
    QStringList kept;
    for (qsizetype i = 0; i < lp.boxes->size(); ++i)
        if ((*lp.boxes)[i]->isChecked())
            kept << lp.file_texts[i];
    if (kept.isEmpty()) {
        lp.removal->setText(QStringLiteral("Aucune ligne cochée : rien ne sera effacé sur le contrôleur."));
        return;
    }
    // Starts from the entries that the controller holds but the list does not show. With A, B, C
    // listed, 2 unlisted and A, D ticked, B and C are added and the text announces 4.
    int removed = lp.unlisted;
    for (const QString &t : lp.device_texts) {
        if (kept.contains(t))
            kept.removeOne(t);
        else
            ++removed;
    }
    QString text = QStringLiteral("Remplacer supprimera %1 %2 du contrôleur").arg(removed).arg(lp.noun);
    if (lp.unlisted > 0)
        text += QStringLiteral(" (dont %1 non listée(s) : terminée(s) ou hors format)").arg(lp.unlisted);
    lp.removal->setText(text + QLatin1Char('.'));
}

// Takes a part out of the import: with all boxes cleared and disabled, _apply() sends an empty
// list of positions for it. Nothing in this class unlocks a part again.
void ImportDiffDialog::_lock(ListPart &lp)
{
    if (!lp.removal)
        return;  // not shown
    for (QCheckBox *b : *lp.boxes) {
        // Clearing a ticked box runs _show_removal(), which rewrites the label because locked is
        // not set yet. The final message is therefore written after this loop.
        b->setChecked(false);
        b->setEnabled(false);
    }
    for (QWidget *w : lp.controls)
        w->setEnabled(false);
    lp.locked = true;
    lp.removal->setText(QStringLiteral("Lecture incomplète : cette partie ne sera pas importée."));
    // Merge mode hides this label, but the reason for the lock has to be seen in either mode.
    lp.removal->setVisible(true);
}

// Shows a banner naming what was not fully read and locks the parts concerned. With no texts
// nothing happens, whatever parts says, and its params flag is not looked at: parameters stay
// selectable.
void ImportDiffDialog::set_read_incomplete(const QStringList &texts, const ConfigSections &parts)
{
    if (texts.isEmpty())
        return;
    const QString why = texts.size() == 1
                            ? QStringLiteral("Cette partie ne peut pas être importée : le contrôleur garde ce qu'il "
                                             "contient. Relancez l'import pour la relire.")
                            : QStringLiteral("Ces parties ne peuvent pas être importées : le contrôleur garde ce qu'il "
                                             "contient. Relancez l'import pour les relire.");
    auto *warn = plain(QStringLiteral("⚠ Lecture incomplète : ") + texts.join(QStringLiteral(", ")) + QLatin1Char('\n')
                           + why,
                       this, QStringLiteral("QLabel { background: #FCEBEB; color: #A32D2D; padding: 8px 12px; }"));
    warn->setObjectName(QStringLiteral("diff_read_incomplete"));
    // _bands is the layout position for the next banner. Moving it on after the insertion puts the
    // banners of repeated calls in call order, above the scroll area.
    _outer->insertWidget(_bands++, warn);
    if (parts.schedule)
        _lock(_schedule_part);
    if (parts.calendar)
        _lock(_calendar_part);
}

// Supplies the number of calendar entries that the controller holds but the list leaves out, and
// refreshes the removal text with it. The count is stored even if the part is locked or was not
// built; the text then stays as it is.
void ImportDiffDialog::set_calendar_unlisted(int count)
{
    _calendar_part.unlisted = count;
    if (_calendar_part.locked)
        return;
    _show_removal(_calendar_part);
}

void ImportDiffDialog::_apply()
{
    QSet<QString> codes;
    for (const auto &[code, box] : _param_boxes)
        if (box->isChecked())
            codes.insert(code);
    // Returns positions in the file's list, not texts: with boxes 0 and 2 ticked out of three, the
    // result is 0, 2. The receiver must apply them to the same list, in the same order, as was
    // given to the constructor.
    const auto ticked = [](const QList<QCheckBox *> &boxes) {
        QList<int> out;
        for (int i = 0; i < boxes.size(); ++i)
            if (boxes[i]->isChecked())
                out.append(i);
        return out;
    };
    const auto mode_of = [](QButtonGroup *group) {
        // A section that was not built has no group and reports "replace", but its list of
        // positions is empty as well. The mode has to be read together with the positions.
        return group && group->checkedId() == 1 ? QStringLiteral("merge") : QStringLiteral("replace");
    };
    // Sent before accept(), so a directly connected slot has the selection before the dialog
    // reports its result.
    Q_EMIT accepted_import(codes, ticked(_tr_boxes), ticked(_ex_boxes), mode_of(_schedule_mode),
                           mode_of(_calendar_mode));
    accept();
}

// ---------------------------------------------------------------- progress

ImportProgressDialog::ImportProgressDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Import en cours..."));
    setFixedSize(500, 400);
    setModal(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(band(QStringLiteral("  Importation de la configuration"), this));

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(_scroll);
    body->setObjectName(QStringLiteral("progress_body"));
    body->setAttribute(Qt::WA_StyledBackground, true);
    body->setStyleSheet(QStringLiteral("#progress_body { background: white; }"));
    _log_layout = new QVBoxLayout(body);
    _log_layout->setContentsMargins(10, 8, 10, 8);
    _log_layout->setSpacing(2);
    // This stretch stays the last item and pushes the lines to the top; _add_line() counts on it
    // being there.
    _log_layout->addStretch(1);
    _scroll->setWidget(body);
    outer->addWidget(_scroll, 1);

    auto *footer = new QWidget(this);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(10, 6, 10, 8);
    row->addStretch(1);
    _btn_close = new QPushButton(QStringLiteral("Fermer"), footer);
    _btn_close->setObjectName(QStringLiteral("progress_close"));
    _btn_close->hide();
    row->addWidget(_btn_close);
    outer->addWidget(footer);
    connect(_btn_close, &QPushButton::clicked, this, &QDialog::accept);

    // Emitted from the apply thread: queued here, in order.
    connect(this, &ImportProgressDialog::log_line, this, &ImportProgressDialog::_add_line);
    // The message that comes with the signal is dropped here; only the success flag affects the
    // dialog.
    connect(this, &ImportProgressDialog::import_finished, this, [this](bool success, const QString &) { _end(success); });
}

// Returns the log as displayed, so each entry includes the icon and the space before its text, and
// long texts are already shortened. The closing stretch has no widget and is skipped.
QStringList ImportProgressDialog::lines() const
{
    QStringList out;
    for (int i = 0; i < _log_layout->count(); ++i)
        if (auto *label = qobject_cast<QLabel *>(_log_layout->itemAt(i)->widget()))
            out << label->text();
    return out;
}

void ImportProgressDialog::_add_line(const QString &text, const QString &status)
{
    const StatusLook look = look_of(status);
    auto *label = new QLabel(QString::fromUtf8(look.icon) + QLatin1Char(' ') + view_text(text),
                             _log_layout->parentWidget());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; color: %1; font-weight: %2; }")
                             .arg(QLatin1String(look.colour), look.bold ? QStringLiteral("bold") : QStringLiteral("normal")));
    // Inserts just before the closing stretch. With two lines logged the layout holds 3 items, so
    // the new one goes to position 2.
    _log_layout->insertWidget(_log_layout->count() - 1, label);
    // The scroll bar's maximum grows only after the layout has taken in the new label, so
    // scrolling at once would stop short of it. Passing this as context drops the call if the
    // dialog is destroyed within the delay.
    QTimer::singleShot(50, this, [this] { _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum()); });
}

// Runs on success and failure alike, so the user can close the dialog either way; a failure is
// titled as a partial import, since some lines may already have been written.
void ImportProgressDialog::_end(bool success)
{
    _finished = true;
    setWindowTitle(success ? QStringLiteral("Import terminé") : QStringLiteral("Import partiel"));
    _btn_close->show();
}
