/*
 * Builds the firmware generator window, with one tab for merging a bootloader and an application
 * and one for packages. In the package tab, two section boxes hold the file paths and versions;
 * generating checks them, reads the images, shows a recap and writes the package, while loading
 * does the reverse by extracting the images next to the package and filling the boxes. File
 * dialogs are handed down from the window to the tabs and sections through set_file_dialogs. File
 * errors travel as exceptions up to the two button handlers, which show them and stop.
 */
#include "firmware/qt_builder.h"

#include "firmware/fw_merge.h"
#include "firmware/fw_text.h"
#include "firmware/orvela3pkg_format.h"
#include "firmware/qt_merge_tab.h"
#include "link/app_constants.h"
#include "link/file_errors.h"
#include "shell/qt_styles.h"
#include "shell/qt_screen_fit.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

const QString BIN_FILTER = QStringLiteral("Binaires (*.bin);;Tous (*.*)");
const QString PKG_FILTER = QStringLiteral("Package ORVELA (*.orvela3pkg);;Tous (*.*)");
const QString PKG_SUFFIX = QStringLiteral(".orvela3pkg");
// Counted in characters, which line up because the recap is shown in a fixed-width font.
constexpr int HEADING_WIDTH = 50;

QLabel *form_label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(STYLE_LBL_FORM_INLINE);
    return l;
}

QString yes_no(bool flag) { return flag ? QStringLiteral("oui") : QStringLiteral("non"); }

QString file_name(const QString &path) { return QFileInfo(path).fileName(); }

QString size_text(qint64 size)
{
    return QStringLiteral("%1 octets (%2 Ko)").arg(group_thousands(size), ko1(size));
}

// "── Title ───…" up to the recap's width.
QString heading(const QString &title)
{
    const QString head = QStringLiteral("── ") + title + QLatin1Char(' ');
    // "Section BLE" gives a 15-character head, so 35 rule characters follow. A title too long for
    // the width gets none, as the count is held at 0.
    return head + QString(qMax(0, int(HEADING_WIDTH - head.size())), QChar(0x2500));
}

QWidget *spin_row(SpinRow &spins, int count, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *hl = new QHBoxLayout(row);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(4);
    // The caller's list is refilled from scratch. It holds plain pointers: the boxes belong to the
    // row widget and go with it, so the list must not be used after the row is gone.
    spins.clear();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            hl->addWidget(new QLabel(QStringLiteral("."), row));
        QSpinBox *s = _mk_spin(row);
        spins.append(s);
        hl->addWidget(s);
    }
    hl->addStretch(1);
    return row;
}

QString fmt_spins(const SpinRow &spins)
{
    QStringList parts;
    for (const QSpinBox *s : spins)
        parts.append(QString::number(s->value()));
    return parts.join(QLatin1Char('.'));
}

// Surrounding blanks are accepted: " 12 " gives 12. Empty text, "2a" or a number too large for 64
// bits gives no value. Negative numbers pass, so callers that need a range must apply it
// themselves.
std::optional<qint64> whole_number(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

void set_spins(const SpinRow &spins, const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    // Missing parts count as 0, so "2.3" fills three boxes as 2, 3, 0. Surplus parts are ignored:
    // "2.3.1" in two boxes gives 2 and 3. The padding also guarantees that parts[i] exists for
    // each box.
    while (parts.size() < spins.size())
        parts.append(QStringLiteral("0"));
    for (int i = 0; i < spins.size(); ++i) {
        const std::optional<qint64> v = whole_number(parts[i]);
        // Stops at the first part that is not a number; boxes already set keep their new value,
        // and the later ones their old value.
        if (!v)
            return;
        // Clamped while still 64-bit, before the narrowing to int: 300 becomes 255 and -1 becomes
        // 0.
        spins[i]->setValue(int(std::clamp<qint64>(*v, 0, 255)));
    }
}

}  // namespace

// ---------------------------------------------------------------- version spin boxes

namespace {

// Lets the wheel reach a spin box only when it has the focus: scrolling the
// page over a box must not change a version unseen. The wheel goes on to the
// page instead.
class WheelOnlyWhenFocused : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *w = qobject_cast<QWidget *>(watched);
        // A focused box handles the wheel normally and changes its value.
        if (!w || w->hasFocus())
            return false;
        // Both lines are needed: returning true keeps the spin box from acting on the event, and
        // ignoring it lets Qt offer it to the parent, up to the scroll area.
        event->ignore();
        return true;
    }
};

}  // namespace

QSpinBox *_mk_spin(QWidget *parent)
{
    auto *s = new QSpinBox(parent);
    s->setFocusPolicy(Qt::StrongFocus);  // a wheel turn gives no focus
    // The filter is a child of the spin box, so it lives exactly as long as the box it watches.
    s->installEventFilter(new WheelOnlyWhenFocused(s));
    // The same bounds set_spins clamps to; a change here has to be made there too.
    s->setRange(0, 255);
    s->setFixedWidth(72);
    s->setAlignment(Qt::AlignCenter);
    s->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    return s;
}

