/*
 * Builds the tab that joins a bootloader .bin and an application .bin into one image and saves it.
 * The constructor lays out the widgets and ends by applying the first firmware type, which fills
 * in the addresses and limits. After that the state is the chosen type and two file paths: a
 * change of type or file redraws the occupancy rows and the metadata from them. File contents are
 * not kept between steps, so the merge reads both files again, builds the image in memory, asks
 * for a destination and only then writes.
 */
#include "firmware/qt_merge_tab.h"

#include "firmware/crc32.h"
#include "firmware/fw_merge.h"
#include "firmware/fw_text.h"
#include "firmware/orvela3pkg_format.h"
#include "link/app_constants.h"
#include "shell/qt_styles.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

const QString MERGE_BIN_FILTER = QStringLiteral("Binaires (*.bin);;Tous (*.*)");

// Style of the size line under an occupancy bar. Both cases return a full style, so a row that was
// red goes back to normal once its file fits again.
QString info_style(bool over)
{
    return over ? QStringLiteral("color: #cc0000; font-size: 10px; font-weight: 700;") : STYLE_LBL_INFO;
}

QLabel *merge_form_label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(STYLE_LBL_FORM_INLINE);
    return l;
}

}  // namespace

_MergeTab::_MergeTab()
{
    // Must agree with the radio button checked below: checking that button does not set the type,
    // because its signal is not yet connected.
    _type = FW_REGUL.label;
    auto *outer = new QVBoxLayout(this);
    // Never squeezed below its natural height: the scroll area scrolls instead.
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    outer->setSpacing(10);

    auto *type_box = new QGroupBox(QStringLiteral("Type de firmware"), this);
    type_box->setStyleSheet(STYLE_GBOX);
    auto *tl = new QHBoxLayout(type_box);
    _rb_regul = new QRadioButton(FW_REGUL.label, type_box);
    _rb_regul->setObjectName(QStringLiteral("rb_regul"));
    _rb_ble = new QRadioButton(FW_BLE.label, type_box);
    _rb_ble->setObjectName(QStringLiteral("rb_ble"));
    // Checked before the connections are made. With the order reversed, toggled would run
    // _set_type while the address, limit and metadata labels it writes to do not exist yet.
    _rb_regul->setChecked(true);
    auto *group = new QButtonGroup(this);
    group->addButton(_rb_regul);
    group->addButton(_rb_ble);
    tl->addWidget(_rb_regul);
    tl->addWidget(_rb_ble);
    tl->addStretch(1);
    // A switch makes both buttons emit toggled, one with false and one with true. Acting only on
    // true gives one _set_type per switch.
    connect(_rb_regul, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            _set_type(FW_REGUL.label);
    });
    connect(_rb_ble, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            _set_type(FW_BLE.label);
    });
    outer->addWidget(type_box);

    // These calls create the widgets held in _boot and _app, so they must come before the
    // connections to the browse buttons below.
    outer->addWidget(_make_file_group(QStringLiteral("Bootloader"), QStringLiteral("boot"), _boot));
    outer->addWidget(_make_file_group(QStringLiteral("Application"), QStringLiteral("app"), _app));
    // An empty path means the dialog was cancelled; the file chosen earlier, if there is one, then
    // stays selected.
    connect(_boot.browse, &QPushButton::clicked, this, [this] {
        const QString path =
            _dialogs.open_file(this, QStringLiteral("Sélectionner le bootloader .bin"), MERGE_BIN_FILTER);
        if (!path.isEmpty())
            choose_boot(path);
    });
    connect(_app.browse, &QPushButton::clicked, this, [this] {
        const QString path =
            _dialogs.open_file(this, QStringLiteral("Sélectionner l'application .bin"), MERGE_BIN_FILTER);
        if (!path.isEmpty())
            choose_app(path);
    });

    auto *meta_box = new QGroupBox(QStringLiteral("Metadata (calculées automatiquement)"), this);
    meta_box->setStyleSheet(STYLE_GBOX);
    auto *ml = new QGridLayout(meta_box);
    // Plain text keeps Qt from reading a value as rich text. The object name makes the label
    // findable from outside through findChild.
    const auto value_label = [meta_box](const QString &name) {
        auto *l = new QLabel(meta_box);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    _meta_addr = value_label(QStringLiteral("meta_addr"));
    // The magic and version labels stay local because their text is set once here; the address,
    // CRC and size labels are members because later refreshes rewrite them.
    auto *magic = value_label(QStringLiteral("meta_magic"));
    magic->setText(hex8(APP_FMW_MAGIC) + QStringLiteral("  (fixe)"));
    _meta_crc = value_label(QStringLiteral("meta_crc"));
    _meta_size = value_label(QStringLiteral("meta_size"));
    auto *version = value_label(QStringLiteral("meta_version"));
    version->setText(QStringLiteral("0  (fixe pour l'instant)"));
    const QList<QPair<QString, QLabel *>> meta_rows = {{QStringLiteral("Adresse :"), _meta_addr},
                                                       {QStringLiteral("Magic :"), magic},
                                                       {QStringLiteral("CRC32 :"), _meta_crc},
                                                       {QStringLiteral("Taille app :"), _meta_size},
                                                       {QStringLiteral("Version :"), version}};
    for (int i = 0; i < meta_rows.size(); ++i) {
        ml->addWidget(merge_form_label(meta_rows[i].first, meta_box), i, 0);
        ml->addWidget(meta_rows[i].second, i, 1);
    }
    ml->setColumnStretch(1, 1);
    outer->addWidget(meta_box);

    _btn_merge = new QPushButton(QStringLiteral("🔗  Fusionner et enregistrer…"), this);
    _btn_merge->setObjectName(QStringLiteral("btn_merge"));
    _btn_merge->setStyleSheet(STYLE_BTN_CTA);
    _btn_merge->setCursor(Qt::PointingHandCursor);
    connect(_btn_merge, &QPushButton::clicked, this, &_MergeTab::_on_merge);
    auto *bl = new QHBoxLayout;
    bl->addStretch(1);
    bl->addWidget(_btn_merge);
    bl->addStretch(1);
    outer->addLayout(bl);

    _result = new QLabel(this);
    _result->setObjectName(QStringLiteral("merge_result"));
    _result->setTextFormat(Qt::PlainText);
    _result->setWordWrap(true);
    outer->addWidget(_result);
    outer->addStretch(1);

    // Has to be the last step: _set_type writes to the labels of both file rows, the metadata box
    // and the result line, so all of them must exist.
    _set_type(_type);
}

