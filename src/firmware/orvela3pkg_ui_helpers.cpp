/*
 * Turns firmware version texts and update plans into what the user reads, moves a section's image
 * through a temporary file, and builds two modal dialogs that let the user pick sections. Version
 * texts are parsed into application and boot numbers, with empty strings standing for what could
 * not be read. Each dialog takes a plan, shows one box per section and copies the ticks into its
 * public fields only on confirmation, so after a cancel both fields still read false. The caller
 * then applies the choice, for instance with force_plan_sections, which rewrites the plan in
 * place.
 */
#include "firmware/orvela3pkg_ui_helpers.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/safe_file_write.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The selectors #cancel and #confirm match the object names given by button_row; renaming one side
// alone drops the button's style. One arg() call fills the four colours, and %1 and %2 each serve
// several rules.
QString dialog_sheet()
{
    return QStringLiteral(
               "QDialog { background: white; }"
               "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid %1; border-radius: 3px; background: white; }"
               "QCheckBox::indicator:checked { background: %2; image: url(:/shell/check_tick.svg); }"
               "QPushButton#cancel { background: %3; color: %4; border: 1px solid %1; border-radius: 6px; padding: 6px 14px; }"
               "QPushButton#confirm { background: %2; color: white; font-weight: bold; border: none; border-radius: 6px; padding: 6px 14px; }"
               "QPushButton#confirm:disabled { background: #b0b0b0; }")
        .arg(QLatin1String(C_ECO_LIGHT), QLatin1String(C_HG_BLUE), QLatin1String(C_ECO_PALE), QLatin1String(C_HG_DEEPER));
}

QLabel *wrapped_text(const QString &text)
{
    auto *l = new QLabel(text);
    l->setWordWrap(true);
    // Plain text, because package names and versions are shown here and a "<" in them must not be
    // read as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A dialog's minimum height from its wrapped lines at its minimum width: the
// layout's own minimum takes a wrapped label at its narrowest, so that a
// dialog resized down to it cuts the last lines.
void keep_wrapped_text_whole(QDialog *dialog)
{
    // Polishing applies the style sheet and its fonts first, so the heights measured below are
    // those of the text as it will be drawn.
    dialog->ensurePolished();
    if (QLayout *layout = dialog->layout(); layout && layout->hasHeightForWidth())
        dialog->setMinimumHeight(std::max(dialog->minimumHeight(), layout->totalHeightForWidth(dialog->minimumWidth())));
}

// Cancel comes first and confirm last, both pushed right by the stretch. The row has no owner
// until the caller adds it to the dialog's layout.
QHBoxLayout *button_row(QPushButton *cancel, QPushButton *confirm)
{
    cancel->setObjectName("cancel");
    confirm->setObjectName("confirm");
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(confirm);
    return row;
}

// Overwrites the action and reason whatever they were, a block included. The batch window
// therefore passes only plans that hold neither an update nor a blocker.
void set_section_reason(SectionPlan &s, bool chosen)
{
    s.action = chosen ? QString::fromLatin1(ACTION_UPDATE) : QString::fromLatin1(ACTION_SKIP);
    s.reason = chosen ? QStringLiteral("Réinstallation forcée en %1").arg(s.target_version)
                      : QStringLiteral("Non sélectionné pour réinstallation");
}

}  // namespace

// The pattern is tied to the start of the text but not to its end, so the optional parts drop out
// when they do not fit. "2.4.1" gives 2.4.1 and no boot version, "2.4.1 (abc) - boot 1.0" also
// gives 2.4.1 alone because the bracket is not of a known form, and "2.4" gives nothing since
// three numbers are required.
FmwVersions parse_fmw_string(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^([0-9]+\\.[0-9]+\\.[0-9]+)"
        "(?:\\s*\\((?:0x[0-9A-Fa-f]{8}|checksum\\s+[^)]*)\\))?"
        "(?:\\s*-\\s*boot\\s+([0-9]+\\.[0-9]+))?"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (text.isEmpty() || !m.hasMatch())
        return {};
    return {m.captured(1), m.captured(2)};
}

// A missing model and unreadable texts end the same way, as empty versions, which the plan logic
// treats as unknown rather than as old.
CurrentVersions extract_versions_from_model(const DataModel *model)
{
    if (!model)
        return {};
    const FmwVersions regul = parse_fmw_string(model->get(QStringLiteral("FMW_REGUL")));
    const FmwVersions ble = parse_fmw_string(model->get(QStringLiteral("FMW_BLE")));
    return {regul.app, regul.boot, ble.app, ble.boot};
}

QString action_label(const QString &action)
{
    if (action == QLatin1String(ACTION_UPDATE))
        return QStringLiteral("⚡ À flasher");
    if (action == QLatin1String(ACTION_SKIP))
        return QStringLiteral("✓ Déjà à jour");
    if (action == QLatin1String(ACTION_BLOCKED))
        return QStringLiteral("✘ Bloqué");
    // An unknown action shows its raw text here, whereas action_symbol gives an empty string,
    // which the dialogs test to leave out the symbol and its spacing.
    return action;
}

QString action_symbol(const QString &action)
{
    if (action == QLatin1String(ACTION_UPDATE))
        return QStringLiteral("⚡");
    if (action == QLatin1String(ACTION_SKIP))
        return QStringLiteral("✓");
    if (action == QLatin1String(ACTION_BLOCKED))
        return QStringLiteral("✘");
    return QString();
}