QWidget *_triple_spin(SpinRow &spins, QWidget *parent) { return spin_row(spins, 3, parent); }
QWidget *_double_spin(SpinRow &spins, QWidget *parent) { return spin_row(spins, 2, parent); }
QString _fmt3(const SpinRow &spins)
{
    // The package holds 8 characters: a longer X.Y.0 goes as X.Y, the same
    // version, so that a package loaded with 255.255 is rebuilt as it was.
    QString v = fmt_spins(spins);
    // "255.255.0" has 9 characters and becomes "255.255", which set_spins pads back to the same
    // three values. "100.20.10" also has 9 but stays whole, since it ends in "10" and not in ".0".
    if (v.size() > 8 && v.endsWith(QLatin1String(".0")))
        v.chop(2);
    return v;
}
QString _fmt2(const SpinRow &spins) { return fmt_spins(spins); }
void _set_triple(const SpinRow &spins, const QString &version) { set_spins(spins, version); }
void _set_double(const SpinRow &spins, const QString &version) { set_spins(spins, version); }

// Gives numbers to compare part by part, so 2.10.0 ranks above 2.9.0, which a text comparison
// would reverse. A part that is not a number makes the whole version {0}. A shorter version ranks
// below a longer one that starts with it: 2.3 is below 2.3.0.
std::vector<qint64> _ver_tuple(const QString &version)
{
    std::vector<qint64> out;
    for (const QString &part : version.split(QLatin1Char('.'))) {
        const std::optional<qint64> v = whole_number(part);
        if (!v)
            return {0};
        out.push_back(*v);
    }
    return out;
}

QString safe_file_name(const QString &name)
{
    // Replaced characters become "_": "R2/B1" gives "R2_B1". The result is for a file name; the
    // name stored inside the package does not pass through here.
    QString out;
    for (const QChar c : name) {
        // Separators, and what else a Windows file name cannot hold.
        const bool unsafe = QStringView(u"/\\:<>*?\"|").contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F
                            || c.category() == QChar::Other_Control;
        out += unsafe ? QLatin1Char('_') : c;
    }
    // A double dot could stand for the parent folder; "a..b" becomes "a_b". Single dots stay, as
    // version numbers in the name need them.
    while (out.contains(QStringLiteral("..")))
        out.replace(QStringLiteral(".."), QStringLiteral("_"));
    // A blank name or a lone dot is no usable file name, so a fixed one takes its place.
    if (out.trimmed().isEmpty() || out == QStringLiteral("."))
        out = QStringLiteral("package");
    return out;
}

// ---------------------------------------------------------------- _SectionBox

_SectionBox::_SectionBox(const QString &title, const QString &type_label, bool has_min_regul,
                         const QString &boot_label, QWidget *parent)
    : QGroupBox(title, parent), _type(type_label), _has_min_regul(has_min_regul)
{
    setStyleSheet(STYLE_GBOX);
    auto *gl = new QGridLayout(this);
    // Advanced by the last widget of each row. The rows after the optional minimum regulation
    // version therefore move up by one when it is absent, without fixed numbers to adjust.
    int row = 0;

    _bin_file = new QLabel(QStringLiteral("(aucun)"), this);
    _bin_file->setObjectName(QStringLiteral("bin_file"));
    // QLabel would otherwise guess the format, and a file name that looks like markup would be
    // rendered instead of shown as it is.
    _bin_file->setTextFormat(Qt::PlainText);
    _bin_file->setStyleSheet(STYLE_FILE_IDLE);
    auto *bin_browse = new QPushButton(QStringLiteral("… Parcourir"), this);
    bin_browse->setObjectName(QStringLiteral("bin_browse"));
    bin_browse->setStyleSheet(STYLE_BTN_GHOST);
    // A cancelled dialog returns an empty path and leaves the earlier choice in place.
    connect(bin_browse, &QPushButton::clicked, this, [this] {
        const QString path = _dialogs.open_file(this, QStringLiteral("Sélectionner firmware %1 .bin").arg(_type), BIN_FILTER);
        if (!path.isEmpty())
            set_bin_path(path);
    });
    gl->addWidget(form_label(QStringLiteral("Fichier .bin app :"), this), row, 0);
    gl->addWidget(_bin_file, row, 1);
    gl->addWidget(bin_browse, row++, 2);

    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("bin_bar"));
    clear_occupancy(_bar);
    gl->addWidget(form_label(QStringLiteral("Occupation flash :"), this), row, 0);
    gl->addWidget(_bar, row++, 1, 1, 2);

    gl->addWidget(form_label(QStringLiteral("Version firmware :"), this), row, 0);
    gl->addWidget(_triple_spin(_ver, this), row++, 1, 1, 2);
    gl->addWidget(form_label(QStringLiteral("Version min %1 :").arg(boot_label), this), row, 0);
    gl->addWidget(_double_spin(_boot_ver, this), row++, 1, 1, 2);
    // Without this row _regul_ver stays empty, which is why set_min_regul tests the same flag
    // before filling it.
    if (_has_min_regul) {
        gl->addWidget(form_label(QStringLiteral("Version min appli régul :"), this), row, 0);
        gl->addWidget(_triple_spin(_regul_ver, this), row++, 1, 1, 2);
    }

    _boot_file = new QLabel(QStringLiteral("(aucun)"), this);
    _boot_file->setObjectName(QStringLiteral("boot_file"));
    _boot_file->setTextFormat(Qt::PlainText);
    _boot_file->setStyleSheet(STYLE_FILE_IDLE);
    auto *boot_browse = new QPushButton(QStringLiteral("… Parcourir"), this);
    boot_browse->setObjectName(QStringLiteral("boot_browse"));
    boot_browse->setStyleSheet(STYLE_BTN_GHOST);
    connect(boot_browse, &QPushButton::clicked, this, [this] {
        const QString path =
            _dialogs.open_file(this, QStringLiteral("Sélectionner bootloader %1 .bin").arg(_type), BIN_FILTER);
        if (!path.isEmpty())
            set_boot_path(path);
    });
    auto *boot_label_w = form_label(QStringLiteral("Bootloader .bin :"), this);
    gl->addWidget(boot_label_w, row, 0);
    gl->addWidget(_boot_file, row, 1);
    gl->addWidget(boot_browse, row++, 2);
    // Kept together so that set_boot_visible switches the label, the file name and the button as
    // one; boot_visible reads the first of them.
    _boot_row = {boot_label_w, _boot_file, boot_browse};

    _info = new QLabel(this);
    _info->setObjectName(QStringLiteral("bin_info"));
    _info->setStyleSheet(STYLE_LBL_INFO);
    gl->addWidget(_info, row++, 1, 1, 2);
    gl->setColumnStretch(1, 1);

    // Hidden until the unified images are asked for. The path can still be set meanwhile, as
    // visibility and content are independent.
    set_boot_visible(false);
}

