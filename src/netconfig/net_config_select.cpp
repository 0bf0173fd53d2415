/*
 * Builds a modal dialog from a loaded ConfigFile and then tells what the user left ticked. The
 * constructor adds a section for each kind of entry the file has, and a kind without entries
 * leaves its box list empty and its widget pointers null. The dialog does not keep the ConfigFile:
 * transitions and exceptions are reported as positions in its lists, so they are valid only
 * against the same lists, unchanged. The answers are read from the widgets at the moment of the
 * call, also after a cancel, so only the dialog's result tells whether the user accepted.
 */
#include "netconfig/net_config_select.h"
#include "shell/qt_screen_fit.h"

#include "configfile/config_texts.h"
#include "link/app_constants.h"
#include "netconfig/net_config_styles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The digits of a code joined into one number, wherever they stand: "P111" gives 111 and "A1B2"
// gives 12. A code without digits fails the conversion and gives 0, so it sorts to the front.
qint64 code_number(const QString &code)
{
    QString digits;
    for (const QChar c : code)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    bool ok = false;
    // Eighteen digits always fit a qint64; a longer run is cut instead of overflowing, which would
    // turn the number into 0.
    const qint64 n = digits.left(18).toLongLong(&ok);
    return ok ? n : 0;
}

QLabel *section_label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px; color: %1;").arg(QLatin1String(C_HG_DEEPER)));
    return l;
}

QPushButton *small_button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setStyleSheet(netcfg_small_button_style());
    // Push buttons in a QDialog are auto-default unless told otherwise. Turned off here, so that
    // these helpers do not take the Enter key from the dialog's default button.
    b->setAutoDefault(false);
    return b;
}

// The text of a choice, wrapped in a narrow dialog; a click on it picks
// the choice as a click on a radio button's own text would.
class ChoiceText : public QLabel
{
public:
    // Keeps a bare pointer to the button, which must live as long as this label; wrapped_choice()
    // gives both the same parent for that.
    ChoiceText(const QString &text, QRadioButton *choice, QWidget *parent) : QLabel(text, parent), _choice(choice)
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setStyleSheet(QStringLiteral("background: transparent;"));
    }

protected:
    // click() acts as a real click: it does nothing on a disabled button, and it leaves an already
    // chosen radio button of a group chosen.
    void mousePressEvent(QMouseEvent *) override { _choice->click(); }

private:
    QRadioButton *_choice;
};

// A radio button whose long text wraps rather than widening the dialog
// past its smallest size.
QRadioButton *wrapped_choice(const QString &text, QWidget *parent, QVBoxLayout *into)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *choice = new QRadioButton(parent);
    // The button itself carries no text, since a QRadioButton cannot wrap it, so a screen reader
    // needs the name from here.
    choice->setAccessibleName(text);
    choice->setStyleSheet(QStringLiteral("background: transparent;"));
    // Aligned to the top, so the button stays beside the first line when the text wraps over
    // several.
    row->addWidget(choice, 0, Qt::AlignTop);
    row->addWidget(new ChoiceText(text, choice, parent), 1);
    into->addLayout(row);
    return choice;
}

}  // namespace

QStringList _ImportSelectDialog::sorted_codes(const QStringList &codes)
{
    QStringList out = codes;
    // Numbers first, so "P2" comes before "P10", which plain text order would reverse. Equal
    // numbers fall back to the text: "P01" comes before "P1". The fallback keeps the order
    // independent of the input for distinct codes.
    std::stable_sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        const qint64 na = code_number(a), nb = code_number(b);
        return na != nb ? na < nb : a < b;
    });
    return out;
}

