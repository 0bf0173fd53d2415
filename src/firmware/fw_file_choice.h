#pragma once

// The choice of a firmware file, as the single-controller and the batch
// windows both have it: the filters by access level, the refusals, the
// package reading and the checks of a raw image.

#include "firmware/orvela3pkg_format.h"

#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

inline constexpr qint64 RAW_BLE_MAX_SIZE = 122880;    // 120 KiB
inline constexpr qint64 RAW_REGUL_MIN_SIZE = 163840;  // 160 KiB

bool is_package_name(const QString &path);

// Packages only below level 3; `package_label` names the first filter.
QString firmware_file_filter(int access_level, const QString &package_label);
// The open dialog "Sélectionner un firmware"; empty when cancelled.
QString ask_firmware_file(QWidget *parent, const QString &filter);

// A message box whose text is shown as it is, never as markup.
void show_plain_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);

// False, after the warning "Fichier non autorisé", when the level allows
// packages only and `path` is none.
bool firmware_file_allowed(QWidget *parent, int access_level, const QString &path);

// The package, or nothing after the box "Package invalide".
std::optional<OrvelaPackage> read_package_or_warn(QWidget *parent, const QString &path);

// "Taille : {size} octets  |  CRC32 : 0x{crc}", or nothing when the file
// cannot be read.
std::optional<QString> raw_image_info(const QString &path);

// A unified factory image: the application metadata block at the start of
// either MCU's application area.
bool is_factory_image(const QString &path);

// The refusal texts of one window; each ends with `advice`.
struct RawImageTexts
{
    QString ble_too_big;      // %1: the size
    QString regul_too_small;  // %1: the size
    QString advice;           // appended to every "Fichier invalide" text
};

// The checks before a raw image is sent, each refusal shown in its box:
// unreadable ("Erreur"), empty, out of its type's size limit, or a factory
// image, which no controller takes by update ("Fichier invalide").
bool raw_image_acceptable(QWidget *parent, const QString &path, int fw_type, const RawImageTexts &texts);
