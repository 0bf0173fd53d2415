/*
 * Lays a bootloader, a metadata block and an application into one flash image, and offers the bar,
 * number and file helpers that go with it. Offsets in the image are flash addresses less
 * BOOT_ADDR, taken from the type's row in the table. The metadata is computed from the application
 * alone, so it has to be rebuilt whenever the application changes.
 */
#include "firmware/fw_merge.h"

#include "firmware/crc32.h"
#include "firmware/orvela3pkg_format.h"
#include "link/app_constants.h"
#include "link/safe_file_write.h"
#include "link/number_format.h"

#include <QProgressBar>
#include <QtEndian>

// In each row the metadata page starts where the bootloader area ends and the application follows
// that page: for regulation 0x28000 + 8192 = 0x2A000, for BLE 0x10000 + 4096 = 0x11000.
const std::array<FwType, 2> FW_TYPES = {{
    {QStringLiteral("Régulation"), 0x28000u, 0x0802A000u, 0x08028000u, 8192u, 0x080FFFFFu},
    {QStringLiteral("BLE"), 0x10000u, 0x08011000u, 0x08010000u, 4096u, 0x0804FFFFu},
}};

const FwType &fw_type(const QString &label)
{
    for (const FwType &t : FW_TYPES)
        if (t.label == label)
            return t;
    return FW_TYPES[0];
}

QByteArray _build_metadata(const QByteArray &app)
{
    // Four little-endian words fill bytes 0 to 15; the rest of the block stays zero.
    QByteArray block(METADATA_SIZE, '\0');
    char *p = block.data();
    qToLittleEndian<quint32>(APP_FMW_MAGIC, p);
    qToLittleEndian<quint32>(crc32(app), p + 4);
    qToLittleEndian<quint32>(quint32(app.size()), p + 8);
    qToLittleEndian<quint32>(METADATA_VERSION, p + 12);
    return block;
}

QByteArray _merge_boot_app(const QByteArray &boot, const QByteArray &app, const FwType &type)
{
    // A larger bootloader would run into the metadata page.
    if (boot.size() > qsizetype(type.boot_max))
        throw MergeError(QStringLiteral("Bootloader trop grand : %1 octets > %2").arg(boot.size()).arg(type.boot_max));
    // Gaps read 0xFF, like erased flash. Each replace() below swaps equal lengths, so the later
    // offsets stay right.
    QByteArray image(qsizetype(type.app_offset()) + app.size(), char(0xFF));
    image.replace(0, boot.size(), boot);
    image.replace(type.meta_offset(), METADATA_SIZE, _build_metadata(app));
    image.replace(type.app_offset(), app.size(), app);
    return image;
}

QString _progress_style(double pct)
{
    const char *fill = pct >= 90.0 ? "#cc0000" : pct >= 75.0 ? "#cc7a00"
                                                             : C_HG_BLUE;
    return QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 4px; background: white;"
                          " text-align: center; color: %2; }"
                          " QProgressBar::chunk { background: %3; border-radius: 3px; }")
        .arg(QLatin1String(C_ECO_LIGHT), QLatin1String(C_TEXT), QLatin1String(fill));
}

void set_occupancy(QProgressBar *bar, qint64 size, qint64 max)
{
    // Without a positive maximum the area counts as full.
    const double pct = max > 0 ? double(size) * 100.0 / double(max) : 100.0;
    bar->setRange(0, 100);
    // The bar stops at 100 while its text keeps the real figure, such as 120.0 %.
    bar->setValue(int(qMin(pct, 100.0)));
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%1 Ko / %2 Ko  (%3 %)")
                       .arg(ko1(size), format_fixed(double(max) / 1024.0, 0), format_fixed(pct, 1)));
    bar->setStyleSheet(_progress_style(pct));
}

void clear_occupancy(QProgressBar *bar)
{
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("—"));
    bar->setStyleSheet(_progress_style(0.0));
}

void write_file_atomically(const QString &path, const QByteArray &bytes)
{
    // A returned text means failure and becomes the exception.
    if (const auto error = write_file_safely(path, bytes))
        throw PackageFileError(*error);
}

QString hex8(quint32 value)
{
    // The prefix is added apart, so that toUpper() leaves its "x" small.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QString size_ko_hex(quint32 bytes)
{
    // Whole kilos, rounded down: 0x28000 is 163840 bytes, so 160.
    return QStringLiteral("%1 Ko  (0x%2)")
        .arg(bytes / 1024)
        .arg(QStringLiteral("%1").arg(bytes, 5, 16, QLatin1Char('0')).toUpper());
}

QString ko1(qint64 bytes) { return format_fixed(double(bytes) / 1024.0, 1); }
