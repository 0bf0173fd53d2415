/*
 * Takes a firmware file from the dialog to the point where it may be sent. The access level shapes
 * the filter and is checked again on the chosen path; after that a package is parsed whole, while
 * a raw image is described by size and CRC and tested against the limits of its type. Refusals are
 * shown here in a box, so callers only need the returned value.
 */
#include "firmware/fw_file_choice.h"

#include "firmware/crc32.h"
#include "firmware/fw_merge.h"
#include "firmware/fw_text.h"
#include "firmware/tcp_update_driver.h"
#include "link/app_constants.h"
#include "link/regular_file.h"
#include "shell/qt_access.h"

#include <QFile>
#include "shell/qt_file_dialog.h"
#include <QtEndian>

bool is_package_name(const QString &path) { return path.endsWith(QLatin1String(".orvela3pkg"), Qt::CaseInsensitive); }

QString firmware_file_filter(int access_level, const QString &package_label)
{
    const QString packages = package_label + QStringLiteral(" (*.orvela3pkg)");
    // The filter only guides the dialog, so firmware_file_allowed() tests the chosen path again.
    if (access_allows(access_level, AccessLevel::Administrator))
        return packages + QStringLiteral(";;Fichiers binaires (*.bin);;Tous (*.*)");
    return packages;
}

QString ask_firmware_file(QWidget *parent, const QString &filter)
{
    return ask_open_file_name(parent, QStringLiteral("Sélectionner un firmware"), QString(), filter);
}

void show_plain_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool firmware_file_allowed(QWidget *parent, int access_level, const QString &path)
{
    // Only the file name counts here; the content is checked when the package is read.
    if (access_allows(access_level, AccessLevel::Administrator) || is_package_name(path))
        return true;
    show_plain_box(parent, QMessageBox::Warning, QStringLiteral("Fichier non autorisé"),
                   QStringLiteral("Seuls les packages .orvela3pkg sont autorisés pour ce niveau d'accès."));
    return false;
}

std::optional<OrvelaPackage> read_package_or_warn(QWidget *parent, const QString &path)
{
    QString error;
    // Both error types, one for the content and one for the file access, end in the same box.
    try {
        return read_package(path);
    } catch (const OrvelaPackageError &e) {
        error = e.message();
    } catch (const PackageFileError &e) {
        error = e.message();
    }
    show_plain_box(parent, QMessageBox::Critical, QStringLiteral("Package invalide"),
                   QStringLiteral("Lecture du package impossible :\n%1").arg(error));
    return std::nullopt;
}

std::optional<QString> raw_image_info(const QString &path)
{
    QFile f;
    // open_regular_file() returns an error text on failure, so a set result means the file is not
    // open.
    if (open_regular_file(f, path))
        return std::nullopt;
    Crc32 crc;
    while (!f.atEnd()) {
        // Blocks of 65536 bytes keep memory use flat whatever the file size.
        const QByteArray block = f.read(1 << 16);
        // An empty block before the end would otherwise loop forever; the error test below then
        // decides.
        if (block.isEmpty())
            break;
        crc.update(block);
    }
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return QStringLiteral("Taille : %1 octets  |  CRC32 : 0x%2").arg(group_thousands(f.size()), format_hex8(crc.value()));
}

bool is_factory_image(const QString &path)
{
    QFile f;
    if (open_regular_file(f, path))
        return false;
    // Both flash maps are tried whatever type the user picked: the magic is looked for at 0x28000
    // for regulation and at 0x10000 for BLE.
    for (const FwType &type : FW_TYPES) {
        const qint64 at = type.meta_offset();
        // A file too short to hold the four bytes at this offset may still match the other map.
        if (f.size() < at + 4 || !f.seek(at))
            continue;
        const QByteArray b = f.read(4);
        if (b.size() == 4 && qFromLittleEndian<quint32>(b.constData()) == APP_FMW_MAGIC)
            return true;
    }
    return false;
}

bool raw_image_acceptable(QWidget *parent, const QString &path, int fw_type, const RawImageTexts &texts)
{
    QFile f;
    if (const auto error = open_regular_file(f, path)) {
        show_plain_box(parent, QMessageBox::Critical, QStringLiteral("Erreur"),
                       QStringLiteral("Impossible de lire le fichier :\n%1").arg(*error));
        return false;
    }
    const qint64 size = f.size();
    // Only the size was needed; is_factory_image() opens the path again by itself.
    f.close();
    QString refusal;
    // The first failing test gives the text, so the cheap size tests come before the one that
    // reads the file. With the limits of the header, a BLE image of 122880 bytes passes and one of
    // 122881 is refused, while a regulation image needs at least 163840.
    if (size == 0)
        refusal = QStringLiteral("Le fichier firmware est vide.");
    else if (size > MAX_CHUNKS * CHUNK_SIZE)
        // The 16-bit chunk numbers cannot reach further; refused before any link is lent.
        refusal = QStringLiteral("La taille du firmware (%1 octets) dépasse la limite de 64 Mio du protocole "
                                 "de mise à jour.")
                      .arg(group_thousands(size));
    else if (is_ble_fw(fw_type) && size > RAW_BLE_MAX_SIZE)
        refusal = texts.ble_too_big.arg(group_thousands(size));
    else if (!is_ble_fw(fw_type) && size < RAW_REGUL_MIN_SIZE)
        refusal = texts.regul_too_small.arg(group_thousands(size));
    else if (is_factory_image(path))
        refusal = QStringLiteral("Ce fichier est une image usine unifiée (bootloader et application) : "
                                 "elle ne s'envoie pas par mise à jour.");
    if (refusal.isEmpty())
        return true;
    show_plain_box(parent, QMessageBox::Critical, QStringLiteral("Fichier invalide"), refusal + texts.advice);
    return false;
}