void _SectionBox::set_min_regul(const QString &v)
{
    if (_has_min_regul)
        _set_triple(_regul_ver, v);
}

void _SectionBox::set_bin_path(const QString &path)
{
    // The path is taken before the file is looked at: a missing file is still shown as chosen
    // here, and its absence comes up when read_bin runs at generation.
    _bin_path = path;
    _bin_file->setText(file_name(path));
    _bin_file->setStyleSheet(STYLE_FILE_OK);

    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        _info->clear();
        return;
    }
    const qint64 size = info.size();
    // The limit depends on the section's firmware type, looked up by the label given to the
    // constructor.
    const qint64 area = fw_type(_type).app_area();
    set_occupancy(_bar, size, area);
    QString text = QStringLiteral("Taille : %1 octets").arg(group_thousands(size));
    // With an area of 100000 bytes, 100001 is too large, while 90000 up to exactly 100000 is close
    // to the limit. Both are warnings on screen; nothing here refuses the file.
    if (size > area) {
        text += QStringLiteral("  ⚠ DÉPASSE LA TAILLE MAX !");
        _info->setStyleSheet(QStringLiteral("color: #cc0000; font-size: 10px; font-weight: 700;"));
    } else if (double(size) >= 0.9 * double(area)) {
        text += QStringLiteral("  ⚠ proche de la limite");
        _info->setStyleSheet(QStringLiteral("color: #cc7a00; font-size: 10px; font-weight: 700;"));
    } else {
        _info->setStyleSheet(STYLE_LBL_INFO);
    }
    _info->setText(text);
}

void _SectionBox::set_boot_path(const QString &path)
{
    _boot_path = path;
    _boot_file->setText(file_name(path));
    _boot_file->setStyleSheet(STYLE_FILE_OK);
}

void _SectionBox::set_boot_visible(bool visible)
{
    for (QWidget *w : _boot_row)
        w->setVisible(visible);
}

// isHidden() reflects what was asked of the widget itself. isVisible() would also be false while
// the window is not yet shown or another tab is in front.
bool _SectionBox::boot_visible() const { return !_boot_row.isEmpty() && !_boot_row.first()->isHidden(); }

// Reads from disk at each call, so changes made since the file was chosen are picked up. A read
// error is thrown as PackageFileError, for the caller to handle.
QByteArray _SectionBox::read_bin() const { return read_whole_file(_bin_path); }
QByteArray _SectionBox::read_boot() const { return read_whole_file(_boot_path); }

// ---------------------------------------------------------------- _RecapDialog