// Creates one file row and stores its widgets in `row`. The box is their Qt parent and deletes
// them, so `row` only borrows the pointers. The address and limit labels are left empty here,
// since they depend on the firmware type and _set_type fills them. Object names come from the
// prefix: "boot" gives boot_file, boot_browse, boot_addr and so on.
QWidget *_MergeTab::_make_file_group(const QString &title, const QString &name, FileRow &row)
{
    auto *box = new QGroupBox(title, this);
    box->setStyleSheet(STYLE_GBOX);
    auto *gl = new QGridLayout(box);

    row.file = new QLabel(QStringLiteral("(aucun)"), box);
    row.file->setObjectName(name + QStringLiteral("_file"));
    row.file->setTextFormat(Qt::PlainText);
    row.file->setStyleSheet(STYLE_FILE_IDLE);
    row.browse = new QPushButton(QStringLiteral("… Parcourir"), box);
    row.browse->setObjectName(name + QStringLiteral("_browse"));
    row.browse->setStyleSheet(STYLE_BTN_GHOST);
    row.addr = new QLabel(box);
    row.addr->setObjectName(name + QStringLiteral("_addr"));
    row.max = new QLabel(box);
    row.max->setObjectName(name + QStringLiteral("_max"));
    row.bar = new QProgressBar(box);
    row.bar->setObjectName(name + QStringLiteral("_bar"));
    clear_occupancy(row.bar);
    row.info = new QLabel(box);
    row.info->setObjectName(name + QStringLiteral("_info"));
    row.info->setStyleSheet(STYLE_LBL_INFO);

    gl->addWidget(merge_form_label(QStringLiteral("Fichier .bin :"), box), 0, 0);
    gl->addWidget(row.file, 0, 1);
    gl->addWidget(row.browse, 0, 2);
    gl->addWidget(merge_form_label(QStringLiteral("Adresse flash :"), box), 1, 0);
    gl->addWidget(row.addr, 1, 1, 1, 2);
    gl->addWidget(merge_form_label(QStringLiteral("Taille max :"), box), 2, 0);
    gl->addWidget(row.max, 2, 1, 1, 2);
    gl->addWidget(merge_form_label(QStringLiteral("Occupation :"), box), 3, 0);
    gl->addWidget(row.bar, 3, 1, 1, 2);
    gl->addWidget(row.info, 4, 1, 1, 2);
    gl->setColumnStretch(1, 1);
    return box;
}

