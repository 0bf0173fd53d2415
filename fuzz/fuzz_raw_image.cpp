// Arbitrary raw firmware images through the checks made before one is sent.
// The rule: an image is accepted only when it can be read, is not empty, is
// within its type's size limit (a BLE image at most 122 880 bytes, a
// regulation image at least 163 840) and carries no application metadata
// magic (EF BE AD DE) at the start of either MCU's metadata page (offset
// 0x28000 for the regulation, 0x10000 for BLE); every refusal is shown in a
// box, an acceptance in none.
//
// Input: byte 0 bit 0 the type (BLE when set), bit 1 a file that does not
// exist; bytes 1-3 the file's size (little-endian, at most 0x30000); bytes
// 4-5 where the rest of the input goes, in units of 4 bytes. The file is
// otherwise filled with 0xFF.
#include "firmware/fw_file_choice.h"
#include "firmware/tcp_update_driver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstddef>
#include <cstdint>

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

constexpr qint64 MAX_FILE = 0x30000;
constexpr qint64 META_OFFSETS[] = {0x28000, 0x10000};

bool has_magic(const QByteArray &file)
{
    for (const qint64 at : META_OFFSETS)
        if (file.size() >= at + 4 && quint8(file[at]) == 0xEF && quint8(file[at + 1]) == 0xBE
            && quint8(file[at + 2]) == 0xAD && quint8(file[at + 3]) == 0xDE)
            return true;
    return false;
}

}  // namespace

// The message boxes load fonts on first use; Qt keeps them in caches that the
// leak checker cannot see into. Nothing of ours is suppressed.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libfreetype\nleak:libharfbuzz\nleak:QFontconfigDatabase\n"
           "leak:QFreetypeFace\nleak:libQt6Gui\nleak:libglib\nleak:libdbus\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_raw_image";
    static char *argv[] = {name, nullptr};
    static const bool env = qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    static QTemporaryDir dir;
    (void)env;
    if (!dir.isValid() || size < 6)
        return 0;

    const bool ble = data[0] & 1;
    const bool missing = data[0] & 2;
    const qint64 file_size = std::min<qint64>(MAX_FILE, data[1] | data[2] << 8 | data[3] << 16);
    const qint64 at = qint64(data[4] | data[5] << 8) * 4;
    QByteArray file(file_size, char(0xFF));
    for (size_t i = 6; i < size && at + qint64(i - 6) < file_size; ++i)
        file[at + qint64(i - 6)] = char(data[i]);

    const QString path = QDir(dir.path()).filePath(QStringLiteral("image.bin"));
    QFile::remove(path);
    if (!missing) {
        QFile f(path);
        require(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    }

    // Every box the checks open is recorded and closed at once.
    QStringList titles;
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&titles] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            titles << box->windowTitle();
            box->done(QMessageBox::Ok);
        }
    });
    closer.start();
    const RawImageTexts texts{QStringLiteral("BLE trop grand (%1 octets)."), QStringLiteral("Régulateur trop petit (%1 octets)."),
                              QStringLiteral("\nConseil.")};
    const bool accepted = raw_image_acceptable(nullptr, path, ble ? FW_TYPE_APP_BLE : FW_TYPE_APP_REGUL, texts);
    closer.stop();

    bool want = true;
    QString want_title;
    if (missing) {
        want = false;
        want_title = QStringLiteral("Erreur");
    } else if (file_size == 0 || (ble && file_size > 122880) || (!ble && file_size < 163840)
               || has_magic(file)) {
        want = false;
        want_title = QStringLiteral("Fichier invalide");
    }
    require(accepted == want);
    require(want ? titles.isEmpty() : titles == QStringList{want_title});
    return 0;
}
