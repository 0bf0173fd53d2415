/*
 * Covers the stop of an update from both sides: the text that warns before it, the box that names
 * the controllers left behind after it, and the wait for the worker thread in between. The two
 * texts depend on how far the run had got, because an erased application needs a new update while
 * a valid one only needs a restart.
 */
#include "firmware/fw_bootloader_note.h"

#include "firmware/fw_file_choice.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <QTimer>

QString stop_consequence(FwStage stage)
{
    switch (stage) {
    case FwStage::AppErased:
        return QStringLiteral("\n\nLe contrôleur restera en bootloader, sans application, jusqu'à une nouvelle mise à jour.");
    case FwStage::BootRequested:
        return QStringLiteral("\n\nLe contrôleur peut rester en bootloader (son application reste valide) : "
                              "le retour en application du diagnostic réseau (« Relancer l'application ») l'en fait sortir.");
    case FwStage::Untouched:
    case FwStage::ImageAccepted:
        break;
    }
    return {};
}

void show_left_in_bootloader(QWidget *parent, const BootloaderLeft &left)
{
    if (left.isEmpty())
        return;
    QStringList lines{QStringLiteral("Mise à jour interrompue : contrôleur(s) resté(s) en bootloader :")};
    for (const auto &[ip, erased] : left)
        lines << (erased ? QStringLiteral("  • %1 : sans application, jusqu'à une nouvelle mise à jour.").arg(ip)
                         : QStringLiteral("  • %1 : application valide ; le retour en application du diagnostic réseau "
                                          "l'en fait sortir.")
                               .arg(ip));
    show_plain_box(parent, QMessageBox::Warning, QStringLiteral("Contrôleur en bootloader"), lines.join(QLatin1Char('\n')));
}

bool wait_for_run_end(QThread *thread, int max_ms)
{
    if (!thread || thread->isFinished())
        return true;
    // A local event loop keeps the window painting and answering while the caller is held here.
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // A look every few milliseconds as well: `finished` may go out before the
    // connection is made.
    QTimer look;
    look.setInterval(20);
    // This look also enforces the time limit; a negative max_ms leaves only the thread's end to
    // stop the loop.
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (thread->isFinished() || (max_ms >= 0 && clock.elapsed() >= max_ms))
            loop.quit();
    });
    // A quit() before exec() would be lost, so the queued call waits until the loop handles
    // events.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    look.start();
    if (!thread->isFinished())
        loop.exec();
    return thread->wait(0);
}