// Keeps the path, not the contents. The metadata is not refreshed, because its CRC and size come
// from the application alone.
void _MergeTab::choose_boot(const QString &path)
{
    _boot_path = path;
    _boot.file->setText(QFileInfo(path).fileName());
    _boot.file->setStyleSheet(STYLE_FILE_OK);
    _refresh_row(_boot, _boot_path, fw_type(_type).boot_max);
}

void _MergeTab::choose_app(const QString &path)
{
    _app_path = path;
    _app.file->setText(QFileInfo(path).fileName());
    _app.file->setStyleSheet(STYLE_FILE_OK);
    // The application is measured against the area its type leaves for it, not against the
    // bootloader limit; its CRC and size then have to be recomputed too.
    _refresh_row(_app, _app_path, fw_type(_type).app_area());
    _refresh_metadata();
}

// Applies a firmware type to the whole tab. Files already chosen are kept and measured again,
// since the limits change with the type: an application that fitted one type may be too large for
// the other. The result line goes back to waiting, as an earlier result may belong to the other
// type.
void _MergeTab::_set_type(const QString &label)
{
    _type = label;
    const FwType &t = fw_type(label);
    _boot.addr->setText(QStringLiteral("0x08000000  (fixe)"));
    _boot.max->setText(size_ko_hex(t.boot_max));
    _app.addr->setText(hex8(t.app_addr));
    _app.max->setText(size_ko_hex(t.app_area()));
    _meta_addr->setText(hex8(t.meta_addr) + QStringLiteral("  (page dédiée)"));
    _refresh_all();
    _set_result(QStringLiteral("En attente…"), QStringLiteral("color: %1;").arg(QLatin1String(C_SUBTLE)));
}

void _MergeTab::_refresh_all()
{
    const FwType &t = fw_type(_type);
    if (!_boot_path.isEmpty())
        _refresh_row(_boot, _boot_path, t.boot_max);
    if (!_app_path.isEmpty())
        _refresh_row(_app, _app_path, t.app_area());
    // Runs even with no application chosen, so that the CRC and size labels show dashes instead of
    // staying blank.
    _refresh_metadata();
}

// Uses only the size given by the file system and does not open the file. Going over `max` changes
// the display and nothing else: the merge button stays enabled.
void _MergeTab::_refresh_row(FileRow &row, const QString &path, qint64 max)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return;  // size unknown: the bar and line keep what they showed
    const qint64 size = info.size();
    set_occupancy(row.bar, size, max);
    // A file exactly at the limit fits: with a max of 4096, a size of 4096 is normal and 4097
    // turns the line red.
    const bool over = size > max;
    row.info->setText(group_thousands(size) + QStringLiteral(" octets") + (over ? QStringLiteral("  ⚠ DÉPASSE LA LIMITE !") : QString()));
    row.info->setStyleSheet(info_style(over));
}

// Reads the whole application to show its CRC and size. These labels are for display only:
// _on_merge reads the file again and takes nothing from them.
void _MergeTab::_refresh_metadata()
{
    if (_app_path.isEmpty()) {
        _meta_crc->setText(QStringLiteral("—"));
        _meta_size->setText(QStringLiteral("—"));
        return;
    }
    try {
        const QByteArray app = read_whole_file(_app_path);
        _meta_crc->setText(hex8(crc32(app)));
        _meta_size->setText(QStringLiteral("%1 octets  (%2 Ko)").arg(group_thousands(app.size()), ko1(app.size())));
    } catch (const std::exception &) {
        // Both labels are overwritten, so values from a previously chosen file cannot remain
        // beside the error.
        _meta_crc->setText(QStringLiteral("Erreur lecture"));
        _meta_size->setText(QStringLiteral("Erreur lecture"));
    }
}