_ImportSelectDialog::_ImportSelectDialog(const ConfigFile &f, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sélection des éléments à importer"));
    setModal(true);
    setMinimumSize(720, 600);
    resize(820, 680);
    fit_to_screen(this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(netcfg_band(QStringLiteral("  Sélection des éléments à importer"), QLatin1String(C_HG_BLUE), this));
    auto *notice = new QLabel(QStringLiteral("  Cochez les éléments à appliquer aux contrôleurs sélectionnés. Les "
                                             "paramètres P111 à P118 (config réseau) sont décochés par défaut."),
                              this);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("background: #fff8e1; color: %1; padding: 6px;").arg(QLatin1String(C_TEXT)));
    root->addWidget(notice);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // Without a horizontal bar anything wider than the view is cut off, which is why the long
    // choice texts below must wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    // The style below selects by this name, so the white background goes to the body alone and not
    // to the widgets inside it.
    body->setObjectName(QStringLiteral("select_body"));
    body->setStyleSheet(QStringLiteral("QWidget#select_body { background: white; }"));
    auto *area = new QVBoxLayout(body);
    area->setContentsMargins(14, 12, 14, 12);
    area->setSpacing(10);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);

    if (f.has_params())
        _build_params(area, f);
    if (f.has_schedule()) {
        // One text for each transition, in list order with none left out: box i must stand for
        // f.transitions[i], because selected_sched_indices() reports i.
        QStringList texts;
        for (const auto &t : f.transitions)
            texts << _fmt_transition(t);
        _sched_boxes = _build_lines(
            area, QStringLiteral("Programme horaire (%1 transition(s))").arg(f.transitions.size()), texts,
            QStringLiteral("Remplacer — Efface toutes les transitions existantes puis écrit celles cochées ci-dessous"),
            QStringLiteral("Fusionner — Conserve les transitions existantes et ajoute celles cochées (les doublons "
                           "sont remplacés)"),
            &_sched_merge);
    }
    if (f.has_calendar()) {
        // The same pairing holds here between box i and f.exceptions[i].
        QStringList texts;
        for (const auto &e : f.exceptions)
            texts << _fmt_exception(e);
        _cal_boxes = _build_lines(
            area, QStringLiteral("Calendrier (%1 exception(s))").arg(f.exceptions.size()), texts,
            QStringLiteral("Remplacer — Efface toutes les exceptions existantes puis écrit celles cochées ci-dessous"),
            QStringLiteral("Fusionner — Conserve les exceptions existantes et ajoute celles cochées (les doublons "
                           "sont remplacés)"),
            &_cal_merge);
    }
    // Takes up the spare height, so that short sections stay together at the top.
    area->addStretch(1);

    auto *footer = new QHBoxLayout();
    footer->setContentsMargins(14, 10, 14, 12);
    footer->addStretch(1);
    _btn_cancel = new QPushButton(QStringLiteral("❌ Annuler"), this);
    _btn_cancel->setStyleSheet(netcfg_secondary_button_style());
    _btn_cancel->setFixedHeight(34);
    // Keeps this button from becoming the default when it gets the focus; that role stays with the
    // validation button.
    _btn_cancel->setAutoDefault(false);
    _btn_ok = new QPushButton(QStringLiteral("📤  Valider la sélection"), this);
    _btn_ok->setStyleSheet(netcfg_primary_button_style());
    _btn_ok->setFixedHeight(34);
    _btn_ok->setDefault(true);
    footer->addWidget(_btn_cancel);
    footer->addWidget(_btn_ok);
    root->addLayout(footer);
    // Both slots only set the result and hide the dialog. The boxes keep their state, so the
    // selection can be read until the dialog is destroyed.
    connect(_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Called at most once, since it appends to _param_boxes and sets the table and button members.
void _ImportSelectDialog::_build_params(QVBoxLayout *area, const ConfigFile &f)
{
    auto *head = new QHBoxLayout();
    head->addWidget(section_label(QStringLiteral("Paramètres (%1)").arg(f.params.size()), this));
    head->addStretch(1);
    _btn_params_all = small_button(QStringLiteral("☑ Tout cocher"), this);
    _btn_params_none = small_button(QStringLiteral("☐ Tout décocher"), this);
    head->addWidget(_btn_params_all);
    head->addWidget(_btn_params_none);
    area->addLayout(head);

    // The file's own order is replaced by the sorted one, and _param_boxes is filled in the same
    // order as the table rows.
    const QStringList codes = sorted_codes(f.params.names());
    _param_table = new QTableWidget(int(codes.size()), 3, this);
    _param_table->setHorizontalHeaderLabels({QStringLiteral("✓"), QStringLiteral("Paramètre"),
                                             QStringLiteral("Valeur fichier")});
    _param_table->verticalHeader()->setVisible(false);
    _param_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _param_table->setAlternatingRowColors(true);
    _param_table->setMinimumHeight(260);
    QHeaderView *hh = _param_table->horizontalHeader();
    hh->setSectionResizeMode(0, QHeaderView::Fixed);
    _param_table->setColumnWidth(0, 50);
    hh->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    hh->setSectionResizeMode(2, QHeaderView::Stretch);

    for (int row = 0; row < codes.size(); ++row) {
        const QString &code = codes[row];
        // A network parameter starts unticked, so that one controller's settings are not copied to
        // others unless the user asks: "P113" starts unticked, "P12" ticked.
        const bool network = DEFAULT_UNCHECKED_PARAMS.contains(code);
        // A widget set directly in a cell fills it from the left; the holder and its layout are
        // there to centre the box.
        auto *holder = new QWidget(_param_table);
        auto *hl = new QHBoxLayout(holder);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->setAlignment(Qt::AlignCenter);
        auto *box = new QCheckBox(holder);
        box->setChecked(!network);
        hl->addWidget(box);
        // The table takes ownership of the holder and, through it, of the box. _param_boxes only
        // points to them, so replacing or removing a row would leave a dangling pointer there.
        _param_table->setCellWidget(row, 0, holder);
        _param_boxes.append({code, box});
        auto *code_item = new QTableWidgetItem(code);
        // The codes come from the same params, so the empty fallback is not reached; it only
        // satisfies the optional.
        auto *value_item = new QTableWidgetItem(f.params.value(code).value_or(QString()));
        if (network) {
            for (QTableWidgetItem *item : {code_item, value_item}) {
                // font() returns a copy, so the changed font has to be set back on the item.
                QFont font = item->font();
                font.setItalic(true);
                item->setFont(font);
                item->setForeground(QColor(QLatin1String(C_SUBTLE)));
                item->setToolTip(QStringLiteral("Paramètre réseau spécifique au contrôleur"));
            }
        }
        _param_table->setItem(row, 1, code_item);
        _param_table->setItem(row, 2, value_item);
    }
    area->addWidget(_param_table);

    // Ticks the network parameters too, although they start unticked. The list is reached through
    // this and read at the time of the click.
    connect(_btn_params_all, &QPushButton::clicked, this, [this] {
        for (auto &[code, box] : _param_boxes)
            box->setChecked(true);
    });
    connect(_btn_params_none, &QPushButton::clicked, this, [this] {
        for (auto &[code, box] : _param_boxes)
            box->setChecked(false);
    });
}

// Shared by the time program and the calendar. Returns one box for each text, in the order given,
// and hands the merge button back through merge, which must not be null. The replace button is not
// handed back, since "not merge" already means replace.
QList<QCheckBox *> _ImportSelectDialog::_build_lines(QVBoxLayout *area, const QString &title, const QStringList &texts,
                                                     const QString &replace_text, const QString &merge_text,
                                                     QRadioButton **merge)
{
    QList<QCheckBox *> boxes;
    auto *head = new QHBoxLayout();
    head->addWidget(section_label(title, this));
    head->addStretch(1);
    auto *all = small_button(QStringLiteral("☑ Tout"), this);
    auto *none = small_button(QStringLiteral("☐ Rien"), this);
    head->addWidget(all);
    head->addWidget(none);
    area->addLayout(head);

    auto *mode_box = new QFrame(this);
    mode_box->setFrameShape(QFrame::StyledPanel);
    // Named so that the border applies to this frame only; a bare QFrame rule would also reach the
    // labels inside, as QLabel derives from QFrame.
    mode_box->setObjectName(QStringLiteral("mode_box"));
    mode_box->setStyleSheet(QStringLiteral("QFrame#mode_box { border: 1px solid %1; border-radius: 6px; }")
                                .arg(QLatin1String(C_BORDER)));
    auto *ml = new QVBoxLayout(mode_box);
    ml->setContentsMargins(10, 6, 10, 6);
    auto *mode_title = new QLabel(QStringLiteral("Mode d'import :"), mode_box);
    mode_title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    ml->addWidget(mode_title);
    QRadioButton *replace = wrapped_choice(replace_text, mode_box, ml);
    *merge = wrapped_choice(merge_text, mode_box, ml);
    // Replace is the starting choice, in line with sched_mode() and cal_mode(), which answer
    // "replace" unless merge is checked.
    replace->setChecked(true);
    // Each call makes its own group, so the choice for the time program does not disturb the one
    // for the calendar.
    auto *group = new QButtonGroup(mode_box);
    group->addButton(replace, 0);
    group->addButton(*merge, 1);
    area->addWidget(mode_box);

    for (const QString &text : texts) {
        auto *row = new QFrame(this);
        row->setObjectName(QStringLiteral("line_row"));
        row->setStyleSheet(QStringLiteral("QFrame#line_row { background: #f0fff4; border-radius: 4px; }"));
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(8, 3, 8, 3);
        auto *box = new QCheckBox(row);
        box->setChecked(true);
        auto *label = new QLabel(text, row);
        label->setTextFormat(Qt::PlainText);
        rl->addWidget(box);
        rl->addWidget(label, 1);
        area->addWidget(row);
        boxes << box;
    }
    // The list is captured by copy, because the local one is gone when a click comes. The
    // connections must therefore stay after the loop: a copy taken earlier would miss the boxes
    // added later.
    connect(all, &QPushButton::clicked, this, [boxes] {
        for (QCheckBox *b : boxes)
            b->setChecked(true);
    });
    connect(none, &QPushButton::clicked, this, [boxes] {
        for (QCheckBox *b : boxes)
            b->setChecked(false);
    });
    return boxes;
}

// Gives null for a code the file does not have, and for any code when the parameter section is not
// shown.
QCheckBox *_ImportSelectDialog::param_box(const QString &code) const
{
    for (const auto &[c, box] : _param_boxes)
        if (c == code)
            return box;
    return nullptr;
}

// The order of the table rows, ticked or not; selected_params() returns a set and so has no order
// of its own.
QStringList _ImportSelectDialog::param_order() const
{
    QStringList out;
    for (const auto &item : _param_boxes)
        out << item.first;
    return out;
}

QSet<QString> _ImportSelectDialog::selected_params() const
{
    QSet<QString> out;
    for (const auto &[code, box] : _param_boxes)
        if (box->isChecked())
            out.insert(code);
    return out;
}

// Positions from 0, ascending: with three transitions and the middle one unticked the result is 0
// and 2. An empty list means either that nothing is ticked or that the file had no transitions.
QList<int> _ImportSelectDialog::selected_sched_indices() const
{
    QList<int> out;
    for (int i = 0; i < _sched_boxes.size(); ++i)
        if (_sched_boxes[i]->isChecked())
            out << i;
    return out;
}

// The positions refer to the uncut list, so a caller that removes entries one at a time must allow
// for the shift: after entry 0 is removed, old entry 2 stands at 1.
QList<int> _ImportSelectDialog::selected_cal_indices() const
{
    QList<int> out;
    for (int i = 0; i < _cal_boxes.size(); ++i)
        if (_cal_boxes[i]->isChecked())
            out << i;
    return out;
}

// The pointer is null when the section was not built, and the answer is then "replace" as well, so
// the word alone does not tell that a time program was offered.
QString _ImportSelectDialog::sched_mode() const
{
    return _sched_merge && _sched_merge->isChecked() ? QStringLiteral("merge") : QStringLiteral("replace");
}

// Independent of sched_mode(): one section may merge while the other replaces. The null case is
// answered the same way.
QString _ImportSelectDialog::cal_mode() const
{
    return _cal_merge && _cal_merge->isChecked() ? QStringLiteral("merge") : QStringLiteral("replace");
}
