#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <stdexcept>

// The ".orvela3pkg" firmware package: an 80-byte header, then a regulation
// and a BLE section, each a 72-byte header followed by its image.

inline constexpr char PKG_MAGIC[] = "ORPK";
inline constexpr int FMT_VERSION = 1;
inline constexpr int FLAG_DOWNGRADE = 1;
inline constexpr int SECTION_REGUL = 1;
inline constexpr int SECTION_BLE = 2;
inline constexpr int HEADER_SIZE = 80;
inline constexpr int SECTION_HDR_SIZE = 72;
inline constexpr int HEADER_CRC_RANGE = 44;
inline constexpr char DEFAULT_HW_TARGET[] = "ORVELA3";
// Larger files are refused before being read whole: no image of the update
// protocol (16-bit chunk numbers) can be that large.
inline constexpr qint64 MAX_PACKAGE_FILE_SIZE = 64 * 1024 * 1024;

// An invalid package or version text; the message is shown to the user as is.
class OrvelaPackageError : public std::runtime_error
{
public:
    explicit OrvelaPackageError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A file that cannot be opened, read or written; carries the system's text.
class PackageFileError : public std::runtime_error
{
public:
    explicit PackageFileError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

struct Section
{
    int type = 0;
    QString fw_version;
    QString min_compat_1;
    QString min_compat_2;
    QString hw_target;
    QByteArray bin_data;

    qint64 bin_size() const { return bin_data.size(); }
    QByteArray bin_sha256() const;
    QString type_name() const;
};

struct OrvelaPackage
{
    QString pkg_name;
    qint64 created_ts = 0;
    bool downgrade_allowed = false;
    Section regul;
    Section ble;

    QList<Section> sections() const { return {regul, ble}; }
};

// Raises OrvelaPackageError unless `v` is "X.Y" or "X.Y.Z" with each number 0-255.
void validate_version(const QString &v);

struct PackageSpec
{
    QString pkg_name;
    bool downgrade_allowed = false;
    QByteArray regul_bin;
    QString regul_version;
    QString regul_min_boot;
    QByteArray ble_bin;
    QString ble_version;
    QString ble_min_boot;
    QString ble_min_regul;
    QString hw_target = QString::fromLatin1(DEFAULT_HW_TARGET);
    std::optional<qint64> created_ts;  // none: now
};

// The whole file's bytes.
QByteArray package_bytes(const PackageSpec &spec);
// Raises OrvelaPackageError for an invalid version (nothing written) and
// PackageFileError when the file cannot be written; a failed write leaves an
// existing file as it was.
void build_package(const QString &output_path, const PackageSpec &spec);

// Raises OrvelaPackageError for an invalid package, PackageFileError when the
// file cannot be opened or read.
OrvelaPackage read_package(const QString &path);
OrvelaPackage parse_package(const QByteArray &data);

// Reads a whole file, refusing one over `max_size` bytes first; raises PackageFileError.
QByteArray read_whole_file(const QString &path, qint64 max_size = MAX_PACKAGE_FILE_SIZE);