_RecapDialog::_RecapDialog(const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent), _text(text)
{
    setWindowTitle(title);
    setModal(true);
    setMinimumSize(520, 420);
    auto *vl = new QVBoxLayout(this);
    auto *head = new QLabel(QStringLiteral("Vérifiez les informations avant génération :"), this);
    head->setStyleSheet(QStringLiteral("font-weight: 700;"));
    vl->addWidget(head);
    auto *box = new QPlainTextEdit(this);
    box->setObjectName(QStringLiteral("recap_text"));
    box->setReadOnly(true);
    // The recap pads its labels with spaces, so the values align in a fixed-width font and in no
    // other.
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    box->setPlainText(text);
    vl->addWidget(box, 1);
    auto *bl = new QHBoxLayout;
    bl->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Annuler"), this);
    _cancel->setStyleSheet(STYLE_BTN_GHOST);
    _confirm = new QPushButton(QStringLiteral("Confirmer"), this);
    _confirm->setStyleSheet(STYLE_BTN_CTA);
    // Enter confirms. The two buttons end the dialog as accepted or rejected, which is what
    // _on_generate tests.
    _confirm->setDefault(true);
    bl->addWidget(_cancel);
    bl->addWidget(_confirm);
    vl->addLayout(bl);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------- _PackageTab

_PackageTab::_PackageTab(QWidget *parent) : QWidget(parent)
{
    auto *vl = new QVBoxLayout(this);
    // Never squeezed below its natural height: the scroll area scrolls instead.
    vl->setSizeConstraint(QLayout::SetMinimumSize);
    vl->setSpacing(10);

    _btn_load = new QPushButton(QStringLiteral("📂  Charger un package…"), this);
    _btn_load->setStyleSheet(STYLE_BTN_GHOST);
    connect(_btn_load, &QPushButton::clicked, this, &_PackageTab::_on_load);
    auto *ll = new QHBoxLayout;
    ll->addWidget(_btn_load);
    ll->addStretch(1);
    vl->addLayout(ll);

    auto *nl = new QHBoxLayout;
    nl->addWidget(form_label(QStringLiteral("Nom du package :"), this));
    _name = new QLineEdit(this);
    _name->setStyleSheet(STYLE_LINEEDIT);
    _name->setPlaceholderText(QStringLiteral("ex: ORVELA3_R2.3.0_B2.0.0 (laisser vide pour auto)"));
    nl->addWidget(_name, 1);
    vl->addLayout(nl);

    // The regulation section is built without a minimum regulation version: that requirement
    // belongs to the BLE section, whose third argument is true.
    _regul = new _SectionBox(QStringLiteral("Section Régulation"), FW_REGUL.label, false,
                             QStringLiteral("bootloader régul"), this);
    _regul->setObjectName(QStringLiteral("section_regul"));
    _ble = new _SectionBox(QStringLiteral("Section BLE"), FW_BLE.label, true, QStringLiteral("bootloader BLE"), this);
    _ble->setObjectName(QStringLiteral("section_ble"));
    vl->addWidget(_regul);
    vl->addWidget(_ble);

    _downgrade = new QCheckBox(QStringLiteral("Autoriser le downgrade"), this);
    _downgrade->setStyleSheet(STYLE_CHECK);
    vl->addWidget(_downgrade);
    _unified = new QCheckBox(
        QStringLiteral("Générer aussi les .bin unifiés (boot+app) — nécessite de fournir les bootloaders"), this);
    _unified->setStyleSheet(STYLE_CHECK);
    // Shows or hides the rows without clearing them: a bootloader chosen earlier comes back when
    // the box is ticked again, and generation does not use it while the box is unticked.
    connect(_unified, &QCheckBox::toggled, this, [this](bool on) {
        _regul->set_boot_visible(on);
        _ble->set_boot_visible(on);
    });
    vl->addWidget(_unified);

    _btn_generate = new QPushButton(QStringLiteral("⚡  Générer le package"), this);
    _btn_generate->setStyleSheet(STYLE_BTN_CTA);
    _btn_generate->setCursor(Qt::PointingHandCursor);
    connect(_btn_generate, &QPushButton::clicked, this, &_PackageTab::_on_generate);
    auto *gl = new QHBoxLayout;
    gl->addStretch(1);
    gl->addWidget(_btn_generate);
    gl->addStretch(1);
    vl->addLayout(gl);
    vl->addStretch(1);
}

void _PackageTab::set_file_dialogs(const BuilderFileDialogs &dialogs)
{
    // The tab keeps its own copy for opening and saving packages; the sections need theirs for the
    // .bin files.
    _dialogs = dialogs;
    _regul->set_file_dialogs(dialogs);
    _ble->set_file_dialogs(dialogs);
}

// Returns warnings, not refusals: _on_generate lists them and lets the user go on. An empty list
// means nothing to ask.
QStringList _PackageTab::_validate() const
{
    QStringList warnings;
    const QString min_regul = _ble->min_regul();
    const QString regul = _regul->version();
    // Equal versions pass. A minimum of 2.10.0 against a regulation at 2.9.0 is caught because the
    // parts are compared as numbers.
    if (_ver_tuple(min_regul) > _ver_tuple(regul))
        warnings << QStringLiteral("La version min régul exigée par le BLE (%1) est supérieure à la version régul "
                                   "fournie (%2). Le BLE refusera cette régul.")
                        .arg(min_regul, regul);
    // The spin boxes start at 0, so a version of all zeros most likely means the field was not
    // filled in.
    if (regul == QStringLiteral("0.0.0"))
        warnings << QStringLiteral("Version régul à 0.0.0 (oubli ?)");
    if (_ble->version() == QStringLiteral("0.0.0"))
        warnings << QStringLiteral("Version BLE à 0.0.0 (oubli ?)");
    if (_regul->min_boot() == QStringLiteral("0.0"))
        warnings << QStringLiteral("Version min bootloader régul à 0.0 (oubli ?)");
    if (_ble->min_boot() == QStringLiteral("0.0"))
        warnings << QStringLiteral("Version min bootloader BLE à 0.0 (oubli ?)");
    return warnings;
}

QString _PackageTab::package_name() const
{
    // A name of blanks counts as empty and gives the automatic one, built from the versions at the
    // time of the call: 2.3.0 and 2.0.0 end it with "_R2.3.0_B2.0.0".
    const QString typed = _name->text().trimmed();
    if (!typed.isEmpty())
        return typed;
    return QString::fromLatin1(DEFAULT_HW_TARGET) + QStringLiteral("_R") + _regul->version() + QStringLiteral("_B") + _ble->version();
}

// The sizes come from the caller, which has already read the images, so the recap describes the
// bytes that will be packed and not the files as they may be later.
QString _PackageTab::_build_recap(const QString &name, qint64 regul_size, qint64 ble_size) const
{
    QStringList lines;
    lines << QStringLiteral("Nom du package    : ") + name
          << QStringLiteral("Downgrade autorisé : ") + yes_no(_downgrade->isChecked());
    lines << QString() << heading(QStringLiteral("Section Régulation"))
          << QStringLiteral("  Version firmware    : ") + _regul->version()
          << QStringLiteral("  Version min boot    : ") + _regul->min_boot()
          << QStringLiteral("  Fichier .bin app    : ") + file_name(_regul->bin_path())
          << QStringLiteral("  Taille .bin app     : ") + size_text(regul_size);
    lines << QString() << heading(QStringLiteral("Section BLE"))
          << QStringLiteral("  Version firmware    : ") + _ble->version()
          << QStringLiteral("  Version min boot    : ") + _ble->min_boot()
          << QStringLiteral("  Version min régul   : ") + _ble->min_regul()
          << QStringLiteral("  Fichier .bin app    : ") + file_name(_ble->bin_path())
          << QStringLiteral("  Taille .bin app     : ") + size_text(ble_size);
    if (_unified->isChecked()) {
        const auto boot = [](const _SectionBox *box) {
            // _on_generate turns back a missing bootloader before it gets here, so its own recap
            // shows file names.
            return box->boot_path().isEmpty() ? QStringLiteral("(manquant)") : file_name(box->boot_path());
        };
        lines << QString() << heading(QStringLiteral(".bin unifiés (boot + app)"))
              << QStringLiteral("  Boot régul : ") + boot(_regul) << QStringLiteral("  Boot BLE   : ") + boot(_ble);
    }
    return lines.join(QLatin1Char('\n'));
}

QString _PackageTab::_extract(const QString &package_path, const QByteArray &regul, const QByteArray &ble) const
{
    const QString folder = QFileInfo(package_path).absoluteDir().filePath(QStringLiteral("_loaded_bins"));
    // Links are tested on their own because exists() follows them: a link to a missing target
    // counts as not existing and would otherwise reach the mkdir below.
    const QFileInfo info(folder);
    // A link or a file under that name could send the payloads anywhere.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        throw PackageFileError(QStringLiteral("« %1 » n'est pas un dossier ordinaire").arg(folder));
    if (!info.exists() && !QDir().mkdir(folder))
        throw PackageFileError(QStringLiteral("Impossible de créer le dossier « %1 »").arg(folder));
    const QString regul_path = QDir(folder).filePath(QStringLiteral("regul.bin"));
    const QString ble_path = QDir(folder).filePath(QStringLiteral("ble.bin"));
    // A replaced file is written through a link, so a link is refused as well.
    for (const QString &p : {regul_path, ble_path})
        if (QFileInfo(p).isSymLink())
            throw PackageFileError(QStringLiteral("« %1 » n'est pas un fichier ordinaire").arg(p));
    // Both or neither: each is first written whole under a name of its own,
    // then both take their names, which needs no room on the disk.
    const QString regul_new = QDir(folder).filePath(QStringLiteral(".regul.bin.chargement"));
    const QString ble_new = QDir(folder).filePath(QStringLiteral(".ble.bin.chargement"));
    // Removing a file that is not there just fails without harm, so this can run whatever step
    // went wrong.
    const auto drop_new = [&] {
        QFile::remove(regul_new);
        QFile::remove(ble_new);
    };
    try {
        // A full disk or a write error shows up at this stage, while the former regul.bin and
        // ble.bin are still untouched.
        write_file_atomically(regul_new, regul);
        write_file_atomically(ble_new, ble);
    } catch (const PackageFileError &) {
        drop_new();
        throw;
    }
    const auto rename = [](const QString &from, const QString &to) {
        std::error_code ec;
        // Replaces an existing target, which QFile::rename would refuse to do; ble.bin depends on
        // that. The error_code form does not throw for a failed rename, so the error can be turned
        // into the PackageFileError the callers catch.
        std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), ec);
        if (ec)
            throw PackageFileError(describe_file_error(to, ec.value(), QString::fromStdString(ec.message())));
    };
    // The former regul.bin is kept aside until ble.bin has its name too.
    const QString regul_old = QDir(folder).filePath(QStringLiteral(".regul.bin.ancien"));
    // Recorded before any rename, since the rollback must know whether there was a former file to
    // put back.
    const bool had_regul = QFileInfo::exists(regul_path);
    try {
        if (had_regul)
            rename(regul_path, regul_old);
        try {
            // If this succeeds and the next rename fails, regul.bin is new while ble.bin is still
            // the former one. The handler below undoes the first so that the pair matches again.
            rename(regul_new, regul_path);
            rename(ble_new, ble_path);
        } catch (const PackageFileError &) {
            QFile::remove(regul_path);
            // If putting the former file back fails too, that error replaces the first one, goes
            // to the outer handler, and the former content stays under its ".ancien" name.
            if (had_regul)
                rename(regul_old, regul_path);
            throw;
        }
    } catch (const PackageFileError &) {
        drop_new();
        throw;
    }
    // Dropped only now that both files have their names; until then it is what the rollback relies
    // on.
    QFile::remove(regul_old);
    return folder;
}

