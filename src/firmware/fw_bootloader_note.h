#pragma once

// What the user is told when an update is stopped while a controller is in
// its bootloader: before ("Oui" means this) and after (who stays there).

#include "firmware/qt_firmware_workers.h"

#include <QList>
#include <QPair>
#include <QString>

class QThread;
class QWidget;

// Controllers left in their bootloader: address, and whether the start had
// erased the application.
using BootloaderLeft = QList<QPair<QString, bool>>;

// The lines added to the close question for a run that stands at `stage`;
// empty where stopping leaves the controller as it was.
QString stop_consequence(FwStage stage);

// One warning naming every controller left in its bootloader; nothing when
// there is none.
void show_left_in_bootloader(QWidget *parent, const BootloaderLeft &left);

// Runs the window's events until `thread` has ended, at most `max_ms` (no
// limit when negative); true once it has ended. The caller guards its handlers
// and shows what it waits for.
bool wait_for_run_end(QThread *thread, int max_ms);