void _MergeTab::_set_result(const QString &text, const QString &style)
{
    _result->setText(text);
    _result->setStyleSheet(style);
}

// Checks that both files are chosen, reads and merges them, asks where to save, writes, then
// reports. Each failure returns at once, so a destination is asked for only when a complete image
// is ready, and success is announced only after the write returned without an exception.
void _MergeTab::_on_merge()
{
    if (_boot_path.isEmpty()) {
        builder_box(this, QMessageBox::Warning, QStringLiteral("Bootloader manquant"),
                    QStringLiteral("Sélectionnez le fichier bootloader .bin."));
        return;
    }
    if (_app_path.isEmpty()) {
        builder_box(this, QMessageBox::Warning, QStringLiteral("Application manquante"),
                    QStringLiteral("Sélectionnez le fichier application .bin."));
        return;
    }
    const FwType &t = fw_type(_type);
    // Declared outside the try block because the report at the end still needs the sizes of all
    // three and the application's bytes.
    QByteArray boot;
    QByteArray app;
    QByteArray image;
    try {
        boot = read_whole_file(_boot_path);
        app = read_whole_file(_app_path);
        // An image without an application would leave the MCU with nothing to start.
        if (app.isEmpty())
            throw MergeError(QStringLiteral("Application vide : le fichier ne contient aucun octet."));
        // Works on the type selected at the moment of the click. A MergeError, such as the one
        // thrown above for an empty application, ends in the second handler below, and no file is
        // written.
        image = _merge_boot_app(boot, app, t);
    } catch (const PackageFileError &e) {
        _set_result(QStringLiteral("✗ Échec : ") + e.message(), QStringLiteral("color: #cc0000;"));
        builder_box(this, QMessageBox::Critical, QStringLiteral("Erreur"), e.message());
        return;
    } catch (const MergeError &e) {
        _set_result(QStringLiteral("✗ Échec : ") + e.message(), QStringLiteral("color: #cc0000;"));
        builder_box(this, QMessageBox::Critical, QStringLiteral("Erreur"), e.message());
        return;
    }

    const QString proposed = QStringLiteral("firmware_") + t.label.toLower() + QStringLiteral("_unified.bin");
    QString path = _dialogs.save_file(this, QStringLiteral("Enregistrer le .bin unifié"), proposed, MERGE_BIN_FILTER);
    // Cancelling the save dialog drops the image silently and leaves the result line as it was.
    if (path.isEmpty())
        return;
    // Stored back into `path` so that the write, the result line and the final box all name the
    // same file.
    path = with_suffix(path, QStringLiteral(".bin"));
    try {
        write_file_atomically(path, image);
    } catch (const PackageFileError &e) {
        builder_box(this, QMessageBox::Critical, QStringLiteral("Erreur"),
                    QStringLiteral("Écriture impossible :\n") + e.message());
        return;
    }

    // Covers the application's bytes only, as in the metadata box, so it is not the checksum of
    // the saved file, which also holds the bootloader.
    const quint32 crc = crc32(app);
    // All values go into a single arg call, which replaces the markers in one pass. With chained
    // calls, a file named "a%2.bin" would have its own "%2" replaced by the size.
    _set_result(QStringLiteral("✓ %1 — %2 octets  (Boot %3 Ko, App %4 Ko)  CRC32 %5")
                    .arg(QFileInfo(path).fileName(), group_thousands(image.size()), ko1(boot.size()), ko1(app.size()),
                         hex8(crc)),
                QStringLiteral("color: #1a7a1a; font-weight: 600;"));
    // The full path is shown here, while the result line above gives only the file name.
    QString text = QStringLiteral("Fichier : %1\nType : %2\nTaille : %3 octets\nCRC32 appli : %4")
                       .arg(path, t.label, group_thousands(image.size()), hex8(crc));
    // The image is written as asked, but one that runs past the flash end
    // must not pass for a good one.
    if (app.size() > qsizetype(t.app_area()))
        text += QStringLiteral("\n\n⚠ L'application dépasse la zone flash : %1 octets > %2 octets.")
                    .arg(group_thousands(app.size()), group_thousands(t.app_area()));
    builder_box(this, QMessageBox::Information, QStringLiteral("Fusion réussie"), text);
}