void _PackageTab::_on_load()
{
    const QString path = _dialogs.open_file(this, QStringLiteral("Charger un package .orvela3pkg"), PKG_FILTER);
    if (path.isEmpty())
        return;
    OrvelaPackage pkg;
    try {
        // Nothing on screen or on disk has changed yet, so a package that cannot be read needs no
        // undoing.
        pkg = read_package(path);
    } catch (const OrvelaPackageError &e) {
        builder_box(this, QMessageBox::Critical, QStringLiteral("Lecture impossible"), e.message());
        return;
    } catch (const PackageFileError &e) {
        builder_box(this, QMessageBox::Critical, QStringLiteral("Lecture impossible"), e.message());
        return;
    }

    // A load is whole or not at all: versions of one package beside the
    // images of another would be generated as a package of neither.
    QString folder;
    try {
        folder = _extract(path, pkg.regul.bin_data, pkg.ble.bin_data);
    } catch (const PackageFileError &e) {
        builder_box(this, QMessageBox::Warning, QStringLiteral("Extraction impossible"),
                    QStringLiteral("Package non chargé, extraction des .bin impossible :\n") + e.message()
                        + QStringLiteral("\n\nLes versions et les fichiers restent ceux d'avant."));
        return;
    }
    // The fields change from here on, after both images are in place. The bootloader paths are not
    // part of a package and keep their earlier values.
    _name->setText(pkg.pkg_name);
    _downgrade->setChecked(pkg.downgrade_allowed);
    _regul->set_version(pkg.regul.fw_version);
    _regul->set_min_boot(pkg.regul.min_compat_1);
    _ble->set_version(pkg.ble.fw_version);
    _ble->set_min_boot(pkg.ble.min_compat_1);
    _ble->set_min_regul(pkg.ble.min_compat_2);
    // The sections now point at the extracted copies, not into the package. Loading another
    // package from the same folder replaces these two files.
    _regul->set_bin_path(QDir(folder).filePath(QStringLiteral("regul.bin")));
    _ble->set_bin_path(QDir(folder).filePath(QStringLiteral("ble.bin")));

    // One arg call for the eight values: a package name containing "%2" is shown as it is instead
    // of taking in another value.
    const QString text =
        QStringLiteral("Package : %1\nRégul : v%2 (min boot %3)\nBLE : v%4 (min boot %5, min régul %6)\n"
                       "Downgrade : %7\n\n.bin extraits dans : %8")
            .arg(pkg.pkg_name, pkg.regul.fw_version, pkg.regul.min_compat_1, pkg.ble.fw_version,
                 pkg.ble.min_compat_1, pkg.ble.min_compat_2, yes_no(pkg.downgrade_allowed), folder);
    builder_box(this, QMessageBox::Information, QStringLiteral("Package chargé"), text);
}

