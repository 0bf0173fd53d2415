/*
 * Builds the two forms in which a user describes a change to the weekly timetable, and leaves the
 * change itself to whoever opened them. The first turns an hour, a mode and the ticked days into
 * one transition and emits it, with the record it was opened on, just before closing. The second
 * collects a source day and target days, which the caller reads through its getters after it is
 * accepted. Days run from 0 to 6, and bit d of a day mask stands for day d.
 */
#include "timeprog/qt_schedule_dialogs.h"

#include "link/app_constants.h"
#include "timeprog/timeprog_widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TransitionDialog::TransitionDialog(int day, int hour, const std::optional<ScheduleTransition> &existing,
                                   QWidget *parent)
    : QDialog(parent), _existing(existing)
{
    const bool editing = existing.has_value();
    QVBoxLayout *lay = timeprog_dialog_layout(
        this, editing ? QStringLiteral("Modifier transition") : QStringLiteral("Transition horaire"), 10);
    setFixedSize(380, 420);
    lay->addWidget(timeprog_dialog_band(editing ? QStringLiteral("✎  Modifier la transition") : QStringLiteral("⏱  Transition horaire"),
                                        this));

    auto *hour_row = new QHBoxLayout;
    hour_row->addWidget(timeprog_caption(QStringLiteral("Heure :"), this));
    _hour = new QComboBox(this);
    for (int h = 0; h < 24; ++h)
        _hour->addItem(QStringLiteral("%1h00").arg(h, 2, 10, QLatin1Char('0')), h);
    // Stored times are in seconds and the list holds whole hours, so 23400 (06:30) preselects
    // 06h00. The cap at 23 is taken in 64 bits before the cast; the clamp below also keeps the
    // hour argument inside the list.
    const int preset_hour = editing ? int(std::min<qint64>(existing->time_sec / 3600, 23)) : hour;
    _hour->setCurrentIndex(std::clamp(preset_hour, 0, 23));
    hour_row->addWidget(_hour, 1);
    lay->addLayout(hour_row);

    lay->addWidget(timeprog_caption(QStringLiteral("Mode :"), this));
    _modes = new QButtonGroup(this);
    const int preset_mode = editing ? existing->mode : SCHEDULE_DEFAULT_MODE;
    bool mode_set = false;
    for (const ScheduleRegime &r : SCHEDULE_REGIME) {
        auto *row = new QHBoxLayout;
        auto *radio = new QRadioButton(this);
        // The mode number serves as the button id, so checkedId() yields the mode directly on
        // validation.
        _modes->addButton(radio, r.mode);
        auto *swatch = new QFrame(this);
        swatch->setFixedSize(14, 14);
        swatch->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 3px;")
                                  .arg(QLatin1String(r.background), QLatin1String(C_BORDER)));
        auto *label = new QLabel(QString::fromUtf8(r.label), this);
        row->addWidget(radio);
        row->addWidget(swatch);
        row->addWidget(label);
        row->addStretch(1);
        lay->addLayout(row);
        if (r.mode == preset_mode) {
            radio->setChecked(true);
            mode_set = true;
        }
    }
    // A record may carry a mode absent from the table. With no radio checked, checkedId() would
    // return -1 and that would go out as the mode.
    if (!mode_set)
        _modes->button(SCHEDULE_DEFAULT_MODE)->setChecked(true);

    lay->addWidget(timeprog_caption(QStringLiteral("Jours :"), this));
    auto *days_row = new QHBoxLayout;
    // Seven boxes with their names in the dialog's fixed width.
    days_row->setSpacing(4);
    // A new transition starts with the given day alone: day 2 gives mask 4. An edited one ticks
    // each day in its mask.
    const int preset_days = editing ? existing->days_mask : (1 << day);
    for (int d = 0; d < 7; ++d) {
        _days[d] = new QCheckBox(schedule_day_name(d).left(2), this);
        _days[d]->setChecked(preset_days & (1 << d));
        _days[d]->setStyleSheet(QStringLiteral("QCheckBox { spacing: 4px; }"));
        days_row->addWidget(_days[d]);
    }
    lay->addLayout(days_row);

    const TimeprogDialogFoot foot = timeprog_validate_foot(this, lay);
    _error = foot.error;
    // Goes through the day check rather than straight to accept(), so an incomplete form stays
    // open with its message.
    connect(foot.ok, &QPushButton::clicked, this, &TransitionDialog::_on_validate);
}