QString format_plan_summary(const UpdatePlan &plan)
{
    QStringList lines;
    // The name is padded to 6 characters and followed by " : ", 9 characters in all, so the 9
    // spaces before the reason line it up under the label.
    const auto add = [&](const QString &name, const SectionPlan &s) {
        lines << QStringLiteral("%1 : %2  [%3 → %4]")
                     .arg(name.leftJustified(6, QLatin1Char(' ')), action_label(s.action), s.current_version,
                          s.target_version);
        lines << QString(9, QLatin1Char(' ')) + s.reason;
    };
    add(QStringLiteral("Régul"), plan.regul);
    add(QStringLiteral("BLE"), plan.ble);
    return lines.join(QLatin1Char('\n'));
}

// The suffix follows the XXXXXX part, so the file keeps its extension after the unique letters are
// filled in. The caller owns the file and removes it with cleanup_tempfile.
QString write_section_tempfile(const Section &section, const QString &suffix)
{
    const UniqueFileWrite written =
        write_unique_file(QDir(QDir::tempPath()).filePath(QStringLiteral("orvela3pkg_XXXXXX") + suffix), section.bin_data);
    if (written.error)
        throw PackageFileError(*written.error);
    return written.path;
}

// Accepts no path or an empty one, so a caller can run it on every exit, even when no file was
// written.
void cleanup_tempfile(const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return;
    QFile::remove(*path);
}

// Both sections are rewritten: an unselected one becomes a skip, not just a selected one an
// update. The versions are not compared again here.
UpdatePlan &force_plan_sections(UpdatePlan &plan, bool force_regul, bool force_ble)
{
    set_section_reason(plan.regul, force_regul);
    set_section_reason(plan.ble, force_ble);
    return plan;
}

SelectSectionsDialog::SelectSectionsDialog(QWidget *parent, const QString &pkg_name, const UpdatePlan &plan)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sélection des sections"));
    setModal(true);
    setMinimumWidth(380);
    setStyleSheet(dialog_sheet());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrapped_text(QStringLiteral("Package : %1\n\nSélectionnez les sections à réinstaller :").arg(pkg_name)));

    const auto box_text = [](const QString &title, const SectionPlan &s) {
        const QString symbol = action_symbol(s.action);
        return title + (symbol.isEmpty() ? QString() : symbol + QStringLiteral("  ")) + s.current_version
               + QStringLiteral(" → ") + s.target_version;
    };
    m_regul = new QCheckBox(box_text(QStringLiteral("Régulateur  "), plan.regul));
    m_ble = new QCheckBox(box_text(QStringLiteral("BLE  "), plan.ble));
    // Ticks start from the plan. A blocked section is unticked and disabled, so the user cannot
    // choose it, while one already up to date can still be ticked to reinstall it.
    for (auto [box, s] : {std::pair{m_regul, &plan.regul}, std::pair{m_ble, &plan.ble}}) {
        box->setChecked(s->action == QLatin1String(ACTION_UPDATE));
        box->setEnabled(s->action != QLatin1String(ACTION_BLOCKED));
        layout->addWidget(box);
    }

    auto *cancel = new QPushButton(QStringLiteral("❌Annuler"));
    m_launch = new QPushButton(QStringLiteral("⚡  Lancer"));
    // Without auto-default, Enter does not press this button even when it has the focus; flashing
    // needs a click or the space bar.
    m_launch->setAutoDefault(false);
    layout->addLayout(button_row(cancel, m_launch));

    const auto refresh = [this] { m_launch->setEnabled(m_regul->isChecked() || m_ble->isChecked()); };
    connect(m_regul, &QCheckBox::toggled, this, refresh);
    connect(m_ble, &QCheckBox::toggled, this, refresh);
    // The boxes were ticked before their signals were connected, so the button's first state has
    // to be set by hand.
    refresh();
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_launch, &QPushButton::clicked, this, [this] {
        flash_regul = m_regul->isChecked();
        flash_ble = m_ble->isChecked();
        accept();
    });
    // Comes last, as the height is computed from the widgets already in the layout.
    keep_wrapped_text_whole(this);
}

// Only the target versions are read from the plan, and `several` changes nothing but the first
// sentence. Both boxes start unticked, so the confirm button is off until one is chosen, and an
// accepted dialog has at least one section to force.
AlreadyUpToDateDialog::AlreadyUpToDateDialog(QWidget *parent, const UpdatePlan &plan, bool several) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Contrôleur déjà à jour"));
    setModal(true);
    setMinimumWidth(380);
    setStyleSheet(dialog_sheet());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrapped_text(
        (several ? QStringLiteral("Les contrôleurs sélectionnés sont déjà à jour.") : QStringLiteral("Ce contrôleur est déjà à jour."))
        + QStringLiteral("\n\nVous pouvez forcer une réinstallation du firmware (utile en cas de problème ou de réinstallation) :")));
    m_regul = new QCheckBox(QStringLiteral("Réinstaller Régul  (%1)").arg(plan.regul.target_version));
    m_ble = new QCheckBox(QStringLiteral("Réinstaller BLE  (%1)").arg(plan.ble.target_version));
    layout->addWidget(m_regul);
    layout->addWidget(m_ble);

    auto *cancel = new QPushButton(QStringLiteral("❌ Annuler"));
    m_force = new QPushButton(QStringLiteral("⚡  Forcer"));
    m_force->setAutoDefault(false);
    layout->addLayout(button_row(cancel, m_force));

    const auto refresh = [this] { m_force->setEnabled(m_regul->isChecked() || m_ble->isChecked()); };
    connect(m_regul, &QCheckBox::toggled, this, refresh);
    connect(m_ble, &QCheckBox::toggled, this, refresh);
    refresh();
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_force, &QPushButton::clicked, this, [this] {
        force_regul = m_regul->isChecked();
        force_ble = m_ble->isChecked();
        accept();
    });
    keep_wrapped_text_whole(this);
}