void _PackageTab::_on_generate()
{
    // Returns nothing, so a refusal can be written as "return warn(...)" in this void method.
    const auto warn = [this](const QString &title, const QString &text) {
        builder_box(this, QMessageBox::Warning, title, text);
    };
    if (_regul->bin_path().isEmpty())
        return warn(QStringLiteral("Section Régul incomplète"), QStringLiteral("Sélectionnez le fichier .bin de la régulation."));
    if (_ble->bin_path().isEmpty())
        return warn(QStringLiteral("Section BLE incomplète"), QStringLiteral("Sélectionnez le fichier .bin BLE."));
    // Read once, so the bootloader checks and the image step at the end follow the same answer.
    const bool unified = _unified->isChecked();
    if (unified && _regul->boot_path().isEmpty())
        return warn(QStringLiteral("Bootloader régul manquant"),
                    QStringLiteral("L'option « .bin unifiés » nécessite le bootloader régul."));
    if (unified && _ble->boot_path().isEmpty())
        return warn(QStringLiteral("Bootloader BLE manquant"),
                    QStringLiteral("L'option « .bin unifiés » nécessite le bootloader BLE."));

    // Asked before the files are read: these warnings depend on the versions alone. Any answer
    // other than Yes ends the generation.
    const QStringList warnings = _validate();
    if (!warnings.isEmpty()) {
        QString text = QStringLiteral("Incohérences détectées :\n\n");
        for (const QString &w : warnings)
            text += QStringLiteral("  • ") + w + QLatin1Char('\n');
        text += QStringLiteral("\nContinuer quand même ?");
        if (builder_box(this, QMessageBox::Question, QStringLiteral("Validation"), text,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
    }

    const QString name = package_name();
    QByteArray regul_bin;
    QByteArray ble_bin;
    try {
        // Each application is read once. The recap sizes, the package and the unified images all
        // use these bytes and so agree, even if a file changes on disk in the meantime.
        regul_bin = _regul->read_bin();
        ble_bin = _ble->read_bin();
    } catch (const PackageFileError &e) {
        builder_box(this, QMessageBox::Critical, QStringLiteral("Lecture impossible"), e.message());
        return;
    }
    // A package without an application would leave the controller with nothing to start.
    if (regul_bin.isEmpty())
        return warn(QStringLiteral("Section Régul incomplète"), QStringLiteral("Le fichier .bin de la régulation est vide."));
    if (ble_bin.isEmpty())
        return warn(QStringLiteral("Section BLE incomplète"), QStringLiteral("Le fichier .bin BLE est vide."));

    {
        // The block destroys the recap before the save dialog opens.
        _RecapDialog recap(QStringLiteral("Vérification avant génération"),
                           _build_recap(name, regul_bin.size(), ble_bin.size()), this);
        if (recap.exec() != QDialog::Accepted)
            return;
    }

    // The cleaned name is just the proposal for the file. The package itself gets the name as
    // typed, through spec.pkg_name.
    QString path = _dialogs.save_file(this, QStringLiteral("Enregistrer le package"), safe_file_name(name) + PKG_SUFFIX,
                                      PKG_FILTER);
    if (path.isEmpty())
        return;
    // Done before anything uses the path, so the package, the final message and the names of the
    // unified images all start from the same one.
    path = with_suffix(path, PKG_SUFFIX);

    PackageSpec spec;
    spec.pkg_name = name;
    spec.downgrade_allowed = _downgrade->isChecked();
    spec.regul_bin = regul_bin;
    spec.regul_version = _regul->version();
    spec.regul_min_boot = _regul->min_boot();
    spec.ble_bin = ble_bin;
    spec.ble_version = _ble->version();
    spec.ble_min_boot = _ble->min_boot();
    spec.ble_min_regul = _ble->min_regul();
    try {
        // Both handlers return, so the unified images are not attempted without a package.
        build_package(path, spec);
    } catch (const OrvelaPackageError &e) {
        builder_box(this, QMessageBox::Critical, QStringLiteral("Erreur"), QStringLiteral("Échec génération package :\n") + e.message());
        return;
    } catch (const PackageFileError &e) {
        builder_box(this, QMessageBox::Critical, QStringLiteral("Erreur"), QStringLiteral("Échec génération package :\n") + e.message());
        return;
    }

    const QFileInfo pkg_info(path);
    QString text = QStringLiteral("Fichier : %1\nTaille : %2 octets\nDowngrade autorisé : %3")
                       .arg(pkg_info.fileName(), group_thousands(QFileInfo(path).size()),
                            yes_no(spec.downgrade_allowed));
    if (unified) {
        // completeBaseName drops the last suffix alone: "ORVELA3_R2.3.0_B2.0.0.orvela3pkg" keeps
        // "ORVELA3_R2.3.0_B2.0.0", where baseName would stop at "ORVELA3_R2".
        const QString stem = pkg_info.absoluteDir().filePath(pkg_info.completeBaseName());
        const QString regul_path = stem + QStringLiteral("_regul_unified.bin");
        const QString ble_path = stem + QStringLiteral("_ble_unified.bin");
        // The package is already written and stays; the message says so, to keep this failure from
        // being read as a failure of the whole generation.
        const auto images_failed = [&](const QString &message) {
            warn(QStringLiteral("Package OK, .bin unifiés KO"),
                 QStringLiteral("Le package a été généré, mais les .bin unifiés ont échoué :\n") + message);
        };
        try {
            // Both images are made before either is written.
            const QByteArray regul_image = _merge_boot_app(_regul->read_boot(), regul_bin, FW_REGUL);
            // The bootloaders are read here for the first time, so one that cannot be read
            // surfaces at this point, after the package is done.
            const QByteArray ble_image = _merge_boot_app(_ble->read_boot(), ble_bin, FW_BLE);
            write_file_atomically(regul_path, regul_image);
            write_file_atomically(ble_path, ble_image);
        } catch (const MergeError &e) {
            return images_failed(e.message());
        } catch (const PackageFileError &e) {
            return images_failed(e.message());
        }
        text += QStringLiteral("\n\n.bin unifiés générés :\n  • %1\n  • %2").arg(file_name(regul_path), file_name(ble_path));
        // The images are written as asked, but one running past the flash end
        // must not pass for a good one.
        for (const auto &[box, bytes] : {std::pair{_regul, regul_bin}, std::pair{_ble, ble_bin}}) {
            const FwType &t = fw_type(box->type_label());
            // The application is measured against its own area, without the bootloader. An
            // application of exactly that size still fits and adds no warning.
            if (bytes.size() > qsizetype(t.app_area()))
                text += QStringLiteral("\n⚠ Application %1 : %2 octets > %3 octets, l'image dépasse la zone flash.")
                            .arg(t.label, group_thousands(bytes.size()), group_thousands(t.app_area()));
        }
    }
    builder_box(this, QMessageBox::Information, QStringLiteral("Package généré"), text);
}

// ---------------------------------------------------------------- BuilderWindow

namespace {

QScrollArea *scrolled(QWidget *page)
{
    // The name must match the "builder_page" selector of the window's style sheet, and a plain
    // widget needs the attribute below for that background to be painted.
    page->setObjectName(QStringLiteral("builder_page"));
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the page. The area itself has no parent until addTab
    // gives it one.
    area->setWidget(page);
    return area;
}

}  // namespace

BuilderWindow::BuilderWindow() : QWidget(nullptr)
{
    setObjectName(QStringLiteral("builder_window"));
    setWindowTitle(QStringLiteral("Générateur firmware ORVELA3"));
    // The pages scroll: a low screen (1366 × 768 and its panels) still shows
    // the footer, at the size the window was designed for where there is room.
    setMinimumSize(760, 560);
    resize(760, 800);
    // Comes after the resize, so it works from the intended size.
    fit_to_screen(this);
    // A QWidget subclass does not paint a style sheet background by itself; without this the
    // window colour set below would not show.
    setAttribute(Qt::WA_StyledBackground, true);
    // The colours fill numbered places, and %2 is used twice, for general text and for tabs. The
    // first selector relies on the object name given above.
    setStyleSheet(QStringLiteral("QWidget#builder_window, QWidget#builder_page, QScrollArea { background: %1; }"
                                 " QWidget { color: %2; }"
                                 " QLabel { min-height: 22px; }"
                                 // The window's boxes size their text themselves.
                                 " QMessageBox QLabel { min-height: 0px; }"
                                 " QPushButton { min-height: 28px; }"
                                 " QLineEdit, QSpinBox { min-height: 26px; }"
                                 " QCheckBox, QRadioButton { min-height: 22px; }"
                                 " QProgressBar { min-height: 20px; }"
                                 " QTabBar::tab { padding: 8px 16px; background: white; color: %2; }"
                                 " QTabBar::tab:selected { background: %3; color: white; }")
                      .arg(QLatin1String(C_ECO_PALE), QLatin1String(C_TEXT), QLatin1String(C_HG_BLUE)));

    auto *vl = new QVBoxLayout(this);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("builder_header"));
    header->setFixedHeight(52);
    // The selector limits this style to the frame itself, so it does not spread to the title label
    // inside.
    header->setStyleSheet(QStringLiteral("QFrame#builder_header { %1 }").arg(header_compact_stylesheet(QLatin1String(C_CON_YELL))));
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(16, 0, 16, 0);
    auto *title = new QLabel(QStringLiteral("📦  Générateur firmware ORVELA3"), header);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 13px; background: transparent;"));
    hl->addWidget(title);
    hl->addStretch(1);
    vl->addWidget(header);

    _tabs = new QTabWidget(this);
    // Created without a parent: scrolled() and addTab below place both tabs in the window's
    // ownership tree.
    _merge = new _MergeTab;
    _package = new _PackageTab;
    _tabs->addTab(scrolled(_merge), QStringLiteral("🔗  Fusion Boot + App (.bin unifié)"));
    _tabs->addTab(scrolled(_package), QStringLiteral("📦  Package (.orvela3pkg)"));
    auto *body = new QWidget(this);
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(10, 10, 10, 10);
    bl->addWidget(_tabs);
    vl->addWidget(body, 1);

    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("builder_footer"));
    footer->setStyleSheet(QStringLiteral("QFrame#builder_footer { background: white; }"));
    auto *fl = new QHBoxLayout(footer);
    fl->setContentsMargins(16, 8, 16, 8);
    fl->addStretch(1);
    _btn_quit = new QPushButton(QStringLiteral("Quitter"), footer);
    _btn_quit->setStyleSheet(STYLE_BTN_GHOST);
    connect(_btn_quit, &QPushButton::clicked, this, &QWidget::close);
    fl->addWidget(_btn_quit);
    vl->addWidget(footer);
}

void BuilderWindow::set_file_dialogs(const BuilderFileDialogs &dialogs)
{
    // Must be called on the window for both tabs to share the same dialogs; the package tab passes
    // them on to its two sections.
    _merge->set_file_dialogs(dialogs);
    _package->set_file_dialogs(dialogs);
}
