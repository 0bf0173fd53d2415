#pragma once

// Unified factory images: bootloader, metadata block and application laid out
// as a production programmer writes them from the first flash address of one
// MCU, regulation or BLE.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <stdexcept>

class QProgressBar;

inline constexpr quint32 BOOT_ADDR = 0x08000000u;
inline constexpr quint32 APP_FMW_MAGIC = 0xDEADBEEFu;
inline constexpr int METADATA_SIZE = 32;
inline constexpr quint32 METADATA_VERSION = 0;

// The flash map of one MCU.
struct FwType
{
    QString label;  // "Régulation" or "BLE"
    quint32 boot_max;
    quint32 app_addr;
    quint32 meta_addr;
    quint32 meta_page_size;
    quint32 flash_end;

    quint32 meta_offset() const { return meta_addr - BOOT_ADDR; }
    quint32 app_offset() const { return app_addr - BOOT_ADDR; }
    // Bytes the application may use.
    quint32 app_area() const { return flash_end - app_addr + 1; }
};

// Regulation first, then BLE.
extern const std::array<FwType, 2> FW_TYPES;
inline const FwType &FW_REGUL = FW_TYPES[0];
inline const FwType &FW_BLE = FW_TYPES[1];
// The entry of that label; the regulation map for an unknown one.
const FwType &fw_type(const QString &label);

// A bootloader that does not fit its area.
class MergeError : public std::invalid_argument
{
public:
    explicit MergeError(const QString &message)
        : std::invalid_argument(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The 32-byte block the bootloader checks before starting the application.
QByteArray _build_metadata(const QByteArray &app);
// The whole image; raises MergeError for an oversized bootloader. An oversized
// application is merged all the same (the image then runs past the flash end).
QByteArray _merge_boot_app(const QByteArray &boot, const QByteArray &app, const FwType &type);

// Style of an occupancy bar filled to `pct` percent.
QString _progress_style(double pct);
// Shows `size` bytes against `max` bytes on the bar.
void set_occupancy(QProgressBar *bar, qint64 size, qint64 max);
// An empty bar reading "—".
void clear_occupancy(QProgressBar *bar);

// Replaces the file at `path` with `bytes` in one step: a failure leaves the
// former file untouched. Raises PackageFileError with the system's text.
void write_file_atomically(const QString &path, const QByteArray &bytes);

// "0x0802A000".
QString hex8(quint32 value);
// "160 Ko  (0x28000)".
QString size_ko_hex(quint32 bytes);
// The 1024-byte kilo with one decimal: "1.0".
QString ko1(qint64 bytes);