void TransitionDialog::_on_validate()
{
    int mask = 0;
    for (int d = 0; d < 7; ++d)
        if (_days[d]->isChecked())
            mask |= 1 << d;
    if (mask == 0) {
        _error->setText(QStringLiteral("Sélectionnez au moins un jour."));
        _error->show();
        return;
    }
    const ScheduleTransition added{mask, qint64(_hour->currentData().toInt()) * 3600, _modes->checkedId()};
    // The original record travels with the new one so the receiver can tell a replacement from an
    // addition, where the optional is empty.
    Q_EMIT validated(added, _existing);
    accept();
}

_CopyDayDialog::_CopyDayDialog(QWidget *parent) : QDialog(parent)
{
    QVBoxLayout *lay = timeprog_dialog_layout(this, QStringLiteral("Copier un jour"), 10);
    setObjectName(QStringLiteral("copy_day"));
    // Selecting by object name keeps the background on the dialog; a bare rule would cascade to
    // its child widgets.
    setStyleSheet(QStringLiteral("QDialog#copy_day { background: %1; }").arg(QLatin1String(C_ECO_PALE)));
    auto *heading = new QLabel(QStringLiteral("<b>Recopier le programme horaire d'un jour</b>"), this);
    heading->setTextFormat(Qt::RichText);
    lay->addWidget(heading);

    auto *src_row = new QHBoxLayout;
    src_row->addWidget(timeprog_caption(QStringLiteral("Jour source :"), this));
    _source = new QComboBox(this);
    for (int d = 0; d < 7; ++d)
        _source->addItem(schedule_day_name(d), d);
    src_row->addWidget(_source, 1);
    lay->addLayout(src_row);

    lay->addWidget(timeprog_caption(QStringLiteral("Jours cibles :"), this));
    auto *days_row = new QHBoxLayout;
    for (int d = 0; d < 7; ++d) {
        _days[d] = new QCheckBox(schedule_day_name(d).left(3), this);
        _days[d]->setToolTip(schedule_day_name(d));
        days_row->addWidget(_days[d]);
    }
    lay->addLayout(days_row);

    auto *presets = new QGridLayout;
    struct Preset
    {
        const char *label;
        int mask;  // -1: every day but the source
    };
    // Bits 1 to 4 make 0x1E, bits 5 and 6 make 0x60.
    static constexpr Preset list[] = {
        {"Ouvrés (Ma-Ve)", 0x1E}, {"Week-end (Sa-Di)", 0x60}, {"Tous sauf source", -1}, {"Tout décocher", 0}};
    int i = 0;
    for (const Preset &p : list) {
        auto *b = new QPushButton(QString::fromUtf8(p.label), this);
        // Buttons in a QDialog are auto-default, so Enter could otherwise fire a preset.
        b->setAutoDefault(false);
        const int mask = p.mask;
        // The -1 marker becomes 0x7F, all seven days; the source then drops out in
        // _apply_preset().
        connect(b, &QPushButton::clicked, this, [this, mask] { _apply_preset(mask < 0 ? 0x7F : mask); });
        presets->addWidget(b, i / 2, i % 2);
        ++i;
    }
    lay->addLayout(presets);
    // Called once by hand because the signal, connected next, reports later changes only.
    _untick_source();
    connect(_source, &QComboBox::currentIndexChanged, this, [this] { _untick_source(); });

    QPushButton *ok = timeprog_dialog_buttons(this, lay, QStringLiteral("✓ Copier"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int _CopyDayDialog::source_day() const
{
    return _source->currentData().toInt();
}

QList<int> _CopyDayDialog::target_days() const
{
    QList<int> days;
    for (int d = 0; d < 7; ++d)
        if (d != source_day() && _days[d]->isChecked())
            days.append(d);
    return days;
}

// Replaces the current ticks instead of adding to them. With day 5 as source, mask 0x60 ends up
// ticking day 6 alone.
void _CopyDayDialog::_apply_preset(int mask)
{
    for (int d = 0; d < 7; ++d)
        _days[d]->setChecked(mask & (1 << d));
    _untick_source();
}

void _CopyDayDialog::_untick_source()
{
    // Every box is set again, so the previous source becomes available once more, though unticked.
    for (int d = 0; d < 7; ++d)
        _days[d]->setEnabled(d != source_day());
    _days[source_day()]->setChecked(false);
}
