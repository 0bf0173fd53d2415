#pragma once

#include "link/qt_logging.h"

// The "qt_control" log, written by several files of this folder.
inline const Logger &control_log() { return get_logger(QStringLiteral("qt_control")); }
